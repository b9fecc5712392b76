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
         brought into [-180, 180] by whole turns; NaN between (degrees)

each operation one IEEE double operation, in the order written; radians
turned into degrees by numpy.degrees.  Where H = 0 (a geomagnetic pole), D
is NaN, and so are dD, dH and dI (0/0 in their formulas) and GV.
"""
import collections

import numpy

NAMES = ("X", "Y", "Z", "H", "F", "I", "D", "dX", "dY", "dZ", "dH", "dF", "dI", "dD", "GV")



class Elements(collections.namedtuple("Elements", NAMES)):
    """The elements of the field at every point: X, Y, Z, H, F (nT), I, D
    (degrees), their rates dX, dY, dZ, dH, dF (nT/year), dI, dD
    (degrees/year), and GV, the grid variation (degrees)."""
    __slots__ = ()


# Each element's units and name, for the attributes of xarray's variables.
UNITS = dict([(name, "nT") for name in "XYZHF"] + [(name, "nT/year") for name in ("dX", "dY", "dZ", "dH", "dF")]
             + [(name, "degrees") for name in ("I", "D", "GV")] + [("dI", "degrees/year"), ("dD", "degrees/year")])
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

# The grid variation's latitudes (degrees) and turn (degrees).
GRID_LATITUDE = 55.0
TURN = 360.0
HALF_TURN = 180.0


def derive(x, y, z, f, dx, dy, dz, lat, lon, out):
    """Write H, I, D, dH, dF, dI, dD and GV, in that order, into the eight
    float64 arrays of out, from the main field x, y, z, f and the secular
    variation dx, dy, dz (float64 arrays of their shape) at latitude lat and
    east longitude lon (degrees, arrays that broadcast to it)."""
    h, i, d, dh, df, di, dd, gv = out
    squares, horizontal, term = (numpy.empty_like(h) for _ in range(3))
    numpy.add(numpy.multiply(x, x, out=squares), numpy.multiply(y, y, out=term), out=squares)  # H^2
    numpy.sqrt(squares, out=h)
    numpy.degrees(numpy.arctan2(z, h, out=i), out=i)
    numpy.degrees(numpy.arctan2(y, x, out=d), out=d)
    numpy.copyto(d, numpy.nan, where=h == 0.0)
    numpy.add(numpy.multiply(x, dx, out=horizontal), numpy.multiply(y, dy, out=term),
              out=horizontal)                                                               # X dX + Y dY
    numpy.divide(horizontal, h, out=dh)
    numpy.divide(numpy.add(horizontal, numpy.multiply(z, dz, out=term), out=df), f, out=df)
    numpy.subtract(numpy.multiply(x, dy, out=dd), numpy.multiply(y, dx, out=term), out=dd)
    numpy.degrees(numpy.divide(dd, squares, out=dd), out=dd)
    numpy.subtract(numpy.multiply(h, dz, out=di), numpy.multiply(z, dh, out=term), out=di)
    numpy.degrees(numpy.divide(di, numpy.multiply(f, f, out=term), out=di), out=di)
    grid_variation(d, lat, lon, gv, term)


def grid_variation(d, lat, lon, gv, scratch):
    """GV into gv from the declination d, latitude lat and east longitude
    lon (degrees), scratch an array of gv's shape: d - lon north of 55 N,
    d + lon south of 55 S (each as d - side * lon, side 1 or -1: the same
    rounding), less the whole turns nearest its value, then a turn more or
    less where the quotient's rounding left it beyond 180; NaN between."""
    numpy.subtract(numpy.greater(lat, GRID_LATITUDE), numpy.less(lat, -GRID_LATITUDE),
                   dtype=numpy.float64, out=scratch)                                     # side
    between = scratch == 0.0
    numpy.subtract(d, numpy.multiply(scratch, lon, out=scratch), out=gv)
    numpy.copyto(gv, numpy.nan, where=between)
    numpy.rint(numpy.divide(gv, TURN, out=scratch), out=scratch)
    numpy.subtract(gv, numpy.multiply(scratch, TURN, out=scratch), out=gv)
    numpy.subtract(gv, TURN, out=gv, where=gv > HALF_TURN)
    numpy.add(gv, TURN, out=gv, where=gv < -HALF_TURN)
