// Latitude circles: the points of a grid taken a circle at a time, each
// circle one date, one height and one colatitude, its longitudes those of
// the grid.  On a circle nothing of the Legendre functions, the radius
// powers or the geodetic conversion depends on the longitude, so the
// circle kernels (igrf_circle.cpp, wmm_circle.cpp) compute them once per
// circle, and per longitude only what the longitude changes, with the
// operations of the per-point kernels in the same order: every result
// the per-point kernel's to the bit.
#ifndef TELLUSYN_CIRCLE_H
#define TELLUSYN_CIRCLE_H

#include <stddef.h>
#include <string.h>

// The outputs of a circle kernel: x, y, z, f of the main field (out[0..3])
// and of its secular variation (out[4..7]); the pointers of a part not
// asked for are null.
enum { CIRCLE_OUTPUTS = 8 };

// count circles of longitudes points each.  Circle i's date (decimal
// year), height (km: above the ellipsoid, or from the centre for a
// geocentric position) and colatitude (degrees) are the doubles at
// date + i date_step, ...; longitude j (degrees east), shared by every
// circle, at elong + j elong_step; output k of circle i, longitude j at
// out[k] + i row_step[k] + j column_step[k].  Steps in bytes; outputs
// never overlap inputs or one another.  sines and cosines are the
// longitudes' as the kernel's own function takes them (igrf_circle_angles,
// wmm_circle_angles), once for the calls on runs of the same circles.
struct Circles {
    ptrdiff_t count;
    const char *date, *alt, *colat;
    ptrdiff_t date_step, alt_step, colat_step;
    ptrdiff_t longitudes;
    const char *elong;
    ptrdiff_t elong_step;
    char *out[CIRCLE_OUTPUTS];
    ptrdiff_t row_step[CIRCLE_OUTPUTS], column_step[CIRCLE_OUTPUTS];
    const double *sines, *cosines;
};

// The count of the longitudes' sines (and of their cosines) the kernels
// read: the longitudes padded to a multiple of the widest path's 8 lanes,
// the padding longitude 0's.
inline ptrdiff_t circle_angle_count(ptrdiff_t longitudes)
{
    return (longitudes + 7) / 8 * 8;
}

// The sines and cosines of the circles' longitudes at radians per degree
// (circle_angle_count of each, the padding longitude 0's), a longitude's
// sincos taken again only where it is not the one before (circle.cpp);
// each kernel's own function (igrf_circle_angles, wmm_circle_angles)
// calls it with the kernel's radians per degree.
void circle_angles(const Circles &circles, double radians, double *sines, double *cosines);

// Input i (0 date, 1 alt, 2 colat) of circle c.
inline double circle_input(const Circles &cs, int i, ptrdiff_t c)
{
    const char *at = i == 0 ? cs.date + c * cs.date_step
                     : i == 1 ? cs.alt + c * cs.alt_step
                              : cs.colat + c * cs.colat_step;
    double v;
    memcpy(&v, at, sizeof v);
    return v;
}

// Longitude j.
inline double circle_longitude(const Circles &cs, ptrdiff_t j)
{
    double v;
    memcpy(&v, cs.elong + j * cs.elong_step, sizeof v);
    return v;
}

// Output k of circle c at longitude j, where k is asked for.
inline void write_circle_output(const Circles &cs, int k, ptrdiff_t c, ptrdiff_t j, double v)
{
    if (cs.out[k])
        memcpy(cs.out[k] + c * cs.row_step[k] + j * cs.column_step[k], &v, sizeof v);
}

// NaN in every output asked for of circle c: its date is refused.
inline void refuse_circle(const Circles &cs, ptrdiff_t c)
{
    for (int k = 0; k < CIRCLE_OUTPUTS; ++k)
        for (ptrdiff_t j = 0; j < cs.longitudes; ++j)
            write_circle_output(cs, k, c, j, __builtin_nan(""));
}

#endif
