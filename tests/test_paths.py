"""The tests' entry that sets the field model's SIMD path (model/dispatch.h),
in each copy of the model this process calls (native.path_setters: the
tellusyn module's shared object and the other builds through ctypes,
_tellusyn_array through its private function): it takes each path the
processor runs, leaves the path as it is for a name it does not know, and
with None chooses again as the first call does, under TELLUSYN_SIMD_PATH,
which a fresh interpreter still reads at its first call."""
import os
import sys

import native
from shared import completed

# The paths this processor runs, widest first.
RUN = [name for name, flag in native.SIMD_PATHS if flag is None or flag in native.cpu_flags()]


def test_each_copy_takes_each_path_the_processor_runs():
    setters = native.path_setters()
    try:
        for library, setter in sorted(setters.items()):
            for name in RUN:
                assert setter(name) == name, library
                for unknown in ("avx1024", "", "AVX2", "pair "):
                    assert setter(unknown) == name, (library, unknown)
            assert setter(None) == RUN[0], library
    finally:
        native.set_path(None)


def test_none_chooses_again_under_the_cap():
    cap = os.environ.get("TELLUSYN_SIMD_PATH")
    try:
        # (the cap, the path then chosen): the cap only narrows
        for given, chosen in [(name, name) for name in RUN] + [("avx1024", RUN[0]), ("", RUN[0])]:
            os.environ["TELLUSYN_SIMD_PATH"] = given
            assert set(native.set_path(None).values()) == set([chosen]), given
    finally:
        if cap is None:
            os.environ.pop("TELLUSYN_SIMD_PATH", None)
        else:
            os.environ["TELLUSYN_SIMD_PATH"] = cap
        native.set_path(None)


FIRST_CALL = """
import sys
sys.path[:0] = %r
import tellusyn, tellusyn_array, _tellusyn_array, native
tellusyn.igrf12syn(0, 2015.0, 1, 0.0, 30.0, 123.4)
tellusyn_array.field(2015.0, 0.0, 30.0, 123.4)
sys.stdout.write(" ".join(sorted(set(setter("avx1024") for setter in native.path_setters().values()))))
"""


def test_a_fresh_interpreter_takes_the_cap_at_its_first_call():
    for name in RUN:
        environment = dict(os.environ, TELLUSYN_SIMD_PATH=name)
        status, out, err = completed([sys.executable, "-c", FIRST_CALL % (sys.path[:3] + [native.TESTS],)],
                                     env=environment)
        assert (status, out.decode()) == (0, name), err
