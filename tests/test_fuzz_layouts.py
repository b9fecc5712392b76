"""A differential fuzzer of tellusyn_array.field over memory layouts.

Each layout is drawn from a seed of its own: inputs of shapes that
broadcast, of dtypes that cast safely to float64, as Python or NumPy
scalars or as views with positive, negative and zero strides, C or Fortran
order; out= given or not, its arrays fresh or, like some of the inputs,
views of one float64 buffer (placed at random, or an input's own view
shifted by a few elements); any model and mode; threads 1, 2, 7 or None;
and pieces of work of a few points (PIECE_POINTS, SERIAL_POINTS), so that
small arrays are shared among threads piece by piece.

Where no two outputs share a byte (and no output shares one with itself),
field's results must be, bit for bit (every NaN counting as one), those of
the ufunc behind it called once on copies of the inputs, and no byte of
any buffer outside the outputs may change.  Where outputs share a byte,
field must raise ValueError and change nothing.  Overlap is judged from
every element's bytes (layouts.overlap), not by NumPy's solver.

The seeds of past failures (REGRESSIONS) run first, then
TELLUSYN_FUZZ_LAYOUTS seeds (default 300; make fuzz runs 20,000); a
failure names its seed, to be kept in REGRESSIONS.
"""
import os
import random
import sys
import warnings

import numpy

import tellusyn_array
from tellusyn_array import _threads
from layouts import (address, contiguous_strides, covered_bytes, fits, overlap, reach, same_bits, ufunc_once,
                     view)

LAYOUTS = int(os.environ.get("TELLUSYN_FUZZ_LAYOUTS", "300"))
# Seeds whose layouts field once got wrong (found by this fuzzer on Python 3,
# over seeds 300 to 2999, before field copied inputs that share memory with
# out= and refused outputs that share memory; Python 2 draws other layouts
# from them): what each layout holds.
REGRESSIONS = [
    (340, "an output over an input's elements, both axes reversed"),
    (366, "a 0-d input under a 3-d output"),
    (373, "an output over an input shifted by two elements"),
    (412, "one output over two inputs, strided and reversed"),
    (447, "an output over a reversed (4, 3) input, another order"),
    (466, "one output over three inputs, one of them 0-d"),
    (532, "an output over a (1, 4, 3) input, every axis reversed"),
    (575, "a 0-d input under a vector output"),
    (594, "the four outputs, columns of one array, over two inputs"),
    (624, "an output over a strided input, shifted by one of its strides"),
    (687, "two outputs over a broadcast (1, 2) input"),
    (721, "an output over a broadcast (4, 1) input, shifted by two elements"),
    (758, "a float32 input over the bytes of an output, and a 0-d input under it"),
    (305, "an output whose elements overlap (strides 32, 32, 8)"),
    (308, "two outputs over one another, one reversed"),
    (313, "an output with a stride of 0"),
]

# The dtypes of inputs, each casting safely to float64.
DTYPES = [numpy.float64, numpy.float64, numpy.float32, numpy.float16, numpy.int64, numpy.int32,
          numpy.int16, numpy.uint16, numpy.uint64, numpy.int8, numpy.uint8, numpy.bool_, ">f8"]
# The values of each input: a uniform draw from (low, high).
RANGES = [(1895.0, 2040.0), (-10.0, 1000.0), (0.0, 180.0), (-180.0, 360.0)]
THREADS = [1, 2, 7, None]
PIECE_POINTS = [1, 2, 3, 5, 8, 64, _threads.PIECE_POINTS]
SIZES = [0, 1, 1, 2, 2, 3, 4, 5, 7, 8, 13]
MAX_POINTS = 400


def draw_shape(rng):
    while True:
        shape = tuple(rng.choice(SIZES[1:] if rng.random() < 0.9 else SIZES)
                      for _ in range(rng.choice([0, 1, 1, 2, 2, 3, 4])))
        if int(numpy.prod(shape)) <= MAX_POINTS:
            return shape


def draw_strides(rng, shape, zero):
    """Strides in elements: C or Fortran order, spread out and with axes
    reversed, or any, zero with the given chance."""
    kind = rng.choice(["C", "C", "F", "any"])
    if kind == "any":
        return tuple(0 if rng.random() < zero else rng.choice([-5, -3, -2, -1, 1, 1, 2, 3, 5])
                     for _ in shape)
    step = rng.choice([1, 1, 1, 2, 3])
    return tuple(s * step * rng.choice([1, 1, -1])
                 for s in contiguous_strides(shape, fortran=kind == "F"))


def span(shape, strides):
    """How many elements a view of the given strides (in elements) reaches."""
    low, high = reach(shape, strides)
    return 1 + high - low


def placed(rng, buffer, shape, strides):
    """A view of the buffer at a random start where it fits, or None."""
    low, high = reach(shape, strides)
    if len(buffer) - 1 - high < -low:
        return None
    return view(buffer, rng.randint(-low, len(buffer) - 1 - high), shape, strides)


def values(rng, role, count, dtype):
    low, high = RANGES[role]
    numbers = numpy.random.RandomState(rng.randrange(2 ** 31)).uniform(low, high, count)
    kind = numpy.dtype(dtype).kind
    if kind == "b":
        return numbers > (low + high) / 2
    if kind in "iu":
        limits = numpy.iinfo(dtype)
        numbers = numpy.abs(numbers) if kind == "u" else numbers
        return numpy.clip(numbers, limits.min, limits.max).astype(dtype)
    return numbers.astype(dtype)


class Layout(object):
    """The arguments of one call, and the buffers they are views of."""

    def __init__(self, seed):
        rng = random.Random(seed)
        self.piece_points = rng.choice(PIECE_POINTS)
        self.serial_points = rng.choice([0, 0, _threads.SERIAL_POINTS])
        self.keywords = dict(model=rng.choice(tellusyn_array.MODELS), sv=rng.random() < 0.5,
                             geocentric=rng.random() < 0.5, threads=rng.choice(THREADS))
        shape = draw_shape(rng)
        size = 4 * max(1, int(numpy.prod(shape))) + 16
        self.shared = numpy.random.RandomState(seed % 2 ** 31).uniform(1900.0, 2035.0, size)
        self.shared[::7] = values(rng, 2, len(self.shared[::7]), numpy.float64)
        self.buffers = [self.shared]
        self.on_shared = []   # the float64 inputs that are views of it
        self.inputs = [self.draw_input(rng, role, shape) for role in range(4)]
        self.shape = numpy.broadcast(*self.inputs).shape
        self.out = None
        if rng.random() < 0.75:
            self.out = self.draw_outputs(rng)

    def draw_input(self, rng, role, shape):
        kind = rng.random()
        if kind < 0.1:
            low, high = RANGES[role]
            return rng.choice([float, numpy.float32, numpy.float64])(rng.uniform(low, high))
        ndim = rng.randint(0, len(shape))
        own = tuple(1 if rng.random() < 0.3 else n for n in shape[len(shape) - ndim:])
        if kind < 0.5:
            a = placed(rng, self.shared, own, draw_strides(rng, own, 0.2))
            if a is not None:
                self.on_shared.append(a)
                return a
        elif kind < 0.55:   # its bytes read as float32, half an element apart
            a = placed(rng, self.shared.view(numpy.float32), own, draw_strides(rng, own, 0.2))
            if a is not None:
                return a
        dtype = rng.choice(DTYPES)
        strides = draw_strides(rng, own, 0.2)
        buffer = values(rng, role, span(own, strides) + rng.randint(0, 3), dtype)
        self.buffers.append(buffer)
        return placed(rng, buffer, own, strides)

    def draw_outputs(self, rng):
        if rng.random() < 0.15:
            # the columns of one array (shape + (4,)), apart but within the
            # bounds of one another
            whole = self.shape + (4,)
            strides = draw_strides(rng, whole, 0.0) if rng.random() < 0.5 else contiguous_strides(whole)
            columns = placed(rng, self.shared, whole, strides)
            if columns is not None:
                return tuple(columns[..., k] for k in range(4))
        return tuple(self.draw_output(rng) for _ in range(4))

    def draw_output(self, rng):
        kind = rng.random()
        if kind < 0.15 and self.on_shared:
            a = self.beside(rng, rng.choice(self.on_shared))
            if a is not None:
                return a
        strides = draw_strides(rng, self.shape, 0.03)
        if kind < 0.3:
            a = placed(rng, self.shared, self.shape, strides)
            if a is not None:
                return a
        buffer = numpy.full(span(self.shape, strides) + rng.randint(0, 3), -1.0)
        self.buffers.append(buffer)
        return placed(rng, buffer, self.shape, strides)

    def beside(self, rng, source):
        """An output over the elements of an input: the same, shifted by a
        few elements, or reversed; or None where it leaves the buffer."""
        item = self.shared.itemsize
        start = (address(source) - address(self.shared)) // item
        own = dict(zip(range(len(self.shape) - source.ndim, len(self.shape)),
                       zip(source.shape, source.strides)))
        strides = []
        for axis, n in enumerate(self.shape):
            size, stride = own.get(axis, (None, None))
            strides.append(stride // item if size == n else rng.choice([-3, -1, 1, 2, 4]))
        if rng.random() < 0.3:
            start += sum(reach(self.shape, strides))
            strides = [-s for s in strides]
        start += rng.choice([-2, -1, 0, 0, 1, 2])
        if not fits(self.shared, start, self.shape, strides):
            return None
        return view(self.shared, start, self.shape, strides)

    def inputs_under_outputs(self):
        """Whether an input shares memory with an output."""
        return self.out is not None and any(
            overlap(a, o) for a in self.inputs if isinstance(a, numpy.ndarray) for o in self.out)

    def outputs_overlap(self):
        if self.out is None:
            return False
        return (any(overlap(o) for o in self.out)
                or any(overlap(self.out[i], self.out[j]) for i in range(4) for j in range(i)))

    def written(self, buffer):
        """Which bytes of a buffer the outputs cover, as a mask of them."""
        mask = numpy.zeros(buffer.nbytes, dtype=bool)
        start = address(buffer)
        for o in self.out or ():
            covered = covered_bytes(o) - start
            mask[covered[(covered >= 0) & (covered < buffer.nbytes)]] = True
        return mask


def differences(layout, monkeypatch):
    """What field got wrong on a layout: a description, or None."""
    monkeypatch.setattr(_threads, "PIECE_POINTS", layout.piece_points)
    monkeypatch.setattr(_threads, "SERIAL_POINTS", layout.serial_points)
    before = [b.view(numpy.uint8).copy() for b in layout.buffers]
    refused = layout.outputs_overlap()
    model, sv, geocentric = (layout.keywords[k] for k in ("model", "sv", "geocentric"))
    want = None if refused else ufunc_once(layout.inputs, model, sv, geocentric)
    try:
        got = tellusyn_array.field(*layout.inputs, invalid="nan", out=layout.out, **layout.keywords)
    except ValueError as error:
        if not refused:
            return "raised %r" % (error,)
        if not all(numpy.array_equal(b.view(numpy.uint8), old) for b, old in zip(layout.buffers, before)):
            return "refused the outputs, but wrote"
        return None
    if refused:
        return "accepted outputs that share memory"
    if layout.out is not None:
        if not all(g is o for g, o in zip(got, layout.out)):
            return "returned other arrays than out="
        got = [numpy.array(o) for o in layout.out]
    if not same_bits(list(got), want):
        return "results differ from the ufunc's"
    for buffer, old in zip(layout.buffers, before):
        kept = ~layout.written(buffer)
        if not numpy.array_equal(buffer.view(numpy.uint8)[kept], old[kept]):
            return "wrote outside the outputs"
    return None


def test_layouts_give_the_ufunc_s_bits(monkeypatch):
    seeds = [seed for seed, _ in REGRESSIONS] + list(range(LAYOUTS))
    failures, under, refused = [], 0, 0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tellusyn_array.ExtrapolationWarning)
        for seed in seeds:
            layout = Layout(seed)
            under += layout.inputs_under_outputs()
            refused += layout.outputs_overlap()
            found = differences(layout, monkeypatch)
            if found:
                failures.append((seed, found))
    sys.stderr.write("fuzz: %d layouts of tellusyn_array.field (%d with an input under an output, %d with"
                     " outputs that share memory), %d differences\n"
                     % (len(seeds), under, refused, len(failures)))
    assert failures == []
