// The spherical-harmonic series of the field model at one geocentric place.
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
// where g, h = wa G + wb H mixes two coefficient blocks G, H of a table by
// the date (BlockPair).  The Legendre functions and their t-derivatives
// follow from
//
//   P(0,0) = 1, P(1,1) = sin t
//   P(n,m) = kc cos t P(n-1,m) - kb P(n-2,m)                        (m < n)
//   P(n,n) = ks sin t P(n-1,n-1)                                    (n >= 2)
//   dP(n,m) = (cos t dP(n-1,m) - sin t P(n-1,m)) kc - kb dP(n-2,m)  (m < n)
//   dP(n,n) = (sin t dP(n-1,n-1) + cos t P(n-1,n-1)) ks             (n >= 2)
//
// with kb, kc, ks precomputed (igrf_legendre.h), and cos(ml), sin(ml) follow by
// the angle-addition recurrence from cos l, sin l.  At the geographic pole,
// where sin t is exactly 0, m P(n,m) / sin t in the y sum is replaced by its
// limit dP(n,m)/dt cos t.
//
// Every formula is evaluated in IEEE double, round to nearest, in the order
// written, products left to right, and every sum adds its terms in the order
// n = 1..N, m = 0..n: the results are fixed to the last bit.  floating_point.h
// keeps the compiler from contracting or reassociating, whatever the flags.
// For m = n-1, kb = 0 and P(n-2,n-1) stands for P(n-1,0), as in the term by
// term evaluation the tests compare with; the wide paths take a 0.0 there
// instead, where wide_paths_exact (igrf_series.h) shows that the result is the
// same.
//
// The work is done W = 2, 4 or 8 entries or orders at a time: first g and h
// of every degree, mixed into one block, then one degree after the other,
// in straight-line code for degrees 1 to 13 (the blocks of degree 10 leave
// after their last): each degree reads the Legendre values of the last
// two and stores its own (in memory, but in registers on the eight-wide
// path), with the terms of its three sums, which are added in order while
// the next degree is computed: x and z side by side in one vector register,
// z by adding its negated terms, y alone.  What makes this fast without
// changing a value is in speed.h.
#include "floating_point.h"

#include "igrf_series.h"

#include "dispatch.h"
#include "igrf_coefficients.h"
#include "igrf_legendre.h"
#include "lanes.h"
#include "speed.h"

TELLUSYN_SERIES_CODE_GENERATION

// The kernel's own parts, in a namespace of their own (the series at one point), with
// internal linkage; the paths below, in the model's interface, use them.
namespace one_point_series {
namespace {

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
    enum { W = Lanes<V>::WIDTH, Q = (MAX_DEGREE + W) / W, SUM = Q * W };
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
    double pnn, dnn;  // P(n-1,n-1), dP(n-1,n-1)
    double aorn;      // (a/r)^(n+1), then (a/r)^(n+2) for degree n
    double sth, cth, aor;
    const double *mixed;  // the mixed block: g, h of the date
    pair xz;              // the running sums: x, z
    double y;
};

// wa a + wb b for the first SPAN entries of the two blocks, W at a time:
// the g(n,m), h(n,m) of the date (and past the block's last entry, what
// follows it in the table; never added).
template <class V, int SPAN>
TELLUSYN_INLINE void mix_span(const BlockPair &bp, V *mixed)
{
    enum { W = Lanes<V>::WIDTH };
    const V wa = splat<V>(bp.wa), wb = splat<V>(bp.wb);
    const double *a = bp.a, *b = bp.b;
    forget_addresses(a, b);
    TELLUSYN_UNROLL(32)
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
        mix_span<V, mixed_span(MAX_DEGREE, W)>(bp, mixed);
}

// The rows that hold the Legendre values p, d: those reloaded through
// memory with 16 vector registers (two and four orders a time), as for the
// rest (reload_through); with
// AVX-512F's 32 (eight orders), the four rows of two vectors stay in
// registers, and only the terms and cos ml, sin ml go through memory.
template <class V>
TELLUSYN_INLINE Rows<V> &legendre_rows(Series<V> &s, Rows<V> &reloaded)
{
    return Lanes<V>::WIDTH == 8 ? *s.rows : reloaded;
}

// Degree n, n % 2 = S, its orders in QN vectors: the Legendre functions by
// the recurrences, then the terms of the three sums, stored for add_sums.
template <class V, bool Pole, bool General, int n>
TELLUSYN_INLINE void add_degree_terms(Series<V> &s)
{
    enum { W = Lanes<V>::WIDTH, QN = (n + W) / W, S = n % 2 };
    Rows<V> &r = *reload_through(s.rows), &legendre = legendre_rows(s, r);
    V *p = legendre.p[S], *d = legendre.d[S];                  // P(n-2,m), then P(n,m)
    const V *p1 = legendre.p[1 - S], *d1 = legendre.d[1 - S];  // P(n-1,m)
    const double sth = s.sth, cth = s.cth;
    s.aorn = s.aorn * s.aor;             // (a/r)^(n+2)
    const double np1 = 1.0 + (double)n;  // n + 1
    // m = n: P(n,n) = ks sin t P(n-1,n-1); P(1,1) is preset
    if (n > 1) {
        double pnn, dnn;
        legendre_diagonal(legendre_ks[n], sth, cth, s.pnn, s.dnn, pnn, dnn);
        s.pnn = pnn;
        s.dnn = dnn;
    }
    // The terms: g(n,m) at n*n - 1 + m of the mixed block, h(n,m) at
    // n*n + n - 1 + m (the split order; lane 0 of h, for m = 0, holds
    // g(n,n), and lanes past m = n other entries: they are never added).
    const double *g = s.mixed + g_index(n, 0), *h = s.mixed + h_index(n, 0);
    TELLUSYN_UNROLL(8)
    for (int q = 0; q < QN; ++q) {
        V pq, dq;
        if (q == QN - 1 && n % W == 0) {
            // the vector holds m = n alone, in lane 0; the orders past it are 0
            pq = dq = splat<V>(0.0);
            Lanes<V>::template with_lane<0>(pq, splat<V>(s.pnn));
            Lanes<V>::template with_lane<0>(dq, splat<V>(s.dnn));
        } else {
            // m < n: P(n,m) = kc cos t P(n-1,m) - kb P(n-2,m), and dP likewise
            const V kc = load<V>(legendre_kc[n] + q * W), kb = load<V>(legendre_kb[n] + q * W);
            const V p1q = p1[q], d1q = d1[q];
            V p2 = p[q], d2 = d[q];
            if (General && q == (n - 1) / W) {
                // P(n-1,0), dP(n-1,0) where the recurrence for m = n-1 reads them
                Lanes<V>::template with_lane<(n - 1) % W>(p2, splat<V>(p1[0][0]));
                Lanes<V>::template with_lane<(n - 1) % W>(d2, splat<V>(d1[0][0]));
            }
            legendre_term(kc, kb, sth, cth, p1q, d1q, p2, d2, pq, dq);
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
            const V y = (cy * load<V>(LEGENDRE_ORDERS + q * W)) * pq;
            if (q == QN - 1 && last < W)
                store_quotient<V, last>(y, splat<V>(sth), &r.y[S][q]);
            else
                r.y[S][q] = y / sth;
        }
        Lanes<V>::interleave(x, z, r.xz[S][2 * q], r.xz[S][2 * q + 1]);
    }
}

// Adds the terms of degree n to the sums, in the order m = 0..n (y from
// m = 1: m P(n,0) is 0); x and z side by side, z by adding its negated terms.
template <class V, int n>
TELLUSYN_INLINE void add_sums(Series<V> &s)
{
    Rows<V> *r = reload_through(s.rows);
    const double *txz = (const double *)r->xz[n % 2], *ty = (const double *)r->y[n % 2];
    pair xz = s.xz;
    double y = s.y;
    xz = xz + load<pair>(txz + Rows<V>::xz_at(0));
    TELLUSYN_UNROLL(16)
    for (int m = 1; m <= n; ++m) {
        keep_in_registers(xz, y);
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
struct Degrees<V, Pole, General, MAX_DEGREE + 1> {
    static TELLUSYN_INLINE void run(Series<V> &s, int) { add_sums<V, MAX_DEGREE>(s); }
};

// Sums the series of the pair's degree at geocentric colatitude (sth, cth =
// sin, cos) and longitude (sl, cl), with aor = a/r, W orders at a time.
// Returns x, y, z in nT or nT/year in the geocentric north-east-down frame.
template <class V, bool Pole, bool General>
TELLUSYN_INLINE Sums series_of_one_point(const BlockPair &bp, double sth, double cth, double sl,
                                         double cl, double aor)
{
    typedef Rows<V> R;
    // The blocks mixed first: this depends on the date alone, and comes right
    // after the geodetic conversion, whose square roots and divisions the
    // rest waits for, so that the processor mixes while it waits.
    V mixed[mixed_span(MAX_DEGREE, R::W) / R::W];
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
    TELLUSYN_UNROLL(16)
    for (int m = 2; m < R::SUM; ++m) {
        if (m <= MAX_DEGREE) {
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

// The series on a path of W = Lanes<V>::WIDTH orders at a time.  The
// general path takes every input; at the geographic pole (colat 0.0
// exactly; 180.0 is not, in radians) its y sum takes the limiting form.
// The wide paths take the inputs wide_paths_exact admits.
template <class V, bool General>
TELLUSYN_INLINE Sums series_on_path(const BlockPair &p, double sth, double cth, double sl,
                                    double cl, double aor)
{
    if (!General)
        return series_of_one_point<V, false, false>(p, sth, cth, sl, cl, aor);
    return sth != 0.0 ? series_of_one_point<V, false, true>(p, sth, cth, sl, cl, aor)
                      : series_of_one_point<V, true, true>(p, sth, cth, sl, cl, aor);
}

}  // namespace
}  // namespace one_point_series

using namespace one_point_series;

// The paths (dispatch.h): AVX-512F (8 orders per instruction), AVX2 (4),
// SSE2 or the machine's own (2), the general one.  AVX2 has no fused
// multiply-add of its own, and none is contracted where the processor has
// one (floating_point.h).
TELLUSYN_ON_EVERY_PATH(Sums, sum_series,
                       (const BlockPair &p, double sth, double cth, double sl, double cl,
                        double aor),
                       series_on_path<V, GENERAL>(p, sth, cth, sl, cl, aor))
