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

from tellusyn_array import _apex
from tellusyn_array import _trace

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
# The most tables kept at once (each 91 x 180 x 7 x 3 doubles, 2.8 MB).
TABLES_KEPT = 4

LAT_ROWS = int(round(180.0 / LAT_STEP)) + 1
LON_COLUMNS = int(round(360.0 / LON_STEP))
HALF_TURN = LON_COLUMNS // 2

_TABLES = collections.OrderedDict()
_LOCK = threading.Lock()


class Table(object):
    """The QD unit vectors u of one model and date at the grid's nodes
    (NaN where the line could not be followed), filled column by column."""

    def __init__(self, chosen, year):
        self.chosen, self.year = chosen, year
        self.u = numpy.full((LAT_ROWS, LON_COLUMNS, HEIGHT_NODES, 3), numpy.nan)
        self.filled = numpy.zeros((LAT_ROWS, LON_COLUMNS), dtype=bool)
        self.transforms, self.complete = 0, False

    def fill(self, rows, columns, threads):
        """The nodes of the columns (rows, columns) not yet filled."""
        if self.complete:
            return
        wanted = numpy.zeros_like(self.filled)
        wanted[rows, columns] = True
        i, j = numpy.nonzero(wanted & ~self.filled)
        if not len(i):
            return
        heights = HEIGHT_FIRST + HEIGHT_STEP * numpy.arange(HEIGHT_NODES)
        lat = (-90.0 + LAT_STEP * i)[:, None]
        lon = (-180.0 + LON_STEP * j)[:, None]
        qd = _apex.quasi_dipole(self.year, lat, lon, heights[None, :], self.chosen, invalid="nan",
                                threads=threads)
        self.transforms += qd.status.size
        q, p = numpy.radians(qd.lat), numpy.radians(qd.lon)
        self.u[i, j] = numpy.stack([numpy.cos(q) * numpy.cos(p), numpy.cos(q) * numpy.sin(p),
                                    numpy.sin(q)], axis=-1)
        self.filled[i, j] = True
        self.complete = bool(self.filled.all())


def table_of(chosen, year):
    """The Table of the model and decimal year, made if not kept."""
    key = (chosen.name, chosen.sha256, year)
    with _LOCK:
        table = _TABLES.pop(key, None)
        if table is None:
            table = Table(chosen, year)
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


def interpolated(table, lat, lon, height, threads):
    """QD latitude, longitude (degrees) and apex height (km) of geodetic
    points inside the served heights, by the table: NaN where a node of
    the stencil is NaN."""
    y = (lat + 90.0) / LAT_STEP
    i0 = numpy.floor(y).astype(numpy.int64)
    ti = y - i0
    x = numpy.mod(lon + 180.0, 360.0) / LON_STEP
    j0 = numpy.floor(x).astype(numpy.int64)
    tj = x - j0
    k0, tk = _cell((height - HEIGHT_FIRST) / HEIGHT_STEP, HEIGHT_NODES)
    offsets = numpy.arange(-1, 3)
    rows = i0[:, None] + offsets                         # may pass a pole
    columns = j0[:, None] + offsets
    beyond = (rows < 0) | (rows > LAT_ROWS - 1)
    rows = numpy.where(rows < 0, -rows, numpy.where(rows > LAT_ROWS - 1, 2 * (LAT_ROWS - 1) - rows, rows))
    # the (4, 4) stencil of each point in latitude and longitude
    r = numpy.broadcast_to(rows[:, :, None], rows.shape + (4,))
    c = numpy.mod(columns[:, None, :] + numpy.where(beyond, HALF_TURN, 0)[:, :, None], LON_COLUMNS)
    table.fill(r.ravel(), c.ravel(), threads)
    wi, wj, wk = _weights(ti), _weights(tj), _weights(tk)
    # the 64 nodes of each point, (n, 4 lat, 4 lon, 4 heights), and their weights
    nodes = ((r * LON_COLUMNS + c) * HEIGHT_NODES)[:, :, :, None] + (k0[:, None] + offsets)[:, None, None, :]
    weights = wi.T[:, :, None, None] * wj.T[:, None, :, None] * wk.T[:, None, None, :]
    u = numpy.einsum("nk,nkc->nc", weights.reshape(len(lat), 64),
                     table.u.reshape(-1, 3)[nodes.reshape(len(lat), 64)])
    qlat = numpy.degrees(numpy.arctan2(u[:, 2], numpy.hypot(u[:, 0], u[:, 1])))
    qlon = numpy.degrees(numpy.arctan2(u[:, 1], u[:, 0]))
    cos_q = numpy.cos(numpy.radians(qlat))
    apex_height = (_apex.MEAN_RADIUS + height) / (cos_q * cos_q) - _apex.MEAN_RADIUS
    return qlat, qlon, numpy.maximum(apex_height, height)


def quasi_dipole(chosen, time, lat, lon, height, geocentric, invalid, threads):
    """quasi_dipole's QuasiDipole by the tables (one per distinct date),
    the points they do not serve traced."""
    (years, lat, lon, height, _), shape, refused = _trace._inputs(time, lat, lon, height, None, chosen,
                                                                  geocentric, invalid)
    if geocentric:
        s, c, height = _trace.geodetic_of_ecef(*_trace.ecef_of_geocentric(lat, lon, height))
        lat = numpy.arctan2(s, c) * _trace.DEGREES
    n = len(years)
    qlat, qlon, apex_height = (numpy.full(n, numpy.nan) for _ in range(3))
    status = numpy.full(n, _apex.APEX_BAD_INPUT, dtype=numpy.int8)
    with numpy.errstate(invalid="ignore"):
        served = ~refused & (height >= HEIGHTS_SERVED[0]) & (height <= HEIGHTS_SERVED[1])
    dates = numpy.unique(years[served])
    if len(dates) > TABLES_KEPT:
        raise ValueError("method='table': %d distinct dates in one call, more than the %d tables kept; "
                         "give at most %d, or use method='exact'" % (len(dates), TABLES_KEPT, TABLES_KEPT))
    for year in dates:
        at = numpy.flatnonzero(served & (years == year))
        got = interpolated(table_of(chosen, float(year)), lat[at], lon[at], height[at], threads)
        qlat[at], qlon[at], apex_height[at] = got
        status[at] = _apex.APEX_OK
    traced = ~refused & ~(served & ~numpy.isnan(qlat))
    if traced.any():
        qd = _apex.quasi_dipole(years[traced], lat[traced], lon[traced], height[traced], chosen,
                                invalid="nan", threads=threads)
        qlat[traced], qlon[traced], apex_height[traced], status[traced] = qd
    return _apex.QuasiDipole(*_apex._shaped(shape, (qlat, qlon, apex_height), status))
