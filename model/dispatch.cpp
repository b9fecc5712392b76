// The choice of the path, for the series and the field at many points
// of every kind of model alike: the widest in the table of dispatch.h that
// the processor runs, made on the first call of any and kept for the
// process.
//
// For tests and benchmarks, the environment variable TELLUSYN_SIMD_PATH,
// read at that first call, caps the choice by a path's name, as the table
// gives it (TELLUSYN_PATHS).  The cap only narrows: a path the processor
// cannot run is never taken, and an unknown name leaves the choice as it
// is.  Every path gives the same bits, so the variable changes only the
// speed.
//
// The tests take every path in one process through the test-only entry
// tellusyn_set_path_for_tests (as Highway's SetSupportedTargetsForTest),
// which sets the path of every kind of kernel at once, at any time.
#include "floating_point.h"

#include "dispatch.h"

#include <stdlib.h>
#include <string.h>

SeriesPath chosen_series_path;
PointsPath chosen_points_path;
WmmPointsPath chosen_wmm_points_path;
IgrfCirclesPath chosen_igrf_circles_path;
WmmCirclesPath chosen_wmm_circles_path;

namespace {

struct Path {
    const char *name;
    bool (*runs)();     // whether this processor runs it
    SeriesPath sum;     // the series for the inputs wide_paths_exact admits
    PointsPath points;  // the field at many points, one per lane
    WmmPointsPath wmm;  // likewise, for models of the World Magnetic Model's kind
    IgrfCirclesPath igrf_circles;  // the field on latitude circles, W longitudes per vector
    WmmCirclesPath wmm_circles;    // likewise, for models of the World Magnetic Model's kind
};

// Whether the processor runs each path, by its name.
#define TELLUSYN_RUNS_WIDE(name, lanes, instructions, ...) \
    bool runs_##name() { return __builtin_cpu_supports(instructions); }
#define TELLUSYN_RUNS_GENERAL(name, lanes, ...) \
    bool runs_##name() { return true; }
TELLUSYN_PATHS(TELLUSYN_RUNS_WIDE, TELLUSYN_RUNS_GENERAL, )

// The table of dispatch.h, the widest first; the general path, last, runs
// everywhere.
#define TELLUSYN_ROW(name, ...) \
    {#name, runs_##name, sum_series_##name, field_at_points_##name, wmm_points_##name, \
     igrf_circles_##name, wmm_circles_##name},
const Path PATHS[] = {TELLUSYN_PATHS(TELLUSYN_ROW, TELLUSYN_ROW, )};
const int PATH_COUNT = sizeof PATHS / sizeof PATHS[0];

// Stores a path for every kind of call.  Concurrent stores of the same path
// leave the same.
const Path &take(const Path &path)
{
    __atomic_store_n(&chosen_points_path, path.points, __ATOMIC_RELAXED);
    __atomic_store_n(&chosen_wmm_points_path, path.wmm, __ATOMIC_RELAXED);
    __atomic_store_n(&chosen_igrf_circles_path, path.igrf_circles, __ATOMIC_RELAXED);
    __atomic_store_n(&chosen_wmm_circles_path, path.wmm_circles, __ATOMIC_RELAXED);
    __atomic_store_n(&chosen_series_path, path.sum, __ATOMIC_RELAXED);
    return path;
}

// The first path the cap admits and the processor runs, stored for every
// kind of call.  Concurrent first calls choose the same.
const Path &choose_path()
{
    const char *cap = getenv("TELLUSYN_SIMD_PATH");
    int first = 0;
    for (int i = 0; cap && i < PATH_COUNT; ++i)
        if (!strcmp(cap, PATHS[i].name))
            first = i;
    int i = first;
    while (i < PATH_COUNT - 1 && !PATHS[i].runs())
        ++i;
    return take(PATHS[i]);
}

}  // namespace

SeriesPath choose_series_path() { return choose_path().sum; }

PointsPath choose_points_path() { return choose_path().points; }

WmmPointsPath choose_wmm_points_path() { return choose_path().wmm; }

IgrfCirclesPath choose_igrf_circles_path() { return choose_path().igrf_circles; }

WmmCirclesPath choose_wmm_circles_path() { return choose_path().wmm_circles; }

extern "C" const char *tellusyn_set_path_for_tests(const char *name)
{
    if (!name)
        return choose_path().name;
    for (int i = 0; i < PATH_COUNT; ++i)
        if (!strcmp(name, PATHS[i].name) && PATHS[i].runs())
            return take(PATHS[i]).name;
    const SeriesPath now = __atomic_load_n(&chosen_series_path, __ATOMIC_RELAXED);
    for (int i = 0; i < PATH_COUNT; ++i)
        if (PATHS[i].sum == now)
            return PATHS[i].name;
    return choose_path().name;
}
