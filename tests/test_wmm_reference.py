"""The plain transcription of the World Magnetic Model's synthesis
(tests/reference/wmm_transcribed.cpp, which defines its bits) against
NOAA's published test values for WMM2025; its heights and latitudes, its
limits at the poles and its dates; WMMHR2025 at degree 133; and IGRF-14's
coefficients through it beside IGRF-14's own transcription."""
from __future__ import division

import ctypes
import hashlib
import math
import os
import struct

import pytest

import native
import wmm

NAN, INF = float("nan"), float("inf")
MODELS = dict((name, wmm.read_cof(path)) for name, path in wmm.COF.items())
WMM2025 = MODELS["WMM2025"]

# The published files, byte for byte: sha256 as NOAA NCEI distributes them
# (WMM2025, doi:10.25921/aqfd-sd83; WMM2025.COF as republished in January
# 2025, the header respaced).
PUBLISHED = [
    ("data/WMM2025.COF", "06791cd95faba7bdf4a709808f2715a53fe689b29c23b9886bc2196fa9b3eb13"),
    ("data/WMMHR2025.COF", "8851d40e57a1d948cb56d49b837612844890a941f93a73846a122b6c1182d504"),
    ("tests/data/WMM2025_TEST_VALUES.txt", "ae289c94e2200e4deeae2dfdedf543a8a0e93096512b30d6a754199731f570d0"),
    ("tests/data/WMM2025_TestValues.txt", "e6975b093dddeb6153e0b23cc418425c438167e7c5b1dd795da379cb654f5819"),
]


def test_published_files_are_byte_exact():
    for path, sha256 in PUBLISHED:
        with open(os.path.join(native.ROOT, path), "rb") as stream:
            assert hashlib.sha256(stream.read()).hexdigest() == sha256, path


# (model, header name, epoch, main-field degree, secular-variation degree,
# g(1,0), hdot of the last row with a rate): from the files' own lines.
READ = [
    ("WMM2025", "WMM-2025", 2025.0, 12, 12, -29351.8, -0.1),
    ("WMMHR2025", "WMMHR-2025", 2025.0, 133, 15, -29351.7976, 0.025),
]


@pytest.mark.parametrize("name, header, epoch, degree, sv_degree, g10, last_hdot", READ)
def test_coefficient_files_read(name, header, epoch, degree, sv_degree, g10, last_hdot):
    model = MODELS[name]
    assert (model.name, model.epoch, model.degree, model.sv_degree) == (header, epoch, degree, sv_degree)
    assert model.g[wmm.index(1, 0)] == g10 and model.hdot[-1] == last_hdot
    assert len(model.g) == wmm.index(degree, degree) + 1
    assert len(model.gdot) == wmm.index(sv_degree, sv_degree) + 1


def point(model, row):
    """The elements at a table row's (date, height above the ellipsoid,
    geodetic latitude, longitude), main field and rate from the
    transcription."""
    date, alt, lat, lon = (float(row[k]) for k in ("date", "alt", "lat", "lon"))
    main = wmm.transcribed(model, 0, date, 1, alt, 90.0 - lat, lon)
    rate = wmm.transcribed(model, 1, date, 1, alt, 90.0 - lat, lon)
    return wmm.elements(main, rate, lat, lon)


def test_twelve_point_table_at_every_printed_decimal():
    wmm.check_twelve_point_table(lambda rows: [point(WMM2025, row) for row in rows])


def test_hundred_point_table():
    wmm.check_hundred_point_table(lambda rows: [point(WMM2025, row) for row in rows])


# The tables' positions, as their headers give them: height above the WGS84
# ellipsoid (the 100-point table says "Altitude") and geodetic latitude, the
# transcription's geodetic input.  Read instead as a geocentric radius
# 6371.2 km + height at that colatitude, the first point of each table is
# off by more than 100 nT.
HEADERS = [
    ("WMM2025_TEST_VALUES.txt", wmm.TWELVE, ["# Field 2: Height above WGS84 ellipsoid (km)",
                                             "# Field 3: Geodetic Latitude (deg)"]),
    ("WMM2025_TestValues.txt", wmm.HUNDRED, ["# Field 2: Altitude (km)",
                                             "# Field 3: geodetic latitude (deg)"]),
]


@pytest.mark.parametrize("name, columns, lines", HEADERS)
def test_tables_give_heights_above_the_ellipsoid_and_geodetic_latitudes(name, columns, lines):
    assert all(line in wmm.header(name) for line in lines)
    row = wmm.read_table(name, columns)[0]
    date, alt, lat, lon = (float(row[k]) for k in ("date", "alt", "lat", "lon"))
    geocentric = wmm.transcribed(WMM2025, 0, date, 2, 6371.2 + alt, 90.0 - lat, lon)
    assert max(abs(v - float(row[k])) for v, k in zip(geocentric, "XYZF")) > 100.0


# Positions at the geographic poles (itype, alt, colatitude): geodetic
# colatitude 0 and 180 (sin(180 DEG) is not 0: the ordinary form), and
# geocentric 0, -0.0 and 180; each beside the point 1e-9 degree from it.
POLES = [(itype, alt, pole, near)
         for itype, alt in ((1, 0.0), (1, 350.0), (2, 6371.2), (2, 8000.0))
         for pole, near in ((0.0, 1e-9), (-0.0, -1e-9), (180.0, 180.0 - 1e-9))]


@pytest.mark.parametrize("name", sorted(MODELS))
def test_poles_are_finite_limits(name):
    # Over 1e-9 degree the field changes by about 1e-6 nT; a wrong limit
    # (a lost sign or factor, a dropped order) by tens of nT at least.
    model = MODELS[name]
    for isv in (0, 1):
        for itype, alt, pole, near in POLES:
            for elong in (0.0, 37.5, -120.0, 180.0, 271.0):
                at = wmm.transcribed(model, isv, 2027.3, itype, alt, pole, elong)
                beside = wmm.transcribed(model, isv, 2027.3, itype, alt, near, elong)
                assert all(abs(v) < 1e6 for v in at), (isv, itype, alt, pole, elong, at)
                assert all(abs(a - b) < 1e-4 for a, b in zip(at, beside)), (isv, itype, pole, elong)


def neighbour(value, step):
    """The double next to a positive finite value, above (step 1) or below
    (step -1)."""
    return struct.unpack("<d", struct.pack("<q", struct.unpack("<q", struct.pack("<d", value))[0] + step))[0]


# Dates of a model of epoch 2025.0: accepted from 2025.0 to 2030.0, both
# ends included; refused outside, and NaN.
ACCEPTED = [2025.0, neighbour(2025.0, 1), 2027.5, neighbour(2030.0, -1), 2030.0]
REFUSED = [neighbour(2025.0, -1), neighbour(2030.0, 1), 2024.0, 2031.0, 1900.0, -2030.0,
           NAN, -NAN, INF, -INF, 0.0, -0.0, 1e308]


@pytest.mark.parametrize("name", sorted(MODELS))
def test_dates(name):
    model = MODELS[name]
    for isv in (0, 1, 2):
        for itype, alt in ((1, 0.0), (2, 6500.0)):
            for date in ACCEPTED:
                result = wmm.transcribed(model, isv, date, itype, alt, 60.0, -30.0)
                assert all(abs(v) < 1e5 for v in result), (isv, itype, date, result)
            for date in REFUSED:
                result = wmm.transcribed(model, isv, date, itype, alt, 60.0, -30.0)
                assert all(v != v for v in result), (isv, itype, date, result)


def test_wmmhr2025_runs_near_wmm2025():
    # NOAA publishes test values for WMM2025 only.  WMMHR2025, degree 133
    # with its crustal field and secular variation to degree 15, differs
    # from it at the surface by the crustal field: at most 286 nT on this
    # grid, 2.5 nT/year in the rates.
    high = MODELS["WMMHR2025"]
    for colat in range(5, 180, 10):
        for elong in range(0, 360, 15):
            for isv, bound in ((0, 400.0), (1, 5.0)):
                a = wmm.transcribed(WMM2025, isv, 2027.5, 1, 0.0, colat, elong)
                b = wmm.transcribed(high, isv, 2027.5, 1, 0.0, colat, elong)
                assert all(abs(u - v) < bound for u, v in zip(a, b)), (isv, colat, elong, a, b)


def igrf14_2025():
    """IGRF-14 as a model of this form: its 2025.0 main field (degree 13)
    and its secular variation 2025-30 (degree 8), from the flat table the
    IGRF transcription reads (each published decimal in single precision,
    widened): for n = 1..13, g(n,0), then g(n,m), h(n,m)."""
    table = (ctypes.c_double * 3840).in_dll(ctypes.CDLL(native.TRANSCRIBED), "igrf14_flat")
    columns = []
    for start, degree in ((3450, 13), (3645, 8)):
        g, h = [0.0] * (wmm.index(degree, degree) + 1), [0.0] * (wmm.index(degree, degree) + 1)
        for n in range(1, degree + 1):
            first = start + n * n - 1
            g[wmm.index(n, 0)] = table[first]
            for m in range(1, n + 1):
                g[wmm.index(n, m)], h[wmm.index(n, m)] = table[first + 2 * m - 1], table[first + 2 * m]
        columns += [g, h]
    return wmm.Model("IGRF-14", 2025.0, 13, 8, *columns)


def test_igrf14_coefficients_give_the_igrf14_transcription_field():
    # The same linear time model and synthesis, by other code: geocentric
    # positions (the two share no ellipsoid), which differ only by the IGRF
    # routines' constants held in single precision (reference radius
    # 6371.2001953125 km, 0.01745329238474369 radians per degree), a few
    # thousandths of a nT.  Main field beyond the secular variation's
    # degree, and the pole's limit, included.
    model, igrf = igrf14_2025(), native.transcription("igrf14")
    for isv, bound in ((0, 0.05), (1, 1e-3)):
        for date in (2025.0, 2026.7, 2030.0):
            for alt, colat, elong in ((6371.2, 30.0, 123.4), (6371.2, 0.0, 20.0), (6371.2, 180.0, -45.0),
                                      (6900.0, 95.0, 300.0), (12000.0, 150.0, 10.0)):
                ours = wmm.transcribed(model, isv, date, 2, alt, colat, elong)
                theirs = igrf(isv, date, 2, alt, colat, elong)
                assert all(abs(a - b) < bound for a, b in zip(ours, theirs)), (isv, date, colat, ours, theirs)
