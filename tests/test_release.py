"""tools/release.py without a build: its command line, its plans of steps
for make dist and make distcheck, and the checks it makes itself."""
import io
import os
import sys
import tarfile

import pytest

from native import ROOT
from shared import completed, module_from

release = module_from(os.path.join(ROOT, "tools", "release.py"), "release")


def test_release_refuses_bad_arguments():
    script = os.path.join(ROOT, "tools", "release.py")
    for argv in ([], ["nonsense"], ["check-source"], ["wheel", "3.13"], ["check-source", "3"],
                 ["check-source", "three"], ["--dry-run"]):
        status, out, err = completed([sys.executable, script] + argv)
        lines = err.decode().splitlines()
        assert (status, out) == (2, b""), (argv, out, err)
        assert lines[-1].startswith("release.py: error: "), (argv, err)
        assert lines[0].startswith("usage: release.py "), (argv, err)


def test_release_dry_run_prints_the_plan():
    script = os.path.join(ROOT, "tools", "release.py")
    status, out, err = completed([sys.executable, script, "--dry-run", "check-source", "3.13"], cwd=ROOT)
    assert (status, err) == (0, b""), err
    lines = out.decode().splitlines()
    assert lines[0] == "rm -rf build/distcheck-source && mkdir -p build/distcheck-source/tests"
    assert lines[-1].endswith("test-python PYTHON=3.13")


def a_release(pyver):
    return release.Release("/usr/bin/python" + pyver, pyver, "1.0.0", "3.13")


def runs(steps):
    return [step for step in steps if isinstance(step, release.Run)]


def texts(steps):
    return [str(step) for step in steps]


def test_each_log_checked_for_warnings():
    """Every log a build writes is read for warnings, right after it."""
    plans = [release.wheel_steps(a_release("3.13")), release.check_python_steps(a_release("2.7"), []),
             release.check_source_steps(a_release("2.7"))]
    for steps in plans:
        for n, step in enumerate(steps):
            logs = [name for name in (getattr(step, "stdout", None), getattr(step, "errors", None))
                    if name and name.endswith(".log")]
            for log in logs:
                assert str(steps[n + 1]).startswith("no warnings in ") and str(steps[n + 1]).endswith(log), str(step)


def test_every_example_run_and_compared():
    for pyver in ("2.7", "3.13"):
        steps = release.env_checks(a_release(pyver), "env")
        got = [step.stdout[:-len(".got")] for step in runs(steps) if step.stdout and step.stdout.endswith(".got")]
        compared = [step.argv[1:] for step in runs(steps) if step.argv[0] == "diff"]
        assert got == ["field"] + list(release.PY_EXAMPLES + release.SH_EXAMPLES) + ["cpointer"]
        assert compared == [[name + ".out", name + ".got"] for name in got]
        assert all(step.cwd == "build/distcheck-%s/readme" % pyver for step in runs(steps))
        assert "python cpointer-%s.py" % pyver[0] in texts(steps)[-2]


def test_numpy_checks_by_kind():
    pins = [("requirements/numpy/3.13-oldest.txt", "oldest", "numpy==2.1.0"),
            ("requirements/numpy/3.13-below.txt", "below", "numpy==1.0")]
    steps = release.check_python_steps(a_release("3.13"), pins)
    starts = [n for n, text in enumerate(texts(steps)) if text.startswith("== the wheel with ")]
    assert [texts(steps)[n] for n in starts] == ["== the wheel with %s (%s)" % (p[2], p[0]) for p in pins]
    oldest, below = steps[starts[0]:starts[1]], steps[starts[1]:]
    assert "check_install.py" in str(oldest[-2]) and str(oldest[-1]).endswith("-m pip check")
    assert not oldest[-1].must_fail
    assert "check_numpy_refused.py" in str(below[-2]) and below[-1].must_fail


def test_python_2_environments_by_virtualenv():
    for pyver, made in (("2.7", "-m virtualenv --no-download -q build/x"), ("3.8", "-m venv build/x")):
        steps = release.new_env(a_release(pyver), "build/x")
        assert texts(steps)[-1].endswith(made), texts(steps)


def test_numpy_pins_read_from_their_files(tmpdir):
    folder = tmpdir.mkdir("requirements").mkdir("numpy")
    folder.join("3.9-oldest.txt").write("# comment\nnumpy==1.19.3 --hash=sha256:00\n")
    folder.join("3.9-below.txt").write("numpy==1.18.0 --hash=sha256:00\n")
    folder.join("3.10-oldest.txt").write("numpy==1.21.2 --hash=sha256:00\n")
    assert release.numpy_pins(a_release("3.9"), str(tmpdir)) == [
        (os.path.join("requirements", "numpy", "3.9-below.txt"), "below", "numpy==1.18.0"),
        (os.path.join("requirements", "numpy", "3.9-oldest.txt"), "oldest", "numpy==1.19.3")]


def test_warnings_and_relative_links_found():
    log = "gcc -c a.c\na.c:3:5: warning: unused\ng++: warning: switch\nwarnings: none\n"
    assert release.warnings_in(log) == ["2:a.c:3:5: warning: unused", "3:g++: warning: switch"]
    description = "[a](https://x/a.md)\nsee [b](docs/b.md) and [c](http://x)\n[d](#top)\n"
    assert release.relative_links(description) == ["2:see [b](docs/b.md) and [c](http://x)", "3:[d](#top)"]


def test_relative_links_fail_the_source_distribution(tmpdir):
    for text, fails in ((b"[a](https://x)\n", False), (b"[a](docs/a.md)\n", True)):
        sdist = tmpdir.join("t.tar.gz")
        archive = tarfile.open(str(sdist), "w:gz")
        info = tarfile.TarInfo("t-1/PKG-INFO")
        info.size = len(text)
        archive.addfile(info, io.BytesIO(text))
        archive.close()
        if fails:
            with pytest.raises(release.Failed):
                release.no_relative_links(str(sdist), "t-1/PKG-INFO")
        else:
            release.no_relative_links(str(sdist), "t-1/PKG-INFO")


def test_a_step_fails_as_it_must(tmpdir):
    log = str(tmpdir.join("out.log"))
    release.Run(["sh", "-c", "echo fine"], stdout=log)()
    assert open(log).read() == "fine\n"
    for step in (release.Run(["sh", "-c", "echo bad; exit 3"], stdout=log, errors="stdout"),
                 release.Run(["true"], must_fail=True)):
        with pytest.raises(release.Failed):
            step()
    release.Run(["false"], must_fail=True)()
