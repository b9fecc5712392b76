// The field of a model of the World Magnetic Model's kind (wmm.h) on
// latitude circles (circle.h), on the path dispatch.cpp chose
// (wmm_circle.cpp): element by element the bits of wmm_field_at_points for
// the same date and place, NaN exactly where it gives NaN.
#ifndef TELLUSYN_WMM_CIRCLE_H
#define TELLUSYN_WMM_CIRCLE_H

#include "circle.h"
#include "wmm.h"

// The main field (out[0..3]) and the secular variation (out[4..7]) of the
// circles, the parts whose pointers are not null, both from one evaluation
// of the Legendre functions per circle.  Returns false, having written
// nothing, where memory for one circle's tables runs out.  No state:
// reentrant, and safe from several threads at once.
bool wmm_field_on_circles(const WmmModel &model, bool geocentric, const Circles &circles);

// The sines and cosines of the circles' longitudes (circle_angle_count of
// each) as wmm_field_on_circles takes them, for it to be given in
// circles.sines and circles.cosines: once for the runs of a call.
void wmm_circle_angles(const Circles &circles, double *sines, double *cosines);

#endif
