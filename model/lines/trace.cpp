// Field lines (trace.h): the integration, the stop surface, the apex and
// the conversions of the positions, written once for every kind of model
// (the field is the model's own kernel, trace.h's TraceField).  Each line
// is one direction from one start; the lines of a call advance one stage
// per call of the kernel, over all of them still active, and everything
// else is done line by line, each operation one IEEE double operation in
// the order written (floating_point.h), sin, cos, atan2 and sqrt libm's.
#include "floating_point.h"

#include "trace.h"

#include <math.h>

namespace {

// km: the reference radius of the IGRF's expansion; a line reaching beyond
// ESCAPE_RADII of it from the centre has escaped.
constexpr double EARTH_RADIUS = 6371.2;
constexpr double ESCAPE_RADII = 100.0;
constexpr double ESCAPE_DISTANCE = ESCAPE_RADII * EARTH_RADIUS;
// km: the default tolerance of each step's local error (the largest
// component of the difference of the pair's two solutions).
constexpr double TOLERANCE = 1e-3;
// Attempted steps (accepted or not) in each direction, by default, before a
// line is given up as "too many steps".
constexpr long MAX_STEPS = 5000;
// km: the first step's length, and the longest step.
constexpr double FIRST_STEP = 50.0;
constexpr double LONGEST_STEP = 20000.0;
// The step controller: h * min(GROWTH, max(SHRINK, SAFETY (tol / err)^(1/5))).
constexpr double SAFETY = 0.9;
constexpr double SHRINK = 0.2;
constexpr double GROWTH = 5.0;
// WGS84: a = 6378.137 km, 1/f = 298.257223563.
constexpr double WGS84_A = 6378.137;
constexpr double WGS84_F = 1.0 / 298.257223563;
// Iterations of the geodetic latitude (geodetic_of): each divides its error
// by about 1/e^2 = 150, from under 0.004 rad; five leave under 1e-13 rad
// (the height's error is of the second order in it).
constexpr int GEODETIC_ITERATIONS = 5;
// Newton's iterations of the fifth root (fifth_root).
constexpr int ROOT_NEWTON_ITERATIONS = 8;
constexpr double PI = 3.141592653589793;
constexpr double RADIANS = PI / 180.0;
constexpr double DEGREES = 180.0 / PI;
// km: the stop surface and the apex are located to this along the line.
constexpr double LOCATED = 1e-9;
// The most iterations of the root-finder (root): a bound, never reached in
// practice (the Illinois method converges superlinearly).
constexpr int ROOT_ITERATIONS = 100;

// Dormand-Prince 5(4) (Hairer, Norsett and Wanner, Solving Ordinary
// Differential Equations I, section II.6): the nodes C, the matrix A (row
// i holds i weights), the fifth-order weights B (A's seventh row: first
// same as last), the fourth-order B*, the error weights E = B - B* and the
// continuous extension's D.
constexpr int STAGES = 7;
const double C[STAGES] = {0.0, 1.0 / 5, 3.0 / 10, 4.0 / 5, 8.0 / 9, 1.0, 1.0};
const double A[STAGES][STAGES - 1] = {
    {},
    {1.0 / 5},
    {3.0 / 40, 9.0 / 40},
    {44.0 / 45, -56.0 / 15, 32.0 / 9},
    {19372.0 / 6561, -25360.0 / 2187, 64448.0 / 6561, -212.0 / 729},
    {9017.0 / 3168, -355.0 / 33, 46732.0 / 5247, 49.0 / 176, -5103.0 / 18656},
    {35.0 / 384, 0.0, 500.0 / 1113, 125.0 / 192, -2187.0 / 6784, 11.0 / 84}};
const double B[STAGES] = {35.0 / 384,     0.0, 500.0 / 1113, 125.0 / 192, -2187.0 / 6784,
                          11.0 / 84,      0.0};
const double B_STAR[STAGES] = {5179.0 / 57600,     0.0,           7571.0 / 16695, 393.0 / 640,
                               -92097.0 / 339200, 187.0 / 2100, 1.0 / 40};
const double E[STAGES] = {71.0 / 57600,      0.0,         -71.0 / 16695, 71.0 / 1920,
                          -17253.0 / 339200, 22.0 / 525, -1.0 / 40};
const double D[STAGES] = {-12715105075.0 / 11282082432, 0.0,
                          87487479700.0 / 32700410799,  -10690763975.0 / 1880347072,
                          701980252875.0 / 199316789632, -1453857185.0 / 822651844,
                          69997945.0 / 29380423};

typedef double Vec[3];

// NumPy's minimum and maximum: NaN if either is.
inline double least(double a, double b) { return a != a ? a : (b != b ? b : (b < a ? b : a)); }
inline double greatest(double a, double b) { return a != a ? a : (b != b ? b : (b > a ? b : a)); }

// q^(1/5) for positive q (inf and NaN pass through), in the four operations
// only: q = m 2^e by frexp (exact), e = 5a + b with 0 <= b < 5, c = m 2^b in
// [0.5, 16), and q^(1/5) = 2^a c^(1/5), c^(1/5) by Newton's method on t^5 =
// c from t0 = 1 + (c - 1) / 5 (within 2e-14 of q^(1/5) relative).
double fifth_root(double q)
{
    if (!(q > 0.0 && q <= 1.7976931348623157e308))
        return q;
    int e;
    const double m = frexp(q, &e);
    const int a = e >= 0 ? e / 5 : -((-e + 4) / 5);
    const double c = ldexp(m, e - 5 * a);
    double t = 1.0 + (c - 1.0) / 5.0;
    for (int i = 0; i < ROOT_NEWTON_ITERATIONS; ++i) {
        const double t2 = t * t;
        t = t - (t2 * t2 * t - c) / (5.0 * (t2 * t2));
    }
    return ldexp(t, a);
}

// out = y + h (w1 k1 + w2 k2 + ...), the sum in the order of the stages,
// the zero weights left out; y null for 0 (0 + the product).
void combination(const double *y, double h, const double *weights, int count, const Vec *k,
                 Vec out)
{
    for (int c = 0; c < 3; ++c) {
        double total = 0.0;
        bool first = true;
        for (int i = 0; i < count; ++i) {
            if (weights[i] == 0.0)
                continue;
            const double term = weights[i] * k[i][c];
            total = first ? term : total + term;
            first = false;
        }
        out[c] = (y ? y[c] : 0.0) + h * total;
    }
}

struct Ellipsoid {
    double a, e2;  // km; e^2 = f (2 - f)
};

// The sine s and cosine c of the geodetic latitude, and the height (km
// above the ellipsoid), of ECEF y: by GEODETIC_ITERATIONS of (c, s) = (p, z
// + e^2 N s) / |(p, z + e^2 N s)|, N = a / sqrt(1 - e^2 s^2), from (p (1 -
// e^2), z) normalised; then h = p c + z s - a sqrt(1 - e^2 s^2).
void geodetic_of(const Vec y, const Ellipsoid &e, double &s, double &c, double &height)
{
    const double p = sqrt(y[0] * y[0] + y[1] * y[1]);
    const double z = y[2];
    const double u = p * (1.0 - e.e2);
    double norm = sqrt(u * u + z * z);
    s = z / norm;
    c = u / norm;
    for (int i = 0; i < GEODETIC_ITERATIONS; ++i) {
        const double root = sqrt(1.0 - (e.e2 * s) * s);
        const double v = z + (e.e2 * (e.a / root)) * s;
        norm = sqrt(p * p + v * v);
        s = v / norm;
        c = p / norm;
    }
    height = (p * c + z * s) - e.a * sqrt(1.0 - (e.e2 * s) * s);
}

double height_of(const Vec y, const Ellipsoid &e)
{
    double s, c, height;
    geodetic_of(y, e, s, c, height);
    return height;
}

// The ellipsoid's normal at y, of geodetic latitude sine s and cosine c:
// (c cos lon, c sin lon, s).
void normal_of(const Vec y, double s, double c, Vec normal)
{
    const double p = sqrt(y[0] * y[0] + y[1] * y[1]);
    normal[0] = p == 0.0 ? 0.0 : c * (y[0] / p);
    normal[1] = p == 0.0 ? 0.0 : c * (y[1] / p);
    normal[2] = s;
}

// The unit normal of the ellipsoid through y, and its height.
double normal_and_height(const Vec y, const Ellipsoid &e, Vec normal)
{
    double s, c, height;
    geodetic_of(y, e, s, c, height);
    normal_of(y, s, c, normal);
    return height;
}

double along(const Vec normal, const Vec direction)
{
    return (normal[0] * direction[0] + normal[1] * direction[1]) + normal[2] * direction[2];
}

double radius(const Vec y) { return sqrt((y[0] * y[0] + y[1] * y[1]) + y[2] * y[2]); }

// ECEF (km) of lat, lon (degrees) and height (km) as the settings read them:
// geodetic, or geocentric latitude and radius.
void ecef_of(double lat, double lon, double height, bool geocentric, const Ellipsoid &e, Vec y)
{
    const double phi = lat * RADIANS, lam = lon * RADIANS;
    if (geocentric) {
        const double across = height * cos(phi);
        y[0] = across * cos(lam);
        y[1] = across * sin(lam);
        y[2] = height * sin(phi);
        return;
    }
    const double s = sin(phi), c = cos(phi);
    const double n = e.a / sqrt(1.0 - (e.e2 * s) * s);
    const double across = (n + height) * c;
    y[0] = across * cos(lam);
    y[1] = across * sin(lam);
    y[2] = (n * (1.0 - e.e2) + height) * s;
}

// lat, lon (degrees), height (km) of ECEF y as the settings read them.
void out_of(const Vec y, bool geocentric, const Ellipsoid &e, double out[3])
{
    if (geocentric) {
        out[0] = atan2(y[2], sqrt(y[0] * y[0] + y[1] * y[1])) * DEGREES;
        out[1] = atan2(y[1], y[0]) * DEGREES;
        out[2] = radius(y);
        return;
    }
    double s, c;
    geodetic_of(y, e, s, c, out[2]);
    out[0] = atan2(s, c) * DEGREES;
    out[1] = atan2(y[1], y[0]) * DEGREES;
}

// The continuous extension of a step, y0 + c1 t + c2 t^2 + c3 t^3 + c4 t^4,
// t the fraction of the step.
struct Polynomial {
    Vec c[5];

    Polynomial(const Vec y0, const Vec y1, const Vec *k, double h)
    {
        Vec r5;
        combination(nullptr, h, D, STAGES, k, r5);
        for (int j = 0; j < 3; ++j) {
            const double r2 = y1[j] - y0[j];
            const double r3 = h * k[0][j] - r2;
            const double r4 = r2 - h * k[6][j] - r3;
            c[0][j] = y0[j];
            c[1][j] = r2 + r3;
            c[2][j] = (r4 - r3) + r5[j];
            c[3][j] = -r4 - (r5[j] + r5[j]);
            c[4][j] = r5[j];
        }
    }

    void at(double t, Vec y) const
    {
        for (int j = 0; j < 3; ++j)
            y[j] = c[0][j] + t * (c[1][j] + t * (c[2][j] + t * (c[3][j] + t * c[4][j])));
    }

    void slope_at(double t, Vec d) const
    {
        for (int j = 0; j < 3; ++j)
            d[j] = c[1][j] + t * (2.0 * c[2][j] + t * (3.0 * c[3][j] + t * (4.0 * c[4][j])));
    }
};

// A root of function in [low, high] with f_low >= 0 > f_high, by the
// Illinois method (false position, the value at an end kept twice halved),
// until |f| <= LOCATED or the bracket is under LOCATED km long (h: the
// step's length, km).
template <class Function>
double root(const Function &function, double low, double high, double f_low, double f_high,
            double h)
{
    double x = high;
    int side = 0;
    for (int i = 0; i < ROOT_ITERATIONS; ++i) {
        x = low + (high - low) * (f_low / (f_low - f_high));
        if (!(x > low && x < high))
            x = 0.5 * (low + high);
        const double fx = function(x);
        if (fx >= 0.0) {
            low = x;
            f_low = fx;
            if (side == 1)
                f_high = 0.5 * f_high;
            side = 1;
        } else {
            high = x;
            f_high = fx;
            if (side == -1)
                f_low = 0.5 * f_low;
            side = -1;
        }
        if (fabs(fx) <= LOCATED || (high - low) * h <= LOCATED)
            break;
    }
    return x;
}

// One direction from one start, and what its following has found.
struct Line {
    double years, sigma, stop;  // stop: the stop surface's height (or radius)
    bool at_stop;               // the start is on the stop surface
    bool downward;              // sigma chosen at the start: the height falls
    Vec start;
    // the state
    Vec y;
    double s, h, slope;
    long steps;
    Vec k[STAGES];
    // the results
    Vec end;
    double length;
    Vec apex;
    double apex_height;
    signed char status;
    std::vector<double> *path;  // where not null: s, x, y, z of each accepted step's end
};

// What follow does with the lines: to their stop surfaces (tracing), or to
// their first apex (apex only, sigma chosen at the start).
enum Goal { TO_THE_STOP, TO_THE_APEX };

class Follower {
  public:
    Follower(const TraceField &field, const TraceSettings &settings)
        : field_(field), settings_(settings),
          ellipsoid_{settings.a, settings.f * (2.0 - settings.f)}
    {
    }

    const Ellipsoid &ellipsoid() const { return ellipsoid_; }

    void follow(std::vector<Line> &lines, Goal goal);

  private:
    void directions(const std::vector<Line *> &lines, int stage);
    void start(Line &line, Goal goal, std::vector<Line *> &active);
    bool step(Line &line, Goal goal);
    double stop_value(const Vec y, double stop) const;
    double apex_in(const Polynomial &poly, double h, double theta_end, Line &line) const;

    const TraceField field_;
    const TraceSettings settings_;
    const Ellipsoid ellipsoid_;
    std::vector<double> points_, inputs_[4], outputs_[4];
};

// k[stage] = sigma B / |B| of each line at its points_ (3 a line): one
// call of the model's kernel over them all.
void Follower::directions(const std::vector<Line *> &lines, int stage)
{
    const ptrdiff_t n = static_cast<ptrdiff_t>(lines.size());
    for (int i = 0; i < 4; ++i) {
        inputs_[i].resize(n);
        outputs_[i].resize(n);
    }
    for (ptrdiff_t j = 0; j < n; ++j) {
        const double x = points_[3 * j], y = points_[3 * j + 1], z = points_[3 * j + 2];
        const double across = sqrt(x * x + y * y);
        inputs_[0][j] = lines[j]->years;
        inputs_[1][j] = sqrt(across * across + z * z);
        inputs_[2][j] = atan2(across, z) * DEGREES;
        inputs_[3][j] = atan2(y, x) * DEGREES;
    }
    char *args[8];
    ptrdiff_t steps[8];
    for (int i = 0; i < 4; ++i) {
        args[i] = reinterpret_cast<char *>(inputs_[i].data());
        args[4 + i] = reinterpret_cast<char *>(outputs_[i].data());
        steps[i] = steps[4 + i] = sizeof(double);
    }
    if (n)
        field_.loop(args, &n, steps, field_.data);
    for (ptrdiff_t j = 0; j < n; ++j) {
        const double x = points_[3 * j], y = points_[3 * j + 1], z = points_[3 * j + 2];
        const double across = sqrt(x * x + y * y);
        const double r = inputs_[1][j];
        const double north = outputs_[0][j], east = outputs_[1][j], down = outputs_[2][j],
                     f = outputs_[3][j];
        const bool on_axis = across == 0.0;
        const double cos_lon = on_axis ? 1.0 : x / across;
        const double sin_lon = on_axis ? 0.0 : y / across;
        const double sin_colat = across / r, cos_colat = z / r;
        // B = north (-e_theta) + east e_lon + down (-e_r)
        const double horizontal = north * cos_colat + down * sin_colat;
        const double sigma = lines[j]->sigma;
        double *k = lines[j]->k[stage];
        k[0] = (-horizontal * cos_lon - east * sin_lon) / f * sigma;
        k[1] = (-horizontal * sin_lon + east * cos_lon) / f * sigma;
        k[2] = (north * sin_colat - down * cos_colat) / f * sigma;
    }
}

// The stop surface's g(y): the height above the ellipsoid (or, geocentric,
// the distance from the centre) less the stop height.
double Follower::stop_value(const Vec y, double stop) const
{
    return (settings_.geocentric ? radius(y) : height_of(y, ellipsoid_)) - stop;
}

// The state of a line whose k[0] is the field's direction at its start
// (for the goal TO_THE_APEX, along +B); into active if it is to be
// followed.
void Follower::start(Line &line, Goal goal, std::vector<Line *> &active)
{
    for (int j = 0; j < 3; ++j) {
        line.y[j] = line.start[j];
        line.apex[j] = line.start[j];
        line.end[j] = NAN;
    }
    line.length = NAN;
    line.s = 0.0;
    line.h = FIRST_STEP;
    line.steps = 0;
    line.status = TRACE_OK;
    Vec normal;
    line.apex_height = normal_and_height(line.start, ellipsoid_, normal);
    if (goal == TO_THE_APEX) {
        const double rate = along(normal, line.k[0]);
        if (rate == 0.0)
            return;  // the start is the apex
        if (rate < 0.0) {
            line.sigma = -1.0;
            for (int j = 0; j < 3; ++j)
                line.k[0][j] = -line.k[0][j];
        }
        line.slope = along(normal, line.k[0]);
        active.push_back(&line);
        return;
    }
    if (settings_.geocentric)
        line.slope = ((line.y[0] * line.k[0][0] + line.y[1] * line.k[0][1])
                      + line.y[2] * line.k[0][2])
                     / radius(line.y);
    else
        line.slope = along(normal, line.k[0]);
    if (line.downward && line.slope > 0.0) {
        line.sigma = -line.sigma;
        for (int j = 0; j < 3; ++j)
            line.k[0][j] = -line.k[0][j];
        line.slope = -line.slope;
    }
    const double g = line.at_stop ? 0.0 : stop_value(line.y, line.stop);
    if (g < 0.0) {
        line.status = TRACE_BELOW_STOP;
    } else if (line.at_stop && line.slope <= 0.0) {
        for (int j = 0; j < 3; ++j)
            line.end[j] = line.start[j];
        line.length = 0.0;
    } else {
        active.push_back(&line);
    }
}

// The highest point of the step's continuous extension on [0, theta_end],
// where the height's derivative (the normal's component of the extension's)
// falls through 0; kept as the line's apex if higher than the highest yet.
double Follower::apex_in(const Polynomial &poly, double h, double theta_end, Line &line) const
{
    const Ellipsoid &e = ellipsoid_;
    auto rate = [&poly, &e](double theta) {
        Vec y, d, normal;
        poly.at(theta, y);
        poly.slope_at(theta, d);
        normal_and_height(y, e, normal);
        return along(normal, d);
    };
    const double f_low = greatest(rate(0.0), 0.0), f_high = least(rate(theta_end), -0.0);
    const double theta = root(rate, 0.0, theta_end, f_low, f_high, h);
    Vec point;
    poly.at(theta, point);
    const double height = height_of(point, e);
    if (height > line.apex_height) {
        for (int j = 0; j < 3; ++j)
            line.apex[j] = point[j];
        line.apex_height = height;
    }
    return theta;
}

// The rest of the line's step once its seven stages are in k: accepted or
// not, the stop surface, the apex, the next step.  Returns whether the line
// goes on.
bool Follower::step(Line &line, Goal goal)
{
    const double h = line.h;
    Vec y1, error;
    combination(line.y, h, B, STAGES, line.k, y1);
    combination(nullptr, h, E, STAGES, line.k, error);
    const double e0 = fabs(error[0]), e1 = fabs(error[1]), e2 = fabs(error[2]);
    const double err = greatest(greatest(e0, e1), e2);
    line.steps += 1;
    double factor = err > 0.0 ? SAFETY * fifth_root(settings_.tolerance / err) : GROWTH;
    const bool accepted = err <= settings_.tolerance;
    factor = least(accepted ? GROWTH : 1.0, greatest(SHRINK, factor));
    if (factor != factor)
        factor = SHRINK;
    // the surface's normal at y1 (the radial direction for a geocentric stop
    // sphere), and g(y1) where there is a stop surface
    Vec normal1;
    double g1 = 0.0;
    if (goal == TO_THE_APEX) {
        normal_and_height(y1, ellipsoid_, normal1);
    } else if (settings_.geocentric) {
        const double r = radius(y1);
        g1 = r - line.stop;
        for (int j = 0; j < 3; ++j)
            normal1[j] = y1[j] / r;
    } else {
        g1 = normal_and_height(y1, ellipsoid_, normal1) - line.stop;
    }
    const bool crossed = goal == TO_THE_STOP && accepted && g1 < 0.0;
    double theta_end = 1.0;
    const Polynomial poly(line.y, y1, line.k, h);
    if (crossed) {
        auto value = [this, &poly, &line](double theta) {
            Vec y;
            poly.at(theta, y);
            return stop_value(y, line.stop);
        };
        theta_end = root(value, 0.0, 1.0, greatest(value(0.0), 0.0), value(1.0), h);
    }
    const double slope1 = along(normal1, line.k[6]);
    const bool rising =
        accepted && line.slope > 0.0 && (slope1 <= 0.0 || (goal == TO_THE_STOP && crossed));
    if (rising)
        apex_in(poly, h, theta_end, line);
    if (line.path && accepted) {
        Vec reached;
        poly.at(theta_end, reached);
        line.path->push_back(line.s + theta_end * h);
        line.path->insert(line.path->end(), reached, reached + 3);
    }
    const bool ended = goal == TO_THE_STOP ? crossed : rising;
    if (crossed) {
        poly.at(theta_end, line.end);
        line.length = line.s + theta_end * h;
    }
    const bool escaped = accepted && !crossed && radius(y1) > ESCAPE_DISTANCE;
    if (escaped)
        line.status = TRACE_ESCAPED;
    const bool exhausted = !ended && !escaped && line.steps >= settings_.max_steps;
    if (exhausted)
        line.status = TRACE_TOO_MANY_STEPS;
    if (accepted) {
        for (int j = 0; j < 3; ++j) {
            line.y[j] = y1[j];
            line.k[0][j] = line.k[6][j];
        }
        line.s = line.s + h;
        line.slope = slope1;
    }
    line.h = least(h * factor, LONGEST_STEP);
    return !(ended || escaped || exhausted);
}

void Follower::follow(std::vector<Line> &lines, Goal goal)
{
    std::vector<Line *> all, active;
    for (Line &line : lines)
        all.push_back(&line);
    points_.resize(3 * all.size());
    for (size_t j = 0; j < all.size(); ++j)
        for (int c = 0; c < 3; ++c)
            points_[3 * j + c] = all[j]->start[c];
    directions(all, 0);
    for (Line *line : all)
        start(*line, goal, active);
    while (!active.empty()) {
        for (int i = 1; i < STAGES; ++i) {
            points_.resize(3 * active.size());
            for (size_t j = 0; j < active.size(); ++j)
                combination(active[j]->y, active[j]->h, A[i], i, active[j]->k, &points_[3 * j]);
            directions(active, i);
        }
        size_t kept = 0;
        for (Line *line : active)
            if (step(*line, goal))
                active[kept++] = line;
        active.resize(kept);
    }
    for (Line &line : lines) {
        if (line.status != TRACE_OK) {
            for (int j = 0; j < 3; ++j)
                line.end[j] = line.apex[j] = NAN;
            line.length = line.apex_height = NAN;
        }
    }
}

// A line from a start, ECEF, in direction sigma (+1 or -1; 0 for the
// direction in which the height falls at the start, +1 where it neither
// rises nor falls).
Line line_from(const Vec start, double years, double sigma, double stop, bool at_stop)
{
    Line line;
    line.years = years;
    line.sigma = sigma == 0.0 ? 1.0 : sigma;
    line.downward = sigma == 0.0;
    line.stop = stop;
    line.at_stop = at_stop;
    for (int j = 0; j < 3; ++j)
        line.start[j] = start[j];
    line.path = nullptr;
    return line;
}

// The lines of n starts to their stop surfaces, one way each: sigma[i]
// (+1, -1 or 0, line_from's), or the one sigma given where sigma is null;
// appended to lines.
void one_way(const Follower &follower, const TraceSettings &settings, ptrdiff_t n,
             const double *const in[5], const double *sigma, double one_sigma,
             std::vector<Line> &lines)
{
    for (ptrdiff_t i = 0; i < n; ++i) {
        Vec start;
        ecef_of(in[1][i], in[2][i], in[3][i], settings.geocentric, follower.ellipsoid(), start);
        lines.push_back(line_from(start, in[0][i], sigma ? sigma[i] : one_sigma, in[4][i],
                                  in[3][i] == in[4][i]));
    }
}

// The two lines (north, south) of each of n starts: the north ones, then
// the south ones.
std::vector<Line> both_ways(const Follower &follower, const TraceSettings &settings, ptrdiff_t n,
                            const double *const in[5])
{
    std::vector<Line> lines;
    lines.reserve(2 * n);
    one_way(follower, settings, n, in, nullptr, 1.0, lines);
    one_way(follower, settings, n, in, nullptr, -1.0, lines);
    return lines;
}

// The end of start i's line as the settings read it (lat, lon, height):
// the start as given where its length is 0.
void end_of(const Line &line, const Follower &follower, const TraceSettings &settings,
            const double *const in[5], ptrdiff_t i, double out[3])
{
    if (line.length == 0.0) {
        for (int j = 0; j < 3; ++j)
            out[j] = in[1 + j][i];
    } else {
        out_of(line.end, settings.geocentric, follower.ellipsoid(), out);
    }
}

}  // namespace

#define TELLUSYN_CONSTANT(name) {#name, static_cast<double>(name)}
const TraceConstant TRACE_CONSTANTS[] = {
    TELLUSYN_CONSTANT(EARTH_RADIUS),  TELLUSYN_CONSTANT(ESCAPE_RADII),
    TELLUSYN_CONSTANT(ESCAPE_DISTANCE), TELLUSYN_CONSTANT(TOLERANCE),
    TELLUSYN_CONSTANT(MAX_STEPS),     TELLUSYN_CONSTANT(FIRST_STEP),
    TELLUSYN_CONSTANT(LONGEST_STEP),  TELLUSYN_CONSTANT(SAFETY),
    TELLUSYN_CONSTANT(SHRINK),        TELLUSYN_CONSTANT(GROWTH),
    TELLUSYN_CONSTANT(WGS84_A),       TELLUSYN_CONSTANT(WGS84_F),
    TELLUSYN_CONSTANT(GEODETIC_ITERATIONS), TELLUSYN_CONSTANT(LOCATED),
    TELLUSYN_CONSTANT(ROOT_ITERATIONS)};
#undef TELLUSYN_CONSTANT
const int TRACE_CONSTANT_COUNT = sizeof TRACE_CONSTANTS / sizeof TRACE_CONSTANTS[0];

const TraceTable TRACE_TABLES[] = {{"C", C, STAGES},          {"A", &A[0][0], STAGES * (STAGES - 1)},
                                   {"B", B, STAGES},          {"B_STAR", B_STAR, STAGES},
                                   {"E", E, STAGES},          {"D", D, STAGES}};
const int TRACE_TABLE_COUNT = sizeof TRACE_TABLES / sizeof TRACE_TABLES[0];

void trace_points(const TraceField &field, const TraceSettings &settings, ptrdiff_t n,
                  const double *const in[5], double *const out[TRACE_COLUMNS],
                  signed char *status)
{
    Follower follower(field, settings);
    std::vector<Line> lines = both_ways(follower, settings, n, in);
    follower.follow(lines, TO_THE_STOP);
    for (ptrdiff_t i = 0; i < n; ++i) {
        const Line &north = lines[i], &south = lines[n + i];
        const signed char worst = north.status != TRACE_OK ? north.status : south.status;
        status[i] = worst;
        double row[TRACE_COLUMNS];
        end_of(north, follower, settings, in, i, &row[0]);
        end_of(south, follower, settings, in, i, &row[3]);
        const Line &top = south.apex_height > north.apex_height ? south : north;
        out_of(top.apex, settings.geocentric, follower.ellipsoid(), &row[TRACE_APEX_LAT]);
        row[TRACE_APEX_HEIGHT] = top.apex_height;
        row[TRACE_NORTH_LENGTH] = north.length;
        row[TRACE_SOUTH_LENGTH] = south.length;
        for (int column = 0; column < TRACE_COLUMNS; ++column)
            out[column][i] = worst == TRACE_OK ? row[column] : NAN;
    }
}

void follow_points(const TraceField &field, const TraceSettings &settings, ptrdiff_t n,
                   const double *const in[6], double *const out[FOLLOW_COLUMNS],
                   signed char *status)
{
    Follower follower(field, settings);
    std::vector<Line> lines;
    lines.reserve(n);
    one_way(follower, settings, n, in, in[5], 0.0, lines);
    follower.follow(lines, TO_THE_STOP);
    for (ptrdiff_t i = 0; i < n; ++i) {
        double row[FOLLOW_COLUMNS];
        end_of(lines[i], follower, settings, in, i, row);
        row[FOLLOW_LENGTH] = lines[i].length;
        status[i] = lines[i].status;
        for (int column = 0; column < FOLLOW_COLUMNS; ++column)
            out[column][i] = lines[i].status == TRACE_OK ? row[column] : NAN;
    }
}

void apex_points(const TraceField &field, const TraceSettings &settings, ptrdiff_t n,
                 const double *const in[4], double *const out[3], signed char *status)
{
    Follower follower(field, settings);
    std::vector<Line> lines;
    lines.reserve(n);
    for (ptrdiff_t i = 0; i < n; ++i) {
        Vec start;
        ecef_of(in[1][i], in[2][i], in[3][i], settings.geocentric, follower.ellipsoid(), start);
        lines.push_back(line_from(start, in[0][i], 1.0, NAN, false));  // no stop surface
    }
    follower.follow(lines, TO_THE_APEX);
    for (ptrdiff_t i = 0; i < n; ++i) {
        double row[3];
        out_of(lines[i].apex, false, follower.ellipsoid(), row);
        row[2] = lines[i].apex_height;
        status[i] = lines[i].status;
        for (int j = 0; j < 3; ++j)
            out[j][i] = lines[i].status == TRACE_OK ? row[j] : NAN;
    }
}

int trace_path(const TraceField &field, const TraceSettings &settings, const double in[5],
               std::vector<double> out[4])
{
    Follower follower(field, settings);
    const double *const columns[5] = {&in[0], &in[1], &in[2], &in[3], &in[4]};
    std::vector<Line> lines = both_ways(follower, settings, 1, columns);
    std::vector<double> paths[2];
    for (int e = 0; e < 2; ++e)
        lines[e].path = &paths[e];
    follower.follow(lines, TO_THE_STOP);
    const int worst = lines[0].status > lines[1].status ? lines[0].status : lines[1].status;
    if (worst != TRACE_OK)
        return worst;
    const double south = lines[1].length;
    auto add = [&out, &settings, &follower](double s, const double *y) {
        double position[3];
        out_of(y, settings.geocentric, follower.ellipsoid(), position);
        for (int j = 0; j < 3; ++j)
            out[j].push_back(position[j]);
        out[3].push_back(s);
    };
    for (size_t at = paths[1].size(); at > 0; at -= 4)
        add(south - paths[1][at - 4], &paths[1][at - 3]);
    for (int j = 0; j < 3; ++j)
        out[j].push_back(in[1 + j]);  // the start, as given
    out[3].push_back(south);
    for (size_t at = 0; at < paths[0].size(); at += 4)
        add(south + paths[0][at], &paths[0][at + 1]);
    return TRACE_OK;
}
