"""tellusyn_array.poles: the dip poles (where H = 0), the geomagnetic
poles, the dipole moment and the eccentric dipole, and their rates; on
small dipole models of known poles, on the built-in models held to
published positions, and the rates to differences of dates."""
from __future__ import division

import math
import warnings

import numpy
import pytest

import native
import tellusyn_array
from dipoles import AXIAL, TILTED, dipole_model
from shared import documented_example
from tellusyn_array import _poles

pytestmark = pytest.mark.filterwarnings("ignore::tellusyn_array.CompassZoneWarning")


def test_dip_poles_are_where_the_field_is_vertical():
    for name, time, height in (("igrf14", 2000.0, 0.0), ("igrf14", "2025-06-01", 0.0),
                               ("igrf14", 2031.5, 100.0), ("igrf13", 1965.3, 0.0),
                               ("wmm2025", 2027.0, 0.0), ("wmm2025", 2025.0, 400.0)):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", tellusyn_array.ExtrapolationWarning)
            p = tellusyn_array.poles(time, name, height=height)
            e = tellusyn_array.elements(time, [p.north_dip_lat, p.south_dip_lat],
                                        [p.north_dip_lon, p.south_dip_lon], height, model=name)
        assert (e.H < 1e-6).all(), (name, time, e.H)
        assert abs(e.I[0] - 90.0) < 1e-9 and abs(e.I[1] + 90.0) < 1e-9, (name, time, e.I)


def test_published_positions():
    # (model, year, field, value, decimals): IGRF-13's 2020.0 north
    # geomagnetic pole (80.65 N, 72.68 W); IGRF's eccentric dipole of 2000.0
    # (about 540 km toward 21.8 N, 143 E); WMM2025's 2025.0 north dip pole
    # (85.76 N, 139.30 E) and south (63.85 S, 135.08 E).
    cases = (("igrf13", 2020.0, "north_gm_lat", 80.65, 0.005),
             ("igrf13", 2020.0, "north_gm_lon", -72.68, 0.005),
             ("igrf14", 2020.0, "north_gm_lat", 80.65, 0.005),
             ("igrf14", 2020.0, "north_gm_lon", -72.68, 0.005),
             ("igrf14", 2000.0, "ecc_distance", 540.0, 1.0),
             ("wmm2025", 2025.0, "north_dip_lat", 85.76, 0.005),
             ("wmm2025", 2025.0, "north_dip_lon", 139.30, 0.01),
             ("wmm2025", 2025.0, "south_dip_lat", -63.85, 0.005),
             ("wmm2025", 2025.0, "south_dip_lon", 135.08, 0.005))
    for name, year, field, value, within in cases:
        got = getattr(tellusyn_array.poles(year, name), field)
        assert abs(got - value) <= within, (name, year, field, got)
    p = tellusyn_array.poles(2000.0)
    lat = math.degrees(math.asin(p.ecc_z / p.ecc_distance))
    lon = math.degrees(math.atan2(p.ecc_y, p.ecc_x))
    assert abs(lat - 21.8) < 0.05 and abs(lon - 143.0) < 0.5, (lat, lon)


def test_dipole_models_poles_at_their_closed_form(tmp_path):
    g10, g11, h11 = TILTED[0][2], TILTED[1][2], TILTED[1][3]
    b0 = math.sqrt(g10 ** 2 + g11 ** 2 + h11 ** 2)
    psi = math.degrees(math.asin(-g10 / b0))
    lon = math.degrees(math.atan2(-h11, -g11))
    e2 = (1.0 / 298.257223563) * (2.0 - 1.0 / 298.257223563)
    lat = math.degrees(math.atan(math.tan(math.radians(psi)) / (1.0 - e2)))
    moment = 4.0 * math.pi * 6371.2e3 ** 3 * b0 * 1e-9 / (4.0 * math.pi * 1e-7)
    cases = ((AXIAL, dict(north_gm_lat=90.0, south_gm_lat=-90.0, north_dip_lat=90.0,
                          south_dip_lat=-90.0, ecc_distance=0.0,
                          moment=4.0 * math.pi * 6371.2e3 ** 3 * 30000e-9 / (4.0 * math.pi * 1e-7))),
             (TILTED, dict(north_gm_geocentric_lat=psi, north_gm_lon=lon, north_gm_lat=lat,
                           south_gm_geocentric_lat=-psi, south_gm_lon=lon + 180.0, south_gm_lat=-lat,
                           ecc_distance=0.0, moment=moment)))
    for rows, expected in cases:
        p = tellusyn_array.poles(2025.0, dipole_model(tmp_path, "dipole", rows))
        for field, value in expected.items():
            assert abs(getattr(p, field) - value) <= 1e-9 * max(1.0, abs(value)), (field, getattr(p, field))


def test_rates_match_differences_of_dates():
    for name, year in (("igrf14", 2012.5), ("igrf14", 2027.0), ("wmm2025", 2026.0)):
        p = tellusyn_array.poles(year, name)
        both = tellusyn_array.poles([year - 0.05, year + 0.05], name)
        for field in tellusyn_array.Poles._fields[:15]:
            pair = getattr(both, field)
            difference = (pair[1] - pair[0]) / 0.1
            rate = getattr(p, "d" + field)
            assert abs(rate - difference) <= 1e-3 * abs(difference) + 1e-6 * abs(getattr(p, field)) + 1e-6, \
                (name, year, field, rate, difference)


def test_dates_broadcast_and_out_of_range_dates_are_refused_or_nan():
    years = numpy.array([[2000.0, 2010.0], [2020.0, 2025.0]])
    p = tellusyn_array.poles(years)
    assert p.north_dip_lat.shape == (2, 2)
    one = tellusyn_array.poles(2010.0)
    assert isinstance(one.north_dip_lat, float) and p.north_dip_lat[0, 1] == one.north_dip_lat
    for bad in (1899.0, 2036.0, "not a time"):
        with pytest.raises(ValueError):
            tellusyn_array.poles(bad)
    p = tellusyn_array.poles([2020.0, 1800.0], invalid="nan")
    assert all(numpy.isnan(v[1]) and not numpy.isnan(v[0]) for v in p[:15]), p
    for bad in (dict(invalid="zero"), dict(height=float("nan"))):
        with pytest.raises(ValueError):
            tellusyn_array.poles(2020.0, **bad)


def test_a_dip_pole_not_found_is_refused_or_nan(monkeypatch):
    monkeypatch.setattr(_poles, "ITERATIONS", 1)
    with pytest.raises(ValueError) as raised:
        tellusyn_array.poles([2010.0, 2020.0])
    assert "dip pole was not found" in str(raised.value) and "index 0" in str(raised.value)
    p = tellusyn_array.poles([2010.0, 2020.0], invalid="nan")
    assert numpy.isnan(p.south_dip_lat).all() and numpy.isnan(p.dsouth_dip_lon).all()
    assert not numpy.isnan(p.north_gm_lat).any()


def test_a_date_s_dip_poles_are_the_same_alone_as_among_many_in_any_order():
    # Among many dates a pole starts from pilots' poles, alone from the
    # geomagnetic pole: the same root to 1e-9 degrees either way, and the
    # same bits in any order of the dates.
    rng = numpy.random.RandomState(20270104)
    for name, low, high in (("igrf14", 1900.0, 2035.0), ("wmm2025", 2025.0, 2030.0)):
        years = numpy.concatenate([rng.uniform(low, high, 997), [low, high, 0.5 * (low + high)]])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", tellusyn_array.ExtrapolationWarning)
            many = tellusyn_array.poles(years, name)
            order = rng.permutation(years.size)
            shuffled = tellusyn_array.poles(years[order], name)
            assert all(native.same_bits(getattr(shuffled, f), getattr(many, f)[order])
                       for f in tellusyn_array.Poles._fields), name
            for k in list(range(997, 1000)) + list(rng.randint(0, 997, 6)):
                one = tellusyn_array.poles(years[k], name)
                for pole in ("north", "south"):
                    lat, lon = getattr(one, pole + "_dip_lat"), getattr(one, pole + "_dip_lon")
                    turn = (getattr(many, pole + "_dip_lon")[k] - lon + 180.0) % 360.0 - 180.0
                    assert abs(getattr(many, pole + "_dip_lat")[k] - lat) < 1e-9, (name, years[k], pole)
                    assert abs(turn * math.cos(math.radians(lat))) < 1e-9, (name, years[k], pole)
                    for rate in ("d" + pole + "_dip_lat", "d" + pole + "_dip_lon"):
                        alone, among = getattr(one, rate), getattr(many, rate)[k]
                        assert abs(among - alone) <= 1e-6 * abs(alone) + 1e-9, (name, years[k], rate)


def test_height_is_one_number_outside_the_core():
    for bad in ([0.0, 100.0], numpy.array([5.0]), numpy.zeros((2, 1)), "high", None, float("nan"),
                float("inf"), -2900.0):
        with pytest.raises(ValueError) as raised:
            tellusyn_array.poles(2020.0, height=bad)
        assert str(raised.value).startswith("height must be"), (bad, raised.value)
    assert tellusyn_array.poles(2020.0, height=numpy.float32(100.0)) == tellusyn_array.poles(2020.0, height=100.0)


def test_an_xarray_of_times_gives_a_dataset():
    xarray = pytest.importorskip("xarray")
    values = numpy.array(["2020-01-01", "2024-07-01"], "M8[ns]")
    times = xarray.DataArray(values, coords={"time": values}, dims="time")
    ds = tellusyn_array.poles(times)
    p = tellusyn_array.poles(values)
    assert ds.north_dip_lat.dims == ("time",) and ds.attrs["model"] == "igrf14"
    assert ds.moment.attrs["units"] == "A m^2" and ds.dnorth_gm_lon.attrs["units"] == "degrees/year"
    assert all((ds[name].values == getattr(p, name)).all() for name in tellusyn_array.Poles._fields)


def test_the_documented_example(tmpdir):
    status, out, err, printed = documented_example(tmpdir, "poles")
    assert (status, out, err) == (0, printed, "")
