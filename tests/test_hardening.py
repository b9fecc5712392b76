"""Reference counts, threads, a closed or full standard output, and native
callers of the routine in C and C++."""
import gc
import os
import pty
import subprocess
import sys
import threading

import pytest

import native
import tellusyn
from hostpython import fresh, vectorcall_entry
from native import INCLUDE, MODEL_SOURCES
from shared import GOOD_ARGS, NAMES, buffered_environment, completed

DATE, ISV = 1, 0


class Holder(object):
    """Hands out one held object from each conversion hook, so that its
    reference count shows whether the converter released it."""

    def __init__(self, held):
        self.held = held


class FloatHook(Holder):
    def __float__(self):
        return self.held


class IntHook(Holder):
    def __int__(self):
        return self.held


class ItemHook(Holder):
    def __len__(self):
        return 1

    def __getitem__(self, index):
        if index:
            raise IndexError(index)
        return self.held


class RealHook(complex):
    held = None

    @property
    def real(self):
        return self.held


class FloatSub(float):
    pass


class BadFloat(object):
    def __float__(self):
        raise ValueError("no")


def real_hook(held):
    hook = RealHook(1, 2)
    hook.held = held
    return hook


# (argument index, object given, object held by it or None): every path of
# both converters, successes and failures.
PATHS = [
    (DATE, 2015.0, None), (DATE, FloatSub(2015.0), None), (DATE, 2015, None),
    (DATE, "2015.5", None), (DATE, None, None), (DATE, "abc", None), (DATE, [], None),
    (DATE, FloatHook(FloatSub(2015.0)), "held"), (DATE, FloatHook("wrong"), "held"),
    (DATE, ItemHook(2015.0), "held"), (DATE, ItemHook(None), "held"),
    (DATE, ItemHook(BadFloat()), "held"), (DATE, real_hook(2015.0), "held"),
    (DATE, real_hook("bad"), "held"), (DATE, 2015 + 1j, None),
    (ISV, 1, None), (ISV, True, None), (ISV, 2 ** 70, None), (ISV, 1.5, None), (ISV, "1", None),
    (ISV, "x", None), (ISV, float("nan"), None), (ISV, IntHook(2 ** 80), "held"),
    (ISV, IntHook(1.5), "held"), (ISV, ItemHook(1), "held"), (ISV, ItemHook([]), "held"),
    (ISV, real_hook(1.0), "held"),
]


# Python 3 warns of a __float__ that returns a float subclass, as some hooks
# here do on purpose.
@pytest.mark.filterwarnings("ignore::DeprecationWarning")
@pytest.mark.parametrize("index, given, held", PATHS)
def test_converters_release_every_reference(index, given, held, capfd):
    args = list(GOOD_ARGS)
    args[index] = given
    watched = [given] + ([given.held] if held else [])

    def call():
        try:
            tellusyn.igrf12syn(*args)
        except Exception:
            pass
    call()   # warm caches of the host, such as interned strings
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(500):
        call()
    assert [sys.getrefcount(o) for o in watched] == before
    capfd.readouterr()


# Each way of passing the six arguments: position and keywords spelled out
# in code, unpacked, by names made at run time, and (Python 3) through the
# vectorcall entry with a tuple of names of the test's own.
OWN_NAMES = tuple(fresh(name) for name in NAMES)
CALLS = [
    ("positional", lambda f, a: f(a[0], a[1], a[2], a[3], a[4], a[5])),
    ("keywords", lambda f, a: f(isv=a[0], date=a[1], itype=a[2], alt=a[3], colat=a[4], elong=a[5])),
    ("mixed", lambda f, a: f(a[0], a[1], a[2], elong=a[5], alt=a[3], colat=a[4])),
    ("unpacked", lambda f, a: f(*a)),
    ("names made at run time", lambda f, a: f(**dict(zip(OWN_NAMES, a)))),
    ("vectorcall entry, positional", lambda f, a: vectorcall_entry(f)(tuple(a), 6, None)),
    ("vectorcall entry, keywords", lambda f, a: vectorcall_entry(f)(tuple(a), 0, NAMES)),
    ("vectorcall entry, own names", lambda f, a: vectorcall_entry(f)(tuple(a), 0, OWN_NAMES)),
    ("vectorcall entry, mixed", lambda f, a: vectorcall_entry(f)(tuple(a), 2, NAMES[2:])),
]
# Plain arguments, one that a conversion hook hands a value for, one that
# fails to convert.  The ints are beyond those the host shares.
ARGUMENTS = [
    [2 ** 32, FloatSub(2015.0), 2 ** 32 + 1, 6371.2, 45.0, 10.0],
    [2 ** 32, FloatHook(FloatSub(2015.0)), IntHook(2 ** 32 + 1), 0.0, 45.0, 10.0],
    [2 ** 32, "abc", 2 ** 32 + 1, 0.0, 45.0, 10.0],
]


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
@pytest.mark.parametrize("name, call", CALLS)
def test_every_call_releases_every_reference(name, call, capfd):
    if name.startswith("vectorcall") and vectorcall_entry(tellusyn.igrf12syn) is None:
        pytest.skip("Python 2 calls every object through tp_call")
    for args in ARGUMENTS:
        watched = (args + [a.held for a in args if isinstance(a, Holder)]
                   + list(NAMES) + list(OWN_NAMES) + [NAMES, OWN_NAMES])

        def attempt():
            try:
                call(tellusyn.igrf12syn, args)
            except ValueError:
                pass
        attempt()   # warm caches of the host
        gc.collect()   # no garbage of earlier tests freed while counting
        before = [sys.getrefcount(o) for o in watched]
        for _ in range(500):
            attempt()
        assert [sys.getrefcount(o) for o in watched] == before, (name, args)
    capfd.readouterr()


def in_threads(worker, count):
    """worker(t) for each t below count, each in a thread of its own, all
    at once; returns when every thread has ended."""
    threads = [threading.Thread(target=worker, args=(t,)) for t in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def test_threads_agree_with_serial_calls():
    points = [(isv, 1900.0 + 1.25 * i, 1 + (i % 2), 6371.2 + i if i % 2 else float(i), i % 181, 3.7 * i)
              for i in range(96) for isv in (0, 1)]
    serial = [native.bits(tellusyn.igrf12syn(*p)) for p in points]
    results, errors = {}, []

    def worker(t):
        try:
            for _ in range(20):
                results[t] = [native.bits(tellusyn.igrf12syn(*p)) for p in points]
        except Exception as error:   # reported below, in the main thread
            errors.append(error)
    in_threads(worker, 6)
    assert errors == [] and all(results[t] == serial for t in range(6))


def test_native_calls_from_threads_agree():
    """The routine itself, called through ctypes (which releases the GIL)."""
    points = [(0, 1950.0 + i, 1, 10.0 * i, 1.5 * i, 2.5 * i) for i in range(60)]
    serial = [native.bits(native.caller(native.routine())(*p)) for p in points]
    results = {}

    def worker(t):
        call = native.caller(native.routine())
        results[t] = [native.bits(call(*p)) for _ in range(30) for p in points][-len(points):]
    in_threads(worker, 6)
    assert all(results[t] == serial for t in range(6))


MESSAGES_WITH_BROKEN_STDOUT = """
import os, sys
sys.path.insert(0, %r)
import tellusyn
if sys.argv[1] == 'closed':
    os.close(1)
for date in (1899.0, 2022.0, float('nan')) * 1000:
    tellusyn.igrf12syn(0, date, 1, 0.0, 45.0, 10.0)
sys.stderr.write('still running\\n')
"""


@pytest.mark.parametrize("stdout", ["closed", "/dev/full"])
def test_messages_survive_a_broken_stdout(stdout):
    target = open("/dev/full", "w") if stdout == "/dev/full" else None
    status, _, err = completed([sys.executable, "-c", MESSAGES_WITH_BROKEN_STDOUT % native.LIBRARY_FOLDER,
                                stdout], stdout=target)
    assert (status, err) == (0, b"still running\n")


PRINTS_AROUND_MESSAGES = """
import sys
sys.path.insert(0, %r)
import tellusyn
for date in (2030.0, 2022.0, 2015.0, float('nan')):
    print('<%%s>' %% date)
    tellusyn.igrf12syn(0, date, 1, 0.0, 45.0, 10.0)
print('end')
"""
IN_ORDER = (b"<2030.0>\n" + native.REFUSAL % b" 2030.000" + b"<2022.0>\n"
            + native.WARNING % b" 2022.000"
            + b"<2015.0>\n<nan>\n" + native.REFUSAL % b"      NaN" + b"end\n")


def read_terminal(master):
    """All a program wrote to the terminal whose master side is given."""
    out = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:   # the other side closed
            return out
        if not chunk:
            return out
        out += chunk


@pytest.mark.parametrize("stdout", ["pipe", "terminal"])
def test_messages_come_in_order_with_print(stdout):
    command = [sys.executable, "-c", PRINTS_AROUND_MESSAGES % native.LIBRARY_FOLDER]
    # sys.stdout buffered as it is by default: in blocks to a pipe, by line
    # to a terminal.
    env = buffered_environment()
    if stdout == "pipe":
        out = subprocess.check_output(command, env=env)
    else:
        master, slave = pty.openpty()
        process = subprocess.Popen(command, stdout=slave, env=env)
        os.close(slave)
        out = read_terminal(master).replace(b"\r\n", b"\n")
        os.close(master)
        assert process.wait() == 0
    assert out == IN_ORDER


CALLER = r"""
#include <stdio.h>
#include "igrf12.h"

int main(void)
{
    int32_t isv = 1, itype = 1;
    double date = 2003.25, alt = 120.0, colat = 40.0, elong = -75.5, x, y, z, f;
    igrf12syn_(&isv, &date, &itype, &alt, &colat, &elong, &x, &y, &z, &f);
    printf("%a %a %a %a\n", x, y, z, f);
    return 0;
}
"""


@pytest.fixture(scope="module")
def model_objects(tmpdir_factory):
    """The field model compiled to object files, once."""
    directory = tmpdir_factory.mktemp("model")
    objects = []
    for source in MODEL_SOURCES:
        objects.append(str(directory.join(os.path.basename(source) + ".o")))
        subprocess.check_call(["g++", "-O0", "-ffp-contract=off", "-c", "-o", objects[-1], source])
    return objects


@pytest.mark.parametrize("compiler, source", [("gcc", "caller.c"), ("g++", "caller.cpp")])
def test_header_serves_c_and_cxx_callers(tmpdir, model_objects, compiler, source):
    program = tmpdir.join(source)
    program.write(CALLER)
    subprocess.check_call([compiler, "-Wall", "-Werror", "-I", INCLUDE, "-c", "-o",
                           str(tmpdir.join("main.o")), str(program)])
    executable = str(tmpdir.join("caller"))
    # linked as docs/native-callers.md links them: a C caller by gcc, with
    # no C++ runtime, which the model's objects must not need
    subprocess.check_call([compiler, "-o", executable, str(tmpdir.join("main.o"))] + model_objects + ["-lm"])
    printed = subprocess.check_output([executable]).split()
    expected = tellusyn.igrf12syn(1, 2003.25, 1, 120.0, 40.0, -75.5)
    assert [float.fromhex(v.decode()) for v in printed] == list(expected)
