"""make bench: the entries over labelled inputs against the NumPy call.

dipole_coordinates on 10^5 points (one date), given as NumPy arrays, as
xarray.DataArrays, as DataArrays chunked with Dask in 4 blocks (computed on
the synchronous scheduler) and as pandas Series, timed in turn, the best
of 5 of each, as ratios to the NumPy call; and the cost of the wrapping
itself on one point (subsolar_point of one time, through the entry and
through the function it wraps).  Skipped where xarray, Dask or pandas is
missing (every environment but Python 3.13's).
"""
from __future__ import division, print_function

import timeit

import numpy

import tellusyn_array
from tellusyn_array import _sun

POINTS = 100000
BLOCKS = 4
REPEAT = 5


def _best(call, number=1):
    return min(timeit.repeat(call, number=number, repeat=REPEAT)) / number


def _computed(result):
    """A Dataset computed (a lazy one, block by block); a DataFrame as it is."""
    return result.compute() if hasattr(result, "compute") else result


def main():
    print("\n== entries over labelled inputs: dipole_coordinates on %d points against the NumPy call"
          % POINTS)
    try:
        import dask
        import pandas
        import xarray
    except ImportError:
        print("   skipped: xarray, Dask and pandas are in the Python 3.13 environment only")
        return
    lat = numpy.linspace(-89.0, 89.0, POINTS)
    lon = numpy.linspace(-180.0, 180.0, POINTS)
    along = dict(dims="point")
    labelled = {
        "xarray": (xarray.DataArray(lat, **along), xarray.DataArray(lon, **along)),
        "xarray+dask": (xarray.DataArray(lat, **along).chunk(POINTS // BLOCKS),
                        xarray.DataArray(lon, **along).chunk(POINTS // BLOCKS)),
        "pandas": (pandas.Series(lat), pandas.Series(lon)),
    }
    plain = _best(lambda: tellusyn_array.dipole_coordinates(2025.5, lat, lon))
    print("%-12s %10s %8s" % ("inputs", "ms", "ratio"))
    print("%-12s %10.2f %8.3f" % ("numpy", plain * 1e3, 1.0))
    with dask.config.set(scheduler="synchronous"):
        for name in ("xarray", "xarray+dask", "pandas"):
            a, b = labelled[name]
            took = _best(lambda: _computed(tellusyn_array.dipole_coordinates(2025.5, a, b)))
            print("%-12s %10.2f %8.3f" % (name, took * 1e3, took / plain))
    wrapped = _best(lambda: tellusyn_array.subsolar_point(2025.5), 1000)
    bare = _best(lambda: _sun.subsolar_point(2025.5), 1000)
    print("one point, subsolar_point: through the entry %.1f us, the function itself %.1f us, ratio %.3f"
          % (wrapped * 1e6, bare * 1e6, wrapped / bare))
