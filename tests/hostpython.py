"""What differs between Python 2.7 and Python 3 for the tests, and the
host's machinery they reach: a few names, the helper that keys a table
entry by the interpreter's version, names the host has not interned, a
routine object's native address, whether an exception is pending, and the
C entries of a callable."""
import ctypes
import sys

import numpy

PY2 = sys.version_info[0] == 2

# What the host raises at its recursion limit.
RECURSION_ERROR = RuntimeError if PY2 else RecursionError  # noqa: F821

if PY2:
    long_int, text_type, xrange_type, buffer_type = long, unicode, xrange, buffer  # noqa: F821
else:
    long_int, text_type, xrange_type, buffer_type = int, str, range, memoryview


def by_version(py2, py3):
    """The value of a case on this interpreter."""
    return py2 if PY2 else py3


# NumPy's warning for a complex cast to a real number, by where the
# installed NumPy keeps it.
COMPLEX_WARNING = ("numpy.exceptions.ComplexWarning" if hasattr(numpy, "exceptions")
                   else "numpy.ComplexWarning")


def fresh(name):
    """A name equal to the given one, but not the host's interned object."""
    return "".join(list(name))


def pointer_of(wrapped):
    """The address held by a routine object's _cpointer: a CObject on
    Python 2, a capsule on Python 3."""
    if PY2:
        as_pointer = ctypes.pythonapi.PyCObject_AsVoidPtr
        as_pointer.argtypes, as_pointer.restype = [ctypes.py_object], ctypes.c_void_p
        return as_pointer(wrapped)
    as_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    as_pointer.argtypes, as_pointer.restype = [ctypes.py_object, ctypes.c_char_p], ctypes.c_void_p
    return as_pointer(wrapped, None)


# PyErr_Occurred, called as ctypes.pythonapi calls, with the GIL held: the
# address of the pending exception's type, or None where none is pending.
pending = ctypes.pythonapi.PyErr_Occurred
pending.restype = ctypes.c_void_p


# The C entries of a callable object, called through ctypes as C code calls
# them: its type's tp_call slot, and on Python 3 the object's vectorcall
# entry.  The slots' places in PyTypeObject, in machine words from its
# start, are the same on every host: tp_vectorcall_offset (Python 2's
# tp_print) after ob_refcnt, ob_type, ob_size, tp_name, tp_basicsize,
# tp_itemsize and tp_dealloc; tp_call ten words later.
_WORD = ctypes.sizeof(ctypes.c_void_p)
_VECTORCALL_OFFSET, _TP_CALL = 7 * _WORD, 16 * _WORD
# The bit of nargsf that lets a callee use the slot before args.
VECTORCALL_ARGUMENTS_OFFSET = 1 << (8 * ctypes.sizeof(ctypes.c_size_t) - 1)


def tp_call(obj, args, kwargs):
    """The type's tp_call slot called on obj with the argument tuple and
    the keyword dictionary (or None, for none) given."""
    address = ctypes.c_void_p.from_address(id(type(obj)) + _TP_CALL).value
    function = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.py_object,
                                 ctypes.c_void_p)(address)
    return function(obj, tuple(args), None if kwargs is None else id(kwargs))


def vectorcall_entry(obj):
    """obj's vectorcall entry, as a function of (values, nargsf, kwnames):
    nargsf positional values, then one for each of the keyword names
    kwnames (a tuple, or None for no keywords).  None where obj has none."""
    if PY2:
        return None
    offset = ctypes.c_ssize_t.from_address(id(type(obj)) + _VECTORCALL_OFFSET).value
    address = ctypes.c_void_p.from_address(id(obj) + offset).value if offset > 0 else None
    if not address:
        return None
    function = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.c_void_p,
                                 ctypes.c_size_t, ctypes.c_void_p)(address)

    def call(values, nargsf, kwnames):
        # One slot before the values, which the callee may use where nargsf
        # says so.
        array = (ctypes.py_object * (len(values) + 1))(None, *values)
        return function(obj, ctypes.addressof(array) + _WORD, nargsf,
                        None if kwnames is None else id(kwnames))
    return call
