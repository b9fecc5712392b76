"""tellusyn-field, run as `python -m tellusyn_array` in fresh interpreters,
judged by its exit status, standard output and standard error: a point (a
table at the decimals of NOAA's WMM2025 test values, CSV, JSON), files
(CSV and whitespace-separated, with and without a header, CRLF, stdin and
stdout, CSV and JSON out, several blocks on worker processes), grids (CSV,
JSON, and NetCDF where xarray can write it), and every bad input: bad
lines of a file, bad files, bad arguments, an interrupt, a reader that
goes away.  Each result is compared with what tellusyn_array.elements
gives in this process, written as the tool writes it ('%.*f')."""
import collections
import fcntl
import io
import json
import os
import pty
import select
import signal
import struct
import subprocess
import sys
import termios
import warnings

import numpy
import pytest

import native
import tellusyn_array
from shared import documented_blocks

ELEMENTS = ("X", "Y", "Z", "H", "F", "I", "D", "dX", "dY", "dZ", "dH", "dF", "dI", "dD", "GV")
UNCERTAINTIES = ("uX", "uY", "uZ", "uH", "uF", "uI", "uD")
ANGLES = ("I", "D", "dI", "dD", "GV", "uI", "uD")
# The decimals the tool writes to files (nT, nT/year; degrees,
# degrees/year) and prints in a point's table (those of NOAA's table).
FILE_DECIMALS = dict((name, 6 if name in ANGLES else 3) for name in ELEMENTS + UNCERTAINTIES)
TABLE_DECIMALS = dict((name, 2 if name in ANGLES else 1) for name in ELEMENTS)
HEADER = "time,lat,lon,height," + ",".join(ELEMENTS)
TOOL = [sys.executable, "-m", "tellusyn_array"]
README = os.path.join(native.ROOT, "README.md")


def environment(*before):
    """This environment, with the source tree's module first on the path
    (and the folders before, ahead of it)."""
    env = dict(os.environ)
    path = list(before) + [native.LIBRARY_FOLDER, os.path.join(native.ROOT, "module")]
    env["PYTHONPATH"] = os.pathsep.join(path + [p for p in [env.get("PYTHONPATH")] if p])
    return env


def tool(args, stdin=b"", before=(), cwd=None):
    """(status, stdout, stderr) of the tool, as text; stderr never holds a
    traceback."""
    process = subprocess.Popen(TOOL + list(args), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=environment(*before), cwd=cwd)
    out, err = process.communicate(stdin)
    out, err = out.decode("utf-8"), err.decode("utf-8", "replace")
    assert "Traceback" not in err, err
    return process.returncode, out, err


def written_names(model, uncertainty=False):
    """The columns the tool writes after a point's position: the elements,
    the uncertainties with --uncertainty, and a World Magnetic Model's zone."""
    zones = tellusyn_array.model(model).kind == "wmm"
    return ELEMENTS + (UNCERTAINTIES if uncertainty else ()) + (("zone",) if zones else ())


def expected_elements(years, lat, lon, height, model="igrf14", decimals=FILE_DECIMALS, null="nan",
                      uncertainty=False, blackout="keep"):
    """The elements at the points (with the uncertainties, and a World
    Magnetic Model's zone), as the tool writes them: rows of text."""
    names = written_names(model, uncertainty)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tellusyn_array.CompassZoneWarning)
        result = tellusyn_array.elements(numpy.asarray(years, dtype=float), numpy.asarray(lat, float),
                                         numpy.asarray(lon, float), numpy.asarray(height, float),
                                         model=model, uncertainty=uncertainty,
                                         zones="zone" in names, blackout=blackout)
    columns = [numpy.atleast_1d(getattr(result, name)).ravel() for name in names]
    return [["%d" % v if name == "zone" else null if v != v else "%.*f" % (decimals[name], v)
             for name, v in zip(names, row)] for row in zip(*columns)]


def year_of(time_text):
    try:
        return float(time_text)
    except ValueError:
        return tellusyn_array.decimal_year(time_text)


def write(tmpdir, name, data):
    path = tmpdir.join(name)
    path.write_binary(data)
    return str(path)


# A point.

def table_values(out):
    """{element: (value, rate), or (value,) for GV, () where not given}
    of a point's table (its 8 rows after the line of column titles; the
    uncertainties after them, from the first "\u00b1", are table_uncertainties')."""
    lines = out.splitlines()
    start = lines.index(next(line for line in lines if line.startswith("Element"))) + 1
    return dict((line.split()[0], tuple(w for w in line.split(u"\u00b1")[0].split()
                                        if w.lstrip("-").replace(".", "", 1).isdigit()))
                for line in lines[start:start + 8])


def table_uncertainties(out):
    """{element: its uncertainty's text ("137 nT"), or "" where none is
    shown, "-" where it is not given} of a point's table."""
    lines = out.splitlines()
    titles = next(line for line in lines if line.startswith("Element"))
    start = lines.index(titles) + 1
    column = titles.index("Change per year") + len("Change per year")
    return dict((line.split()[0], line[column:].strip().lstrip(u"\u00b1").strip())
                for line in lines[start:start + 8])


def noaa_points():
    """NOAA's WMM2025 test values (tests/data/WMM2025_TEST_VALUES.txt):
    (date, height km, lat, lon, {element: printed text})."""
    rows = []
    order = ("X", "Y", "Z", "H", "F", "I", "D", "GV", "dX", "dY", "dZ", "dH", "dF", "dI", "dD")
    with io.open(os.path.join(native.TESTS, "data", "WMM2025_TEST_VALUES.txt")) as table:
        for line in table:
            if line.strip() and not line.startswith("#"):
                fields = line.split()
                rows.append(tuple(fields[:4]) + (dict(zip(order, fields[4:])),))
    return rows


@pytest.mark.parametrize("date, height, lat, lon, printed", noaa_points())
def test_a_point_s_table_is_noaa_s_test_values(date, height, lat, lon, printed):
    status, out, err = tool([date, lat, lon, "--height", height, "--model", "wmm2025"])
    assert status == 0
    shown = table_values(out)
    for name in ("X", "Y", "Z", "H", "F", "I", "D"):
        assert shown[name] == (printed[name], printed["d" + name]), name
    assert shown["GV"] == (() if printed["GV"] == "NaN" else (printed["GV"],))


def test_a_point_s_table():
    status, out, err = tool(["2026-12-21", "40.0", "-105.27", "--height", "1.65", "--model",
                             "wmm2025"])
    assert status == 0 and err == ""
    year = tellusyn_array.decimal_year("2026-12-21")
    (row,) = expected_elements([year], [40.0], [-105.27], [1.65], "wmm2025", TABLE_DECIMALS)
    value = dict(zip(ELEMENTS, row))
    assert out.splitlines()[:3] == [
        "Model     wmm2025",
        "Time      2026-12-21 (decimal year %.6f, UTC)" % year,
        "Position  latitude 40.0, longitude -105.27 (degrees, geodetic), height 1.65 km"]
    assert table_values(out) == dict(
        [(n, (value[n], value["d" + n])) for n in ("X", "Y", "Z", "H", "F", "I", "D")]
        + [("GV", ())])
    assert "GV is given north of 55N and south of 55S only." in out


# Times and heights that give the same point: (arguments, decimal year,
# height in km), each against the plain form.
SAME_POINT = [
    (["2026-12-21", "--height", "1.65"], "2026-12-21", 1.65),
    (["2026-12-21T00:00:00Z", "--height", "1650m"], "2026-12-21", 1.65),
    (["2026-12-21T00:00", "--height", "1.65km"], "2026-12-21", 1.65),
    (["2026.5", "--height", "5413ft"], 2026.5, 5413 * 0.3048 / 1000),
    (["2026.5", "--height=-20m"], 2026.5, -0.02),
    (["2026.5", "--height", "-20m"], 2026.5, -0.02),
    (["2026.5", "--height", " 2 km "], 2026.5, 2.0),
]


@pytest.mark.parametrize("args, when, height", SAME_POINT)
def test_a_point_in_csv_and_json(args, when, height):
    year = year_of(when) if not isinstance(when, float) else when
    (row,) = expected_elements([year], [40.0], [-105.27], [height])
    status, out, err = tool(args[:1] + ["40.0", "-105.27"] + args[1:] + ["--format", "csv"])
    assert (status, err) == (0, "")
    assert out == "%s\n%s,40.0,-105.27,%r,%s\n" % (HEADER, args[0], height, ",".join(row))
    status, out, err = tool(args[:1] + ["40.0", "-105.27"] + args[1:] + ["--format", "json"])
    got = json.loads(out, object_pairs_hook=collections.OrderedDict)
    assert (status, err) == (0, "") and list(got) == ["time", "lat", "lon", "height"] + list(ELEMENTS)
    assert (got["time"], got["lat"], got["lon"], got["height"]) == (args[0], 40.0, -105.27, height)
    assert [None if v == "nan" else float(v) for v in row] == [got[n] for n in ELEMENTS]


def test_now():
    before = tellusyn_array.decimal_year(numpy.datetime64("now", "s"))
    status, out, err = tool(["now", "10", "20", "--format", "json"])
    after = tellusyn_array.decimal_year(numpy.datetime64("now", "s") + numpy.timedelta64(1, "s"))
    assert (status, err) == (0, "")
    shown = json.loads(out)["time"]
    assert shown.endswith("Z") and before <= tellusyn_array.decimal_year(shown[:-1]) <= after


def test_a_model_from_its_coefficient_file():
    path = os.path.join(native.DATA, "WMM2025.COF")
    status, out, err = tool(["2027.5", "-60", "30", "--model", path, "--format", "csv"])
    (row,) = expected_elements([2027.5], [-60.0], [30.0], [0.0], "wmm2025")
    assert (status, err) == (0, "") and out.splitlines()[1].split(",")[4:] == row


def test_help_shows_examples():
    status, out, err = tool(["--help"])
    assert (status, err) == (0, "") and out.startswith("usage: tellusyn-field")
    examples = out.split("examples:\n")[1].split("\n\n")[0].splitlines()
    assert len(examples) >= 6 and all(e.startswith("  tellusyn-field ") for e in examples)


# Files.

# The points of a file: lines in many forms, each with its time, lat, lon
# and height as float() and decimal_year read them.
POINTS = [
    ("2026-12-21", "40.0", "-105.27", "1.65"),
    ("2026-12-21T12:30:00Z", "-33.9", "18.4", "0"),
    ("2027-03-01T00:00:00.000000001", "+89.5", "-0.0", "-0.5"),
    ("2025.0", "-90", "180", "12.25"),
    ("2029.999", ".5", "359.5", "007"),
    ("2028-02-29 23:59:59.5", "55.0001", "-179.99", "100."),
    ("2026.969863013699", "12.345678901234", "-1.2e2", "3.5"),      # both read by Python
    ("2026-12-21T00:00+00:00", "40.0", "-105.27", "1.65"),           # an offset
]


def points_file(rows, separator=",", header=None, newline="\n"):
    lines = ([header] if header else []) + [separator.join(r) for r in rows]
    return "".join(line + newline for line in lines).encode("ascii")


def expected_rows(rows, model="igrf14", height=0.0):
    years = [year_of(r[0]) for r in rows]
    heights = [float(r[3]) if len(r) > 3 else height for r in rows]
    elements = expected_elements(years, [float(r[1]) for r in rows], [float(r[2]) for r in rows],
                                 heights, model)
    return [",".join(list(r[:3]) + [r[3] if len(r) > 3 else repr(height)] + e)
            for r, e in zip(rows, elements)]


# (separator, header line, line ending): CSV and whitespace, with or
# without a header, LF and CRLF.  The output's header is the input's names.
LAYOUTS = [(",", "time,lat,lon,height", "\n"), (",", None, "\n"), (",", None, "\r\n"),
           (" ", "time lat lon height", "\n"), ("\t", None, "\r\n"), ("   ", None, "\n"),
           (" , ", "T , Lat , LON , h", "\n")]


@pytest.mark.parametrize("separator, header, newline", LAYOUTS)
def test_a_file_of_points(tmpdir, separator, header, newline):
    # (a time with a space in it is one field only where commas separate)
    rows = [(r[0].replace(" ", "T") if "," not in separator else r[0],) + r[1:] for r in POINTS]
    data = points_file(rows, separator, header, newline)
    status, out, err = tool(["--input", write(tmpdir, "points.txt", data)])
    assert (status, err) == (0, "")
    names = header and ",".join(header.replace(",", " ").split())
    assert out.splitlines() == ([names + HEADER[len("time,lat,lon,height"):]] if header else []) \
        + expected_rows(rows)


def test_a_byte_order_mark_before_the_first_line_is_dropped(tmpdir):
    for header in ("time,lat,lon,height", None):
        data = b"\xef\xbb\xbf" + points_file(POINTS[:2], header=header)
        status, out, err = tool(["--input", write(tmpdir, "bom.csv", data)])
        assert (status, err) == (0, "")
        assert out.splitlines() == ([HEADER] if header else []) + expected_rows(POINTS[:2])


def test_the_same_point_in_other_forms_gives_the_same_elements(tmpdir):
    # read in bulk, and by Python: the same numbers
    status, out, err = tool(["--input", write(tmpdir, "p.csv", points_file(POINTS))])
    lines = [line.split(",")[4:] for line in out.splitlines()]
    assert status == 0 and lines[0] == lines[7] and lines[0] == expected_rows(POINTS[:1])[0].split(",")[4:]


def test_a_file_in_json(tmpdir):
    data = points_file(POINTS, header="time,lat,lon,height")
    data = b"# points\n\n" + data
    status, out, err = tool(["--input", write(tmpdir, "p.csv", data), "--format", "json"])
    assert (status, err) == (0, "")
    got = [json.loads(line, object_pairs_hook=collections.OrderedDict) for line in out.splitlines()]
    assert got[:3] == [{"line": 1, "comment": "# points"}, {"line": 2, "comment": ""},
                       {"line": 3, "header": "time,lat,lon,height"}]
    for n, (row, expected, record) in enumerate(zip(POINTS, expected_rows(POINTS), got[3:])):
        assert list(record) == ["line", "time", "lat", "lon", "height"] + list(ELEMENTS)
        assert (record["line"], record["time"]) == (n + 4, row[0])
        assert [record["lat"], record["lon"], record["height"]] == [float(v) for v in row[1:]]
        assert [None if v == "nan" else float(v) for v in expected.split(",")[4:]] == \
            [record[name] for name in ELEMENTS]


def test_stdin_to_stdout_and_a_file(tmpdir):
    data = points_file(POINTS[:3], header="time,lat,lon,height")
    status, out, err = tool(["--input", "-"], stdin=data)
    assert (status, err) == (0, "") and out.splitlines() == [HEADER] + expected_rows(POINTS[:3])
    target = str(tmpdir.join("out.csv"))
    status, out, err = tool(["--input", "-", "--output", target], stdin=data)
    assert (status, out, err) == (0, "", "")
    assert tmpdir.join("out.csv").read_binary().decode("ascii").splitlines() == \
        [HEADER] + expected_rows(POINTS[:3])


def test_lines_without_a_height_take_height():
    rows = [("2026.5", "10", "20"), ("2026.5", "-10", "-20", "3")]
    status, out, err = tool(["--input", "-", "--height", "1500m"], stdin=points_file(rows))
    assert (status, err) == (0, "") and out.splitlines() == expected_rows(rows, height=1.5)


def many_points(count, seed):
    rng = numpy.random.RandomState(seed)
    seconds = rng.randint(0, 5 * 365 * 86400, count)
    times = [str(t) for t in numpy.datetime64("2025-01-01T00:00:00") + seconds.astype("timedelta64[s]")]
    return [(t, "%.5f" % a, "%.5f" % o, "%.3f" % h)
            for t, a, o, h in zip(times, rng.uniform(-90, 90, count), rng.uniform(-180, 180, count),
                                  rng.uniform(0, 10, count))]


def test_a_file_of_many_blocks_on_worker_processes(tmpdir):
    # about 3 MB: several blocks, on workers and in this order, bad lines
    # among them reported with their numbers, and the same as one process
    rows = many_points(70000, 25)
    lines = [",".join(r) for r in rows]
    bad = {1000: "2026-12-21,40", 33333: "2026-12-21,x,1", 69999: "2040-01-01,1,1,1"}
    for i, line in bad.items():
        lines[i] = line
    path = write(tmpdir, "many.csv", "".join(line + "\n" for line in lines).encode("ascii"))
    status, out, err = tool(["--input", path, "--model", "wmm2025"])
    assert status == 1
    assert [line for line in err.splitlines() if "warning" not in line] == [
        "tellusyn-field: %s: line %d: %s" % (path, i + 1, message) for i, message in
        [(1000, "too few fields: 2 (a point is time, lat, lon and optionally height)"),
         (33333, 'lat: "x" is not a number'),
         (69999, 'time: "2040-01-01" (2040.0) is outside wmm2025\'s range, 2025.0 to 2030.0')]]
    got = out.splitlines()
    assert len(got) == len(lines) and all(got[i].startswith("# error: line %d: " % (i + 1))
                                          for i in bad)
    sample = [i for i in range(0, len(rows), 997) if i not in bad]
    assert [got[i] for i in sample] == expected_rows([rows[i] for i in sample], "wmm2025")
    assert tool(["--input", path, "--model", "wmm2025", "--threads", "1"])[1:] == (out, err)


# Grids.

def test_a_grid_in_csv_and_json():
    status, out, err = tool(["2026-12-21", "--grid", "-90:90:45", "-180:180:120", "--height", "2"])
    assert (status, err) == (0, "")
    lats, lons = ["-90", "-45", "0", "45", "90"], ["-180", "-60", "60", "180"]
    rows = [("2026-12-21", a, o, "2.0") for a in lats for o in lons]
    assert out.splitlines() == [HEADER] + expected_rows(rows)
    status, out, err = tool(["2026.5", "--grid", "0:1:0.3", "10.25:10.5:0.25", "--format", "json"])
    got = [json.loads(line) for line in out.splitlines()]
    assert (status, err) == (0, "")
    assert [(g["lat"], g["lon"]) for g in got] == [(a, o) for a in (0.0, 0.3, 0.6, 0.9)
                                                   for o in (10.25, 10.5)]


def test_a_grid_in_netcdf(tmpdir):
    xarray = pytest.importorskip("xarray")
    path = str(tmpdir.join("grid.nc"))
    status, out, err = tool(["2026-12-21", "--grid", "50:70:10", "-10:30:20", "--output", path,
                             "--model", "wmm2025"])
    if "cannot write NetCDF" in err:
        pytest.skip("xarray has no NetCDF backend here: " + err)
    assert (status, out, err) == (0, "", "")
    grid = xarray.open_dataset(path)
    lat, lon = numpy.meshgrid([50.0, 60.0, 70.0], [-10.0, 10.0, 30.0], indexing="ij")
    year = tellusyn_array.decimal_year("2026-12-21")
    expected = tellusyn_array.elements(year, lat, lon, 0.0, model="wmm2025")
    for name in ELEMENTS:
        assert numpy.array_equal(grid[name].values, getattr(expected, name), equal_nan=True), name
    assert (list(grid["lat"].values), list(grid["lon"].values)) == ([50.0, 60.0, 70.0],
                                                                    [-10.0, 10.0, 30.0])
    grid.close()


def test_netcdf_without_netcdf4_is_a_plain_error(tmpdir):
    # netCDF4, the writer, made unimportable
    tmpdir.join("netCDF4.py").write("raise ImportError('no netCDF4 here')\n")
    status, out, err = tool(["2026.5", "--grid", "0:10:10", "0:10:10", "--output",
                             str(tmpdir.join("g.nc"))], before=(str(tmpdir),))
    assert (status, out) == (1, "")
    assert err == ("tellusyn-field: error: writing NetCDF (%s) needs netCDF4, which is not "
                   "installed; write CSV instead\n" % tmpdir.join("g.nc"))


# Bad lines of a file, each between two good lines: (the bad line, its
# message): too few fields or too many, not a number, not finite, times
# that cannot be read or are out of the model's range; and lines not
# UTF-8, of 1 MB and of more than a block.
GOOD = b"2026.5,10,20,1\n"
TOO_LONG = "line too long: %d bytes (at most 65536)"
BAD_LINES = [
    (b"2026.5,10\n", "too few fields: 2 (a point is time, lat, lon and optionally height)"),
    (b"2026.5\n", "too few fields: 1 (a point is time, lat, lon and optionally height)"),
    (b"2026.5,10,20,1,5\n", "too many fields: 5 (a point is time, lat, lon and optionally height)"),
    (b"2026.5,abc,20\n", 'lat: "abc" is not a number'),
    (b"2026.5,10,2O\n", 'lon: "2O" is not a number'),
    (b"2026.5,10,20,1pc\n", 'height: "1pc" is not a number (of km, or with a unit: 1.65km, '
                           '1650m, 5413ft)'),
    (b"2026.5,10,20,nan\n", 'height: "nan" is not a finite number (of km, or with a unit: '
                           '1.65km, 1650m, 5413ft)'),
    (b"2026.5,nan,20\n", 'lat: "nan" is not a finite number'),
    (b"2026.5,10,-inf\n", 'lon: "-inf" is not a finite number'),
    (b"2026.5,90.5,20\n", 'lat: "90.5" is not within -90 to 90'),
    (b"yesterday,10,20\n", 'time: cannot read "yesterday" as a time (an ISO 8601 date or time, '
                           'or a decimal year)'),
    (b"2026-02-30,10,20\n", 'time: cannot read "2026-02-30" as a time (an ISO 8601 date or time, '
                            'or a decimal year)'),
    (b"2040-01-01,10,20\n", 'time: "2040-01-01" (2040.0) is outside igrf14\'s range, 1900.0 to '
                            '2035.0'),
    (b"1899.99,10,20\n", 'time: "1899.99" (1899.99) is outside igrf14\'s range, 1900.0 to '
                         '2035.0'),
    (b"2026.5,10,20\xff\n", "not UTF-8 text (byte 0xff at column 13)"),
    (b"# caf\xe9\n", "not UTF-8 text (byte 0xe9 at column 6)"),
    (b"2026.5," + b"1" * (1 << 20) + b"\n", TOO_LONG % ((1 << 20) + 7)),
    (b"#" + b" " * (3 << 20) + b"\n", TOO_LONG % ((3 << 20) + 1)),
]


@pytest.mark.parametrize("line, message", BAD_LINES, ids=[m[:40] for _, m in BAD_LINES])
def test_a_bad_line_is_an_error_for_that_line(tmpdir, line, message):
    path = write(tmpdir, "bad.csv", GOOD + line + GOOD)
    (good,) = expected_rows([("2026.5", "10", "20", "1")])
    for form, error_row in (("csv", "# error: line 2: %s" % message),
                            ("json", json.dumps({"line": 2, "error": message},
                                                separators=(",", ":")))):
        status, out, err = tool(["--input", path, "--format", form])
        assert (status, err) == (1, "tellusyn-field: %s: line 2: %s\n" % (path, message))
        got = out.splitlines()
        assert got[1] == error_row and len(got) == 3
        if form == "csv":
            assert got[0] == got[2] == good


# Lines kept as they are, and files with nothing to evaluate: (file,
# stdout, the message on stderr or None).
KEPT = [
    (b"\n# a comment\n   \n" + GOOD + b"#\n", "\n# a comment\n   \n%s\n#\n", None),
    (b"time,lat,lon,height\n", HEADER + "\n", "nothing to evaluate (only a header)"),
    (b"# time,lat,lon\n\ntime,lat,lon\r\n", "# time,lat,lon\n\n" + HEADER + "\n",
     "nothing to evaluate (only a header)"),
    (b"", "", "nothing to evaluate (no points)"),
    (b"# nothing\n\n", "# nothing\n\n", "nothing to evaluate (no points)"),
]


@pytest.mark.parametrize("data, stdout, message", KEPT)
def test_blank_and_comment_lines_and_files_of_no_points(tmpdir, data, stdout, message):
    path = write(tmpdir, "f.csv", data)
    status, out, err = tool(["--input", path])
    (good,) = expected_rows([("2026.5", "10", "20", "1")])
    assert out == (stdout % good if "%s" in stdout else stdout)
    assert (status, err) == ((0, "") if message is None else
                             (1, "tellusyn-field: %s: %s\n" % (path, message)))


# Bad arguments: each gives status 2 and one line on stderr, nothing on
# stdout.  (arguments, the message after "tellusyn-field: error: ", or None
# where argparse words it.)
BAD_ARGUMENTS = [
    ([], "give TIME LAT LON, TIME --grid LATS LONS, or --input FILE (see --help)"),
    (["2026-12-21", "40"], "a point needs TIME, LAT and LON"),
    (["2026-12-21", "abc", "1"], "argument lat: 'abc' is not a number of degrees"),
    (["2026-12-21", "40", "nan"], "argument lon: 'nan' is not a number of degrees"),
    (["2026-12-21", "95", "1"], "argument lat: 95 is not within -90 to 90"),
    (["2026-13-01", "40", "1"], 'argument time: cannot read "2026-13-01" as a time (an ISO 8601 '
                                'date or time, or a decimal year)'),
    (["2031-01-01", "40", "1", "--model", "wmm2025"],
     "argument time: 2031-01-01 (2031.0) is outside wmm2025's range, 2025.0 to 2030.0"),
    (["2026", "40", "1", "--height", "abc"],
     "argument --height: invalid height 'abc': a number of km, or with a unit: 1.65km, 1650m, "
     "5413ft"),
    (["2026", "40", "1", "--height", "1e999"], None),
    (["2026", "40", "1", "--model", "igrf99"],
     "argument --model: unknown model 'igrf99': one of igrf12, igrf13, igrf14, wmm2025, wmmhr2025, "
     "or a coefficient file"),
    (["2026", "40", "1", "--model", README], None),
    (["2026", "40", "1", "--format", "xml"], None),
    (["2026", "40", "1", "--bogus"], None),
    (["2026", "40", "1", "extra"], None),
    (["--input", "x.csv", "--threads", "0"], None),
    (["2026", "--grid", "0:1", "0:1:1"], None),
    (["2026", "--grid", "1:0:1", "0:1:1"], None),
    (["2026", "--grid", "0:1:0", "0:1:1"], None),
    (["2026", "--grid", "0:1:a", "0:1:1"], None),
    (["2026", "--grid", "0:1:1e-9", "0:1:1"], None),
    (["2026", "--grid", "-91:0:1", "0:1:1"], "argument --grid: latitudes -91:0:1 are not within "
                                             "-90 to 90"),
    (["2026", "40", "1", "--grid", "0:1:1", "0:1:1"], "--grid takes TIME alone, not LAT and LON"),
    (["2026", "--input", "x.csv"], "--input takes no TIME, LAT, LON or --grid"),
    (["--input", "/nonexistent/points.csv"], "argument --input: cannot read "
                                             "/nonexistent/points.csv: No such file or directory"),
]


@pytest.mark.parametrize("args, message", BAD_ARGUMENTS)
def test_bad_arguments_give_one_line_and_status_2(args, message):
    status, out, err = tool(args)
    assert (status, out) == (2, "") and len(err.splitlines()) == 1, err
    assert err.startswith("tellusyn-field: error: ")
    if message is not None:
        assert err == "tellusyn-field: error: %s\n" % message


def test_bad_outputs(tmpdir):
    path = write(tmpdir, "p.csv", GOOD)
    status, out, err = tool(["--input", path, "--output", path])
    assert (status, err) == (2, "tellusyn-field: error: argument --output: %s is the input file\n"
                             % path)
    assert tmpdir.join("p.csv").read_binary() == GOOD
    status, out, err = tool(["--input", path, "--output", "/nonexistent/out.csv"])
    assert (status, err) == (2, "tellusyn-field: error: cannot write /nonexistent/out.csv: No such "
                             "file or directory\n")


def test_an_interrupt_ends_the_run_plainly():
    # the tool waiting for more of stdin, its first line answered
    process = subprocess.Popen(TOOL + ["--input", "-"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment())
    process.stdin.write(GOOD)
    process.stdin.flush()
    assert process.stdout.readline().decode("ascii").startswith("2026.5,10,20,1,")
    process.send_signal(signal.SIGINT)
    out, err = process.communicate()
    assert (process.returncode, out, err) == (130, b"", b"tellusyn-field: interrupted\n")


def test_a_reader_that_goes_away(tmpdir):
    # stdout closed after the first line, as `| head -1` does
    path = write(tmpdir, "many.csv", points_file(many_points(60000, 3)))
    process = subprocess.Popen(TOOL + ["--input", path], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=environment())
    process.stdout.readline()
    process.stdout.close()
    err = process.stderr.read()
    assert (process.wait(), err) == (1, b"")


# The progress bar: on a terminal only, and without tqdm none.

def on_a_terminal(tmpdir, args, before=()):
    """(status, stdout, what the tool wrote to its terminal) with stderr a
    terminal (stdout a file, which the terminal's reader need not drain)."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))   # 80 columns
    stdout = tmpdir.join("stdout").open("w+b")
    process = subprocess.Popen(TOOL + args, stdout=stdout, stderr=slave, env=environment(*before),
                               cwd=str(tmpdir))
    os.close(slave)
    seen = b""
    while True:
        ready = select.select([master], [], [], 60)[0]
        try:
            chunk = os.read(master, 65536) if ready else b""
        except OSError:         # the terminal closed with the tool
            chunk = b""
        if not chunk:
            break
        seen += chunk
    os.close(master)
    process.wait()
    stdout.seek(0)
    out = stdout.read()
    stdout.close()
    return process.returncode, out, seen.decode("utf-8", "replace")


def test_a_progress_bar_on_a_terminal_only(tmpdir):
    # (the file named from its folder: the bar's line holds its name)
    pytest.importorskip("tqdm")
    path = write(tmpdir, "many.csv", points_file(many_points(60000, 4)))
    status, out, seen = on_a_terminal(tmpdir, ["--input", "many.csv"])
    assert status == 0 and len(out.splitlines()) == 60000
    assert "many.csv:   0%|" in seen and "Traceback" not in seen
    assert tool(["--input", path])[2] == ""         # not a terminal: silent
    tmpdir.join("tqdm.py").write("raise ImportError('no tqdm here')\n")
    status, out, seen = on_a_terminal(tmpdir, ["--input", "many.csv"], before=(str(tmpdir),))
    assert (status, seen) == (0, "") and len(out.splitlines()) == 60000


def test_the_documentation_s_examples(tmpdir):
    # the documentation's point and file, with the outputs it shows
    blocks = documented_blocks()
    tmpdir.join("points.csv").write_binary(blocks["points.csv"].encode("ascii"))
    for name in ("field-point", "field-file", "field-uncertainty", "today-point"):
        command = blocks[name + ".sh"].split()
        assert command[0] == "tellusyn-field"
        status, out, err = tool(command[1:], cwd=str(tmpdir))
        assert (status, out) == (0, blocks[name + ".out"]), err
