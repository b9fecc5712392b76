"""tellusyn_array._libm, the C library's elementary functions as ufuncs, and
the bits of the results the package computes in Python with them: each is
held to a plain transcription of its formulas, one point at a time in
Python floats, with math's sin, cos, asin, atan2 and sqrt (the C library's)
and the C library's hypot through ctypes (math.hypot, from Python 3.8, is
Python's own)."""
from __future__ import division

import ctypes
import ctypes.util
import math

import numpy
import pytest

import tellusyn_array
from native import bits
from tellusyn_array import _coefficients, _dipole, _inputs, _libm, _sun, _time

LIBM = ctypes.CDLL(ctypes.util.find_library("m"))
LIBM.hypot.restype = ctypes.c_double
LIBM.hypot.argtypes = (ctypes.c_double, ctypes.c_double)
c_hypot = LIBM.hypot

# Each ufunc and the C library's function it must give, value for value.
UFUNCS = ((_libm.sin, math.sin), (_libm.cos, math.cos), (_libm.asin, math.asin), (_libm.acos, math.acos),
          (_libm.atan2, math.atan2), (_libm.hypot, c_hypot))

EDGES = (0.0, -0.0, 5e-324, -5e-324, 2.2250738585072014e-308, 1e-300, 0.5, -1.0, 1.0,
         1.0000000000000002, math.pi / 2, math.pi, 1e22, -1e300, 1.7976931348623157e308,
         float("inf"), -float("inf"), float("nan"))


def c_value(f, *args):
    """f of args as the C library gives it, NaN for its domain errors (math
    raises ValueError for these)."""
    try:
        return f(*args)
    except ValueError:
        return float("nan")


def seeded(count, seed, low, high):
    return numpy.random.RandomState(seed).uniform(low, high, count)


def test_each_element_is_the_c_librarys():
    xs = numpy.concatenate([EDGES, seeded(20000, 1, -8.0, 8.0), seeded(2000, 2, -1e6, 1e6),
                            numpy.ldexp(seeded(2000, 3, -1.0, 1.0), numpy.arange(2000) % 2090 - 1070)])
    ys = numpy.concatenate([EDGES[::-1], seeded(xs.size - len(EDGES), 4, -3.0, 3.0)])
    unit = numpy.concatenate([EDGES, seeded(20000, 5, -1.0, 1.0)])
    with numpy.errstate(invalid="ignore"):
        for ufunc, f in UFUNCS:
            args = (xs, ys) if ufunc.nin == 2 else (unit if f in (math.asin, math.acos) else xs,)
            got = bits(ufunc(*args))
            want = bits(c_value(f, *(float(a[k]) for a in args)) for k in range(args[0].size))
            assert got == want, ufunc.__name__


def test_broadcasting_out_and_casting():
    for ufunc, f in UFUNCS:
        args = [numpy.arange(6, dtype=numpy.int32).reshape(2, 3) / 7.0, numpy.array([0.25, -1, 3])][:ufunc.nin]
        shape = numpy.broadcast(*args).shape
        out = numpy.full(shape, 7.0)
        assert ufunc(*(args + [out])) is out
        want = [[f(*(float(numpy.broadcast_to(a, shape)[i, j]) for a in args)) for j in range(3)]
                for i in range(2)]
        assert bits(out.ravel()) == bits(numpy.ravel(want)), ufunc.__name__
        assert bits(ufunc(*([1] * ufunc.nin)).reshape(1)) == bits([f(*[1.0] * ufunc.nin)])
        assert ufunc(*[numpy.float32(0.5)] * ufunc.nin).dtype == numpy.float64
        # A strided, reversed view is read where it lies.
        x = numpy.linspace(-0.9, 0.9, 11)[::-2]
        assert bits(ufunc(*[x] * ufunc.nin)) == bits(f(*[float(v)] * ufunc.nin) for v in x)


def test_what_is_no_float64_is_refused():
    for ufunc, _ in UFUNCS:
        # Too many arguments: NumPy 1's ValueError, NumPy 2's TypeError.
        for bad, keywords, errors in (([1j] * ufunc.nin, {}, TypeError), (["a"] * ufunc.nin, {}, TypeError),
                                      ([0.5] * ufunc.nin, {"out": numpy.zeros(1, dtype=numpy.int64)}, TypeError),
                                      ([0.5] * (ufunc.nin + 2), {}, (TypeError, ValueError))):
            with pytest.raises(errors):
                ufunc(*bad, **keywords)


# The plain transcription: each public function, one point at a time.
DEG = 180.0 / math.pi   # numpy.degrees' factor
RAD = math.pi / 180.0   # numpy.radians'
E2 = _dipole.WGS84_E2
A = _dipole.WGS84_A


def wrapped(degrees):
    return (degrees + 180.0) % 360.0 - 180.0


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def scaled(v, s):
    return tuple(x / s for x in v)


def axis(c, rate=None):
    v = (-c[1], -c[2], -c[0])
    b0 = math.sqrt(dot(v, v))
    n = scaled(v, b0)
    if rate is None:
        return n, b0
    dv = (-rate[1], -rate[2], -rate[0])
    along = dot(n, dv)
    return n, b0, scaled(tuple(d - x * along for d, x in zip(dv, n)), b0), along


def frame(c):
    z, _ = axis(c)
    y = (-z[1], z[0], 0.0)
    size = math.sqrt(dot(y, y))
    y = cross(z, (1.0, 0.0, 0.0)) if size == 0.0 else scaled(y, size)
    y = scaled(y, math.sqrt(dot(y, y)))
    return cross(y, z), y, z


def ecef_direction(lat, lon, height, geocentric):
    phi, lam = lat * RAD, lon * RAD
    s, c = math.sin(phi), math.cos(phi)
    if geocentric:
        p, z = c, s
    else:
        n = A / math.sqrt(1.0 - E2 * (s * s))
        p, z = (n + height) * c, (n * (1.0 - E2) + height) * s
    r = math.sqrt(p * p + z * z)
    return (p * math.cos(lam) / r, p * math.sin(lam) / r, z / r)


def to_frame(axes, u):
    x, y, z = (dot(a, u) for a in axes)
    return math.atan2(z, c_hypot(x, y)) * DEG, math.atan2(y, x) * DEG


def geodetic_on_ray(psi_deg, height):
    psi = psi_deg * RAD
    phi = math.atan2(math.sin(psi), (1.0 - E2) * math.cos(psi))
    for _ in range(_dipole.RAY_ITERATIONS):
        s = math.sin(phi)
        n = A / math.sqrt(1.0 - E2 * (s * s))
        phi = math.atan2(math.sin(psi) * (n + height), math.cos(psi) * (n * (1.0 - E2) + height))
    return phi * DEG


def from_dipole(c, mlat, mlon, height):
    x, y, z = frame(c)
    u = ecef_direction(mlat, mlon, 0.0, True)
    v = tuple(x[k] * u[0] + y[k] * u[1] + z[k] * u[2] for k in range(3))
    psi = math.atan2(v[2], c_hypot(v[0], v[1])) * DEG
    return geodetic_on_ray(psi, height), math.atan2(v[1], v[0]) * DEG


def subsolar(years):
    whole = math.floor(years)
    safe = int(whole)
    p, q = safe - 1, safe
    start = 365 * (safe - 1970) + p // 4 - p // 100 + p // 400 - 477
    length = 365 + (q // 4 - (q - 1) // 4) - (q // 100 - (q - 1) // 100) + (q // 400 - (q - 1) // 400)
    days = float(start) + (years - whole) * float(length)
    n = days + (_sun.UNIX_EPOCH_JD - _sun.J2000)
    big_l = 280.460 + 0.9856474 * n
    g = (357.528 + 0.9856003 * n) * RAD
    lam = (big_l + 1.915 * math.sin(g) + 0.020 * math.sin(2.0 * g)) * RAD
    eps = (23.439 - 0.0000004 * n) * RAD
    alpha = math.atan2(math.cos(eps) * math.sin(lam), math.cos(lam)) * DEG
    delta = math.asin(math.sin(eps) * math.sin(lam)) * DEG
    ut_hours = 24.0 * (days - math.floor(days))
    return delta, wrapped(-15.0 * (ut_hours - 12.0) - wrapped(big_l - alpha))


def mlt(c, years, mlon):
    sun = subsolar(years)
    _, phi_s = to_frame(frame(c), ecef_direction(sun[0], sun[1], 0.0, True))
    return (12.0 + (mlon - phi_s) / 15.0) % 24.0


def gm_poles(c, rate):
    n, b0, dn, db0 = axis(c, rate)
    psi = math.atan2(n[2], c_hypot(n[0], n[1])) * DEG
    horizontal = n[0] * n[0] + n[1] * n[1]
    if horizontal == 0.0:
        dpsi, dlon = -n[2] * c_hypot(dn[0], dn[1]) * DEG, float("nan")
    else:
        dpsi = dn[2] / math.sqrt(horizontal) * DEG
        dlon = (n[0] * dn[1] - n[1] * dn[0]) / horizontal * DEG
    lat = math.atan2(math.sin(psi * RAD), (1.0 - E2) * math.cos(psi * RAD)) * DEG
    ratio = math.cos(lat * RAD) / math.cos(psi * RAD)
    dlat = dpsi * (ratio * ratio) / (1.0 - E2)
    out = {}
    for name, sign in (("north", 1.0), ("south", -1.0)):
        lon = 0.0 if horizontal == 0.0 else math.atan2(sign * n[1], sign * n[0]) * DEG
        out.update({name + "_gm_lat": sign * lat, name + "_gm_lon": lon, name + "_gm_geocentric_lat": sign * psi,
                    "d" + name + "_gm_lat": sign * dlat, "d" + name + "_gm_lon": dlon,
                    "d" + name + "_gm_geocentric_lat": sign * dpsi})
    scale = 4.0 * math.pi * (_dipole.REFERENCE_RADIUS * 1e3) ** 3 * 1e-9 / _dipole.MU0
    out.update(moment=scale * b0, dmoment=scale * db0)
    return out


# Seeded points: (model, times' range), and every point's position; the
# first few at the poles and the equator, on both signs of zero.
COUNT = 3000
MODELS = (("igrf14", 1900.0, 2030.0), ("wmm2025", 2025.0, 2030.0))


def points(low, high, seed):
    rng = numpy.random.RandomState(seed)
    t, lat, lon = rng.uniform(low, high, COUNT), rng.uniform(-90.0, 90.0, COUNT), rng.uniform(-360.0, 360.0, COUNT)
    lat[:6], lon[:6] = (90.0, -90.0, 0.0, -0.0, 90.0, 0.0), (0.0, -0.0, 180.0, -180.0, 37.0, 0.0)
    return t, lat, lon, rng.uniform(-1.0, 850.0, COUNT), rng.uniform(6400.0, 7200.0, COUNT)


def per_point(f, *arrays):
    """f of each point's values (Python floats; a row of a 2-d array, a
    tuple of them), as columns of bits."""
    def value(a, k):
        return tuple(float(v) for v in a[k]) if a.ndim == 2 else float(a[k])
    return list(zip(*(bits(f(*(value(a, k) for a in arrays))) for k in range(arrays[0].shape[0]))))


def test_dipole_coordinates_and_their_inverse_are_the_transcriptions():
    for seed, (model, low, high) in enumerate(MODELS):
        t, lat, lon, h, r = points(low, high, seed)
        c = _coefficients.coefficients(_inputs.model_of(model), t)[0]
        for height, geocentric in ((h, False), (r, True)):
            got = tellusyn_array.dipole_coordinates(t, lat, lon, height, model=model, geocentric=geocentric)
            want = per_point(lambda *p: to_frame(frame(p[0]), ecef_direction(p[1], p[2], p[3], geocentric)),
                             c, lat, lon, height)
            assert [bits(v) for v in got] == want, (model, geocentric)
        surface = tellusyn_array.dipole_coordinates(t, lat, lon, model=model)
        assert [bits(v) for v in surface] == per_point(
            lambda *p: to_frame(frame(p[0]), ecef_direction(p[1], p[2], 0.0, False)), c, lat, lon)
        got = tellusyn_array.from_dipole_coordinates(t, lat, lon, h, model=model)
        assert [bits(v) for v in got] == per_point(from_dipole, c, lat, lon, h), model


def test_the_subsolar_point_and_magnetic_local_time_are_the_transcriptions():
    for seed, (model, low, high) in enumerate(MODELS):
        t, lat, lon, h, r = points(low, high, seed + 10)
        assert [bits(v) for v in tellusyn_array.subsolar_point(t)] == per_point(subsolar, t), model
        c = _coefficients.coefficients(_inputs.model_of(model), t)[0]
        assert bits(tellusyn_array.longitude_to_mlt(t, lon, model=model)) == per_point(
            lambda *p: (mlt(*p),), c, t, lon)[0], model
        for height, geocentric in ((h, False), (r, True)):
            mlon = tellusyn_array.dipole_coordinates(t, lat, lon, height, model=model, geocentric=geocentric).lon
            got = tellusyn_array.magnetic_local_time(t, lat, lon, height, model=model, geocentric=geocentric)
            assert bits(got) == per_point(lambda *p: (mlt(*p),), c, t, mlon)[0], (model, geocentric)
    times = numpy.datetime64("1950-01-01") + numpy.random.RandomState(20).randint(
        0, 100 * 365 * 86400, COUNT).astype("timedelta64[s]")
    got = tellusyn_array.subsolar_point(times)
    assert [bits(v) for v in got] == per_point(subsolar, _time.years_of(times))


def test_the_geomagnetic_poles_are_the_transcriptions():
    for seed, (model, low, high) in enumerate(MODELS):
        t = points(low, high, seed + 20)[0][:200]
        c, rate = _coefficients.coefficients(_inputs.model_of(model), t)
        got = tellusyn_array.poles(t, model=model)
        want = [gm_poles(tuple(map(float, c[k])), tuple(map(float, rate[k]))) for k in range(t.size)]
        for name in want[0]:
            assert bits(getattr(got, name)) == bits(w[name] for w in want), (model, name)
    # On the geographic axis: the longitude 0, its rate NaN.
    axial = gm_poles((-30000.0, 0.0, 0.0), (10.0, 3.0, -4.0))
    got = _dipole.geomagnetic_poles(numpy.array([[-30000.0, 0.0, 0.0]]), numpy.array([[10.0, 3.0, -4.0]]))
    assert [bits(got[name]) for name in sorted(axial)] == [bits([axial[name]]) for name in sorted(axial)]


def test_dih_is_the_transcription():
    rng = numpy.random.RandomState(30)
    x, y, z = (rng.normal(0.0, 30000.0, COUNT) for _ in range(3))
    x[:8] = (0.0, -0.0, 0.0, -0.0, 1e-310, float("inf"), float("nan"), 1e300)
    y[:8] = (0.0, 0.0, -0.0, -0.0, -1e-310, 1.0, 1.0, 1e300)

    def dih(x, y, z):
        h = c_hypot(x, y)
        return math.atan2(y, x) * DEG, math.atan2(z, h) * DEG, h
    assert [bits(v) for v in tellusyn_array.dih(x, y, z)] == per_point(dih, x, y, z)
    assert bits(tellusyn_array.dih(3.0, -4.0, 5.0)) == bits(dih(3.0, -4.0, 5.0))
