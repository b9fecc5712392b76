"""make bench: grids circle by circle (tellusyn_array._grid) against the
same points point by point, side by side in one run.

1. field on the global 0.5-degree grid (361 x 720, one date, at the
   surface) of WMMHR2025, WMM2025 and IGRF-14, on one thread: the grid
   against the model's ufunc on the same points in the same order (the
   per-point kernel), both into out= of arrays made before, as a ratio of
   times (the goals: 0.05, 0.3 and 0.6 or
   less); on every core against one thread, per core (the goal: 0.75 or
   more); and elements on the grid against field on it (one thread).
2. The demo's grid (elements of IGRF-14 on its 0.5-degree grid, as
   demo/demo.py computes it): circle by circle against the same points
   flattened into one vector, which go point by point, on one thread and
   on every core.

3. Memory: the peak (ru_maxrss) of a fresh process that evaluates
   WMMHR2025 on a 0.1-degree grid (1801 x 3600) into out=, less that of
   the same process before the call, against the outputs' size (the goal:
   the pieces' memory only, a ratio near 0).

Usage: grid_bench.py (bench/bench.py runs it)."""
from __future__ import division, print_function

import subprocess
import sys
import warnings

import numpy
import tellusyn_array
from timing import best_seconds

# The global 0.5-degree grid: colatitudes 0 to 180 and longitudes -180 to
# 179.5 (degrees).
COLAT = numpy.linspace(0.0, 180.0, 361)[:, None]
LON = numpy.arange(-180.0, 180.0, 0.5)[None, :]
DATE = 2026.5
GOALS = {"wmmhr2025": 0.05, "wmm2025": 0.3, "igrf14": 0.6}


def half_degree_grid():
    cores = tellusyn_array._thread_count(None)
    print("\n== grids circle by circle: field on the global 0.5-degree grid (361 x 720), best")
    print("   of 5, into out=; the ufunc: the per-point kernel on the same points; all: %d cores"
          % cores)
    print("%-10s %10s %10s %7s %6s %10s %9s %10s %8s"
          % ("model", "ufunc 1", "grid 1", "ratio", "goal", "grid all", "per core", "elements 1",
             "/ field"))
    points = COLAT.size * LON.size
    for name in ("wmmhr2025", "wmm2025", "igrf14"):
        ufunc = tellusyn_array.ufuncs[(name, False, False)]
        out = tuple(numpy.empty((COLAT.size, LON.size)) for _ in range(4))
        repeat = 3 if name == "wmmhr2025" else 5
        with numpy.errstate(all="ignore"):
            per_point = best_seconds(lambda: ufunc(DATE, 0.0, COLAT, LON, out=out),
                                     2 if name == "wmmhr2025" else 5)
        one = best_seconds(lambda: tellusyn_array.field(DATE, 0.0, COLAT, LON, model=name, threads=1,
                                                        out=out), repeat)
        every = best_seconds(lambda: tellusyn_array.field(DATE, 0.0, COLAT, LON, model=name, out=out),
                             repeat)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            elements = best_seconds(lambda: tellusyn_array.elements(
                DATE, 90.0 - COLAT, LON, 0.0, model=name, threads=1), repeat)
        print("%-10s %7.1f ms %7.1f ms %7.3f %6.2f %7.1f ms %9.2f %7.1f ms %8.2f"
              % (name, per_point * 1e3, one * 1e3, one / per_point, GOALS[name], every * 1e3,
                 one / every / cores, elements * 1e3, elements / one))
    print("(%d points; ns per point of the grid on one thread: the times / %d)" % (points, points))


def demo_grid():
    step = 0.5   # demo/demo.py's GRID_STEP
    lats = numpy.arange(-90.0 / step, 90.0 / step + 1.0) * step
    lons = numpy.arange(-180.0 / step, 180.0 / step + 1.0) * step
    flat_lat, flat_lon = [numpy.ascontiguousarray(a.ravel())
                          for a in numpy.broadcast_arrays(lats[:, None], lons[None, :])]
    print("\n== the demo's grid: elements of IGRF-14 on its %d x %d grid, best of 5"
          % (len(lats), len(lons)))
    for threads in (1, None):
        on_grid = best_seconds(lambda: tellusyn_array.elements(
            DATE, lats[:, None], lons[None, :], 0.0, model="igrf14", invalid="nan", threads=threads), 5)
        per_point = best_seconds(lambda: tellusyn_array.elements(
            DATE, flat_lat, flat_lon, 0.0, model="igrf14", invalid="nan", threads=threads), 5)
        print("%-10s circle by circle %6.2f ms, point by point %6.2f ms: %.2f of the time"
              % ("one thread" if threads == 1 else "all cores", on_grid * 1e3, per_point * 1e3,
                 on_grid / per_point))


MEMORY_SCRIPT = """
import resource, sys
sys.path[:0] = %r
import numpy, tellusyn_array
colat, lon = numpy.linspace(0.0, 180.0, 1801)[:, None], numpy.arange(-180.0, 180.0, 0.1)
out = tuple(numpy.full((colat.size, lon.size), 7.0) for _ in range(4))   # pages touched
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
tellusyn_array.field(2026.5, 0.0, colat, lon, model="wmmhr2025", out=out)
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
sys.stdout.write("%%d %%d\\n" %% (after - before, sum(o.nbytes for o in out) // 1024))
"""


def memory():
    grown, outputs = [int(v) for v in subprocess.check_output(
        [sys.executable, "-c", MEMORY_SCRIPT % (sys.path,)]).split()]
    print("\n== memory: WMMHR2025 on a 0.1-degree grid (1801 x 3600) into out=, every core: the")
    print("   peak grew by %.1f MB over the call, against %.0f MB of outputs: %.3f"
          % (grown / 1024, outputs / 1024, grown / outputs))


def main():
    half_degree_grid()
    demo_grid()
    memory()
    return 0


if __name__ == "__main__":
    sys.exit(main())
