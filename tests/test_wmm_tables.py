"""The generated WMM tables, model/tables/wmm2025coef.cpp and
model/tables/wmmhr2025coef.cpp: they are what model/gen/gen_wmm.py makes
of the published .COF files, it refuses files that are not the published
ones, and a build of the tables holds, bit for bit, the doubles the reader
of coefficient files gives for the published decimals."""
import os
import sys

import pytest

from native import DATA, GENERATORS, MODEL, TABLES
from shared import completed
from tellusyn_array._files import read_coefficients

MODELS = [("wmm2025", "WMM2025.COF"), ("wmmhr2025", "WMMHR2025.COF")]


def generate(*args):
    return completed([sys.executable, os.path.join(GENERATORS, "gen_wmm.py")] + list(args))


def committed(name):
    with open(os.path.join(TABLES, name + "coef.cpp"), "rb") as table:
        return table.read()


def published(filename):
    with open(os.path.join(DATA, filename), "rb") as data:
        return data.read()


@pytest.mark.parametrize("name, filename", MODELS)
def test_generated_file_is_what_the_script_makes(name, filename):
    status, out, err = generate(name)
    assert (status, err) == (0, b"")
    assert out == committed(name)


def test_first_release_of_wmm2025_gives_the_same_table(tmpdir):
    # NOAA's first WMM2025.COF (December 2024): five spaces before the
    # header's date, the first release's sha256.
    first = tmpdir.join("WMM2025.COF")
    first.write_binary(published("WMM2025.COF").replace(b"WMM-2025        11/13/2024",
                                                        b"WMM-2025     11/13/2024", 1))
    status, out, err = generate("wmm2025", str(first))
    assert (status, err) == (0, b"")
    assert out == committed("wmm2025")


def changed_row(row, field, text):
    """The file with field number field of the row "n m" replaced."""
    def change(data):
        lines = data.split(b"\n")
        for i, line in enumerate(lines):
            fields = line.split()
            if fields[:2] == row.split():
                fields[field] = text
                lines[i] = b" ".join(fields)
        return b"\n".join(lines)
    return change


def doubled_line(number):
    def change(data):
        lines = data.split(b"\n")
        lines.insert(number, lines[number - 1])
        return b"\n".join(lines)
    return change


# (model, change to its published file, what the refusal says)
BAD_DATA = [
    ("wmm2025", changed_row(b"1 0", 2, b"-29351.9"),
     "sha256 %s, not the published file's (06791cd95faba7bdf4a709808f2715a53fe689b29c23b9886bc2196fa9b3eb13 "
     "or dfa8597825af4e0b87ff4198a5b4fb661b3c49f4cd090cd0164e0259b075582f)"),
    ("wmmhr2025", changed_row(b"133 133", 5, b"0.0001"), "not the published file's"),
    ("wmm2025", lambda data: data.replace(b"\n", b"\r\n"), "not the published file's"),
    ("wmm2025", doubled_line(11), "line 12: row 4 0 given twice (first on line 11)"),
    ("wmmhr2025", changed_row(b"50 3", 4, b"nan"), 'line 1279: gdot "nan" is not a number'),
    ("wmm2025", lambda data: data[:1000], "line 21: no end marker"),
    ("wmm2025", lambda data: b"", "line 1: empty file"),
]


@pytest.mark.parametrize("name, change, message", BAD_DATA)
def test_script_refuses_files_not_published(tmpdir, name, change, message):
    filename = dict(MODELS)[name]
    bad = tmpdir.join(filename)
    data = change(published(filename))
    bad.write_binary(data)
    if "%s" in message:
        message = message % read_coefficients(str(bad)).sha256
    status, out, err = generate(name, str(bad))
    assert (status, out) == (1, b"")
    assert err.startswith(("gen_wmm.py: %s: " % bad).encode()), err
    assert message.encode() in err and err.endswith(b": no table written\n"), err


READ_BACK = r"""
#include <cstdio>
#include "wmm_coefficients.h"

static void print(const char *name, const WmmCoefficients &c)
{
    std::printf("%s %d %d %a\n", name, c.degree, c.sv_degree, c.epoch);
    for (int k = 0; k < (c.degree + 1) * (c.degree + 2) / 2; k++)
        std::printf("%a %a\n", c.g[k], c.h[k]);
    for (int k = 0; k < (c.sv_degree + 1) * (c.sv_degree + 2) / 2; k++)
        std::printf("%a %a\n", c.gdot[k], c.hdot[k]);
}

int main()
{
    print("wmm2025", wmm2025_coefficients);
    print("wmmhr2025", wmmhr2025_coefficients);
}
"""


def hex_words(line):
    """The words of a line, C's %a numbers as Python floats (their bits)."""
    return [float.fromhex(word).hex() if "0x" in word else word for word in line.split()]


def test_built_tables_hold_the_read_values(tmpdir):
    source = tmpdir.join("read_back.cpp")
    source.write(READ_BACK)
    program = str(tmpdir.join("read_back"))
    status, out, err = completed(["g++", "-O2", "-ffp-contract=off", "-Wall", "-Wextra", "-Werror",
                                  "-I" + MODEL, str(source)]
                                 + [os.path.join(TABLES, name + "coef.cpp") for name, _ in MODELS]
                                 + ["-o", program])
    assert (status, err) == (0, b"")
    status, out, err = completed([program])
    assert status == 0
    expected = []
    for name, filename in MODELS:
        c = read_coefficients(os.path.join(DATA, filename))
        expected.append([name, str(c.degree), str(c.sv_degree), c.epoch.hex()])
        expected += [[float(g).hex(), float(h).hex()] for g, h in zip(c.g, c.h)]
        expected += [[float(g).hex(), float(h).hex()] for g, h in zip(c.gdot, c.hdot)]
    assert [hex_words(line) for line in out.decode("ascii").splitlines()] == expected
