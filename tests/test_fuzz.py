"""Fuzzing igrf12syn with arguments drawn from a wide pool of Python objects.

Every call must return a 4-tuple of floats or raise with one of the six
conversion messages, and leave no exception pending.  The run is seeded and
bounded by TELLUSYN_FUZZ_SECONDS (default 2; make fuzz runs longer).  The
pool is shared.pool, which test_fuzz_array draws from too.
"""
import random
import sys
import time

import pytest

import tellusyn
from hostpython import COMPLEX_WARNING, pending
from shared import GOOD_ARGS, MESSAGES, NAMES, SECONDS, pool


def check_call(args, kwargs):
    try:
        result = tellusyn.igrf12syn(*args, **kwargs)
    except BaseException as error:
        assert pending() is None
        assert str(error) in MESSAGES.values(), (args, kwargs, type(error), str(error))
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
    deadline, calls = time.time() + SECONDS, 0
    while time.time() < deadline:
        for _ in range(100):
            # Mostly one or two hostile arguments among good ones, so that
            # every converter is reached; sometimes all six.
            args = list(GOOD_ARGS)
            for i in rng.sample(range(6), rng.choice([1, 1, 2, 6])):
                args[i] = pool(rng)
            if rng.random() < 0.3:
                check_call((), dict(zip(NAMES, args)))
            else:
                check_call(args, {})
            calls += 1
        capfd.readouterr()   # refusal messages of random dates
    sys.stderr.write("fuzz: %d calls\n" % calls)
    assert calls > 0
