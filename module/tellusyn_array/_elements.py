"""The elements of the geomagnetic field and their rates of change, for
tellusyn_array.elements: derived from the field vector and its secular
variation at the same point and time, and labelled for xarray.

From the main field X (north), Y (east), Z (down), F = |(X, Y, Z)| (nT, F
as the field routine gives it) and the secular variation dX, dY, dZ
(nT/year):

    H  = sqrt(X^2 + Y^2)                 horizontal intensity, nT
    I  = atan2(Z, H)                     inclination, degrees below the horizontal
    D  = atan2(Y, X)                     declination, degrees east of north
    dH = (X dX + Y dY) / H               nT/year
    dF = (X dX + Y dY + Z dZ) / F        nT/year
    dD = (X dY - Y dX) / H^2             degrees/year, H^2 = X^2 + Y^2 (the
                                         sum under H's root)
    dI = (H dZ - Z dH) / F^2             degrees/year, F^2 = F * F
    GV = D - lon north of 55 N (lat > 55), D + lon south of 55 S (lat < -55),
         less the whole turns nearest it: in [-180, 180]; NaN between
         (degrees)

each operation one IEEE double operation, in the order written; radians
turned into degrees as numpy.degrees does, by the product with 180/pi.
Where H = 0 (a geomagnetic pole), D is NaN, and so are dD, dH and dI (0/0
in their formulas) and GV.

The World Magnetic Model's zones of an unreliable compass are by H too
(compass_zones).
"""
import collections
import math

import numpy

# The fifteen elements, in the order of Elements (and of the tool's columns).
NAMES = ("X", "Y", "Z", "H", "F", "I", "D", "dX", "dY", "dZ", "dH", "dF", "dI", "dD", "GV")


class Elements(collections.namedtuple("Elements", NAMES)):
    """The elements of the field at every point: X, Y, Z, H, F (nT), I, D
    (degrees), their rates dX, dY, dZ, dH, dF (nT/year), dI, dD
    (degrees/year), and GV, the grid variation (degrees)."""
    __slots__ = ()


# The zones' bounds on H, nT (NOAA's, for the World Magnetic Model): the
# blackout zone below BLACKOUT_H, where a compass is unreliable, and the
# caution zone from there to below CAUTION_H.
BLACKOUT_H = 2000.0
CAUTION_H = 6000.0


def compass_zones(model, h):
    """(blackout, caution): how many of the horizontal intensities h (nT)
    are in the blackout zone (H < BLACKOUT_H) and how many in the caution
    zone (BLACKOUT_H <= H < CAUTION_H), for a World Magnetic Model (model,
    a Model, of kind "wmm"); (0, 0) for another model.  NaN is in
    neither."""
    if model.kind != "wmm":
        return 0, 0
    with numpy.errstate(invalid="ignore"):
        blackout = int(numpy.count_nonzero(h < BLACKOUT_H))
        caution = int(numpy.count_nonzero(h < CAUTION_H)) - blackout
    return blackout, caution


# Each element's units and name, for the attributes of xarray's variables.
UNITS = dict([(name, "nT") for name in ("X", "Y", "Z", "H", "F")]
             + [(name, "nT/year") for name in ("dX", "dY", "dZ", "dH", "dF")]
             + [(name, "degrees") for name in ("I", "D", "GV")]
             + [(name, "degrees/year") for name in ("dI", "dD")])
LONG_NAMES = {
    "X": "northward component of the main field",
    "Y": "eastward component of the main field",
    "Z": "downward component of the main field",
    "H": "horizontal intensity",
    "F": "total intensity",
    "I": "inclination, positive downward",
    "D": "declination, positive east of north",
    "GV": "grid variation: declination less east longitude north of 55N, plus it south of 55S",
}
for _name in "XYZHFID":
    LONG_NAMES["d" + _name] = "rate of change of the " + LONG_NAMES[_name].split(",")[0]
del _name

# The grid variation's latitudes (degrees) and turn (degrees); degrees per
# radian, as numpy.degrees and math.degrees take it (180.0 / pi, rounded).
GRID_LATITUDE = 55.0
TURN = 360.0
DEGREES = 180.0 / math.pi
# 1.5 * 2^52: x + ROUNDING - ROUNDING is x rounded to an integer, ties to
# even, for |x| < 2^51.
ROUNDING = 1.5 * 2.0 ** 52


def derive(x, y, z, f, dx, dy, dz, lat, lon, out):
    """Write H, I, D, dH, dF, dI, dD and GV, in that order, into the eight
    float64 arrays of out, from the main field x, y, z, f and the secular
    variation dx, dy, dz (float64 arrays of their shape) at latitude lat and
    east longitude lon (degrees, arrays that broadcast to it)."""
    h, i, d, dh, df, di, dd, gv = out
    squares, horizontal, term = (numpy.empty_like(h) for _ in range(3))
    numpy.add(numpy.multiply(x, x, out=squares), numpy.multiply(y, y, out=term), out=squares)  # H^2
    numpy.sqrt(squares, out=h)
    numpy.multiply(numpy.arctan2(z, h, out=i), DEGREES, out=i)
    numpy.multiply(numpy.arctan2(y, x, out=d), DEGREES, out=d)
    numpy.copyto(d, numpy.nan, where=h == 0.0)
    numpy.add(numpy.multiply(x, dx, out=horizontal), numpy.multiply(y, dy, out=term),
              out=horizontal)                                                               # X dX + Y dY
    numpy.divide(horizontal, h, out=dh)
    numpy.divide(numpy.add(horizontal, numpy.multiply(z, dz, out=term), out=df), f, out=df)
    numpy.subtract(numpy.multiply(x, dy, out=dd), numpy.multiply(y, dx, out=term), out=dd)
    numpy.multiply(numpy.divide(dd, squares, out=dd), DEGREES, out=dd)
    numpy.subtract(numpy.multiply(h, dz, out=di), numpy.multiply(z, dh, out=term), out=di)
    numpy.multiply(numpy.divide(di, numpy.multiply(f, f, out=term), out=di), DEGREES, out=di)
    grid_variation(d, lat, lon, gv, term)


def grid_variation(d, lat, lon, gv, scratch):
    """GV into gv from the declination d, latitude lat and east longitude
    lon (degrees), scratch an array of gv's shape: d - lon north of 55 N,
    d + lon south of 55 S, NaN between, less the whole turns nearest its
    value, k = rint(gv / 360) (ties to an even k; rint by adding and taking
    away 1.5 * 2^52, which holds for |gv| < 2^51 * 360 degrees).

    That leaves it within [-180, 180], exactly: for gv beyond an odd
    multiple m of 180 the exact quotient exceeds m / 2 by at least
    ulp(gv) / 360, more than half an ulp of the quotient (their ulps are 2^8
    or 2^9 apart, and 2^8 > 180), so the rounded quotient exceeds it too;
    and gv - 360 k, for k >= 1 within a factor of 2 of gv, is exact."""
    numpy.subtract(d, lon, out=gv)
    numpy.copyto(gv, numpy.add(d, lon, out=scratch), where=lat < -GRID_LATITUDE)
    numpy.copyto(gv, numpy.nan, where=(lat >= -GRID_LATITUDE) & (lat <= GRID_LATITUDE))
    numpy.divide(gv, TURN, out=scratch)
    numpy.subtract(numpy.add(scratch, ROUNDING, out=scratch), ROUNDING, out=scratch)
    numpy.subtract(gv, numpy.multiply(scratch, TURN, out=scratch), out=gv)
