"""The demo (demo/demo.py), run in a fresh interpreter of this one with the
modules this process imports, where it cannot draw maps: the packages of
the maps are kept from it (matplotlib; or basemap, beside a stand-in
matplotlib).

Its table, read back, holds each of its places with IGRF-14 and WMM2025 on
adjacent lines, every element and rate equal to tellusyn_array.elements'
at the printed decimals, and a line for each warning elements drew; a time
outside a model's years gets that model's lines saying so.  Its last line
says in one line why it drew no maps, and it writes nothing.  A --time it
cannot read ends it as argparse ends a bad argument: status 2, one line.

With stand-ins of the maps' packages that draw nothing, its four maps are
written into build/maps-X.Y of the tree it is in, or the folder --maps
names, and nowhere else, and named in their order, on one core as on many;
a day outside IGRF-14's years gets one line, and no maps.  The
declination's map leaves out the cells across D's jump between +180 and
-180 degrees, and those alone."""
import os
import sys
import warnings

import numpy

import tellusyn_array
from native import ROOT
from shared import completed, module_from

DEMO = os.path.join(ROOT, "demo", "demo.py")
demo = module_from(DEMO, "demo")   # the demo's places, the table's source

# The demo, run as a script, finding what this process imports where this
# process finds it, with some modules made unimportable (after a first
# line of Python, if given).
RUN = """
import os
import runpy
import sys
%s
sys.path[:0] = %r
for name in %r:
    sys.modules[name] = None
sys.argv = [%r] + %r
runpy.run_path(sys.argv[0], run_name="__main__")
"""

# A matplotlib that imports, and has what the demo calls before basemap.
STAND_IN = {"matplotlib/__init__.py": "def use(backend):\n    pass\n", "matplotlib/pyplot.py": ""}

# matplotlib and basemap, whose every call draws nothing, but whose figures
# write their files, empty.
DRAWING = """
class Drawing(object):
    def __getattr__(self, name):
        return Drawing()

    def __call__(self, *args, **kwargs):
        return Drawing()

    def __iter__(self):
        return iter((Drawing(), Drawing()))

    def savefig(self, path, **options):
        open(path, "w").close()
"""
DRAWING_STAND_INS = {
    "matplotlib/__init__.py": STAND_IN["matplotlib/__init__.py"] + "rcParams = {}\n",
    "matplotlib/drawing.py": DRAWING,
    "matplotlib/pyplot.py": "from matplotlib.drawing import Drawing\nfigure = get_cmap = close = Drawing()\n",
    "mpl_toolkits/__init__.py": "",
    "mpl_toolkits/basemap.py": "from matplotlib.drawing import Drawing\nBasemap = Drawing()\n",
}

# (why the maps cannot be drawn: the modules kept from the demo, whether a
# stand-in matplotlib is importable, what the demo's line names).
NO_MAPS = [
    (["matplotlib"], None, "matplotlib"),
    (["mpl_toolkits", "mpl_toolkits.basemap"], STAND_IN, "mpl_toolkits"),
]

# The models of the table, as tellusyn_array and the table name them.
MODELS = (("igrf14", "IGRF-14"), ("wmm2025", "WMM2025"))
# The columns of the table's two blocks, with the decimals printed.
MAIN = (("X", 1), ("Y", 1), ("Z", 1), ("H", 1), ("F", 1), ("I", 2), ("D", 2))
CHANGE = (("dX", 1), ("dY", 1), ("dZ", 1), ("dH", 1), ("dF", 1), ("dI", 3), ("dD", 3))
LABEL = 16 + 1 + 16 + 1    # place, where, then the model's name
OUTSIDE = "(the time is outside the model's years)"
MAPS_LINE = "(the maps need matplotlib, and basemap with basemap-data; make demo installs them)."


def run_demo(tmpdir, arguments, blocked=("matplotlib",), stand_ins=None, script=DEMO, first=""):
    """(status, stdout lines, stderr) of the demo (script) run with those
    modules kept from it, and stand-in packages on its path if given
    ({path: text} of their files), after the line of Python first."""
    path = list(sys.path)
    if stand_ins:
        folder = tmpdir.mkdir("stand-ins")
        for name, text in stand_ins.items():
            folder.join(name).write(text, ensure=True)
        path.insert(0, str(folder))
    command = [sys.executable, "-c", RUN % (first, path, list(blocked), script, arguments)]
    status, out, err = completed(command)
    return status, out.decode().splitlines(), err.decode()


def block(lines, title):
    """The rows of the block under that title (after its header line)."""
    start = lines.index(title) + 2
    rows = []
    for line in lines[start:]:
        if not line:
            break
        rows.append(line)
    return rows


def check_block(rows, results, columns):
    """rows, one line per place and model, against elements' results."""
    assert len(rows) == len(demo.PLACES) * len(MODELS), rows
    for k, (name, lat, lon) in enumerate(demo.PLACES):
        for m, (model, printed) in enumerate(MODELS):
            row = rows[len(MODELS) * k + m]
            place = (name, demo.where(lat, lon)) if m == 0 else ("", "")
            assert row[:LABEL] == "%-16s %-16s " % place, row
            assert row[LABEL:].split()[0] == printed, row
            e = results[model]
            if numpy.isnan(e.F[k]):
                assert row[LABEL:].split(None, 1)[1] == OUTSIDE, row
                continue
            assert row[LABEL:].split()[1:] == ["%.*f" % (decimals, getattr(e, column)[k])
                                               for column, decimals in columns], row


def elements_and_warnings(when):
    """Each model's elements at the demo's places, as the demo asks for
    them, and the messages of the warnings they drew."""
    lats = numpy.array([lat for _, lat, _ in demo.PLACES])
    lons = numpy.array([lon for _, _, lon in demo.PLACES])
    results = {}
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        for model, _ in MODELS:
            results[model] = tellusyn_array.elements(when, lats, lons, 0.0, model=model, invalid="nan")
    return results, [str(w.message) for w in caught]


# (--time, words of each warning's line): the models' years decide which
# lines hold numbers, and which warnings come.
TIMES = [
    ("2026-12-21T12:00:00", ["caution zone"]),   # both models; Resolute Bay's H < 6000 nT in WMM2025
    ("2032-06-01", ["igrf14 is intended for use up to 2030.0"]),   # and after WMM2025's years
    ("2040-01-01", []),                          # after both
]


def test_table(tmpdir):
    for time, words in TIMES:
        maps = tmpdir.join("maps")
        status, lines, err = run_demo(tmpdir, ["--time", time, "--maps", str(maps)])
        assert (status, err) == (0, ""), (time, err)
        when = numpy.datetime64(time, "s")
        assert lines[0].startswith("The field at %s UTC (decimal year %.5f)" % (
            str(when).replace("T", " "), tellusyn_array.decimal_year(when))), (time, lines[0])
        results, warned = elements_and_warnings(when)
        check_block(block(lines, "Main field (nT; I and D in degrees):"), results, MAIN)
        check_block(block(lines, "Yearly change (nT/year; dI and dD in degrees/year):"), results, CHANGE)
        notes = [line for line in lines if line.startswith("Note: ")]
        assert notes == ["Note: %s." % message for message in warned], (time, notes)
        assert len(notes) == len(words) and all(w in n for w, n in zip(words, notes)), (time, notes)
        assert lines[-1].startswith("No maps drawn: "), (time, lines[-1])
        assert not maps.check(), time


def test_no_maps_in_one_line(tmpdir):
    for blocked, stand_ins, named in NO_MAPS:
        maps = tmpdir.join("maps")
        status, lines, err = run_demo(tmpdir.mkdir(named), ["--maps", str(maps)], blocked, stand_ins)
        assert (status, err) == (0, ""), (blocked, err)
        assert lines[-2] == "", (blocked, lines[-3:])
        assert lines[-1].startswith("No maps drawn: ") and lines[-1].endswith(MAPS_LINE), lines[-1]
        assert named in lines[-1], (blocked, lines[-1])
        assert not maps.check(), blocked


# Times the demo cannot read, each as --time.
BAD_TIMES = ["2026-13-01", "2026-12-21T25:00", "tomorrow", "", "NaT", "2026-12-21 noon"]


def test_bad_time(tmpdir):
    for time in BAD_TIMES:
        status, lines, err = run_demo(tmpdir, ["--time", time])
        assert (status, lines) == (2, []), (time, lines)
        assert err.splitlines()[-1] == "demo.py: error: --time: not an ISO 8601 time: %r" % time, err
        assert "Traceback" not in err, (time, err)


def listing(folder):
    return sorted(os.path.relpath(os.path.join(top, name), folder)
                  for top, dirs, files in os.walk(folder) for name in files)


MAP_FILES = ["igrf14_%s_today.png" % element for element, _, _, _, _, _ in demo.MAPS]   # in the maps' order

# Whether the process is held to one core (the demo then draws its maps
# here in turn, else in worker processes), as the line that holds it.
CORES = [""] + (["os.sched_setaffinity(0, [min(os.sched_getaffinity(0))])"]
                if hasattr(os, "sched_setaffinity") else [])


def test_where_the_maps_go(tmpdir):
    """The demo, copied into a tree of its own, draws into that tree's
    build/maps-X.Y, or where --maps says; it names each file it wrote, in
    the maps' order, whether on one core or on many."""
    for c, cores in enumerate(CORES):
        tree = tmpdir.mkdir("tree-%d" % c)
        script = tree.mkdir("demo").join("demo.py")
        with open(DEMO) as source:
            script.write(source.read())
        own = os.path.join("build", "maps-%d.%d" % sys.version_info[:2])
        given = tmpdir.join("given-%d" % c)
        for arguments, folder, listed in [([], str(tree.join(own)), own),
                                          (["--maps", str(given)], str(given), None)]:
            run = tmpdir.mkdir("run-%d-%d" % (c, len(arguments)))
            status, lines, err = run_demo(run, ["--time", "2027-01-04"] + arguments, (), DRAWING_STAND_INS,
                                          str(script), cores)
            assert (status, err) == (0, ""), (cores, arguments, err)
            assert listing(folder) == sorted(MAP_FILES), (cores, arguments)
            wrote = [line for line in lines if line.startswith("wrote ")]
            assert wrote == ["wrote " + os.path.join(listed or folder, name) for name in MAP_FILES], (cores, wrote)
        assert listing(str(tree)) == sorted(["demo/demo.py"] + [os.path.join(own, name) for name in MAP_FILES])


def test_no_maps_outside_the_years(tmpdir):
    """With the maps' packages there, a day outside the map model's years:
    the demo says so in its last line, and writes nothing."""
    maps = tmpdir.join("maps")
    status, lines, err = run_demo(tmpdir, ["--time", "2040-01-01", "--maps", str(maps)], (), DRAWING_STAND_INS)
    assert (status, err) == (0, ""), err
    assert lines[-2:] == ["", "No maps drawn: 2040-01-01 is outside the years of IGRF-14."], lines[-3:]
    assert not maps.check()


def test_jump_left_out_around_a_pole():
    """The bearing of each point of a grid seen from a point between its
    rows and columns (degrees, -180 to 180) jumps along the row of points
    west of it and just north of it, on the side of +180: those are the
    points masked, and no others."""
    y, x = numpy.mgrid[-4:5, -4:5].astype(float)
    bearing = numpy.degrees(numpy.arctan2(y - 0.25, x - 0.25))
    expected = (y == 1.0) & (x <= 0.0)
    assert (demo.across_the_jump(bearing) == expected).all(), demo.across_the_jump(bearing).astype(int)


def kept_cells(masked):
    """Whether each cell of the grid (its corners the grid's points) has no
    masked corner: the cells a contour draws."""
    return ~(masked[:-1, :-1] | masked[1:, :-1] | masked[:-1, 1:] | masked[1:, 1:])


# Days of IGRF-14's years whose D the maps' grid is checked at.
DAYS = ["1900-01-01", "1965-07-01", "2000-01-01", "2027-01-04", "2029-07-01"]
# Where H is below this (nT), a point of the grid is next to a dip pole,
# about which D takes every value within a cell.
NEXT_TO_A_DIP_POLE = 1000.0


def test_declination_jump_left_out():
    """On the demo's grid, IGRF-14's D on those days: in every cell a
    contour draws, the corners along each edge are at most half a turn
    apart, so that its lines follow D and none runs along the jump; the
    points masked are few, and far from D = 0 but next to a dip pole, so
    that the agonic line is drawn whole."""
    lats = numpy.arange(-90.0 / demo.GRID_STEP, 90.0 / demo.GRID_STEP + 1.0) * demo.GRID_STEP
    lons = numpy.arange(-180.0 / demo.GRID_STEP, 180.0 / demo.GRID_STEP + 1.0) * demo.GRID_STEP
    for day in DAYS:
        e = tellusyn_array.elements(numpy.datetime64(day), lats[:, None], lons[None, :], 0.0,
                                    model="igrf14")
        d = e.D
        masked = demo.across_the_jump(d)
        kept = kept_cells(masked)
        edges = [numpy.abs(d[1:, :-1] - d[:-1, :-1]), numpy.abs(d[1:, 1:] - d[:-1, 1:]),
                 numpy.abs(d[:-1, 1:] - d[:-1, :-1]), numpy.abs(d[1:, 1:] - d[1:, :-1])]
        assert all((edge[kept] <= 180.0).all() for edge in edges), day
        assert 0 < masked.sum() < 0.001 * d.size, (day, masked.sum())
        near_zero = masked & (numpy.abs(d) <= 90.0)
        assert (e.H[near_zero] < NEXT_TO_A_DIP_POLE).all(), (day, e.H[near_zero])
