"""make bench: Quasi-Dipole coordinates, exact and by the table, against
field on the same points, timed in turn in one run.

1. quasi_dipole (method="exact") of 10^5 random points (latitudes 10 to
   80 degrees north and south, heights 0 to 1000 km, IGRF-14 at one date)
   against field on the same points, on one thread (the goal: 400 or
   less) and on every core against one thread, per core (the goal: 0.75
   or more), with their processor times (user and system, every thread:
   what the threads add to the work, whatever else the machine runs), the
   processor's model name, its wide vector flags and the load average;
   and the serial part of a call on every core (its milliseconds outside
   the pieces shared out, and the bound they set on the speed-up, as
   trace_bench.py measures them).
2. The table (method="table") of that model and date: its build, in
   exact transforms (the sphere grid's and the two caps'), in seconds on
   every core (the goal: 2 s or less) and in processor time; the same
   points by it, per point against field on one thread (the goal: 3 or
   less), the points the caps serve and those traced at the call (none
   once built), its statuses against the exact transform's, and its
   largest error against it, in latitude and in longitude times the
   cosine of the latitude.

Usage: apex_bench.py [POINTS]   (default 10^5)
"""
from __future__ import division, print_function

import os
import sys
import timeit

import numpy
import tellusyn_array
from tellusyn_array import _apex
from tellusyn_array import _apex_table
from timing import processor
from trace_bench import amdahl, outside_pieces

DATE = 2025.5
EXACT_GOAL = 400
SCALING_GOAL = 0.75
TABLE_GOAL = 3
BUILD_GOAL = 2.0


def seconds(function):
    start = timeit.default_timer()
    result = function()
    return timeit.default_timer() - start, result


def processor_seconds(function):
    """The processor time (s, user and system, every thread) of a call."""
    before = os.times()
    function()
    after = os.times()
    return (after[0] - before[0]) + (after[1] - before[1])


def best(function, repeat=3):
    return min(seconds(function)[0] for _ in range(repeat))


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 10 ** 5
    rng = numpy.random.RandomState(20270104)
    lat = rng.uniform(10.0, 80.0, count) * rng.choice([-1.0, 1.0], count)
    lon = rng.uniform(-180.0, 180.0, count)
    height = rng.uniform(0.0, 1000.0, count)
    cores = tellusyn_array._thread_count(None)
    name, flags = processor()
    load = os.getloadavg()[0]
    field = best(lambda: tellusyn_array.field(DATE, height, 90.0 - lat, lon, threads=1), 7)
    one, exact = seconds(lambda: tellusyn_array.quasi_dipole(DATE, lat, lon, height, invalid="nan",
                                                             threads=1))
    every, serial = outside_pieces(lambda: tellusyn_array.quasi_dipole(DATE, lat, lon, height, invalid="nan"))
    work_one = processor_seconds(lambda: tellusyn_array.quasi_dipole(DATE, lat, lon, height, invalid="nan",
                                                                     threads=1))
    work_every = processor_seconds(lambda: tellusyn_array.quasi_dipole(DATE, lat, lon, height,
                                                                       invalid="nan"))
    print("\n== Quasi-Dipole coordinates (IGRF-14, %s) of %d points, latitudes 10 to 80 north and south,"
          % (DATE, count))
    print("   heights 0 to 1000 km; against field on the same points, one thread (%.0f ns a point)"
          % (field / count * 1e9))
    print("processor: %s (%s); load average %.1f before the run" % (name, flags, load))
    print("statuses: %s" % dict((tellusyn_array.APEX_STATUS[k], int(v))
                                for k, v in enumerate(numpy.bincount(exact.status)) if v))
    print("exact, one thread: %.1f us a point = %.0f field points (the goal: %d or fewer)"
          % (one / count * 1e6, one / field, EXACT_GOAL))
    print("exact, every core (%d): %.2f times one thread = %.2f x cores (the goal: %.2f)"
          % (cores, one / every, one / every / cores, SCALING_GOAL))
    print("  processor time on every core against one thread: %.2f (the work the threads add)"
          % (work_every / work_one))
    print("  serial part of a call on every core: %.1f ms of %.1f ms on one thread: at most %.2f x cores"
          % (serial * 1e3, one * 1e3, amdahl(one, serial, cores)))
    _apex_table._TABLES.clear()
    chosen = tellusyn_array.model("igrf14")
    before = os.times()
    build, table = seconds(lambda: _whole_table(chosen))
    after = os.times()
    caps = sum(cap.transforms for cap in table.caps)
    print("the table: %d exact transforms (%d of them the caps'), %.2f s on every core (the goal: %.1f s)"
          % (table.transforms, caps, build, BUILD_GOAL))
    print("  processor time %.2f s (user and system, every thread)"
          % ((after[0] - before[0]) + (after[1] - before[1])))
    by_table = best(lambda: tellusyn_array.quasi_dipole(DATE, lat, lon, height, method="table",
                                                        invalid="nan", threads=1), 7)
    traced = _traced_by(lambda: tellusyn_array.quasi_dipole(DATE, lat, lon, height, method="table",
                                                            invalid="nan"))
    interpolated = tellusyn_array.quasi_dipole(DATE, lat, lon, height, method="table", invalid="nan")
    print("by the table, one thread: %.3f us a point = %.2f field points (the goal: %d or fewer)"
          % (by_table / count * 1e6, by_table / field, TABLE_GOAL))
    qlat, _ = _apex_table._interpolate(table.u, True, _apex_table.SPHERE_AXES, lat, lon, height, 1)
    print("  %d points by the caps, %d traced at the call" % (numpy.isnan(qlat).sum(), traced))
    print("statuses against the exact transform's: %d differ" % (interpolated.status != exact.status).sum())
    ok = (exact.status == 0) & (interpolated.status == 0)
    error_lat = numpy.abs(interpolated.lat - exact.lat)[ok].max()
    turn = numpy.mod(interpolated.lon - exact.lon + 180.0, 360.0) - 180.0
    error_lon = (numpy.abs(turn) * numpy.cos(numpy.radians(exact.lat)))[ok].max()
    print("the table's largest error on the %d points traced: %.2e degrees in latitude, %.2e in"
          " longitude times cos(latitude)" % (ok.sum(), error_lat, error_lon))
    return 0


def _whole_table(chosen):
    """The table of the model at DATE, every node of it computed."""
    tellusyn_array.quasi_dipole(DATE, 0.0, 0.0, 0.0, model=chosen, method="table")
    table = _apex_table._TABLES[(chosen.name, chosen.sha256, DATE)]
    table.build()
    return table


def _traced_by(function):
    """The count of points the exact transform traces within a call."""
    traced = [0]
    checked = _apex.quasi_dipole_checked

    def counted(years, *args, **keywords):
        traced[0] += numpy.size(years)
        return checked(years, *args, **keywords)

    _apex.quasi_dipole_checked = counted
    try:
        function()
    finally:
        _apex.quasi_dipole_checked = checked
    return traced[0]


if __name__ == "__main__":
    sys.exit(main(sys.argv))
