// The longitudes' sines and cosines of circle.h, as the circle kernels take
// them, each with its own radians per degree.
#include "floating_point.h"

#include "circle.h"

#include "synthesis.h"

void circle_angles(const Circles &cs, double radians, double *sines, double *cosines)
{
    Angle angle = {0, false, 0.0, 0.0};
    const ptrdiff_t M = cs.longitudes, count = circle_angle_count(M);
    for (ptrdiff_t j = 0; j < count; ++j)
        take_angle(circle_longitude(cs, j < M ? j : 0), radians, angle, sines[j], cosines[j]);
}
