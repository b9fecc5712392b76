"""tellusyn-field's reading of files that are not what they seem: a file
whose first lines are all bad stops at once with one line saying what they
look like and what to try, and further bad lines are told up to a limit,
then counted, each still marked in the output; and compressed files are
read by their content."""
import bz2
import gzip
import io
import re
import sys
import warnings

import numpy
import pytest

import tellusyn_array
from test_cli import expected_rows, many_points, points_file, tool, write

STOPPED = "tellusyn-field: error: %s: stopped: the first 20 lines of points are all bad (line %d: %s); %s\n"
FEW = "too few fields: 1 (a point is time, lat, lon and optionally height)"


# Files none of whose first 20 lines is a point: (file, the first bad
# line's number and message, what they look like).
PIPED = "|".join(many_points(40, 1)[0])
UNREADABLE = [
    (points_file(many_points(40, 1), ";", "time;lat;lon;height"), 1, FEW,
     'lines such as "time;lat;lon;height" are separated by \';\': try --delimiter \';\''),
    (b"# a comment\n\n" + points_file(many_points(40, 1), "|"), 3, FEW,
     "lines such as \"%s\"... are separated by '|': separate the fields by commas, semicolons, "
     "tabs or spaces" % PIPED[:40]),
    (b"\x9f\x00\x01\n" * 40, 1, "not UTF-8 text (byte 0x9f at column 1)",
     "the lines are not text: a compressed file of a kind not read (.gz, .bz2 and .xz are), or not "
     "a file of points"),
    (b"PK\x03\x04\x14\x00" + b"\x9f\n" * 30, 1, "not UTF-8 text (byte 0x9f at column 7)",
     "the file is a ZIP archive, which is not read: unpack it first"),
]


@pytest.mark.parametrize("data, line, message, looks", UNREADABLE)
def test_a_file_whose_first_lines_are_all_bad_stops_at_once(tmpdir, data, line, message, looks):
    path = write(tmpdir, "points.txt", data * 5000)          # hundreds of thousands of lines
    status, out, err = tool(["--input", path])
    assert (status, err) == (2, STOPPED % (path, line, message, looks))


def test_the_hint_works():
    data = points_file(many_points(40, 2), ";", "time;lat;lon;height")
    status, out, err = tool(["--input", "-", "--delimiter", ";"], stdin=data)
    assert (status, err) == (0, "")
    assert out.splitlines()[1:] == expected_rows(many_points(40, 2))


@pytest.mark.parametrize("bad", [1, 19, 150])
def test_bad_lines_are_told_up_to_100_then_counted(tmpdir, bad):
    # bad lines first (fewer than 20: no stop), then among good ones
    rows = many_points(400, 3)
    lines = [",".join(r) for r in rows]
    wrong = list(range(bad)) if bad < 20 else list(range(5, 5 + 2 * bad, 2))
    for i in wrong:
        lines[i] = "2026.5,x,1"
    path = write(tmpdir, "points.csv", "".join(line + "\n" for line in lines).encode("ascii"))
    status, out, err = tool(["--input", path])
    told = ["tellusyn-field: %s: line %d: lat: \"x\" is not a number" % (path, i + 1)
            for i in wrong]
    expected = told[:100]
    if bad > 100:
        expected.append("tellusyn-field: %s: %d bad lines in all, the first 100 told above (each "
                        "is marked in the output)" % (path, bad))
    assert (status, err.splitlines()) == (1, expected)
    got = out.splitlines()
    assert len(got) == len(lines)
    assert [got[i] for i in wrong] == ["# error: line %d: lat: \"x\" is not a number" % (i + 1)
                                       for i in wrong]


# Compressed files, told by their first bytes: each kind read from a file
# and from stdin as the plain file is, streams one after another read in
# turn; on Python 2, xz refused in one line.

def gzipped(data):
    buffer = io.BytesIO()
    with gzip.GzipFile(fileobj=buffer, mode="wb") as out:
        out.write(data)
    return buffer.getvalue()


def xz_compressed(data):
    import lzma
    return lzma.compress(data)


KINDS = [("gzip", gzipped), ("bzip2", bz2.compress), ("xz", xz_compressed)]
PLAIN = points_file(many_points(30000, 5), header="time,lat,lon,height")


@pytest.mark.parametrize("kind, compress", KINDS)
def test_compressed_files_are_read_by_their_content(tmpdir, kind, compress):
    if kind == "xz" and sys.version_info[0] < 3:
        path = write(tmpdir, "points", b"\xfd7zXZ\x00\x00\x04")
        status, out, err = tool(["--input", path])
        assert (status, out) == (2, "")
        assert err == ("tellusyn-field: error: %s: it is xz-compressed, which Python 2 cannot read "
                       "(it has no lzma module): decompress it first (xz -d), or use Python 3\n"
                       % path)
        return
    expected = tool(["--input", "-"], stdin=PLAIN)
    assert expected[0] == 0 and len(expected[1].splitlines()) == 30001
    data = compress(PLAIN[:200000]) + compress(PLAIN[200000:])         # two streams
    path = write(tmpdir, "points.data", data)                           # no telling name
    assert tool(["--input", path]) == expected
    assert tool(["--input", "-"], stdin=data) == expected
    # cut short, and corrupt: the lines read so far, then one line
    status, out, err = tool(["--input", "-"], stdin=data[:len(data) // 4])
    assert status == 1 and expected[1].startswith(out)
    assert err == ("tellusyn-field: error: <stdin>: its %s data ends within a stream (is it "
                   "truncated?)\n" % kind)
    broken = data[:30] + bytes(bytearray(255 - b for b in bytearray(data[30:60]))) + data[60:]
    status, out, err = tool(["--input", "-"], stdin=broken)
    assert status == 1 and err.startswith("tellusyn-field: error: <stdin>: its %s data is corrupt: "
                                          % kind) and len(err.splitlines()) == 1


# Positions refused line by line (read in bulk, and by Python where the
# height has a unit): (lines, model, the message of each).
CORE = "inside the Earth's core (%s km from its centre, less than 3480)"
REFUSED_POSITIONS = [
    ("2026.5,10,20,-7000\n2026.5,10,20,-7000km\n", "igrf14",
     ["height: -7000.0 km is " + CORE % "622.5"] * 2),
    ("2026.5,90,0,-2877\n", "igrf14", ["height: -2877.0 km is " + CORE % "3479.8"]),
    ("2026.5,10,20,-20000\n2026.5,10,20,-20000000m\n", "wmm2025",
     ["height: -20000.0 km is past the Earth's centre, along the vertical (a point must be at "
      "least 3480 km from the centre, on its own side)"] * 2),
    ("2024-12-31T23:59:59.999,10,20\n2030.0000001,10,20\n", "wmm2025",
     ['time: "2024-12-31T23:59:59.999" (2024.99999999997) is outside wmm2025\'s range, 2025.0 to '
      '2030.0', 'time: "2030.0000001" (2030.0000001) is outside wmm2025\'s range, 2025.0 to 2030.0']),
]


@pytest.mark.parametrize("lines, model, messages", REFUSED_POSITIONS)
def test_positions_refused_line_by_line(lines, model, messages):
    data = ("2026.5,10,20,1\n" + lines).encode("ascii")
    status, out, err = tool(["--input", "-", "--model", model], stdin=data)
    assert status == 1
    assert err.splitlines() == ["tellusyn-field: <stdin>: line %d: %s" % (i + 2, m)
                                for i, m in enumerate(messages)]
    assert out.splitlines()[1:] == ["# error: line %d: %s" % (i + 2, m)
                                    for i, m in enumerate(messages)]


def test_heights_outside_a_model_s_range_are_counted_once():
    data = b"time,lat,lon,alt_m\n2026.5,10,20,900000\n2026.5,10,20,-1500\n2026.5,10,20,850000\n"
    status, out, err = tool(["--input", "-", "--model", "wmm2025"], stdin=data)
    assert (status, err) == (0, "tellusyn-field: warning: 2 of 3 points are outside wmm2025's "
                                "heights, -1.0 to 850.0 km above the WGS84 ellipsoid, where its "
                                "accuracy is not known\n")
    assert tool(["--input", "-", "--model", "igrf14"], stdin=data)[::2] == (0, "")


# The counts the tool and the library's warnings give, from their lines.
COUNTED = [("blackout", r"(\d+) of \d+ (?:grid )?points are in (?:\S+ )?(?:the )?blackout zone"),
           ("caution", r"(?:(\d+) of \d+ (?:grid )?points are in \S+ caution zone"
                       r"|and (\d+) in the caution zone)"),
           ("extrapolated", r"(\d+) of \d+ (?:grid )?points are dated after")]


def counted(lines):
    found = dict((name, 0) for name, _ in COUNTED)
    for line in lines:
        for name, pattern in COUNTED:
            for match in re.finditer(pattern, line):
                found[name] += int([g for g in match.groups() if g][0])
    return found


def test_a_grid_s_warnings_count_what_the_library_warns_of():
    # About the south dip pole, where a World Magnetic Model's compass zones
    # are; and IGRF-14 in its extrapolation years.
    lats, lons = "-75:-55:1", "120:150:1"
    lat, lon = numpy.meshgrid(numpy.arange(-75.0, -54.5), numpy.arange(120.0, 150.5), indexing="ij")
    for model, time, kinds in (("wmm2025", "2026-06-01", ("blackout", "caution")),
                               ("igrf14", "2031-01-01", ("extrapolated",))):
        status, _, err = tool([time, "--grid", lats, lons, "--model", model])
        assert status == 0, err
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            tellusyn_array.elements(time, lat, lon, 0.0, model=model)
        library = counted(str(w.message) for w in caught)
        assert counted(err.splitlines()) == library, (err, library)
        assert all(library[kind] > 0 for kind in kinds), library
