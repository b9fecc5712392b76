"""tellusyn_array.quasi_dipole, modified_apex, their inverses, the QD
equator, the MA poles, MLT in apex coordinates and the table: the axial
dipole's closed forms, the identities of the definitions on IGRF-14, the
tracer's convergence, bits that do not depend on the threads or the cut,
the table's error against the exact transform, and the inputs refused."""
from __future__ import division

import warnings

import numpy
import pytest

import tellusyn_array
from dipoles import AXIAL, TILTED, dipole_model
from native import same_bits
from shared import documented_example
from tellusyn_array import _apex, _apex_table, _dipole, _trace

R_E = _apex.MEAN_RADIUS
DATE = 2025.5


def points(count, seed, lat=(-70.0, 70.0), height=(0.0, 1000.0)):
    """count random geodetic points (lat, lon, height)."""
    rng = numpy.random.RandomState(seed)
    return (rng.uniform(lat[0], lat[1], count), rng.uniform(-180.0, 180.0, count),
            rng.uniform(height[0], height[1], count))


def turn(a, b):
    """a - b, degrees, brought into [-180, 180)."""
    return numpy.mod(numpy.asarray(a) - b + 180.0, 360.0) - 180.0


WGS84 = _apex._ellipsoid(None)


def geodetic_height(lat, r):
    """The height above WGS84 (km) of geocentric points."""
    psi = numpy.radians(lat)
    return _apex._geodetic_of(r * numpy.cos(psi), r * numpy.sin(psi), WGS84)[1]


def geocentric_of(lat, lon, height):
    """The geocentric latitude (degrees) and distance (km) of geodetic points."""
    x, y, z = _apex._ecef(lat, lon, height, WGS84)
    return numpy.degrees(numpy.arctan2(z, numpy.hypot(x, y))), numpy.sqrt(x * x + y * y + z * z)


def test_an_axial_dipole_s_lines_rise_to_the_equator(tmp_path):
    # r = L cos^2 psi: the greatest height above WGS84 is on the equator,
    # h_A = L - a, at the start's longitude (the CD frame's x toward 0 E).
    axial = dipole_model(tmp_path, "axial", AXIAL)
    psi = numpy.array([-60.0, -35.0, -12.0, 8.0, 27.0, 55.0])
    lon = numpy.array([-150.0, -20.0, 0.0, 45.0, 100.0, 179.0])
    r = numpy.array([6400.0, 6500.0, 6371.2, 7000.0, 6600.0, 6800.0])
    qd = tellusyn_array.quasi_dipole(DATE, psi, lon, r, model=axial, geocentric=True)
    apex_height = r / numpy.cos(numpy.radians(psi)) ** 2 - _trace.WGS84_A
    assert (qd.status == 0).all()
    assert numpy.abs(qd.apex_height - apex_height).max() < 1e-3   # km: the tracer's accuracy
    assert numpy.abs(turn(qd.lon, lon)).max() < 1e-9
    h = geodetic_height(psi, r)
    expected = numpy.sign(psi) * numpy.degrees(numpy.arccos(numpy.sqrt((R_E + h) / (R_E + apex_height))))
    assert numpy.abs(qd.lat - expected).max() < _apex.ERROR_ESTIMATE
    assert numpy.abs(tellusyn_array.quasi_dipole_equator(DATE, lon, 300.0, model=axial)).max() < 1e-9
    mlt = tellusyn_array.magnetic_local_time(DATE, psi, lon, r, model=axial, coordinates="apex",
                                             geocentric=True)
    dipole = tellusyn_array.magnetic_local_time(DATE, psi, lon, r, model=axial, geocentric=True)
    assert numpy.abs(turn(mlt * 15.0, dipole * 15.0)).max() < 1e-8


def test_a_centred_dipole_s_ma_poles_are_its_geomagnetic_poles(tmp_path):
    # its lines along the axis are straight, on the rays through the
    # geomagnetic poles: their feet at h_R are those rays' points at h_R,
    # from 90 Earth radii and from 50 (from where, in one leg, a 20000-km
    # step would pass through the Earth: POLE_APPROACH_HEIGHT)
    tilted = dipole_model(tmp_path, "tilted", TILTED)
    gm = tellusyn_array.poles(DATE, tilted)
    ma = tellusyn_array.modified_apex_poles(DATE, 0.0, model=tilted)
    for found, expected in zip(ma, (gm.north_gm_lat, gm.north_gm_lon, gm.south_gm_lat, gm.south_gm_lon)):
        assert abs(turn(found, expected)) < 1e-9, (ma, gm)
    for h_r in (0.0, 300.0, 8000.0):
        for radii in (_apex.POLE_START_RADII, 50.0):
            north, south = _apex.pole_feet(tilted, numpy.array([DATE]), h_r, None, radii)
            for foot, psi, lon in ((north, gm.north_gm_geocentric_lat, gm.north_gm_lon),
                                   (south, gm.south_gm_geocentric_lat, gm.south_gm_lon)):
                assert abs(foot.lat[0] - _dipole.geodetic_on_ray(psi, h_r)) < 1e-9, (h_r, radii)
                assert abs(turn(foot.lon[0], lon)) < 1e-9 and abs(foot.height[0] - h_r) < 1e-6


def test_a_real_model_s_ma_poles_are_stable_against_the_start_and_the_tolerance():
    for model, years in (("igrf14", numpy.arange(1900.0, 2031.0, 10.0)), ("wmm2025", numpy.array([2027.0]))):
        chosen = tellusyn_array.model(model)
        for h_r in (0.0, 110.0):
            here = _apex.pole_feet(chosen, years, h_r, None, _apex.POLE_START_RADII)
            for radii, tolerance in ((50.0, None), (_apex.POLE_START_RADII, _trace.TOLERANCE / 1000.0)):
                there = _apex.pole_feet(chosen, years, h_r, tolerance, radii)
                for a, b in zip(here, there):
                    assert numpy.abs(a.lat - b.lat).max() < _apex.POLE_ACCURACY, (model, h_r, radii)
                    assert (numpy.abs(turn(a.lon, b.lon)) * numpy.cos(numpy.radians(a.lat))).max() \
                        < _apex.POLE_ACCURACY, (model, h_r, radii)
                    assert numpy.abs(a.height - h_r).max() < 1e-6


def test_the_ma_poles_of_each_time_are_its_own():
    years = numpy.array([[2000.0, 2025.5], [1950.0, 2010.25]])
    poles = tellusyn_array.modified_apex_poles(years, 110.0)
    assert all(numpy.shape(a) == years.shape for a in poles)
    for index in numpy.ndindex(years.shape):
        one = tellusyn_array.modified_apex_poles(float(years[index]), 110.0)
        assert all(isinstance(v, float) for v in one)
        assert [a[index] for a in poles] == list(one)
    # the higher degrees move the MA poles off the geomagnetic ones, by under 10 degrees
    gm = tellusyn_array.poles(years)
    assert (numpy.abs(poles.north_lat - gm.north_gm_lat) < 10.0).all()
    assert (numpy.abs(poles.south_lat - gm.south_gm_lat) < 10.0).all()
    assert tellusyn_array.modified_apex_poles("2025-07-02T12:00") == tellusyn_array.modified_apex_poles(2025.5)


def test_on_a_spherical_earth_an_axial_dipole_s_qd_latitude_is_its_cd_latitude(tmp_path):
    # On a sphere of radius R_E the line r = L cos^2 psi has h_A = L - R_E:
    # QD latitude = psi at every height, MA latitude arccos(sqrt((R_E + h_R) / L)).
    axial = dipole_model(tmp_path, "axial", AXIAL)
    psi = numpy.array([-60.0, -12.0, 8.0, 55.0])
    lon = numpy.array([-150.0, 0.0, 45.0, 179.0])
    r = numpy.array([6400.0, 6371.2, 7000.0, 6800.0])
    h_r = 110.0
    footpoint = numpy.degrees(numpy.arccos(numpy.sqrt((R_E + h_r) / (r / numpy.cos(numpy.radians(psi)) ** 2))))
    # within the estimate at the default tolerance, and to 1e-7 degrees 1000 times tighter
    for tolerance, within in ((None, _apex.ERROR_ESTIMATE), (_trace.TOLERANCE / 1000.0, 1e-7)):
        apex = _apex.apex_search(axial, DATE, psi, lon, r, True, tolerance, "raise", 1,
                                 ellipsoid=(R_E, 0.0))[0]
        qlat = apex.north * _apex.latitude_of(apex.height, r - R_E)
        assert numpy.abs(qlat - psi).max() < within, tolerance
        mlat = apex.north * _apex.latitude_of(apex.height, h_r)
        assert numpy.abs(mlat - numpy.sign(psi) * footpoint).max() < within, tolerance


def test_the_identities_of_the_definitions():
    lat, lon, height = points(12, 1)
    qd = tellusyn_array.quasi_dipole(DATE, lat, lon, height)
    assert qd.status.dtype == numpy.int8 and (qd.status == 0).all()
    # MA at h_R is QD at h_R, bit for bit; their longitudes are the same
    for h_r in (0.0, 110.0, 450.0):
        ma = tellusyn_array.modified_apex(DATE, lat, lon, h_r, reference_height=h_r)
        at = tellusyn_array.quasi_dipole(DATE, lat, lon, h_r)
        assert numpy.array_equal(ma.lat, at.lat) and numpy.array_equal(ma.lon, at.lon), h_r
    # the same points given geocentric
    psi, r = geocentric_of(lat, lon, height)
    geocentric = tellusyn_array.quasi_dipole(DATE, psi, lon, r, geocentric=True)
    assert numpy.abs(geocentric.lat - qd.lat).max() < _apex.ERROR_ESTIMATE
    assert (numpy.abs(turn(geocentric.lon, qd.lon)) * numpy.cos(numpy.radians(qd.lat))).max() < _apex.ERROR_ESTIMATE
    ma = tellusyn_array.modified_apex(DATE, lat, lon, height, reference_height=110.0)
    assert numpy.array_equal(ma.lon, qd.lon) and (numpy.sign(ma.lat) == numpy.sign(qd.lat)).all()
    # at the apex itself the QD latitude is 0 (to sqrt(2 dh / R_E), dh the
    # tracer's error in the apex height), the longitude the same
    line = tellusyn_array.trace(DATE, lat, lon, height, stop_height=height - 1.0)
    top = tellusyn_array.quasi_dipole(DATE, line.apex_lat, line.apex_lon, line.apex_height)
    assert numpy.abs(top.lat).max() < 1e-3 and numpy.abs(turn(top.lon, qd.lon)).max() < 1e-4
    # the conjugate point: the opposite QD latitude, the same longitude
    # (away from the QD equator, where trace's conjugate point is the start)
    far = numpy.abs(qd.lat) > 3.0
    conjugate = tellusyn_array.trace(DATE, lat[far], lon[far], height[far])
    north = qd.lat[far] > 0.0
    other = tellusyn_array.quasi_dipole(DATE, numpy.where(north, conjugate.south_lat, conjugate.north_lat),
                                        numpy.where(north, conjugate.south_lon, conjugate.north_lon),
                                        height[far])
    assert numpy.abs(other.lat + qd.lat[far]).max() < 1e-3
    assert numpy.abs(turn(other.lon, qd.lon[far])).max() < 1e-3


def test_forward_then_inverse_returns_the_start(tmp_path):
    for model, seed in (("igrf14", 2), (dipole_model(tmp_path, "tilted", TILTED), 3)):
        lat, lon, height = points(6, seed)
        qd = tellusyn_array.quasi_dipole(DATE, lat, lon, height, model=model)
        back = tellusyn_array.from_quasi_dipole(DATE, qd.lat, qd.lon, height, model=model)
        assert (back.status == 0).all(), back
        assert numpy.abs(back.lat - lat).max() < 1e-5 and numpy.abs(turn(back.lon, lon)).max() < 1e-5
        ma = tellusyn_array.modified_apex(DATE, lat, lon, height, model=model, reference_height=-20.0)
        back = tellusyn_array.from_modified_apex(DATE, ma.lat, ma.lon, height, model=model,
                                                 reference_height=-20.0)
        assert (back.status == 0).all(), back
        assert numpy.abs(back.lat - lat).max() < 1e-5 and numpy.abs(turn(back.lon, lon)).max() < 1e-5


def test_the_inverse_starts_again_nearer_the_equator_where_its_start_s_line_escapes():
    # near the southern QD pole: the CD position of (qlat, qlon) is on a
    # line that escapes; the point is 6.5 degrees nearer the equator
    qd = tellusyn_array.quasi_dipole(DATE, -68.8, 146.8, 300.0)
    start = tellusyn_array.from_dipole_coordinates(DATE, qd.lat, qd.lon, 300.0)
    assert tellusyn_array.quasi_dipole(DATE, start.lat, start.lon, 300.0, invalid="nan").status == 1
    back = tellusyn_array.from_quasi_dipole(DATE, qd.lat, qd.lon, 300.0)
    assert back.status == 0 and abs(back.lat + 68.8) < 1e-5 and abs(turn(back.lon, 146.8)) < 1e-5, back


def test_a_1000_times_tighter_tolerance_moves_the_coordinates_less_than_the_estimate():
    lat, lon, height = points(10, 4, lat=(-75.0, 75.0))
    default = tellusyn_array.quasi_dipole(DATE, lat, lon, height)
    tight = tellusyn_array.quasi_dipole(DATE, lat, lon, height, tolerance=_trace.TOLERANCE / 1000.0)
    assert numpy.abs(default.lat - tight.lat).max() < _apex.ERROR_ESTIMATE
    assert numpy.abs(turn(default.lon, tight.lon) * numpy.cos(numpy.radians(tight.lat))).max() < _apex.ERROR_ESTIMATE


def test_the_bits_do_not_depend_on_threads_or_on_how_the_points_are_cut(monkeypatch):
    for name in ("SMALLEST_RUN", "SMALLEST_APEX_RUN"):   # runs of 16 points or more: many of them
        monkeypatch.setattr(_apex, name, 16)
    count = 600
    lat, lon, height = points(count, 5, lat=(-85.0, 85.0))
    years = numpy.random.RandomState(6).uniform(2020.0, 2030.0, count)
    years[::3] = DATE
    lat[[0, 17, count // 2, count - 1]] = numpy.nan     # refused within pieces and runs
    for entry, name in ((tellusyn_array.quasi_dipole, "lat"), (tellusyn_array.from_quasi_dipole, "qlat")):
        one, many = (entry(years, lat, lon, height, invalid="nan", threads=threads) for threads in (1, 15))
        parts = [entry(years[part], lat[part], lon[part], height[part], invalid="nan", threads=3)
                 for part in (slice(0, 123), slice(123, None))]
        cut = [numpy.concatenate(columns) for columns in zip(*parts)]
        for field, a, b, c in zip(one._fields, one, many, cut):
            assert same_bits([a, a], [b, c]), (name, field)
        assert (one.status == _trace.TRACE_BAD_INPUT).sum() == 4, name
        assert (one.status == 0).sum() > 0.9 * count and (one.status != 0).sum() > 4, name


def test_statuses_scalars_and_the_lines_that_escape():
    one = tellusyn_array.quasi_dipole(DATE, 45.0, 10.0, 300.0)
    assert all(isinstance(v, float) for v in one[:3]) and one.status == 0
    near_pole = tellusyn_array.poles(DATE)   # the lines near the geomagnetic pole escape
    qd = tellusyn_array.quasi_dipole(DATE, [near_pole.north_gm_lat, 100.0], [near_pole.north_gm_lon, 0.0],
                                     invalid="nan")
    assert list(qd.status) == [_trace.TRACE_ESCAPED, _trace.TRACE_BAD_INPUT]
    assert numpy.isnan(qd.lat).all() and numpy.isnan(qd.apex_height).all()
    ma = tellusyn_array.modified_apex(DATE, 2.0, -40.0, 0.0, reference_height=3000.0)
    assert ma.status == _apex.APEX_BELOW_REFERENCE and numpy.isnan(ma.lat), ma
    back = tellusyn_array.from_modified_apex(DATE, 5.0, 30.0, 3000.0, reference_height=0.0)
    assert back.status == _apex.APEX_BELOW_REFERENCE and numpy.isnan(back.lat), back
    assert set(tellusyn_array.APEX_STATUS) == set(range(7))


def test_the_qd_equator_is_where_the_point_is_its_own_apex():
    lon = numpy.array([-120.0, -45.0, 30.0, 150.0])
    lat = tellusyn_array.quasi_dipole_equator(DATE, lon, 300.0)
    qd = tellusyn_array.quasi_dipole(DATE, lat, lon, 300.0)
    assert numpy.abs(qd.lat).max() < 1e-4 and numpy.abs(qd.apex_height - 300.0).max() < 1e-6


def test_the_table_holds_its_measured_error_on_points_it_did_not_sample():
    lat, lon, height = points(40, 5, lat=(-80.0, 80.0))
    table = tellusyn_array.quasi_dipole(DATE, lat, lon, height, method="table")
    exact = tellusyn_array.quasi_dipole(DATE, lat, lon, height)
    assert numpy.array_equal(table.status, exact.status)
    ok = exact.status == 0
    assert numpy.abs(table.lat - exact.lat)[ok].max() <= _apex_table.MEASURED_ERROR
    assert (numpy.abs(turn(table.lon, exact.lon)) * numpy.cos(numpy.radians(exact.lat)))[ok].max() \
        <= _apex_table.MEASURED_ERROR
    # on a node the table is the traced value; outside its heights, the traced one
    node = tellusyn_array.quasi_dipole(DATE, [20.0, -44.0], [-30.0, 118.0], [250.0, 500.0], method="table")
    traced = tellusyn_array.quasi_dipole(DATE, [20.0, -44.0], [-30.0, 118.0], [250.0, 500.0])
    assert numpy.abs(node.lat - traced.lat).max() < 1e-11 and numpy.abs(node.lon - traced.lon).max() < 1e-11
    high = tellusyn_array.quasi_dipole(DATE, lat[:3], lon[:3], 1500.0, method="table")
    traced = tellusyn_array.quasi_dipole(DATE, lat[:3], lon[:3], 1500.0)
    assert all(numpy.array_equal(a, b) for a, b in zip(high, traced))


def test_the_table_takes_dates_geocentric_points_and_serves_the_inverse():
    lat, lon, height = points(4, 6)
    years = numpy.array([2021.0, 2021.0, 2024.0, 2024.0])
    both = tellusyn_array.quasi_dipole(years, lat, lon, height, method="table")
    for year in (2021.0, 2024.0):
        at = years == year
        one = tellusyn_array.quasi_dipole(year, lat[at], lon[at], height[at], method="table")
        assert all(numpy.array_equal(a[at], b) for a, b in zip(both, one)), year
    psi, r = geocentric_of(lat, lon, height)
    geocentric = tellusyn_array.quasi_dipole(years, psi, lon, r, method="table", geocentric=True)
    assert numpy.abs(geocentric.lat - both.lat).max() < 1e-9
    back = tellusyn_array.from_quasi_dipole(years, both.lat, both.lon, height, method="table")
    again = tellusyn_array.quasi_dipole(years, back.lat, back.lon, height, method="table")
    assert (back.status == 0).all() and numpy.abs(again.lat - both.lat).max() <= _apex.INVERSE_TOLERANCE


def test_apex_mlt_is_the_qd_longitude_s():
    lat, lon, height = points(3, 7)
    qd = tellusyn_array.quasi_dipole("2026-06-21T06:00", lat, lon, height)
    mlt = tellusyn_array.magnetic_local_time("2026-06-21T06:00", lat, lon, height, coordinates="apex")
    assert numpy.array_equal(mlt, tellusyn_array.longitude_to_mlt("2026-06-21T06:00", qd.lon))


def test_the_tables_kept_are_bounded():
    for k in range(_apex_table.TABLES_KEPT + 2):
        tellusyn_array.quasi_dipole(2020.0 + k, 30.0, 40.0, 100.0, method="table")
        assert len(_apex_table._TABLES) <= _apex_table.TABLES_KEPT
    assert (tellusyn_array.model("igrf14").name, tellusyn_array.model("igrf14").sha256,
            2020.0 + _apex_table.TABLES_KEPT + 1) in _apex_table._TABLES


REFUSED = [
    (tellusyn_array.quasi_dipole, (DATE, 100.0, 0.0), {}, "lat"),
    (tellusyn_array.quasi_dipole, (1800.0, 10.0, 0.0), {}, "dates"),
    (tellusyn_array.quasi_dipole, (DATE, 10.0, 0.0), {"method": "fit"}, "method"),
    (tellusyn_array.quasi_dipole, (DATE, 10.0, 0.0), {"invalid": "ignore"}, "invalid"),
    (tellusyn_array.quasi_dipole, (DATE, 10.0, 0.0), {"method": "table", "tolerance": 1e-6}, "tolerance"),
    (tellusyn_array.quasi_dipole, (DATE, 10.0, float("nan")), {}, "lon"),
    (tellusyn_array.quasi_dipole, (numpy.arange(2020.0, 2026.0), 10.0, 0.0), {"method": "table"}, "dates"),
    (tellusyn_array.modified_apex, (DATE, 10.0, 0.0), {"reference_height": float("inf")}, "reference_height"),
    (tellusyn_array.from_quasi_dipole, (DATE, -91.0, 0.0), {}, "qlat"),
    (tellusyn_array.from_quasi_dipole, (DATE, 10.0, 0.0, float("inf")), {}, "height"),
    (tellusyn_array.from_modified_apex, (DATE, 10.0, 0.0), {"reference_height": float("nan")},
     "reference_height"),
    (tellusyn_array.from_modified_apex, (2200.0, 10.0, 0.0), {}, "dates"),
    (tellusyn_array.quasi_dipole_equator, (DATE, float("inf")), {}, "lon"),
    (tellusyn_array.modified_apex_poles, (1800.0,), {}, "dates"),
    (tellusyn_array.modified_apex_poles, (DATE, float("inf")), {}, "reference_height"),
    (tellusyn_array.modified_apex_poles, (DATE, 1e6), {}, "below the stop height"),
    (tellusyn_array.modified_apex_poles, (DATE, -7000.0), {}, "reference_height"),
    (tellusyn_array.magnetic_local_time, (DATE, 10.0, 0.0), {"coordinates": "aacgm"}, "coordinates"),
]


def test_inputs_refused():
    for function, args, keywords, word in REFUSED:
        with pytest.raises(ValueError) as caught:
            function(*args, **keywords)
        assert word in str(caught.value), (function.__name__, args, keywords, caught.value)


def test_inputs_refused_with_invalid_nan_give_status_4():
    qd = tellusyn_array.quasi_dipole([1800.0, DATE], [10.0, 95.0], 0.0, invalid="nan")
    back = tellusyn_array.from_quasi_dipole([1800.0, DATE], [10.0, 95.0], 0.0, invalid="nan")
    for result in (qd, back):
        assert list(result.status) == [_apex.APEX_BAD_INPUT] * 2 and numpy.isnan(result.lat).all()


def test_each_call_warns_once_naming_its_caller():
    calls = [(tellusyn_array.quasi_dipole, {}), (tellusyn_array.quasi_dipole, {"method": "table"}),
             (tellusyn_array.modified_apex, {}), (tellusyn_array.from_quasi_dipole, {}),
             (tellusyn_array.from_modified_apex, {}),
             (tellusyn_array.magnetic_local_time, {"coordinates": "apex"})]
    for function, keywords in calls:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            function(2029.5, 40.0, 10.0, 900.0, model="wmm2025", **keywords)
        assert [(w.category, w.filename) for w in caught] == [(tellusyn_array.HeightRangeWarning,
                                                               __file__)], (function.__name__, keywords)


def test_the_documented_example(tmpdir):
    status, out, err, printed = documented_example(tmpdir, "apex")
    assert (status, out, err) == (0, printed, "")
