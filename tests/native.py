"""ctypes access to the native routines igrf12syn_, igrf13syn_ and
igrf14syn_, and to the plain transcription, for the tests; and what the
numeric tests share: where the source tree's parts are, the generations
and the modes of a call, exact bits, and seeded inputs.

By default the routines are taken from the module built for this
interpreter; the environment variable TELLUSYN_NATIVE names another build of
the field model (make exact uses it for g++ -O0 and clang++ builds).  The
environment variable TELLUSYN_SIMD_PATH, read by the model at its first
call, caps the SIMD path it takes (make test runs the numeric tests once
per path the processor has).
"""
import ctypes
import os
import sysconfig

# The source tree, its tests and its field model.
TESTS = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(TESTS)
MODEL = os.path.join(ROOT, "model")
# The module as built in place for this interpreter.
MODULE = os.path.join(ROOT, "tellusyn" + (sysconfig.get_config_var("EXT_SUFFIX") or ".so"))
LIBRARY = os.environ.get("TELLUSYN_NATIVE") or MODULE
# Where a fresh interpreter finds the module under test.
LIBRARY_FOLDER = os.path.dirname(LIBRARY)
TRANSCRIBED = os.path.join(ROOT, "build", "transcribed.so")

# The generations: (name, last main-field epoch E).  Each accepts dates
# from 1900.0 to E + 10 and warns after E + 5.
GENERATIONS = [("igrf12", 2015.0), ("igrf13", 2020.0), ("igrf14", 2025.0)]
LAST = dict(GENERATIONS)
# The modes of a call: (secular variation, geocentric position).
MODES = [(sv, geocentric) for sv in (False, True) for geocentric in (False, True)]

NAN, INF = float("nan"), float("inf")
# What a routine gives for a date it refuses: (x, y, z, f).
REFUSED = (0.0, 0.0, 0.0, 100000000.0)


def refusal(high):
    """A generation's refusal as standard output holds it, %s standing for
    the date field."""
    return (b"\n This subroutine will not work with a date of%s.  Date must be in the range"
            b" 1900.0.ge.date.le." + (b"%.1f" % high) + b". On return f = 1.0d8., x = y = z = 0.\n")


def warning(year):
    """A generation's extrapolation warning, likewise."""
    return (b"\n This version of the IGRF is intended for use up to " + (b"%.1f" % year) + b".\n"
            b" values for%s will be computed but may be of reduced accuracy\n\n")


# IGRF-12's two messages.
REFUSAL = refusal(2025.0)
WARNING = warning(2020.0)

_INT, _DOUBLE = ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(ctypes.c_double)
ARGTYPES = [_INT, _DOUBLE, _INT, _DOUBLE, _DOUBLE, _DOUBLE, _DOUBLE, _DOUBLE, _DOUBLE, _DOUBLE]


def routine(library=LIBRARY, name="igrf12syn_"):
    """The named routine of a shared object, with its prototype set."""
    function = getattr(ctypes.CDLL(library), name)
    function.argtypes, function.restype = ARGTYPES, None
    return function


def caller(function):
    """A Python function (isv, date, itype, alt, colat, elong) -> (x, y, z, f)
    that calls the native function with the addresses of fresh cells."""
    def call(isv, date, itype, alt, colat, elong):
        ins = [ctypes.c_int32(isv), ctypes.c_double(date), ctypes.c_int32(itype),
               ctypes.c_double(alt), ctypes.c_double(colat), ctypes.c_double(elong)]
        outs = [ctypes.c_double(-1.0) for _ in range(4)]
        function(*[ctypes.byref(c) for c in ins + outs])
        return tuple(c.value for c in outs)
    return call


def bits(values):
    """The exact bits of a tuple of floats, for comparisons, under the rule
    of model/igrf12.h for NaN results: a NaN may be any NaN, so every NaN
    is written "nan", whatever its sign and payload."""
    return tuple("nan" if v != v else float(v).hex() for v in values)


_transcriptions = {}


def transcription(name):
    """The transcription of a generation ("igrf12", ...), as caller() gives
    it: the same bits as its routine, and quiet."""
    if name not in _transcriptions:
        _transcriptions[name] = caller(routine(TRANSCRIBED, name + "syn_transcribed"))
    return _transcriptions[name]


def transcribed_points(name, sv, geocentric, date, alt, colat, elong):
    """Each point's (x, y, z, f) by the generation's transcription, as four
    float64 arrays; NaN for a date it refuses."""
    import numpy
    last = LAST[name]
    rows = []
    for point in zip(date, alt, colat, elong):
        if not 1900.0 <= point[0] <= last + 10.0:
            rows.append((float("nan"),) * 4)
        else:
            rows.append(transcription(name)(1 if sv else 0, point[0], 2 if geocentric else 1,
                                            *point[1:]))
    if not rows:
        return [numpy.zeros(0) for _ in range(4)]
    return [numpy.array(column, dtype=numpy.float64) for column in zip(*rows)]


def array_bits(arrays):
    """The exact bits of float64 arrays, as uint64 arrays, every NaN written
    the same (see bits)."""
    import numpy
    out = []
    for a in arrays:
        a = numpy.array(a, dtype=numpy.float64)
        b = a.view(numpy.uint64).copy()
        b[numpy.isnan(a)] = 0x7ff8000000000000
        out.append(b)
    return out


def draw(rng, low, high, awkward, chance):
    """A seeded value: one of the awkward values with the given chance,
    else a uniform draw from [low, high]."""
    return rng.choice(awkward) if rng.random() < chance else rng.uniform(low, high)


def random_inputs(rng, count, last_date, awkward_dates, awkward_angles):
    """count seeded arguments (isv, date, itype, alt, colat, elong) of a
    routine, dates from 1900.0 to last_date, the awkward dates and angles
    among them, and any mode value 0 to 2 for isv."""
    for _ in range(count):
        yield (rng.choice((0, 1, 2)), draw(rng, 1900.0, last_date, awkward_dates, 0.1),
               rng.choice((1, 2)), draw(rng, -10.0, 40000.0, (-6400.0, 0.0, 6371.2), 0.05),
               draw(rng, 0.0, 180.0, awkward_angles, 0.1), draw(rng, -180.0, 360.0, awkward_angles, 0.1))
