"""tellusyn_array.dipole_coordinates and from_dipole_coordinates: the
centred-dipole frame on small dipole models of known axes, the poles at
CD latitude +-90, and the two functions each other's inverse; and the
low-degree coefficients against the model's tables, to the bit."""
from __future__ import division

import os

import numpy
import pytest

import _tellusyn_array
import native
import tellusyn_array
from dipoles import AXIAL, TILTED, dipole_model
from tellusyn_array import _coefficients

LATS = numpy.array([-89.0, -45.0, -10.0, 0.0, 33.3, 70.0, 89.9])[:, None]
LONS = numpy.array([-179.0, -60.0, 0.0, 45.0, 170.0])


def test_an_axial_dipole_s_coordinates_are_geocentric(tmp_path):
    axial = dipole_model(tmp_path, "axial", AXIAL)
    mlat, mlon = tellusyn_array.dipole_coordinates(2026.0, LATS, LONS, model=axial, geocentric=True)
    assert numpy.allclose(mlat, LATS + 0 * LONS, rtol=0, atol=1e-12)
    assert numpy.allclose(mlon, LONS + 0 * LATS, rtol=0, atol=1e-12)


def test_the_poles_are_at_cd_latitude_90_and_the_frame_s_longitude_0_faces_the_south_pole(tmp_path):
    for model in (dipole_model(tmp_path, "tilted", TILTED), "igrf14", "wmm2025"):
        p = tellusyn_array.poles(2026.0, model)
        mlat, mlon = tellusyn_array.dipole_coordinates(
            2026.0, [p.north_gm_geocentric_lat, p.south_gm_geocentric_lat, -90.0],
            [p.north_gm_lon, p.south_gm_lon, 0.0], model=model, geocentric=True)
        assert abs(mlat[0] - 90.0) < 1e-9 and abs(mlat[1] + 90.0) < 1e-9, (model, mlat)
        assert abs(mlon[2]) < 1e-9, (model, mlon)   # the geographic south pole
        geodetic = tellusyn_array.dipole_coordinates(2026.0, p.north_gm_lat, p.north_gm_lon, model=model)
        assert abs(geodetic.lat - 90.0) < 1e-9, (model, geodetic)


def test_the_inverse_round_trips():
    for model, time, height in (("igrf14", 2024.3, 0.0), ("igrf14", 1950.0, 450.0),
                                ("wmm2025", "2026-03-01T12:00", 35.0)):
        lat, lon = tellusyn_array.from_dipole_coordinates(time, LATS, LONS, height, model=model)
        mlat, mlon = tellusyn_array.dipole_coordinates(time, lat, lon, height, model=model)
        assert numpy.abs(mlat - LATS).max() < 1e-9, (model, time)
        turn = numpy.mod(mlon - LONS + 180.0, 360.0) - 180.0
        assert numpy.abs(turn * numpy.cos(numpy.radians(LATS))).max() < 1e-9, (model, time)


# The IGRF tables' layout (model/igrf_coefficients.h): 19 blocks of 120
# entries, then blocks of 195; g10, g11, h11, g20, g21, h21, g22, h22 at
# these entries of a block; C02, 0.2 in single precision (model/synthesis.h).
IGRF_ENTRIES = numpy.array([0, 1, 2, 3, 4, 6, 5, 7])
C02 = float(numpy.float32(0.2))


def igrf_block(table, i):
    """The eight coefficients of block i of an IGRF table."""
    start = 120 * i if i < 19 else 120 * 19 + 195 * (i - 19)
    return table[start + IGRF_ENTRIES]


def igrf_by_hand(table, last_epoch, year):
    """(c, rate) of an IGRF table at a year, mixed as the routine mixes them."""
    last = int(round((last_epoch - 1900.0) / 5.0))
    if year >= last_epoch:
        a, b = igrf_block(table, last), igrf_block(table, last + 1)
        return 1.0 * a + (year - last_epoch) * b, 0.0 * a + 1.0 * b
    s = (year - 1900.0) * C02
    i = min(int(s), 18 if year < 1995.0 else last - 1)
    a, b = igrf_block(table, i), igrf_block(table, i + 1)
    wb = s - i
    return (1.0 - wb) * a + wb * b, -C02 * a + C02 * b


def test_coefficients_are_the_model_s_own_to_the_bit(tmp_path):
    igrf14 = tellusyn_array.load_model(os.path.join(native.DATA, "igrf14coeffs.txt"))
    wmm = tellusyn_array.load_model(os.path.join(native.DATA, "WMM2025.COF"))
    g, h, gd, hd = (wmm._arrays[k] for k in ("g", "h", "gdot", "hdot"))
    triangle = numpy.array([1, 2, 2, 3, 4, 4, 5, 5])
    is_h = numpy.array([0, 0, 1, 0, 0, 1, 0, 1], bool)
    g0, rate0 = numpy.where(is_h, h[triangle], g[triangle]), numpy.where(is_h, hd[triangle], gd[triangle])
    dipole = dipole_model(tmp_path, "tilted", TILTED)
    tilted = numpy.array([TILTED[0][2], TILTED[1][2], TILTED[1][3], 0, 0, 0, 0, 0])
    tilted_rate = numpy.array([TILTED[0][4], TILTED[1][4], TILTED[1][5], 0, 0, 0, 0, 0])
    cases = []   # (model, year, c, rate)
    for model in (igrf14, "igrf14"):
        table = igrf14._arrays["table"]
        cases += [(model, 1900.0, igrf_block(table, 0), -C02 * igrf_block(table, 0) + C02 * igrf_block(table, 1)),
                  (model, 2025.0, igrf_block(table, 25), igrf_block(table, 26))]
        cases += [(model, year) + igrf_by_hand(table, 2025.0, year)
                  for year in (1903.7, 1990.0, 1994.9999999, 1995.0, 1999.99, 2000.0, 2012.345, 2024.999,
                               2025.0, 2031.25, 2035.0)]
    for model in (wmm, "wmm2025"):
        cases += [(model, 2025.0, g0, rate0)]
        cases += [(model, year, g0 + (year - 2025.0) * rate0, rate0) for year in (2026.3, 2030.0)]
    cases += [(dipole, 2025.0, tilted, tilted_rate),
              (dipole, 2027.5, tilted + 2.5 * tilted_rate, tilted_rate)]
    for model, year, expected, expected_rate in cases:
        chosen = tellusyn_array.model(model) if isinstance(model, str) else model
        c, rate = _coefficients.coefficients(chosen, numpy.array([[year]]))
        assert c.shape == rate.shape == (1, 1, 8)
        assert native.same_bits(c[0, 0], expected) and native.same_bits(rate[0, 0], expected_rate), \
            (model, year, c[0, 0] - expected, rate[0, 0] - expected_rate)
    # the epochs between: the file's values, but for the sliver of weight
    # (about 1.5e-8 a block) that C02 > 0.2 gives the next block
    for year in range(1905, 2025, 5):
        c, _ = _coefficients.coefficients(igrf14, numpy.array([float(year)]))
        assert numpy.abs(c[0] - igrf_block(igrf14._arrays["table"], (year - 1900) // 5)).max() < 1e-4


def test_coefficients_of_refused_dates_are_nan():
    for model, years in (("igrf14", [1899.9, 2035.1, numpy.nan]), ("wmm2025", [2024.9, 2030.1])):
        c, rate = _coefficients.coefficients(tellusyn_array.model(model), numpy.array(years))
        assert numpy.isnan(c).all() and numpy.isnan(rate).all(), (model, c, rate)


def test_the_extension_refuses_what_is_not_a_model_or_its_arrays():
    ufunc = tellusyn_array.model("igrf14").ufuncs[(False, False)]
    years, c = numpy.array([2020.0, 2021.0]), numpy.empty((2, 8))
    read_only = numpy.empty((2, 8))
    read_only.setflags(write=False)
    for args, error, words in (((numpy.add, "igrf", years, c), TypeError, "a model's ufunc"),
                               (("igrf14", "igrf", years, c), TypeError, "a model's ufunc"),
                               ((ufunc, "spline", years, c), TypeError, "a model's ufunc"),
                               ((ufunc, "igrf", years, numpy.empty((2, 7))), ValueError, "c: 16 items"),
                               ((ufunc, "igrf", years.astype(numpy.float32), c), ValueError, "years: 2 items"),
                               ((ufunc, "igrf", years, numpy.empty((2, 16))[:, ::2]), ValueError, "contiguous"),
                               ((ufunc, "igrf", years, read_only), ValueError, "read-only")):
        with pytest.raises(error) as raised:
            _tellusyn_array.low_degree(*(args + (c.copy(),)))
        assert words in str(raised.value), (args[1:], raised.value)
    with pytest.raises(TypeError):
        _tellusyn_array.dip_poles(numpy.add, "igrf", years, 0.0, 1.0, 60,
                                  *([numpy.empty(2)] * 4 + [numpy.empty(2, numpy.uint8)]))
    with pytest.raises(ValueError):   # found is uint8
        _tellusyn_array.dip_poles(ufunc, "igrf", years, 0.0, 1.0, 60, *([numpy.empty(2)] * 5))


def test_bad_positions_are_refused_or_nan():
    for bad in (dict(lat=91.0), dict(lat=float("nan")), dict(lon=float("inf")), dict(height=float("nan"))):
        args = dict(lat=10.0, lon=20.0, height=0.0)
        args.update(bad)
        with pytest.raises(ValueError):
            tellusyn_array.dipole_coordinates(2025.0, **args)
        mlat, mlon = tellusyn_array.dipole_coordinates(2025.0, [args["lat"], 0.0], [args["lon"], 0.0],
                                                       [args["height"], 0.0], invalid="nan")
        assert numpy.isnan(mlat[0]) and not numpy.isnan(mlat[1]), bad
    with pytest.raises(ValueError):
        tellusyn_array.from_dipole_coordinates(2025.0, -90.5, 0.0)
    with pytest.raises(ValueError):
        tellusyn_array.dipole_coordinates(1800.0, 0.0, 0.0)
    assert isinstance(tellusyn_array.dipole_coordinates(2025.0, 1.0, 2.0).lat, float)
