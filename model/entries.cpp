// The entries igrf12syn_, igrf13syn_ and igrf14syn_: one synthesis of the
// geomagnetic field at one date and place, for the generation each names
// (generations.h).
//
// A call checks the date against the generation's range and prints its
// messages (messages.h), picks and weights two coefficient blocks by the
// date, converts a geodetic position to geocentric radius r and colatitude
// t, sums the series at r and t (series.cpp, on the path dispatch.cpp
// chose) and rotates x and z back to the spheroid's normal.  Every formula
// is evaluated in IEEE double, round to nearest, in the order written
// (igrf12fp.h): the results are fixed to the last bit.
#include "igrf12fp.h"

#include "igrf.h"

#include <math.h>

#include "dispatch.h"
#include "generations.h"
#include "messages.h"
#include "speed.h"

namespace {

// 0.2 rounded to single precision, 1/year: reciprocal of the 5-year spacing
// of the main-field epochs.
constexpr double C02 = 0.20000000298023224;
static_assert(C02 == (double)0.2f, "C02 is 0.2 in single precision");
static_assert(C02 == (double)(float)(1.0 / Generation::spacing()), "C02 is 1/spacing in single precision");
// pi/180 in double, rounded to single precision, radians per degree.
constexpr double KRAD = 0.01745329238474369;
static_assert(KRAD == (double)(float)(3.141592653589793 / 180.0),
              "KRAD is pi/180 in single precision");
// Squares of the WGS84 semi-axes a = 6378.137 km and b = 6356.752 km, each
// squared in double and rounded to single precision, km^2; ADIFF is formed
// from the rounded values.
constexpr double ASQ = 40680632.0;
constexpr double BSQ = 40408296.0;
constexpr double ADIFF = 272336.0;
static_assert(ASQ == (double)(float)(6378.137 * 6378.137), "ASQ is a^2 in single precision");
static_assert(BSQ == (double)(float)(6356.752 * 6356.752), "BSQ is b^2 in single precision");
static_assert(ADIFF == ASQ - BSQ, "ADIFF is ASQ - BSQ");
// 6371.2 rounded to single precision, km: reference radius of the model.
constexpr double RREF = 6371.2001953125;
static_assert(RREF == (double)6371.2f, "RREF is 6371.2 in single precision");
// f on a refused date.
constexpr double REFUSED = 1.0e8;

// Every path's mixing reads no further than the table's padding, from the
// last block's start (coefficients.h, series.h).
constexpr bool padded(const Generation &g)
{
    return g.block_start(g.last_count() + 1) + mixed_span(MAX_DEGREE, 8) <= g.entries + COEFFICIENTS_PAD;
}
static_assert(padded(IGRF12) && padded(IGRF13) && padded(IGRF14),
              "mixing reads no further than the tables' padding");

// The blocks for a date in [low_date, high_date] of g.  From E (the last
// main-field epoch) on, the block of E is extrapolated with the
// secular-variation block.  Before, the count of 5-year steps i0 and the
// fraction wb both come from s = (date - 1900.0) C02; because C02 exceeds
// 0.2, s reaches an epoch's count up to about 1.7e-6 year before the epoch,
// so i0 is held below the epoch that closes its stride (1995.0, E): the
// pair always brackets the date, and wb slightly above 1 extrapolates by
// that sliver.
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
            i0 = g.last_count() - 1;    // the blocks of E - 5 and E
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

// The synthesis for generation G, with the arguments of the entries (igrf.h).
template <const Generation &G>
inline void synthesize(const int32_t *isv_, const double *date_, const int32_t *itype_,
                       const double *alt_, const double *colat_, const double *elong_,
                       double *x_, double *y_, double *z_, double *f_)
{
    const int32_t isv = *isv_, itype = *itype_;
    const double date = *date_, alt = *alt_, colat = *colat_, elong = *elong_;
    *x_ = 0.0;
    *y_ = 0.0;
    *z_ = 0.0;
    if (!(date >= G.low_date && date <= G.high_date)) {  // NaN fails both tests
        *f_ = REFUSED;
        print_refusal(G, date);
        return;
    }
    if (date > G.warn_date)
        print_warning(G, date);

    const BlockPair blocks = select_blocks(G, isv, date);
    double sth, cth, sl, cl;
    sincos(colat * KRAD, &sth, &cth);
    sincos(elong * KRAD, &sl, &cl);

    // Geocentric radius rad (km) and the rotation (crot, srot) from the
    // geocentric to the geodetic frame; sth, cth become the geocentric
    // colatitude's sine and cosine.
    double rad, crot, srot;
    if (itype == 2) {
        rad = alt;
        crot = 1.0;
        srot = 0.0;
    } else {
        const double sa = (ASQ * sth) * sth;
        const double sb = (BSQ * cth) * cth;
        const double ss = sa + sb;
        const double sroot = sqrt(ss);
        rad = sqrt(alt * (alt + (sroot + sroot)) + (ASQ * sa + BSQ * sb) / ss);
        crot = (alt + sroot) / rad;
        srot = (((ADIFF / sroot) * cth) * sth) / rad;
        const double c = cth * crot - sth * srot;
        const double s = sth * crot + cth * srot;
        cth = c;
        sth = s;
    }

    const Sums sum = sum_series(blocks, sth, cth, sl, cl, RREF / rad);
    const double x = sum.x, y = sum.y, z = sum.z;

    const double xr = crot * x + srot * z;
    const double zr = z * crot - x * srot;
    *x_ = xr;
    *y_ = y;
    *z_ = zr;
    *f_ = sqrt((xr * xr + y * y) + zr * zr);
}

}  // namespace

extern "C" void igrf12syn_(const int32_t *isv, const double *date, const int32_t *itype,
                           const double *alt, const double *colat, const double *elong,
                           double *x, double *y, double *z, double *f)
{
    synthesize<IGRF12>(isv, date, itype, alt, colat, elong, x, y, z, f);
}

extern "C" void igrf13syn_(const int32_t *isv, const double *date, const int32_t *itype,
                           const double *alt, const double *colat, const double *elong,
                           double *x, double *y, double *z, double *f)
{
    synthesize<IGRF13>(isv, date, itype, alt, colat, elong, x, y, z, f);
}

extern "C" void igrf14syn_(const int32_t *isv, const double *date, const int32_t *itype,
                           const double *alt, const double *colat, const double *elong,
                           double *x, double *y, double *z, double *f)
{
    synthesize<IGRF14>(isv, date, itype, alt, colat, elong, x, y, z, f);
}
