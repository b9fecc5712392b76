// The World Magnetic Model's kind of model: one epoch T0 and a linear
// secular variation, g(t) = g(T0) + (t - T0) gdot, of any degree, on the
// exact WGS84 ellipsoid; and its field at many points, one point per
// vector lane, on the path dispatch.cpp chose (wmm_points.cpp).
//
// No routine of the model's authors fixes its bits: the plain transcription
// in tests/reference/wmm_transcribed.cpp does, operation for operation, and
// every path gives them.  In short, with rho = a/r, Q(n,m) = rho^(n+2)
// P(n,m) and dQ(n,m) = rho^(n+2) dP(n,m)/dt (P Schmidt semi-normalised, t
// the geocentric colatitude), summed order by order, each order's six sums
// over n = max(1, m)..N first:
//
//   ag(m) = sum g dQ,  ah(m) = sum h dQ,  bg(m) = sum g Q,  bh(m) = sum h Q,
//   cg(m) = sum ((n + 1) g) Q,  ch(m) = sum ((n + 1) h) Q
//
//   x =  sum(m) ag cos(ml) + ah sin(ml)
//   y =  sum(m) m (bg sin(ml) - bh cos(ml)) / sin t
//   z = -sum(m) cg cos(ml) + ch sin(ml)
//
// with one division by sin t per point, and at a geographic pole (sin t =
// 0) the limit y = (ag(1) sin l - ah(1) cos l) cos t.
#ifndef TELLUSYN_WMM_H
#define TELLUSYN_WMM_H

#include <stddef.h>

#include "igrf_points.h"  // PointsOutputs
#include "wmm_coefficients.h"

// The largest degree a model of this kind may have.
enum { WMM_MAX_DEGREE = 1000 };

// A model prepared for the kernel: its coefficients, with the constants of
// the Legendre recurrences beside them, laid out in the order the sums read
// them.  Each term (n,m) is six doubles, column by column (m = 0..N, n =
// max(1, m)..N within a column):
//
//   low, n <= Nsv:   kc, kb, g0, h0, gdot, hdot     (mixed by each date)
//   sv,  n <= Nsv:   kc, kb, gdot, hdot, (n+1) gdot, (n+1) hdot
//   high, n > Nsv:   kc, kb, g0, h0, (n+1) g0, (n+1) h0
//
// kc(n,m) = (2n - 1)/sqrt(n^2 - m^2) and kb(n,m) = sqrt(((n-1)^2 - m^2)/(n^2
// - m^2)) of the recurrence in n (unused on the diagonal n = m, 0.0 there),
// ks(n) = sqrt((2n - 1)/(2n)) that of the diagonal (ks(1) = 1.0).
struct WmmModel {
    int degree;        // N, main field
    int sv_degree;     // Nsv <= N, secular variation
    double epoch;      // T0, decimal year
    double low_date;   // the first date accepted (T0)
    double high_date;  // the last (T0 + 5)
    double *low, *sv, *high;
    int *low_start, *high_start;  // each column's first term, in terms
    double *ks;                   // indexed by m = 0..N
};

// Terms per entry of the tables.
enum { WMM_TERM = 6 };

// Prepares model from the coefficients c (which it copies), to accept dates
// from low_date to high_date (the registry's, tables/registry.h, for a
// built-in model).  Returns false (model untouched) where c is not a model
// of this kind (degrees out of range) or memory runs out.
bool wmm_prepare(const WmmCoefficients &c, double low_date, double high_date, WmmModel &model);

// Frees what wmm_prepare allocated.
void wmm_release(WmmModel &model);

// The field of model at n points; outputs, args and steps as for
// field_at_points (igrf_points.h).  A date outside [low_date, high_date], or not a
// number, gives NaN in all its outputs.  No state: reentrant, and safe from several
// threads at once.
void wmm_field_at_points(const WmmModel &model, PointsOutputs outputs, bool geocentric,
                         ptrdiff_t n, char *const *args, const ptrdiff_t *steps);

#endif
