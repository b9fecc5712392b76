"""tellusyn_array.dipole_coordinates and from_dipole_coordinates: the
centred-dipole frame on small dipole models of known axes, the poles at
CD latitude +-90, and the two functions each other's inverse; and the
low-degree coefficients read from a model's field against its file's."""
from __future__ import division

import os

import numpy
import pytest

import native
import tellusyn_array
from dipoles import AXIAL, TILTED, dipole_model
from tellusyn_array import _lowdegree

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


def test_coefficients_read_from_the_field_are_the_file_s():
    for name in ("igrf14coeffs.txt", "WMM2025.COF"):
        loaded = tellusyn_array.load_model(os.path.join(native.DATA, name))
        c, rate = _lowdegree.coefficients(loaded, numpy.array([2025.0]))
        if loaded.kind == "igrf":
            table = loaded._arrays["table"]
            last = 19 * 120 + 195 * 6   # the block of 2025.0 (model/igrf_coefficients.h)
            order = numpy.array([0, 1, 2, 3, 4, 6, 5, 7])   # g(n,0..n), then h(n,1..n)
            expected = table[last + order]
            expected_rate = table[last + 195 + order]
        else:
            g, h = loaded._arrays["g"], loaded._arrays["h"]
            gd, hd = loaded._arrays["gdot"], loaded._arrays["hdot"]
            expected = numpy.array([g[1], g[2], h[2], g[3], g[4], h[4], g[5], h[5]])
            expected_rate = numpy.array([gd[1], gd[2], hd[2], gd[3], gd[4], hd[4], gd[5], hd[5]])
        assert numpy.abs(c[0] - expected).max() < 1e-9, (name, c[0], expected)
        assert numpy.abs(rate[0] - expected_rate).max() < 1e-9, (name, rate[0], expected_rate)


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
