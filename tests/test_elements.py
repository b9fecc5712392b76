"""tellusyn_array.elements: the field's own bits for X, Y, Z, F and the
rates of X, Y, Z; the other elements by their formulas, point by point;
NOAA's WMM2025 tables; the geomagnetic pole, where H = 0; the compass zones'
warning; times, broadcasting, threads and loaded models; its bad inputs."""
from __future__ import division

import math
import os
import random
import warnings

import numpy
import pytest

from tellusyn_array import _elements
import native
import tellusyn_array
import wmm
from shared import documented_example

NAN = float("nan")
NAMES = tellusyn_array.Elements._fields


def same(left, right):
    return all(numpy.array_equal(a, b) for a, b in zip(native.array_bits(left), native.array_bits(right)))


def random_points(rng, count, first, last, geocentric=False):
    """count seeded points: decimal years in [first, last], latitudes,
    longitudes and heights (km above the ellipsoid, or from the centre),
    with the poles, the equator and whole turns of longitude among them."""
    def pick(low, high, awkward):
        return native.draw(rng, low, high, awkward, 0.05)
    points = [(rng.uniform(first, last), pick(-90.0, 90.0, [90.0, -90.0, 0.0, 55.0, -55.0, 0.1]),
               pick(-180.0, 360.0, [0.0, 180.0, -180.0, 360.0]),
               rng.uniform(6371.2, 12000.0) if geocentric else rng.choice((0.0, rng.uniform(-0.5, 1000.0))))
              for _ in range(count)]
    return [numpy.array(column) for column in zip(*points)]


@pytest.mark.parametrize("model, geocentric", [("igrf14", False), ("igrf14", True), ("igrf12", False),
                                               ("wmm2025", False), ("wmmhr2025", True)])
def test_the_field_s_own_bits(model, geocentric):
    chosen = tellusyn_array.model(model)
    low, high = chosen.dates
    date, lat, lon, height = random_points(random.Random(model), 2001, low, min(high, chosen.warn_date),
                                           geocentric)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tellusyn_array.CompassZoneWarning)
        got = tellusyn_array.elements(date, lat, lon, height, model=model, geocentric=geocentric)
    colat = 90.0 - lat
    main = tellusyn_array.field(date, height, colat, lon, model=model, geocentric=geocentric)
    rate = tellusyn_array.field(date, height, colat, lon, model=model, geocentric=geocentric, sv=True)
    assert same([got.X, got.Y, got.Z, got.F, got.dX, got.dY, got.dZ], list(main) + list(rate[:3]))


def reference(x, y, z, f, dx, dy, dz, lat, lon):
    """The elements at one point by the formulas of elements' doc, in
    Python's floats, math.atan2 for the angles."""
    h = math.sqrt(x * x + y * y)
    d = math.degrees(math.atan2(y, x)) if h != 0.0 else NAN
    dh = (x * dx + y * dy) / h if h != 0.0 else NAN
    gv = NAN
    if d == d and (lat > 55.0 or lat < -55.0):
        gv = d - lon if lat > 55.0 else d + lon
        while gv > 180.0:
            gv -= 360.0
        while gv < -180.0:
            gv += 360.0
    return dict(X=x, Y=y, Z=z, H=h, F=f, I=math.degrees(math.atan2(z, h)), D=d, dX=dx, dY=dy, dZ=dz, dH=dh,
                dF=(x * dx + y * dy + z * dz) / f,
                dI=math.degrees((h * dz - z * dh) / (f * f)) if h != 0.0 else NAN,
                dD=math.degrees((x * dy - y * dx) / (x * x + y * y)) if h != 0.0 else NAN, GV=gv)


# The elements from arithmetic, sqrt and the conversion to degrees (one
# product, as math.degrees and numpy.degrees both make it) are to the bit;
# those from an arctangent within 4 ulps of 180 degrees (NumPy's arctan2
# is not the C library's everywhere).
EXACT = ("X", "Y", "Z", "H", "F", "dX", "dY", "dZ", "dH", "dF", "dI", "dD")
ANGLES = ("I", "D", "GV")
ANGLE_BOUND = 4 * 2.0 ** -45


@pytest.mark.parametrize("model", ["igrf14", "wmm2025"])
def test_the_formulas_point_by_point(model):
    chosen = tellusyn_array.model(model)
    date, lat, lon, height = random_points(random.Random(model + "formulas"), 3001, chosen.dates[0],
                                           chosen.warn_date)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tellusyn_array.CompassZoneWarning)
        got = tellusyn_array.elements(date, lat, lon, height, model=model)
    for k in range(len(date)):
        want = reference(*([float(getattr(got, name)[k]) for name in ("X", "Y", "Z", "F", "dX", "dY", "dZ")]
                           + [float(lat[k]), float(lon[k])]))
        for name in EXACT:
            assert native.bits([getattr(got, name)[k]]) == native.bits([want[name]]), (k, name)
        for name in ANGLES:
            value = float(getattr(got, name)[k])
            assert (value != value) == (want[name] != want[name]), (k, name)
            assert not abs(value - want[name]) > ANGLE_BOUND, (k, name, value, want[name])
            assert not abs(value) > 180.0, (k, name)


# The grid variation from a declination, a latitude and a longitude
# (degrees), by its definition: D - lon north of 55 N, D + lon south of
# 55 S, NaN between (55 itself included), brought into [-180, 180] by the
# whole turns nearest (an even number of them at a tie).
GRID = [
    (10.0, 60.0, -350.0, 0.0), (10.0, 60.0, -170.0, 180.0), (10.0, 60.0, 190.0, -180.0),
    (10.0, 60.0, 370.0, 0.0), (10.0, 60.0, 530.0, -160.0), (180.0, 90.0, -360.0, -180.0),
    (0.0, 60.0, -540.0, -180.0), (0.0, 60.0, 540.0, 180.0), (-20.5, -60.0, 250.0, -130.5),
    (-20.5, -60.0, -250.0, 89.5), (179.0, -89.0, 179.0, -2.0), (5.0, 55.0, 1.0, NAN),
    (5.0, -55.0, 1.0, NAN), (5.0, 0.0, 1.0, NAN), (5.0, 55.000000000000007, 1.0, 4.0),
    (NAN, 70.0, 1.0, NAN), (1e-300, 60.0, 180.0, -180.0), (1e-13, 60.0, 180.0, 1e-13 - 180.0),
    (-1e-13, 60.0, 180.0, (-1e-13 - 180.0) + 360.0),
]


def test_grid_variation():
    d, lat, lon, want = (numpy.array(column) for column in zip(*GRID))
    gv = numpy.empty(len(GRID))
    _elements.grid_variation(d, lat, lon, gv, numpy.empty(len(GRID)))
    assert native.bits(gv) == native.bits(want)


def rows_through_elements(rows):
    """The elements at NOAA's rows, in one call, by name."""
    date, alt, lat, lon = (numpy.array([float(row[k]) for row in rows])
                           for k in ("date", "alt", "lat", "lon"))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tellusyn_array.CompassZoneWarning)
        got = tellusyn_array.elements(date, lat, lon, alt, model="wmm2025")
    return [dict((name, float(getattr(got, name)[k])) for name in NAMES) for k in range(len(rows))]


def test_noaa_twelve_point_table():
    wmm.check_twelve_point_table(rows_through_elements)


def test_noaa_hundred_point_table():
    wmm.check_hundred_point_table(rows_through_elements)


DIPOLE = """    2025.0            DIPOLE-2025     11/13/2024
  1  0  -29351.8       0.0       12.0        0.0
  1  1       0.0       0.0        0.0        0.0
999999999999999999999999999999999999999999999999
999999999999999999999999999999999999999999999999
"""


def test_where_h_is_zero(tmpdir, capfd):
    # An axial dipole of WMM's kind: at the geographic north pole (colatitude
    # 0, whose sine is 0) X = Y = 0 to the bit, H = 0, and the declination
    # is undefined.  (At the south pole, colatitude 180 degrees, whose sine
    # in double is not 0, H is some 1e-12 nT.)
    path = str(tmpdir.join("dipole.COF"))
    with open(path, "w") as stream:
        stream.write(DIPOLE)
    dipole = tellusyn_array.load_model(path)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        for geocentric, height in ((False, 0.0), (False, 350.0), (True, 6371.2)):
            got = tellusyn_array.elements(2026.0, [90.0, 45.0], 30.0, height, model=dipole,
                                          geocentric=geocentric)
            assert got.H[0] == 0.0 and got.H[1] > 0.0
            for name in ("D", "dD", "dH", "dI", "GV"):
                assert numpy.isnan(getattr(got, name)[0]), name
            for name in ("X", "Y", "Z", "F", "I", "dX", "dY", "dZ", "dF"):
                assert numpy.isfinite(getattr(got, name)).all(), name
            assert got.I[0] == 90.0
    assert [w.category for w in caught] == [tellusyn_array.CompassZoneWarning] * 3
    assert capfd.readouterr() == ("", "")


def test_compass_zones_one_warning_per_call():
    # Around the north magnetic pole, at 2027.5: the counts in the message
    # are those of the points' own H.
    lat, lon = numpy.arange(60.0, 90.1, 2.0)[:, None], numpy.arange(-180.0, 180.0, 10.0)
    for model in ("wmm2025", "wmmhr2025",
                  tellusyn_array.load_model(os.path.join(native.DATA, "WMM2025.COF"), "mine")):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            got = tellusyn_array.elements(2027.5, lat, lon, model=model)
        blackout = int(numpy.count_nonzero(got.H < 2000.0))
        caution = int(numpy.count_nonzero((got.H >= 2000.0) & (got.H < 6000.0)))
        assert blackout > 0 and caution > 0
        assert [w.category for w in caught] == [tellusyn_array.CompassZoneWarning]
        name = model if isinstance(model, str) else "mine"
        assert str(caught[0].message) == (
            "%s: %d of %d points are in the blackout zone (H < 2000 nT), where a compass is unreliable, "
            "and %d in the caution zone (2000 nT <= H < 6000 nT)" % (name, blackout, got.H.size, caution))
        assert caught[0].filename == __file__.replace(".pyc", ".py")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tellusyn_array.elements(2027.5, lat, lon, model="igrf14")    # an IGRF: no zones
        tellusyn_array.elements(2027.5, 0.0, lon, model="wmm2025")    # no point in them
    assert caught == []


def test_times_scalars_and_broadcasting():
    one = tellusyn_array.elements("2026-12-21", 40.0, -105.27, 1.65, model="wmm2025")
    assert isinstance(one, tellusyn_array.Elements) and all(isinstance(v, float) for v in one)
    year = tellusyn_array.decimal_year("2026-12-21")
    assert same(one, tellusyn_array.elements(year, 40.0, -105.27, 1.65, model="wmm2025"))
    for time in (numpy.datetime64("2026-12-21"), numpy.datetime64("2026-12-21T00:00:00.000000000"),
                 numpy.datetime64("2026-12-21T01:00", "m") - numpy.timedelta64(60, "m")):
        assert same(one, tellusyn_array.elements(time, 40.0, -105.27, 1.65, model="wmm2025")), time
    # (3,) times by (4, 1) latitudes by (4,) longitudes: (4, 4) points per time
    times = numpy.array(["2000-01-01", "2010-07-02T12:00", "2024-02-29"], "M8[s]")
    lat = numpy.array([-60.0, 0.0, 30.0, 80.0])[:, None, None]
    lon = numpy.array([0.0, 90.0, 180.0, 270.0])[:, None]
    grid = tellusyn_array.elements(times, lat, lon)
    assert all(a.shape == (4, 4, 3) for a in grid)
    flat = tellusyn_array.elements(numpy.broadcast_to(tellusyn_array.decimal_year(times), (4, 4, 3)).ravel(),
                                   numpy.broadcast_to(lat, (4, 4, 3)).ravel(),
                                   numpy.broadcast_to(lon, (4, 4, 3)).ravel())
    assert same(grid, [a.reshape(4, 4, 3) for a in flat])
    # colatitude 90 - lat, one double subtraction: 90 - 0.1 is 89.9 rounded
    got = tellusyn_array.elements(2020.0, 0.1, 10.0)
    assert same(got[:3], tellusyn_array.field(2020.0, 0.0, 90.0 - 0.1, 10.0)[:3])
    assert tellusyn_array.elements(2020.0, numpy.zeros((0, 2)), 0.0).X.shape == (0, 2)


def test_threads_change_nothing():
    date, lat, lon, height = random_points(random.Random(3), 60001, 1990.0, 2030.0)
    one = tellusyn_array.elements(date, lat, lon, height, threads=1)
    assert same(one, tellusyn_array.elements(date, lat, lon, height, threads=3))
    assert same(one, tellusyn_array.elements(date, lat, lon, height))


def test_loaded_models_give_the_built_in_bits():
    date, lat, lon, height = random_points(random.Random(4), 501, 2025.0, 2030.0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tellusyn_array.CompassZoneWarning)
        for path, name in (("WMM2025.COF", "wmm2025"), ("igrf14coeffs.txt", "igrf14")):
            loaded = tellusyn_array.load_model(os.path.join(native.DATA, path))
            assert same(tellusyn_array.elements(date, lat, lon, height, model=loaded),
                        tellusyn_array.elements(date, lat, lon, height, model=name)), name


def test_out_of_range_and_not_a_time():
    times = numpy.array(["2026-01-01", "NaT", "2040-01-01", "2027-06-01"], "M8[ns]")
    with pytest.raises(ValueError) as raised:
        tellusyn_array.elements(times, 60.0, 10.0, model="wmm2025")
    assert str(raised.value) == ("wmm2025: dates must be within 2025.0 to 2030.0; 2 of 4 points are "
                                 "refused, the first at index (1,), whose time is not a time")
    got = tellusyn_array.elements(times, 60.0, 10.0, model="wmm2025", invalid="nan")
    for values in got:
        assert numpy.isnan(values[1:3]).all() and numpy.isfinite(values[[0, 3]]).all()
    with pytest.raises(ValueError):
        tellusyn_array.elements(numpy.datetime64("NaT"), 45.0, 10.0)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tellusyn_array.elements(["2031-01-01", "2032-01-01"], 45.0, 10.0, model="igrf14")
    assert [w.category for w in caught] == [tellusyn_array.ExtrapolationWarning]


# Bad inputs: (arguments, keywords, exception, words of its message).
BAD = [
    ((None, 45.0, 10.0), {}, TypeError, "not NoneType"),
    (("2026-02-30", 45.0, 10.0), {}, ValueError, "no day 30 in 2026-02"),
    ((["2026-01-01", "x"], 45.0, 10.0), {}, ValueError, "at index (1,)"),
    ((2026.0, "45", 10.0), {}, TypeError, "lat: values of dtype"),
    ((2026.0, 45.0, 10.0j), {}, TypeError, "lon: values of dtype"),
    ((2026.0, 45.0, 10.0, "1 km"), {}, TypeError, "height: values of dtype"),
    ((2026.0, 45.0, 10.0), dict(model="igrf15"), ValueError, "unknown model 'igrf15'"),
    ((2026.0, 45.0, 10.0), dict(invalid="ignore"), ValueError, "invalid must be 'raise' or 'nan'"),
    ((2026.0, 45.0, 10.0), dict(threads=0), ValueError, "threads must be at least 1"),
    ((2026.0, [45.0, 46.0], [10.0, 11.0, 12.0]), {}, ValueError, "broadcast"),
]


@pytest.mark.parametrize("args, keywords, error, words", BAD)
def test_bad_inputs(args, keywords, error, words):
    with pytest.raises(error) as raised:
        tellusyn_array.elements(*args, **keywords)
    assert words in str(raised.value)


def test_the_documented_example(tmpdir):
    status, out, err, printed = documented_example(tmpdir, "elements")
    assert (status, out, err) == (0, printed, "")
