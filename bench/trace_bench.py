"""make bench, field lines: tellusyn_array.trace and _trace.apex of lines
from 300 km, latitudes 20 to 70 degrees north and south, at the default
tolerance, for IGRF-14 and WMM2025, each timed in turn against the same
model's field on 10^6 points (one thread), best of 3 in one run:

- a line on one thread, in field points (the goal: 600 or fewer);
- the mean count of field evaluations per line (by the tracer's plain
  transcription, tests/reference/trace_transcribed.py, which takes the
  same steps, on a sample of the lines);
- the apex alone on one thread, in field points, and against trace;
- trace on every core against one thread, per core (the goal: 0.75 or
  more), and their processor times (user and system, all threads: what
  the threads add to the work, whatever else the machine runs), with the
  processor's model name, its wide vector flags and the load average;
- the serial part of a call on every core: its milliseconds outside the
  pieces shared out (on the calling thread alone: the checks, the
  allocation, the Python around the pieces), and the bound they set on
  the speed-up (Amdahl's: one thread's time over the serial part plus the
  rest spread over every core), which the load of the machine does not
  move.

Usage: trace_bench.py (with module/ on the import path), or from bench.py.
"""
from __future__ import division, print_function

import os
import sys
import timeit

import numpy

import tellusyn_array
from timing import processor
from tellusyn_array import _trace

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "reference"))
import trace_transcribed  # noqa: E402  (after tests/reference/ is on the path)

# The goals: a line against one field point on one thread, and the
# speed-up on every core against the count of cores.
TRACE_GOAL = 600
TRACE_SCALING_GOAL = 0.75
LINES = 20000
# Lines the transcription follows to count the field evaluations.
COUNTED_LINES = 500
FIELD_POINTS = 10 ** 6
MODELS = ("igrf14", "wmm2025")
YEAR = 2025.5


def best(function, repeat=3):
    return min(timeit.repeat(function, number=1, repeat=repeat))


class Counting(object):
    """A model's ufunc that counts the points it is called on."""

    def __init__(self, ufunc):
        self.ufunc, self.points = ufunc, 0

    def __call__(self, *inputs):
        self.points += 1
        return self.ufunc(*inputs)


def evaluations(model, lat, lon):
    """The mean count of field evaluations per line (both ways)."""
    counting = Counting(tellusyn_array.model(model).ufuncs[(False, True)])
    for a, b in zip(lat, lon):
        trace_transcribed.trace_point(counting, YEAR, a, b, 300.0, 300.0, False, _trace.TOLERANCE,
                                      _trace.MAX_STEPS)
    return counting.points / len(lat)


def outside_pieces(call):
    """The time (s) of call, and the part of it outside _trace's pieces
    (_trace._share: the compiled tracer's pieces, and those of the steps
    after it), the serial part."""
    shared, share = [0.0], _trace._share

    def timed(*arguments):
        start = timeit.default_timer()
        try:
            share(*arguments)
        finally:
            shared[0] += timeit.default_timer() - start

    _trace._share = timed
    try:
        start = timeit.default_timer()
        call()
        total = timeit.default_timer() - start
    finally:
        _trace._share = share
    return total, total - shared[0]


def amdahl(one, serial, cores):
    """The most a call of one thread's time one (s) could gain on cores
    with serial seconds of it on one thread alone, per core."""
    return one / (serial + (one - serial) / cores) / cores


def cpu_seconds(model, lat, lon, threads):
    """The processor time (s, user and system, every thread) of a trace."""
    before = os.times()
    tellusyn_array.trace(YEAR, lat, lon, 300.0, model=model, threads=threads)
    after = os.times()
    return (after[0] - before[0]) + (after[1] - before[1])


def field_lines(model, lat, lon):
    rng = numpy.random.RandomState(20270104)
    inputs = (rng.uniform(2025.0, 2030.0, FIELD_POINTS), rng.uniform(0.0, 850.0, FIELD_POINTS),
              rng.uniform(0.0, 180.0, FIELD_POINTS), rng.uniform(-180.0, 180.0, FIELD_POINTS))
    point = line = line_all = apex = serial = float("inf")
    cpu_one, cpu_all = cpu_seconds(model, lat, lon, 1), cpu_seconds(model, lat, lon, None)
    for _ in range(3):
        point = min(point, best(lambda: tellusyn_array.field(*inputs, model=model, threads=1), 1)
                    / FIELD_POINTS)
        line = min(line, best(lambda: tellusyn_array.trace(YEAR, lat, lon, 300.0, model=model,
                                                           threads=1), 1) / LINES)
        total, outside = outside_pieces(lambda: tellusyn_array.trace(YEAR, lat, lon, 300.0, model=model))
        line_all, serial = min(line_all, total / LINES), min(serial, outside)
        apex = min(apex, best(lambda: _trace.apex(YEAR, lat, lon, 300.0, model=model, threads=1), 1)
                   / LINES)
    cores = tellusyn_array._thread_count(None)
    print("%s: a field point %.0f ns; field evaluations per line %.1f (of %d lines)"
          % (model, point * 1e9, evaluations(model, lat[:COUNTED_LINES], lon[:COUNTED_LINES]),
             COUNTED_LINES))
    print("  a line on one thread: %.1f us = %.0f field points (the goal: %d or fewer)"
          % (line * 1e6, line / point, TRACE_GOAL))
    print("  the apex alone on one thread: %.1f us = %.0f field points, %.2f of a line"
          % (apex * 1e6, apex / point, apex / line))
    print("  on every core (%d): %.2f us a line, %.2f times one thread = %.2f x cores (the goal: %.2f)"
          % (cores, line_all * 1e6, line / line_all, line / line_all / cores, TRACE_SCALING_GOAL))
    print("  processor time on every core against one thread: %.2f (the work the threads add)"
          % (cpu_all / cpu_one))
    print("  serial part of a call on every core: %.1f ms of %.1f ms on one thread: at most %.2f x cores"
          % (serial * 1e3, line * LINES * 1e3, amdahl(line * LINES, serial, cores)))


def main():
    rng = numpy.random.RandomState(20270104)
    lat = rng.uniform(20.0, 70.0, LINES) * rng.choice([-1.0, 1.0], LINES)
    lon = rng.uniform(-180.0, 180.0, LINES)
    name, flags = processor()
    print("\n== field lines: trace of %d lines from 300 km, latitudes 20 to 70 (north and south), to"
          % LINES)
    print("   both ends, default tolerance; best of 3, each against field on 10^6 points, one thread")
    print("processor: %s (%s); load average %.1f before the run" % (name, flags, os.getloadavg()[0]))
    for model in MODELS:
        field_lines(model, lat, lon)


if __name__ == "__main__":
    main()
