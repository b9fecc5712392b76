"""Checks an installed tellusyn from outside the source tree: where it and
tellusyn_array were imported from, one call's exact bits through each and
those of tellusyn_array at broadcast, cast points written to out=, the
symbols their shared objects export, that they neither link libpython nor
record a library search path, and that the routines' headers were installed
with them.

    python tools/check_install.py INCLUDE    (INCLUDE: the source's include/ folder)

Run with the environment's interpreter, in a folder that holds no tellusyn.
"""
from __future__ import print_function

import os
import subprocess
import sys
import sysconfig

import numpy
import tellusyn
import tellusyn_array
import _tellusyn_array

# float.hex of x, y, z, f for igrf12syn(0, 2015.0, 1, 0.0, 30.0, 123.4).
CALL = (0, 2015.0, 1, 0.0, 30.0, 123.4)
BITS = ("0x1.b7dc301204a23p+13", "-0x1.bad559aaa7959p+11",
        "0x1.c8ad90661f093p+15", "0x1.d68ba8d76990ep+15")

# The functions and data of the f2py runtime built into the module, as each
# NumPy's fortranobject.c defines them.
F2PY_RUNTIME_1_16 = set([
    "F2PyCapsule_AsVoidPtr", "F2PyCapsule_Check", "F2PyCapsule_FromVoidPtr",
    "F2PyDict_SetItemString", "PyFortranObject_New", "PyFortranObject_NewAsAttr",
    "PyFortran_Type", "array_from_pyobj", "copy_ND_array",
])
F2PY_RUNTIME = F2PY_RUNTIME_1_16 | set([
    "F2PyGetThreadLocalCallbackPtr", "F2PySwapThreadLocalCallbackPtr",
    "f2py_describe", "f2py_size_impl", "ndarray_from_pyobj",
])


def output(*command):
    return subprocess.check_output(command).decode()


def array_problems():
    """The points of a broadcast of dates by float32 colatitudes, on two
    threads, into out=, against igrf12syn at each point."""
    dates = numpy.array([1950.5, 2015.0, 2019.75])
    colats = numpy.array([[30.0], [95.5]], dtype=numpy.float32)
    out = tuple(numpy.zeros((2, 3)) for _ in range(4))
    tellusyn_array.field(dates, 0.0, colats, 123.4, model="igrf12", threads=2, out=out)
    problems = []
    for i in range(2):
        for j in range(3):
            want = tellusyn.igrf12syn(0, float(dates[j]), 1, 0.0, float(colats[i, 0]), 123.4)
            got = tuple(float(component[i, j]) for component in out)
            if [float.hex(v) for v in got] != [float.hex(v) for v in want]:
                problems.append("tellusyn_array.field at %r, %r gave %r, not %r"
                                % (dates[j], colats[i, 0], got, want))
    return problems


def main(include):
    problems = []
    module = os.path.realpath(tellusyn.__file__)
    for imported in (tellusyn, tellusyn_array, _tellusyn_array):
        path = os.path.realpath(imported.__file__)
        if not path.startswith(os.path.realpath(sys.prefix) + os.sep):
            problems.append("imported from %s, not from the environment %s" % (path, sys.prefix))

    bits = tuple(float.hex(v) for v in tellusyn.igrf12syn(*CALL))
    if bits != BITS:
        problems.append("igrf12syn%r gave %s" % (CALL, " ".join(bits)))
    bits = tuple(float.hex(v) for v in tellusyn_array.field(*CALL[1:2] + CALL[3:], model="igrf12"))
    if bits != BITS:
        problems.append("tellusyn_array.field gave %s" % " ".join(bits))
    problems.extend(array_problems())

    init = "PyInit_tellusyn" if sys.version_info[0] >= 3 else "inittellusyn"
    runtime = F2PY_RUNTIME_1_16 if numpy.__version__.startswith("1.16.") else F2PY_RUNTIME
    wanted = set([init, "igrf12syn_", "igrf13syn_", "igrf14syn_", "tellusyn_set_path_for_tests"]) | runtime
    exported = set(line.split()[-1] for line in output("nm", "-D", "--defined-only", module).splitlines())
    if exported != wanted:
        problems.append("exports, beyond those wanted: %s; wanted, not exported: %s"
                        % (sorted(exported - wanted), sorted(wanted - exported)))

    array_module = os.path.realpath(_tellusyn_array.__file__)
    init = "PyInit__tellusyn_array" if sys.version_info[0] >= 3 else "init_tellusyn_array"
    exported = set(line.split()[-1]
                   for line in output("nm", "-D", "--defined-only", array_module).splitlines())
    if exported != set([init]):
        problems.append("%s exports %s, not %s alone" % (array_module, sorted(exported), init))

    for shared in (module, array_module):
        dynamic = output("readelf", "-d", shared)
        for word in ("libpython", "RPATH", "RUNPATH"):
            if word in dynamic:
                problems.append("dynamic section of %s names %s" % (shared, word))

    for header in ("igrf.h", "igrf12.h"):
        installed = os.path.join(sysconfig.get_path("data"), "include", "tellusyn", header)
        source = os.path.join(include, header)
        if not os.path.isfile(installed) or open(installed, "rb").read() != open(source, "rb").read():
            problems.append("%s is not the source's %s" % (installed, header))

    for problem in problems:
        print("check_install.py: %s" % problem, file=sys.stderr)
    print("%s: %s" % (module, "bad" if problems else "good"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
