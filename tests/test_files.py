"""The reader of coefficient files (model/gen/_tellusyn_files.py): the five
published files in data/ load, the IGRF tables exactly as
model/gen/gen_coefficients.py generates them into
model/tables/igrfNNcoef.cpp and the .COF files value for value as
published; an IGRF-15-like table with one
more epoch loads; and every bad file is refused with a ValueError naming
the file and the line."""
import os
import pickle
import re
import struct
from decimal import Decimal

import numpy
import pytest

from native import DATA, TABLES
from edits import appended, deleted, doubled, swapped, value
from _tellusyn_files import Coefficients, read_coefficients

from singles import nearest_single, split_order


def published(name):
    with open(os.path.join(DATA, name), "rb") as data:
        return data.read()


def bits(values):
    """The bit patterns of float64 values."""
    return numpy.asarray(values, dtype=numpy.float64).view(numpy.uint64).tolist()


def written(tmpdir, data, name="coefficients.txt"):
    path = tmpdir.join(name)
    path.write_binary(data)
    return str(path)


def generated_table(name):
    """The entries of model/tables/NAMEcoef.cpp, the padding included."""
    with open(os.path.join(TABLES, name + "coef.cpp")) as source:
        text = source.read()
    body = re.sub(r"//[^\n]*", "", text[text.index("{") + 1:text.rindex("}")])
    return [float(literal) for literal in body.replace(",", " ").split()]


# (file, name, last epoch E, sha256 of the file), the sha256s those that
# model/gen/gen_coefficients.py pins.
IGRF_FILES = [
    ("igrf12coeffs.txt", "igrf12", 2015.0, "4212e508f39a545440cf59d7383db2b76437913c4af0d3c03fe2c1cb833d3128"),
    ("igrf13coeffs.txt", "igrf13", 2020.0, "460b8d8beb9b4df84febe4f0b639f0dd54dccfe8ff0970616287b015fa721425"),
    ("igrf14coeffs.txt", "igrf14", 2025.0, "8f8d88403028fc4ee92c4f38d97b46e0a87e2cfc496045b43c9e26c1d6b0903c"),
]


@pytest.mark.parametrize("filename, name, last, sha256", IGRF_FILES)
def test_igrf_table_is_the_generated_one(filename, name, last, sha256):
    c = read_coefficients(os.path.join(DATA, filename))
    assert isinstance(c, Coefficients)
    assert (c.kind, c.name, c.sha256, c.degree, c.sv_degree) == ("igrf", name, sha256, 13, 8)
    assert c.epochs == tuple(1900.0 + 5 * i for i in range(int(last - 1900) // 5 + 1))
    assert c.last_epoch == last
    assert c.epoch is c.g is c.h is c.gdot is c.hdot is None
    assert c.table.dtype == numpy.float64
    assert bits(c.table) == bits(generated_table(name))


# The .COF files: (file, name, epoch T0, N, Nsv, sha256 (NOAA NCEI's)).
COF_FILES = [
    ("WMM2025.COF", "wmm2025", 2025.0, 12, 12,
     "06791cd95faba7bdf4a709808f2715a53fe689b29c23b9886bc2196fa9b3eb13"),
    ("WMMHR2025.COF", "wmmhr2025", 2025.0, 133, 15,
     "8851d40e57a1d948cb56d49b837612844890a941f93a73846a122b6c1182d504"),
]


def published_rows(data):
    """{(n, m): (g, h, gdot, hdot) as published text} of a .COF file."""
    rows = {}
    for line in data.decode("ascii").splitlines()[1:-2]:
        n, m, g, h, gdot, hdot = line.split()
        rows[int(n), int(m)] = (g, h, gdot, hdot)
    return rows


@pytest.mark.parametrize("filename, name, epoch, degree, sv_degree, sha256", COF_FILES)
def test_cof_file_holds_the_published_values(filename, name, epoch, degree, sv_degree, sha256):
    c = read_coefficients(os.path.join(DATA, filename))
    assert (c.kind, c.name, c.epoch, c.degree, c.sv_degree, c.sha256) == (
        "wmm", name, epoch, degree, sv_degree, sha256)
    assert c.epochs is c.last_epoch is c.table is None
    assert [len(c.g), len(c.h)] == [(degree + 1) * (degree + 2) // 2] * 2
    assert [len(c.gdot), len(c.hdot)] == [(sv_degree + 1) * (sv_degree + 2) // 2] * 2
    assert bits([c.g[0], c.h[0], c.gdot[0], c.hdot[0]]) == bits([0.0] * 4)
    rows = published_rows(published(filename))
    for (n, m), texts in rows.items():
        k = n * (n + 1) // 2 + m
        arrays = (c.g, c.h) + ((c.gdot, c.hdot) if n <= sv_degree else ())
        assert bits([a[k] for a in arrays]) == bits([float(t) for t in texts[:len(arrays)]]), (n, m)
        if n > sv_degree:
            assert float(texts[2]) == float(texts[3]) == 0.0, (n, m)


# Rows as NOAA prints them (data/*.COF), and the doubles they must give:
# g, h, gdot, hdot (gdot and hdot None beyond the secular variation).
COF_ROWS = [
    ("WMM2025.COF", 1, 0, -29351.8, 0.0, 12.0, 0.0),          # "1  0  -29351.8  0.0  12.0  0.0"
    ("WMM2025.COF", 1, 1, -1410.8, 4545.4, 9.7, -21.5),
    ("WMM2025.COF", 12, 10, -0.2, -1.0, -0.1, -0.0),          # hdot printed "-0.0": kept negative
    ("WMM2025.COF", 12, 12, -0.7, 0.2, -0.1, -0.1),
    ("WMMHR2025.COF", 1, 0, -29351.7976, 0.0, 11.9581, 0.0),
    ("WMMHR2025.COF", 15, 15, -0.5152, 0.1618, -0.0157, 0.025),  # last row of secular variation
    ("WMMHR2025.COF", 16, 1, 0.1195, 0.3072, None, None),
    ("WMMHR2025.COF", 133, 133, 0.01, -0.0005, None, None),
]


def test_telling_rows():
    for filename, n, m, g, h, gdot, hdot in COF_ROWS:
        c = read_coefficients(os.path.join(DATA, filename))
        k = n * (n + 1) // 2 + m
        assert bits([c.g[k], c.h[k]]) == bits([g, h]), (filename, n, m)
        if gdot is None:
            assert k >= len(c.gdot), (filename, n, m)
        else:
            assert bits([c.gdot[k], c.hdot[k]]) == bits([gdot, hdot]), (filename, n, m)


ATTRIBUTES = ("kind", "name", "path", "sha256", "degree", "sv_degree", "epochs", "last_epoch", "epoch")
ARRAYS = ("table", "g", "h", "gdot", "hdot")


def test_coefficients_pickle_by_value():
    for filename in ("igrf14coeffs.txt", "WMM2025.COF"):
        c = read_coefficients(os.path.join(DATA, filename))
        for protocol in (2, pickle.HIGHEST_PROTOCOL):
            copy = pickle.loads(pickle.dumps(c, protocol))
            assert [getattr(copy, a) for a in ATTRIBUTES] == [getattr(c, a) for a in ATTRIBUTES]
            for array in ARRAYS:
                if getattr(c, array) is None:
                    assert getattr(copy, array) is None
                else:
                    assert bits(getattr(copy, array)) == bits(getattr(c, array)), (filename, array)


def test_first_release_of_wmm2025_reads_the_same(tmpdir):
    # NOAA's first WMM2025.COF (December 2024) spaced its header with five
    # spaces before the date; its sha256 is the first release's.
    data = published("WMM2025.COF")
    first = data.replace(b"WMM-2025        11/13/2024", b"WMM-2025     11/13/2024", 1)
    old = read_coefficients(written(tmpdir, first, "WMM2025.COF"))
    new = read_coefficients(os.path.join(DATA, "WMM2025.COF"))
    assert old.sha256 == "dfa8597825af4e0b87ff4198a5b4fb661b3c49f4cd090cd0164e0259b075582f"
    for array in ("g", "h", "gdot", "hdot"):
        assert bits(getattr(old, array)) == bits(getattr(new, array))


def test_crlf_lines_tabs_and_a_byte_order_mark_read_the_same(tmpdir):
    for filename in ("WMM2025.COF", "igrf14coeffs.txt"):
        data = published(filename)
        changed = b"\xef\xbb\xbf" + data.replace(b"\n", b"\r\n").replace(b"  ", b" \t")
        a = read_coefficients(written(tmpdir, changed))
        b = read_coefficients(os.path.join(DATA, filename))
        for array in ARRAYS:
            if getattr(b, array) is not None:
                assert bits(getattr(a, array)) == bits(getattr(b, array)), (filename, array)


def igrf15_like():
    """igrf14coeffs.txt with one more epoch, 2030.0 (each value the 2025.0
    one plus 5 years of its secular variation), and the secular variation
    for 2030-35 (IGRF-14's again); a 15th generation."""
    lines = published("igrf14coeffs.txt").decode("ascii").splitlines(True)
    out = []
    for line in lines:
        fields = line.split()
        if line.startswith("#"):
            out.append(line.replace("14th Generation", "15th Generation"))
        elif fields[0] == "c/s":
            out.append(" ".join(fields[:-1] + ["IGRF", "SV"]) + "\n")
        elif fields[0] == "g/h":
            out.append(" ".join(fields[:-1] + ["2030.0", "2030-35"]) + "\n")
        else:
            new = Decimal(fields[-2]) + 5 * Decimal(fields[-1])
            out.append(" ".join(fields[:-1] + [str(new), fields[-1]]) + "\n")
    return "".join(out).encode("ascii"), out


def test_igrf15_like_table_loads(tmpdir):
    data, lines = igrf15_like()
    c = read_coefficients(written(tmpdir, data, "igrf15coeffs.txt"))
    igrf14 = read_coefficients(os.path.join(DATA, "igrf14coeffs.txt"))
    assert (c.kind, c.name, c.last_epoch, c.degree, c.sv_degree) == ("igrf", "igrf15", 2030.0, 13, 8)
    assert c.epochs == igrf14.epochs + (2030.0,)
    assert len(c.table) == 19 * 120 + 8 * 195 + 195 + 8
    # 1900.0 to 2025.0 as IGRF-14's, then the 2030.0 block, each entry the
    # nearest single of the decimal, then the secular variation, IGRF-14's
    start = 19 * 120 + 7 * 195
    assert bits(c.table[:start]) == bits(igrf14.table[:start])
    column = [Decimal(line.split()[-2]) for line in lines[4:]]
    assert bits(c.table[start:start + 195]) == bits([nearest_single(v) for v in split_order(column)])
    assert bits(c.table[start + 195:]) == bits(igrf14.table[start:])


def test_name_without_a_generation_is_the_file_name(tmpdir):
    data = b"".join(line for line in published("igrf14coeffs.txt").splitlines(True)
                    if not line.startswith(b"#"))
    assert read_coefficients(written(tmpdir, data, "custom.model.txt")).name == "custom.model"


# Decimals that the nearest double of does not round to the nearest single
# (the double lies exactly halfway between two singles), and some that it
# does: (the decimal, the single it must give), as
# the tests' own exact rounding (singles.py) gives it too.
ROUNDINGS = [
    ("16777217.000000001", 16777218.0),     # double 16777217 is halfway; the decimal above it
    ("16777216.999999999", 16777216.0),     # below it
    ("16777217", 16777216.0),               # exactly halfway: to even
    ("16777219", 16777220.0),               # exactly halfway: to even
    ("-16777217.000000001", -16777218.0),
    ("1.00000005960464477539062500000001", 1.00000011920928955078125),   # 1 + 2^-24 + tiny
    ("1.000000059604644775390625", 1.0),    # 1 + 2^-24: halfway, to even
    ("0.1", 0.100000001490116119384765625),
    ("-0.0", 0.0),                          # zeros are +0.0
]


def test_nearest_single_rounding(tmpdir):
    lines = published("igrf14coeffs.txt").splitlines(True)
    for text, single in ROUNDINGS:
        changed = list(lines)
        fields = changed[4].split()              # g 1 0: its 2025.0 value
        fields[-2] = text.encode("ascii")
        changed[4] = b" ".join(fields) + b"\n"
        c = read_coefficients(written(tmpdir, b"".join(changed)))
        entry = c.table[19 * 120 + 6 * 195]
        assert bits([entry]) == bits([single]) == bits([nearest_single(Decimal(text))]), text


# Bad files, each built from a published file by changes to its lines:
# (file, changes, line number the message names, what it says).  Rows of a
# .COF are named "n m" (WMM2025.COF: header on line 1, row n m on line
# n(n+1)/2 + m + 1, the 9s on lines 92 and 93), of an IGRF table "g n m"
# (igrf14coeffs.txt: titles on lines 3 and 4, rows from line 5, 200 lines).
def on_line(number, field, text):
    def change(lines):
        fields = lines[number - 1].split()
        fields[field] = text
        lines[number - 1] = " ".join(fields) + "\n"
    return change


def kept(count):
    def change(lines):
        del lines[count:]
    return change


def cut(count):
    """The first count characters only."""
    def change(lines):
        text = "".join(lines)[:count]
        lines[:] = text.splitlines(True)
    return change


def more_epochs(count):
    """igrf14coeffs.txt with count more epochs after 2025.0 (each a copy of
    2025.0's values)."""
    def change(lines):
        for i, line in enumerate(lines):
            fields = line.split()
            if fields[0] == "g/h":
                last = 2025 + 5 * count
                fields[-1:] = ["%d.0" % (2025 + 5 * k) for k in range(1, count + 1)] + \
                    ["%d-%02d" % (last, (last + 5) % 100)]
            elif fields[0] in ("g", "h"):
                fields[-1:] = [fields[-2]] * count + fields[-1:]
            else:
                continue
            lines[i] = " ".join(fields) + "\n"
    return change


W, I, HR = "WMM2025.COF", "igrf14coeffs.txt", "WMMHR2025.COF"
BAD_FILES = [
    # truncated
    (W, [kept(0)], 1, "empty file"),
    (W, [cut(2000)], 41, "no end marker (two lines of 48 9s): the file ends early"),
    (W, [kept(50)], 50, "no end marker"),
    (W, [kept(92)], 92, "the end marker has one line of 48 9s, not two: the file ends early"),
    (W, [kept(1)], 1, "no end marker"),
    (W, [deleted("12 12")], 91, "row 12 12 missing: the rows end early"),
    (HR, [cut(300000)], 5085, "no end marker"),          # in row 100 34
    (I, [kept(150)], 150, "row g 12 2 missing: the rows end early"),
    (I, [cut(20000)], 95, "10 fields, expected 30"),
    (I, [kept(4)], 4, "no coefficient rows: the file ends early"),
    # a line deleted, duplicated, rows swapped
    (W, [deleted("4 0")], 11, "row 4 0 missing (row 4 1 found there)"),
    (W, [doubled("4 0")], 12, "row 4 0 given twice (first on line 11)"),
    (W, [swapped("4 0", "4 1")], 11, "row 4 1 out of order, row 4 0 expected there"),
    (HR, [doubled("100 7")], 5059, "row 100 7 given twice (first on line 5058)"),
    (I, [deleted("g 2 2")], 11, "row g 2 2 missing (row h 2 2 found there)"),
    (I, [doubled("h 13 13")], 200, "row h 13 13 given twice (first on line 199)"),
    (I, [swapped("g 2 2", "h 2 2")], 11, "row h 2 2 out of order, row g 2 2 expected there"),
    # malformed rows, fields that are not numbers or not finite
    (W, [value("2 1", 2, "nan")], 5, 'g "nan" is not a number'),
    (W, [value("2 1", 3, "inf")], 5, 'h "inf" is not a number'),
    (W, [value("2 1", 4, "1e999")], 5, "gdot 1e999 is not finite"),
    (W, [value("2 1", 5, "abc")], 5, 'hdot "abc" is not a number'),
    (W, [value("2 1", 5, "1.2.3")], 5, 'hdot "1.2.3" is not a number'),
    (W, [value("2 1", 1, "1x")], 5, 'order m "1x" is not a whole number'),
    (W, [value("2 1", 5, "")], 5, "5 fields, expected 6 (n m g h gdot hdot)"),
    (HR, [value("100 7", 2, "nan")], 5058, 'g "nan" is not a number'),
    (I, [value("g 2 0", 5, "nan")], 8, '1910.0 value "nan" is not a number'),
    (I, [value("g 2 0", 5, "inf")], 8, '1910.0 value "inf" is not a number'),
    (I, [value("g 2 0", 28, "1e999")], 8, "row g 2 0: 2025.0 value 1e999 is not finite"),
    (I, [value("g 2 0", 29, "1e39")], 8, "row g 2 0: secular variation 1e39 beyond single precision"),
    (I, [value("g 2 0", 5, "abc")], 8, '1910.0 value "abc" is not a number'),
    (I, [value("g 2 0", 5, "")], 8, "29 fields, expected 30 (g or h, n, m, 26 epochs, secular variation)"),
    (I, [value("g 2 0", 0, "q")], 8, 'not a coefficient row: "q 2 0'),
    # orders greater than their degree, degrees beyond the maximum
    (W, [value("2 1", 1, "3")], 5, "order 3 greater than degree 2"),
    (W, [value("12 12", 0, "1001")], 91, "degree 1001 beyond the maximum of 1000"),
    (W, [value("1 0", 0, "0")], 2, "degree 0: the rows begin at degree 1"),
    (I, [value("g 2 0", 2, "3")], 8, "row g 2 3: order greater than degree"),
    (I, [value("g 2 0", 1, "1001")], 8, "row g 1001 0: degree 1001, the IGRF tables hold degrees 1 to 13"),
    (I, [value("g 1 0", 0, "h")], 5, "row h 1 0: no such coefficient (no h of order 0)"),
    # h(n,0) nonzero
    (W, [value("3 0", 3, "0.5")], 7, "row 3 0: h and hdot of order 0 must be 0, not 0.5 and 0.0"),
    (W, [value("3 0", 5, "-0.1")], 7, "row 3 0: h and hdot of order 0 must be 0, not 0.0 and -0.1"),
    # dates not increasing, or not the layout's
    (I, [on_line(4, 5, "1900.0")], 4, "epoch 1900.0 follows 1905.0: the dates must increase"),
    (I, [on_line(4, 4, "1907.5")], 4, "epoch 1907.5 where 1905.0 belongs"),
    (I, [on_line(4, 4, "abc")], 4, 'epoch "abc" is not a number'),
    (I, [on_line(4, -1, "2025-35")], 4, 'secular-variation column "2025-35", expected "2025-30"'),
    (I, [more_epochs(7)], 4, "33 main-field epochs: the IGRF tables run from 1900.0 to between 2000.0 and 2055.0"),
    (I, [value("g 11 0", 22, "1")], 125, "row g 11 0: 1995.0 value 1, but the IGRF tables hold degree 10 before 2000.0"),
    # text after the end
    (W, [appended("extra\n")], 94, "text after the end marker"),
    (W, [appended("\n\n99\n")], 96, "text after the end marker"),
    (I, [appended("# end\n")], 200, "text after the last row"),
    # neither format
    (W, [on_line(1, 0, "abc")], 1, "neither an IGRF coefficient table nor a NOAA .COF file"),
    (W, [kept(0), appended("hello\n")], 1, "neither an IGRF coefficient table nor a NOAA .COF file"),
]


@pytest.mark.parametrize("filename, changes, number, message", BAD_FILES)
def test_bad_file_is_refused_naming_file_and_line(tmpdir, filename, changes, number, message):
    lines = published(filename).decode("ascii").splitlines(True)
    for change in changes:
        change(lines)
    path = written(tmpdir, "".join(lines).encode("ascii"))
    with pytest.raises(ValueError) as refused:
        read_coefficients(path)
    assert str(refused.value).startswith("%s: line %d: " % (path, number))
    assert message in str(refused.value)


# Bytes that no text file holds: (the file's bytes, where, the line named).
BINARY = [
    (published("WMM2025.COF")[:100] + b"\x00" + published("WMM2025.COF")[100:], 3, "byte 0x00"),
    (published("igrf14coeffs.txt")[:300] + b"\x07", 3, "byte 0x07"),
    (b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR", 2, "byte 0x1a"),
    (struct.pack("<4d", 2025.0, 1.0, 0.0, -29351.8), 1, "byte 0x00"),
    (b"\x7fELF\x02\x01\x01", 1, "byte 0x7f"),
]


def test_binary_file_is_refused(tmpdir):
    for data, number, message in BINARY:
        path = written(tmpdir, data)
        with pytest.raises(ValueError) as refused:
            read_coefficients(path)
        assert str(refused.value) == "%s: line %d: %s: not a text file" % (path, number, message)


def test_missing_file_and_what_is_not_a_regular_file_are_refused(tmpdir):
    path = str(tmpdir.join("no-such-file.COF"))
    with pytest.raises(ValueError) as refused:
        read_coefficients(path)
    assert str(refused.value) == "%s: cannot be read (No such file or directory)" % (path,)
    fifo = str(tmpdir.join("fifo.COF"))
    os.mkfifo(fifo)   # opened to be read, it would wait for a writer
    for path in (str(tmpdir), fifo, "/dev/zero", "/dev/null"):
        with pytest.raises(ValueError) as refused:
            read_coefficients(path)
        assert str(refused.value) == "%s: not a regular file: a coefficient file is read from one" % (path,)


def test_files_over_the_limit_are_refused_without_reading_them(tmpdir, monkeypatch):
    import _tellusyn_files as _files
    assert _files.MAX_FILE_BYTES == 64 * 2 ** 20
    sparse = str(tmpdir.join("big.COF"))
    with open(sparse, "wb") as out:
        out.truncate(100 * 2 ** 20)   # 100 MiB of holes: nothing is read of them
    reads = []
    real_read = os.read
    monkeypatch.setattr(_files.os, "read", lambda fd, n: reads.append(n) or real_read(fd, n))
    with pytest.raises(ValueError) as refused:
        read_coefficients(sparse)
    assert str(refused.value) == "%s: larger than 64 MiB, the limit of a coefficient file" % (sparse,)
    assert reads == []
    # a file the size of the limit is read, one byte more is not, whatever
    # size the file is said to have (it may grow): at most the limit and a
    # byte are read, in pieces
    cof = published("WMM2025.COF")
    monkeypatch.setattr(_files, "MAX_FILE_BYTES", len(cof))
    monkeypatch.setattr(_files, "READ_BYTES", 1000)
    assert read_coefficients(written(tmpdir, cof)).name == "wmm2025"
    real_fstat = os.fstat
    monkeypatch.setattr(_files.os, "fstat", lambda fd: os.stat_result(
        (real_fstat(fd).st_mode,) + (0,) * 9))   # said to be empty
    del reads[:]
    path = written(tmpdir, cof + b"\n" * 5000)
    with pytest.raises(ValueError) as refused:
        read_coefficients(path)
    assert "limit" in str(refused.value) and sum(reads) == len(cof) + 1 and max(reads) == 1000
