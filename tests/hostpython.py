"""What differs between Python 2.7 and Python 3 for the tests: a few names,
and the one helper that keys a table entry by the interpreter's version."""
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
