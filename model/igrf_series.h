// The spherical-harmonic series of the field model, summed at one
// geocentric place from two coefficient blocks mixed by the date (see
// igrf_series.cpp for the sums and the recurrences): what it reads and
// returns, and the inputs the wide paths take.  Its kernel, W orders at a
// time, is built on every path (dispatch.h), which picks among them.
#ifndef TELLUSYN_IGRF_SERIES_H
#define TELLUSYN_IGRF_SERIES_H

#include "igrf_legendre.h"

enum {
    EARLY_DEGREE = 10  // degree of the blocks before 1995.0 (after: MAX_DEGREE)
};

// Two blocks of a coefficient table (igrf_coefficients.h), read in step, and
// their weights: the coefficients of the date are wa a + wb b.
struct BlockPair {
    const double *a;  // earlier block (weight wa)
    const double *b;  // later block (weight wb)
    int degree;       // N: EARLY_DEGREE or MAX_DEGREE
    double wa, wb;
};

// The field in the geocentric north-east-down frame, nT or nT/year.
struct Sums {
    double x, y, z;
};

// The entries past a block's start that the mixing of a path of W lanes
// reads, for blocks of degree N: up to the last vector of h(N,m), rounded
// up to W.  The tables' padding covers the widest path's reach past the
// last block.
constexpr int mixed_span(int N, int W) { return (N * N + N - 1 + (N + W) / W * W + W - 1) / W * W; }

// Below this, |sin t| or |cos t| send the series to the general path.
constexpr double TINY = 0x1p-32;

// For m = n-1 the recurrence reads P(n-1,0), dP(n-1,0) where P(n-2,n-1)
// would stand and multiplies them by kb(n,n-1) = 0.  The general path puts
// them in that lane, so that the products are the transcription's: -0.0
// where P(n-1,0) is negative, NaN where it is not finite.  The wide paths
// leave the lane at the zero it holds: that gives the same P(n,n-1),
// dP(n,n-1) when sin t and cos t are finite and at least TINY in size (no
// product of 13 of them underflows), since then kc cos t P(n-1,n-1) is a
// finite non-zero, and (cos t dP(n-1,n-1) - sin t P(n-1,n-1)) kc is a
// finite non-zero or +0.0 (exact cancellation of two non-zeros), so that
// subtracting a zero of either sign leaves them unchanged, and P(n-1,0) is
// finite.
inline bool wide_paths_exact(double sth, double cth)
{
    return __builtin_fabs(sth) >= TINY && __builtin_fabs(sth) <= 1.0 && __builtin_fabs(cth) >= TINY
           && __builtin_fabs(cth) <= 1.0;
}

#endif
