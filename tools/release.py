"""The release steps of make dist and make distcheck, for one interpreter
(or the source distribution) at a time; the Makefile makes the
environments they use first, and runs the interpreters' parts at once.

    PYTHON tools/release.py [--dry-run] sdist|wheel|check-python
    PYTHON tools/release.py [--dry-run] check-source SDIST_X.Y

PYTHON is the interpreter make found, of version X.Y: its pinned
environment .venv-X.Y is there already, and for wheel the tools' .venv-tools
too.  Run from the top of the tree.  --dry-run prints the steps and runs
none (the steps that name a wheel name the pattern it is found by).

  sdist         dist/tellusyn-VERSION.tar.gz, packed by the setuptools of
                .venv-X.Y
  wheel         the wheel, built by the same setup.py build as make's own in
                .venv-X.Y (its log in build/dist-X.Y, where any compiler
                warning fails it), then tagged manylinux by auditwheel into
                dist/
  check-python  the source distribution, and separately the wheel, installed
                into fresh environments of PYTHON and checked there, from
                another folder (build/distcheck-X.Y/readme); then the wheel
                with each NumPy of requirements/numpy/X.Y-*.txt: the oldest
                and the newest of its range checked there too, one below it
                refused
  check-source  the documentation's C and C++ examples built from the source
                distribution's model/ objects; its description (PKG-INFO)
                checked for relative links; and, in a second copy, the test
                suite as a packager runs it there (make test-python with
                Python SDIST_X.Y)

An environment's checks (tools/check_install.py) take the bits of a few
calls, the exported symbols, no libpython and no library search path, the
installed header; then the documentation's examples (tools/readme_blocks.py
writes them out) are run with the documentation's own command lines and
what they print compared with what it shows.

Each step is printed before it runs, as make prints its commands; the first
that fails ends the run, with its status 1 and one line on what failed.
Runs on Python 2.7 as on 3.
"""
from __future__ import print_function

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tarfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# As the Makefile installs pinned files: hash-checked, nothing unnamed.
PIP = ["-m", "pip", "install", "--disable-pip-version-check", "--no-cache-dir"]
PIP_PINNED = PIP + ["-q", "--require-hashes", "--no-deps"]
# The examples whose output the documentation shows: Python scripts NAME.py
# and command lines NAME.sh, each printing NAME.out.
PY_EXAMPLES = ("quiet", "drop-in", "field-today", "elements")
SH_EXAMPLES = ("today-point", "field-point", "field-file")
# What a compiler or linker logs a warning as ("file:line:column: warning:"
# or "g++: warning:").
WARNING = ": warning:"
# A link in Markdown by a relative path, which the index page cannot follow.
RELATIVE_LINK = re.compile(r"\]\((?!https://)")


class Failed(Exception):
    """A step failed: the one line that says so."""


def tellusyn_version(root=ROOT):
    """The release, as module/tellusyn_array/_version.py writes it."""
    with open(os.path.join(root, "module", "tellusyn_array", "_version.py")) as source:
        return re.search(r'^__version__ = "(.*)"$', source.read(), re.M).group(1)


class Release(object):
    """The names of one interpreter's part: its interpreter, version X.Y,
    environment and folders, and the release's files."""

    def __init__(self, python, pyver, version, sdist_pyver=None):
        self.python, self.pyver, self.version, self.sdist_pyver = python, pyver, version, sdist_pyver
        self.major = pyver.split(".")[0]
        self.vpy = ".venv-%s/bin/python" % pyver
        self.dist_build = "build/dist-%s" % pyver
        self.check = "build/distcheck-%s" % pyver
        self.readme = self.check + "/readme"
        self.sdist = "dist/tellusyn-%s.tar.gz" % version
        self.pytag = "cp" + pyver.replace(".", "")


# The steps.  Each is printed as a shell would run it, and run.

class Run(object):
    """A command, run in the folder cwd (of the tree), with the bin/ folder
    of an environment first on its PATH; its output into the file stdout,
    its errors there too (errors="stdout") or into their own file; on
    failure the file show is printed (its last lines, tail=N); a command
    that must fail fails the step when it succeeds."""

    def __init__(self, argv, cwd=None, env=None, stdout=None, errors=None, show=None, tail=None,
                 must_fail=False):
        self.argv, self.cwd, self.env, self.stdout, self.errors = list(argv), cwd, env, stdout, errors
        self.show, self.tail, self.must_fail = show, tail, must_fail

    def __str__(self):
        line = " ".join(shell_word(str(a)) for a in self.argv)
        if self.env:
            line = "PATH=%s/%s/bin:$PATH %s" % (ROOT, self.env, line)
        if self.stdout:
            line += " > " + self.stdout
        if self.errors == "stdout":
            line += " 2>&1"
        elif self.errors:
            line += " 2> " + self.errors
        if self.must_fail:
            line = "! " + line
        return ("cd %s && " % self.cwd if self.cwd else "") + line

    def __call__(self):
        folder = os.path.join(ROOT, self.cwd or "")
        environ = dict(os.environ)
        if self.env:
            environ["PATH"] = os.path.join(ROOT, self.env, "bin") + os.pathsep + environ.get("PATH", "")
        out = open(os.path.join(folder, self.stdout), "wb") if self.stdout else None
        err = open(os.path.join(folder, self.errors), "wb") if self.errors not in (None, "stdout") else None
        try:
            sys.stdout.flush()
            status = subprocess.call([str(a) for a in self.argv], cwd=folder, env=environ, stdout=out,
                                     stderr=subprocess.STDOUT if self.errors == "stdout" else err)
        finally:
            for f in (out, err):
                if f is not None:
                    f.close()
        if (status == 0) == self.must_fail:
            if self.show:
                print_file(os.path.join(folder, self.show), self.tail)
            raise Failed("%s: %s" % ("succeeded, and must not" if self.must_fail else "failed (status %d)" % status,
                                     self))


class Call(object):
    """A step done here: the function, given its arguments, and how it is
    printed."""

    def __init__(self, text, function, *arguments):
        self.text, self.function, self.arguments = text, function, arguments

    def __str__(self):
        return self.text

    def __call__(self):
        self.function(*self.arguments)


class Note(Call):
    """A line printed between the steps, which does nothing."""

    def __init__(self, text):
        Call.__init__(self, text, lambda: None)


def shell_word(word):
    return word if re.match(r"^[\w@%+=:,./-]+$", word) else "'%s'" % word.replace("'", "'\\''")


def print_file(path, tail=None):
    with open(path) as log:
        lines = log.readlines()
    sys.stdout.write("".join(lines[-tail:] if tail else lines))


def fresh_folder(folder, inside=""):
    """folder emptied (and the folder inside it made)."""
    shutil.rmtree(os.path.join(ROOT, folder), ignore_errors=True)
    os.makedirs(os.path.join(ROOT, folder, inside))


def make_folder(folder):
    if not os.path.isdir(os.path.join(ROOT, folder)):
        os.makedirs(os.path.join(ROOT, folder))


def warnings_in(text):
    """The lines of a build's log that are warnings, as "N:line"."""
    return ["%d:%s" % (n, line) for n, line in enumerate(text.splitlines(), 1) if WARNING in line]


def no_warnings(log):
    with open(os.path.join(ROOT, log)) as text:
        found = warnings_in(text.read())
    if found:
        print("\n".join(found))
        raise Failed("the build warned (log: %s)" % log)


def relative_links(text):
    """The lines of a description that link by relative paths, as "N:line"."""
    return ["%d:%s" % (n, line) for n, line in enumerate(text.splitlines(), 1) if RELATIVE_LINK.search(line)]


def no_relative_links(sdist, member):
    archive = tarfile.open(os.path.join(ROOT, sdist))
    try:
        found = relative_links(archive.extractfile(member).read().decode("utf-8"))
    finally:
        archive.close()
    if found:
        print("\n".join(found))
        raise Failed("the index page's description (PKG-INFO) links by relative paths")


def copy_all(source, target):
    for path in sorted(glob.glob(os.path.join(ROOT, source, "*"))):
        shutil.copy(path, os.path.join(ROOT, target))


class Found(object):
    """The file of a pattern (under the tree), found when the step that
    names it runs, once the steps before have made it: the one file that
    matches, or else the pattern itself, on which the step then fails."""

    def __init__(self, pattern):
        self.pattern = pattern

    def __str__(self):
        found = glob.glob(os.path.join(ROOT, self.pattern))
        return os.path.relpath(found[0], ROOT) if len(found) == 1 else self.pattern


def the_wheel(release):
    return Found("dist/tellusyn-%s-%s-*manylinux*.whl" % (release.version, release.pytag))


def documentation():
    """README.md and docs/*.md, sorted, whose marked examples are checked."""
    return ["README.md"] + sorted(os.path.relpath(p, ROOT) for p in glob.glob(os.path.join(ROOT, "docs", "*.md")))


# The plans: the steps of each command.

def new_env(release, folder):
    """A fresh environment of the interpreter in folder.  Python 2.7 has no
    venv module: its environments are made by virtualenv, installed with hash
    checking beside it by the pip of .venv-2.7 (as the Makefile's new_env)."""
    if release.pyver == "2.7":
        return [Run([release.vpy] + PIP_PINNED + ["--target", folder + "-virtualenv",
                                                  "-r", "requirements/bootstrap.txt"]),
                Run(["env", "PYTHONPATH=" + folder + "-virtualenv", release.python, "-m", "virtualenv",
                     "--no-download", "-q", folder])]
    return [Run([release.python, "-m", "venv", folder])]


def sdist_steps(release):
    return [Call("mkdir -p dist", make_folder, "dist"),
            Run([release.vpy, "setup.py", "-q", "sdist", "-d", "dist"])]


def wheel_steps(release):
    build = release.dist_build
    log = build + "/build.log"
    return [
        Call("rm -rf %s && mkdir -p %s" % (build, build), fresh_folder, build),
        Run([release.vpy, "setup.py", "build", "--build-base", build + "/build", "--force",
             "egg_info", "--egg-base", build,
             "bdist_wheel", "--bdist-dir", build + "/bdist", "--dist-dir", build + "/raw"],
            stdout=log, errors="stdout", show=log),
        Call("no warnings in " + log, no_warnings, log),
        Call("rm -f dist/tellusyn-%s-%s-*.whl" % (release.version, release.pytag), remove_wheels, release),
        Run(["auditwheel", "repair", "--wheel-dir", "dist", Found(build + "/raw/tellusyn-*.whl")],
            env=".venv-tools"),
    ]


def remove_wheels(release):
    for path in glob.glob(os.path.join(ROOT, "dist", "tellusyn-%s-%s-*.whl" % (release.version, release.pytag))):
        os.remove(path)


def env_checks(release, env):
    """The checks of the environment env, which holds NumPy and tellusyn,
    run in the folder of the documentation's examples: the module, and the
    examples with the documentation's own commands."""
    readme = release.readme
    steps = [Run(["python", os.path.join(ROOT, "tools", "check_install.py"), os.path.join(ROOT, "include")],
                 cwd=readme, env=env),
             Run(["bash", "-eu", "link-module.sh"], cwd=readme, env=env, stdout="field.got", errors="link.log",
                 show="link.log"),
             Call("no warnings in %s/link.log" % readme, no_warnings, readme + "/link.log"),
             Run(["diff", "field.out", "field.got"], cwd=readme)]
    for name in PY_EXAMPLES:
        steps += [Run(["python", name + ".py"], cwd=readme, env=env, stdout=name + ".got", errors="stdout"),
                  Run(["diff", name + ".out", name + ".got"], cwd=readme)]
    for name in SH_EXAMPLES:
        steps += [Run(["bash", "-eu", name + ".sh"], cwd=readme, env=env, stdout=name + ".got"),
                  Run(["diff", name + ".out", name + ".got"], cwd=readme)]
    return steps + [Run(["python", "cpointer-%s.py" % release.major], cwd=readme, env=env, stdout="cpointer.got"),
                    Run(["diff", "cpointer.out", "cpointer.got"], cwd=readme)]


def numpy_pins(release, root=ROOT):
    """requirements/numpy/X.Y-*.txt: [(path, kind, the numpy==version it pins)]."""
    found = []
    for path in sorted(glob.glob(os.path.join(root, "requirements", "numpy", release.pyver + "-*.txt"))):
        with open(path) as pins:
            pinned = re.search(r"^(numpy==\S+)", pins.read(), re.M).group(1)
        kind = os.path.basename(path)[len(release.pyver) + 1:-len(".txt")]
        found.append((os.path.relpath(path, root), kind, pinned))
    return found


def numpy_steps(release, pins, kind, pinned):
    """The wheel with the NumPy of pins: checked there, or for a NumPy below
    its range (kind "below"), refused by it, and by pip check."""
    env = "%s/numpy-%s-%s" % (release.check, release.pyver, kind)
    wheel = the_wheel(release)
    steps = ([Note("== the wheel with %s (%s)" % (pinned, pins))]
             + new_env(release, env)
             + [Run([env + "/bin/python"] + PIP_PINNED + ["-r", pins]),
                Run([env + "/bin/python"] + PIP + ["-q", "--no-deps", wheel])])
    if kind == "below":
        return steps + [Run([os.path.join(ROOT, env, "bin", "python"),
                             os.path.join(ROOT, "tools", "check_numpy_refused.py")], cwd=release.readme),
                        Run([env + "/bin/python", "-m", "pip", "check"], stdout=os.devnull, must_fail=True)]
    return steps + [Run([os.path.join(ROOT, env, "bin", "python"), os.path.join(ROOT, "tools", "check_install.py"),
                         os.path.join(ROOT, "include")], cwd=release.readme),
                    Run([env + "/bin/python", "-m", "pip", "check"])]


def check_python_steps(release, pins):
    check, readme = release.check, release.readme
    numpy_txt = check + "/numpy.txt"
    steps = [Call("rm -rf %s && mkdir -p %s" % (check, check), fresh_folder, check),
             Run([release.python, "tools/readme_blocks.py", readme] + documentation()),
             Call("grep '^numpy==' requirements/test-%s.txt > %s" % (release.pyver, numpy_txt),
                  write_numpy_pin, "requirements/test-%s.txt" % release.pyver, numpy_txt)]
    sdist_env, wheel_env = check + "/sdist", check + "/wheel"
    steps += new_env(release, sdist_env) + [
        Run([sdist_env + "/bin/python"] + PIP_PINNED + ["-r", numpy_txt]),
        Run([sdist_env + "/bin/python"] + PIP + ["--no-deps", "-v", release.sdist],
            stdout=check + "/sdist.log", errors="stdout", show=check + "/sdist.log", tail=40),
        Call("no warnings in %s/sdist.log" % check, no_warnings, check + "/sdist.log")]
    steps += env_checks(release, sdist_env)
    steps += new_env(release, wheel_env) + [
        Run([wheel_env + "/bin/python"] + PIP_PINNED + ["-r", numpy_txt]),
        Run([wheel_env + "/bin/python"] + PIP + ["-q", "--no-deps", the_wheel(release)]),
        Call("no warnings in %s/build.log" % release.dist_build, no_warnings, release.dist_build + "/build.log")]
    steps += env_checks(release, wheel_env)
    for path, kind, pinned in pins:
        steps += numpy_steps(release, path, kind, pinned)
    return steps


def write_numpy_pin(requirements, output):
    with open(os.path.join(ROOT, requirements)) as pins:
        lines = [line for line in pins if line.startswith("numpy==")]
    with open(os.path.join(ROOT, output), "w") as out:
        out.writelines(lines)


def check_source_steps(release):
    top = "build/distcheck-source"
    unpacked = "%s/tellusyn-%s" % (top, release.version)
    tested = "%s/tests/tellusyn-%s" % (top, release.version)
    return [
        Call("rm -rf %s && mkdir -p %s/tests" % (top, top), fresh_folder, top, "tests"),
        Run([release.python, "tools/readme_blocks.py", top + "/readme"] + documentation()),
        Run(["tar", "-xzf", release.sdist, "-C", top]),
        Call("cp %s/readme/* %s" % (top, unpacked), copy_all, top + "/readme", unpacked),
        Run(["bash", "-eu", "link-objects.sh"], cwd=unpacked, stdout="field.got", errors="link.log", show="link.log"),
        Call("no warnings in %s/link.log" % unpacked, no_warnings, unpacked + "/link.log"),
        Run(["diff", "field.out", "field.got"], cwd=unpacked),
        Call("no relative links in %s's PKG-INFO" % release.sdist, no_relative_links, release.sdist,
             "tellusyn-%s/PKG-INFO" % release.version),
        Run(["tar", "-xzf", release.sdist, "-C", top + "/tests"]),
        Run(["make", "--no-print-directory", "-C", tested, "test-python", "PYTHON=" + release.sdist_pyver]),
    ]


COMMANDS = {
    "sdist": sdist_steps,
    "wheel": wheel_steps,
    "check-python": lambda release: check_python_steps(release, numpy_pins(release)),
    "check-source": check_source_steps,
}


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="release.py", description="The release steps of make dist and make distcheck, for the "
        "interpreter that runs this script.",
        epilog="examples (the Makefile runs them, from the top of the tree):\n"
               "  .venv-3.13/bin/python tools/release.py wheel\n"
               "  python2.7 tools/release.py check-source 3.13\n"
               "  python3.13 tools/release.py --dry-run check-python",
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dry-run", action="store_true", help="print the steps; run none")
    parser.add_argument("command", choices=sorted(COMMANDS))
    parser.add_argument("sdist_pyver", metavar="SDIST_X.Y", nargs="?", type=python_version,
                        help="check-source: the Python the unpacked source distribution's tests run on")
    args = parser.parse_args(argv)
    if (args.command == "check-source") != (args.sdist_pyver is not None):
        parser.error("SDIST_X.Y is given to check-source, and to it alone")
    return args


def python_version(text):
    if not re.match(r"^\d+\.\d+$", text):
        raise argparse.ArgumentTypeError("%r is not a version X.Y" % text)
    return text


def main(argv):
    args = parse_args(argv)
    release = Release(sys.executable, "%d.%d" % sys.version_info[:2], tellusyn_version(), args.sdist_pyver)
    try:
        for step in COMMANDS[args.command](release):
            print(step)
            if not args.dry_run:
                step()
    except Failed as failure:
        print("release.py: %s" % failure)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
