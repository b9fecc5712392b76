// The field of an IGRF generation on latitude circles (igrf_circle.h): W =
// 8 longitudes at a time with AVX-512F, 4 with AVX2, 2 on the general path
// (dispatch.cpp chooses).
//
// The routine's order interleaves the terms of every degree and order in
// the sums, so the sums cannot be moved; but on a circle nothing of the
// terms' parts but cos ml and sin ml depends on the longitude.  So per
// circle: the blocks of the date and their mixing, sincos() of the
// colatitude, the geodetic conversion, a/r and its powers, and the
// Legendre values P(n,m), dP(n,m) by igrf_points.cpp's recurrences; each
// term's scaled coefficients cg = g (a/r)^(n+2), ch = h (a/r)^(n+2), and
// for order 0, whose terms do not depend on the longitude at all, the
// products dP cg and ((n + 1) cg) P themselves.  Per longitude, W at a
// time, cos ml and sin ml by angle addition, and per term the per-point
// kernel's arithmetic, in its order (igrf_points.cpp):
//
//   cc = cg cos ml + ch sin ml,  cy = cg sin ml - ch cos ml
//   x += cc dP,  z -= ((n + 1) cc) P,  y += ((cy m) P) / sin t
//
// (at the geographic pole, y += (cy dP) cos t), then the rotation back:
// every result the routine's bits.  The longitudes' sines and cosines are
// taken once (igrf_circle_angles) for all the circles of a grid, the
// caller's runs of them too.
#include "floating_point.h"

#include "igrf_circle.h"

#include <math.h>
#include <string.h>

#include "dispatch.h"
#include "igrf_coefficients.h"
#include "igrf_legendre.h"
#include "lanes.h"
#include "speed.h"
#include "synthesis.h"

TELLUSYN_SERIES_CODE_GENERATION

// The kernel's own parts, in a namespace of their own (the IGRF field on
// circles), with internal linkage.
namespace igrf_circle {
namespace {

// The parts of a term of order m > 0 on the circle.
struct Term {
    double cg, ch;  // g (a/r)^(n+2), h (a/r)^(n+2)
    double p, d;    // P(n,m), dP(n,m)
};

// A degree's terms on the circle: order 0's products, and orders 1..n.
struct Degree {
    double x0, z0;  // dP(n,0) cg, ((n + 1) cg) P(n,0)
    Term terms[MAX_DEGREE];
};

// The place of a circle, and the Legendre values of its degrees.
struct Circle {
    double sth, cth;  // the geocentric colatitude's sine and cosine
    double divisor;   // sin t, or 1.0 at the pole (whose quotient is dropped)
    bool pole;        // sin t == 0
    double crot, srot;
    double aorn[MAX_DEGREE + 1];  // (a/r)^(n+2)
    double p[MAX_DEGREE + 1][MAX_DEGREE + 1], d[MAX_DEGREE + 1][MAX_DEGREE + 1];
};

// The Legendre values P(n,m), dP(n,m) of every degree to 13 and the powers
// of a/r, as igrf_points.cpp's series forms them for one lane: rows of two
// degrees' values, in which P(n-1,0) stands where P(n-2,n-1) would for the
// recurrence of order n-1.
void legendre_values(double aor, Circle &c)
{
    double rp[2][MAX_DEGREE + 1], rd[2][MAX_DEGREE + 1];
    rp[0][0] = 1.0;  // P(0,0), dP(0,0)
    rd[0][0] = 0.0;
    double aorn = aor * aor;
    // degree 1: P(1,0) with kc = 1, kb = 0; P(1,1) = sin t, dP(1,1) = cos t
    aorn = aorn * aor;
    c.aorn[1] = aorn;
    legendre_term(legendre_kc[1][0], legendre_kb[1][0], c.sth, c.cth, rp[0][0], rd[0][0], rp[0][0],
                  rd[0][0], rp[1][0], rd[1][0]);
    rp[1][1] = c.sth;
    rd[1][1] = c.cth;
    for (int m = 0; m <= 1; ++m) {
        c.p[1][m] = rp[1][m];
        c.d[1][m] = rd[1][m];
    }
    for (int n = 2; n <= MAX_DEGREE; ++n) {
        const int S = n % 2;
        double *p = rp[S], *d = rd[S];
        const double *p1 = rp[1 - S], *d1 = rd[1 - S];
        aorn = aorn * aor;
        c.aorn[n] = aorn;
        const double p0 = p1[0], d0 = d1[0];
        double pnm, dnm;
        legendre_term(legendre_kc[n][0], legendre_kb[n][0], c.sth, c.cth, p0, d0, p[0], d[0], pnm,
                      dnm);
        p[0] = pnm;
        d[0] = dnm;
        p[n - 1] = p0;
        d[n - 1] = d0;
        for (int m = 1; m < n; ++m) {
            legendre_term(legendre_kc[n][m], legendre_kb[n][m], c.sth, c.cth, p1[m], d1[m], p[m],
                          d[m], pnm, dnm);
            p[m] = pnm;
            d[m] = dnm;
        }
        legendre_diagonal(legendre_ks[n], c.sth, c.cth, p1[n - 1], d1[n - 1], pnm, dnm);
        p[n] = pnm;
        d[n] = dnm;
        for (int m = 0; m <= n; ++m) {
            c.p[n][m] = p[m];
            c.d[n][m] = d[m];
        }
    }
}

// The terms of the circle's degrees for the date's blocks (isv as the
// routine takes it): their degree.
int degree_terms(const Generation &g, int32_t isv, double date, const Circle &c,
                 Degree (&degrees)[MAX_DEGREE + 1])
{
    const BlockPair bp = select_blocks(g, isv, date);
    double mixed[DEGREE13_BLOCK];
    const int entries = bp.degree == EARLY_DEGREE ? (int)DEGREE10_BLOCK : (int)DEGREE13_BLOCK;
    for (int k = 0; k < entries; ++k)
        mixed[k] = bp.wa * bp.a[k] + bp.wb * bp.b[k];
    for (int n = 1; n <= bp.degree; ++n) {
        const double aorn = c.aorn[n], np1 = 1.0 + (double)n;
        const int G = g_index(n, 0), H = h_index(n, 0);
        Degree &dg = degrees[n];
        const double cg0 = mixed[G] * aorn;
        dg.x0 = c.d[n][0] * cg0;
        dg.z0 = (np1 * cg0) * c.p[n][0];
        for (int m = 1; m <= n; ++m) {
            Term &t = dg.terms[m - 1];
            t.cg = mixed[G + m] * aorn;
            t.ch = mixed[H + m] * aorn;
            t.p = c.p[n][m];
            t.d = c.d[n][m];
        }
    }
    return bp.degree;
}

// x, y, z, f at W longitudes (cos ml, sin ml of m = 1..13 in cosm, sinm)
// from the degrees' terms, written to outputs base..base+3 of circle i from
// longitude j on (count of them, at most W).
template <class V, bool Pole>
TELLUSYN_INLINE void sum_terms(const Circles &cs, int base, ptrdiff_t i, ptrdiff_t j, int count,
                               const Degree (&degrees)[MAX_DEGREE + 1], int top, const Circle &c,
                               const V *cosm, const V *sinm)
{
    enum { W = Lanes<V>::WIDTH };
    V x = splat<V>(0.0), y = x, z = x;
    for (int n = 1; n <= top; ++n) {
        const Degree &dg = degrees[n];
        const V np1 = splat<V>(1.0 + (double)n);
        x = x + dg.x0;
        z = z - dg.z0;
        for (int m = 1; m <= n; ++m) {
            const Term &t = dg.terms[m - 1];
            const V cc = t.cg * cosm[m] + t.ch * sinm[m];
            const V cy = t.cg * sinm[m] - t.ch * cosm[m];
            x = x + cc * t.d;
            z = z - (np1 * cc) * t.p;
            if (Pole)
                y = (cy * t.d) * c.cth + y;
            else
                y = ((cy * LEGENDRE_ORDERS[m]) * t.p) / c.divisor + y;
        }
    }
    V results[4];
    results[1] = y;
    rotate_back(x, y, z, splat<V>(c.crot), splat<V>(c.srot), results[0], results[2], results[3]);
    for (int k = 0; k < 4; ++k) {
        double out[W];
        memcpy(out, &results[k], sizeof out);
        for (int l = 0; l < count; ++l)
            write_circle_output(cs, base + k, i, j + l, out[l]);
    }
}

// The terms of a part (main field, or secular variation) of a circle at W
// longitudes, at the pole or off it.
template <class V>
TELLUSYN_INLINE void sum_part(const Circles &cs, int base, ptrdiff_t i, ptrdiff_t j, int count,
                              const Degree (&degrees)[MAX_DEGREE + 1], int top, const Circle &c,
                              const V *cosm, const V *sinm)
{
    if (c.pole)
        sum_terms<V, true>(cs, base, i, j, count, degrees, top, c, cosm, sinm);
    else
        sum_terms<V, false>(cs, base, i, j, count, degrees, top, c, cosm, sinm);
}

// Every circle: its place, Legendre values and terms, then its longitudes
// W at a time.
template <class V>
TELLUSYN_INLINE bool igrf_circles_of(const Generation &g, bool geocentric, const Circles &cs)
{
    enum { W = Lanes<V>::WIDTH };
    const bool main = cs.out[0] != 0, sv = cs.out[4] != 0;
    const ptrdiff_t M = cs.longitudes;
    const double *sines = cs.sines, *cosines = cs.cosines;
    Circle c;
    Degree main_terms[MAX_DEGREE + 1], sv_terms[MAX_DEGREE + 1];
    V cosm[MAX_DEGREE + 1], sinm[MAX_DEGREE + 1];
    for (ptrdiff_t i = 0; i < cs.count; ++i) {
        const double date = circle_input(cs, 0, i);
        if (!(date >= g.low_date && date <= g.high_date)) {  // NaN fails both tests
            refuse_circle(cs, i);
            continue;
        }
        sincos(circle_input(cs, 2, i) * KRAD, &c.sth, &c.cth);
        const double alt = circle_input(cs, 1, i);
        double rad;
        if (geocentric) {
            rad = alt;
            c.crot = 1.0;
            c.srot = 0.0;
        } else {
            geodetic_to_geocentric<IgrfEllipsoid>(alt, c.sth, c.cth, rad, c.crot, c.srot);
        }
        c.pole = c.sth == 0.0;
        c.divisor = c.pole ? 1.0 : c.sth;
        legendre_values(RREF / rad, c);
        const int main_top = main ? degree_terms(g, 0, date, c, main_terms) : 0;
        const int sv_top = sv ? degree_terms(g, 1, date, c, sv_terms) : 0;
        for (ptrdiff_t j = 0; j < M; j += W) {
            const int count = M - j < W ? (int)(M - j) : (int)W;
            const V sl = load<V>(sines + j), cl = load<V>(cosines + j);
            cosm[1] = cl;
            sinm[1] = sl;
            for (int m = 2; m <= MAX_DEGREE; ++m) {
                cosm[m] = cosm[m - 1] * cl - sinm[m - 1] * sl;
                sinm[m] = sinm[m - 1] * cl + sl * cosm[m - 1];
            }
            if (main)
                sum_part<V>(cs, 0, i, j, count, main_terms, main_top, c, cosm, sinm);
            if (sv)
                sum_part<V>(cs, 4, i, j, count, sv_terms, sv_top, c, cosm, sinm);
        }
    }
    return true;
}

}  // namespace
}  // namespace igrf_circle

using namespace igrf_circle;

// The kernel on every path (dispatch.h).
TELLUSYN_ON_EVERY_PATH(bool, igrf_circles, (const Generation &g, bool geocentric, const Circles &cs),
                       igrf_circles_of<V>(g, geocentric, cs))

void igrf_circle_angles(const Circles &cs, double *sines, double *cosines)
{
    circle_angles(cs, KRAD, sines, cosines);
}

bool igrf_field_on_circles(const Generation &g, bool geocentric, const Circles &cs)
{
    if (cs.count <= 0 || cs.longitudes <= 0)
        return true;
    IgrfCirclesPath path = __atomic_load_n(&chosen_igrf_circles_path, __ATOMIC_RELAXED);
    if (__builtin_expect(!path, 0))
        path = choose_igrf_circles_path();
    return path(g, geocentric, cs);
}
