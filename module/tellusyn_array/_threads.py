"""The executor of tellusyn_array's calls: the points of a call cut into
pieces of work (_pieces), each a run of the outputs' memory, and the
pieces shared out between the calling thread and a pool of threads
started once (_run, _Pool), on the calling thread alone for few points or
threads=1; where a model's ufunc is called on points that are one run of
float64 memory each (any vector, and arrays of one layout), the extension
shares out runs of them on threads of its own instead, the GIL released
once (_tellusyn_array._points); _thread_count reads the threads= argument,
and _weight the cost of a model's point against an IGRF generation's."""
from __future__ import division

import functools
import operator
import os
import threading

import numpy

import _tellusyn_array

# Inputs of fewer points than this are computed on the calling thread: below
# it, starting threads costs more than they save (see make bench).
SERIAL_POINTS = 20000
# Points per piece of work: each thread takes pieces of at most this many,
# and a Ctrl-C is answered between pieces.
PIECE_POINTS = 16384
# The fewest points of a piece, whatever their weight (_weight): NumPy keeps
# the GIL through the loops of a ufunc call of 500 points or fewer.
SMALLEST_PIECE = 1024
# Points per run of the extension's threads (_tellusyn_array._points),
# a multiple of the widest path's 8 lanes: a run costs them nothing beyond
# its points, so that the threads' shares end within one run (0.4 ms of an
# IGRF generation's points) of one another.
RUN_POINTS = 2048
_NATIVE = numpy.dtype(numpy.float64)


def points_of(shape):
    """The count of points of a shape (numpy.prod's, without its call)."""
    return functools.reduce(operator.mul, shape, 1)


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
    points = points_of(shape)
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
    points = points_of(shape)
    if points == 0:
        return
    views = [numpy.broadcast_to(a, shape) for a in arrays]
    flat = _flat(views + list(outputs)) if isinstance(ufunc, numpy.ufunc) and shape else None
    if flat is not None:
        run = max(8, RUN_POINTS // weight // 8 * 8)
        count = 1 if points * weight < SERIAL_POINTS else min(threads, -(-points // run))
        _tellusyn_array._points(ufunc, tuple(flat[:len(views)]), tuple(flat[len(views):]), run, count)
        return
    pieces = _pieces(shape, outputs[0].strides, max(SMALLEST_PIECE, PIECE_POINTS // weight))

    def compute(piece):
        # NaN (from dates out of range, or NaN inputs) and infinities are
        # results here, not faults to report: NumPy's check of the
        # floating-point flags after the loop stays silent.
        with numpy.errstate(all="ignore"):
            ufunc(*[v[piece] for v in views], out=tuple(o[piece] for o in outputs),
                  casting="safe")

    _share(compute, pieces, 1 if points * weight < SERIAL_POINTS else threads)


def _share(compute, pieces, threads):
    """compute(piece) for every piece: on the calling thread for one thread
    or one piece, else shared out on the pool (the calling thread one of
    them); an exception or a Ctrl-C stops the taking of pieces and is
    raised once those begun are done."""
    if threads == 1 or len(pieces) <= 1:
        for piece in pieces:
            compute(piece)
    else:
        _share_out(_Job(compute, pieces, min(threads, len(pieces)) - 1))


def _flat(arrays):
    """The arrays (of one shape) as one-dimensional views of their elements
    in C order, where each is float64 in the machine's order, aligned, and
    such a view without a copy; else None."""
    flat = []
    for a in arrays:
        if a.dtype != _NATIVE or not a.flags.aligned:
            return None
        view = a.view()
        try:
            view.shape = (a.size,)
        except AttributeError:   # no such view: it would be a copy
            return None
        flat.append(view)
    return flat


def _extremes(arrays, shape, threads):
    """The least and greatest value of each array (NaN for both where it
    holds NaN), as floats, of a broadcast shape of at least one point (so
    that each value of each array is among those of its broadcast).  The
    float64 arrays contiguous in memory in one pass over runs shared out on
    the extension's threads (_tellusyn_array.extremes, the GIL released:
    NumPy's min and max keep it); any other by NumPy, on the calling
    thread."""
    whole = [isinstance(a, numpy.ndarray) and a.dtype == _NATIVE and a.size > 0
             and (a.flags.c_contiguous or a.flags.f_contiguous) for a in arrays]
    found = iter(_tellusyn_array.extremes(tuple(a.ravel(order="K") for a, w in zip(arrays, whole) if w),
                                          min(threads, points_of(shape))) if any(whole) else ())
    return [next(found) if w else (float(numpy.min(a)), float(numpy.max(a))) for a, w in zip(arrays, whole)]


class _Job(object):
    """The pieces of one call, shared out: the next to take, how many are
    done, how many helpers (threads of the pool) may work on it at once and
    how many do, and the first exception raised (after which no piece more
    is taken)."""

    def __init__(self, compute, pieces, helpers):
        self.compute, self.pieces, self.helpers = compute, pieces, helpers
        self.next = self.done = self.working = 0
        self.stop, self.error = False, None

    def open(self):
        return not self.stop and self.next < len(self.pieces)

    def work(self, lock):
        """Take pieces and compute them until none is left (lock held, and
        released around each piece)."""
        while self.open():
            piece = self.pieces[self.next]
            self.next += 1
            lock.release()
            try:
                self.compute(piece)
                error = None
            except BaseException as raised:   # handed to the calling thread
                error = raised
            finally:
                lock.acquire()
            self.done += 1
            if error is not None:
                self.stop = True
                self.error = self.error or error


class _Pool(object):
    """The threads that help the calling threads, started once and kept
    (starting 14 threads took 15 ms on a busy machine, more than the checks
    of 10^6 points): each waits for a call's job with pieces left and fewer
    helpers than it allows.  Made again in a process forked from this one,
    where the threads are not."""

    def __init__(self):
        self.pid = os.getpid()
        self.lock = threading.Lock()
        self.wake = threading.Condition(self.lock)       # a job is posted
        self.finished = threading.Condition(self.lock)   # a helper left a job
        self.jobs, self.threads = [], 0

    def help(self):
        with self.lock:
            while True:
                job = next((j for j in self.jobs if j.open() and j.working < j.helpers), None)
                if job is None:
                    self.wake.wait()
                    continue
                job.working += 1
                job.work(self.lock)
                job.working -= 1
                self.finished.notify_all()

    def post(self, job):
        """Share out the job's pieces, lock held: threads started until the
        pool has as many as it may use."""
        while self.threads < job.helpers:
            helper = threading.Thread(target=self.help, name="tellusyn_array helper")
            helper.daemon = True
            helper.start()
            self.threads += 1
        self.jobs.append(job)
        self.wake.notify_all()


_POOL = [None]


def _pool():
    if _POOL[0] is None or _POOL[0].pid != os.getpid():
        _POOL[0] = _Pool()
    return _POOL[0]


def _share_out(job):
    """Compute the job's pieces on the calling thread and the pool's, and
    return once every piece taken is done; an exception of any piece, or a
    Ctrl-C, stops the taking of pieces, and is raised once those begun are
    done."""
    pool = _pool()
    with pool.lock:
        pool.post(job)
        try:
            job.work(pool.lock)
            while job.working:
                pool.finished.wait(0.05)   # a timeout: Python 2's wait is not interrupted
        except BaseException:
            job.stop = True
            while job.working:
                pool.finished.wait()
            raise
        finally:
            pool.jobs.remove(job)
    if job.error is not None:
        raise job.error
