// The SIMD paths: their table, the one mechanism that builds every kernel
// on each of them, and the choice among them, made once per process at the
// first call of any kernel (dispatch.cpp), or set by the tests' entry
// below.
//
// Each kernel is written once, as a template of the vector it works in
// (lanes.h), and TELLUSYN_ON_EVERY_PATH in its source builds it once per
// row of TELLUSYN_PATHS, for that row's instructions, as the function
// <kernel>_<path>.  A new path is a row of the table (with the build
// switch that leaves it out) and its vector in lanes.h.
#ifndef TELLUSYN_DISPATCH_H
#define TELLUSYN_DISPATCH_H

#include <stddef.h>

#include "igrf_generations.h"
#include "igrf_series.h"
#include "circle.h"
#include "speed.h"
#include "wmm.h"

// Whether this build has each path besides the general one, 1 or 0:
// -DTELLUSYN_NO_AVX512 leaves out the AVX-512F path, -DTELLUSYN_NO_AVX2
// both wide ones (as for processors and assemblers without them).
#if defined(__x86_64__) && !defined(TELLUSYN_NO_AVX2)
#define TELLUSYN_AVX2_PATH 1
#else
#define TELLUSYN_AVX2_PATH 0
#endif
#if TELLUSYN_AVX2_PATH && !defined(TELLUSYN_NO_AVX512)
#define TELLUSYN_AVX512_PATH 1
#else
#define TELLUSYN_AVX512_PATH 0
#endif

// The paths, the widest first.  A wide path's row, there where the build
// has the path: its name (for TELLUSYN_SIMD_PATH, and the suffix of its
// kernels' names), the vector its kernels work in (W lanes: 8 points, or
// 8 orders of the series, per instruction), and the instructions they are
// built for, as GCC's target attribute and __builtin_cpu_supports name
// them.  The general path, last: its name and vector; its code is built
// for the build's own target, so that every processor runs it, and it
// takes every input (the wide paths' series only those wide_paths_exact
// admits).  Each row is expanded by WIDE or GENERAL, with the arguments
// that follow them.
#define TELLUSYN_PATHS(WIDE, GENERAL, ...)                                         \
    TELLUSYN_IF(TELLUSYN_AVX512_PATH, WIDE(avx512, octet, "avx512f", __VA_ARGS__)) \
    TELLUSYN_IF(TELLUSYN_AVX2_PATH, WIDE(avx2, quad, "avx2", __VA_ARGS__))         \
    GENERAL(pair, pair, __VA_ARGS__)

// The tokens that follow if the condition (a macro, 1 or 0) is 1.
#define TELLUSYN_IF(condition, ...) TELLUSYN_IF_(condition, __VA_ARGS__)
#define TELLUSYN_IF_(condition, ...) TELLUSYN_IF_##condition(__VA_ARGS__)
#define TELLUSYN_IF_0(...)
#define TELLUSYN_IF_1(...) __VA_ARGS__

// Defines the function Return entry_<path> params on every path, built for
// the path's instructions, which returns the expression that follows; in
// it, V names the path's vector and GENERAL says whether it is the general
// path.  The kernels' sources use it once each:
//
//   TELLUSYN_ON_EVERY_PATH(void, field_at_points, (const Generation &g, ...),
//                          field_at_points_of<V>(g, ...))
#define TELLUSYN_ON_EVERY_PATH(Return, entry, params, ...) \
    TELLUSYN_PATHS(TELLUSYN_WIDE_ENTRY, TELLUSYN_GENERAL_ENTRY, Return, entry, params, __VA_ARGS__)
#define TELLUSYN_WIDE_ENTRY(name, lanes, instructions, Return, entry, params, ...) \
    __attribute__((target(instructions)))                                          \
    TELLUSYN_ENTRY(name, lanes, false, Return, entry, params, __VA_ARGS__)
#define TELLUSYN_GENERAL_ENTRY(name, lanes, Return, entry, params, ...) \
    TELLUSYN_ENTRY(name, lanes, true, Return, entry, params, __VA_ARGS__)
#define TELLUSYN_ENTRY(name, lanes, general, Return, entry, params, ...) \
    Return entry##_##name params                                         \
    {                                                                    \
        typedef lanes V;                                                 \
        constexpr bool GENERAL = general;                                \
        (void)GENERAL;                                                   \
        return __VA_ARGS__;                                              \
    }

// Declares the function Kernel entry_<path> (Kernel a function type) on
// every path.
#define TELLUSYN_DECLARE_ON_EVERY_PATH(Kernel, entry) \
    TELLUSYN_PATHS(TELLUSYN_DECLARE_WIDE, TELLUSYN_DECLARE_GENERAL, Kernel, entry)
#define TELLUSYN_DECLARE_WIDE(name, lanes, instructions, Kernel, entry) Kernel entry##_##name;
#define TELLUSYN_DECLARE_GENERAL(name, lanes, Kernel, entry) Kernel entry##_##name;

// The series (igrf_series.cpp): the arguments of sum_series below.
typedef Sums SeriesKernel(const BlockPair &p, double sth, double cth, double sl, double cl,
                          double aor);
typedef SeriesKernel *SeriesPath;
TELLUSYN_DECLARE_ON_EVERY_PATH(SeriesKernel, sum_series)

// The IGRF field at many points, one point per vector lane
// (igrf_points.cpp): the arguments of field_at_points (igrf_points.h).
typedef void PointsKernel(const Generation &g, PointsOutputs outputs, bool geocentric,
                          ptrdiff_t n, char *const *args, const ptrdiff_t *steps);
typedef PointsKernel *PointsPath;
TELLUSYN_DECLARE_ON_EVERY_PATH(PointsKernel, field_at_points)

// The field at many points of a model of the World Magnetic Model's kind
// (wmm_points.cpp): the arguments of wmm_field_at_points (wmm.h).
typedef void WmmPointsKernel(const WmmModel &w, PointsOutputs outputs, bool geocentric,
                             ptrdiff_t n, char *const *args, const ptrdiff_t *steps);
typedef WmmPointsKernel *WmmPointsPath;
TELLUSYN_DECLARE_ON_EVERY_PATH(WmmPointsKernel, wmm_points)

// The field on latitude circles of an IGRF generation (igrf_circle.cpp)
// and of a model of the World Magnetic Model's kind (wmm_circle.cpp): the
// arguments of igrf_field_on_circles and wmm_field_on_circles.
typedef bool IgrfCirclesKernel(const Generation &g, bool geocentric, const Circles &cs);
typedef IgrfCirclesKernel *IgrfCirclesPath;
TELLUSYN_DECLARE_ON_EVERY_PATH(IgrfCirclesKernel, igrf_circles)
typedef bool WmmCirclesKernel(const WmmModel &w, bool geocentric, const Circles &cs);
typedef WmmCirclesKernel *WmmCirclesPath;
TELLUSYN_DECLARE_ON_EVERY_PATH(WmmCirclesKernel, wmm_circles)

// Each kind's kernel on the chosen path: null until the first call sets
// them all.
extern SeriesPath chosen_series_path;
extern PointsPath chosen_points_path;
extern WmmPointsPath chosen_wmm_points_path;
extern IgrfCirclesPath chosen_igrf_circles_path;
extern WmmCirclesPath chosen_wmm_circles_path;

// Choose the path, set every chosen_*_path, and return the one of their
// kind.
SeriesPath choose_series_path();
PointsPath choose_points_path();
WmmPointsPath choose_wmm_points_path();
IgrfCirclesPath choose_igrf_circles_path();
WmmCirclesPath choose_wmm_circles_path();

// For tests only: sets the path of every kind of kernel (the series, the
// points and circle kernels of both kinds of model) to the one named (by its row of
// TELLUSYN_PATHS) where this build has it and the processor runs it, and
// leaves the path as it is otherwise; a null name chooses again as the
// first call does, TELLUSYN_SIMD_PATH read anew.  Returns the name of the
// path now taken.  Not for concurrent use with calls of the field: a call
// running meanwhile may take either path (the bits are the same).
extern "C" const char *tellusyn_set_path_for_tests(const char *name);

// The series of the pair's degree at geocentric colatitude t (sth, cth =
// sin t, cos t) and longitude l (sl, cl = sin l, cos l), with aor = a/r
// (reference radius over geocentric radius): x, y, z in nT or nT/year in
// the geocentric north-east-down frame.  The same bits on every path; the
// inputs wide_paths_exact does not admit take the general path.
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
