"""tellusyn_array.field's threads: the values threads takes and those it
refuses, and the pieces of work the threads share, each a run of the
outputs' memory."""
import os

import numpy
import pytest

import _tellusyn_array
import tellusyn_array
from tellusyn_array import _threads
from hostpython import long_int
from layouts import same_bits

# More points than SERIAL_POINTS, in two pieces.
N = _threads.SERIAL_POINTS + 1


class Index(object):
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class RaisingIndex(object):
    def __index__(self):
        raise ZeroDivisionError("no index here")


# threads values that are integers (operator.index) of at least 1.
GOOD = [1, 2, 7, long_int(3), numpy.int32(2), numpy.uint8(3), numpy.int64(64), Index(2), 2 ** 70]
# (threads, exception): not an integer, or a bool; under 1.
BAD = [(True, TypeError), (False, TypeError), (numpy.bool_(True), TypeError), (2.5, TypeError),
       (2.0, TypeError), (numpy.float64(2.0), TypeError), ("4", TypeError), (b"4", TypeError),
       ([2], TypeError), (1j, TypeError), (object(), TypeError), (Index(2.0), TypeError),
       (0, ValueError), (-1, ValueError), (numpy.int64(0), ValueError), (Index(0), ValueError),
       (-2 ** 70, ValueError)]


def points():
    rng = numpy.random.RandomState(7)
    return (rng.uniform(1900.0, 2030.0, N), 0.0, rng.uniform(0.0, 180.0, N), rng.uniform(-180.0, 360.0, N))


def test_integers_are_taken():
    args = points()
    serial = tellusyn_array.field(*args, threads=1)
    for threads in GOOD:
        assert same_bits(tellusyn_array.field(*args, threads=threads), serial), repr(threads)


# (ids by position where a repr holds an address: the same in every
# process that collects the tests)
@pytest.mark.parametrize("threads, error", BAD,
                         ids=[repr(t) if " at 0x" not in repr(t) else "%s-%d" % (type(t).__name__, i)
                              for i, (t, _) in enumerate(BAD)])
def test_others_are_refused_before_any_work(threads, error):
    out = [numpy.full(N, -1.0) for _ in range(4)]
    with pytest.raises(error) as raised:
        tellusyn_array.field(*points(), threads=threads, out=out)
    assert "threads" in str(raised.value)
    if error is TypeError:
        assert type(threads).__name__ in str(raised.value)
    assert all((o == -1.0).all() for o in out)


def test_an_index_s_own_exception_passes_through():
    with pytest.raises(ZeroDivisionError):
        tellusyn_array.field(2020.0, 0.0, 30.0, 10.0, threads=RaisingIndex())


# (shape, pieces, points of the largest) for C-ordered outputs, the same
# for Fortran-ordered outputs of the shape reversed: the bench's grid and
# vector, and others, some of whose first axis is too short to share out.
SHAPES = [
    ((3, 180, 360), 12, 45 * 360),
    ((10 ** 6,), 62, 16130),
    ((100, 10 ** 4), 100, 10 ** 4),
    ((3, 20000), 6, 10000),
    ((1, 40000), 3, 13334),
    ((40000, 1), 3, 13334),
    ((2, 3, 5, 7, 11, 13), 2, 15015),
    ((1, 2, 3, 5, 7, 11, 13), 2, 15015),
    ((16385,), 2, 8193),
    ((16384,), 1, 16384),
]


@pytest.mark.parametrize("shape, count, largest", SHAPES, ids=[str(s) for s, _, _ in SHAPES])
@pytest.mark.parametrize("order", ["C", "F"])
def test_pieces_are_runs_of_the_outputs_memory(shape, count, largest, order):
    shape = shape if order == "C" else shape[::-1]
    out = numpy.empty(shape, order=order)
    pieces = _threads._pieces(shape, out.strides)
    taken = numpy.zeros(shape, dtype=numpy.int8)
    for piece in pieces:
        assert out[piece].flags.c_contiguous if order == "C" else out[piece].flags.f_contiguous
        assert out[piece].size <= _threads.PIECE_POINTS
        taken[piece] += 1
    assert (taken == 1).all()
    assert (len(pieces), max(out[p].size for p in pieces)) == (count, largest)


def test_a_heavier_model_is_cut_finer_but_never_below_what_numpy_runs_without_the_gil():
    # a point of WMMHR2025's main field sums 86 times the terms of an IGRF
    # point; NumPy keeps the GIL through loops of 500 points or fewer
    weights = [(name, sv, _threads._weight(tellusyn_array.model(name), sv))
               for name in tellusyn_array.MODELS for sv in (False, True)]
    assert [w for _, _, w in weights] == [1, 1, 1, 1, 1, 1, 1, 1, 86, 1]
    most = max(_threads.SMALLEST_PIECE, _threads.PIECE_POINTS // 86)
    pieces = _threads._pieces((50000,), (8,), most)
    assert len(pieces) == 49 and min(p[0].stop - p[0].start for p in pieces) > 500


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork")
@pytest.mark.skipif("libtsan" in os.environ.get("LD_PRELOAD", ""),
                    reason="ThreadSanitizer cannot start threads in a process forked from a threaded one")
@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded")
def test_a_forked_process_makes_the_extension_s_threads_again():
    # a grid's circles go on the extension's own threads (_grid)
    inputs = (2026.0, 0.0, numpy.linspace(0.0, 180.0, 91)[:, None], numpy.arange(-180.0, 180.0, 2.0))
    want = tellusyn_array.field(*inputs, threads=4)   # the threads started here
    pid = os.fork()
    if pid == 0:
        try:
            os._exit(0 if same_bits(tellusyn_array.field(*inputs, threads=4), want) else 1)
        except BaseException:
            os._exit(2)
    assert os.waitpid(pid, 0)[1] == 0


# (points, threads, weight) of runs on the extension's threads: fewer than a
# run, runs that leave a tail, more threads than runs, a heavy model's runs.
RUNS = [(1, 4, 1), (7, 15, 1), (2048, 3, 1), (2049, 3, 1), (N, 15, 1), (10 ** 5 + 3, 7, 1),
        (10 ** 5 + 3, 2 ** 70, 1), (3001, 5, 86)]


@pytest.mark.parametrize("count, threads, weight", RUNS, ids=[str(r) for r in RUNS])
def test_runs_of_points_on_the_extension_s_threads_are_the_ufunc_s_bits(count, threads, weight):
    rng = numpy.random.RandomState(count)
    u = tellusyn_array.ufuncs[("wmm2025", False, False)]
    args = [rng.uniform(2025.0, 2030.0, count), numpy.full(count, 100.0)[::-1], rng.uniform(0.0, 180.0, count),
            numpy.broadcast_to(12.5, (count,))]   # steps of 8, -8, 8 and 0 bytes
    with numpy.errstate(all="ignore"):
        want = u(*args)
    out = [numpy.full(count, 7.0) for _ in range(4)]
    _threads._run(u, args, out, (count,), _threads._thread_count(threads), weight)
    assert same_bits(out, want)


def test_the_extension_s_runs_refuse_bad_operands():
    u = tellusyn_array.ufuncs[("igrf14", False, False)]
    one, outs = numpy.zeros(4), tuple(numpy.zeros(4) for _ in range(4))
    bad = [
        ((numpy.add, (one,) * 4, outs, 8, 1), TypeError),
        ((u, (one,) * 3, outs, 8, 1), TypeError),
        ((u, (one,) * 4, outs[:3], 8, 1), TypeError),
        ((u, (one.astype(numpy.float32),) + (one,) * 3, outs, 8, 1), TypeError),
        ((u, (numpy.zeros((2, 2)),) + (one,) * 3, outs, 8, 1), TypeError),
        ((u, (one[:3],) + (one,) * 3, outs, 8, 1), ValueError),
        ((u, (one,) * 4, (numpy.zeros(4)[::-1].copy().view(numpy.int64),) + outs[1:], 8, 1), TypeError),
        ((u, (one,) * 4, (numpy.broadcast_to(one, (4,)),) + outs[1:], 8, 1), ValueError),
        ((u, (one,) * 4, outs, 0, 1), ValueError),
        ((u, (one,) * 4, outs, 8, 0), ValueError),
    ]
    for args, error in bad:
        with pytest.raises(error):
            _tellusyn_array._points(*args)
