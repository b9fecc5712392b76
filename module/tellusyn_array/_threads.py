"""The executor of tellusyn_array's calls: the points of a call cut into
pieces of work (_pieces), each a run of the outputs' memory, and the
pieces shared out among threads (_run), on the calling thread alone for
few points or threads=1; _thread_count reads the threads= argument, and
_weight the cost of a model's point against an IGRF generation's."""
from __future__ import division

import operator
import os
import threading

import numpy

# Inputs of fewer points than this are computed on the calling thread: below
# it, starting threads costs more than they save (see make bench).
SERIAL_POINTS = 20000
# Points per piece of work: each thread takes pieces of at most this many,
# and a Ctrl-C is answered between pieces.
PIECE_POINTS = 16384
# The fewest points of a piece, whatever their weight (_weight): NumPy keeps
# the GIL through the loops of a ufunc call of 500 points or fewer.
SMALLEST_PIECE = 1024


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
