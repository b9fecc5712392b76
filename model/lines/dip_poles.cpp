// The dip poles by Newton's method, compiled: every date's iteration in
// one batch, each step one call of the model's own kernel for the points
// of every date not yet converged (igrf_points.cpp, wmm_points.cpp: the
// field's bits, on the SIMD path dispatch.cpp chose).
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
// same kernel call) at a date's first step and again until a step is
// shorter than CHORD_FROM degrees, then kept (chord steps, one point per
// date): the last Jacobian is taken within CHORD_FROM of the pole.  A step is capped to MAX_STEP
// degrees.  A date has converged when its step is below TOLERANCE and at
// most CONTRACTION times the step before it: the iteration then contracts
// by q <= 1/2, and the error left after that last step (which is taken) is
// at most q / (1 - q) <= 1 times it, below TOLERANCE.  Or when two steps
// in a row are below TOLERANCE: steps that no longer contract are the
// rounding of the field (about 1e-14 degrees), and the root is that near.
//
// Many dates start from the poles of pilot dates between them, found
// first (the same way: pilots of pilots, until TOP_PILOTS or fewer are
// left, which start from the start positions with their Jacobians taken):
// pilots at most PILOT_SPACING years or twice the dates' mean spacing
// apart, whichever is wider.  Each date starts from the pilots' poles
// about it by cubic Hermite interpolation in the year (their positions and
// rates); where a pilot was not found, from its own start.  That changes
// the steps a date takes, never the criterion above, so that a date's
// pole is its root to TOLERANCE alone or among others.
// The rates come from the secular variation by the implicit function
// theorem: d(u, v)/dt = -J^-1 d(B_u, B_v)/dt, J the last Jacobian.
#include "floating_point.h"

#include "dip_poles.h"

#include <math.h>

#include <algorithm>
#include <vector>

#include "igrf_points.h"

namespace {

constexpr double STEP = 1e-4;          // degrees: the Jacobian's difference step (about 11 m)
constexpr double MAX_STEP = 5.0;       // degrees: the longest Newton step taken
constexpr double TOLERANCE = 1e-9;     // degrees: the step below which a pole may have converged
constexpr double CONTRACTION = 0.5;    // the largest ratio of that step to the one before
constexpr double CHORD_FROM = 1e-5;    // degrees: after a step shorter, the Jacobian is kept
constexpr double PILOT_SPACING = 1.0;  // years: the least spacing of pilot dates
constexpr size_t TOP_PILOTS = 4;       // dates found without pilots, at most
constexpr double DEGREES = 180.0 / 3.141592653589793;  // degrees per radian

// One date's search: its year, where it is, its Jacobian (row-major,
// nT/degree) and whether to take it again at the next step, its last step
// (degrees; NaN before the first), whether it is still sought, and once
// found, its rate (degrees/year).
struct Search {
    double year, u, v, j[4], last, du, dv;
    bool fresh, active;
};

// Latitude and longitude (degrees) of the tangent frame's (u, v);
// longitude 0 at the pole itself.
void latlon(double u, double v, double sigma, double &lat, double &lon)
{
    const double s = hypot(u, v);
    lat = sigma * (90.0 - s);
    lon = s == 0.0 ? 0.0 : atan2(v, u) * DEGREES;
}

// The points of one kernel call, the cosine and sine of their longitudes,
// the field there, and the count of points evaluated by every call so far.
struct Points {
    std::vector<double> date, colat, elong, cos_lon, sin_lon, x, y, z, f;
    ptrdiff_t &evaluated;

    explicit Points(ptrdiff_t &counted) : evaluated(counted) {}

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
        latlon(u, v, sigma, lat, lon);
        const double s = hypot(u, v);
        date.push_back(year);
        colat.push_back(90.0 - lat);
        elong.push_back(lon);
        cos_lon.push_back(s == 0.0 ? 1.0 : u / s);
        sin_lon.push_back(s == 0.0 ? 0.0 : v / s);
    }
    // The main field (or with sv, the secular variation) at the points,
    // height km above WGS84.
    void evaluate(const FieldModel &m, bool sv, double height)
    {
        const ptrdiff_t n = (ptrdiff_t)date.size();
        evaluated += n;
        x.resize(n);
        y.resize(n);
        z.resize(n);
        f.resize(n);
        if (n == 0)
            return;
        char *args[8] = {(char *)date.data(), (char *)&height, (char *)colat.data(),
                         (char *)elong.data(), (char *)x.data(), (char *)y.data(),
                         (char *)z.data(), (char *)f.data()};
        const ptrdiff_t s = sizeof(double);
        const ptrdiff_t steps[8] = {s, 0, s, s, s, s, s, s};
        if (m.igrf)
            field_at_points(*m.igrf, sv ? SECULAR_VARIATION : MAIN_FIELD, false, n, args, steps);
        else
            wmm_field_at_points(*m.wmm, sv ? SECULAR_VARIATION : MAIN_FIELD, false, n, args, steps);
    }
};

// (B_u, B_v) of point k of the call (its longitude's cosine and sine from
// u and v: the same to rounding, and H = 0 in any frame).
void horizontal(const Points &p, size_t k, double sigma, double &bu, double &bv)
{
    const double c = p.cos_lon[k], s = p.sin_lon[k];
    bu = -sigma * (p.x[k] * c + p.y[k] * s);
    bv = -p.x[k] * s + p.y[k] * c;
}

// J^-1 (a, b) by Cramer's rule.
void solve(const double *j, double a, double b, double &du, double &dv)
{
    const double det = j[0] * j[3] - j[1] * j[2];
    du = (j[3] * a - j[1] * b) / det;
    dv = (j[0] * b - j[2] * a) / det;
}

// Newton's method for every active search, at most iterations steps; the
// searches still active after them have not converged.
void newton(const FieldModel &m, double height, double sigma, int iterations,
            std::vector<Search> &searches, ptrdiff_t &evaluated)
{
    Points p(evaluated);
    std::vector<size_t> which;
    for (int it = 0; it < iterations; ++it) {
        p.clear();
        which.clear();
        for (size_t k = 0; k < searches.size(); ++k) {
            const Search &s = searches[k];
            if (!s.active)
                continue;
            which.push_back(k);
            p.add(s.year, s.u, s.v, sigma);
            if (s.fresh) {  // the Jacobian taken again: the two neighbours
                p.add(s.year, s.u + STEP, s.v, sigma);
                p.add(s.year, s.u, s.v + STEP, sigma);
            }
        }
        if (which.empty())
            return;
        p.evaluate(m, false, height);
        size_t at = 0;
        for (size_t k : which) {
            Search &s = searches[k];
            double bu, bv;
            horizontal(p, at++, sigma, bu, bv);
            if (s.fresh) {
                double bu1, bv1, bu2, bv2;
                horizontal(p, at++, sigma, bu1, bv1);
                horizontal(p, at++, sigma, bu2, bv2);
                s.j[0] = (bu1 - bu) / STEP;
                s.j[2] = (bv1 - bv) / STEP;
                s.j[1] = (bu2 - bu) / STEP;
                s.j[3] = (bv2 - bv) / STEP;
            }
            double du, dv;
            solve(s.j, bu, bv, du, dv);
            const double size = hypot(du, dv);
            const double scale = size > MAX_STEP ? MAX_STEP / size : 1.0;
            s.u -= scale * du;  // the last step too
            s.v -= scale * dv;
            if (size < TOLERANCE && (size <= CONTRACTION * s.last || s.last < TOLERANCE))
                s.active = false;  // (never at the first step: last is NaN)
            s.last = size;
            s.fresh = size >= CHORD_FROM;
        }
    }
}

// A search of year from (lat, lon), its Jacobian to be taken.
Search started(double year, double lat, double lon, double sigma)
{
    const double s0 = 90.0 - sigma * lat;
    Search s;
    s.year = year;
    s.u = s0 * cos(lon / DEGREES);
    s.v = s0 * sin(lon / DEGREES);
    s.j[0] = s.j[1] = s.j[2] = s.j[3] = NAN;
    s.last = NAN;
    s.fresh = true;
    s.active = true;
    return s;
}

// The rates d(u, v)/dt of the searches found, from the secular variation
// there (NaN for the others).
void rates(const FieldModel &m, double height, double sigma, std::vector<Search> &searches,
           ptrdiff_t &evaluated)
{
    Points p(evaluated);
    for (const Search &s : searches)
        if (!s.active)
            p.add(s.year, s.u, s.v, sigma);
    p.evaluate(m, true, height);
    size_t at = 0;
    for (Search &s : searches) {
        s.du = s.dv = NAN;
        if (s.active)
            continue;
        double ru, rv;
        horizontal(p, at++, sigma, ru, rv);
        solve(s.j, ru, rv, s.du, s.dv);
        s.du = -s.du;
        s.dv = -s.dv;
    }
}

// The searches started from the pilots' poles about them, by cubic
// Hermite interpolation in the year of their positions and rates.
void interpolate(const std::vector<Search> &pilots, std::vector<Search> &searches)
{
    size_t i = 0;
    for (Search &s : searches) {
        while (i + 2 < pilots.size() && pilots[i + 1].year < s.year)
            ++i;
        const Search &a = pilots[i], &b = pilots[i + 1 < pilots.size() ? i + 1 : i];
        const double h = b.year - a.year;
        const double t = h > 0.0 ? (s.year - a.year) / h : 0.0;
        const double t1 = 1.0 - t;
        const double pa = (1.0 + 2.0 * t) * t1 * t1, ra = h * t * t1 * t1;
        const double pb = t * t * (3.0 - 2.0 * t), rb = -h * t * t * t1;
        if (h > 0.0) {
            s.u = pa * a.u + ra * a.du + pb * b.u + rb * b.du;
            s.v = pa * a.v + ra * a.dv + pb * b.v + rb * b.dv;
        } else {  // one pilot: its pole and rate
            s.u = a.u + (s.year - a.year) * a.du;
            s.v = a.v + (s.year - a.year) * a.dv;
        }
    }
}

// The dip poles of the searches, sorted by year and started from their
// start positions: from pilots between them where they are more than
// TOP_PILOTS, or else from those starts.
void find(const FieldModel &m, double height, double sigma, int iterations,
          std::vector<Search> &searches, ptrdiff_t &evaluated)
{
    const size_t n = searches.size();
    if (n > TOP_PILOTS) {
        const double low = searches.front().year, span = searches.back().year - low;
        const double spacing = std::max(PILOT_SPACING, 2.0 * span / (double)(n - 1));
        const size_t count = (size_t)ceil(span / spacing) + 1;
        std::vector<Search> pilots;
        size_t next = 0;  // the first date at or after each pilot, to start from
        for (size_t i = 0; i < count; ++i) {
            const double t = count == 1 ? low : low + span * ((double)i / (double)(count - 1));
            while (next + 1 < n && searches[next].year < t)
                ++next;
            Search s = searches[next];
            s.year = t;
            pilots.push_back(s);
        }
        find(m, height, sigma, iterations, pilots, evaluated);
        rates(m, height, sigma, pilots, evaluated);
        bool all = true;
        for (const Search &s : pilots)
            all = all && !s.active;
        if (all)
            interpolate(pilots, searches);
    }
    newton(m, height, sigma, iterations, searches, evaluated);
}

}  // namespace

ptrdiff_t dip_poles(const FieldModel &model, ptrdiff_t n, const double *years, double height,
                    double sigma, const double *start_lat, const double *start_lon, int iterations,
                    double *lat, double *lon, double *dlat, double *dlon, unsigned char *found)
{
    ptrdiff_t evaluated = 0;
    std::vector<size_t> dated;  // the dates that are numbers, in order of year
    for (ptrdiff_t k = 0; k < n; ++k)
        if (years[k] == years[k])
            dated.push_back((size_t)k);
    std::stable_sort(dated.begin(), dated.end(),
                     [years](size_t a, size_t b) { return years[a] < years[b]; });
    std::vector<Search> searches;
    for (size_t k : dated)
        searches.push_back(started(years[k], start_lat[k], start_lon[k], sigma));
    find(model, height, sigma, iterations, searches, evaluated);
    rates(model, height, sigma, searches, evaluated);
    for (ptrdiff_t k = 0; k < n; ++k) {
        lat[k] = lon[k] = dlat[k] = dlon[k] = NAN;
        found[k] = 1;
    }
    for (size_t i = 0; i < searches.size(); ++i) {
        const Search &s = searches[i];
        const size_t k = dated[i];
        if (s.active) {
            found[k] = 0;
            continue;
        }
        latlon(s.u, s.v, sigma, lat[k], lon[k]);
        const double r = hypot(s.u, s.v);
        if (r == 0.0) {  // at the geographic pole the longitude's rate has no meaning
            dlat[k] = -sigma * hypot(s.du, s.dv);
        } else {
            dlat[k] = -sigma * ((s.u * s.du + s.v * s.dv) / r);
            dlon[k] = ((s.u * s.dv - s.v * s.du) / (r * r)) * DEGREES;
        }
    }
    return evaluated;
}
