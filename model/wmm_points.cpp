// The field of a model of the World Magnetic Model's kind (wmm.h) at many
// points, one point per vector lane: W = 8 points at a time with AVX-512F,
// 4 with AVX2, 2 on the general path (dispatch.cpp chooses).  Each lane
// takes the operations of the plain transcription for one point
// (tests/reference/wmm_transcribed.cpp) in the same order, as IEEE double
// operations rounded to nearest (floating_point.h), so that its results are
// that point's to the bit.
//
// For W points, lane by lane, sincos() of the colatitude and longitude
// (an angle the same as the one before takes its results again); then in
// vectors the geodetic conversion on the WGS84 ellipsoid, rho = a/r, and
// the series, column by column: for m = 0..N
//
//   Q(m,m)  = (ks sin t rho) Q(m-1,m-1),  Q(0,0) = rho^2
//   dQ(m,m) = ks ((cos t rho) Q(m-1,m-1) + (sin t rho) dQ(m-1,m-1))
//   for n = m+1..N, with kcr = kc cos t rho, kcs = kc sin t rho, kbr = kb rho^2:
//     Q(n,m)  = kcr Q(n-1,m) - kbr Q(n-2,m)
//     dQ(n,m) = (kcr dQ(n-1,m) - kcs Q(n-1,m)) - kbr dQ(n-2,m)
//   and for every n of the column, the six sums of the order
//     ag += g dQ, ah += h dQ, bg += g Q, bh += h Q, cg += ((n+1) g) Q, ch += ((n+1) h) Q
//
// then the order's sums combined with cos ml, sin ml (by angle addition)
// into x, y sin t and z.  The lanes share the tables (wmm.h): each term's
// constants and coefficients are one load for all W points, and nothing
// of a point's is kept in memory beyond its registers.  Where the W points
// share their date, the coefficients of the degrees with secular variation
// are mixed once for that date, g = g0 + (t - T0) gdot, into a table of the
// call's; otherwise each lane mixes its own as the terms are read.
//
// The main field and the secular variation together (FIELD_AND_RATE, for
// the elements) take each Q(n,m), dQ(n,m) of n <= Nsv into the six sums of
// both tables, each summed and combined in its own order, so that each has
// its bits alone.
#include "floating_point.h"

#include "wmm.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dispatch.h"
#include "lanes.h"
#include "speed.h"
#include "synthesis.h"
#include "wmm_layout.h"

TELLUSYN_SERIES_CODE_GENERATION

// The kernel's own parts, in a namespace of their own (the World Magnetic
// Model's field at many points), with internal linkage; the paths below, in
// the model's interface, use them.
namespace wmm_points {
namespace {

using namespace wmm_layout;

enum {
    CHUNK = 1024  // points whose dates are checked at a time
};

// The place of W points, lane by lane: cos t rho, sin t rho, rho^2 (t the
// geocentric colatitude, rho = a/r), and the years since the epoch.
template <class V>
struct Place {
    V cr, sr, r2, dt;
};

// Q(n-1,m), dQ(n-1,m), Q(n-2,m), dQ(n-2,m) of the column being summed.
template <class V>
struct Column {
    V q1, d1, q2, d2;
};

// The six sums of an order.
template <class V>
struct OrderSums {
    V ag, ah, bg, bh, cg, ch;
};

// The coefficients of a term as the table holds them for the date: g, h,
// (n+1) g and (n+1) h, the same in every lane.
struct Dated {
    template <class V>
    static TELLUSYN_INLINE void add(const double *t, int, const Place<V> &, const V &q, const V &d,
                                    OrderSums<V> &s)
    {
        s.ag = s.ag + t[2] * d;
        s.ah = s.ah + t[3] * d;
        s.bg = s.bg + t[2] * q;
        s.bh = s.bh + t[3] * q;
        s.cg = s.cg + t[4] * q;
        s.ch = s.ch + t[5] * q;
    }
};

// The coefficients mixed lane by lane: g = g0 + dt gdot, h = h0 + dt hdot,
// then (n+1) g and (n+1) h.
struct Mixed {
    template <class V>
    static TELLUSYN_INLINE void add(const double *t, int n, const Place<V> &p, const V &q,
                                    const V &d, OrderSums<V> &s)
    {
        const V g = t[2] + p.dt * t[4];
        const V h = t[3] + p.dt * t[5];
        const double np1 = (double)(n + 1);
        s.ag = s.ag + g * d;
        s.ah = s.ah + h * d;
        s.bg = s.bg + g * q;
        s.bh = s.bh + h * q;
        s.cg = s.cg + (np1 * g) * q;
        s.ch = s.ch + (np1 * h) * q;
    }
};

// count terms of a column from t (degrees first, first + 1, ...): the
// first is the diagonal, whose Q and dQ the column holds in q1, d1, where
// diagonal says so; every other is reached by the recurrence.  With Both,
// each term's Q and dQ go to the sums rs of the rates' table too (rt, laid
// out as t: the secular variation's).
template <class Coefficients, bool Both, class V>
TELLUSYN_INLINE void add_terms(const double *t, const double *rt, int first, int count,
                               bool diagonal, const Place<V> &p, Column<V> &c, OrderSums<V> &s,
                               OrderSums<V> &rs)
{
    int i = 0;
    if (diagonal && count > 0) {
        Coefficients::add(t, first, p, c.q1, c.d1, s);
        if (Both)
            Dated::add(rt, first, p, c.q1, c.d1, rs);
        i = 1;
        t += WMM_TERM;
        rt += Both ? WMM_TERM : 0;
    }
    for (; i < count; ++i, t += WMM_TERM, rt += Both ? WMM_TERM : 0) {
        const V kcr = t[0] * p.cr, kcs = t[0] * p.sr, kbr = t[1] * p.r2;
        const V q = kcr * c.q1 - kbr * c.q2;
        const V d = (kcr * c.d1 - kcs * c.q1) - kbr * c.d2;
        c.q2 = c.q1;
        c.d2 = c.d1;
        c.q1 = q;
        c.d1 = d;
        Coefficients::add(t, first + i, p, q, d, s);
        if (Both)
            Dated::add(rt, first + i, p, q, d, rs);
    }
}

// The orders' sums combined: x, y sin t (y) and z in the geocentric
// north-east-down frame, and the sums ag(1), ah(1) of the y limit at the
// poles.
template <class V>
struct Combined {
    V x, y, z, ag1, ah1;
};

// The sums s of order m added to c, with cos ml, sin ml (cm, sm).
template <class V>
TELLUSYN_INLINE void combine(int m, const OrderSums<V> &s, const V &cm, const V &sm, Combined<V> &c)
{
    if (m == 0) {
        c.x = s.ag;
        c.z = -s.cg;
        return;
    }
    c.x = c.x + (s.ag * cm + s.ah * sm);
    c.y = c.y + (double)m * (s.bg * sm - s.bh * cm);
    c.z = c.z - (s.cg * cm + s.ch * sm);
    if (m == 1) {
        c.ag1 = s.ag;
        c.ah1 = s.ah;
    }
}

// The series of W points to degree top, combined in field.  The low table
// (n <= Nsv) is read as Low says, the high table (n > Nsv, to top) as
// dated.  With Both, the sums of the secular variation's table (rates, n
// <= Nsv, from the same Q and dQ) too, combined in rate.
template <class Low, bool Both, class V>
TELLUSYN_INLINE void wmm_series_of_lanes(const WmmModel &w, const double *low, const double *rates,
                                         const double *high, int top, const Place<V> &p,
                                         const V &sl, const V &cl, Combined<V> &field,
                                         Combined<V> &rate)
{
    const V zero = splat<V>(0.0);
    V qmm = p.r2, dmm = zero;  // Q(0,0), dQ(0,0)
    field.x = field.y = field.z = field.ag1 = field.ah1 = zero;
    rate = field;
    V cm = splat<V>(1.0), sm = zero;
    for (int m = 0; m <= top; ++m) {
        if (m > 0) {
            // the diagonal, and cos ml, sin ml
            const double ks = w.ks[m];
            const V q = (ks * p.sr) * qmm;
            dmm = ks * ((p.cr * qmm) + (p.sr * dmm));
            qmm = q;
            next_order_angle(m, cl, sl, cm, sm);
        }
        Column<V> c = {qmm, dmm, zero, zero};
        OrderSums<V> s = {zero, zero, zero, zero, zero, zero}, rs = s;
        const int lows = m <= w.sv_degree ? low_count(w, m) : 0;
        const ptrdiff_t at = (ptrdiff_t)WMM_TERM * (lows ? w.low_start[m] : 0);
        add_terms<Low, Both>(low + at, rates + at, low_first(m), lows, m > 0, p, c, s, rs);
        if (top > w.sv_degree)
            add_terms<Dated, false>(high + (ptrdiff_t)WMM_TERM * w.high_start[m], rates,
                                    high_first(w, m), high_count(w, m), m > 0 && m > w.sv_degree,
                                    p, c, s, rs);
        combine(m, s, cm, sm, field);
        if (Both && m <= w.sv_degree)
            combine(m, rs, cm, sm, rate);
    }
}

// The call's table of the terms mixed for one date: dt says which (NaN
// until the first).
struct DatedTable {
    double *terms;  // null where it could not be allocated: each lane mixes
    double dt;
};

// y = Y / sin t (s), or at a pole the limit (ag(1) sin l - ah(1) cos l)
// cos t; then x, y, z rotated by (crot, srot) and f, into results.
template <class V>
TELLUSYN_INLINE void field_from(const Combined<V> &sums, const V &s, const V &c, const V &vsl,
                                const V &vcl, const V &crot, const V &srot, V *results)
{
    const auto off_pole = s != splat<V>(0.0);
    const V y = off_pole ? sums.y / s : (sums.ag1 * vsl - sums.ah1 * vcl) * c;
    results[1] = y;
    rotate_back(sums.x, y, sums.z, crot, srot, results[0], results[2], results[3]);
}

// The field of the W points whose inputs are at lanes 0..count-1 (the
// rest repeat lane 0): x, y, z, f in results[0..3], of the main field or
// the secular variation (sv); with Both, the main field's, then the
// secular variation's in results[4..7].
template <class V, bool Both>
TELLUSYN_INLINE void field_of(const WmmModel &w, bool sv, bool geocentric, const double (&in)[4][8],
                              DatedTable &dated, Angle (&angles)[2], V (&results)[8])
{
    enum { W = Lanes<V>::WIDTH };
    double sth[W], cth[W], sl[W], cl[W];
    bool one_date = true;
    for (int l = 0; l < W; ++l) {
        take_angle(in[2][l], RADIANS_PER_DEGREE, angles[0], sth[l], cth[l]);
        one_date = one_date && in[0][l] == in[0][0];
    }
    for (int l = 0; l < W; ++l)
        take_angle(in[3][l], RADIANS_PER_DEGREE, angles[1], sl[l], cl[l]);
    V s = load<V>(sth), c = load<V>(cth);
    V rad, crot, srot;
    if (geocentric) {
        rad = load<V>(in[1]);
        crot = splat<V>(1.0);
        srot = splat<V>(0.0);
    } else {
        geodetic_to_geocentric<Wgs84>(load<V>(in[1]), s, c, rad, crot, srot);
    }
    const V rho = REFERENCE_RADIUS / rad;
    Place<V> p;
    p.cr = c * rho;
    p.sr = s * rho;
    p.r2 = rho * rho;
    p.dt = load<V>(in[0]) - w.epoch;
    const V vsl = load<V>(sl), vcl = load<V>(cl);
    Combined<V> field, rate;
    if (sv && !Both) {
        wmm_series_of_lanes<Dated, false>(w, w.sv, w.sv, w.high, w.sv_degree, p, vsl, vcl, field,
                                          rate);
    } else if (one_date && dated.terms) {
        const double dt = in[0][0] - w.epoch;
        if (!(dated.dt == dt)) {
            mix_for_date(w, dt, dated.terms);
            dated.dt = dt;
        }
        wmm_series_of_lanes<Dated, Both>(w, dated.terms, w.sv, w.high, w.degree, p, vsl, vcl,
                                         field, rate);
    } else {
        wmm_series_of_lanes<Mixed, Both>(w, w.low, w.sv, w.high, w.degree, p, vsl, vcl, field,
                                         rate);
    }
    field_from(field, s, c, vsl, vcl, crot, srot, results);
    if (Both)
        field_from(rate, s, c, vsl, vcl, crot, srot, results + 4);
}

// One output of point i.
inline void write_output(char *const *args, const ptrdiff_t *steps, int k, ptrdiff_t i, double v)
{
    memcpy(args[4 + k] + i * steps[4 + k], &v, sizeof v);
}

// The field at n points: a chunk's dates checked, then its accepted points
// W at a time; with Both the main field and the secular variation, else
// the one sv says.
template <class V, bool Both>
TELLUSYN_INLINE void wmm_points_of(const WmmModel &w, bool sv, bool geocentric, ptrdiff_t n,
                                   char *const *args, const ptrdiff_t *steps)
{
    enum { W = Lanes<V>::WIDTH, OUTPUTS = Both ? 8 : 4 };
    DatedTable dated = {0, __builtin_nan("")};
    if ((Both || !sv) && w.sv_degree > 0)
        dated.terms = (double *)malloc(sizeof(double) * WMM_TERM * w.low_start[w.sv_degree + 1]);
    Angle angles[2] = {{0, false, 0.0, 0.0}, {0, false, 0.0, 0.0}};
    uint16_t order[CHUNK];
    for (ptrdiff_t base = 0; base < n; base += CHUNK) {
        const int count = n - base < CHUNK ? (int)(n - base) : (int)CHUNK;
        int accepted = 0;
        for (int j = 0; j < count; ++j) {
            double date;
            memcpy(&date, args[0] + (base + j) * steps[0], sizeof date);
            if (date >= w.low_date && date <= w.high_date) {  // NaN fails both tests
                order[accepted++] = (uint16_t)j;
                continue;
            }
            for (int k = 0; k < OUTPUTS; ++k)
                write_output(args, steps, k, base + j, __builtin_nan(""));
        }
        for (int j = 0; j < accepted; j += W) {
            const int lanes = accepted - j < W ? accepted - j : (int)W;
            double in[4][8];
            for (int k = 0; k < 4; ++k)
                for (int l = 0; l < W; ++l)
                    memcpy(&in[k][l], args[k] + (base + order[j + (l < lanes ? l : 0)]) * steps[k],
                           sizeof(double));
            V results[8];
            field_of<V, Both>(w, sv, geocentric, in, dated, angles, results);
            for (int k = 0; k < OUTPUTS; ++k) {
                double out[W];
                memcpy(out, &results[k], sizeof out);
                for (int l = 0; l < lanes; ++l)
                    write_output(args, steps, k, base + order[j + l], out[l]);
            }
        }
    }
    free(dated.terms);
}
static_assert(CHUNK <= 65536, "a chunk's points are numbered in 16 bits");

// The kernel of the outputs asked for.
template <class V>
TELLUSYN_INLINE void wmm_outputs_of(const WmmModel &w, PointsOutputs outputs, bool geocentric,
                                    ptrdiff_t n, char *const *args, const ptrdiff_t *steps)
{
    if (outputs == FIELD_AND_RATE)
        wmm_points_of<V, true>(w, false, geocentric, n, args, steps);
    else
        wmm_points_of<V, false>(w, outputs == SECULAR_VARIATION, geocentric, n, args, steps);
}

}  // namespace
}  // namespace wmm_points

using namespace wmm_points;

// The kernel on every path (dispatch.h).
TELLUSYN_ON_EVERY_PATH(void, wmm_points,
                       (const WmmModel &w, PointsOutputs outputs, bool geocentric, ptrdiff_t n,
                        char *const *args, const ptrdiff_t *steps),
                       wmm_outputs_of<V>(w, outputs, geocentric, n, args, steps))

void wmm_field_at_points(const WmmModel &w, PointsOutputs outputs, bool geocentric, ptrdiff_t n,
                         char *const *args, const ptrdiff_t *steps)
{
    if (n <= 0)
        return;
    WmmPointsPath path = __atomic_load_n(&chosen_wmm_points_path, __ATOMIC_RELAXED);
    if (__builtin_expect(!path, 0))
        path = choose_wmm_points_path();
    path(w, outputs, geocentric, n, args, steps);
}

bool wmm_prepare(const WmmCoefficients &c, double low_date, double high_date, WmmModel &model)
{
    const int N = c.degree, S = c.sv_degree;
    if (N < 1 || N > WMM_MAX_DEGREE || S < 0 || S > N)
        return false;
    WmmModel w;
    w.degree = N;
    w.sv_degree = S;
    w.epoch = c.epoch;
    w.low_date = low_date;
    w.high_date = high_date;
    w.low_start = (int *)malloc(sizeof(int) * (S + 2));
    w.high_start = (int *)malloc(sizeof(int) * (N + 2));
    w.ks = (double *)malloc(sizeof(double) * (N + 1));
    w.low = w.sv = w.high = 0;
    if (w.low_start && w.high_start && w.ks) {
        w.low_start[0] = w.high_start[0] = 0;
        for (int m = 0; m <= S; ++m)
            w.low_start[m + 1] = w.low_start[m] + low_count(w, m);
        for (int m = 0; m <= N; ++m)
            w.high_start[m + 1] = w.high_start[m] + high_count(w, m);
        w.low = (double *)malloc(sizeof(double) * WMM_TERM * (w.low_start[S + 1] + 1));
        w.sv = (double *)malloc(sizeof(double) * WMM_TERM * (w.low_start[S + 1] + 1));
        w.high = (double *)malloc(sizeof(double) * WMM_TERM * (w.high_start[N + 1] + 1));
    }
    if (!w.low || !w.sv || !w.high) {
        wmm_release(w);
        return false;
    }
    w.ks[0] = 0.0;
    w.ks[1] = 1.0;
    for (int m = 2; m <= N; ++m)
        w.ks[m] = sqrt((double)(2 * m - 1) / (double)(2 * m));
    // kc(n,m), kb(n,m), and the coefficients' places in c's triangles
    for (int m = 0; m <= N; ++m) {
        for (int n = m > 1 ? m : 1; n <= N; ++n) {
            double kc = 0.0, kb = 0.0;
            if (n > m) {
                const double d = (double)(n * n - m * m);
                kc = (double)(2 * n - 1) / sqrt(d);
                kb = sqrt((double)((n - 1) * (n - 1) - m * m) / d);
            }
            const int k = n * (n + 1) / 2 + m;
            const double g = c.g[k], h = m > 0 ? c.h[k] : 0.0;
            const double np1 = (double)(n + 1);
            double *t;
            if (n <= S) {
                const double gd = c.gdot[k], hd = m > 0 ? c.hdot[k] : 0.0;
                t = w.low + (ptrdiff_t)WMM_TERM * (w.low_start[m] + n - low_first(m));
                t[0] = kc, t[1] = kb, t[2] = g, t[3] = h, t[4] = gd, t[5] = hd;
                t = w.sv + (ptrdiff_t)WMM_TERM * (w.low_start[m] + n - low_first(m));
                t[0] = kc, t[1] = kb, t[2] = gd, t[3] = hd, t[4] = np1 * gd, t[5] = np1 * hd;
            } else {
                t = w.high + (ptrdiff_t)WMM_TERM * (w.high_start[m] + n - high_first(w, m));
                t[0] = kc, t[1] = kb, t[2] = g, t[3] = h, t[4] = np1 * g, t[5] = np1 * h;
            }
        }
    }
    model = w;
    return true;
}

void wmm_release(WmmModel &model)
{
    free(model.low);
    free(model.sv);
    free(model.high);
    free(model.low_start);
    free(model.high_start);
    free(model.ks);
    model.low = model.sv = model.high = model.ks = 0;
    model.low_start = model.high_start = 0;
}
