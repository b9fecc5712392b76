"""make bench-demo: the demo (demo/demo.py) against the demo as issue 36
found it (demo/demo.py of 41f28b0, which drew its maps one after the
other in one process), side by side in one run, in the demo's environment
and with this tree's tellusyn_array for both.

1. The whole run, each demo in a fresh interpreter, in turns: the best
   time, and the processor time of that run (the interpreter's and its
   workers'); and the two runs' maps compared byte for byte.
2. Its parts: the imports (NumPy and tellusyn_array, matplotlib's pyplot,
   basemap), each in a fresh interpreter; then in this process, the
   field's computation (elements on the maps' grid), the projection and
   its coastlines, each map drawn and saved alone, and all the maps
   (draw_maps, without the imports) by each demo, in turns: the issue's
   goal is the last ratio, 0.5 or less.

Usage: demo_bench.py OLD_DEMO [ROUNDS]  (OLD_DEMO: that demo.py, as
`git show 41f28b0:demo/demo.py` gives it; ROUNDS: each best of, 5)."""
from __future__ import division, print_function

import os

# The environment the demos run in, and this process's: NumPy's BLAS on
# this thread alone, as the demo has it when run.
GIVEN = dict(os.environ)
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import filecmp
import shutil
import subprocess
import sys
import tempfile
import timeit
import types

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(os.path.dirname(HERE), "demo", "demo.py")

# The day drawn, in every run.
DAY = "2027-01-04"

# Each import of the demo, timed in a fresh interpreter, in the order the
# demo makes them.
IMPORTS = """
import sys, timeit
start = timeit.default_timer()
import numpy, tellusyn_array
numpy_and_tellusyn = timeit.default_timer()
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot
pyplot = timeit.default_timer()
from mpl_toolkits import basemap
done = timeit.default_timer()
print("%r %r %r" % (numpy_and_tellusyn - start, pyplot - numpy_and_tellusyn, done - pyplot))
"""


class Discarded(object):
    """A stdout that keeps nothing."""

    def write(self, text):
        pass

    def flush(self):
        pass


def module_from(path, name):
    """The Python file at path, run as the module name (in sys.modules,
    where the demo's workers find what they are sent)."""
    module = sys.modules[name] = types.ModuleType(name)
    module.__file__ = path
    with open(path) as source:
        exec(compile(source.read(), path, "exec"), module.__dict__)
    return module


def quietly(function, *args):
    """function(*args), with what it prints discarded."""
    shown, sys.stdout = sys.stdout, Discarded()
    try:
        return function(*args)
    finally:
        sys.stdout = shown


def timed(function):
    """(seconds, processor seconds) of function(): this process's and its
    children's, those that ended in it."""
    before = os.times()
    start = timeit.default_timer()
    function()
    seconds = timeit.default_timer() - start
    after = os.times()
    return seconds, sum(after[:4]) - sum(before[:4])


def best(function, rounds):
    """The fastest of rounds runs of function: (seconds, its processor seconds)."""
    return min(timed(function) for _ in range(rounds))


def in_turns(functions, rounds):
    """best() of each function, their rounds taken in turns."""
    results = [[] for _ in functions]
    for _ in range(rounds):
        for function, times in zip(functions, results):
            times.append(timed(function))
    return [min(times) for times in results]


def row(name, old, new):
    print("%-44s %8.3f %8.3f %7.2f" % (name, old, new, new / old))


def whole_runs(old_demo, rounds, folder):
    def run(script, maps):
        return lambda: subprocess.check_call(
            [sys.executable, script, "--time", DAY, "--maps", os.path.join(folder, maps)],
            stdout=open(os.devnull, "w"), env=GIVEN)
    (old, old_cpu), (new, new_cpu) = in_turns([run(old_demo, "old"), run(DEMO, "new")], rounds)
    row("whole run (s)", old, new)
    row("  its processor time (s)", old_cpu, new_cpu)
    names = sorted(os.listdir(os.path.join(folder, "old")))
    same = filecmp.cmpfiles(os.path.join(folder, "old"), os.path.join(folder, "new"), names,
                            shallow=False)[0]
    print("  maps the same, byte for byte: %d of %d" % (len(same), len(names)))


def imports(rounds):
    times = [[float(t) for t in subprocess.check_output([sys.executable, "-c", IMPORTS], env=GIVEN).split()]
             for _ in range(rounds)]
    for k, name in enumerate(("numpy, tellusyn_array", "matplotlib.pyplot", "mpl_toolkits.basemap")):
        print("%-44s %8.3f  (both demos)" % ("import " + name + " (s)", min(t[k] for t in times)))


def parts(old_demo, rounds, folder):
    import matplotlib
    old, new = module_from(old_demo, "demo_41f28b0"), module_from(DEMO, "demo")
    default = dict(matplotlib.rcParams)
    (pyplot, basemap), _ = new.map_packages()
    chosen = dict(matplotlib.rcParams)

    def as_found(function):
        """function, run with matplotlib's settings as the old demo had them."""
        def run():
            matplotlib.rcParams.update(default)
            function()
        return run

    def as_made(function):
        """function, run with the settings the demo makes."""
        def run():
            matplotlib.rcParams.update(chosen)
            function()
        return run
    day = numpy.datetime64(DAY)
    lats, lons = new.grid_axes()
    values = quietly(new.grid, day, lats, lons)
    grid = best(lambda: quietly(new.grid, day, lats, lons), rounds)[0]
    print("%-44s %8.3f  (both demos, this tree's library)" % ("the grid: elements on it (s)", grid))
    world = [None]

    def project():
        world[0] = basemap.Basemap(projection="robin", lon_0=0.0, resolution="c")
        return world[0](*numpy.meshgrid(lons, lats))
    projection = best(project, rounds)[0]
    print("%-44s %8.3f  (both demos)" % ("the projection and its coastlines (s)", projection))
    x, y = project()
    context = (pyplot, world[0], x, y, os.path.join(folder, "alone"), day)
    os.makedirs(context[4])
    for k, element in enumerate(m[0] for m in new.MAPS):
        draw = lambda: new.draw_map(context, (k, values[element]))   # the old demo's steps of a map
        (old_time, _), (new_time, _) = in_turns([as_found(draw), as_made(draw)], rounds)
        row("map %s drawn and saved, alone (s)" % element, old_time, new_time)
    old_maps = lambda: old.draw_maps(pyplot, basemap, os.path.join(folder, "old"), day, *old.grid(day))
    new_maps = lambda: new.draw_maps(pyplot, basemap, os.path.join(folder, "new"), day)
    (old_time, old_cpu), (new_time, new_cpu) = in_turns(
        [as_found(lambda: quietly(old_maps)), as_made(lambda: quietly(new_maps))], rounds)
    row("the maps: grid and draw_maps (s), goal 0.5", old_time, new_time)
    row("  its processor time (s)", old_cpu, new_cpu)


def main(argv):
    old_demo = argv[0]
    rounds = int(argv[1]) if len(argv) > 1 else 5
    import multiprocessing
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else multiprocessing.cpu_count()
    print("== the demo against the demo of 41f28b0, best of %d in turns; %d cores, load average %s"
          % (rounds, cores, " ".join("%.2f" % a for a in os.getloadavg())))
    print("%-44s %8s %8s %7s" % ("", "41f28b0", "now", "ratio"))
    folder = tempfile.mkdtemp()
    try:
        whole_runs(old_demo, rounds, folder)
        imports(rounds)
        parts(old_demo, rounds, folder)
    finally:
        shutil.rmtree(folder)
    print("load average after: %s" % " ".join("%.2f" % a for a in os.getloadavg()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
