// The dip poles of a model at many dates, where its field is vertical (H =
// 0) at a height above WGS84, by Newton's method on the horizontal field,
// with their yearly rates from the secular variation (dip_poles.cpp; the
// method and its constants are written out in docs/poles-and-dipole.md).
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
// years, height km above WGS84, found from the start positions (degrees;
// for many dates, from the poles of pilot dates between them): its
// geodetic latitude and east longitude (degrees) and their yearly rates
// (degrees/year; the longitude's NaN at a geographic pole).  A NaN year
// gives NaN; a year whose pole has not converged within iterations steps
// gives NaN too, and found[k] = 0 (1 where found or the year is NaN).
// Whatever the other dates, each date's pole is its own root to within
// the tolerance (1e-9 degrees).  Returns the count of points at which
// the field was evaluated.  Reentrant; throws std::bad_alloc where memory
// runs out.
ptrdiff_t dip_poles(const FieldModel &model, ptrdiff_t n, const double *years, double height,
                    double sigma, const double *start_lat, const double *start_lon,
                    int iterations, double *lat, double *lon, double *dlat, double *dlon,
                    unsigned char *found);

#endif
