// The series on the widest path this processor runs, chosen once per
// process, at the first call (dispatch.cpp).
#ifndef TELLUSYN_DISPATCH_H
#define TELLUSYN_DISPATCH_H

#include "series.h"
#include "speed.h"

// The wide path taken for the inputs wide_paths_exact admits: null until
// the first call sets it.
extern SeriesPath chosen_series_path;

// Chooses the path, sets chosen_series_path and returns it.
SeriesPath choose_series_path();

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
