// The field at many points, one point per vector lane: W = 8 points at a
// time with AVX-512F, 4 with AVX2, 2 on the general path (dispatch.cpp
// chooses).  Each lane takes the operations of the synthesis for one point
// (native_routines.cpp, igrf_series.cpp) in the same order, as IEEE double
// operations rounded to nearest (floating_point.h), so that its results are
// that point's to the bit; only which NaN a NaN result is may differ.
//
// A point whose date is outside [low_date, high_date], or not a number,
// gets NaN in all four outputs.  The others are taken a chunk at a time,
// sorted by the pair of coefficient blocks their date selects
// (select_blocks), so that the W points of a vector mostly share their
// blocks; a vector's lanes past the chunk's last point repeat its first
// point, and their results are dropped.  For W points, lane by lane,
// sincos() of the colatitude and longitude (the library routine of the
// one-point synthesis; an angle the same as the one before takes its
// results again); then in vectors the geodetic conversion, a/r and the
// series
//
//   x =  sum(n=1..N) (a/r)^(n+2)         sum(m=0..n) cc(n,m) dP(n,m)/dt
//   y =  sum(n=1..N) (a/r)^(n+2)         sum(m=1..n) m cy(n,m) P(n,m) / sin t
//   z = -sum(n=1..N) (a/r)^(n+2) (n + 1) sum(m=0..n) cc(n,m) P(n,m)
//
//   cc = g(n,m) cos(ml) + h(n,m) sin(ml),  cy = g(n,m) sin(ml) - h(n,m) cos(ml)
//
// every sum added term by term in the order n = 1..N, m = 0..n, each term
// formed as the one-point synthesis forms it:
//
//   P(n,m)  = (kc cos t) P(n-1,m) - P(n-2,m) kb                     (m < n)
//   dP(n,m) = (cos t dP(n-1,m) - sin t P(n-1,m)) kc - kb dP(n-2,m)
//   P(n,n)  = (ks sin t) P(n-1,n-1)                                 (n >= 2)
//   dP(n,n) = (sin t dP(n-1,n-1) + cos t P(n-1,n-1)) ks
//   x += cc dP,  z -= ((n + 1) cc) P,  y += ((cy m) P) / sin t
//
// with kb, kc, ks precomputed (igrf_legendre.h), cc and cy from the coefficients
// scaled first, g (a/r)^(n+2), and cos ml, sin ml by angle addition.  For
// m = n-1, kb = 0 multiplies P(n-1,0) and dP(n-1,0), which stand where
// P(n-2,n-1) would: -0.0 where P(n-1,0) is negative, NaN where it is not
// finite, as in the term by term evaluation.  At the geographic pole, where
// sin t is exactly 0, the y term is (cy dP) cos t instead: a lane there
// takes that one, the others the quotient.  A lane whose blocks are of
// degree 10 keeps the sums of degree 10 where others in its vector go on to
// 13.
//
// The series reads the coefficients of the date, g = wa G + wb H mixed from
// the two blocks, as columns: column c holds entry c of every lane's mixed
// block.  When all W lanes share the blocks and the weights (one date),
// each column is one mixed value, kept for the next W points of that date;
// when they share the blocks only, each column mixes one entry of each
// block with every lane's weights; otherwise each lane mixes its own blocks
// W entries at a time, and the rows so made are transposed W x W into
// columns.
//
// The main field and the secular variation together (FIELD_AND_RATE, for
// the elements) share everything but the coefficients: the blocks are the
// same pair, mixed with the weights of each (isv 0 and 1), and each term's
// P, dP, (a/r)^(n+2), cos ml and sin ml serve both sets of sums, each summed
// in its own order, so that each has its bits alone.  The secular
// variation's weights are the same at every date of a pair of blocks: its
// mixed block is kept where the lanes share the pair.
//
// The degrees are laid out one after the other, the orders of each in a
// loop: code small enough for the processor to keep decoded, where the
// thirteen degrees' orders in straight-line code would be decoded again
// for every W points (on a Skylake Xeon that took 15% longer with AVX-512F,
// and the sort by blocks took random dates from 1.6 to 1.2 times the time of
// one date).  Generated as igrf_series.cpp is (speed.h).
#include "floating_point.h"

#include "igrf_points.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "dispatch.h"
#include "igrf_legendre.h"
#include "lanes.h"
#include "speed.h"
#include "synthesis.h"

TELLUSYN_SERIES_CODE_GENERATION

// The kernel's own parts, in a namespace of their own (the IGRF field at many points), with
// internal linkage; the paths below, in the model's interface, use them.
namespace igrf_points {
namespace {

enum {
    CHUNK = 1024,       // points sorted at a time
    BLOCK_NUMBERS = 32  // block numbers: 0 for 1900.0, ..., last_count() for E
};
#define TELLUSYN_NUMBERED(name, NAME, index, entries) \
    static_assert(NAME.last_count() < BLOCK_NUMBERS, "every block of " #name " has a number");
TELLUSYN_IGRF_GENERATIONS(TELLUSYN_NUMBERED)
#undef TELLUSYN_NUMBERED

// The mask of a comparison of two vectors V: all ones in the lanes where it
// holds.
template <class V>
using MaskOf = decltype(V() != V());

// The number of the block that starts at a (0 for 1900.0): the earlier
// block of a pair, which names the pair.
inline int block_number(const Generation &g, const double *a)
{
    const int at = (int)(a - g.coefficients), long_at = g.block_start(g.short_blocks());
    return at < long_at ? at / DEGREE10_BLOCK : g.short_blocks() + (at - long_at) / DEGREE13_BLOCK;
}

// One output of point i.
inline void write_output(char *const *args, const ptrdiff_t *steps, int k, ptrdiff_t i, double v)
{
    memcpy(args[4 + k] + i * steps[4 + k], &v, sizeof v);
}

// The accepted points of count from point base on, stably sorted by the
// block number of their date, as indices from base: the sort's order.
// Writes NaN in the outputs of the others.  Returns the count of accepted
// points.
inline int sort_chunk(const Generation &g, int32_t isv, int outputs, char *const *args,
                      const ptrdiff_t *steps, ptrdiff_t base, int count, uint16_t *order)
{
    uint8_t numbers[CHUNK];
    int counts[BLOCK_NUMBERS] = {0};
    int accepted = 0, number = 0;
    bool one_number = true;
    double last = __builtin_nan("");
    for (int j = 0; j < count; ++j) {
        double date;
        memcpy(&date, args[0] + (base + j) * steps[0], sizeof date);
        if (!(date >= g.low_date && date <= g.high_date)) {  // NaN fails both tests
            for (int k = 0; k < outputs; ++k)
                write_output(args, steps, k, base + j, __builtin_nan(""));
            numbers[j] = BLOCK_NUMBERS;
            continue;
        }
        if (date != last) {
            const int was = number;
            number = block_number(g, select_blocks(g, isv, date).a);
            one_number = one_number && (accepted == 0 || number == was);
            last = date;
        }
        numbers[j] = (uint8_t)number;
        ++counts[number];
        order[accepted++] = (uint16_t)j;
    }
    if (one_number)
        return accepted;
    int start[BLOCK_NUMBERS];
    for (int b = 0, at = 0; b < BLOCK_NUMBERS; ++b) {
        start[b] = at;
        at += counts[b];
    }
    for (int j = 0; j < count; ++j)
        if (numbers[j] < BLOCK_NUMBERS)
            order[start[numbers[j]]++] = (uint16_t)j;
    return accepted;
}
static_assert(CHUNK <= 65536, "a chunk's points are numbered in 16 bits");

// W points: their inputs, lane by lane, the blocks of each (with the
// weights of the main field, and of the secular variation where both are
// taken), and the sines and cosines of their colatitudes and longitudes.
template <class V>
struct Points {
    enum { W = Lanes<V>::WIDTH };
    ptrdiff_t at[W];  // the point of each lane
    int count;        // lanes of points; the rest repeat lane 0
    double date[W], alt[W], colat[W], elong[W];
    const double *a[W], *b[W];
    double wa[W], wb[W];
    double rate_wa[W], rate_wb[W];
    int degree[W];
    double sth[W], cth[W], sl[W], cl[W];
};

// Reads the count points base + order[0..count-1], picks their blocks and
// takes the sines and cosines of their angles, lane by lane (colatitude
// and longitude: the last of each in angles).  With Both, the weights of
// the secular variation too (isv 1; the blocks are the same).
template <class V, bool Both>
TELLUSYN_INLINE void read_points(const Generation &g, int32_t isv, char *const *args,
                                 const ptrdiff_t *steps, ptrdiff_t base, const uint16_t *order,
                                 int count, Angle (&angles)[2], Points<V> &pt)
{
    enum { W = Lanes<V>::WIDTH };
    double *const inputs[4] = {pt.date, pt.alt, pt.colat, pt.elong};
    pt.count = count;
    for (int l = 0; l < count; ++l)
        pt.at[l] = base + order[l];
    TELLUSYN_UNROLL(4)
    for (int k = 0; k < 4; ++k) {
        const char *in = args[k];
        const ptrdiff_t step = steps[k];
        for (int l = 0; l < count; ++l)
            memcpy(&inputs[k][l], in + pt.at[l] * step, sizeof(double));
    }
    BlockPair bp, rate;
    for (int l = 0; l < count; ++l) {
        if (l == 0 || pt.date[l] != pt.date[l - 1]) {  // else the blocks of the lane before
            bp = select_blocks(g, isv, pt.date[l]);
            if (Both)
                rate = select_blocks(g, 1, pt.date[l]);
        }
        pt.a[l] = bp.a;
        pt.b[l] = bp.b;
        pt.wa[l] = bp.wa;
        pt.wb[l] = bp.wb;
        if (Both) {
            pt.rate_wa[l] = rate.wa;
            pt.rate_wb[l] = rate.wb;
        }
        pt.degree[l] = bp.degree;
    }
    // the colatitudes, then the longitudes: the routine's branches on the
    // angle's size are taken alike more often
    for (int l = 0; l < count; ++l)
        take_angle(pt.colat[l], KRAD, angles[0], pt.sth[l], pt.cth[l]);
    for (int l = 0; l < count; ++l)
        take_angle(pt.elong[l], KRAD, angles[1], pt.sl[l], pt.cl[l]);
    for (int l = count; l < W; ++l) {
        for (int k = 0; k < 4; ++k)
            inputs[k][l] = inputs[k][0];
        pt.a[l] = pt.a[0];
        pt.b[l] = pt.b[0];
        pt.wa[l] = pt.wa[0];
        pt.wb[l] = pt.wb[0];
        pt.rate_wa[l] = pt.rate_wa[0];
        pt.rate_wb[l] = pt.rate_wb[0];
        pt.degree[l] = pt.degree[0];
        pt.sth[l] = pt.sth[0];
        pt.cth[l] = pt.cth[0];
        pt.sl[l] = pt.sl[0];
        pt.cl[l] = pt.cl[0];
    }
}

// The mixed coefficients, as the series reads them (see the top): one
// date's mixed block, kept for the next points of the same date (a, wa, wb
// say which: a null until the first), and the columns of W points whose
// dates differ.
template <class V>
struct Mixing {
    enum { W = Lanes<V>::WIDTH, SPAN = mixed_span(MAX_DEGREE, W) };
    double mixed[DEGREE13_BLOCK];
    const double *a;
    double wa, wb;
    V columns[SPAN];
};

// The entries of the blocks of degree N that the series reads.
constexpr int block_entries(int N) { return N == EARLY_DEGREE ? DEGREE10_BLOCK : DEGREE13_BLOCK; }

// g = wa G + wb H, for the blocks of lane 0 and its weights (those of
// pt.wa, pt.wb, or of the secular variation's), unless already mixed.
template <class V>
TELLUSYN_INLINE void mix_block(const Points<V> &pt, const double *was, const double *wbs,
                               Mixing<V> &mx)
{
    const double *a = pt.a[0], *b = pt.b[0];
    const double wa = was[0], wb = wbs[0];
    if (mx.a == a && mx.wa == wa && mx.wb == wb)
        return;
    const int count = block_entries(pt.degree[0]);
    for (int c = 0; c < count; ++c)
        mx.mixed[c] = wa * a[c] + wb * b[c];
    mx.a = a;
    mx.wa = wa;
    mx.wb = wb;
}

// The columns of the W points: entries 0..count-1 of their mixed blocks,
// count a multiple of W, with the weights was, wbs of each lane.
template <class V>
TELLUSYN_INLINE void mix_columns(const Points<V> &pt, const double *was, const double *wbs,
                                 bool same_blocks, int degree, Mixing<V> &mx)
{
    enum { W = Lanes<V>::WIDTH };
    V *columns = mx.columns;
    if (same_blocks) {
        // one pair of blocks: g = wa G + wb H, G and H the same in every lane
        const double *a = pt.a[0], *b = pt.b[0];
        const V wa = load<V>(was), wb = load<V>(wbs);
        const int count = block_entries(degree);
        for (int c = 0; c < count; ++c)
            columns[c] = wa * a[c] + wb * b[c];
        return;
    }
    // each lane its own: the rows of W entries of lane l's mixed block,
    // transposed into W columns
    V wa[W], wb[W];
    for (int l = 0; l < W; ++l) {
        wa[l] = splat<V>(was[l]);
        wb[l] = splat<V>(wbs[l]);
    }
    const int count = degree == EARLY_DEGREE ? (int)DEGREE10_BLOCK : (int)Mixing<V>::SPAN;
    for (int c = 0; c < count; c += W) {
        V rows[W];
        TELLUSYN_UNROLL(8)
        for (int l = 0; l < W; ++l)
            rows[l] = wa[l] * load<V>(pt.a[l] + c) + wb[l] * load<V>(pt.b[l] + c);
        transpose_lanes(rows);
        TELLUSYN_UNROLL(8)
        for (int l = 0; l < W; ++l)
            columns[c + l] = rows[l];
    }
}
static_assert(DEGREE10_BLOCK % 8 == 0 && mixed_span(MAX_DEGREE, 8) % 8 == 0
                  && mixed_span(MAX_DEGREE, 4) % 4 == 0 && mixed_span(MAX_DEGREE, 2) % 2 == 0,
              "the rows are transposed in whole blocks of W x W");

// The coefficients of the series, entry c of the mixed block of each lane,
// scaled: c (a/r)^(n+2).  They are the same in every lane (one date: one
// mixed block, an entry a double), or each lane's own (columns, see
// mix_columns).
struct OneBlock {
    const double *mixed;
    template <class V>
    TELLUSYN_INLINE V scaled(int c, const V &aorn) const
    {
        return mixed[c] * aorn;
    }
};

template <class V>
struct LaneColumns {
    const V *columns;
    TELLUSYN_INLINE V scaled(int c, const V &aorn) const { return columns[c] * aorn; }
};

// The rates' source where the secular variation is not summed beside the
// main field.
struct NoRates {
    template <class V>
    TELLUSYN_INLINE V scaled(int, const V &aorn) const
    {
        return aorn;
    }
};

// Whether the secular variation is summed beside the main field, from Rates.
template <class Rates>
constexpr bool summed(const Rates *)
{
    return true;
}
constexpr bool summed(const NoRates *) { return false; }
#define TELLUSYN_BOTH(Rates) summed(static_cast<const Rates *>(0))

// What the degrees pass on to each other, in memory: the Legendre values of
// the last two degrees, p[s], d[s] holding P(k,m), dP(k,m) for the degrees
// k of parity s (degree n reads P(n-1,m) from p[1 - s], P(n-2,m) from p[s]
// and overwrites it with P(n,m)), and cos ml, sin ml.
template <class V>
struct Rows {
    V p[2][MAX_DEGREE + 1], d[2][MAX_DEGREE + 1];
    V cosm[MAX_DEGREE + 1], sinm[MAX_DEGREE + 1];
};

// Where the W points are, lane by lane: the geocentric colatitude t (sth,
// cth = sin t, cos t) and longitude l (sl, cl), a/r (reference radius over
// geocentric radius), and which lanes are at the pole and which end at
// degree 10.
template <class V>
struct Place {
    V sth, cth, sl, cl, aor;
    V divisor;           // sin t, or 1.0 at the pole (whose quotient is dropped)
    MaskOf<V> off_pole;  // sin t != 0
    MaskOf<V> early;     // the blocks are of degree 10
    bool to_13;          // some lane's are of degree 13
};

// The running sums of one set of coefficients: x, y, z.
template <class V>
struct Totals {
    V x, y, z;
};

// The state of the sums, in registers: the coefficients (and the secular
// variation's, Rates, summed beside them from the same Legendre values,
// unless NoRates),
// the place, (a/r)^(n+2) and the running sums.
template <class V, class Source, class Rates>
struct Series {
    Source coefficients;
    Rates rates;
    V sth, cth, divisor;
    MaskOf<V> off_pole;
    V aor, aorn;  // a/r, and (a/r)^(n+2) for degree n
    Totals<V> field, rate;
};

// The term of order 0 of degree n added to t, from P(n,0), dP(n,0) and the
// scaled coefficient cg = g (a/r)^(n+2): cc = g.
template <class V>
TELLUSYN_INLINE void add_zonal(Totals<V> &t, const V &np1, const V &cg, const V &pnm, const V &dnm)
{
    t.x = t.x + dnm * cg;
    t.z = t.z - (np1 * cg) * pnm;
}

// The term of order m > 0 of degree n added to t, from P(n,m), dP(n,m), the
// scaled coefficients cg = g (a/r)^(n+2), ch = h (a/r)^(n+2) and np1 = n + 1.
template <class V, class Source, bool Pole, class Rates>
TELLUSYN_INLINE void add_term(Totals<V> &t, const Series<V, Source, Rates> &s, const Rows<V> &r,
                              int m, const V &np1, const V &cg, const V &ch, const V &pnm,
                              const V &dnm)
{
    const V cosm = r.cosm[m], sinm = r.sinm[m];
    const V cc = cg * cosm + ch * sinm;
    const V cy = cg * sinm - ch * cosm;
    t.x = t.x + cc * dnm;
    t.z = t.z - (np1 * cc) * pnm;
    // m P(n,m) / sin t, or at the pole its limit dP(n,m)/dt cos t
    const V q = ((cy * LEGENDRE_ORDERS[m]) * pnm) / s.divisor;
    if (Pole)
        t.y = (s.off_pole ? q : (cy * dnm) * s.cth) + t.y;
    else
        t.y = q + t.y;
}

// The terms of order m of degree n, entries G + m and H + m of the blocks
// (G, H: g(n,0) and h(n,0)), added to each set of sums.
template <class V, class Source, bool Pole, class Rates>
TELLUSYN_INLINE void add_terms(Series<V, Source, Rates> &s, const Rows<V> &r, int m, int G, int H,
                               const V &np1, const V &pnm, const V &dnm)
{
    add_term<V, Source, Pole, Rates>(s.field, s, r, m, np1, s.coefficients.scaled(G + m, s.aorn),
                                    s.coefficients.scaled(H + m, s.aorn), pnm, dnm);
    if (TELLUSYN_BOTH(Rates))
        add_term<V, Source, Pole, Rates>(s.rate, s, r, m, np1, s.rates.scaled(G + m, s.aorn),
                                        s.rates.scaled(H + m, s.aorn), pnm, dnm);
}

// The zonal term of degree n, entry G of the blocks, added to each set.
template <class V, class Source, class Rates>
TELLUSYN_INLINE void add_zonals(Series<V, Source, Rates> &s, int G, const V &np1, const V &pnm,
                                const V &dnm)
{
    add_zonal(s.field, np1, s.coefficients.scaled(G, s.aorn), pnm, dnm);
    if (TELLUSYN_BOTH(Rates))
        add_zonal(s.rate, np1, s.rates.scaled(G, s.aorn), pnm, dnm);
}

// Degree 1: P(1,0) = (kc cos t) P(0,0) - P(0,0) kb, with kc = 1 and kb = 0
// (for m = n-1, P(n-1,0) stands where P(n-2,n-1) would), and P(1,1) =
// sin t, dP(1,1) = cos t; then its terms (g(1,0), g(1,1), h(1,1) at 0, 1, 2).
template <class V, class Source, bool Pole, class Rates>
TELLUSYN_INLINE void add_degree_1(Series<V, Source, Rates> &s, Rows<V> &r)
{
    const V *p0 = r.p[0], *d0 = r.d[0];
    V *p = r.p[1], *d = r.d[1];
    const double kc = legendre_kc[1][0], kb = legendre_kb[1][0];
    const V np1 = splat<V>(2.0);
    s.aorn = s.aorn * s.aor;  // (a/r)^3
    V p10, d10;
    legendre_term(kc, kb, s.sth, s.cth, p0[0], d0[0], p0[0], d0[0], p10, d10);
    p[0] = p10;
    d[0] = d10;
    add_zonals(s, 0, np1, p10, d10);
    p[1] = s.sth;
    d[1] = s.cth;
    add_terms<V, Source, Pole, Rates>(s, r, 1, 0, 1, np1, s.sth, s.cth);
}

// Degree n >= 2: its Legendre values by the recurrences, and its terms
// added to the sums in the order m = 0..n.
template <class V, class Source, bool Pole, class Rates, int n>
TELLUSYN_INLINE void add_degree(Series<V, Source, Rates> &s, Rows<V> &r)
{
    enum { S = n % 2 };
    V *p = r.p[S], *d = r.d[S];                  // P(n-2,m), then P(n,m)
    const V *p1 = r.p[1 - S], *d1 = r.d[1 - S];  // P(n-1,m)
    const double *kc = legendre_kc[n], *kb = legendre_kb[n];
    const double ks = legendre_ks[n];
    const V np1 = splat<V>(1.0 + (double)n);  // n + 1
    s.aorn = s.aorn * s.aor;                  // (a/r)^(n+2)
    // g(n,m) at G + m of the mixed block, h(n,m) at H + m
    enum { G = g_index(n, 0), H = h_index(n, 0) };
    // m = 0: P(n,0) = (kc cos t) P(n-1,0) - P(n-2,0) kb; cc = g
    const V p0 = p1[0], d0 = d1[0];
    {
        V pnm, dnm;
        legendre_term(kc[0], kb[0], s.sth, s.cth, p0, d0, p[0], d[0], pnm, dnm);
        p[0] = pnm;
        d[0] = dnm;
        add_zonals(s, G, np1, pnm, dnm);
    }
    // 0 < m < n: P(n,m) = (kc cos t) P(n-1,m) - P(n-2,m) kb; for m = n-1,
    // P(n-1,0) stands where P(n-2,n-1) would, and kb = 0
    p[n - 1] = p0;
    d[n - 1] = d0;
    TELLUSYN_UNROLL(1)
    for (int m = 1; m < n; ++m) {
        V pnm, dnm;
        legendre_term(kc[m], kb[m], s.sth, s.cth, p1[m], d1[m], p[m], d[m], pnm, dnm);
        p[m] = pnm;
        d[m] = dnm;
        add_terms<V, Source, Pole, Rates>(s, r, m, G, H, np1, pnm, dnm);
    }
    // m = n: P(n,n) = (ks sin t) P(n-1,n-1)
    V pnn, dnn;
    legendre_diagonal(ks, s.sth, s.cth, p1[n - 1], d1[n - 1], pnn, dnn);
    p[n] = pnn;
    d[n] = dnn;
    add_terms<V, Source, Pole, Rates>(s, r, n, G, H, np1, pnn, dnn);
}

// Degrees n to last.
template <class V, class Source, bool Pole, class Rates, int n, int last, bool past = (n > last)>
struct Degrees {
    static TELLUSYN_INLINE void add(Series<V, Source, Rates> &s, Rows<V> &r)
    {
        add_degree<V, Source, Pole, Rates, n>(s, r);
        Degrees<V, Source, Pole, Rates, n + 1, last>::add(s, r);
    }
};

template <class V, class Source, bool Pole, class Rates, int n, int last>
struct Degrees<V, Source, Pole, Rates, n, last, true> {
    static TELLUSYN_INLINE void add(Series<V, Source, Rates> &, Rows<V> &) {}
};

// The sums of lanes whose blocks are of degree 10 taken at degree 10 (in
// early), the others' at degree 13.
template <class V>
TELLUSYN_INLINE void keep_early(const Place<V> &pl, const Totals<V> &early, Totals<V> &t)
{
    t.x = pl.early ? early.x : t.x;
    t.y = pl.early ? early.y : t.y;
    t.z = pl.early ? early.z : t.z;
}

// The series of the W points: x, y, z in the geocentric north-east-down
// frame, nT or nT/year, each lane to its own blocks' degree: of the
// coefficients (field), and of the rates (rate, unless NoRates) from the
// same Legendre values.
template <class V, class Source, bool Pole, class Rates>
TELLUSYN_INLINE void series_of_lanes(Rows<V> &r, const Source &coefficients, const Rates &rates,
                                     const Place<V> &pl, Totals<V> &field, Totals<V> &rate)
{
    // cos ml, sin ml by angle addition
    r.cosm[1] = pl.cl;
    r.sinm[1] = pl.sl;
    for (int m = 2; m <= MAX_DEGREE; ++m) {
        r.cosm[m] = r.cosm[m - 1] * pl.cl - r.sinm[m - 1] * pl.sl;
        r.sinm[m] = r.sinm[m - 1] * pl.cl + pl.sl * r.cosm[m - 1];
    }
    r.p[0][0] = splat<V>(1.0);  // P(0,0), dP(0,0)
    r.d[0][0] = splat<V>(0.0);
    Series<V, Source, Rates> s;
    s.coefficients = coefficients;
    s.rates = rates;
    s.sth = pl.sth;
    s.cth = pl.cth;
    s.divisor = pl.divisor;
    s.off_pole = pl.off_pole;
    s.aor = pl.aor;
    s.aorn = pl.aor * pl.aor;
    s.field.x = s.field.y = s.field.z = splat<V>(0.0);
    s.rate = s.field;
    add_degree_1<V, Source, Pole, Rates>(s, r);
    Degrees<V, Source, Pole, Rates, 2, EARLY_DEGREE>::add(s, r);
    field = s.field;
    rate = s.rate;
    if (!pl.to_13)
        return;
    Degrees<V, Source, Pole, Rates, EARLY_DEGREE + 1, MAX_DEGREE>::add(s, r);
    keep_early(pl, field, s.field);
    field = s.field;
    if (TELLUSYN_BOTH(Rates)) {
        keep_early(pl, rate, s.rate);
        rate = s.rate;
    }
}

// The series of the W points pt with the Rates of the secular variation
// (NoRates where Both is false), the main field's coefficients as the
// blocks and weights of the lanes allow: one mixed block (mx[0].mixed)
// where they share both and no lane is at the pole, else columns.
template <class V, class Rates>
TELLUSYN_INLINE void main_sums(const Points<V> &pt, const Place<V> &pl, bool pole, int degree,
                               bool same_blocks, bool same_weights, const Rates &rates,
                               Mixing<V> &mx, Rows<V> &rows, Totals<V> &field, Totals<V> &rate)
{
    if (same_blocks && same_weights) {
        mix_block(pt, pt.wa, pt.wb, mx);
        if (!pole) {
            series_of_lanes<V, OneBlock, false, Rates>(rows, OneBlock{mx.mixed}, rates, pl, field,
                                                       rate);
            return;
        }
        for (int c = 0; c < block_entries(degree); ++c)
            mx.columns[c] = splat<V>(mx.mixed[c]);
    } else {
        mix_columns(pt, pt.wa, pt.wb, same_blocks, degree, mx);
    }
    const LaneColumns<V> coefficients{mx.columns};
    if (!pole)
        series_of_lanes<V, LaneColumns<V>, false, Rates>(rows, coefficients, rates, pl, field, rate);
    else
        series_of_lanes<V, LaneColumns<V>, true, Rates>(rows, coefficients, rates, pl, field, rate);
}

// The series of the W points pt: the main field's into field, and with
// Both the secular variation's into rate, its blocks mixed into mx[1]: one
// mixed block where the lanes share blocks and weights and none is at the
// pole (the weights of a pair of blocks are the same at every date, so
// this is the rule), else columns, as the main field's.
template <class V, bool Both>
TELLUSYN_INLINE void sums_of(const Points<V> &pt, const Place<V> &pl, bool pole, int degree,
                             Mixing<V> (&mx)[2], Rows<V> &rows, Totals<V> &field, Totals<V> &rate)
{
    enum { W = Lanes<V>::WIDTH };
    bool same_blocks = true, same_weights = true, same_rates = true;
    for (int l = 0; l < W; ++l) {
        same_blocks = same_blocks && pt.a[l] == pt.a[0];
        same_weights = same_weights && pt.wa[l] == pt.wa[0] && pt.wb[l] == pt.wb[0];
        if (Both)
            same_rates = same_rates && pt.rate_wa[l] == pt.rate_wa[0]
                         && pt.rate_wb[l] == pt.rate_wb[0];
    }
    if (!Both) {
        main_sums(pt, pl, pole, degree, same_blocks, same_weights, NoRates(), mx[0], rows, field,
                  rate);
        return;
    }
    if (same_blocks && same_rates && !pole) {
        mix_block(pt, pt.rate_wa, pt.rate_wb, mx[1]);
        main_sums(pt, pl, pole, degree, same_blocks, same_weights, OneBlock{mx[1].mixed}, mx[0],
                  rows, field, rate);
        return;
    }
    // columns for both (the main field's are never one block here)
    mix_columns(pt, pt.rate_wa, pt.rate_wb, same_blocks, degree, mx[1]);
    main_sums(pt, pl, pole, degree, same_blocks, false, LaneColumns<V>{mx[1].columns}, mx[0],
              rows, field, rate);
}

// The field of the W points pt: x, y, z and f in results[0..3] (with Both,
// those of the secular variation in results[4..7]).
template <class V, bool Both>
TELLUSYN_INLINE void field_of(const Points<V> &pt, bool geocentric, Mixing<V> (&mx)[2],
                              Rows<V> &rows, V (&results)[8])
{
    enum { W = Lanes<V>::WIDTH };
    int degree = EARLY_DEGREE;
    double early[W];
    for (int l = 0; l < W; ++l) {
        degree = pt.degree[l] > degree ? pt.degree[l] : degree;
        early[l] = pt.degree[l] == EARLY_DEGREE ? 1.0 : 0.0;
    }
    // the geocentric radius, and the rotation to the geodetic frame
    Place<V> pl;
    pl.sth = load<V>(pt.sth);
    pl.cth = load<V>(pt.cth);
    pl.sl = load<V>(pt.sl);
    pl.cl = load<V>(pt.cl);
    V rad, crot, srot;
    if (geocentric) {
        rad = load<V>(pt.alt);
        crot = splat<V>(1.0);
        srot = splat<V>(0.0);
    } else {
        geodetic_to_geocentric<IgrfEllipsoid>(load<V>(pt.alt), pl.sth, pl.cth, rad, crot, srot);
    }
    pl.aor = RREF / rad;
    pl.off_pole = pl.sth != splat<V>(0.0);
    pl.divisor = pl.off_pole ? pl.sth : splat<V>(1.0);
    pl.early = load<V>(early) != splat<V>(0.0);
    pl.to_13 = degree == MAX_DEGREE;
    bool pole = false;
    for (int l = 0; l < W; ++l)
        pole = pole || pl.sth[l] == 0.0;

    Totals<V> field, rate;
    sums_of<V, Both>(pt, pl, pole, degree, mx, rows, field, rate);
    results[1] = field.y;
    rotate_back(field.x, field.y, field.z, crot, srot, results[0], results[2], results[3]);
    if (Both) {
        results[5] = rate.y;
        rotate_back(rate.x, rate.y, rate.z, crot, srot, results[4], results[6], results[7]);
    }
}

// The field at n points, a chunk at a time, W points of a chunk at a time:
// with Both the main field and the secular variation, else the one isv
// says.
template <class V, bool Both>
TELLUSYN_INLINE void field_at_points_of(const Generation &g, int32_t isv, bool geocentric,
                                        ptrdiff_t n, char *const *args, const ptrdiff_t *steps)
{
    enum { W = Lanes<V>::WIDTH, OUTPUTS = Both ? 8 : 4 };
    Mixing<V> mx[2];
    mx[0].a = mx[1].a = 0;
    Rows<V> rows;
    uint16_t order[CHUNK];
    Angle angles[2] = {{0, false, 0.0, 0.0}, {0, false, 0.0, 0.0}};
    for (ptrdiff_t base = 0; base < n; base += CHUNK) {
        const int accepted = sort_chunk(g, isv, OUTPUTS, args, steps, base,
                                        n - base < CHUNK ? (int)(n - base) : (int)CHUNK, order);
        for (int j = 0; j < accepted; j += W) {
            Points<V> pt;
            read_points<V, Both>(g, isv, args, steps, base, order + j,
                                 accepted - j < W ? accepted - j : (int)W, angles, pt);
            V results[8];
            field_of<V, Both>(pt, geocentric, mx, rows, results);
            TELLUSYN_UNROLL(8)
            for (int k = 0; k < OUTPUTS; ++k) {
                double out[W];
                memcpy(out, &results[k], sizeof out);
                for (int l = 0; l < pt.count; ++l)
                    write_output(args, steps, k, pt.at[l], out[l]);
            }
        }
    }
}

// The kernel of the outputs asked for.
template <class V>
TELLUSYN_INLINE void points_of(const Generation &g, PointsOutputs outputs, bool geocentric,
                               ptrdiff_t n, char *const *args, const ptrdiff_t *steps)
{
    if (outputs == FIELD_AND_RATE)
        field_at_points_of<V, true>(g, 0, geocentric, n, args, steps);
    else
        field_at_points_of<V, false>(g, outputs == SECULAR_VARIATION ? 1 : 0, geocentric, n, args,
                                     steps);
}

}  // namespace
}  // namespace igrf_points

using namespace igrf_points;

// The kernel on every path (dispatch.h).
TELLUSYN_ON_EVERY_PATH(void, field_at_points,
                       (const Generation &g, PointsOutputs outputs, bool geocentric, ptrdiff_t n,
                        char *const *args, const ptrdiff_t *steps),
                       points_of<V>(g, outputs, geocentric, n, args, steps))

void field_at_points(const Generation &g, PointsOutputs outputs, bool geocentric, ptrdiff_t n,
                     char *const *args, const ptrdiff_t *steps)
{
    if (n <= 0)
        return;
    PointsPath path = __atomic_load_n(&chosen_points_path, __ATOMIC_RELAXED);
    if (__builtin_expect(!path, 0))
        path = choose_points_path();
    path(g, outputs, geocentric, n, args, steps);
}
