"""make bench's part on the elements derived from the field vectors
(_elements.derive, one compiled pass per piece), as ratios measured side by
side in one run, 10^6 random points of IGRF-14:

1. elements against field, on one thread and on every core: the
   derivation's share of elements, and how it scales (its pass holds the
   GIL only to start).
2. derive alone against NumPy's two arctan2 on the same vectors: the C
   library's atan2 is the floor of the derivation here.

Run alone: PYTHONPATH=.:module python bench/derive_bench.py
"""
from __future__ import division, print_function

import os
import warnings

import numpy
import tellusyn_array
from tellusyn_array import _elements
from timing import best_seconds

MANY = 10 ** 6


def main():
    rng = numpy.random.RandomState(20270104)
    date, height = rng.uniform(2025.0, 2029.0, MANY), rng.uniform(0.0, 800.0, MANY)
    lat, lon = rng.uniform(-89.0, 89.0, MANY), rng.uniform(-180.0, 180.0, MANY)
    cores = tellusyn_array._thread_count(None)
    load = os.getloadavg()[0]
    print("\n== elements' derivation (IGRF-14, 10^6 points, best of 5 of each, timed in turn)")
    print("%-10s %10s %10s %8s" % ("threads", "field", "elements", "ratio"))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tellusyn_array.CompassZoneWarning)
        for threads, label in ((1, "1"), (None, "all %d" % cores)):
            times = [float("inf")] * 2
            for _ in range(5):
                calls = (lambda: tellusyn_array.field(date, height, 90.0 - lat, lon, model="igrf14",
                                                      threads=threads),
                         lambda: tellusyn_array.elements(date, lat, lon, height, model="igrf14",
                                                         threads=threads))
                for k, call in enumerate(calls):
                    times[k] = min(times[k], best_seconds(call, 1))
            print("%-10s %7.1f ms %7.1f ms %8.2f" % (label, times[0] * 1e3, times[1] * 1e3,
                                                     times[1] / times[0]))
        got = tellusyn_array.elements(date, lat, lon, height, model="igrf14", threads=1)
    vectors = [got.X, got.Y, got.Z, got.F, got.dX, got.dY, got.dZ, lat, lon]
    out = [numpy.empty(MANY) for _ in range(8)]
    derive = best_seconds(lambda: _elements.derive(*(vectors + [out])), 5)
    arctan2 = best_seconds(lambda: (numpy.arctan2(got.Z, got.H, out=out[0]),
                                    numpy.arctan2(got.Y, got.X, out=out[1])), 5)
    print("derive %.1f ns a point, NumPy's two arctan2 %.1f ns: ratio %.2f"
          % (derive * 1e9 / MANY, arctan2 * 1e9 / MANY, derive / arctan2))
    print("load average %.1f before, %.1f after (%d cores)" % (load, os.getloadavg()[0], cores))


if __name__ == "__main__":
    main()
