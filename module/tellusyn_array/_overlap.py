"""The outputs of tellusyn_array.field's out= (_outputs: checked, none
sharing memory with another or with itself), and its inputs copied where
they share memory with an output other than element for element
(_unshared), so that the results are those of the ufunc called once."""
import numpy

# The effort NumPy's solver may spend on whether an input and an output
# share memory (numpy.shares_memory's max_work), where their bounds
# overlap: beyond it, the input is copied.
OVERLAP_WORK = 1000
_TooHardError = getattr(numpy, "exceptions", numpy).TooHardError


def _outputs(out, shape):
    """The four arrays to write into: out, checked, or new ones.  Arrays of
    out that share memory, with one another or each with itself, are
    refused: NumPy leaves such results undefined."""
    if out is None:
        return [numpy.empty(shape) for _ in range(4)]
    if not isinstance(out, (tuple, list)) or len(out) != 4:
        raise TypeError("out must be a tuple of four arrays (x, y, z, f)")
    for o in out:
        if not isinstance(o, numpy.ndarray) or o.dtype != numpy.float64:
            raise TypeError("out: every array must be a numpy.ndarray of float64, not %s"
                            % (getattr(o, "dtype", type(o).__name__),))
        if o.shape != shape:
            raise ValueError("out: every array must have the inputs' broadcast shape %s, not %s"
                             % (shape, o.shape))
        if not o.flags.writeable:
            raise ValueError("out: the arrays must be writeable")
    owners = [o.flags.owndata for o in out]
    for i, o in enumerate(out):
        if _overlaps_itself(o):
            raise ValueError("out: %s has elements that share memory" % ("xyzf"[i],))
        for j in range(i):
            # two arrays that each own their memory are apart
            if ((out[j] is o or not (owners[j] and owners[i])) and numpy.may_share_memory(out[j], o)
                    and numpy.shares_memory(out[j], o)):
                raise ValueError("out: %s and %s share memory" % ("xyzf"[j], "xyzf"[i]))
    return list(out)


def _overlaps_itself(a):
    """Whether two elements of an array share memory, exactly.  Arrays
    whose axes, from the smallest stride, each step over the extent of the
    axes before do not; for others, two elements share memory if and only
    if, for some axis k, the elements of index 0 along k share memory with
    those of index 1 or more, with every axis before k held at index 0."""
    if a.flags.c_contiguous or a.flags.f_contiguous:
        return False
    extent = a.itemsize
    for stride, n in sorted((abs(s), n) for n, s in zip(a.shape, a.strides) if n > 1):
        if stride < extent:
            break
        extent += stride * (n - 1)
    else:
        return False
    return any(a.shape[k] > 1 and numpy.shares_memory(a[(0,) * k + (slice(0, 1),)],
                                                      a[(0,) * k + (slice(1, None),)])
               for k in range(a.ndim))


def _unshared(arrays, outputs, shape):
    """The inputs, each copied where it shares memory with an output other
    than element for element (the same address and strides, broadcast to
    the shape): read before any result is written, as the ufunc reads its
    operands in one call.  Cheap tests answer most cases: two arrays that
    each own their memory are apart, and so are arrays whose bounds are
    (numpy.may_share_memory); an overlap too hard to decide within
    OVERLAP_WORK counts as one."""
    owners = [o.flags.owndata for o in outputs]
    unshared = []
    for a in arrays:
        owns = a.flags.owndata
        for o, owner in zip(outputs, owners):
            if ((o is a or not (owns and owner)) and numpy.may_share_memory(a, o) and _shares(a, o)
                    and not _same_elements(a, o, shape)):
                a = numpy.array(a, copy=True)
                break
        unshared.append(a)
    return unshared


def _same_elements(a, o, shape):
    """Whether input a, broadcast to the shape, has each element where
    output o has the element of the same index."""
    view = numpy.broadcast_to(a, shape)
    return (view.__array_interface__["data"][0] == o.__array_interface__["data"][0]
            and all(s == t for n, s, t in zip(shape, view.strides, o.strides) if n > 1))


def _shares(a, o):
    """Whether a and o share memory, True where it is too hard to tell."""
    try:
        return numpy.shares_memory(a, o, max_work=OVERLAP_WORK)
    except _TooHardError:
        return True
