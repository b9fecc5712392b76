"""tellusyn-field's files read by their columns' names: headers in any
order and spelling, units of heights in names and in fields, carried
columns, quoted fields, delimiters and --columns; and the headers refused,
each in one line before anything is written.  Each point is compared with
tellusyn_array.elements at the position the columns name."""
import collections
import json

import pytest

from test_cli import ELEMENTS, expected_elements, tool, write, year_of



def feet(number):
    """A height of feet in km, as --height computes it (1 ft = 0.3048 m)."""
    return number * 0.3048 / 1000.0


# (arguments, the file, the output's header cells (None: no header), each
# point's (time, lat, lon, height km) and its row's cells before the
# elements, and each JSON record's carried (name, value)).
HEADERS = [
    # the track: latitude and longitude swapped, heights in metres
    ([], "time,lon,lat,alt_m\n2026-06-01,10,45,350\n", "time,lon,lat,alt_m",
     [(("2026-06-01", 45.0, 10.0, 350 / 1000.0), "2026-06-01,10,45,350", [])]),
    # the time last, no height: the default, written after the columns
    (["--height", "2"], "lat,lon,time\n45,10,2026-06-01\n-30,100,2026.5\n", "lat,lon,time,height",
     [(("2026-06-01", 45.0, 10.0, 2.0), "45,10,2026-06-01,2.0", []),
      (("2026.5", -30.0, 100.0, 2.0), "-30,100,2026.5,2.0", [])]),
    # names in capitals and of other spellings; a unit in brackets; columns
    # carried in their places, read by Python and in bulk
    ([], "ID,Timestamp,Lng,LATITUDE,altitude (ft),speed\nship 1,2026-06-01T12:00Z,10,45,5413,12.5\n"
         "ship 2,2026.25,-20,-45.5,-100,7\n",
     "ID,Timestamp,Lng,LATITUDE,altitude (ft),speed",
     [(("2026-06-01T12:00Z", 45.0, 10.0, feet(5413)),
       "ship 1,2026-06-01T12:00Z,10,45,5413,12.5", [("ID", "ship 1"), ("speed", "12.5")]),
      (("2026.25", -45.5, -20.0, feet(-100)), "ship 2,2026.25,-20,-45.5,-100,7",
       [("ID", "ship 2"), ("speed", "7")])]),
    # quoted fields (RFC 4180): a comma and a quote inside, written back as CSV
    ([], 'id,time,lat,lon\n"a,""b""",2026-06-01,45,10\n"c", "2026.5" ,"-1","2"\n', "id,time,lat,lon,height",
     [(("2026-06-01", 45.0, 10.0, 0.0), '"a,""b""",2026-06-01,45,10,0.0', [("id", 'a,"b"')]),
      (("2026.5", -1.0, 2.0, 0.0), "c,2026.5,-1,2,0.0", [("id", "c")])]),
    # whitespace-separated, a unit in brackets as a word of its own
    ([], "utc LAT LON h [m]\n2026.5 45 10 350\n", "utc,LAT,LON,h [m]",
     [(("2026.5", 45.0, 10.0, 0.35), "2026.5,45,10,350", [])]),
    # semicolons and tabs, with --delimiter; a field's unit over the name's
    (["--delimiter", ";"], "Latitude;Longitude;Date;Height_km;note\n45;10;2026.5;1.5;a,b\n"
                           "46;11;2026.5;120m;c\n",
     "Latitude,Longitude,Date,Height_km,note",
     [(("2026.5", 45.0, 10.0, 1.5), '45,10,2026.5,1.5,"a,b"', [("note", "a,b")]),
      (("2026.5", 46.0, 11.0, 0.12), "46,11,2026.5,120m,c", [("note", "c")])]),
    (["--delimiter", "tab"], "time\tlat\tlon\televation\n2026.5\t45\t10\t1.2km\n2026.5\t45\t10\t\n",
     "time,lat,lon,elevation",
     [(("2026.5", 45.0, 10.0, 1.2), "2026.5,45,10,1.2km", []),
      (("2026.5", 45.0, 10.0, 0.0), "2026.5,45,10,0.0", [])]),
    # an empty height in a column of metres: the default written with its
    # unit, so that the row reads back as the height computed
    (["--height", "2"], "time,lat,lon,h[m]\n2026.5,45,10,\n2026.5,45,10,350\n", "time,lat,lon,h[m]",
     [(("2026.5", 45.0, 10.0, 2.0), "2026.5,45,10,2.0km", []),
      (("2026.5", 45.0, 10.0, 0.35), "2026.5,45,10,350", [])]),
    # no header: heights with units, and an empty one taking the default
    (["--height", "100m"], "2026.5,45,10,111.2m\n2026.5,45,10,5413ft\n2026.5,45,10,1.65km\n"
                           "2026.5,45,10,\n2026.5,45,10\n", None,
     [(("2026.5", 45.0, 10.0, 111.2 / 1000.0), "2026.5,45,10,111.2m", []),
      (("2026.5", 45.0, 10.0, feet(5413)), "2026.5,45,10,5413ft", []),
      (("2026.5", 45.0, 10.0, 1.65), "2026.5,45,10,1.65km", []),
      (("2026.5", 45.0, 10.0, 0.1), "2026.5,45,10,0.1", []),
      (("2026.5", 45.0, 10.0, 0.1), "2026.5,45,10,0.1", [])]),
    # --columns for a file without a header, and instead of a header's names
    (["--columns", "id,lon,lat,time"], "x,10,45,2026.5\n", None,
     [(("2026.5", 45.0, 10.0, 0.0), "x,10,45,2026.5,0.0", [("id", "x")])]),
    (["--columns", "time,lat,lon,alt_m"], "a,b,c,d\n2026.5,45,10,350\n", "time,lat,lon,alt_m",
     [(("2026.5", 45.0, 10.0, 0.35), "2026.5,45,10,350", [])]),
]


@pytest.mark.parametrize("args, data, header, points", HEADERS)
def test_a_file_s_columns_by_their_names(tmpdir, args, data, header, points):
    path = write(tmpdir, "points.txt", data.encode("utf-8"))
    status, out, err = tool(["--input", path] + args)
    assert (status, err) == (0, "")
    positions = [p for p, _, _ in points]
    rows = expected_elements([year_of(t) for t, _, _, _ in positions], [p[1] for p in positions],
                             [p[2] for p in positions], [p[3] for p in positions])
    expected = [cells + "," + ",".join(row) for (_, cells, _), row in zip(points, rows)]
    got = out.splitlines()
    assert got == ([header + "," + ",".join(ELEMENTS)] if header else []) + expected
    status, out, err = tool(["--input", path, "--format", "json"] + args)
    records = [json.loads(line, object_pairs_hook=collections.OrderedDict)
               for line in out.splitlines() if '"header"' not in line]
    assert (status, err) == (0, "") and len(records) == len(points)
    for record, (position, _, carried), row in zip(records, points, rows):
        assert (record["time"], record["lat"], record["lon"]) == position[:3]
        assert record["height"] == position[3]
        assert [(name, record[name]) for name, _ in carried] == carried
        assert [record[name] for name in ELEMENTS] == [None if v == "nan" else float(v)
                                                       for v in row]
        assert list(record)[5:5 + len(carried)] == [name for name, _ in carried]


# Headers refused before anything is written: (arguments, the file's
# header, the message after "line 1: the header "...", or after
# "argument --columns: '...' ").
REFUSED = [
    ([], "time,lat,lat", 'names the latitude twice (columns 2 and 3: "lat" and "lat")'),
    ([], "time,Lat,latitude,lon", 'names the latitude twice (columns 2 and 3: "Lat" and "latitude")'),
    ([], "t,lat,lon,alt_m,height", 'names the height twice (columns 4 and 5: "alt_m" and "height")'),
    ([], "time,lon,alt", "names no latitude (a column lat or latitude)"),
    ([], "t,la,lo,h", "names no latitude or longitude (a column lat or latitude; and one lon or "
                      "long or lng or longitude)"),
    ([], "lat,lon,height", "names no time (a column time or date or datetime or timestamp or utc "
                           "or t)"),
    ([], "id,time,lat,lon,id", 'names "id" twice (columns 1 and 5)'),
    ([], "time,lat,lon,F", 'names column 4 "F", as the output names one of its own: rename it'),
    (["--format", "json"], "time,lat,lon,line",
     'names column 4 "line", as the output names one of its own: rename it'),
]


@pytest.mark.parametrize("args, header, message", REFUSED)
def test_a_header_that_cannot_be_used_is_refused(tmpdir, args, header, message):
    path = write(tmpdir, "points.csv", (header + "\n2026.5,45,10,1\n").encode("ascii"))
    target = tmpdir.join("out.txt")    # a name of no format: --format json may stand
    target.write("kept")
    status, out, err = tool(["--input", path, "--output", str(target)] + args)
    assert (status, out) == (2, "")
    assert err == 'tellusyn-field: error: %s: line 1: the header "%s" %s\n' % (path, header, message)
    assert target.read() == "kept"


def test_a_header_s_carried_names_are_free_in_csv():
    # "line" is a JSON key of the output, not a CSV column
    status, out, err = tool(["--input", "-"], stdin=b"time,lat,lon,line\n2026.5,45,10,7\n")
    assert (status, err) == (0, "") and out.splitlines()[1].startswith("2026.5,45,10,7,0.0,")


BAD_OPTIONS = [
    (["--columns", "time,lat"], "argument --columns: 'time,lat' names no longitude (a column lon "
                                "or long or lng or longitude)"),
    (["--columns", "time,lat,lon,X"], "argument --columns: 'time,lat,lon,X' names column 4 \"X\", "
                                      "as the output names one of its own: rename it"),
    (["--format", "json", "--columns", "error,time,lat,lon"],
     "argument --columns: 'error,time,lat,lon' names column 1 \"error\", as the output names one "
     "of its own: rename it"),
    (["--delimiter", "|"], "argument --delimiter: invalid delimiter '|': ',', ';' or a tab ('\\t' "
                           "or tab)"),
]


@pytest.mark.parametrize("args, message", BAD_OPTIONS)
def test_bad_columns_and_delimiters(args, message):
    status, out, err = tool(["--input", "-"] + args, stdin=b"2026.5,45,10\n")
    assert (status, out, err) == (2, "", "tellusyn-field: error: %s\n" % message)


# Lines that do not fit their columns: (file, the bad line's message).
BAD_LINES = [
    ("id,time,lat,lon\nx,2026.5,45\n", "too few fields: 3 (the columns are id,time,lat,lon)"),
    ("time,lat,lon,alt_m,id\n2026.5,45,10,1\n",
     "too few fields: 4 (the columns are time,lat,lon,alt_m,id)"),
    ("time,lat,lon\n2026.5,45,10,1\n", "too many fields: 4 (the columns are time,lat,lon)"),
    ('id,time,lat,lon\n"x,2026.5,45,10\n', "field 1: its quote is not closed on the line"),
    ('id,time,lat,lon\n"x"y,2026.5,45,10\n', "field 1: text after its closing quote"),
    ('id,time,lat,lon\nx"y,2026.5,45,10\n',
     'field 1: a quote inside a field not in quotes (write it as "" in a quoted field)'),
    ("time,lat,lon,alt_m\n2026.5,45,10,3 m s\n",
     'height: "3 m s" is not a number (of m, or with a unit: 1.65km, 1650m, 5413ft)'),
]


@pytest.mark.parametrize("data, message", BAD_LINES)
def test_lines_that_do_not_fit_their_columns(data, message):
    status, out, err = tool(["--input", "-"], stdin=data.encode("ascii"))
    assert (status, err) == (1, "tellusyn-field: <stdin>: line 2: %s\n" % message)
    assert out.splitlines()[1] == "# error: line 2: %s" % message


def test_with_columns_a_first_line_whose_time_is_a_time_is_a_point():
    # no number in it, but not a header: a bad line, told
    status, out, err = tool(["--input", "-", "--columns", "id,time,lat,lon"],
                            stdin=b"x,2026-06-01,abc,def\ny,2026.5,45,10\n")
    assert (status, err) == (1, 'tellusyn-field: <stdin>: line 1: lat: "abc" is not a number\n')
    assert out.splitlines()[0] == '# error: line 1: lat: "abc" is not a number'
    assert out.splitlines()[1].startswith("y,2026.5,45,10,0.0,")
