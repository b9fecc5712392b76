"""tellusyn_array with Dask and xarray: a world grid at three dates, given
as chunked dask arrays, through xarray.apply_ufunc, and on a cluster of two
worker processes, each time the bits of one NumPy call on the whole grid.

Only the Python 3.13 environment has Dask, distributed and xarray: on the
others this file is skipped.
"""
import logging
import os

import numpy
import pytest

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")
xarray = pytest.importorskip("xarray")

import _tellusyn_array
import native
import tellusyn
import tellusyn_array

pytestmark = pytest.mark.filterwarnings("ignore::tellusyn_array.ExtrapolationWarning")

# A 1-degree world grid, at a date of each kind: a definitive year, a
# provisional one and one of the extrapolation years.  A height for each
# date, in km, that serves either way: above the spheroid, or from the
# Earth's centre with geocentric=True (the reference radius, 500 km up,
# the geostationary orbit).
DATES = numpy.array([2000.0, 2021.3, 2026.97])
ALTS = numpy.array([6371.2, 6871.2, 42164.0])
COLAT = numpy.arange(0.5, 180.0, 1.0)
ELONG = numpy.arange(-179.5, 180.0, 1.0)
SHAPE = (3, 180, 360)
# Blocks of one date, 60 colatitudes and 90 longitudes: 36 of them.
CHUNKS = ((1, 1, 1), (60, 60, 60), (90, 90, 90, 90))


def in_process(**keywords):
    """The grid in one NumPy call."""
    return tellusyn_array.field(DATES[:, None, None], ALTS[:, None, None],
                                COLAT[None, :, None], ELONG[None, None, :], **keywords)


def chunked_grid(date_block=None):
    """The grid as dask arrays in CHUNKS (the heights left a NumPy array);
    date_block, if given, is mapped over the blocks of dates."""
    date = da.from_array(DATES[:, None, None], chunks=1)
    if date_block is not None:
        date = date.map_blocks(date_block, meta=numpy.empty((0, 0, 0)))
    return (date, ALTS[:, None, None],
            da.from_array(COLAT[None, :, None], chunks=(1, 60, 1)),
            da.from_array(ELONG[None, None, :], chunks=(1, 1, 90)))


def assert_same_bits(results, expected):
    assert len(results) == len(expected) == 4
    for name, result, want in zip("xyzf", results, expected):
        result = numpy.asarray(result)
        assert result.dtype == numpy.float64 and result.shape == SHAPE, name
        assert numpy.isfinite(want).all(), name
        assert numpy.array_equal(result.view(numpy.uint64), want.view(numpy.uint64)), name


@pytest.mark.parametrize("keywords", [{}, dict(sv=True, geocentric=True)])
def test_dask_arrays(keywords):
    evaluated = []

    def date_block(block):
        evaluated.append(block.shape)
        return block
    lazy = tellusyn_array.field(*chunked_grid(date_block), **keywords)
    assert evaluated == []
    assert len(lazy) == 4
    for a in lazy:
        assert isinstance(a, da.Array) and a.dtype == numpy.float64 and a.chunks == CHUNKS
    computed = dask.compute(*lazy, scheduler="synchronous")
    assert evaluated and set(evaluated) == {(1, 1, 1)}
    assert_same_bits(computed, in_process(**keywords))


def test_xarray_apply_ufunc():
    def axis(values, dim):
        return xarray.DataArray(values, dims=dim, coords={dim: values})
    date, colat, elong = axis(DATES, "date"), axis(COLAT, "colat"), axis(ELONG, "elong")
    alt = xarray.DataArray(ALTS, dims="date", coords={"date": DATES})
    keywords = dict(model="igrf14", sv=False, geocentric=True)

    def apply(arrays, **options):
        return xarray.apply_ufunc(tellusyn_array.field, *arrays, kwargs=keywords,
                                  output_core_dims=[[], [], [], []], **options)
    lazy = apply([date.chunk({"date": 1}), alt, colat.chunk({"colat": 60}), elong.chunk({"elong": 90})],
                 dask="parallelized", output_dtypes=[float] * 4)
    for a in lazy:
        assert isinstance(a.data, da.Array) and a.dims == ("date", "colat", "elong") and a.chunks == CHUNKS
    computed = dask.compute(*lazy, scheduler="synchronous")
    expected = in_process(**keywords)
    assert_same_bits([a.values for a in computed], expected)
    assert_same_bits([a.values for a in apply([date, alt, colat, elong])], expected)
    f = computed[3]
    assert [f[dim].values.tolist() for dim in f.dims] == [DATES.tolist(), COLAT.tolist(), ELONG.tolist()]


@pytest.fixture
def client():
    """A client of two single-threaded worker processes on this machine,
    quiet and quick to give up; after the test the cluster is closed and
    this process's environment put back (the nanny sets OMP_NUM_THREADS,
    PYTHONHASHSEED and others in it for its workers).

    The workers are spawned, and multiprocessing hands them this process's
    sys.path, which conftest.py gave module/.  The folders of
    tellusyn_array, tellusyn and the extension are put in PYTHONPATH as
    well, for a process that starts from the environment alone."""
    saved = dict(os.environ)
    folders = []
    for module in (tellusyn_array, tellusyn, _tellusyn_array):
        folder = os.path.dirname(os.path.abspath(module.__file__))
        if folder not in folders:
            folders.append(folder)
    inherited = [p for p in saved.get("PYTHONPATH", "").split(os.pathsep) if p]
    os.environ["PYTHONPATH"] = os.pathsep.join(folders + inherited)
    try:
        with dask.config.set({"distributed.comm.timeouts.connect": "10s"}):
            # dashboard_address=None leaves out the dashboard, but the scheduler
            # still serves HTTP, by default on port 8787: here on any free port.
            cluster = distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                                               host="127.0.0.1", dashboard_address=None,
                                               scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
                                               silence_logs=logging.ERROR, death_timeout=20)
            try:
                with distributed.Client(cluster, timeout=20) as client:
                    yield client
            finally:
                cluster.close(timeout=20)
    finally:
        for key in set(os.environ) - set(saved):
            del os.environ[key]
        os.environ.update(saved)


def test_distributed_cluster(client):
    def imported_from():
        import tellusyn_array
        return os.path.abspath(tellusyn_array.__file__)
    pids = client.run(os.getpid)
    assert len(set(pids.values())) == 2 and os.getpid() not in pids.values()
    assert list(client.run(imported_from).values()) == [os.path.abspath(tellusyn_array.__file__)] * 2
    futures = client.compute(list(tellusyn_array.field(*chunked_grid())))
    assert_same_bits([future.result(timeout=60) for future in futures], in_process())


def test_a_loaded_model_on_the_cluster_needs_no_file(client, tmp_path):
    # the workers get the model by value: its file is gone before they start
    copy = str(tmp_path / "igrf14coeffs.txt")
    with open(os.path.join(native.DATA, "igrf14coeffs.txt"), "rb") as published, open(copy, "wb") as out:
        out.write(published.read())
    loaded = tellusyn_array.load_model(copy)
    os.remove(copy)
    futures = client.compute(list(tellusyn_array.field(*chunked_grid(), model=loaded)))
    assert_same_bits([future.result(timeout=60) for future in futures], in_process(model="igrf14"))


def test_errors_in_blocks_name_the_index_in_the_whole_array():
    colat = numpy.tile(COLAT[None, :, None], (3, 1, 360))
    colat[2, 130, 200] = 200.0   # in the block of date 2, colatitudes 120-179, longitudes 180-269
    colat[2, 170, 260] = float("nan")   # and later in the same block
    lazy = tellusyn_array.field(da.from_array(DATES[:, None, None], chunks=1), ALTS[:, None, None],
                                da.from_array(colat, chunks=(1, 60, 90)), ELONG[None, None, :])
    with pytest.raises(ValueError) as raised:
        dask.compute(*lazy, scheduler="synchronous")
    assert str(raised.value) == ("igrf14: colat must be within 0.0 to 180.0; 2 of the 5400 points of the "
                                 "block at index (2, 120, 180) are refused, the first at index (2, 130, 200) "
                                 "with colat 200.0")
    lazy = tellusyn_array.field(da.from_array(DATES[:, None, None], chunks=1), ALTS[:, None, None],
                                da.from_array(colat, chunks=(1, 60, 90)), ELONG[None, None, :], invalid="nan")
    computed = dask.compute(*lazy, scheduler="synchronous")
    expected = in_process(invalid="nan")
    for got, want in zip(computed, expected):
        assert numpy.isnan(got[2, 130, 200]) and numpy.isnan(got[2, 170, 260])
        want[2, 130, 200] = want[2, 170, 260] = numpy.nan
        assert numpy.array_equal(got, want, equal_nan=True)
    # elements of chunked xarray.DataArrays alike: the index in the Dataset
    lat = xarray.DataArray(90.0 - colat[0], dims=("lat", "lon")).chunk({"lat": 60, "lon": 90})
    lat[130, 200] = 95.0
    dataset = tellusyn_array.elements(2026.0, lat, xarray.DataArray(ELONG, dims="lon"), 0.0)
    with pytest.raises(ValueError) as raised:
        dataset.compute(scheduler="synchronous")
    assert "the first at index (130, 200) with lat 95.0" in str(raised.value)
    # field through xarray.apply_ufunc with dask="allowed": given the dask arrays
    x = xarray.apply_ufunc(tellusyn_array.field, 2026.0, 0.0, 90.0 - lat, xarray.DataArray(ELONG, dims="lon"),
                           output_core_dims=[[]] * 4, dask="allowed")[0]
    with pytest.raises(ValueError) as raised:
        x.compute(scheduler="synchronous")
    assert "the first at index (130, 200) with colat -5.0" in str(raised.value)

