"""The entries beside field and elements over xarray.DataArrays (eager
and chunked), dask arrays and pandas Series: the bits of the NumPy call,
each result's units and long name, the model and the kind of position in
the attributes, and errors in a dask block naming the index in the whole.

Only the Python 3.13 environment has Dask, xarray and pandas: on the
others this file is skipped.
"""
import math

import numpy
import pytest

da = pytest.importorskip("dask.array")
xarray = pytest.importorskip("xarray")
pandas = pytest.importorskip("pandas")

import tellusyn_array

pytestmark = pytest.mark.filterwarnings("ignore::tellusyn_array.ExtrapolationWarning")

TIME = numpy.array(["2020-01-01", "2021-06-15T06:00", "2022-03-01", "2024-12-31T23:00", "2025-07-04",
                    "2026-11-30T12:30"], "M8[s]")
LAT = numpy.array([-60.0, -30.0, 0.0, 20.0, 45.0, 70.0])
LON = numpy.array([-170.0, -45.0, 0.0, 33.0, 120.0, 179.0])
CHUNK = 4   # blocks of 4 and 2 points

# (entry, its array inputs, its other arguments, the names of its results
# in a Dataset or DataFrame, whether its points are positions).
ENTRIES = (
    (tellusyn_array.trace, dict(time=TIME, lat=LAT, lon=LON, stop_height=numpy.linspace(50.0, 250.0, 6)),
     dict(height=300.0),
     tellusyn_array.Trace._fields, True),
    (tellusyn_array.dipole_coordinates, dict(time=TIME, lat=LAT, lon=LON), {}, ("mlat", "mlon"), True),
    (tellusyn_array.from_dipole_coordinates, dict(time=TIME, mlat=LAT, mlon=LON), dict(height=100.0),
     ("lat", "lon"), True),
    (tellusyn_array.magnetic_local_time, dict(time=TIME, lat=LAT, lon=LON), dict(model="igrf13"),
     ("mlt",), True),
    (tellusyn_array.longitude_to_mlt, dict(time=TIME, magnetic_longitude=LON), {}, ("mlt",), False),
    (tellusyn_array.subsolar_point, dict(time=TIME), {}, ("lat", "lon"), False),
    (tellusyn_array.poles, dict(time=TIME), dict(model="igrf13"), tellusyn_array.Poles._fields,
     False),
    (tellusyn_array.quasi_dipole, dict(time=TIME, lat=LAT, lon=LON, height=numpy.linspace(0.0, 500.0, 6)),
     {}, tellusyn_array.QuasiDipole._fields, True),
    (tellusyn_array.modified_apex, dict(time=TIME, lat=LAT, lon=LON), dict(reference_height=110.0),
     tellusyn_array.ModifiedApex._fields, True),
    (tellusyn_array.from_quasi_dipole, dict(time=TIME, qlat=LAT, qlon=LON), dict(height=300.0),
     ("lat", "lon", "status"), True),
    (tellusyn_array.from_modified_apex, dict(time=TIME, mlat=LAT, mlon=LON), dict(height=0.0),
     ("lat", "lon", "status"), True),
    (tellusyn_array.quasi_dipole_equator, dict(time=TIME, lon=LON), dict(height=100.0), ("lat",), True),
    (tellusyn_array.magnetic_local_time, dict(time=TIME, lat=LAT, lon=LON), dict(coordinates="apex"),
     ("mlt",), True),
)


def columns(result):
    """The results of an entry as a tuple of arrays (one array: a tuple of it)."""
    return tuple(result) if isinstance(result, tuple) else (result,)


def assert_same(got, want, what):
    """The same dtype, shape and bits (NaN where NaN is, of any sign and payload)."""
    got, want = numpy.asarray(got), numpy.asarray(want)
    assert got.dtype == want.dtype and got.shape == want.shape, what
    if got.dtype.kind == "f":
        nan = numpy.isnan(want)
        assert (numpy.isnan(got) == nan).all(), what
        got, want = got[~nan].view(numpy.int64), want[~nan].view(numpy.int64)
    assert (got == want).all(), what


def data_arrays(inputs, chunks=None):
    arrays = dict((name, xarray.DataArray(a, dims="point", coords={"point": numpy.arange(a.size)}))
                  for name, a in inputs.items())
    return arrays if chunks is None else dict((name, a.chunk(chunks)) for name, a in arrays.items())


def test_data_arrays_give_datasets_of_the_numpy_bits_eager_and_chunked():
    for entry, inputs, others, names, positions in ENTRIES:
        want = columns(entry(**dict(inputs, **others)))
        for chunks in (None, CHUNK):
            got = entry(**dict(data_arrays(inputs, chunks), **others))
            variables = [got] if len(names) == 1 else [got[name] for name in names]
            if len(names) > 1:
                assert sorted(got.data_vars) == sorted(names), entry.__name__
            for name, variable, expected in zip(names, variables, want):
                assert variable.dims == ("point",) and variable.name == name, (entry.__name__, name)
                assert (variable.chunks is None) == (chunks is None), (entry.__name__, name)
                assert_same(variable.values, expected, (entry.__name__, name, chunks))
                assert variable.attrs["long_name"], (entry.__name__, name)
                assert "units" in variable.attrs or "flag_values" in variable.attrs, (entry.__name__, name)
            attrs = got.attrs
            if "model" in entry.__code__.co_varnames:
                chosen = tellusyn_array.model(others.get("model", "igrf14"))
                assert (attrs["model"], attrs["model_sha256"]) == (chosen.name, chosen.sha256)
            assert ("latitude" in attrs) == positions, entry.__name__
            if positions:
                assert attrs["latitude"] == "geodetic"


def test_the_attributes_name_the_units():
    ds = tellusyn_array.poles(data_arrays(dict(time=TIME))["time"])
    assert ds.moment.attrs["units"] == "A m^2" and ds.dnorth_gm_lon.attrs["units"] == "degrees/year"
    assert ds.ecc_distance.attrs["units"] == "km"
    traced = tellusyn_array.trace(*(data_arrays(dict(time=TIME, lat=LAT, lon=LON))[k] for k in
                                    ("time", "lat", "lon")), height=300.0, geocentric=False)
    assert traced.north_height.attrs["units"] == "km" and traced.status.dtype == numpy.int8
    assert list(traced.status.attrs["flag_values"]) == sorted(tellusyn_array.TRACE_STATUS)
    geocentric = tellusyn_array.dipole_coordinates(TIME, data_arrays(dict(lat=LAT))["lat"], LON,
                                                   geocentric=True)
    assert geocentric.attrs["latitude"] == "geocentric"


def test_dask_arrays_give_dask_results_of_the_numpy_bits():
    for entry, inputs, others, names, _ in ENTRIES:
        want = columns(entry(**dict(inputs, **others)))
        got = entry(**dict(dict((name, da.from_array(a, chunks=CHUNK)) for name, a in inputs.items()),
                           **others))
        assert type(got) is type(entry(**dict(inputs, **others))) or len(names) == 1, entry.__name__
        for name, lazy, expected in zip(names, columns(got), want):
            assert isinstance(lazy, da.Array) and lazy.chunks == ((CHUNK, TIME.size - CHUNK),), name
            assert_same(lazy.compute(), expected, (entry.__name__, name))


def test_series_give_data_frames_and_a_series_for_one_result():
    index = pandas.Index(list("abcdef"), name="station")
    for entry, inputs, others, names, positions in ENTRIES:
        want = columns(entry(**dict(inputs, **others)))
        got = entry(**dict(dict((name, pandas.Series(a, index=index)) for name, a in inputs.items()),
                           **others))
        assert ("latitude" in got.attrs) == positions and got.attrs["decimal_year"], entry.__name__
        if len(names) == 1:
            assert isinstance(got, pandas.Series) and got.name == names[0], entry.__name__
            got = pandas.DataFrame({names[0]: got})
        assert list(got.columns) == list(names) and got.index.equals(index), entry.__name__
        for name, expected in zip(names, want):
            assert_same(got[name].values, expected, (entry.__name__, name))


def test_errors_in_dask_blocks_name_the_index_in_the_whole():
    bad_lat, bad_time = LAT.copy(), TIME.copy()
    bad_lat[5], bad_time[5] = 95.0, numpy.datetime64("1800-01-01")
    for entry, inputs, others, _, _ in ENTRIES:
        if entry is tellusyn_array.subsolar_point:   # it refuses no time
            continue
        name = [n for n in inputs if n in ("lat", "mlat")] or ["time"]
        bad = dict(inputs, **{name[0]: bad_lat if name[0] != "time" else bad_time})
        lazy = entry(**dict(dict((n, da.from_array(a, chunks=CHUNK)) for n, a in bad.items()), **others))
        with pytest.raises(ValueError) as raised:
            columns(lazy)[0].compute()
        text = str(raised.value)
        assert "the 2 points of the block at index (4,)" in text and "the first at index (5,)" in text, \
            (entry.__name__, text)
        nan = entry(**dict(dict((n, da.from_array(a, chunks=CHUNK)) for n, a in bad.items()),
                           invalid="nan", **others))
        first = numpy.asarray(columns(nan)[0].compute(), dtype=numpy.float64)
        assert math.isnan(first[5]) and not numpy.isnan(first[:5]).any(), entry.__name__


def test_a_dataframe_or_series_of_other_indexes_are_refused():
    one, other = (pandas.Series(LAT, index=numpy.arange(6) + k) for k in (0, 1))
    with pytest.raises(ValueError):
        tellusyn_array.dipole_coordinates(TIME, one, other)
    with pytest.raises(TypeError):
        tellusyn_array.dipole_coordinates(TIME, pandas.DataFrame({"lat": LAT}), LON)


def test_pandas_timestamps_are_times_as_any_other():
    stamp = pandas.Timestamp("2025-06-01T12:00")
    for entry, inputs, others, _, _ in ENTRIES:
        plain = dict((name, a[4]) for name, a in inputs.items())
        got = entry(**dict(plain, time=stamp, **others))
        same = entry(**dict(plain, time=numpy.datetime64("2025-06-01T12:00"), **others))
        assert got == same, entry.__name__
        assert all(isinstance(value, (float, int)) for value in columns(got)), entry.__name__
