// The field of an IGRF generation on latitude circles (circle.h), on the
// path dispatch.cpp chose (igrf_circle.cpp): element by element the bits
// of the generation's routine (igrf.h), as field_at_points gives them,
// for the same date and place, NaN exactly where it gives NaN.
#ifndef TELLUSYN_IGRF_CIRCLE_H
#define TELLUSYN_IGRF_CIRCLE_H

#include "circle.h"
#include "igrf_generations.h"

// The main field (out[0..3]) and the secular variation (out[4..7]) of the
// circles, the parts whose pointers are not null, both from one evaluation
// of the Legendre functions per circle.  Returns true: it takes no memory
// (wmm_field_on_circles, which does, returns false where it runs out).
// No state: reentrant, and safe from several threads at once.
bool igrf_field_on_circles(const Generation &g, bool geocentric, const Circles &circles);

// The sines and cosines of the circles' longitudes (circle_angle_count of
// each) as igrf_field_on_circles takes them, for it to be given in
// circles.sines and circles.cosines: once for the runs of a call.
void igrf_circle_angles(const Circles &circles, double *sines, double *cosines);

#endif
