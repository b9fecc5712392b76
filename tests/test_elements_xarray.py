"""tellusyn_array.elements with xarray and Dask: a Dataset of the fifteen
elements with their units and names, the model and the decimal year's
convention in its attributes and the inputs' coordinates kept; lazy with
chunked inputs, nothing computed before compute(), then the bits of one
NumPy call; and dask arrays given as they are.

Only the Python 3.13 environment has Dask and xarray: on the others this
file is skipped.
"""
import numpy
import pytest

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")
xarray = pytest.importorskip("xarray")

import native
import tellusyn_array
from shared import documented_example

pytestmark = pytest.mark.filterwarnings("ignore::tellusyn_array.CompassZoneWarning")

NAMES = tellusyn_array.Elements._fields
# Three times (a leap day, a half-day, the WMM's epoch), a 3-degree grid.
TIMES = numpy.array(["2028-02-29", "2026-07-02T12:00", "2025-01-01"], "M8[ns]")
LAT = numpy.arange(-88.5, 90.0, 3.0)
LON = numpy.arange(-178.5, 180.0, 3.0)
SHAPE = (3, 60, 120)
UNITS = dict(X="nT", Y="nT", Z="nT", H="nT", F="nT", I="degrees", D="degrees", dX="nT/year", dY="nT/year",
             dZ="nT/year", dH="nT/year", dF="nT/year", dI="degrees/year", dD="degrees/year", GV="degrees")


def axis(name, values):
    return xarray.DataArray(values, dims=name, coords={name: values})


def in_numpy(**keywords):
    """The grid in one NumPy call."""
    return tellusyn_array.elements(TIMES[:, None, None], LAT[None, :, None], LON[None, None, :], 100.0,
                                   **keywords)


def assert_dataset(dataset, expected, model):
    assert isinstance(dataset, xarray.Dataset) and list(dataset.data_vars) == list(NAMES)
    assert dataset.attrs["model"] == model.name and dataset.attrs["model_sha256"] == model.sha256
    assert dataset.attrs["decimal_year"].startswith("Y + (t - start of Y) / (start of Y+1 - start of Y)")
    for name, want in zip(NAMES, expected):
        variable = dataset[name]
        assert variable.dims == ("time", "lat", "lon") and variable.dtype == numpy.float64, name
        assert variable.attrs["units"] == UNITS[name] and variable.attrs["long_name"], name
        assert numpy.array_equal(native.array_bits([variable.values])[0], native.array_bits([want])[0]), name
    assert dataset["time"].values.tolist() == TIMES.tolist()
    assert dataset["lat"].values.tolist() == LAT.tolist() and dataset["lon"].values.tolist() == LON.tolist()


@pytest.mark.parametrize("model", ["igrf14", "wmm2025"])
def test_dataset(model):
    dataset = tellusyn_array.elements(axis("time", TIMES), axis("lat", LAT), axis("lon", LON), 100.0,
                                      model=model)
    assert_dataset(dataset, in_numpy(model=model), tellusyn_array.model(model))
    assert dataset["F"].attrs == {"units": "nT", "long_name": "total intensity"}
    assert dataset["dD"].attrs == {"units": "degrees/year", "long_name": "rate of change of the declination"}


def test_lazy_with_chunked_inputs():
    evaluated = []

    def noted(block):
        evaluated.append(block.shape)
        return block
    times = da.from_array(TIMES, chunks=1).map_blocks(noted, meta=numpy.empty((0,), TIMES.dtype))
    time = xarray.DataArray(times, dims="time", coords={"time": TIMES})
    lazy = tellusyn_array.elements(time, axis("lat", LAT).chunk({"lat": 20}), axis("lon", LON), 100.0,
                                   model="wmm2025")
    assert evaluated == []
    for name in NAMES:
        assert isinstance(lazy[name].data, da.Array), name
        assert lazy[name].chunks == ((1, 1, 1), (20, 20, 20), (120,)), name
    computed = lazy.compute(scheduler="synchronous")
    assert evaluated and set(evaluated) == {(1,)}
    assert_dataset(computed, in_numpy(model="wmm2025"), tellusyn_array.model("wmm2025"))


def test_dask_arrays():
    lazy = tellusyn_array.elements(da.from_array(TIMES[:, None, None], chunks=1),
                                   da.from_array(LAT[None, :, None], chunks=(1, 30, 1)), LON[None, None, :],
                                   100.0, model="igrf14")
    assert isinstance(lazy, tellusyn_array.Elements)
    for values in lazy:
        assert isinstance(values, da.Array) and values.shape == SHAPE
    computed = dask.compute(*lazy, scheduler="synchronous")
    expected = in_numpy()
    assert all(numpy.array_equal(a, b) for a, b in zip(native.array_bits(computed), native.array_bits(expected)))


def test_the_documented_example(tmpdir):
    status, out, err, printed = documented_example(tmpdir, "elements-xarray")
    assert (status, out, err) == (0, printed, "")
