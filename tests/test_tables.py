"""The generated tables in model/: they are what their scripts make, and the
coefficient script refuses data that fails its checks."""
import ctypes
import os
import subprocess
import sys

import pytest

import native

MODEL = os.path.join(native.ROOT, "model")
DATA = os.path.join(MODEL, "igrf12coeffs.txt")


def generate(script, *args):
    process = subprocess.Popen([sys.executable, os.path.join(MODEL, script)] + list(args),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate()
    return process.returncode, out, err


@pytest.mark.parametrize("script, output", [
    ("gen_igrf12coef.py", "igrf12coef.cpp"),
    ("gen_igrf12recur.py", "igrf12recur.cpp"),
])
def test_generated_file_is_what_the_script_makes(script, output):
    status, out, err = generate(script)
    assert (status, err) == (0, b"")
    with open(os.path.join(MODEL, output), "rb") as committed:
        assert out == committed.read()


def altered(*changes):
    """The published data with values replaced: (row start, field, text)."""
    lines = open(DATA).read().splitlines(True)
    for row, column, text in changes:
        (i,) = [i for i, line in enumerate(lines) if line.startswith(row)]
        fields = lines[i].split()
        fields[column] = text
        lines[i] = " ".join(fields) + "\n"
    return "".join(lines)


# Changes (row, field index, new text) and what the refusal names.  Field 3
# holds 1900.0, field 3 + i the epoch 1900 + 5i, field 27 the secular variation.
BAD_DATA = [
    ([("g  1  0", 12, "-30595")], "block 1945.0: sum"),
    ([("h 13 13", 26, "-0.7")], "block 2015.0: sum"),
    ([("g  8  0", 27, "0.5")], "block secular variation: sum"),
    ([("g  1  1", 3, "-2297")], "block 1900.0: sum"),
    # g(1,1) and h(1,1) of 2015.0 swapped: both sums hold
    ([("g  1  1", 26, "4797.1"), ("h  1  1", 26, "-1501.0")], "block 2015.0: first eight entries"),
    # a degree-11 term moved into 1995.0, a degree-10 model: both sums hold
    ([("g 10  0", 22, "-2"), ("g 11  0", 22, "-1")], "above the model's own must be zero"),
]


@pytest.mark.parametrize("changes, message", BAD_DATA)
def test_coefficient_script_refuses_bad_data(tmpdir, changes, message):
    bad = tmpdir.join("coeffs.txt")
    bad.write(altered(*changes))
    status, out, err = generate("gen_igrf12coef.py", str(bad))
    assert (status, out) == (1, b"")
    assert message.encode() in err and b"no table written" in err


# (position counted from 1, value held): single-precision roundings of the
# published decimals, and padding.
TABLE_ENTRIES = [
    (1, -31543.0),
    (2476, -29619.400390625),       # 2000.0 g(1,0) = -29619.4
    (2671, -29554.630859375),       # 2005.0 g(1,0) = -29554.63
    (3063, 4797.10009765625),       # 2015.0 h(1,1) = 4797.1
    (3256, 10.300000190734863),     # secular variation g(1,0) = 10.3
    (2401, 0.0),                    # 1995.0 g(11,0): degree 10 model
    (3450, 0.0),                    # secular variation h(13,13)
]


def test_table_entries_in_a_build_of_the_table():
    # The module keeps its tables to itself; the reference build links the
    # same model/igrf12coef.cpp and exports them.
    table = (ctypes.c_double * 3450).in_dll(ctypes.CDLL(native.TRANSCRIBED), "igrf12coef")
    for position, value in TABLE_ENTRIES:
        assert table[position - 1].hex() == value.hex(), position


# (first entry counted from 0, degree) of every block.
BLOCKS = [(120 * i, 10) for i in range(19)] + [(2280 + 195 * i, 13) for i in range(6)]


def test_split_table_holds_each_entry_in_its_place():
    # The synthesis reads igrf12coef_split: each degree's g(n,0..n), then
    # h(n,1..n), in the places igrf12coef gives g(n,0), g(n,1), h(n,1), ...
    library = ctypes.CDLL(native.TRANSCRIBED)
    table = (ctypes.c_double * 3458).in_dll(library, "igrf12coef")
    split = (ctypes.c_double * 3458).in_dll(library, "igrf12coef_split")
    for start, degree in BLOCKS:
        for n in range(1, degree + 1):
            first = start + n * n - 1
            assert split[first].hex() == table[first].hex(), (start, n, 0)
            for m in range(1, n + 1):
                g, h = table[first + 2 * m - 1], table[first + 2 * m]
                assert split[first + m].hex() == g.hex(), ("g", start, n, m)
                assert split[first + n + m].hex() == h.hex(), ("h", start, n, m)
    assert list(split[3450:]) == [0.0] * 8
