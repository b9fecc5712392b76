"""quasi_dipole(method="table"): for one model and date, the exact
transform sampled on a grid of geodetic latitude, longitude and height,
and interpolated by cubic Lagrange polynomials in each of the three
(docs/apex-coordinates.md gives the grid, its error and its cost).

What is interpolated is the unit vector of the QD position,

    u = (cos qlat cos qlon, cos qlat sin qlon, sin qlat),

smooth across the QD equator (where qlat changes sign) and across the
wrap of the QD longitude; the geodetic longitude is periodic, and the
grid's rows beyond a geographic pole are those of the other side of it
(latitude 90 + d at lon is 90 - d at lon + 180).  The nodes are computed
when a point first needs them, a column of every height at a time, and
the tables are kept per (model, date), the last TABLES_KEPT of them.
"""
from __future__ import division

import collections
import threading

import numpy

# Degrees: the grid's steps in geodetic latitude (from -90) and longitude
# (from -180); km: its heights above WGS84, from HEIGHT_FIRST every
# HEIGHT_STEP, HEIGHT_NODES of them.  The interpolation takes the nodes on
# either side, two in each direction, so that heights in [HEIGHTS_SERVED[0],
# HEIGHTS_SERVED[1]] are served; other heights are traced (method "exact").
LAT_STEP = 2.0
LON_STEP = 2.0
HEIGHT_FIRST = -250.0
HEIGHT_STEP = 250.0
HEIGHT_NODES = 7
HEIGHTS_SERVED = (HEIGHT_FIRST + HEIGHT_STEP, HEIGHT_FIRST + (HEIGHT_NODES - 2) * HEIGHT_STEP)
# Degrees: the largest error of the table against the exact transform,
# measured on 10^5 random points (docs/apex-coordinates.md), in latitude
# and in longitude times the cosine of the latitude.
MEASURED_ERROR = 1.5e-4
# The most tables kept at once (each 3 x 91 x 180 x 7 doubles, 2.8 MB).
TABLES_KEPT = 4

LAT_ROWS = int(round(180.0 / LAT_STEP)) + 1
LON_COLUMNS = int(round(360.0 / LON_STEP))
HALF_TURN = LON_COLUMNS // 2

_TABLES = collections.OrderedDict()
_LOCK = threading.Lock()


class Table(object):
    """The QD unit vectors u of one model and date at the grid's nodes,
    component first (u[k] of the nodes of every latitude, longitude and
    height; NaN where the line could not be followed), filled column by column by
    exact(lat, lon, height), the exact QD latitude and longitude (degrees)
    of geodetic points (broadcast arrays)."""

    def __init__(self, exact):
        self.exact = exact
        self.u = numpy.full((3, LAT_ROWS, LON_COLUMNS, HEIGHT_NODES), numpy.nan)
        self.filled = numpy.zeros((LAT_ROWS, LON_COLUMNS), dtype=bool)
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
        heights = HEIGHT_FIRST + HEIGHT_STEP * numpy.arange(HEIGHT_NODES)
        lat = (-90.0 + LAT_STEP * i)[:, None]
        lon = (-180.0 + LON_STEP * j)[:, None]
        qlat, qlon = self.exact(lat, lon, heights[None, :])
        self.transforms += qlat.size
        q, p = numpy.radians(qlat), numpy.radians(qlon)
        self.u[:, i, j] = numpy.cos(q) * numpy.cos(p), numpy.cos(q) * numpy.sin(p), numpy.sin(q)
        self.filled[i, j] = True
        self.complete = bool(self.filled.all())


def table_of(key, exact):
    """The Table kept for key (the model and the decimal year), made with
    exact (Table's) if not kept."""
    with _LOCK:
        table = _TABLES.pop(key, None)
        if table is None:
            table = Table(exact)
        _TABLES[key] = table
        while len(_TABLES) > TABLES_KEPT:
            _TABLES.popitem(last=False)
    return table


def _weights(t):
    """The cubic Lagrange weights of the nodes -1, 0, 1, 2 at t in [0, 1]
    ((4, n))."""
    return numpy.stack([-t * (t - 1.0) * (t - 2.0) / 6.0, (t + 1.0) * (t - 1.0) * (t - 2.0) / 2.0,
                        -(t + 1.0) * t * (t - 2.0) / 2.0, (t + 1.0) * t * (t - 1.0) / 6.0])


def _cell(x, nodes):
    """The first node of each point's cell (clamped so that the cell has a
    node on either side: in [1, nodes - 3]) and its fraction t."""
    first = numpy.clip(numpy.floor(x), 1, nodes - 3)
    return first.astype(numpy.int64), x - first


def interpolated(table, lat, lon, height):
    """QD latitude and longitude (degrees) of geodetic points (flat arrays)
    inside the served heights, by the table: NaN where a node of the
    stencil is NaN."""
    y = (lat + 90.0) / LAT_STEP
    i0 = numpy.floor(y).astype(numpy.int64)
    ti = y - i0
    x = numpy.mod(lon + 180.0, 360.0) / LON_STEP
    j0 = numpy.floor(x).astype(numpy.int64)
    tj = x - j0
    k0, tk = _cell((height - HEIGHT_FIRST) / HEIGHT_STEP, HEIGHT_NODES)
    # the stencil's offsets along each axis, first: arrays of (4, n) and more
    offsets = numpy.arange(-1, 3)[:, None]
    rows = i0 + offsets                         # may pass a pole
    beyond = (rows < 0) | (rows > LAT_ROWS - 1)
    rows = numpy.where(rows < 0, -rows, numpy.where(rows > LAT_ROWS - 1, 2 * (LAT_ROWS - 1) - rows, rows))
    # the (4, 4) columns of each point in latitude and longitude
    r = numpy.broadcast_to(rows[:, None, :], (4, 4, len(lat)))
    c = numpy.mod((j0 + offsets)[None, :, :] + numpy.where(beyond, HALF_TURN, 0)[:, None, :], LON_COLUMNS)
    table.fill(r.ravel(), c.ravel())
    wi, wj, wk = _weights(ti), _weights(tj), _weights(tk)
    # the 64 nodes of each point, (4 lat, 4 lon, 4 heights, n), and their
    # weights; each component the sum in the nodes' order, one product and
    # one sum each (add.reduce along the first axis adds its rows in turn)
    n = len(lat)
    nodes = (((r * LON_COLUMNS + c) * HEIGHT_NODES)[:, :, None, :]
             + (k0 + offsets)[None, None, :, :]).reshape(64, n)
    weights = ((wi[:, None, None, :] * wj[None, :, None, :]) * wk[None, None, :, :]).reshape(64, n)
    products = numpy.empty((64, n))
    u = []
    for component in table.u:
        numpy.multiply(weights, numpy.take(component.reshape(-1), nodes), out=products)
        u.append(numpy.add.reduce(products, axis=0))
    qlat = numpy.degrees(numpy.arctan2(u[2], numpy.hypot(u[0], u[1])))
    qlon = numpy.degrees(numpy.arctan2(u[1], u[0]))
    return qlat, qlon
