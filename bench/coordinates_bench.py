"""tellusyn-field's added columns against its elements alone, side by side
in one run, on one core (--threads 1), end to end: --dipole --mlt on a
file of LINES lines, and --trace on TRACED lines (a line takes about 170
evaluations of the field), each as a ratio of the time of the same file
without them.

    PYTHONPATH=.:module python bench/coordinates_bench.py
"""
from __future__ import division, print_function

import os
import shutil
import subprocess
import sys
import tempfile
import timeit

import numpy

LINES = 100000
TRACED = 2000
REPEAT = 3


def points_file(path, count, seed=20270104):
    """count points: times of 2025 to 2030, latitudes within 70 degrees
    (lines that close below 100 Earth radii), heights of 0 to 500 km."""
    rng = numpy.random.RandomState(seed)
    with open(path, "w") as out:
        out.write("time,lat,lon,height\n")
        for row in zip(rng.uniform(2025.0, 2030.0, count), rng.uniform(-70.0, 70.0, count),
                       rng.uniform(-180.0, 180.0, count), rng.uniform(0.0, 500.0, count)):
            out.write("%.6f,%.5f,%.5f,%.3f\n" % row)


def best_seconds(command):
    best = float("inf")
    for _ in range(REPEAT):
        start = timeit.default_timer()
        subprocess.check_call(command)
        best = min(best, timeit.default_timer() - start)
    return best


def main():
    folder = tempfile.mkdtemp(prefix="bench-coordinates.")
    try:
        target = os.path.join(folder, "out.csv")
        print("\n== tellusyn-field --threads 1, IGRF-14, end to end (best of %d): the added "
              "columns against the elements alone" % REPEAT)
        for count, options in ((LINES, ["--dipole", "--mlt"]), (TRACED, ["--trace"]),
                               (TRACED, ["--trace", "110"])):
            source = os.path.join(folder, "points-%d.csv" % count)
            if not os.path.exists(source):
                points_file(source, count)
            command = [sys.executable, "-m", "tellusyn_array", "--input", source, "--output",
                       target, "--threads", "1"]
            plain, added = best_seconds(command), best_seconds(command + options)
            print("%-18s %7d lines: %6.2f s against %6.2f s, ratio %6.1f; %.3f ms a line more"
                  % (" ".join(options), count, added, plain, added / plain,
                     (added - plain) / count * 1e3))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
