"""make bench's part on where the time of elements goes, as ratios measured
side by side in one run (ns per point, one thread, best of 5 of each call,
the calls timed in turn):

1. Per point, 10^6 random points (10^5 for WMMHR2025): field and elements,
   and the steps elements takes: the main-field ufunc and the ufunc of
   both (field's and elements' kernels alone, into arrays made before),
   the one-pass ufunc of the fifteen elements (_elements.elements_of: the
   kernel of both, then the derivation, block by block, into arrays made
   before), and the derivation alone (_elements.derive, from the
   vectors).  The rest of elements is its Python and its fifteen new
   outputs (their pages' first touch).
2. The global 0.5-degree grid (361 x 720): field and elements, each into
   new outputs, circle by circle; the derivation alone, and the first
   touch of fifteen new arrays of the grid.
3. elements against field on every core (IGRF-14), and the derivation
   against NumPy's two arctan2 on the same vectors: the C library's atan2
   is the floor of the derivation.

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
MODELS = ("igrf14", "wmm2025", "wmmhr2025")
GOAL = 1.4


def best_in_turn(calls, repeat=5):
    """The least time (s) of each call, the calls taken in turn."""
    times = [float("inf")] * len(calls)
    for _ in range(repeat):
        for k, call in enumerate(calls):
            times[k] = min(times[k], best_seconds(call, 1))
    return times


def random_points(rng, count):
    """Dates of 2025 to 2029, which every model takes, heights 0 to 800 km."""
    return (rng.uniform(2025.0, 2029.0, count), rng.uniform(0.0, 800.0, count),
            rng.uniform(-89.0, 89.0, count), rng.uniform(-180.0, 180.0, count))


def per_point(rng):
    print("\n== elements' time per point and its steps (ns per point, one thread; "
          "in parentheses, against field)")
    labels = ("field", "elements", "main ufunc", "both ufunc", "one pass", "derive")
    print("%-10s" % "model" + "".join("%17s" % label for label in labels))
    for model in MODELS:
        count = MANY // 10 if model == "wmmhr2025" else MANY
        date, height, lat, lon = random_points(rng, count)
        colat = 90.0 - lat
        chosen = tellusyn_array.model(model)
        got = tellusyn_array.elements(date, lat, lon, height, model=model, threads=1)
        vectors = [got.X, got.Y, got.Z, got.F, got.dX, got.dY, got.dZ, lat, lon]
        out = tuple(numpy.empty(count) for _ in range(15))
        one_pass = _elements.elements_of(chosen.both_ufuncs[False])
        times = best_in_turn(
            (lambda: tellusyn_array.field(date, height, colat, lon, model=model, threads=1),
             lambda: tellusyn_array.elements(date, lat, lon, height, model=model, threads=1),
             lambda: chosen.ufuncs[(False, False)](date, height, colat, lon, out=out[:4]),
             lambda: chosen.both_ufuncs[False](date, height, colat, lon, out=out[:8]),
             lambda: one_pass(date, height, colat, lon, lat, out=out),
             lambda: _elements.derive(*(vectors + [out[:8]]))),
            3 if model == "wmmhr2025" else 5)
        print("%-10s" % model + "".join("%8.1f (%5.2f)" % (t * 1e9 / count, t / times[0])
                                        for t in times))
    print("goal: elements/field %.1f or less" % GOAL)


def touched(shape, count):
    """count new float64 arrays of the shape, every page touched."""
    for a in [numpy.empty(shape) for _ in range(count)]:
        a.fill(0.0)


def on_the_grid():
    colat = numpy.linspace(0.0, 180.0, 361)[:, None]
    lon = numpy.arange(-180.0, 180.0, 0.5)[None, :]
    shape = (colat.size, lon.size)
    points = colat.size * lon.size
    print("\n== the 0.5-degree grid (%d points), one thread, new outputs: ns per point; the"
          % points)
    print("   derivation alone, and fifteen new arrays of the grid touched (their pages, as many")
    print("   as the process's heap does not hold already)")
    print("%-10s %10s %10s %8s %10s %10s" % ("model", "field", "elements", "ratio", "derive",
                                            "15 arrays"))
    for model in MODELS:
        got = tellusyn_array.elements(2026.5, 90.0 - colat, lon, 0.0, model=model, threads=1)
        vectors = [got.X, got.Y, got.Z, got.F, got.dX, got.dY, got.dZ, 90.0 - colat, lon]
        out = [numpy.empty(shape) for _ in range(8)]
        times = best_in_turn(
            (lambda: tellusyn_array.field(2026.5, 0.0, colat, lon, model=model, threads=1),
             lambda: tellusyn_array.elements(2026.5, 90.0 - colat, lon, 0.0, model=model,
                                             threads=1),
             lambda: _elements.derive(*(vectors + [out])),
             lambda: touched(shape, 15)),
            3 if model == "wmmhr2025" else 5)
        print("%-10s %7.1f ns %7.1f ns %8.2f %7.1f ns %7.1f ns"
              % (model, times[0] * 1e9 / points, times[1] * 1e9 / points, times[1] / times[0],
                 times[2] * 1e9 / points, times[3] * 1e9 / points))


def every_core_and_atan2(rng):
    cores = tellusyn_array._thread_count(None)
    date, height, lat, lon = random_points(rng, MANY)
    times = best_in_turn(
        (lambda: tellusyn_array.field(date, height, 90.0 - lat, lon, model="igrf14"),
         lambda: tellusyn_array.elements(date, lat, lon, height, model="igrf14")))
    print("\n== IGRF-14, 10^6 points, all %d cores: field %.1f ms, elements %.1f ms, ratio %.2f"
          % (cores, times[0] * 1e3, times[1] * 1e3, times[1] / times[0]))
    got = tellusyn_array.elements(date, lat, lon, height, model="igrf14", threads=1)
    vectors = [got.X, got.Y, got.Z, got.F, got.dX, got.dY, got.dZ, lat, lon]
    out = [numpy.empty(MANY) for _ in range(8)]
    derive, arctan2 = best_in_turn(
        (lambda: _elements.derive(*(vectors + [out])),
         lambda: (numpy.arctan2(got.Z, got.H, out=out[0]), numpy.arctan2(got.Y, got.X, out=out[1]))))
    print("derive %.1f ns a point, NumPy's two arctan2 %.1f ns: ratio %.2f"
          % (derive * 1e9 / MANY, arctan2 * 1e9 / MANY, derive / arctan2))


def main():
    rng = numpy.random.RandomState(20270104)
    load = os.getloadavg()[0]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")   # compass zones, extrapolation years
        with numpy.errstate(all="ignore"):
            per_point(rng)
            on_the_grid()
            every_core_and_atan2(rng)
    print("load average %.1f before, %.1f after (%d cores)"
          % (load, os.getloadavg()[0], tellusyn_array._thread_count(None)))


if __name__ == "__main__":
    main()
