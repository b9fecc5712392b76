"""The dip poles of a model, where the field is vertical (H = 0), and
poles(), which gathers them with the dipole's poles, moment and eccentric
offset (_dipole).

The dip poles are found by the extension (model/lines/dip_poles.cpp): Newton's
method on the horizontal field in each pole's tangent frame, at the
Chebyshev nodes of each block of the model's dates that holds a date, and
each date given the block's interpolant, checked to 1e-11 degrees
(docs/poles-and-dipole.md writes out the method and its guarantee); their
rates come from the secular variation.
"""
from __future__ import division

import collections
import math

import numpy

import _tellusyn_array
from tellusyn_array import _checks
from tellusyn_array import _coefficients
from tellusyn_array import _dipole
from tellusyn_array import _inputs

ITERATIONS = 60      # the most Newton steps before a date is refused

_POSITIONS = ("north_dip_lat", "north_dip_lon", "south_dip_lat", "south_dip_lon",
              "north_gm_lat", "north_gm_lon", "north_gm_geocentric_lat",
              "south_gm_lat", "south_gm_lon", "south_gm_geocentric_lat",
              "moment", "ecc_x", "ecc_y", "ecc_z", "ecc_distance")
Poles = collections.namedtuple("Poles", _POSITIONS + tuple("d" + name for name in _POSITIONS))


def dip_pole(chosen, years, height, sigma, invalid):
    """(lat, lon, dlat, dlon) of the dip pole of sign sigma at each of the
    years (1-d; NaN years give NaN)."""
    years = numpy.ascontiguousarray(years, dtype=numpy.float64)
    lat, lon, dlat, dlon = (numpy.empty(years.shape) for _ in range(4))
    found = numpy.empty(years.shape, dtype=numpy.uint8)
    _tellusyn_array.dip_poles(chosen.ufuncs[(False, False)], chosen.kind, years, height, sigma,
                              ITERATIONS, lat, lon, dlat, dlon, found)
    failed = found == 0
    if failed.any() and invalid == "raise":
        i = int(numpy.flatnonzero(failed)[0])
        raise ValueError("%s: the %s dip pole was not found (Newton's method did not converge in %d "
                         "iterations) for %d of %d times, the first at index %d, decimal year %r"
                         % (chosen.name, "north" if sigma > 0 else "south", ITERATIONS,
                            failed.sum(), failed.size, i, float(years[i])))
    return lat, lon, dlat, dlon


def poles(time, model="igrf14", height=0.0, invalid="raise"):
    """p = poles(time, model="igrf14", height=0.0, invalid="raise")

    The poles of the model's field at each time (as elements takes them),
    a Poles named tuple of arrays of the times' shape (floats for one time):

    north_dip_lat, north_dip_lon, south_dip_lat, south_dip_lon
        degrees: the dip poles, geodetic, where H = 0 at height km above
        WGS84 (Newton's method, converged to 1e-9 degrees)
    north_gm_lat, north_gm_lon, north_gm_geocentric_lat, and south_...
        degrees: where the axis of the centred dipole (g10, g11, h11) meets
        the WGS84 ellipsoid, geodetic and geocentric latitudes; the north
        one along -(g11, h11, g10) (ECEF x, y, z)
    moment
        A m^2: 4 pi a^3 B0 / mu0, a = 6371.2 km, B0 = sqrt(g10^2 + g11^2 +
        h11^2), mu0 = 4 pi 1e-7 H/m
    ecc_x, ecc_y, ecc_z, ecc_distance
        km: the eccentric dipole's offset from the centre (ECEF) and its length

    and "d" + each name, its yearly rate (degrees/year, A m^2/year,
    km/year), from the secular variation.  An xarray.DataArray of times
    gives an xarray.Dataset of the fields on its coordinates, each with its
    units.  Times out of range raise
    ValueError, or give NaN with invalid="nan", as does a dip pole not found.
    """
    chosen = _inputs.model_of(model)
    years = _inputs.checked_years(chosen, time, invalid)
    shape = years.shape
    flat = years.reshape(-1)
    height = _one_height(height)
    c, rate = _coefficients.coefficients(chosen, flat)
    values = _dipole.geomagnetic_poles(c, rate)
    values.update(_dipole.eccentric(c, rate))
    for name, sigma in (("north", 1.0), ("south", -1.0)):
        lat, lon, dlat, dlon = dip_pole(chosen, flat, height, sigma, invalid)
        values.update({name + "_dip_lat": lat, name + "_dip_lon": lon,
                       "d" + name + "_dip_lat": dlat, "d" + name + "_dip_lon": dlon})
    results = [numpy.asarray(values[name]).reshape(shape) for name in Poles._fields]
    return Poles(*_inputs.scalars(shape, results))


# km: the lowest height whose points are all outside the core: the core's
# radius less WGS84's polar semi-axis (the ellipsoid's nearest point to
# the centre, where the dip poles are sought).
LOWEST_HEIGHT = _checks.CORE_RADIUS - math.sqrt(_checks.WGS84_ELLIPSOID.bsq)


def _one_height(height):
    """height (km) as a float: one finite number, above LOWEST_HEIGHT,
    else ValueError."""
    if numpy.ndim(height) != 0:
        raise ValueError("height must be one number (km), not an array of shape %s"
                         % (numpy.shape(height),))
    try:
        value = float(height)
    except (TypeError, ValueError):
        raise ValueError("height must be one number (km), not %r" % (height,))
    if not numpy.isfinite(value):
        raise ValueError("height must be finite, not %r" % (height,))
    if value < LOWEST_HEIGHT:
        raise ValueError("height must be outside the core (%.1f km from the centre): above %.1f km, not %r"
                         % (_checks.CORE_RADIUS, LOWEST_HEIGHT, height))
    return value
