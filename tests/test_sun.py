"""tellusyn_array.subsolar_point, magnetic_local_time and
longitude_to_mlt: the Sun's declination at the solstices, the equation of
time at its extremes, the subsolar longitude at noon, and magnetic local
time as local solar time for an axial dipole and 12 h under the Sun."""
from __future__ import division

import warnings

import numpy
import pytest

import tellusyn_array
from dipoles import AXIAL, dipole_model
from tellusyn_array import _sun


def test_declination_at_the_solstices():
    for time, declination in (("2024-06-20T20:51", 23.44), ("2024-12-21T09:20", -23.44),
                              ("2025-06-21T02:42", 23.44), ("1990-12-22T03:07", -23.44),
                              ("2049-06-20T19:47", 23.44)):
        lat, _ = tellusyn_array.subsolar_point(time)
        assert abs(lat - declination) < 0.01, (time, lat)


def test_equation_of_time_at_its_extremes():
    # (first day, days searched, the extreme's minutes, its day of month
    # range): about -14.2 min in mid-February, +16.4 min early November.
    for start, sign, minutes, days in (("2025-02-01", -1, -14.2, (10, 14)),
                                       ("2025-10-20", 1, 16.4, (1, 5)),
                                       ("2031-02-01", -1, -14.2, (10, 14))):
        times = numpy.datetime64(start + "T12:00") + numpy.arange(30 * 24) * numpy.timedelta64(1, "h")
        n, _ = _sun.days_since_j2000(tellusyn_array.decimal_year(times))
        eot = 4.0 * _sun.solar_position(n).equation_of_time
        i = numpy.argmax(sign * eot)
        assert abs(eot[i] - minutes) < 0.1, (start, eot[i])
        day = int(str(times[i].astype("M8[D]"))[-2:])
        assert days[0] <= day <= days[1], (start, times[i])


def test_the_subsolar_longitude_at_noon_is_the_equation_of_time():
    for time in ("2025-02-11T12:00", "2025-11-03T12:00", "2000-01-01T12:00"):
        n, _ = _sun.days_since_j2000(tellusyn_array.decimal_year(time))
        _, lon = tellusyn_array.subsolar_point(time)
        assert abs(lon + float(_sun.solar_position(n).equation_of_time)) < 1e-6, (time, lon)   # microseconds
    lat, lon = tellusyn_array.subsolar_point(numpy.array(["2025-03-20T06:00", "NaT"], "M8[s]"))
    assert abs(lon[0] - 90.0) < 2.0 and numpy.isnan(lon[1]) and numpy.isnan(lat[1])


def test_magnetic_local_time(tmp_path):
    axial = dipole_model(tmp_path, "axial", AXIAL)
    times = numpy.array(["2025-03-01T00:00", "2025-07-15T06:30", "2026-12-01T17:45"], "M8[s]")
    lons = numpy.array([-150.0, 0.0, 77.0])[:, None]
    _, sub = tellusyn_array.subsolar_point(times)
    mlt = tellusyn_array.magnetic_local_time(times, 45.0, lons, model=axial)
    assert numpy.allclose(mlt, numpy.mod(12.0 + (lons - sub) / 15.0, 24.0), rtol=0, atol=1e-9)
    for model in ("igrf14", "wmm2025"):
        lat, lon = tellusyn_array.subsolar_point(times)
        noon = tellusyn_array.magnetic_local_time(times, lat, lon, model=model, geocentric=True)
        assert numpy.all(numpy.abs(numpy.mod(noon - 12.0 + 12.0, 24.0) - 12.0) < 1e-9), (model, noon)
        mlat, mlon = tellusyn_array.dipole_coordinates(times, 10.0, 20.0, model=model)
        assert numpy.allclose(tellusyn_array.magnetic_local_time(times, 10.0, 20.0, model=model),
                              tellusyn_array.longitude_to_mlt(times, mlon, model=model), rtol=0, atol=1e-12)
    assert isinstance(tellusyn_array.longitude_to_mlt("2025-01-01", 0.0), float)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tellusyn_array.magnetic_local_time([2031.0, 2032.0], 10.0, 20.0)
    assert [w.category for w in caught] == [tellusyn_array.ExtrapolationWarning]   # one per call
    with pytest.raises(ValueError):
        tellusyn_array.magnetic_local_time("2025-01-01", 0.0, 0.0, coordinates="aacgm")
    with pytest.raises(ValueError):
        tellusyn_array.longitude_to_mlt("2025-01-01", float("nan"))
