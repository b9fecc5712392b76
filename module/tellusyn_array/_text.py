"""Lines of points read, and lines of numbers written, a block at a time with
NumPy: the text behind tellusyn-field.

    a = as_bytes(block)                         # block: bytes, each line ending in LF
    lines = split_lines(a)
    fields = split_fields(a, lines, COMMA, 3, 4)
    places, lengths, fits = field_places(a, starts, stops, NUMBER_WIDTH)
    numbers = read_decimals(places, lengths, fits)
    nanoseconds, ok = read_times(places, lengths, fits)
    data, row_lengths = write_rows(n, [b"{", Fixed(values, 3), b"}\\n"])

Lines.  A block is split at LF; a CR before the LF is not part of the line.
Fields are separated by a delimiter byte (a comma, semicolon or tab; spaces
and tabs around a field are not part of it) or by runs of spaces and tabs
(whitespace-separated).  The
fields of many lines are held as a matrix of places: row j holds the j-th
byte of every field (0 past a field's end), so that each step below is one
pass of NumPy over a row.

Numbers.  A field of an optional sign, 1 to 15 digits and at most one point
(no exponent) is the decimal m 10^-k, m < 10^15 an integer and k the digits
after the point: m = m 10 + d, digit by digit, exactly in doubles.  m and
10^k (k <= 15) are doubles exactly (m < 2^53, and 10^k is exact up to
10^22), so the one division m / 10^k is the decimal correctly rounded,
which is what float() gives (W. D. Clinger, "How to read floating point
numbers accurately", 1990: the fast path).  Other fields are not ok here,
and are left to float().

Times.  YYYY-MM-DD, alone or followed by T or a space and hh:mm, hh:mm:ss or
hh:mm:ss.f (1 to 9 digits), then after a time of day optionally a zone: Z
(or z) for UTC, or an offset +hh, +hhmm or +hh:mm (or -; hours to 23,
minutes to 59) of local time from UTC; no zone is UTC.  In the proleptic
Gregorian calendar, its nanoseconds since 1970-01-01T00:00:00 UTC are

    days = 146097 era + 365 yoe + yoe div 4 - yoe div 100 + doy - 719468
    ns = ((((days 24 + hh) 60 + mm) 60 + ss) 10^9 + fraction - offset

with the year counted from March (y' = y - [month <= 2], era = y' div 400,
yoe = y' - 400 era, doy = (153 ((month + 9) mod 12) + 2) div 5 + day - 1:
H. Hinnant's days_from_civil), in int64 exactly, for the years 1678 to
2261 that datetime64[ns] holds whole.  Other times are not ok here.

Writing.  A row is made of items: bytes, written as they are; Text, a
matrix of places and the lengths, written as they are; Number(m, k,
negative), the integer-valued doubles m < 10^15 written as the decimals
m 10^-k (k digits after the point, none for k = 0, k one for all or one
per row); and Fixed(values, k), each double written with k decimals as
'%.*f' % (k, v) writes it: the exact binary value rounded to the nearest
multiple of 10^-k, ties to even, "-" for a negative sign bit (-0.000
included), and NaN as the column's own text.  For |v| 10^k < 2^52 that
rounding is exact:

    p = fl(v s),  s = 10^k                          (s < 2^27: split exactly)
    e = (vh s - p) + vl s = v s - p                 (vh + vl = v: Dekker's
                                                     split with 2^27 + 1)
    r = floor(p) + [t > 0 or (t = 0 and floor(p) odd)],  t = (p - floor(p) - 1/2) + e

p - floor(p) and its difference with 1/2 are exact, and the rounded sum t
has the sign of the exact one, which is 0 only where it is.  Digits of
integer-valued doubles q < 10^15 are peeled off by floor(q / 10), which is
exact there (q / 10 is at most 0.9 below the next integer, far more than
its rounding error).  Each item has its slot of places in one matrix of the
rows' bytes, with a mask of the places kept (a number's integer digits are
right-aligned in its slot, and kept from the first nonzero one), so that
the rows are the kept bytes read row by row.
"""
from __future__ import division

import numpy

# Bytes.
LF, CR, TAB, SPACE, COMMA = 10, 13, 9, 32, 44
PLUS, MINUS, POINT, ZERO = 43, 45, 46, 48
QUOTE, BACKSLASH, COLON = 34, 92, 58
DIGIT_CLASS = ord("D")
ZERO_BYTE = numpy.uint8(ZERO)

# The widest field read here, in bytes: numbers of 15 digits with a sign,
# a point and leading zeros fit in NUMBER_WIDTH, the longest time
# (YYYY-MM-DDThh:mm:ss.fffffffff+hh:mm, 35 bytes) in TIME_WIDTH.
NUMBER_WIDTH = 24
TIME_WIDTH = 36
# The most digits of a number read or written here: 10^15 < 2^53.
MAX_DIGITS = 15
# Powers of ten, each an exact double (10^22 is the largest).
POWERS = numpy.array([10.0 ** i for i in range(23)])
# The years of datetime64[ns] read here (1677-09-21 to 2262-04-11 whole).
FIRST_YEAR, LAST_YEAR = 1678, 2261
# Days before 1970-01-01 of the proleptic Gregorian 0000-03-01 (Hinnant).
DAYS_0000_03_01 = 719468
DAYS_PER_ERA = 146097           # 400 Gregorian years
NS_PER_SECOND = 10 ** 9
# Dekker's splitting constant for doubles: 2^27 + 1.
SPLITTER = 134217729.0
# The largest |v| 10^k written exactly by the rounding above: 2^52.
LARGEST_SCALED = 2.0 ** 52


# The character classes of the times read here, place by place ('D' a
# digit; the place after the date may be T or a space), up to the longest;
# a time ends after 10, 16, 19 or 21 to 29 of them, then a zone or nothing
# (a zone only after 16 or more).
TIME_CLASSES = numpy.frombuffer(b"DDDD-DD-DDTDD:DD:DD.DDDDDDDDD", dtype=numpy.uint8)
TIME_ENDS = numpy.zeros(len(TIME_CLASSES) + 1, dtype=bool)
TIME_ENDS[[10, 16, 19] + list(range(21, 30))] = True
TIME_PLACES = len(TIME_CLASSES) + len("+hh:mm")
# A zone follows a time of day: YYYY-MM-DDThh:mm or more.
ZONED_CORE = 16
DAYS_IN_MONTH = numpy.array([31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31])


def as_bytes(block):
    """A block of bytes as an array of uint8."""
    return numpy.frombuffer(block, dtype=numpy.uint8)


class Lines(object):
    """The lines of a block: starts and stops (LF, and a CR before it,
    excluded), offsets into the block."""

    def __init__(self, starts, stops):
        self.starts, self.stops = starts, stops
        self.count = len(starts)


def split_lines(a):
    """The Lines of a block (uint8 array) that ends in LF."""
    ends = numpy.flatnonzero(a == LF)
    starts = numpy.empty_like(ends)
    starts[:1] = 0
    starts[1:] = ends[:-1] + 1
    stops = ends.copy()
    filled = numpy.flatnonzero(stops > starts)
    stops[filled] -= a[stops[filled] - 1] == CR
    return Lines(starts, stops)


def non_ascii_lines(a, lines):
    """Whether each line holds a byte of 128 or more."""
    return lines_with(a, lines, a >= 128)


def lines_with(a, lines, marked):
    """Whether each line holds a byte marked (a boolean array over a)."""
    found = numpy.zeros(lines.count, dtype=bool)
    at = numpy.flatnonzero(marked)
    if len(at):
        found[numpy.searchsorted(lines.stops, at)] = True
    return found


class Fields(object):
    """The fields of the lines of LOW to HIGH fields: rows (those lines, in
    order), count (of each), and starts and stops, each a list of HIGH
    arrays (field j of every row); the fields a line lacks are empty, at
    its end."""

    def __init__(self, rows, count, starts, stops):
        self.rows, self.count, self.starts, self.stops = rows, count, starts, stops


def split_fields(a, lines, delimiter, low=3, high=4):
    """The Fields of the lines that have low to high fields: separated by
    the byte delimiter (then spaces and tabs around a field are not part of
    it), or for None by runs of spaces and tabs."""
    if delimiter is not None:
        marks = numpy.flatnonzero(a == delimiter)
    else:
        content = numpy.zeros(len(a) + 2, dtype=bool)
        content[1:-1] = (a != SPACE) & (a != TAB) & (a != CR) & (a != LF)
        edges = numpy.flatnonzero(content[1:] != content[:-1])
        marks, field_stops = edges[0::2], edges[1::2]
    per_line = numpy.bincount(numpy.searchsorted(lines.stops, marks), minlength=lines.count)
    first_mark = numpy.cumsum(per_line) - per_line
    fields = per_line + (0 if delimiter is None else 1)     # delimited: marks + 1
    rows = numpy.flatnonzero((fields >= low) & (fields <= high))
    count = fields[rows]
    at = first_mark[rows]
    last = max(len(marks) - 1, 0)
    line_starts, line_stops = lines.starts[rows], lines.stops[rows]

    def mark(offset):
        return marks[numpy.minimum(at + offset, last)] if len(marks) else at

    starts, stops = [], []
    for j in range(high):
        present = j < count
        if delimiter is not None:
            start = line_starts if j == 0 else mark(j - 1) + 1
            starts.append(numpy.where(present, start, line_stops))
            stops.append(numpy.where(j < count - 1, mark(j), line_stops))
        else:
            starts.append(numpy.where(present, mark(j), line_stops))
            stops.append(numpy.where(present, field_stops[numpy.minimum(at + j, last)]
                                     if len(marks) else line_stops, line_stops))
    if delimiter is not None and ((a == SPACE) | (a == TAB)).any():
        starts, stops = _trimmed(a, starts, stops)
    return Fields(rows, count, starts, stops)


def _trimmed(a, starts, stops):
    """CSV fields [start, stop) without the spaces and tabs around them."""
    blank = (a == SPACE) | (a == TAB)
    size = len(a)
    index = numpy.arange(size)
    next_kept = numpy.minimum.accumulate(numpy.where(blank, size, index)[::-1])[::-1]
    last_kept = numpy.maximum.accumulate(numpy.where(blank, -1, index))
    next_kept = numpy.append(next_kept, size)
    trimmed_starts, trimmed_stops = [], []
    for s, e in zip(starts, stops):
        new_s = numpy.minimum(next_kept[s], e)
        new_e = numpy.maximum(last_kept[numpy.maximum(e - 1, 0)] + 1, new_s)
        trimmed_starts.append(new_s)
        trimmed_stops.append(numpy.where(e > s, new_e, new_s))
    return trimmed_starts, trimmed_stops


def field_places(a, starts, stops, width):
    """The fields [starts, stops) as a matrix of places (w, n), w <= width
    the longest field that fits, 0 past each field's end; their lengths,
    and whether each fits in width."""
    lengths = stops - starts
    fits = lengths <= width
    w = int(lengths[fits].max()) if fits.any() else 0
    w = max(w, 1)
    padded = numpy.concatenate([a, numpy.zeros(w, dtype=numpy.uint8)])
    place = numpy.arange(w)[:, None]
    places = padded[starts[None, :] + place]
    places[place >= lengths[None, :]] = 0
    return places, lengths, fits


class Decimals(object):
    """Numbers read from fields: ok (read here), m and k (the decimal
    m 10^-k, m an integer-valued double), negative, values (NaN where not
    ok)."""

    def __init__(self, ok, m, k, negative, values):
        self.ok, self.m, self.k, self.negative, self.values = ok, m, k, negative, values


def read_decimals(places, lengths, fits):
    """The Decimals of fields held as places."""
    n = places.shape[1]
    m = numpy.zeros(n)
    k = numpy.zeros(n, dtype=numpy.int64)
    digits = numpy.zeros(n, dtype=numpy.int64)
    points = numpy.zeros(n, dtype=numpy.int64)
    after_point = numpy.zeros(n, dtype=bool)
    for c in places:
        d = c - ZERO_BYTE                   # uint8: wraps below '0'
        digit = d <= 9
        shifted = m * 10.0
        shifted += d
        numpy.copyto(m, shifted, where=digit)
        point = c == POINT
        after_point |= point
        k += digit & after_point
        digits += digit
        points += point
    first = places[0]
    signs = (first == MINUS) | (first == PLUS)
    ok = (fits & (digits + points + signs == lengths) & (points <= 1) & (digits >= 1)
          & (digits <= MAX_DIGITS))
    m[~ok] = 0.0
    k[~ok] = 0
    negative = ok & (first == MINUS)
    values = m / POWERS[k]
    values[negative] *= -1.0
    values[~ok] = numpy.nan
    return Decimals(ok, m, k, negative, values)


def read_times(places, lengths, fits):
    """The times of fields held as places, as int64 nanoseconds since
    1970-01-01T00:00:00 UTC, and whether each was read here."""
    w, n = places.shape
    if w < TIME_PLACES:
        places = numpy.concatenate([places, numpy.zeros((TIME_PLACES - w, n), dtype=numpy.uint8)])
    zone, zone_ns, zone_ok = _zones(places, lengths)
    core = lengths - zone
    d = places - ZERO_BYTE
    digit = d <= 9
    classes = numpy.where(digit, numpy.uint8(DIGIT_CLASS), places)[:len(TIME_CLASSES)]
    classes[10][classes[10] == SPACE] = ord("T")
    inside = numpy.arange(len(TIME_CLASSES))[:, None] < core[None, :]
    ok = (fits & zone_ok & TIME_ENDS[numpy.clip(core, 0, len(TIME_CLASSES))]
          & (core <= len(TIME_CLASSES)) & ~((zone > 0) & (core < ZONED_CORE))
          & ~((classes != TIME_CLASSES[:, None]) & inside).any(axis=0))
    d = numpy.where(digit[:len(TIME_CLASSES)] & inside, d[:len(TIME_CLASSES)], 0).astype(numpy.int64)

    def number(*at):
        value = numpy.zeros(n, dtype=numpy.int64)
        for j in at:
            value *= 10
            value += d[j]
        return value
    year, month, day = number(0, 1, 2, 3), number(5, 6), number(8, 9)
    hours, minutes, seconds = number(11, 12), number(14, 15), number(17, 18)
    fraction = number(*range(20, 29))
    leap = (year % 4 == 0) & ((year % 100 != 0) | (year % 400 == 0))
    days_in_month = DAYS_IN_MONTH[numpy.clip(month - 1, 0, 11)] + ((month == 2) & leap)
    ok &= ((year >= FIRST_YEAR) & (year <= LAST_YEAR) & (month >= 1) & (month <= 12)
           & (day >= 1) & (day <= days_in_month) & (hours <= 23) & (minutes <= 59)
           & (seconds <= 59))
    y = year - (month <= 2)
    era = y // 400
    yoe = y - era * 400
    doy = (153 * ((month + 9) % 12) + 2) // 5 + day - 1
    days = era * DAYS_PER_ERA + yoe * 365 + yoe // 4 - yoe // 100 + doy - DAYS_0000_03_01
    ns = (((days * 24 + hours) * 60 + minutes) * 60 + seconds) * NS_PER_SECOND + fraction - zone_ns
    ns[~ok] = 0
    return ns, ok


def _zones(places, lengths):
    """The zones ending the times (Z, +hh, +hhmm or +hh:mm, or -): each
    one's length in bytes (0 for none), its offset in nanoseconds (local
    time less UTC), and whether it is one (hours to 23, minutes to 59).
    An offset is one only after a time of day (ZONED_CORE bytes or more)."""
    n = places.shape[1]
    rows = numpy.arange(n)
    ends = [None] + [places[numpy.clip(lengths - k, 0, len(places) - 1), rows] for k in range(1, 7)]
    value = [None] + [(c - ZERO_BYTE).astype(numpy.int64) for c in ends[1:]]
    digit = [None] + [v <= 9 for v in value[1:]]         # (below '0' wraps past 9)

    def sign(c):
        return (c == PLUS) | (c == MINUS)
    utc = (ends[1] == ord("Z")) | (ends[1] == ord("z"))
    six = sign(ends[6]) & digit[5] & digit[4] & (ends[3] == COLON) & digit[2] & digit[1]
    five = sign(ends[5]) & digit[4] & digit[3] & digit[2] & digit[1]
    three = sign(ends[3]) & digit[2] & digit[1]
    offset = numpy.select([six, five, three], [6, 5, 3], 0)
    offset[lengths - offset < ZONED_CORE] = 0
    six, five, three = offset == 6, offset == 5, offset == 3
    hours = numpy.select([six, five, three], [value[5] * 10 + value[4], value[4] * 10 + value[3],
                                              value[2] * 10 + value[1]], 0)
    minutes = numpy.where(six | five, value[2] * 10 + value[1], 0)
    negative = numpy.select([six, five, three], [ends[6], ends[5], ends[3]], 0) == MINUS
    zone_ns = (hours * 60 + minutes) * 60 * NS_PER_SECOND
    zone_ns[negative] *= -1
    return numpy.where(utc & (lengths > 1), 1, offset), zone_ns, (hours <= 23) & (minutes <= 59)


# Writing.

class Text(object):
    """A column of text: a matrix of places (w, n) and the lengths."""

    def __init__(self, places, lengths):
        self.places, self.lengths = places, lengths


class Number(object):
    """A column of decimals m 10^-k: m integer-valued doubles 0 <= m <
    10^15, k integers (one for all, or an array), negative booleans; where
    nan is true, nan_text instead."""

    def __init__(self, m, k, negative, nan=None, nan_text=b"nan"):
        self.m, self.k, self.negative = m, k, negative
        self.nan, self.nan_text = nan, nan_text


def Fixed(values, k, nan_text=b"nan"):
    """A column of doubles written with k decimals, as '%.*f' writes them;
    NaN as nan_text."""
    values = numpy.asarray(values, dtype=numpy.float64)
    nan = numpy.isnan(values)
    magnitudes = numpy.abs(values)
    magnitudes[nan] = 0.0
    if len(values) and magnitudes.max() * 10.0 ** k >= LARGEST_SCALED:
        raise ValueError("a value is too large to be written with %d decimals" % k)
    return Number(rounded(magnitudes, k), k, numpy.signbit(values) & ~nan, nan, nan_text)


def rounded(v, k):
    """v >= 0 (v 10^k < 2^52) rounded to the nearest multiple of 10^-k, ties
    to even, in units of 10^-k: integer-valued doubles."""
    s = 10.0 ** k
    p = v * s
    c = SPLITTER * v
    high = c - (c - v)
    error = (high * s - p) + (v - high) * s
    below = numpy.floor(p)
    t = ((p - below) - 0.5) + error
    r = below + (t > 0)
    ties = numpy.flatnonzero(t == 0)
    if len(ties):
        r[ties] += below[ties] - 2.0 * numpy.floor(below[ties] / 2.0)     # to the even one
    return r


def _peel(q):
    """(q div 10, q mod 10) of integer-valued doubles 0 <= q < 10^15."""
    high = numpy.floor(q / 10.0)
    return high, q - high * 10.0


def _integer_places(m):
    """The digits of the largest of integer-valued doubles (1 for none)."""
    return len(str(int(m.max()))) if len(m) else 1


def _number_slot(column, n):
    """The slot of a Number column: (chars, kept, lengths), chars and kept
    of shape (width, n).  The slot is a sign place, the integer places
    (right-aligned), and where any k > 0 a point and the fraction places
    (left-aligned)."""
    k = numpy.asarray(column.k, dtype=numpy.int64)
    fraction_places = int(k.max()) if k.size else 0
    if k.ndim == 0:
        scale = POWERS[int(k)]
        whole = numpy.floor(column.m / scale)
    else:
        scale = POWERS[k]
        whole = numpy.floor(column.m / scale)
    fraction = column.m - whole * scale
    integer_places = _integer_places(whole)
    width = 1 + integer_places + (1 + fraction_places if fraction_places else 0)
    text_length = len(column.nan_text) if column.nan is not None else 0
    lead = max(0, text_length - width)          # room for the NaN text
    width += lead
    chars = numpy.empty((width, n), dtype=numpy.uint8)
    end = lead + 1 + integer_places             # just past the integer places
    used = numpy.ones(n, dtype=numpy.int64)     # integer digits written
    q = whole
    for place in range(end - 1, lead, -1):
        q, digit = _peel(q)
        chars[place] = digit
        numpy.copyto(used, end - place, where=digit != 0)
    chars[lead:end] += ZERO_BYTE
    lengths = used + column.negative
    start = end - lengths
    negative = numpy.flatnonzero(column.negative)
    chars[start[negative], negative] = MINUS
    if fraction_places:
        chars[end] = POINT
        if k.ndim == 0:
            q = fraction
            for place in range(width - 1, end, -1):
                q, digit = _peel(q)
                chars[place] = digit + ZERO
        else:
            for j in range(fraction_places):
                digit = _peel(numpy.floor(fraction / POWERS[numpy.maximum(k - 1 - j, 0)]))[1]
                chars[end + 1 + j] = digit + ZERO
        lengths = lengths + (k > 0) + k
    kept = numpy.arange(width)[:, None] >= start[None, :]
    if k.ndim:
        kept &= numpy.arange(width)[:, None] < (end + (k > 0) + k)[None, :]
    if column.nan is not None and column.nan.any():
        rows = numpy.flatnonzero(column.nan)
        text = numpy.frombuffer(column.nan_text, dtype=numpy.uint8)
        place = numpy.arange(width - len(text), width)
        chars[place[:, None], rows[None, :]] = text[:, None]
        kept[:, rows] = numpy.arange(width)[:, None] >= width - len(text)
        lengths = numpy.where(column.nan, len(text), lengths)
    return chars, kept, lengths


def write_rows(n, items):
    """n rows, each the items in order.  Returns the bytes of the rows and
    the length of each row."""
    slots = []
    lengths = numpy.zeros(n, dtype=numpy.int64)
    for item in items:
        if isinstance(item, bytes):
            constant = numpy.frombuffer(item, dtype=numpy.uint8)
            slots.append((numpy.broadcast_to(constant[:, None], (len(constant), n)), None))
            lengths += len(constant)
        elif isinstance(item, Text):
            place = numpy.arange(len(item.places))[:, None]
            slots.append((item.places, place < item.lengths[None, :]))
            lengths += item.lengths
        else:
            chars, kept, used = _number_slot(item, n)
            slots.append((chars, kept))
            lengths += used
    chars = numpy.concatenate([c for c, _ in slots])
    kept = numpy.concatenate([numpy.ones(c.shape, dtype=bool) if k is None else k
                              for c, k in slots])
    return chars.T[kept.T].tobytes(), lengths
