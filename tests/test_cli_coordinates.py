"""tellusyn-field's coordinates: --dipole, --mlt, --trace, --quasi-dipole,
--modified-apex and --apex-mlt, the columns they add to a point, a file
and a grid (CSV, JSON, NetCDF, and a point's table), each value what
tellusyn_array's dipole_coordinates, magnetic_local_time, trace,
quasi_dipole and modified_apex give for the same points, written as the
tool writes it ('%.*f', a status as a whole number; NetCDF to the bit);
the poles command against tellusyn_array.poles; and the bad arguments."""
import collections
import json

import numpy
import pytest

import tellusyn_array
from tellusyn_array import _columns
from shared import documented_blocks
from test_cli import ELEMENTS, UNCERTAINTIES, tool, write, year_of
from test_cli_output import bits, run_cli

# Every option, with its value, as the tests of every column give them.
EVERY_OPTION = [("--dipole", None), ("--mlt", None), ("--trace", "110"), ("--quasi-dipole", None),
                ("--modified-apex", "110"), ("--apex-mlt", None)]
# The status columns and the meanings of their codes.
STATUSES = {"trace_status": tellusyn_array.TRACE_STATUS, "qd_status": tellusyn_array.APEX_STATUS,
            "ma_status": tellusyn_array.APEX_STATUS}

# The columns of each option, in order, and the decimals a file writes
# them with: degrees to 1e-6, km to 1 m, hours to 1e-6 (None: a status).
OPTION_COLUMNS = collections.OrderedDict([
    ("--dipole", ("mlat", "mlon")),
    ("--mlt", ("mlt",)),
    ("--trace", ("north_lat", "north_lon", "north_height", "south_lat", "south_lon",
                 "south_height", "apex_lat", "apex_lon", "apex_height", "north_length",
                 "south_length", "trace_status")),
    ("--quasi-dipole", ("qlat", "qlon", "qd_apex_height", "qd_status")),
    ("--modified-apex", ("malat", "malon", "ma_status")),
    ("--apex-mlt", ("apex_mlt",)),
])
ADDED = [name for names in OPTION_COLUMNS.values() for name in names]
DECIMALS = dict([("mlat", 6), ("mlon", 6), ("mlt", 6), ("trace_status", None), ("qlat", 6), ("qlon", 6),
                 ("qd_apex_height", 3), ("qd_status", None), ("malat", 6), ("malon", 6),
                 ("ma_status", None), ("apex_mlt", 6)]
                + [(name, 3 if name.endswith(("height", "length")) else 6)
                   for name in OPTION_COLUMNS["--trace"][:-1]])
MODEL = "igrf14"
# A file's points: (time, lat, lon, height km); the last is below a stop
# height of 110 km (its line is not traced there: status 3, NaN).
POINTS = [("2026-12-21", "40.0", "-105.27", "300"), ("2027-06-01T12:00", "-33.92", "18.42", "150"),
          ("2026.5", "75.0", "100.0", "1.65"), ("2025.25", "-60", "-70", "0")]
GRID = ["2026-12-21", "--grid", "20:60:20", "-120:-80:20", "--height", "300"]
GRID_LATS, GRID_LONS = numpy.array([20.0, 40.0, 60.0]), numpy.array([-120.0, -100.0, -80.0])


def library(option, stop, years, lat, lon, height, model=MODEL):
    """{column: array} of an option's columns, from tellusyn_array's calls."""
    if option == "--dipole":
        mlat, mlon = tellusyn_array.dipole_coordinates(years, lat, lon, height, model=model)
        return {"mlat": mlat, "mlon": mlon}
    if option == "--mlt":
        return {"mlt": tellusyn_array.magnetic_local_time(years, lat, lon, height, model=model)}
    if option == "--apex-mlt":
        return {"apex_mlt": tellusyn_array.magnetic_local_time(years, lat, lon, height, model=model,
                                                               coordinates="apex")}
    if option == "--quasi-dipole":
        return dict(zip(OPTION_COLUMNS[option], tellusyn_array.quasi_dipole(years, lat, lon, height,
                                                                            model=model)))
    if option == "--modified-apex":
        return dict(zip(OPTION_COLUMNS[option], tellusyn_array.modified_apex(
            years, lat, lon, height, model=model, reference_height=0.0 if stop is None else stop)))
    line = tellusyn_array.trace(years, lat, lon, height, model=model, stop_height=stop)
    found = dict((name, getattr(line, name)) for name in tellusyn_array.Trace._fields)
    found["trace_status"] = found.pop("status")
    return found


def written(name, v):
    """A value as the tool writes it to CSV (None for NaN)."""
    if DECIMALS[name] is None:
        return "%d" % v
    return None if v != v else "%.*f" % (DECIMALS[name], v)


def expected(options, years, lat, lon, height):
    """[{column: its text, or None for NaN}] at the points, for the options
    (each option, and the stop height after --trace where given)."""
    found = collections.OrderedDict()
    for option, stop in options:
        found.update(library(option, stop, years, lat, lon, height))
    return [dict((name, written(name, v[i])) for name, v in found.items())
            for i in range(numpy.size(years))]


def point_arrays(rows):
    return (numpy.array([year_of(r[0]) for r in rows]), numpy.array([float(r[1]) for r in rows]),
            numpy.array([float(r[2]) for r in rows]), numpy.array([float(r[3]) for r in rows]))


def parsed(out, form):
    """[{column: text, or None for nan/null}] of a CSV or JSON output's points."""
    lines = out.splitlines()
    if form == "csv":
        names = lines[0].split(",")
        return [collections.OrderedDict((n, None if v == "nan" else v)
                                        for n, v in zip(names, line.split(",")))
                for line in lines[1:]]
    return [json.loads(line, object_pairs_hook=collections.OrderedDict) for line in lines]


def as_given(form, text):
    """A column's text as the form gives it back: CSV's text, JSON's number."""
    if form == "csv" or text is None:
        return text
    return float(text) if "." in text else int(text)


# The options of each case: (option, its value) and the stop height (None:
# the point's own).
OPTIONS = [[("--dipole", None)], [("--mlt", None)], [("--trace", None)], [("--trace", "110")],
           [("--dipole", None), ("--mlt", None), ("--trace", "110km")],
           [("--quasi-dipole", None), ("--modified-apex", None), ("--apex-mlt", None)],
           [("--mlt", None), ("--modified-apex", "110km")]]
CASES = [(mode, options, form) for mode in ("point", "file", "grid") for options in OPTIONS
         for form in ("csv", "json")]


def option_args(options):
    args = []
    for option, value in options:
        args += [option] + ([] if value is None else [value])
    return args


def stops(options):
    return [(option, None if value is None else float(value.rstrip("km")))
            for option, value in options]


@pytest.mark.parametrize("mode, options, form", CASES)
def test_the_columns_are_the_library_s_at_the_same_points(tmpdir, mode, options, form):
    if mode == "point":
        rows = POINTS[:1]
        args = list(rows[0][:3]) + ["--height", rows[0][3]]
        years, lat, lon, height = point_arrays(rows)
    elif mode == "file":
        rows = POINTS
        data = "time,lat,lon,height\n" + "".join(",".join(r) + "\n" for r in rows)
        args = ["--input", write(tmpdir, "p.csv", data.encode("ascii"))]
        years, lat, lon, height = point_arrays(rows)
    else:
        args = GRID
        years, lat, lon, height = (year_of(GRID[0]), numpy.repeat(GRID_LATS, 3),
                                   numpy.tile(GRID_LONS, 3), 300.0)
        years = numpy.full(9, years)
    status, out, err = tool(args + option_args(options) + ["--format", form])
    assert (status, err) == (0, "")
    got = parsed(out, form)
    if form == "json" and mode == "file":
        got = [g for g in got if "header" not in g]
    want = expected(stops(options), years, lat, lon, height)
    names = [n for option, _ in options for n in OPTION_COLUMNS[option]]
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert list(g)[-len(names):] == names            # after the elements, in order
        assert [g[n] for n in names] == [as_given(form, w[n]) for n in names]


def test_a_failed_trace_is_nan_with_its_status():
    # below the stop height: not traced
    status, out, err = tool(["2026.5", "40", "-105", "--trace", "110", "--format", "csv"])
    row = parsed(out, "csv")[0]
    assert (status, err) == (0, "")
    assert row["trace_status"] == "%d" % tellusyn_array.TRACE_BELOW_STOP
    assert all(row[n] is None for n in OPTION_COLUMNS["--trace"][:-1])


def test_a_point_s_table_shows_the_columns():
    options = [("--dipole", None), ("--mlt", None), ("--trace", None), ("--quasi-dipole", None),
               ("--modified-apex", "110"), ("--apex-mlt", None)]
    status, out, err = tool(["2026-12-21", "40.0", "-105.27", "--height", "300"] + option_args(options))
    assert (status, err) == (0, "")
    (want,) = expected(stops(options), *point_arrays(POINTS[:1]))
    lines = dict((line.split()[0], line) for line in out.splitlines() if line.split())
    for name, decimals, unit in (("mlat", 2, "deg"), ("mlon", 2, "deg"), ("mlt", 2, "h"),
                                 ("south_lat", 2, "deg"), ("apex_height", 1, "km"),
                                 ("south_length", 1, "km"), ("qlat", 2, "deg"), ("qlon", 2, "deg"),
                                 ("qd_apex_height", 1, "km"), ("malat", 2, "deg"), ("apex_mlt", 2, "h")):
        assert lines[name].endswith(" %.*f %s" % (decimals, float(want[name]), unit)), name
    for name in ("trace_status", "qd_status", "ma_status"):
        assert lines[name].endswith(" 0 ok"), name
    status, out, err = tool(["2026.5", "40", "-105", "--trace", "110"])
    lines = dict((line.split()[0], line) for line in out.splitlines() if line.split())
    assert lines["trace_status"].endswith(" 3 below the stop height")
    assert lines["north_lat"].endswith(" -")


def test_a_netcdf_grid_holds_the_columns_to_the_bit(tmpdir):
    netCDF4 = pytest.importorskip("netCDF4")
    year = year_of(GRID[0])
    lat, lon = GRID_LATS[:, None], GRID_LONS[None, :]
    want = {}
    for option, stop in stops(EVERY_OPTION):
        want.update(library(option, stop, year, lat, lon, 300.0, "wmm2025"))
    for threads in ("1", "3"):
        path = str(tmpdir.join("g%s.nc" % threads))
        # a band of one latitude each: three bands
        status, out, err = run_cli(GRID + option_args(EVERY_OPTION) + [
            "--threads", threads, "--model", "wmm2025", "--output", path],
            setup="cli.GRID_JOB_POINTS = 3")
        assert (status, out, err) == (0, "", "")
        with netCDF4.Dataset(path) as grid:
            names = ADDED
            # in the order of a file's columns: the zone, then the columns added
            assert list(grid.variables) == ["lat", "lon"] + list(ELEMENTS) + ["zone"] + names
            for name in names:
                assert grid[name].dimensions == ("lat", "lon")
                if name in STATUSES:
                    continue
                assert grid[name].units and grid[name].long_name
                assert numpy.array_equal(bits(grid[name][:].data), bits(want[name])), name
            for name, meanings in STATUSES.items():
                status_variable = grid[name]
                assert status_variable.dtype == numpy.int8 and status_variable.long_name
                assert numpy.array_equal(status_variable[:].data, want[name])
                codes = sorted(meanings)
                assert list(status_variable.flag_values) == codes
                assert status_variable.flag_meanings.split() == [
                    meanings[c].replace(" ", "_") for c in codes]


def test_a_file_in_many_blocks_on_workers(tmpdir):
    rng = numpy.random.RandomState(34)
    rows = [("%.4f" % t, "%.3f" % a, "%.3f" % o, "%.1f" % h) for t, a, o, h in
            zip(rng.uniform(2025, 2030, 40), rng.uniform(-70, 70, 40), rng.uniform(-180, 180, 40),
                rng.uniform(0, 500, 40))]
    path = write(tmpdir, "p.csv", "".join(",".join(r) + "\n" for r in rows).encode("ascii"))
    args = ["--input", path] + option_args(EVERY_OPTION)
    outputs = []
    for threads in ("1", "3"):
        status, out, err = run_cli(args + ["--threads", threads],
                                   setup="from tellusyn_array import _points\n"
                                         "_points.READ_BYTES = 256")
        assert (status, err) == (0, "")
        outputs.append(out)
    assert outputs[0] == outputs[1]
    want = expected(stops(EVERY_OPTION), *point_arrays(rows))
    got = [line.split(",")[4 + len(ELEMENTS):] for line in outputs[0].splitlines()]
    assert got == [[w[n] or "nan" for n in ADDED] for w in want]


def test_the_column_names_are_apart_from_every_other():
    added = ADDED
    assert len(set(added)) == len(added)
    taken = set(ELEMENTS + UNCERTAINTIES + ("zone", "time", "lat", "lon", "height", "line",
                                            "error", "comment", "header"))
    assert not taken & set(added)
    assert all(_columns.kind_of(name) is None for name in added)


# A file whose header (or --columns) names a column as the columns added
# are named: carried without the option, refused with it.
@pytest.mark.parametrize("names, option", [("time,lat,lon,mlat", "--dipole"),
                                           ("time,lat,lon,mlt", "--mlt"),
                                           ("time,lat,lon,trace_status", "--trace"),
                                           ("time,lat,lon,qlat", "--quasi-dipole"),
                                           ("time,lat,lon,ma_status", "--modified-apex"),
                                           ("time,lat,lon,apex_mlt", "--apex-mlt")])
def test_a_carried_column_named_as_an_added_one_is_refused(tmpdir, names, option):
    with_header = write(tmpdir, "p.csv", (names + "\n2026.5,10,20,x\n").encode("ascii"))
    without = write(tmpdir, "q.csv", b"2026.5,10,20,x\n")
    for args in (["--input", with_header], ["--input", without, "--columns", names]):
        status, out, err = tool(args)
        assert (status, err) == (0, "")
        status, out, err = tool(args + [option])
        assert (status, out) == (2, "") and len(err.splitlines()) == 1, err
        assert "as the output names one of its own" in err


# The poles.

POLE_NAMES = tellusyn_array.Poles._fields


def pole_text(name, v):
    """A pole's value as a file writes it."""
    if v != v:
        return "nan"
    if name.lstrip("d") == "moment":
        return "%.6e" % v
    return ("%.3f" if name.lstrip("d").startswith("ecc") else "%.6f") % v


# (model, height, TIME, its decimal years, their texts): one time, and
# ranges of decimal years.
POLE_TIMES = [
    ("igrf14", "0", "2026-12-21", year_of("2026-12-21"), ["2026-12-21"]),
    ("igrf14", "0", "2020:2030:2.5", numpy.array([2020.0, 2022.5, 2025.0, 2027.5, 2030.0]),
     ["2020.0", "2022.5", "2025.0", "2027.5", "2030.0"]),
    ("wmm2025", "100m", "2026.25", 2026.25, ["2026.25"]),
    ("wmm2025", "100m", "2025:2030:5", numpy.array([2025.0, 2030.0]), ["2025", "2030"]),
]


@pytest.mark.parametrize("model, height, time, years, shown", POLE_TIMES)
def test_the_poles_in_csv_and_json(model, height, time, years, shown):
    km = _columns.height_km(height)
    found = tellusyn_array.poles(years, model=model, height=km)
    values = [numpy.atleast_1d(getattr(found, name)) for name in POLE_NAMES]
    want = [[pole_text(n, v[i]) for n, v in zip(POLE_NAMES, values)] for i in range(len(shown))]
    status, out, err = tool(["poles", time, "--model", model, "--height", height,
                             "--format", "csv"])
    assert (status, err) == (0, "")
    lines = out.splitlines()
    assert lines[0].split(",") == ["time", "height"] + list(POLE_NAMES)
    assert [line.split(",") for line in lines[1:]] == [[s, repr(km)] + w
                                                       for s, w in zip(shown, want)]
    status, out, err = tool(["poles", time, "--model", model, "--height", height,
                             "--format", "json"])
    assert (status, err) == (0, "")
    got = [json.loads(line, object_pairs_hook=collections.OrderedDict)
           for line in out.splitlines()]
    assert [list(g) for g in got] == [["time", "height"] + list(POLE_NAMES)] * len(shown)
    assert [[g["time"], g["height"]] + [g[n] for n in POLE_NAMES] for g in got] == \
        [[s, km] + [float(v) for v in w] for s, w in zip(shown, want)]


def test_the_poles_table():
    status, out, err = tool(["poles", "2026-12-21"])
    assert (status, err) == (0, "")
    p = tellusyn_array.poles("2026-12-21")
    lines = out.splitlines()
    assert lines[:3] == ["Model     igrf14",
                         "Time      2026-12-21 (decimal year %.6f, UTC)" % year_of("2026-12-21"),
                         "Height    0.0 km above the WGS84 ellipsoid (the dip poles')"]
    def row(meaning):
        (line,) = [line for line in lines[5:] if line.startswith(meaning + "  ")]
        return line
    assert row("north dip pole, longitude").split()[-4:] == ["%.2f" % p.north_dip_lon, "deg",
                                                    "%.2f" % p.dnorth_dip_lon, "deg/yr"]
    assert row("dipole moment").split()[-6:] == ["%.3e" % p.moment, "A", "m^2",
                                                   "%.3e" % p.dmoment, "A", "m^2/yr"]
    assert len(lines) == 5 + len(POLE_NAMES) // 2


def test_a_decimal_year_or_a_date_is_still_a_point():
    for time in ("2026.5", "2026-12-21"):
        status, out, err = tool([time, "40", "-105", "--format", "csv"])
        assert (status, err) == (0, "") and out.splitlines()[1].startswith(time + ",40,-105,")


# Bad arguments: status 2, one line (the message after
# "tellusyn-field: error: ", or None where argparse words it).
BAD_ARGUMENTS = [
    (["poles"], "poles needs TIME: a time, or decimal years FIRST:LAST:STEP"),
    (["poles", "2026", "40"], "poles takes one TIME, not 2026 and 40"),
    (["poles", "abc"], 'argument time: cannot read "abc" as a time (an ISO 8601 date or time, or '
                       'a decimal year)'),
    (["poles", "2031", "--model", "wmm2025"],
     "argument time: 2031 (2031.0) is outside wmm2025's range, 2025.0 to 2030.0"),
    (["poles", "2025:2031:1", "--model", "wmm2025"],
     "argument time: 2025:2031:1: 2031.0 is outside wmm2025's range, 2025.0 to 2030.0"),
    (["poles", "2030:2020:1"], None),
    (["poles", "2026", "--height", "-4000"], None),
    (["poles", "2026", "--output", "poles.nc"], None),
    (["poles", "2026", "--dipole"], "argument --dipole: not allowed with poles"),
    (["poles", "2026", "--trace"], "argument --trace: not allowed with poles"),
    (["poles", "2026", "--uncertainty"], "argument --uncertainty: not allowed with poles"),
    (["poles", "2026", "--grid", "0:1:1", "0:1:1"], "argument --grid: not allowed with poles"),
    (["poles", "2026", "--input", "x.csv"], "argument --input: not allowed with poles"),
    (["poles", "2026", "--threads", "2"], "argument --threads: not allowed with poles"),
    (["2026", "40", "1", "--trace", "abc"],
     "argument --trace: invalid height 'abc': a number of km, or with a unit: 1.65km, 1650m, "
     "5413ft"),
    (["2026", "40", "1", "--trace=-4000"],
     "argument --trace: -4000.0 km reaches into the Earth's core (within 3480 km of its centre)"),
    (["2026", "40", "1", "--dipole=yes"], None),
    (["poles", "2026", "--quasi-dipole"], "argument --quasi-dipole: not allowed with poles"),
    (["2026", "40", "1", "--modified-apex=-4000"],
     "argument --modified-apex: -4000.0 km reaches into the Earth's core (within 3480 km of its "
     "centre)"),
    (["2026", "40", "1", "--apex-mlt=yes"], None),
]


@pytest.mark.parametrize("args, message", BAD_ARGUMENTS)
def test_bad_arguments_give_one_line_and_status_2(args, message):
    status, out, err = tool(args)
    assert (status, out) == (2, "") and len(err.splitlines()) == 1, err
    assert err.startswith("tellusyn-field: error: ")
    if message is not None:
        assert err == "tellusyn-field: error: %s\n" % message


def test_the_documentation_s_examples():
    blocks = documented_blocks()
    for name in ("field-coordinates", "field-poles"):
        command = blocks[name + ".sh"].split()
        assert command[0] == "tellusyn-field"
        status, out, err = tool(command[1:])
        assert (status, out, err) == (0, blocks[name + ".out"], "")


def test_the_poles_of_extrapolated_dates_are_told():
    status, out, err = tool(["poles", "2028:2034:2"])
    assert (status, len(out.splitlines())) == (0, 5)
    assert err == ("tellusyn-field: warning: 2 of 4 times are dated after 2030.0, where igrf14 is "
                   "extrapolated and may be of reduced accuracy\n")
