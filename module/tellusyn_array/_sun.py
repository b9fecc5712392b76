"""The subsolar point and magnetic local time.

The Sun's position is the Astronomical Almanac's low-precision formula
(about 0.01 degrees from 1950 to 2050), with n = JD - 2451545.0 the days
from J2000.0 (UT; UTC is taken as UT1, which differs from it by under 0.9
s, 0.004 degrees of longitude):

    L = 280.460 + 0.9856474 n        mean longitude, degrees
    g = 357.528 + 0.9856003 n        mean anomaly, degrees
    lambda = L + 1.915 sin g + 0.020 sin 2g     ecliptic longitude
    epsilon = 23.439 - 0.0000004 n   obliquity of the ecliptic
    alpha = atan2(cos epsilon sin lambda, cos lambda)   right ascension
    delta = asin(sin epsilon sin lambda)                declination
    E = L - alpha, brought into [-180, 180)  equation of time, degrees

The subsolar point is at latitude delta (geocentric: the Sun's direction)
and longitude -15 (UT - 12) - E, UT in hours: the Greenwich hour angle of
the mean Sun is 15 (UT - 12), the true Sun's is E more.  The time is the
instant of its decimal year (exact to microseconds near 2000: a double's
rounding of the decimal year).  The sines, cosines, arcsine and
arctangent are the C library's (_libm), not NumPy's (docs/architecture.md,
"The elementary functions").
"""
from __future__ import division

import collections

import numpy

from tellusyn_array import _apex
from tellusyn_array import _coefficients
from tellusyn_array import _dipole
from tellusyn_array import _inputs
from tellusyn_array import _libm
from tellusyn_array import _time

J2000 = 2451545.0           # Julian date of 2000-01-01T12:00 (UT)
UNIX_EPOCH_JD = 2440587.5   # Julian date of 1970-01-01T00:00

SubsolarPoint = collections.namedtuple("SubsolarPoint", "lat lon")
SolarPosition = collections.namedtuple("SolarPosition", "declination right_ascension equation_of_time")


def _wrapped(degrees):
    """degrees brought into [-180, 180)."""
    return numpy.mod(degrees + 180.0, 360.0) - 180.0


def days_since_j2000(years):
    """n = JD - 2451545.0 of each decimal year (UTC), and the days since
    1970-01-01T00:00 of the same instant."""
    years = numpy.asarray(years, dtype=numpy.float64)
    whole = numpy.floor(years)
    safe = numpy.where(numpy.isfinite(whole), whole, 2000.0).astype(numpy.int64)
    p = safe - 1
    start = 365 * (safe - 1970) + p // 4 - p // 100 + p // 400 - 477   # _time._days_before
    q = safe
    length = 365 + (q // 4 - (q - 1) // 4) - (q // 100 - (q - 1) // 100) + (q // 400 - (q - 1) // 400)
    days = start + (years - whole) * length
    return days + (UNIX_EPOCH_JD - J2000), days


def solar_position(n):
    """The Sun's declination, right ascension and the equation of time,
    degrees, n days from J2000.0 (the formulas of the module's doc)."""
    big_l = 280.460 + 0.9856474 * n
    g = numpy.radians(357.528 + 0.9856003 * n)
    lam = numpy.radians(big_l + 1.915 * _libm.sin(g) + 0.020 * _libm.sin(2.0 * g))
    eps = numpy.radians(23.439 - 0.0000004 * n)
    alpha = numpy.degrees(_libm.atan2(_libm.cos(eps) * _libm.sin(lam), _libm.cos(lam)))
    delta = numpy.degrees(_libm.asin(_libm.sin(eps) * _libm.sin(lam)))
    return SolarPosition(delta, numpy.mod(alpha, 360.0), _wrapped(big_l - alpha))


def subsolar_point(time):
    """lat, lon = subsolar_point(time)

    The point where the Sun is at the zenith at each time (anything
    decimal_year reads), degrees: latitude (the Sun's declination,
    geocentric) and east longitude in [-180, 180).  The Astronomical
    Almanac's low-precision solar coordinates, within about 0.01 degrees
    from 1950 to 2050; UTC taken as UT1.  NaT gives NaN.
    """
    years = _time.years_of(time)
    n, days = days_since_j2000(years)
    sun = solar_position(n)
    ut_hours = 24.0 * (days - numpy.floor(days))
    lon = _wrapped(-15.0 * (ut_hours - 12.0) - sun.equation_of_time)
    return SubsolarPoint(*_inputs.scalars(years.shape, (sun.declination, lon)))


def longitude_to_mlt(time, magnetic_longitude, model="igrf14", invalid="raise"):
    """mlt = longitude_to_mlt(time, magnetic_longitude, model="igrf14", invalid="raise")

    The magnetic local time, hours in [0, 24), of a centred-dipole
    longitude (degrees) at each time: 12 + (phi - phi_s) / 15 mod 24, phi_s
    the CD longitude of the subsolar point (subsolar_point's direction).
    Times are refused as elements refuses them, and a longitude not finite
    (ValueError naming the first, or NaN with invalid="nan").
    """
    chosen = _inputs.model_of(model)
    years = _inputs.checked_years(chosen, time, invalid)
    phi = _inputs.float_array(magnetic_longitude, "magnetic_longitude")
    points = _inputs.Points(chosen, numpy.broadcast(years, phi).shape, None, invalid)
    bad = ~numpy.isfinite(phi)
    if invalid == "raise" and bad.any():
        points.refuse("magnetic_longitude must be finite", bad, lambda shown, index: "at index %s with "
                      "magnetic_longitude %r" % (shown, float(numpy.broadcast_to(phi, points.shape)[index])))
    return _mlt_at(chosen, years, phi)


def _mlt_at(chosen, years, magnetic_longitude):
    """longitude_to_mlt at decimal years already checked (NaN: refused)."""
    phi = numpy.asarray(magnetic_longitude, dtype=numpy.float64)
    sun = subsolar_point(years)
    c, _ = _coefficients.coefficients(chosen, years)
    u = _dipole.ecef_direction(numpy.asarray(sun.lat), numpy.asarray(sun.lon), 0.0, True)
    _, phi_s = _dipole.to_frame(_dipole.frame(c), u)
    mlt = numpy.mod(12.0 + (phi - phi_s) / 15.0, 24.0)
    return float(mlt) if mlt.ndim == 0 else mlt


def magnetic_local_time(time, lat, lon, height=None, model="igrf14", coordinates="dipole",
                        geocentric=False, invalid="raise"):
    """mlt = magnetic_local_time(time, lat, lon, height=None, model="igrf14",
                                 coordinates="dipole", geocentric=False, invalid="raise")

    The magnetic local time, hours in [0, 24), of points given as
    dipole_coordinates takes them (and refuses them): their CD longitude
    through longitude_to_mlt.  coordinates="apex" takes their QD longitude
    instead (the CD longitude of their line's apex, _apex.quasi_dipole; NaN
    where its status is not 0); the apex depends on the height, so that
    with geocentric=True it must be given (the distance from the centre).
    """
    if coordinates not in ("dipole", "apex"):
        raise ValueError("coordinates must be 'dipole' or 'apex', not %r" % (coordinates,))
    chosen = _inputs.model_of(model)
    if coordinates == "apex" and height is None:
        if geocentric:
            raise ValueError("coordinates='apex' with geocentric=True: give the height (km from "
                             "the Earth's centre), on which the apex depends")
        height = 0.0
    checked = _inputs.Checked(chosen, invalid, time, lat, lon, height, geocentric)
    if coordinates == "apex":
        mlon = _apex.quasi_dipole_checked(checked.years, lat, lon, height, chosen, geocentric=geocentric,
                                          invalid="nan").lon
    else:
        _, mlon = _dipole.coordinates_at(chosen, checked, geocentric)
    return _mlt_at(chosen, checked.years, mlon)
