"""make bench: the cost of igrf12syn, natively and from Python, side by side.

1. The native routines of the three generations side by side, against the
   plain transcription, four kinds of input, for each SIMD path of the
   model that the processor runs (each taken through TELLUSYN_SIMD_PATH,
   model/dispatch.cpp): ns per call, the clock each ran at (processors that lower
   their clock for wide vector arithmetic run the SIMD paths slower than
   the scalar transcription), and callgrind's instructions per call where
   valgrind is present (not for the AVX-512F path, which valgrind cannot
   run).
2. The Python call, positional and by keyword, against the floor: a minimal
   extension function with the same parser and conversions that does
   nothing else.  The wrapper's overhead is (call - native) / floor, in ns
   and, where valgrind is present, in instructions.
3. Many points: tellusyn_array.field on 10^6 points (one date for all, and
   each point its own date), for each generation: ns per point on one
   thread, against the scalar native routine and the transcription on the
   same points (timed from C); on every core, and the scaling; a Python
   loop over tellusyn.igrf12syn on the same points; and the peak memory of
   a call on 10^7 points against its inputs and outputs.  Every core
   (cores_bench.py, after the grids): field on 10^6 random points and on
   the 0.5-degree grid of three models, every core against one thread, per
   core (the goal: 0.75 or more), the serial part of a call and the bound
   it sets, processor times and the load average.
4. Layouts: tellusyn_array.field on a (3, 180, 360) grid and a (10^6,)
   vector, ns per point on one thread and on every core, into new outputs,
   into out= of separate arrays, and into out= whose x lies over the
   colatitudes shifted by one element (which field copies first); against
   the ufunc behind it called once, on one thread.
5. The World Magnetic Models: WMM2025 and WMMHR2025 per point beside
   IGRF-14 on the same points, WMMHR2025 against its plain transcription
   (on each SIMD path) and on every core, and load_model of their files.
6. Elements and times: tellusyn_array.elements on 10^6 points (times as
   datetime64[ns]) against field on the same points (decimal years), one
   thread, for IGRF-14 and WMM2025; decimal_year of 10^6 datetime64[ns]
   and of ISO 8601 text, per value.
7. Uncertainties and zones: tellusyn_array.elements with uncertainty=True,
   zones=True against plain elements on 10^6 WMM2025 points, timed in
   turn, on one thread and on every core (the goal: 1.10 or less); and the
   peak memory (ru_maxrss) of a fresh process that makes one such call on
   3,000,000 WMM2025 points, and of one on 50,000 WMMHR2025 points (the
   goal: 1 GB or less each).
8. The poles (poles_bench.py): tellusyn_array.poles of 1,000 dates over
   the model's range against field on 2,000 points, each its own date, one
   thread, as a ratio of times (the goal: 1 or less), for IGRF-14 and
   WMM2025, and the field points the dip poles take per date.
9. The command-line tool: tellusyn-field (python -m tellusyn_array) on a
   CSV file of 10^6 points (ISO 8601 times, IGRF-14), end to end, from the
   start of the process to its end, the output written to a file: lines
   per second on every core (the goal: 300,000 or more), and on one
   process (--threads 1); and on one process, a realistic track (times to
   the millisecond, a third in UTC with Z, two thirds with offsets) against
   the same track all with Z, as a ratio of speeds (the goal: 0.8 or more).
10. Field lines: trace of 20,000 lines (from 300 km, latitudes 20 to 70),
   a line against one field point on one thread (the goal: 600 or fewer),
   and on every core against one thread, per core (the goal: 0.75 or
   more); the mean count of field evaluations per line.

Usage: bench.py NATIVE_BENCH TRANSCRIBED WMM_TRANSCRIBED
"""
from __future__ import division, print_function

import ctypes
import os
import random
import re
import subprocess
import sys
import tempfile
import timeit
import warnings

import benchfloor
import numpy
import poles_bench
import tellusyn
import tellusyn_array
from timing import best_seconds

INPUTS = ["degree 13, geodetic", "degree 13, geocentric",
         "degree 10, geodetic", "degree 10, geocentric"]
NAMES = ("isv", "date", "itype", "alt", "colat", "elong")


def have_valgrind():
    return any(os.access(os.path.join(d, "valgrind"), os.X_OK)
               for d in os.environ.get("PATH", "").split(os.pathsep))


# Counts repeat from run to run only with one hash seed and without the
# worker threads NumPy's linear-algebra library starts at import (their
# waiting is counted too).
QUIET = dict(os.environ, PYTHONHASHSEED="0", OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")


def callgrind_total(command, toggles=(), env=QUIET):
    """callgrind's instruction count for a command, inside the toggled
    functions only if any are named."""
    handle, out = tempfile.mkstemp(prefix="callgrind.")
    os.close(handle)
    try:
        subprocess.check_call(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out]
                              + ["--toggle-collect=" + t for t in toggles] + command,
                              stdout=open(os.devnull, "w"), stderr=subprocess.STDOUT, env=env)
        with open(out) as profile:
            return int(re.search(r"^(?:totals|summary):\s*(\d+)", profile.read(), re.M).group(1))
    finally:
        os.remove(out)


# The SIMD paths of the model, the widest first, with the processor flag
# each needs.
SIMD_PATHS = [("avx512", "avx512f"), ("avx2", "avx2"), ("pair", None)]
ROUTINES = ["igrf12", "igrf13", "igrf14"]
IGRF_MODELS = [m for m in tellusyn_array.MODELS if m.startswith("igrf")]


def cpu_flags():
    try:
        with open("/proc/cpuinfo") as info:
            return set(re.search(r"^flags\s*:(.*)$", info.read(), re.M).group(1).split())
    except (IOError, AttributeError):
        return set()


def on_path(path, env=os.environ):
    return dict(env, TELLUSYN_SIMD_PATH=path)


def native(native_bench):
    print("== native routines, ns per call, on each SIMD path (TELLUSYN_SIMD_PATH)")
    print("   (best of 81 alternating rounds; medians over the rounds of the ratio of each")
    print("   generation's time to the transcription's, of the clock igrf12syn_ ran at over")
    print("   the transcription's, probed right after each by a chain of dependent additions,")
    print("   and of the ratio of cycles: times at equal clocks)")
    flags = cpu_flags()
    for path, flag in SIMD_PATHS:
        print("-- %s" % path)
        sys.stdout.flush()
        if flag and flag not in flags:
            print("(this processor has no %s: not timed)" % flag)
            continue
        subprocess.check_call([native_bench], env=on_path(path))
    if not have_valgrind():
        print("(valgrind not found: no instruction counts)")
        return
    calls = 2000
    print("\n== native routines, callgrind instructions per call")
    print("%-8s %-24s %8s %8s %8s %14s %8s" % ("path", "inputs", "igrf12", "igrf13", "igrf14",
                                              "transcription", "12/tr"))
    plain = [callgrind_total([native_bench, "count", "transcribed", str(i), str(calls)],
                             ["igrf12syn_transcribed"]) / calls for i in range(len(INPUTS))]
    for path, flag in SIMD_PATHS:
        if path == "avx512":
            print("%-8s (not measured: valgrind runs no AVX-512 code, and under valgrind the"
                  " processor reports no avx512f, so the model takes the AVX2 path there:"
                  " its count is the avx2 row)" % path)
            continue
        if flag and flag not in flags:
            print("%-8s (this processor has no %s: not measured)" % (path, flag))
            continue
        for i, name in enumerate(INPUTS):
            counts = [callgrind_total([native_bench, "count", r, str(i), str(calls)], [r + "syn_"],
                                      on_path(path, QUIET)) / calls for r in ROUTINES]
            print("%-8s %-24s %8.0f %8.0f %8.0f %14.0f %8.3f"
                  % ((path, name) + tuple(counts) + (plain[i], counts[0] / plain[i])))


def best_ns(loop, calls, repeat=15):
    return min(timeit.repeat(loop, number=1, repeat=repeat)) * 1e9 / calls


def python_times():
    rng = random.Random(20150101)
    points = [(rng.choice((0, 0, 0, 1)), rng.uniform(1995.0, 2020.0), 1,
               rng.uniform(-0.5, 1000.0), rng.uniform(0.0, 180.0), rng.uniform(-180.0, 180.0))
              for _ in range(1000)]
    keywords = [dict(zip(NAMES, p)) for p in points]
    loops = {
        "positional": lambda f: (lambda: [f(*p) for p in points]),
        "by keyword": lambda f: (lambda: [f(**k) for k in keywords]),
    }
    address = ctypes.cast(ctypes.CDLL(tellusyn.__file__).igrf12syn_, ctypes.c_void_p).value
    native_ns = benchfloor.native_ns(address, points, 40)
    print("\n== Python call, ns per call (%d degree-13 geodetic points)" % len(points))
    print("native igrf12syn_ on the same points, from C: %.1f ns" % native_ns)
    print("%-12s %14s %10s %20s" % ("call", "igrf12syn", "floor", "(call-native)/floor"))
    for label in ("positional", "by keyword"):
        ours, least = [], []
        for _ in range(5):   # alternate, keep the best of each
            ours.append(best_ns(loops[label](tellusyn.igrf12syn), len(points)))
            least.append(best_ns(loops[label](benchfloor.call), len(points)))
        print("%-12s %11.1f ns %7.1f ns %20.3f"
              % (label, min(ours), min(least), (min(ours) - native_ns) / min(least)))


# One Python loop, run under callgrind: the body calls tellusyn, the floor,
# or nothing, with the same arguments.
# One Python loop, run under callgrind: the body calls tellusyn, the floor,
# or nothing, with the same arguments, by position or by keyword.
LOOP = """
import sys
sys.path[:0] = %r
import tellusyn, benchfloor
f = {'tellusyn': tellusyn.igrf12syn, 'floor': benchfloor.call, 'none': None}[sys.argv[1]]
keywords = sys.argv[2] == 'by keyword'
for i in range(%d):
    if f is None:
        (0, 2005.0, 1, 0.0, 30.0, 123.4)
    elif keywords:
        f(isv=0, date=2005.0, itype=1, alt=0.0, colat=30.0, elong=123.4)
    else:
        f(0, 2005.0, 1, 0.0, 30.0, 123.4)
"""


def python_instructions():
    calls = 40000
    script = [sys.executable, "-c", LOOP % (sys.path[:3], calls)]
    print("\n== Python call, callgrind instructions per call (2005.0, geodetic)")
    print("%-12s %10s %8s %8s %20s" % ("call", "igrf12syn", "native", "floor", "(call-native)/floor"))
    none = callgrind_total(script + ["none", "positional"])
    for form in ("positional", "by keyword"):
        ours = (callgrind_total(script + ["tellusyn", form]) - none) / calls
        floor = (callgrind_total(script + ["floor", form]) - none) / calls
        native_count = callgrind_total(script + ["tellusyn", form], ["igrf12syn_"]) / calls
        print("%-12s %10.0f %8.0f %8.0f %20.3f"
              % (form, ours, native_count, floor, (ours - native_count) / floor))


MANY = 10 ** 6
MEMORY_SCRIPT = """
import resource, sys
sys.path[:0] = %r
import numpy, tellusyn_array
n = 10 ** 7
rng = numpy.random.RandomState(1)
args = [rng.uniform(1995.0, 2020.0, n), rng.uniform(0.0, 1000.0, n), rng.uniform(0.0, 180.0, n),
        rng.uniform(-180.0, 180.0, n)]
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
out = tellusyn_array.field(*args)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
# kB over the inputs' own: what the outputs and the call took, against the outputs
sys.stdout.write("%%d %%d\\n" %% (peak - base, 4 * 8 * n // 1024))
"""


# One thread of field against the transcription, in a process of its own
# (whose first call chooses the path TELLUSYN_SIMD_PATH caps).
PATH_SCRIPT = """
import ctypes, sys, timeit
sys.path[:0] = %r
import benchfloor, numpy, tellusyn_array
rng = numpy.random.RandomState(20241101)
n = 10 ** 5
args = [rng.uniform(1995.0, 2020.0, n), rng.uniform(-0.5, 1000.0, n), rng.uniform(0.0, 180.0, n),
        rng.uniform(-180.0, 180.0, n)]
tellusyn_array.field(*args, threads=1)
one = min(timeit.repeat(lambda: tellusyn_array.field(*args, threads=1), number=1, repeat=5)) / n
points = [(0, d, 1, a, c, e) for d, a, c, e in zip(*[x[::10] for x in args])]
reference = ctypes.cast(ctypes.CDLL(%r).igrf14syn_transcribed, ctypes.c_void_p).value
sys.stdout.write("%%.6f" %% (one / (benchfloor.native_ns(reference, points, 3) * 1e-9)))
"""


def many_points(transcribed):
    """tellusyn_array.field on many points, against the routines on them."""
    cores = tellusyn_array._thread_count(None)
    rng = numpy.random.RandomState(20241101)
    alt, colat = rng.uniform(-0.5, 1000.0, MANY), rng.uniform(0.0, 180.0, MANY)
    elong = rng.uniform(-180.0, 180.0, MANY)
    dates = {"one date": numpy.full(MANY, 2012.5), "random dates": rng.uniform(1995.0, 2020.0, MANY)}
    sample = slice(0, MANY, 100)  # the routines from C, on every 100th point
    print("\n== many points: tellusyn_array.field, 10^6 degree-13 geodetic points, %d cores" % cores)
    print("   (ns per point, best of 3; scalar: igrf12syn_ from C on every 100th point;")
    print("   transcription likewise; loop: [tellusyn.igrf12syn(...) for ...] on them)")
    print("%-8s %-13s %9s %9s %9s %13s %8s %9s %9s %8s %8s"
          % ("model", "dates", "1 thread", "scalar", "transcr.", "1 thr/transcr", "cores",
             "scaling", "loop", "loop/1", "loop/all"))
    one_date = {}
    for model in IGRF_MODELS:
        for label, date in sorted(dates.items()):
            args = (date, alt, colat, elong)
            one = best_seconds(lambda: tellusyn_array.field(*args, model=model, threads=1), 3) / MANY
            every = best_seconds(lambda: tellusyn_array.field(*args, model=model), 3) / MANY
            points = [(0, d, 1, a, c, e) for d, a, c, e in zip(date[sample], alt[sample],
                                                                colat[sample], elong[sample])]
            address = ctypes.cast(getattr(ctypes.CDLL(tellusyn.__file__), model + "syn_"),
                                  ctypes.c_void_p).value
            scalar = benchfloor.native_ns(address, points, 5) * 1e-9
            reference = ctypes.cast(getattr(ctypes.CDLL(transcribed), model + "syn_transcribed"),
                                    ctypes.c_void_p).value
            plain = benchfloor.native_ns(reference, points, 3) * 1e-9
            loop = best_seconds(lambda: [tellusyn.igrf12syn(*p) for p in points], 3) / len(points)
            print("%-8s %-13s %6.1f ns %6.1f ns %6.1f ns %13.3f %5.1f ns %9.2f %6.1f ns %8.1f %8.1f"
                  % (model, label, one * 1e9, scalar * 1e9, plain * 1e9, one / plain, every * 1e9,
                     one / every, loop * 1e9, loop / one, loop / every))
            one_date.setdefault(model, one)
        print("%-8s random dates against one date, one thread: %.2f" % (model, one / one_date[model]))
    print("(scaling: the time on one thread over the time on all %d cores)" % cores)
    flags = cpu_flags()
    for path, flag in SIMD_PATHS[1:]:
        if flag and flag not in flags:
            continue
        script = PATH_SCRIPT % (sys.path[:3], transcribed)
        ratio = float(subprocess.check_output([sys.executable, "-c", script], env=on_path(path)))
        print("on the %s path: one thread, per point, against the transcription (IGRF-14, random"
              " dates, every 10th point): %.3f" % (path, ratio))
    script = MEMORY_SCRIPT % (sys.path[:3],)
    grown, outputs = map(int, subprocess.check_output([sys.executable, "-c", script]).split())
    print("peak memory of a call on 10^7 points, beyond its inputs: %.0f MB for %.0f MB of"
          " outputs: (inputs + outputs + that - outputs) / (inputs + outputs) = %.3f"
          % (grown / 1024.0, outputs / 1024.0, (2 * outputs + grown - outputs) / (2.0 * outputs)))


# One thread of WMMHR2025 against its transcription, in a process of its
# own (whose first call chooses the path TELLUSYN_SIMD_PATH caps).
WMM_PATH_SCRIPT = """
import sys
sys.path[:0] = %r
import bench
sys.stdout.write("%%.6f" %% bench.wmm_against_transcription(%r, 2000)[2])
"""


def wmm_transcription(library, coefficients):
    """A function (isv, date, itype, alt, colat, elong) -> (x, y, z, f):
    the plain transcription of a WMM's synthesis, through ctypes."""
    function = ctypes.CDLL(library).wmm_transcribed
    double_p, int_p = ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_int32)
    function.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_double] + [double_p] * 4 + [
        int_p, double_p, int_p, double_p, double_p, double_p] + [double_p] * 4
    held = [numpy.ascontiguousarray(a, dtype=numpy.float64)
            for a in (coefficients.g, coefficients.h, coefficients.gdot, coefficients.hdot)]
    arrays = [a.ctypes.data_as(double_p) for a in held]
    cells = [ctypes.c_int32(0), ctypes.c_double(), ctypes.c_int32(1), ctypes.c_double(),
             ctypes.c_double(), ctypes.c_double()] + [ctypes.c_double() for _ in range(4)]
    refs = [ctypes.byref(c) for c in cells]

    def call(isv, date, itype, alt, colat, elong):
        for cell, value in zip(cells, (isv, date, itype, alt, colat, elong)):
            cell.value = value
        function(coefficients.degree, coefficients.sv_degree, coefficients.epoch,
                 *(arrays + refs))
        return tuple(c.value for c in cells[6:])
    call.held = held   # the arrays the pointers point into
    return call


def wmm_points(n, seed=20250101):
    rng = numpy.random.RandomState(seed)
    return (rng.uniform(2025.0, 2030.0, n), rng.uniform(-0.5, 1000.0, n),
            rng.uniform(0.0, 180.0, n), rng.uniform(-180.0, 180.0, n))


def wmm_against_transcription(library, n):
    """Seconds per point of WMMHR2025 on one thread and of its
    transcription (from Python through ctypes, whose call costs under 1%
    of a point's synthesis at degree 133) on n random points, and their
    ratio."""
    import _tellusyn_files as _files
    transcription = wmm_transcription(library, _files.read_coefficients(
        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "WMMHR2025.COF")))
    args = wmm_points(n)
    one = best_seconds(lambda: tellusyn_array.field(*args, model="wmmhr2025", threads=1), 3) / n
    rows = list(zip(*args))[:n // 10]
    plain = best_seconds(lambda: [transcription(0, d, 1, a, c, e) for d, a, c, e in rows], 2) / len(rows)
    return one, plain, one / plain


def world_magnetic_models(library):
    """WMM2025 and WMMHR2025 beside IGRF-14, against the transcription, on
    every core, and load_model of their files."""
    cores = tellusyn_array._thread_count(None)
    print("\n== the World Magnetic Models: tellusyn_array.field, geodetic points, dates 2025-2030")
    print("   (ns per point, best of 3; one date for all points, or each its own)")
    print("%-10s %-13s %12s %12s %11s" % ("model", "dates", "1 thread", "IGRF-14", "/IGRF-14"))
    args = wmm_points(MANY)
    for model, n in (("wmm2025", MANY), ("wmmhr2025", MANY // 50)):
        for label in ("one date", "random dates"):
            date = numpy.full(n, 2027.5) if label == "one date" else args[0][:n]
            points = (date,) + tuple(a[:n] for a in args[1:])
            with numpy.errstate(all="ignore"):
                one = best_seconds(lambda: tellusyn_array.field(*points, model=model, threads=1), 3) / n
                igrf = best_seconds(lambda: tellusyn_array.field(*points, model="igrf14", threads=1),
                                    3) / n
            print("%-10s %-13s %9.1f ns %9.1f ns %11.3f" % (model, label, one * 1e9, igrf * 1e9,
                                                            one / igrf))
    one, plain, ratio = wmm_against_transcription(library, 2000)
    print("wmmhr2025, one thread against its plain transcription (random dates, 2000 points,"
          " the transcription on 200): %.1f ns / %.1f ns = %.3f" % (one * 1e9, plain * 1e9, ratio))
    flags = cpu_flags()
    for path, flag in SIMD_PATHS[1:]:
        if flag and flag not in flags:
            continue
        script = WMM_PATH_SCRIPT % (sys.path[:3] + [os.path.dirname(os.path.abspath(__file__))], library)
        ratio = float(subprocess.check_output([sys.executable, "-c", script], env=on_path(path)))
        print("on the %s path: wmmhr2025, one thread against its transcription: %.3f" % (path, ratio))
    n = MANY // 20
    points = tuple(a[:n] for a in args)
    one = best_seconds(lambda: tellusyn_array.field(*points, model="wmmhr2025", threads=1), 3) / n
    every = best_seconds(lambda: tellusyn_array.field(*points, model="wmmhr2025"), 3) / n
    print("wmmhr2025 on %d points: one thread %.1f ns, all %d cores %.1f ns per point: scaling %.2f,"
          " %.2f x cores" % (n, one * 1e9, cores, every * 1e9, one / every, one / every / cores))
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")
    for name in ("WMM2025.COF", "WMMHR2025.COF"):
        path = os.path.join(here, name)
        seconds = best_seconds(lambda: tellusyn_array.load_model(path), 5)
        print("load_model(%s): %.1f ms (best of 5)" % (name, seconds * 1e3))


def best_ns_per_point(call, points, prepare, repeat=5):
    """The best of repeat calls, each after prepare (not timed)."""
    best = float("inf")
    for _ in range(repeat):
        prepare()
        start = timeit.default_timer()
        call()
        best = min(best, timeit.default_timer() - start)
    return best * 1e9 / points


def layouts():
    """field's pieces on a grid and a vector, with and without out=."""
    rng = numpy.random.RandomState(20260127)
    grid = (2026.5, numpy.array([0.0, 100.0, 1000.0])[:, None, None],
            numpy.linspace(0.5, 179.5, 180)[:, None], numpy.linspace(-179.5, 179.5, 360))
    vector = (rng.uniform(1995.0, 2030.0, MANY), rng.uniform(-0.5, 1000.0, MANY),
              rng.uniform(0.0, 180.0, MANY), rng.uniform(-180.0, 180.0, MANY))
    ufunc = tellusyn_array.ufuncs[("igrf14", False, False)]
    cores = tellusyn_array._thread_count(None)
    print("\n== layouts: tellusyn_array.field (IGRF-14), ns per point, best of 5; 1: one thread,")
    print("   all: %d cores; new: new outputs; out: out= of separate arrays; over: out= with x" % cores)
    print("   over the colatitudes shifted by one element, which field copies first")
    print("%-20s %8s %8s %8s %8s %8s %8s %8s"
          % ("shape", "ufunc", "new 1", "new all", "out 1", "out all", "over 1", "over all"))
    for label, args in (("(3, 180, 360) grid", grid), ("(10^6,) vector", vector)):
        shape = numpy.broadcast(*args).shape
        points = int(numpy.prod(shape))
        colat = numpy.broadcast_to(args[2], shape)
        separate = tuple(numpy.empty(shape) for _ in range(4))
        shared = numpy.empty(points + 1)
        over = shared[1:].reshape(shape)   # the colatitudes, under x
        over_out = (shared[:-1].reshape(shape),) + separate[1:]

        def refill():
            over[...] = colat
        times = [best_ns_per_point(lambda: ufunc(*args, out=separate), points, refill)]
        for out, inputs in ((None, args), (separate, args), (over_out, args[:2] + (over,) + args[3:])):
            for threads in (1, None):
                times.append(best_ns_per_point(
                    lambda: tellusyn_array.field(*inputs, threads=threads, out=out), points, refill))
        print("%-20s" % label + "".join(" %5.1f ns" % t for t in times))


def elements_and_times():
    """elements against field, and decimal_year, per point or value."""
    rng = numpy.random.RandomState(20261221)
    day = 86400 * 10 ** 9   # ns

    def times_from(year, days):
        return numpy.datetime64("%d-01-01" % year, "ns") + rng.randint(0, days * day, MANY).astype("m8[ns]")
    print("\n== elements and times (ns per point, one thread; elements and field timed in turn,")
    print("   the best of 5 of each)")
    print("%-8s %12s %12s %17s" % ("model", "elements", "field", "elements/field"))
    lat, lon = rng.uniform(-90.0, 90.0, MANY), rng.uniform(-180.0, 180.0, MANY)
    height = rng.uniform(-0.5, 1000.0, MANY)
    for model, first in (("igrf14", 1995), ("wmm2025", 2025)):
        times = times_from(first, 5 * 365)
        years = tellusyn_array.decimal_year(times)
        ours = field = float("inf")
        for _ in range(5):
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", tellusyn_array.CompassZoneWarning)
                ours = min(ours, best_seconds(lambda: tellusyn_array.elements(
                    times, lat, lon, height, model=model, threads=1), 1) / MANY)
            field = min(field, best_seconds(lambda: tellusyn_array.field(
                years, height, 90.0 - lat, lon, model=model, threads=1), 1) / MANY)
        print("%-8s %9.1f ns %9.1f ns %17.2f" % (model, ours * 1e9, field * 1e9, ours / field))
    times = times_from(1900, 200 * 365)
    seconds = best_seconds(lambda: tellusyn_array.decimal_year(times), 5)
    print("decimal_year of 10^6 datetime64[ns] (1900 to 2100): %.1f ns per value (best of 5)"
          % (seconds * 1e9 / MANY))
    text = [str(t) + "Z" for t in times[:MANY // 100].astype("M8[ms]")]
    seconds = best_seconds(lambda: tellusyn_array.decimal_year(text), 3)
    print("decimal_year of 10^4 ISO 8601 texts (\"%s\"): %.2f us per value"
          % (text[0], seconds * 1e6 / len(text)))


# The goals of elements with uncertainty=True, zones=True: its cost against
# plain elements, and the peak memory of a process making one call, MB.
UNCERTAINTY_GOAL = 1.10
UNCERTAINTY_MEMORY_GOAL = 1024
UNCERTAINTY_MEMORY_SCRIPT = """
import resource, sys, warnings
sys.path[:0] = %r
import numpy, tellusyn_array
n, model = %d, %r
rng = numpy.random.RandomState(20270104)
args = [rng.uniform(2025.0, 2030.0, n), rng.uniform(-90.0, 90.0, n), rng.uniform(-180.0, 180.0, n),
        rng.uniform(-0.5, 850.0, n)]
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    e = tellusyn_array.elements(*args, model=model, uncertainty=True, zones=True)
sys.stdout.write("%%d\\n" %% resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""


def uncertainty_and_zones():
    """elements with uncertainty=True, zones=True against plain elements,
    and the peak memory of one call in a fresh process."""
    rng = numpy.random.RandomState(20270104)
    years = rng.uniform(2025.0, 2030.0, MANY)
    lat, lon = rng.uniform(-90.0, 90.0, MANY), rng.uniform(-180.0, 180.0, MANY)
    height = rng.uniform(-0.5, 850.0, MANY)
    print("\n== elements with uncertainty=True, zones=True against plain elements, WMM2025, 10^6")
    print("   points (ms, the best of 7 of each, timed in turn; the goal: %.2f or less)" % UNCERTAINTY_GOAL)
    print("%-12s %10s %10s %8s" % ("threads", "plain", "with", "ratio"))
    for threads in (1, None):
        plain = extra = float("inf")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", tellusyn_array.CompassZoneWarning)
            for _ in range(7):
                plain = min(plain, best_seconds(lambda: tellusyn_array.elements(
                    years, lat, lon, height, model="wmm2025", threads=threads), 1))
                extra = min(extra, best_seconds(lambda: tellusyn_array.elements(
                    years, lat, lon, height, model="wmm2025", threads=threads, uncertainty=True,
                    zones=True), 1))
        print("%-12s %7.1f ms %7.1f ms %8.3f" % (threads or "every core", plain * 1e3, extra * 1e3,
                                                  extra / plain))
    for count, model in ((3000000, "wmm2025"), (50000, "wmmhr2025")):
        script = UNCERTAINTY_MEMORY_SCRIPT % (sys.path[:3], count, model)
        peak = int(subprocess.check_output([sys.executable, "-c", script])) / 1024.0
        print("peak memory of a process making one call on %d %s points: %.0f MB (the goal: %d MB"
              " or less)" % (count, model, peak, UNCERTAINTY_MEMORY_GOAL))




# The goal for tellusyn-field on a file of 10^6 lines, lines per second.
TOOL_GOAL = 300000


def points_file(path, count, seed=20261221):
    """A CSV file of count points: a header, then ISO 8601 times of 2020 to
    2030 to the second, latitudes and longitudes to 1e-5 degree, heights
    to 1 m."""
    rng = numpy.random.RandomState(seed)
    seconds = rng.randint(0, 10 * 365 * 86400, count).astype("m8[s]")
    times = (numpy.datetime64("2020-01-01T00:00:00") + seconds).astype(str)
    with open(path, "w") as out:
        out.write("time,lat,lon,height\n")
        for row in zip(times, rng.uniform(-90.0, 90.0, count), rng.uniform(-180.0, 180.0, count),
                       rng.uniform(0.0, 10.0, count)):
            out.write("%s,%.5f,%.5f,%.3f\n" % row)


def command_line_tool():
    """tellusyn-field on a file of 10^6 lines, end to end."""
    folder = tempfile.mkdtemp(prefix="bench-field.")
    source, target = os.path.join(folder, "points.csv"), os.path.join(folder, "result.csv")
    try:
        points_file(source, MANY)
        print("\n== tellusyn-field --input points.csv --output result.csv: %d lines of "
              "time,lat,lon,height (%.1f MB), IGRF-14, end to end (best of 3)"
              % (MANY, os.path.getsize(source) / 1e6))
        try:
            cores = len(os.sched_getaffinity(0))
        except AttributeError:      # Python 2
            import multiprocessing
            cores = multiprocessing.cpu_count()
        for what, extra in (("every core (%d)" % cores, []),
                            ("one process", ["--threads", "1"])):
            command = [sys.executable, "-m", "tellusyn_array", "--input", source, "--output",
                       target] + extra
            seconds = best_seconds(lambda: subprocess.check_call(command), 3)
            print("%-18s %6.2f s  %9.0f lines/s%s"
                  % (what, seconds, MANY / seconds, "  (goal: %d or more)" % TOOL_GOAL
                     if not extra else ""))
        with open(target, "rb") as result:
            lines = sum(1 for _ in result)
        print("output: %d lines (%.1f MB)" % (lines, os.path.getsize(target) / 1e6))
    finally:
        for path in (source, target):
            if os.path.exists(path):
                os.remove(path)
        os.rmdir(folder)


def track_file(path, count, realistic, seed=20270104):
    """A CSV file of count points of a track, a header and then times to the
    millisecond: all in UTC with Z, or (realistic) as loggers write them,
    a third with Z, a third with an offset +hh:mm and a third -hhmm (the
    zones of 2 hours east and 5 west), latitudes and longitudes to 1e-6
    degree, heights to 1 m."""
    rng = numpy.random.RandomState(seed)
    ms = rng.randint(0, 5 * 365 * 86400 * 1000, count).astype("m8[ms]")
    times = (numpy.datetime64("2025-01-01T00:00:00.000") + ms).astype(str)
    zones = ["Z"] * count
    if realistic:
        zones = numpy.array(["Z", "+02:00", "-0500"])[rng.randint(0, 3, count)]
    with open(path, "w") as out:
        out.write("time,lat,lon,height\n")
        for row in zip(times, zones, rng.uniform(-90.0, 90.0, count),
                       rng.uniform(-180.0, 180.0, count), rng.uniform(0.0, 10.0, count)):
            out.write("%s%s,%.6f,%.6f,%.3f\n" % row)


def command_line_offsets():
    """tellusyn-field on one core: a realistic track (times in UTC and
    with offsets, to the millisecond) against the same track all in UTC."""
    folder = tempfile.mkdtemp(prefix="bench-field.")
    target = os.path.join(folder, "result.csv")
    print("\n== tellusyn-field --threads 1 on %d lines of a track (best of 3): times with offsets "
          "against times in UTC" % MANY)
    try:
        seconds = {}
        for realistic in (False, True):
            source = os.path.join(folder, "track.csv")
            track_file(source, MANY, realistic)
            command = [sys.executable, "-m", "tellusyn_array", "--input", source, "--output",
                       target, "--threads", "1"]
            seconds[realistic] = best_seconds(lambda: subprocess.check_call(command), 3)
            os.remove(source)
            print("%-34s %6.2f s  %9.0f lines/s"
                  % ("Z, +02:00 and -0500 (a third each)" if realistic else "all Z",
                     seconds[realistic], MANY / seconds[realistic]))
        print("speed of the realistic track against all Z: %.2f (goal: 0.8 or more)"
              % (seconds[False] / seconds[True]))
    finally:
        if os.path.exists(target):
            os.remove(target)
        os.rmdir(folder)


def main(argv):
    native(argv[1])
    python_times()
    if have_valgrind():
        python_instructions()
    many_points(argv[2])
    world_magnetic_models(argv[3])
    layouts()
    __import__("grid_bench").main()
    __import__("cores_bench").main()   # bench/cores_bench.py: every core against one thread
    elements_and_times()
    uncertainty_and_zones()
    __import__("trace_bench").main()  # bench/trace_bench.py: field lines
    __import__("apex_bench").main(["apex_bench.py"])   # Quasi-Dipole coordinates (bench/apex_bench.py)
    poles_bench.main()
    command_line_tool()
    command_line_offsets()
    __import__("labelled_bench").main()   # bench/labelled_bench.py
    __import__("onepass_bench").main()   # bench/onepass_bench.py
    __import__("derive_bench").main()   # bench/derive_bench.py
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
