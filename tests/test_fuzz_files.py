"""Fuzzing the reader of coefficient files (module/tellusyn_array/_files.py) with
mutated copies of the published files in data/: bytes flipped, lines
inserted, deleted, duplicated or swapped, fields swapped or replaced,
truncations.

Every read must return Coefficients whose arrays are finite and as long as
its degrees say, or raise ValueError "<path>: line N: ..." naming a line of
the file; nothing else.  The run is seeded and bounded by
TELLUSYN_FUZZ_SECONDS (default 2; make fuzz runs longer).
"""
import os
import random
import sys
import time

import numpy

from native import DATA
from shared import SECONDS
from tellusyn_array._files import Coefficients, read_coefficients

FILES = ["WMM2025.COF", "WMMHR2025.COF", "igrf12coeffs.txt", "igrf13coeffs.txt", "igrf14coeffs.txt"]

# Fields a mutation may put in place of another: numbers awkward to read,
# and things that are not numbers.
ODD_FIELDS = [b"nan", b"inf", b"-inf", b"1e999", b"-1e999", b"1e-999", b"abc", b"", b"-", b".", b"1.2.3",
              b"+5", b".5", b"5.", b"1e5", b"0x10", b"1_000", b"\xd9\xa1", b"9" * 48, b"9" * 400, b"0",
              b"-0.0", b"1001", b"13", b"14", b"g", b"h", b"g/h", b"#", b"16777217.000000001",
              b"3.5e38", b"1e39", b"2030.0", b"2025-30"]


def lines_of(data):
    return data.split(b"\n")


def flip_bytes(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        data[rng.randrange(len(data))] = rng.choice([rng.randrange(256), 0, 9, 10, 13, 32, 48, 57])
    return bytes(data)


def insert_line(rng, data):
    lines = lines_of(data)
    new = rng.choice([rng.choice(lines), b"", b"   ", b"# comment", b"9" * 48, b"extra text",
                      b" ".join(rng.choice(ODD_FIELDS) for _ in range(rng.randint(1, 30)))])
    lines.insert(rng.randrange(len(lines) + 1), new)
    return b"\n".join(lines)


def delete_lines(rng, data):
    lines = lines_of(data)
    start = rng.randrange(len(lines))
    del lines[start:start + rng.choice([1, 1, 2, 10])]
    return b"\n".join(lines)


def duplicate_line(rng, data):
    lines = lines_of(data)
    i = rng.randrange(len(lines))
    lines.insert(rng.choice([i, rng.randrange(len(lines) + 1)]), lines[i])
    return b"\n".join(lines)


def swap_lines(rng, data):
    lines = lines_of(data)
    i, j = rng.randrange(len(lines)), rng.randrange(len(lines))
    lines[i], lines[j] = lines[j], lines[i]
    return b"\n".join(lines)


def swap_fields(rng, data):
    lines = lines_of(data)
    i = rng.randrange(len(lines))
    fields = lines[i].split()
    if len(fields) > 1:
        a, b = rng.randrange(len(fields)), rng.randrange(len(fields))
        fields[a], fields[b] = fields[b], fields[a]
        lines[i] = b" ".join(fields)
    return b"\n".join(lines)


def replace_field(rng, data):
    lines = lines_of(data)
    i = rng.randrange(len(lines))
    fields = lines[i].split()
    if fields:
        fields[rng.randrange(len(fields))] = rng.choice(ODD_FIELDS)
        lines[i] = b" ".join(fields)
    return b"\n".join(lines)


def truncate(rng, data):
    return data[:rng.randrange(len(data) + 1)]


def line_ends(rng, data):
    return data.replace(b"\n", rng.choice([b"\r\n", b"\r", b"\n\n", b" \n"]))


MUTATIONS = [flip_bytes, insert_line, delete_lines, duplicate_line, swap_lines, swap_fields,
             replace_field, truncate, line_ends]


def check_read(path, data):
    try:
        c = read_coefficients(path)
    except ValueError as error:
        message = str(error)
        assert message.startswith(path + ": line "), message
        number = int(message[len(path) + len(": line "):].split(":")[0])
        assert 1 <= number <= data.count(b"\n") + 1, message
        return False
    assert isinstance(c, Coefficients)
    if c.kind == "igrf":
        assert len(c.table) == 19 * 120 + (len(c.epochs) - 19) * 195 + 195 + 8
        assert numpy.isfinite(c.table).all()
    else:
        size = (c.degree + 1) * (c.degree + 2) // 2
        sv_size = (c.sv_degree + 1) * (c.sv_degree + 2) // 2
        assert [len(c.g), len(c.h), len(c.gdot), len(c.hdot)] == [size, size, sv_size, sv_size]
        assert all(numpy.isfinite(a).all() for a in (c.g, c.h, c.gdot, c.hdot))
    return True


def test_fuzz_files(tmpdir):
    rng = random.Random(20250101)
    originals = []
    for name in FILES:
        with open(os.path.join(DATA, name), "rb") as published:
            originals.append(published.read())
    path = str(tmpdir.join("mutated"))
    deadline, reads, accepted = time.time() + SECONDS, 0, 0
    while time.time() < deadline:
        for _ in range(10):
            data = rng.choice(originals)
            for _ in range(rng.choice([1, 1, 1, 2, 3])):
                data = rng.choice(MUTATIONS)(rng, data) if data else data
            with open(path, "wb") as out:
                out.write(data)
            accepted += check_read(path, data)
            reads += 1
    sys.stderr.write("fuzz files: %d reads, %d accepted\n" % (reads, accepted))
    assert reads > 0
