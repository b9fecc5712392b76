// The dip poles, compiled: Newton's method at fixed dates (nodes) of each
// block of the model that holds a date asked for, and each date given the
// block's interpolant through them; every kernel call is one of the
// model's own (igrf_points.cpp, wmm_points.cpp: the field's bits, on the
// SIMD path dispatch.cpp chose), for the points of every search at once.
//
// A pole is sought in its tangent frame: u = s cos(lon), v = s sin(lon),
// s the angular distance from the geographic pole, degrees (90 - lat in
// the north, 90 + lat in the south), where the horizontal field has the
// components
//
//   B_u = -sigma (X cos lon + Y sin lon),  B_v = -X sin lon + Y cos lon
//
// (sigma = 1 in the north, -1 in the south), with no singularity at the
// pole.  The Jacobian J = d(B_u, B_v)/d(u, v) is taken by forward
// differences of STEP degrees (the point and its two neighbours in the
// same kernel call) at a search's first step and again until a step is
// shorter than CHORD_FROM degrees, then kept (chord steps, one point per
// step).  A step is capped to MAX_STEP degrees.  A search has converged
// when its step is below its tolerance and at most CONTRACTION times the
// step before it: the iteration then contracts by q <= 1/2, and the error
// left after that last step (which is taken) is at most q / (1 - q) <= 1
// times it.  Or when two steps in a row are below the tolerance: steps
// that no longer contract are the rounding of the field (about 1e-14
// degrees), and the root is that near.  The rates come from the secular
// variation by the implicit function theorem: d(u, v)/dt = -J^-1
// d(B_u, B_v)/dt, J the last Jacobian, the secular variation taken with
// the field at the point of the last (chord) step, within the tolerance of
// the root, or else at the root.
//
// Within a block (synthesis.h's select_blocks: an IGRF generation's span
// between two epochs, or from its last epoch to its last date; a World
// Magnetic Model's five years) the coefficients are linear in the date, so
// that the pole's path is an analytic function of it.  The block's nodes
// are the NODES[0] Chebyshev points of its span, solved in order of date to
// NODE_TOLERANCE, the first from the date's geomagnetic pole, the next from
// the cubic Hermite extrapolation of the two before (their positions and
// rates).  The Chebyshev series through the nodes' positions, and that
// through their rates, are the block's interpolant; it is checked at
// CHECK_POINTS dates of the span by a Newton step from the interpolated
// position (J of the nearest node): every step no longer than
// CHECK_TOLERANCE.  Where the check fails, NODES[1] nodes are taken the
// same way; where it fails again, each date of the block is its own
// Newton search (to TOLERANCE, from its geomagnetic pole).  A block's
// interpolant depends on the model, height, sigma and block alone, so that
// a date's pole does not depend on the other dates.
#include "floating_point.h"

#include "dip_poles.h"

#include <math.h>

#include <vector>

#include "igrf_points.h"
#include "low_degree.h"
#include "synthesis.h"
#include "wmm_layout.h"

namespace {

constexpr double STEP = 1e-4;       // degrees: the Jacobian's difference step (about 11 m)
constexpr double MAX_STEP = 5.0;    // degrees: the longest Newton step taken
constexpr double TOLERANCE = 1e-9;  // degrees: a date's own search, the step to converge below
constexpr double NODE_TOLERANCE = 1e-11;  // degrees: a node's
constexpr double CONTRACTION = 0.5;       // the largest ratio of that step to the one before
constexpr double CHORD_FROM = 1e-5;       // degrees: after a step shorter, the Jacobian is kept
constexpr int NODES[2] = {12, 24};  // a block's Chebyshev nodes, then again where its check fails
constexpr double CHECK_TOLERANCE = 1e-11;  // degrees: the longest Newton step at a check date
// The check dates, as x in [-1, 1] over the block's span: its start, its
// middle and just before its end (the end itself is the next block's).
constexpr double CHECK_POINTS[3] = {-1.0, 0.0, 1.0 - 1e-4};
constexpr double PI = 3.141592653589793;
constexpr double DEGREES = 180.0 / PI;  // degrees per radian

// One search: its year, where it is, its Jacobian (row-major, nT/degree)
// and whether to take it again at the next step, its last step (degrees;
// NaN before the first), whether it is still sought, and once found, its
// rate (degrees/year) and whether that has been taken.
struct Search {
    double year, u, v, j[4], last, du, dv;
    bool fresh, active, rated;
};

// The radians per degree of the model's kernels, by which they turn a
// longitude into the angle of their sines and cosines: pi/180 in single
// precision for an IGRF generation (synthesis.h's KRAD), in double for the
// World Magnetic Model's kind (wmm_layout.h).  The tangent frame's angle is
// the kernels' own, so that the field is smooth in (u, v) across the
// antimeridian too (with KRAD, longitudes 180 and -180 are 2.8e-6 degrees
// of the kernels' angle apart).
double radians_per_degree(const FieldModel &m)
{
    return m.igrf ? KRAD : wmm_layout::RADIANS_PER_DEGREE;
}

// Latitude and longitude (degrees) of the tangent frame's (u, v),
// longitude 0 at the pole itself: the longitude the kernels take to the
// frame's angle, which beyond the antimeridian is up to 1.4e-6 degrees
// outside [-180, 180] with KRAD.
void latlon(double u, double v, double sigma, double radians, double &lat, double &lon)
{
    const double s = hypot(u, v);
    lat = sigma * (90.0 - s);
    lon = s == 0.0 ? 0.0 : atan2(v, u) / radians;
}

// The points of one kernel call, the cosine and sine of their longitudes,
// the field there, and the count of points evaluated by every call so far.
struct Points {
    std::vector<double> date, colat, elong, cos_lon, sin_lon, x, y, z, f, sx, sy, sz, sf;
    const double radians;  // per degree of longitude, the kernels'
    ptrdiff_t &evaluated;

    Points(const FieldModel &m, ptrdiff_t &counted)
        : radians(radians_per_degree(m)), evaluated(counted)
    {
    }

    void clear()
    {
        date.clear();
        colat.clear();
        elong.clear();
        cos_lon.clear();
        sin_lon.clear();
    }
    // The point of the tangent frame's (u, v) at year.
    void add(double year, double u, double v, double sigma)
    {
        double lat, lon;
        latlon(u, v, sigma, radians, lat, lon);
        const double s = hypot(u, v);
        date.push_back(year);
        colat.push_back(90.0 - lat);
        elong.push_back(lon);
        cos_lon.push_back(s == 0.0 ? 1.0 : u / s);
        sin_lon.push_back(s == 0.0 ? 0.0 : v / s);
    }
    // The outputs (in x, y, z, f; with FIELD_AND_RATE the secular
    // variation in sx, sy, sz, sf) at the points, height km above WGS84.
    void evaluate(const FieldModel &m, PointsOutputs outputs, double height)
    {
        const ptrdiff_t n = (ptrdiff_t)date.size();
        evaluated += n;
        std::vector<double> *const out[8] = {&x, &y, &z, &f, &sx, &sy, &sz, &sf};
        char *args[12] = {(char *)date.data(), (char *)&height, (char *)colat.data(),
                          (char *)elong.data()};
        for (int i = 0; i < 8; ++i) {
            out[i]->resize(i < 4 || outputs == FIELD_AND_RATE ? n : 0);
            args[4 + i] = (char *)out[i]->data();
        }
        if (n == 0)
            return;
        const ptrdiff_t s = sizeof(double);
        const ptrdiff_t steps[12] = {s, 0, s, s, s, s, s, s, s, s, s, s};
        if (m.igrf)
            field_at_points(*m.igrf, outputs, false, n, args, steps);
        else
            wmm_field_at_points(*m.wmm, outputs, false, n, args, steps);
    }
};

// J^-1 (a, b) by Cramer's rule.
void solve(const double *j, double a, double b, double &du, double &dv)
{
    const double det = j[0] * j[3] - j[1] * j[2];
    du = (j[3] * a - j[1] * b) / det;
    dv = (j[0] * b - j[2] * a) / det;
}

// (B_u, B_v) of point k of the call (its longitude's cosine and sine from
// u and v: the same to rounding, and H = 0 in any frame), of the main
// field, or with sv of the secular variation taken with it.
void horizontal(const Points &p, size_t k, double sigma, double &bu, double &bv, bool sv = false)
{
    const double c = p.cos_lon[k], s = p.sin_lon[k];
    const double x = sv ? p.sx[k] : p.x[k], y = sv ? p.sy[k] : p.y[k];
    bu = -sigma * (x * c + y * s);
    bv = -x * s + y * c;
}

// The rate -J^-1 (a, b) of a search found, from the secular variation
// (a, b) of the horizontal field.
void rate(Search &s, double a, double b)
{
    solve(s.j, a, b, s.du, s.dv);
    s.du = -s.du;
    s.dv = -s.dv;
    s.rated = true;
}

// Newton's method for every active search, at most iterations steps, to
// the tolerance (degrees); the searches still active after them have not
// converged.  A chord step's point takes the secular variation with the
// field, and where that step converges, the rate is taken from it (the
// point is within the tolerance of the root).
void newton(const FieldModel &m, double height, double sigma, int iterations, double tolerance,
            std::vector<Search> &searches, ptrdiff_t &evaluated)
{
    Points fresh(m, evaluated), chord(m, evaluated);
    std::vector<size_t> which;
    for (int it = 0; it < iterations; ++it) {
        fresh.clear();
        chord.clear();
        which.clear();
        for (size_t k = 0; k < searches.size(); ++k) {
            const Search &s = searches[k];
            if (!s.active)
                continue;
            which.push_back(k);
            if (s.fresh) {  // the Jacobian taken again: the two neighbours
                fresh.add(s.year, s.u, s.v, sigma);
                fresh.add(s.year, s.u + STEP, s.v, sigma);
                fresh.add(s.year, s.u, s.v + STEP, sigma);
            } else {
                chord.add(s.year, s.u, s.v, sigma);
            }
        }
        if (which.empty())
            return;
        fresh.evaluate(m, MAIN_FIELD, height);
        chord.evaluate(m, FIELD_AND_RATE, height);
        size_t at_fresh = 0, at_chord = 0;
        for (size_t k : which) {
            Search &s = searches[k];
            double bu, bv;
            if (s.fresh) {
                double bu1, bv1, bu2, bv2;
                horizontal(fresh, at_fresh++, sigma, bu, bv);
                horizontal(fresh, at_fresh++, sigma, bu1, bv1);
                horizontal(fresh, at_fresh++, sigma, bu2, bv2);
                s.j[0] = (bu1 - bu) / STEP;
                s.j[2] = (bv1 - bv) / STEP;
                s.j[1] = (bu2 - bu) / STEP;
                s.j[3] = (bv2 - bv) / STEP;
            } else {
                horizontal(chord, at_chord, sigma, bu, bv);
            }
            double du, dv;
            solve(s.j, bu, bv, du, dv);
            const double size = hypot(du, dv);
            const double scale = size > MAX_STEP ? MAX_STEP / size : 1.0;
            s.u -= scale * du;  // the last step too
            s.v -= scale * dv;
            if (size < tolerance && (size <= CONTRACTION * s.last || s.last < tolerance)) {
                s.active = false;  // (never at the first step: last is NaN)
                if (!s.fresh) {
                    double ru, rv;
                    horizontal(chord, at_chord, sigma, ru, rv, true);
                    rate(s, ru, rv);
                }
            }
            at_chord += !s.fresh;
            s.last = size;
            s.fresh = size >= CHORD_FROM;
        }
    }
}

// A search of year from the tangent frame's (u, v), its Jacobian to be
// taken.
Search started(double year, double u, double v)
{
    Search s;
    s.year = year;
    s.u = u;
    s.v = v;
    s.j[0] = s.j[1] = s.j[2] = s.j[3] = NAN;
    s.last = s.du = s.dv = NAN;
    s.fresh = true;
    s.active = true;
    s.rated = false;
    return s;
}

// A search of year from its geomagnetic pole of sign sigma: the direction
// -sigma (g11, h11, g10), its geocentric latitude taken for the start.
Search from_geomagnetic_pole(const FieldModel &m, double year, double sigma)
{
    double c[LOW_DEGREE_TERMS], rate[LOW_DEGREE_TERMS];
    if (m.igrf)
        igrf_low_degree(*m.igrf, year, c, rate);
    else
        wmm_low_degree(*m.wmm, year, c, rate);
    const double s0 = 90.0 - sigma * atan2(-sigma * c[0], hypot(c[1], c[2])) * DEGREES;
    const double lon = atan2(-sigma * c[2], -sigma * c[1]);
    return started(year, s0 * cos(lon), s0 * sin(lon));
}

// The rates d(u, v)/dt of the searches found and not yet rated, from the
// secular variation there (NaN for the searches not found).
void rates(const FieldModel &m, double height, double sigma, std::vector<Search> &searches,
           ptrdiff_t &evaluated)
{
    Points p(m, evaluated);
    for (const Search &s : searches)
        if (!s.active && !s.rated)
            p.add(s.year, s.u, s.v, sigma);
    p.evaluate(m, SECULAR_VARIATION, height);
    size_t at = 0;
    for (Search &s : searches) {
        if (s.active) {
            s.du = s.dv = NAN;
        } else if (!s.rated) {
            double ru, rv;
            horizontal(p, at++, sigma, ru, rv);
            rate(s, ru, rv);
        }
    }
}

// The block of the model's mixing that a date is in (select_blocks for an
// IGRF generation: its number of 5-year steps, or last_count() for the
// secular variation's; 0 for the World Magnetic Model's kind), or -1 for a
// date outside the model's dates.
int block_of(const FieldModel &m, double year)
{
    if (m.wmm)
        return year >= m.wmm->low_date && year <= m.wmm->high_date ? 0 : -1;
    const Generation &g = *m.igrf;
    if (!(year >= g.low_date && year <= g.high_date))
        return -1;
    const ptrdiff_t start = select_blocks(g, 0, year).a - g.coefficients;
    for (int i = 0; i <= g.last_count(); ++i)
        if (g.block_start(i) == start)
            return i;
    return -1;
}

// The dates a block spans: an epoch to the next, the last epoch to the
// last date, a World Magnetic Model's dates.
void span_of(const FieldModel &m, int block, double &low, double &high)
{
    if (m.wmm) {
        low = m.wmm->low_date;
        high = m.wmm->high_date;
    } else if (block == m.igrf->last_count()) {
        low = m.igrf->last_epoch;
        high = m.igrf->high_date;
    } else {
        low = m.igrf->first_epoch + Generation::spacing() * block;
        high = low + Generation::spacing();
    }
}

int block_count(const FieldModel &m) { return m.wmm ? 1 : m.igrf->last_count() + 1; }

// The Chebyshev coefficients a of the values f at the nodes x_k = -cos(pi
// (2k + 1) / 2N), k = 0..N-1.
void fit(const std::vector<double> &x, const std::vector<double> &f, std::vector<double> &a)
{
    const size_t n = x.size();
    a.assign(n, 0.0);
    for (size_t k = 0; k < n; ++k) {
        double previous = 1.0, t = x[k];  // T_0 and T_1 at x_k
        a[0] += f[k];
        for (size_t j = 1; j < n; ++j) {
            a[j] += f[k] * t;
            const double next = 2.0 * x[k] * t - previous;
            previous = t;
            t = next;
        }
    }
    a[0] /= (double)n;
    for (size_t j = 1; j < n; ++j)
        a[j] *= 2.0 / (double)n;
}

// The Chebyshev series a at x, by Clenshaw's recurrence.
double series(const std::vector<double> &a, double x)
{
    double b1 = 0.0, b2 = 0.0;
    for (size_t j = a.size() - 1; j >= 1; --j) {
        const double b = a[j] + 2.0 * x * b1 - b2;
        b2 = b1;
        b1 = b;
    }
    return a[0] + x * b1 - b2;
}

// A block's pole path: the Chebyshev series of u, v and their rates in x
// = (2 t - low - high) / (high - low), and whether it passed its check.
struct Interpolant {
    int block;
    double low, high;
    std::vector<double> x;  // the nodes
    std::vector<Search> nodes;
    std::vector<double> u, v, du, dv;
    bool ok;

    double at(double year) const { return (2.0 * year - low - high) / (high - low); }
    double date(double xk) const { return 0.5 * (low + high) + 0.5 * (high - low) * xk; }
    // The position and rate at year.
    void evaluate(double year, Search &s) const
    {
        const double xk = at(year);
        s.u = series(u, xk);
        s.v = series(v, xk);
        s.du = series(du, xk);
        s.dv = series(dv, xk);
    }
};

// The start of node k of an interpolant from the nodes before it.
Search node_start(const FieldModel &m, const Interpolant &p, size_t k, double sigma)
{
    const double year = p.date(p.x[k]);
    if (k == 0)
        return from_geomagnetic_pole(m, year, sigma);
    const Search &b = p.nodes[k - 1];
    if (k == 1)
        return started(year, b.u + (year - b.year) * b.du, b.v + (year - b.year) * b.dv);
    const Search &a = p.nodes[k - 2];  // cubic Hermite, extrapolated beyond b
    const double h = b.year - a.year, t = (year - a.year) / h, t1 = 1.0 - t;
    const double pa = (1.0 + 2.0 * t) * t1 * t1, ra = h * t * t1 * t1;
    const double pb = t * t * (3.0 - 2.0 * t), rb = -h * t * t * t1;
    return started(year, pa * a.u + ra * a.du + pb * b.u + rb * b.du,
                   pa * a.v + ra * a.dv + pb * b.v + rb * b.dv);
}

// The interpolants of the blocks, of count nodes each, solved node by node
// (each node of every block in one batch), fitted and checked.
void build(const FieldModel &m, double height, double sigma, int iterations, size_t count,
           std::vector<Interpolant> &blocks, ptrdiff_t &evaluated)
{
    for (Interpolant &p : blocks) {
        span_of(m, p.block, p.low, p.high);
        p.ok = p.high > p.low;
        p.x.resize(count);
        p.nodes.clear();
        for (size_t k = 0; k < count; ++k) {
            p.x[k] = -cos(PI * (double)(2 * k + 1) / (double)(2 * count));
            p.ok = p.ok && block_of(m, p.date(p.x[k])) == p.block;
        }
    }
    std::vector<Search> batch;
    for (size_t k = 0; k < count; ++k) {
        batch.clear();
        for (const Interpolant &p : blocks)
            if (p.ok)
                batch.push_back(node_start(m, p, k, sigma));
        newton(m, height, sigma, iterations, NODE_TOLERANCE, batch, evaluated);
        rates(m, height, sigma, batch, evaluated);
        size_t at = 0;
        for (Interpolant &p : blocks) {
            if (!p.ok)
                continue;
            const Search &s = batch[at++];
            p.ok = !s.active;
            p.nodes.push_back(s);
        }
    }
    std::vector<double> f(count);
    std::vector<Interpolant *> fitted_blocks;
    Points check(m, evaluated);
    for (Interpolant &p : blocks) {
        if (!p.ok)
            continue;
        fitted_blocks.push_back(&p);
        std::vector<double> *const fitted[4] = {&p.u, &p.v, &p.du, &p.dv};
        for (int c = 0; c < 4; ++c) {
            for (size_t k = 0; k < count; ++k) {
                const Search &s = p.nodes[k];
                f[k] = c == 0 ? s.u : c == 1 ? s.v : c == 2 ? s.du : s.dv;
            }
            fit(p.x, f, *fitted[c]);
        }
        for (double xc : CHECK_POINTS) {
            const double year = p.date(xc);
            p.ok = p.ok && block_of(m, year) == p.block;
            check.add(year, series(p.u, xc), series(p.v, xc), sigma);
        }
    }
    check.evaluate(m, MAIN_FIELD, height);
    size_t at = 0;
    for (Interpolant *fitted : fitted_blocks) {
        Interpolant &p = *fitted;
        for (double xc : CHECK_POINTS) {
            size_t nearest = 0;
            for (size_t k = 1; k < count; ++k)
                if (fabs(p.x[k] - xc) < fabs(p.x[nearest] - xc))
                    nearest = k;
            double bu, bv, du, dv;
            horizontal(check, at++, sigma, bu, bv);
            solve(p.nodes[nearest].j, bu, bv, du, dv);
            p.ok = p.ok && hypot(du, dv) <= CHECK_TOLERANCE;
        }
    }
}

}  // namespace

ptrdiff_t dip_poles(const FieldModel &model, ptrdiff_t n, const double *years, double height,
                    double sigma, int iterations, double *lat, double *lon, double *dlat,
                    double *dlon, unsigned char *found)
{
    ptrdiff_t evaluated = 0;
    std::vector<int> block(n);
    std::vector<char> wanted(block_count(model), 0);
    for (ptrdiff_t k = 0; k < n; ++k) {
        block[k] = block_of(model, years[k]);
        if (block[k] >= 0)
            wanted[block[k]] = 1;
    }
    std::vector<Interpolant> built, retried;
    std::vector<int> made(wanted.size(), -1);  // each block's interpolant in built
    for (size_t b = 0; b < wanted.size(); ++b)
        if (wanted[b]) {
            made[b] = (int)built.size();
            built.push_back(Interpolant());
            built.back().block = (int)b;
        }
    build(model, height, sigma, iterations, NODES[0], built, evaluated);
    for (const Interpolant &p : built)
        if (!p.ok) {
            retried.push_back(Interpolant());
            retried.back().block = p.block;
        }
    build(model, height, sigma, iterations, NODES[1], retried, evaluated);
    for (const Interpolant &p : retried)
        built[made[p.block]] = p;
    std::vector<Search> searches;  // a date of each block not built: its own search
    std::vector<ptrdiff_t> searched;
    for (ptrdiff_t k = 0; k < n; ++k)
        if (block[k] >= 0 && !built[made[block[k]]].ok) {
            searches.push_back(from_geomagnetic_pole(model, years[k], sigma));
            searched.push_back(k);
        }
    newton(model, height, sigma, iterations, TOLERANCE, searches, evaluated);
    rates(model, height, sigma, searches, evaluated);
    size_t next = 0;
    for (ptrdiff_t k = 0; k < n; ++k) {
        lat[k] = lon[k] = dlat[k] = dlon[k] = NAN;
        found[k] = years[k] != years[k];
        if (block[k] < 0)
            continue;
        Search s;
        const Interpolant &p = built[made[block[k]]];
        if (p.ok)
            p.evaluate(years[k], s);
        else if ((s = searches[next++]).active)
            continue;
        found[k] = 1;
        latlon(s.u, s.v, sigma, radians_per_degree(model), lat[k], lon[k]);
        const double r = hypot(s.u, s.v);
        if (r == 0.0) {  // at the geographic pole the longitude's rate has no meaning
            dlat[k] = -sigma * hypot(s.du, s.dv);
        } else {
            dlat[k] = -sigma * ((s.u * s.du + s.v * s.dv) / r);
            dlon[k] = ((s.u * s.dv - s.v * s.du) / (r * r)) / radians_per_degree(model);
        }
    }
    return evaluated;
}
