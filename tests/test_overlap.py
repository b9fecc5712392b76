"""tellusyn_array.field where out= shares memory with the inputs: the
results are the ufunc's, called once (NumPy copies an input that overlaps
an output before it computes), whether field runs on one thread or many;
and outputs that share memory with one another, or with themselves, are
refused before any work.  The layouts are those of issue 27: its two
reproductions, then a table of overlaps."""
import numpy
import pytest
from numpy.lib.stride_tricks import as_strided

import tellusyn_array
from tellusyn_array import _threads
from layouts import same_bits, ufunc_once

UFUNC = tellusyn_array.ufuncs[("igrf14", False, False)]
THREADS = [1, 2, 7, None]


def fresh(n):
    return [numpy.full(n, -1.0) for _ in range(3)]


@pytest.mark.parametrize("threads", THREADS)
def test_the_issue_s_reproductions(threads):
    # issue 27: c, e, d of 300,000 points; x over the colatitudes reversed,
    # then over them shifted by one element
    rng = numpy.random.RandomState(27)
    n = 300000
    c, e, d = rng.uniform(0.0, 180.0, n), rng.uniform(-180.0, 360.0, n), rng.uniform(1900.0, 2030.0, n)
    b = c.copy()
    x = tellusyn_array.field(d, 0.0, b, e, out=[b[::-1]] + fresh(n), threads=threads)
    assert same_bits(x, tellusyn_array.field(d, 0.0, c, e, threads=1))
    b = numpy.append(c, 0.0)
    tellusyn_array.field(2020.0, 0.0, b[:-1], e, out=[b[1:]] + fresh(n), threads=threads)
    assert same_bits([b[1:]], [ufunc_once([2020.0, 0.0, c, e])[0]])


# Points of the table's layouts: more than SERIAL_POINTS, in 4 pieces.
N = 3 * _threads.PIECE_POINTS + 5
SIDE = 222   # a SIDE x SIDE grid of about N points


def very_same(b):
    return (2020.0, 0.0, b[:N], 10.0), [b[:N]] + fresh(N)


def shifted_up(b):
    return (2020.0, 0.0, b[:N], 10.0), [b[1:N + 1]] + fresh(N)


def shifted_down(b):
    return (2020.0, 0.0, b[1:N + 1], 10.0), [b[:N]] + fresh(N)


def reversed_(b):
    return (2020.0, 0.0, b[:N], 10.0), [b[:N][::-1]] + fresh(N)


def every_other(b):
    return (2020.0, 0.0, b[:2 * N:2], 10.0), [b[:N]] + fresh(N)


def interleaved(b):
    return (2020.0, 0.0, b[:2 * N:2], 10.0), [b[1:2 * N:2]] + fresh(N)


def part(b):
    return (2020.0, 0.0, b[:N], 10.0), [b[N // 2:N // 2 + N]] + fresh(N)


def over_two_inputs(b):
    return (2020.0, 0.0, b[:N], b[N:2 * N]), [b[N // 2:N // 2 + N]] + fresh(N)


def broadcast_element(b):
    return (2020.0, b[N:N + 1], b[:N], 10.0), [b[1:N + 1]] + fresh(N)


def transposed(b):
    grid = b[:SIDE * SIDE].reshape(SIDE, SIDE)
    return (2020.0, 0.0, grid, 10.0), [grid.T] + [numpy.full((SIDE, SIDE), -1.0) for _ in range(3)]


def columns(b):
    whole = b[:4 * N].reshape(N, 4)
    return (2020.0, 0.0, whole[:, 0], whole[:, 1]), [whole[:, 1], whole[:, 2], whole[:, 3], whole[:, 0]]


def rows_shifted(b):
    whole = b[:4 * N + 4].reshape(N + 1, 4)
    return ((2020.0, 0.0, whole[1:, 0], whole[1:, 1]),
            [whole[:-1, 1], whole[:-1, 2], whole[:-1, 3], whole[:-1, 0]])


# (layout, what it is); b is a buffer of colatitudes and longitudes.  The
# first seven are issue 27's table.
LAYOUTS = [
    (very_same, "x over the colatitudes, element for element"),
    (shifted_up, "x over the colatitudes shifted by +1"),
    (shifted_down, "x over the colatitudes shifted by -1"),
    (reversed_, "x over the colatitudes reversed"),
    (every_other, "the colatitudes every other element of x's memory"),
    (part, "x over half of the colatitudes"),
    (over_two_inputs, "x over half of the colatitudes and half of the longitudes"),
    (interleaved, "x between the colatitudes' elements, sharing none"),
    (broadcast_element, "x over the one height, broadcast with a stride of 0"),
    (transposed, "x over a grid of colatitudes, transposed"),
    (columns, "the four outputs the columns of the inputs' array, x and f over them exactly"),
    (rows_shifted, "the four outputs likewise, a row before the inputs'"),
]


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("layout, what", LAYOUTS, ids=[layout.__name__ for layout, _ in LAYOUTS])
def test_overlapping_layouts_give_the_ufunc_s_bits(layout, what, threads):
    values = numpy.random.RandomState(2020).uniform(0.0, 180.0, 4 * N + 8)
    # field, and the ufunc once on the same operands (NumPy's own overlap
    # handling), each on a buffer of its own; and the ufunc on copies
    inputs, out = layout(values.copy())
    want = ufunc_once(inputs)
    got = tellusyn_array.field(*inputs, out=out, threads=threads)
    assert all(g is o for g, o in zip(got, out)), what
    assert same_bits(out, want), what
    buffer = values.copy()
    inputs, out = layout(buffer)
    UFUNC(*inputs, out=tuple(out))
    assert same_bits(out, want), what
    field_buffer = values.copy()
    inputs, out = layout(field_buffer)
    tellusyn_array.field(*inputs, out=out, threads=threads)
    assert numpy.array_equal(field_buffer.view(numpy.uint64), buffer.view(numpy.uint64)), what


def strided(b, shape, strides):
    """A view of b, strides in bytes."""
    return as_strided(b, shape, strides)


# (outputs of a buffer b of 64 elements, what; the names in the message).
SHARED_OUTPUTS = [
    (lambda b: [b[:8], b[:8], b[8:16], b[16:24]], "x twice", "x and y"),
    (lambda b: [b[:8], b[8:16][::-1], b[16:24], b[8:16]], "f over y reversed", "y and f"),
    (lambda b: [b[:8], b[8:16], b[9:17], b[24:32]], "z over y shifted by one", "y and z"),
    (lambda b: [b[:8], b[16:24], b[24:32], b[4:12]], "f over half of x", "x and f"),
    (lambda b: [b[:8], b[8:16], b[::8], b[24:32]], "z over one element of x", "x and z"),
    (lambda b: [b[:8], strided(b[8:], (8,), (0,)), b[16:24], b[24:32]], "y with a stride of 0", "y has"),
    (lambda b: [b[:8], b[8:16], strided(b[16:], (8,), (4,)), b[32:40]], "z's elements half over one another",
     "z has"),
    (lambda b: [strided(b, (3, 4), (16, 8)), b[16:28].reshape(3, 4), b[28:40].reshape(3, 4),
                b[40:52].reshape(3, 4)], "x's rows over one another", "x has"),
    (lambda b: [b[:12].reshape(3, 4), b[16:28].reshape(3, 4), b[28:40].reshape(3, 4),
                strided(b[40:], (3, 4), (8, 16))], "f's columns over one another", "f has"),
]


@pytest.mark.parametrize("threads", [1, 7])
@pytest.mark.parametrize("outputs, what, names", SHARED_OUTPUTS, ids=[what for _, what, _ in SHARED_OUTPUTS])
def test_outputs_that_share_memory_are_refused_before_any_work(outputs, what, names, threads):
    b = numpy.arange(64.0)
    out = outputs(b)
    colat = numpy.linspace(0.0, 180.0, out[0].size).reshape(out[0].shape)
    with pytest.raises(ValueError) as raised:
        tellusyn_array.field(2020.0, 0.0, colat, 10.0, out=out, threads=threads)
    assert names in str(raised.value) and "share memory" in str(raised.value), (what, str(raised.value))
    assert numpy.array_equal(b, numpy.arange(64.0)), what


# (outputs of a buffer b of 64 elements, what): apart, though within one
# another's bounds, or, for the last two, with strides that leave no
# element of a (3, 2) and a (2, 3) array over another.
APART_OUTPUTS = [
    (lambda b: [b[0:32:4], b[1:32:4], b[2:32:4], b[3:32:4]], "the columns of one (8, 4) array"),
    (lambda b: [b[0:16:2], b[1:16:2], b[16:32:2][::-1], b[17:32:2]], "interleaved, one reversed"),
    (lambda b: [strided(b, (3, 2), (24, 40)), b[20:26].reshape(3, 2), b[26:32].reshape(3, 2),
                b[32:38].reshape(3, 2)], "x of strides 3 and 5 elements"),
    (lambda b: [b[40:46].reshape(2, 3), strided(b, (2, 3), (24, 16)), b[26:32].reshape(2, 3),
                b[32:38].reshape(2, 3)], "y of strides 3 and 2 elements"),
]


@pytest.mark.parametrize("outputs, what", APART_OUTPUTS, ids=[what for _, what in APART_OUTPUTS])
def test_outputs_apart_in_one_buffer_are_accepted(outputs, what):
    b = numpy.full(64, -1.0)
    out = outputs(b)
    colat = numpy.linspace(0.0, 180.0, out[0].size).reshape(out[0].shape)
    tellusyn_array.field(2020.0, 0.0, colat, 10.0, out=out)
    assert same_bits(out, ufunc_once([2020.0, 0.0, colat, 10.0])), what
