// The field of a generation at many points, one point per vector lane on
// the path dispatch.cpp chose (igrf_points.cpp): element by element the bits of
// the generation's routine (igrf.h) for the same date and place, with isv
// 0 for the main field and 1 for the secular variation, and itype =
// geocentric ? 2 : 1, NaN exactly where it gives NaN.  A date outside
// [g.low_date, g.high_date], or not a number, gives NaN in all its
// outputs; nothing is ever printed.  No allocation, no state: reentrant,
// and safe from several threads at once.
#ifndef TELLUSYN_IGRF_POINTS_H
#define TELLUSYN_IGRF_POINTS_H

#include <stddef.h>
#include "igrf_generations.h"

// What a call of the field at many points (of either kind of model) gives:
// the main field (nT), its secular variation (nT/year), or both from one
// evaluation of the Legendre functions, each with the bits it has alone.
enum PointsOutputs { MAIN_FIELD, SECULAR_VARIATION, FIELD_AND_RATE };

// n points; args[0..3]: date, alt, colat, elong (double inputs), args[4..7]: x, y, z, f
// (double outputs; with FIELD_AND_RATE the main field's, then the secular variation's in
// args[8..11]), each advanced by steps[i] bytes per point (as a NumPy ufunc's inner loop
// receives them: steps may be 0 for broadcast inputs, or negative; outputs never overlap inputs).
void field_at_points(const Generation &g, PointsOutputs outputs, bool geocentric, ptrdiff_t n,
                     char *const *args, const ptrdiff_t *steps);

#endif
