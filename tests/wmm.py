"""What the tests of the World Magnetic Model share: a small reader of
NOAA's .COF coefficient files and of NOAA's two tables of test values, the
checks of elements against the tables, the plain transcription of the
synthesis (tests/reference/wmm_transcribed.cpp, built into
build/wmm_transcribed.so) called through ctypes, and the elements the
tables print, derived from the vector by test-only code.

A .COF file is one header line "T0 NAME DATE" (the epoch, decimal year),
then one row "n m g h gdot hdot" per coefficient (nT, nT/year) for
n = 1..N, m = 0..n in that order, and at the end lines of 9s.  A model's
secular-variation degree is the highest degree with a nonzero rate.

The derived elements, from the vector (X, Y, Z) (nT) and its rate
(dX, dY, dZ) (nT/year) at the same point:
    H = hypot(X, Y),  F = sqrt(H^2 + Z^2) (the routine's f),
    I = atan2(Z, H),  D = atan2(Y, X)  (degrees),
    dH = (X dX + Y dY) / H,  dF = (X dX + Y dY + Z dZ) / F,
    dD = (X dY - Y dX) / H^2,  dI = (H dZ - Z dH) / F^2  (degrees/year),
    GV, the grid variation: D - longitude north of 55N, D + longitude south
    of 55S, wrapped to [-180, 180]; NaN between.
"""
from __future__ import division

import collections
import ctypes
import math
import os

import native

COF = dict((name, os.path.join(native.DATA, name + ".COF")) for name in ("WMM2025", "WMMHR2025"))
DATA = os.path.join(native.TESTS, "data")
LIBRARY = os.path.join(native.ROOT, "build", "wmm_transcribed.so")
NAN = float("nan")

# A model: its name and epoch (decimal year), its main-field and secular-
# variation degrees, and g, h, gdot, hdot as lists indexed n(n+1)/2 + m
# (entry 0 is 0.0), the rates to the secular-variation degree.
Model = collections.namedtuple("Model", "name epoch degree sv_degree g h gdot hdot")


def index(n, m):
    return n * (n + 1) // 2 + m


def read_cof(path):
    """The model of a .COF file; an AssertionError names the line where
    the file is not of the form above."""
    with open(path) as stream:
        lines = stream.read().splitlines()
    epoch, name = float(lines[0].split()[0]), lines[0].split()[1]
    rows = []
    for number, line in enumerate(lines[1:], 2):
        if set(line.strip()) == set("9"):
            assert all(set(rest.strip()) == set("9") for rest in lines[number - 1:]), (path, number)
            break
        fields = line.split()
        assert len(fields) == 6, (path, number, line)
        rows.append((int(fields[0]), int(fields[1])) + tuple(float(v) for v in fields[2:]))
    else:
        raise AssertionError("%s: no end line of 9s" % path)
    degree = rows[-1][0]
    assert [row[:2] for row in rows] == [(n, m) for n in range(1, degree + 1) for m in range(n + 1)], path
    sv_degree = max(row[0] for row in rows if row[4] != 0.0 or row[5] != 0.0)
    columns = [[0.0] + [row[field] for row in rows] for field in (2, 3, 4, 5)]
    size = index(sv_degree, sv_degree) + 1
    return Model(name, epoch, degree, sv_degree, columns[0], columns[1],
                 columns[2][:size], columns[3][:size])


_INT, _DOUBLE = ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(ctypes.c_double)
_function = None
_arrays = {}


def transcribed(model, isv, date, itype, alt, colat, elong):
    """(x, y, z, f) of the transcription for a model, at one point given as
    to the IGRF routines: isv 1 for the secular variation, itype 2 for a
    geocentric position, alt (km), colat and elong (degrees)."""
    global _function
    if _function is None:
        _function = ctypes.CDLL(LIBRARY).wmm_transcribed
        _function.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_double] + [_DOUBLE] * 4 + [
            _INT, _DOUBLE, _INT, _DOUBLE, _DOUBLE, _DOUBLE] + [_DOUBLE] * 4
        _function.restype = None
    key = (model.name, model.degree, model.sv_degree, model.epoch)
    if key not in _arrays:
        _arrays[key] = [(ctypes.c_double * len(column))(*column)
                        for column in (model.g, model.h, model.gdot, model.hdot)]
    ins = [ctypes.c_int32(isv), ctypes.c_double(date), ctypes.c_int32(itype),
           ctypes.c_double(alt), ctypes.c_double(colat), ctypes.c_double(elong)]
    outs = [ctypes.c_double(-1.0) for _ in range(4)]
    _function(model.degree, model.sv_degree, model.epoch, *(_arrays[key] + [ctypes.byref(c) for c in ins + outs]))
    return tuple(c.value for c in outs)


def truncated(model, degree, sv_degree):
    """The model cut to lower degrees, under a name of its own."""
    main, rates = index(degree, degree) + 1, index(sv_degree, sv_degree) + 1
    return Model("%s-%d-%d" % (model.name, degree, sv_degree), model.epoch, degree, sv_degree,
                 model.g[:main], model.h[:main], model.gdot[:rates], model.hdot[:rates])


def grid_variation(declination, latitude, longitude):
    """GV (degrees) from D at a geodetic latitude and longitude (degrees)."""
    if latitude > 55.0:
        value = declination - longitude
    elif latitude < -55.0:
        value = declination + longitude
    else:
        return NAN
    while value > 180.0:
        value -= 360.0
    while value < -180.0:
        value += 360.0
    return value


def elements(main, rate, latitude, longitude):
    """The elements the tables print, by name: X, Y, Z, H, F (nT), I, D, GV
    (degrees) and their rates dX, dY, dZ, dH, dF (nT/year), dI, dD
    (degrees/year), from the routine's (x, y, z, f) of the main field and
    of the secular variation at the same point."""
    x, y, z, f = main
    dx, dy, dz = rate[:3]
    h = math.hypot(x, y)
    dh = (x * dx + y * dy) / h
    d = math.degrees(math.atan2(y, x))
    return dict(X=x, Y=y, Z=z, H=h, F=f, I=math.degrees(math.atan2(z, h)), D=d,
                GV=grid_variation(d, latitude, longitude),
                dX=dx, dY=dy, dZ=dz, dH=dh, dF=(x * dx + y * dy + z * dz) / f,
                dD=math.degrees((x * dy - y * dx) / (h * h)),
                dI=math.degrees((h * dz - z * dh) / (f * f)))


def read_table(name, columns):
    """The rows of one of NOAA's tables in tests/data: for each, a dict
    from the column names given (in the file's order; the lines starting
    with # describe them) to the printed text of the value."""
    rows = []
    with open(os.path.join(DATA, name)) as stream:
        for line in stream:
            if line.strip() and not line.startswith("#"):
                fields = line.split()
                assert len(fields) == len(columns), (name, line)
                rows.append(dict(zip(columns, fields)))
    return rows


def header(name):
    """The comment lines of one of NOAA's tables, which name its columns."""
    with open(os.path.join(DATA, name)) as stream:
        return [line.rstrip("\n") for line in stream if line.startswith("#")]


def printed_as(value, text):
    """Whether a value prints as the table's text, at the text's decimals:
    "%.*f" rounds the double's exact value to nearest, so this holds just
    when the value lies in the text's rounding interval (no double of these
    magnitudes is exactly at a tie).  "NaN" stands for NaN."""
    if text == "NaN":
        return value != value
    return "%.*f" % (len(text.split(".")[1]), value) == text


# NOAA's 12-point table (WMM2025_TEST_VALUES.txt, its columns in order).
TWELVE = ["date", "alt", "lat", "lon", "X", "Y", "Z", "H", "F", "I", "D", "GV",
          "dX", "dY", "dZ", "dH", "dF", "dI", "dD"]


def check_twelve_point_table(elements_of):
    """Every value of NOAA's 12-point table for WMM2025 as NOAA printed it,
    elements_of(rows) giving the elements (by name, as elements does) at
    each row's date, height above the ellipsoid, geodetic latitude and
    longitude.

    No special case is needed: the table prints no zero, so the sign of a
    zero (-0.0 against 0.0) never decides; and the values nearest a rounding
    boundary are still inside their intervals: H at 2025.0, 100 km, 80S
    240E, 15917.149993 nT (15917.1 printed), by 7.0e-6 nT, and I at 2025.0,
    0 km, 80S 240E, -72.004988 degrees (-72.00 printed), by 1.2e-5 degree.
    """
    rows = read_table("WMM2025_TEST_VALUES.txt", TWELVE)
    assert len(rows) == 12
    for row, elements in zip(rows, elements_of(rows)):
        for name in TWELVE[4:]:
            assert float(row[name]) != 0.0, (row, name)
            assert printed_as(elements[name], row[name]), (row, name, elements[name])


# NOAA's 100-point table (WMM2025_TestValues.txt, its columns in order).
HUNDRED = ["date", "alt", "lat", "lon", "D", "I", "H", "X", "Y", "Z", "F",
           "dD", "dI", "dH", "dX", "dY", "dZ", "dF"]


def check_hundred_point_table(elements_of):
    """NOAA's 100-point table for WMM2025, elements_of as for the 12-point
    table: X, Y, Z, H and F within 1e-3 nT; D and I, printed to 2 decimals,
    at them; the rates printed to 6 decimals: dD, dI, dY and dZ at them, dX,
    dH and dF within 2e-6 nT/year.

    What this finds: Y and Z agree to 2.2e-6 nT and the rates of Y and Z to
    their last printed decimal, but NOAA's X differs from the
    transcription's by up to 7.2e-4 nT (at 2026.5, 12 km, 33N 145W; 1.7e-7
    nT at 0N 21E, below 2.2e-8 of F everywhere); NOAA's H and F follow from
    its X (they are its hypot(X, Y) and |(X, Y, Z)| to 9e-7 nT), and the
    rates of X, H and F carry the same difference, up to 1.5e-6 nT/year.
    No reading of the height, the frame or the date moves X alone: each
    would move Y and Z as well.
    """
    rows = read_table("WMM2025_TestValues.txt", HUNDRED)
    assert len(rows) == 100
    for row, elements in zip(rows, elements_of(rows)):
        for name, bound in (("X", 1e-3), ("Y", 1e-3), ("Z", 1e-3), ("H", 1e-3), ("F", 1e-3),
                            ("dX", 2e-6), ("dH", 2e-6), ("dF", 2e-6)):
            assert abs(elements[name] - float(row[name])) <= bound, (row, name, elements[name])
        for name in ("D", "I", "dD", "dI", "dY", "dZ"):
            assert printed_as(elements[name], row[name]), (row, name, elements[name])
