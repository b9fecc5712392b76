"""Every entry taking times and positions refuses them as elements does:
the same rule, count, index and value in the message (ValueError), or
NaN at the points refused with invalid="nan"."""
import math
import warnings

import numpy
import pytest

import tellusyn_array

pytestmark = pytest.mark.filterwarnings("ignore::tellusyn_array.ExtrapolationWarning")

NAN = float("nan")
INF = float("inf")
GOOD = dict(time=2025.0, lat=10.0, lon=20.0, height=100.0)
# One bad value each: (argument, value).  -5000 km lies within the core.
BAD = (("lat", 91.0), ("lat", -90.5), ("lat", NAN), ("lon", INF), ("lon", NAN), ("height", NAN),
       ("height", -INF), ("height", -5000.0), ("time", 1800.0), ("time", 2040.0),
       ("time", numpy.datetime64("NaT")))


def dipole(time, lat, lon, height, **keywords):
    return tellusyn_array.dipole_coordinates(time, lat, lon, height, **keywords).lat


def from_dipole(time, lat, lon, height, **keywords):
    return tellusyn_array.from_dipole_coordinates(time, lat, lon, height, **keywords).lat


def mlt(time, lat, lon, height, **keywords):
    return tellusyn_array.magnetic_local_time(time, lat, lon, height, **keywords)


def traced(time, lat, lon, height, **keywords):
    return tellusyn_array.trace(time, lat, lon, height, **keywords).north_lat


# Each entry, and the names it gives lat, lon and height.
ENTRIES = ((dipole, ("lat", "lon", "height")), (from_dipole, ("mlat", "mlon", "height")),
           (mlt, ("lat", "lon", "height")), (traced, ("lat", "lon", "height")))


def elements_x(time, lat, lon, height, **keywords):
    return tellusyn_array.elements(time, lat, lon, height, **keywords).X


def message(function, **inputs):
    with pytest.raises(ValueError) as raised:
        function(**inputs)
    return str(raised.value)


def test_every_entry_refuses_as_elements_does():
    for argument, value in BAD:
        inputs = dict(GOOD)
        inputs[argument] = [GOOD[argument], value]
        wanted = message(elements_x, **inputs)
        for entry, names in ENTRIES:
            got = message(entry, **inputs)
            for given, name in zip(("lat", "lon", "height"), names):
                got = got.replace(" %s " % name, " %s " % given)
            assert got == wanted, (entry.__name__, argument, value)


def test_every_entry_gives_nan_where_elements_refuses():
    for argument, value in BAD:
        inputs = dict(GOOD)
        inputs[argument] = [GOOD[argument], value]
        for entry, _ in ENTRIES + ((elements_x, None),):
            result = entry(invalid="nan", **inputs)
            assert not math.isnan(result[0]) and math.isnan(result[1]), (entry.__name__, argument, value)


def test_a_point_within_the_core_is_refused():
    with pytest.raises(ValueError) as raised:
        tellusyn_array.dipole_coordinates(2025.0, 0.0, 0.0, -5000.0)
    assert "from the Earth's centre (the radius of its core)" in str(raised.value)
    with pytest.raises(ValueError):
        tellusyn_array.dipole_coordinates(2025.0, 0.0, 0.0, 3000.0, geocentric=True)
    assert not math.isnan(tellusyn_array.dipole_coordinates(2025.0, 0.0, 0.0, 3500.0, geocentric=True).lat)


def test_a_direction_alone_is_on_the_surface():
    mlat, mlon = tellusyn_array.dipole_coordinates(2025.0, 30.0, 40.0, geocentric=True)
    assert (mlat, mlon) == tellusyn_array.dipole_coordinates(2025.0, 30.0, 40.0, 6371.2, geocentric=True)
    assert (tellusyn_array.magnetic_local_time(2025.0, 30.0, 40.0) ==
            tellusyn_array.magnetic_local_time(2025.0, 30.0, 40.0, 0.0))


def test_times_alone_are_refused_as_elements_refuses_them():
    at = dict(lat=10.0, lon=20.0, height=0.0)
    for value in (1800.0, 2040.0, numpy.datetime64("NaT"), NAN):
        time = numpy.array([2025.0, value]) if isinstance(value, float) else \
            numpy.array(["2025-01-01", value], "M8[s]")
        wanted = message(elements_x, time=time, **at)
        for entry in (tellusyn_array.poles, lambda time: tellusyn_array.longitude_to_mlt(time, 30.0)):
            assert message(entry, time=time) == wanted, value
        assert math.isnan(tellusyn_array.poles(time, invalid="nan").moment[1])
        assert math.isnan(tellusyn_array.longitude_to_mlt(time, 30.0, invalid="nan")[1])


def test_a_magnetic_longitude_not_finite_is_refused():
    for value in (NAN, INF):
        with pytest.raises(ValueError) as raised:
            tellusyn_array.longitude_to_mlt([2025.0, 2025.5], [0.0, value])
        assert str(raised.value) == ("igrf14: magnetic_longitude must be finite; 1 of 2 points are "
                                     "refused, the first at index (1,) with magnetic_longitude %r" % value)
        assert math.isnan(tellusyn_array.longitude_to_mlt([2025.0, 2025.5], [0.0, value], invalid="nan")[1])


def test_invalid_is_raise_or_nan_for_every_entry():
    for entry, _ in ENTRIES:
        with pytest.raises(ValueError) as raised:
            entry(invalid="zero", **GOOD)
        assert str(raised.value) == "invalid must be 'raise' or 'nan', not 'zero'", entry.__name__


# The warnings of a call: (inputs, keywords, category); trace draws no
# HeightRangeWarning (its lines leave any model's published heights).
WARNED = (((2033.0, 10.0, 20.0, 100.0), {}, tellusyn_array.ExtrapolationWarning),
          ((2026.0, 10.0, 20.0, 900.0), dict(model="wmm2025"), tellusyn_array.HeightRangeWarning))


def test_the_warnings_name_the_caller():
    at = __file__.replace(".pyc", ".py")
    for entry, _ in ENTRIES:
        for inputs, keywords, category in WARNED[:1] if entry is traced else WARNED:
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                entry(*inputs, **keywords)
            assert [w.category for w in caught] == [category], entry.__name__
            assert caught[0].filename == at, (entry.__name__, caught[0].filename)
