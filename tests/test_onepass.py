"""The main field and its secular variation from one evaluation: each
model's ufuncs both_geodetic and both_geocentric give, element by element,
the bits of its main-field and secular-variation ufuncs (NaN where they
give NaN), on every SIMD path, for every built-in model and a loaded one,
at the awkward dates (the extrapolation years among them), heights and
angles, for one date shared by all points and for each point its own, and
whatever the count of points; and elements, which takes them, gives what
the two passes gave, on one thread and on all."""
import os
import pickle
import random
import warnings

import numpy
import pytest

import native
import tellusyn_array
from tellusyn_array import _elements

LOADED = tellusyn_array.load_model(os.path.join(native.DATA, "igrf13coeffs.txt"), name="loaded")
# (model, its years: first, last), the loaded one a file of the IGRF format.
MODELS = [(tellusyn_array.model(name), tellusyn_array.model(name).dates)
          for name in tellusyn_array.MODELS] + [(LOADED, LOADED.dates)]


@pytest.fixture(params=[name for name, _ in native.SIMD_PATHS])
def path(request):
    """Each SIMD path the processor runs, set in every copy of the model."""
    name = request.param
    flag = dict(native.SIMD_PATHS)[name]
    if flag and flag not in native.cpu_flags():
        pytest.skip("this processor has no %s: the %s path is not tested here" % (flag, name))
    try:
        assert set(native.set_path(name).values()) == {name}
        yield name
    finally:
        native.set_path(None)


def awkward_points(chosen, rng, count, one_date):
    """Seeded points of the model's years, with its awkward dates (IGRF:
    epochs, dates just below them, the extrapolation years and beyond the
    range; WMM: the range's ends), every awkward height at every edge
    angle, and the poles."""
    first, last = chosen.dates
    date, alt, colat, elong = native.random_points(rng, count, first, last, one_date, chance=0.1)
    dates = (native.awkward_dates(chosen.epochs[-1]) if chosen.kind == "igrf"
             else [first, last, last + 1e-9, numpy.nan])
    if not one_date:
        date[::5] = [rng.choice(dates) for _ in date[::5]]
    edges = numpy.array(native.EDGE_POSITIONS).T
    shared = numpy.full(edges.shape[1], date[0])
    return [numpy.concatenate(pair) for pair in zip((date, alt, colat, elong), (shared,) + tuple(edges))]


CASES = [(chosen, years, geocentric, one_date) for chosen, years in MODELS
         for geocentric in (False, True) for one_date in (True, False)]


@pytest.mark.parametrize("chosen, years, geocentric, one_date", CASES,
                         ids=["%s-%s-%s" % (c.name, "geocentric" if g else "geodetic",
                                            "one date" if o else "dates")
                              for c, _, g, o in CASES])
def test_both_is_the_main_field_and_the_secular_variation_to_the_bit(path, chosen, years,
                                                                      geocentric, one_date):
    rng = random.Random(repr((chosen.name, geocentric, one_date)))
    inputs = awkward_points(chosen, rng, 203 if chosen.degree > 100 else 2003, one_date)
    with numpy.errstate(all="ignore"):
        if geocentric:
            inputs[1] = inputs[1] + 6371.2
        want = chosen.ufuncs[(False, geocentric)](*inputs) + chosen.ufuncs[(True, geocentric)](*inputs)
        got = chosen.both_ufuncs[geocentric](*inputs)
    assert native.same_bits(got, want)


def test_every_count_of_points_and_strided_outputs(path):
    # every tail of a vector on every path's width, into outputs of any stride
    rng = random.Random(17)
    for chosen in (tellusyn_array.model("igrf14"), tellusyn_array.model("wmm2025")):
        inputs = [a[:37] for a in awkward_points(chosen, rng, 37, False)]
        with numpy.errstate(all="ignore"):
            whole = chosen.ufuncs[(False, False)](*inputs) + chosen.ufuncs[(True, False)](*inputs)
            for n in range(1, 38):
                out = tuple(numpy.full(2 * n, 7.0)[::-2] for _ in range(8))
                chosen.both_ufuncs[False](*[a[:n] for a in inputs], out=out)
                assert native.same_bits(out, [w[:n] for w in whole]), (chosen.name, n)


def two_passes(chosen, time, lat, lon, height, geocentric):
    """The fifteen elements as they were made before: the main field and the
    secular variation of field, then _elements.derive."""
    years = tellusyn_array.decimal_year(time)
    colat = numpy.subtract(90.0, lat, dtype=numpy.float64)
    shape = numpy.broadcast(years, lat, lon, height).shape
    x, y, z, f = (numpy.array(numpy.broadcast_to(a, shape)) for a in tellusyn_array.field(
        years, height, colat, lon, model=chosen, geocentric=geocentric, invalid="nan"))
    dx, dy, dz, _ = tellusyn_array.field(years, height, colat, lon, model=chosen, sv=True,
                                         geocentric=geocentric, invalid="nan")
    derived = [numpy.empty(shape) for _ in range(8)]
    _elements.derive(x, y, z, f, dx, dy, dz, lat, lon, derived)
    h, i, d, dh, df, di, dd, gv = derived
    return [x, y, z, h, f, i, d, dx, dy, dz, dh, df, di, dd, gv]


@pytest.mark.parametrize("name", ["igrf14", "wmm2025", "loaded"])
def test_elements_are_those_of_the_two_passes(name):
    chosen = LOADED if name == "loaded" else tellusyn_array.model(name)
    rng = numpy.random.RandomState(3)
    count = 30011   # beyond _threads.SERIAL_POINTS: threads=None takes several threads
    first, last = chosen.dates
    time = rng.uniform(first, last, count)
    time[::7] = last   # the extrapolation years' last date, or the range's end
    lat = rng.uniform(-90.0, 90.0, count)
    lat[:6] = [90.0, -90.0, 0.0, -0.0, 55.0, -55.0]
    lon = rng.uniform(-180.0, 360.0, count)
    height = rng.choice([0.0, -0.5, 100.0, 20000.0], count)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        want = two_passes(chosen, time, lat, lon, height, False)
        for threads in (1, None):
            got = tellusyn_array.elements(time, lat, lon, height, model=chosen, threads=threads,
                                          invalid="nan")
            assert native.same_bits(got, want), threads


def apart(chosen, geocentric, inputs, lat):
    """The fifteen elements of the ufunc of both, then _elements.derive."""
    x, y, z, f, dx, dy, dz, _ = chosen.both_ufuncs[geocentric](*inputs)
    derived = [numpy.empty(x.shape) for _ in range(8)]
    _elements.derive(x, y, z, f, dx, dy, dz, lat, inputs[3], derived)
    h, i, d, dh, df, di, dd, gv = derived
    return [x, y, z, h, f, i, d, dx, dy, dz, dh, df, di, dd, gv]


@pytest.mark.parametrize("chosen, years, geocentric, one_date", CASES,
                         ids=["%s-%s-%s" % (c.name, "geocentric" if g else "geodetic",
                                            "one date" if o else "dates")
                              for c, _, g, o in CASES])
def test_one_pass_elements_are_both_then_derive_to_the_bit(path, chosen, years, geocentric,
                                                           one_date):
    # more points than a block of the pass (1024) where the model is fast
    rng = random.Random(repr((chosen.name, geocentric, one_date, "elements")))
    inputs = awkward_points(chosen, rng, 203 if chosen.degree > 100 else 2503, one_date)
    with numpy.errstate(all="ignore"):
        lat = numpy.subtract(90.0, inputs[2])
        lat[::3] = rng.choice([55.0, -55.0, 90.0, -90.0])   # GV's latitudes, whatever colat says
        if geocentric:
            inputs[1] = inputs[1] + 6371.2
        want = apart(chosen, geocentric, inputs, lat)
        got = _elements.elements_of(chosen.both_ufuncs[geocentric])(*(inputs + [lat]))
    assert native.same_bits(got, want)


def test_one_pass_elements_of_every_count_into_strided_outputs():
    rng = random.Random(23)
    chosen = tellusyn_array.model("wmm2025")
    one_pass = _elements.elements_of(chosen.both_ufuncs[False])
    inputs = awkward_points(chosen, rng, 2100, False)
    with numpy.errstate(all="ignore"):
        lat = numpy.subtract(90.0, inputs[2])
        whole = apart(chosen, False, inputs, lat)
        for n in list(range(1, 12)) + [1023, 1024, 1025, 2049]:
            out = tuple(numpy.full(2 * n, 7.0)[::-2] for _ in range(15))
            one_pass(*[a[:n] for a in inputs + [lat]], out=out)
            assert native.same_bits(out, [w[:n] for w in whole]), n


def test_one_pass_elements_are_made_of_ufuncs_of_both_alone():
    chosen = tellusyn_array.model("igrf14")
    one_pass = _elements.elements_of(chosen.both_ufuncs[True])
    assert (one_pass.__name__, one_pass.nin, one_pass.nout) == ("igrf14_elements_geocentric", 5, 15)
    from tellusyn_array import _inputs
    cut = _inputs.band_of(tellusyn_array.model("wmm2025"), (1, 8))   # a World Magnetic Model's band
    assert _elements.elements_of(cut.both_ufuncs[False]) is None
    # the model's ufunc of both lives as long as the one pass made of it
    loaded = tellusyn_array.load_model(os.path.join(native.DATA, "igrf13coeffs.txt"), name="gone")
    made = _elements.elements_of(loaded.both_ufuncs[False])
    point = [numpy.array([v]) for v in (2021.5, 100.0, 40.0, 20.0, 50.0)]
    want = apart(loaded, False, point[:4], point[4])
    del loaded
    assert native.same_bits(made(*point), want)
    import _tellusyn_array
    for ufunc in (chosen.ufuncs[(False, False)], numpy.add, one_pass):
        with pytest.raises(ValueError):
            _tellusyn_array.elements_ufunc(ufunc, 1.0, 2.0, 3.0, 4.0, "refused")
    with pytest.raises(TypeError):
        _tellusyn_array.elements_ufunc(len, 1.0, 2.0, 3.0, 4.0, "refused")


def test_the_ufuncs_of_every_model_and_their_names():
    for chosen, _ in MODELS:
        for geocentric in (False, True):
            ufunc = chosen.both_ufuncs[geocentric]
            kind = "geocentric" if geocentric else "geodetic"
            assert (ufunc.__name__, ufunc.nin, ufunc.nout) == ("%s_both_%s" % (chosen.name, kind), 4, 8)
    again = pickle.loads(pickle.dumps(LOADED))
    assert again.both_ufuncs[False].__name__ == "loaded_both_geodetic"
    point = (2021.5, 100.0, 40.0, 20.0)
    assert native.same_bits(again.both_ufuncs[False](*point), LOADED.both_ufuncs[False](*point))


# Arrays whose extremes _threads._extremes finds: runs on the threads
# (contiguous float64 of the whole shape, C or Fortran order), or NumPy's on
# the calling thread (anything else), NaN anywhere making both NaN.
def extremes_cases():
    rng = numpy.random.RandomState(11)
    big = rng.uniform(-5.0, 5.0, (300, 700))
    cases = [big, numpy.asfortranarray(big), big[:, ::2], big.astype(numpy.float32), numpy.int64(7),
             numpy.array([-0.0, 0.0]), numpy.full((300, 700), -numpy.inf)]
    for at in (0, 1234, big.size - 1):
        with_nan = big.copy()
        with_nan.flat[at] = numpy.nan
        cases.append(with_nan)
    return cases


@pytest.mark.parametrize("threads", [1, 4, None])
def test_extremes_are_numpy_s_least_and_greatest(threads):
    from tellusyn_array import _threads
    arrays = [numpy.asarray(a) for a in extremes_cases()]
    for a in arrays:
        shape = a.shape if a.ndim else ()
        (least, greatest), = _threads._extremes([a], shape, _threads._thread_count(threads))
        if numpy.isnan(a).any():
            assert least != least and greatest != greatest
        else:
            assert (least, greatest) == (float(a.min()), float(a.max()))


def test_calls_from_several_threads_share_the_pool():
    import threading
    rng = numpy.random.RandomState(5)
    inputs = [2026.0, rng.uniform(0.0, 100.0, 60000), rng.uniform(0.0, 180.0, 60000),
              rng.uniform(-180.0, 180.0, 60000)]
    want = tellusyn_array.field(*inputs, threads=1)
    got = [None] * 6

    def call(k):
        got[k] = tellusyn_array.field(*inputs, model="igrf14", threads=None if k % 2 else 3)

    callers = [threading.Thread(target=call, args=(k,)) for k in range(len(got))]
    for caller in callers:
        caller.start()
    for caller in callers:
        caller.join()
    assert all(native.same_bits(g, want) for g in got)


def test_a_piece_s_exception_reaches_its_caller_and_the_pool_goes_on():
    from tellusyn_array import _threads
    shape = (5 * _threads.PIECE_POINTS,)

    def failing(date, alt, colat, elong, out, casting):
        if date[0] == 3.0:
            raise ArithmeticError("piece at 3")
        for o in out:
            o[...] = date

    date = numpy.repeat(numpy.arange(5.0), _threads.PIECE_POINTS)
    outputs = [numpy.empty(shape) for _ in range(4)]
    with pytest.raises(ArithmeticError, match="piece at 3"):
        _threads._run(failing, [date, 0.0, 0.0, 0.0], outputs, shape, 4)
    date[:] = 1.0
    _threads._run(failing, [date, 0.0, 0.0, 0.0], outputs, shape, 4)
    assert all((o == 1.0).all() for o in outputs)


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork")
@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded")
def test_a_forked_process_makes_its_own_pool():
    inputs = (2026.0, 0.0, numpy.linspace(0.0, 180.0, 50000), 10.0)
    want = tellusyn_array.field(*inputs)   # the pool started here
    pid = os.fork()
    if pid == 0:
        try:
            os._exit(0 if native.same_bits(tellusyn_array.field(*inputs), want) else 1)
        except BaseException:
            os._exit(2)
    assert os.waitpid(pid, 0)[1] == 0
