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
ever printed: a date out of the model's range raises ValueError (or gives
NaN, with invalid="nan"), and dates in the extrapolation years draw one
ExtrapolationWarning per call.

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
variation at the same points (module _tellusyn_elements derives them); its
times are those decimal_year reads (module _tellusyn_time): datetime64,
datetime, date, pandas timestamps, ISO 8601 text or decimal years, turned
into the fraction of their year elapsed, exactly.  Given xarray.DataArrays
it returns an xarray.Dataset, lazy where they are chunked with Dask.
"""
from __future__ import division

import operator
import os
import threading
import warnings

import numpy

import _tellusyn_array
import _tellusyn_elements
import _tellusyn_files
import _tellusyn_time

__all__ = ["field", "dih", "model", "load_model", "Model", "ufuncs", "MODELS",
           "ExtrapolationWarning", "elements", "Elements", "decimal_year", "CompassZoneWarning"]

# The kinds of call: (sv, geocentric), in the order of each model's ufuncs.
_KINDS = ((False, False), (False, True), (True, False), (True, True))
_SUFFIXES = ("main_geodetic", "main_geocentric", "sv_geodetic", "sv_geocentric")

# Inputs of fewer points than this are computed on the calling thread: below
# it, starting threads costs more than they save (see make bench).
SERIAL_POINTS = 20000
# Points per piece of work: each thread takes pieces of at most this many,
# and a Ctrl-C is answered between pieces.
PIECE_POINTS = 16384
# The fewest points of a piece, whatever their weight (_weight): NumPy keeps
# the GIL through the loops of a ufunc call of 500 points or fewer.
SMALLEST_PIECE = 1024
# The effort NumPy's solver may spend on whether an input and an output
# share memory (numpy.shares_memory's max_work), where their bounds
# overlap: beyond it, the input is copied.
OVERLAP_WORK = 1000
_TooHardError = getattr(numpy, "exceptions", numpy).TooHardError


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
    sha256      the sha256 of its coefficient file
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
        return ("<tellusyn_array.Model %r: %s, %s, secular variation degree %d, %s, dates %.1f "
                "to %.1f, %s, sha256 %s%s>"
                % (self.name, self.kind.upper(), degrees, self.sv_degree, epochs, self.dates[0],
                   self.dates[1], warn, self.sha256,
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
        ufuncs = _tellusyn_array.igrf_model(name, arrays["table"], description["epochs"][-1])
    else:
        ufuncs = _tellusyn_array.wmm_model(name, description["degree"], description["sv_degree"],
                                           description["epochs"][0], arrays["g"], arrays["h"],
                                           arrays["gdot"], arrays["hdot"])
    made = Model(description, ufuncs)
    made._arrays = arrays
    return made


def _igrf_description(name, last_epoch, sv_degree, sha256, path):
    return dict(name=name, kind="igrf", degree=13, degree_from=2000.0, early_degree=10,
                sv_degree=sv_degree, epochs=tuple(1900.0 + 5.0 * i
                                                  for i in range(int((last_epoch - 1900.0) // 5) + 1)),
                dates=(1900.0, last_epoch + 10.0), warn_date=last_epoch + 5.0, sha256=sha256, path=path)


def _wmm_description(name, degree, sv_degree, epoch, sha256, path):
    return dict(name=name, kind="wmm", degree=degree, degree_from=None, early_degree=None,
                sv_degree=sv_degree, epochs=(epoch,), dates=(epoch, epoch + 5.0),
                warn_date=epoch + 5.0, sha256=sha256, path=path)


# The built-in models: the sha256 of the file each table is generated from
# (data/*coeffs.txt, data/*.COF), and how it is described.
_BUILTIN_FILES = {
    "igrf12": "4212e508f39a545440cf59d7383db2b76437913c4af0d3c03fe2c1cb833d3128",
    "igrf13": "460b8d8beb9b4df84febe4f0b639f0dd54dccfe8ff0970616287b015fa721425",
    "igrf14": "8f8d88403028fc4ee92c4f38d97b46e0a87e2cfc496045b43c9e26c1d6b0903c",
    "wmm2025": "06791cd95faba7bdf4a709808f2715a53fe689b29c23b9886bc2196fa9b3eb13",
    "wmmhr2025": "8851d40e57a1d948cb56d49b837612844890a941f93a73846a122b6c1182d504",
}
_BUILTIN_DESCRIPTIONS = {
    "igrf12": _igrf_description("igrf12", 2015.0, 8, _BUILTIN_FILES["igrf12"], None),
    "igrf13": _igrf_description("igrf13", 2020.0, 8, _BUILTIN_FILES["igrf13"], None),
    "igrf14": _igrf_description("igrf14", 2025.0, 8, _BUILTIN_FILES["igrf14"], None),
    "wmm2025": _wmm_description("wmm2025", 12, 12, 2025.0, _BUILTIN_FILES["wmm2025"], None),
    "wmmhr2025": _wmm_description("wmmhr2025", 133, 15, 2025.0, _BUILTIN_FILES["wmmhr2025"], None),
}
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
    if c.kind == "igrf":
        description = _igrf_description(name, c.last_epoch, c.sv_degree, c.sha256, c.path)
        arrays = dict(table=c.table)
    else:
        description = _wmm_description(name, c.degree, c.sv_degree, c.epoch, c.sha256, c.path)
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
    before any work is done; with invalid="nan" those points are NaN
    instead.  Dates in the model's extrapolation years draw one
    ExtrapolationWarning per call.  threads=None uses every core the
    process may use, threads=1 the calling thread alone; the results do not
    depend on it.  threads is None or an integer of at least 1: anything
    else raises TypeError (a bool too) or ValueError.

    The arrays of out= may share memory with the inputs, in any layout:
    the results are those of the ufunc called once, as though every input
    were read before any result is written (field copies an input that
    overlaps an output other than element for element).  Arrays of out=
    that share memory with one another, or with themselves, raise
    ValueError before any work is done.
    """
    chosen = _model_of(model)
    if invalid not in ("raise", "nan"):
        raise ValueError("invalid must be 'raise' or 'nan', not %r" % (invalid,))
    count = _thread_count(threads)
    ufunc = chosen.ufuncs[(bool(sv), bool(geocentric))]
    inputs = (date, alt, colat, elong)
    if any(_is_dask(a) for a in inputs):
        return _field_of_dask_arrays(inputs, dict(model=model, sv=sv, geocentric=geocentric,
                                                  invalid=invalid, threads=threads))
    arrays = [_float_array(a, name) for a, name in zip(inputs, ("date", "alt", "colat", "elong"))]
    shape = numpy.broadcast(*arrays).shape
    _check_dates(chosen, arrays[0], shape, invalid)
    outputs = _outputs(out, shape)
    if out is not None:
        arrays = _unshared(arrays, outputs, shape)
    _run(ufunc, arrays, outputs, shape, count, _weight(chosen, sv))
    if out is None and all(a.ndim == 0 for a in arrays):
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


def _field_of_dask_arrays(inputs, keywords):
    """field over dask arrays: lazily, block by block."""
    import dask.array

    def block(date, alt, colat, elong):
        return field(date, alt, colat, elong, **keywords)
    # broadcast first, so that every input has the same blocks
    arrays = dask.array.broadcast_arrays(*[dask.array.asarray(a) for a in inputs])
    return tuple(dask.array.apply_gufunc(block, "(),(),(),()->(),(),(),()", *arrays,
                                         output_dtypes=(numpy.float64,) * 4))


def _float_array(a, name):
    """a as an array whose values cast safely to float64."""
    array = numpy.asarray(a)
    if not numpy.can_cast(array.dtype, numpy.float64, "safe"):
        raise TypeError("%s: values of dtype %s do not cast safely to float64" % (name, array.dtype))
    return array


def _check_dates(model, date, shape, invalid):
    """Refuse dates out of range (unless invalid="nan"), and warn of dates
    in the extrapolation years, counted over the broadcast points."""
    (low, high), warn = model.dates, model.warn_date
    with numpy.errstate(invalid="ignore"):
        refused = ~((date >= low) & (date <= high))    # NaN dates too
        extrapolated = (date > warn) & (date <= high)
    points = int(numpy.prod(shape))
    count = numpy.count_nonzero(numpy.broadcast_to(refused, shape)) if refused.any() else 0
    if count and invalid == "raise":
        first = int(numpy.argmax(numpy.broadcast_to(refused, shape).ravel()))
        index = numpy.unravel_index(first, shape) if shape else ()
        value = numpy.broadcast_to(date, shape)[index]
        raise ValueError("%s: dates must be within %.1f to %.1f; %d of %d points are out of range, "
                         "the first at index %s with date %r"
                         % (model.name, low, high, count, points, tuple(int(i) for i in index),
                            float(value)))
    count = numpy.count_nonzero(numpy.broadcast_to(extrapolated, shape)) if extrapolated.any() else 0
    if count:
        warnings.warn(ExtrapolationWarning(
            "%s is intended for use up to %.1f: %d of %d points are dated after it, where the "
            "field is extrapolated and may be of reduced accuracy" % (model.name, warn, count, points)),
            stacklevel=3)


def _outputs(out, shape):
    """The four arrays to write into: out, checked, or new ones.  Arrays of
    out that share memory, with one another or each with itself, are
    refused: NumPy leaves such results undefined."""
    if out is None:
        return [numpy.empty(shape) for _ in range(4)]
    if not isinstance(out, (tuple, list)) or len(out) != 4:
        raise TypeError("out must be a tuple of four arrays (x, y, z, f)")
    for o in out:
        if not isinstance(o, numpy.ndarray) or o.dtype != numpy.float64:
            raise TypeError("out: every array must be a numpy.ndarray of float64, not %s"
                            % (getattr(o, "dtype", type(o).__name__),))
        if o.shape != shape:
            raise ValueError("out: every array must have the inputs' broadcast shape %s, not %s"
                             % (shape, o.shape))
        if not o.flags.writeable:
            raise ValueError("out: the arrays must be writeable")
    owners = [o.flags.owndata for o in out]
    for i, o in enumerate(out):
        if _overlaps_itself(o):
            raise ValueError("out: %s has elements that share memory" % ("xyzf"[i],))
        for j in range(i):
            # two arrays that each own their memory are apart
            if ((out[j] is o or not (owners[j] and owners[i])) and numpy.may_share_memory(out[j], o)
                    and numpy.shares_memory(out[j], o)):
                raise ValueError("out: %s and %s share memory" % ("xyzf"[j], "xyzf"[i]))
    return list(out)


def _overlaps_itself(a):
    """Whether two elements of an array share memory, exactly.  Arrays
    whose axes, from the smallest stride, each step over the extent of the
    axes before do not; for others, two elements share memory if and only
    if, for some axis k, the elements of index 0 along k share memory with
    those of index 1 or more, with every axis before k held at index 0."""
    if a.flags.c_contiguous or a.flags.f_contiguous:
        return False
    extent = a.itemsize
    for stride, n in sorted((abs(s), n) for n, s in zip(a.shape, a.strides) if n > 1):
        if stride < extent:
            break
        extent += stride * (n - 1)
    else:
        return False
    return any(a.shape[k] > 1 and numpy.shares_memory(a[(0,) * k + (slice(0, 1),)],
                                                      a[(0,) * k + (slice(1, None),)])
               for k in range(a.ndim))


def _unshared(arrays, outputs, shape):
    """The inputs, each copied where it shares memory with an output other
    than element for element (the same address and strides, broadcast to
    the shape): read before any result is written, as the ufunc reads its
    operands in one call.  Cheap tests answer most cases: two arrays that
    each own their memory are apart, and so are arrays whose bounds are
    (numpy.may_share_memory); an overlap too hard to decide within
    OVERLAP_WORK counts as one."""
    owners = [o.flags.owndata for o in outputs]
    unshared = []
    for a in arrays:
        owns = a.flags.owndata
        for o, owner in zip(outputs, owners):
            if ((o is a or not (owns and owner)) and numpy.may_share_memory(a, o) and _shares(a, o)
                    and not _same_elements(a, o, shape)):
                a = numpy.array(a, copy=True)
                break
        unshared.append(a)
    return unshared


def _same_elements(a, o, shape):
    """Whether input a, broadcast to the shape, has each element where
    output o has the element of the same index."""
    view = numpy.broadcast_to(a, shape)
    return (view.__array_interface__["data"][0] == o.__array_interface__["data"][0]
            and all(s == t for n, s, t in zip(shape, view.strides, o.strides) if n > 1))


def _shares(a, o):
    """Whether a and o share memory, True where it is too hard to tell."""
    try:
        return numpy.shares_memory(a, o, max_work=OVERLAP_WORK)
    except _TooHardError:
        return True


def _thread_count(threads):
    """threads as a count: None for every core the process may use, else an
    integer (by operator.index; not a bool) of at least 1."""
    if threads is None:
        try:
            return max(1, len(os.sched_getaffinity(0)))
        except AttributeError:   # no sched_getaffinity (Python 2)
            import multiprocessing
            return multiprocessing.cpu_count()
    try:
        count = None if isinstance(threads, (bool, numpy.bool_)) else operator.index(threads)
    except TypeError:
        count = None
    if count is None:
        raise TypeError("threads must be an integer or None, not %s" % (type(threads).__name__,))
    if count < 1:
        raise ValueError("threads must be at least 1, or None for every core")
    return count


def _weight(model, sv):
    """The time a point of the model takes, against an IGRF generation's
    (104 terms, to degree 13), by the count of its terms: at least 1."""
    degree = model.sv_degree if sv and model.kind == "wmm" else model.degree
    return max(1, degree * (degree + 3) // 2 // 104)


def _pieces(shape, strides, most=PIECE_POINTS):
    """Index tuples that cut the broadcast shape into pieces of at most
    most points (PIECE_POINTS unless a point weighs more), each a run of
    the memory of outputs of the given strides.  The axes are taken in the
    outputs' order in memory, from the largest stride (0, 1, ... when
    C-ordered, the first of equal strides first), and the first is cut into
    runs of whole rows (a row: its points over the axes after it), unless a
    row holds more than most, in which case each of its indices leads runs
    cut from the next axis, and so on.  The runs of an axis differ in
    length by one row at most.  A (10^6,) vector gives 62 runs of 16,129 or
    16,130 points; a C-ordered (3, 180, 360) grid 4 runs of 45 rows of 360
    points in each of its 3 planes."""
    points = int(numpy.prod(shape))
    if not shape or points <= most:
        return [Ellipsis]
    row, lead = points, []
    for axis in sorted(range(len(shape)), key=lambda axis: -abs(strides[axis])):
        row //= shape[axis]
        if row <= most:
            break
        lead.append(axis)
    n = shape[axis]
    runs = -(-n // max(1, most // row))
    bounds = [n * k // runs for k in range(runs + 1)]
    pieces = []
    for index in numpy.ndindex(*[shape[k] for k in lead]):
        piece = [slice(None)] * len(shape)
        for k, i in zip(lead, index):
            piece[k] = i
        for start, stop in zip(bounds, bounds[1:]):
            piece[axis] = slice(start, stop)
            pieces.append(tuple(piece))
    return pieces


def _run(ufunc, arrays, outputs, shape, threads, weight=1):
    """The ufunc over every point: on the calling thread for small inputs or
    threads=1, else on threads; a piece at a time, so that a Ctrl-C (or any
    exception) is answered within one piece's time.  A point of the given
    weight counts as that many (_weight): the pieces and the inputs kept on
    the calling thread are smaller by as much."""
    points = int(numpy.prod(shape))
    if points == 0:
        return
    views = [numpy.broadcast_to(a, shape) for a in arrays]
    pieces = _pieces(shape, outputs[0].strides, max(SMALLEST_PIECE, PIECE_POINTS // weight))

    def compute(piece):
        # NaN (from dates out of range, or NaN inputs) and infinities are
        # results here, not faults to report: NumPy's check of the
        # floating-point flags after the loop stays silent.
        with numpy.errstate(all="ignore"):
            ufunc(*[v[piece] for v in views], out=tuple(o[piece] for o in outputs),
                  casting="safe")

    if threads == 1 or len(pieces) == 1 or points * weight < SERIAL_POINTS:
        for piece in pieces:
            compute(piece)
        return
    state = {"next": 0, "stop": False, "error": None}
    lock = threading.Lock()

    def work():
        while True:
            with lock:
                if state["stop"] or state["next"] == len(pieces):
                    return
                piece = pieces[state["next"]]
                state["next"] += 1
            try:
                compute(piece)
            except BaseException as error:   # handed to the calling thread
                with lock:
                    state["stop"] = True
                    state["error"] = state["error"] or error
                return

    workers = [threading.Thread(target=work) for _ in range(min(threads, len(pieces)) - 1)]
    for worker in workers:
        worker.daemon = True
        worker.start()
    try:
        work()
        for worker in workers:
            while worker.is_alive():
                worker.join(0.05)
    except BaseException:
        with lock:
            state["stop"] = True
        for worker in workers:
            worker.join()
        raise
    if state["error"] is not None:
        raise state["error"]


Elements = _tellusyn_elements.Elements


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
    return _tellusyn_time.decimal_year(time)


class CompassZoneWarning(UserWarning):
    """Points where a World Magnetic Model's horizontal intensity H is
    below 6000 nT: the blackout zone (H < 2000 nT), where a compass is
    unreliable, and the caution zone (2000 nT <= H < 6000 nT)."""


# The zones' bounds on H, nT (NOAA's, for the World Magnetic Model).
BLACKOUT_H = 2000.0
CAUTION_H = 6000.0
# The decimal year elements reads times with, for the attributes of its
# xarray results.
DECIMAL_YEAR_CONVENTION = ("Y + (t - start of Y) / (start of Y+1 - start of Y), t in the calendar "
                           "year Y, UTC, leap years counted, no leap seconds")


def elements(time, lat, lon, height=0.0, model="igrf14", geocentric=False, invalid="raise",
             threads=None):
    """X, Y, Z, H, F, I, D, dX, dY, dZ, dH, dF, dI, dD, GV = elements(
            time, lat, lon, height=0.0, model="igrf14", geocentric=False,
            invalid="raise", threads=None)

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

    Times out of the model's range (NaT among them) raise ValueError, or
    give NaN with invalid="nan"; dates in its extrapolation years draw one
    ExtrapolationWarning.  For a World Magnetic Model, points with H below
    6000 nT draw one CompassZoneWarning, with the counts of the blackout
    zone (H < 2000 nT) and the caution zone (2000 <= H < 6000 nT).  Lazy
    results warn and raise when computed, block by block.  threads as in
    field.
    """
    chosen = _model_of(model)
    if invalid not in ("raise", "nan"):
        raise ValueError("invalid must be 'raise' or 'nan', not %r" % (invalid,))
    inputs = (time, lat, lon, height)
    keywords = dict(model=chosen, geocentric=geocentric, invalid=invalid, threads=threads)
    if any(_is_xarray(a) for a in inputs):
        return _elements_of_xarray(inputs, keywords)
    if any(_is_dask(a) for a in inputs):
        return _elements_of_dask(inputs, keywords)
    arrays = [_tellusyn_time.years_of(time)] + [_float_array(a, name) for a, name in
                                                ((height, "height"), (lat, "lat"), (lon, "lon"))]
    shape = numpy.broadcast(*arrays).shape
    _check_dates(chosen, arrays[0], shape, invalid)
    outputs = [numpy.empty(shape) for _ in Elements._fields]
    _run(_ElementsOfPieces(chosen, bool(geocentric)), arrays, outputs, shape, _thread_count(threads),
         _weight(chosen, False) + _weight(chosen, True))   # the main field's and the rate's
    if chosen.kind == "wmm":
        _warn_of_compass_zones(chosen, outputs[Elements._fields.index("H")])
    if all(a.ndim == 0 for a in arrays):
        return Elements(*(float(o) for o in outputs))
    return Elements(*outputs)


class _ElementsOfPieces(object):
    """Called by _run as a ufunc is, on each piece of the points: (decimal
    year, height, lat, lon) -> the fifteen elements, written into out."""

    def __init__(self, chosen, geocentric):
        self.main = chosen.ufuncs[(False, geocentric)]
        self.rate = chosen.ufuncs[(True, geocentric)]

    def __call__(self, date, height, lat, lon, out, casting):
        x, y, z, h, f, i, d, dx, dy, dz, dh, df, di, dd, gv = out
        colat = numpy.subtract(90.0, lat, dtype=numpy.float64)
        self.main(date, height, colat, lon, out=(x, y, z, f), casting=casting)
        self.rate(date, height, colat, lon, out=(dx, dy, dz, h), casting=casting)   # h: scratch
        _tellusyn_elements.derive(x, y, z, f, dx, dy, dz, lat, lon, (h, i, d, dh, df, di, dd, gv))


def _warn_of_compass_zones(chosen, h):
    """One CompassZoneWarning for the points of H (nT) below 6000 nT."""
    with numpy.errstate(invalid="ignore"):
        blackout = numpy.count_nonzero(h < BLACKOUT_H)
        caution = numpy.count_nonzero(h < CAUTION_H) - blackout
    if blackout or caution:
        warnings.warn(CompassZoneWarning(
            "%s: %d of %d points are in the blackout zone (H < %.0f nT), where a compass is "
            "unreliable, and %d in the caution zone (%.0f nT <= H < %.0f nT)"
            % (chosen.name, blackout, h.size, BLACKOUT_H, caution, BLACKOUT_H, CAUTION_H)), stacklevel=3)


def _is_xarray(a):
    return (type(a).__module__ or "").split(".")[0] == "xarray"


def _elements_block(time, lat, lon, height, **keywords):
    """elements on one block of NumPy values: fifteen arrays."""
    return tuple(numpy.asarray(e) for e in elements(time, lat, lon, height, **keywords))


def _elements_of_dask(inputs, keywords):
    """elements over dask arrays: lazily, block by block."""
    import dask.array
    arrays = dask.array.broadcast_arrays(*[dask.array.asarray(a) for a in inputs])
    return Elements(*dask.array.apply_gufunc(_elements_block, "(),(),(),()->" + ",".join(["()"] * 15),
                                             *arrays, output_dtypes=(numpy.float64,) * 15, **keywords))


def _elements_of_xarray(inputs, keywords):
    """elements over xarray.DataArrays (and scalars or arrays beside them):
    an xarray.Dataset of the fifteen, lazy where the inputs are chunked."""
    import xarray
    chosen = keywords["model"]
    results = xarray.apply_ufunc(_elements_block, *inputs, kwargs=keywords,
                                 output_core_dims=[[]] * 15, dask="parallelized",
                                 output_dtypes=[numpy.float64] * 15)
    variables = {}
    for name, result in zip(Elements._fields, results):
        result.attrs = {"units": _tellusyn_elements.UNITS[name],
                        "long_name": _tellusyn_elements.LONG_NAMES[name]}
        variables[name] = result
    return xarray.Dataset(variables, attrs={
        "model": chosen.name, "model_sha256": chosen.sha256, "decimal_year": DECIMAL_YEAR_CONVENTION,
        "latitude": "geocentric" if keywords["geocentric"] else "geodetic",
        "height": "distance from the Earth's centre, km" if keywords["geocentric"] else
                  "height above the WGS84 ellipsoid, km"})


if __name__ == "__main__":
    import sys
    import _tellusyn_cli
    sys.exit(_tellusyn_cli.main())
