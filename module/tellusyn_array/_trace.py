"""Field lines of a model's internal field, for tellusyn_array.trace and
trace_path, one way alone (follow) and the apex alone (apex): followed from each start point by
Dormand-Prince 5(4) in Earth-centred, Earth-fixed Cartesian coordinates
(km), the arc length s the variable,

    dP/ds = sigma B(P) / |B(P)|,   sigma = +1 (to the north end) or -1,

by the compiled tracer (model/lines/trace.cpp, through _tellusyn_array), whose
field is the model's own kernel.  This module checks the inputs and cuts
the points into pieces, traced on threads with the GIL released; a
point's results depend on nothing but its own inputs (not on the thread
count, nor on how the points are cut).  docs/field-lines.md gives the
formulas; tests/reference/trace_transcribed.py defines their bits.
"""
from __future__ import division

import collections
import math

import numpy

import _tellusyn_array
from tellusyn_array import _checks
from tellusyn_array import _inputs
from tellusyn_array import _threads
from tellusyn_array import _time
from tellusyn_array._threads import _thread_count

# The statuses of a traced line, int8.
TRACE_OK = 0
TRACE_ESCAPED = 1
TRACE_TOO_MANY_STEPS = 2
TRACE_BELOW_STOP = 3
TRACE_BAD_INPUT = 4
TRACE_STATUS = {TRACE_OK: "ok", TRACE_ESCAPED: "escaped", TRACE_TOO_MANY_STEPS: "too many steps",
                TRACE_BELOW_STOP: "below the stop height", TRACE_BAD_INPUT: "bad input"}

# The method's constants, as the compiled tracer holds them (model/lines/trace.cpp
# names each with its unit and origin): EARTH_RADIUS (km), ESCAPE_RADII and
# ESCAPE_DISTANCE (km), TOLERANCE (km, the default bound of a step's local
# error), MAX_STEPS, FIRST_STEP and LONGEST_STEP (km), the step
# controller's SAFETY, SHRINK and GROWTH, WGS84_A (km) and WGS84_F,
# GEODETIC_ITERATIONS, LOCATED (km) and ROOT_ITERATIONS; and Dormand-Prince
# 5(4)'s tableau: nodes C, matrix A (row i holds i weights), weights B and
# B_STAR, error weights E = B - B_STAR, the continuous extension's D.
_CONSTANTS = _tellusyn_array.trace_constants
EARTH_RADIUS = _CONSTANTS["EARTH_RADIUS"]
ESCAPE_RADII = _CONSTANTS["ESCAPE_RADII"]
ESCAPE_DISTANCE = _CONSTANTS["ESCAPE_DISTANCE"]
TOLERANCE = _CONSTANTS["TOLERANCE"]
MAX_STEPS = int(_CONSTANTS["MAX_STEPS"])
FIRST_STEP = _CONSTANTS["FIRST_STEP"]
LONGEST_STEP = _CONSTANTS["LONGEST_STEP"]
SAFETY, SHRINK, GROWTH = _CONSTANTS["SAFETY"], _CONSTANTS["SHRINK"], _CONSTANTS["GROWTH"]
WGS84_A, WGS84_F = _CONSTANTS["WGS84_A"], _CONSTANTS["WGS84_F"]
GEODETIC_ITERATIONS = int(_CONSTANTS["GEODETIC_ITERATIONS"])
LOCATED = _CONSTANTS["LOCATED"]
ROOT_ITERATIONS = int(_CONSTANTS["ROOT_ITERATIONS"])
C = _CONSTANTS["C"]
A = tuple(_CONSTANTS["A"][6 * i:6 * i + i] for i in range(7))
B, B_STAR, E, D = _CONSTANTS["B"], _CONSTANTS["B_STAR"], _CONSTANTS["E"], _CONSTANTS["D"]

# Points per piece of work: the most a piece holds (both directions of its
# points advance together through the model's kernel, two lines a point;
# pieces of fewer than 64 points cost more a line: 12% at 32, 27% at 16),
# and the fewest a piece is cut to where the points are shared out.
PIECE_POINTS = 256
SMALLEST_PIECE = 16
# Where the points are shared out, each piece holds the points not yet cut
# over SHARES_LEFT times the threads (within the bounds above): the pieces
# shrink toward the end, so that the threads finish together whatever the
# lines' costs (20,000 lines on 15 threads: 160 pieces, 256 points down to
# 16).
SHARES_LEFT = 2
# The largest count of steps the compiled tracer is given (a bound beyond
# any line's: more than any run could take).
STEP_BOUND = 2.0 ** 62

FIELDS = ("north_lat", "north_lon", "north_height", "south_lat", "south_lon", "south_height",
          "apex_lat", "apex_lon", "apex_height", "north_length", "south_length", "status")


class Trace(collections.namedtuple("Trace", FIELDS)):
    """A traced field line: its north and south end points (lat, lon
    degrees, height km), its apex (the point of greatest height above the
    WGS84 ellipsoid), the arc lengths (km) from the start to each end, and
    its status (int8, TRACE_STATUS)."""
    __slots__ = ()


class Path(collections.namedtuple("Path", "lat lon height s")):
    """The points of one field line from its south end to its north end:
    lat, lon (degrees), height (km) and the arc length s (km) from the
    south end."""
    __slots__ = ()


class Follow(collections.namedtuple("Follow", "lat lon height length status")):
    """A field line followed one way: its end (lat, lon degrees, height km,
    as the inputs are read), the arc length (km) from the start to it, and
    the status (int8, TRACE_STATUS)."""
    __slots__ = ()


class Apex(collections.namedtuple("Apex", "lat lon height status")):
    """The apex of a field line: its geodetic lat, lon (degrees) and height
    (km) above the ellipsoid (WGS84), and the status (int8, TRACE_STATUS)."""
    __slots__ = ()


def _checked(time, lat, lon, height, stop_height, chosen, geocentric, invalid):
    """The broadcast inputs as flat float64 arrays (years, lat, lon, height,
    stop), their shape, and where a point is refused (bad input): a time
    out of the model's range, a position as field refuses it, a stop
    height not finite or within the core.  With invalid="raise" a refused
    point raises ValueError (as elements does)."""
    if invalid not in ("raise", "nan"):
        raise ValueError("invalid must be 'raise' or 'nan', not %r" % (invalid,))
    arrays = [_time.years_of(time)] + [_inputs.float_array(a, name) for a, name in
                                       ((lat, "lat"), (lon, "lon"), (height, "height"))]
    stop = arrays[3] if stop_height is None else _inputs.float_array(stop_height, "stop_height")
    shape = numpy.broadcast(*(arrays + [stop])).shape
    points = _inputs.Points(chosen, shape, None, invalid)
    _inputs.check_dates(points, arrays[0], times=True)
    years, lat, lon, height = arrays
    colat = numpy.subtract(90.0, lat, dtype=numpy.float64)
    refused = _inputs.check_positions(points, ("lat", lat, -90.0, 90.0), colat, ("height", height),
                                   ("lon", lon), geocentric)
    stop_refused = _checks.refused_positions(colat, stop, lon, geocentric, _checks.WGS84_ELLIPSOID)
    if invalid == "raise" and stop_refused.any():
        points.refuse("stop heights must be finite and outside the core (%.1f km from the centre)"
                      % _checks.CORE_RADIUS, stop_refused,
                      lambda shown, index: "at index %s with stop_height %r"
                      % (shown, float(numpy.broadcast_to(stop, shape)[index])))
    with numpy.errstate(invalid="ignore"):
        bad = ~((years >= chosen.dates[0]) & (years <= chosen.dates[1])) | stop_refused
    if refused is not None:
        bad = bad | refused
    flat = [numpy.array(numpy.broadcast_to(a, shape), dtype=numpy.float64).ravel()
            for a in (years, lat, lon, height, stop)]
    return flat, shape, numpy.broadcast_to(bad, shape).ravel()


def _settings(geocentric, tolerance, max_steps, ellipsoid=None):
    """The compiled tracer's settings: (geocentric, tolerance km, max_steps,
    a km, f), tolerance and max_steps checked."""
    tolerance = TOLERANCE if tolerance is None else float(tolerance)
    if not tolerance > 0.0:
        raise ValueError("tolerance must be a positive number of km, not %r" % (tolerance,))
    a, f = (WGS84_A, WGS84_F) if ellipsoid is None else (float(ellipsoid[0]), float(ellipsoid[1]))
    if not (0.0 < a < float("inf") and 0.0 <= f < 1.0):
        raise ValueError("ellipsoid must be (a km, finite and > 0, flattening 0 <= f < 1), not %r"
                         % (ellipsoid,))
    return (bool(geocentric), tolerance, _step_bound(max_steps), a, f)


def _step_bound(max_steps):
    """max_steps as the whole number of attempted steps after which a line
    is given up (a line gives up at the first count >= max_steps: its
    ceiling), within +-STEP_BOUND; a value that is not a number is refused."""
    try:
        bound = float(max_steps)
    except OverflowError:   # an integer beyond a double's range
        bound = float("inf") if max_steps > 0 else float("-inf")
    except (TypeError, ValueError):
        bound = float("nan")
    if bound != bound:
        raise ValueError("max_steps must be a number of steps, not %r" % (max_steps,))
    return int(math.ceil(max(-STEP_BOUND, min(STEP_BOUND, bound))))


def _cut(count, threads):
    """Slices that cut count points into pieces: of PIECE_POINTS for one
    thread, else each the points left over SHARES_LEFT * threads, within
    SMALLEST_PIECE and PIECE_POINTS: a piece's results depend on its points
    alone, not on the cut."""
    pieces, start = [], 0
    while start < count:
        size = PIECE_POINTS if threads == 1 else max(
            SMALLEST_PIECE, min(PIECE_POINTS, -(-(count - start) // (threads * SHARES_LEFT))))
        pieces.append(slice(start, min(count, start + size)))
        start += size
    return pieces


def _outputs(count, columns):
    """The outputs of count points: columns float64 arrays and the int8 status."""
    return [numpy.empty(count) for _ in range(columns)] + [numpy.empty(count, dtype=numpy.int8)]


def _traced_piece(entry, ufunc, settings, inputs, bad, outputs, piece):
    """entry over the piece's points not bad, into the piece of the
    outputs (columns, then status): NaN and TRACE_BAD_INPUT at the bad."""
    refused = bad[piece]
    if not refused.any():
        entry(ufunc, settings, tuple(a[piece] for a in inputs),
              tuple(o[piece] for o in outputs[:-1]), outputs[-1][piece])
        return
    kept = ~refused
    found = _outputs(int(numpy.count_nonzero(kept)), len(outputs) - 1)
    if len(found[-1]):
        entry(ufunc, settings, tuple(numpy.ascontiguousarray(a[piece][kept]) for a in inputs),
              tuple(found[:-1]), found[-1])
    for whole, part in zip(outputs, found):
        whole[piece][kept] = part
    for column in outputs[:-1]:
        column[piece][refused] = numpy.nan
    outputs[-1][piece][refused] = TRACE_BAD_INPUT


def _traced(entry, chosen, settings, inputs, bad, columns, threads):
    """entry (_tellusyn_array._trace_points, _follow_points or _apex_points)
    over the points of the flat inputs not bad: its columns (that many
    float64 arrays) and the int8 status, NaN and TRACE_BAD_INPUT at the bad
    points; in pieces (_cut), on threads where there are several."""
    ufunc = chosen.ufuncs[(False, True)]
    outputs = _outputs(len(bad), columns)
    _threads._share(lambda piece: _traced_piece(entry, ufunc, settings, inputs, bad, outputs, piece),
           _cut(len(bad), threads), threads)
    return outputs


def _shaped(outputs, shape, kind):
    """The flat outputs (columns, then status) in the broadcast shape as a
    kind; floats and an int for a scalar."""
    if shape == ():
        return kind(*([float(o[0]) for o in outputs[:-1]] + [int(outputs[-1][0])]))
    return kind(*[o.reshape(shape) for o in outputs])


def trace(time, lat, lon, height=0.0, model="igrf14", stop_height=None, tolerance=None,
          geocentric=False, invalid="raise", threads=None, max_steps=MAX_STEPS):
    """The field line of the model's internal field through each point.

    t = trace(time, lat, lon, height=0.0, model="igrf14", stop_height=None,
              tolerance=None, geocentric=False, invalid="raise",
              threads=None, max_steps=MAX_STEPS)

    time, lat, lon, height (and model, geocentric, invalid, threads) as
    elements takes them: any time decimal_year reads; geodetic latitude
    and height above WGS84 (km), or with geocentric=True geocentric
    latitude and the distance from the Earth's centre; east longitude;
    broadcast together.  The line is the main field's (the model's
    internal sources only; no external field), at the time given, followed
    in both directions to where it crosses the stop surface: stop_height
    above WGS84 (with geocentric=True the sphere of that radius), by
    default the start's own height (the conjugate point); it broadcasts
    with the points.  The north end is the one reached along +B (the field
    points from the southern hemisphere to the northern); a start on the
    stop surface is itself the end in the direction going down (length 0).

    Returns a Trace of arrays of the broadcast shape (floats and an int for
    scalars): north_lat, north_lon, north_height, south_lat, south_lon,
    south_height (degrees, km, as the inputs are read), apex_lat, apex_lon
    (likewise) and apex_height (km above WGS84, always): the highest point
    above WGS84 along the line; north_length, south_length, the arc
    lengths (km) from the start; status (int8, TRACE_STATUS: 0 ok,
    1 escaped beyond 100 Earth radii of 6371.2 km, 2 more than max_steps
    attempted steps in a direction, 3 the start below the stop surface,
    4 bad input, with invalid="nan").  Where status is not 0, every other
    result is NaN.  tolerance (km, default TOLERANCE = 1e-3) bounds each
    step's local error; docs/field-lines.md gives the method.
    """
    chosen = _inputs.model_of(model)
    flat, shape, bad = _checked(time, lat, lon, height, stop_height, chosen, geocentric, invalid)
    settings = _settings(geocentric, tolerance, max_steps)
    return _shaped(_traced(_tellusyn_array._trace_points, chosen, settings, flat, bad, len(FIELDS) - 1,
                           _thread_count(threads)), shape, Trace)


def trace_path(time, lat, lon, height=0.0, model="igrf14", stop_height=None, tolerance=None,
               geocentric=False, max_steps=MAX_STEPS):
    """The points of the field line through one start point, from its
    south end to its north end, for plots.

    p = trace_path(time, lat, lon, height=0.0, model="igrf14",
                   stop_height=None, tolerance=None, geocentric=False,
                   max_steps=MAX_STEPS)

    The arguments as trace takes them, for one point (scalars).  Returns a
    Path of four arrays: lat, lon, height (as the inputs are read) and s,
    the arc length (km) from the south end, at the end of each step
    accepted, the start and the two ends.  A line that cannot be followed
    (trace's status not 0) raises ValueError naming its status.
    """
    chosen = _inputs.model_of(model)
    flat, shape, bad = _checked(time, lat, lon, height, stop_height, chosen, geocentric, "raise")
    if shape != ():
        raise ValueError("trace_path: one start point (scalars), not points of the shape %s" % (shape,))
    settings = _settings(geocentric, tolerance, max_steps)
    status, lat, lon, height, s = _tellusyn_array._trace_path(
        chosen.ufuncs[(False, True)], settings, *[float(a[0]) for a in flat])
    if status != TRACE_OK:
        raise ValueError("trace_path: the line could not be followed: %s" % TRACE_STATUS[status])
    return Path(*[numpy.array(a, dtype=numpy.float64) for a in (lat, lon, height, s)])


def _sigmas(sigma, shape):
    """follow's sigma (+1, -1, an array of them, or "down") as the compiled
    tracer's flat float64 (+1, -1, or 0 for "down")."""
    refused = ValueError("sigma must be +1, -1 or 'down', not %r" % (sigma,))
    if isinstance(sigma, (str, type(u""))):
        if sigma != "down":
            raise refused
        return numpy.zeros(int(numpy.prod(shape)))
    try:
        values = numpy.asarray(sigma, dtype=numpy.float64)
    except (TypeError, ValueError):
        raise refused
    if not numpy.isin(values, (1.0, -1.0)).all():
        raise refused
    return numpy.array(numpy.broadcast_to(values, shape), dtype=numpy.float64).ravel()


def follow(time, lat, lon, height=0.0, model="igrf14", sigma="down", stop_height=0.0, tolerance=None,
           geocentric=False, invalid="raise", threads=None, max_steps=MAX_STEPS):
    """The field line through each point, followed one way only.

    f = follow(time, lat, lon, height=0.0, model="igrf14", sigma="down",
               stop_height=0.0, tolerance=None, geocentric=False,
               invalid="raise", threads=None, max_steps=MAX_STEPS)

    The arguments as trace takes them; sigma the direction of each line:
    +1 along B (trace's north half), -1 against it (its south half), an
    array of them broadcast with the points, or "down": the direction in
    which the height (with geocentric=True the distance from the centre)
    falls at the start (+1 where it neither rises nor falls).  Each line is
    followed as the matching half of trace follows it, to the same end by
    the same steps, to where it crosses the stop surface (stop_height,
    default 0: the ellipsoid, or with geocentric=True the sphere of that
    radius).  Returns a Follow of arrays of the broadcast shape (floats and
    an int for scalars): the end's lat, lon, height (as the inputs are
    read; the start as given where the length is 0), length (km, the arc
    length from the start) and status (TRACE_STATUS: 0 to 4); where it is
    not 0 the others are NaN.
    """
    chosen = _inputs.model_of(model)
    flat, shape, bad = _checked(time, lat, lon, height, stop_height, chosen, geocentric, invalid)
    directions = _sigmas(sigma, shape)
    settings = _settings(geocentric, tolerance, max_steps)
    return _shaped(_traced(_tellusyn_array._follow_points, chosen, settings, flat + [directions], bad,
                           len(Follow._fields) - 1, _thread_count(threads)), shape, Follow)


def apex(time, lat, lon, height=0.0, model="igrf14", tolerance=None, geocentric=False,
         invalid="raise", threads=None, max_steps=MAX_STEPS, ellipsoid=None):
    """The apex of the field line through each point, alone.

    a = apex(time, lat, lon, height=0.0, model="igrf14", tolerance=None,
             geocentric=False, invalid="raise", threads=None,
             max_steps=MAX_STEPS)

    The arguments as trace takes them.  The line is followed only in the
    direction in which the height above the ellipsoid rises at the start,
    to the first maximum of that height, found as trace finds its apex (a
    start whose height neither rises nor falls is its own apex): about half
    the work of trace.  Returns an Apex of arrays of the broadcast shape
    (floats and an int for scalars): the apex's geodetic lat, lon (degrees)
    and height above the ellipsoid (km), whatever geocentric says, and the
    status (TRACE_STATUS: 0, 1, 2 or 4); where it is not 0 the others are
    NaN.  ellipsoid (private): (a km, flattening f) of the ellipsoid the
    heights (the input's, with geocentric=False, and the apex's) and the
    geodetic latitudes are measured on; None for WGS84.
    """
    chosen = _inputs.model_of(model)
    flat, shape, bad = _checked(time, lat, lon, height, None, chosen, geocentric, invalid)
    settings = _settings(geocentric, tolerance, max_steps, ellipsoid)
    return _shaped(_traced(_tellusyn_array._apex_points, chosen, settings, flat[:4], bad,
                           len(Apex._fields) - 1, _thread_count(threads)), shape, Apex)
