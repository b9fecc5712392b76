"""make bench's poles: tellusyn_array.poles of 1,000 dates spread over a
model's range against field on 2,000 points (each its own date, one
thread), timed in turn in one run, as a ratio of times (the goal: 1 or
less), for IGRF-14 and WMM2025; beside it the dip poles alone (the two
calls of the extension that poles makes), and the field points they took
per date, both poles.  No block of dip poles is kept between calls: every
call is cold."""
from __future__ import division, print_function

import warnings

import numpy

import _tellusyn_array
import tellusyn_array
from timing import best_seconds
from tellusyn_array import _poles

DATES = 1000
POINTS = 2000
REPEAT = 7


def dip_poles(chosen, years):
    """The two dip poles of the years, as poles finds them; returns the
    field points they took."""
    total = 0
    for sigma in (1.0, -1.0):
        out = [numpy.empty(years.shape) for _ in range(4)] + [numpy.empty(years.shape, numpy.uint8)]
        total += _tellusyn_array.dip_poles(chosen.ufuncs[(False, False)], chosen.kind, years, 0.0,
                                           sigma, _poles.ITERATIONS, *out)
    return total


def main():
    rng = numpy.random.RandomState(20250101)
    print("\n== poles of %d dates against field on %d points, one thread" % (DATES, POINTS))
    for name in ("igrf14", "wmm2025"):
        chosen = tellusyn_array.model(name)
        low, high = chosen.dates
        dates = rng.uniform(low, high, DATES)
        years = rng.uniform(low, high, POINTS)
        lat, lon = rng.uniform(-90.0, 90.0, POINTS), rng.uniform(-180.0, 180.0, POINTS)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", tellusyn_array.ExtrapolationWarning)
            ours = best_seconds(lambda: tellusyn_array.poles(dates, name), REPEAT)
            dip = best_seconds(lambda: dip_poles(chosen, dates), REPEAT)
            field = best_seconds(lambda: tellusyn_array.field(years, 0.0, 90.0 - lat, lon, model=name,
                                                             threads=1), REPEAT)
        print("%-8s %.1f to %.1f: poles %.3f ms, field %.3f ms, ratio %.2f (goal: 1 or less); "
              "the dip poles alone %.3f ms, ratio %.2f, %.2f field points per date for both"
              % (name, low, high, ours * 1e3, field * 1e3, ours / field, dip * 1e3, dip / field,
                 dip_poles(chosen, dates) / DATES))


if __name__ == "__main__":
    main()
