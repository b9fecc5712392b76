"""Field lines of a model's internal field, for tellusyn_array.trace and
trace_path: followed from each start point in both directions to where
they cross a stop surface, by Dormand-Prince 5(4) in Earth-centred,
Earth-fixed Cartesian coordinates (km), the arc length s the variable:

    dP/ds = sigma B(P) / |B(P)|,   sigma = +1 (to the north end) or -1

B is the field's (north, east, down) at P's geocentric colatitude,
longitude and radius, turned into ECEF.  Every point and direction
advances one stage per call of the field (one ufunc call over all the
active ones); every other operation is NumPy's, element by element in a
fixed order, so that a point's results do not depend on the others, on
the thread count or on how the points are cut.  docs/field-lines.md gives
the formulas.
"""
from __future__ import division

import collections
import math

import numpy

from tellusyn_array import _checks
from tellusyn_array import _time
from tellusyn_array._threads import _run, _thread_count, _weight

# The statuses of a traced line, int8.
TRACE_OK = 0
TRACE_ESCAPED = 1
TRACE_TOO_MANY_STEPS = 2
TRACE_BELOW_STOP = 3
TRACE_BAD_INPUT = 4
TRACE_STATUS = {TRACE_OK: "ok", TRACE_ESCAPED: "escaped", TRACE_TOO_MANY_STEPS: "too many steps",
                TRACE_BELOW_STOP: "below the stop height", TRACE_BAD_INPUT: "bad input"}

# km: the reference radius of the IGRF's expansion; a line reaching beyond
# ESCAPE_RADII of it from the centre has escaped.
EARTH_RADIUS = 6371.2
ESCAPE_RADII = 100.0
ESCAPE_DISTANCE = ESCAPE_RADII * EARTH_RADIUS
# km: the default tolerance of the local error of one step (the largest
# component of the difference of the pair's two solutions).
TOLERANCE = 1e-3
# Attempted steps (accepted or not) in each direction before a line is
# given up as "too many steps".
MAX_STEPS = 5000
# km: the first step's length, and the longest step.
FIRST_STEP = 50.0
LONGEST_STEP = 20000.0
# The step controller: h * min(GROWTH, max(SHRINK, SAFETY (tol / err)^(1/5))).
SAFETY, SHRINK, GROWTH = 0.9, 0.2, 5.0

# WGS84: a = 6378.137 km, 1/f = 298.257223563; e^2 = f (2 - f).
WGS84_A = 6378.137
WGS84_F = 1.0 / 298.257223563
WGS84_E2 = WGS84_F * (2.0 - WGS84_F)
# Iterations of the geodetic latitude (geodetic_of_ecef): each divides its
# error by about 1/e^2 = 150, from under 0.004 rad; five leave under 1e-13
# rad (the height's error is of the second order in it).
GEODETIC_ITERATIONS = 5
RADIANS = math.pi / 180.0
DEGREES = 180.0 / math.pi

# Dormand-Prince 5(4): nodes C, matrix A (rows 2 to 7), the fifth-order
# weights B (the seventh row of A: first same as last), the error weights
# E = B - B*, the fourth-order weights B* (docs/field-lines.md), and the
# continuous extension's D (Hairer, Norsett and Wanner, Solving Ordinary
# Differential Equations I, section II.6).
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

FIELDS = ("north_lat", "north_lon", "north_height", "south_lat", "south_lon", "south_height",
          "apex_lat", "apex_lon", "apex_height", "north_length", "south_length", "status")


class Trace(collections.namedtuple("Trace", FIELDS)):
    """A traced field line: its north and south end points (lat, lon
    degrees, height km), its apex (the point of greatest height above the
    WGS84 ellipsoid), the arc lengths (km) from the start to each end, and
    its status (int8, TRACE_STATUS)."""
    __slots__ = ()


class Path(collections.namedtuple("Path", "lat lon height s")):
    """The points of one field line from its south end to its north end:
    lat, lon (degrees), height (km) and the arc length s (km) from the
    south end."""
    __slots__ = ()


def ecef_of_geodetic(lat, lon, height):
    """ECEF x, y, z (km) of geodetic lat, lon (degrees) and height (km)
    above WGS84."""
    phi, lam = numpy.multiply(lat, RADIANS), numpy.multiply(lon, RADIANS)
    s, c = numpy.sin(phi), numpy.cos(phi)
    n = WGS84_A / numpy.sqrt(1.0 - (WGS84_E2 * s) * s)
    across = (n + height) * c
    return across * numpy.cos(lam), across * numpy.sin(lam), (n * (1.0 - WGS84_E2) + height) * s


def ecef_of_geocentric(lat, lon, r):
    """ECEF x, y, z (km) of geocentric lat, lon (degrees) and radius r (km)."""
    phi, lam = numpy.multiply(lat, RADIANS), numpy.multiply(lon, RADIANS)
    across = r * numpy.cos(phi)
    return across * numpy.cos(lam), across * numpy.sin(lam), r * numpy.sin(phi)


def geodetic_of_ecef(x, y, z):
    """The sine and cosine of the geodetic latitude, and the height (km
    above WGS84), of ECEF x, y, z (km): by GEODETIC_ITERATIONS of
    (c, s) = (p, z + e^2 N s) / |(p, z + e^2 N s)|, N = a / sqrt(1 - e^2 s^2),
    from (p (1 - e^2), z) normalised; then h = p c + z s - a sqrt(1 - e^2 s^2).
    Square roots and the four operations only: the same bits everywhere."""
    p = numpy.sqrt(x * x + y * y)
    u = p * (1.0 - WGS84_E2)
    norm = numpy.sqrt(u * u + z * z)
    s, c = z / norm, u / norm
    for _ in range(GEODETIC_ITERATIONS):
        root = numpy.sqrt(1.0 - (WGS84_E2 * s) * s)
        v = z + (WGS84_E2 * (WGS84_A / root)) * s
        norm = numpy.sqrt(p * p + v * v)
        s, c = v / norm, p / norm
    height = (p * c + z * s) - WGS84_A * numpy.sqrt(1.0 - (WGS84_E2 * s) * s)
    return s, c, height


def _height(y):
    """The geodetic height (km) of the points y (n, 3)."""
    return geodetic_of_ecef(y[:, 0], y[:, 1], y[:, 2])[2]


def _out_of(y, geocentric):
    """lat, lon (degrees), height (km) of the points y (n, 3), as the
    caller reads them (geocentric: latitude and distance from the centre)."""
    x, yy, z = y[:, 0], y[:, 1], y[:, 2]
    if geocentric:
        return (numpy.arctan2(z, numpy.sqrt(x * x + yy * yy)) * DEGREES, numpy.arctan2(yy, x) * DEGREES,
                numpy.sqrt((x * x + yy * yy) + z * z))
    s, c, height = geodetic_of_ecef(x, yy, z)
    return numpy.arctan2(s, c) * DEGREES, numpy.arctan2(yy, x) * DEGREES, height


class _Field(object):
    """The unit field direction (ECEF) of a model at the points y (n, 3)
    and decimal years, sigma times it; one ufunc call over them all."""

    def __init__(self, chosen, threads):
        self.ufunc = chosen.ufuncs[(False, True)]
        self.threads, self.weight = threads, _weight(chosen, False)
        self.points = 0

    def __call__(self, years, y, sigma):
        x, yy, z = y[:, 0], y[:, 1], y[:, 2]
        across = numpy.sqrt(x * x + yy * yy)
        r = numpy.sqrt(across * across + z * z)
        colat = numpy.arctan2(across, z) * DEGREES
        lon = numpy.arctan2(yy, x) * DEGREES
        north, east, down, f = (numpy.empty(len(y)) for _ in range(4))
        self.points += len(y)
        _run(self.ufunc, [years, r, colat, lon], [north, east, down, f], (len(y),), self.threads,
             self.weight)
        on_axis = across == 0.0
        cos_lon = numpy.where(on_axis, 1.0, x / numpy.where(on_axis, 1.0, across))
        sin_lon = numpy.where(on_axis, 0.0, yy / numpy.where(on_axis, 1.0, across))
        sin_colat, cos_colat = across / r, z / r
        # B = north (-e_theta) + east e_lon + down (-e_r)
        horizontal = north * cos_colat + down * sin_colat
        b = numpy.empty_like(y)
        b[:, 0] = (-horizontal * cos_lon - east * sin_lon) / f * sigma
        b[:, 1] = (-horizontal * sin_lon + east * cos_lon) / f * sigma
        b[:, 2] = (north * sin_colat - down * cos_colat) / f * sigma
        return b


def _fifth_root(q):
    """q^(1/5) for positive q (inf and NaN pass through), in the four
    operations only, so that every processor takes the same steps (NumPy's
    power may differ by a bit between its SIMD paths): q = m 2^e by frexp
    (exact), e = 5a + b with 0 <= b < 5, c = m 2^b in [0.5, 16), and
    q^(1/5) = 2^a c^(1/5), c^(1/5) by Newton's method on t^5 = c from
    t0 = 1 + (c - 1) / 5, eight times (within 2e-14 of q^(1/5) relative;
    the step controller needs far less)."""
    q = numpy.asarray(q, dtype=numpy.float64)
    finite = numpy.isfinite(q) & (q > 0.0)
    m, e = numpy.frexp(numpy.where(finite, q, 1.0))
    a = numpy.floor_divide(e, 5)
    c = numpy.ldexp(m, e - 5 * a)
    t = 1.0 + (c - 1.0) / 5.0
    for _ in range(8):
        t2 = t * t
        t = t - (t2 * t2 * t - c) / (5.0 * (t2 * t2))
    return numpy.where(finite, numpy.ldexp(t, a), q)


def _combination(y, h, weights, ks):
    """y + h (w1 k1 + w2 k2 + ...), the sum in the order of the stages."""
    total = None
    for w, k in zip(weights, ks):
        if w != 0.0:
            term = w * k
            total = term if total is None else total + term
    return y + h[:, None] * total


def _polynomial(y0, y1, k, h):
    """The continuous extension of each step as y0 + c1 t + c2 t^2 + c3 t^3
    + c4 t^4, t the fraction of the step: (y0, c1, c2, c3, c4)."""
    r2 = y1 - y0
    r3 = h[:, None] * k[0] - r2
    r4 = r2 - h[:, None] * k[6] - r3
    r5 = _combination(numpy.zeros_like(y0), h, D, k)
    return y0, r2 + r3, (r4 - r3) + r5, -r4 - (r5 + r5), r5


def _dense(poly, theta):
    """The continuous extension at the fractions theta (n,) of the steps."""
    y0, c1, c2, c3, c4 = poly
    t = theta[:, None]
    return y0 + t * (c1 + t * (c2 + t * (c3 + t * c4)))


def _dense_slope(poly, theta):
    """d/dt of the continuous extension at the fractions theta (n,)."""
    _, c1, c2, c3, c4 = poly
    t = theta[:, None]
    return c1 + t * (2.0 * c2 + t * (3.0 * c3 + t * (4.0 * c4)))


class _Stop(object):
    """The stop surface: g(y) = height above WGS84 (or, geocentric, the
    distance from the centre) less the stop height."""

    def __init__(self, geocentric):
        self.geocentric = geocentric

    def value(self, y, stop):
        if self.geocentric:
            return numpy.sqrt((y[:, 0] * y[:, 0] + y[:, 1] * y[:, 1]) + y[:, 2] * y[:, 2]) - stop
        return _height(y) - stop

    def value_and_normal(self, y, stop):
        """g at the points y (n, 3), and the unit normal of the surface
        through each (the gradient of the height, or the radial
        direction)."""
        if self.geocentric:
            r = numpy.sqrt((y[:, 0] * y[:, 0] + y[:, 1] * y[:, 1]) + y[:, 2] * y[:, 2])
            return r - stop, y / r[:, None]
        s, c, height = geodetic_of_ecef(y[:, 0], y[:, 1], y[:, 2])
        return height - stop, _normal_of(y, s, c)


def _normal(y):
    """The unit normal of the ellipsoid through each point y (n, 3): the
    gradient of the geodetic height."""
    s, c, _ = geodetic_of_ecef(y[:, 0], y[:, 1], y[:, 2])
    return _normal_of(y, s, c)


def _normal_of(y, s, c):
    """The ellipsoid's normal at the points y of geodetic latitude sine s
    and cosine c: (c cos lon, c sin lon, s)."""
    p = numpy.sqrt(y[:, 0] * y[:, 0] + y[:, 1] * y[:, 1])
    on_axis = p == 0.0
    across = numpy.where(on_axis, 1.0, p)
    return numpy.stack([numpy.where(on_axis, 0.0, c * (y[:, 0] / across)),
                        numpy.where(on_axis, 0.0, c * (y[:, 1] / across)), s], axis=1)


def _along(normal, direction):
    """The normal's component of direction (both (n, 3))."""
    return (normal[:, 0] * direction[:, 0] + normal[:, 1] * direction[:, 1]) + normal[:, 2] * direction[:, 2]


def _slope(y, k, geocentric):
    """d g / ds along k at y: the normal's (or radial) component of k."""
    if geocentric:
        r = numpy.sqrt((y[:, 0] * y[:, 0] + y[:, 1] * y[:, 1]) + y[:, 2] * y[:, 2])
        return ((y[:, 0] * k[:, 0] + y[:, 1] * k[:, 1]) + y[:, 2] * k[:, 2]) / r
    return _along(_normal(y), k)


def follow(field, years, start, sigma, at_stop, stop, geocentric, tolerance, max_steps, path=None):
    """Follow the lines from start (n, 3, ECEF km) along sigma (n,) times
    the field direction, at decimal years years (n,), to the stop surface
    (stop, n, km: a height, or geocentric a radius); at_stop (n,) tells
    where the start is on it (its end in a direction going down is the
    start).  Returns the end points (n, 3), lengths (n,), the highest point
    (n, 3) and its height, and the status (n, int8); path, a list, gets the
    accepted points of each line: path[i] a list of (s, point)."""
    n = len(start)
    ends, lengths = numpy.full((n, 3), numpy.nan), numpy.full(n, numpy.nan)
    apex, apex_height = start.copy(), _height(start)
    status = numpy.full(n, TRACE_OK, dtype=numpy.int8)
    surface = _Stop(geocentric)
    active = numpy.arange(n)
    y, s = start.copy(), numpy.zeros(n)
    h = numpy.full(n, FIRST_STEP)
    k1 = field(years, y, sigma)
    slope = _slope(y, k1, geocentric)
    g = numpy.where(at_stop, 0.0, surface.value(y, stop))
    below = g < 0.0
    status[below] = TRACE_BELOW_STOP
    down_at_start = at_stop & (slope <= 0.0) & ~below
    ends[down_at_start], lengths[down_at_start] = start[down_at_start], 0.0
    keep = ~below & ~down_at_start
    steps = numpy.zeros(n, dtype=numpy.int64)
    active, y, s, h, k1, slope = active[keep], y[keep], s[keep], h[keep], k1[keep], slope[keep]
    while len(active):
        yrs, sig, stp = years[active], sigma[active], stop[active]
        k = [k1]
        for i in range(1, 7):
            k.append(field(yrs, _combination(y, h, A[i], k), sig))
        y1 = _combination(y, h, B, k)
        err = numpy.abs(_combination(numpy.zeros_like(y), h, E, k)).max(axis=1)
        steps[active] += 1
        with numpy.errstate(all="ignore"):
            factor = numpy.where(err > 0.0, SAFETY * _fifth_root(tolerance / err), GROWTH)
        accepted = err <= tolerance
        factor = numpy.minimum(numpy.where(accepted, GROWTH, 1.0), numpy.maximum(SHRINK, factor))
        factor = numpy.where(numpy.isnan(factor), SHRINK, factor)
        with numpy.errstate(invalid="ignore"):
            g1, normal1 = surface.value_and_normal(y1, stp)
            crossed = accepted & (g1 < 0.0)
        theta_end = numpy.ones(len(active))
        poly = _polynomial(y, y1, k, h)
        if crossed.any():
            theta_end[crossed] = _crossing(surface, _rows(poly, crossed), h[crossed], stp[crossed])
        slope1 = _along(normal1, k[6])
        rising = accepted & (slope > 0.0) & ((slope1 <= 0.0) | crossed)
        if rising.any():
            _apex(_rows(poly, rising), h[rising], theta_end[rising], active[rising], apex, apex_height)
        if path is not None:
            reached = _dense(poly, theta_end)
            for j in numpy.flatnonzero(accepted):
                path[active[j]].append((float(s[j] + theta_end[j] * h[j]), reached[j]))
        ended = crossed
        ends[active[crossed]] = _dense(_rows(poly, crossed), theta_end[crossed])
        lengths[active[crossed]] = s[crossed] + theta_end[crossed] * h[crossed]
        r1 = numpy.sqrt((y1[:, 0] * y1[:, 0] + y1[:, 1] * y1[:, 1]) + y1[:, 2] * y1[:, 2])
        escaped = accepted & ~crossed & (r1 > ESCAPE_DISTANCE)
        status[active[escaped]] = TRACE_ESCAPED
        exhausted = ~ended & ~escaped & (steps[active] >= max_steps)
        status[active[exhausted]] = TRACE_TOO_MANY_STEPS
        go = accepted[:, None]
        y = numpy.where(go, y1, y)
        s = numpy.where(accepted, s + h, s)
        k1 = numpy.where(go, k[6], k1)
        slope = numpy.where(accepted, slope1, slope)
        h = numpy.minimum(h * factor, LONGEST_STEP)
        keep = ~(ended | escaped | exhausted)
        active, y, s, h, k1, slope = active[keep], y[keep], s[keep], h[keep], k1[keep], slope[keep]
    failed = status != TRACE_OK
    ends[failed], lengths[failed] = numpy.nan, numpy.nan
    apex[failed], apex_height[failed] = numpy.nan, numpy.nan
    return ends, lengths, apex, apex_height, status


def _rows(poly, selected):
    """The continuous extensions of the selected steps."""
    return tuple(c[selected] for c in poly)


# km: the stop surface and the apex are located to this along the line.
LOCATED = 1e-9
# The most iterations of the root-finder (_root): a bound, never reached in
# practice (the Illinois method converges superlinearly).
ROOT_ITERATIONS = 100


def _root(function, low, high, f_low, f_high, h):
    """A root of function(theta, rows) (rows: indices into the steps) in
    each bracket [low, high] with f_low >= 0 > f_high, by the Illinois
    method (false position, the value at an end kept twice halved), until
    |f| <= LOCATED or the bracket is under LOCATED km long (h: the steps'
    lengths, km).  Each step's iterations depend on itself alone."""
    low, high, f_low, f_high = low.copy(), high.copy(), f_low.copy(), f_high.copy()
    root = high.copy()
    side = numpy.zeros(len(low), dtype=numpy.int8)
    open_ = numpy.arange(len(low))
    for _ in range(ROOT_ITERATIONS):
        if not len(open_):
            break
        lo, hi, flo, fhi = low[open_], high[open_], f_low[open_], f_high[open_]
        x = lo + (hi - lo) * (flo / (flo - fhi))
        x = numpy.where((x > lo) & (x < hi), x, 0.5 * (lo + hi))
        fx = function(x, open_)
        root[open_] = x
        above = fx >= 0.0
        last = side[open_]
        low[open_] = numpy.where(above, x, lo)
        f_low[open_] = numpy.where(above, fx, numpy.where(last == -1, 0.5 * flo, flo))
        high[open_] = numpy.where(above, hi, x)
        f_high[open_] = numpy.where(above, numpy.where(last == 1, 0.5 * fhi, fhi), fx)
        side[open_] = numpy.where(above, 1, -1)
        done = (numpy.abs(fx) <= LOCATED) | ((high[open_] - low[open_]) * h[open_] <= LOCATED)
        open_ = open_[~done]
    return root


def _crossing(surface, poly, h, stop):
    """The fraction of each step where its continuous extension crosses the
    stop surface from above (g(0) >= 0 > g(1))."""
    count = len(h)
    def value(theta, rows):
        return surface.value(_dense(_rows(poly, rows), theta), stop[rows])
    everyone = numpy.arange(count)
    f_low = numpy.maximum(value(numpy.zeros(count), everyone), 0.0)
    return _root(value, numpy.zeros(count), numpy.ones(count), f_low,
                 value(numpy.ones(count), everyone), h)


def _apex(poly, h, theta_end, rows, apex, apex_height):
    """The highest point on [0, theta_end] of each step's continuous
    extension, where the height's derivative (the normal's component of
    the extension's) falls through 0; kept in apex, apex_height at rows
    where higher than the highest yet."""
    def rate(theta, selected):
        part = _rows(poly, selected)
        return _rate(_dense(part, theta), _dense_slope(part, theta))
    count = len(h)
    low, high = numpy.zeros(count), theta_end.copy()
    f_low, f_high = rate(low, numpy.arange(count)), rate(high, numpy.arange(count))
    f_low, f_high = numpy.maximum(f_low, 0.0), numpy.minimum(f_high, -0.0)
    theta = _root(rate, low, high, f_low, f_high, h)
    point = _dense(poly, theta)
    height = _height(point)
    better = height > apex_height[rows]
    apex[rows[better]], apex_height[rows[better]] = point[better], height[better]


def _rate(y, direction):
    """The normal's component of direction at the points y."""
    return _along(_normal(y), direction)


class Checks(collections.namedtuple("Checks", "model_of float_array points check_dates check_positions")):
    """The package's checks of inputs, as elements makes them (the
    package's _model_of, _float_array, _Points, _check_dates and
    _check_positions), given to this module by the package when it is
    imported (CHECKS): this module does not import the package."""
    __slots__ = ()


CHECKS = None


def _inputs(time, lat, lon, height, stop_height, chosen, geocentric, invalid):
    """The broadcast inputs as flat float64 arrays (years, lat, lon, height,
    stop), their shape, and where a point is refused (bad input): a time
    out of the model's range, a position as field refuses it, a stop
    height not finite or within the core.  With invalid="raise" a refused
    point raises ValueError (as elements does)."""
    api = CHECKS
    if invalid not in ("raise", "nan"):
        raise ValueError("invalid must be 'raise' or 'nan', not %r" % (invalid,))
    arrays = [_time.years_of(time)] + [api.float_array(a, name) for a, name in
                                       ((lat, "lat"), (lon, "lon"), (height, "height"))]
    stop = arrays[3] if stop_height is None else api.float_array(stop_height, "stop_height")
    shape = numpy.broadcast(*(arrays + [stop])).shape
    points = api.points(chosen, shape, None, invalid)
    api.check_dates(points, arrays[0], times=True)
    years, lat, lon, height = arrays
    colat = numpy.subtract(90.0, lat, dtype=numpy.float64)
    refused = api.check_positions(points, ("lat", lat, -90.0, 90.0), colat, ("height", height),
                                   ("lon", lon), geocentric)
    stop_refused = _checks.refused_positions(colat, stop, lon, geocentric, _checks.WGS84_ELLIPSOID)
    if invalid == "raise" and stop_refused.any():
        points.refuse("stop heights must be finite and outside the core (%.1f km from the centre)"
                      % _checks.CORE_RADIUS, stop_refused,
                      lambda shown, index: "at index %s with stop_height %r"
                      % (shown, float(numpy.broadcast_to(stop, shape)[index])))
    with numpy.errstate(invalid="ignore"):
        bad = ~((years >= chosen.dates[0]) & (years <= chosen.dates[1])) | stop_refused
    if refused is not None:
        bad = bad | refused
    flat = [numpy.array(numpy.broadcast_to(a, shape), dtype=numpy.float64).ravel()
            for a in (years, lat, lon, height, stop)]
    return flat, shape, numpy.broadcast_to(bad, shape).ravel()


def _both_ways(chosen, flat, bad, geocentric, tolerance, max_steps, threads, path=None):
    """follow from each good point, north (sigma +1) then south (-1), all
    in one integration: the results of both directions, rows 0..n-1 north,
    n..2n-1 south."""
    years, lat, lon, height, stop = (a[~bad] for a in flat)
    start = numpy.stack((ecef_of_geocentric if geocentric else ecef_of_geodetic)(lat, lon, height),
                        axis=1)
    count = len(years)
    field = _Field(chosen, _thread_count(threads))
    twice = lambda a: numpy.concatenate([a, a])
    sigma = numpy.concatenate([numpy.ones(count), -numpy.ones(count)])
    tolerance = TOLERANCE if tolerance is None else float(tolerance)
    if not tolerance > 0.0:
        raise ValueError("tolerance must be a positive number of km, not %r" % (tolerance,))
    results = follow(field, twice(years), twice(start), sigma, twice(height == stop), twice(stop),
                     geocentric, tolerance, max_steps, path)
    return results, count, field.points


def trace(time, lat, lon, height=0.0, model="igrf14", stop_height=None, tolerance=None,
          geocentric=False, invalid="raise", threads=None, max_steps=MAX_STEPS):
    """The field line of the model's internal field through each point.

    t = trace(time, lat, lon, height=0.0, model="igrf14", stop_height=None,
              tolerance=None, geocentric=False, invalid="raise",
              threads=None, max_steps=MAX_STEPS)

    time, lat, lon, height (and model, geocentric, invalid, threads) as
    elements takes them: any time decimal_year reads; geodetic latitude
    and height above WGS84 (km), or with geocentric=True geocentric
    latitude and the distance from the Earth's centre; east longitude;
    broadcast together.  The line is the main field's (the model's
    internal sources only; no external field), at the time given, followed
    in both directions to where it crosses the stop surface: stop_height
    above WGS84 (with geocentric=True the sphere of that radius), by
    default the start's own height (the conjugate point); it broadcasts
    with the points.  The north end is the one reached along +B (the field
    points from the southern hemisphere to the northern); a start on the
    stop surface is itself the end in the direction going down (length 0).

    Returns a Trace of arrays of the broadcast shape (floats and an int for
    scalars): north_lat, north_lon, north_height, south_lat, south_lon,
    south_height (degrees, km, as the inputs are read), apex_lat, apex_lon
    (likewise) and apex_height (km above WGS84, always): the highest point
    above WGS84 along the line; north_length, south_length, the arc
    lengths (km) from the start; status (int8, TRACE_STATUS: 0 ok,
    1 escaped beyond 100 Earth radii of 6371.2 km, 2 more than max_steps
    attempted steps in a direction, 3 the start below the stop surface,
    4 bad input, with invalid="nan").  Where status is not 0, every other
    result is NaN.  tolerance (km, default TOLERANCE = 1e-3) bounds each
    step's local error; docs/field-lines.md gives the method.
    """
    chosen = CHECKS.model_of(model)
    flat, shape, bad = _inputs(time, lat, lon, height, stop_height, chosen, geocentric, invalid)
    (ends, lengths, apex, apex_height, status), count, _ = _both_ways(
        chosen, flat, bad, geocentric, tolerance, max_steps, threads)
    good = numpy.flatnonzero(~bad)
    point_status = numpy.where(status[:count] != TRACE_OK, status[:count], status[count:])
    failed = point_status != TRACE_OK
    north, south = ends[:count], ends[count:]
    with numpy.errstate(invalid="ignore"):   # NaN where a direction failed
        higher = apex_height[count:] > apex_height[:count]
    top = numpy.where(higher[:, None], apex[count:], apex[:count])
    top_height = numpy.where(higher, apex_height[count:], apex_height[:count])
    given = [a[~bad] for a in flat[1:4]]
    ends_out = []
    for end, length in ((north, lengths[:count]), (south, lengths[count:])):
        at_start = length == 0.0   # the start itself, as given
        ends_out += [numpy.where(at_start, g, e) for g, e in zip(given, _out_of(end, geocentric))]
    top_lat, top_lon, _ = _out_of(top, geocentric)
    columns = ends_out + [top_lat, top_lon, top_height, lengths[:count], lengths[count:]]
    size = len(bad)
    out = []
    for column in columns:
        full = numpy.full(size, numpy.nan)
        full[good] = numpy.where(failed, numpy.nan, column)
        out.append(full.reshape(shape))
    full_status = numpy.full(size, TRACE_BAD_INPUT, dtype=numpy.int8)
    full_status[good] = point_status
    out.append(full_status.reshape(shape))
    if shape == ():
        return Trace(*([float(o) for o in out[:-1]] + [int(out[-1])]))
    return Trace(*out)


def trace_path(time, lat, lon, height=0.0, model="igrf14", stop_height=None, tolerance=None,
               geocentric=False, max_steps=MAX_STEPS):
    """The points of the field line through one start point, from its
    south end to its north end, for plots.

    p = trace_path(time, lat, lon, height=0.0, model="igrf14",
                   stop_height=None, tolerance=None, geocentric=False,
                   max_steps=MAX_STEPS)

    The arguments as trace takes them, for one point (scalars).  Returns a
    Path of four arrays: lat, lon, height (as the inputs are read) and s,
    the arc length (km) from the south end, at the end of each step
    accepted, the start and the two ends.  A line that cannot be followed
    (trace's status not 0) raises ValueError naming its status.
    """
    chosen = CHECKS.model_of(model)
    flat, shape, bad = _inputs(time, lat, lon, height, stop_height, chosen, geocentric, "raise")
    if shape != ():
        raise ValueError("trace_path: one start point (scalars), not points of the shape %s" % (shape,))
    path = {0: [], 1: []}
    (ends, lengths, _, _, status), _, _ = _both_ways(chosen, flat, bad, geocentric, tolerance,
                                                     max_steps, None, path)
    worst = max(int(status[0]), int(status[1]))
    if worst != TRACE_OK:
        raise ValueError("trace_path: the line could not be followed: %s" % TRACE_STATUS[worst])
    start = (ecef_of_geocentric if geocentric else ecef_of_geodetic)(flat[1], flat[2], flat[3])
    south = lengths[1]
    along = ([(south - s, p) for s, p in reversed(path[1])] + [(south, numpy.concatenate(start))]
             + [(south + s, p) for s, p in path[0]])
    s = numpy.array([a for a, _ in along])
    lat, lon, height = _out_of(numpy.array([p for _, p in along]), geocentric)
    at = len(path[1])   # the start, as given
    lat[at], lon[at], height[at] = flat[1][0], flat[2][0], flat[3][0]
    return Path(lat, lon, height, s)
