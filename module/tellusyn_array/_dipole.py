"""The model's dipole: its axis, the geomagnetic poles, its moment, the
eccentric dipole's offset, and the centred-dipole (CD) coordinates
(docs/poles-and-dipole.md writes out every formula).

Frames: ECEF x toward (0 N, 0 E), y toward (0 N, 90 E), z toward the
north geographic pole; the CD frame's z along the dipole axis toward the
north geomagnetic pole, y = z x (unit vector to the south geographic pole)
normalised, x = y x z.

The sines, cosines, arctangents and hypotenuses are the C library's
(_libm), not NumPy's, and squares are products (docs/architecture.md,
"The elementary functions").
"""
from __future__ import division

import collections
import math

import numpy

from tellusyn_array import _coefficients
from tellusyn_array import _inputs
from tellusyn_array import _libm

# The model's reference radius for the moment and the eccentric offset, km.
REFERENCE_RADIUS = 6371.2
# The vacuum permeability taken: 4 pi 1e-7 H/m exactly (the value before the
# 2019 SI; CODATA 2018's 1.25663706212e-6 differs from it by 5.5e-10 of itself).
MU0 = 4.0 * math.pi * 1e-7
# WGS84: semi-major axis (km) and flattening.
WGS84_A = 6378.137
WGS84_F = 1.0 / 298.257223563
WGS84_E2 = WGS84_F * (2.0 - WGS84_F)

DipoleCoordinates = collections.namedtuple("DipoleCoordinates", "lat lon")
GeodeticPosition = collections.namedtuple("GeodeticPosition", "lat lon")


def axis(c, rate=None):
    """The unit vector (x, y, z) toward the north geomagnetic pole,
    -(g11, h11, g10) / B0, of coefficients c (last axis NAMES), B0 and,
    given the rates, the unit vector's and B0's rates."""
    v = -numpy.stack([c[..., 1], c[..., 2], c[..., 0]], axis=-1)
    b0 = numpy.sqrt((v * v).sum(-1))
    n = v / b0[..., None]
    if rate is None:
        return n, b0
    dv = -numpy.stack([rate[..., 1], rate[..., 2], rate[..., 0]], axis=-1)
    along = (n * dv).sum(-1)
    return n, b0, (dv - n * along[..., None]) / b0[..., None], along


def geodetic_of_geocentric(psi_deg):
    """The geodetic latitude (degrees) of the point of the WGS84 ellipsoid
    at geocentric latitude psi: tan phi = tan psi / (1 - e^2)."""
    psi = numpy.radians(psi_deg)
    return numpy.degrees(_libm.atan2(_libm.sin(psi), (1.0 - WGS84_E2) * _libm.cos(psi)))


def geomagnetic_poles(c, rate):
    """Both geomagnetic poles, the moment and their rates, a dict.  The
    south pole is along -n: its latitudes and their rates are the north
    one's negated, its longitude's rate the same."""
    n, b0, dn, db0 = axis(c, rate)
    psi = numpy.degrees(_libm.atan2(n[..., 2], _libm.hypot(n[..., 0], n[..., 1])))
    horizontal = n[..., 0] * n[..., 0] + n[..., 1] * n[..., 1]
    at_pole = horizontal == 0.0   # on the geographic axis: the longitude's rate is NaN
    with numpy.errstate(invalid="ignore", divide="ignore"):
        dpsi = numpy.degrees(numpy.where(at_pole, -n[..., 2] * _libm.hypot(dn[..., 0], dn[..., 1]),
                                         dn[..., 2] / numpy.sqrt(horizontal)))
        dlon = numpy.degrees((n[..., 0] * dn[..., 1] - n[..., 1] * dn[..., 0]) / horizontal)
        dlon = numpy.where(at_pole, numpy.nan, dlon)
    lat = geodetic_of_geocentric(psi)
    # d phi / d psi = sec^2 psi cos^2 phi / (1 - e^2)
    ratio = _libm.cos(numpy.radians(lat)) / _libm.cos(numpy.radians(psi))
    dlat = dpsi * (ratio * ratio) / (1.0 - WGS84_E2)
    out = {}
    for name, sign in (("north", 1.0), ("south", -1.0)):
        lon = numpy.degrees(_libm.atan2(sign * n[..., 1], sign * n[..., 0]))
        out.update({name + "_gm_lat": sign * lat, name + "_gm_lon": numpy.where(at_pole, 0.0, lon),
                    name + "_gm_geocentric_lat": sign * psi, "d" + name + "_gm_lat": sign * dlat,
                    "d" + name + "_gm_lon": dlon, "d" + name + "_gm_geocentric_lat": sign * dpsi})
    scale = 4.0 * math.pi * (REFERENCE_RADIUS * 1e3) ** 3 * 1e-9 / MU0   # nT -> A m^2
    out.update(moment=scale * b0, dmoment=scale * db0)
    return out


def _eccentric(c):
    """The eccentric dipole's offset (x, y, z), km, of coefficients c
    (works on complex coefficients too, for the complex-step rate)."""
    g10, g11, h11, g20, g21, h21, g22, h22 = (c[..., k] for k in range(8))
    r3 = math.sqrt(3.0)
    b2 = g10 * g10 + g11 * g11 + h11 * h11
    l0 = 2.0 * g10 * g20 + r3 * (g11 * g21 + h11 * h21)
    l1 = -g11 * g20 + r3 * (g10 * g21 + g11 * g22 + h11 * h22)
    l2 = -h11 * g20 + r3 * (g10 * h21 - h11 * g22 + g11 * h22)
    e = (l0 * g10 + l1 * g11 + l2 * h11) / (4.0 * b2)
    a = REFERENCE_RADIUS / (3.0 * b2)
    x, y, z = a * (l1 - g11 * e), a * (l2 - h11 * e), a * (l0 - g10 * e)
    return x, y, z, numpy.sqrt(x * x + y * y + z * z)


# The complex step of the eccentric offset's rate, years: f'(t) = Im f(c +
# i h c') / h, exact to rounding (no difference is taken).
COMPLEX_STEP = 1e-20


def eccentric(c, rate):
    """The eccentric dipole's offset and distance, km, and their yearly
    rates (km/year), a dict."""
    with numpy.errstate(invalid="ignore"):   # NaN where the time is refused
        values = _eccentric(c)
        rates = _eccentric(c + 1j * COMPLEX_STEP * rate)
    out = {}
    for name, value, stepped in zip(("ecc_x", "ecc_y", "ecc_z", "ecc_distance"), values, rates):
        out[name] = value
        out["d" + name] = stepped.imag / COMPLEX_STEP
    return out


def frame(c):
    """The CD frame's axes (x, y, z), each unit vectors in ECEF (arrays of
    shape c.shape[:-1] + (3,)).  With the axis along the geographic one,
    x is taken toward 0 E (the limit of a vanishing tilt toward 0 E)."""
    z, _ = axis(c)
    y = numpy.stack([-z[..., 1], z[..., 0], numpy.zeros_like(z[..., 0])], axis=-1)  # z x (0,0,-1)
    size = numpy.sqrt((y * y).sum(-1))
    axial = size == 0.0
    y = numpy.where(axial[..., None], numpy.cross(z, [1.0, 0.0, 0.0]), y)
    y = y / numpy.where(axial, 1.0, size)[..., None]
    y = y / numpy.sqrt((y * y).sum(-1))[..., None]
    return numpy.cross(y, z), y, z


def ecef_direction(lat, lon, height, geocentric):
    """The unit vector (ECEF) from the centre to the point: geodetic lat
    and height above WGS84 (km), or with geocentric=True geocentric lat."""
    phi, lam = numpy.radians(lat), numpy.radians(lon)
    if geocentric:
        p, z = _libm.cos(phi), _libm.sin(phi)
    else:
        s = _libm.sin(phi)
        n = WGS84_A / numpy.sqrt(1.0 - WGS84_E2 * (s * s))
        p, z = (n + height) * _libm.cos(phi), (n * (1.0 - WGS84_E2) + height) * s
    r = numpy.sqrt(p * p + z * z)
    return numpy.stack([p * _libm.cos(lam) / r, p * _libm.sin(lam) / r, z / r], axis=-1)


def to_frame(axes, u):
    """Latitude and longitude (degrees) of the unit vectors u in the frame axes."""
    x, y, z = ((a * u).sum(-1) for a in axes)
    return numpy.degrees(_libm.atan2(z, _libm.hypot(x, y))), numpy.degrees(_libm.atan2(y, x))


# Iterations of the geodetic latitude on a ray: each shrinks the error by
# about e^2 h / (a + h) and less; 20 reach the double's rounding at any
# height of the model's range.
RAY_ITERATIONS = 20


def geodetic_on_ray(psi_deg, height):
    """The geodetic latitude (degrees) of the point at height (km) above
    WGS84 whose geocentric latitude is psi: phi = atan2(sin psi (N + h),
    cos psi (N (1 - e^2) + h)), N of phi, iterated from the surface's."""
    psi = numpy.radians(psi_deg)
    phi = _libm.atan2(_libm.sin(psi), (1.0 - WGS84_E2) * _libm.cos(psi))
    for _ in range(RAY_ITERATIONS):
        s = _libm.sin(phi)
        n = WGS84_A / numpy.sqrt(1.0 - WGS84_E2 * (s * s))
        phi = _libm.atan2(_libm.sin(psi) * (n + height), _libm.cos(psi) * (n * (1.0 - WGS84_E2) + height))
    return numpy.degrees(phi)


def dipole_coordinates(time, lat, lon, height=None, model="igrf14", geocentric=False, invalid="raise"):
    """mlat, mlon = dipole_coordinates(time, lat, lon, height=None,
                                       model="igrf14", geocentric=False, invalid="raise")

    The centred-dipole (CD) latitude and longitude, degrees, of points
    given by geodetic latitude and height above WGS84 (km), or with
    geocentric=True geocentric latitude and distance from the Earth's
    centre (km; the direction alone counts), and east longitude, at times
    as elements takes them.  height=None is the surface (the height, or
    distance, that elements would take for the point is not needed, and is
    not checked).  The CD latitude is
    that of the point's geocentric direction in the CD frame (z toward the
    north geomagnetic pole, x in the half-meridian toward the south
    geographic pole).  Inputs broadcast; floats for scalars.  Times and
    positions are refused as elements refuses them (_inputs.Checked: a
    point within the Earth's core too); invalid="nan" gives NaN.
    """
    chosen = _inputs.model_of(model)
    checked = _inputs.Checked(chosen, invalid, time, lat, lon, height, geocentric)
    return coordinates_at(chosen, checked, geocentric)


def coordinates_at(chosen, checked, geocentric):
    """dipole_coordinates of points already checked (_inputs.Checked)."""
    c, _ = _coefficients.coefficients(chosen, checked.years)
    lat, lon, height = checked.positions()
    u = ecef_direction(lat, lon, height, geocentric)
    mlat, mlon = to_frame(frame(c), u)
    return DipoleCoordinates(*_inputs.scalars(checked.shape, numpy.broadcast_arrays(mlat, mlon)))


def from_dipole_coordinates(time, mlat, mlon, height=0.0, model="igrf14", invalid="raise"):
    """lat, lon = from_dipole_coordinates(time, mlat, mlon, height=0.0,
                                          model="igrf14", invalid="raise")

    The geodetic latitude and east longitude (degrees) of the point at
    height (km above WGS84) on the ray from the Earth's centre of CD
    latitude mlat and longitude mlon: the inverse of dipole_coordinates.
    The geodetic latitude is found on the ray by iteration
    (geodetic_on_ray).  Inputs broadcast; floats for scalars.  Times and
    positions are refused as elements refuses them (mlat, mlon and height
    as it takes lat, lon and height; a point within the Earth's core is
    judged at the geodetic latitude mlat, which the point's differs from
    by the dipole's tilt: its distance from the centre, by up to 22 km).
    """
    chosen = _inputs.model_of(model)
    checked = _inputs.Checked(chosen, invalid, time, mlat, mlon, height, False, ("mlat", "mlon", "height"))
    c, _ = _coefficients.coefficients(chosen, checked.years)
    x, y, z = frame(c)
    mlat, mlon, height = checked.positions()
    u = ecef_direction(mlat, mlon, 0.0, True)
    v = x * u[..., :1] + y * u[..., 1:2] + z * u[..., 2:]
    psi = numpy.degrees(_libm.atan2(v[..., 2], _libm.hypot(v[..., 0], v[..., 1])))
    lon = numpy.degrees(_libm.atan2(v[..., 1], v[..., 0]))
    lat = geodetic_on_ray(psi, height)
    return GeodeticPosition(*_inputs.scalars(checked.shape, numpy.broadcast_arrays(lat, lon)))
