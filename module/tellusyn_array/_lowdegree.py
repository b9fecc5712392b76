"""The Gauss coefficients of degrees 1 and 2 of a model at any dates, as
its field mixes them, for the dipole, the poles and the dipole
coordinates (_dipole, _poles).

A model's coefficients are linear in the decimal year t over each of its
intervals (IGRF: [E_i, E_i + 5) between main-field epochs, mixed as
(1 - w) G_i + w G_i+1 with w = (t - 1900) C02 - i; after the last epoch E,
G_E + (t - E) SV; a World Magnetic Model: g0 + (t - T0) gdot), so that on
each interval

    c(t) = c(t_i) + (t - t_i) c'

with t_i the interval's first epoch and c' the secular variation there.
c(t_i) and c' are read from the model's own field (main field at t_i,
secular variation at t_i) on the sphere of its reference radius a, by
Gauss-Legendre quadrature of the radial field,

    g_nm = (2n+1) / (4 pi (n+1)) * integral of B_r P_n^m(cos theta) cos(m phi),
    h_nm likewise with sin(m phi)

(P_n^m Schmidt semi-normalised, B_r = -Z at r = a), exact for a field of
degree N with N/2 + 3 nodes in latitude and N + 4 in longitude.  Each
interval is read once per model and kept.  The coefficients agree with a
file's own to about 1e-11 nT; those below 1e-9 of the largest (ROUNDING)
are zero.
"""
from __future__ import division

import math
import weakref

import numpy

from tellusyn_array import _inputs

# The coefficients held, in this order, and their count.
NAMES = ("g10", "g11", "h11", "g20", "g21", "h21", "g22", "h22")
# Reference radii, km: the IGRF routines' 6371.2 rounded to single
# precision (model/synthesis.h, RREF) and the World Magnetic Models' 6371.2.
REFERENCE_RADII = {"igrf": 6371.2001953125, "wmm": 6371.2}
# The IGRF generations' first epoch (1900.0), the epochs' spacing (5
# years) and C02 = 0.2 in single precision (model/synthesis.h).
IGRF_FIRST_EPOCH = 1900.0
IGRF_SPACING = 5.0
C02 = 0.20000000298023224
# The first epoch of degree 13 (2000.0): the 1990-1995 interval is the
# last of the degree-10 blocks (model/igrf_generations.h).
IGRF_DEGREE13_EPOCH = 2000.0

_KEPT = weakref.WeakKeyDictionary()


class _Served(object):
    """The checks _poles takes through api() (_inputs.model_of, as
    _model_of), until it calls _inputs itself."""
    _model_of = staticmethod(_inputs.model_of)


def api():
    """_poles' checks of its inputs (_Served)."""
    return _Served


# The times' checks and results of the entries (_inputs), as _poles calls them.
checked_years = _inputs.checked_years
scalars = _inputs.scalars


def interval_starts(chosen, years):
    """The first epoch of each date's interval (float64 array; NaN dates
    give NaN), as the model's field chooses its blocks."""
    years = numpy.asarray(years, dtype=numpy.float64)
    if chosen.kind != "igrf":
        return numpy.where(numpy.isnan(years), numpy.nan, chosen.epochs[0])
    last = chosen.epochs[-1]
    with numpy.errstate(invalid="ignore"):
        i0 = numpy.floor((years - IGRF_FIRST_EPOCH) * C02)
        short = (IGRF_DEGREE13_EPOCH - IGRF_SPACING - IGRF_FIRST_EPOCH) / IGRF_SPACING
        i0 = numpy.where(years < IGRF_DEGREE13_EPOCH - IGRF_SPACING, numpy.minimum(i0, short - 1),
                         numpy.minimum(i0, (last - IGRF_FIRST_EPOCH) / IGRF_SPACING - 1))
        starts = IGRF_FIRST_EPOCH + IGRF_SPACING * i0
        return numpy.where(years >= last, last, starts)


def _grid(degree):
    """The quadrature's nodes: colatitudes and longitudes (radians, as
    broadcasting grids) and the weights of the nodes in cos(colatitude)."""
    mu, weights = numpy.polynomial.legendre.leggauss(degree // 2 + 3)
    lon = numpy.arange(degree + 4) * (2.0 * math.pi / (degree + 4))
    return numpy.arccos(mu)[:, None], lon[None, :], mu, weights


def _schmidt(mu):
    """P10, P11, P20, P21, P22 (Schmidt semi-normalised) of cos(colatitude) mu."""
    s = numpy.sqrt(1.0 - mu * mu)
    r3 = math.sqrt(3.0)
    return {(1, 0): mu, (1, 1): s, (2, 0): 1.5 * mu * mu - 0.5, (2, 1): r3 * mu * s,
            (2, 2): 0.5 * r3 * s * s}


def _project(z, mu, weights, lon):
    """The eight coefficients (NAMES' order) of a radial field -z on the grid."""
    p = _schmidt(mu)
    phi = lon[0]
    br = -z
    out = []
    for name in NAMES:
        n, m = int(name[1]), int(name[2])
        trig = numpy.cos(m * phi) if name[0] == "g" else numpy.sin(m * phi)
        integral = numpy.dot(weights * p[(n, m)], br.dot(trig)) * (2.0 * math.pi / len(phi))
        out.append((2 * n + 1) / (4.0 * math.pi * (n + 1)) * integral)
    return numpy.array(out)


def _read(chosen, start):
    """(c(start), c') of the interval that begins at start."""
    colat, lon, mu, weights = _grid(chosen.degree)
    a = REFERENCE_RADII[chosen.kind]
    # The model's angles are its degrees times its own radians per degree
    # (pi/180 in single precision for the IGRF routines).  The model's
    # ufunc itself: the date is within its range, every point on the sphere.
    per_degree = chosen.ellipsoid.radians_per_degree
    main, rate = (chosen.ufuncs[(sv, True)](start, a, colat / per_degree, lon / per_degree)[2]
                  for sv in (False, True))
    return _snapped(_project(main, mu, weights, lon)), _snapped(_project(rate, mu, weights, lon))


# Coefficients smaller than this fraction of the largest read with them are
# the quadrature's rounding (about 1e-12 of it), and are zero: a published
# coefficient is at least 0.01 nT, 1e-7 of the dipole's.
ROUNDING = 1e-9


def _snapped(c):
    """c with the entries below its rounding made zero."""
    return numpy.where(numpy.abs(c) < ROUNDING * numpy.abs(c).max(), 0.0, c)


def coefficients(chosen, years):
    """(c, c'): the coefficients NAMES at each decimal year (an array of
    shape years.shape + (8,), nT) and their yearly rates (nT/year), NaN
    where the year is NaN."""
    years = numpy.asarray(years, dtype=numpy.float64)
    kept = _KEPT.setdefault(chosen, {})
    starts = interval_starts(chosen, years)
    c = numpy.full(years.shape + (len(NAMES),), numpy.nan)
    rate = numpy.full(years.shape + (len(NAMES),), numpy.nan)
    for start in numpy.unique(starts[~numpy.isnan(starts)]):
        if start not in kept:
            kept[start] = _read(chosen, float(start))
        at, slope = kept[start]
        where = starts == start
        c[where] = at + (years[where] - start)[:, None] * slope
        rate[where] = slope
    return c, rate
