// Times igrf12syn_ against the plain transcription of the same synthesis on a
// fixed pseudo-random set of inputs, of four kinds: degree 13 (dates from
// 1995.0) and degree 10 (before), each with geodetic and geocentric input;
// for each SIMD path of the model, from its own build DIR/PATH.so (make
// test-paths builds them), where this processor can run the path.
//
//   native_bench DIR                   ns per call, every path and kind, and
//                                        the clock each routine ran at
//   native_bench count LIB KIND N      N calls of LIB's igrf12syn_ on KIND
//   native_bench countref KIND N         only (0-3), for callgrind; countref:
//                                        the transcription
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>

extern "C" void igrf12syn_transcribed(const int32_t *, const double *, const int32_t *,
                                      const double *, const double *, const double *,
                                      double *, double *, double *, double *);

typedef void (*routine)(const int32_t *, const double *, const int32_t *, const double *,
                        const double *, const double *, double *, double *, double *, double *);

namespace {

const int POINTS = 1024;

// The SIMD paths, the widest first, and whether this processor runs each.
struct SimdPath {
    const char *name;
    bool runs;
};

const SimdPath SIMD_PATHS[] = {
#if defined(__x86_64__)
    {"avx512", (bool)__builtin_cpu_supports("avx512f")},
    {"avx2", (bool)__builtin_cpu_supports("avx2")},
#endif
    {"pair", true},
};

// igrf12syn_ of a build of the model, or null (with a message).
routine load_routine(const char *library)
{
    void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    void *symbol = handle ? dlsym(handle, "igrf12syn_") : 0;
    if (!symbol)
        fprintf(stderr, "native_bench: %s\n", dlerror());
    return (routine)symbol;
}

struct Path {
    const char *name;
    double first_date, last_date;  // decimal years, no console messages
    int32_t itype;
    double low_alt, high_alt;      // km: height, or radius for geocentric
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

// Two routines timed in alternation over many short rounds, so that both
// see the same machine load, each followed by the clock probe: the best ns
// per call of each, and medians of per-round figures, which are steadier
// than ratios of bests on a shared machine whose speed drifts: the ratio
// of times a/b, a's clock over b's, and the ratio of cycles (the ratio of
// times at equal clocks).
struct Timing {
    double best_a, best_b, ratio, clock, cycles;
};

Timing ns_per_call(routine a, routine b, const Point *points)
{
    const long calls = 4 * POINTS;
    const int rounds = 81;
    double ratios[rounds], clocks[rounds], cycles[rounds];
    Timing t;
    t.best_a = t.best_b = 1e30;
    for (int round = 0; round < rounds; ++round) {
        double start = now();
        run(a, points, calls);
        const double ns_a = (now() - start) * 1e9 / calls;
        const double period_a = ns_per_addition();
        start = now();
        run(b, points, calls);
        const double ns_b = (now() - start) * 1e9 / calls;
        const double period_b = ns_per_addition();
        t.best_a = ns_a < t.best_a ? ns_a : t.best_a;
        t.best_b = ns_b < t.best_b ? ns_b : t.best_b;
        ratios[round] = ns_a / ns_b;
        clocks[round] = period_b / period_a;
        cycles[round] = ratios[round] * clocks[round];
    }
    t.ratio = median(ratios, rounds);
    t.clock = median(clocks, rounds);
    t.cycles = median(cycles, rounds);
    return t;
}

}  // namespace

int main(int argc, char **argv)
{
    static Point points[POINTS];
    if (argc == 5 && !strcmp(argv[1], "count")) {
        const routine f = load_routine(argv[2]);
        const int kind = atoi(argv[3]);
        if (!f || kind < 0 || kind > 3)
            return 2;
        make_points(PATHS[kind], points);
        run(f, points, atol(argv[4]));
        return 0;
    }
    if (argc == 4 && !strcmp(argv[1], "countref")) {
        const int kind = atoi(argv[2]);
        if (kind < 0 || kind > 3)
            return 2;
        make_points(PATHS[kind], points);
        run(igrf12syn_transcribed, points, atol(argv[3]));
        return 0;
    }
    if (argc != 2)
        return 2;
    printf("%-8s %-24s %12s %16s %8s %8s %8s\n", "path", "inputs", "igrf12syn_", "transcription",
           "ratio", "clock", "cycles");
    for (const SimdPath &simd : SIMD_PATHS) {
        if (!simd.runs) {
            printf("%-8s (this processor cannot run it: not timed)\n", simd.name);
            continue;
        }
        char library[4096];
        snprintf(library, sizeof library, "%s/%s.so", argv[1], simd.name);
        const routine f = load_routine(library);
        if (!f)
            return 1;
        for (int i = 0; i < 4; ++i) {
            make_points(PATHS[i], points);
            const Timing t = ns_per_call(f, igrf12syn_transcribed, points);
            printf("%-8s %-24s %9.1f ns %13.1f ns %8.3f %8.3f %8.3f\n", simd.name, PATHS[i].name,
                   t.best_a, t.best_b, t.ratio, t.clock, t.cycles);
        }
    }
    return 0;
}
