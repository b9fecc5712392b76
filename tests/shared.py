"""What the tests of the tellusyn module share: the names of igrf12syn's
arguments and the message of each one's failed conversion, arguments of a
plain call, the pool of Python objects the fuzzers draw arguments from, and
commands and fresh interpreters run to their end."""
import io
import os
import subprocess
import sys
import types

import numpy

import native
from hostpython import buffer_type, long_int, text_type, xrange_type

# igrf12syn's arguments in order, and what it raises where one fails to
# convert.
NAMES = ("isv", "date", "itype", "alt", "colat", "elong")
MESSAGES = {
    "isv": "tellusyn.igrf12syn() 1st argument (isv) can't be converted to int",
    "date": "tellusyn.igrf12syn() 2nd argument (date) can't be converted to double",
    "itype": "tellusyn.igrf12syn() 3rd argument (itype) can't be converted to int",
    "alt": "tellusyn.igrf12syn() 4th argument (alt) can't be converted to double",
    "colat": "tellusyn.igrf12syn() 5th argument (colat) can't be converted to double",
    "elong": "tellusyn.igrf12syn() 6th argument (elong) can't be converted to double",
}
# Six arguments that convert plainly, of a call that prints nothing.
GOOD_ARGS = (0, 2015.0, 1, 0.0, 45.0, 10.0)


def generator(name):
    """The generator model/gen/NAME.py as a module, imported from its file
    without putting model/gen/ on sys.path (which the tests' fresh interpreters
    take theirs from)."""
    return module_from(os.path.join(native.GENERATORS, name + ".py"), name)


def documentation():
    """The paths of the documentation's pages: README.md, then docs/*.md
    sorted, as make distcheck gives them to tools/readme_blocks.py."""
    docs = os.path.join(native.ROOT, "docs")
    pages = sorted(name for name in os.listdir(docs) if name.endswith(".md"))
    return [os.path.join(native.ROOT, "README.md")] + [os.path.join(docs, name) for name in pages]


def documented_blocks():
    """{NAME: text} of the documentation's code blocks marked
    <!-- file: NAME -->, as tools/readme_blocks.py writes them for make
    distcheck."""
    tool = module_from(os.path.join(native.ROOT, "tools", "readme_blocks.py"), "readme_blocks")
    return tool.documented(documentation())


def documented_example(tmpdir, name):
    """(exit status, standard output, standard error) of the documentation's
    example NAME.py, run by a fresh interpreter that finds the modules
    under test, and the output the documentation gives it (NAME.out)."""
    blocks = documented_blocks()
    script = os.path.join(str(tmpdir), name + ".py")
    with io.open(script, "w", encoding="utf-8") as stream:
        stream.write(blocks[name + ".py"])
    folders = [native.LIBRARY_FOLDER, os.path.join(native.ROOT, "module")]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(folders))
    status, out, err = completed([sys.executable, script], env=env)
    return status, out.decode("utf-8"), err.decode("utf-8"), blocks[name + ".out"]


def module_from(path, name):
    """The Python file at path as a module, imported from it."""
    if sys.version_info[0] < 3:
        import imp
        return imp.load_source(name, path)
    import importlib.util
    found = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def self_containing():
    """A list that holds itself."""
    items = []
    items.append(items)
    return items


# The fuzzers' pool, and how long they run: TELLUSYN_FUZZ_SECONDS (default
# 2; make fuzz runs longer).
SECONDS = float(os.environ.get("TELLUSYN_FUZZ_SECONDS", "2"))
EXCEPTIONS = [ValueError, TypeError, IndexError, ZeroDivisionError, AttributeError,
              KeyboardInterrupt, MemoryError, RuntimeError, SystemExit, StopIteration,
              OverflowError, LookupError, Exception]


class StrSub(str):
    pass


class UnicodeSub(text_type):
    pass


class ComplexSub(complex):
    pass


class RaisingReal(complex):
    @property
    def real(self):
        raise ValueError("no real part")


class SelfReal(complex):
    @property
    def real(self):
        return self


def hostile(rng):
    """An object whose conversions raise, or return the wrong type."""
    exception = rng.choice(EXCEPTIONS)
    wrong = rng.choice([None, "1.5", [1.0], object(), 3j, exception])

    def fail(self, *args):
        if rng.random() < 0.5:
            raise exception("from a hostile object")
        return wrong
    names = rng.sample(["__float__", "__int__", "__len__", "__getitem__", "__trunc__",
                        "__long__", "__index__", "__complex__"], rng.randint(1, 4))
    base = rng.choice([object, list, float, int, str])
    cls = type("Hostile", (base,), dict((name, fail) for name in names))
    try:
        return cls()
    except BaseException:
        return cls.__new__(cls)


def nested(rng, depth):
    value = rng.choice([2015.0, "1.5", None, [], 7])
    for _ in range(depth):
        value = rng.choice([[value], (value,), [value, None]])
    return value


def pool(rng):
    """A random argument from the pool of kinds."""
    kind = rng.randrange(14)
    if kind == 0:
        return rng.choice([None, True, False])
    if kind == 1:
        return rng.choice([0, 1, 2, -1, 2 ** 31, -2 ** 31 - 1, 2 ** 63, -2 ** 63 - 1,
                           2 ** 64 + 1, 10 ** 40, -(10 ** 300), long_int(rng.randint(-99, 99))])
    if kind == 2:
        return rng.choice([0.0, -0.0, 90.0, 2015.0, 1e308, -1e308, 5e-324, float("nan"),
                           float("inf"), float("-inf"), rng.uniform(-1e4, 1e4)])
    if kind == 3:
        return rng.choice(["2015.5", "1", " 7 ", "nan", "-inf", "abc", "", "1e999", u"2015",
                           u"\u0661\u0662", u"x", StrSub("12"), UnicodeSub(u"3.5"), "0x10"])
    if kind == 4:
        return nested(rng, rng.choice([0, 1, 2, 5, 50, 5000]))
    if kind == 5:
        return rng.choice([[], (), [[]], self_containing(), [None, 1]])
    if kind == 6:
        return hostile(rng)
    if kind == 7:
        return rng.choice([1j, 2015 + 0j, complex("nan"), ComplexSub(3, 4), RaisingReal(1, 2),
                           SelfReal(1, 2)])
    if kind == 8:
        return rng.choice([numpy.float64(2015.5), numpy.int32(2), numpy.int64(-1),
                           numpy.bool_(True), numpy.float32("nan"), numpy.complex128(1j)])
    if kind == 9:
        shape = tuple(rng.randint(0, 3) for _ in range(rng.randint(0, 3)))
        dtype = rng.choice([float, int, complex, object, bool, "S3"])
        return numpy.zeros(shape, dtype=dtype)
    if kind == 10:
        return rng.choice([bytearray(b"2015"), bytearray(), memoryview(b"12"), buffer_type(b"3")])
    if kind == 11:
        return rng.choice([{}, {0: 2015.0}, set([1]), frozenset()])
    if kind == 12:
        return rng.choice([sys, types, int, float, type, object, Exception, len])
    return rng.choice([object(), Ellipsis, NotImplemented, slice(1), xrange_type(3), iter([1])])


# Commands, and fresh interpreters of this one, run to their end.
def completed(command, **options):
    """(exit status, standard output, standard error) of a command run to
    its end; the options go to subprocess.Popen, and standard output and
    error are pipes unless they say otherwise."""
    streams = dict(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    streams.update(options)
    process = subprocess.Popen(command, **streams)
    out, err = process.communicate()
    return process.returncode, out, err


def buffered_environment():
    """This process's environment without PYTHONUNBUFFERED: a fresh
    interpreter's sys.stdout buffered as it is by default, in blocks to a
    pipe, by line to a terminal."""
    return dict((k, v) for k, v in os.environ.items() if k != "PYTHONUNBUFFERED")


BETWEEN_MARKS = """
import sys
sys.path.insert(0, %r)
import native
for name, date in %r:
    print('<')
    sys.stdout.flush()   # Python 3's own buffer, above the routine's C stdout
    native.caller(native.routine(name=name + 'syn_'))(0, float(date), 1, 0.0, 45.0, 10.0)
    print('>')
"""


def between_marks(calls):
    """The standard output of a fresh interpreter that calls a native
    routine at (0, date, 1, 0.0, 45.0, 10.0) for each (generation, date as
    text) of calls, each call between a line "<" and a line ">" it prints;
    its sys.stdout buffered as it is by default."""
    return subprocess.check_output([sys.executable, "-c", BETWEEN_MARKS % (native.TESTS, calls)],
                                   env=buffered_environment())
