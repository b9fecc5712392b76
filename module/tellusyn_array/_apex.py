"""Quasi-Dipole (QD) and Modified Apex (MA) coordinates, by tracing the
model's field line through each point (Richmond 1995, J. Geomagn.
Geoelectr. 47, 191-212), both ways, and the QD equator and the MA poles;
docs/apex-coordinates.md writes out every formula.

The apex of the line through a point is its greatest height h_A above
WGS84; its CD longitude phi_A (the model's centred-dipole frame at the
same time) is the QD and MA longitude.  With R_E the mean Earth radius,

    QD latitude at the point's height h:   +-arccos(sqrt((R_E + h) / (R_E + h_A)))
    MA latitude at a reference height h_R: +-arccos(sqrt((R_E + h_R) / (R_E + h_A)))

+ where the field's component into the ellipsoid along its normal, Z_n
(_down), at the point is positive (the half of the line ending in the
magnetic north), - where it is negative; where Z_n is 0 the point is its
own apex.  Every apex is found by apex_search alone.
"""
from __future__ import division

import collections
import contextlib
import warnings

import numpy

import _tellusyn_array
from tellusyn_array import _apex_table
from tellusyn_array import _coefficients
from tellusyn_array import _dipole
from tellusyn_array import _inputs
from tellusyn_array import _libm
from tellusyn_array import _threads
from tellusyn_array import _trace

# km: the mean Earth radius of the formulas (the IUGG's mean radius R_1 of
# WGS84, 6371.0088 km, to the metre).
MEAN_RADIUS = 6371.009

# The statuses, int8: trace's (0 to 4), then this module's own.
APEX_OK = _trace.TRACE_OK
APEX_BAD_INPUT = _trace.TRACE_BAD_INPUT
APEX_BELOW_REFERENCE = 5
APEX_NOT_CONVERGED = 6
APEX_STATUS = dict(_trace.TRACE_STATUS)
APEX_STATUS.update({APEX_BELOW_REFERENCE: "the line's apex is below the reference height",
                    APEX_NOT_CONVERGED: "the inverse did not converge"})

# Degrees: the estimate of the exact coordinates' error at trace's default
# tolerance (1e-3 km a step), in latitude and in longitude times the
# cosine of the latitude: a 1000 times tighter tolerance moves them by at
# most 8.5e-5 degrees (docs/apex-coordinates.md).
ERROR_ESTIMATE = 5e-4

# The inverse (Newton's method on the forward map): at most
# NEWTON_ITERATIONS steps; converged where the forward map of the result
# is within INVERSE_TOLERANCE degrees of the coordinates asked for (in
# latitude, and in longitude times the cosine of the latitude asked for);
# the Jacobian by forward differences of DIFFERENCE_STEP degrees (toward
# the equator in latitude, east in longitude); each step at most
# LONGEST_NEWTON_STEP degrees in each coordinate.
NEWTON_ITERATIONS = 12
INVERSE_TOLERANCE = 1e-6
DIFFERENCE_STEP = 1e-3
LONGEST_NEWTON_STEP = 5.0

QuasiDipole = collections.namedtuple("QuasiDipole", "lat lon apex_height status")
ModifiedApex = collections.namedtuple("ModifiedApex", "lat lon status")
Geodetic = collections.namedtuple("Geodetic", "lat lon status")
Apex = collections.namedtuple("Apex", "lon height north height_at status")
ModifiedApexPoles = collections.namedtuple("ModifiedApexPoles", "north_lat north_lon south_lat south_lon")

METHODS = ("exact", "table")


@contextlib.contextmanager
def silenced():
    """The warnings drawn within dropped, for calls on points their caller
    has checked and warned of: recorded and dropped, not ignored (Python 2
    marks an ignored warning as shown in the registry of the module it
    names, the caller's, and would then hide the caller's own)."""
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        yield


def _ellipsoid(ellipsoid):
    """(a km, e^2) of an ellipsoid (a km, flattening f); None is WGS84."""
    a, f = (_trace.WGS84_A, _trace.WGS84_F) if ellipsoid is None else ellipsoid
    return float(a), f * (2.0 - f)


def _ecef(lat, lon, height, ellipsoid):
    """ECEF x, y, z (km) of geodetic points (degrees, km above the
    ellipsoid, (a km, e^2))."""
    a, e2 = ellipsoid
    phi, lam = numpy.radians(lat), numpy.radians(lon)
    s = _libm.sin(phi)
    n = a / numpy.sqrt(1.0 - (e2 * s) * s)
    p = (n + height) * _libm.cos(phi)
    return p * _libm.cos(lam), p * _libm.sin(lam), (n * (1.0 - e2) + height) * s


def _geodetic_of(p, z, ellipsoid):
    """The geodetic latitude (degrees) and height (km above the ellipsoid)
    of points at distance p from the axis and z from the equator's plane
    (km), as the tracer finds them: _trace.GEODETIC_ITERATIONS of (c, s) =
    (p, z + e^2 N s) / |(p, z + e^2 N s)| from (p (1 - e^2), z), then
    h = p c + z s - a sqrt(1 - e^2 s^2)."""
    a, e2 = ellipsoid
    u = p * (1.0 - e2)
    norm = numpy.sqrt(u * u + z * z)
    s, c = z / norm, u / norm
    for _ in range(_trace.GEODETIC_ITERATIONS):
        v = z + (e2 * (a / numpy.sqrt(1.0 - (e2 * s) * s))) * s
        norm = numpy.sqrt(p * p + v * v)
        s, c = v / norm, p / norm
    return numpy.degrees(_libm.atan2(s, c)), (p * c + z * s) - a * numpy.sqrt(1.0 - (e2 * s) * s)


def _down(chosen, years, lat, lon, height, ellipsoid, threads):
    """The field's component (nT) into the ellipsoid along its normal at
    geodetic points (flat arrays; NaN years give NaN): Z_c cos(phi - psi)
    - X_c sin(phi - psi) of the geocentric X_c, Z_c at geocentric latitude
    psi (the sign of the height's rate along +B, reversed); the model's
    field on threads (a count)."""
    x, y, z = _ecef(lat, lon, height, ellipsoid)
    p = _libm.hypot(x, y)
    psi = numpy.degrees(_libm.atan2(z, p))
    north, _, down, _ = components = [numpy.empty(len(x)) for _ in range(4)]
    _threads._run(chosen.ufuncs[(False, True)], (years, _libm.hypot(p, z), 90.0 - psi, lon), components,
                  (len(x),), threads)
    tilt = numpy.radians(lat - psi)
    return down * _libm.cos(tilt) - north * _libm.sin(tilt)


def _cd_longitude(chosen, years, lat, lon, height, ellipsoid):
    """The CD longitude (degrees) of geodetic points (flat arrays): the
    CD frame of each distinct date made once."""
    dates, at = numpy.unique(years, return_inverse=True)
    c, _ = _coefficients.coefficients(chosen, dates)
    axes = [a[at] for a in _dipole.frame(c)]
    x, y, z = _ecef(lat, lon, height, ellipsoid)
    r = numpy.sqrt(x * x + y * y + z * z)
    return _dipole.to_frame(axes, numpy.stack([x / r, y / r, z / r], axis=-1))[1]


def _checked_points(chosen, invalid, time, lat, lon, height, geocentric, names=("lat", "lon", "height")):
    """The points checked as elements checks them (_inputs.Checked), flat:
    (years, lat, lon, height, NaN where refused), their shape and the mask
    of the refused ones."""
    checked = _inputs.Checked(chosen, invalid, time, lat, lon, height, geocentric, names)
    shape = checked.shape
    years = numpy.broadcast_to(numpy.asarray(checked.years, dtype=numpy.float64), shape).ravel()
    flat = [years] + [numpy.ravel(a) for a in checked.positions()]
    refused = (numpy.zeros(len(years), dtype=bool) if checked.refused is None
               else numpy.ravel(checked.refused))
    return flat, shape, refused


def _geodetic_points(lat, lon, height, geocentric, ellipsoid):
    """Geodetic latitude and height (over the ellipsoid, (a km, e^2)) of
    points given geodetic, or with geocentric=True as geocentric latitude
    and distance from the centre."""
    if not geocentric:
        return lat, height
    psi = numpy.radians(lat)
    return _geodetic_of(height * _libm.cos(psi), height * _libm.sin(psi), ellipsoid)


# Points at least in each run of NumPy steps shared out on the threads
# (NumPy keeps the GIL through the loops of 500 points or fewer, and a run
# takes about 1 ms of Python): SMALLEST_RUN for the inverse's steps, and
# SMALLEST_APEX_RUN for those after the tracing, which make about 100 NumPy
# calls a run, each releasing the GIL and taking it back: in runs of fewer
# points the threads wait on the GIL more than they work (10^5 points on
# 15 threads: 33 ms in 15 runs, 17 ms in 6, 83 ms in one).
SMALLEST_RUN = 2048
SMALLEST_APEX_RUN = 16384


def _runs(count, threads, smallest):
    """count points cut into runs of at least smallest points, one a
    thread (fewer where the points are few)."""
    runs = max(1, min(threads, count // smallest))
    bounds = [count * k // runs for k in range(runs + 1)]
    return [slice(start, stop) for start, stop in zip(bounds, bounds[1:])]


def apex_search(chosen, time, lat, lon, height, geocentric, tolerance, invalid, threads, ellipsoid=None):
    """The apex of the line through each point, as flat arrays over the
    broadcast points, and their shape: Apex(lon, the apex's CD longitude,
    degrees; height, h_A, km above the ellipsoid; north, the sign of the
    field's component into the ellipsoid at the point (+1, -1, or 0 where
    the point is its own apex); height_at, the point's own height above
    the ellipsoid, km; status, int8), NaN where the status is not 0.  The
    one search of every apex of this module: _trace.apex's compiled tracer
    (the rising half of the line alone), in its pieces on the threads, then
    the rest in runs of points, one a thread.  The points are checked as
    elements checks them; ellipsoid is (a km, flattening f) of the heights
    and geodetic latitudes, None for WGS84 (_trace.apex's)."""
    flat, shape, refused = _checked_points(chosen, invalid, time, lat, lon, height, geocentric)
    count = _threads._thread_count(threads)
    inputs = [numpy.ascontiguousarray(a, dtype=numpy.float64) for a in flat]
    n = len(refused)
    settings = _trace._settings(geocentric, tolerance, _trace.MAX_STEPS, ellipsoid)
    found = _trace._traced(_tellusyn_array._apex_points, chosen, settings, inputs, refused,
                           len(_trace.Apex._fields) - 1, count)
    shape_of = _ellipsoid(ellipsoid)
    apex = Apex(*([numpy.empty(n) for _ in range(4)] + [found[-1]]))

    def finish(run):
        good = found[-1][run] == APEX_OK
        years = numpy.where(good, inputs[0][run], numpy.nan)
        lat, height = _geodetic_points(inputs[1][run], inputs[2][run], inputs[3][run], geocentric, shape_of)
        lat, lon, height = (numpy.where(good, a, numpy.nan) for a in (lat, inputs[2][run], height))
        with numpy.errstate(invalid="ignore"):
            apex.north[run] = numpy.sign(_down(chosen, years, lat, lon, height, shape_of, 1))
        apex.lon[run] = _cd_longitude(chosen, years, found[0][run], found[1][run], found[2][run], shape_of)
        # The line's highest point is no lower than the point itself (as the
        # tracer finds it, to the rounding of the height's conversions).
        apex.height[run] = numpy.where(good, numpy.fmax(found[2][run], height), numpy.nan)
        apex.height_at[run] = height

    _threads._share(finish, _runs(n, count, SMALLEST_APEX_RUN), count)
    return apex, shape


def latitude_of(apex_height, height):
    """+arccos(sqrt((R_E + height) / (R_E + apex_height))), degrees, NaN
    where apex_height < height."""
    with numpy.errstate(invalid="ignore"):
        ratio = (MEAN_RADIUS + height) / (MEAN_RADIUS + apex_height)
        return numpy.where(ratio <= 1.0, numpy.degrees(_libm.acos(numpy.sqrt(ratio))), numpy.nan)


def _checked(method, chosen_model):
    if method not in METHODS:
        raise ValueError("method must be 'exact' or 'table', not %r" % (method,))
    return _inputs.model_of(chosen_model)


def _shaped(shape, arrays, status):
    """The flat arrays and status in the shape, floats and an int for ()."""
    out = [numpy.asarray(a, dtype=numpy.float64).reshape(shape) for a in arrays]
    status = numpy.asarray(status, dtype=numpy.int8).reshape(shape)
    if shape == ():
        return [float(a) for a in out] + [int(status)]
    return out + [status]


def quasi_dipole(time, lat, lon, height=0.0, model="igrf14", method="exact", geocentric=False,
                 tolerance=None, invalid="raise", threads=None):
    """qd = quasi_dipole(time, lat, lon, height=0.0, model="igrf14",
                         method="exact", geocentric=False, tolerance=None,
                         invalid="raise", threads=None)

    The Quasi-Dipole coordinates of points given as elements takes them
    (times as users hold them; geodetic latitude and height above WGS84,
    km, or with geocentric=True geocentric latitude and the distance from
    the centre; east longitude; broadcast together).  Returns a
    QuasiDipole: lat, the QD latitude at the point's own height above
    WGS84, lon, the QD longitude (the CD longitude of the apex), degrees in
    [-180, 180], apex_height (h_A, km above WGS84), and status (int8,
    APEX_STATUS: 0 ok, 1 the line escaped beyond 100 Earth radii (near the
    QD poles), 2 too many steps, 4 bad input with invalid="nan").  Where
    status is not 0 the others are NaN.  method="table" interpolates a
    table of the exact transform (_apex_table; docs/apex-coordinates.md),
    "exact" traces each line; tolerance (km) is trace's (with "exact"
    alone).
    """
    chosen = _checked(method, model)
    if method == "table":
        if tolerance is not None:
            raise ValueError("tolerance: the table is of the exact transform at trace's default "
                             "tolerance; give a tolerance with method='exact'")
        return _by_table(chosen, time, lat, lon, height, geocentric, invalid, threads)
    apex, shape = apex_search(chosen, time, lat, lon, height, geocentric, tolerance, invalid, threads)
    qlat, count = numpy.empty(len(apex.status)), _threads._thread_count(threads)

    def latitude(run):
        qlat[run] = apex.north[run] * latitude_of(apex.height[run], apex.height_at[run])

    _threads._share(latitude, _runs(len(qlat), count, SMALLEST_APEX_RUN), count)
    return QuasiDipole(*_shaped(shape, (qlat, apex.lon, apex.height), apex.status))


def quasi_dipole_checked(*args, **keywords):
    """quasi_dipole of points already checked, and warned of, by the
    caller: its warnings silenced."""
    with silenced():
        return quasi_dipole(*args, **keywords)


def apex_height_of(qlat, height):
    """h_A = (R_E + h) / cos^2 qlat - R_E (km) of the QD latitude at height h."""
    cosine = _libm.cos(numpy.radians(qlat))
    return (MEAN_RADIUS + height) / (cosine * cosine) - MEAN_RADIUS


def _by_table(chosen, time, lat, lon, height, geocentric, invalid, threads):
    """quasi_dipole's QuasiDipole by the tables of _apex_table (one per
    distinct date): status 1 where the interpolated apex is beyond
    _apex_table.ESCAPED_APEX_HEIGHT (the tracer's escape), the points they
    do not serve traced."""
    (years, lat, lon, height), shape, refused = _checked_points(chosen, invalid, time, lat, lon, height,
                                                                geocentric)
    lat, height = _geodetic_points(lat, lon, height, geocentric, _ellipsoid(None))
    n = len(years)
    count = _threads._thread_count(threads)
    qlat, qlon = numpy.full(n, numpy.nan), numpy.full(n, numpy.nan)
    status = numpy.full(n, APEX_BAD_INPUT, dtype=numpy.int8)
    with numpy.errstate(invalid="ignore"):
        served = (~refused & (height >= _apex_table.HEIGHTS_SERVED[0])
                  & (height <= _apex_table.HEIGHTS_SERVED[1]))
    dates = numpy.unique(years[served])
    if len(dates) > _apex_table.TABLES_KEPT:
        raise ValueError("method='table': %d distinct dates in one call, more than the %d tables kept; "
                         "give at most %d, or use method='exact'"
                         % (len(dates), _apex_table.TABLES_KEPT, _apex_table.TABLES_KEPT))
    for year in dates:
        def exact(lat, lon, height, year=float(year)):
            qd = quasi_dipole_checked(year, lat, lon, height, chosen, invalid="nan", threads=threads)
            return qd.lat, qd.lon

        def poles(year=float(year)):
            return [(float(foot.lat[0]), float(foot.lon[0]))
                    for foot in pole_feet(chosen, numpy.array([year]), 0.0, None, POLE_START_RADII)]

        at = served if len(dates) == 1 else numpy.flatnonzero(served & (years == year))
        table = _apex_table.table_of((chosen.name, chosen.sha256, float(year)), exact, poles)
        qlat[at], qlon[at] = _apex_table.interpolated(table, lat[at], lon[at], height[at], count)
    with numpy.errstate(invalid="ignore", divide="ignore"):
        apex_height = numpy.maximum(apex_height_of(qlat, height), height)
        escaped = apex_height > _apex_table.ESCAPED_APEX_HEIGHT
    status[served] = numpy.where(escaped[served], _trace.TRACE_ESCAPED, APEX_OK)
    qlat[escaped], qlon[escaped], apex_height[escaped] = numpy.nan, numpy.nan, numpy.nan
    traced = ~refused & ~(served & (escaped | ~numpy.isnan(qlat)))
    if traced.any():
        qd = quasi_dipole_checked(years[traced], lat[traced], lon[traced], height[traced], chosen,
                                  invalid="nan", threads=threads)
        qlat[traced], qlon[traced], apex_height[traced], status[traced] = qd
    return QuasiDipole(*_shaped(shape, (qlat, qlon, apex_height), status))


def modified_apex(time, lat, lon, height=0.0, model="igrf14", reference_height=0.0, method="exact",
                  geocentric=False, tolerance=None, invalid="raise", threads=None):
    """ma = modified_apex(time, lat, lon, height=0.0, model="igrf14",
                          reference_height=0.0, method="exact",
                          geocentric=False, tolerance=None, invalid="raise",
                          threads=None)

    The Modified Apex coordinates at the reference height h_R (km above
    WGS84, a finite number) of points given as quasi_dipole takes them.
    Returns a ModifiedApex: lat, the MA latitude, lon (the QD longitude),
    degrees, and status (quasi_dipole's, and 5 where the line's apex is
    below h_R, its latitude undefined); NaN where status is not 0.  The
    apex itself (Z_n = 0) is taken on the northern half.
    """
    h_r = _reference(reference_height)
    qd = quasi_dipole(time, lat, lon, height, model, method, geocentric, tolerance, invalid, threads)
    shape = numpy.shape(qd.status)
    north = numpy.where(numpy.asarray(qd.lat) < 0.0, -1.0, 1.0)
    mlat = north * latitude_of(numpy.asarray(qd.apex_height), h_r)
    status = numpy.where((numpy.asarray(qd.status) == APEX_OK) & numpy.isnan(mlat), APEX_BELOW_REFERENCE,
                         qd.status)
    lon = numpy.where(status == APEX_OK, qd.lon, numpy.nan)
    return ModifiedApex(*_shaped(shape, (mlat, lon), status))


def _reference(reference_height):
    h_r = float(reference_height)
    if not numpy.isfinite(h_r):
        raise ValueError("reference_height must be a finite height in km, not %r" % (reference_height,))
    return h_r


def from_quasi_dipole(time, qlat, qlon, height=0.0, model="igrf14", method="exact", tolerance=None,
                      invalid="raise", threads=None):
    """lat, lon, status = from_quasi_dipole(time, qlat, qlon, height=0.0,
                                            model="igrf14", method="exact",
                                            tolerance=None, invalid="raise",
                                            threads=None)

    The geodetic latitude and longitude (degrees) of the point at height
    (km above WGS84) whose QD coordinates are qlat, qlon: Newton's method
    on quasi_dipole (of the method given), from the CD position of qlat,
    qlon, at most NEWTON_ITERATIONS steps.  status 0 where the forward
    transform of the result is within INVERSE_TOLERANCE (1e-6) degrees of
    qlat, qlon; 6 where not (no point found: near the QD poles, or a
    height the lines of qlat do not reach), quasi_dipole's otherwise;
    NaN where status is not 0.  Inputs broadcast; floats for scalars.
    """
    chosen = _checked(method, model)
    flat, shape, refused = _checked_points(chosen, invalid, time, qlat, qlon, height, False,
                                           ("qlat", "qlon", "height"))
    lat, lon, status = _newton(chosen, flat, refused, method, tolerance, threads)
    return Geodetic(*_shaped(shape, (lat, lon), status))


def from_modified_apex(time, mlat, mlon, height=0.0, model="igrf14", reference_height=0.0,
                       method="exact", tolerance=None, invalid="raise", threads=None):
    """lat, lon, status = from_modified_apex(time, mlat, mlon, height=0.0,
                                             model="igrf14", reference_height=0.0,
                                             method="exact", tolerance=None,
                                             invalid="raise", threads=None)

    The geodetic latitude and longitude (degrees) of the point at height
    (km above WGS84) whose MA coordinates at reference_height are mlat,
    mlon: the line of apex height h_A = (R_E + h_R) / cos^2 mlat - R_E,
    met at height h where its QD latitude is +-arccos(sqrt((R_E + h) /
    (R_E + h_R)) cos mlat), by from_quasi_dipole.  status 5 where the line
    does not reach the height (h_A < h); from_quasi_dipole's otherwise.
    """
    h_r = _reference(reference_height)
    chosen = _checked(method, model)
    (years, mlat, mlon, height), shape, refused = _checked_points(chosen, invalid, time, mlat, mlon, height,
                                                                  False, ("mlat", "mlon", "height"))
    with numpy.errstate(invalid="ignore"):
        cosine = numpy.sqrt((MEAN_RADIUS + height) / (MEAN_RADIUS + h_r)) * _libm.cos(numpy.radians(mlat))
        unreached = ~(cosine <= 1.0) & ~numpy.isnan(cosine)
        qlat = numpy.where(mlat < 0.0, -1.0, 1.0) * numpy.degrees(_libm.acos(numpy.minimum(cosine, 1.0)))
    lat, lon, status = _newton(chosen, [years, qlat, mlon, height], refused | unreached, method,
                               tolerance, threads)
    status = numpy.where(unreached & ~refused, APEX_BELOW_REFERENCE, status)
    return Geodetic(*_shaped(shape, (lat, lon), status))


def _wrapped(degrees):
    """degrees brought into [-180, 180)."""
    return numpy.mod(degrees + 180.0, 360.0) - 180.0


def _forward(chosen, years, lat, lon, height, method, tolerance, threads):
    """QD latitude, longitude and status of flat geodetic points."""
    qd = quasi_dipole_checked(years, lat, lon, height, chosen, method, False, tolerance, "nan", threads)
    return numpy.asarray(qd.lat), numpy.asarray(qd.lon), numpy.asarray(qd.status)


def _newton(chosen, flat, refused, method, tolerance, threads):
    """Newton's method for the geodetic lat, lon at each height whose QD
    coordinates are the targets (flat: years, qlat, qlon, height); every
    active point's forward map and its two differences in one call, the
    steps before and after it in runs of the active points (_runs), one a
    thread.  An iterate whose line cannot be followed (or whose step is
    not finite) goes back halfway to the last one that could; a start that
    cannot starts again from the CD position PULL degrees nearer the
    equator."""
    years, qlat, qlon, height = flat
    n = len(years)
    lat, lon = numpy.full(n, numpy.nan), numpy.full(n, numpy.nan)
    good_lat, good_lon = numpy.full(n, numpy.nan), numpy.full(n, numpy.nan)
    pulled = numpy.zeros(n)
    status = numpy.full(n, APEX_NOT_CONVERGED, dtype=numpy.int8)
    status[refused] = APEX_BAD_INPUT
    active = numpy.flatnonzero(~refused)
    count = _threads._thread_count(threads)
    _restart(chosen, flat, active, pulled, lat, lon, count)
    weight = _libm.cos(numpy.radians(qlat))
    for _ in range(NEWTON_ITERATIONS + 1):
        if not len(active):
            break
        m = len(active)
        runs = _runs(m, count, SMALLEST_RUN)
        # the forward map's points: each active point, then its latitude
        # moved by d_lat, then its longitude by DIFFERENCE_STEP
        years3, lat3, lon3, height3 = (numpy.empty(3 * m) for _ in range(4))
        d_lat = numpy.empty(m)

        def differenced(run):
            at = active[run]
            la, lo = lat[at], lon[at]
            d_lat[run] = numpy.where(la > 0.0, -DIFFERENCE_STEP, DIFFERENCE_STEP)
            for k in range(3):
                part = slice(k * m + run.start, k * m + run.stop)
                years3[part], height3[part] = years[at], height[at]
                lat3[part] = la + d_lat[run] if k == 1 else la
                lon3[part] = lo + DIFFERENCE_STEP if k == 2 else lo

        _threads._share(differenced, runs, count)
        f_lat, f_lon, f_status = _forward(chosen, years3, lat3, lon3, height3, method, tolerance, threads)
        kept, restarted = [None] * len(runs), [None] * len(runs)

        def stepped(number):
            run = runs[number]
            at = active[run]
            la, lo, dl = lat[at], lon[at], d_lat[run]
            f0_lat, f0_lon, f0_status = f_lat[run], f_lon[run], f_status[run]
            r_lat, r_lon = f0_lat - qlat[at], _wrapped(f0_lon - qlon[at])
            with numpy.errstate(invalid="ignore"):   # NaN where the line was not followed
                converged = ((f0_status == APEX_OK) & (numpy.abs(r_lat) <= INVERSE_TOLERANCE)
                             & (numpy.abs(r_lon) * weight[at] <= INVERSE_TOLERANCE))
            status[at[converged]] = APEX_OK
            moved_lat, moved_lon = (slice(k * m + run.start, k * m + run.stop) for k in (1, 2))
            a = (f_lat[moved_lat] - f0_lat) / dl
            b = (f_lat[moved_lon] - f0_lat) / DIFFERENCE_STEP
            c = _wrapped(f_lon[moved_lat] - f0_lon) / dl
            d = _wrapped(f_lon[moved_lon] - f0_lon) / DIFFERENCE_STEP
            with numpy.errstate(all="ignore"):
                det = a * d - b * c
                step_lat = numpy.clip((d * r_lat - b * r_lon) / det, -LONGEST_NEWTON_STEP, LONGEST_NEWTON_STEP)
                step_lon = numpy.clip((a * r_lon - c * r_lat) / det, -LONGEST_NEWTON_STEP, LONGEST_NEWTON_STEP)
            going = ~converged & numpy.isfinite(step_lat) & numpy.isfinite(step_lon)
            followed = going & (f0_status == APEX_OK)
            moved = at[followed]
            good_lat[moved], good_lon[moved] = la[followed], lo[followed]
            lat[moved] = numpy.clip(la[followed] - step_lat[followed], -90.0, 90.0)
            lon[moved] = _wrapped(lo[followed] - step_lon[followed])
            lost = at[~converged & ~followed]
            back = lost[~numpy.isnan(good_lat[lost])]
            lat[back] = 0.5 * (lat[back] + good_lat[back])
            lon[back] = _wrapped(good_lon[back] + 0.5 * _wrapped(lon[back] - good_lon[back]))
            kept[number], restarted[number] = ~converged, lost[numpy.isnan(good_lat[lost])]

        _threads._share(stepped, list(range(len(runs))), count)
        _restart(chosen, flat, numpy.concatenate(restarted), pulled, lat, lon, count)
        active = active[numpy.concatenate(kept)]
    failed = status != APEX_OK
    lat[failed], lon[failed] = numpy.nan, numpy.nan
    return lat, lon, status


# Degrees: how much nearer the equator a start is taken again each time
# its line cannot be followed (the CD latitude of qlat, less PULL, ...).
PULL = 2.0


def _restart(chosen, flat, rows, pulled, lat, lon, threads):
    """Newton's start at rows: the CD position of (qlat, qlon) at the
    height, its latitude pulled (pulled[rows]) PULL degrees nearer the
    equator more than the last time (none the first time); in runs of the
    rows on threads (a count)."""
    if not len(rows):
        return

    def started(run):
        at = rows[run]
        years, qlat, qlon, height = (a[at] for a in flat)
        magnitude = numpy.maximum(numpy.abs(qlat) - pulled[at], 0.0)
        start = _dipole.from_dipole_coordinates(years, numpy.copysign(magnitude, qlat), qlon, height, chosen)
        lat[at], lon[at] = start.lat, start.lon
        pulled[at] += PULL

    with silenced():   # the points are the caller's, checked and warned of
        _threads._share(started, _runs(len(rows), threads, SMALLEST_RUN), threads)


# The QD equator's search along each meridian: Z_n (_down) sampled every
# EQUATOR_SAMPLE degrees of latitude within EQUATOR_SEARCH of the equator
# (the dip equator of the main field lies within 20 degrees of it), the
# first bracket where Z_n turns from <= 0 to > 0 (south to north) then halved
# EQUATOR_HALVINGS times (to 2^-40 of a degree, 1e-12).
EQUATOR_SEARCH = 60.0
EQUATOR_SAMPLE = 1.0
EQUATOR_HALVINGS = 40


def quasi_dipole_equator(time, lon, height=0.0, model="igrf14", invalid="raise", threads=None):
    """lat = quasi_dipole_equator(time, lon, height=0.0, model="igrf14",
                                  invalid="raise", threads=None)

    The geodetic latitude (degrees) on each meridian lon at height (km
    above WGS84) where the QD latitude is 0: where the point is its own
    apex, Z_n is 0 (the dip equator at that height).  The first
    crossing of Z_n from <= 0 to > 0, north from -EQUATOR_SEARCH degrees;
    NaN where Z_n does not change sign within +-EQUATOR_SEARCH.  Inputs
    broadcast; a float for scalars.  No line is traced; the field is
    evaluated on threads as elements evaluates it.
    """
    chosen = _inputs.model_of(model)
    (years, _, lon, height), shape, refused = _checked_points(chosen, invalid, time, 0.0, lon, height, False)
    good = ~refused
    ellipsoid, count = _ellipsoid(None), _threads._thread_count(threads)

    def z(lat):
        return _down(chosen, years, lat, lon, height, ellipsoid, count)

    samples = numpy.arange(-EQUATOR_SEARCH, EQUATOR_SEARCH + EQUATOR_SAMPLE, EQUATOR_SAMPLE)
    zs = numpy.array([z(numpy.full(len(years), s)) for s in samples])
    crossing = (zs[:-1] <= 0.0) & (zs[1:] > 0.0)
    found = crossing.any(axis=0)
    first = numpy.argmax(crossing, axis=0)
    low, high = samples[first], samples[first] + EQUATOR_SAMPLE
    for _ in range(EQUATOR_HALVINGS):
        middle = 0.5 * (low + high)
        north = z(middle) > 0.0
        low, high = numpy.where(north, low, middle), numpy.where(north, middle, high)
    lat = numpy.where(found & good, 0.5 * (low + high), numpy.nan)
    return float(lat[0]) if shape == () else lat.reshape(shape)


# The MA poles' lines start on the eccentric dipole's axis POLE_START_RADII
# reference radii (_trace.EARTH_RADIUS, 6371.2 km) from its centre, one on
# each side, and are followed inward (down) alone to h_R.  Degrees:
# POLE_ACCURACY bounds how far the poles move, in latitude and in longitude
# times the cosine of the latitude, when the start is taken at 50 radii
# instead (docs/apex-coordinates.md gives the figures measured).
POLE_START_RADII = 90.0
POLE_ACCURACY = 3e-4
# km above WGS84: the lines are followed down to POLE_APPROACH_HEIGHT
# first, then from there to h_R (where h_R is below it).  A line along a
# centred dipole's axis is straight: the step's error estimate is 0, the
# steps grow to the tracer's longest (_trace.LONGEST_STEP, 20000 km), and
# one of them can pass through the whole Earth (12,714 km along the polar
# axis) and miss the stop surface.  The stop surface at 5000 km is
# 22,714 km across, more than a step; and from there the steps, growing
# from the first (_trace.FIRST_STEP, 50 km) five times a step, reach the
# ground within the 7800 km of their first four, each shorter than the
# Earth is across.
POLE_APPROACH_HEIGHT = 5000.0


def modified_apex_poles(time, reference_height=0.0, model="igrf14", tolerance=None):
    """poles = modified_apex_poles(time, reference_height=0.0, model="igrf14",
                                   tolerance=None)

    The MA poles at h_R (reference_height, km above WGS84), for each time
    (any time decimal_year reads): the feet at h_R of the lines of
    infinite apex height, where the MA latitude is +-90 degrees, taken as
    the feet of the lines through the eccentric dipole's axis
    POLE_START_RADII Earth radii out, followed inward alone (_trace.follow,
    tolerance km its own).  Returns a ModifiedApexPoles of the geodetic
    north_lat, north_lon, south_lat, south_lon (degrees), arrays of the
    times' shape (floats for a scalar time); within POLE_ACCURACY degrees
    of the poles reached from 50 Earth radii.  A line that cannot be
    followed to h_R (h_R beyond the start, or within the core) raises
    ValueError.
    """
    h_r = _reference(reference_height)
    chosen = _inputs.model_of(model)
    years = _inputs.checked_years(chosen, time, "raise")
    north, south = pole_feet(chosen, years.ravel(), h_r, tolerance, POLE_START_RADII)
    poles = [numpy.reshape(a, years.shape) for a in (north.lat, north.lon, south.lat, south.lon)]
    return ModifiedApexPoles(*([float(a) for a in poles] if years.shape == () else poles))


def pole_feet(chosen, years, h_r, tolerance, radii):
    """The feet at h_R (_trace.Follow each, flat over the years) of the
    lines from the eccentric dipole's axis radii reference radii out from
    its centre, toward the north geomagnetic pole and toward the south one,
    followed down to h_R; ValueError where a line cannot be."""
    c, _ = _coefficients.coefficients(chosen, years)
    axis, _ = _dipole.axis(c)
    centre = numpy.stack(_dipole._eccentric(c)[:3], axis=-1)
    feet = []
    for side in (1.0, -1.0):
        x, y, z = numpy.moveaxis(centre + (side * radii * _trace.EARTH_RADIUS) * axis, -1, 0)
        lat, height = _geodetic_of(_libm.hypot(x, y), z, _ellipsoid(None))
        foot = _trace.Follow(lat, numpy.degrees(_libm.atan2(y, x)), height, None, None)
        for stop in ((POLE_APPROACH_HEIGHT, h_r) if h_r < POLE_APPROACH_HEIGHT else (h_r,)):
            with silenced():   # the times are checked and warned of by the caller
                foot = _trace.follow(years, foot.lat, foot.lon, foot.height, model=chosen, sigma="down",
                                     stop_height=stop, tolerance=tolerance, invalid="nan", threads=1)
        failed = numpy.flatnonzero(numpy.asarray(foot.status) != APEX_OK)
        if len(failed):
            raise ValueError("modified_apex_poles: reference_height %r km: the line to the %s MA pole could not "
                             "be followed down to it from %g Earth radii out on the dipole's axis (time %r): %s"
                             % (h_r, "north" if side > 0 else "south", radii, float(years[failed[0]]),
                                APEX_STATUS[int(foot.status[failed[0]])]))
        feet.append(foot)
    return feet
