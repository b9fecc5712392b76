"""What every test shares: the source tree's module/ folder on the import
path, where the package tellusyn_array lives beside the extensions built in
place; and the numeric tests run on every SIMD path of the field model, in
this one process.

Each test of NUMERIC_TESTS runs once per path (its id ends in the path's
name: test_x[avx512], test_x[igrf12-pair]), with the path set in every copy
of the model the process calls (native.set_path), and TELLUSYN_SIMD_PATH set
to it for the fresh interpreters the test starts; after it the first call's
choice is made again.  A path the processor lacks is skipped, with the
reason, and so is one that a build given by TELLUSYN_NATIVE leaves out."""
import os
import sys

import pytest

TESTS = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(os.path.dirname(TESTS), "module"),
                os.path.join(os.path.dirname(TESTS), "model", "gen")]

import native  # noqa: E402  (after module/ and model/gen/ are on the path)

# The tests of the field's values, which run on every path.
NUMERIC_TESTS = ("test_field.py", "test_generations.py", "test_points.py", "test_array.py",
                 "test_wmm_points.py", "test_models.py")


def pytest_generate_tests(metafunc):
    if os.path.basename(metafunc.module.__file__) in NUMERIC_TESTS:
        names = [name for name, _ in native.SIMD_PATHS]
        metafunc.parametrize("simd_path", names, ids=names, indirect=True)


@pytest.fixture(autouse=True)
def simd_path(request):
    """The path the test runs on: for a numeric test, the one its id names;
    for any other, None, the first call's choice."""
    name = getattr(request, "param", None)
    if name is None:
        yield None
        return
    flag = dict(native.SIMD_PATHS)[name]
    if flag and flag not in native.cpu_flags():
        pytest.skip("this processor has no %s: the %s path is not tested here" % (flag, name))
    cap = os.environ.get("TELLUSYN_SIMD_PATH")
    os.environ["TELLUSYN_SIMD_PATH"] = name
    try:
        taken = native.set_path(name)
        lacking = sorted(library for library, path in taken.items() if path != name)
        given = os.environ.get("TELLUSYN_NATIVE")
        if given and lacking == [os.path.realpath(given)]:
            pytest.skip("%s is built without the %s path" % (given, name))
        assert not lacking, "the %s path is not taken by %s" % (name, ", ".join(lacking))
        yield name
    finally:
        if cap is None:
            del os.environ["TELLUSYN_SIMD_PATH"]
        else:
            os.environ["TELLUSYN_SIMD_PATH"] = cap
        native.set_path(None)
