"""Importing tellusyn where NumPy is missing or broken."""
import os
import subprocess
import sys

import pytest

import native
from hostpython import by_version

SCRIPT = """
import sys
sys.path[:0] = %r
for attempt in range(2):
    try:
        import tellusyn
    except ImportError as error:
        print('ImportError: %%s' %% error)
print('left in sys.modules: %%s' %% ('tellusyn' in sys.modules))
"""


def import_twice(tmpdir, flags, fake_numpy):
    path = [os.path.dirname(native.LIBRARY)]
    if fake_numpy is not None:
        for name, text in fake_numpy.items():
            tmpdir.join(name).write(text, ensure=True)
        path.insert(0, str(tmpdir))
    process = subprocess.Popen([sys.executable] + flags + ["-c", SCRIPT % path],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate()
    return process.returncode, out.decode(), err.decode()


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
