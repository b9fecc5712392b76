#!/usr/bin/env python
"""Generate model/igrf12coef.cpp, the IGRF-12 coefficient table, from
model/igrf12coeffs.txt.

The table holds 25 blocks in one flat array of 3450 doubles:

    positions    1-2280  19 blocks of 120 (degree 10): 1900.0, 1905.0, ... 1990.0
    positions 2281-3255   5 blocks of 195 (degree 13): 1995.0, 2000.0, ... 2015.0
    positions 3256-3450   1 block of 195: secular variation 2015.0-2020.0

followed by PAD zeros that vector loads of the last degree may reach, and
inside a block, for n = 1..N: g(n,0), then g(n,m), h(n,m) for m = 1..n.
A second array, igrf12coef_split, holds the same entries with each
degree's g(n,0..n) before its h(n,1..n), in the same 2n + 1 places, so
that the synthesis loads the g and the h of consecutive orders whole.
Each entry is the published decimal rounded to the nearest single-precision
number (ties to even), widened to double; it is written out as the exact
decimal expansion of that double, so the compiler does no rounding.

Before anything is written the published values are checked, in exact
decimal arithmetic, against the sums and sums of absolute values of every
block and against the first eight entries of five blocks.  On any mismatch
the script names the block and exits with status 1, emitting nothing.

Usage: gen_igrf12coef.py [DATA] > igrf12coef.cpp   (runs on Python 2.7 and 3)
"""
from __future__ import division, print_function

import os
import struct
import sys
from decimal import Decimal
from fractions import Fraction

PAD = 8     # zeros after the table (IGRF12COEF_PAD)

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "igrf12coeffs.txt")

EPOCHS = [1900 + 5 * i for i in range(24)]       # main-field epochs, 1900..2015
SV = "secular variation"                         # name of the 25th block

# (block, sum, sum of absolute values) of the published values, zeros included.
CHECKSUMS = [
    (1900, "-21566", "57624"), (1905, "-21480", "57836"),
    (1910, "-21380", "58058"), (1915, "-21318", "58230"),
    (1920, "-21335", "58319"), (1925, "-21421", "58377"),
    (1930, "-21544", "58472"), (1935, "-21699", "58607"),
    (1940, "-21877", "58769"), (1945, "-22067", "59173"),
    (1950, "-22240", "59372"), (1955, "-22491", "59403"),
    (1960, "-22662", "59392"), (1965, "-22836", "59388"),
    (1970, "-22997", "59303"), (1975, "-23178", "59362"),
    (1980, "-23401", "59595"), (1985, "-23586", "59664"),
    (1990, "-23775", "59659"), (1995, "-23969", "59687"),
    (2000, "-24282.2", "59680.4"), (2005, "-24604.02", "59549.82"),
    (2010, "-24868.33", "59330.43"), (2015, "-25154.5", "59128.7"),
    (SV, "-50.8", "210.6"),
]

# First eight entries, g(1,0) .. h(2,2), of five blocks.
TELLING_ROWS = [
    (1900, "-31543 -2298 5922 -677 2905 -1061 924 1121"),
    (1990, "-29775 -1848 5406 -2131 3059 -2279 1686 -373"),
    (1995, "-29692 -1784 5306 -2200 3070 -2366 1681 -413"),
    (2015, "-29442.0 -1501.0 4797.1 -2445.1 3012.9 -2845.6 1676.7 -641.9"),
    (SV, "10.3 18.1 -26.6 -8.7 -3.3 -27.4 2.1 -14.1"),
]


class TableError(Exception):
    pass


def block_name(block):
    return SV if block == SV else "%d.0" % block


def max_degree(block):
    return 10 if block != SV and block < 1995 else 13


def read_columns(path):
    """Return {block: {(kind, n, m): Decimal}} from the published file."""
    columns = dict((block, {}) for block in EPOCHS + [SV])
    with open(path) as data:
        for number, line in enumerate(data, 1):
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            if len(fields) != 3 + len(columns):
                raise TableError("line %d: expected %d fields, found %d"
                                 % (number, 3 + len(columns), len(fields)))
            key = (fields[0], int(fields[1]), int(fields[2]))
            for block, text in zip(EPOCHS + [SV], fields[3:]):
                if key in columns[block]:
                    raise TableError("line %d: %s%d,%d given twice" % ((number,) + key))
                columns[block][key] = Decimal(text)
    return columns


def block_values(block, column):
    """The block's published values in table order, as Decimals."""
    values = []
    for n in range(1, max_degree(block) + 1):
        for m in range(n + 1):
            for kind in ("g", "h") if m else ("g",):
                if (kind, n, m) not in column:
                    raise TableError("block %s: %s(%d,%d) is missing"
                                     % (block_name(block), kind, n, m))
                values.append(column[(kind, n, m)])
    return values


def nearest_single(value):
    """The single-precision number nearest to Decimal value, ties to even."""
    exact = Fraction(value)
    guess = struct.unpack("<I", struct.pack("<f", float(exact)))[0]
    candidates = [guess - 1, guess, guess + 1] if guess & 0x7fffffff else [guess]

    def distance(bits):
        return abs(Fraction(struct.unpack("<f", struct.pack("<I", bits))[0]) - exact)
    best = min(candidates, key=lambda bits: (distance(bits), bits & 1))
    return struct.unpack("<f", struct.pack("<I", best))[0]


def exact_decimal(x):
    """The exact decimal expansion of the double x, as a C++ literal."""
    text = str(Decimal(x))
    if "E" in text or "e" in text:
        raise TableError("unexpected exponent form for %r" % x)
    return text if "." in text else text + ".0"


def check(blocks):
    """Compare the blocks with the checksums and telling rows."""
    for block, total, absolute in CHECKSUMS:
        values = blocks[block]
        if sum(values) != Decimal(total) or sum(abs(v) for v in values) != Decimal(absolute):
            raise TableError("block %s: sum %s and sum of absolute values %s, expected %s and %s"
                             % (block_name(block), sum(values),
                                sum(abs(v) for v in values), total, absolute))
    for block, row in TELLING_ROWS:
        if blocks[block][:8] != [Decimal(t) for t in row.split()]:
            raise TableError("block %s: first eight entries are %s, expected %s"
                             % (block_name(block), " ".join(map(str, blocks[block][:8])), row))
    degree11_13 = blocks[1995][120:]
    sv_degree9_13 = blocks[SV][80:]
    if any(degree11_13) or any(sv_degree9_13):
        raise TableError("degrees above the model's own must be zero "
                         "(1995.0 above 10, secular variation above 8)")


def split_order(values):
    """A block's values with each degree's g(n,0..n) before its h(n,1..n)."""
    split = []
    n = 1
    while len(split) < len(values):
        degree = values[n * n - 1:n * n + 2 * n]   # g(n,0), g(n,1), h(n,1), ...
        split += degree[:1] + degree[1::2] + degree[2::2]
        n += 1
    if len(split) != len(values) or sorted(split) != sorted(values):
        raise TableError("the split order lost entries")
    return split


def render_array(name, blocks, order, comment):
    lines = ["", "// " + comment, "const double %s[IGRF12COEF_SIZE + IGRF12COEF_PAD] = {" % name]
    position = 1
    for block in EPOCHS + [SV]:
        values = order(blocks[block])
        title = "secular variation 2015.0-2020.0" if block == SV else "%s main field" % block_name(block)
        lines.append("    // %s, degree %d, positions %d-%d"
                     % (title, max_degree(block), position, position + len(values) - 1))
        literals = [exact_decimal(nearest_single(v)) + "," for v in values]
        row = "   "
        for literal in literals:
            if len(row) + 1 + len(literal) > 79:
                lines.append(row)
                row = "   "
            row += " " + literal
        lines.append(row)
        position += len(values)
    lines.append("    // padding, read by vector loads past the last entry, never used")
    lines.append("   " + " 0.0," * PAD)
    lines.append("};")
    if position - 1 != 3450:
        raise TableError("table has %d entries, expected 3450" % (position - 1))
    return lines


def render(blocks):
    lines = [
        "// Generated by model/gen_igrf12coef.py from model/igrf12coeffs.txt: do not edit.",
        "//",
        "// IGRF-12 Schmidt quasi-normalised Gauss coefficients: main field in nT,",
        "// secular variation in nT/year.  Each literal is the exact value of the",
        "// published decimal rounded to single precision.",
        '#include "igrf12coef.h"',
    ]
    lines += render_array("igrf12coef", blocks, list,
                          "Inside a block, for n = 1..N: g(n,0), then g(n,m), h(n,m) for m = 1..n.")
    lines += render_array("igrf12coef_split", blocks, split_order,
                          "The same, for n = 1..N: g(n,0), ..., g(n,n), then h(n,1), ..., h(n,n).")
    return "\n".join(lines) + "\n"


def main(argv):
    path = argv[1] if len(argv) > 1 else DATA
    try:
        columns = read_columns(path)
        blocks = dict((block, block_values(block, columns[block])) for block in columns)
        check(blocks)
        text = render(blocks)
    except TableError as error:
        sys.stderr.write("gen_igrf12coef.py: %s: no table written\n" % error)
        return 1
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
