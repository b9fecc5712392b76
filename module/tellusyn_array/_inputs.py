"""The inputs of every entry of tellusyn_array, checked: the models a
model= argument names (built in, or read from a file), the arrays of
numbers, the points of one call (its broadcast shape, and for a block of
dask arrays the block's place in the whole), the dates refused or in the
extrapolation years, the positions refused (a latitude or colatitude out
of range, a value not finite, a point within the Earth's core: _checks),
and the heights outside a model's published range.

Every entry checks with these, so that an input is refused by all of them
with the same rule and the same message.  The library's submodules import
this module, never the package.
"""
from __future__ import division

import contextlib
import numbers
import sys
import threading
import warnings

import numpy

import _tellusyn_array
import _tellusyn_files
from tellusyn_array import _checks
from tellusyn_array import _threads
from tellusyn_array import _time

# The kinds of call: (sv, geocentric), in the order of each model's ufuncs,
# which go on with the main field and secular variation together, for
# geocentric False and True.
KINDS = ((False, False), (False, True), (True, False), (True, True))
_SUFFIXES = ("main_geodetic", "main_geocentric", "sv_geodetic", "sv_geocentric", "both_geodetic",
             "both_geocentric")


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
    both_ufuncs {geocentric: the ufunc (date, alt, colat, elong) -> (x, y,
                z, f, dx, dy, dz, df)}: the main field and the secular
                variation from one evaluation, each the bits of its ufunc
    band        None for a whole model; (n_min, n_max) for the band of
                degrees field and elements evaluate with degrees= (band_of)

    Models pickle by value: a loaded model needs no file where it is
    unpickled (on a Dask worker, say); a band, as its model and band.
    """

    band = None

    def __init__(self, description, ufuncs):
        self.__dict__.update(description)
        self.ufuncs = dict(zip(KINDS, ufuncs[:len(KINDS)]))
        self.both_ufuncs = dict(zip((False, True), ufuncs[len(KINDS):]))

    def _describe(self):
        return dict((key, value) for key, value in self.__dict__.items()
                    if key not in ("ufuncs", "both_ufuncs", "_arrays", "band", "_whole", "_bands"))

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
        if self.band is not None:
            return (band_of, (self._whole, self.band))
        if self.path is None and BUILTIN.get(self.name) is self:
            return (model, (self.name,))
        return (_rebuild, (self._describe(), self._arrays))


def _rebuild(description, arrays):
    """A loaded model from its description and coefficients (unpickling)."""
    return made(description, arrays)


def made(description, arrays):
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
    result = Model(description, ufuncs)
    result._arrays = arrays
    return result


def band_of(whole, degrees):
    """The Model of the band degrees = (n_min, n_max) of the model whole
    (None: whole itself, and so is its full band): the bits of whole's
    synthesis with the coefficients of the other degrees zero, of the main
    field and the secular variation alike.  A band outside whole's degrees
    (1 to Model.degree, n_min <= n_max, integers) raises ValueError.  Made
    once per model and band, and kept on whole.

    An IGRF generation's band is its table with the other degrees zero.  A
    model of the World Magnetic Model's kind is cut to degree n_max as well
    (and its secular variation to min(Nsv, n_max)), which leaves every bit
    but one sign: each order's six sums start at +0.0 and so never are
    -0.0, and a sum that is not -0.0 is unchanged by the +-0.0 terms of
    zero coefficients; so are x and y, made of them; but z starts at -cg(0)
    and is -0.0 where cg(0) is +0.0, where each order cut away would
    subtract +-0.0 (cg cos ml + ch sin ml), which turns -0.0 into +0.0.  In
    the position's frame that shows only where x or z comes out zero
    (x = crot x + srot z, z = z crot - x srot): those points are taken
    again from the model not cut (_CutBand)."""
    if degrees is None:
        return whole
    band = _band_degrees(whole, degrees)
    if band == (1, whole.degree):
        return whole
    bands = whole.__dict__.setdefault("_bands", {})
    if band not in bands:
        bands[band] = _made_band(whole, band)
    return bands[band]


def _band_degrees(whole, degrees):
    """degrees as (n_min, n_max), checked against the model's degrees."""
    def integer(value):
        if isinstance(value, (bool, numpy.bool_)) or not isinstance(value, numbers.Integral):
            return None
        return int(value)
    try:
        n_min, n_max = (integer(d) for d in degrees)
    except (TypeError, ValueError):
        n_min = n_max = None
    if n_min is None or n_max is None or not 1 <= n_min <= n_max <= whole.degree:
        raise ValueError("degrees: %s is of degrees 1 to %d: degrees must be two integers (n_min, "
                         "n_max), 1 <= n_min <= n_max <= %d, not %r"
                         % (whole.name, whole.degree, whole.degree, degrees))
    return n_min, n_max


def _coefficients_of(whole):
    """The model's coefficients, as made takes them."""
    if whole.path is None and BUILTIN.get(whole.name) is whole:
        return _tellusyn_array.coefficients(whole.name)
    return whole._arrays


def _igrf_blocks(entries):
    """(start, degree) of each block of an IGRF table of that many entries
    (padding included; model/igrf_coefficients.h): the degree-10 blocks of
    120 entries, then those of 195."""
    short = _tellusyn_files.IGRF_SHORT_BLOCKS
    long_start = short * 120
    count = (entries - _tellusyn_files.COEFFICIENTS_PAD - long_start) // 195
    return ([(120 * k, 10) for k in range(short)] +
            [(long_start + 195 * k, _tellusyn_files.IGRF_DEGREE) for k in range(count)])


def _made_band(whole, band):
    """The band's Model (see band_of)."""
    n_min, n_max = band
    arrays = dict((key, numpy.array(value, dtype=numpy.float64))
                  for key, value in _coefficients_of(whole).items())
    description = dict(whole._describe(), name="%s degrees %d-%d" % (whole.name, n_min, n_max),
                       uncertainty=None)
    if whole.kind == "igrf":
        table = arrays["table"]
        for start, degree in _igrf_blocks(len(table)):
            for n in range(1, degree + 1):   # degree n: entries n^2 - 1 to (n + 1)^2 - 2
                if not n_min <= n <= n_max:
                    table[start + n * n - 1:start + (n + 1) * (n + 1) - 1] = 0.0
        band_model = made(description, arrays)
    else:
        def triangle(n):   # entries before degree n, n(n+1)/2 + m
            return n * (n + 1) // 2
        for key in arrays:
            arrays[key][:triangle(n_min)] = 0.0
            arrays[key][triangle(n_max + 1):] = 0.0
        sv_degree = min(whole.sv_degree, n_max)
        cut = dict(g=arrays["g"][:triangle(n_max + 1)], h=arrays["h"][:triangle(n_max + 1)],
                   gdot=arrays["gdot"][:triangle(sv_degree + 1)],
                   hdot=arrays["hdot"][:triangle(sv_degree + 1)])
        band_model = made(dict(description, degree=n_max, sv_degree=sv_degree), cut)
        uncut = made(description, arrays)
        band_model.ufuncs = dict((kind, _CutBand(u, uncut.ufuncs[kind], (0, 2)))
                                 for kind, u in band_model.ufuncs.items())
        band_model.both_ufuncs = dict((kind, _CutBand(u, uncut.both_ufuncs[kind], (0, 2, 4, 6)))
                                      for kind, u in band_model.both_ufuncs.items())
    band_model.band, band_model._whole = band, whole
    return band_model


class _CutBand(object):
    """A ufunc of a band cut to its last degree (cut), called as a ufunc:
    the points where its outputs of the places zeros say (x and z) are zero
    are taken again from the band not cut (uncut), whose bits they may not
    have (band_of)."""

    def __init__(self, cut, uncut, zeros):
        self.cut, self.uncut, self.zeros = cut, uncut, zeros
        self.__name__, self.nin, self.nout = cut.__name__, cut.nin, cut.nout

    def __call__(self, date, alt, colat, elong, out=None, casting="same_kind"):
        inputs = [numpy.asarray(a) for a in (date, alt, colat, elong)]
        shape = numpy.broadcast(*inputs).shape
        if out is None:
            out = tuple(numpy.empty(shape) for _ in range(self.nout))
        elif any(numpy.may_share_memory(a, o) for a in inputs for o in out):
            inputs = [numpy.array(a) for a in inputs]   # read again below, after out is written
        self.cut(*inputs, out=out, casting=casting)
        again = numpy.zeros(shape, dtype=bool)
        for k in self.zeros:
            again |= out[k] == 0.0
        if again.any():
            redone = self.uncut(*[numpy.broadcast_to(a, shape)[again] for a in inputs])
            for o, r in zip(out, redone):
                o[again] = r
        return out


# The ellipsoid of each kind's geodetic conversion.
_ELLIPSOIDS = {"igrf": _checks.IGRF_ELLIPSOID, "wmm": _checks.WGS84_ELLIPSOID}


def description(described, name, sha256, path):
    """A Model's description: described (kind, degrees, epochs, dates,
    warn_date, heights: _tellusyn_models.description's, or the registry's
    of a built-in model), and its name, ellipsoid, sha256, error model (the
    registry's for a file it accepts for a built-in model) and file."""
    result = dict((key, value) for key, value in described.items()
                  if key not in ("file", "sha256s"))
    result.update(name=name, ellipsoid=_ELLIPSOIDS[described["kind"]], sha256=sha256, path=path,
                  uncertainty=_uncertainty_of(sha256))
    return result


def _uncertainty_of(sha256):
    """The error model of the built-in model whose file has that sha256 (any
    the registry accepts for it), as a new dict; None for any other."""
    for entry in _tellusyn_array.registry.values():
        if sha256 in entry["sha256s"] and entry["uncertainty"] is not None:
            return dict(entry["uncertainty"])
    return None


# The built-in models, as the model's registry describes them
# (model/tables/registry.h, generated from the published files).
BUILTIN = dict((name, Model(description(entry, name, entry["sha256"], None),
                            [getattr(_tellusyn_array, "%s_%s" % (name, suffix)) for suffix in _SUFFIXES]))
               for name, entry in _tellusyn_array.registry.items())
# Their names.
MODELS = tuple(sorted(BUILTIN))


def model(name):
    """The built-in model of that name (one of MODELS), as a Model."""
    try:
        return BUILTIN[name]
    except (KeyError, TypeError):
        raise ValueError("unknown model %r: the models are %s" % (name, ", ".join(map(repr, MODELS))))


def model_of(which):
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


def check_invalid(invalid):
    """Refuse an invalid= that is neither "raise" nor "nan"."""
    if invalid not in ("raise", "nan"):
        raise ValueError("invalid must be 'raise' or 'nan', not %r" % (invalid,))


def float_array(a, name):
    """a as an array whose values cast safely to float64."""
    array = numpy.asarray(a)
    if not numpy.can_cast(array.dtype, numpy.float64, "safe"):
        raise TypeError("%s: values of dtype %s do not cast safely to float64" % (name, array.dtype))
    return array


# The index in the whole array of the first point of the block of dask
# arrays this thread computes (block_at), for the entries that are not
# given it.
_BLOCK = threading.local()


@contextlib.contextmanager
def block_at(origin):
    """Points made within are those of the block of dask arrays whose
    first point is at index origin (a tuple) in the whole array."""
    outer = getattr(_BLOCK, "origin", None)
    _BLOCK.origin = origin
    try:
        yield
    finally:
        _BLOCK.origin = outer


class Points(object):
    """The points of one call, for its checks: the model, the broadcast
    shape, the index of the first point in the whole array (origin, for a
    block of dask arrays; else None, or that of the block computed:
    block_at) and what refused points become (invalid)."""

    def __init__(self, chosen, shape, origin, invalid):
        if origin is None:
            origin = getattr(_BLOCK, "origin", None)
        self.model, self.shape, self.origin, self.invalid = chosen, shape, origin, invalid
        self.count = _threads.points_of(shape)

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


def _caller_level():
    """The stacklevel that makes a warning drawn by the function calling
    this one name the first caller outside the package (the call of the
    entry, however deep the checks are within it)."""
    frame, level = sys._getframe(1), 1
    while frame is not None and frame.f_globals.get("__name__", "").split(".")[0] == "tellusyn_array":
        frame, level = frame.f_back, level + 1
    return level


def plainly_accepted(points, arrays, angle, geocentric, threads):
    """Whether the extremes of the four inputs (date, height, angle, lon),
    found piece by piece on the threads, show that the checks would refuse,
    warn of and change nothing (_checks.plainly_accepted): then they need
    not run, and the call's work before its pieces is no more than this."""
    if points.count == 0:
        return False
    chosen = points.model
    return _checks.plainly_accepted(_threads._extremes(arrays, points.shape, threads), angle, chosen.dates,
                                    chosen.warn_date, chosen.heights, geocentric, chosen.ellipsoid)


def check_dates(points, date, times=False):
    """Refuse dates out of range (unless invalid="nan"), and warn of dates
    in the extrapolation years, counted over the broadcast points.  With
    times=True, NaN dates are times that are none (NaT)."""
    chosen = points.model
    low, high = chosen.dates
    with numpy.errstate(invalid="ignore"):
        refused = ~((date >= low) & (date <= high))    # NaN dates too
    late = extrapolated(chosen, date)
    if points.invalid == "raise" and refused.any():
        def text(shown, index):
            value = float(numpy.broadcast_to(date, points.shape)[index])
            if times and value != value:
                return "at index %s, whose time is not a time" % (shown,)
            return "at index %s with date %r" % (shown, value)
        points.refuse("dates must be within %.1f to %.1f" % (low, high), refused, text)
    count = points.counted(late)
    if count:
        warnings.warn(ExtrapolationWarning(
            "%s is intended for use up to %.1f: %d of %d points are dated after it, where the "
            "field is extrapolated and may be of reduced accuracy" % (chosen.name, chosen.warn_date, count,
                                                                      points.count)),
            stacklevel=_caller_level())


def extrapolated(chosen, date):
    """Where the decimal years date are in the model's extrapolation years
    (after Model.warn_date, up to the last date accepted), as a boolean
    array; NaN is not."""
    with numpy.errstate(invalid="ignore"):
        return (date > chosen.warn_date) & (date <= chosen.dates[1])


def check_positions(points, angle, colat, alt, elong, geocentric):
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


def warn_of_heights(points, colat, alt, geocentric, refused):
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
            % (chosen.name, chosen.heights[0], chosen.heights[1], count, points.count)),
            stacklevel=_caller_level())


def undated(date, refused, shape):
    """The dates of the broadcast points, NaN where the position is
    refused: the kernel gives NaN for those points without reading their
    positions."""
    dates = numpy.array(numpy.broadcast_to(numpy.asarray(date, dtype=numpy.float64), shape))
    dates[numpy.broadcast_to(refused, shape)] = numpy.nan
    return dates


def checked_years(chosen, time, invalid):
    """The decimal years of the times (any time decimal_year reads), as a
    float64 array of their shape, refused as elements refuses them
    (ValueError naming the first, or NaN with invalid="nan"), with its
    ExtrapolationWarning: for the entries whose points are times alone."""
    check_invalid(invalid)
    years = _time.years_of(time)
    points = Points(chosen, years.shape, None, invalid)
    check_dates(points, years, times=True)
    if invalid == "nan":
        with numpy.errstate(invalid="ignore"):
            years = numpy.where((years >= chosen.dates[0]) & (years <= chosen.dates[1]), years, numpy.nan)
    return years


class Checked(object):
    """The points of an entry taking a time and a position, checked as
    elements checks them: the decimal years, lat, lon and height (float64
    arrays, broadcasting), the broadcast shape, and the mask of the points
    refused (None where none is; with invalid="raise" a refused point
    raised ValueError naming the first).  Refused points' years are NaN.
    height None is a point on the surface, for an entry that needs its
    direction alone: checked as a geodetic point of height 0 km is."""

    def __init__(self, chosen, invalid, time, lat, lon, height, geocentric, names=("lat", "lon", "height")):
        check_invalid(invalid)
        if height is None:
            height, geocentric = 0.0, False
        years = _time.years_of(time)
        lat, lon, height = (float_array(a, name) for a, name in zip((lat, lon, height), names))
        self.shape = numpy.broadcast(years, lat, lon, height).shape
        points = Points(chosen, self.shape, None, invalid)
        check_dates(points, years, times=True)
        colat = numpy.subtract(90.0, lat, dtype=numpy.float64)
        refused = check_positions(points, (names[0], lat, -90.0, 90.0), colat, (names[2], height),
                                  (names[1], lon), geocentric)
        warn_of_heights(points, colat, height, geocentric, refused)
        with numpy.errstate(invalid="ignore"):
            undone = ~((years >= chosen.dates[0]) & (years <= chosen.dates[1]))
        if refused is not None:
            undone = undone | refused
        self.refused = numpy.broadcast_to(undone, self.shape) if undone.any() else None
        self.years = years if self.refused is None else undated(years, self.refused, self.shape)
        self.lat, self.lon, self.height = lat, lon, height

    def positions(self):
        """lat, lon and height as float64 arrays of the broadcast shape, NaN
        at the points refused."""
        arrays = numpy.broadcast_arrays(*(numpy.asarray(a, dtype=numpy.float64) for a in
                                          (self.lat, self.lon, self.height, numpy.empty(self.shape))))[:3]
        if self.refused is None:
            return arrays
        return [numpy.where(self.refused, numpy.nan, a) for a in arrays]


def scalars(shape, values):
    """values as floats when shape is () (every input a scalar), else as they are."""
    if shape == ():
        return tuple(float(v) for v in values)
    return tuple(values)
