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
    rng = numpy.random.default_rng(3)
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
