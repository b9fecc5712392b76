"""Importing tellusyn and tellusyn_array where NumPy is missing or broken."""
import os
import sys

import pytest

import native
from hostpython import by_version
from shared import completed

SCRIPT = """
import os
import sys
sys.path[:0] = %r
for attempt in range(2):
    try:
        __import__(%r)
    except ImportError as error:
        print('ImportError: %%s' %% error)
print('left in sys.modules: %%s' %% any(name in sys.modules for name in %r))
"""


def import_twice(tmpdir, flags, fake_numpy, module="tellusyn", parts=()):
    """(exit status, output, errors) of a fresh interpreter that imports
    module twice, with NumPy replaced by the fake package if one is given,
    and says whether the module or any of its parts was kept."""
    path = [native.LIBRARY_FOLDER, os.path.join(native.ROOT, "module")]
    if fake_numpy is not None:
        for name, text in fake_numpy.items():
            tmpdir.join(name).write(text, ensure=True)
        path.insert(0, str(tmpdir))
    script = SCRIPT % (path, module, (module,) + tuple(parts))
    status, out, err = completed([sys.executable] + flags + ["-c", script])
    return status, out.decode(), err.decode()


BROKEN_API = {"numpy/__init__.py": "", "numpy/core/__init__.py": "",
              "numpy/core/_multiarray_umath.py": "_ARRAY_API = 'not a pointer'\n"}

# (interpreter flags, fake numpy package, what NumPy's own check prints)
CASES = [
    (["-S"], None, by_version("ImportError: No module named numpy",     # no site-packages
                              "ModuleNotFoundError: No module named 'numpy'")),
    ([], BROKEN_API, by_version("RuntimeError: _ARRAY_API is not PyCObject object",
                                "RuntimeError: _ARRAY_API is not PyCapsule object")),
]


@pytest.mark.parametrize("flags, fake_numpy, printed", CASES)
def test_import_without_a_usable_numpy(tmpdir, flags, fake_numpy, printed):
    status, out, err = import_twice(tmpdir, flags, fake_numpy)
    assert status == 0
    # Both attempts fail the same way: the half-made module is not kept.
    assert out == ("ImportError: numpy.core.multiarray failed to import\n" * 2
                   + "left in sys.modules: False\n")
    assert err.count(printed) == 2, err


# tellusyn_array where NumPy's C API cannot be had: what NumPy reports (a
# RuntimeError, an AttributeError) raised as an ImportError in its words,
# nothing printed.  (fake numpy package, NumPy's words: those of its 1.x
# headers, then of its 2.x ones)
ARRAY_CASES = [
    (BROKEN_API, [by_version("_ARRAY_API is not PyCObject object", "_ARRAY_API is not PyCapsule object")]),
    (dict(BROKEN_API, **{"numpy/core/_multiarray_umath.py": ""}),
     ["_ARRAY_API not found", "module 'numpy.core._multiarray_umath' has no attribute '_ARRAY_API'"]),
]


@pytest.mark.parametrize("fake_numpy, words", ARRAY_CASES)
def test_array_import_without_a_usable_numpy(tmpdir, fake_numpy, words):
    status, out, err = import_twice(tmpdir, [], fake_numpy, "tellusyn_array", ["_tellusyn_array"])
    assert (status, err) == (0, "")
    assert out in [("ImportError: _tellusyn_array: NumPy's C API failed to import: %s\n" % w) * 2
                   + "left in sys.modules: False\n" for w in words], out
