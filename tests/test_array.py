"""tellusyn_array: the field at many points, element by element the native
routines' bits, with NumPy's broadcasting, casting and out=; its date
policy; its threads; and its bad inputs."""
import random
import signal
import subprocess
import sys
import time
import warnings

import numpy
import pytest

import native
import tellusyn
import tellusyn_array
from native import LAST, random_points, same_bits as same
from refusals import refused_as_nan
from shared import completed


@pytest.mark.parametrize("name, sv, geocentric", [(name, sv, geocentric) for name, _ in native.GENERATIONS
                                                   for sv, geocentric in native.MODES])
def test_each_element_is_the_native_routine_s(name, sv, geocentric):
    rng = random.Random(repr((name, sv, geocentric)))
    date, alt, colat, elong = random_points(rng, 3001, 1900.0, LAST[name] + 10.0)
    if geocentric:
        alt = alt + 6371.2
    want = native.transcribed_points(name, sv, geocentric, date, alt, colat, elong)
    with numpy.errstate(all="ignore"):   # the kernel, at every point
        assert same(tellusyn_array.ufuncs[(name, sv, geocentric)](date, alt, colat, elong), want)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tellusyn_array.ExtrapolationWarning)
        got = tellusyn_array.field(date, alt, colat, elong, model=name, sv=sv, geocentric=geocentric,
                                   invalid="nan")
    assert same(got, refused_as_nan(want, name, geocentric, alt, colat, elong))


@pytest.mark.parametrize("sv, geocentric", native.MODES)
def test_igrf12_is_a_loop_of_tellusyn_igrf12syn(sv, geocentric):
    # up to 2020.0: later dates would print the routine's warning
    date, alt, colat, elong = random_points(random.Random(12), 2000, 1900.0, 2020.0)
    got = tellusyn_array.field(date, alt, colat, elong, model="igrf12", sv=sv, geocentric=geocentric,
                               invalid="nan")
    loop = [tellusyn.igrf12syn(1 if sv else 0, d, 2 if geocentric else 1, a, c, e)
            for d, a, c, e in zip(date, alt, colat, elong)]
    assert same(got, refused_as_nan([numpy.array(column) for column in zip(*loop)], "igrf12", geocentric,
                                    alt, colat, elong))


def test_shapes_broadcasting_views_and_out():
    date, alt, colat, elong = random_points(random.Random(7), 1001, 1950.0, 2030.0)
    whole = tellusyn_array.field(date, alt, colat, elong, invalid="nan")   # the awkward angles NaN
    # 1-element and odd-sized inputs, and every tail of a vector
    for n in (1, 2, 3, 5, 7, 9, 13, 17, 1001):
        assert same(tellusyn_array.field(date[:n], alt[:n], colat[:n], elong[:n], invalid="nan"),
                    [w[:n] for w in whole])
    # non-contiguous views and other dtypes that cast safely
    assert same(tellusyn_array.field(date[::-3], alt[::-3], colat[::-3], elong[::-3], invalid="nan"),
                [w[::-3] for w in whole])
    assert same(tellusyn_array.field(2000, numpy.int32(0), numpy.float32(30.5), [10, 20]),
                tellusyn_array.field(2000.0, 0.0, 30.5, [10.0, 20.0]))
    # a grid: (colat, 1) x (elong,) x scalar date, against the flat call
    colats, elongs = numpy.arange(0.5, 180.0, 15.0)[:, None], numpy.arange(-179.5, 180.0, 20.0)
    grid = tellusyn_array.field(2026.97, 0.0, colats, elongs)
    assert grid[0].shape == (12, 18)
    flat = tellusyn_array.field(numpy.full(12 * 18, 2026.97), numpy.zeros(12 * 18),
                                numpy.repeat(colats.ravel(), 18), numpy.tile(elongs, 12))
    assert same(grid, [f.reshape(12, 18) for f in flat])
    # out=: written in place and returned
    out = tuple(numpy.full(1001, -1.0) for _ in range(4))
    returned = tellusyn_array.field(date, alt, colat, elong, out=out, invalid="nan")
    assert all(r is o for r, o in zip(returned, out)) and same(out, whole)
    # scalars in, floats out
    scalar = tellusyn_array.field(2015.0, 0.0, 30.0, 123.4, model="igrf12")
    assert all(type(v) is float for v in scalar)
    assert scalar == tellusyn.igrf12syn(0, 2015.0, 1, 0.0, 30.0, 123.4)
    # empty in, empty out
    assert [e.shape for e in tellusyn_array.field([], 0.0, 0.0, 0.0)] == [(0,)] * 4


def test_threads_do_not_change_a_bit():
    rng = numpy.random.RandomState(20191210)
    n = 10 ** 6
    date, alt = rng.uniform(1900.0, 2030.0, n), rng.uniform(-1.0, 1000.0, n)
    colat, elong = rng.uniform(0.0, 180.0, n), rng.uniform(-180.0, 360.0, n)
    serial = tellusyn_array.field(date, alt, colat, elong, threads=1)
    for threads in (None, 3, 64):
        assert same(tellusyn_array.field(date, alt, colat, elong, threads=threads), serial)
    sample = numpy.arange(0, n, 997)
    assert same([s[sample] for s in serial],
                native.transcribed_points("igrf14", False, False, date[sample], alt[sample], colat[sample],
                         elong[sample]))


def test_dates_out_of_range_raise_before_any_work():
    out = tuple(numpy.full(5, -1.0) for _ in range(4))
    dates = [2000.0, 2036.0, float("nan"), 1899.0, 2035.0]
    with pytest.raises(ValueError) as raised:
        tellusyn_array.field(dates, 0.0, 30.0, 10.0, out=out)
    message = str(raised.value)
    for part in ("igrf14", "1900.0 to 2035.0", "3 of 5 points", "index (1,)", "2036.0"):
        assert part in message, message
    assert all((o == -1.0).all() for o in out)
    # broadcast points are counted; IGRF-12 refuses today
    with pytest.raises(ValueError) as raised:
        tellusyn_array.field(2026.97, 0.0, numpy.zeros((2, 3)), 10.0, model="igrf12")
    for part in ("igrf12", "1900.0 to 2025.0", "6 of 6 points", "index (0, 0)", "2026.97"):
        assert part in str(raised.value), str(raised.value)


def test_invalid_nan_gives_nan_for_those_points_only():
    dates = numpy.array([2000.0, 2036.0, float("nan"), 1899.0, 2030.0])
    got = tellusyn_array.field(dates, 0.0, 30.0, 10.0, invalid="nan")
    refused = numpy.array([False, True, True, True, False])
    assert all(numpy.isnan(g[refused]).all() and not numpy.isnan(g[~refused]).any() for g in got)
    assert same([g[~refused] for g in got],
                tellusyn_array.field(dates[~refused], 0.0, 30.0, 10.0))


def test_extrapolation_draws_one_warning_per_call():
    assert issubclass(tellusyn_array.ExtrapolationWarning, UserWarning)
    for model, dates, count in [("igrf14", numpy.linspace(2029.0, 2035.0, 1000), 833),
                                ("igrf13", [2025.0, 2025.5, 2030.0], 2),
                                ("igrf12", numpy.full((10, 100), 2024.0), 1000)]:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            tellusyn_array.field(dates, 0.0, 30.0, 10.0, model=model)
        assert len(caught) == 1 and caught[0].category is tellusyn_array.ExtrapolationWarning
        text = str(caught[0].message)
        assert model in text and "%.1f" % (LAST[model] + 5.0) in text and str(count) in text, text
        assert caught[0].filename == __file__
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tellusyn_array.field([2000.0, 2030.0], 0.0, 30.0, 10.0)
    assert caught == []


# (arguments, keywords, exception): each refused, none crashes.
class Hostile(object):
    def __array__(self, *args, **kwargs):
        raise RuntimeError("no array here")


class BadFloat(object):
    def __float__(self):
        raise ZeroDivisionError("no float here")


BAD = [
    ((None, 0.0, 0.0, 0.0), {}, TypeError),
    (("2015", 0.0, 0.0, 0.0), {}, TypeError),
    ((2015.0, object(), 0.0, 0.0), {}, TypeError),
    ((2015.0, 0.0, 1j, 0.0), {}, TypeError),
    ((2015.0, 0.0, 0.0, Hostile()), {}, RuntimeError),
    ((2015.0, 0.0, [BadFloat()], 0.0), {}, TypeError),
    (([2015.0, 2016.0], [0.0, 1.0, 2.0], 0.0, 0.0), {}, ValueError),
    ((2015.0, 0.0, 0.0, 0.0), {"model": "igrf11"}, ValueError),
    ((2015.0, 0.0, 0.0, 0.0), {"invalid": "ignore"}, ValueError),
    ((2015.0, 0.0, 0.0, 0.0), {"threads": 0}, ValueError),
    (([2015.0, 2016.0], 0.0, 0.0, 0.0), {"out": [numpy.empty(3)] * 4}, ValueError),
    (([2015.0, 2016.0], 0.0, 0.0, 0.0), {"out": [numpy.empty(2, numpy.float32)] * 4}, TypeError),
    (([2015.0, 2016.0], 0.0, 0.0, 0.0), {"out": [numpy.empty(2)] * 3}, TypeError),
    (([2015.0, 2016.0], 0.0, 0.0, 0.0), {"out": [[0.0, 0.0]] * 4}, TypeError),
]


@pytest.mark.parametrize("args, keywords, error", BAD)
def test_bad_inputs_are_refused(args, keywords, error):
    with pytest.raises(error):
        tellusyn_array.field(*args, **keywords)


def test_read_only_out_is_refused():
    out = [numpy.empty(2) for _ in range(4)]
    out[2].flags.writeable = False
    with pytest.raises(ValueError):
        tellusyn_array.field([2015.0, 2016.0], 0.0, 0.0, 0.0, out=out)


def test_dih_follows_its_formulas():
    x, y, z = numpy.array([14075.5, -3.0, 0.0]), numpy.array([-3542.7, 0.0, 0.0]), numpy.array([5.0, -1.0, 2.0])
    d, i, h = tellusyn_array.dih(x, y, z)
    assert same([h, d, i], [numpy.hypot(x, y), numpy.degrees(numpy.arctan2(y, x)),
                            numpy.degrees(numpy.arctan2(z, numpy.hypot(x, y)))])
    assert all(type(v) is float for v in tellusyn_array.dih(1.0, 2.0, 3.0))


def test_the_ufuncs_are_numpy_ufuncs():
    for (model, sv, geocentric), ufunc in tellusyn_array.ufuncs.items():
        assert isinstance(ufunc, numpy.ufunc) and (ufunc.nin, ufunc.nout) == (4, 4)
        with numpy.errstate(all="ignore"):
            got = ufunc([2000.0, 1800.0], 6371.2 if geocentric else 0.0, 30.0, 10.0)
        assert same(got, tellusyn_array.field([2000.0, 1800.0], 6371.2 if geocentric else 0.0,
                                              30.0, 10.0, model=model, sv=sv,
                                              geocentric=geocentric, invalid="nan"))


QUIET = """
import sys, warnings
sys.path[:0] = %r
import numpy, tellusyn_array
warnings.simplefilter("ignore", tellusyn_array.ExtrapolationWarning)
tellusyn_array.field(numpy.linspace(1800.0, 2100.0, 100001), 0.0, 30.0, 10.0, invalid="nan")
tellusyn_array.field(numpy.linspace(2025.0, 2035.0, 1001), [0.0, float("nan")][:1], 0.0, 10.0)
for bad in ([2040.0], None):
    try:
        tellusyn_array.field(bad, 0.0, 30.0, 10.0)
    except (ValueError, TypeError):
        pass
"""


def test_nothing_is_written_to_standard_output_or_error():
    assert completed([sys.executable, "-c", QUIET % (native.IMPORT_PATH + [native.ROOT],)]) == (0, b"", b"")


INTERRUPTED = """
import sys
sys.path[:0] = %r
import numpy, tellusyn_array
side = 4000   # 1.6e7 points, on a grid (small inputs) or a vector (128 MB of them); 512 MB of results
colat = numpy.linspace(0.0, 180.0, side)
args = {"grid": [2020.0, 0.0, colat[:, None], numpy.linspace(-180.0, 180.0, side)],
        "vector": [2020.0, 0.0, numpy.repeat(colat, side), 10.0]}[%r]
sys.stdout.write("started\\n")
sys.stdout.flush()
try:
    tellusyn_array.field(*args, threads=%s)
    sys.stdout.write("finished\\n")
except KeyboardInterrupt:
    sys.stdout.write("interrupted\\n")
"""


@pytest.mark.parametrize("threads", ["1", "2"])
@pytest.mark.parametrize("points", ["grid", "vector"])
def test_ctrl_c_interrupts_a_long_call(points, threads):
    # 1.6e7 points take seconds on one or two threads; the interrupt must
    # end the call long before (the bound is generous: the machine may be
    # busy).
    process = subprocess.Popen([sys.executable, "-c", INTERRUPTED % (native.IMPORT_PATH + [native.ROOT], points,
                                                                     threads)],
                               stdout=subprocess.PIPE)
    assert process.stdout.readline() == b"started\n"
    time.sleep(0.5)
    process.send_signal(signal.SIGINT)
    sent = time.time()
    assert process.stdout.read() == b"interrupted\n"
    assert process.wait() == 0 and time.time() - sent < 5.0
