#!/usr/bin/env python
"""Generate the coefficient table of one IGRF generation from its published
file, data/GENERATIONcoeffs.txt.

A generation whose last main-field epoch is E (IGRF-12 2015.0, IGRF-13
2020.0, IGRF-14 2025.0) has one array of blocks, entries counted from 0:

    19 blocks of 120 (degree 10)   main field 1900.0, 1905.0, ... 1990.0
    blocks of 195 (degree 13)      main field 1995.0, 2000.0, ... E (1995.0
                                   is degree 10, padded with zeros)
    1 block of 195                 secular variation E to E + 5 (degree 8,
                                   padded with zeros)

3450 entries for IGRF-12, 3645 for IGRF-13, 3840 for IGRF-14.  KIND split
is the table the model compiles, model/tables/GENERATIONcoef.cpp: inside a
block, each degree n's g(n,0), ..., g(n,n), then h(n,1), ..., h(n,n),
followed by COEFFICIENTS_PAD zeros that vector loads of the last degree may
reach.  KIND flat is the table only the tests read,
tests/reference/tables/GENERATION_flat.cpp, in the published order: for
n = 1..N, g(n,0), then g(n,m), h(n,m) for m = 1..n.  The entries are those
read_coefficients (_tellusyn_files.py, the reader tellusyn_array.load_model
reads files with) holds: each published decimal rounded to the nearest
single-precision number (ties to even), widened to double; each is written
out as the exact decimal expansion of that double, so the compiler does no
rounding.

Before anything is written the file's text is checked against what is
pinned of it: its rows (field counts, numbers, each of the 195 rows once
and in order, nothing after the last); degrees 11-13 zero before 2000.0
and the secular variation zero above degree 8; for IGRF-12, in exact
decimal arithmetic, the sums and sums of absolute values of every block
and the first eight entries of five blocks; and last the file's sha256,
against the one pinned in builtin_models.py, naming the first row that
differs from the rows pinned here.  On any failure the script names the
file and what failed, and exits with status 1, emitting nothing.

Usage: gen_coefficients.py GENERATION KIND [DATA] > output
       GENERATION one of builtin_models.py (igrf12, igrf13, igrf14);
       KIND split or flat.
Runs on Python 2.7 and 3, with NumPy (read_coefficients needs it).
"""
from __future__ import division, print_function

import hashlib
import os
import re
import sys
import zlib
from decimal import Decimal

from _tellusyn_files import COEFFICIENTS_PAD, SPLIT10, SPLIT13, read_coefficients
from builtin_models import BUILTINS

# The source tree: the published files are in data/.
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = "gen_coefficients.py"

SV = "secular variation"    # name of the last block

# The 195 rows in the published order: n = 1..13, m = 0..n, g then h.
ROWS = [(kind, n, m) for n in range(1, 14) for m in range(n + 1)
        for kind in ("g", "h") if m or kind == "g"]


def block_name(block):
    return SV if block == SV else "%d.0" % block


def block_degree(block):
    """The degree of the block's layout: 10 before 1995.0, else 13."""
    return 10 if block != SV and block < 1995 else 13


def block_size(block):
    return block_degree(block) * (block_degree(block) + 2)


class Generation(object):
    def __init__(self, name, last):
        builtin = BUILTINS[name]
        self.label = builtin.label  # "IGRF-13"
        self.last = last            # last main-field epoch, E
        self.epochs = list(range(1900, last + 1, 5))
        self.blocks = self.epochs + [SV]
        self.size = sum(block_size(block) for block in self.blocks)
        self.sha256 = builtin.sha256    # pinned in builtin_models.py
        self.pinned = builtin.pinned    # whose file the sha256 is
        self.digests = ROW_DIGESTS.get(name, "").split()


# The IGRF generations built in: their files are igrfNNcoeffs.txt.
GENERATIONS = sorted(b.name for b in BUILTINS.values() if b.data.endswith("coeffs.txt"))

# A digest of each of the file's rows in the order of ROWS, the CRC-32 of
# the row's fields joined by one space, for the generations whose rows are
# pinned too: a file whose sha256 differs is told by the first row that
# differs.
ROW_DIGESTS = {
    "igrf12": """
        24651b9e b6a7dcc0 2995078d cd5df8f5 d67eb49a 6863a18f 62d2536e 38b6b8b6
        59c6fc94 e8bcff0e f9521bd9 84b2ac0b 547d2743 af8cc5c3 cd8aaf1c fca6a14d
        722a012c fce4367f 76222e49 49ab0491 088b1e9b 3107b67a ff0d64a2 01ad5295
        6ea7acdf c2a6bc2b 6ae94cdc ede9a0cd 8b2fae19 7c4ff2c3 ab0387ca 04c857ae
        8dd8b762 1fe0cf9c 007cfc50 69894c52 0b408129 c8b9f586 554b99ff d58624dc
        21be3156 66e4259c 019e4722 23f8e4bb b57f19ec f6a796cd 195231da 13783048
        90172dac 8d87991e 32db066c 34f74a35 6905ea58 01dc782f 0c15b3bc 3f56ed3b
        dbc41e48 7b7e9761 02e66fd2 d3cd14dc 3beeb8c1 20df3f9d 5ee488f1 4114f744
        644605f2 5cffaaa6 0e9d2ce0 44cc1cfb 7e71f201 37f3c897 f4e9e72d 5777f01b
        6fc0862b fa1c34a2 02390bcf 4b7172d0 d6c99f25 d253a7e0 87ccf09c c9bc37f1
        28faff14 33f35681 3783afd4 5e67325d 285c2d6a ea47696d e00fd3b3 dd24d9c4
        ed2a78f3 37e0c9ea 7aaf08d3 705301d6 07f6f7a9 d01384bf 77c1cbd1 bdf1c5dc
        3005913c 70de835f 047e3ce8 5144752b 8b73e099 568d0723 85a410b7 bc5d76ba
        2efe3393 2f95eadd 9804243e 2689194a 34ced2ec 2f768e09 97def3c2 bd5a6509
        c374bf22 35cf313f 02428c5b 06d4a34a 6b4cda28 b07be47c e5ca5904 a21a8b98
        53cb025a 139e22dd 5e7f93d9 edf318ab 794b777a e51d3d0e fe1d77cf 06517d4e
        5aae00a6 c6e5a3b7 9d9cc523 7ca23f5b f210fbf6 727a42df ff1729d0 5e13a0e0
        19474154 254dccf9 4408ee42 7534b604 55439c8c a20853a3 868b6549 cee48018
        ce9410de ae44e1b3 4efeaa3d 8c1eeb02 e4a56099 834d40e7 db3bea29 fa82d824
        927c3e4d 11f122be 0c7eec28 26870d21 09ace2cb 4366f0f8 3d416dcf 575482c8
        50f8ef86 55bbc608 34223eb6 1013a758 ad99aedf c72cea29 d61a9f53 5e8d08d6
        a3800b56 966ee48b e278284f 2a79565e e94ee4a3 62edf1a1 19c6ffb6 ab649614
        8656a365 4e754f32 50f19f2f 0cc501c0 629d4ce9 64796c7f 7dbe3134 ee9dd1dd
        5aee5fc9 a984b13f 757e73d6 bb885482 9b70c288 9fa729dd 4f520942 bb98e2c5
        aaf60522 246a6845 200cee77""",
    "igrf13": """
        b8a1682d cf9296b7 14f948ef ccbc509a 188f3ee0 f6029898 ef1b1659 a55818d9
        d90889d9 39862f12 92a0b791 8c0ecdda 680aaf5f 12286d46 bd4f9ada e08937d9
        16a1be22 07f03015 d300308a 6a950bf1 669e4137 3d2ddf48 0342dfcf e9a2fa1a
        e9e0631f 525d0e07 cca6df3e 55430ee1 33f94d3b 2f87975e d7b89fe3 3fc82235
        cf2f5517 1e7e0f8a e39094f9 2bf0dd47 8061e447 fc8037e9 d140d9ca 6e4eb7bc
        dc499bea bcebdb79 1f6f4504 48fce7e0 0e610563 54da6cca 250e6b2d fdab89cb
        c919b46b 39ec3efb ccc6e499 1120b03d cf509ef2 6b576158 0ec022e7 847bacbd
        3061c24f 4a8dee6f 1f39e292 4c4dd388 41adb9e9 6d0495b5 a131aa2e bd941cf4
        9c727847 1743952c d1846775 57eabb44 fc2eea84 090f73e0 2a587fe5 3dce5b1c
        e88a2772 ad260adb 0256fca2 602630f1 0f713702 2d976a78 0e826480 e1d48170
        37c0ac93 ce297e10 a875c0df b8786d58 b51d01ad a8317d44 2f691f66 9dfbf30a
        4079548c 78e218ca 9fbedb7c 7419ed10 20331952 28b36188 5d6410f3 28defdcd
        651a7740 778d2871 cfac61b1 26508b20 d2f478ad 71c8cabe 1c471b88 c3036c20
        8e670405 2ea98224 1c49f204 c6955f93 128b5f7b 6de5006b c2029912 4c6aa3c9
        cf17f83e c3d37fd7 31008d2a 979d231e 5ec65e39 f9802093 fd072525 541234f4
        1a2ed2e3 450440a8 4895e385 c8fe93ba 70bcea66 f1a3abe1 7988a171 a0f22c5d
        50de4fd0 c83da830 ea87e213 ccb281fe e195f23e bee67ce9 a5daa13e 1cd2d5ca
        4647573a 4316a64a 354414f9 8b5dbe82 672cb51a 2336ef06 1f496ed6 b061ffde
        c978d2a5 c1b73d63 01ff846a a4affe33 ca099d37 7e6785f6 45b097d8 a8683c87
        a9bc5330 e4120fe7 c8a02154 272bf898 66dd5adf 1b1c3d32 aa58fd98 dc997307
        eff74977 3e1ee6c9 0cc4d9fe cdf8ce51 2e48a759 a327a039 80f0c9d7 f800367e
        d49204d3 0382b90d 553867b3 abdad242 a803532a f5341d73 94b81cc5 a490fff2
        10c32014 104ef5c4 9ed54379 3d2e52d6 14723ab2 670a56cc 30f3cce2 f3f46787
        af091636 41dc7d1b 10e2ab9d 1ee66d4d 17ae6b9e c24bd03f 21e1a835 241f5882
        6af26d74 e4b542b8 81011df0""",
    "igrf14": """
        aeea7a74 0da49f19 dc4aa6a2 d3f7f8c0 6e6d4ef1 e06f05c1 7889fc1d 2037a1b1
        fc14d054 7525baf7 2cbfc2bd d07d0c56 47d70f20 d9b544e6 faf96773 69220885
        e2a6415b a17e3c86 d44a5180 f9bb45de 24a4bf65 83a4bfda a4af9640 d5fc6b25
        21d6d810 e19b1594 fe8f774f c7999280 efbd5b62 c185cf6d 9a32ac28 77bf0e3d
        37060178 041c8fac 5ca8a8f8 fe0bd60e d6780445 fef5b3ca 69ebf558 bea5e35a
        f74620f4 27a7fe80 c575c8a5 c0cc3319 026345c1 fab011c9 b6479434 8dda2c72
        a5174230 cf43b1b6 882804c4 07246055 e3f85e14 38f8c692 a961c50a bac26520
        7d17e35f 21937652 ba777c96 6316f6f2 2d56702c be434c6e e130445c 316b43e2
        0875fe99 0be49269 85159483 531df57a 2fbef381 c9a0a0b0 9dca7a26 7f261bc1
        6bf6db1c f5fcdd82 06d21f17 3dafc24a 2f52c904 461b2403 9051b025 4c24d7b9
        ff93c258 3b0e2081 73978444 24d55db4 f027ee89 23cdf97b 5c858b4c dd1447fa
        6c301217 53e37aa9 dc120516 3a969f32 2e66b07a 1ad2dd00 2da51e15 c7527cf7
        da7ea872 b6f1c0bc 87171bc2 9ec675ac 1a735b19 201125e3 e8556161 2feda657
        b49fb84d 0a35767a b181628c a7d0739d 9038b2ff d3d34939 f4405b26 506e0baa
        2287c0ae 108d7724 1221a61b 6347815b 3242ee66 0f0d1a6c cabbfe6a 565773af
        54579209 a27e1131 a78c5710 e56cf4ef fbe6cc4c 3ce12b93 8f5c379b 68f27173
        14f33d59 42b6a058 ed091ee3 4e23986e 077b1538 aeacad44 74692be9 0c6cbd4d
        c872bb75 14a9f4ae 3f8b8f19 1efee5ca ee69a8ca d46fb8f6 343f6915 b2280fbb
        dd65d15c e546b431 25377180 2903d6c3 fa8003c1 d1dfdcba 3bf5306b 4eeb871e
        43e1326a a3ff48de c01ff1d2 358b3804 82a0f48e 9e974a35 eb14b339 95f7a414
        905a3f3c f5e321e7 9d308829 2c56a5f6 33562861 89614fed 5459063e 0b332217
        64ecaf8a 835baa17 b6cec1e1 c58cad0d c95f59da dabc72e8 292ffc79 0aecf2d1
        dd376881 fe554030 5a4f72ac 9c957ab8 e752666f c55b1892 2f287be9 80d20c17
        868e212c 324bab35 00d9292a 438e84d9 961a72b4 c0310205 a20d1c6a e97672ec
        7a98b9d2 244e3012 9c6a19bf""",
}

# IGRF-12's published values: (block, sum, sum of absolute values) of every
# block's table entries, zeros included.
IGRF12_CHECKSUMS = [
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

# And the first eight entries, g(1,0) .. h(2,2), of five of its blocks.
IGRF12_TELLING_ROWS = [
    (1900, "-31543 -2298 5922 -677 2905 -1061 924 1121"),
    (1990, "-29775 -1848 5406 -2131 3059 -2279 1686 -373"),
    (1995, "-29692 -1784 5306 -2200 3070 -2366 1681 -413"),
    (2015, "-29442.0 -1501.0 4797.1 -2445.1 3012.9 -2845.6 1676.7 -641.9"),
    (SV, "10.3 18.1 -26.6 -8.7 -3.3 -27.4 2.1 -14.1"),
]

# The lines before the first row that are headers: comments, and the
# published files' two lines of column titles.
HEADERS = ("#", "c/s ", "g/h ")
NUMBER = re.compile(r"-?[0-9]+(\.[0-9]+)?\Z")
INDEX = re.compile(r"[0-9]+\Z")


class TableError(Exception):
    pass


def row_name(key):
    return "%s %d %d" % key


def text(data):
    """Bytes of the file as the interpreter's own str."""
    return data if str is bytes else data.decode("latin-1")


def read_rows(raw, generation):
    """{(kind, n, m): (line number, fields, digest)} from the file's bytes,
    checked for shape: every row once, in order, with its numbers."""
    count = 3 + len(generation.blocks)
    rows, order = {}, []
    for number, line in enumerate(raw.split(b"\n"), 1):
        fields = [text(field) for field in line.split()]
        if not fields:
            continue
        if fields[0] not in ("g", "h"):
            if not order and text(line).lstrip().startswith(HEADERS):
                continue
            if len(order) == len(ROWS):
                raise TableError("line %d: text after the last row" % number)
        if fields[0] not in ("g", "h") or len(fields) < 3 \
                or not INDEX.match(fields[1]) or not INDEX.match(fields[2]):
            raise TableError('line %d: not a coefficient row: "%s"' % (number, text(line).strip()[:40]))
        key = (fields[0], int(fields[1]), int(fields[2]))
        where = "line %d: row %s" % (number, row_name(key))
        if key not in ROWS:
            raise TableError("%s: no such coefficient (n = 1..13, m = 0..n, no h for m = 0)" % where)
        if len(fields) != count:
            raise TableError("%s: %d fields, expected %d" % (where, len(fields), count))
        for block, field in zip(generation.blocks, fields[3:]):
            if not NUMBER.match(field):
                raise TableError('%s: %s value "%s" is not a number' % (where, block_name(block), field))
        if key in rows:
            raise TableError("%s given twice (first on line %d)" % (where, rows[key][0]))
        digest = "%08x" % (zlib.crc32(b" ".join(line.split())) & 0xffffffff)
        rows[key] = (number, fields, digest)
        order.append(key)
    for key in ROWS:
        if key not in rows:
            raise TableError("row %s missing" % row_name(key))
    for key, expected in zip(order, ROWS):
        if key != expected:
            raise TableError("line %d: row %s out of order, row %s expected there"
                             % (rows[key][0], row_name(key), row_name(expected)))
    return rows


def check_zeros(rows, generation):
    """Degrees 11-13 are zero before 2000.0, the secular variation above 8."""
    for key in ROWS:
        number, fields = rows[key][:2]
        where = "line %d: row %s" % (number, row_name(key))
        for block, field in zip(generation.blocks, fields[3:]):
            if not Decimal(field):
                continue
            if block == SV and key[1] > 8:
                raise TableError("%s: secular variation %s, but its degrees 9-13 are zero"
                                 % (where, field))
            if block != SV and block < 2000 and key[1] > 10:
                raise TableError("%s: %s value %s, but degrees 11-13 are zero before 2000.0"
                                 % (where, block_name(block), field))


def block_values(rows, generation, block):
    """The block's published values in flat order, as Decimals."""
    column = 3 + generation.blocks.index(block)
    return [Decimal(rows[key][1][column]) for key in ROWS[:block_size(block)]]


def check_igrf12(blocks):
    """Compare IGRF-12's blocks with their checksums and telling rows."""
    for block, total, absolute in IGRF12_CHECKSUMS:
        values = blocks[block]
        if sum(values) != Decimal(total) or sum(abs(v) for v in values) != Decimal(absolute):
            raise TableError("block %s: sum %s and sum of absolute values %s, expected %s and %s"
                             % (block_name(block), sum(values),
                                sum(abs(v) for v in values), total, absolute))
    for block, row in IGRF12_TELLING_ROWS:
        if blocks[block][:8] != [Decimal(t) for t in row.split()]:
            raise TableError("block %s: first eight entries are %s, expected %s"
                             % (block_name(block), " ".join(map(str, blocks[block][:8])), row))


def first_differing_row(rows, generation):
    """The first row whose digest differs from the pinned one, or None."""
    for key, pinned in zip(ROWS, generation.digests):
        if rows[key][2] != pinned:
            return row_name(key)
    return None


def check_sha256(raw, rows, generation):
    """The file's sha256 against the pinned one; when it differs, the first
    row whose digest differs too (where the rows are pinned)."""
    if hashlib.sha256(raw).hexdigest() == generation.sha256:
        return
    if not generation.digests:
        raise TableError("sha256 differs from %s" % generation.pinned)
    row = first_differing_row(rows, generation)
    if row:
        raise TableError("sha256 differs from %s; first differing row: %s" % (generation.pinned, row))
    raise TableError("sha256 differs from %s, but no row differs: a header line "
                     "or the spacing does" % generation.pinned)


def exact_decimal(x):
    """The exact decimal expansion of the double x, as a C++ literal."""
    text = str(Decimal(x))
    if "E" in text or "e" in text:
        raise TableError("unexpected exponent form for %r" % x)
    return text if "." in text else text + ".0"


def block_title(generation, block):
    if block == SV:
        return "secular variation %d.0-%d.0, degree 8 zero-padded" % (generation.last,
                                                                    generation.last + 5)
    if block == 1995:
        return "1995.0 main field, degree 10 zero-padded"
    return "%s main field, degree %d" % (block_name(block), block_degree(block))


def render_entries(generation, blocks):
    lines = []
    first = 0
    for block in generation.blocks:
        values = blocks[block]
        lines.append("    // %s, entries %d-%d"
                     % (block_title(generation, block), first, first + len(values) - 1))
        row = "   "
        for literal in [exact_decimal(v) + "," for v in values]:
            if len(row) + 1 + len(literal) > 79:
                lines.append(row)
                row = "   "
            row += " " + literal
        lines.append(row)
        first += len(values)
    if first != generation.size:
        raise TableError("table has %d entries, expected %d" % (first, generation.size))
    return lines


def held_blocks(table, generation):
    """{block: its entries in split order, as floats} of the table that
    read_coefficients holds."""
    blocks, first = {}, 0
    for block in generation.blocks:
        size = block_size(block)
        blocks[block] = [float(v) for v in table[first:first + size]]
        first += size
    if first + COEFFICIENTS_PAD != len(table):
        raise TableError("table has %d entries, expected %d" % (len(table) - COEFFICIENTS_PAD, first))
    return blocks


def flat_blocks(blocks):
    """The blocks in the published order: entry k of a split block is the
    flat entry SPLITN[k]."""
    flat = {}
    for block, values in blocks.items():
        order = SPLIT10 if block_degree(block) == 10 else SPLIT13
        flat[block] = [None] * len(values)
        for k, place in enumerate(order):
            flat[block][place] = values[k]
    return flat


def render(name, generation, kind, blocks):
    size = "%s_COEFFICIENTS" % name.upper()
    lines = ["// Generated by model/gen/%s from data/%scoeffs.txt: do not edit." % (SCRIPT, name),
             "//",
             "// %s Gauss coefficients (Schmidt quasi-normalised; nT, secular variation"
             % generation.label]
    if kind == "split":
        lines += ["// nT/year), rounded to single precision; per degree g(n,0..n), then h(n,1..n).",
                  '#include "../igrf_coefficients.h"',
                  "",
                  "const double %s_coefficients[%s + COEFFICIENTS_PAD] = {" % (name, size)]
        lines += render_entries(generation, blocks)
        lines += ["    // padding, read by vector loads past the last entry, never used",
                  "   " + " 0.0," * COEFFICIENTS_PAD]
    else:
        array = "const double %s_flat[%s]" % (name, size)
        lines += ["// nT/year), rounded to single precision, flat: g(n,0), then g(n,m), h(n,m)",
                  "// for m = 1..n, in each degree n = 1..N of a block.  Read by the tests only.",
                  '#include "../../../model/igrf_coefficients.h"',
                  "",
                  "extern %s;" % array,
                  "",
                  "%s = {" % array]
        lines += render_entries(generation, flat_blocks(blocks))
    lines.append("};")
    return "\n".join(lines) + "\n"


def last_epoch(raw):
    """E, the last main-field epoch of the file's bytes, from the field
    count of its first row (g n m, the epochs from 1900.0, the secular
    variation)."""
    for line in raw.split(b"\n"):
        fields = line.split()
        if fields and fields[0] == b"g":
            return 1900 + 5 * (len(fields) - 5)
    raise TableError("no coefficient rows")


def table(name, kind, path):
    """The table's text, from the file checked against its pins and then
    read as load_model reads it, or TableError."""
    try:
        with open(path, "rb") as data:
            raw = data.read()
    except (IOError, OSError) as error:
        raise TableError("cannot be read (%s)" % (error.strerror or error))
    generation = Generation(name, last_epoch(raw))
    rows = read_rows(raw, generation)
    check_zeros(rows, generation)
    if name == "igrf12":
        try:
            check_igrf12(dict((block, block_values(rows, generation, block))
                              for block in generation.blocks))
        except TableError as error:
            raise TableError("%s; first differing row: %s" % (error, first_differing_row(rows, generation)))
    check_sha256(raw, rows, generation)
    try:
        held = read_coefficients(path)
    except ValueError as error:
        raise TableError(str(error).replace(path + ": ", "", 1))
    return render(name, generation, kind, held_blocks(held.table, generation))


def main(argv):
    if len(argv) not in (3, 4) or argv[1] not in GENERATIONS or argv[2] not in ("split", "flat"):
        sys.stderr.write("usage: %s GENERATION KIND [DATA] > output\n"
                         "  GENERATION %s; KIND split or flat\n" % (SCRIPT, ", ".join(GENERATIONS)))
        return 2
    name, kind = argv[1], argv[2]
    if len(argv) == 4:
        path = shown = argv[3]
    else:
        path = os.path.join(ROOT, "data", "%scoeffs.txt" % name)
        shown = "data/%scoeffs.txt" % name
    try:
        output = table(name, kind, path)
    except TableError as error:
        sys.stderr.write("%s: %s: %s: no table written\n" % (SCRIPT, shown, error))
        return 1
    sys.stdout.write(output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
