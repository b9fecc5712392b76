"""The checks of positions before the field is computed, and the text of
values out of range, for tellusyn_array and the command-line tool.

A position is refused where the field's expansion has no meaning or the
input is no number: a colatitude outside [0, 180] degrees or not finite, a
longitude or height not finite, or a point closer to the Earth's centre
than the radius of its core (CORE_RADIUS).  For a geodetic position the
distance from the centre is the model's own (model/synthesis.h,
geodetic_to_geocentric): from the height h above the spheroid and the
colatitude t,

    sa = (ASQ sin t) sin t,  sb = (BSQ cos t) cos t,  ss = sa + sb,
    sroot = sqrt(ss),  r = sqrt(h (h + (sroot + sroot)) + (ASQ sa + BSQ sb) / ss)

in that order, on the ellipsoid the model uses (IGRF_ELLIPSOID,
WGS84_ELLIPSOID).  A height below -sroot is refused too: the point lies
beyond the centre along its normal, where r grows again (-20000 km at the
equator reads as 13,622 km from the centre, on the far side).  The sine
and cosine are NumPy's, which may differ from the model's in the last bit:
the threshold is a bound of validity, not a result, and only a point within
a rounding of it could be judged otherwise.
"""
from __future__ import division

import collections
import math

import numpy

# km: the radius of the Earth's core, inside which the expansion of the
# main field (a potential of sources below the surface) has no meaning.
CORE_RADIUS = 3480.0

# Bounds of the colatitude, degrees.
COLATITUDES = (0.0, 180.0)
# km: a geodetic point is at least its height plus the smaller semi-axis
# from the centre (r^2 = (h + sroot)^2 + a square, sroot >= b); heights
# above CORE_RADIUS - b, by this margin for the roundings, are never
# within the core, and their distance is not computed.
DEPTH_MARGIN = 1.0


class Ellipsoid(collections.namedtuple("Ellipsoid", "asq bsq radians_per_degree")):
    """The ellipsoid of a model's geodetic conversion: its squared
    semi-axes asq, bsq (km^2), and the radians per degree the model takes
    its colatitude's sine and cosine with."""
    __slots__ = ()


# The IGRF routines' (model/synthesis.h, IgrfEllipsoid): the WGS84
# semi-axes 6378.137 and 6356.752 km, each squared and rounded to single
# precision; pi/180 rounded to single precision (KRAD).
IGRF_ELLIPSOID = Ellipsoid(40680632.0, 40408296.0, 0.01745329238474369)
# The World Magnetic Models' (model/wmm_points.cpp, Wgs84): WGS84 exactly,
# a = 6378.137 km, 1/f = 298.257223563, squared in double; pi/180 in double.
WGS84_ELLIPSOID = Ellipsoid(6378.137 * 6378.137, (6378.137 * (1.0 - 1.0 / 298.257223563)) ** 2,
                            math.pi / 180.0)


def _squares(colat, ellipsoid):
    """sa, sb of the conversion at the colatitudes (degrees)."""
    t = numpy.multiply(colat, ellipsoid.radians_per_degree)
    sth, cth = numpy.sin(t), numpy.cos(t)
    return (ellipsoid.asq * sth) * sth, (ellipsoid.bsq * cth) * cth


def centre_distance(colat, alt, geocentric, ellipsoid=IGRF_ELLIPSOID):
    """The distance (km) from the Earth's centre of the points at
    colatitude colat (degrees) and height alt (km) above the ellipsoid, or
    with geocentric=True the distance alt itself; and whether each point
    lies beyond the centre along its normal (height below -sroot; never
    for geocentric points).  NaN where the inputs give none."""
    alt = numpy.asarray(alt, dtype=numpy.float64)
    if geocentric:
        shape = numpy.broadcast(colat, alt).shape
        return numpy.broadcast_to(alt, shape), numpy.zeros(shape, dtype=bool)
    with numpy.errstate(all="ignore"):
        sa, sb = _squares(colat, ellipsoid)
        ss = sa + sb
        sroot = numpy.sqrt(ss)
        r = numpy.sqrt(alt * (alt + (sroot + sroot)) + (ellipsoid.asq * sa + ellipsoid.bsq * sb) / ss)
        return r, alt + sroot < 0.0


def _finite_within(a, low, high):
    """Whether every value of a is finite and within [low, high]: by its
    least and greatest (NaN, if any, is both)."""
    if a.size == 0:
        return True
    least, greatest = a.min(), a.max()
    return bool(numpy.isfinite(least) and numpy.isfinite(greatest) and low <= least and greatest <= high)


def _deepest(geocentric, ellipsoid):
    """km: the least height (or distance from the centre) of points never
    within the core, whatever their colatitude (see DEPTH_MARGIN)."""
    return CORE_RADIUS if geocentric else CORE_RADIUS - math.sqrt(ellipsoid.bsq) + DEPTH_MARGIN


def plainly_accepted(extremes, angle, dates, warn_date, heights, geocentric, ellipsoid):
    """Whether the extremes (least, greatest) of the date, the height, the
    angle and the longitude of a call show every point accepted, as the
    checks would find it (no date refused or after warn_date, no position
    refused, no height outside the range heights unless None), without
    forming an array: all finite, the dates within [dates[0], warn_date],
    the angle within angle = (low, high) (the colatitude's [0, 180], or the
    latitude's [-90, 90], whose 90 - lat is then within [0, 180]), the
    heights above the core at any colatitude and, geodetically, within
    heights.  False does not say that any is refused: the checks say."""
    (date_low, date_high), (alt_low, alt_high), (angle_low, angle_high), elong = extremes
    values = [v for pair in extremes for v in pair]
    if not all(abs(v) < numpy.inf for v in values):   # NaN fails too
        return False
    within = (dates[0] <= date_low and date_high <= warn_date and angle[0] <= angle_low
              and angle_high <= angle[1] and alt_low >= _deepest(geocentric, ellipsoid))
    if heights is not None:
        within = within and not geocentric and heights[0] <= alt_low and alt_high <= heights[1]
    return within


def refused_positions(colat, alt, elong, geocentric, ellipsoid=IGRF_ELLIPSOID):
    """A boolean array of the inputs' broadcast shape: True where the
    colatitude (degrees) is outside [0, 180] or not finite, the longitude
    elong (degrees) or the height alt (km above the ellipsoid, or with
    geocentric=True the distance from the centre) is not finite, or the
    point is closer to the centre than CORE_RADIUS (or, geodetically,
    beyond the centre along its normal).  Each argument is first judged by
    its least and greatest values: the distance is computed only where
    some height is below the core's surface at the poles, and the arrays
    of the broadcast shape are formed only where some point is refused."""
    colat, alt, elong = (numpy.asarray(a, dtype=numpy.float64) for a in (colat, alt, elong))
    shape = numpy.broadcast(colat, alt, elong).shape
    deepest = _deepest(geocentric, ellipsoid)
    if (_finite_within(colat, COLATITUDES[0], COLATITUDES[1]) and _finite_within(elong, -numpy.inf, numpy.inf)
            and _finite_within(alt, deepest, numpy.inf)):
        return numpy.zeros(shape, dtype=bool)
    with numpy.errstate(invalid="ignore"):
        refused = ~((colat >= COLATITUDES[0]) & (colat <= COLATITUDES[1])) | ~numpy.isfinite(elong) \
            | ~numpy.isfinite(alt)
        if (alt < deepest).any():
            r, beyond = centre_distance(colat, alt, geocentric, ellipsoid)
            refused = refused | ~(r >= CORE_RADIUS) | beyond   # NaN r too
    return numpy.array(numpy.broadcast_to(refused, shape))


def outside_heights(heights, colat, alt, geocentric, ellipsoid=WGS84_ELLIPSOID):
    """A boolean array of the inputs' broadcast shape: True where the
    height is outside heights, a model's (low, high) range in km above the
    ellipsoid (None: never).  With geocentric=True alt is the distance
    from the centre, and the height is taken as alt less the ellipsoid's
    radius at that geocentric colatitude (within metres of the geodetic
    height, for the heights of a model's range).  NaN is never outside:
    refused_positions refuses it."""
    shape = numpy.broadcast(colat, alt).shape
    alt = numpy.asarray(alt, dtype=numpy.float64)
    if heights is None or (not geocentric and _finite_within(alt, heights[0], heights[1])):
        return numpy.zeros(shape, dtype=bool)
    with numpy.errstate(all="ignore"):
        if geocentric:
            sa, sb = _squares(colat, ellipsoid)   # a^2 sin^2, b^2 cos^2
            # the ellipsoid's radius ab / sqrt(b^2 sin^2 + a^2 cos^2)
            surface = numpy.sqrt(ellipsoid.asq * ellipsoid.bsq / (ellipsoid.bsq / ellipsoid.asq * sa
                                                                 + ellipsoid.asq / ellipsoid.bsq * sb))
            alt = alt - surface
        return numpy.array(numpy.broadcast_to((alt < heights[0]) | (alt > heights[1]), shape))


def shown_outside(value, low, high):
    """The text of value with the fewest decimals, at least one, that read
    back is still outside [low, high]: 2024.99999997 against 2025.0 reads
    "2024.99999997", not "2025.0".  "nan" for NaN, "inf" and "-inf" for the
    infinities, and "%.1f" for a value within [low, high]."""
    value = float(value)
    if value != value:
        return "nan"
    if math.isinf(value):
        return "inf" if value > 0 else "-inf"
    if low <= value <= high:
        return "%.1f" % value
    for decimals in range(1, 18):
        text = "%.*f" % (decimals, value)
        if not low <= float(text) <= high:
            return text
    return repr(value)   # a value nearer its bound than 1e-17: its shortest round trip
