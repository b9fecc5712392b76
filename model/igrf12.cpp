// Synthesis of the IGRF-12 geomagnetic field at one date and place.
//
// With geocentric radius r, colatitude t, longitude l, reference radius a and
// the Schmidt quasi-normalised Legendre functions P(n,m) = P(n,m)(cos t), the
// field components in the geocentric north-east-down frame are
//
//   x =  sum(n=1..N) (a/r)^(n+2)         sum(m=0..n) cc(n,m) dP(n,m)/dt
//   y =  sum(n=1..N) (a/r)^(n+2)         sum(m=1..n) m cy(n,m) P(n,m) / sin t
//   z = -sum(n=1..N) (a/r)^(n+2) (n + 1) sum(m=0..n) cc(n,m) P(n,m)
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
// the angle-addition recurrence from cos l, sin l.  At the geographic pole,
// where sin t is exactly 0, m P(n,m) / sin t in the y sum is replaced by its
// limit dP(n,m)/dt cos t.  A geodetic position is first converted to
// geocentric r and t, and x, z are rotated back to the spheroid's normal at
// the end.
//
// Every formula is evaluated in IEEE double, round to nearest, in the order
// written, products left to right, and every sum adds its terms in the order
// n = 1..N, m = 0..n: the results are fixed to the last bit.  igrf12fp.h
// keeps the compiler from contracting or reassociating, whatever the flags.
#include "igrf12fp.h"

#include "igrf12.h"

#include <math.h>
#include <string.h>

#include "igrf12coef.h"
#include "igrf12msg.h"
#include "igrf12recur.h"

namespace {

// 0.2 rounded to single precision, 1/year: reciprocal of the 5-year spacing
// of the main-field epochs.
constexpr double C02 = 0.20000000298023224;
static_assert(C02 == (double)0.2f, "C02 is 0.2 in single precision");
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
// Decimal years: accepted range (both ends included), start of the warning,
// last main-field epoch, first epoch of degree 13.
constexpr double LOWDATE = 1900.0;
constexpr double HIGHDATE = 2025.0;
constexpr double WARNDATE = 2020.0;
constexpr double SVDATE = 2015.0;
constexpr double DEG13DATE = 1995.0;
// f on a refused date.
constexpr double REFUSED = 1.0e8;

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

// Groups of two or four doubles handled by one instruction where the machine
// has such instructions (SSE2 on every x86-64; AVX2, used where the processor
// has it), lane by lane elsewhere.  Each lane is an ordinary IEEE double
// operation, never a fused multiply-add: results do not depend on the
// grouping.
typedef double pair __attribute__((vector_size(2 * sizeof(double))));
typedef double quad __attribute__((vector_size(4 * sizeof(double))));

// Lanes picked from two vectors a, b (b's lanes counting on from a's).
typedef long long pair_index __attribute__((vector_size(2 * sizeof(long long))));
typedef long long quad_index __attribute__((vector_size(4 * sizeof(long long))));
#if defined(__clang__)
#define TELLUSYN_SHUFFLE(index, a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define TELLUSYN_SHUFFLE(index, a, b, ...) __builtin_shuffle(a, b, (index){__VA_ARGS__})
#endif

#define TELLUSYN_INLINE inline __attribute__((always_inline))

// Access to W consecutive orders m, m+1, ... of one degree at a time: one
// term (double), two (pair) or four (quad).  split takes the group's
// coefficients as they alternate, g, h, g, h, ..., in two vectors and parts
// them into the g and the h.  The sums take the lanes in order, so every sum
// still adds its terms in the order m = 0..n.
template <class V> struct Lanes;

template <> struct Lanes<double> {
    enum { WIDTH = 1 };
    static TELLUSYN_INLINE double load(const double *p) { return *p; }
    static TELLUSYN_INLINE void store(double *p, double v) { *p = v; }
    static TELLUSYN_INLINE void split(const double *gh, double &g, double &h) { g = gh[0]; h = gh[1]; }
    static TELLUSYN_INLINE void add(double &s, double t) { s = s + t; }
    static TELLUSYN_INLINE void add_to(double &s, double t) { s = t + s; }
    static TELLUSYN_INLINE void subtract(double &s, double t) { s = s - t; }
};

template <> struct Lanes<pair> {
    enum { WIDTH = 2 };
    static TELLUSYN_INLINE pair load(const double *p) { pair v; memcpy(&v, p, sizeof v); return v; }
    static TELLUSYN_INLINE void store(double *p, pair v) { memcpy(p, &v, sizeof v); }
    static TELLUSYN_INLINE void split(const pair *gh, pair &g, pair &h)
    {
        g = TELLUSYN_SHUFFLE(pair_index, gh[0], gh[1], 0, 2);
        h = TELLUSYN_SHUFFLE(pair_index, gh[0], gh[1], 1, 3);
    }
    static TELLUSYN_INLINE void add(double &s, pair t) { s = s + t[0]; s = s + t[1]; }
    static TELLUSYN_INLINE void add_to(double &s, pair t) { s = t[0] + s; s = t[1] + s; }
    static TELLUSYN_INLINE void subtract(double &s, pair t) { s = s - t[0]; s = s - t[1]; }
};

// Quads are only ever handled in code built for AVX2 (sum_series_avx2 and
// what is inlined into it), so the calling convention for quads outside it,
// which GCC warns of in the templates from here to sum_series_avx2, never
// applies.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <> struct Lanes<quad> {
    enum { WIDTH = 4 };
    static TELLUSYN_INLINE quad load(const double *p) { quad v; memcpy(&v, p, sizeof v); return v; }
    static TELLUSYN_INLINE void store(double *p, const quad &v) { memcpy(p, &v, sizeof v); }
    static TELLUSYN_INLINE void split(const quad *gh, quad &g, quad &h)
    {
        g = TELLUSYN_SHUFFLE(quad_index, gh[0], gh[1], 0, 2, 4, 6);
        h = TELLUSYN_SHUFFLE(quad_index, gh[0], gh[1], 1, 3, 5, 7);
    }
    static TELLUSYN_INLINE void add(double &s, const quad &t) { s = s + t[0]; s = s + t[1]; s = s + t[2]; s = s + t[3]; }
    static TELLUSYN_INLINE void add_to(double &s, const quad &t) { s = t[0] + s; s = t[1] + s; s = t[2] + s; s = t[3] + s; }
    static TELLUSYN_INLINE void subtract(double &s, const quad &t) { s = s - t[0]; s = s - t[1]; s = s - t[2]; s = s - t[3]; }
};

// The orders m as doubles.
const double ORDERS[IGRF12_MAX_DEGREE + 1] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

// The working storage of one evaluation of the series.  The running sums and
// the angles are kept apart, in locals, so that stores into these arrays
// cannot be taken to overwrite them.
struct Series {
    double leg[IGRF12_TERMS], dleg[IGRF12_TERMS];  // P, dP/dt by k = n(n+1)/2 + m
    double cosm[IGRF12_MAX_DEGREE + 1], sinm[IGRF12_MAX_DEGREE + 1];  // cos ml, sin ml
};

// The running sums of the three components.
struct Sums {
    double x, y, z;
};

// What every degree of one evaluation shares.
struct Context {
    const BlockPair &p;
    Series &s;
    Sums &sum;
    double sth, cth;                // sine and cosine of the geocentric colatitude
    double aorn;                    // (a/r)^(n+2) for the degree being added
};

// P(n,m), dP(n,m) for the non-sectoral terms k = n(n+1)/2 + m, m+1, ... of
// one lane group, from degree n-1 (i) and n-2 (j).  For m = n-1, j lands on
// (n-1, 0) and kb = 0.
template <class V>
TELLUSYN_INLINE void recur(Series &s, int k, int n, double sth, double cth)
{
    typedef Lanes<V> L;
    const int i = k - n, j = k - 2 * n + 1;
    const V kc = L::load(igrf12_kc + k), kb = L::load(igrf12_kb + k);
    const V li = L::load(s.leg + i), di = L::load(s.dleg + i);
    L::store(s.leg + k, ((kc * cth) * li) - L::load(s.leg + j) * kb);
    L::store(s.dleg + k, ((cth * di) - (sth * li)) * kc - kb * L::load(s.dleg + j));
}

// Adds the terms (n, m), (n, m+1), ... of one lane group, m >= 1, to the
// sums.  ga, gb point at g(n,0) of the two blocks, so g(n,m), h(n,m) stand
// at 2m-1, 2m; np1 = n + 1.  Pole selects the form of the y sum: where
// sth = 0.0 exactly, m P(n,m)/sin t is replaced by its limit dP(n,m)/dt cos t.
template <class V, bool Pole>
TELLUSYN_INLINE void add_terms(const Context &c, const double *ga, const double *gb,
                               int k, int m, double np1)
{
    typedef Lanes<V> L;
    const Series &s = c.s;
    // (wa g_a + wb g_b) (a/r)^(n+2) for the g, h of the group, as they alternate
    V gh[2], cg, ch;
    for (int half = 0; half < 2; ++half) {
        const int at = 2 * m - 1 + half * L::WIDTH;
        gh[half] = (c.p.wa * L::load(ga + at) + c.p.wb * L::load(gb + at)) * c.aorn;
    }
    L::split(gh, cg, ch);
    const V cosm = L::load(s.cosm + m), sinm = L::load(s.sinm + m);
    const V cc = cg * cosm + ch * sinm;
    const V cy = cg * sinm - ch * cosm;
    const V leg = L::load(s.leg + k), dleg = L::load(s.dleg + k);
    L::add(c.sum.x, cc * dleg);
    L::subtract(c.sum.z, (np1 * cc) * leg);
    if (Pole)
        L::add_to(c.sum.y, (cy * dleg) * c.cth);
    else
        L::add_to(c.sum.y, ((cy * L::load(ORDERS + m)) * leg) / c.sth);
}

// Degree n of the series: its Legendre functions, then its terms added to
// the sums.  Orders are taken W at a time (W the width of V), the rest in
// smaller groups.  Loops rather than unrolled code: the routine then runs
// from the processor's decoded-instruction cache, which matters more here
// than the few instructions unrolling saves.
template <class V, bool Pole>
TELLUSYN_INLINE void add_degree(Context &c, int n, double aor)
{
    Series &s = c.s;
    const double sth = c.sth, cth = c.cth;
    const int W = Lanes<V>::WIDTH;
    c.aorn = c.aorn * aor;                  // (a/r)^(n+2)
    const double np1 = 1.0 + (double)n;     // n + 1
    const int k0 = n * (n + 1) / 2;         // k of (n, 0)

    // m = 0..n-1 by the recurrence in n.
    int m = 0;
    for (; m + W <= n; m += W)
        recur<V>(s, k0 + m, n, sth, cth);
    if (W > 2 && m + 2 <= n) {
        recur<pair>(s, k0 + m, n, sth, cth);
        m += 2;
    }
    if (m < n)
        recur<double>(s, k0 + m, n, sth, cth);
    // m = n from (n-1, n-1); P(1,1) is preset.
    if (n > 1) {
        const int j = k0 - 1;
        const double ks = igrf12_ks[n];
        s.leg[k0 + n] = (ks * sth) * s.leg[j];
        s.dleg[k0 + n] = (sth * s.dleg[j] + cth * s.leg[j]) * ks;
    }

    // g(n,0) of both blocks, then g(n,m), h(n,m) at 2m-1, 2m.
    const double *ga = c.p.a + n * n - 1, *gb = c.p.b + n * n - 1;
    const double cg0 = (c.p.wa * ga[0] + c.p.wb * gb[0]) * c.aorn;
    c.sum.x = c.sum.x + s.dleg[k0] * cg0;
    c.sum.z = c.sum.z - (np1 * cg0) * s.leg[k0];
    for (m = 1; m + W - 1 <= n; m += W)
        add_terms<V, Pole>(c, ga, gb, k0 + m, m, np1);
    if (W > 2 && m + 1 <= n) {
        add_terms<pair, Pole>(c, ga, gb, k0 + m, m, np1);
        m += 2;
    }
    if (m <= n)
        add_terms<double, Pole>(c, ga, gb, k0 + m, m, np1);
}

// Sums the series of the pair's degree at geocentric colatitude (sth, cth =
// sin, cos) and longitude (sl, cl), with aor = a/r, W orders at a time.
// Returns x, y, z in nT or nT/year in the geocentric north-east-down frame.
template <class V, bool Pole>
TELLUSYN_INLINE Sums sum_series(const BlockPair &p, double sth, double cth, double sl, double cl,
                                double aor)
{
    Series s;
    const int N = p.degree;
    s.cosm[1] = cl;
    s.sinm[1] = sl;
    for (int m = 2; m <= N; ++m) {
        s.cosm[m] = s.cosm[m - 1] * s.cosm[1] - s.sinm[m - 1] * s.sinm[1];
        s.sinm[m] = s.sinm[m - 1] * s.cosm[1] + s.sinm[1] * s.cosm[m - 1];
    }
    s.leg[0] = 1.0;  // P(0,0)
    s.dleg[0] = 0.0;
    s.leg[2] = sth;  // P(1,1)
    s.dleg[2] = cth;
    Sums sum = {0.0, 0.0, 0.0};
    Context c = {p, s, sum, sth, cth, aor * aor};
    for (int n = 1; n <= N; ++n)
        add_degree<V, Pole>(c, n, aor);
    return sum;
}

// The series V wide; at the geographic pole (colat 0.0 exactly; 180.0 is
// not, in radians) the y sum takes its limiting form.
template <class V>
TELLUSYN_INLINE Sums sum_series_by(const BlockPair &p, double sth, double cth, double sl,
                                   double cl, double aor)
{
    return sth != 0.0 ? sum_series<V, false>(p, sth, cth, sl, cl, aor)
                      : sum_series<V, true>(p, sth, cth, sl, cl, aor);
}

#if defined(__x86_64__) && !defined(TELLUSYN_NO_AVX2)
// The same series four orders at a time, for processors with AVX2 (which
// has no fused multiply-add of its own; none is contracted either).
__attribute__((target("avx2")))
Sums sum_series_avx2(const BlockPair &p, double sth, double cth, double sl, double cl, double aor)
{
    return sum_series_by<quad>(p, sth, cth, sl, cl, aor);
}
#elif defined(TELLUSYN_FORCE_AVX2)
#error "TELLUSYN_FORCE_AVX2 needs an x86-64 target and no TELLUSYN_NO_AVX2"
#endif
#pragma GCC diagnostic pop

// The widest series the processor runs.  Build switches: TELLUSYN_NO_AVX2
// leaves out the AVX2 path (two orders at a time everywhere);
// TELLUSYN_FORCE_AVX2 takes it without asking the processor, so that tests
// can run it on any processor that has AVX2.
Sums sum_series(const BlockPair &p, double sth, double cth, double sl, double cl, double aor)
{
#if defined(TELLUSYN_FORCE_AVX2)
    return sum_series_avx2(p, sth, cth, sl, cl, aor);
#else
#if defined(__x86_64__) && !defined(TELLUSYN_NO_AVX2)
    if (__builtin_cpu_supports("avx2"))
        return sum_series_avx2(p, sth, cth, sl, cl, aor);
#endif
    return sum_series_by<pair>(p, sth, cth, sl, cl, aor);
#endif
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

    const Sums sum = sum_series(blocks, sth, cth, sl, cl, RREF / rad);
    const double x = sum.x, y = sum.y, z = sum.z;

    const double xr = crot * x + srot * z;
    const double zr = z * crot - x * srot;
    *x_ = xr;
    *y_ = y;
    *z_ = zr;
    *f_ = sqrt((xr * xr + y * y) + zr * zr);
}
