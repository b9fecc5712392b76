// The choice of the series' path: the widest in the table below that the
// processor runs, made on the first call and kept for the process.
//
// For tests and benchmarks, the environment variable TELLUSYN_SIMD_PATH,
// read at that first call, caps the choice by name: "avx512", "avx2" or
// "pair" (the general path).  The cap only narrows: a path the processor
// cannot run is never taken, and an unknown name leaves the choice as it
// is.  Every path gives the same bits, so the variable changes only the
// speed.
#include "igrf12fp.h"

#include "dispatch.h"

#include <stdlib.h>
#include <string.h>

namespace {

struct Path {
    const char *name;
    bool (*runs)();     // whether this processor runs it
    SeriesPath sum;     // the series for the inputs wide_paths_exact admits
};

#if defined(TELLUSYN_AVX512_PATH)
bool has_avx512f() { return __builtin_cpu_supports("avx512f"); }
#endif
#if defined(TELLUSYN_AVX2_PATH)
bool has_avx2() { return __builtin_cpu_supports("avx2"); }
#endif
bool always() { return true; }

// The widest first; the general path, last, runs everywhere.
const Path PATHS[] = {
#if defined(TELLUSYN_AVX512_PATH)
    {"avx512", has_avx512f, sum_series_avx512},
#endif
#if defined(TELLUSYN_AVX2_PATH)
    {"avx2", has_avx2, sum_series_avx2},
#endif
    {"pair", always, sum_series_pair},
};
const int PATH_COUNT = sizeof PATHS / sizeof PATHS[0];

}  // namespace

SeriesPath chosen_series_path;

// The first path the cap admits and the processor runs.  Concurrent first
// calls choose the same.
SeriesPath choose_series_path()
{
    const char *cap = getenv("TELLUSYN_SIMD_PATH");
    int first = 0;
    for (int i = 0; cap && i < PATH_COUNT; ++i)
        if (!strcmp(cap, PATHS[i].name))
            first = i;
    int i = first;
    while (i < PATH_COUNT - 1 && !PATHS[i].runs())
        ++i;
    __atomic_store_n(&chosen_series_path, PATHS[i].sum, __ATOMIC_RELAXED);
    return PATHS[i].sum;
}
