"""make bench: field on every core against one thread, per core, for 10^6
random points and for the global 0.5-degree grid, with what a call costs
beyond its points.

For each case: the call on one thread (into out= of arrays made before) and
its kernel alone on the same points and one thread (the ufunc's loop over
the points, _tellusyn_array._points, or the circles, _circles); the serial
part, the call's own work beyond its kernel (its checks, casts,
broadcasting and Python), timed on every core with the kernel's entry
made to do nothing, which more threads do not shrink.  Then the call on
every core, into out= and into new outputs (whose pages the kernel's
writes touch first), per core (the goal: 0.75 or more), with the processor
time of the call on one thread and on every core (what the threads cost
beyond the points), and the bound Amdahl's law puts on the figure per core
from the serial part: (serial + kernel) / (serial + kernel / cores) / cores.  The load
average is printed before and after: on a shared machine the figures per
core are the load's as much as the call's; the serial part and the bound
are not.  Each time is the best of its repeats, the cases timed in turn.

Usage: cores_bench.py (bench/bench.py runs it)."""
from __future__ import division, print_function

import os
import sys
import time
from timeit import default_timer

import numpy

import _tellusyn_array
import tellusyn_array
from tellusyn_array import _inputs, _threads
from timing import processor

POINTS = 10 ** 6
COLAT = numpy.linspace(0.0, 180.0, 361)[:, None]
LON = numpy.arange(-180.0, 180.0, 0.5)
DATE = 2026.5
ROUNDS = 3
# The processor time of the process (Python 2.7: time.clock).
processor_time = getattr(time, "process_time", None) or time.clock


def random_points(seed=20270104):
    rng = numpy.random.RandomState(seed)
    return (rng.uniform(2025.0, 2029.0, POINTS), rng.uniform(0.0, 800.0, POINTS),
            rng.uniform(0.0, 180.0, POINTS), rng.uniform(-180.0, 180.0, POINTS))


def cases():
    """(label, model, inputs, kernel: a callable of out, one thread)."""
    points = random_points()
    for name in ("igrf14", "wmm2025"):
        u = _inputs.model_of(name).ufuncs[(False, False)]
        yield ("%s, 10^6 points" % name, name, points,
               lambda out, u=u: _tellusyn_array._points(u, points, tuple(out), _threads.RUN_POINTS, 1))
    circle = [numpy.full(COLAT.size, DATE), numpy.zeros(COLAT.size), COLAT[:, 0].copy()]
    for name in ("igrf14", "wmm2025", "wmmhr2025"):
        chosen = _inputs.model_of(name)
        u = chosen.ufuncs[(False, False)]
        yield ("%s, 0.5-degree grid" % name, name, (DATE, 0.0, COLAT, LON),
               lambda out, u=u, wmm=chosen.kind == "wmm": _tellusyn_array._circles(
                   u, wmm, False, circle[0], circle[1], circle[2], LON, tuple(out) + (None,) * 4, 1))


def timed(call):
    """The wall and processor seconds of one call."""
    wall, used = default_timer(), processor_time()
    call()
    return default_timer() - wall, processor_time() - used


def without_kernels(call):
    """call() with the kernels' entries doing nothing."""
    entries = _tellusyn_array._points, _tellusyn_array._circles
    _tellusyn_array._points = _tellusyn_array._circles = lambda *args: None
    try:
        call()
    finally:
        _tellusyn_array._points, _tellusyn_array._circles = entries


def main():
    cores = tellusyn_array._thread_count(None)
    name, flags = processor()
    print("\n== every core against one thread: field, 10^6 random points (dates 2025 to 2029, heights")
    print("   0 to 800 km) and the 0.5-degree grid (361 x 720, one date, at the surface), %d cores," % cores)
    print("   %s (%s); load average %.1f before" % (name, flags, os.getloadavg()[0]))
    print("%-26s %8s %8s %7s %8s %6s %6s %6s %7s %7s"
          % ("", "1 thread", "kernel", "serial", "all", "/core", "bound", "new", "cpu 1", "cpu all"))
    best = {}
    for _ in range(ROUNDS):
        for label, model, inputs, kernel in cases():
            shape = numpy.broadcast(*inputs).shape
            out = tuple(numpy.empty(shape) for _ in range(4))
            runs = [("one", lambda: tellusyn_array.field(*inputs, model=model, threads=1, out=out)),
                    ("kernel", lambda: kernel(out)),
                    ("all", lambda: tellusyn_array.field(*inputs, model=model, out=out)),
                    ("new", lambda: tellusyn_array.field(*inputs, model=model)),
                    ("serial", lambda: without_kernels(
                        lambda: tellusyn_array.field(*inputs, model=model, out=out)))]
            for what, call in runs:
                for _ in range(3 if what in ("one", "kernel") else 7):
                    key = (label, what)
                    best[key] = min(best.get(key, (float("inf"), 0.0)), timed(call))
    for label, _, _, _ in cases():
        (one, cpu_one), (kernel, _), (every, cpu_every), (new, _), (serial, _) = [
            best[(label, what)] for what in ("one", "kernel", "all", "new", "serial")]
        print("%-26s %5.1f ms %5.1f ms %4.2f ms %5.2f ms %6.2f %6.2f %6.2f %4.0f ms %4.0f ms"
              % (label, one * 1e3, kernel * 1e3, serial * 1e3, every * 1e3, one / every / cores,
                 (serial + kernel) / (serial + kernel / cores) / cores, one / new / cores, cpu_one * 1e3,
                 cpu_every * 1e3))
    print("(/core: one thread over every core, per core, into out=; new: likewise into new outputs;")
    print(" bound: Amdahl's from the serial part; load average %.1f after)" % os.getloadavg()[0])


if __name__ == "__main__":
    sys.exit(main())
