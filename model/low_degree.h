// The Gauss coefficients of degrees 1 and 2 of a model at a date, and
// their yearly rates, exactly as the model's own kernels form them for
// that date (low_degree.cpp): for the dipole, the poles and the
// centred-dipole coordinates of tellusyn_array.
#ifndef TELLUSYN_LOW_DEGREE_H
#define TELLUSYN_LOW_DEGREE_H

#include "igrf_generations.h"
#include "wmm.h"

// The coefficients given, in this order: g10, g11, h11, g20, g21, h21, g22,
// h22 (nT, or nT/year for the rates).
enum { LOW_DEGREE_TERMS = 8 };

// An IGRF generation's: c = wa G + wb H of the blocks and weights that
// select_blocks (synthesis.h) gives the date for the main field, and rate
// the same for the secular variation.  A date outside [g.low_date,
// g.high_date], or not a number, gives NaN in both.
void igrf_low_degree(const Generation &g, double date, double *c, double *rate);

// A model of the World Magnetic Model's kind: c = g0 + (date - T0) gdot
// for the degrees with secular variation, g0 above them, and rate = gdot
// (0.0 above them); a degree the model does not have is 0.0.  A date
// outside [w.low_date, w.high_date], or not a number, gives NaN in both.
void wmm_low_degree(const WmmModel &w, double date, double *c, double *rate);

#endif
