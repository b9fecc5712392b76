"""Fuzzing igrf12syn with arguments drawn from a wide pool of Python objects.

Every call must return a 4-tuple of floats or raise with one of the six
conversion messages, and leave no exception pending.  The run is seeded and
bounded by TELLUSYN_FUZZ_SECONDS (default 2; make fuzz runs longer).
"""
import ctypes
import os
import random
import sys
import time
import types

import numpy
import pytest

import tellusyn
from hostpython import COMPLEX_WARNING, buffer_type, long_int, text_type, xrange_type

SECONDS = float(os.environ.get("TELLUSYN_FUZZ_SECONDS", "2"))
MESSAGES = set("tellusyn.igrf12syn() %s argument (%s) can't be converted to %s" % m for m in [
    ("1st", "isv", "int"), ("2nd", "date", "double"), ("3rd", "itype", "int"),
    ("4th", "alt", "double"), ("5th", "colat", "double"), ("6th", "elong", "double")])
EXCEPTIONS = [ValueError, TypeError, IndexError, ZeroDivisionError, AttributeError,
              KeyboardInterrupt, MemoryError, RuntimeError, SystemExit, StopIteration,
              OverflowError, LookupError, Exception]

pending = ctypes.pythonapi.PyErr_Occurred
pending.restype = ctypes.c_void_p


class StrSub(str):
    pass


class UnicodeSub(text_type):
    pass


class ComplexSub(complex):
    pass


class RaisingReal(complex):
    @property
    def real(self):
        raise ValueError("no real part")


class SelfReal(complex):
    @property
    def real(self):
        return self


def hostile(rng):
    """An object whose conversions raise, or return the wrong type."""
    exception = rng.choice(EXCEPTIONS)
    wrong = rng.choice([None, "1.5", [1.0], object(), 3j, exception])

    def fail(self, *args):
        if rng.random() < 0.5:
            raise exception("from a hostile object")
        return wrong
    names = rng.sample(["__float__", "__int__", "__len__", "__getitem__", "__trunc__",
                        "__long__", "__index__", "__complex__"], rng.randint(1, 4))
    base = rng.choice([object, list, float, int, str])
    cls = type("Hostile", (base,), dict((name, fail) for name in names))
    try:
        return cls()
    except BaseException:
        return cls.__new__(cls)


def nested(rng, depth):
    value = rng.choice([2015.0, "1.5", None, [], 7])
    for _ in range(depth):
        value = rng.choice([[value], (value,), [value, None]])
    return value


def self_containing():
    items = []
    items.append(items)
    return items


def pool(rng):
    """A random argument from the pool of kinds."""
    kind = rng.randrange(14)
    if kind == 0:
        return rng.choice([None, True, False])
    if kind == 1:
        return rng.choice([0, 1, 2, -1, 2 ** 31, -2 ** 31 - 1, 2 ** 63, -2 ** 63 - 1,
                           2 ** 64 + 1, 10 ** 40, -(10 ** 300), long_int(rng.randint(-99, 99))])
    if kind == 2:
        return rng.choice([0.0, -0.0, 90.0, 2015.0, 1e308, -1e308, 5e-324, float("nan"),
                           float("inf"), float("-inf"), rng.uniform(-1e4, 1e4)])
    if kind == 3:
        return rng.choice(["2015.5", "1", " 7 ", "nan", "-inf", "abc", "", "1e999", u"2015",
                           u"\u0661\u0662", u"x", StrSub("12"), UnicodeSub(u"3.5"), "0x10"])
    if kind == 4:
        return nested(rng, rng.choice([0, 1, 2, 5, 50, 5000]))
    if kind == 5:
        return rng.choice([[], (), [[]], self_containing(), [None, 1]])
    if kind == 6:
        return hostile(rng)
    if kind == 7:
        return rng.choice([1j, 2015 + 0j, complex("nan"), ComplexSub(3, 4), RaisingReal(1, 2),
                           SelfReal(1, 2)])
    if kind == 8:
        return rng.choice([numpy.float64(2015.5), numpy.int32(2), numpy.int64(-1),
                           numpy.bool_(True), numpy.float32("nan"), numpy.complex128(1j)])
    if kind == 9:
        shape = tuple(rng.randint(0, 3) for _ in range(rng.randint(0, 3)))
        dtype = rng.choice([float, int, complex, object, bool, "S3"])
        return numpy.zeros(shape, dtype=dtype)
    if kind == 10:
        return rng.choice([bytearray(b"2015"), bytearray(), memoryview(b"12"), buffer_type(b"3")])
    if kind == 11:
        return rng.choice([{}, {0: 2015.0}, set([1]), frozenset()])
    if kind == 12:
        return rng.choice([sys, types, int, float, type, object, Exception, len])
    return rng.choice([object(), Ellipsis, NotImplemented, slice(1), xrange_type(3), iter([1])])


def check_call(args, kwargs):
    try:
        result = tellusyn.igrf12syn(*args, **kwargs)
    except BaseException as error:
        assert pending() is None
        assert str(error) in MESSAGES, (args, kwargs, type(error), str(error))
        return
    assert pending() is None
    assert type(result) is tuple and len(result) == 4, (args, result)
    assert all(type(v) is float for v in result), (args, result)


# Hostile objects use conversion hooks that Python 3 deprecates (a
# __trunc__ for int(), say), and NumPy warns of complex values cast to real.
@pytest.mark.filterwarnings("ignore::" + COMPLEX_WARNING)
@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_fuzz(capfd):
    rng = random.Random(19000101)
    names = ("isv", "date", "itype", "alt", "colat", "elong")
    good = (0, 2015.0, 1, 0.0, 45.0, 10.0)
    deadline, calls = time.time() + SECONDS, 0
    while time.time() < deadline:
        for _ in range(100):
            # Mostly one or two hostile arguments among good ones, so that
            # every converter is reached; sometimes all six.
            args = list(good)
            for i in rng.sample(range(6), rng.choice([1, 1, 2, 6])):
                args[i] = pool(rng)
            if rng.random() < 0.3:
                check_call((), dict(zip(names, args)))
            else:
                check_call(args, {})
            calls += 1
        capfd.readouterr()   # refusal messages of random dates
    sys.stderr.write("fuzz: %d calls\n" % calls)
    assert calls > 0
