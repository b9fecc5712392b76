// The dip poles of a model at many dates, where its field is vertical (H =
// 0) at a height above WGS84, by Newton's method on the horizontal field at
// fixed dates of each block of the model, interpolated in the date, with
// their yearly rates from the secular variation (dip_poles.cpp; the method
// and its constants are written out in docs/poles-and-dipole.md).
#ifndef TELLUSYN_DIP_POLES_H
#define TELLUSYN_DIP_POLES_H

#include <stddef.h>

#include "igrf_generations.h"
#include "wmm.h"

// A model of either kind: exactly one of the two is given.
struct FieldModel {
    const Generation *igrf;
    const WmmModel *wmm;
};

// The dip pole of sign sigma (1.0 north, -1.0 south) at each of the n
// years, height km above WGS84: its geodetic latitude and east longitude
// (degrees) and their yearly rates (degrees/year; the longitude's NaN at a
// geographic pole).  A NaN year gives NaN and found[k] = 1; a year outside
// the model's dates, or whose pole has not converged within iterations
// Newton steps, gives NaN and found[k] = 0.  Each date's results depend
// on the model, height, sigma, iterations and that date alone, never on
// the other dates.  Returns the count of points at which the field was
// evaluated.  Reentrant; throws std::bad_alloc where memory runs out.
ptrdiff_t dip_poles(const FieldModel &model, ptrdiff_t n, const double *years, double height,
                    double sigma, int iterations, double *lat, double *lon, double *dlat,
                    double *dlon, unsigned char *found);

#endif
