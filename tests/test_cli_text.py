"""The bulk reading and writing behind tellusyn-field (tellusyn_array._text),
against Python's own: numbers read are float()'s to the bit, times are the
nanoseconds NumPy's datetime64 counts, fields are split as str.split does,
and numbers written are '%.*f''s character for character, ties and signed
zeros included; and what is not of the forms read in bulk is left alone."""
import random
import re

import numpy
import pytest

from tellusyn_array import _text as text


def block_of(fields):
    return b"".join(f + b"\n" for f in fields)


def read(fields, width=text.NUMBER_WIDTH):
    """The Decimals of fields, each a line of its own."""
    a = text.as_bytes(block_of(fields))
    lines = text.split_lines(a)
    return text.read_decimals(*text.field_places(a, lines.starts, lines.stops, width))


def written(columns, n):
    data, lengths = text.write_rows(n, columns)
    return data.decode("ascii"), lengths


# Numbers read in bulk, with float()'s value (the decimal correctly
# rounded): signs, leading zeros, no digit before or after the point, 15
# digits, halfway cases between doubles, and the same value written
# several ways.
NUMBERS = [b"0", b"-0", b"+0", b"0.0", b"-0.000", b"40", b"40.", b"+40.0", b".5", b"-.5", b"007",
           b"-105.27", b"1.65", b"0.1", b"0.3", b"2.675", b"123456789012345", b"0.00000000000001",
           b"-99999999999999.9", b"-0.00000000000001", b"10", b"100.25", b"89.9999999999999"]
# Left to float(): no digit, two points, exponents, words, more than 15
# digits (leading zeros count), blanks, other signs and digits.
NOT_READ_HERE = [b"", b"-", b"+", b".", b"1.2.3", b"1e5", b"1E5", b"5e-324", b"nan", b"inf",
                 b"0x10", b"1,5", b" 1", b"1 ", b"--1", b"+-1", b"1-", b"1234567890123456",
                 b"9007199254740993", b"1.0000000000000002", b"0.000000000000001", b"1_000",
                 b"\xd9\xa1", b"1\x00"]


def test_numbers_read_in_bulk_are_float_s_to_the_bit():
    rng = random.Random(20261221)
    fields = NUMBERS + [("%.*f" % (rng.randint(0, 9), rng.uniform(-1e5, 1e5))).encode("ascii")
                        for _ in range(20000)]
    got = read(fields)
    assert got.ok.all()
    assert [v.hex() for v in got.values] == [float(f).hex() for f in fields]
    # m 10^-k, with its sign, is the decimal written
    for f, m, k, negative in zip(fields, got.m, got.k, got.negative):
        digits = f.lstrip(b"+-").replace(b".", b"")
        assert (int(digits), len(f.partition(b".")[2]), f.startswith(b"-")) == (m, k, negative), f


@pytest.mark.parametrize("field", NOT_READ_HERE)
def test_other_fields_are_left_to_float(field):
    got = read([b"1", field, b"2"])
    assert list(got.ok) == [True, False, True] and numpy.isnan(got.values[1])


# Times read in bulk: (text, what numpy.datetime64 makes of the same
# instant).  Leap days, the ends of days and years, fractions of 1 to 9
# digits, Z, a space for T, and the first and last years of datetime64[ns].
TIMES = [
    (b"2026-12-21", "2026-12-21"), (b"2024-02-29", "2024-02-29"), (b"2000-02-29", "2000-02-29"),
    (b"1900-03-01", "1900-03-01"), (b"1970-01-01T00:00", "1970-01-01T00:00"),
    (b"1969-12-31T23:59:59.999999999", "1969-12-31T23:59:59.999999999"),
    (b"2026-12-31T23:59:59.999999999Z", "2026-12-31T23:59:59.999999999"),
    (b"2026-06-30 12:34:56.5", "2026-06-30T12:34:56.5"), (b"2026-06-30T12:34Z", "2026-06-30T12:34"),
    (b"2027-01-01T00:00:00Z", "2027-01-01T00:00:00"), (b"1678-01-01", "1678-01-01"),
    (b"2261-12-31T23:59:59.123456789", "2261-12-31T23:59:59.123456789"),
    # offsets of local time from UTC, and z
    (b"2026-12-21T10:00+01:00", "2026-12-21T09:00"), (b"2026-12-21T10:00-0530", "2026-12-21T15:30"),
    (b"2026-12-21 00:30:00.25+02", "2026-12-20T22:30:00.25"), (b"2026-12-21T10:00z", "2026-12-21T10:00"),
    (b"2024-02-29T23:59:59.999999999-23:59", "2024-03-01T23:58:59.999999999"),
    (b"2027-01-01T00:00:00+00:00", "2027-01-01T00:00:00"),
    (b"2026-12-21T10:00:00.123456789+14:00", "2026-12-20T20:00:00.123456789"),
]
TIMES_NOT_READ_HERE = [b"2026-02-29", b"1900-02-29", b"2026-13-01", b"2026-00-10", b"2026-04-31",
                       b"2026-12-21T24:00", b"2026-12-21T23:60", b"2026-12-21T23:59:60",
                       b"2026-12-21T10", b"2026-12-21Z", b"2026-12-21T10:00:00.", b"2026-12-21t10:00",
                       b"2026-12-21T10:00:00.1234567891", b"1677-12-31",
                       b"2262-01-01", b"26-12-21", b"2026-1-21", b"now", b"NaT", b"2026.5",
                       b"2026-12-21\x00", b"2026-12-21T10:00ZZ", b"2026-12-21+01:00",
                       b"2026-12-21T10+01", b"2026-12-21T10:00+24:00", b"2026-12-21T10:00+01:60",
                       b"2026-12-21T10:00+1", b"2026-12-21T10:00+011", b"2026-12-21T10:00+01:0",
                       b"2026-12-21T10:00 +01:00", b"2026-12-21T10:00+01:00Z",
                       b"2026-12-21T10:00Z+01", b"2026-12-21T10:00*01:00", b"2026-12-21T10:00+01;00",
                       b"2026-12-21T10:00:00.1234567891+01:00"]


def test_times_read_in_bulk_are_datetime64_s():
    fields = [t for t, _ in TIMES] + TIMES_NOT_READ_HERE
    a = text.as_bytes(block_of(fields))
    lines = text.split_lines(a)
    ns, ok = text.read_times(*text.field_places(a, lines.starts, lines.stops, text.TIME_WIDTH))
    assert list(ok) == [True] * len(TIMES) + [False] * len(TIMES_NOT_READ_HERE)
    assert list(ns[:len(TIMES)]) == [numpy.datetime64(t, "ns").astype(numpy.int64) for _, t in TIMES]


# Blocks split into lines and fields: (block, delimiter, the fields of each
# line of 3 or 4, by line index); and of 2 to 5 fields, semicolons and tabs.
SPLITS = [
    (b"a,b,c\r\nd,e,f,g\n\n1,2\nh , i,\tj \n,,\n1,2,3,4,5\n", text.COMMA,
     {0: [b"a", b"b", b"c"], 1: [b"d", b"e", b"f", b"g"], 4: [b"h", b"i", b"j"], 5: [b"", b"", b""]}),
    (b"a b c\n  d\te  f g \r\n1 2\n\n1 2 3 4 5\nh,i j k\n", None,
     {0: [b"a", b"b", b"c"], 1: [b"d", b"e", b"f", b"g"], 5: [b"h,i", b"j", b"k"]}),
    (b"a;b\n a ; b;c ;d;e\n;\n1;2;3;4;5;6\nx,y;z\n", ord(";"),
     {0: [b"a", b"b"], 1: [b"a", b"b", b"c", b"d", b"e"], 2: [b"", b""], 4: [b"x,y", b"z"]}),
    (b"a\tb \t c\n\t\n1\t2\t3\t4\t5\t6\n", ord("\t"),
     {0: [b"a", b"b", b"c"], 1: [b"", b""]}),
]


@pytest.mark.parametrize("block, delimiter, expected", SPLITS)
def test_fields_are_split_as_str_split_does(block, delimiter, expected):
    a = text.as_bytes(block)
    lines = text.split_lines(a)
    low, high = (3, 4) if delimiter in (None, text.COMMA) else (2, 5)
    fields = text.split_fields(a, lines, delimiter, low, high)
    got = {}
    for row, (r, count) in enumerate(zip(fields.rows, fields.count)):
        got[r] = [block[fields.starts[j][row]:fields.stops[j][row]] for j in range(count)]
    assert got == expected
    for r, cells in expected.items():
        line = block[lines.starts[r]:lines.stops[r]]
        assert cells == ([c.strip(b" \t") for c in line.split(bytes(bytearray([delimiter])))]
                         if delimiter is not None else line.split())


def test_fixed_decimals_are_percent_f_s():
    rng = random.Random(7)
    values = ([0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.0625, 0.125, -0.0005, 0.0015, 1.0005, 2.675,
               123.4565, 1e-300, -1e-300, 5e-324, 0.05, 0.15, 0.25, 0.35, 999999.9999995,
               float("nan"), 4503599627.3704995]
              + [rng.uniform(-1e5, 1e5) for _ in range(20000)]
              + [rng.randint(-10 ** 6, 10 ** 6) / 1024.0 for _ in range(20000)]
              + [rng.randint(-10 ** 9, 10 ** 9) / 10.0 ** rng.randint(0, 6) for _ in range(20000)])
    for k in (0, 1, 2, 3, 6):
        fine = [v for v in values if v != v or abs(v) * 10.0 ** k < 2.0 ** 52]
        got, lengths = written([text.Fixed(numpy.array(fine), k, b"null"), b"\n"], len(fine))
        expected = ["null\n" if v != v else "%.*f\n" % (k, v) for v in fine]
        assert got == "".join(expected), k
        assert list(lengths) == [len(e) for e in expected]


def test_decimals_are_written_with_their_own_digits():
    # m 10^-k per row, as the bulk reader read it: written back as a JSON
    # number of the same digits after the point
    got = read(NUMBERS)
    out, _ = written([text.Number(got.m, got.k, got.negative), b"\n"], len(NUMBERS))
    for line, f in zip(out.splitlines(), NUMBERS):
        assert re.match(r"^-?(0|[1-9][0-9]*)(\.[0-9]+)?$", line), line
        assert float(line) == float(f) and str(float(line)) == str(float(f))
        assert len(line.partition(".")[2]) == len(f.partition(b".")[2])


def test_rows_of_text_numbers_and_nan():
    # a Text column, a Number column without decimals, and Fixed with NaN
    a = text.as_bytes(b"2026-12-21\n2026.5\nx\n")
    lines = text.split_lines(a)
    places, lengths, _ = text.field_places(a, lines.starts, lines.stops, text.TIME_WIDTH)
    out, _ = written([text.Text(places, lengths), b",", text.Number(numpy.array([7.0, 0.0, 12.0]), 0,
                                                                   numpy.array([False, True, False])),
                      b",", text.Fixed(numpy.array([1.25, float("nan"), -3.0]), 1), b"\n"], 3)
    assert out == "2026-12-21,7,1.2\n2026.5,-0,nan\nx,12,-3.0\n"


def test_decimal_years_of_times_read_in_bulk_are_decimal_year_s_to_the_bit():
    # zones Z, none and offsets, fractions of 0 to 9 digits, around years'
    # and days' ends: the decimal year of the nanoseconds read here is that
    # of the text, bit for bit
    import tellusyn_array
    rng = random.Random(20270104)
    fields = []
    for _ in range(20000):
        seconds = rng.choice([rng.randint(0, 86399), rng.randint(0, 59), 86399 - rng.randint(0, 59)])
        day = numpy.datetime64("2020-01-01") + numpy.timedelta64(rng.randint(0, 3700), "D")
        when = str(day.astype("M8[s]") + numpy.timedelta64(seconds, "s"))
        digits = rng.randint(0, 9)
        if digits:
            when += "." + "".join(rng.choice("0123456789") for _ in range(digits))
        sign, hours, minutes = rng.choice("+-"), rng.randint(0, 23), rng.choice([0, 30, 45, 59])
        zone = rng.choice(["", "Z", "%s%02d" % (sign, hours), "%s%02d%02d" % (sign, hours, minutes),
                           "%s%02d:%02d" % (sign, hours, minutes)])
        fields.append((when + zone).encode("ascii"))
    a = text.as_bytes(block_of(fields))
    lines = text.split_lines(a)
    ns, ok = text.read_times(*text.field_places(a, lines.starts, lines.stops, text.TIME_WIDTH))
    assert ok.all()
    got = tellusyn_array.decimal_year(ns.view("datetime64[ns]"))
    assert [y.hex() for y in got] == [tellusyn_array.decimal_year(f.decode("ascii")).hex()
                                      for f in fields]
