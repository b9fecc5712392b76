"""Grids circle by circle (tellusyn_array._grid, model/circle.h): on every
SIMD path, every element the per-point ufunc's bits, for the main field,
the secular variation and both at once, at the poles and the awkward
angles, heights and dates of the shared lists; field and elements on grids
of every shape and axis order, C and Fortran order, extra axes and out=,
on one thread and several, go circle by circle and give the per-point
bits; points that are no grid keep the per-point path."""
from __future__ import division

import os

import numpy
import pytest

import _tellusyn_array
import native
import tellusyn_array

PATHS = [name for name, _ in native.SIMD_PATHS]
MODELS = ["igrf12", "igrf13", "igrf14", "wmm2025", "wmmhr2025"]
DATA = os.path.join(native.ROOT, "data")
LOADED = {"igrf14 file": "igrf14coeffs.txt", "wmm2025 file": "WMM2025.COF"}


def model_of(name):
    if name in LOADED:
        return tellusyn_array.load_model(os.path.join(DATA, LOADED[name]), name=name.split()[0] + "f")
    return tellusyn_array.model(name)


def dates_of(chosen):
    """Dates the model accepts, its ends among them, and some it refuses."""
    low, high = chosen.dates
    inside = [low, high, (low + high) / 2, low + 1e-7]
    if chosen.kind == "igrf":
        inside += [e - d for e in (1995.0, 2000.0, chosen.epochs[-1]) for d in (0.0, 1.7e-6)]
    return inside + [low - 1e-7, high + 1e-7, native.NAN]


def per_point(chosen, sv, geocentric, date, alt, colat, elong):
    with numpy.errstate(all="ignore"):
        return chosen.ufuncs[(sv, geocentric)](date, alt, colat, elong)


# Longitudes: a whole turn at 7.5 degrees (a count that leaves a tail on
# every path's width), and the awkward angles.
LONGITUDES = numpy.array(list(numpy.arange(-180.0, 180.0, 7.5)) + native.AWKWARD_ANGLES)
COLATITUDES = numpy.array(native.AWKWARD_ANGLES + [1e-300, 180.0 - 1.3e-8, 90.0000006972, 45.0, 135.0])


@pytest.mark.parametrize("simd_path", PATHS, indirect=True)
@pytest.mark.parametrize("name", MODELS + sorted(LOADED))
@pytest.mark.parametrize("geocentric", [False, True])
def test_circles_are_the_per_point_bits(simd_path, name, geocentric):
    chosen = model_of(name)
    heights = [0.0, -0.0, 100.0, 6371.2, 1e-18, 1e300, native.NAN, native.INF]
    if geocentric:
        heights += [6500.0, 42000.0]
    u = chosen.ufuncs[(False, geocentric)]
    for date in dates_of(chosen):
        for alt in heights:
            k = len(COLATITUDES)
            d, a = numpy.full(k, date), numpy.full(k, alt)
            main, rate = [[numpy.empty((k, len(LONGITUDES))) for _ in range(4)] for _ in range(2)]
            with numpy.errstate(all="ignore"):
                _tellusyn_array._circles(u, chosen.kind == "wmm", geocentric, d, a, COLATITUDES,
                                         LONGITUDES, tuple(main + rate))
            for sv, got in ((False, main), (True, rate)):
                want = per_point(chosen, sv, geocentric, d[:, None], a[:, None], COLATITUDES[:, None],
                                 LONGITUDES[None, :])
                assert native.same_bits(got, want), (name, date, alt, sv)
            # each part alone
            alone = [numpy.empty((k, len(LONGITUDES))) for _ in range(4)]
            _tellusyn_array._circles(u, chosen.kind == "wmm", geocentric, d, a, COLATITUDES, LONGITUDES,
                                     (None,) * 4 + tuple(alone))
            assert native.same_bits(alone, rate)


def grid_calls(monkeypatch):
    """The calls of the circle kernel from now on, counted."""
    calls = []
    kernel = _tellusyn_array._circles

    def counted(*args):
        calls.append(args)
        return kernel(*args)
    monkeypatch.setattr(_tellusyn_array, "_circles", counted)
    return calls


LAT = numpy.linspace(-90.0, 90.0, 37)
LON = numpy.arange(-180.0, 180.0, 10.0)
TIMES = numpy.array([2025.0, 2026.5, 2029.25])


def layouts():
    """(name, date, alt, colat, elong, axis order of the outputs) of grids."""
    colat = 90.0 - LAT
    yield "lat x lon", 2026.5, 100.0, colat[:, None], LON[None, :], "C"
    yield "lon x lat", 2026.5, 100.0, colat[None, :], LON[:, None], "C"
    yield "lat x lon, Fortran order", 2026.5, 100.0, colat[:, None], LON[None, :], "F"
    yield "one circle", 2026.5, 100.0, 30.0, LON, "C"
    yield "times x lat x lon", TIMES[:, None, None], 100.0, colat[None, :, None], LON, "C"
    yield "lat x times x lon", TIMES[None, :, None], 100.0, colat[:, None, None], LON, "F"
    heights = numpy.array([0.0, 400.0])[None, :, None]
    yield "lon x heights x lat", 2026.5, heights, colat, LON[:, None, None], "C"
    yield "meshgrid", 2026.5, 100.0, numpy.meshgrid(LON, colat)[1], numpy.meshgrid(LON, colat)[0], "C"
    yield "integer lat x lon", 2026, 100, numpy.arange(0, 181, 5)[:, None], numpy.arange(-180, 180, 9), "C"


@pytest.mark.parametrize("simd_path", PATHS, indirect=True)
@pytest.mark.parametrize("name", ["igrf14", "wmm2025", "wmmhr2025", "wmm2025 file"])
def test_field_on_grids_of_every_layout(simd_path, name, monkeypatch):
    chosen = model_of(name)
    calls = grid_calls(monkeypatch)
    for layout, date, alt, colat, elong, order in layouts():
        shape = numpy.broadcast(date, alt, colat, elong).shape
        for sv in (False, True):
            want = per_point(chosen, sv, False, date, alt, colat, elong)
            for threads in (1, 3):
                del calls[:]
                got = tellusyn_array.field(date, alt, colat, elong, model=chosen, sv=sv, threads=threads)
                assert calls and native.same_bits(got, want), (layout, sv, threads)
                out = tuple(numpy.full(shape, 7.0, order=order) for _ in range(4))
                tellusyn_array.field(date, alt, colat, elong, model=chosen, sv=sv, threads=threads, out=out)
                assert native.same_bits(out, want), (layout, sv, threads)


# (circles, longitudes, threads) cut into runs of circles on the extension's
# threads: the 0.5-degree grid, fewer circles than threads, one circle,
# counts that leave a shorter run, circles of more points than a run holds.
RUNS = [(361, 720, 4), (361, 720, 15), (3, 720, 8), (1, 720, 15), (97, 40, 7), (17, 70000, 3),
        (361, 720, 2 ** 70)]


@pytest.mark.parametrize("circles, longitudes, threads", RUNS, ids=[str(r) for r in RUNS])
def test_a_grid_s_circles_are_shared_out_in_one_call(circles, longitudes, threads, monkeypatch):
    # one call of the kernel holds every circle, the threads given it; the
    # bits are those of one thread, whatever the cutting
    colat = numpy.linspace(0.0, 180.0, circles)[:, None]
    lon = numpy.linspace(-180.0, 180.0, longitudes, endpoint=False)
    calls = grid_calls(monkeypatch)
    got = tellusyn_array.field(2026.0, 0.0, colat, lon, model="igrf14", threads=threads)
    assert [(len(c[3]), c[-1]) for c in calls] == [(circles, min(threads, circles))]
    assert native.same_bits(got, tellusyn_array.field(2026.0, 0.0, colat, lon, model="igrf14", threads=1))


def test_points_that_are_no_grid_go_point_by_point(monkeypatch):
    colat = 90.0 - LAT
    calls = grid_calls(monkeypatch)
    rng = numpy.random.RandomState(36)
    for date, colat_, elong in [
            # the colatitude varies along the longitudes
            (2026.0, colat[:, None] * 0.99 + 0.5 + LON[None, :] * 1e-3, LON[None, :]),
            (2026.0 + LON[None, :] * 1e-3, colat[:, None], LON[None, :]),   # so does the date
            (2026.0, colat[:, None], LON[None, :] + colat[:, None]),        # lon varies along lat
            (2026.0, rng.uniform(0, 180, 1000), rng.uniform(-180, 180, 1000)),
            (2026.0, colat[:, None], LON[None, :4])]:                      # too few longitudes
        got = tellusyn_array.field(date, 100.0, colat_, elong)
        assert not calls
        assert native.same_bits(got, per_point(tellusyn_array.model("igrf14"), False, False, date,
                                               100.0, colat_, elong))


def test_refused_points_as_nan_on_a_grid():
    colat = numpy.array([-1.0, 0.0, 45.0, 180.0, 181.0])[:, None]
    lon = numpy.array([0.0, 10.0, numpy.nan] + list(range(20, 100, 10)))
    got = tellusyn_array.field(2026.0, 0.0, colat, lon, invalid="nan")
    want = tellusyn_array.field(2026.0, 0.0, colat + 0 * lon, lon + 0 * colat, invalid="nan", threads=1)
    assert native.same_bits(got, want)
    assert numpy.isnan(got[0][0]).all() and numpy.isnan(got[0][:, 2]).all() and not numpy.isnan(got[0][2, 0])


@pytest.mark.filterwarnings("ignore::tellusyn_array.CompassZoneWarning")
@pytest.mark.parametrize("simd_path", PATHS, indirect=True)
@pytest.mark.parametrize("name", ["igrf14", "wmmhr2025"])
def test_elements_on_a_grid_are_the_per_point_elements(simd_path, name, monkeypatch):
    calls = grid_calls(monkeypatch)
    lat, lon = LAT[:, None], LON[None, :]
    got = tellusyn_array.elements(2026.25, lat, lon, 50.0, model=name, threads=2)
    assert calls
    del calls[:]
    flat_lat, flat_lon = [numpy.ascontiguousarray(a.ravel()) for a in numpy.broadcast_arrays(lat, lon)]
    want = tellusyn_array.elements(2026.25, flat_lat[::-1], flat_lon[::-1], 50.0, model=name)
    assert not calls
    assert native.same_bits(got, [w[::-1].reshape(got[0].shape) for w in want])


@pytest.mark.filterwarnings("ignore::tellusyn_array.CompassZoneWarning")
def test_elements_of_dataarrays_with_lat_and_lon_dims(monkeypatch):
    xarray = pytest.importorskip("xarray")
    calls = grid_calls(monkeypatch)
    lat = xarray.DataArray(LAT, dims="lat", coords={"lat": LAT})
    lon = xarray.DataArray(LON, dims="lon", coords={"lon": LON})
    got = tellusyn_array.elements(2026.0, lat, lon, model="wmm2025")
    assert calls
    want = tellusyn_array.elements(2026.0, LAT[:, None] + 0 * LON, LON + 0 * LAT[:, None], model="wmm2025")
    assert native.same_bits([got[k].values for k in want._fields], want)


def test_the_circle_kernel_refuses_bad_arguments():
    u = tellusyn_array.model("igrf14").ufuncs[(False, False)]
    one, two = numpy.zeros(3), numpy.zeros((3, 4))
    outs = (two.copy(), two.copy(), two.copy(), two.copy()) + (None,) * 4
    bad = [
        ((numpy.add, 0, 0, one, one, one, numpy.zeros(4), outs), TypeError),
        ((u, 0, 0, one.astype(numpy.float32), one, one, numpy.zeros(4), outs), TypeError),
        ((u, 0, 0, two, one, one, numpy.zeros(4), outs), TypeError),
        ((u, 0, 0, one, one[:2], one, numpy.zeros(4), outs), ValueError),
        ((u, 0, 0, one, one, one, numpy.zeros(5), outs), ValueError),
        ((u, 0, 0, one, one, one, numpy.zeros(4), outs[:7]), TypeError),
        ((u, 0, 0, one, one, one, numpy.zeros(4), (two,) * 3 + (None,) * 5), ValueError),
        ((u, 0, 0, one, one, one, numpy.zeros(4), (two.T.copy().T[:, :3],) + outs[1:]), ValueError),
        ((u, 0, 0, one, one, one, numpy.zeros(4), (numpy.broadcast_to(two, (3, 4)),) + outs[1:]), ValueError),
        ((u, 0, 0, one, one, one, numpy.zeros(4), outs, 0), ValueError),
        ((u, 0, 0, one, one, one, numpy.zeros(4), outs, 2 ** 70), OverflowError),
    ]
    for args, error in bad:
        with pytest.raises(error):
            _tellusyn_array._circles(*args)



def test_dask_blocks_of_a_grid_go_circle_by_circle(monkeypatch):
    da = pytest.importorskip("dask.array")
    calls = grid_calls(monkeypatch)
    colat = da.from_array((90.0 - LAT)[:, None], chunks=(10, 1))
    got = [numpy.asarray(r) for r in tellusyn_array.field(2026.0, 0.0, colat, LON[None, :])]
    assert len(calls) >= 4
    assert native.same_bits(got, per_point(tellusyn_array.model("igrf14"), False, False, 2026.0, 0.0,
                                           (90.0 - LAT)[:, None], LON[None, :]))


def test_the_tool_s_grid_goes_circle_by_circle(monkeypatch, tmpdir):
    from tellusyn_array import _cli
    calls = grid_calls(monkeypatch)
    target = str(tmpdir.join("grid.csv"))
    assert _cli.main(["2026-06-01", "--grid", "-90:90:10", "-180:170:10", "--threads", "1",
                      "--output", target]) == 0
    assert calls
    rows = numpy.genfromtxt(target, delimiter=",", skip_header=1)
    assert rows.shape == (19 * 36, 19)
