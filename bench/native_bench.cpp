// Times igrf12syn_, igrf13syn_ and igrf14syn_ against the plain
// transcription of the same synthesis on a fixed pseudo-random set of
// inputs, of four kinds: degree 13 (dates from 1995.0) and degree 10
// (before), each with geodetic and geocentric input.  The model is linked
// in as the module builds it; its SIMD path is the one TELLUSYN_SIMD_PATH
// caps it to (bench.py runs this once per path).
//
//   native_bench                     ns per call of every kind, and the
//                                      clock each routine ran at
//   native_bench count ROUTINE KIND N  N calls of ROUTINE (igrf12, igrf13,
//                                      igrf14 or transcribed) on KIND only
//                                      (0-3), for callgrind
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "../include/igrf.h"

extern "C" void igrf12syn_transcribed(const int32_t *, const double *, const int32_t *,
                                      const double *, const double *, const double *, double *,
                                      double *, double *, double *);

typedef void (*routine)(const int32_t *, const double *, const int32_t *, const double *,
                        const double *, const double *, double *, double *, double *, double *);

namespace {

const int POINTS = 1024;

// The routines timed, by name, the transcription last.  Every generation
// runs the same work on these dates, which all three accept without a
// message: the transcription is that of IGRF-12.
struct Named {
    const char *name;
    routine f;
};
const Named ROUTINES[] = {
    {"igrf12", igrf12syn_},
    {"igrf13", igrf13syn_},
    {"igrf14", igrf14syn_},
    {"transcribed", igrf12syn_transcribed},
};
const int GENERATIONS = 3;

struct Path {
    const char *name;
    double first_date, last_date;  // decimal years, no console messages
    int32_t itype;
    double low_alt, high_alt;  // km: height, or radius for geocentric
};

const Path PATHS[] = {
    {"degree 13, geodetic", 1995.0, 2020.0, 1, -0.5, 1000.0},
    {"degree 13, geocentric", 1995.0, 2020.0, 2, 6000.0, 7400.0},
    {"degree 10, geodetic", 1900.0, 1994.99, 1, -0.5, 1000.0},
    {"degree 10, geocentric", 1900.0, 1994.99, 2, 6000.0, 7400.0},
};

struct Point {
    int32_t isv, itype;
    double date, alt, colat, elong;
};

// A fixed sequence in [0, 1): 64-bit linear congruential generator.
double uniform(uint64_t *state)
{
    *state = *state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (double)(*state >> 11) * (1.0 / 9007199254740992.0);
}

void make_points(const Path &path, Point *points)
{
    uint64_t state = 20150101;
    for (int i = 0; i < POINTS; ++i) {
        points[i].isv = uniform(&state) < 0.25 ? 1 : 0;
        points[i].itype = path.itype;
        points[i].date = path.first_date + (path.last_date - path.first_date) * uniform(&state);
        points[i].alt = path.low_alt + (path.high_alt - path.low_alt) * uniform(&state);
        points[i].colat = 180.0 * uniform(&state);
        points[i].elong = -180.0 + 360.0 * uniform(&state);
    }
}

double sink;  // keeps the results alive

void run(routine f, const Point *points, long calls)
{
    double x, y, z, fo, total = 0.0;
    for (long i = 0; i < calls; ++i) {
        const Point &p = points[i % POINTS];
        f(&p.isv, &p.date, &p.itype, &p.alt, &p.colat, &p.elong, &x, &y, &z, &fo);
        total += fo;
    }
    sink = total;
}

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
}

// ns per step of a chain of 4096 dependent additions, a fixed number of
// cycles each: the period of the core's clock, up to a constant.  Some
// processors lower their clock while they run wide vector arithmetic, and
// for a millisecond or so after; measured right after a routine, the chain
// shows the clock that routine ran at.
double ns_per_addition()
{
    const int steps = 4096;
    double x = 1.0;
    const double start = now();
    for (int i = 0; i < steps; ++i) {
        x = x + 0x1p-60;
#if defined(__x86_64__)
        asm volatile("" : "+x"(x));
#else
        asm volatile("" : "+m"(x));
#endif
    }
    sink = x;
    return (now() - start) * 1e9 / steps;
}

double median(double *values, int count)
{
    std::sort(values, values + count);
    return values[count / 2];
}

// The generations and the transcription timed in alternation over many
// short rounds, so that all see the same machine load, each followed by the
// clock probe: the best ns per call of each, and medians of per-round
// figures, which are steadier than ratios of bests on a shared machine
// whose speed drifts: for each generation the ratio of its time to the
// transcription's; for IGRF-12, also its clock over the transcription's,
// and the ratio of cycles (the ratio of times at equal clocks).
struct Timing {
    double best[GENERATIONS + 1], ratio[GENERATIONS], clock, cycles;
};

Timing ns_per_call(const Point *points)
{
    const long calls = 4 * POINTS;
    const int rounds = 81;
    static double ratios[GENERATIONS][rounds], clocks[rounds], cycles[rounds];
    Timing t;
    for (int r = 0; r <= GENERATIONS; ++r)
        t.best[r] = 1e30;
    for (int round = 0; round < rounds; ++round) {
        double ns[GENERATIONS + 1], period[GENERATIONS + 1];
        for (int r = 0; r <= GENERATIONS; ++r) {
            const double start = now();
            run(ROUTINES[r].f, points, calls);
            ns[r] = (now() - start) * 1e9 / calls;
            period[r] = ns_per_addition();
            t.best[r] = ns[r] < t.best[r] ? ns[r] : t.best[r];
        }
        for (int r = 0; r < GENERATIONS; ++r)
            ratios[r][round] = ns[r] / ns[GENERATIONS];
        clocks[round] = period[GENERATIONS] / period[0];
        cycles[round] = ratios[0][round] * clocks[round];
    }
    for (int r = 0; r < GENERATIONS; ++r)
        t.ratio[r] = median(ratios[r], rounds);
    t.clock = median(clocks, rounds);
    t.cycles = median(cycles, rounds);
    return t;
}

}  // namespace

int main(int argc, char **argv)
{
    static Point points[POINTS];
    if (argc == 5 && !strcmp(argv[1], "count")) {
        const int kind = atoi(argv[3]);
        for (const Named &r : ROUTINES)
            if (!strcmp(argv[2], r.name) && kind >= 0 && kind <= 3) {
                make_points(PATHS[kind], points);
                run(r.f, points, atol(argv[4]));
                return 0;
            }
        return 2;
    }
    if (argc != 1)
        return 2;
    printf("%-24s %9s %9s %9s %12s %7s %7s %7s %7s %7s\n", "inputs", "igrf12", "igrf13", "igrf14",
           "transcribed", "12/tr", "13/tr", "14/tr", "clock", "cycles");
    for (int i = 0; i < 4; ++i) {
        make_points(PATHS[i], points);
        const Timing t = ns_per_call(points);
        printf("%-24s %6.1f ns %6.1f ns %6.1f ns %9.1f ns %7.3f %7.3f %7.3f %7.3f %7.3f\n",
               PATHS[i].name, t.best[0], t.best[1], t.best[2], t.best[3], t.ratio[0], t.ratio[1],
               t.ratio[2], t.clock, t.cycles);
    }
    return 0;
}
