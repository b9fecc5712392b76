"""tellusyn-field's outputs: a grid's NetCDF written a band at a time (the
bits of elements on the whole grid, the Dataset's names and attributes,
memory that does not grow with the rows), outputs compressed by their
names' endings, a point written to --output, formats named by endings of
any case and contradictions refused, closed standard streams, a point's
table aligned whatever its values, --threads 1 in one process on one
thread, --version, and the arguments refused before anything is computed:
a time shown with the digits that put it out of range, a height within the
Earth's core."""
import bz2
import io
import json
import os
import re
import subprocess
import sys
import warnings
import zlib

import numpy
import pytest

from tellusyn_array import _cli
import tellusyn_array
from test_cli import ELEMENTS, HEADER, TOOL, environment, expected_rows, tool, write

GRID_TIME = "2026-12-21"


def run_cli(args, setup="", stdin=b"", env=None):
    """(status, stdout, stderr) of _tellusyn_field.main(args) run as the
    console script runs it, in a fresh interpreter, after the Python
    statements of setup (which may change the module's constants, as
    cli.GRID_JOB_POINTS = 40)."""
    code = ("import sys\nimport _tellusyn_field\nfrom tellusyn_array import _cli as cli\n%s\n"
            "sys.exit(_tellusyn_field.main(sys.argv[1:]))\n"
            % setup)
    process = subprocess.Popen([sys.executable, "-c", code] + list(args), stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=env or environment())
    out, err = process.communicate(stdin)
    err = err.decode("utf-8", "replace")
    assert "Traceback" not in err, err
    return process.returncode, out.decode("utf-8"), err


def grid_elements(year, lats, lons, height, model):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tellusyn_array.CompassZoneWarning)
        return tellusyn_array.elements(year, numpy.asarray(lats)[:, None],
                                       numpy.asarray(lons)[None, :], height, model=model)


def bits(a):
    return numpy.ascontiguousarray(a, dtype=numpy.float64).view(numpy.uint64)


# NetCDF.

def test_a_netcdf_grid_of_many_bands_is_elements_on_the_whole_grid(tmpdir):
    netCDF4 = pytest.importorskip("netCDF4")
    lats, lons = numpy.arange(-90.0, 90.1, 7.5), numpy.arange(-180.0, 180.1, 20.0)
    year = tellusyn_array.decimal_year(GRID_TIME)
    expected = grid_elements(year, lats, lons, 2.5, "wmm2025")
    for threads in ("1", "3"):
        path = str(tmpdir.join("grid-%s.nc" % threads))
        # bands of 2 latitudes (40 points, 19 longitudes): 13 of them
        status, out, err = run_cli([GRID_TIME, "--grid", "-90:90:7.5", "-180:180:20", "--height",
                                    "2.5", "--model", "wmm2025", "--threads", threads,
                                    "--output", path], setup="cli.GRID_JOB_POINTS = 40")
        assert (status, out) == (0, ""), err
        with netCDF4.Dataset(path) as grid:
            assert list(grid.variables) == ["lat", "lon"] + list(ELEMENTS) + ["zone"]
            assert numpy.array_equal(bits(grid["lat"][:]), bits(lats))
            assert numpy.array_equal(bits(grid["lon"][:]), bits(lons))
            for name in ELEMENTS:
                assert grid[name].dimensions == ("lat", "lon")
                assert numpy.array_equal(bits(grid[name][:].data), bits(getattr(expected, name))), name


def test_a_netcdf_grid_is_described_as_elements_describes_its_dataset(tmpdir):
    netCDF4 = pytest.importorskip("netCDF4")
    xarray = pytest.importorskip("xarray")
    path = str(tmpdir.join("grid.NC"))      # the ending of any case
    status, out, err = tool(["2027.25", "--grid", "0:10:5", "0:10:5", "--height", "1500m",
                             "--output", path])
    assert (status, out, err) == (0, "", "")
    lat = xarray.DataArray([0.0], dims="lat")
    dataset = tellusyn_array.elements(2027.25, lat, 0.0)
    with netCDF4.Dataset(path) as grid:
        assert grid.file_format == "NETCDF4"
        attributes = dict((k, grid.getncattr(k)) for k in grid.ncattrs())
        assert list(attributes) == list(dataset.attrs) + ["time", "height_km"]
        assert dict(dataset.attrs, decimal_year=2027.25, time="2027.25", height_km=1.5) == attributes
        for name in ELEMENTS:
            variable = grid[name]
            assert variable.chunking() == "contiguous" and not variable.filters()["zlib"]
            assert numpy.isnan(variable.getncattr("_FillValue"))
            assert (variable.getncattr("units"), variable.getncattr("long_name")) == \
                (dataset[name].attrs["units"], dataset[name].attrs["long_name"])
        assert [(grid[c].getncattr("units"), grid[c].getncattr("long_name")) for c in ("lat", "lon")] \
            == [("degrees_north", "geodetic latitude"), ("degrees_east", "longitude")]


def test_a_netcdf_file_that_cannot_be_made():
    pytest.importorskip("netCDF4")
    status, out, err = tool([GRID_TIME, "--grid", "0:10:5", "0:10:5", "--output",
                             "/nonexistent/g.nc"])
    assert (status, out, err) == (2, "", "tellusyn-field: error: cannot write /nonexistent/g.nc: "
                                         "No such file or directory\n")


MEMORY = """
import tracemalloc
tracemalloc.start()
status = cli.main(sys.argv[1:])
print(tracemalloc.get_traced_memory()[1])
sys.exit(status)
"""


def test_a_netcdf_grid_s_memory_does_not_grow_with_its_rows(tmpdir):
    # in one process (--threads 1), what Python and NumPy hold at most: a
    # few bands (45 rows of 720 points), for 200 rows as for 1600, far
    # below the 1600 rows' elements (138 MB)
    pytest.importorskip("netCDF4")
    pytest.importorskip("tracemalloc")
    peaks = {}
    for rows, lats in ((200, "-50:49.5:0.5"), (1600, "-80:79.9:0.1")):
        path = str(tmpdir.join("grid.nc"))
        status, out, err = run_cli([GRID_TIME, "--grid", lats, "-180:179.5:0.5", "--threads", "1",
                                    "--output", path], setup=MEMORY)
        assert status == 0, err
        peaks[rows] = int(out)
    whole = 1600 * 720 * len(ELEMENTS) * 8
    assert peaks[1600] < 1.25 * peaks[200] and peaks[1600] < whole / 5, (peaks, whole)


# Compressed outputs.

def unpacked(data):
    """The contents of a gzip, bzip2 or xz file, all its members read."""
    if data[:2] == b"\x1f\x8b":
        return _members(data, lambda: zlib.decompressobj(16 + zlib.MAX_WBITS))
    if data[:3] == b"BZh":
        return _members(data, bz2.BZ2Decompressor)
    import lzma
    return lzma.decompress(data)


def _members(data, decompressor):
    pieces = []
    while data:
        d = decompressor()
        pieces.append(d.decompress(data))
        data = d.unused_data
    return b"".join(pieces)


COMPRESSED = [".gz", ".bz2"] + ([".xz"] if sys.version_info[0] > 2 else [])
MAGIC = {".gz": b"\x1f\x8b", ".bz2": b"BZh", ".xz": b"\xfd7zXZ\x00"}


def test_outputs_compressed_by_their_names(tmpdir):
    # a grid of 3 jobs (on workers), a file, a point: each the same text
    # as uncompressed, in CSV and in JSON named by the ending
    points = write(tmpdir, "p.csv", b"time,lat,lon\n2026.5,10,20\n2027.5,-10,-20\n")
    runs = [[GRID_TIME, "--grid", "-90:90:1", "-180:180:1"], ["--input", points],
            ["2026.5", "45", "10"]]
    for args in runs:
        for form in ("csv", "json"):
            status, plain, err = tool(args + ["--format", form])
            assert (status, err) == (0, "")
            for ending in COMPRESSED:
                name = "out.%s%s" % (form, ending.upper() if ending == ".bz2" else ending)
                path = str(tmpdir.join(name))
                assert tool(args + ["--output", path]) == (0, "", ""), path
                data = tmpdir.join(name).read_binary()
                assert data.startswith(MAGIC[ending]) and unpacked(data).decode("utf-8") == plain


def test_a_compressed_output_of_nothing_is_an_empty_member(tmpdir):
    empty = write(tmpdir, "empty.csv", b"")
    for ending in COMPRESSED:
        path = str(tmpdir.join("out.csv" + ending))
        status, out, err = tool(["--input", empty, "--output", path])
        assert (status, out) == (1, "") and "nothing to evaluate" in err
        data = tmpdir.join("out.csv" + ending).read_binary()
        assert data.startswith(MAGIC[ending]) and unpacked(data) == b""


@pytest.mark.skipif(sys.version_info[0] > 2, reason="Python 3 has lzma")
def test_xz_on_python_2_is_one_plain_line(tmpdir):
    status, out, err = tool(["2026.5", "45", "10", "--output", str(tmpdir.join("p.csv.xz"))])
    assert (status, out) == (2, "") and err == (
        "tellusyn-field: error: argument --output: writing .xz needs Python's lzma module, which "
        "Python 2.7 lacks: write .gz or .bz2 instead\n")
    assert not tmpdir.join("p.csv.xz").check()


# A point to --output.

def test_a_point_goes_to_output_in_the_format_its_name_says(tmpdir):
    point = ["2026-12-21", "40.0", "-105.27", "--height", "1.65", "--model", "wmm2025"]
    # (the arguments printing what the file should hold, its name, and the
    # arguments beside --output)
    for printing, name, given in ((["--format", "csv"], "p.csv", []),
                                  (["--format", "json"], "p.JSON", []), ([], "p.txt", []),
                                  (["--format", "csv"], "p.dat", ["--format", "csv"])):
        status, expected, err = tool(point + printing)
        path = str(tmpdir.join(name))
        assert tool(point + given + ["--output", path]) == (0, "", "")
        assert tmpdir.join(name).read_binary().decode("utf-8") == expected
    assert expected.startswith(HEADER + ",zone\n")


# Arguments refused at once: each exit status 2, one line on stderr,
# nothing on stdout and no file made.  (arguments, the message after
# "tellusyn-field: error: "; OUT stands for a file in the test's folder.)
REFUSED = [
    ([GRID_TIME, "--grid", "0:1:1", "0:1:1", "--format", "json", "--output", "OUT/g.nc"],
     "argument --output: OUT/g.nc names NetCDF, but --format is json"),
    (["2026.5", "1", "1", "--format", "csv", "--output", "OUT/p.Json.gz"],
     "argument --output: OUT/p.Json.gz names JSON, but --format is csv"),
    (["2026.5", "1", "1", "--format", "json", "--output", "OUT/p.csv"],
     "argument --output: OUT/p.csv names CSV, but --format is json"),
    (["2026.5", "1", "1", "--output", "OUT/p.NC"],
     "argument --output: OUT/p.NC names NetCDF, which is written for a grid only"),
    (["--input", "-", "--output", "OUT/r.nc"],
     "argument --output: OUT/r.nc names NetCDF, which is written for a grid only"),
    ([GRID_TIME, "--grid", "0:1:1", "0:1:1", "--output", "OUT/g.nc.gz"],
     "argument --output: NetCDF is not written compressed (OUT/g.nc.gz): name it .nc"),
    (["2024-12-31T23:59:59", "1", "1", "--model", "wmm2025"],
     "argument time: 2024-12-31T23:59:59 (2024.99999997) is outside wmm2025's range, 2025.0 to "
     "2030.0"),
    (["2030-01-01T00:00:01", "1", "1", "--model", "wmm2025"],
     "argument time: 2030-01-01T00:00:01 (2030.00000003) is outside wmm2025's range, 2025.0 to "
     "2030.0"),
    (["2026.5", "1", "1", "--height", "-7000"],
     "argument --height: -7000.0 km reaches into the Earth's core (within 3480 km of its centre) "
     "at the point"),
    (["2026.5", "89", "1", "--height", "-20000km", "--model", "wmm2025"],
     "argument --height: -20000.0 km reaches into the Earth's core (within 3480 km of its centre) "
     "at the point"),
    # 6378 - 2890 km from the centre at the equator, 6357 - 2890 at the poles
    (["2026.5", "--grid", "-90:90:10", "0:10:10", "--height", "-2890", "--output", "OUT/g.csv"],
     "argument --height: -2890.0 km reaches into the Earth's core (within 3480 km of its centre) "
     "at latitudes of the grid"),
]


@pytest.mark.parametrize("args, message", REFUSED, ids=[m[:50] for _, m in REFUSED])
def test_refused_arguments(tmpdir, args, message):
    folder = str(tmpdir)
    status, out, err = tool([a.replace("OUT", folder) for a in args])
    assert (status, out, err) == (2, "", "tellusyn-field: error: %s\n" % message.replace("OUT", folder))
    assert tmpdir.listdir() == []


def test_heights_above_the_core_are_evaluated():
    # the same height at the equator alone: 3488 km from the centre
    status, out, err = tool(["2026.5", "--grid", "0:0:1", "0:10:10", "--height", "-2890"])
    assert (status, err) == (0, "")
    rows = [("2026.5", "0", lon, "-2890.0") for lon in ("0", "10")]
    assert out.splitlines() == [HEADER] + expected_rows(rows)


# Closed standard streams.

def closed(redirection, args):
    """(status, stdout, stderr) of the tool with a standard stream closed
    by the shell (<&- or >&-)."""
    process = subprocess.Popen(["sh", "-c", 'exec "$@" %s' % redirection, "sh"] + TOOL + args,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=environment())
    out, err = process.communicate()
    return process.returncode, out.decode("utf-8"), err.decode("utf-8", "replace")


def test_closed_standard_streams(tmpdir):
    status, out, err = closed("<&-", ["--input", "-"])
    assert (status, out, err) == (2, "", "tellusyn-field: error: argument --input: - is standard "
                                          "input, which is closed\n")
    status, out, err = closed(">&-", ["2026.5", "1", "1"])
    assert (status, err) == (2, "tellusyn-field: error: argument --output: - (the default) is "
                                "standard output, which is closed\n")
    # where the run needs none of them, it runs (a grid of 2 jobs, on
    # workers); the file is not given the closed stream's number
    path = str(tmpdir.join("g.csv"))
    grid = [GRID_TIME, "--grid", "-90:90:2", "-180:180:1"]
    expected = tool(grid)[1]
    for redirection in ("<&-", ">&-", "<&- >&-"):
        assert closed(redirection, grid + ["--output", path]) == (0, "", "")
        assert tmpdir.join("g.csv").read_binary().decode("ascii") == expected
    assert closed("<&-", ["2026.5", "1", "1", "--format", "csv"])[0] == 0
    assert closed("2>&-", ["2026.5", "95", "1"]) == (2, "", "")


# A point's table.

def table_rows(values):
    """The element rows of the table of the values, and its column titles."""
    model = tellusyn_array.model("igrf14")
    lines = _cli._table(model, "2026.5", 2026.5, 1.0, 2.0, 0.0,
                        dict(zip(ELEMENTS, values))).splitlines()
    start = [i for i, line in enumerate(lines) if line.startswith("Element")][0]
    return lines[start], lines[start + 1:start + 9]


# Values of X, Y, Z, H, F, I, D, dX, dY, dZ, dH, dF, dI, dD, GV: near the
# poles, ones that round to zero either side, NaN, and large ones.
TABLES = [
    [-7446.0, -12916.4, -54321.04, 14908.9, 57821.6, -75.06, -119.96, -50.0, 25.7, 33.2, 2.6,
     -31.4, 0.01, -0.22, -19.96],
    [-0.04, 638.9, -66673.5, 638.9, 66676.6, -89.45, 90.03, -0.04999, -0.004, 20.0, -1e-300,
     -19.6, -0.004999, 1.81, -0.0],
    [5.0, 0.0, 123456.7, 5.0, 123456.7, 89.99, float("nan"), -1234.56, 0.0, -99999.99, -0.0,
     -0.0, -0.0, float("nan"), float("nan")],
    [20580.0, 2762.3, 46629.1, 20764.5, 51043.5, 66.0, 7.64, -5.0, -30.2, -129.4, -9.0, -121.9,
     -0.05, -0.08, float("nan")],
]


@pytest.mark.parametrize("values", TABLES)
def test_a_point_s_table_is_aligned_without_minus_zero(values):
    titles, rows = table_rows(values)
    value_end, rate_end = titles.index("Value") + len("Value"), len(titles)
    value = dict(zip(ELEMENTS, values))
    for row in rows:
        name = row.split()[0]
        cells = row[:value_end].split()
        assert row[value_end:value_end + 3].strip() == ""
        if value[name] != value[name]:
            assert cells[-1] in ("-", "undefined")
        else:
            decimals = 2 if name in ("I", "D", "GV") else 1
            shown = "%.*f" % (decimals, value[name])
            assert cells[-2] == (shown.lstrip("-") if float(shown) == 0 else shown)
        if name != "GV":
            assert len(row) == rate_end, row
        assert not any(re.match(r"^-0(\.0*)?$", word) for word in row.split()), row


# --threads 1 and --version.

NO_WORKERS = """
import multiprocessing, os, threading
def refused(*args, **keywords):
    raise AssertionError("a worker was started")
multiprocessing.Pool = refused
threading.Thread.start = refused
status = cli.main(sys.argv[1:])
print(len(os.listdir("/proc/self/task")) if os.path.isdir("/proc/self/task") else 1)
sys.exit(status)
"""


def test_threads_1_runs_in_one_process_on_one_thread(tmpdir):
    # a grid of many bands and a file of several blocks, on a machine of
    # many cores: no worker process, no thread (of the tool's, of
    # tellusyn_array's or of NumPy's BLAS) is started
    env = environment()
    env.pop("OPENBLAS_NUM_THREADS", None)
    lines = "".join("2026.5,%d,%d,1\n" % (i % 180 - 90, i % 360) for i in range(150000))
    path = write(tmpdir, "many.csv", lines.encode("ascii"))     # 2 MB: 3 blocks
    grid = [GRID_TIME, "--grid", "-90:90:1", "-180:180:1"]   # 3 bands
    outputs = ["g.csv.gz"] + (["g.nc"] if has_netcdf4() else [])
    for args in [grid + ["--output", str(tmpdir.join(name))] for name in outputs] \
            + [["--input", path, "--output", str(tmpdir.join("r.csv"))]]:
        assert run_cli(args + ["--threads", "1"], setup=NO_WORKERS, env=env) == (0, "1\n", "")
        # (and with two, the refusal is met)
        status, out, err = run_cli(args + ["--threads", "2"], setup=NO_WORKERS, env=env)
        assert status == 1 and "AssertionError: a worker was started" in err


def has_netcdf4():
    try:
        import netCDF4  # noqa: F401
    except ImportError:
        return False
    return True


def test_version():
    status, out, err = tool(["--version"])
    assert (status, out, err) == (0, "tellusyn-field %s\n" % tellusyn_array.__version__, "")
    assert re.match(r"^\d+\.\d+\.\d+$", tellusyn_array.__version__)
    assert "--version" in tool(["--help"])[1]
