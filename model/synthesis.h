// The steps of the synthesis that one point at a time (native_routines.cpp)
// and many points, one per vector lane (igrf_points.cpp), share: the constants, the
// choice and weights of the date's coefficient blocks, the geodetic
// position made geocentric, and the field rotated back.  The position's
// steps are written once for a double T or a vector of doubles (lanes.h):
// each lane takes the same IEEE operations in the same order as one point
// alone, so that its bits are the same.
#ifndef TELLUSYN_SYNTHESIS_H
#define TELLUSYN_SYNTHESIS_H

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "igrf_generations.h"
#include "lanes.h"
#include "igrf_series.h"
#include "speed.h"

// 0.2 rounded to single precision, 1/year: reciprocal of the 5-year spacing
// of the main-field epochs.
constexpr double C02 = 0.20000000298023224;
static_assert(C02 == (double)0.2f, "C02 is 0.2 in single precision");
static_assert(C02 == (double)(float)(1.0 / Generation::spacing()),
              "C02 is 1/spacing in single precision");
// pi/180 in double, rounded to single precision, radians per degree.
constexpr double KRAD = 0.01745329238474369;
static_assert(KRAD == (double)(float)(3.141592653589793 / 180.0),
              "KRAD is pi/180 in single precision");
// The ellipsoid of the IGRF routines: the squares of the WGS84 semi-axes
// a = 6378.137 km and b = 6356.752 km, each squared in double and rounded
// to single precision, km^2; ADIFF is formed from the rounded values.
struct IgrfEllipsoid {
    static constexpr double ASQ = 40680632.0;
    static constexpr double BSQ = 40408296.0;
    static constexpr double ADIFF = 272336.0;
};
static_assert(IgrfEllipsoid::ASQ == (double)(float)(6378.137 * 6378.137),
              "ASQ is a^2 in single precision");
static_assert(IgrfEllipsoid::BSQ == (double)(float)(6356.752 * 6356.752),
              "BSQ is b^2 in single precision");
static_assert(IgrfEllipsoid::ADIFF == IgrfEllipsoid::ASQ - IgrfEllipsoid::BSQ,
              "ADIFF is ASQ - BSQ");
// 6371.2 rounded to single precision, km: reference radius of the model.
constexpr double RREF = 6371.2001953125;
static_assert(RREF == (double)6371.2f, "RREF is 6371.2 in single precision");

// Every path's mixing reads no further than the table's padding: a path of
// W lanes (or orders) reads mixed_span(MAX_DEGREE, W) entries past a
// block's start, of every block up to the last, the secular variation's.
constexpr bool padded(const Generation &g)
{
    return g.block_start(g.last_count() + 1) + mixed_span(MAX_DEGREE, 8)
           <= g.entries + COEFFICIENTS_PAD;
}
#define TELLUSYN_PADDED(name, NAME, index, entries) \
    static_assert(padded(NAME), "mixing reads no further than " #name "'s padding");
TELLUSYN_IGRF_GENERATIONS(TELLUSYN_PADDED)
#undef TELLUSYN_PADDED
static_assert(mixed_span(MAX_DEGREE, 2) <= mixed_span(MAX_DEGREE, 8)
                  && mixed_span(MAX_DEGREE, 4) <= mixed_span(MAX_DEGREE, 8),
              "the narrower paths read no further than the widest");

// The blocks for a date in [low_date, high_date] of g.  From E (the last
// main-field epoch) on, the block of E is extrapolated with the
// secular-variation block.  Before, the count of 5-year steps i0 and the
// fraction wb both come from s = (date - 1900.0) C02; because C02 exceeds
// 0.2, s reaches an epoch's count up to about 1.7e-6 year before the epoch,
// so i0 is held below the epoch that closes its stride (1995.0, E): the
// pair always brackets the date, and wb slightly above 1 extrapolates by
// that sliver.  The block a identifies the pair (b and the degree follow
// from it), and the weights are never -0.0 or NaN.
TELLUSYN_INLINE BlockPair select_blocks(const Generation &g, int32_t isv, double date)
{
    BlockPair p;
    if (date >= g.last_epoch) {
        p.a = g.coefficients + g.block_start(g.last_count());
        p.b = p.a + DEGREE13_BLOCK;
        p.degree = MAX_DEGREE;
        p.wa = isv == 1 ? 0.0 : 1.0;
        p.wb = isv == 1 ? 1.0 : date - g.last_epoch;
        return p;
    }
    const double s = (date - g.first_epoch) * C02;
    int i0 = (int)s;
    if (date < g.long_blocks_from()) {
        if (i0 > g.short_blocks() - 1)
            i0 = g.short_blocks() - 1;  // 1990.0, then 1995.0 read with stride 120
        p.a = g.coefficients + g.block_start(i0);
        p.b = p.a + DEGREE10_BLOCK;
        p.degree = EARLY_DEGREE;
    } else {
        if (i0 > g.last_count() - 1)
            i0 = g.last_count() - 1;  // the blocks of E - 5 and E
        p.a = g.coefficients + g.block_start(i0);
        p.b = p.a + DEGREE13_BLOCK;
        p.degree = MAX_DEGREE;
    }
    if (isv == 1) {
        p.wa = -C02;
        p.wb = C02;
    } else {
        p.wb = s - (double)i0;
        p.wa = 1.0 - p.wb;
    }
    return p;
}

// The square root of one double (and of each lane of a vector: lanes.h).
TELLUSYN_INLINE double square_root(double v) { return sqrt(v); }

// A geodetic position made geocentric, on the ellipsoid E (its squared
// semi-axes ASQ, BSQ and their difference ADIFF, km^2): from the height alt
// (km) above the spheroid and the geodetic colatitude's sine and cosine sth, cth, the
// geocentric radius rad (km) and the rotation (crot, srot) from the
// geocentric to the geodetic frame; sth, cth become the geocentric
// colatitude's sine and cosine.  With sroot = sqrt(ASQ sin^2 + BSQ cos^2),
//
//   rad^2 = alt (alt + 2 sroot) + (ASQ^2 sin^2 + BSQ^2 cos^2) / sroot^2
//   crot = (alt + sroot) / rad,  srot = (ADIFF / sroot) cos sin / rad
template <class E, class T>
TELLUSYN_INLINE void geodetic_to_geocentric(const T &alt, T &sth, T &cth, T &rad, T &crot, T &srot)
{
    const T sa = (E::ASQ * sth) * sth;
    const T sb = (E::BSQ * cth) * cth;
    const T ss = sa + sb;
    const T sroot = square_root(ss);
    rad = square_root(alt * (alt + (sroot + sroot)) + (E::ASQ * sa + E::BSQ * sb) / ss);
    crot = (alt + sroot) / rad;
    srot = (((E::ADIFF / sroot) * cth) * sth) / rad;
    const T c = cth * crot - sth * srot;
    const T s = sth * crot + cth * srot;
    cth = c;
    sth = s;
}

// The field x, y, z of the geocentric frame rotated by (crot, srot) into
// xr, zr of the frame of the position (crot = 1.0, srot = 0.0 for a
// geocentric one: still multiplied, as the zeros and NaN require), and its
// length f = sqrt(xr^2 + y^2 + zr^2).
template <class T>
TELLUSYN_INLINE void rotate_back(const T &x, const T &y, const T &z, const T &crot, const T &srot,
                                 T &xr, T &zr, T &f)
{
    xr = crot * x + srot * z;
    zr = z * crot - x * srot;
    f = square_root((xr * xr + y * y) + zr * zr);
}

// The sine and cosine of the last angle taken, by its bits: points of a
// grid share their colatitude or their longitude with the point before.
struct Angle {
    uint64_t bits;
    bool taken;
    double sin, cos;
};

// sincos() of x degrees, radians the radians per degree, or the angle's
// again if x is the same double (to the bit: -0.0 is not 0.0).
TELLUSYN_INLINE void take_angle(double x, double radians, Angle &last, double &sin_x, double &cos_x)
{
    uint64_t bits;
    memcpy(&bits, &x, sizeof bits);
    if (!last.taken || bits != last.bits) {
        sincos(x * radians, &last.sin, &last.cos);
        last.bits = bits;
        last.taken = true;
    }
    sin_x = last.sin;
    cos_x = last.cos;
}

#endif
