"""The field-line tracer, transcribed plainly: one line at a time, one
point at a time, in Python floats and `math` (libm's sin, cos, atan2; sqrt
correctly rounded), every operation in the order docs/field-lines.md
writes it.  It defines the bits of tellusyn_array.trace, trace_path and
_trace.apex (model/lines/trace.cpp), which the tests hold to it.  The field is
the model's main-field geocentric ufunc called on one point, whose bits
are its kernel's whatever the lanes (held to their own transcriptions
elsewhere).

trace_point(ufunc, year, lat, lon, height, stop, geocentric, tolerance,
max_steps) gives trace's twelve results (FIELDS); apex_point(ufunc, year,
lat, lon, height, geocentric, tolerance, max_steps, a, f) _trace.apex's
four; path_of(...) trace_path's (status, lat, lon, height, s);
follow_point(ufunc, year, lat, lon, height, stop, sigma, geocentric,
tolerance, max_steps) _trace.follow's (lat, lon, height, length, status)."""
from __future__ import division

import math

# Trace statuses.
OK, ESCAPED, TOO_MANY_STEPS, BELOW_STOP = 0, 1, 2, 3
# km: the reference radius; a line beyond 100 of them from the centre has escaped.
EARTH_RADIUS = 6371.2
ESCAPE_RADII = 100.0
ESCAPE_DISTANCE = ESCAPE_RADII * EARTH_RADIUS
TOLERANCE = 1e-3          # km
MAX_STEPS = 5000
FIRST_STEP = 50.0         # km
LONGEST_STEP = 20000.0    # km
SAFETY, SHRINK, GROWTH = 0.9, 0.2, 5.0
WGS84_A = 6378.137        # km
WGS84_F = 1.0 / 298.257223563
GEODETIC_ITERATIONS = 5
LOCATED = 1e-9            # km
ROOT_ITERATIONS = 100
RADIANS = math.pi / 180.0
DEGREES = 180.0 / math.pi
NAN = float("nan")

# Dormand-Prince 5(4) (Hairer, Norsett and Wanner, II.6).
C = (0.0, 1.0 / 5, 3.0 / 10, 4.0 / 5, 8.0 / 9, 1.0, 1.0)
A = ((),
     (1.0 / 5,),
     (3.0 / 40, 9.0 / 40),
     (44.0 / 45, -56.0 / 15, 32.0 / 9),
     (19372.0 / 6561, -25360.0 / 2187, 64448.0 / 6561, -212.0 / 729),
     (9017.0 / 3168, -355.0 / 33, 46732.0 / 5247, 49.0 / 176, -5103.0 / 18656),
     (35.0 / 384, 0.0, 500.0 / 1113, 125.0 / 192, -2187.0 / 6784, 11.0 / 84))
B = A[6] + (0.0,)
B_STAR = (5179.0 / 57600, 0.0, 7571.0 / 16695, 393.0 / 640, -92097.0 / 339200, 187.0 / 2100,
          1.0 / 40)
E = (71.0 / 57600, 0.0, -71.0 / 16695, 71.0 / 1920, -17253.0 / 339200, 22.0 / 525, -1.0 / 40)
D = (-12715105075.0 / 11282082432, 0.0, 87487479700.0 / 32700410799,
     -10690763975.0 / 1880347072, 701980252875.0 / 199316789632, -1453857185.0 / 822651844,
     69997945.0 / 29380423)


def quotient(a, b):
    """a / b in IEEE arithmetic (Python raises on b == 0)."""
    if b != 0.0:
        return a / b
    if a != a or a == 0.0:
        return NAN
    return math.copysign(float("inf"), a) * math.copysign(1.0, b)


def least(a, b):
    """NumPy's minimum: NaN if either is."""
    return a if a != a else (b if b != b else (b if b < a else a))


def greatest(a, b):
    """NumPy's maximum: NaN if either is."""
    return a if a != a else (b if b != b else (b if b > a else a))


def fifth_root(q):
    """q^(1/5), positive q: frexp, e = 5a + b, Newton eight times on t^5 = c."""
    if not (0.0 < q <= 1.7976931348623157e308):
        return q
    m, e = math.frexp(q)
    a = e // 5
    c = math.ldexp(m, e - 5 * a)
    t = 1.0 + (c - 1.0) / 5.0
    for _ in range(8):
        t2 = t * t
        t = t - (t2 * t2 * t - c) / (5.0 * (t2 * t2))
    return math.ldexp(t, a)


def combination(y, h, weights, ks):
    """y + h (w1 k1 + ...), zero weights left out; y None for 0."""
    out = []
    for j in range(3):
        total = None
        for w, k in zip(weights, ks):
            if w != 0.0:
                term = w * k[j]
                total = term if total is None else total + term
        out.append((0.0 if y is None else y[j]) + h * total)
    return out


def geodetic(y, a, e2):
    """(sin, cos) of the geodetic latitude and the height of ECEF y."""
    p = math.sqrt(y[0] * y[0] + y[1] * y[1])
    z = y[2]
    u = p * (1.0 - e2)
    norm = math.sqrt(u * u + z * z)
    s, c = z / norm, u / norm
    for _ in range(GEODETIC_ITERATIONS):
        root = math.sqrt(1.0 - (e2 * s) * s)
        v = z + (e2 * (a / root)) * s
        norm = math.sqrt(p * p + v * v)
        s, c = v / norm, p / norm
    return s, c, (p * c + z * s) - a * math.sqrt(1.0 - (e2 * s) * s)


def normal(y, a, e2):
    """The ellipsoid's normal through y, and y's height."""
    s, c, height = geodetic(y, a, e2)
    p = math.sqrt(y[0] * y[0] + y[1] * y[1])
    if p == 0.0:
        return [0.0, 0.0, s], height
    return [c * (y[0] / p), c * (y[1] / p), s], height


def along(n, d):
    return (n[0] * d[0] + n[1] * d[1]) + n[2] * d[2]


def radius(y):
    return math.sqrt((y[0] * y[0] + y[1] * y[1]) + y[2] * y[2])


def ecef(lat, lon, height, geocentric, a, e2):
    phi, lam = lat * RADIANS, lon * RADIANS
    if geocentric:
        across = height * math.cos(phi)
        return [across * math.cos(lam), across * math.sin(lam), height * math.sin(phi)]
    s, c = math.sin(phi), math.cos(phi)
    n = a / math.sqrt(1.0 - (e2 * s) * s)
    across = (n + height) * c
    return [across * math.cos(lam), across * math.sin(lam), (n * (1.0 - e2) + height) * s]


def position(y, geocentric, a, e2):
    """lat, lon (degrees), height (km) of ECEF y, as the caller reads them."""
    if geocentric:
        return (math.atan2(y[2], math.sqrt(y[0] * y[0] + y[1] * y[1])) * DEGREES,
                math.atan2(y[1], y[0]) * DEGREES, radius(y))
    s, c, height = geodetic(y, a, e2)
    return math.atan2(s, c) * DEGREES, math.atan2(y[1], y[0]) * DEGREES, height


def direction(ufunc, year, y, sigma):
    """sigma B / |B| at ECEF y, B the model's main field."""
    x, yy, z = y
    across = math.sqrt(x * x + yy * yy)
    r = math.sqrt(across * across + z * z)
    north, east, down, f = (float(v) for v in ufunc(year, r, math.atan2(across, z) * DEGREES,
                                                    math.atan2(yy, x) * DEGREES))
    cos_lon, sin_lon = (1.0, 0.0) if across == 0.0 else (x / across, yy / across)
    sin_colat, cos_colat = across / r, z / r
    horizontal = north * cos_colat + down * sin_colat
    return [quotient(-horizontal * cos_lon - east * sin_lon, f) * sigma,
            quotient(-horizontal * sin_lon + east * cos_lon, f) * sigma,
            quotient(north * sin_colat - down * cos_colat, f) * sigma]


def polynomial(y0, y1, k, h):
    r5 = combination(None, h, D, k)
    c = [[], [], [], [], []]
    for j in range(3):
        r2 = y1[j] - y0[j]
        r3 = h * k[0][j] - r2
        r4 = r2 - h * k[6][j] - r3
        for i, v in enumerate((y0[j], r2 + r3, (r4 - r3) + r5[j], -r4 - (r5[j] + r5[j]), r5[j])):
            c[i].append(v)
    return c


def dense(c, t):
    return [c[0][j] + t * (c[1][j] + t * (c[2][j] + t * (c[3][j] + t * c[4][j]))) for j in range(3)]


def dense_slope(c, t):
    return [c[1][j] + t * (2.0 * c[2][j] + t * (3.0 * c[3][j] + t * (4.0 * c[4][j])))
            for j in range(3)]


def root(function, low, high, f_low, f_high, h):
    """Illinois: false position, the value at an end kept twice halved."""
    x, side = high, 0
    for _ in range(ROOT_ITERATIONS):
        x = low + (high - low) * quotient(f_low, f_low - f_high)
        if not (low < x < high):
            x = 0.5 * (low + high)
        fx = function(x)
        if fx >= 0.0:
            low, f_low = x, fx
            if side == 1:
                f_high = 0.5 * f_high
            side = 1
        else:
            high, f_high = x, fx
            if side == -1:
                f_low = 0.5 * f_low
            side = -1
        if abs(fx) <= LOCATED or (high - low) * h <= LOCATED:
            break
    return x


class Line(object):
    """One direction from one start."""

    def __init__(self, ufunc, year, start, sigma, stop, at_stop, geocentric, tolerance, max_steps,
                 a, e2, to_apex=False, downward=False):
        self.ufunc, self.year, self.sigma, self.stop = ufunc, year, sigma, stop
        self.geocentric, self.tolerance, self.max_steps = geocentric, tolerance, max_steps
        self.a, self.e2, self.to_apex = a, e2, to_apex
        self.end, self.length, self.status = [NAN] * 3, NAN, OK
        self.apex = list(start)
        self.path = []
        n0, self.apex_height = normal(start, a, e2)
        y, k1 = list(start), direction(ufunc, year, start, sigma)
        if to_apex:
            rate = along(n0, k1)
            if rate == 0.0:
                return
            if rate < 0.0:
                self.sigma = -1.0
                k1 = direction(ufunc, year, start, -1.0)
            self.run(y, k1, along(n0, k1))
            return
        if geocentric:
            slope = ((y[0] * k1[0] + y[1] * k1[1]) + y[2] * k1[2]) / radius(y)
        else:
            slope = along(n0, k1)
        if downward and slope > 0.0:
            self.sigma, k1, slope = -self.sigma, [-v for v in k1], -slope
        g = 0.0 if at_stop else self.value(y)
        if g < 0.0:
            self.status = BELOW_STOP
        elif at_stop and slope <= 0.0:
            self.end, self.length = list(start), 0.0
        else:
            self.run(y, k1, slope)
        if self.status != OK:
            self.end, self.length, self.apex, self.apex_height = [NAN] * 3, NAN, [NAN] * 3, NAN

    def value(self, y):
        if self.geocentric:
            return radius(y) - self.stop
        return geodetic(y, self.a, self.e2)[2] - self.stop

    def rate(self, c, theta):
        return along(normal(dense(c, theta), self.a, self.e2)[0], dense_slope(c, theta))

    def run(self, y, k1, slope):
        s, h, steps = 0.0, FIRST_STEP, 0
        while True:
            k = [k1]
            for i in range(1, 7):
                k.append(direction(self.ufunc, self.year, combination(y, h, A[i], k), self.sigma))
            y1 = combination(y, h, B, k)
            e = [abs(v) for v in combination(None, h, E, k)]
            err = greatest(greatest(e[0], e[1]), e[2])
            steps += 1
            factor = SAFETY * fifth_root(self.tolerance / err) if err > 0.0 else GROWTH
            accepted = err <= self.tolerance
            factor = least(GROWTH if accepted else 1.0, greatest(SHRINK, factor))
            if factor != factor:
                factor = SHRINK
            if self.geocentric and not self.to_apex:
                r = radius(y1)
                g1, n1 = r - self.stop, [v / r for v in y1]
            else:
                n1, height1 = normal(y1, self.a, self.e2)
                g1 = height1 - self.stop
            crossed = not self.to_apex and accepted and g1 < 0.0
            theta_end = 1.0
            c = polynomial(y, y1, k, h)
            if crossed:
                def value(theta):
                    return self.value(dense(c, theta))
                theta_end = root(value, 0.0, 1.0, greatest(value(0.0), 0.0), value(1.0), h)
            slope1 = along(n1, k[6])
            rising = accepted and slope > 0.0 and (slope1 <= 0.0 or crossed)
            if rising:
                theta = root(lambda t: self.rate(c, t), 0.0, theta_end,
                             greatest(self.rate(c, 0.0), 0.0), least(self.rate(c, theta_end), -0.0), h)
                point = dense(c, theta)
                height = geodetic(point, self.a, self.e2)[2]
                if height > self.apex_height:
                    self.apex, self.apex_height = point, height
            if accepted:
                self.path.append((s + theta_end * h, dense(c, theta_end)))
            ended = rising if self.to_apex else crossed
            if crossed:
                self.end, self.length = dense(c, theta_end), s + theta_end * h
            escaped = accepted and not crossed and radius(y1) > ESCAPE_DISTANCE
            if escaped:
                self.status = ESCAPED
            exhausted = not ended and not escaped and steps >= self.max_steps
            if exhausted:
                self.status = TOO_MANY_STEPS
            if accepted:
                y, s, k1, slope = y1, s + h, k[6], slope1
            h = least(h * factor, LONGEST_STEP)
            if ended or escaped or exhausted:
                return


def both_ways(ufunc, year, lat, lon, height, stop, geocentric, tolerance, max_steps):
    e2 = WGS84_F * (2.0 - WGS84_F)
    start = ecef(lat, lon, height, geocentric, WGS84_A, e2)
    return [Line(ufunc, year, start, sigma, stop, height == stop, geocentric, tolerance, max_steps,
                 WGS84_A, e2) for sigma in (1.0, -1.0)]


def trace_point(ufunc, year, lat, lon, height, stop, geocentric, tolerance, max_steps):
    """trace's results, FIELDS' order, for one start."""
    north, south = both_ways(ufunc, year, lat, lon, height, stop, geocentric, tolerance, max_steps)
    status = north.status if north.status != OK else south.status
    if status != OK:
        return tuple([NAN] * 11 + [status])
    e2 = WGS84_F * (2.0 - WGS84_F)
    row = []
    for line in (north, south):
        row += [lat, lon, height] if line.length == 0.0 else list(
            position(line.end, geocentric, WGS84_A, e2))
    top = south if south.apex_height > north.apex_height else north
    row += list(position(top.apex, geocentric, WGS84_A, e2)[:2]) + [top.apex_height]
    return tuple(row + [north.length, south.length, status])


def apex_point(ufunc, year, lat, lon, height, geocentric, tolerance, max_steps, a, f):
    """_trace.apex's (lat, lon, height, status) for one start."""
    e2 = f * (2.0 - f)
    start = ecef(lat, lon, height, geocentric, a, e2)
    line = Line(ufunc, year, start, 1.0, -float("inf"), False, geocentric, tolerance, max_steps, a,
                e2, to_apex=True)
    if line.status != OK:
        return NAN, NAN, NAN, line.status
    apex_lat, apex_lon, _ = position(line.apex, False, a, e2)
    return apex_lat, apex_lon, line.apex_height, OK


def path_of(ufunc, year, lat, lon, height, stop, geocentric, tolerance, max_steps):
    """trace_path's (status, lat, lon, height, s) for one start."""
    north, south = both_ways(ufunc, year, lat, lon, height, stop, geocentric, tolerance, max_steps)
    status = max(north.status, south.status)
    if status != OK:
        return status, [], [], [], []
    e2 = WGS84_F * (2.0 - WGS84_F)
    points = ([(south.length - s, position(p, geocentric, WGS84_A, e2)) for s, p in reversed(south.path)]
              + [(south.length, (lat, lon, height))]
              + [(south.length + s, position(p, geocentric, WGS84_A, e2)) for s, p in north.path])
    return (status, [p[0] for _, p in points], [p[1] for _, p in points], [p[2] for _, p in points],
            [s for s, _ in points])


def follow_point(ufunc, year, lat, lon, height, stop, sigma, geocentric, tolerance, max_steps):
    """_trace.follow's (lat, lon, height, length, status) for one start,
    sigma +1, -1 or "down"."""
    e2 = WGS84_F * (2.0 - WGS84_F)
    start = ecef(lat, lon, height, geocentric, WGS84_A, e2)
    downward = sigma == "down"
    line = Line(ufunc, year, start, 1.0 if downward else sigma, stop, height == stop, geocentric,
                tolerance, max_steps, WGS84_A, e2, downward=downward)
    if line.status != OK:
        return NAN, NAN, NAN, NAN, line.status
    end = [lat, lon, height] if line.length == 0.0 else list(position(line.end, geocentric, WGS84_A, e2))
    return tuple(end + [line.length, OK])
