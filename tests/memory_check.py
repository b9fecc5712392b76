"""make fuzz: the process's memory stays flat over a million calls of
igrf12syn that mix successes, refused dates and conversion failures, and
over twenty thousand calls of tellusyn_array.field that mix arrays,
scalars, out=, threads, refused and extrapolated dates, the World Magnetic
Models and bad inputs, and over two thousand models made from coefficients,
used and dropped.

Prints the resident size after a warm-up and at the end; exits 1 if it grew
by more than LIMIT_KB.  Run with standard output sent to /dev/null (the
refused dates print their message).
"""
from __future__ import print_function

import os
import sys

import warnings

import numpy

import _tellusyn_array
import tellusyn
import tellusyn_array

CALLS = 1000000
ARRAY_CALLS = 20000
LIMIT_KB = 256


class Hostile(object):
    def __float__(self):
        raise ValueError("no")

    def __int__(self):
        return "not an int"


def resident_kb():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def main():
    cases = [
        (0, 2015.0, 1, 0.0, 45.0, 10.0), (1, 1950.5, 2, 6400.0, 100.0, -30.0),
        (0, 1899.0, 1, 0.0, 45.0, 10.0), ("1", [2015.0], 2.9, u"0", 45 + 1j, 10),
        (None, 2015.0, 1, 0.0, 45.0, 10.0), (0, "abc", 1, 0.0, 45.0, 10.0),
        (0, 2015.0, 1, [], 45.0, 10.0), (0, 2015.0, Hostile(), 0.0, 45.0, 10.0),
        (2 ** 80, 2015.0, 1, 0.0, Hostile(), 10.0), (0, 2015.0, 1, 0.0, 45.0, [[[None]]]),
    ]
    warm = None
    for i in range(CALLS):
        try:
            tellusyn.igrf12syn(*cases[i % len(cases)])
        except Exception:
            pass
        if i == CALLS // 10:
            warm = resident_kb()
    end = resident_kb()
    sys.stderr.write("memory: %d calls, resident %d kB after %d calls, %d kB at the end "
                     "(growth %d kB)\n" % (CALLS, warm, CALLS // 10, end, end - warm))
    grown = end - warm > LIMIT_KB

    grid = numpy.linspace(0.0, 180.0, 24000)   # enough points for threads
    out = tuple(numpy.empty(7) for _ in range(4))
    array_cases = [
        ((2015.0, 0.0, 45.0, 10.0), {}), ((grid[:7], 0.0, grid[::-7][:7], 10.0), {"out": out}),
        ((2031.0, [0.0, 1.0], 45.0, 10.0), {}), (([1800.0, 2000.0], 0.0, 45.0, 10.0), {}),
        (([1800.0, float("nan")], 0.0, 45.0, 10.0), {"invalid": "nan"}),
        ((2020.0, 0.0, grid, 10.0), {"threads": 4}), ((None, 0.0, 45.0, 10.0), {}),
        ((2015.0, 0.0, 45.0, 10.0), {"model": "igrf1"}), ((2015.0, [1.0, 2.0], [3.0] * 3, 0.0), {}),
        ((2026.0, 0.0, grid[:9], 10.0), {"model": "wmm2025"}),
        (([2026.0, 2024.0], 0.0, 45.0, 10.0), {"model": "wmmhr2025", "invalid": "nan"}),
    ]
    warnings.simplefilter("ignore", tellusyn_array.ExtrapolationWarning)
    for i in range(ARRAY_CALLS):
        args, keywords = array_cases[i % len(array_cases)]
        try:
            tellusyn_array.field(*args, **keywords)
        except (TypeError, ValueError):
            pass
        if i == ARRAY_CALLS // 10:
            warm = resident_kb()
    end = resident_kb()
    sys.stderr.write("memory: %d calls of tellusyn_array.field, resident %d kB after %d calls, "
                     "%d kB at the end (growth %d kB)\n"
                     % (ARRAY_CALLS, warm, ARRAY_CALLS // 10, end, end - warm))
    grown = grown or end - warm > LIMIT_KB

    # models made and dropped: their ufuncs, the capsule they share and the
    # tables behind it
    rng = numpy.random.RandomState(2025)
    g, h = rng.uniform(-100.0, 100.0, 105), rng.uniform(-100.0, 100.0, 105)
    table = numpy.zeros(19 * 120 + 9 * 195 + 8)
    for i in range(ARRAY_CALLS // 10):
        if i % 2:
            made = _tellusyn_array.wmm_model("made", 13, 8, 2025.0, g, h, g[:45], h[:45],
                                             2025.0, 2030.0)
        else:
            made = _tellusyn_array.igrf_model("made", table, 2030.0, 1900.0, 2040.0, 2035.0)
        made[i % 4](2026.0, 6400.0, grid[:20], 10.0)
        del made
        if i == ARRAY_CALLS // 100:
            warm = resident_kb()
    end = resident_kb()
    sys.stderr.write("memory: %d models made, used and dropped, resident %d kB after %d, "
                     "%d kB at the end (growth %d kB)\n"
                     % (ARRAY_CALLS // 10, warm, ARRAY_CALLS // 100, end, end - warm))
    return 1 if grown or end - warm > LIMIT_KB else 0


if __name__ == "__main__":
    sys.exit(main())
