// The field of a model of the World Magnetic Model's kind on latitude
// circles (wmm_circle.h): W = 8 longitudes at a time with AVX-512F, 4 with
// AVX2, 2 on the general path (dispatch.cpp chooses).
//
// The formulation (wmm.h) sums six series per order m before combining
// them with cos ml and sin ml, and on a circle the sums do not depend on
// the longitude.  So per circle: sincos() of the colatitude, the geodetic
// conversion, rho = a/r and the columns of Q(n,m), dQ(n,m) by the
// recurrences of wmm_points.cpp, each order's six sums ag, ah, bg, bh, cg,
// ch (of the main field, of its secular variation, or of both from the same
// Q and dQ); per longitude, W at a time, only cos ml, sin ml by angle
// addition and
//
//   x = ag(0) + sum(m >= 1) (ag cos ml + ah sin ml)
//   Y =         sum(m >= 1) m (bg sin ml - bh cos ml)
//   z = -cg(0) - sum(m >= 1) (cg cos ml + ch sin ml)
//
// then y = Y / sin t (at a pole (ag(1) sin l - ah(1) cos l) cos t) and the
// rotation back: every operation the per-point kernel's for that point, in
// its order, so that the results are its bits.  The longitudes' sines and
// cosines are taken once (wmm_circle_angles) for all the circles of a
// grid, the caller's runs of them too.
#include "floating_point.h"

#include "wmm_circle.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "dispatch.h"
#include "lanes.h"
#include "speed.h"
#include "synthesis.h"
#include "wmm_layout.h"

TELLUSYN_SERIES_CODE_GENERATION

// The kernel's own parts, in a namespace of their own (the World Magnetic
// Model's field on circles), with internal linkage.
namespace wmm_circle {
namespace {

using namespace wmm_layout;

// The six sums of an order.
struct OrderSums {
    double ag, ah, bg, bh, cg, ch;
};

// The place of a circle: cos t rho, sin t rho, rho^2 (t the geocentric
// colatitude, rho = a/r).
struct Place {
    double cr, sr, r2;
};

// One term's additions to an order's sums, from a table of the dated
// layout (g, h, (n+1) g, (n+1) h at t[2..5]).
TELLUSYN_INLINE void add_term(const double *t, double q, double d, OrderSums &s)
{
    s.ag = s.ag + t[2] * d;
    s.ah = s.ah + t[3] * d;
    s.bg = s.bg + t[2] * q;
    s.bh = s.bh + t[3] * q;
    s.cg = s.cg + t[4] * q;
    s.ch = s.ch + t[5] * q;
}

// Q(n,m), dQ(n,m) of the next term of a column, from its constants t[0],
// t[1] and the column's last two (q1, d1, q2, d2, moved on).
TELLUSYN_INLINE void next_term(const double *t, const Place &p, double &q1, double &d1, double &q2,
                               double &d2)
{
    const double kcr = t[0] * p.cr, kcs = t[0] * p.sr, kbr = t[1] * p.r2;
    const double q = kcr * q1 - kbr * q2;
    const double d = (kcr * d1 - kcs * q1) - kbr * d2;
    q2 = q1;
    d2 = d1;
    q1 = q;
    d1 = d;
}

// Each order's sums on the circle: of the main field into main (orders
// 0..N, the terms n <= Nsv from dated, the model's mixed for the date, the
// others from the high table), of the secular variation into sv (orders
// 0..Nsv, from the sv table); either may be null.
void order_sums(const WmmModel &w, const double *dated, const Place &p, OrderSums *main,
                OrderSums *sv)
{
    const int top = main ? w.degree : w.sv_degree;
    double qmm = p.r2, dmm = 0.0;  // Q(0,0), dQ(0,0)
    for (int m = 0; m <= top; ++m) {
        if (m > 0) {
            const double ks = w.ks[m];
            const double q = (ks * p.sr) * qmm;
            dmm = ks * ((p.cr * qmm) + (p.sr * dmm));
            qmm = q;
        }
        double q1 = qmm, d1 = dmm, q2 = 0.0, d2 = 0.0;
        OrderSums a = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, b = a;
        const int lows = low_count(w, m);
        if (lows) {
            const double *tm = main ? dated + (ptrdiff_t)WMM_TERM * w.low_start[m] : 0;
            const double *ts = sv ? w.sv + (ptrdiff_t)WMM_TERM * w.low_start[m] : 0;
            const double *t = tm ? tm : ts;
            for (int i = 0; i < lows; ++i, t += WMM_TERM) {
                if (i > 0 || m == 0)  // else the diagonal, Q(m,m) itself
                    next_term(t, p, q1, d1, q2, d2);
                if (tm)
                    add_term(tm + (ptrdiff_t)WMM_TERM * i, q1, d1, a);
                if (ts)
                    add_term(ts + (ptrdiff_t)WMM_TERM * i, q1, d1, b);
            }
        }
        if (main && w.degree > w.sv_degree) {
            const double *t = w.high + (ptrdiff_t)WMM_TERM * w.high_start[m];
            const int highs = high_count(w, m);
            for (int i = 0; i < highs; ++i, t += WMM_TERM) {
                if (i > 0 || !(m > 0 && m > w.sv_degree))
                    next_term(t, p, q1, d1, q2, d2);
                add_term(t, q1, d1, a);
            }
        }
        if (main)
            main[m] = a;
        if (sv && m <= w.sv_degree)
            sv[m] = b;
    }
}

// The circle's geocentric colatitude (s, c = sin t, cos t) and the
// rotation back to its frame.
struct Frame {
    double s, c, crot, srot;
};

// x, y, z, f at W longitudes (sl, cl) from the sums of orders 0..top,
// written to outputs base..base+3 of circle i from longitude j on (count
// of them, at most W).
template <class V>
TELLUSYN_INLINE void combine(const Circles &cs, int base, ptrdiff_t i, ptrdiff_t j, int count,
                             const OrderSums *s, int top, const Frame &fr, const V &sl, const V &cl)
{
    enum { W = Lanes<V>::WIDTH };
    const V zero = splat<V>(0.0);
    V x = splat<V>(s[0].ag), y = zero, z = -splat<V>(s[0].cg);
    V cm = splat<V>(1.0), sm = zero;
    for (int m = 1; m <= top; ++m) {
        next_order_angle(m, cl, sl, cm, sm);
        const OrderSums &o = s[m];
        x = x + (o.ag * cm + o.ah * sm);
        y = y + (double)m * (o.bg * sm - o.bh * cm);
        z = z - (o.cg * cm + o.ch * sm);
    }
    const double ag1 = top >= 1 ? s[1].ag : 0.0, ah1 = top >= 1 ? s[1].ah : 0.0;
    // y = Y / sin t, or at a pole the limit (ag(1) sin l - ah(1) cos l) cos t
    y = fr.s != 0.0 ? y / fr.s : (ag1 * sl - ah1 * cl) * fr.c;
    V results[4];
    results[1] = y;
    rotate_back(x, y, z, splat<V>(fr.crot), splat<V>(fr.srot), results[0], results[2], results[3]);
    for (int k = 0; k < 4; ++k) {
        double out[W];
        memcpy(out, &results[k], sizeof out);
        for (int l = 0; l < count; ++l)
            write_circle_output(cs, base + k, i, j + l, out[l]);
    }
}

// Every circle: its sums, then its longitudes W at a time.
template <class V>
TELLUSYN_INLINE bool wmm_circles_of(const WmmModel &w, bool geocentric, const Circles &cs)
{
    enum { W = Lanes<V>::WIDTH };
    const bool main = cs.out[0] != 0, sv = cs.out[4] != 0;
    const ptrdiff_t M = cs.longitudes;
    const size_t dated_size = sizeof(double) * WMM_TERM * (w.low_start[w.sv_degree + 1] + 1);
    double *dated = (double *)malloc(dated_size);
    OrderSums *sums = (OrderSums *)malloc(sizeof(OrderSums) * 2 * (w.degree + 1));
    if (!dated || !sums) {
        free(dated);
        free(sums);
        return false;
    }
    const double *sines = cs.sines, *cosines = cs.cosines;
    OrderSums *main_sums = main ? sums : 0, *sv_sums = sv ? sums + w.degree + 1 : 0;
    double mixed_dt = __builtin_nan("");
    for (ptrdiff_t i = 0; i < cs.count; ++i) {
        const double date = circle_input(cs, 0, i);
        if (!(date >= w.low_date && date <= w.high_date)) {  // NaN fails both tests
            refuse_circle(cs, i);
            continue;
        }
        const double dt = date - w.epoch;
        if (main && !(mixed_dt == dt)) {
            mix_for_date(w, dt, dated);
            mixed_dt = dt;
        }
        Frame fr;
        sincos(circle_input(cs, 2, i) * RADIANS_PER_DEGREE, &fr.s, &fr.c);
        const double alt = circle_input(cs, 1, i);
        double rad;
        if (geocentric) {
            rad = alt;
            fr.crot = 1.0;
            fr.srot = 0.0;
        } else {
            geodetic_to_geocentric<Wgs84>(alt, fr.s, fr.c, rad, fr.crot, fr.srot);
        }
        const double rho = REFERENCE_RADIUS / rad;
        const Place p = {fr.c * rho, fr.s * rho, rho * rho};
        order_sums(w, dated, p, main_sums, sv_sums);
        for (ptrdiff_t j = 0; j < M; j += W) {
            const int count = M - j < W ? (int)(M - j) : (int)W;
            const V sl = load<V>(sines + j), cl = load<V>(cosines + j);
            if (main)
                combine<V>(cs, 0, i, j, count, main_sums, w.degree, fr, sl, cl);
            if (sv)
                combine<V>(cs, 4, i, j, count, sv_sums, w.sv_degree, fr, sl, cl);
        }
    }
    free(dated);
    free(sums);
    return true;
}

}  // namespace
}  // namespace wmm_circle

using namespace wmm_circle;

// The kernel on every path (dispatch.h).
TELLUSYN_ON_EVERY_PATH(bool, wmm_circles, (const WmmModel &w, bool geocentric, const Circles &cs),
                       wmm_circles_of<V>(w, geocentric, cs))

void wmm_circle_angles(const Circles &cs, double *sines, double *cosines)
{
    circle_angles(cs, RADIANS_PER_DEGREE, sines, cosines);
}

bool wmm_field_on_circles(const WmmModel &w, bool geocentric, const Circles &cs)
{
    if (cs.count <= 0 || cs.longitudes <= 0)
        return true;
    WmmCirclesPath path = __atomic_load_n(&chosen_wmm_circles_path, __ATOMIC_RELAXED);
    if (__builtin_expect(!path, 0))
        path = choose_wmm_circles_path();
    return path(w, geocentric, cs);
}
