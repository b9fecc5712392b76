"""ctypes access to the native routines igrf12syn_, igrf13syn_ and
igrf14syn_, and to the plain transcription, for the tests; and what the
numeric tests share: where the source tree's parts are, the generations
and the modes of a call, exact bits, and seeded inputs.

By default the routines are taken from the module built for this
interpreter; the environment variable TELLUSYN_NATIVE names another build of
the field model (make exact uses it for g++ -O0 and clang++ builds).  Each
shared object that holds the model has its own SIMD path, which set_path
sets in all of them at once through the model's test-only entry (the
fixture of conftest.py runs the numeric tests on every path this way).
"""
import ctypes
import os
import struct
import sysconfig

# The source tree, its tests, and its field model's parts: the engine,
# the generators of its tables, the generated tables, the published files
# they are made from, and the public headers.
TESTS = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(TESTS)
MODEL = os.path.join(ROOT, "model")
GENERATORS = os.path.join(MODEL, "gen")
TABLES = os.path.join(MODEL, "tables")
DATA = os.path.join(ROOT, "data")
INCLUDE = os.path.join(ROOT, "include")
# The model's sources, hand-written and generated: what builds it.
MODEL_SOURCES = sorted(os.path.join(folder, name) for folder in (MODEL, TABLES)
                       for name in os.listdir(folder) if name.endswith(".cpp"))
# The module as built in place for this interpreter.
MODULE = os.path.join(ROOT, "tellusyn" + (sysconfig.get_config_var("EXT_SUFFIX") or ".so"))
LIBRARY = os.environ.get("TELLUSYN_NATIVE") or MODULE
# Where a fresh interpreter finds the module under test.
LIBRARY_FOLDER = os.path.dirname(LIBRARY)
TRANSCRIBED = os.path.join(ROOT, "build", "transcribed.so")
# Where a fresh interpreter a test starts finds what this one imports:
# module/ (tellusyn_array), model/gen/ (the private modules of it that the
# generators share), tests/ (these helpers) and the folder the tests run
# from, which holds the modules built in place (or, for make sanitize, the
# sanitized build).
IMPORT_PATH = [os.path.join(ROOT, "module"), GENERATORS, TESTS, os.getcwd()]
# The kernel of tellusyn_array, built with a C entry of the tests' own
# (tests/reference/points_probe.cpp).
PROBE = os.path.join(ROOT, "build", "points_probe.so")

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
    of include/igrf12.h for NaN results: a NaN may be any NaN, so every NaN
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


# The inputs where the arithmetic is awkward, which the numeric tests try at
# the edges and draw among seeded ones.
#
# A negative quiet NaN with a payload, and a signalling NaN.
ODD_NANS = [struct.unpack("<d", struct.pack("<Q", q))[0] for q in (0xFFF8000000000123, 0x7FF4000000000000)]
# Angles (degrees), for colatitudes and longitudes alike: zero of either
# sign; the equator, its negative and the poles (at colatitude 0.0 the sine
# is exactly 0; 180.0, turned to radians, is not quite pi, and its sine is
# not 0); whole turns and beyond; 1.3e-8 and 1.34e-8, on either side of
# about 1.334e-8 degrees from the pole, where the sine is 2^-32, the bound
# between the wide paths and the general one; just off the other pole;
# near 90.000000697173, where the cosine changes sign; NaN and infinity.
AWKWARD_ANGLES = [0.0, -0.0, 90.0, -90.0, 180.0, 360.0, -720.5, 1e6, 1.3e-8, 1.34e-8, 179.99999999,
                  90.0000006971, NAN, INF]
# Heights or radii (km): zero of either sign, the reference radius 6371.2
# and minus it, the equatorial and polar radii of the ellipsoid negated (the
# centre of the Earth, geodetically), radii whose powers underflow or
# overflow part of the way through the series, NaN of any sign and payload,
# infinities.
AWKWARD_HEIGHTS = [0.0, -0.0, 6371.2, -6371.2, 6378.137, -6378.137, -6356.752, 1e-18, 3e-20, 1e-300,
                   1e300, NAN, INF, -INF] + ODD_NANS
# (colatitude, longitude) at the edges: NaN, infinities, the poles and the
# sides of the 2^-32 bound (see AWKWARD_ANGLES) and of the sign change of
# the cosine, and a longitude beyond a half turn.
EDGE_ANGLES = [(NAN, 0.0), (30.0, NAN), (INF, 10.0), (-INF, 10.0), (45.0, INF), (ODD_NANS[0], 1.0),
               (ODD_NANS[1], ODD_NANS[0]), (0.0, 20.0), (-0.0, 20.0), (180.0, 20.0), (1e-300, 5.0),
               (1.3e-8, 5.0), (1.34e-8, 5.0), (180.0 - 1.3e-8, 5.0), (90.0, 0.0), (90.0000006971, 5.0),
               (90.0000006972, 5.0), (90.00000069717301, 5.0), (-90.0000006971, 5.0), (60.0, 200.0)]
# Positions (height, colatitude, longitude) at the edges: every awkward
# height at every edge angle.
EDGE_POSITIONS = [(alt, colat, elong) for alt in AWKWARD_HEIGHTS for colat, elong in EDGE_ANGLES]


def awkward_dates(last):
    """The dates (decimal years) awkward for a generation whose last
    main-field epoch is last: epochs (the change of the blocks' stride at
    1995.0 among them) and dates just below them, where (date - 1900) *
    0.20000000298023224 already reaches the epoch's count of 5-year steps;
    the range's ends 1900.0 and last + 10 and just beyond them, far beyond,
    infinities and NaN."""
    epochs = [1900.0, 1945.0, 1990.0, 1995.0, 2000.0, 2010.0, last - 5.0, last, last + 5.0]
    below = [e - d for e in epochs for d in (1.7e-6, 1.6e-6, 1e-6, 2e-7, 1e-7)]
    return epochs + below + [last + 10.0, 1899.9999999, last + 10.0000001, 123456.0, -INF, INF, NAN]


def draw(rng, low, high, awkward, chance):
    """A seeded value: one of the awkward values with the given chance,
    else a uniform draw from [low, high]."""
    return rng.choice(awkward) if rng.random() < chance else rng.uniform(low, high)


def random_inputs(rng, count, last, last_date):
    """count seeded arguments (isv, date, itype, alt, colat, elong) of the
    routine of a generation whose last main-field epoch is last: dates from
    1900.0 to last_date, its awkward dates and the awkward angles among
    them, and any mode value 0 to 2 for isv."""
    for _ in range(count):
        yield (rng.choice((0, 1, 2)), draw(rng, 1900.0, last_date, awkward_dates(last), 0.1),
               rng.choice((1, 2)), draw(rng, -10.0, 40000.0, (-6400.0, 0.0, 6371.2), 0.05),
               draw(rng, 0.0, 180.0, AWKWARD_ANGLES, 0.1), draw(rng, -180.0, 360.0, AWKWARD_ANGLES, 0.1))


def random_points(rng, count, first, last, one_date=False, chance=0.05):
    """count seeded points (date, alt, colat, elong) as four float64 arrays:
    dates from first to last, the two ends among them (or one such date for
    every point), heights 0.0, -0.5 or from -10.0 to 40000.0 km, and angles
    with the awkward ones among them at the given chance."""
    import numpy
    date = rng.uniform(first, last)
    rows = [(date if one_date else draw(rng, first, last, (first, last), 0.05),
             rng.choice((0.0, -0.5, rng.uniform(-10.0, 40000.0))),
             draw(rng, 0.0, 180.0, AWKWARD_ANGLES, chance), draw(rng, -180.0, 360.0, AWKWARD_ANGLES, chance))
            for _ in range(count)]
    return [numpy.array(column, dtype=numpy.float64) for column in zip(*rows)]


def same_bits(left, right):
    """Whether float64 arrays hold the same bits, pair by pair, every NaN
    the same (see array_bits)."""
    import numpy
    return all(numpy.array_equal(a, b) for a, b in zip(array_bits(left), array_bits(right)))


# The SIMD paths of the field model, widest first (model/dispatch.cpp), each
# with the flag /proc/cpuinfo shows where the processor runs it.
SIMD_PATHS = [("avx512", "avx512f"), ("avx2", "avx2"), ("pair", None)]


def cpu_flags():
    """The flags of this processor, as /proc/cpuinfo lists them (none where
    it does not)."""
    try:
        with open("/proc/cpuinfo") as info:
            return set(word for line in info if line.startswith("flags") for word in line.split()[2:])
    except IOError:
        return set()


def _ctypes_entry(library):
    """The function of library that sets its path: bytes name -> bytes."""
    function = ctypes.CDLL(library).tellusyn_set_path_for_tests
    function.argtypes, function.restype = [ctypes.c_char_p], ctypes.c_char_p
    return lambda name: function(None if name is None else name.encode()).decode()


def path_setters():
    """{shared object: its function name -> the path it takes} for each copy
    of the model this process calls: the tellusyn module imported, the
    library the routines are taken from, the probe of the points kernel
    (where built) and _tellusyn_array."""
    import tellusyn
    import _tellusyn_array
    setters = {}
    for library in (os.path.abspath(tellusyn.__file__), LIBRARY, PROBE):
        if os.path.exists(library):
            setters.setdefault(os.path.realpath(library), _ctypes_entry(library))
    setters[os.path.realpath(_tellusyn_array.__file__)] = _tellusyn_array._set_path_for_tests
    return setters


def set_path(name):
    """Sets the named path in every copy of the model (see path_setters),
    where it has that path and the processor runs it; None chooses again as
    the first call does.  Returns {shared object: the path it now takes}."""
    return dict((library, setter(name)) for library, setter in path_setters().items())
