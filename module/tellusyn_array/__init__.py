"""The Earth's main magnetic field at many points in one call.

    x, y, z, f = tellusyn_array.field(date, alt, colat, elong, model="igrf14")
    d, i, h = tellusyn_array.dih(x, y, z)
    wmm = tellusyn_array.model("wmm2025")
    mine = tellusyn_array.load_model("igrf15coeffs.txt")

field evaluates a main-field model at every point of its inputs, which
broadcast together as NumPy's rules say, on every core the process may
use.  The built-in models (MODELS) are the IGRF generations 12, 13 and 14
and the World Magnetic Models WMM2025 and WMMHR2025; load_model reads
any other from its coefficient file (an IGRF coefficient table or a NOAA
.COF file), and the model it returns serves wherever a name does.  For an
IGRF generation each element is, to the bit, what the generation's native
routine (igrf12syn_, igrf13syn_, igrf14syn_; for IGRF-12 also
tellusyn.igrf12syn) gives for the same six values; for a World Magnetic
Model, what the plain transcription of its synthesis gives.  Nothing is
ever printed: a date out of the model's range, or a position out of range
(a colatitude outside [0, 180], a latitude outside [-90, 90], NaN or
infinite, or nearer the Earth's centre than its core's 3480 km: module
tellusyn_array._checks) raises ValueError naming the first (or gives NaN, with
invalid="nan"); dates in the extrapolation years draw one
ExtrapolationWarning per call, and heights outside a World Magnetic
Model's published range one HeightRangeWarning.  __version__ is the
release.

The ufuncs behind field, four per model (main field or secular
variation, geodetic or geocentric position), are each model's ufuncs, and
for the built-in ones also in ufuncs, keyed by (model, sv, geocentric);
dask arrays given to field are evaluated block by block, and field serves
xarray.apply_ufunc directly.

    e = tellusyn_array.elements("2026-12-21", 40.0, -105.27, 1.65, model="wmm2025")
    years = tellusyn_array.decimal_year(numpy.datetime64("2026-12-21T06:00"))

elements gives the seven elements of the field (X, Y, Z, H, F, I, D) and
their yearly rates, and the grid variation, at geodetic (or geocentric)
latitudes, longitudes and heights, from field's main field and secular
variation at the same points (_elements derives them); its
times are those decimal_year reads (_time): datetime64,
datetime, date, pandas timestamps, ISO 8601 text or decimal years, turned
into the fraction of their year elapsed, exactly.  Given xarray.DataArrays
it returns an xarray.Dataset, lazy where they are chunked with Dask; and
so do trace, poles, dipole_coordinates, from_dipole_coordinates,
magnetic_local_time, longitude_to_mlt and subsolar_point (_labelled),
which check their inputs as elements does (_inputs).
"""
from __future__ import division

import functools
import warnings

import numpy

import _tellusyn_array  # noqa: F401  first: a NumPy without its C API is refused here, in its words
import _tellusyn_files
import _tellusyn_models
from tellusyn_array import _checks
from tellusyn_array import _elements
from tellusyn_array import _grid
from tellusyn_array import _inputs
from tellusyn_array import _labelled
from tellusyn_array import _libm
from tellusyn_array import _time
from tellusyn_array._inputs import (check_dates as _check_dates, check_positions as _check_positions,
                                    extrapolated as _extrapolated, float_array as _float_array,
                                    Points as _Points, undated as _undated,
                                    warn_of_heights as _warn_of_heights)
from tellusyn_array._labelled import (is_dask as _is_dask, is_pandas as _is_pandas, is_xarray as _is_xarray,
                                      pandas_index as _pandas_index, series as _series,
                                      values_of as _values_of)
from tellusyn_array._overlap import _outputs, _unshared
from tellusyn_array._threads import _run, _thread_count, _weight
from tellusyn_array._version import __version__

__all__ = ["field", "dih", "model", "load_model", "Model", "ufuncs", "MODELS",
           "ExtrapolationWarning", "HeightRangeWarning", "elements", "Elements", "decimal_year",
           "CompassZoneWarning"]

# The models (_inputs: the model lookup and the checks of every entry's inputs).
Model = _inputs.Model
MODELS = _inputs.MODELS
model = _inputs.model
_model_of = _inputs.model_of

# The built-in models' names, and their ufuncs: (model, sv, geocentric) ->
# the ufunc (date, alt, colat, elong) -> (x, y, z, f).
ufuncs = dict(((name, sv, geocentric), _inputs.BUILTIN[name].ufuncs[(sv, geocentric)])
              for name in MODELS for sv, geocentric in _inputs.KINDS)


def load_model(path, name=None):
    """The model of a coefficient file, as a Model that field (and every
    function taking model=) accepts as it does a built-in model's name.

    path is an IGRF coefficient table (as igrf14coeffs.txt: 5-yearly
    epochs from 1900.0, degree 10 up to 1995.0 and 13 from 2000.0, and the
    secular variation after the last epoch; a later generation with more
    epochs serves as well) or a NOAA .COF file (as WMM2025.COF: one epoch,
    linear secular variation, any degree up to 1000); which one is told by
    its content.  name defaults to the one the file gives (igrf14,
    wmm2025, ...).  A file loaded from the IGRF format gives, to the bit,
    what the built-in generation of the same coefficients gives.  A file
    that cannot be read or is not a valid table of either format raises
    ValueError naming the file and the line.
    """
    if name is not None and not (isinstance(name, str) and name and "\0" not in name):
        raise TypeError("load_model: name must be a non-empty str, not %r" % (name,))
    c = _tellusyn_files.read_coefficients(path)
    name = name or c.name
    description = _inputs.description(_tellusyn_models.description(c), name, c.sha256, c.path)
    if c.kind == "igrf":
        arrays = dict(table=c.table)
    else:
        arrays = dict(g=c.g, h=c.h, gdot=c.gdot, hdot=c.hdot)
    return _inputs.made(description, arrays)


ExtrapolationWarning = _inputs.ExtrapolationWarning
HeightRangeWarning = _inputs.HeightRangeWarning


def field(date, alt, colat, elong, model="igrf14", sv=False, geocentric=False, invalid="raise",
          threads=None, out=None, degrees=None):
    """x, y, z, f = field(date, alt, colat, elong, model="igrf14", sv=False,
                          geocentric=False, invalid="raise", threads=None, out=None,
                          degrees=None)

    The geomagnetic main field of a model at every point of the inputs,
    which broadcast together as NumPy's rules say:

    date   decimal year (e.g. 2026.97)
    alt    km: height above the WGS84 spheroid, or with geocentric=True the
           distance from the Earth's centre
    colat  degrees: colatitude (90 - latitude), geodetic or geocentric
    elong  degrees: east longitude

    model is the name of a built-in model (MODELS: "igrf12", "igrf13",
    "igrf14", "wmm2025", "wmmhr2025") or a Model (load_model); sv=True
    gives the secular variation (nT/year) instead of the main field (nT).  Returns four
    float64 arrays of the broadcast shape, x north, y east, z down (with
    respect to the spheroid's normal, or with geocentric=True the radial
    direction) and f = sqrt(x^2 + y^2 + z^2); four floats when every input
    is a scalar.  out= takes four float64 arrays of that shape to write into.

    A date outside the model's range, or not a number, raises ValueError
    before any work is done, and so does a position refused: a colatitude
    outside [0, 180], an input NaN or infinite, or a point nearer the
    Earth's centre than 3480 km (the radius of its core; for a geodetic
    position, by the model's own conversion, and a height beyond the
    centre along the normal too); the message names the rule, the count
    and the first point refused, its index (in the whole array, for dask
    arrays), the argument and its value.  With invalid="nan" those points
    are NaN instead, and no work is done for them.  Dates in the model's
    extrapolation years draw one ExtrapolationWarning per call, and
    heights outside the model's published range (Model.heights: -1 km to
    850 km for the World Magnetic Models) one HeightRangeWarning.  pandas
    Series as inputs (all of one index) give four Series on it.

    threads=None uses every core the process may use, threads=1 the
    calling thread alone; the results do not depend on it.  threads is
    None or an integer of at least 1: anything else raises TypeError (a
    bool too) or ValueError.

    degrees=(n_min, n_max) evaluates the band of the model's degrees n_min
    to n_max (integers, 1 <= n_min <= n_max <= Model.degree, else
    ValueError): the bits of the model with every other degree's
    coefficients zero, main field and secular variation alike (the core
    field of WMMHR2025 is degrees=(1, 15), its crustal field (16, 133)).

    The arrays of out= may share memory with the inputs, in any layout:
    the results are those of the ufunc called once, as though every input
    were read before any result is written (field copies an input that
    overlaps an output other than element for element).  Arrays of out=
    that share memory with one another, or with themselves, raise
    ValueError before any work is done.
    """
    inputs = (date, alt, colat, elong)
    keywords = dict(model=model, sv=sv, geocentric=geocentric, invalid=invalid, threads=threads,
                    out=out, degrees=degrees)
    if any(_is_pandas(a) for a in inputs):
        index = _pandas_index(inputs, ("date", "alt", "colat", "elong"))
        results = _field([_values_of(a) for a in inputs], origin=None, **keywords)
        return tuple(_series(r, index, name) for r, name in zip(results, "xyzf"))
    return _field(inputs, origin=None, **keywords)


def _field(inputs, model, sv, geocentric, invalid, threads, out, origin, degrees=None):
    """field of the four inputs; origin, for a block of dask arrays, is the
    index of its first point in the whole array (None otherwise)."""
    chosen = _inputs.band_of(_model_of(model), degrees)
    if invalid not in ("raise", "nan"):
        raise ValueError("invalid must be 'raise' or 'nan', not %r" % (invalid,))
    count = _thread_count(threads)
    if any(_is_dask(a) for a in inputs):
        if out is not None:
            raise TypeError("out: dask arrays are computed block by block, into arrays of their own")
        return _field_of_dask_arrays(inputs, dict(model=model, sv=sv, geocentric=geocentric,
                                                  invalid=invalid, threads=threads,
                                                  degrees=degrees))
    arrays = [_float_array(a, name) for a, name in zip(inputs, ("date", "alt", "colat", "elong"))]
    shape = numpy.broadcast(*arrays).shape
    points = _Points(chosen, shape, origin, invalid)
    if not _inputs.plainly_accepted(points, arrays, _checks.COLATITUDES, geocentric, count):
        _check_dates(points, arrays[0])
        date, alt, colat, elong = arrays
        refused = _check_positions(points, ("colat", colat) + _checks.COLATITUDES, colat,
                                   ("alt", alt), ("elong", elong), geocentric)
        _warn_of_heights(points, colat, alt, geocentric, refused)
        if refused is not None:
            arrays[0] = _undated(date, refused, shape)
    outputs = _outputs(out, shape)
    if out is not None:
        arrays = _unshared(arrays, outputs, shape)
    if not _grid.field(chosen, bool(sv), bool(geocentric), arrays, outputs, shape, count):
        _run(chosen.ufuncs[(bool(sv), bool(geocentric))], arrays, outputs, shape, count,
             _weight(chosen, sv))
    if out is None and shape == ():
        return tuple(float(o) for o in outputs)
    return tuple(outputs)


def dih(x, y, z):
    """d, i, h = dih(x, y, z)

    The declination d (degrees east of north), the inclination i (degrees
    below the horizontal) and the horizontal intensity h (nT, or nT/year)
    of field components x, y, z:

        h = sqrt(x^2 + y^2),  d = atan2(y, x),  i = atan2(z, h)

    Arrays of the broadcast shape, or three floats for scalar inputs.
    """
    x, y, z = (numpy.asarray(a, dtype=numpy.float64) for a in (x, y, z))
    h = _libm.hypot(x, y)
    d = numpy.degrees(_libm.atan2(y, x))
    i = numpy.degrees(_libm.atan2(z, h))
    if x.ndim == y.ndim == z.ndim == 0:
        return float(d), float(i), float(h)
    return d, i, h


def _field_of_dask_arrays(inputs, keywords):
    """field over dask arrays: lazily, block by block."""
    return _labelled.of_dask_blocks(
        lambda arrays, origin: _field(arrays, origin=origin, out=None, **keywords), inputs, (None,) * 4)


Elements = _elements.Elements


def decimal_year(time):
    """years = decimal_year(time)

    The decimal year of each time: Y + (t - start of Y) / (start of Y+1 -
    start of Y), for t in the calendar year Y, in UTC, leap years counted,
    no leap seconds (the fraction of its year elapsed, as MATLAB's decyear
    and astropy's decimalyear count it), computed from the time as an
    integer count, exactly, and rounded once to the nearest double.

    time is a numpy.datetime64 (any unit; NaT gives NaN), datetime.datetime
    (naive: UTC; aware: converted to UTC), datetime.date (its midnight
    UTC), pandas Timestamp, DatetimeIndex or Series, ISO 8601 text
    ("2026-12-21", "2026-12-21T06:30:00.25+01:00", ...), a number (a
    decimal year already), or a list, tuple or array of these.  Returns a
    float64 array of the times' shape, or a float for one time.  Text that
    is no such time raises ValueError, any other kind of value TypeError,
    naming the first one refused, its index and its value.
    """
    return _time.decimal_year(time)


class CompassZoneWarning(UserWarning):
    """Points where a World Magnetic Model's horizontal intensity H is
    below 6000 nT: the blackout zone (H < 2000 nT), where a compass is
    unreliable, and the caution zone (2000 nT <= H < 6000 nT)."""


# The zones' bounds on H, nT (NOAA's, for the World Magnetic Model:
# _elements.compass_zones).
BLACKOUT_H = _elements.BLACKOUT_H
CAUTION_H = _elements.CAUTION_H
# The decimal year elements reads times with, for the attributes of its
# xarray results.
DECIMAL_YEAR_CONVENTION = _labelled.DECIMAL_YEAR_CONVENTION


def elements(time, lat, lon, height=0.0, model="igrf14", geocentric=False, invalid="raise",
             threads=None, uncertainty=False, zones=False, blackout="keep", degrees=None):
    """X, Y, Z, H, F, I, D, dX, dY, dZ, dH, dF, dI, dD, GV = elements(
            time, lat, lon, height=0.0, model="igrf14", geocentric=False,
            invalid="raise", threads=None, uncertainty=False, zones=False,
            blackout="keep", degrees=None)

    The elements of the geomagnetic field and their rates of change, at
    every point of the inputs, which broadcast together as NumPy's rules
    say:

    time    any time decimal_year reads (datetime64, datetime, date, pandas
            timestamps, ISO 8601 text, decimal years), or arrays of them
    lat     degrees: geodetic latitude, or with geocentric=True geocentric
    lon     degrees: east longitude
    height  km: height above the WGS84 ellipsoid, or with geocentric=True
            the distance from the Earth's centre

    The field is the model's (model as in field) for the main field and
    for the secular variation at colatitude 90 - lat (one double
    subtraction, as field is given it) and the time's decimal year; X, Y, Z
    and F are field's x, y, z and f, to the bit, and dX, dY, dZ its
    secular variation's x, y, z.  The others follow (degrees for angles,
    east and downward positive):

        H = sqrt(X^2 + Y^2),  I = atan2(Z, H),  D = atan2(Y, X)
        dH = (X dX + Y dY) / H,  dF = (X dX + Y dY + Z dZ) / F
        dD = (X dY - Y dX) / H^2 (H^2 = X^2 + Y^2),  dI = (H dZ - Z dH) / F^2
        GV = D - lon north of 55 N, D + lon south of 55 S, brought into
             [-180, 180] by whole turns; NaN between (with geocentric=True,
             the geocentric latitude decides)

    (nT and degrees; the rates per year).  Where H = 0, D, GV, dD, dH and
    dI are NaN, silently.  Returns an Elements named tuple of fifteen
    float64 arrays of the broadcast shape, or of floats when every input is
    a scalar; when any input is an xarray.DataArray, an xarray.Dataset of
    the fifteen (each with its units and long_name), the broadcast
    coordinates kept, the model's name, its file's sha256 and the decimal
    year's convention in its attributes, and lazy where the inputs are
    chunked with Dask (as are dask arrays given, block by block).

    Times out of the model's range (NaT among them: "whose time is not a
    time") raise ValueError, or give NaN with invalid="nan", and so do
    positions as field refuses them, with latitudes outside [-90, 90];
    dates in its extrapolation years draw one ExtrapolationWarning, and
    heights outside the model's published range one HeightRangeWarning.
    pandas Series as inputs (all of one index) give a pandas DataFrame of
    the fifteen columns on that index, with the attributes of the xarray
    Dataset in its attrs.  For a World Magnetic Model, points with H below
    6000 nT draw one CompassZoneWarning, with the counts of the blackout
    zone (H < 2000 nT) and the caution zone (2000 <= H < 6000 nT).  Lazy
    results warn and raise when computed, block by block.  threads and
    degrees (a band of the model's degrees) as in field.

    uncertainty=True adds the one-sigma uncertainties of the model's error
    model (Model.uncertainty), uX, uY, uZ, uH, uF (nT), uI and uD
    (degrees), at every point: the model's constants, and uD =
    sqrt(c0*c0 + (c1/H)*(c1/H)), evaluated as _elements.uncertainties
    says (NaN where H = 0, as D is; all NaN at a point refused with
    invalid="nan"); a model without an error model raises
    ValueError.  The rates have no published uncertainty.  zones=True adds
    zone, each point's compass zone by H as an int8 code
    (_elements.zone_of: 0 none, H >= 6000 nT or NaN; 1 caution, 2000 <=
    H < 6000 nT; 2 blackout, H < 2000 nT), for any model.  blackout="nan"
    (default "keep") makes D, dD, GV and uD NaN in the blackout zone.  The
    result is then the named tuple of _elements.result_class(uncertainty,
    zones): the fifteen, then uX ... uD, then zone; in a Dataset the
    uncertainties carry their units and zone the CF attributes flag_values
    and flag_meanings.
    """
    chosen = _inputs.band_of(_model_of(model), degrees)
    if invalid not in ("raise", "nan"):
        raise ValueError("invalid must be 'raise' or 'nan', not %r" % (invalid,))
    if blackout not in ("keep", "nan"):
        raise ValueError("blackout must be 'keep' or 'nan', not %r" % (blackout,))
    if uncertainty and chosen.uncertainty is None:
        raise ValueError("uncertainty: %s has no published error model (only a World Magnetic "
                         "Model's file, byte for byte, has one)" % (chosen.name,))
    inputs = (time, lat, lon, height)
    keywords = dict(model=chosen, geocentric=geocentric, invalid=invalid, threads=threads,
                    uncertainty=bool(uncertainty), zones=bool(zones), blackout=blackout)
    if any(_is_xarray(a) for a in inputs):
        return _elements_of_xarray(inputs, keywords)
    if any(_is_pandas(a) for a in inputs):
        index = _pandas_index(inputs, ("time", "lat", "lon", "height"))
        results = _elements_at([time] + [_values_of(a) for a in inputs[1:]], origin=None, **keywords)
        return _frame(results, index, keywords)
    return _elements_at(inputs, origin=None, **keywords)


def _elements_at(inputs, model, geocentric, invalid, threads, uncertainty, zones, blackout, origin):
    """elements of the four inputs (time, lat, lon, height), model a Model;
    origin as in _field."""
    chosen = model
    result = _elements.result_class(uncertainty, zones)
    if any(_is_dask(a) for a in inputs):
        return _elements_of_dask(inputs, dict(model=model, geocentric=geocentric, invalid=invalid,
                                              threads=threads, uncertainty=uncertainty, zones=zones,
                                              blackout=blackout))
    time, lat, lon, height = inputs
    arrays = [_time.years_of(time)] + [_float_array(a, name) for a, name in
                                                ((height, "height"), (lat, "lat"), (lon, "lon"))]
    shape = numpy.broadcast(*arrays).shape
    points = _Points(chosen, shape, origin, invalid)
    if not _inputs.plainly_accepted(points, arrays, (-90.0, 90.0), geocentric, _thread_count(threads)):
        _check_dates(points, arrays[0], times=True)
        years, height, lat, lon = arrays
        colat = numpy.subtract(90.0, lat, dtype=numpy.float64)   # as _ElementsOfPieces takes it
        refused = _check_positions(points, ("lat", lat, -90.0, 90.0), colat, ("height", height),
                                   ("lon", lon), geocentric)
        _warn_of_heights(points, colat, height, geocentric, refused)
        if refused is not None:
            arrays[0] = _undated(years, refused, shape)
    outputs = [numpy.empty(shape, dtype=numpy.int8 if name == _elements.ZONE_NAME else numpy.float64)
               for name in result._fields]
    _run(_ElementsOfPieces(chosen, bool(geocentric), uncertainty, zones, blackout), arrays, outputs,
         shape, _thread_count(threads),
         _weight(chosen, False) + _weight(chosen, True))   # the main field's and the rate's
    _warn_of_compass_zones(chosen, outputs[_H])
    if shape == ():
        return result(*(o.item() for o in outputs))
    return result(*outputs)


# The places of H and of the elements blackout="nan" takes away, in the results.
_H = _elements.NAMES.index("H")
_BLACKED_OUT = tuple(_elements.NAMES.index(name) for name in ("D", "dD", "GV"))
_UD = len(_elements.NAMES) + _elements.UNCERTAINTY_NAMES.index("uD")


class _ElementsOfPieces(object):
    """Called by _run as a ufunc is, on each piece of the points: (decimal
    year, height, lat, lon) -> the fifteen elements, and the uncertainties
    and zones if asked for, written into out."""

    def __init__(self, chosen, geocentric, uncertainty, zones, blackout):
        self.chosen, self.geocentric = chosen, geocentric
        self.uncertainty = chosen.uncertainty if uncertainty else None
        self.zones, self.blackout = zones, blackout == "nan"
        # the fifteen in one pass, where the points are no grid (None for a cut band)
        self.one_pass = _elements.elements_of(chosen.both_ufuncs[geocentric])

    def __call__(self, date, height, lat, lon, out, casting):
        x, y, z, h, f, i, d, dx, dy, dz, dh, df, di, dd, gv = out[:len(_elements.NAMES)]
        colat = numpy.subtract(90.0, lat, dtype=numpy.float64)
        if self.one_pass is not None and _grid.longitude_axis((date, height, colat, lon)) is None:
            self.one_pass(date, height, colat, lon, lat, out=tuple(out[:len(_elements.NAMES)]),
                          casting=casting)
        else:   # a grid, circle by circle, or a band of degrees
            _grid.main_and_rate(self.chosen, self.geocentric, date, height, colat, lon,
                                (x, y, z, f), (dx, dy, dz, h), casting)   # h: scratch
            _elements.derive(x, y, z, f, dx, dy, dz, lat, lon, (h, i, d, dh, df, di, dd, gv))
        blacked = _BLACKED_OUT
        if self.uncertainty is not None:
            _elements.uncertainties(self.uncertainty, h, out[len(_elements.NAMES):_UD + 1])
            blacked += (_UD,)
        if self.zones:
            _elements.zone_of(h, out[-1])
        if self.blackout:
            with numpy.errstate(invalid="ignore"):
                inside = h < _elements.BLACKOUT_H
            if inside.any():
                for k in blacked:
                    numpy.copyto(out[k], numpy.nan, where=inside)


def _warn_of_compass_zones(chosen, h):
    """One CompassZoneWarning for the points of H (nT) in a World Magnetic
    Model's compass zones (_elements.compass_zones)."""
    blackout, caution = _elements.compass_zones(chosen, h)
    if blackout or caution:
        warnings.warn(CompassZoneWarning(
            "%s: %d of %d points are in the blackout zone (H < %.0f nT), where a compass is "
            "unreliable, and %d in the caution zone (%.0f nT <= H < %.0f nT)"
            % (chosen.name, blackout, h.size, BLACKOUT_H, caution, BLACKOUT_H, CAUTION_H)), stacklevel=4)


def _elements_of_arrays(time, lat, lon, height, **keywords):
    """elements of NumPy or dask arrays: its arrays (for xarray)."""
    return tuple(numpy.asarray(e) if not _is_dask(e) else e
                 for e in _elements_at((time, lat, lon, height), origin=None, **keywords))


def _elements_of_dask(inputs, keywords):
    """elements over dask arrays: lazily, block by block (the zones carried
    as float64 through the blocks' stack, exactly, and made int8 again)."""
    result = _elements.result_class(keywords["uncertainty"], keywords["zones"])
    return result(*_labelled.of_dask_blocks(
        lambda arrays, origin: _elements_at(arrays, origin=origin, **keywords), inputs,
        tuple(numpy.int8 if name == _elements.ZONE_NAME else None for name in result._fields)))


def _elements_of_xarray(inputs, keywords):
    """elements over xarray.DataArrays (and scalars or arrays beside them):
    an xarray.Dataset of the fifteen, lazy where the inputs are chunked
    (their dask arrays evaluated as elements evaluates dask arrays, block by
    block, each error naming its index in the whole)."""
    fields = _elements.result_class(keywords["uncertainty"], keywords["zones"])._fields
    return _labelled.dataset(functools.partial(_elements_of_arrays, **keywords), inputs,
                             tuple((name, _element_labels(name)) for name in fields),
                             _labelled.attributes(keywords["model"], keywords["geocentric"]))


def _element_labels(name):
    """The attributes of an element in a Dataset (_elements' units and long
    names; the zone's CF flags)."""
    if name == _elements.ZONE_NAME:
        return {"long_name": _elements.LONG_NAMES[name],
                "flag_values": numpy.array(sorted(_elements.ZONE_CODES.values()), dtype=numpy.int8),
                "flag_meanings": _elements.ZONE_MEANINGS}
    return {"units": _elements.UNITS[name], "long_name": _elements.LONG_NAMES[name]}


def _frame(results, index, keywords):
    """elements' results as a pandas DataFrame on the index of the inputs,
    a column for each of the fifteen, the attributes of the xarray
    Dataset's in its attrs."""
    return _labelled.frame(results, results._fields, index,
                           _labelled.attributes(keywords["model"], keywords["geocentric"]))


# Field lines (_trace; docs/field-lines.md), their inputs checked as elements checks them.
from tellusyn_array import _trace  # noqa: E402
from tellusyn_array._trace import (TRACE_STATUS, TRACE_OK, TRACE_ESCAPED, TRACE_TOO_MANY_STEPS,  # noqa: E402
                                   TRACE_BELOW_STOP, TRACE_BAD_INPUT, Trace, Path, trace_path)
__all__ += ["trace", "trace_path", "Trace", "Path", "TRACE_STATUS", "TRACE_OK", "TRACE_ESCAPED",
            "TRACE_TOO_MANY_STEPS", "TRACE_BELOW_STOP", "TRACE_BAD_INPUT"]

# Where the field points: the poles, the centred-dipole coordinates, the
# subsolar point and magnetic local time (docs/poles-and-dipole.md).
from tellusyn_array import _dipole, _poles, _sun  # noqa: E402
from tellusyn_array._poles import Poles  # noqa: E402
from tellusyn_array._dipole import DipoleCoordinates, GeodeticPosition  # noqa: E402
from tellusyn_array._sun import SubsolarPoint  # noqa: E402
__all__ += ["poles", "Poles", "dipole_coordinates", "from_dipole_coordinates", "DipoleCoordinates",
            "GeodeticPosition", "subsolar_point", "SubsolarPoint", "magnetic_local_time",
            "longitude_to_mlt"]

# The entries beside field and elements, over NumPy arrays and, as elements
# is, over xarray, dask and pandas inputs (_labelled).
_POINTS = ("time", "lat", "lon", "height")
trace = _labelled.entry(_trace.trace, Trace, _labelled.TRACE_LABELS, _POINTS + ("stop_height",), True)
poles = _labelled.entry(_poles.poles, Poles, _labelled.POLES_LABELS, ("time",), False)
dipole_coordinates = _labelled.entry(_dipole.dipole_coordinates, DipoleCoordinates, _labelled.DIPOLE_LABELS,
                                     _POINTS, True)
from_dipole_coordinates = _labelled.entry(_dipole.from_dipole_coordinates, GeodeticPosition,
                                          _labelled.GEODETIC_LABELS, ("time", "mlat", "mlon", "height"),
                                          True)
magnetic_local_time = _labelled.entry(_sun.magnetic_local_time, None, _labelled.MLT_LABELS, _POINTS, True)
longitude_to_mlt = _labelled.entry(_sun.longitude_to_mlt, None, _labelled.MLT_LABELS,
                                   ("time", "magnetic_longitude"), False)
subsolar_point = _labelled.entry(_sun.subsolar_point, SubsolarPoint, _labelled.SUBSOLAR_LABELS, ("time",),
                                 False)

# Quasi-Dipole and Modified Apex coordinates (docs/apex-coordinates.md).
from tellusyn_array import _apex  # noqa: E402
from tellusyn_array._apex import APEX_STATUS, QuasiDipole, ModifiedApex, modified_apex_poles  # noqa: E402
quasi_dipole = _labelled.entry(_apex.quasi_dipole, QuasiDipole, _labelled.QUASI_DIPOLE_LABELS, _POINTS,
                               True)
modified_apex = _labelled.entry(_apex.modified_apex, ModifiedApex, _labelled.MODIFIED_APEX_LABELS, _POINTS,
                                True)
from_quasi_dipole = _labelled.entry(_apex.from_quasi_dipole, _apex.Geodetic, _labelled.FROM_APEX_LABELS,
                                    ("time", "qlat", "qlon", "height"), True)
from_modified_apex = _labelled.entry(_apex.from_modified_apex, _apex.Geodetic, _labelled.FROM_APEX_LABELS,
                                     ("time", "mlat", "mlon", "height"), True)
quasi_dipole_equator = _labelled.entry(_apex.quasi_dipole_equator, None, _labelled.QD_EQUATOR_LABELS,
                                       ("time", "lon", "height"), True)
__all__ += ["quasi_dipole", "modified_apex", "from_quasi_dipole", "from_modified_apex",
            "quasi_dipole_equator", "modified_apex_poles", "QuasiDipole", "ModifiedApex", "APEX_STATUS"]
