"""The elements derived in compiled code (_elements.derive, over
_tellusyn_array.derive_elements) are, to the bit, those of a plain
transcription of _elements's formulas point by point, with math.atan2 and
math.sqrt: on random and awkward values (the poles, H = 0, of either sign
of zero; NaN; infinities; the smallest and largest doubles; the grid
variation's bounding latitudes; longitudes of several turns), for inputs
of any layout (broadcast, strided, of several dimensions), and through
elements itself on one thread and on several."""
from __future__ import division

import math
import random

import numpy
import pytest

import native
import tellusyn_array
from tellusyn_array import _elements

NAN = float("nan")
INF = float("inf")


def quotient(a, b):
    """a / b as IEEE double division gives it: Python refuses a divisor of
    zero, which the formulas meet at the poles."""
    if b != 0.0:
        return a / b
    if a != a or a == 0.0:
        return NAN
    return math.copysign(INF, a) * math.copysign(1.0, b)


def transcribed(x, y, z, f, dx, dy, dz, lat, lon):
    """H, I, D, dH, dF, dI, dD and GV at one point, by _elements's module
    docstring, each step one double operation in the order written."""
    degrees = _elements.DEGREES
    squares = x * x + y * y
    h = math.sqrt(squares)
    i = math.atan2(z, h) * degrees
    d = NAN if h == 0.0 else math.atan2(y, x) * degrees
    horizontal = x * dx + y * dy
    dh = quotient(horizontal, h)
    df = quotient(horizontal + z * dz, f)
    dd = quotient(x * dy - y * dx, squares) * degrees
    di = quotient(h * dz - z * dh, f * f) * degrees
    if -_elements.GRID_LATITUDE <= lat <= _elements.GRID_LATITUDE:
        gv = NAN
    elif lat < -_elements.GRID_LATITUDE:
        gv = d + lon
    else:
        gv = d - lon
    turns = gv / _elements.TURN + _elements.ROUNDING - _elements.ROUNDING
    return h, i, d, dh, df, di, dd, gv - turns * _elements.TURN


# Field values that stress the formulas, and latitudes and longitudes at
# the grid variation's edges.
AWKWARD = [0.0, -0.0, NAN, INF, -INF, 5e-324, -5e-324, 2.2250738585072014e-308, 1e-160, 1e154,
           1.7976931348623157e308, -1.7976931348623157e308, 1.0, -1.0, 3e4, -6e4]
AWKWARD_LATITUDES = [55.0, -55.0, 55.00000000000001, -55.00000000000001, 54.99999999999999,
                     90.0, -90.0, 0.0, NAN]
AWKWARD_LONGITUDES = [0.0, -0.0, 180.0, -180.0, 540.0, -540.0, 1e10, NAN, INF]


def random_points(rng, count):
    """count rows of (x, y, z, f, dx, dy, dz, lat, lon): field-like values,
    an awkward one now and then, and poles (x = y = 0) among them."""
    rows = []
    for k in range(count):
        field = [rng.gauss(0.0, 3e4) for _ in range(3)]
        field.append(math.sqrt(sum(v * v for v in field)))
        rates = [rng.gauss(0.0, 100.0) for _ in range(3)]
        row = field + rates
        for j in range(7):
            if rng.random() < 0.1:
                row[j] = rng.choice(AWKWARD)
        if k % 13 == 0:
            row[0], row[1] = rng.choice([0.0, -0.0]), rng.choice([0.0, -0.0])
        lat = rng.choice(AWKWARD_LATITUDES) if rng.random() < 0.2 else rng.uniform(-90.0, 90.0)
        lon = rng.choice(AWKWARD_LONGITUDES) if rng.random() < 0.1 else rng.uniform(-720.0, 720.0)
        rows.append(row + [lat, lon])
    return rows


def derived(columns, shape=None):
    """The eight derived elements of the nine input columns, by derive."""
    columns = [numpy.asarray(c, dtype=numpy.float64) for c in columns]
    shape = numpy.broadcast(*columns).shape if shape is None else shape
    out = [numpy.empty(shape) for _ in range(8)]
    _elements.derive(*(columns + [out]))
    return out


def test_random_and_awkward_points():
    rows = random_points(random.Random(11), 20000)
    got = derived(list(zip(*rows)))
    for k, row in enumerate(rows):
        assert native.bits([o[k] for o in got]) == native.bits(transcribed(*row)), row


def test_every_awkward_combination_of_the_horizontal_field():
    rows = [[x, y, z, 5e4, 1.0, -2.0, 3.0, lat, 100.0] for x in AWKWARD for y in AWKWARD
            for z in (0.0, -1e4, NAN) for lat in (-60.0, 60.0)]
    got = derived(list(zip(*rows)))
    for k, row in enumerate(rows):
        assert native.bits([o[k] for o in got]) == native.bits(transcribed(*row)), row


@pytest.mark.parametrize("layout", ["broadcast", "strided", "fortran"])
def test_layouts(layout):
    """Latitude down one axis and longitude along the other (zero strides,
    as elements's pieces have them), and inputs that are slices or in
    Fortran order."""
    rng = numpy.random.RandomState(5)
    shape = (37, 41)
    if layout == "strided":
        fields = [rng.normal(0.0, 3e4, (74, 82))[::2, ::-2] for _ in range(7)]
    else:
        fields = [rng.normal(0.0, 3e4, shape) for _ in range(7)]
        if layout == "fortran":
            fields = [numpy.asfortranarray(v) for v in fields]
    lat = numpy.linspace(-90.0, 90.0, shape[0])[:, None]
    lon = numpy.linspace(-400.0, 400.0, shape[1])
    got = derived(fields + [lat, lon], shape)
    for a in range(shape[0]):
        for b in range(shape[1]):
            row = [float(v[a, b]) for v in fields] + [float(lat[a, 0]), float(lon[b])]
            assert native.bits([o[a, b] for o in got]) == native.bits(transcribed(*row)), row


@pytest.mark.parametrize("threads", [1, 4])
def test_through_elements(threads):
    """elements's H to GV are the transcription's of its own X to dZ, at
    random points (the poles' neighbourhoods and the grid latitudes among
    them) of several pieces."""
    rng = numpy.random.RandomState(9)
    count = 50001
    lat = rng.uniform(-90.0, 90.0, count)
    lat[::10] = rng.choice([90.0, -90.0, 55.0, -55.0, 86.0, -64.0], lat[::10].shape)
    lon = rng.uniform(-180.0, 180.0, count)
    height = rng.uniform(0.0, 500.0, count)
    with numpy.errstate(all="ignore"):
        got = tellusyn_array.elements(2024.5, lat, lon, height, model="igrf14", threads=threads)
    for k in range(0, count, 7):
        row = [float(getattr(got, name)[k]) for name in ("X", "Y", "Z", "F", "dX", "dY", "dZ")]
        want = transcribed(*(row + [lat[k], lon[k]]))
        assert native.bits([getattr(got, name)[k] for name in
                            ("H", "I", "D", "dH", "dF", "dI", "dD", "GV")]) == native.bits(want), k


def test_grid_variation_is_derives():
    """grid_variation alone gives derive's GV."""
    rows = random_points(random.Random(4), 5000)
    columns = [numpy.array(c) for c in zip(*rows)]
    out = derived(columns)
    gv = numpy.empty(len(rows))
    _elements.grid_variation(out[2], columns[7], columns[8], gv)
    assert native.bits(gv) == native.bits(out[7])


def test_refused_inputs():
    """Inputs that do not cast safely to float64 are refused, not rounded."""
    good = [numpy.ones(3)] * 9
    for k, bad in [(0, numpy.ones(3, dtype=numpy.complex128)), (7, numpy.ones(3, dtype=object)),
                   (8, numpy.ones(3, dtype=numpy.longdouble))]:
        columns = list(good)
        columns[k] = bad
        if bad.dtype == numpy.longdouble and bad.dtype.itemsize == 8:
            continue   # longdouble is double here
        with pytest.raises(TypeError):
            _elements.derive(*(columns + [[numpy.empty(3) for _ in range(8)]]))
