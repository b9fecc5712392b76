"""The generated coefficient tables: they are what model/gen/gen_coefficients.py
makes of the published files, it refuses data that fails its checks, and
the tables hold the published values where they belong."""
import ctypes
import os
import sys

import pytest

import native
from native import DATA, GENERATORS, TABLES
from edits import appended, cut_after, deleted, doubled, row, swapped, value
from shared import completed

SIZES = {"igrf12": 3450, "igrf13": 3645, "igrf14": 3840}
PAD = 8


def generate(*args, **keywords):
    script = os.path.join(GENERATORS, keywords.get("script", "gen_coefficients.py"))
    return completed([sys.executable, script] + list(args))


@pytest.mark.parametrize("generation, kind, output", [
    ("igrf12", "split", "model/tables/igrf12coef.cpp"),
    ("igrf13", "split", "model/tables/igrf13coef.cpp"),
    ("igrf14", "split", "model/tables/igrf14coef.cpp"),
    ("igrf12", "flat", "tests/reference/tables/igrf12_flat.cpp"),
    ("igrf13", "flat", "tests/reference/tables/igrf13_flat.cpp"),
    ("igrf14", "flat", "tests/reference/tables/igrf14_flat.cpp"),
])
def test_generated_file_is_what_the_script_makes(generation, kind, output):
    status, out, err = generate(generation, kind)
    assert (status, err) == (0, b"")
    with open(os.path.join(native.ROOT, output), "rb") as committed:
        assert out == committed.read()


def test_recurrence_constants_are_what_their_script_makes():
    status, out, err = generate(script="gen_legendre.py")
    assert (status, err) == (0, b"")
    with open(os.path.join(TABLES, "legendre.cpp"), "rb") as committed:
        assert out == committed.read()


# Changes to the published lines: each a function on the list of lines.
# Rows are named "g 3 1"; field 3 + i of a row holds the epoch 1900 + 5i,
# the last field the secular variation.
def dropped(name, field):
    def change(lines):
        i = row(lines, name)
        fields = lines[i].split()
        del fields[field]
        lines[i] = " ".join(fields) + "\n"
    return change


def without_trailing_spaces(lines):
    lines[:] = [line.rstrip(" \n") + "\n" for line in lines]


BAD_DATA = [
    # IGRF-13 and IGRF-14: an altered value is found by the sha256 and
    # named by the rows' digests
    ("igrf14", [value("h 5 3", 27, "-119.15")],
     "sha256 differs from the published file's; first differing row: h 5 3"),
    ("igrf13", [value("h 13 13", 27, "-0.7")],
     "sha256 differs from the published file's; first differing row: h 13 13"),
    ("igrf13", [without_trailing_spaces], "but no row differs: a header line or the spacing does"),
    # the rows' shape
    ("igrf13", [cut_after("g 9 8")], "row h 9 8 missing"),
    ("igrf14", [deleted("g 3 1")], "row g 3 1 missing"),
    ("igrf12", [doubled("h 2 2")], "line 17: row h 2 2 given twice (first on line 16)"),
    ("igrf14", [swapped("g 3 1", "h 3 1")], "row h 3 1 out of order, row g 3 1 expected there"),
    ("igrf13", [value("g 4 0", 27, "9O3.0")], 'row g 4 0: 2020.0 value "9O3.0" is not a number'),
    ("igrf12", [value("g 2 0", 5, "nan")], 'row g 2 0: 1910.0 value "nan" is not a number'),
    ("igrf12", [dropped("g 1 1", 4)], "row g 1 1: 27 fields, expected 28"),
    ("igrf14", [value("h 1 1", 2, "0")], "row h 1 0: no such coefficient"),
    ("igrf14", [appended("# end\n")], "line 200: text after the last row"),
    # degrees above the model's own
    ("igrf13", [value("g 11 0", 22, "-1")],
     "row g 11 0: 1995.0 value -1, but degrees 11-13 are zero before 2000.0"),
    ("igrf12", [value("h 12 5", 10, "0.5")],
     "row h 12 5: 1935.0 value 0.5, but degrees 11-13 are zero before 2000.0"),
    ("igrf14", [value("g 9 0", 29, "0.1")], "row g 9 0: secular variation 0.1, but its degrees 9-13"),
    # IGRF-12's block sums and telling rows
    ("igrf12", [value("g 1 0", 12, "-30595")], "block 1945.0: sum"),
    ("igrf12", [value("g 1 0", 12, "-30595")], "; first differing row: g 1 0: no table"),
    ("igrf12", [value("h 13 13", 26, "-0.7")], "block 2015.0: sum"),
    ("igrf12", [value("g 8 0", 27, "0.5")], "block secular variation: sum"),
    ("igrf12", [value("g 1 1", 3, "-2297")], "block 1900.0: sum"),
    # g(1,1) and h(1,1) of 2015.0 swapped: both sums hold
    ("igrf12", [value("g 1 1", 26, "4797.1"), value("h 1 1", 26, "-1501.0")],
     "block 2015.0: first eight entries"),
]


@pytest.mark.parametrize("generation, changes, message", BAD_DATA)
def test_coefficient_script_refuses_bad_data(tmpdir, generation, changes, message):
    with open(os.path.join(DATA, generation + "coeffs.txt"), "rb") as published:
        lines = published.read().decode("ascii").splitlines(True)
    for change in changes:
        change(lines)
    bad = tmpdir.join("coeffs.txt")
    bad.write_binary("".join(lines).encode("ascii"))
    status, out, err = generate(generation, "split", str(bad))
    assert (status, out) == (1, b"")
    assert err.startswith(("gen_coefficients.py: %s: " % bad).encode())
    assert err.endswith(b": no table written\n") and message.encode() in err


def library():
    # The module keeps its tables to itself; the reference build links the
    # same model/tables/igrf1Xcoef.cpp, and the flat tables, and exports them.
    return ctypes.CDLL(native.TRANSCRIBED)


def flat(name):
    return (ctypes.c_double * SIZES[name]).in_dll(library(), name + "_flat")


# (generation, entry counted from 0, value held): single-precision
# roundings of the published decimals, and padding.
TABLE_ENTRIES = [
    ("igrf12", 0, -31543.0),
    ("igrf12", 2475, -29619.400390625),     # 2000.0 g(1,0) = -29619.4
    ("igrf12", 2670, -29554.630859375),     # 2005.0 g(1,0) = -29554.63
    ("igrf12", 3062, 4797.10009765625),     # 2015.0 h(1,1) = 4797.1
    ("igrf12", 3255, 10.300000190734863),   # secular variation g(1,0) = 10.3
    ("igrf12", 2400, 0.0),                  # 1995.0 g(11,0): degree 10 model
    ("igrf12", 3449, 0.0),                  # secular variation h(13,13)
    ("igrf13", 3060, -29441.4609375),       # 2015.0 g(1,0) = -29441.46
    ("igrf13", 3255, -29404.80078125),      # 2020.0 g(1,0) = -29404.8
    ("igrf13", 3450, 5.699999809265137),    # secular variation g(1,0) = 5.7
    ("igrf14", 3255, -29403.41015625),      # 2020.0 g(1,0) = -29403.41
    ("igrf14", 3450, -29350.0),             # 2025.0 g(1,0)
    ("igrf14", 3452, 4545.5),               # 2025.0 h(1,1)
    ("igrf14", 3645, 12.600000381469727),   # secular variation g(1,0) = 12.6
    ("igrf14", 3839, 0.0),                  # secular variation h(13,13)
]


def test_table_entries_in_a_build_of_the_table():
    for name, entry, value in TABLE_ENTRIES:
        assert flat(name)[entry].hex() == value.hex(), (name, entry)


@pytest.mark.parametrize("name", sorted(SIZES))
def test_split_table_holds_each_entry_in_its_place(name):
    # The synthesis reads the split table: each degree's g(n,0..n), then
    # h(n,1..n), in the places the flat one gives g(n,0), g(n,1), h(n,1), ...
    size = SIZES[name]
    table = flat(name)
    split = (ctypes.c_double * (size + PAD)).in_dll(library(), name + "_coefficients")
    blocks = [(120 * i, 10) for i in range(19)] + [(2280 + 195 * i, 13)
                                                   for i in range((size - 2280) // 195)]
    for start, degree in blocks:
        for n in range(1, degree + 1):
            first = start + n * n - 1
            assert split[first].hex() == table[first].hex(), (start, n, 0)
            for m in range(1, n + 1):
                g, h = table[first + 2 * m - 1], table[first + 2 * m]
                assert split[first + m].hex() == g.hex(), ("g", start, n, m)
                assert split[first + n + m].hex() == h.hex(), ("h", start, n, m)
    assert list(split[size:]) == [0.0] * PAD


# The generations share their definitive models: 1900.0 to 2010.0 (entries
# 0-3059) for all three, 2015.0 too (entries 3060-3254) for IGRF-13 and 14.
SHARED = [
    (("igrf12", "igrf13", "igrf14"), 3060),
    (("igrf13", "igrf14"), 3255),
]


@pytest.mark.parametrize("names, end", SHARED)
def test_generations_share_their_definitive_blocks(names, end):
    tables = [flat(name) for name in names]
    for entry in range(end):
        assert len(set(table[entry].hex() for table in tables)) == 1, entry
