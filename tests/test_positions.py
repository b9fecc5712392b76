"""tellusyn_array's positions: what field and elements refuse (latitudes
outside [-90, 90], colatitudes outside [0, 180], positions not finite,
points within the Earth's core) as they refuse dates, for every kind of
model, built in or loaded; the heights a World Magnetic Model warns of;
and the index a refusal names, in a call and in the blocks of Dask."""
import os
import warnings

import numpy
import pytest

import native
import tellusyn_array

NAN, INF = float("nan"), float("inf")
BELOW_CORE = float(numpy.nextafter(3480.0, 0.0))


@pytest.fixture(scope="module")
def models(tmp_path_factory):
    """Every kind of model: the built-in ones, and loaded from files, the
    published IGRF-14 table and a .COF file of degree 2 made from
    WMM2025.COF's first rows."""
    with open(os.path.join(native.DATA, "WMM2025.COF")) as published:
        lines = published.read().splitlines()
    small = str(tmp_path_factory.mktemp("cof") / "SMALL.COF")
    with open(small, "w") as out:
        out.write("\n".join(lines[:6] + ["9" * 48] * 2) + "\n")
    loaded = [tellusyn_array.load_model(os.path.join(native.DATA, "igrf14coeffs.txt"), name="loaded-igrf"),
              tellusyn_array.load_model(small, name="small-wmm")]
    return [tellusyn_array.model(name) for name in ("igrf14", "wmm2025", "wmmhr2025")] + loaded


def date_of(chosen):
    return chosen.dates[0] + 1.0


# (arguments after the date, geocentric, the argument named, its value in
# the message): field's refusals, one point each.
FIELD_REFUSED = [
    ((0.0, -5.0, 10.0), False, "colat", "-5.0"), ((0.0, 200.0, 10.0), False, "colat", "200.0"),
    ((0.0, -1e-9, 10.0), False, "colat", "-1e-09"),
    ((0.0, 180.000000001, 10.0), False, "colat", "180.000000001"),
    ((0.0, NAN, 10.0), False, "colat", "nan"), ((0.0, INF, 10.0), False, "colat", "inf"),
    ((0.0, 45.0, NAN), False, "elong", "nan"), ((0.0, 45.0, -INF), False, "elong", "-inf"),
    ((NAN, 45.0, 10.0), False, "alt", "nan"), ((INF, 45.0, 10.0), False, "alt", "inf"),
    ((-7000.0, 45.0, 10.0), False, "alt", "-7000.0"), ((-20000.0, 45.0, 10.0), False, "alt", "-20000.0"),
    ((-6000.0, 90.0, 10.0), False, "alt", "-6000.0"),
    ((-6371.2, 45.0, 10.0), True, "alt", "-6371.2"),
    ((BELOW_CORE, 45.0, 10.0), True, "alt", repr(BELOW_CORE)),
    ((6371.2, NAN, 10.0), True, "colat", "nan"), ((-INF, 45.0, 10.0), True, "alt", "-inf"),
]
# Points at the edges that are computed.
FIELD_ACCEPTED = [((0.0, 0.0, 10.0), False), ((0.0, 180.0, 10.0), False), ((0.0, -0.0, 10.0), False),
                  ((-2800.0, 90.0, 10.0), False), ((0.0, 45.0, 1e6), False),
                  ((3480.0, 45.0, 10.0), True), ((3480.0, 0.0, 10.0), True), ((1e6, 180.0, -720.5), True)]


def test_field_refuses_positions_as_it_refuses_dates(models):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tellusyn_array.HeightRangeWarning)
        for chosen in models:
            date = date_of(chosen)
            for (alt, colat, elong), geocentric, name, value in FIELD_REFUSED:
                good = 6371.2 if geocentric else 0.0
                alts, colats, elongs = [good, good, alt], [30.0, 30.0, colat], [0.0, 0.0, elong]
                with pytest.raises(ValueError) as raised:
                    tellusyn_array.field(date, alts, colats, elongs, model=chosen, geocentric=geocentric)
                message = str(raised.value)
                assert message.startswith(chosen.name + ": ") and "\n" not in message
                first = "1 of 3 points are refused, the first at index (2,) with %s %s" % (name, value)
                assert first in message, message
                for sv in (False, True):
                    got = tellusyn_array.field(date, alts, colats, elongs, model=chosen, sv=sv,
                                               geocentric=geocentric, invalid="nan")
                    assert all(numpy.isnan(g[2]) and numpy.isfinite(g[:2]).all() for g in got), message
            for (alt, colat, elong), geocentric in FIELD_ACCEPTED:
                got = tellusyn_array.field(date, alt, colat, elong, model=chosen, geocentric=geocentric)
                assert numpy.isfinite(got).all(), (chosen.name, alt, colat, elong)


def test_the_rules_and_the_distance_in_the_messages():
    cases = [((0.0, -5.0, 10.0), False, "colat must be within 0.0 to 180.0"),
             ((0.0, 45.0, NAN), False, "elong must be finite"),
             ((INF, 45.0, 10.0), False, "alt must be finite"),
             ((-7000.0, 90.0, 10.0), False, "points must be at least 3480.0 km from the Earth's centre (the "
                                            "radius of its core); 1 of 1 points are refused, the first at "
                                            "index () with alt -7000.0, 621.9 km from the centre"),
             ((-20000.0, 90.0, 10.0), False, "with alt -20000.0, beyond the centre along the normal"),
             ((BELOW_CORE, 90.0, 10.0), True, "with alt %r" % BELOW_CORE)]
    for args, geocentric, part in cases:
        with pytest.raises(ValueError) as raised:
            tellusyn_array.field(2026.0, *args, geocentric=geocentric)
        assert part in str(raised.value), str(raised.value)
    # a date just outside the model's years reads with the digits that show it
    with pytest.raises(ValueError) as raised:
        tellusyn_array.field(2024.99999997, 0.0, 45.0, 10.0, model="wmm2025")
    assert str(raised.value).endswith("with date 2024.99999997")


# (lat, lon, height, geocentric, the argument named, its value): elements'
# refusals, one point each; the latitude's own bounds are checked (-90 less
# an ulp makes a colatitude that rounds to 180).
ELEMENTS_REFUSED = [
    (151.21, -33.87, 0.0, False, "lat", "151.21"),
    (-90.00000000000001, 0.0, 0.0, False, "lat", "-90.00000000000001"),
    (90.00000000000001, 0.0, 0.0, False, "lat", "90.00000000000001"), (NAN, 0.0, 0.0, False, "lat", "nan"),
    (-INF, 0.0, 0.0, False, "lat", "-inf"), (40.0, INF, 0.0, False, "lon", "inf"),
    (40.0, 10.0, NAN, False, "height", "nan"), (40.0, 10.0, -7000.0, False, "height", "-7000.0"),
    (40.0, 10.0, -20000.0, False, "height", "-20000.0"), (40.0, 10.0, -6371.2, True, "height", "-6371.2"),
    (95.0, 10.0, 6371.2, True, "lat", "95.0"),
]


def test_elements_refuses_positions(models):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for chosen in models:
            date = date_of(chosen)
            for lat, lon, height, geocentric, name, value in ELEMENTS_REFUSED:
                good = 6371.2 if geocentric else 0.0
                lats, lons, heights = [lat, 40.0], [lon, 10.0], [height, good]
                with pytest.raises(ValueError) as raised:
                    tellusyn_array.elements(date, lats, lons, heights, model=chosen, geocentric=geocentric)
                assert ("1 of 2 points are refused, the first at index (0,) with %s %s" % (name, value)
                        in str(raised.value)), str(raised.value)
                got = tellusyn_array.elements(date, lats, lons, heights, model=chosen, geocentric=geocentric,
                                              invalid="nan")
                assert len(got) == 15 and all(numpy.isnan(e[0]) for e in got)
                assert numpy.isfinite([e[1] for e in got if e is not got.GV]).all()
            for lat in (90.0, -90.0):
                assert numpy.isfinite(tellusyn_array.elements(date, lat, 0.0, 0.0, model=chosen).F)
    # the reproduction: latitude and longitude swapped
    with pytest.raises(ValueError) as raised:
        tellusyn_array.elements("2026-06-01", 151.21, -33.87)
    assert str(raised.value) == ("igrf14: lat must be within -90.0 to 90.0; 1 of 1 points are refused, the "
                                 "first at index () with lat 151.21")


@pytest.mark.filterwarnings("ignore::tellusyn_array.CompassZoneWarning")
def test_refused_points_are_nan_and_the_others_unchanged():
    rng = numpy.random.RandomState(3)
    n = 3000
    colat, elong, alt = rng.uniform(0.0, 180.0, n), rng.uniform(-180.0, 360.0, n), rng.uniform(-1.0, 800.0, n)
    bad = rng.rand(n) < 0.1
    colat[bad] = rng.choice([-5.0, 200.0, NAN, 1e300, -INF], bad.sum())
    alt[rng.rand(n) < 0.05] = -20000.0
    for name in ("igrf14", "wmm2025"):
        refused = ~((colat >= 0.0) & (colat <= 180.0)) | (alt == -20000.0)
        got = tellusyn_array.field(2026.5, alt, colat, elong, model=name, invalid="nan", threads=3)
        kept = tellusyn_array.field(2026.5, alt[~refused], colat[~refused], elong[~refused], model=name)
        assert all(numpy.isnan(g[refused]).all() for g in got)
        assert native.same_bits([g[~refused] for g in got], kept)
        e = tellusyn_array.elements(2026.5, 90.0 - colat, elong, alt, model=name, invalid="nan")
        assert all(numpy.isnan(v[refused]).all() for v in e)


def test_height_range_warning_once_per_call(models):
    assert issubclass(tellusyn_array.HeightRangeWarning, UserWarning)
    assert "HeightRangeWarning" in tellusyn_array.__all__
    heights = [-1.0, 850.0, -1.5, 851.0, 20000.0, 0.0, -20000.0]   # the last refused, not counted
    for chosen in models:
        assert chosen.heights == ((-1.0, 850.0) if chosen.kind == "wmm" else None)
        for call in (lambda: tellusyn_array.field(date_of(chosen), heights, 45.0, 10.0, model=chosen,
                                                  invalid="nan"),
                     lambda: tellusyn_array.elements(date_of(chosen), 45.0, 10.0, heights, model=chosen,
                                                     invalid="nan")):
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                call()
            caught = [w for w in caught if w.category is tellusyn_array.HeightRangeWarning]
            if chosen.heights is None:
                assert caught == []
                continue
            assert len(caught) == 1 and caught[0].filename == __file__.replace(".pyc", ".py")
            assert str(caught[0].message) == (
                "%s is intended for heights from -1.0 to 850.0 km above the WGS84 ellipsoid: 3 of 7 "
                "points are outside it, where its accuracy is not known" % chosen.name)
    # geocentric: the radius less the ellipsoid's there (6378.137 km at the equator)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tellusyn_array.field(2026.0, [6378.137, 6371.2, 7229.0], 90.0, 0.0, model="wmm2025", geocentric=True)
    assert len(caught) == 1 and " 2 of 3 points " in str(caught[0].message)


def test_the_drop_in_routine_keeps_its_behaviour():
    import tellusyn
    x, y, z, f = tellusyn.igrf12syn(0, 2015.0, 1, 0.0, 200.0, 10.0)   # computed, as always
    assert numpy.isfinite([x, y, z, f]).all()


def test_version_is_the_release_setup_py_builds():
    import subprocess
    import sys
    assert isinstance(tellusyn_array.__version__, str)
    out = subprocess.check_output([sys.executable, "setup.py", "--version"], cwd=native.ROOT)
    assert out.decode().split()[-1] == tellusyn_array.__version__
