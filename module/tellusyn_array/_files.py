"""Reading the coefficient files of main-field models: the IGRF coefficient
tables and NOAA's .COF files.

    coefficients = read_coefficients("igrf14coeffs.txt")

read_coefficients tells the two formats apart by their first line that is
not blank, and returns a Coefficients object; any file it cannot read, or
whose content is not a table it can use, raises ValueError with a message
"<path>: line N: what is wrong" (or "<path>: cannot be read (...)").

IGRF coefficient tables (igrfNNcoeffs.txt) are '#' comment lines, the
optional column titles "c/s deg ord ..." and "g/h n m 1900.0 ... E E-(E+5)",
then one row "g n m v(1900.0) ... v(E) sv" or "h n m ..." per Schmidt
quasi-normalised Gauss coefficient, in the published order: for n = 1..13,
g(n,0), then g(n,m), h(n,m) for m = 1..n (195 rows).  Without the "g/h"
titles the epochs follow from the rows' field count.  The engine reads them
in one layout, and a table that does not fit it is refused: main-field
epochs every 5 years from 1900.0 to E, 2000.0 <= E <= 2055.0 (at most 32
blocks); degrees 11-13 zero before 2000.0; a secular-variation column for
E to E + 5 of any degree up to 13.  The table is the engine's array:

    19 blocks of 120 (degree 10)   main field 1900.0, 1905.0, ... 1990.0
    blocks of 195 (degree 13)      main field 1995.0, 2000.0, ... E (1995.0
                                   is degree 10, padded with zeros)
    1 block of 195                 secular variation E to E + 5
    8 zeros                        read by vector loads past the last entry

inside a block of degree N, for n = 1..N, g(n,0), ..., g(n,n), then
h(n,1), ..., h(n,n).  Each entry is the published decimal rounded to the
nearest single-precision number, ties to even, widened to double (-0 is
held as +0.0): the float32 of the nearest double is that number except
where the double lies exactly halfway between two singles, which the
decimal itself then decides, compared exactly.

NOAA .COF files (WMM2025.COF, WMMHR2025.COF) are a header line "T0 NAME
MM/DD/YYYY", one row "n m g h gdot hdot" (nT, nT/year) for n = 1..N,
m = 0..n in that order, and an end marker of two lines of 48 9s.  The
field at t is g(t) = g + (t - T0) gdot, likewise h.  Each value is held as
the nearest double of its decimal, as float() reads it; h(n,0) and
hdot(n,0) must be 0.  The arrays are in triangle order k = n(n+1)/2 + m,
entry 0 (n = 0) being 0.0.

Both: a number is what float() reads of digits, signs, a point and an
exponent (never NaN, and refused where it overflows); an index is digits;
fields are separated by spaces or tabs; lines end in LF or CRLF; blank
lines are skipped, and a UTF-8 byte order mark before the first line.
Each row is refused that is malformed, given twice, missing or out of
order; a .COF's degrees go up to MAX_DEGREE (1000), an IGRF table's are 1
to 13.  Comments may hold any text but control characters.  The sha256 is
of the file's bytes.
"""
from __future__ import division

import hashlib
import os
import re
import stat
from decimal import Decimal

import numpy

__all__ = ["Coefficients", "read_coefficients", "MAX_DEGREE", "MAX_FILE_BYTES"]

MAX_DEGREE = 1000           # the largest degree of a .COF file read
# bytes: the largest coefficient file read (a .COF file of degree 1000,
# 501,500 rows, takes about 30 MiB), and the most read at a time.
MAX_FILE_BYTES = 64 * 2 ** 20
READ_BYTES = 2 ** 20
IGRF_DEGREE = 13            # the IGRF layout's degree from 2000.0
IGRF_FIRST_EPOCH = 1900.0   # decimal year of the first IGRF block
IGRF_SPACING = 5.0          # years between IGRF epochs
IGRF_DEGREE13_EPOCH = 2000.0   # the first epoch of degree 13
IGRF_SHORT_BLOCKS = 19      # degree-10 blocks of 120, 1900.0 to 1990.0
IGRF_MIN_EPOCHS = 21        # 1900.0 to 2000.0 at least
IGRF_MAX_EPOCHS = 32        # the blocks the engine numbers: E <= 2055.0
COEFFICIENTS_PAD = 8        # zeros after the table's last entry
COF_NINES = b"9" * 48       # each of the two lines of a .COF's end marker
UTF8_BOM = b"\xef\xbb\xbf"  # skipped before the first line

# A row's fields: an index is digits; a number is what float() reads of
# digits, signs, a point and an exponent (so never NaN, and infinite only
# where it overflows, which is refused).
_INDEX, _TOKEN = b"[0-9]+", b"[-+.0-9eE]+"
_SEP, _SPACE = b"[ \t\r]+", b"[ \t\r]*"
INDEX = re.compile(_INDEX + b"\\Z")
TOKEN = re.compile(_TOKEN + b"\\Z")
KIND = re.compile(b"[gh]\\Z")
# The first byte of a line that is not blank.
TEXT = re.compile(b"[^ \t\r\n]")
# Every byte a text line may hold (any other is a control character), and
# the search for the first that it may not.
TEXT_BYTES = bytes(bytearray([9, 10, 13] + list(range(32, 127)) + list(range(128, 256))))
BINARY = re.compile(b"[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]")
COF_HEADER = re.compile(_SPACE + b"(" + _TOKEN + b")" + _SEP + b"([!-~]+)" + _SEP
                        + b"[0-9]{1,2}/[0-9]{1,2}/[0-9]{4}" + _SPACE + b"\\Z")
GENERATION = re.compile(b"([0-9]+)(?:st|nd|rd|th)[ \t]+generation", re.I)
SV_TITLE = re.compile(b"([0-9]{4})-([0-9]{2}|[0-9]{4})\\Z")


def _rows_pattern(fields):
    """Lines, each LF-terminated, of the given field patterns or blank,
    from the start of a text to its end or to the first other line."""
    row = _SPACE + _SEP.join(fields) + _SPACE
    return re.compile(b"(?:(?:" + row + b"|" + _SPACE + b")\n)*")


def _is_number(field):
    if not TOKEN.match(field):
        return False
    try:
        float(field)
    except ValueError:
        return False
    return True


# Each row's fields: (title, check, what the check wants).
COF_FIELDS = [("degree n", INDEX.match, "a whole number"), ("order m", INDEX.match, "a whole number")] \
    + [(title, _is_number, "a number") for title in ("g", "h", "gdot", "hdot")]
COF_ROWS = _rows_pattern([_INDEX, _INDEX] + [_TOKEN] * 4)


def _native(data):
    """Bytes of the file as the interpreter's own str."""
    return data if str is bytes else data.decode("latin-1")


class Coefficients(object):
    """The Gauss coefficients (Schmidt quasi-normalised; nT, and nT/year for
    the secular variation) of one model, as read from its file.

    kind        "igrf" or "wmm"
    name        "igrf14", "wmm2025", ...: from the file's header, else its name
    path        the file as named to read_coefficients
    sha256      hex digest of the file's bytes
    degree      main-field degree N (13 for IGRF)
    sv_degree   the largest degree of a nonzero secular-variation term

    kind "igrf" (None for "wmm"):
    epochs      the main-field epochs, decimal years: (1900.0, 1905.0, ... E)
    last_epoch  E; the secular variation is for E to E + 5
    table       float64 array in the engine's layout (the module's header)

    kind "wmm" (None for "igrf"):
    epoch       T0, decimal year
    g, h        float64 arrays of (N+1)(N+2)/2 entries, k = n(n+1)/2 + m, nT
    gdot, hdot  likewise of (Nsv+1)(Nsv+2)/2 entries, nT/year
    """

    def __init__(self, kind, name, path, sha256, degree, sv_degree, epochs=None, last_epoch=None,
                 table=None, epoch=None, g=None, h=None, gdot=None, hdot=None):
        self.kind, self.name, self.path, self.sha256 = kind, name, path, sha256
        self.degree, self.sv_degree = degree, sv_degree
        self.epochs, self.last_epoch, self.table = epochs, last_epoch, table
        self.epoch, self.g, self.h, self.gdot, self.hdot = epoch, g, h, gdot, hdot

    def __repr__(self):
        if self.kind == "igrf":
            when = "epochs %.1f-%.1f" % (self.epochs[0], self.last_epoch)
        else:
            when = "epoch %.1f" % self.epoch
        return "<Coefficients %s: %s, degree %d, secular variation degree %d, %s, from %s>" % (
            self.name, self.kind, self.degree, self.sv_degree, when, self.path)


def read_coefficients(path):
    """The coefficients of the IGRF table or NOAA .COF file at path (a str),
    or ValueError "<path>: line N: ..." naming what is wrong."""
    source = _Source(path, _contents(path))
    text = TEXT.search(source.data)
    if not text:
        source.fail(1, "empty file")
    start, end = source.line_span(text.start())
    line = source.data[start:end]
    if line.lstrip().startswith((b"#", b"c/s", b"g/h")) or line.split()[0] in (b"g", b"h"):
        return _read_igrf(source, source.line_number(start) - 1)
    header = COF_HEADER.match(line)
    if header:
        return _read_cof(source, source.line_number(start), end, header)
    source.fail(source.line_number(start), "neither an IGRF coefficient table nor a NOAA .COF file")


def _contents(path):
    """The bytes of the regular file at path, of at most MAX_FILE_BYTES,
    read READ_BYTES at a time (never more than the limit and one byte,
    whatever the size the file is said to have, or grows to); else
    ValueError naming the file.  It is opened without waiting (a FIFO
    opened to be read waits for a writer), and judged by what is open."""
    try:
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_CLOEXEC", 0))
        try:
            status = os.fstat(fd)
            if not stat.S_ISREG(status.st_mode):
                raise ValueError("%s: not a regular file: a coefficient file is read from one" % (path,))
            pieces, size = [], 0
            if status.st_size <= MAX_FILE_BYTES:
                while size <= MAX_FILE_BYTES:
                    piece = os.read(fd, min(READ_BYTES, MAX_FILE_BYTES + 1 - size))
                    if not piece:
                        break
                    pieces.append(piece)
                    size += len(piece)
        finally:
            os.close(fd)
    except (IOError, OSError) as error:
        raise ValueError("%s: cannot be read (%s)" % (path, error.strerror or error))
    if status.st_size > MAX_FILE_BYTES or size > MAX_FILE_BYTES:
        raise ValueError("%s: larger than %d MiB, the limit of a coefficient file"
                         % (path, MAX_FILE_BYTES // 2 ** 20))
    return b"".join(pieces)


class _Source(object):
    """A file's bytes (data: after a UTF-8 byte order mark, if any), its
    lines, and its refusals."""

    def __init__(self, path, raw):
        self.path = path
        self.sha256 = hashlib.sha256(raw).hexdigest()
        self.data = raw[len(UTF8_BOM):] if raw.startswith(UTF8_BOM) else raw
        self._lines = None
        if self.data.translate(None, TEXT_BYTES):
            at = BINARY.search(self.data).start()
            self.fail(self.line_number(at), "byte 0x%02x: not a text file" % ord(self.data[at:at + 1]))

    def fail(self, number, message):
        raise ValueError("%s: line %d: %s" % (self.path, number, message))

    @property
    def lines(self):
        """The lines, without their LF; line number i + 1 is lines[i]."""
        if self._lines is None:
            self._lines = self.data.split(b"\n")
        return self._lines

    def line_number(self, offset):
        return self.data.count(b"\n", 0, offset) + 1

    def line_span(self, offset):
        """The offsets of the start and end (its LF, or the end of the
        data) of the line holding offset."""
        end = self.data.find(b"\n", offset)
        return self.data.rfind(b"\n", 0, offset) + 1, len(self.data) if end < 0 else end

    def last_text(self):
        """The number of the last line that is not blank (the file has one)."""
        return max(i for i, line in enumerate(self.lines) if line.strip()) + 1

    def rows(self, first, text, pattern, expected, refuse):
        """The lines of text, the first of them line number first, as
        _Rows of the expected fields, blank lines skipped; a line that
        pattern refuses goes to refuse(number, line), which raises."""
        if text and not text.endswith(b"\n"):
            text += b"\n"
        end = pattern.match(text).end()
        if end < len(text):
            refuse(first + text.count(b"\n", 0, end), text[end:text.index(b"\n", end)])
        return _Rows(self, first, text, expected)


class _Rows(object):
    """Rows of a file: their fields and the line number of each."""

    def __init__(self, source, first, text, expected):
        self.source, self.first, self.text, self.expected = source, first, text, expected
        self.width = len(expected)
        self.tokens = text.split()
        self._numbers = None

    def __len__(self):
        return len(self.tokens) // self.width

    def line(self, i):
        """The line number of row i (counted from 0)."""
        if self._numbers is None:
            lines = self.text.split(b"\n")
            self._numbers = [self.first + k for k, line in enumerate(lines) if line.strip()]
        return self._numbers[i]

    def field(self, i, j):
        """Field j of row i, as text."""
        return _native(self.tokens[i * self.width + j])

    def fail(self, i, message):
        self.source.fail(self.line(i), message)

    def numbers(self, skip):
        """The fields after the first skip of each row as float64, a row of
        the array each: the double nearest to each decimal.  (Fields recur:
        each is converted once.)"""
        tokens = list(self.tokens)
        for width in range(self.width, self.width - skip, -1):
            del tokens[::width]     # the first field left in each row
        distinct = set(tokens)
        try:
            known = dict(zip(distinct, map(float, distinct)))
        except ValueError:      # a field the pattern let through
            k = next(k for k, token in enumerate(self.tokens)
                     if not self.expected[k % self.width][1](token))
            title, _, what = self.expected[k % self.width]
            self.fail(k // self.width, '%s "%s" is not %s' % (title, _native(self.tokens[k]), what))
        return numpy.array(list(map(known.__getitem__, tokens)), dtype=numpy.float64).reshape(
            len(self), self.width - skip)


def _field_problem(line, expected, shape):
    """What is wrong with a row's fields: (title, check, what) each expected;
    shape names them."""
    fields = line.split()
    if len(fields) != len(expected):
        return "%d field%s, expected %d (%s)" % (len(fields), "" if len(fields) == 1 else "s",
                                                len(expected), shape)
    for field, (title, check, what) in zip(fields, expected):
        if not check(field):
            return '%s "%s" is not %s' % (title, _native(field), what)
    return "not a coefficient row"


def _check_sequence(rows, keys, count, row_name, end):
    """That rows hold keys 0, 1, ... count - 1 in order, once each: keys
    (an integer array) is each row's place in the published order, end the
    line number where missing rows at the end are reported (the end marker,
    or the last row)."""
    wrong = numpy.flatnonzero(keys != numpy.arange(len(keys)))
    if wrong.size:
        i = int(wrong[0])
        key = int(keys[i])
        if key < i:
            rows.fail(i, "row %s given twice (first on line %d)" % (row_name(key), rows.line(key)))
        if (keys[i + 1:] == i).any():
            rows.fail(i, "row %s out of order, row %s expected there" % (row_name(key), row_name(i)))
        rows.fail(i, "row %s missing (row %s found there)" % (row_name(i), row_name(key)))
    if len(keys) < count:
        rows.source.fail(end, "row %s missing: the rows end early" % row_name(len(keys)))


def _first(mask):
    """The index (a tuple) of the first true entry of mask, or None."""
    where = numpy.argwhere(mask)
    return tuple(int(i) for i in where[0]) if len(where) else None


# NOAA .COF files.

def _cof_row_name(key):
    """"n m" of the row at place key of the triangle order (0 for 1 0)."""
    k = key + 1
    n = int(((8 * k + 1) ** 0.5 - 1) / 2)
    while n * (n + 1) // 2 > k:
        n -= 1
    while (n + 1) * (n + 2) // 2 <= k:
        n += 1
    return "%d %d" % (n, k - n * (n + 1) // 2)


def _read_cof(source, number, end, header):
    """The .COF file whose header, line number, ends at offset end."""
    epoch = float(header.group(1)) if _is_number(header.group(1)) else numpy.nan
    if not numpy.isfinite(epoch):
        source.fail(number, 'epoch "%s" is not a finite number' % _native(header.group(1)))
    name = _native(header.group(2)).lower().replace("-", "")
    marker = _cof_end(source, end)
    marker_line = source.line_number(marker)

    def refuse(line_number, line):
        source.fail(line_number, _field_problem(line, COF_FIELDS, "n m g h gdot hdot"))
    rows = source.rows(number + 1, source.data[end + 1:marker], COF_ROWS, COF_FIELDS, refuse)
    if not len(rows):
        source.fail(marker_line, "no coefficient rows before the end marker")
    values = rows.numbers(0)
    n, m = values[:, 0], values[:, 1]
    bad = _first((n < 1) | (n > MAX_DEGREE) | (m > n))
    if bad is not None:
        i = bad[0]
        if n[i] < 1:
            rows.fail(i, "degree 0: the rows begin at degree 1")
        if n[i] > MAX_DEGREE:
            rows.fail(i, "degree %s beyond the maximum of %d" % (rows.field(i, 0), MAX_DEGREE))
        rows.fail(i, "order %s greater than degree %s" % (rows.field(i, 1), rows.field(i, 0)))
    bad = _first(~numpy.isfinite(values[:, 2:]))
    if bad is not None:
        i, j = bad
        rows.fail(i, "%s %s is not finite" % (COF_FIELDS[2 + j][0], rows.field(i, 2 + j)))
    degree = int(n.max())
    keys = (n * (n + 1) / 2 + m - 1).astype(numpy.int64)
    _check_sequence(rows, keys, (degree + 1) * (degree + 2) // 2 - 1, _cof_row_name, marker_line)
    bad = _first(((values[:, 3] != 0) | (values[:, 5] != 0)) & (m == 0))
    if bad is not None:
        i = bad[0]
        rows.fail(i, "row %s: h and hdot of order 0 must be 0, not %s and %s"
                  % (_cof_row_name(i), rows.field(i, 3), rows.field(i, 5)))
    varying = numpy.flatnonzero((values[:, 4] != 0) | (values[:, 5] != 0))
    sv_degree = int(n[varying].max()) if varying.size else 0
    sv_size = (sv_degree + 1) * (sv_degree + 2) // 2
    g, h, gdot, hdot = (numpy.concatenate(([0.0], values[:, j])) for j in (2, 3, 4, 5))
    return Coefficients("wmm", name, source.path, source.sha256, degree, sv_degree, epoch=epoch,
                        g=g, h=h, gdot=gdot[:sv_size], hdot=hdot[:sv_size])


def _cof_end(source, start):
    """The offset of the end marker, the first line of 48 9s after offset
    start; the next line must be the marker's second, then only blank
    lines may follow."""
    data = source.data
    at = start
    while True:
        at = data.find(COF_NINES, at)
        if at < 0:
            source.fail(source.last_text(), "no end marker (two lines of 48 9s): the file ends early")
        begin, end = source.line_span(at)
        if data[begin:end].strip() == COF_NINES:
            break
        at = end
    number = source.line_number(begin)
    after = data[end + 1:].split(b"\n")
    if after[0].strip() != COF_NINES:
        if not any(line.strip() for line in after):
            source.fail(number, "the end marker has one line of 48 9s, not two: the file ends early")
        source.fail(number + 1, "not the end marker's second line of 48 9s")
    for k, line in enumerate(after[1:], number + 2):
        if line.strip():
            source.fail(k, "text after the end marker")
    return begin


# IGRF coefficient tables.

# The 195 rows in the published order: n = 1..13, m = 0..n, g then h.
IGRF_ROWS = ["%s %d %d" % (kind, n, m) for n in range(1, IGRF_DEGREE + 1) for m in range(n + 1)
             for kind in "gh" if m or kind == "g"]
IGRF_ROW_DEGREES = numpy.array([int(row.split()[1]) for row in IGRF_ROWS])


def _split_order(degree):
    """The flat (published) places of a block's entries in split order."""
    order = []
    for n in range(1, degree + 1):
        base = n * n - 1     # g(n,0); g(n,m) at base + 2m - 1, h(n,m) at base + 2m
        order += [base] + [base + 2 * m - 1 for m in range(1, n + 1)]
        order += [base + 2 * m for m in range(1, n + 1)]
    return numpy.array(order)


SPLIT10, SPLIT13 = _split_order(10), _split_order(IGRF_DEGREE)


def _epoch_title(epochs, column):
    """The title of a row's value column (0 for the first epoch)."""
    return "%.1f value" % epochs[column] if column < len(epochs) else "secular variation"


def _read_igrf(source, first):
    """The IGRF table whose first line that is not blank is lines[first]."""
    titles, number, start = None, None, None
    for i in range(first, len(source.lines)):
        line = source.lines[i].strip()
        if not line:
            continue
        if line.startswith(b"#"):
            found = GENERATION.search(line)
            if found and number is None:
                number = int(found.group(1))
        elif line.startswith(b"g/h"):
            if titles is not None:
                source.fail(i + 1, "column titles given twice (first on line %d)" % (titles + 1))
            titles = i
        elif not line.startswith(b"c/s"):
            start = i
            break
    if start is None:
        source.fail(source.last_text(), "no coefficient rows: the file ends early")
    if titles is not None:
        epochs = _igrf_titles(source, titles)
    else:
        epochs = _igrf_epochs(source, start + 1, len(source.lines[start].split()) - 4)
    expected = ([("g or h", KIND.match, "g or h"), ("degree n", INDEX.match, "a whole number"),
                 ("order m", INDEX.match, "a whole number")]
                + [(_epoch_title(epochs, j), _is_number, "a number") for j in range(len(epochs) + 1)])
    pattern = _rows_pattern([b"[gh]", _INDEX, _INDEX] + [_TOKEN] * (len(epochs) + 1))

    def refuse(line_number, line):
        if line.split()[0] not in (b"g", b"h"):
            rows_before = len([k for k in range(start, line_number - 1) if source.lines[k].strip()])
            source.fail(line_number, "text after the last row" if rows_before >= len(IGRF_ROWS)
                        else 'not a coefficient row: "%s"' % _native(line.strip()[:40]))
        shape = "g or h, n, m, %d epochs, secular variation" % len(epochs)
        source.fail(line_number, _field_problem(line, expected, shape))
    rows = source.rows(start + 1, b"\n".join(source.lines[start:]), pattern, expected, refuse)
    keys = _igrf_keys(rows)
    _check_sequence(rows, keys, len(IGRF_ROWS), IGRF_ROWS.__getitem__, rows.line(len(rows) - 1))
    if number is None:
        name = os.path.splitext(os.path.basename(source.path))[0]
    else:
        name = "igrf%d" % number
    return _igrf_coefficients(source, rows, epochs, rows.numbers(3), name)


def _igrf_titles(source, titles):
    """The epochs of the column titles "g/h n m 1900.0 ... E E-(E+5)" on
    lines[titles]."""
    fields = source.lines[titles].split()
    where = titles + 1
    if len(fields) < 5:
        source.fail(where, "column titles without epochs")
    epochs = []
    for field in fields[3:-1]:
        if not _is_number(field) or not numpy.isfinite(float(field)):
            source.fail(where, 'epoch "%s" is not a number' % _native(field))
        if epochs and float(field) <= epochs[-1]:
            source.fail(where, "epoch %s follows %.1f: the dates must increase"
                        % (_native(field), epochs[-1]))
        epochs.append(float(field))
    for i, epoch in enumerate(epochs):
        if epoch != IGRF_FIRST_EPOCH + IGRF_SPACING * i:
            source.fail(where, "epoch %s where %.1f belongs: the IGRF tables have epochs every %g years "
                        "from %.1f" % (_native(fields[3 + i]), IGRF_FIRST_EPOCH + IGRF_SPACING * i,
                                       IGRF_SPACING, IGRF_FIRST_EPOCH))
    _igrf_epochs(source, where, len(epochs))
    last, end = int(epochs[-1]), int(epochs[-1] + IGRF_SPACING)
    label = SV_TITLE.match(fields[-1])    # "2025-30", or "2025-2030"
    if not label or int(label.group(1)) != last \
            or int(label.group(2)) != end % 10 ** len(label.group(2)):
        source.fail(where, 'secular-variation column "%s", expected "%d-%02d"'
                    % (_native(fields[-1]), last, end % 100))
    return tuple(epochs)


def _igrf_epochs(source, where, count):
    """The count epochs from 1900.0, if the engine's layout holds them;
    where is the line number to name if not."""
    if not IGRF_MIN_EPOCHS <= count <= IGRF_MAX_EPOCHS:
        source.fail(where, "%d main-field epochs: the IGRF tables run from %.1f to between %.1f and %.1f"
                    % (count, IGRF_FIRST_EPOCH, IGRF_DEGREE13_EPOCH,
                       IGRF_FIRST_EPOCH + IGRF_SPACING * (IGRF_MAX_EPOCHS - 1)))
    return tuple(IGRF_FIRST_EPOCH + IGRF_SPACING * i for i in range(count))


def _igrf_keys(rows):
    """Each row's place in the published order, once checked that it names
    a coefficient of the layout."""
    keys = []
    for i in range(len(rows)):
        kind, n, m = rows.field(i, 0), float(rows.field(i, 1)), float(rows.field(i, 2))
        title = "row %s %s %s" % (kind, rows.field(i, 1), rows.field(i, 2))
        if not 1 <= n <= IGRF_DEGREE:
            rows.fail(i, "%s: degree %s, the IGRF tables hold degrees 1 to %d"
                      % (title, rows.field(i, 1), IGRF_DEGREE))
        if m > n:
            rows.fail(i, "%s: order greater than degree" % title)
        if m == 0 and kind == "h":
            rows.fail(i, "%s: no such coefficient (no h of order 0)" % title)
        n, m = int(n), int(m)
        keys.append(n * n - 1 + (2 * m - (kind == "g") if m else 0))
    return numpy.array(keys, dtype=numpy.int64)


def _igrf_coefficients(source, rows, epochs, values, name):
    """The Coefficients of an IGRF table whose rows are in order."""
    def fail(mask, problem):
        bad = _first(mask)
        if bad is not None:
            i, j = bad
            rows.fail(i, "row %s: %s %s%s"
                      % (IGRF_ROWS[i], _epoch_title(epochs, j), rows.field(i, 3 + j), problem))
    fail(~numpy.isfinite(values), " is not finite")
    early = numpy.array([epoch < IGRF_DEGREE13_EPOCH for epoch in epochs] + [False])
    fail((values != 0) & (IGRF_ROW_DEGREES[:, None] > 10) & early[None, :],
         ", but the IGRF tables hold degree 10 before %.1f" % IGRF_DEGREE13_EPOCH)
    texts = numpy.array(rows.tokens, dtype=object).reshape(len(rows), rows.width)[:, 3:]
    singles = _nearest_singles(values, texts)
    fail(~numpy.isfinite(singles), " beyond single precision")
    varying = numpy.flatnonzero(values[:, -1] != 0)
    sv_degree = int(IGRF_ROW_DEGREES[varying].max()) if varying.size else 0
    blocks = [singles[SPLIT10, j] for j in range(IGRF_SHORT_BLOCKS)]
    blocks += [singles[SPLIT13, j] for j in range(IGRF_SHORT_BLOCKS, len(epochs) + 1)]
    table = numpy.concatenate(blocks + [numpy.zeros(COEFFICIENTS_PAD)])
    return Coefficients("igrf", name, source.path, source.sha256, IGRF_DEGREE, sv_degree,
                        epochs=epochs, last_epoch=epochs[-1], table=table)


def _nearest_singles(doubles, texts):
    """The single-precision numbers nearest to the decimals texts (an array
    of bytes), ties to even, widened to double; doubles holds the nearest
    double of each.  Zeros are +0.0."""
    with numpy.errstate(invalid="ignore", over="ignore"):
        singles = doubles.astype(numpy.float32)
        wide = singles.astype(numpy.float64)
        toward = numpy.where(doubles > wide, numpy.inf, -numpy.inf).astype(numpy.float32)
        neighbours = numpy.nextafter(singles, toward).astype(numpy.float64)
        ties = numpy.argwhere((doubles != wide) & (doubles == (wide + neighbours) / 2))
    for i, j in ties:
        exact, halfway = Decimal(_native(texts[i, j])), Decimal(float(doubles[i, j]))
        if exact != halfway:
            nearer = max if exact > halfway else min
            wide[i, j] = nearer(wide[i, j], neighbours[i, j])
        elif int(singles[i, j].view(numpy.uint32)) & 1:
            wide[i, j] = neighbours[i, j]
    return wide + 0.0
