// The series on the widest path this processor runs, and the field at many
// points on the same path, chosen once per process, at the first call of
// either (dispatch.cpp), or set by the tests' entry below.
#ifndef TELLUSYN_DISPATCH_H
#define TELLUSYN_DISPATCH_H

#include <stddef.h>

#include "igrf_generations.h"
#include "igrf_series.h"
#include "wmm.h"
#include "speed.h"

// The wide path taken for the inputs wide_paths_exact admits: null until
// the first call sets it.
extern SeriesPath chosen_series_path;

// Chooses the path, sets chosen_series_path and chosen_points_path, and
// returns the former.
SeriesPath choose_series_path();

// Every path's kernel of many points, one point per vector lane: the
// arguments of field_at_points (igrf_points.h).
typedef void (*PointsPath)(const Generation &g, bool sv, bool geocentric, ptrdiff_t n,
                           char *const *args, const ptrdiff_t *steps);

// The points kernel of the chosen path: null until the first call sets it.
extern PointsPath chosen_points_path;

// Chooses the path as choose_series_path does, and returns its points kernel.
PointsPath choose_points_path();

// The kernels (igrf_points.cpp): two points at a time on the general path; four
// with AVX2 and eight with AVX-512F, where the series has those paths.
void field_at_points_pair(const Generation &g, bool sv, bool geocentric, ptrdiff_t n,
                          char *const *args, const ptrdiff_t *steps);
#if defined(TELLUSYN_AVX2_PATH)
void field_at_points_avx2(const Generation &g, bool sv, bool geocentric, ptrdiff_t n,
                          char *const *args, const ptrdiff_t *steps);
#endif
#if defined(TELLUSYN_AVX512_PATH)
void field_at_points_avx512(const Generation &g, bool sv, bool geocentric, ptrdiff_t n,
                            char *const *args, const ptrdiff_t *steps);
#endif

// Every path's kernel of many points of a model of the World Magnetic
// Model's kind: the arguments of wmm_field_at_points (wmm.h).
typedef void (*WmmPointsPath)(const WmmModel &w, bool sv, bool geocentric, ptrdiff_t n,
                              char *const *args, const ptrdiff_t *steps);

// Its kernel on the chosen path: null until the first call sets it.
extern WmmPointsPath chosen_wmm_points_path;

// Chooses the path as choose_series_path does, and returns its kernel.
WmmPointsPath choose_wmm_points_path();

// For tests only: sets the path of every kind of kernel (the series, the
// points kernels of both kinds of model) to the one named ("avx512",
// "avx2" or "pair") where this build has it and the processor runs it, and
// leaves the path as it is otherwise; a null name chooses again as the
// first call does, TELLUSYN_SIMD_PATH read anew.  Returns the name of the
// path now taken.  Not for concurrent use with calls of the field: a call
// running meanwhile may take either path (the bits are the same).
extern "C" const char *tellusyn_set_path_for_tests(const char *name);

// Those kernels (wmm_points.cpp), W = 2, 4 and 8 points at a time.
void wmm_points_pair(const WmmModel &w, bool sv, bool geocentric, ptrdiff_t n, char *const *args,
                     const ptrdiff_t *steps);
#if defined(TELLUSYN_AVX2_PATH)
void wmm_points_avx2(const WmmModel &w, bool sv, bool geocentric, ptrdiff_t n, char *const *args,
                     const ptrdiff_t *steps);
#endif
#if defined(TELLUSYN_AVX512_PATH)
void wmm_points_avx512(const WmmModel &w, bool sv, bool geocentric, ptrdiff_t n, char *const *args,
                       const ptrdiff_t *steps);
#endif

// The series of the pair's degree at geocentric colatitude t (sth, cth =
// sin t, cos t) and longitude l (sl, cl = sin l, cos l), with aor = a/r
// (reference radius over geocentric radius): x, y, z in nT or nT/year in
// the geocentric north-east-down frame.  The same bits on every path.
TELLUSYN_INLINE Sums sum_series(const BlockPair &p, double sth, double cth, double sl, double cl,
                                double aor)
{
    if (!wide_paths_exact(sth, cth))
        return sum_series_pair(p, sth, cth, sl, cl, aor);
    SeriesPath path = __atomic_load_n(&chosen_series_path, __ATOMIC_RELAXED);
    if (__builtin_expect(!path, 0))
        path = choose_series_path();
    return path(p, sth, cth, sl, cl, aor);
}

#endif
