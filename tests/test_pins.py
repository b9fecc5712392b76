"""The pins of requirements/pins.ini: as requirements/lock.py reads them
(without downloading anything), and as the locked files and pyproject.toml
hold them."""
import ast
import io
import os
import re
import sys

import pytest
from packaging.requirements import Requirement

from native import ROOT
from shared import completed, module_from

lock = module_from(os.path.join(ROOT, "requirements", "lock.py"), "lock")

FIXTURE_PINS = u"""
[build]
pythons = 2.7 3.9
setuptools = 75.3.2 2.7:44.1.1
numpy = 2.7:1.16.6 3.9:2.0.2

[test]
# A comment, and a name whose case is kept.
pythons = 3.9
numpy = build
netCDF4 = 3.9:1.7.6
pytest-xdist = 3.9.0 3.8:3.6.1

[demo]
pythons = 2.7 3.9
--no-binary = 2.7:subprocess32
numpy = build 3.9:2.3.5
setuptools = 3:build
basemap = 2.0.0 2.7:1.4.1

[numpy-below]
pythons = 2.7
numpy = 2.7:1.15.4

[tools]
auditwheel = 6.8.2
"""


@pytest.fixture
def pins(tmpdir):
    path = tmpdir.join("pins.ini")
    path.write_text(FIXTURE_PINS, encoding="utf-8")
    return lock.read_pins(str(path))


def test_version_for_the_most_particular_interpreter():
    cases = [("1.0", "3.9", "1.0"), ("1.0 3.9:0.9", "3.9", "0.9"), ("1.0 3.9:0.9", "3.10", "1.0"),
             ("1.0 3:0.95 3.9:0.9", "3.8", "0.95"), ("1.0 3:0.95 3.9:0.9", "2.7", "1.0"),
             ("3.9:0.9", "3.8", None), ("", "3.9", None), ("2.7:a 3:b", "3.13", "b"), ("3.9:build", "3.9", "build")]
    for versions, python, expected in cases:
        assert lock.version_for(versions, python) == expected, (versions, python)
    for bad in ("x:1.0", "3.9.1:1.0", "py3:1.0", "3.:1.0"):
        with pytest.raises(lock.PinsError):
            lock.version_for(bad, "3.9")


def test_requirements_in_the_sections_order(pins):
    cases = [("test", "3.9", ["numpy==2.0.2", "netCDF4==1.7.6", "pytest-xdist==3.9.0"]),
             ("demo", "2.7", ["--no-binary=subprocess32", "numpy==1.16.6", "basemap==1.4.1"]),
             ("demo", "3.9", ["numpy==2.3.5", "setuptools==75.3.2", "basemap==2.0.0"]),
             ("numpy-below", "2.7", ["numpy==1.15.4"]),
             ("tools", "3.11", ["auditwheel==6.8.2"])]
    for section, python, expected in cases:
        assert lock.requirements(pins, section, python) == expected, (section, python)


def test_build_refused_where_build_pins_none(pins):
    with pytest.raises(lock.PinsError) as error:
        lock.requirements(pins, "test", "3.13")
    assert str(error.value) == "[test] numpy: [build] pins no numpy for Python 3.13"


def test_files_of_the_sections_asked(pins):
    cases = [(["test", "demo"], None, [("test", "3.9", "test-3.9.txt"), ("demo", "2.7", "demo-2.7.txt"),
                                       ("demo", "3.9", "demo-3.9.txt")]),
             (["demo", "numpy-below"], "2.7", [("demo", "2.7", "demo-2.7.txt"),
                                               ("numpy-below", "2.7", "numpy/2.7-below.txt")]),
             (["test", "numpy-below"], "3.9", [("test", "3.9", "test-3.9.txt")]),
             (["tools"], "3.11", [("tools", "3.11", "tools.txt")])]
    for sections, python, expected in cases:
        assert lock.files(pins, sections, python) == expected, (sections, python)
    refused = [(["build"], None), (["numpy-oldest"], None), (["nonsense"], "3.9"), (["tools"], None),
               (["test"], "2.7"), (["numpy-below"], "3.9")]
    for sections, python in refused:
        with pytest.raises(lock.PinsError):
            lock.files(pins, sections, python)


def test_lock_refuses_in_one_line():
    for argv in (["nonsense"], ["tools"], ["--python", sys.executable, "build"], ["test", "--python"]):
        status, out, err = completed([sys.executable, os.path.join(ROOT, "requirements", "lock.py"), "--dry-run"]
                                     + argv)
        lines = err.decode().splitlines()
        assert (status, out) == (2, b""), (argv, out, err)
        assert lines[-1].startswith("lock.py: error: "), (argv, err)


def normalized(name):
    return re.sub(r"[-_.]+", "_", name).lower()


def test_locked_files_are_the_pins():
    """Each file make lock writes is there, with the comment lock.py writes
    and the version pins.ini gives each package asked for; and no other
    requirements file than Python 2.7's test environment's and the
    bootstrap's."""
    pins = lock.read_pins()
    planned = lock.files(pins, lock.DEFAULT_SECTIONS) + [("tools", "3.11", "tools.txt")]
    for section, python, name in planned:
        with io.open(os.path.join(ROOT, "requirements", name), encoding="utf-8") as text:
            lines = text.read().splitlines()
        comment = [line[2:] for line in lines if line.startswith("#")]
        assert comment == lock.header(section, python).splitlines(), name
        held = dict(line.split(" ")[0].split("==") for line in lines if not line.startswith("#"))
        held = dict((normalized(package), version) for package, version in held.items())
        for asked in lock.requirements(pins, section, python):
            if asked.startswith("--no-binary="):
                continue
            package, version = asked.split("==")
            assert held.get(normalized(package)) == version, (name, asked)
    present = [os.path.relpath(os.path.join(top, f), os.path.join(ROOT, "requirements"))
               for top, _, found in os.walk(os.path.join(ROOT, "requirements")) for f in found if f.endswith(".txt")]
    assert sorted(present) == sorted([name for _, _, name in planned] + ["test-2.7.txt", "bootstrap.txt"])


def pyproject_requires():
    with io.open(os.path.join(ROOT, "pyproject.toml"), encoding="utf-8") as text:
        listed = re.search(r"^requires = (\[.*?\])$", text.read(), re.M | re.S).group(1)
    return [Requirement(line) for line in ast.literal_eval(listed)]


def test_pyproject_builds_with_the_build_pins():
    """pyproject.toml's build requirements, for each interpreter tested,
    are the [build] pins (it cannot read them: they are written there)."""
    pins = lock.read_pins()
    for python in pins[1]["build"]:
        marker = {"python_version": python, "python_full_version": python + ".0"}
        given = sorted(str(r).split(";")[0].strip() for r in pyproject_requires()
                       if r.marker is None or r.marker.evaluate(marker))
        wanted = sorted("%s==%s" % (package, lock.version_for(versions, python))
                        for package, versions in pins[0]["build"])
        assert given == wanted, python


def test_pyproject_builds_newer_pythons_with_no_pins():
    given = [r for r in pyproject_requires() if r.marker is None or r.marker.evaluate({"python_version": "3.14"})]
    assert given and all(clause.operator == ">=" for r in given for clause in r.specifier), given
