"""The field at many points (model/igrf_points.h), one point per vector lane,
reached through the test-only entry points_probe (tests/reference/
points_probe.cpp): element by element the bits of each generation's
routine, through its transcription (the same bits, and quiet), NaN in all
four outputs for a date out of the range; any size, any stride, on every
SIMD path (conftest.py)."""
import ctypes
import random
import sys

import numpy
import pytest

import native
from native import INF, LAST, MODES, NAN
from shared import completed

def probe():
    function = ctypes.CDLL(native.PROBE).points_probe
    function.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ssize_t,
                         ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_ssize_t)]
    function.restype = None
    return function


POINTS = probe()


def call(name, sv, geocentric, n, inputs, outputs):
    """points_probe on n points; inputs and outputs are four (array, start,
    step) each: the element the first point reads or writes, and the
    elements between points (0 for a broadcast input, or negative)."""
    args, steps = (ctypes.c_void_p * 8)(), (ctypes.c_ssize_t * 8)()
    for i, (array, start, step) in enumerate(list(inputs) + list(outputs)):
        args[i] = array.ctypes.data + start * array.itemsize
        steps[i] = step * array.itemsize
    POINTS(int(name[4:]), int(sv), int(geocentric), n, args, steps)


def field(name, sv, geocentric, date, alt, colat, elong):
    """The four outputs for contiguous inputs."""
    inputs = [numpy.ascontiguousarray(c, dtype=numpy.float64) for c in (date, alt, colat, elong)]
    outputs = [numpy.full(len(inputs[0]), -1.0) for _ in range(4)]
    call(name, sv, geocentric, len(inputs[0]), [(c, 0, 1) for c in inputs], [(o, 0, 1) for o in outputs])
    return outputs


def assert_same(got, want, points):
    for k, (g, w) in enumerate(zip(native.array_bits(got), native.array_bits(want))):
        wrong = numpy.nonzero(g != w)[0]
        assert len(wrong) == 0, ("xyzf"[k], len(wrong), [points[i] for i in wrong[:3]])


def random_points(rng, last, geocentric, count):
    """Seeded points in runs: of one date (as a NumPy loop over a grid
    sees), of dates all different, or of two dates in turn; awkward values
    among them."""
    dates, awkward = [], native.awkward_dates(last)
    pick = lambda: native.draw(rng, 1900.0, last + 10.0, awkward, 0.1)
    while len(dates) < count:
        kind, run = rng.randrange(3), rng.randint(1, 40)
        if kind == 0:
            dates += [pick()] * run
        elif kind == 1:
            dates += [pick() for _ in range(run)]
        else:
            pair = (pick(), pick())
            dates += [pair[i % 2] for i in range(run)]
    radius = 6371.2 if geocentric else 0.0
    alts = [rng.choice(native.AWKWARD_HEIGHTS) if rng.random() < 0.03
            else radius + rng.uniform(-10.0, 40000.0) for _ in range(count)]
    angle = lambda low, high: native.draw(rng, low, high, native.AWKWARD_ANGLES, 0.05)
    colats = [angle(0.0, 180.0) for _ in range(count)]
    elongs = [angle(-180.0, 360.0) for _ in range(count)]
    return dates[:count], alts, colats, elongs


@pytest.mark.parametrize("name", [name for name, _ in native.GENERATIONS])
def test_random_points_are_the_routine_s(name):
    # 24,000 points per generation, in both modes and both kinds of position
    for sv, geocentric in MODES:
        rng = random.Random(repr((name, sv, geocentric)))
        columns = random_points(rng, LAST[name], geocentric, 6000)
        assert_same(field(name, sv, geocentric, *columns), native.transcribed_points(name, sv, geocentric, *columns),
                    list(zip(*columns)))


# Positions at the edges of the arithmetic (native.EDGE_POSITIONS): NaN,
# infinities, zero radius and radii whose powers overflow (or underflow)
# part of the way through the series, the poles and the 2^-32 bound of the
# one-point paths.
EDGE_POSITIONS = native.EDGE_POSITIONS


@pytest.mark.parametrize("name", [name for name, _ in native.GENERATIONS])
@pytest.mark.parametrize("sv, geocentric", MODES)
def test_edge_positions_in_vectors_of_ordinary_ones(name, sv, geocentric):
    # each edge position between ordinary points, at every lane of a vector
    rng = random.Random(repr((name, sv, geocentric, "edges")))
    last = LAST[name]
    points = []
    for date in (last, last + 2.5, last - 2.5, 1950.3, 1994.9999999, 1995.0):
        for edge in EDGE_POSITIONS:
            lane = rng.randrange(8)
            for i in range(9):
                points.append((date,) + (edge if i == lane else (rng.uniform(0.0, 500.0), rng.uniform(0.0, 180.0),
                                                                  rng.uniform(-180.0, 180.0))))
    columns = list(zip(*points))
    assert_same(field(name, sv, geocentric, *columns), native.transcribed_points(name, sv, geocentric, *columns), points)


# (dates, what they exercise): each as a whole call, refused dates among them.
DATE_RUNS = [
    ([2012.5] * 100, "one date"),
    ([1900.0 + 1.3 * i for i in range(100)], "all different, both degrees"),
    ([1994.9999999, 1995.0] * 50, "degree 10 and 13 in every vector"),
    ([1990.0 + 0.01 * i for i in range(100)], "across the change of stride"),
    ([2012.5] * 37 + [2013.5] * 37 + [2012.5] * 37, "one date, another, back"),
    ([NAN, 2000.0, 1800.0, 2000.0, INF, 2000.0, -INF, 2040.0, 2000.0] * 9, "refused dates among one"),
    ([NAN] * 17, "every date refused"),
    ([2000.0] + [NAN] * 16 + [2001.0], "refused vectors between accepted points"),
]


@pytest.mark.parametrize("dates, what", DATE_RUNS)
def test_runs_of_dates(dates, what):
    rng = random.Random(what)
    n = len(dates)
    columns = (dates, [rng.uniform(0.0, 1000.0) for _ in range(n)], [rng.uniform(0.0, 180.0) for _ in range(n)],
               [rng.uniform(-180.0, 180.0) for _ in range(n)])
    for name, _ in native.GENERATIONS:
        for sv, geocentric in MODES:
            assert_same(field(name, sv, geocentric, *columns), native.transcribed_points(name, sv, geocentric, *columns),
                        list(zip(*columns)))


# (colatitudes, longitudes): points that repeat an angle of the point
# before, as on a grid, and angles that differ only in the sign of zero.
ANGLE_RUNS = [
    ([c for c in (0.5, 30.0, 90.0, 179.5) for _ in range(19)], [-180.0 + 19.0 * i for i in range(19)] * 4),
    ([-90.0 + 10.0 * i for i in range(19)] * 4, [e for e in (-179.5, 0.0, 45.0, 300.0) for _ in range(19)]),
    ([0.0, -0.0] * 20, [-0.0, 0.0, 0.0, -0.0] * 10),
    ([180.0, 180.0, -180.0, NAN, NAN, 0.0] * 7, [NAN, NAN, 10.0, 10.0, INF, INF] * 7),
]


@pytest.mark.parametrize("colats, elongs", ANGLE_RUNS)
def test_repeated_angles(colats, elongs):
    n = len(colats)
    for name, last in native.GENERATIONS:
        for sv, geocentric in MODES:
            columns = ([last - 1.0] * n, [6371.2 if geocentric else 10.0] * n, colats, elongs)
            assert_same(field(name, sv, geocentric, *columns), native.transcribed_points(name, sv, geocentric, *columns),
                        list(zip(*columns)))


def test_refused_dates_give_nan_everywhere():
    for name, last in native.GENERATIONS:
        dates = [1899.9999999, last + 10.0000001, NAN, INF, -INF, 1e300, -1e300, 0.0]
        got = field(name, False, False, dates, [0.0] * 8, [30.0] * 8, [10.0] * 8)
        assert all(numpy.isnan(g).all() for g in got), name
        got = field(name, True, True, [1900.0, last + 10.0], [6371.2] * 2, [30.0] * 2, [10.0] * 2)
        assert not any(numpy.isnan(g).any() for g in got), name


@pytest.fixture(scope="module")
def pool():
    """2,100 seeded points of IGRF-14, geodetic main field, with their
    expected outputs: for the tests of sizes and strides."""
    rng = random.Random("pool")
    columns = random_points(rng, LAST["igrf14"], False, 2100)
    return [numpy.array(c) for c in columns], native.transcribed_points("igrf14", False, False, *columns)


# n: 0, every tail of every width (2, 4, 8), and a chunk of the sort (1024)
# and more.
SIZES = list(range(0, 20)) + [31, 33, 63, 65, 1023, 1024, 1025, 2049, 2100]


@pytest.mark.parametrize("n", SIZES)
def test_sizes_and_tails(pool, n):
    (date, alt, colat, elong), want = pool
    outputs = [numpy.full(n + 1, -1.0) for _ in range(4)]
    call("igrf14", False, False, n, [(c, 0, 1) for c in (date, alt, colat, elong)], [(o, 0, 1) for o in outputs])
    assert_same([o[:n] for o in outputs], [w[:n] for w in want], list(zip(date, alt, colat, elong)))
    assert all(o[n] == -1.0 for o in outputs)   # nothing written past the last point


def test_zero_points_write_nothing(pool):
    (date, alt, colat, elong), _ = pool
    outputs = [numpy.full(4, -1.0) for _ in range(4)]
    for n in (0, -1):
        call("igrf13", True, True, n, [(c, 0, 1) for c in (date, alt, colat, elong)], [(o, 0, 1) for o in outputs])
        assert all((o == -1.0).all() for o in outputs)


def test_strides_negative_and_broadcast(pool):
    (date, alt, colat, elong), want = pool
    n = 301
    # every third point, backwards from the 903rd: inputs and outputs
    backwards = slice(3 * (n - 1), None, -3)
    inputs = [(c, 3 * (n - 1), -3) for c in (date, alt, colat, elong)]
    outputs = [numpy.full(2 * n, -1.0) for _ in range(4)]
    call("igrf14", False, False, n, inputs, [(o, 0, 2) for o in outputs])
    assert_same([o[::2] for o in outputs], [w[backwards] for w in want], list(zip(date, alt, colat, elong)))
    assert all((o[1::2] == -1.0).all() for o in outputs)
    # the four outputs side by side in one (n, 4) array, written backwards
    table = numpy.full((n, 4), -1.0)
    call("igrf14", False, False, n, inputs, [(table, 4 * (n - 1) + k, -4) for k in range(4)])
    assert_same([table[::-1, k] for k in range(4)], [w[backwards] for w in want],
                list(zip(date, alt, colat, elong)))
    # broadcast inputs: one date, one height, one place; against the same
    # values repeated
    for broadcast in ((0,), (1,), (2, 3), (0, 1, 2, 3)):
        columns = [c[:n].copy() for c in (date, alt, colat, elong)]
        for k in broadcast:
            columns[k][:] = columns[k][7]
        inputs = [(c, 7, 0) if k in broadcast else (c, 0, 1) for k, c in enumerate(columns)]
        outputs = [numpy.full(n, -1.0) for _ in range(4)]
        for name, _ in native.GENERATIONS:
            for sv, geocentric in MODES:
                call(name, sv, geocentric, n, inputs, [(o, 0, 1) for o in outputs])
                some = [0, 7, n - 1]
                assert_same([o[some] for o in outputs], native.transcribed_points(name, sv, geocentric, *[c[some] for c in columns]),
                            [tuple(c[i] for c in columns) for i in some])
                assert_same(outputs, field(name, sv, geocentric, *columns), list(zip(*columns)))


QUIET = """
import ctypes, sys
sys.path.insert(0, %r)
import numpy, test_points
n = 64
for date in (1800.0, 2024.0, 2029.0, 2034.0, 2040.0, float("nan")):
    for name in ("igrf12", "igrf13", "igrf14"):
        test_points.field(name, False, False, [date] * n, [0.0] * n, [30.0] * n, [10.0] * n)
"""


def test_nothing_is_printed():
    # dates that the routines refuse or warn of, in a process of its own
    assert completed([sys.executable, "-c", QUIET % (native.TESTS,)]) == (0, b"", b"")
