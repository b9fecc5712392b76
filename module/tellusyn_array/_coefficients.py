"""The Gauss coefficients of degrees 1 and 2 of a model at any dates, and
their yearly rates, for the dipole, the poles and the dipole coordinates
(_dipole, _poles): read from the model's own tables by the extension,
exactly as its kernels mix them for each date (an IGRF generation: (1 -
w) G_i + w G_i+1 of its single-precision blocks, and after its last epoch
the extrapolation with its secular variation; a World Magnetic Model:
g0 + (t - T0) gdot)."""
from __future__ import division

import numpy

import _tellusyn_array

# The coefficients given, in this order (the last axis of the arrays).
NAMES = ("g10", "g11", "h11", "g20", "g21", "h21", "g22", "h22")


def coefficients(chosen, years):
    """(c, c'): the coefficients NAMES of the Model chosen at each decimal
    year (an array of shape years.shape + (8,), nT) and their yearly rates
    (nT/year), NaN where the year is NaN or outside the model's dates."""
    years = numpy.asarray(years, dtype=numpy.float64)
    flat = numpy.ascontiguousarray(years.reshape(-1))
    c = numpy.empty(flat.shape + (len(NAMES),))
    rate = numpy.empty(flat.shape + (len(NAMES),))
    _tellusyn_array.low_degree(chosen.ufuncs[(False, False)], chosen.kind, flat, c, rate)
    return c.reshape(years.shape + (len(NAMES),)), rate.reshape(years.shape + (len(NAMES),))
