"""The dip poles of a model, where the field is vertical (H = 0), and
poles(), which gathers them with the dipole's poles, moment and eccentric
offset (_dipole).

Each dip pole is found by Newton's method on the horizontal field in the
pole's tangent frame: u = s cos(lon), v = s sin(lon), s the angular
distance from the geographic pole, degrees (90 - lat in the north, 90 +
lat in the south), where the horizontal field has the components

    B_u = -sigma (X cos lon + Y sin lon),  B_v = -X sin lon + Y cos lon

(sigma = 1 in the north, -1 in the south: u points away from the pole
along 0 E).  The frame has no singularity at the pole.  The Jacobian J =
d(B_u, B_v)/d(u, v) is taken by forward differences of STEP degrees (one
field call for every date's point and its two neighbours), again at each
iteration until a date's step is below CHORD_FROM degrees, and then kept
(chord steps, one point per date).  Each iteration is one field call (two
while Jacobians are taken) for the dates not yet converged.  Each step is
capped to MAX_STEP degrees; a date converges when its step is below
TOLERANCE degrees, and a date that has not after ITERATIONS is refused.  The rates come from the secular variation by the
implicit function: d(u, v)/dt = -J^-1 d(B_u, B_v)/dt.
"""
from __future__ import division

import collections

import numpy

from tellusyn_array import _dipole
from tellusyn_array import _lowdegree

STEP = 1e-4          # degrees: the Jacobian's difference step (about 11 m)
MAX_STEP = 5.0       # degrees: the largest Newton step taken
TOLERANCE = 1e-9     # degrees: the step below which a pole has converged
ITERATIONS = 60      # the most iterations before a date is refused
CHORD_FROM = 0.1     # degrees: after a step shorter, the Jacobian is kept (chord steps)
PILOT_SPACING = 0.5  # years between the pilot dates of many dates

_POSITIONS = ("north_dip_lat", "north_dip_lon", "south_dip_lat", "south_dip_lon",
              "north_gm_lat", "north_gm_lon", "north_gm_geocentric_lat",
              "south_gm_lat", "south_gm_lon", "south_gm_geocentric_lat",
              "moment", "ecc_x", "ecc_y", "ecc_z", "ecc_distance")
Poles = collections.namedtuple("Poles", _POSITIONS + tuple("d" + name for name in _POSITIONS))


def _latlon(u, v, sigma):
    """Latitude and longitude (degrees) of the tangent frame's (u, v);
    longitude 0 at the pole itself."""
    s = numpy.hypot(u, v)
    return sigma * (90.0 - s), numpy.where(s == 0.0, 0.0, numpy.degrees(numpy.arctan2(v, u)))


def _horizontal(x, y, lon, sigma):
    """(B_u, B_v) of the field's X, Y at east longitude lon (degrees)."""
    c, s = numpy.cos(numpy.radians(lon)), numpy.sin(numpy.radians(lon))
    return -sigma * (x * c + y * s), -x * s + y * c


def _field_uv(chosen, years, u, v, height, sigma, neighbours=None, sv=False):
    """(B_u, B_v) at the points (u, v) of the dates, in one field call with
    (neighbours given, a mask) the points' neighbours (u + STEP, v) and (u,
    v + STEP) where it is true: two lists, the points' values first."""
    if neighbours is not None:
        k = neighbours
        years = numpy.concatenate([years, years[k], years[k]])
        u, v = numpy.concatenate([u, u[k] + STEP, u[k]]), numpy.concatenate([v, v[k], v[k] + STEP])
    lat, lon = _latlon(u, v, sigma)
    # The model's ufunc itself: the dates were checked (NaN where refused,
    # which it gives NaN for), and every position is on the sphere.
    with numpy.errstate(invalid="ignore"):
        x, y, _, _ = chosen.ufuncs[(sv, False)](years, height, 90.0 - lat, lon)
    bu, bv = _horizontal(x, y, lon, sigma)
    if neighbours is None:
        return bu, bv
    cut = numpy.cumsum([k.size, k.sum()])
    return numpy.split(bu, cut), numpy.split(bv, cut)


def dip_pole(chosen, years, height, start_lat, start_lon, sigma, invalid):
    """(lat, lon, dlat, dlon) of the dip pole of sign sigma at each of the
    years (1-d; NaN years give NaN), from the start positions (or, for
    many dates, from the poles of the pilot dates)."""
    s0 = 90.0 - sigma * start_lat
    u = s0 * numpy.cos(numpy.radians(start_lon))
    v = s0 * numpy.sin(numpy.radians(start_lon))
    active = ~numpy.isnan(years)
    u, v = numpy.where(active, u, numpy.nan), numpy.where(active, v, numpy.nan)
    jacobian = None
    pilots = _pilot_dates(years[active])
    if pilots is not None:
        dated = numpy.flatnonzero(active)
        order = dated[numpy.argsort(years[dated])]   # a date at or after each pilot, to start from
        first = order[numpy.searchsorted(years[order], pilots).clip(0, order.size - 1)]
        pu, pv, pj, failed = _newton(chosen, pilots, u[first], v[first], height, sigma)
        if not failed.any():
            jacobian = numpy.full(u.shape + (2, 2), numpy.nan)
            u[active] = numpy.interp(years[active], pilots, pu)
            v[active] = numpy.interp(years[active], pilots, pv)
            for i, k in ((0, 0), (0, 1), (1, 0), (1, 1)):
                jacobian[active, i, k] = numpy.interp(years[active], pilots, pj[:, i, k])
    u, v, jacobian, active = _newton(chosen, years, u, v, height, sigma, jacobian)
    failed = active
    if failed.any():
        if invalid == "raise":
            i = int(numpy.flatnonzero(failed)[0])
            raise ValueError("%s: the %s dip pole was not found (Newton's method did not converge in %d "
                             "iterations) for %d of %d times, the first at index %d, decimal year %r"
                             % (chosen.name, "north" if sigma > 0 else "south", ITERATIONS,
                                failed.sum(), failed.size, i, float(years[i])))
        u, v = numpy.where(failed, numpy.nan, u), numpy.where(failed, numpy.nan, v)
    rate_u, rate_v = _field_uv(chosen, years, u, v, height, sigma, sv=True)
    du, dv = _solve(jacobian, rate_u, rate_v)   # the Jacobian of the last steps
    du, dv = -du, -dv
    s = numpy.hypot(u, v)
    lat, lon = _latlon(u, v, sigma)
    at_pole = s == 0.0   # the longitude's rate has no meaning there: NaN
    with numpy.errstate(invalid="ignore", divide="ignore"):
        dlat = -sigma * numpy.where(at_pole, numpy.hypot(du, dv), (u * du + v * dv) / s)
        dlon = numpy.where(at_pole, numpy.nan, numpy.degrees((u * dv - v * du) / (s * s)))
    return lat, lon, dlat, dlon


def _pilot_dates(years):
    """For many dates, every PILOT_SPACING years over their span (the
    dates' poles start from these dates' poles, interpolated); None for
    fewer dates than pilots."""
    if not years.size:
        return None
    low, high = years.min(), years.max()
    count = int(numpy.ceil((high - low) / PILOT_SPACING)) + 1
    if 2 * count >= years.size:
        return None
    return numpy.linspace(low, high, count)


def _newton(chosen, years, u, v, height, sigma, jacobian=None):
    """Newton's method from (u, v) for each date (NaN: none), with the
    Jacobians given (kept while its steps are short: chord steps) or taken:
    (u, v), the Jacobians of the last steps and the mask of the dates not
    converged."""
    u, v = u.copy(), v.copy()
    active = ~numpy.isnan(years) & ~numpy.isnan(u)
    last_step = numpy.full(u.shape, numpy.inf if jacobian is None else 0.0)
    if jacobian is None:
        jacobian = numpy.full(u.shape + (2, 2), numpy.nan)
    for _ in range(ITERATIONS):
        which = numpy.flatnonzero(active)
        if not which.size:
            break
        fresh = last_step[which] >= CHORD_FROM   # those whose Jacobian is taken again
        bu, bv = _field_uv(chosen, years[which], u[which], v[which], height, sigma, fresh)
        if fresh.any():
            jacobian[which[fresh]] = _differences(bu[1:], bv[1:], bu[0][fresh], bv[0][fresh])
        du, dv = _solve(jacobian[which], bu[0], bv[0])
        size = numpy.hypot(du, dv)
        with numpy.errstate(invalid="ignore"):
            scale = numpy.where(size > MAX_STEP, MAX_STEP / numpy.maximum(size, MAX_STEP), 1.0)
            done = size < TOLERANCE
        u[which] -= scale * du   # the last step too, below TOLERANCE
        v[which] -= scale * dv
        last_step[which] = size
        active[which[done]] = False
    return u, v, jacobian, active


def _differences(bu, bv, bu0, bv0):
    """The Jacobians d(B_u, B_v)/d(u, v), nT/degree, of the field at the
    neighbours (u + STEP, v) and (u, v + STEP) and at the points."""
    j = numpy.empty(bu0.shape + (2, 2))
    j[..., 0, 0], j[..., 1, 0] = (bu[0] - bu0) / STEP, (bv[0] - bv0) / STEP
    j[..., 0, 1], j[..., 1, 1] = (bu[1] - bu0) / STEP, (bv[1] - bv0) / STEP
    return j


def _solve(j, a, b):
    """J^-1 (a, b) of 2x2 matrices J, by Cramer's rule."""
    det = j[..., 0, 0] * j[..., 1, 1] - j[..., 0, 1] * j[..., 1, 0]
    return (j[..., 1, 1] * a - j[..., 0, 1] * b) / det, (j[..., 0, 0] * b - j[..., 1, 0] * a) / det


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
    if (type(time).__module__ or "").split(".")[0] == "xarray":
        return _dataset(time, poles(time.values, model, height, invalid), model)
    chosen = _lowdegree.api()._model_of(model)
    years = _lowdegree.checked_years(chosen, time, invalid)
    shape = years.shape
    flat = years.reshape(-1)
    height = float(height)
    if not numpy.isfinite(height):
        raise ValueError("height must be finite, not %r" % (height,))
    c, rate = _lowdegree.coefficients(chosen, flat)
    values = _dipole.geomagnetic_poles(c, rate)
    values.update(_dipole.eccentric(c, rate))
    for name, sigma in (("north", 1.0), ("south", -1.0)):
        lat, lon, dlat, dlon = dip_pole(chosen, flat, height, values[name + "_gm_lat"],
                                        values[name + "_gm_lon"], sigma, invalid)
        values.update({name + "_dip_lat": lat, name + "_dip_lon": lon,
                       "d" + name + "_dip_lat": dlat, "d" + name + "_dip_lon": dlon})
    results = [numpy.asarray(values[name]).reshape(shape) for name in Poles._fields]
    return Poles(*_lowdegree.scalars(shape, results))


def _units(name):
    """The units of a field of Poles."""
    unit = ("A m^2" if name.endswith("moment") else "km" if "ecc_" in name else "degrees")
    return unit + "/year" if name.startswith("d") else unit


def _dataset(time, results, model):
    """poles of an xarray.DataArray of times: a Dataset on its coordinates."""
    import xarray
    chosen = _lowdegree.api()._model_of(model)
    variables = dict((name, xarray.DataArray(numpy.asarray(value), coords=time.coords, dims=time.dims,
                                             attrs={"units": _units(name)}))
                     for name, value in zip(Poles._fields, results))
    return xarray.Dataset(variables, attrs={"model": chosen.name, "model_sha256": chosen.sha256})
