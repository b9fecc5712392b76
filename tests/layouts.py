"""Memory layouts for the tests of tellusyn_array.field's outputs and
inputs: views of a buffer with any strides, the exact bytes an array
covers, and the ufunc's own answer to compare field's with.

The bytes an array covers are found by listing every element's address,
which is exact and independent of NumPy's overlap solver, and cheap for the
small arrays of the tests.
"""
import numpy
from numpy.lib.stride_tricks import as_strided

import native
import tellusyn_array
from refusals import refused_as_nan


def address(a):
    """The address of an array's first element."""
    return a.__array_interface__["data"][0]


def covered_bytes(a):
    """The addresses of every byte of an array's elements, one per element
    byte, as an int64 array (repeats where elements overlap)."""
    a = numpy.asarray(a)
    offsets = numpy.zeros(a.shape, dtype=numpy.int64)
    for axis, (n, stride) in enumerate(zip(a.shape, a.strides)):
        index = numpy.arange(n, dtype=numpy.int64) * stride
        offsets = offsets + index.reshape((n,) + (1,) * (a.ndim - axis - 1))
    starts = address(a) + offsets.ravel()
    return (starts[:, None] + numpy.arange(a.itemsize, dtype=numpy.int64)).ravel()


def overlap(a, b=None):
    """Whether two arrays share a byte, or with one argument whether two
    elements of an array do."""
    if b is None:
        covered = covered_bytes(a)
        return len(numpy.unique(covered)) != len(covered)
    return len(numpy.intersect1d(covered_bytes(a), covered_bytes(b))) > 0


def reach(shape, strides):
    """The least and the greatest offset, in elements, of the elements of a
    view of the given shape and strides (in elements) from its first."""
    steps = [s * (n - 1) for n, s in zip(shape, strides)] if 0 not in shape else []
    return sum(r for r in steps if r < 0), sum(r for r in steps if r > 0)


def fits(buffer, start, shape, strides):
    """Whether every element of the view lies in the buffer."""
    low, high = reach(shape, strides)
    return 0 <= start + low and start + high < len(buffer)


def view(buffer, start, shape, strides):
    """The writeable view of a 1-D buffer whose first element is
    buffer[start], of the given shape and strides (in elements of the
    buffer), which must fit in it."""
    assert fits(buffer, start, shape, strides), (start, shape, strides, len(buffer))
    return as_strided(buffer[start:], shape, tuple(s * buffer.itemsize for s in strides))


def contiguous_strides(shape, fortran=False):
    """The strides, in elements, of a C-ordered (or Fortran-ordered) array."""
    strides, step = [], 1
    for n in (shape if fortran else shape[::-1]):
        strides.append(step)
        step *= max(n, 1)
    return tuple(strides if fortran else strides[::-1])


def ufunc_once(inputs, model="igrf14", sv=False, geocentric=False):
    """The ufunc behind field called once on copies of the inputs, into new
    outputs, NaN where field refuses the position: the results field must
    give with invalid="nan", as four float64 arrays."""
    copies = [numpy.array(a, copy=True) for a in inputs]
    with numpy.errstate(all="ignore"):
        results = tellusyn_array.ufuncs[(model, sv, geocentric)](*copies)
    return refused_as_nan(results, model, geocentric, *copies[1:])


def same_bits(left, right):
    """Whether two sequences of arrays hold the same float64 bits, every
    NaN counting as one (native.array_bits)."""
    return len(left) == len(right) and all(
        numpy.shape(a) == numpy.shape(b) and numpy.array_equal(x, y)
        for a, b, x, y in zip(left, right, native.array_bits(left), native.array_bits(right)))
