"""tellusyn_array.poles: the dip poles (where H = 0), the geomagnetic
poles, the dipole moment and the eccentric dipole, and their rates; on
small dipole models of known poles, on the built-in models held to
published positions, and the rates to differences of dates."""
from __future__ import division

import math
import warnings

import numpy
import pytest

import _tellusyn_array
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


def test_a_date_s_poles_are_the_same_bits_alone_among_many_in_any_order_and_over_dask_blocks():
    # Each date takes its block's interpolant, which depends on the model,
    # height and block alone.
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
                assert all(native.same_bits([getattr(one, f)], getattr(many, f)[k:k + 1])
                           for f in tellusyn_array.Poles._fields), (name, years[k])
            try:
                import dask.array
            except ImportError:
                continue
            blocks = tellusyn_array.poles(dask.array.from_array(years, chunks=37), name)
            assert all(native.same_bits(getattr(blocks, f).compute(), getattr(many, f))
                       for f in tellusyn_array.Poles._fields), name


def dip_pole_points(chosen, years, sigma):
    """The field points the dip pole of sign sigma took at the years, and
    whether each was found."""
    years = numpy.asarray(years, dtype=numpy.float64)
    out = [numpy.empty(years.shape) for _ in range(4)] + [numpy.empty(years.shape, numpy.uint8)]
    points = _tellusyn_array.dip_poles(chosen.ufuncs[(False, False)], chosen.kind, years, 0.0,
                                       sigma, _poles.ITERATIONS, *out)
    return points, out[4]


def test_the_cost_is_per_block_not_per_date():
    # (model, dates of one block, dates of two): the nodes of a block are
    # solved once, whatever the count of its dates.
    for name, one, two in (("igrf14", 2003.0, 2012.0), ("igrf14", 2026.0, 2010.0),
                           ("wmm2025", 2025.5, None)):
        chosen = tellusyn_array.model(name)
        for sigma in (1.0, -1.0):
            alone, _ = dip_pole_points(chosen, [one], sigma)
            many, found = dip_pole_points(chosen, numpy.full(500, one) + numpy.linspace(0, 0.9, 500), sigma)
            assert alone == many and found.all() and alone < 300, (name, sigma, alone, many)
            if two is not None:
                both, _ = dip_pole_points(chosen, [one, two, one], sigma)
                assert alone < both < 3 * alone, (name, sigma, alone, both)


def test_dip_poles_at_and_about_the_blocks_ends_are_where_the_field_is_vertical():
    # An epoch's date is in the block it opens; a date just before it may
    # be too (the kernels' 5-year steps come from 0.2 in single precision).
    # IGRF-14's north dip pole crosses the antimeridian at 2017.5914181,
    # where the kernels' longitudes 180 and -180 (their degree pi/180 in
    # single precision) are 2.8e-6 degrees of angle apart.
    cases = (("igrf14", (1900.0, 1905.0, 1905.0 - 1e-7, 1905.0 - 1e-5, 1995.0, 1995.0 - 1e-7,
                         2025.0, 2025.0 - 1e-7, 2025.0 - 2e-6, 2030.0, 2035.0, 2017.59141809,
                         2017.5914181, 2017.5914180931027, 2017.591418093103)),
             ("igrf12", (2015.0, 2015.0 - 1e-7, 2025.0)),
             ("wmm2025", (2025.0, 2030.0, 2030.0 - 1e-9)))
    for name, times in cases:
        times = numpy.array(times)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", tellusyn_array.ExtrapolationWarning)
            p = tellusyn_array.poles(times, name)
            for pole, sign in (("north", 1.0), ("south", -1.0)):
                e = tellusyn_array.elements(times, getattr(p, pole + "_dip_lat"),
                                            getattr(p, pole + "_dip_lon"), 0.0, model=name)
                assert (e.H < 1e-6).all(), (name, pole, times[e.H >= 1e-6])
                assert (abs(e.I - sign * 90.0) < 1e-9).all(), (name, pole, e.I)
                assert (abs(getattr(p, pole + "_dip_lon")) < 180.0 + 1.5e-6).all(), (name, pole)


def test_a_block_whose_interpolant_fails_its_check_gives_each_date_its_own_search(tmp_path):
    # g11 from -2000 to 98000 nT in five years: the pole sweeps 60 degrees
    # of latitude on a path too bent for the block's nodes.
    model = dipole_model(tmp_path, "swept", [(1, 0, -29000.0, 0.0, 0.0, 0.0),
                                             (1, 1, -2000.0, 5000.0, 20000.0, 0.0)])
    years = numpy.linspace(2025.0, 2030.0, 41)
    alone, found = dip_pole_points(model, years[:1], 1.0)
    many, found = dip_pole_points(model, years, 1.0)
    assert found.all() and many > alone + 4 * (years.size - 1), (alone, many)
    p = tellusyn_array.poles(years, model)
    e = tellusyn_array.elements(years, p.north_dip_lat, p.north_dip_lon, 0.0, model=model)
    assert (e.H < 1e-6).all() and (abs(e.I - 90.0) < 1e-9).all(), (e.H, e.I)
    assert p.north_dip_lat[0] > 79.0 and p.north_dip_lat[-1] < 20.0, p.north_dip_lat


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
