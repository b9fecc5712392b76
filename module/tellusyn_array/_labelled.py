"""The entries of tellusyn_array over labelled and lazy arrays: given
xarray.DataArrays, an entry returns an xarray.Dataset of its results (an
xarray.DataArray for an entry of one result) on the inputs' broadcast
coordinates, each variable with its units and long name and the Dataset
with the model, its file's sha256, the decimal year's convention and the
kind of position; lazy where the inputs are chunked with Dask.  Given dask
arrays, the results are dask arrays computed block by block, each error
naming its index in the whole array (_inputs.block_at).  Given pandas
Series (all of one index), a pandas DataFrame of the results on that
index (a Series for one result), the Dataset's attributes in its attrs.

entry(function, ...) makes such an entry of a function over NumPy arrays
that returns a named tuple (or one array); LABELS is the table of the
results' names, units and long names of every entry but elements (whose
are _elements').  Integer results (a trace's status, the compass zone)
are carried through the blocks' stack as float64, exactly, and made
integers again.
"""
from __future__ import division

import functools
import inspect

import numpy

from tellusyn_array import _apex
from tellusyn_array import _inputs
from tellusyn_array import _trace

# The decimal year the entries read times with, for the attributes of their
# xarray and pandas results.
DECIMAL_YEAR_CONVENTION = ("Y + (t - start of Y) / (start of Y+1 - start of Y), t in the calendar "
                           "year Y, UTC, leap years counted, no leap seconds")


def is_xarray(a):
    return (type(a).__module__ or "").split(".")[0] == "xarray"


def is_dask(a):
    module = type(a).__module__ or ""
    return module.split(".")[0] == "dask" and hasattr(a, "chunks")


def pandas_kind(a):
    """"Series" or "DataFrame" for a pandas object of either kind (by the
    names of its classes: pandas is not imported), else None."""
    if (type(a).__module__ or "").split(".")[0] != "pandas":
        return None
    names = set(c.__name__ for c in type(a).__mro__)
    return "Series" if "Series" in names else "DataFrame" if "DataFrame" in names else None


def is_pandas(a):
    return pandas_kind(a) is not None


def _is_labelled(a):
    """Whether a is an object of xarray, Dask or pandas (by its class's
    module: none of them is imported)."""
    return (type(a).__module__ or "").split(".")[0] in ("xarray", "dask", "pandas")


def pandas_index(inputs, names):
    """The index of the pandas Series among the inputs, which must all have
    it; a DataFrame, or a Series of another index, is refused.  Other
    pandas objects (Timestamp, DatetimeIndex) are values as any other."""
    index = None
    for a, name in zip(inputs, names):
        kind = pandas_kind(a)
        if kind == "DataFrame":
            raise TypeError("%s: a pandas DataFrame; give one of its columns (a Series)" % (name,))
        if kind is None:
            continue
        if index is None:
            index = a.index
        elif not a.index.equals(index):
            raise ValueError("%s: a pandas Series of another index than the first Series given" % (name,))
    return index


def values_of(a):
    """The values of a pandas Series as a NumPy array; anything else as it is."""
    return numpy.asarray(a) if pandas_kind(a) == "Series" else a


def _in_index(result, index):
    """A result (an array) checked to have the shape of the pandas index."""
    if numpy.shape(result) != (len(index),):
        raise ValueError("pandas: the inputs broadcast to the shape %s, not to the (%d,) of their "
                         "Series' index" % (numpy.shape(result), len(index)))
    return result


def series(result, index, name, attributes=None):
    """A result as a pandas Series on the index of the inputs (attributes,
    if given, in its attrs)."""
    import pandas
    made = pandas.Series(_in_index(result, index), index=index, name=name)
    if attributes is not None and hasattr(made, "attrs"):   # pandas 1.0 and later
        made.attrs.update(attributes)
    return made


def frame(results, names, index, attributes):
    """Results as a pandas DataFrame on the index of the inputs, a column of
    each name, the attributes in its attrs."""
    import pandas
    made = pandas.DataFrame(dict((name, _in_index(result, index)) for name, result in zip(names, results)),
                            index=index, columns=list(names))
    if hasattr(made, "attrs"):   # pandas 1.0 and later
        made.attrs.update(attributes)
    return made


def attributes(chosen, geocentric):
    """The attributes of a Dataset or DataFrame of results: the model (if
    any), the decimal year's convention and (geocentric not None) the kind
    of position."""
    made = {} if chosen is None else dict(model=chosen.name, model_sha256=chosen.sha256)
    made.update(decimal_year=DECIMAL_YEAR_CONVENTION)
    if geocentric is not None:
        made.update(latitude="geocentric" if geocentric else "geodetic",
                    height="distance from the Earth's centre, km" if geocentric else
                    "height above the WGS84 ellipsoid, km")
    return made


# The most array inputs of_dask_blocks takes (its blocks' function names
# each: trace's time, lat, lon, height and stop_height).
MOST_INPUTS = 5


def of_dask_blocks(function, inputs, integers):
    """function(arrays, origin) of dask arrays (and others beside them),
    lazily, block by block: one dask array of the inputs' broadcast shape
    and blocks for each result, of the dtypes integers gives (one dtype or
    None, for float64, per result).  Each block is computed within
    _inputs.block_at the index of its first point in the whole array, and
    given it as origin, so that its errors name that index."""
    import dask.array
    count = len(integers)
    # broadcast first, so that every input has the same blocks
    arrays = dask.array.broadcast_arrays(*[dask.array.asarray(a) for a in inputs])
    if len(arrays) > MOST_INPUTS:
        raise TypeError("dask: at most %d array inputs, not %d" % (MOST_INPUTS, len(arrays)))

    # dask gives block_info to a function that names it: the block's inputs
    # come as the first len(arrays) of the named arguments.
    def block(a, b=None, c=None, d=None, e=None, block_info=None):
        origin = tuple(start for start, _ in block_info[0]["array-location"])
        with _inputs.block_at(origin):
            results = function((a, b, c, d, e)[:len(arrays)], origin)
        stacked = numpy.empty((count,) + numpy.shape(results[0]))
        for k, result in enumerate(results):
            stacked[k] = result
        return stacked
    stacked = dask.array.map_blocks(block, *arrays, new_axis=0, chunks=((count,),) + arrays[0].chunks,
                                    dtype=numpy.float64, meta=numpy.empty((0,) * (arrays[0].ndim + 1)))
    return tuple(stacked[k] if dtype is None else stacked[k].astype(dtype)
                 for k, dtype in enumerate(integers))



def dataset(of_arrays, inputs, labels, attributes):
    """of_arrays(*inputs) over xarray.DataArrays (and scalars or arrays
    beside them), through xarray.apply_ufunc (dask="allowed": of_arrays is
    given the dask arrays of chunked inputs): an xarray.Dataset of a
    variable for each of labels' (name, attrs), the attributes its own; for
    one result, an xarray.DataArray of that name, with its attrs and the
    attributes."""
    import xarray
    results = xarray.apply_ufunc(of_arrays, *inputs, output_core_dims=[[]] * len(labels), dask="allowed")
    if len(labels) == 1:
        (name, attrs), = labels
        results.attrs = dict(attrs, **attributes)
        return results.rename(name)
    variables = {}
    for (name, attrs), result in zip(labels, results):
        result.attrs = dict(attrs)
        variables[name] = result
    return xarray.Dataset(variables, attrs=attributes)


def entry(function, result, labels, inputs, positions):
    """function, an entry over NumPy arrays returning result (a named tuple
    class; None for one array), made to take xarray, dask and pandas
    inputs too.  labels are (name, attrs) of each result, in order;
    inputs, the names of function's arguments that are arrays of points
    (None among them: not given); positions, whether its points are
    positions (their kind is in the attributes)."""
    if result is not None and len(labels) != len(result._fields):
        raise TypeError("%s: %d labels for the %d results" % (function.__name__, len(labels),
                                                             len(result._fields)))
    integers = tuple(numpy.int8 if "flag_values" in attrs else None for _, attrs in labels)
    names = tuple(name for name, _ in labels)

    def results_of(values):
        return (values,) if result is None else tuple(values)

    @functools.wraps(function)
    def labelled(*args, **kwargs):
        if not any(_is_labelled(v) for v in args) and not any(_is_labelled(v) for v in kwargs.values()):
            return function(*args, **kwargs)   # NumPy arrays and the like: the entry itself
        given = inspect.getcallargs(function, *args, **kwargs)
        arrays = tuple(name for name in inputs if given[name] is not None)
        values = [given[name] for name in arrays]
        if not any(is_xarray(v) or is_dask(v) or is_pandas(v) for v in values):   # a pandas Timestamp, say
            return function(*args, **kwargs)

        def called(pieces):
            return function(**dict(given, **dict(zip(arrays, pieces))))

        def of_arrays(*pieces):
            if any(is_dask(p) for p in pieces):
                made = of_dask_blocks(lambda blocks, origin: results_of(called(blocks)), pieces, integers)
            else:
                made = tuple(numpy.asarray(r) for r in results_of(called(pieces)))
            return made[0] if result is None else made
        chosen = _inputs.model_of(given["model"]) if "model" in given else None
        attrs = attributes(chosen, bool(given.get("geocentric", False)) if positions else None)
        if any(is_xarray(v) for v in values):
            return dataset(of_arrays, values, labels, attrs)
        if any(is_pandas(v) for v in values):
            index = pandas_index(values, arrays)
            made = results_of(called([v if name == "time" else values_of(v)   # decimal_year reads a Series
                                      for name, v in zip(arrays, values)]))
            if result is None:
                return series(made[0], index, names[0], attrs)
            return frame(made, names, index, attrs)
        made = of_arrays(*values)
        return made if result is None else result(*made)
    return labelled


def _labels(*rows):
    """(name, {"units", "long_name"}) of each (name, units, long name)."""
    return tuple((name, {"units": units, "long_name": long_name}) for name, units, long_name in rows)


def _end_labels(end):
    return _labels(("%s_lat" % end, "degrees", "latitude of the line's %s end" % end),
                   ("%s_lon" % end, "degrees", "east longitude of the line's %s end" % end),
                   ("%s_height" % end, "km", "height of the line's %s end" % end))


TRACE_LABELS = (_end_labels("north") + _end_labels("south") + _labels(
    ("apex_lat", "degrees", "latitude of the line's apex (its highest point above WGS84)"),
    ("apex_lon", "degrees", "east longitude of the line's apex"),
    ("apex_height", "km", "height of the line's apex above the WGS84 ellipsoid"),
    ("north_length", "km", "arc length of the line from the start to its north end"),
    ("south_length", "km", "arc length of the line from the start to its south end"))
    + (("status", {"long_name": "status of the traced line",
                   "flag_values": numpy.array(sorted(_trace.TRACE_STATUS), dtype=numpy.int8),
                   "flag_meanings": " ".join(_trace.TRACE_STATUS[code].replace(" ", "_")
                                             for code in sorted(_trace.TRACE_STATUS))}),))

# The poles' results (_poles.Poles) but their rates: units and long names.
_POLE_ROWS = (
    ("north_dip_lat", "degrees", "geodetic latitude of the north dip pole"),
    ("north_dip_lon", "degrees", "east longitude of the north dip pole"),
    ("south_dip_lat", "degrees", "geodetic latitude of the south dip pole"),
    ("south_dip_lon", "degrees", "east longitude of the south dip pole"),
    ("north_gm_lat", "degrees", "geodetic latitude of the north geomagnetic pole"),
    ("north_gm_lon", "degrees", "east longitude of the north geomagnetic pole"),
    ("north_gm_geocentric_lat", "degrees", "geocentric latitude of the north geomagnetic pole"),
    ("south_gm_lat", "degrees", "geodetic latitude of the south geomagnetic pole"),
    ("south_gm_lon", "degrees", "east longitude of the south geomagnetic pole"),
    ("south_gm_geocentric_lat", "degrees", "geocentric latitude of the south geomagnetic pole"),
    ("moment", "A m^2", "magnetic moment of the centred dipole"),
    ("ecc_x", "km", "eccentric dipole's offset from the centre, ECEF x"),
    ("ecc_y", "km", "eccentric dipole's offset from the centre, ECEF y"),
    ("ecc_z", "km", "eccentric dipole's offset from the centre, ECEF z"),
    ("ecc_distance", "km", "eccentric dipole's distance from the centre"))
POLES_LABELS = _labels(*(_POLE_ROWS + tuple(("d" + name, units + "/year", "yearly rate of the " + long_name)
                                            for name, units, long_name in _POLE_ROWS)))

DIPOLE_LABELS = _labels(("mlat", "degrees", "centred-dipole latitude"),
                        ("mlon", "degrees", "centred-dipole longitude"))
GEODETIC_LABELS = _labels(("lat", "degrees", "geodetic latitude"), ("lon", "degrees", "east longitude"))
SUBSOLAR_LABELS = _labels(("lat", "degrees", "geocentric latitude of the subsolar point"),
                          ("lon", "degrees", "east longitude of the subsolar point"))
MLT_LABELS = _labels(("mlt", "hours", "magnetic local time"))

_APEX_STATUS_LABEL = (("status", {"long_name": "status of the line's apex search",
                                  "flag_values": numpy.array(sorted(_apex.APEX_STATUS), dtype=numpy.int8),
                                  "flag_meanings": " ".join(_apex.APEX_STATUS[code].replace(" ", "_")
                                                            for code in sorted(_apex.APEX_STATUS))}),)
QUASI_DIPOLE_LABELS = _labels(
    ("lat", "degrees", "Quasi-Dipole latitude"),
    ("lon", "degrees", "Quasi-Dipole longitude (centred-dipole longitude of the line's apex)"),
    ("apex_height", "km", "height of the line's apex above the WGS84 ellipsoid")) + _APEX_STATUS_LABEL
MODIFIED_APEX_LABELS = _labels(
    ("lat", "degrees", "Modified Apex latitude"),
    ("lon", "degrees", "Modified Apex longitude (centred-dipole longitude of the line's apex)")
) + _APEX_STATUS_LABEL
FROM_APEX_LABELS = GEODETIC_LABELS + _APEX_STATUS_LABEL
QD_EQUATOR_LABELS = _labels(("lat", "degrees", "geodetic latitude of the Quasi-Dipole equator"))
