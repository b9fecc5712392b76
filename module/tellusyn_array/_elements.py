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
(compass_zones, zone_of), and so is the declination's uncertainty
(uncertainties).
"""
import collections
import math

import numpy

import _tellusyn_array

# The fifteen elements, in the order of Elements (and of the tool's columns).
NAMES = ("X", "Y", "Z", "H", "F", "I", "D", "dX", "dY", "dZ", "dH", "dF", "dI", "dD", "GV")


# The one-sigma uncertainties of the seven elements of the main field, in
# the order of their elements (the rates have none published).
UNCERTAINTY_NAMES = ("uX", "uY", "uZ", "uH", "uF", "uI", "uD")
# The name of the compass zone of each point (zone_of).
ZONE_NAME = "zone"


class Elements(collections.namedtuple("Elements", NAMES)):
    """The elements of the field at every point: X, Y, Z, H, F (nT), I, D
    (degrees), their rates dX, dY, dZ, dH, dF (nT/year), dI, dD
    (degrees/year), and GV, the grid variation (degrees)."""
    __slots__ = ()


class ElementsWithUncertainty(collections.namedtuple("ElementsWithUncertainty",
                                                     NAMES + UNCERTAINTY_NAMES)):
    """Elements, then the one-sigma uncertainties uX, uY, uZ, uH, uF (nT),
    uI and uD (degrees) of the model's error model (uncertainties)."""
    __slots__ = ()


class ElementsWithZones(collections.namedtuple("ElementsWithZones", NAMES + (ZONE_NAME,))):
    """Elements, then each point's compass zone (zone_of: int8 codes of
    ZONE_CODES)."""
    __slots__ = ()


class ElementsWithUncertaintyAndZones(collections.namedtuple(
        "ElementsWithUncertaintyAndZones", NAMES + UNCERTAINTY_NAMES + (ZONE_NAME,))):
    """Elements, then the uncertainties (as ElementsWithUncertainty), then
    the compass zones (as ElementsWithZones)."""
    __slots__ = ()


_RESULT_CLASSES = {(False, False): Elements, (True, False): ElementsWithUncertainty,
                   (False, True): ElementsWithZones, (True, True): ElementsWithUncertaintyAndZones}


def result_class(uncertainty, zones):
    """The named tuple of elements' results: the fifteen of Elements (NAMES),
    then with uncertainty the seven of UNCERTAINTY_NAMES, then with zones
    "zone"."""
    return _RESULT_CLASSES[(bool(uncertainty), bool(zones))]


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


# The codes of the compass zones (zone_of), and their names in that order
# (the CF attributes flag_values and flag_meanings of xarray's zone).
ZONE_CODES = {"none": 0, "caution": 1, "blackout": 2}
ZONE_MEANINGS = "none caution blackout"


def zone_of(h, out=None):
    """The compass zone of each horizontal intensity h (nT), as an int8
    array (into out, an int8 array of h's shape, if given): 2 (blackout)
    where H < BLACKOUT_H, 1 (caution) where BLACKOUT_H <= H < CAUTION_H, 0
    (none) elsewhere: for H >= CAUTION_H, and for H NaN, a point whose
    elements are NaN (a refused one), to which no zone applies (by the
    ufunc _tellusyn_array.compass_zone)."""
    with numpy.errstate(invalid="ignore"):   # NaN compared
        return _tellusyn_array.compass_zone(numpy.asarray(h, dtype=numpy.float64), BLACKOUT_H,
                                            CAUTION_H, out=out)


def uncertainties(model_uncertainty, h, out=None):
    """uX, uY, uZ, uH, uF, uI, uD: the one-sigma uncertainties of the
    elements (nT; uI, uD degrees) at horizontal intensities h (nT), by a
    model's error model (Model.uncertainty: {"X": sigma, ..., "I": sigma,
    "D": (c0, c1)}), as seven float64 arrays of h's shape (into the seven
    of out, if given).  uX to uI are the model's constants; the
    declination's is

        uD = sqrt(c0*c0 + (c1/H)*(c1/H))

    evaluated in this order (by the ufunc _tellusyn_array.uncertainties),
    each step one IEEE double operation: q = c1 /
    H, q = q * q, s = c0 * c0, s + q, its square root.  Where H = 0 uD is
    NaN, as D is.  Where H is NaN (a point refused, whose elements are
    NaN) all seven are NaN."""
    sigmas = [model_uncertainty[name[1:]] for name in UNCERTAINTY_NAMES[:6]] + list(model_uncertainty["D"])
    with numpy.errstate(all="ignore"):   # H = 0 or tiny: infinities on the way
        return _tellusyn_array.uncertainties(numpy.asarray(h, dtype=numpy.float64), *sigmas,
                                             out=(None,) * 7 if out is None else tuple(out))


# Each element's units and name, for the attributes of xarray's variables;
# the uncertainties' are their elements', and the zones are codes, of no
# unit ("").
UNITS = dict([(name, "nT") for name in ("X", "Y", "Z", "H", "F")]
             + [(name, "nT/year") for name in ("dX", "dY", "dZ", "dH", "dF")]
             + [(name, "degrees") for name in ("I", "D", "GV")]
             + [(name, "degrees/year") for name in ("dI", "dD")])
UNITS.update((name, UNITS[name[1:]]) for name in UNCERTAINTY_NAMES)
UNITS[ZONE_NAME] = ""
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
# The source of the World Magnetic Models' error models (data/uncertainties.txt).
UNCERTAINTY_SOURCE = "the WMM2025 Technical Report, doi:10.25923/prbc-s316"
for _name in "XYZHFID":
    LONG_NAMES["d" + _name] = "rate of change of the " + LONG_NAMES[_name].split(",")[0]
    LONG_NAMES["u" + _name] = ("one-sigma uncertainty of the %s, global, from %s"
                               % (LONG_NAMES[_name].split(",")[0], UNCERTAINTY_SOURCE))
del _name
LONG_NAMES[ZONE_NAME] = ("compass zone by the horizontal intensity: caution below %.0f nT, "
                         "blackout below %.0f nT" % (CAUTION_H, BLACKOUT_H))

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
    east longitude lon (degrees, arrays that broadcast to it): each point in
    one pass of the compiled loop (_tellusyn_array.derive_elements, the GIL
    released), in the order of operations of the module's docstring, GV as
    grid_variation makes it."""
    with numpy.errstate(all="ignore"):   # H = 0, NaN: results, not faults
        _tellusyn_array.derive_elements(x, y, z, f, dx, dy, dz, lat, lon, DEGREES, GRID_LATITUDE,
                                        TURN, ROUNDING, out=tuple(out), casting="safe")


def elements_of(both):
    """The ufunc (date, alt, colat, elong, lat) -> the fifteen elements
    (NAMES' order) of a model's ufunc of both (Model.both_ufuncs: x, y, z,
    f, dx, dy, dz, df): its main field and secular variation, then derive's
    eight, a block of points at a time in one compiled pass, to the bits of
    the two apart (_tellusyn_array.elements_ufunc); None for a band of
    degrees cut from a model (not a ufunc).  A new one each time (about a
    microsecond), which keeps no model alive beyond its use."""
    if not isinstance(both, numpy.ufunc):
        return None
    return _tellusyn_array.elements_ufunc(both, DEGREES, GRID_LATITUDE, TURN, ROUNDING,
                                          both.__name__.replace("_both_", "_elements_"))


def grid_variation(d, lat, lon, gv, scratch=None):
    """GV into gv from the declination d, latitude lat and east longitude
    lon (degrees; scratch, an array of gv's shape, is not needed): d - lon
    north of 55 N, d + lon south of 55 S, NaN between, less the whole turns
    nearest its value, k = rint(gv / 360) (ties to an even k; rint by adding
    and taking away 1.5 * 2^52, which holds for |gv| < 2^51 * 360 degrees),
    by the compiled loop (_tellusyn_array.grid_variation) that derive's
    uses.

    That leaves it within [-180, 180], exactly: for gv beyond an odd
    multiple m of 180 the exact quotient exceeds m / 2 by at least
    ulp(gv) / 360, more than half an ulp of the quotient (their ulps are 2^8
    or 2^9 apart, and 2^8 > 180), so the rounded quotient exceeds it too;
    and gv - 360 k, for k >= 1 within a factor of 2 of gv, is exact."""
    with numpy.errstate(all="ignore"):   # NaN between the grid latitudes
        _tellusyn_array.grid_variation(d, lat, lon, GRID_LATITUDE, TURN, ROUNDING, out=gv,
                                       casting="safe")
