"""The Earth's main magnetic field at many points in one call.

    x, y, z, f = tellusyn_array.field(date, alt, colat, elong, model="igrf14")
    d, i, h = tellusyn_array.dih(x, y, z)
    wmm = tellusyn_array.model("wmm2025")
    mine = tellusyn_array.load_model("igrf15coeffs.txt")

field evaluates a main-field model at every point of its inputs, which
broadcast together as NumPy's rules say, on every core the process may
use.  The built-in models (MODELS) are the IGRF generations 12, 13 and 14
and the World Magnetic Models WMM2025 and WMMHR2025; load_model reads
any other from its coefficient file (an IGRF coefficient table or a NOAA
.COF file), and the model it returns serves wherever a name does.  For an
IGRF generation each element is, to the bit, what the generation's native
routine (igrf12syn_, igrf13syn_, igrf14syn_; for IGRF-12 also
tellusyn.igrf12syn) gives for the same six values; for a World Magnetic
Model, what the plain transcription of its synthesis gives.  Nothing is
ever printed: a date out of the model's range, or a position out of range
(a colatitude outside [0, 180], a latitude outside [-90, 90], NaN or
infinite, or nearer the Earth's centre than its core's 3480 km: module
tellusyn_array._checks) raises ValueError naming the first (or gives NaN, with
invalid="nan"); dates in the extrapolation years draw one
ExtrapolationWarning per call, and heights outside a World Magnetic
Model's published range one HeightRangeWarning.  __version__ is the
release.

The ufuncs behind field, four per model (main field or secular
variation, geodetic or geocentric position), are each model's ufuncs, and
for the built-in ones also in ufuncs, keyed by (model, sv, geocentric);
dask arrays given to field are evaluated block by block, and field serves
xarray.apply_ufunc directly.

    e = tellusyn_array.elements("2026-12-21", 40.0, -105.27, 1.65, model="wmm2025")
    years = tellusyn_array.decimal_year(numpy.datetime64("2026-12-21T06:00"))

elements gives the seven elements of the field (X, Y, Z, H, F, I, D) and
their yearly rates, and the grid variation, at geodetic (or geocentric)
latitudes, longitudes and heights, from field's main field and secular
variation at the same points (_elements derives them); its
times are those decimal_year reads (_time): datetime64,
datetime, date, pandas timestamps, ISO 8601 text or decimal years, turned
into the fraction of their year elapsed, exactly.  Given xarray.DataArrays
it returns an xarray.Dataset, lazy where they are chunked with Dask.
"""
from __future__ import division

import warnings

import numpy

import _tellusyn_array
import _tellusyn_files
import _tellusyn_models
from tellusyn_array import _checks
from tellusyn_array import _elements
from tellusyn_array import _time
from tellusyn_array._overlap import _outputs, _unshared
from tellusyn_array._threads import _run, _thread_count, _weight
from tellusyn_array._version import __version__

__all__ = ["field", "dih", "model", "load_model", "Model", "ufuncs", "MODELS",
           "ExtrapolationWarning", "HeightRangeWarning", "elements", "Elements", "decimal_year",
           "CompassZoneWarning"]

# The kinds of call: (sv, geocentric), in the order of each model's ufuncs.
_KINDS = ((False, False), (False, True), (True, False), (True, True))
_SUFFIXES = ("main_geodetic", "main_geocentric", "sv_geodetic", "sv_geocentric")


class Model(object):
    """A main-field model, built in (model(name)) or read from its
    coefficient file (load_model(path)):

    name        the name it goes by ("igrf14", "wmm2025", ...)
    kind        "igrf": 5-yearly epochs, coefficients held in single
                precision, secular variation after the last epoch; or
                "wmm": one epoch with linear secular variation,
                coefficients held as doubles
    degree      the main field's (largest) degree
    sv_degree   the secular variation's degree
    epochs      the main-field epochs, decimal years
    dates       (first, last) date accepted, both included
    warn_date   later dates draw ExtrapolationWarning (for a model without
                extrapolation years, the last date accepted)
    heights     (low, high), km above the WGS84 ellipsoid: the heights the
                model is published for, outside which HeightRangeWarning is
                drawn; None for an IGRF generation (no such range)
    ellipsoid   the ellipsoid of its geodetic conversion, as
                _checks takes it (IGRF_ELLIPSOID, WGS84_ELLIPSOID)
    sha256      the sha256 of its coefficient file
    uncertainty its error model, the global one-sigma uncertainties its
                publisher gives (data/uncertainties.txt): {"X", "Y", "Z",
                "H", "F": nT, "I": degrees, "D": (c0, c1), for
                sqrt(c0^2 + (c1 / H)^2) degrees, H in nT}; None for a
                model without one (every IGRF generation, and a loaded
                file unless it is byte for byte a built-in model's file,
                known by its sha256)
    path        the file it was read from (None for a built-in model)
    ufuncs      {(sv, geocentric): the ufunc (date, alt, colat, elong) ->
                (x, y, z, f)}

    Models pickle by value: a loaded model needs no file where it is
    unpickled (on a Dask worker, say).
    """

    def __init__(self, description, ufuncs):
        self.__dict__.update(description)
        self.ufuncs = dict(zip(_KINDS, ufuncs))

    def _describe(self):
        return dict((key, value) for key, value in self.__dict__.items()
                    if key not in ("ufuncs", "_arrays"))

    def __repr__(self):
        degrees = ("degree %d" % self.degree if self.degree_from is None else
                   "degree %d from %.1f (%d before)" % (self.degree, self.degree_from,
                                                        self.early_degree))
        warn = ("warns after %.1f" % self.warn_date if self.warn_date < self.dates[1]
                else "no extrapolation years")
        epochs = ("epoch %.1f" % self.epochs[0] if len(self.epochs) == 1 else
                  "epochs %.1f to %.1f" % (self.epochs[0], self.epochs[-1]))
        heights = "" if self.heights is None else ", heights %.1f to %.1f km" % self.heights
        return ("<tellusyn_array.Model %r: %s, %s, secular variation degree %d, %s, dates %.1f "
                "to %.1f, %s%s, sha256 %s%s>"
                % (self.name, self.kind.upper(), degrees, self.sv_degree, epochs, self.dates[0],
                   self.dates[1], warn, heights, self.sha256,
                   "" if self.path is None else ", from %s" % (self.path,)))

    def __reduce__(self):
        if self.path is None and _BUILTIN.get(self.name) is self:
            return (model, (self.name,))
        return (_rebuild, (self._describe(), self._arrays))


def _rebuild(description, arrays):
    """A loaded model from its description and coefficients (unpickling)."""
    return _made(description, arrays)


def _made(description, arrays):
    """The Model of description, its ufuncs made from its coefficients."""
    name = description["name"]
    if description["kind"] == "igrf":
        ufuncs = _tellusyn_array.igrf_model(name, arrays["table"], description["epochs"][-1],
                                            description["dates"][0], description["dates"][1],
                                            description["warn_date"])
    else:
        ufuncs = _tellusyn_array.wmm_model(name, description["degree"], description["sv_degree"],
                                           description["epochs"][0], arrays["g"], arrays["h"],
                                           arrays["gdot"], arrays["hdot"], description["dates"][0],
                                           description["dates"][1])
    made = Model(description, ufuncs)
    made._arrays = arrays
    return made


# The ellipsoid of each kind's geodetic conversion.
_ELLIPSOIDS = {"igrf": _checks.IGRF_ELLIPSOID, "wmm": _checks.WGS84_ELLIPSOID}


def _description(described, name, sha256, path):
    """A Model's description: described (kind, degrees, epochs, dates,
    warn_date, heights: _tellusyn_models.description's, or the registry's
    of a built-in model), and its name, ellipsoid, sha256, error model (the
    registry's for a file it accepts for a built-in model) and file."""
    description = dict((key, value) for key, value in described.items()
                       if key not in ("file", "sha256s"))
    description.update(name=name, ellipsoid=_ELLIPSOIDS[described["kind"]], sha256=sha256, path=path,
                       uncertainty=_uncertainty_of(sha256))
    return description


def _uncertainty_of(sha256):
    """The error model of the built-in model whose file has that sha256 (any
    the registry accepts for it), as a new dict; None for any other."""
    for entry in _tellusyn_array.registry.values():
        if sha256 in entry["sha256s"] and entry["uncertainty"] is not None:
            return dict(entry["uncertainty"])
    return None


# The built-in models, as the model's registry describes them
# (model/tables/registry.h, generated from the published files).
_BUILTIN_DESCRIPTIONS = dict((name, _description(entry, name, entry["sha256"], None))
                             for name, entry in _tellusyn_array.registry.items())
_BUILTIN = dict((name, Model(description,
                             [getattr(_tellusyn_array, "%s_%s" % (name, suffix)) for suffix in _SUFFIXES]))
                for name, description in _BUILTIN_DESCRIPTIONS.items())

# The built-in models' names, and their ufuncs: (model, sv, geocentric) ->
# the ufunc (date, alt, colat, elong) -> (x, y, z, f).
MODELS = tuple(sorted(_BUILTIN))
ufuncs = dict(((name, sv, geocentric), _BUILTIN[name].ufuncs[(sv, geocentric)])
              for name in MODELS for sv, geocentric in _KINDS)


def model(name):
    """The built-in model of that name (one of MODELS), as a Model."""
    try:
        return _BUILTIN[name]
    except (KeyError, TypeError):
        raise ValueError("unknown model %r: the models are %s" % (name, ", ".join(map(repr, MODELS))))


def load_model(path, name=None):
    """The model of a coefficient file, as a Model that field (and every
    function taking model=) accepts as it does a built-in model's name.

    path is an IGRF coefficient table (as igrf14coeffs.txt: 5-yearly
    epochs from 1900.0, degree 10 up to 1995.0 and 13 from 2000.0, and the
    secular variation after the last epoch; a later generation with more
    epochs serves as well) or a NOAA .COF file (as WMM2025.COF: one epoch,
    linear secular variation, any degree up to 1000); which one is told by
    its content.  name defaults to the one the file gives (igrf14,
    wmm2025, ...).  A file loaded from the IGRF format gives, to the bit,
    what the built-in generation of the same coefficients gives.  A file
    that cannot be read or is not a valid table of either format raises
    ValueError naming the file and the line.
    """
    if name is not None and not (isinstance(name, str) and name and "\0" not in name):
        raise TypeError("load_model: name must be a non-empty str, not %r" % (name,))
    c = _tellusyn_files.read_coefficients(path)
    name = name or c.name
    description = _description(_tellusyn_models.description(c), name, c.sha256, c.path)
    if c.kind == "igrf":
        arrays = dict(table=c.table)
    else:
        arrays = dict(g=c.g, h=c.h, gdot=c.gdot, hdot=c.hdot)
    return _made(description, arrays)


def _model_of(which):
    """The Model a model= argument names."""
    if isinstance(which, Model):
        return which
    return model(which)


class ExtrapolationWarning(UserWarning):
    """Dates after the last year a generation is intended for: the field is
    extrapolated with its secular variation."""


class HeightRangeWarning(UserWarning):
    """Heights outside the range a model is published for (Model.heights:
    WMM2025 and WMMHR2025, -1 km to 850 km above the WGS84 ellipsoid),
    where its accuracy is not known."""


def field(date, alt, colat, elong, model="igrf14", sv=False, geocentric=False, invalid="raise",
          threads=None, out=None):
    """x, y, z, f = field(date, alt, colat, elong, model="igrf14", sv=False,
                          geocentric=False, invalid="raise", threads=None, out=None)

    The geomagnetic main field of a model at every point of the inputs,
    which broadcast together as NumPy's rules say:

    date   decimal year (e.g. 2026.97)
    alt    km: height above the WGS84 spheroid, or with geocentric=True the
           distance from the Earth's centre
    colat  degrees: colatitude (90 - latitude), geodetic or geocentric
    elong  degrees: east longitude

    model is the name of a built-in model (MODELS: "igrf12", "igrf13",
    "igrf14", "wmm2025", "wmmhr2025") or a Model (load_model); sv=True
    gives the secular variation (nT/year) instead of the main field (nT).  Returns four
    float64 arrays of the broadcast shape, x north, y east, z down (with
    respect to the spheroid's normal, or with geocentric=True the radial
    direction) and f = sqrt(x^2 + y^2 + z^2); four floats when every input
    is a scalar.  out= takes four float64 arrays of that shape to write into.

    A date outside the model's range, or not a number, raises ValueError
    before any work is done, and so does a position refused: a colatitude
    outside [0, 180], an input NaN or infinite, or a point nearer the
    Earth's centre than 3480 km (the radius of its core; for a geodetic
    position, by the model's own conversion, and a height beyond the
    centre along the normal too); the message names the rule, the count
    and the first point refused, its index (in the whole array, for dask
    arrays), the argument and its value.  With invalid="nan" those points
    are NaN instead, and no work is done for them.  Dates in the model's
    extrapolation years draw one ExtrapolationWarning per call, and
    heights outside the model's published range (Model.heights: -1 km to
    850 km for the World Magnetic Models) one HeightRangeWarning.  pandas
    Series as inputs (all of one index) give four Series on it.

    threads=None uses every core the process may use, threads=1 the
    calling thread alone; the results do not depend on it.  threads is
    None or an integer of at least 1: anything else raises TypeError (a
    bool too) or ValueError.

    The arrays of out= may share memory with the inputs, in any layout:
    the results are those of the ufunc called once, as though every input
    were read before any result is written (field copies an input that
    overlaps an output other than element for element).  Arrays of out=
    that share memory with one another, or with themselves, raise
    ValueError before any work is done.
    """
    inputs = (date, alt, colat, elong)
    keywords = dict(model=model, sv=sv, geocentric=geocentric, invalid=invalid, threads=threads,
                    out=out)
    if any(_is_pandas(a) for a in inputs):
        index = _pandas_index(inputs, ("date", "alt", "colat", "elong"))
        results = _field([_values_of(a) for a in inputs], origin=None, **keywords)
        return tuple(_series(r, index, name) for r, name in zip(results, "xyzf"))
    return _field(inputs, origin=None, **keywords)


def _field(inputs, model, sv, geocentric, invalid, threads, out, origin):
    """field of the four inputs; origin, for a block of dask arrays, is the
    index of its first point in the whole array (None otherwise)."""
    chosen = _model_of(model)
    if invalid not in ("raise", "nan"):
        raise ValueError("invalid must be 'raise' or 'nan', not %r" % (invalid,))
    count = _thread_count(threads)
    ufunc = chosen.ufuncs[(bool(sv), bool(geocentric))]
    if any(_is_dask(a) for a in inputs):
        if out is not None:
            raise TypeError("out: dask arrays are computed block by block, into arrays of their own")
        return _field_of_dask_arrays(inputs, dict(model=model, sv=sv, geocentric=geocentric,
                                                  invalid=invalid, threads=threads))
    arrays = [_float_array(a, name) for a, name in zip(inputs, ("date", "alt", "colat", "elong"))]
    shape = numpy.broadcast(*arrays).shape
    points = _Points(chosen, shape, origin, invalid)
    _check_dates(points, arrays[0])
    date, alt, colat, elong = arrays
    refused = _check_positions(points, ("colat", colat) + _checks.COLATITUDES, colat,
                               ("alt", alt), ("elong", elong), geocentric)
    _warn_of_heights(points, colat, alt, geocentric, refused)
    if refused is not None:
        arrays[0] = _undated(date, refused, shape)
    outputs = _outputs(out, shape)
    if out is not None:
        arrays = _unshared(arrays, outputs, shape)
    _run(ufunc, arrays, outputs, shape, count, _weight(chosen, sv))
    if out is None and shape == ():
        return tuple(float(o) for o in outputs)
    return tuple(outputs)


def dih(x, y, z):
    """d, i, h = dih(x, y, z)

    The declination d (degrees east of north), the inclination i (degrees
    below the horizontal) and the horizontal intensity h (nT, or nT/year)
    of field components x, y, z:

        h = sqrt(x^2 + y^2),  d = atan2(y, x),  i = atan2(z, h)

    Arrays of the broadcast shape, or three floats for scalar inputs.
    """
    x, y, z = (numpy.asarray(a, dtype=numpy.float64) for a in (x, y, z))
    h = numpy.hypot(x, y)
    d = numpy.degrees(numpy.arctan2(y, x))
    i = numpy.degrees(numpy.arctan2(z, h))
    if x.ndim == y.ndim == z.ndim == 0:
        return float(d), float(i), float(h)
    return d, i, h


def _is_dask(a):
    module = type(a).__module__ or ""
    return module.split(".")[0] == "dask" and hasattr(a, "chunks")


def _of_dask_blocks(function, inputs, count, keywords):
    """function (_field or _elements_at) of four dask arrays, lazily, block by
    block: count dask arrays of the inputs' broadcast shape and blocks.
    Each block is given the index of its first point in the whole array,
    which the errors it raises name."""
    import dask.array
    # broadcast first, so that every input has the same blocks
    arrays = dask.array.broadcast_arrays(*[dask.array.asarray(a) for a in inputs])

    def block(a, b, c, d, block_info=None):   # dask gives block_info to a function that names it
        origin = tuple(start for start, _ in block_info[0]["array-location"])
        results = function((a, b, c, d), origin=origin, **keywords)
        stacked = numpy.empty((count,) + numpy.shape(results[0]))
        for k, result in enumerate(results):
            stacked[k] = result
        return stacked
    stacked = dask.array.map_blocks(block, *arrays, new_axis=0, chunks=((count,),) + arrays[0].chunks,
                                    dtype=numpy.float64, meta=numpy.empty((0,) * (arrays[0].ndim + 1)))
    return tuple(stacked[k] for k in range(count))


def _field_of_dask_arrays(inputs, keywords):
    """field over dask arrays: lazily, block by block."""
    return _of_dask_blocks(_field, inputs, 4, dict(keywords, out=None))


def _float_array(a, name):
    """a as an array whose values cast safely to float64."""
    array = numpy.asarray(a)
    if not numpy.can_cast(array.dtype, numpy.float64, "safe"):
        raise TypeError("%s: values of dtype %s do not cast safely to float64" % (name, array.dtype))
    return array


class _Points(object):
    """The points of one call, for its checks: the model, the broadcast
    shape, the index of the first point in the whole array (origin, for a
    block of dask arrays; else None) and what refused points become
    (invalid)."""

    def __init__(self, chosen, shape, origin, invalid):
        self.model, self.shape, self.origin, self.invalid = chosen, shape, origin, invalid
        self.count = int(numpy.prod(shape))

    def counted(self, selected):
        """How many points a boolean array (broadcast to the shape) selects."""
        return numpy.count_nonzero(numpy.broadcast_to(selected, self.shape)) if selected.any() else 0

    def first(self, selected):
        """The index of the first point selected, as a tuple (in the whole
        array, for a block of dask arrays), and the one in the call."""
        at = int(numpy.argmax(numpy.broadcast_to(selected, self.shape).ravel()))
        index = tuple(int(i) for i in numpy.unravel_index(at, self.shape)) if self.shape else ()
        shown = index if self.origin is None else tuple(i + o for i, o in zip(index, self.origin))
        return shown, index

    def refuse(self, rule, refused, text):
        """Raise the ValueError of refused points: the rule they break, how
        many they are, and text (a format of the first's whole index)."""
        shown, index = self.first(refused)
        of = ("%d points" % self.count if self.origin is None else
              "the %d points of the block at index %s" % (self.count, self.origin))
        raise ValueError("%s: %s; %d of %s are refused, the first %s"
                         % (self.model.name, rule, self.counted(refused), of, text(shown, index)))


def _check_dates(points, date, times=False):
    """Refuse dates out of range (unless invalid="nan"), and warn of dates
    in the extrapolation years, counted over the broadcast points.  With
    times=True, NaN dates are times that are none (NaT)."""
    model = points.model
    low, high = model.dates
    with numpy.errstate(invalid="ignore"):
        refused = ~((date >= low) & (date <= high))    # NaN dates too
    extrapolated = _extrapolated(model, date)
    if points.invalid == "raise" and refused.any():
        def text(shown, index):
            value = float(numpy.broadcast_to(date, points.shape)[index])
            if times and value != value:
                return "at index %s, whose time is not a time" % (shown,)
            return "at index %s with date %r" % (shown, value)
        points.refuse("dates must be within %.1f to %.1f" % (low, high), refused, text)
    count = points.counted(extrapolated)
    if count:
        warnings.warn(ExtrapolationWarning(
            "%s is intended for use up to %.1f: %d of %d points are dated after it, where the "
            "field is extrapolated and may be of reduced accuracy" % (model.name, model.warn_date, count,
                                                                      points.count)),
            stacklevel=4)


def _extrapolated(chosen, date):
    """Where the decimal years date are in the model's extrapolation years
    (after Model.warn_date, up to the last date accepted), as a boolean
    array; NaN is not."""
    with numpy.errstate(invalid="ignore"):
        return (date > chosen.warn_date) & (date <= chosen.dates[1])


def _check_positions(points, angle, colat, alt, elong, geocentric):
    """The refused positions (_checks.refused_positions) as a
    boolean array of the broadcast shape, or None where none is: with
    invalid="raise", a ValueError naming the first.  angle is (name,
    values, low, high) of the latitude or colatitude given (for a latitude,
    colat is 90 - it); alt and elong are (name, values)."""
    chosen = points.model
    name, values, low, high = angle
    refused = _checks.refused_positions(colat, alt[1], elong[1], geocentric, chosen.ellipsoid)
    if name != "colat":   # the latitude's own bounds: 90 - lat rounds some just beyond to 0 or 180
        with numpy.errstate(invalid="ignore"):
            beyond = ~((values >= low) & (values <= high))
        if beyond.any():
            refused |= beyond
    if not refused.any():
        return None
    if points.invalid == "nan":
        return refused

    def at(index, a):
        return float(numpy.broadcast_to(a, points.shape)[index])

    def rule_and_text(index):
        given = at(index, values)
        if not low <= given <= high:
            return "%s must be within %.1f to %.1f" % (name, low, high), name, given, ""
        for what, a in (elong, alt):
            if not numpy.isfinite(at(index, a)):
                return "%s must be finite" % what, what, at(index, a), ""
        where = ""
        if not geocentric:
            r, behind = _checks.centre_distance(at(index, colat), at(index, alt[1]), False,
                                                         chosen.ellipsoid)
            where = (", %s km from the centre" % _checks.shown_outside(
                r, _checks.CORE_RADIUS, numpy.inf) if not r >= _checks.CORE_RADIUS
                else ", beyond the centre along the normal")
        return ("points must be at least %.1f km from the Earth's centre (the radius of its core)"
                % _checks.CORE_RADIUS, alt[0], at(index, alt[1]), where)
    rule, what, value, where = rule_and_text(points.first(refused)[1])
    points.refuse(rule, refused, lambda shown, _: "at index %s with %s %r%s" % (shown, what, value, where))


def _warn_of_heights(points, colat, alt, geocentric, refused):
    """One HeightRangeWarning for the points (not refused) whose height is
    outside the model's published range (Model.heights)."""
    chosen = points.model
    if chosen.heights is None:
        return
    outside = _checks.outside_heights(chosen.heights, colat, alt, geocentric, chosen.ellipsoid)
    if refused is not None and outside.any():
        outside = outside & ~refused
    count = points.counted(outside)
    if count:
        warnings.warn(HeightRangeWarning(
            "%s is intended for heights from %.1f to %.1f km above the WGS84 ellipsoid: %d of %d "
            "points are outside it, where its accuracy is not known"
            % (chosen.name, chosen.heights[0], chosen.heights[1], count, points.count)), stacklevel=4)


def _undated(date, refused, shape):
    """The dates of the broadcast points, NaN where the position is
    refused: the kernel gives NaN for those points without reading their
    positions."""
    dates = numpy.array(numpy.broadcast_to(numpy.asarray(date, dtype=numpy.float64), shape))
    dates[numpy.broadcast_to(refused, shape)] = numpy.nan
    return dates


Elements = _elements.Elements


def decimal_year(time):
    """years = decimal_year(time)

    The decimal year of each time: Y + (t - start of Y) / (start of Y+1 -
    start of Y), for t in the calendar year Y, in UTC, leap years counted,
    no leap seconds (the fraction of its year elapsed, as MATLAB's decyear
    and astropy's decimalyear count it), computed from the time as an
    integer count, exactly, and rounded once to the nearest double.

    time is a numpy.datetime64 (any unit; NaT gives NaN), datetime.datetime
    (naive: UTC; aware: converted to UTC), datetime.date (its midnight
    UTC), pandas Timestamp, DatetimeIndex or Series, ISO 8601 text
    ("2026-12-21", "2026-12-21T06:30:00.25+01:00", ...), a number (a
    decimal year already), or a list, tuple or array of these.  Returns a
    float64 array of the times' shape, or a float for one time.  Text that
    is no such time raises ValueError, any other kind of value TypeError,
    naming the first one refused, its index and its value.
    """
    return _time.decimal_year(time)


class CompassZoneWarning(UserWarning):
    """Points where a World Magnetic Model's horizontal intensity H is
    below 6000 nT: the blackout zone (H < 2000 nT), where a compass is
    unreliable, and the caution zone (2000 nT <= H < 6000 nT)."""


# The zones' bounds on H, nT (NOAA's, for the World Magnetic Model:
# _elements.compass_zones).
BLACKOUT_H = _elements.BLACKOUT_H
CAUTION_H = _elements.CAUTION_H
# The decimal year elements reads times with, for the attributes of its
# xarray results.
DECIMAL_YEAR_CONVENTION = ("Y + (t - start of Y) / (start of Y+1 - start of Y), t in the calendar "
                           "year Y, UTC, leap years counted, no leap seconds")


def elements(time, lat, lon, height=0.0, model="igrf14", geocentric=False, invalid="raise",
             threads=None, uncertainty=False, zones=False, blackout="keep"):
    """X, Y, Z, H, F, I, D, dX, dY, dZ, dH, dF, dI, dD, GV = elements(
            time, lat, lon, height=0.0, model="igrf14", geocentric=False,
            invalid="raise", threads=None, uncertainty=False, zones=False,
            blackout="keep")

    The elements of the geomagnetic field and their rates of change, at
    every point of the inputs, which broadcast together as NumPy's rules
    say:

    time    any time decimal_year reads (datetime64, datetime, date, pandas
            timestamps, ISO 8601 text, decimal years), or arrays of them
    lat     degrees: geodetic latitude, or with geocentric=True geocentric
    lon     degrees: east longitude
    height  km: height above the WGS84 ellipsoid, or with geocentric=True
            the distance from the Earth's centre

    The field is the model's (model as in field) for the main field and
    for the secular variation at colatitude 90 - lat (one double
    subtraction, as field is given it) and the time's decimal year; X, Y, Z
    and F are field's x, y, z and f, to the bit, and dX, dY, dZ its
    secular variation's x, y, z.  The others follow (degrees for angles,
    east and downward positive):

        H = sqrt(X^2 + Y^2),  I = atan2(Z, H),  D = atan2(Y, X)
        dH = (X dX + Y dY) / H,  dF = (X dX + Y dY + Z dZ) / F
        dD = (X dY - Y dX) / H^2 (H^2 = X^2 + Y^2),  dI = (H dZ - Z dH) / F^2
        GV = D - lon north of 55 N, D + lon south of 55 S, brought into
             [-180, 180] by whole turns; NaN between (with geocentric=True,
             the geocentric latitude decides)

    (nT and degrees; the rates per year).  Where H = 0, D, GV, dD, dH and
    dI are NaN, silently.  Returns an Elements named tuple of fifteen
    float64 arrays of the broadcast shape, or of floats when every input is
    a scalar; when any input is an xarray.DataArray, an xarray.Dataset of
    the fifteen (each with its units and long_name), the broadcast
    coordinates kept, the model's name, its file's sha256 and the decimal
    year's convention in its attributes, and lazy where the inputs are
    chunked with Dask (as are dask arrays given, block by block).

    Times out of the model's range (NaT among them: "whose time is not a
    time") raise ValueError, or give NaN with invalid="nan", and so do
    positions as field refuses them, with latitudes outside [-90, 90];
    dates in its extrapolation years draw one ExtrapolationWarning, and
    heights outside the model's published range one HeightRangeWarning.
    pandas Series as inputs (all of one index) give a pandas DataFrame of
    the fifteen columns on that index, with the attributes of the xarray
    Dataset in its attrs.  For a World Magnetic Model, points with H below
    6000 nT draw one CompassZoneWarning, with the counts of the blackout
    zone (H < 2000 nT) and the caution zone (2000 <= H < 6000 nT).  Lazy
    results warn and raise when computed, block by block.  threads as in
    field.

    uncertainty=True adds the one-sigma uncertainties of the model's error
    model (Model.uncertainty), uX, uY, uZ, uH, uF (nT), uI and uD
    (degrees), at every point: the model's constants, and uD =
    sqrt(c0*c0 + (c1/H)*(c1/H)), evaluated as _elements.uncertainties
    says (NaN where H = 0, as D is; all NaN at a point refused with
    invalid="nan"); a model without an error model raises
    ValueError.  The rates have no published uncertainty.  zones=True adds
    zone, each point's compass zone by H as an int8 code
    (_elements.zone_of: 0 none, H >= 6000 nT or NaN; 1 caution, 2000 <=
    H < 6000 nT; 2 blackout, H < 2000 nT), for any model.  blackout="nan"
    (default "keep") makes D, dD, GV and uD NaN in the blackout zone.  The
    result is then the named tuple of _elements.result_class(uncertainty,
    zones): the fifteen, then uX ... uD, then zone; in a Dataset the
    uncertainties carry their units and zone the CF attributes flag_values
    and flag_meanings.
    """
    chosen = _model_of(model)
    if invalid not in ("raise", "nan"):
        raise ValueError("invalid must be 'raise' or 'nan', not %r" % (invalid,))
    if blackout not in ("keep", "nan"):
        raise ValueError("blackout must be 'keep' or 'nan', not %r" % (blackout,))
    if uncertainty and chosen.uncertainty is None:
        raise ValueError("uncertainty: %s has no published error model (only a World Magnetic "
                         "Model's file, byte for byte, has one)" % (chosen.name,))
    inputs = (time, lat, lon, height)
    keywords = dict(model=chosen, geocentric=geocentric, invalid=invalid, threads=threads,
                    uncertainty=bool(uncertainty), zones=bool(zones), blackout=blackout)
    if any(_is_xarray(a) for a in inputs):
        return _elements_of_xarray(inputs, keywords)
    if any(_is_pandas(a) for a in inputs):
        index = _pandas_index(inputs, ("time", "lat", "lon", "height"))
        results = _elements_at([time] + [_values_of(a) for a in inputs[1:]], origin=None, **keywords)
        return _frame(results, index, keywords)
    return _elements_at(inputs, origin=None, **keywords)


def _elements_at(inputs, model, geocentric, invalid, threads, uncertainty, zones, blackout, origin):
    """elements of the four inputs (time, lat, lon, height), model a Model;
    origin as in _field."""
    chosen = model
    result = _elements.result_class(uncertainty, zones)
    if any(_is_dask(a) for a in inputs):
        return _elements_of_dask(inputs, dict(model=model, geocentric=geocentric, invalid=invalid,
                                              threads=threads, uncertainty=uncertainty, zones=zones,
                                              blackout=blackout))
    time, lat, lon, height = inputs
    arrays = [_time.years_of(time)] + [_float_array(a, name) for a, name in
                                                ((height, "height"), (lat, "lat"), (lon, "lon"))]
    shape = numpy.broadcast(*arrays).shape
    points = _Points(chosen, shape, origin, invalid)
    _check_dates(points, arrays[0], times=True)
    years, height, lat, lon = arrays
    colat = numpy.subtract(90.0, lat, dtype=numpy.float64)   # as _ElementsOfPieces takes it
    refused = _check_positions(points, ("lat", lat, -90.0, 90.0), colat, ("height", height),
                               ("lon", lon), geocentric)
    _warn_of_heights(points, colat, height, geocentric, refused)
    if refused is not None:
        arrays[0] = _undated(years, refused, shape)
    outputs = [numpy.empty(shape, dtype=numpy.int8 if name == _elements.ZONE_NAME else numpy.float64)
               for name in result._fields]
    _run(_ElementsOfPieces(chosen, bool(geocentric), uncertainty, zones, blackout), arrays, outputs,
         shape, _thread_count(threads),
         _weight(chosen, False) + _weight(chosen, True))   # the main field's and the rate's
    _warn_of_compass_zones(chosen, outputs[_H])
    if shape == ():
        return result(*(o.item() for o in outputs))
    return result(*outputs)


# The places of H and of the elements blackout="nan" takes away, in the results.
_H = _elements.NAMES.index("H")
_BLACKED_OUT = tuple(_elements.NAMES.index(name) for name in ("D", "dD", "GV"))
_UD = len(_elements.NAMES) + _elements.UNCERTAINTY_NAMES.index("uD")


class _ElementsOfPieces(object):
    """Called by _run as a ufunc is, on each piece of the points: (decimal
    year, height, lat, lon) -> the fifteen elements, and the uncertainties
    and zones if asked for, written into out."""

    def __init__(self, chosen, geocentric, uncertainty, zones, blackout):
        self.main = chosen.ufuncs[(False, geocentric)]
        self.rate = chosen.ufuncs[(True, geocentric)]
        self.uncertainty = chosen.uncertainty if uncertainty else None
        self.zones, self.blackout = zones, blackout == "nan"

    def __call__(self, date, height, lat, lon, out, casting):
        x, y, z, h, f, i, d, dx, dy, dz, dh, df, di, dd, gv = out[:len(_elements.NAMES)]
        colat = numpy.subtract(90.0, lat, dtype=numpy.float64)
        self.main(date, height, colat, lon, out=(x, y, z, f), casting=casting)
        self.rate(date, height, colat, lon, out=(dx, dy, dz, h), casting=casting)   # h: scratch
        _elements.derive(x, y, z, f, dx, dy, dz, lat, lon, (h, i, d, dh, df, di, dd, gv))
        blacked = _BLACKED_OUT
        if self.uncertainty is not None:
            _elements.uncertainties(self.uncertainty, h, out[len(_elements.NAMES):_UD + 1])
            blacked += (_UD,)
        if self.zones:
            _elements.zone_of(h, out[-1])
        if self.blackout:
            with numpy.errstate(invalid="ignore"):
                inside = h < _elements.BLACKOUT_H
            if inside.any():
                for k in blacked:
                    numpy.copyto(out[k], numpy.nan, where=inside)


def _warn_of_compass_zones(chosen, h):
    """One CompassZoneWarning for the points of H (nT) in a World Magnetic
    Model's compass zones (_elements.compass_zones)."""
    blackout, caution = _elements.compass_zones(chosen, h)
    if blackout or caution:
        warnings.warn(CompassZoneWarning(
            "%s: %d of %d points are in the blackout zone (H < %.0f nT), where a compass is "
            "unreliable, and %d in the caution zone (%.0f nT <= H < %.0f nT)"
            % (chosen.name, blackout, h.size, BLACKOUT_H, caution, BLACKOUT_H, CAUTION_H)), stacklevel=4)


def _is_xarray(a):
    return (type(a).__module__ or "").split(".")[0] == "xarray"


def _elements_of_arrays(time, lat, lon, height, **keywords):
    """elements of NumPy or dask arrays: its arrays (for xarray)."""
    return tuple(numpy.asarray(e) if not _is_dask(e) else e
                 for e in _elements_at((time, lat, lon, height), origin=None, **keywords))


def _elements_of_dask(inputs, keywords):
    """elements over dask arrays: lazily, block by block (the zones carried
    as float64 through the blocks' stack, exactly, and made int8 again)."""
    result = _elements.result_class(keywords["uncertainty"], keywords["zones"])
    arrays = _of_dask_blocks(_elements_at, inputs, len(result._fields), keywords)
    return result(*(a.astype(numpy.int8) if name == _elements.ZONE_NAME else a
                    for name, a in zip(result._fields, arrays)))


def _attributes(keywords):
    """The attributes of a Dataset or DataFrame of elements: the model, the
    decimal year's convention and the kind of position."""
    chosen = keywords["model"]
    return {"model": chosen.name, "model_sha256": chosen.sha256, "decimal_year": DECIMAL_YEAR_CONVENTION,
            "latitude": "geocentric" if keywords["geocentric"] else "geodetic",
            "height": "distance from the Earth's centre, km" if keywords["geocentric"] else
                      "height above the WGS84 ellipsoid, km"}


def _elements_of_xarray(inputs, keywords):
    """elements over xarray.DataArrays (and scalars or arrays beside them):
    an xarray.Dataset of the fifteen, lazy where the inputs are chunked
    (their dask arrays evaluated as elements evaluates dask arrays, block by
    block, each error naming its index in the whole)."""
    import xarray
    fields = _elements.result_class(keywords["uncertainty"], keywords["zones"])._fields
    results = xarray.apply_ufunc(_elements_of_arrays, *inputs, kwargs=keywords,
                                 output_core_dims=[[]] * len(fields), dask="allowed")
    variables = {}
    for name, result in zip(fields, results):
        if name == _elements.ZONE_NAME:
            result.attrs = {"long_name": _elements.LONG_NAMES[name],
                            "flag_values": numpy.array(sorted(_elements.ZONE_CODES.values()),
                                                       dtype=numpy.int8),
                            "flag_meanings": _elements.ZONE_MEANINGS}
        else:
            result.attrs = {"units": _elements.UNITS[name], "long_name": _elements.LONG_NAMES[name]}
        variables[name] = result
    return xarray.Dataset(variables, attrs=_attributes(keywords))


def _pandas_kind(a):
    """"Series" or "DataFrame" for a pandas object of either kind (by the
    names of its classes: pandas is not imported), else None."""
    if (type(a).__module__ or "").split(".")[0] != "pandas":
        return None
    names = set(c.__name__ for c in type(a).__mro__)
    return "Series" if "Series" in names else "DataFrame" if "DataFrame" in names else None


def _is_pandas(a):
    return _pandas_kind(a) is not None


def _pandas_index(inputs, names):
    """The index of the pandas Series among the inputs, which must all have
    it; a DataFrame, or a Series of another index, is refused.  Other
    pandas objects (Timestamp, DatetimeIndex) are values as any other."""
    index = None
    for a, name in zip(inputs, names):
        kind = _pandas_kind(a)
        if kind == "DataFrame":
            raise TypeError("%s: a pandas DataFrame; give one of its columns (a Series)" % (name,))
        if kind is None:
            continue
        if index is None:
            index = a.index
        elif not a.index.equals(index):
            raise ValueError("%s: a pandas Series of another index than the first Series given" % (name,))
    return index


def _values_of(a):
    """The values of a pandas Series as a NumPy array; anything else as it is."""
    return numpy.asarray(a) if _pandas_kind(a) == "Series" else a


def _in_index(result, index):
    """A result (an array) checked to have the shape of the pandas index."""
    if numpy.shape(result) != (len(index),):
        raise ValueError("pandas: the inputs broadcast to the shape %s, not to the (%d,) of their "
                         "Series' index" % (numpy.shape(result), len(index)))
    return result


def _series(result, index, name):
    """field's result as a pandas Series on the index of its inputs."""
    import pandas
    return pandas.Series(_in_index(result, index), index=index, name=name)


def _frame(results, index, keywords):
    """elements' results as a pandas DataFrame on the index of the inputs,
    a column for each of the fifteen, the attributes of the xarray
    Dataset's in its attrs."""
    import pandas
    frame = pandas.DataFrame(dict((name, _in_index(result, index))
                                  for name, result in zip(results._fields, results)),
                             index=index, columns=list(results._fields))
    if hasattr(frame, "attrs"):   # pandas 1.0 and later
        frame.attrs.update(_attributes(keywords))
    return frame


# Field lines (_trace; docs/field-lines.md), their inputs checked as elements checks them.
from tellusyn_array import _trace  # noqa: E402
_trace.CHECKS = _trace.Checks(_model_of, _float_array, _Points, _check_dates, _check_positions)
from tellusyn_array._trace import (TRACE_STATUS, TRACE_OK, TRACE_ESCAPED, TRACE_TOO_MANY_STEPS,  # noqa: E402
                                   TRACE_BELOW_STOP, TRACE_BAD_INPUT, Trace, Path, trace, trace_path)
__all__ += ["trace", "trace_path", "Trace", "Path", "TRACE_STATUS", "TRACE_OK", "TRACE_ESCAPED",
            "TRACE_TOO_MANY_STEPS", "TRACE_BELOW_STOP", "TRACE_BAD_INPUT"]

# Where the field points: the poles, the centred-dipole coordinates, the
# subsolar point and magnetic local time (docs/poles-and-dipole.md).
from tellusyn_array import _lowdegree  # noqa: E402
from tellusyn_array._poles import Poles, poles  # noqa: E402
from tellusyn_array._dipole import (DipoleCoordinates, GeodeticPosition,  # noqa: E402
                                    dipole_coordinates, from_dipole_coordinates)
from tellusyn_array._sun import (SubsolarPoint, longitude_to_mlt, magnetic_local_time,  # noqa: E402
                                 subsolar_point)

_lowdegree.served.field = field
_lowdegree.served._model_of = _model_of
_lowdegree.served.HeightRangeWarning = HeightRangeWarning
__all__ += ["poles", "Poles", "dipole_coordinates", "from_dipole_coordinates", "DipoleCoordinates",
            "GeodeticPosition", "subsolar_point", "SubsolarPoint", "magnetic_local_time",
            "longitude_to_mlt"]

# Quasi-Dipole and Modified Apex coordinates (docs/apex-coordinates.md).
from tellusyn_array._apex import (APEX_STATUS, QuasiDipole, ModifiedApex, quasi_dipole,  # noqa: E402
                                  modified_apex, from_quasi_dipole, from_modified_apex,
                                  quasi_dipole_equator, modified_apex_poles)
__all__ += ["quasi_dipole", "modified_apex", "from_quasi_dipole", "from_modified_apex",
            "quasi_dipole_equator", "modified_apex_poles", "QuasiDipole", "ModifiedApex", "APEX_STATUS"]
