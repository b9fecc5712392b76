// Synthesis of the IGRF-12 geomagnetic field at one date and place.
//
// With geocentric radius r, colatitude t, longitude l, reference radius a and
// the Schmidt quasi-normalised Legendre functions P(n,m) = P(n,m)(cos t), the
// field components in the geocentric north-east-down frame are
//
//   x =          sum(n=1..N) (a/r)^(n+2) sum(m=0..n) cc(n,m) dP(n,m)/dt
//   y =          sum(n=1..N) (a/r)^(n+2) sum(m=1..n) m cy(n,m) P(n,m) / sin t
//   z = -(n + 1) sum(n=1..N) (a/r)^(n+2) sum(m=0..n) cc(n,m) P(n,m)
//
//   cc = g(n,m) cos(ml) + h(n,m) sin(ml),  cy = g(n,m) sin(ml) - h(n,m) cos(ml)
//
// where g, h = wa G + wb H mixes two coefficient blocks G, H of the table by
// the date.  The Legendre functions and their t-derivatives follow from
//
//   P(0,0) = 1, P(1,1) = sin t
//   P(n,m) = kc cos t P(n-1,m) - kb P(n-2,m)                        (m < n)
//   P(n,n) = ks sin t P(n-1,n-1)                                    (n >= 2)
//   dP(n,m) = (cos t dP(n-1,m) - sin t P(n-1,m)) kc - kb dP(n-2,m)  (m < n)
//   dP(n,n) = (sin t dP(n-1,n-1) + cos t P(n-1,n-1)) ks             (n >= 2)
//
// with kb, kc, ks precomputed (igrf12recur.h), and cos(ml), sin(ml) follow by
// the angle-addition recurrence from cos l, sin l.
//
// Every formula is evaluated in IEEE double, round to nearest, in the order
// written, products left to right, and every sum adds its terms in the order
// n = 1..N, m = 0..n: the results are fixed to the last bit.  The build must
// not contract or reassociate (-ffp-contract=off, no -ffast-math).
#include "igrf12.h"

#include <math.h>

#include "igrf12coef.h"
#include "igrf12msg.h"
#include "igrf12recur.h"

namespace {

// 0.2 rounded to single precision, 1/year: reciprocal of the 5-year spacing
// of the main-field epochs.
const double C02 = 0.20000000298023224;
// pi/180 rounded to single precision, radians per degree.
const double KRAD = 0.01745329238474369;
// Squares of the WGS84 semi-axes a = 6378.137 km and b = 6356.752 km, each
// rounded to single precision, km^2; ADIFF is formed from the rounded values.
const double ASQ = 40680632.0;
const double BSQ = 40408296.0;
const double ADIFF = 272336.0;
// 6371.2 rounded to single precision, km: reference radius of the model.
const double RREF = 6371.2001953125;
// Decimal years: accepted range (both ends included), start of the warning,
// last main-field epoch, first epoch of degree 13.
const double LOWDATE = 1900.0;
const double HIGHDATE = 2025.0;
const double WARNDATE = 2020.0;
const double SVDATE = 2015.0;
const double DEG13DATE = 1995.0;
// f on a refused date.
const double REFUSED = 1.0e8;

// Two blocks of the coefficient table, read in step, and their weights.
struct BlockPair {
    const double *a;   // earlier block (weight wa)
    const double *b;   // later block (weight wb)
    int degree;        // N: 10 or 13
    double wa, wb;
};

// Picks the blocks for a date in [1900.0, 2025.0].  From 2015.0 on, the
// 2015.0 block is extrapolated with the secular-variation block.  Before,
// the count of 5-year steps i0 and the fraction wb both come from
// s = (date - 1900.0) C02; because C02 exceeds 0.2, s reaches an epoch's
// count up to about 1.7e-6 year before the epoch, so i0 is held below the
// epoch that closes its branch (1995.0, 2015.0): the pair always brackets
// the date, and wb slightly above 1 extrapolates by that sliver.
BlockPair select_blocks(int32_t isv, double date)
{
    BlockPair p;
    if (date >= SVDATE) {
        p.a = igrf12coef + IGRF12COEF_2015_START;
        p.b = p.a + IGRF12COEF_DEG13_BLOCK;
        p.degree = 13;
        p.wa = isv == 1 ? 0.0 : 1.0;
        p.wb = isv == 1 ? 1.0 : date - SVDATE;
        return p;
    }
    const double s = (date - LOWDATE) * C02;
    int i0 = (int)s;
    if (date < DEG13DATE) {
        if (i0 > 18)
            i0 = 18;  // 1990.0 block, then 1995.0 read with stride 120
        p.a = igrf12coef + IGRF12COEF_DEG10_BLOCK * i0;
        p.b = p.a + IGRF12COEF_DEG10_BLOCK;
        p.degree = 10;
    } else {
        if (i0 > 22)
            i0 = 22;  // 2010.0 and 2015.0 blocks
        p.a = igrf12coef + IGRF12COEF_DEG13_START + IGRF12COEF_DEG13_BLOCK * (i0 - 19);
        p.b = p.a + IGRF12COEF_DEG13_BLOCK;
        p.degree = 13;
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

// Sums the series at geocentric colatitude (sth, cth = sin, cos) and
// longitude (sl, cl), with aor = a/r.  Writes x, y, z in nT or nT/year in the
// geocentric north-east-down frame.  Pole selects the form of the y sum:
// where sth = 0.0 exactly, m P(n,m)/sin t is replaced by its limit
// dP(n,m)/dt cos t.
template <bool Pole>
void sum_series(const BlockPair &p, double sth, double cth, double sl, double cl,
                double aor, double *xo, double *yo, double *zo)
{
    double leg[IGRF12_TERMS], dleg[IGRF12_TERMS];  // P, dP/dt by k = n(n+1)/2 + m
    double cosm[IGRF12_MAX_DEGREE + 1], sinm[IGRF12_MAX_DEGREE + 1];  // cos ml, sin ml
    const int N = p.degree;
    const double wa = p.wa, wb = p.wb;

    cosm[1] = cl;
    sinm[1] = sl;
    for (int m = 2; m <= N; ++m) {
        cosm[m] = cosm[m - 1] * cosm[1] - sinm[m - 1] * sinm[1];
        sinm[m] = sinm[m - 1] * cosm[1] + sinm[1] * cosm[m - 1];
    }
    leg[0] = 1.0;   // P(0,0)
    dleg[0] = 0.0;
    leg[2] = sth;   // P(1,1)
    dleg[2] = cth;

    double x = 0.0, y = 0.0, z = 0.0;
    double aorn = aor * aor;
    for (int n = 1; n <= N; ++n) {
        aorn = aorn * aor;                      // (a/r)^(n+2)
        const double np1 = 1.0 + (double)n;     // n + 1
        const int k0 = n * (n + 1) / 2;         // k of (n, 0)

        // P(n,m), dP(n,m) for m < n from degrees n-1 (i) and n-2 (j).  For
        // m = n-1, j lands on (n-1, 0) and kb = 0.
        for (int k = k0; k < k0 + n; ++k) {
            const int i = k - n, j = k - 2 * n + 1;
            const double kc = igrf12_kc[k], kb = igrf12_kb[k];
            leg[k] = ((kc * cth) * leg[i]) - leg[j] * kb;
            dleg[k] = ((cth * dleg[i]) - (sth * leg[i])) * kc - kb * dleg[j];
        }
        // P(n,n), dP(n,n) from (n-1, n-1); P(1,1) is preset.
        if (n > 1) {
            const int k = k0 + n, j = k0 - 1;
            const double ks = igrf12_ks[n];
            leg[k] = (ks * sth) * leg[j];
            dleg[k] = (sth * dleg[j] + cth * leg[j]) * ks;
        }

        // g(n,0) of both blocks, then g(n,m), h(n,m) at 2m-1, 2m.
        const double *ga = p.a + n * n - 1, *gb = p.b + n * n - 1;
        const double cg0 = (wa * ga[0] + wb * gb[0]) * aorn;
        x = x + dleg[k0] * cg0;
        z = z - (np1 * cg0) * leg[k0];
        for (int m = 1; m <= n; ++m) {
            const int k = k0 + m;
            const double cg = (wa * ga[2 * m - 1] + wb * gb[2 * m - 1]) * aorn;
            const double ch = (wa * ga[2 * m] + wb * gb[2 * m]) * aorn;
            const double cc = cg * cosm[m] + ch * sinm[m];
            const double cy = cg * sinm[m] - ch * cosm[m];
            x = x + cc * dleg[k];
            z = z - (np1 * cc) * leg[k];
            if (Pole)
                y = (cy * dleg[k]) * cth + y;
            else
                y = ((cy * (double)m) * leg[k]) / sth + y;
        }
    }
    *xo = x;
    *yo = y;
    *zo = z;
}

}  // namespace

extern "C" void igrf12syn_(const int32_t *isv_, const double *date_, const int32_t *itype_,
                           const double *alt_, const double *colat_, const double *elong_,
                           double *x_, double *y_, double *z_, double *f_)
{
    const int32_t isv = *isv_, itype = *itype_;
    const double date = *date_, alt = *alt_, colat = *colat_, elong = *elong_;
    *x_ = 0.0;
    *y_ = 0.0;
    *z_ = 0.0;
    if (!(date >= LOWDATE && date <= HIGHDATE)) {  // NaN fails both tests
        *f_ = REFUSED;
        igrf12_print_refusal(date);
        return;
    }
    if (date > WARNDATE)
        igrf12_print_warning(date);

    const BlockPair blocks = select_blocks(isv, date);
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

    double x, y, z;
    if (sth != 0.0)
        sum_series<false>(blocks, sth, cth, sl, cl, RREF / rad, &x, &y, &z);
    else  // geographic pole: colat 0.0 exactly (180.0 is not, in radians)
        sum_series<true>(blocks, sth, cth, sl, cl, RREF / rad, &x, &y, &z);

    const double xr = crot * x + srot * z;
    const double zr = z * crot - x * srot;
    *x_ = xr;
    *y_ = y;
    *z_ = zr;
    *f_ = sqrt((xr * xr + y * y) + zr * zr);
}
