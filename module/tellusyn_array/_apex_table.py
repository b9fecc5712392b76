"""quasi_dipole(method="table"): for one model and date, the exact
transform sampled on grids and interpolated by cubic Lagrange polynomials
on each of their three axes, in compiled code
(_tellusyn_array.apex_table_interpolate; docs/apex-coordinates.md gives
the grids, their error and their cost).

What is interpolated is the unit vector of the QD position,

    u = (cos qlat cos qlon, cos qlat sin qlon, sin qlat),

smooth across the QD equator (where qlat changes sign) and across the
wrap of the QD longitude.  The sphere grid is of geodetic latitude,
longitude and height: the longitude is periodic, and the grid's rows
beyond a geographic pole are those of the other side of it (latitude 90 +
d at lon is 90 - d at lon + 180).  Near each QD pole, where lines escape
the tracer and the sphere grid's nodes are NaN, a cap grid serves the
points: a plane tangent to the Earth at the MA pole, finer, its escaped
nodes filled by extrapolation from those traced, and a point whose
interpolated apex lies beyond the tracer's escape distance has escaped,
as the tracer would find it.  The sphere grid's nodes are computed when a
point first needs them, a column of every height at a time, a cap's all
at once when a point first needs it; the tables are kept per (model,
date), the last TABLES_KEPT of them.
"""
from __future__ import division

import collections
import threading

import numpy

import _tellusyn_array
from tellusyn_array import _libm
from tellusyn_array import _threads
from tellusyn_array import _trace

# Degrees: the sphere grid's steps in geodetic latitude (from -90) and
# longitude (from -180); km: the heights of every grid above WGS84, from
# HEIGHT_FIRST every HEIGHT_STEP, HEIGHT_NODES of them.  The interpolation
# takes the nodes on either side, two in each direction, so that heights
# in [HEIGHTS_SERVED[0], HEIGHTS_SERVED[1]] are served; other heights are
# traced (method "exact").
LAT_STEP = 2.0
LON_STEP = 2.0
HEIGHT_FIRST = -250.0
HEIGHT_STEP = 250.0
HEIGHT_NODES = 7
HEIGHTS_SERVED = (HEIGHT_FIRST + HEIGHT_STEP, HEIGHT_FIRST + (HEIGHT_NODES - 2) * HEIGHT_STEP)
# The caps: planes tangent to the sphere of directions at each MA pole
# (at height 0), coordinates x east and y north of the pole, a
# direction's components along them in degrees (the orthographic
# projection, degrees of arc near the pole), nodes every CAP_STEP from
# -CAP_HALF_WIDTH to CAP_HALF_WIDTH on both, so that points within 12
# degrees of the pole on both are served.  A point whose sphere stencil
# holds an escaped node is within 10.75 degrees of its pole (measured on
# IGRF-14 from 1900 to 2030, IGRF-12, WMM2025, WMMHR2025).
CAP_STEP = 0.75
CAP_HALF_WIDTH = 12.75
# An escaped cap node is filled from the traced nodes along a row or a
# column of the cap toward it, the average of the ways that have them: the
# cubic through the next four (4 f1 - 6 f2 + 4 f3 - f4) within
# CUBIC_LAYERS nodes of a traced one, the line through the next two (2 f1
# - f2) beyond, which stays near the pole's u where the cubic's errors
# would grow.
CUBIC_LAYERS = 2
# km: the apex height beyond which a point's line has escaped the tracer
# (_trace.ESCAPE_DISTANCE, 100 Earth radii of 6371.2 km from the centre)
# above the equator (WGS84_A), where the apexes near the QD poles lie.
# The tracer decides at its steps' ends, past the apex, so that a line
# whose apex is a little beyond may be followed: the statuses differ at 2
# of 240,000 points measured near the poles (docs/apex-coordinates.md).
ESCAPED_APEX_HEIGHT = _trace.ESCAPE_DISTANCE - _trace.WGS84_A
# Degrees: the largest error of the table against the exact transform,
# measured on 10^5 random points (docs/apex-coordinates.md), in latitude
# and in longitude times the cosine of the latitude.
MEASURED_ERROR = 1.5e-4
# The most tables kept at once (each a sphere grid of 91 x 180 x 7 nodes
# and two caps of 35 x 35 x 7, 3 doubles each: 3.2 MB).
TABLES_KEPT = 4

LAT_ROWS = int(round(180.0 / LAT_STEP)) + 1
LON_COLUMNS = int(round(360.0 / LON_STEP))
HALF_TURN = LON_COLUMNS // 2
CAP_NODES = int(round(2.0 * CAP_HALF_WIDTH / CAP_STEP)) + 1
HEIGHTS = HEIGHT_FIRST + HEIGHT_STEP * numpy.arange(HEIGHT_NODES)
SPHERE_AXES = (-90.0, LAT_STEP, -180.0, LON_STEP, HEIGHT_FIRST, HEIGHT_STEP)
CAP_AXES = (-CAP_HALF_WIDTH, CAP_STEP, -CAP_HALF_WIDTH, CAP_STEP, HEIGHT_FIRST, HEIGHT_STEP)

_TABLES = collections.OrderedDict()
_LOCK = threading.Lock()


def unit_vectors(qlat, qlon):
    """u of QD latitudes and longitudes (degrees), component last."""
    q, p = numpy.radians(qlat), numpy.radians(qlon)
    return numpy.stack([_libm.cos(q) * _libm.cos(p), _libm.cos(q) * _libm.sin(p), _libm.sin(q)], axis=-1)


class Table(object):
    """The QD unit vectors of one model and date at the nodes of the sphere
    grid, u (latitude, longitude, height, component; NaN where the line
    could not be followed), filled column by column by exact(lat, lon,
    height), the exact QD latitude and longitude (degrees) of geodetic
    points (broadcast arrays), and the caps, made when first needed, about
    the MA poles poles() gives ((lat, lon) north, then south, degrees)."""

    def __init__(self, exact, poles):
        self.exact, self.poles = exact, poles
        self.u = numpy.full((LAT_ROWS, LON_COLUMNS, HEIGHT_NODES, 3), numpy.nan)
        self.filled = numpy.zeros((LAT_ROWS, LON_COLUMNS), dtype=bool)
        self.caps = None
        self.transforms, self.complete = 0, False

    def fill(self, rows, columns):
        """The nodes of the columns (rows, columns) not yet filled."""
        if self.complete:
            return
        missing = ~self.filled[rows, columns]
        if not missing.any():
            return
        wanted = numpy.zeros_like(self.filled)
        wanted[rows[missing], columns[missing]] = True
        i, j = numpy.nonzero(wanted)
        lat = (-90.0 + LAT_STEP * i)[:, None]
        lon = (-180.0 + LON_STEP * j)[:, None]
        qlat, qlon = self.exact(lat, lon, HEIGHTS[None, :])
        self.transforms += qlat.size
        self.u[i, j] = unit_vectors(qlat, qlon)
        self.filled[i, j] = True
        self.complete = bool(self.filled.all())

    def capped(self):
        """The two caps (Cap), made the first time."""
        if self.caps is None:
            self.caps = [Cap(lat, lon, self.exact) for lat, lon in self.poles()]
            self.transforms += sum(cap.transforms for cap in self.caps)
        return self.caps

    def build(self):
        """Every node of the table."""
        rows, columns = numpy.nonzero(~self.filled)
        self.fill(rows, columns)
        self.capped()


def along(e, n):
    """The component along the unit vector e (3,) of the vectors n (3, ...),
    summed in the order of the components (a BLAS dot product may fuse and
    order its operations by processor)."""
    return (e[0] * n[0] + e[1] * n[1]) + e[2] * n[2]


class Cap(object):
    """The cap grid about a pole (degrees): its frame (east, north, the
    pole's direction; ECEF unit vectors) and its nodes' u (x, y, height,
    component), every escaped node filled."""

    def __init__(self, lat, lon, exact):
        phi, lam = numpy.radians(lat), numpy.radians(lon)
        sphi, cphi, slam, clam = _libm.sin(phi), _libm.cos(phi), _libm.sin(lam), _libm.cos(lam)
        self.frame = numpy.array([[-slam, clam, 0.0],
                                  [-sphi * clam, -sphi * slam, cphi],
                                  [cphi * clam, cphi * slam, sphi]])
        a = numpy.radians(-CAP_HALF_WIDTH + CAP_STEP * numpy.arange(CAP_NODES))
        x, y = numpy.meshgrid(a, a, indexing="ij")
        n = (x[..., None] * self.frame[0] + y[..., None] * self.frame[1]
             + numpy.sqrt(1.0 - x * x - y * y)[..., None] * self.frame[2])
        lat = numpy.degrees(_libm.atan2(n[..., 2], _libm.hypot(n[..., 0], n[..., 1])))
        lon = numpy.degrees(_libm.atan2(n[..., 1], n[..., 0]))
        qlat, qlon = exact(lat[..., None], lon[..., None], HEIGHTS)
        self.transforms = qlat.size
        self.u = filled(unit_vectors(qlat, qlon))

    def coordinates(self, lat, lon):
        """x, y (degrees) of geodetic points (flat arrays); NaN on the far
        side of the Earth."""
        phi, lam = numpy.radians(lat), numpy.radians(lon)
        n = numpy.stack([_libm.cos(phi) * _libm.cos(lam), _libm.cos(phi) * _libm.sin(lam), _libm.sin(phi)])
        near = along(self.frame[2], n) > 0.0
        return [numpy.where(near, numpy.degrees(along(e, n)), numpy.nan) for e in self.frame[:2]]


def filled(u):
    """u (x, y, height, component) with its NaN nodes filled, layer by
    layer from the traced ones (CUBIC_LAYERS)."""
    u = u.copy()
    layer = 0
    while True:
        missing = numpy.isnan(u[..., 0])
        if not missing.any():
            return u
        layer += 1
        formula = ((4.0, -6.0, 4.0, -1.0) if layer <= CUBIC_LAYERS else (2.0, -1.0))
        total, ways = numpy.zeros_like(u), numpy.zeros(missing.shape)
        for axis in (0, 1):
            for way in (1, -1):
                guess = sum(c * _shifted(u, axis, way * (k + 1)) for k, c in enumerate(formula))
                found = ~numpy.isnan(guess[..., 0])
                total[found] += guess[found]
                ways += found
        fill = missing & (ways > 0)
        if not fill.any():
            return u   # nothing traced to fill from: the NaN nodes stay, their points traced
        u[fill] = total[fill] / ways[fill][:, None]


def _shifted(u, axis, by):
    """u[m - by] at m along axis (x or y), NaN beyond the grid."""
    out = numpy.full_like(u, numpy.nan)
    n = u.shape[axis]
    source = [slice(None)] * u.ndim
    target = [slice(None)] * u.ndim
    if by > 0:
        source[axis], target[axis] = slice(0, n - by), slice(by, n)
    else:
        source[axis], target[axis] = slice(-by, n), slice(0, n + by)
    out[tuple(target)] = u[tuple(source)]
    return out


def table_of(key, exact, poles):
    """The Table kept for key (the model and the decimal year), made with
    exact and poles (Table's) if not kept."""
    with _LOCK:
        table = _TABLES.pop(key, None)
        if table is None:
            table = Table(exact, poles)
        _TABLES[key] = table
        while len(_TABLES) > TABLES_KEPT:
            _TABLES.popitem(last=False)
    return table


def _stencil_columns(lat, lon):
    """The rows and columns of the sphere grid's nodes that the points'
    (flat arrays) stencils hold, flat."""
    i0 = numpy.floor((lat + 90.0) / LAT_STEP).astype(numpy.int64)
    j0 = numpy.floor(numpy.mod(lon + 180.0, 360.0) / LON_STEP).astype(numpy.int64)
    cells = numpy.unique(i0 * (LON_COLUMNS + 1) + j0)
    i0, j0 = cells // (LON_COLUMNS + 1), cells % (LON_COLUMNS + 1)
    offsets = numpy.arange(-1, 3)[:, None]
    rows = i0 + offsets                         # may pass a pole
    beyond = (rows < 0) | (rows > LAT_ROWS - 1)
    rows = numpy.where(rows < 0, -rows, numpy.where(rows > LAT_ROWS - 1, 2 * (LAT_ROWS - 1) - rows, rows))
    columns = numpy.mod((j0 + offsets)[None, :, :] + numpy.where(beyond, HALF_TURN, 0)[:, None, :],
                        LON_COLUMNS)
    return numpy.broadcast_to(rows[:, None, :], columns.shape).ravel(), columns.ravel()


def _interpolate(u, sphere, axes, first, second, height, threads):
    """QD latitude and longitude of the points (flat arrays) by the grid
    (apex_table_interpolate), on threads (a count) as field's pieces."""
    first, second, height = (numpy.ascontiguousarray(a, dtype=numpy.float64) for a in (first, second, height))
    out = (numpy.empty(len(first)), numpy.empty(len(first)))

    def run(a, b, h, out, casting):
        _tellusyn_array.apex_table_interpolate(u, sphere, axes, a, b, h, out[0], out[1])

    _threads._run(run, (first, second, height), out, (len(first),), threads)
    return out


def interpolated(table, lat, lon, height, threads):
    """QD latitude and longitude (degrees) of geodetic points (flat arrays)
    inside the served heights, by the table, on threads (a count): by the
    sphere grid, or by the cap of the point's hemisphere where a node of
    its sphere stencil is NaN; NaN where a node of the cap's stencil is
    too (a point off the cap, or a node not filled)."""
    if not table.complete:
        table.fill(*_stencil_columns(lat, lon))
    qlat, qlon = _interpolate(table.u, True, SPHERE_AXES, lat, lon, height, threads)
    near = numpy.flatnonzero(numpy.isnan(qlat))
    if len(near):
        for cap, side in zip(table.capped(), (lat[near] >= 0.0, lat[near] < 0.0)):
            at = near[side]
            x, y = cap.coordinates(lat[at], lon[at])
            qlat[at], qlon[at] = _interpolate(cap.u, False, CAP_AXES, x, y, height[at], threads)
    return qlat, qlon
