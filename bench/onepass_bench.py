"""make bench's part on the elements in one pass, field's per-call work and
degree bands, each as ratios measured side by side in one run:

1. elements against field per point, one thread, 10^6 points (10^5 for
   WMMHR2025), one date for all and each point its own: elements/field
   (the goal: 1.4 or less), and the one-pass ufunc (both_geodetic) against
   the main-field ufunc alone.
2. field on 10^6 random points (IGRF-14 and WMM2025), threads=1 against
   threads=None: the scaling, per core (the goal: 0.75 or more), the time
   of the call's work before its pieces (_plainly_accepted's extremes),
   and the machine's load (os.getloadavg) before and after.
3. Degree bands: field of WMMHR2025's core (1-15) and crustal (16-133)
   fields and of IGRF-14's degrees 1-5, against the whole model, per point
   on one thread.

Run alone: PYTHONPATH=.:module python bench/onepass_bench.py
"""
from __future__ import division, print_function

import os
import warnings

import numpy
import tellusyn_array
from timing import best_seconds
from tellusyn_array import _checks
from tellusyn_array import _inputs

MANY = 10 ** 6
ELEMENTS_GOAL = 1.4
SCALING_GOAL = 0.75


def random_points(rng, count, model):
    first = tellusyn_array.model(model).dates[0]
    return (rng.uniform(first, first + 5.0, count), rng.uniform(-0.5, 850.0, count),
            rng.uniform(-89.0, 89.0, count), rng.uniform(-180.0, 180.0, count))


def elements_against_field(rng):
    print("\n== elements in one pass (ns per point, one thread, best of 3 of each, timed in turn)")
    print("%-10s %-12s %10s %10s %8s %14s" % ("model", "dates", "field", "elements", "ratio",
                                              "both/main ufunc"))
    for model in ("igrf14", "wmm2025", "wmmhr2025"):
        count = MANY // 10 if model == "wmmhr2025" else MANY
        date, height, lat, lon = random_points(rng, count, model)
        colat = 90.0 - lat
        chosen = tellusyn_array.model(model)
        for label, dates in (("one date", date[0]), ("each its own", date)):
            times = [float("inf")] * 4
            for _ in range(3):
                calls = (lambda: tellusyn_array.field(dates, height, colat, lon, model=model, threads=1),
                         lambda: tellusyn_array.elements(dates, lat, lon, height, model=model, threads=1),
                         lambda: chosen.ufuncs[(False, False)](dates, height, colat, lon),
                         lambda: chosen.both_ufuncs[False](dates, height, colat, lon))
                for k, call in enumerate(calls):
                    times[k] = min(times[k], best_seconds(call, 1))
            print("%-10s %-12s %7.1f ns %7.1f ns %8.2f %14.2f"
                  % (model, label, times[0] * 1e9 / count, times[1] * 1e9 / count,
                     times[1] / times[0], times[3] / times[2]))
    print("goal: elements/field %.1f or less" % ELEMENTS_GOAL)


def field_on_every_core(rng):
    cores = tellusyn_array._thread_count(None)
    load = os.getloadavg()[0]
    print("\n== field on 10^6 random points, threads=1 against threads=None (%d cores), best of 5"
          % cores)
    print("%-8s %10s %10s %8s %9s %12s" % ("model", "1 thread", "all", "scaling", "per core",
                                           "before pieces"))
    for model in ("igrf14", "wmm2025"):
        date, height, lat, lon = random_points(rng, MANY, model)
        inputs = (date, height, 90.0 - lat, lon)
        one = best_seconds(lambda: tellusyn_array.field(*inputs, model=model, threads=1), 5)
        every = best_seconds(lambda: tellusyn_array.field(*inputs, model=model), 5)
        points = tellusyn_array._Points(tellusyn_array.model(model), (MANY,), None, "raise")
        arrays = [numpy.asarray(a) for a in inputs]
        before = best_seconds(lambda: _inputs.plainly_accepted(
            points, arrays, _checks.COLATITUDES, False, cores), 5)
        print("%-8s %7.1f ms %7.1f ms %8.2f %9.2f %9.2f ms"
              % (model, one * 1e3, every * 1e3, one / every, one / every / cores, before * 1e3))
    print("goal: %.2f per core or more; load average %.1f before, %.1f after (%d cores)"
          % (SCALING_GOAL, load, os.getloadavg()[0], cores))


def degree_bands(rng):
    print("\n== degree bands: field per point, one thread, against the whole model (best of 3)")
    print("%-10s %-8s %10s %8s" % ("model", "degrees", "field", "ratio"))
    for model, count, bands in (("wmmhr2025", MANY // 20, [(1, 15), (16, 133)]),
                                ("igrf14", MANY, [(1, 5)])):
        date, height, lat, lon = random_points(rng, count, model)
        inputs = (date[0], height, 90.0 - lat, lon)
        whole = best_seconds(lambda: tellusyn_array.field(*inputs, model=model, threads=1), 3)
        print("%-10s %-8s %7.1f ns %8.2f" % (model, "all", whole * 1e9 / count, 1.0))
        for band in bands:
            tellusyn_array.field(*inputs, model=model, threads=1, degrees=band)   # made once
            seconds = best_seconds(lambda: tellusyn_array.field(*inputs, model=model, threads=1,
                                                                degrees=band), 3)
            print("%-10s %-8s %7.1f ns %8.2f" % (model, "%d-%d" % band, seconds * 1e9 / count,
                                                 seconds / whole))


def main():
    rng = numpy.random.RandomState(20270104)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tellusyn_array.CompassZoneWarning)
        warnings.simplefilter("ignore", tellusyn_array.ExtrapolationWarning)
        elements_against_field(rng)
        field_on_every_core(rng)
        degree_bands(rng)


if __name__ == "__main__":
    main()
