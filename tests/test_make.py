"""make with a PYTHON it cannot use: one plain line on what is wrong, for
every target that needs the interpreter, and nothing built.

Each case runs make on a copy of the Makefile with what it reads (setup.py,
tools/ and requirements/), so that a target that did build would show in the
copy's listing and leave the tree alone.

And what make leaves in the environment it runs the tests in, .venv-X.Y:
this tree installed in development mode, tellusyn-field on its PATH and the
modules importable from any folder, without PYTHONPATH, those of the tree
as make built them in place."""
import os
import re
import shutil
import subprocess
import sys

import pytest

import native
from native import ROOT
from shared import completed

TESTED = "2.7, 3.8, 3.9, 3.10, 3.11, 3.12 and 3.13"


def untested(version):
    return ("make: make tests tellusyn with CPython %s, not with Python %s (no requirements/test-%s.txt);"
            " 'pip install .' also builds it for CPythons newer than 3.13" % (TESTED, version, version))


def not_found(name):
    return ("make: Python %s not found: install it with 'pyenv install X.Y',"
            " or name it with 'make PYTHON=/path/to/pythonX.Y'" % name)


@pytest.fixture(scope="module")
def bad_pythons(tmpdir_factory):
    """(PYTHON, the line make prints for it): a table of what make refuses."""
    folder = tmpdir_factory.mktemp("pythons")
    folder.join("plain.txt").write("not a program\n")
    folder.join("shell").write("#!/bin/sh\necho 3.13\n")
    folder.join("shell").chmod(0o755)
    missing = str(folder.join("no-such-python"))
    return [
        (missing, not_found(missing)),                             # a path that is not there
        (str(folder), "make: PYTHON=%s is a directory, not a Python interpreter" % folder),
        (str(folder.join("plain.txt")), "make: PYTHON=%s is not an executable file" % folder.join("plain.txt")),
        (str(folder.join("shell")), "make: PYTHON=%s is not a CPython interpreter" % folder.join("shell")),
        ("/bin/true", "make: PYTHON=/bin/true is not a CPython interpreter"),
        ("no-such-command-tellusyn", not_found("no-such-command-tellusyn")),
        ("3.14", untested("3.14")),                                # newer than those tested
        ("3.7", untested("3.7")),                                  # older: no lock file either
        ("9.1", untested("9.1")),
    ]


@pytest.fixture(scope="module")
def tree(tmpdir_factory):
    copy = tmpdir_factory.mktemp("tree")
    for name in ("Makefile", "setup.py"):
        shutil.copy(os.path.join(ROOT, name), str(copy))
    for folder in ("tools", "requirements"):
        shutil.copytree(os.path.join(ROOT, folder), str(copy.join(folder)))
    return copy


def listing(folder):
    return sorted(os.path.relpath(os.path.join(top, name), folder)
                  for top, dirs, files in os.walk(folder) for name in dirs + files)


# The targets that need the interpreter, each as make is asked for it:
# make's own, make test, and some that reach it by other ways.
GOALS = [["PYTHON=%s"], ["test", "PYTHONS=%s"], ["demo", "PYTHON=%s"], ["bench", "PYTHON=%s"],
         ["tables", "PYTHON=%s"], ["sanitize", "PYTHON=%s"], ["lock-python", "PYTHON=%s"],
         ["lock-demo", "PYTHON=%s"]]
# Besides the line, make (at any depth of make) says which of its targets
# failed, and make test which interpreter it is on.
MAKES_OWN = re.compile(r"make(\[\d+\])?: \*\*\* |== make test-python ")


def test_refused_in_one_line(tree, bad_pythons):
    before = listing(str(tree))
    for python, line in bad_pythons:
        for goal in GOALS:
            command = ["make", "--no-print-directory", "-C", str(tree)] + goal[:-1] + [goal[-1] % python]
            status, out, _ = completed(command, stderr=subprocess.STDOUT)
            out = out.decode()
            said = [text for text in out.splitlines() if not MAKES_OWN.match(text)]
            assert status != 0, (python, goal, out)
            assert said == [line], (python, goal, out)
            assert listing(str(tree)) == before, (python, goal, out)


# The environment make runs the tests in, this interpreter's: .venv-X.Y.
ENVIRONMENT = os.path.join(ROOT, ".venv-%d.%d" % sys.version_info[:2])
VERSION = re.search(r'^__version__ = "(.*)"$',
                    open(os.path.join(ROOT, "module", "tellusyn_array", "_version.py")).read(), re.M).group(1)

# What an interpreter of the environment prints: where each module came
# from, and the version of the distribution its metadata gives.
IMPORTED = """
import os
try:
    from importlib.metadata import version
except ImportError:                       # Python 2.7: the backport
    from importlib_metadata import version
import tellusyn, tellusyn_array, _tellusyn_array
for module in (tellusyn, tellusyn_array, _tellusyn_array):
    path = module.__file__
    print(os.path.realpath(path[:-1] if path.endswith(".pyc") else path))
print(version("tellusyn"))
"""


def in_environment(tmpdir, command):
    """(status, output, errors) of a command of the environment, run in an
    empty folder without PYTHONPATH."""
    env = dict((k, v) for k, v in os.environ.items() if k != "PYTHONPATH")
    status, out, err = completed(command, cwd=str(tmpdir), env=env)
    return status, out.decode(), err.decode()


def test_installed_in_development_mode(tmpdir):
    if os.path.realpath(sys.prefix) != os.path.realpath(ENVIRONMENT):
        pytest.skip("run by %s, not in make's environment %s" % (sys.prefix, ENVIRONMENT))
    status, out, err = in_environment(tmpdir, [os.path.join(ENVIRONMENT, "bin", "tellusyn-field"), "--help"])
    assert (status, err) == (0, ""), err
    assert out.startswith("usage: tellusyn-field "), out
    status, out, err = in_environment(tmpdir, [os.path.join(ENVIRONMENT, "bin", "python"), "-c", IMPORTED])
    assert (status, err) == (0, ""), err
    suffix = native.MODULE[len(os.path.join(ROOT, "tellusyn")):]        # .so, or .cpython-XY-...so
    built = [os.path.join(ROOT, name + suffix) for name in ("tellusyn", "_tellusyn_array")]
    assert out.splitlines() == [os.path.realpath(p) for p in (
        built[0], os.path.join(ROOT, "module", "tellusyn_array", "__init__.py"), built[1])] + [VERSION], out
