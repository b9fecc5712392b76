"""What the dipole, the poles and the dipole coordinates (_dipole, _poles,
_sun) share with the package: its field and models (served), and the
checks of their times and positions."""
from __future__ import division

import numpy

from tellusyn_array import _time


class _Served(object):
    """What the package serves these modules with, set by it once it has
    defined them (the package imports these modules, never the reverse):
    field, _model_of (the Model of a model= argument), HeightRangeWarning."""


served = _Served()


def api():
    """The package's field, _model_of and HeightRangeWarning (served)."""
    return served


def checked_years(chosen, time, invalid):
    """The decimal years of the times (float64 array), refused as field
    refuses dates (ValueError, or NaN with invalid="nan"), with its
    ExtrapolationWarning."""
    package = api()
    if invalid not in ("raise", "nan"):
        raise ValueError("invalid must be 'raise' or 'nan', not %r" % (invalid,))
    years = _time.years_of(time)
    probe = package.field(years, 0.0, 90.0, 0.0, model=chosen, invalid=invalid)[0]
    return numpy.where(numpy.isnan(probe), numpy.nan, years)


def checked_positions(invalid, lat, lon, height=0.0, lat_name="lat"):
    """lat, lon, height as float64 arrays; a latitude outside [-90, 90] or
    a value not finite is refused (ValueError naming the first, or NaN at
    its points with invalid="nan").  Returns the arrays and the mask of the
    points refused."""
    lat, lon, height = (numpy.asarray(a, dtype=numpy.float64) for a in (lat, lon, height))
    refused = numpy.zeros(numpy.broadcast(lat, lon, height).shape, dtype=bool)
    for name, a, low, high in ((lat_name, lat, -90.0, 90.0), ("lon", lon, -numpy.inf, numpy.inf),
                               ("height", height, -numpy.inf, numpy.inf)):
        with numpy.errstate(invalid="ignore"):
            bad = ~(numpy.isfinite(a) & (a >= low) & (a <= high))
        if bad.any() and invalid == "raise":
            first = numpy.unravel_index(numpy.flatnonzero(bad)[0], bad.shape) if bad.ndim else ()
            raise ValueError("%s must be finite%s; %d of %d points are refused, the first at index %s "
                             "with %s %r" % (name, "" if high == numpy.inf else
                                             " and within %.1f to %.1f" % (low, high),
                                             bad.sum(), bad.size, first, name, float(a[first])))
        refused = refused | bad
    return lat, lon, height, refused


def scalars(shape, values):
    """values as floats when shape is () (every input a scalar), else as they are."""
    if shape == ():
        return tuple(float(v) for v in values)
    return tuple(values)
