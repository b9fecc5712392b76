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
// For m = n-1, kb = 0 and P(n-2,n-1) stands for P(n-1,0), as in the term by
// term evaluation the tests compare with; the wide SIMD paths take a 0.0
// there instead, where wide_paths_exact shows that the result is the same.
//
// The work is done W = 2, 4 or 8 entries or orders at a time: first g and h
// of every degree, mixed into one block, then one degree after the other,
// in straight-line code for degrees 1 to 13 (the blocks of degree 10 leave
// after their last): each degree reads the Legendre values of the last
// two and stores its own (in memory, but in registers on the eight-wide
// path), with the terms of its three sums, which are added in order while
// the next degree is computed: x and z side by side in one vector register,
// z by adding its negated terms, y alone.
#include "igrf12fp.h"

#include "igrf12.h"

#include <math.h>
#include <string.h>

#include "igrf12coef.h"
#include "igrf12msg.h"
#include "igrf12recur.h"

// The code is generated as it was measured, whatever the build's flags
// (GCC): at -O2, tuned for no processor in particular.  Other levels and
// tunings give the same numbers, but not the same speed: with -O3 the
// AVX-512F series took 8% longer, and with -O3 -march=native on a Skylake
// Xeon 28% (so tuned, GCC copies eight-wide vectors in halves and goes to
// the stack twice as often); these pragmas undo both (from GCC 8, which
// has the vector-width option).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 8
#pragma GCC optimize("O2")
#pragma GCC target("tune=generic,prefer-vector-width=none")
#endif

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
// Degree of the main-field blocks before 1995.0 (after: IGRF12_MAX_DEGREE).
constexpr int EARLY_DEGREE = 10;

// Two blocks of the coefficient table, read in step from its split copy
// (igrf12coef.h), and their weights.
struct BlockPair {
    const double *a;   // earlier block (weight wa)
    const double *b;   // later block (weight wb)
    int degree;        // N: EARLY_DEGREE or IGRF12_MAX_DEGREE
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
        p.a = igrf12coef_split + IGRF12COEF_2015_START;
        p.b = p.a + IGRF12COEF_DEG13_BLOCK;
        p.degree = IGRF12_MAX_DEGREE;
        p.wa = isv == 1 ? 0.0 : 1.0;
        p.wb = isv == 1 ? 1.0 : date - SVDATE;
        return p;
    }
    const double s = (date - LOWDATE) * C02;
    int i0 = (int)s;
    if (date < DEG13DATE) {
        if (i0 > 18)
            i0 = 18;  // 1990.0 block, then 1995.0 read with stride 120
        p.a = igrf12coef_split + IGRF12COEF_DEG10_BLOCK * i0;
        p.b = p.a + IGRF12COEF_DEG10_BLOCK;
        p.degree = EARLY_DEGREE;
    } else {
        if (i0 > 22)
            i0 = 22;  // 2010.0 and 2015.0 blocks
        p.a = igrf12coef_split + IGRF12COEF_DEG13_START + IGRF12COEF_DEG13_BLOCK * (i0 - 19);
        p.b = p.a + IGRF12COEF_DEG13_BLOCK;
        p.degree = IGRF12_MAX_DEGREE;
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

// Groups of W = 2, 4 or 8 consecutive orders m of one degree, handled by one
// instruction where the machine has such instructions (SSE2 on every
// x86-64; AVX2 and AVX-512F, used where the processor has them), lane by
// lane elsewhere.  Each lane is an ordinary IEEE double operation, never a
// fused multiply-add: results do not depend on the grouping.
typedef double pair __attribute__((vector_size(2 * sizeof(double))));
typedef double quad __attribute__((vector_size(4 * sizeof(double))));
typedef double octet __attribute__((vector_size(8 * sizeof(double))));
#define TELLUSYN_INLINE inline __attribute__((always_inline))

typedef long long pair_index __attribute__((vector_size(2 * sizeof(long long))));
typedef long long quad_index __attribute__((vector_size(4 * sizeof(long long))));
typedef long long octet_index __attribute__((vector_size(8 * sizeof(long long))));

// Lanes picked from two vectors a, b (b's lanes counting on from a's).
#if defined(__clang__)
#define TELLUSYN_SHUFFLE(index, a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define TELLUSYN_SHUFFLE(index, a, b, ...) __builtin_shuffle(a, b, (index){__VA_ARGS__})
#endif

// Vectors wider than SSE2's are only ever handled in code built for AVX2 or
// AVX-512F (sum_series_avx2, sum_series_avx512 and what is inlined into
// them), so the calling convention for them elsewhere, which GCC warns of in
// the templates from here to those functions, never applies.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// The number of orders in a vector; two vectors a, b of W orders
// interleaved in pairs: lo holds a(0), b(0), a(2), b(2), ..., hi a(1),
// b(1), a(3), b(3), ... (which shuffles within 128-bit lanes do in one
// instruction each); and lane L of a replaced by lane L of b.
template <class V> struct Lanes;

template <> struct Lanes<pair> {
    enum { WIDTH = 2 };
    static TELLUSYN_INLINE void interleave(const pair &a, const pair &b, pair &lo, pair &hi)
    {
        lo = TELLUSYN_SHUFFLE(pair_index, a, b, 0, 2);
        hi = TELLUSYN_SHUFFLE(pair_index, a, b, 1, 3);
    }
    template <int L>
    static TELLUSYN_INLINE void with_lane(pair &a, const pair &b)
    {
        a = TELLUSYN_SHUFFLE(pair_index, a, b, L == 0 ? 2 : 0, L == 1 ? 3 : 1);
    }
};

template <> struct Lanes<quad> {
    enum { WIDTH = 4 };
    static TELLUSYN_INLINE void interleave(const quad &a, const quad &b, quad &lo, quad &hi)
    {
        lo = TELLUSYN_SHUFFLE(quad_index, a, b, 0, 4, 2, 6);
        hi = TELLUSYN_SHUFFLE(quad_index, a, b, 1, 5, 3, 7);
    }
    template <int L>
    static TELLUSYN_INLINE void with_lane(quad &a, const quad &b)
    {
        a = TELLUSYN_SHUFFLE(quad_index, a, b, L == 0 ? 4 : 0, L == 1 ? 5 : 1, L == 2 ? 6 : 2,
                                L == 3 ? 7 : 3);
    }
};

template <> struct Lanes<octet> {
    enum { WIDTH = 8 };
    static TELLUSYN_INLINE void interleave(const octet &a, const octet &b, octet &lo, octet &hi)
    {
        lo = TELLUSYN_SHUFFLE(octet_index, a, b, 0, 8, 2, 10, 4, 12, 6, 14);
        hi = TELLUSYN_SHUFFLE(octet_index, a, b, 1, 9, 3, 11, 5, 13, 7, 15);
    }
    template <int L>
    static TELLUSYN_INLINE void with_lane(octet &a, const octet &b)
    {
        a = TELLUSYN_SHUFFLE(octet_index, a, b, L == 0 ? 8 : 0, L == 1 ? 9 : 1, L == 2 ? 10 : 2,
                                L == 3 ? 11 : 3, L == 4 ? 12 : 4, L == 5 ? 13 : 5,
                                L == 6 ? 14 : 6, L == 7 ? 15 : 7);
    }
};

// The orders m as doubles, 0..15.
const double ORDERS[IGRF12_ROW] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

template <class V>
TELLUSYN_INLINE V load(const double *p)
{
    V v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
TELLUSYN_INLINE V splat(double s)
{
    V v;
    for (int i = 0; i < Lanes<V>::WIDTH; ++i)
        v[i] = s;
    return v;
}

// What the degrees pass on to each other (in memory, but see
// legendre_rows), W orders per vector, Q vectors per degree (orders
// 0..W*Q-1 cover 0..13).  p[s], d[s] hold P(k,m), dP(k,m) for the degrees
// k of parity s, order m in lane m mod W of vector m / W: degree n reads
// P(n-1,m) from p[1 - s] and P(n-2,m) from p[s], s = n % 2, and overwrites
// the latter with P(n,m).  Orders past the degree are 0 (of either sign).
// xz[s], y[s] hold the terms of the degree of parity s, which the sums add
// while the next degree is computed: xz the x term and the negated z term
// of each order side by side (order m at xz_at(m)), y the y terms by order.
// cosm, sinm hold cos ml, sin ml by order (m = 0: 1.0, 0.0; 0.0 past 13).
// The degrees write every vector whole and read it whole or in part, which
// the processor forwards from its stores without waiting for them.
template <class V>
struct Rows {
    enum { W = Lanes<V>::WIDTH, Q = (IGRF12_MAX_DEGREE + W) / W, SUM = Q * W };
    // The place of order m's pair in xz: the even orders of each vector's
    // worth in its first vector, the odd ones in the second (interleave).
    static constexpr int xz_at(int m) { return m / W * 2 * W + m % 2 * W + m % W / 2 * 2; }
    V p[2][Q], d[2][Q];
    V xz[2][2 * Q], y[2][Q];
    V cosm[Q], sinm[Q];
};

// What stays in registers: the rows' address, the scalars of the series and
// the running sums, x and z side by side in one vector.
template <class V>
struct Series {
    Rows<V> *rows;
    double pnn, dnn;             // P(n-1,n-1), dP(n-1,n-1)
    double aorn;                 // (a/r)^(n+1), then (a/r)^(n+2) for degree n
    double sth, cth, aor;
    const double *mixed;         // the mixed block: g, h of the date
    pair xz;                     // the running sums: x, z
    double y;
};

// The entries of the mixed block that the series reads, W at a time, for
// blocks of degree N: up to the last vector of h(N,m), rounded up to W.
constexpr int mixed_span(int N, int W)
{
    return (N * N + N - 1 + (N + W) / W * W + W - 1) / W * W;
}
static_assert(IGRF12COEF_2015_START + IGRF12COEF_DEG13_BLOCK + mixed_span(IGRF12_MAX_DEGREE, 8)
                  <= IGRF12COEF_SIZE + IGRF12COEF_PAD,
              "mixing reads no further than the table's padding");

// wa a + wb b for the first SPAN entries of the two blocks, W at a time:
// the g(n,m), h(n,m) of the date (and past the block's last entry, what
// follows it in the table; never added).  The blocks' addresses are hidden
// from the compiler, which would otherwise load the entries that both
// spans share before it knows which one it mixes, and keep them on the
// stack.
template <class V, int SPAN>
TELLUSYN_INLINE void mix_span(const BlockPair &bp, V *mixed)
{
    enum { W = Lanes<V>::WIDTH };
    const V wa = splat<V>(bp.wa), wb = splat<V>(bp.wb);
    const double *a = bp.a, *b = bp.b;
    asm("" : "+r"(a), "+r"(b));
#pragma GCC unroll 32
    for (int i = 0; i < SPAN / W; ++i)
        mixed[i] = wa * load<V>(a + i * W) + wb * load<V>(b + i * W);
}

template <class V>
TELLUSYN_INLINE void mix_blocks(const BlockPair &bp, V *mixed)
{
    enum { W = Lanes<V>::WIDTH };
    if (bp.degree == EARLY_DEGREE)
        mix_span<V, mixed_span(EARLY_DEGREE, W)>(bp, mixed);
    else
        mix_span<V, mixed_span(IGRF12_MAX_DEGREE, W)>(bp, mixed);
}

// The first N lanes of a / s, at out; N is 2, 4 or 8 (at most a's width).
// A division keeps the divider busy as long as its vector is wide, and on
// the AVX-512F path that time, not the count of instructions, tells: there
// the lanes past the degree's last order are left out of the last
// division.  (On the AVX2 path the narrower division cost more
// instructions than it saved time.)
template <int N> struct VectorOf;
template <> struct VectorOf<2> { typedef pair type; };
template <> struct VectorOf<4> { typedef quad type; };
template <> struct VectorOf<8> { typedef octet type; };

template <class V, int N>
TELLUSYN_INLINE void store_quotient(const V &a, const V &s, V *out)
{
    static_assert(N <= Lanes<V>::WIDTH, "a quotient of at most a's lanes");
    typedef typename VectorOf<N>::type part;
    part low, divisor;
    memcpy(&low, &a, sizeof low);
    memcpy(&divisor, &s, sizeof divisor);
    low = low / divisor;
    memcpy(out, &low, sizeof low);
}

// Below this, |sin t| or |cos t| send the series to the general path (see
// wide_paths_exact).
constexpr double TINY = 0x1p-32;

// For m = n-1 the recurrence reads P(n-1,0), dP(n-1,0) where P(n-2,n-1)
// would stand and multiplies them by kb(n,n-1) = 0.  The general path puts
// them in that lane, so that the products are the transcription's: -0.0
// where P(n-1,0) is negative, NaN where it is not finite.  The wide paths
// leave the lane at the zero it holds: that gives the same P(n,n-1),
// dP(n,n-1) when sin t and cos t are finite and at least TINY in size (no
// product of 13 of them underflows), since then kc cos t P(n-1,n-1) is a
// finite non-zero, and (cos t dP(n-1,n-1) - sin t P(n-1,n-1)) kc is a
// finite non-zero or +0.0 (exact cancellation of two non-zeros), so that
// subtracting a zero of either sign leaves them unchanged, and P(n-1,0) is
// finite.
TELLUSYN_INLINE bool wide_paths_exact(double sth, double cth)
{
    return fabs(sth) >= TINY && fabs(sth) <= 1.0 && fabs(cth) >= TINY && fabs(cth) <= 1.0;
}

// The rows, reached through an address the compiler cannot follow: each
// degree loads what the last one stored, instead of keeping it all in
// registers, of which there are fewer than rows (and than terms).  The asm
// is volatile: otherwise the compiler takes every hide() of the same
// address for one, sees the stores it reads again, and keeps those values
// in registers after all, and then on the stack.
template <class V>
TELLUSYN_INLINE Rows<V> *hide(Rows<V> *rows)
{
    asm volatile("" : "+r"(rows));
    return rows;
}

// The rows that hold the Legendre values p, d: the hidden ones with 16
// vector registers (two and four orders a time), as for the rest; with
// AVX-512F's 32 (eight orders), the four rows of two vectors stay in
// registers, and only the terms and cos ml, sin ml go through memory.
template <class V>
TELLUSYN_INLINE Rows<V> &legendre_rows(Series<V> &s, Rows<V> &hidden)
{
    return Lanes<V>::WIDTH == 8 ? *s.rows : hidden;
}

// Degree n, n % 2 = S, its orders in QN vectors: the Legendre functions by
// the recurrences, then the terms of the three sums, stored for add_sums.
template <class V, bool Pole, bool General, int n>
TELLUSYN_INLINE void add_degree_terms(Series<V> &s)
{
    enum { W = Lanes<V>::WIDTH, QN = (n + W) / W, S = n % 2 };
    Rows<V> &r = *hide(s.rows), &legendre = legendre_rows(s, r);
    V *p = legendre.p[S], *d = legendre.d[S];          // P(n-2,m), then P(n,m)
    const V *p1 = legendre.p[1 - S], *d1 = legendre.d[1 - S];  // P(n-1,m)
    const double sth = s.sth, cth = s.cth;
    s.aorn = s.aorn * s.aor;                  // (a/r)^(n+2)
    const double np1 = 1.0 + (double)n;       // n + 1
    // m = n: P(n,n) = ks sin t P(n-1,n-1); P(1,1) is preset
    if (n > 1) {
        const double ks = igrf12_ks[n];
        s.dnn = (sth * s.dnn + cth * s.pnn) * ks;
        s.pnn = (ks * sth) * s.pnn;
    }
    // The terms: g(n,m) at n*n - 1 + m of the mixed block, h(n,m) at
    // n*n + n - 1 + m (the split order; lane 0 of h, for m = 0, holds
    // g(n,n), and lanes past m = n other entries: they are never added).
    const double *g = s.mixed + (n * n - 1), *h = g + n;
#pragma GCC unroll 8
    for (int q = 0; q < QN; ++q) {
        V pq, dq;
        if (q == QN - 1 && n % W == 0) {
            // the vector holds m = n alone, in lane 0; the orders past it are 0
            pq = dq = splat<V>(0.0);
            Lanes<V>::template with_lane<0>(pq, splat<V>(s.pnn));
            Lanes<V>::template with_lane<0>(dq, splat<V>(s.dnn));
        } else {
            // m < n: P(n,m) = kc cos t P(n-1,m) - kb P(n-2,m), and dP likewise
            const V kc = load<V>(igrf12_kc[n] + q * W), kb = load<V>(igrf12_kb[n] + q * W);
            const V p1q = p1[q], d1q = d1[q];
            V p2 = p[q], d2 = d[q];
            if (General && q == (n - 1) / W) {
                // P(n-1,0), dP(n-1,0) where the recurrence for m = n-1 reads them
                Lanes<V>::template with_lane<(n - 1) % W>(p2, splat<V>(p1[0][0]));
                Lanes<V>::template with_lane<(n - 1) % W>(d2, splat<V>(d1[0][0]));
            }
            dq = ((cth * d1q) - (sth * p1q)) * kc - kb * d2;
            pq = ((kc * cth) * p1q) - p2 * kb;
            if (q == QN - 1) {
                Lanes<V>::template with_lane<n % W>(pq, splat<V>(s.pnn));
                Lanes<V>::template with_lane<n % W>(dq, splat<V>(s.dnn));
            }
        }
        p[q] = pq;
        d[q] = dq;

        // g (a/r)^(n+2), h (a/r)^(n+2)
        const V cg = load<V>(g + q * W) * s.aorn, ch = load<V>(h + q * W) * s.aorn;
        // cc = g cos ml + h sin ml, cy = g sin ml - h cos ml; for m = 0, cc = g
        V cc = cg * r.cosm[q] + ch * r.sinm[q];
        const V cy = cg * r.sinm[q] - ch * r.cosm[q];
        if (q == 0)
            Lanes<V>::template with_lane<0>(cc, cg);
        const V x = cc * dq;
        // -(n + 1) cc P(n,m), negated exactly: z - t is z + (-t), so that z
        // is summed by additions, beside x
        const V z = (-np1 * cc) * pq;
        // m P(n,m) / sin t, or at the pole its limit dP(n,m)/dt cos t
        if (Pole) {
            r.y[S][q] = (cy * dq) * cth;
        } else {
            // with 8 lanes, of the last vector only those up to m = n are
            // divided (see store_quotient)
            const int used = n % W + 1, last = W < 8 ? W : used <= 2 ? 2 : used <= 4 ? 4 : 8;
            const V y = (cy * load<V>(ORDERS + q * W)) * pq;
            if (q == QN - 1 && last < W)
                store_quotient<V, last>(y, splat<V>(sth), &r.y[S][q]);
            else
                r.y[S][q] = y / sth;
        }
        Lanes<V>::interleave(x, z, r.xz[S][2 * q], r.xz[S][2 * q + 1]);
    }
}

// Keeps the compiler from merging the sums or moving their terms across
// each other: x and z stay one chain of two-lane additions, y one of scalar
// additions, each in its own register (on x86-64 any vector register,
// xmm16-31 too where AVX-512F has them; elsewhere in memory).
#if defined(__x86_64__)
#define TELLUSYN_PIN(xz, y) asm volatile("" : "+v"(xz), "+v"(y))
#else
#define TELLUSYN_PIN(xz, y) asm volatile("" : "+m"(xz), "+m"(y))
#endif

// Adds the terms of degree n to the sums, in the order m = 0..n (y from
// m = 1: m P(n,0) is 0); x and z side by side, z by adding its negated terms.
template <class V, int n>
TELLUSYN_INLINE void add_sums(Series<V> &s)
{
    Rows<V> *r = hide(s.rows);
    const double *txz = (const double *)r->xz[n % 2], *ty = (const double *)r->y[n % 2];
    pair xz = s.xz;
    double y = s.y;
    xz = xz + load<pair>(txz + Rows<V>::xz_at(0));
#pragma GCC unroll 16
    for (int m = 1; m <= n; ++m) {
        TELLUSYN_PIN(xz, y);
        xz = xz + load<pair>(txz + Rows<V>::xz_at(m));
        y = ty[m] + y;
    }
    s.xz = xz;
    s.y = y;
}

// Degrees n to 13, each added to the sums while the next is computed; the
// series ends after degree 10 if that is the blocks' last (N).
template <class V, bool Pole, bool General, int n>
struct Degrees {
    static TELLUSYN_INLINE void run(Series<V> &s, int N)
    {
        add_degree_terms<V, Pole, General, n>(s);
        add_sums<V, n - 1>(s);
        if (n == EARLY_DEGREE && N == EARLY_DEGREE) {
            add_sums<V, EARLY_DEGREE>(s);
            return;
        }
        Degrees<V, Pole, General, n + 1>::run(s, N);
    }
};

template <class V, bool Pole, bool General>
struct Degrees<V, Pole, General, IGRF12_MAX_DEGREE + 1> {
    static TELLUSYN_INLINE void run(Series<V> &s, int) { add_sums<V, IGRF12_MAX_DEGREE>(s); }
};

// The running sums of the three components.
struct Sums {
    double x, y, z;
};

// Sums the series of the pair's degree at geocentric colatitude (sth, cth =
// sin, cos) and longitude (sl, cl), with aor = a/r, W orders at a time.
// Returns x, y, z in nT or nT/year in the geocentric north-east-down frame.
template <class V, bool Pole, bool General>
TELLUSYN_INLINE Sums sum_series(const BlockPair &bp, double sth, double cth, double sl, double cl,
                                double aor)
{
    typedef Rows<V> R;
    // The blocks mixed first: this depends on the date alone, and comes right
    // after the geodetic conversion, whose square roots and divisions the
    // rest waits for, so that the processor mixes while it waits.
    V mixed[mixed_span(IGRF12_MAX_DEGREE, R::W) / R::W];
    mix_blocks(bp, mixed);
    R rows;
    for (int q = 0; q < R::Q; ++q)
        rows.p[0][q] = rows.p[1][q] = rows.d[0][q] = rows.d[1][q] = splat<V>(0.0);
    rows.p[0][0][0] = 1.0;  // P(0,0), dP(0,0) = 0
    // cos ml, sin ml by angle addition, m = 2..13
    double *cosm = (double *)rows.cosm, *sinm = (double *)rows.sinm;
    cosm[0] = 1.0;
    sinm[0] = 0.0;
    cosm[1] = cl;
    sinm[1] = sl;
#pragma GCC unroll 16
    for (int m = 2; m < R::SUM; ++m) {
        if (m <= IGRF12_MAX_DEGREE) {
            cosm[m] = cosm[m - 1] * cl - sinm[m - 1] * sl;
            sinm[m] = sinm[m - 1] * cl + sl * cosm[m - 1];
        } else {
            cosm[m] = sinm[m] = 0.0;
        }
    }
    Series<V> s;
    s.rows = &rows;
    s.pnn = sth;  // P(1,1)
    s.dnn = cth;
    s.aorn = aor * aor;
    s.sth = sth;
    s.cth = cth;
    s.aor = aor;
    s.mixed = (const double *)mixed;
    s.xz = splat<pair>(0.0);
    s.y = 0.0;
    add_degree_terms<V, Pole, General, 1>(s);
    Degrees<V, Pole, General, 2>::run(s, bp.degree);
    const Sums sum = {s.xz[0], s.y, s.xz[1]};
    return sum;
}

// The paths: AVX-512F (8 orders per instruction), AVX2 (4), SSE2 or the
// machine's own (2).  The two-wide path is the general one, for every
// input; the wide paths take the inputs wide_paths_exact admits.  Build
// switches: TELLUSYN_NO_AVX512 leaves out the AVX-512F path,
// TELLUSYN_NO_AVX2 both wide paths; TELLUSYN_FORCE_AVX512 and
// TELLUSYN_FORCE_AVX2 take that path without asking the processor, so that
// tests can run each path on any processor that has it.
#if defined(__x86_64__) && !defined(TELLUSYN_NO_AVX2)
#define TELLUSYN_AVX2_PATH 1
#if !defined(TELLUSYN_NO_AVX512)
#define TELLUSYN_AVX512_PATH 1
#endif
#endif
#if defined(TELLUSYN_FORCE_AVX2) && !defined(TELLUSYN_AVX2_PATH)
#error "TELLUSYN_FORCE_AVX2 needs an x86-64 target and no TELLUSYN_NO_AVX2"
#endif
#if defined(TELLUSYN_FORCE_AVX512) && !defined(TELLUSYN_AVX512_PATH)
#error "TELLUSYN_FORCE_AVX512 needs an x86-64 target and neither TELLUSYN_NO_AVX2 nor TELLUSYN_NO_AVX512"
#endif

#if defined(TELLUSYN_AVX2_PATH)
// AVX2 has no fused multiply-add of its own; none is contracted either.
__attribute__((target("avx2")))
Sums sum_series_avx2(const BlockPair &p, double sth, double cth, double sl, double cl, double aor)
{
    return sum_series<quad, false, false>(p, sth, cth, sl, cl, aor);
}
#endif

#if defined(TELLUSYN_AVX512_PATH)
__attribute__((target("avx512f")))
Sums sum_series_avx512(const BlockPair &p, double sth, double cth, double sl, double cl, double aor)
{
    return sum_series<octet, false, false>(p, sth, cth, sl, cl, aor);
}
#endif
#pragma GCC diagnostic pop

// The general path, in a function of its own, so that the choice of a path
// does not set up its frame.  At the geographic pole (colat 0.0 exactly;
// 180.0 is not, in radians) the y sum takes its limiting form.
__attribute__((noinline))
Sums sum_series_pair(const BlockPair &p, double sth, double cth, double sl, double cl, double aor)
{
    return sth != 0.0 ? sum_series<pair, false, true>(p, sth, cth, sl, cl, aor)
                      : sum_series<pair, true, true>(p, sth, cth, sl, cl, aor);
}

// The widest series the processor runs for these inputs (the pole, sin t
// = 0, is never one of the wide paths').
Sums sum_series(const BlockPair &p, double sth, double cth, double sl, double cl, double aor)
{
    if (wide_paths_exact(sth, cth)) {
#if defined(TELLUSYN_FORCE_AVX512)
        return sum_series_avx512(p, sth, cth, sl, cl, aor);
#elif defined(TELLUSYN_FORCE_AVX2)
        return sum_series_avx2(p, sth, cth, sl, cl, aor);
#else
#if defined(TELLUSYN_AVX512_PATH)
        if (__builtin_cpu_supports("avx512f"))
            return sum_series_avx512(p, sth, cth, sl, cl, aor);
#endif
#if defined(TELLUSYN_AVX2_PATH)
        if (__builtin_cpu_supports("avx2"))
            return sum_series_avx2(p, sth, cth, sl, cl, aor);
#endif
#endif
    }
    return sum_series_pair(p, sth, cth, sl, cl, aor);
}

}  // namespace

bool igrf12_date_draws_message(double date)
{
    return !(date >= LOWDATE && date <= WARNDATE);  // NaN fails both tests
}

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
