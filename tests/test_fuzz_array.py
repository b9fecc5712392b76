"""Fuzzing tellusyn_array.field with arguments drawn from the pool of
test_fuzz (shared.pool), and with random models, modes, threads and out= arrays.

Every call must return four floats or arrays of the broadcast shape, or
raise an exception (NumPy's, the module's, or the one a hostile object
raised), print nothing and leave no exception pending.  The run is seeded
and bounded by TELLUSYN_FUZZ_SECONDS (default 2; make fuzz runs longer).
"""
import random
import sys
import time
import warnings

import numpy
import pytest

import tellusyn_array
from hostpython import COMPLEX_WARNING, pending
from shared import SECONDS, pool

GOOD = (2015.0, 0.0, 45.0, 10.0)


def argument(rng):
    """A value for one of the four inputs: a good array, a NumPy array of
    any dtype and shape, or anything at all."""
    kind = rng.randrange(4)
    if kind == 0:
        return numpy.linspace(1900.0, 2040.0, rng.randint(0, 40)).reshape(-1, 1)[::rng.choice([1, -2])]
    if kind == 1:
        return rng.uniform(-100.0, 2100.0)
    return pool(rng)


def keywords(rng):
    chosen = {}
    if rng.random() < 0.3:
        chosen["model"] = rng.choice(["igrf12", "igrf13", "igrf14", "igrf15", None, 14, b"igrf14"])
    if rng.random() < 0.3:
        chosen["invalid"] = rng.choice(["raise", "nan", "ignore", None])
    if rng.random() < 0.3:
        chosen["threads"] = rng.choice([None, 1, 2, 8, 0, -1, 2.5, "4"])
    if rng.random() < 0.2:
        chosen["sv"], chosen["geocentric"] = rng.random() < 0.5, rng.random() < 0.5
    if rng.random() < 0.2:
        shape = tuple(rng.randint(0, 3) for _ in range(rng.randint(0, 2)))
        chosen["out"] = rng.choice([tuple(numpy.empty(shape) for _ in range(4)), [numpy.empty(shape)] * 3,
                                    (None,) * 4, numpy.empty((4,) + shape)])
    return chosen


def check_call(args, kwargs):
    try:
        result = tellusyn_array.field(*args, **kwargs)
    except BaseException:   # hostile objects raise anything, KeyboardInterrupt too
        assert pending() is None
        return
    assert pending() is None
    assert type(result) is tuple and len(result) == 4, (args, kwargs, result)
    if all(type(v) is float for v in result):
        return
    shapes = set(getattr(v, "shape", None) for v in result)
    assert len(shapes) == 1 and all(v.dtype == numpy.float64 for v in result), (args, result)


@pytest.mark.filterwarnings("ignore::" + COMPLEX_WARNING)
@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_fuzz_field(capfd):
    rng = random.Random(20241101)
    deadline, calls = time.time() + SECONDS, 0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tellusyn_array.ExtrapolationWarning)
        while time.time() < deadline:
            for _ in range(100):
                args = list(GOOD)
                for i in rng.sample(range(4), rng.choice([1, 1, 2, 4])):
                    args[i] = argument(rng)
                check_call(args, keywords(rng))
                calls += 1
    assert capfd.readouterr() == ("", "")
    sys.stderr.write("fuzz: %d calls of tellusyn_array.field\n" % calls)
    assert calls > 0
