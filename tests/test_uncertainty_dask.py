"""The uncertainties and compass zones of elements at scale: over dask
arrays and xarray over dask, lazily, the bits of one NumPy call; in an
xarray Dataset with their attributes; in a pandas DataFrame.

Only the Python 3.13 environment has Dask and xarray: on the others this
file is skipped."""
import numpy
import pytest

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")
xarray = pytest.importorskip("xarray")
pandas = pytest.importorskip("pandas")

from tellusyn_array import _elements
import tellusyn_array

pytestmark = pytest.mark.filterwarnings("ignore::tellusyn_array.CompassZoneWarning")

# Two times, and latitudes from 60 N across the north dip pole, every zone.
TIMES = numpy.array(["2026-01-01", "2029-07-02T12:00"], "M8[ns]")
LAT = numpy.linspace(60.0, 90.0, 31)
LON = numpy.arange(-180.0, 180.0, 5.0)
KEYWORDS = dict(model="wmm2025", uncertainty=True, zones=True, blackout="nan")
FIELDS = _elements.NAMES + _elements.UNCERTAINTY_NAMES + ("zone",)


def in_numpy():
    return tellusyn_array.elements(TIMES[:, None, None], LAT[None, :, None], LON[None, None, :], 10.0,
                                   **KEYWORDS)


def same(left, right):
    left, right = numpy.asarray(left), numpy.asarray(right)
    if left.dtype != right.dtype or left.shape != right.shape:
        return False
    if left.dtype == numpy.int8:
        return numpy.array_equal(left, right)
    return numpy.array_equal(left.view(numpy.uint64), right.view(numpy.uint64))


def test_dask_arrays_give_the_numpy_bits():
    expected = in_numpy()
    assert set(expected.zone.ravel().tolist()) == {0, 1, 2}
    lazy = tellusyn_array.elements(da.from_array(TIMES[:, None, None], chunks=1),
                                   da.from_array(LAT[None, :, None], chunks=(1, 8, 1)), LON[None, None, :],
                                   10.0, **KEYWORDS)
    assert type(lazy) is _elements.ElementsWithUncertaintyAndZones
    for name, values in zip(lazy._fields, lazy):
        assert isinstance(values, da.Array), name
        assert values.dtype == (numpy.int8 if name == "zone" else numpy.float64), name
    computed = dask.compute(*lazy, scheduler="synchronous")
    for name, got, want in zip(FIELDS, computed, expected):
        assert same(got, want), name


def test_xarray_over_dask():
    def axis(name, values):
        return xarray.DataArray(values, dims=name, coords={name: values})
    lazy = tellusyn_array.elements(axis("time", TIMES), axis("lat", LAT).chunk({"lat": 10}), axis("lon", LON),
                                   10.0, **KEYWORDS)
    assert list(lazy.data_vars) == list(FIELDS)
    assert all(isinstance(lazy[name].data, da.Array) for name in FIELDS)
    computed = lazy.compute(scheduler="synchronous")
    for name, want in zip(FIELDS, in_numpy()):
        assert same(computed[name].values, want), name
    assert computed["uD"].attrs["units"] == "degrees" and computed["uX"].attrs["units"] == "nT"
    assert "doi:10.25923/prbc-s316" in computed["uF"].attrs["long_name"]
    zone = computed["zone"].attrs
    assert zone["flag_values"].dtype == numpy.int8 and zone["flag_values"].tolist() == [0, 1, 2]
    assert zone["flag_meanings"] == "none caution blackout" and "units" not in zone


def test_pandas_gives_the_new_columns():
    index = pandas.RangeIndex(len(LAT))
    frame = tellusyn_array.elements(pandas.Series([TIMES[0]] * len(LAT), index=index),
                                    pandas.Series(LAT, index=index), 20.0, **KEYWORDS)
    assert list(frame.columns) == list(FIELDS)
    plain = tellusyn_array.elements(TIMES[0], LAT, 20.0, **KEYWORDS)
    for name, want in zip(FIELDS, plain):
        assert same(frame[name].to_numpy(), want), name
