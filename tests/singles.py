"""The tests' own exact rounding of a published decimal to single precision
(ties to even), in rational arithmetic, and the split order of an IGRF
block: what the reader of coefficient files (model/gen/_tellusyn_files.py),
and through it every generated IGRF table, is held to."""
import struct
from fractions import Fraction


def nearest_single(value):
    """The single-precision number nearest to Decimal value, ties to even."""
    exact = Fraction(value)
    guess = struct.unpack("<I", struct.pack("<f", float(exact)))[0]
    candidates = [guess - 1, guess, guess + 1] if guess & 0x7fffffff else [guess]

    def distance(bits):
        return abs(Fraction(struct.unpack("<f", struct.pack("<I", bits))[0]) - exact)
    best = min(candidates, key=lambda bits: (distance(bits), bits & 1))
    return struct.unpack("<f", struct.pack("<I", best))[0]


def split_order(values):
    """A block's values with each degree's g(n,0..n) before its h(n,1..n)."""
    split = []
    n = 1
    while len(split) < len(values):
        degree = values[n * n - 1:n * n + 2 * n]   # g(n,0), g(n,1), h(n,1), ...
        split += degree[:1] + degree[1::2] + degree[2::2]
        n += 1
    return split
