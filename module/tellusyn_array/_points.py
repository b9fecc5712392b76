"""The points of tellusyn-field's files and grids: read from lines,
evaluated, and written as rows.

    for first, block, overlong in blocks(stream): ...
    layout = layout_of(block, first)            # delimiter, header line, Columns
    wanted = Quantities(uncertainty, zones, blackout, extras)   # written beyond the elements
    data, errors, counts, size, first_good = file_block((model, wanted, form, height),
                                                        (first, block, overlong, layout))
    data, counts = grid_rows((model, wanted, year, time, height, lats, lons, form, per_job),
                             first_row)

A file is read in blocks of whole lines (blocks), each evaluated by
file_block on its own, in any process: its lines are told apart (blank or
'#' comment lines, the header, points), its fields mapped to the time,
latitude, longitude and height by its Columns (_columns: a
header's names, --columns, or the documented order), the points of the
common forms read in bulk by _text (ISO dates and times or
decimal years, and plain decimal numbers, on lines of ASCII without
quotes), the other lines one by one in Python (float(),
tellusyn_array.decimal_year, quoted fields, heights with units); every
point is checked (latitude within -90 to 90, a position _checks
does not refuse, time within the model's range) and those that pass are
evaluated in one call of tellusyn_array.elements.  The rows of the bulk
points are written in bulk, the others by Python, in the same form:

    CSV   the input's fields as they are (quoted again where they need it),
          a missing or empty height as the default's text, the default's
          text after them where no column holds the height; then
          X,Y,Z,H,F,I,D,dX,dY,dZ,dH,dF,dI,dD,GV, nT and nT/year with
          FILE_DECIMALS["nT"] decimals, degrees and degrees/year with
          FILE_DECIMALS["deg"], NaN as nan; then, where asked for, the
          uncertainties uX,uY,uZ,uH,uF,uI,uD (nT and degrees, likewise),
          and for a World Magnetic Model the zone, 0, 1 or 2; then the
          columns of the extras asked for (_extras: --dipole, --mlt,
          --trace), with their decimals, a status as a whole number
          (Quantities)
    JSON  {"line":N,"time":"...","lat":..,"lon":..,"height":..,<carried>,"X":..,...}
          (the numbers as JSON numbers, the height in km; the carried
          columns as strings under their names; NaN as null)

A blank or comment line is written as it is (JSON: {"line":N,"comment":
"..."}), the header as output_header gives it (JSON: {"line":N,"header":
"..."}), a bad line as "# error: line N: what is wrong" (JSON:
{"line":N,"error":"..."}), and reported, so that each input line has its
output line.
"""
from __future__ import division

import collections
import decimal
import json
import math
import select

import numpy

import tellusyn_array
from tellusyn_array import _checks as checks
from tellusyn_array import _columns as file_columns
from tellusyn_array import _elements
from tellusyn_array import _extras as extras_of
from tellusyn_array import _text as text

# The elements and their uncertainties, as tellusyn_array.elements names
# them, and its compass zone; those in degrees (and degrees/year), and the
# decimals written: nT and nT/year to 1 pT, degrees and degrees/year to
# 1e-6 degree.
ELEMENTS = _elements.NAMES
UNCERTAINTIES = _elements.UNCERTAINTY_NAMES
ZONE = _elements.ZONE_NAME
ANGLES = frozenset(("I", "D", "dI", "dD", "GV", "uI", "uD"))
FILE_DECIMALS = {"nT": 3, "deg": 6}
INPUT_COLUMNS = ("time", "lat", "lon", "height")
# The byte order mark that some programs write before a UTF-8 file's text,
# dropped.
BYTE_ORDER_MARK = b"\xef\xbb\xbf"
# A time of 8 digits alone is an ISO 8601 date (YYYYMMDD), not a decimal
# year, and is left to Python.
BASIC_DATE_DIGITS = 8
# Reading: blocks of about READ_BYTES of whole lines; a line of more than
# MAX_LINE bytes is refused (and not held in memory); lines of at most
# FAST_LINE bytes are read in bulk.  Messages quote at most QUOTED
# characters of a field.
READ_BYTES = 1 << 20
MAX_LINE = 1 << 16
FAST_LINE = 1024
QUOTED = 40


def unit(name):
    """The unit of an element or uncertainty: "deg" or "nT" (per year for
    the rates)."""
    return "deg" if name in ANGLES else "nT"


class Quantities(collections.namedtuple("Quantities", "uncertainty zones blackout extras")):
    """What a run evaluates and writes beyond the fifteen elements: the
    uncertainties uX ... uD (uncertainty, for a model with an error model),
    the compass zone (zones, for a World Magnetic Model: 0 where H >= 6000
    nT, 1 in the caution zone, 2 in the blackout zone), blackout,
    elements' blackout ("keep", or "nan": D, dD, GV and uD NaN in the
    blackout zone), and extras, the groups of _extras asked for, (Group,
    setting) pairs."""

    @property
    def names(self):
        """The columns written after the input's: the elements, the
        uncertainties, the zone, the extras' columns."""
        return ELEMENTS + (UNCERTAINTIES if self.uncertainty else ()) + \
            ((ZONE,) if self.zones else ()) + extras_of.names(self.extras)


def quantities(chosen, uncertainty=False, blackout="keep", extras=()):
    """The Quantities of a run of the model: the zone wherever the model is a
    World Magnetic Model."""
    return Quantities(uncertainty, chosen.kind == "wmm", blackout, tuple(extras))


def is_whole(name):
    """Whether a column is written as a whole number: the zone, a status."""
    return name == ZONE or name in extras_of.FLAGS


def decimals(name):
    """The decimals of a column written as a decimal number."""
    column = extras_of.COLUMNS.get(name)
    return FILE_DECIMALS[unit(name)] if column is None else column.decimals


def csv_header(wanted):
    """The CSV header of a grid's (and a point's) rows."""
    return ",".join(INPUT_COLUMNS + wanted.names).encode("ascii") + b"\n"


# Evaluation.

class Counts(collections.namedtuple("Counts", "points extrapolated blackout caution heights")):
    """Points evaluated, those dated in the model's extrapolation years, for
    a World Magnetic Model those in its blackout and caution zones, and
    those outside the heights the model is published for (Model.heights)."""

    def __add__(self, other):
        return Counts(*[a + b for a, b in zip(self, other)])


NO_COUNTS = Counts(0, 0, 0, 0, 0)


class Evaluated(object):
    """The values of a run's columns at the points: each name's array an
    attribute, the elements' (and uncertainties' and zone's) from elements'
    result, the extras' from the groups'."""

    def __init__(self, result, extra):
        self._result, self._extra = result, extra

    def __getattr__(self, name):
        extra = self.__dict__.get("_extra", {})
        if name in extra:
            return extra[name]
        return getattr(self.__dict__["_result"], name)


def evaluate(chosen, wanted, years, lat, lon, height, threads=1):
    """The elements at the points, and the Quantities wanted
    (tellusyn_array.elements, and the extras' calls, at the same points),
    as an Evaluated, and their Counts."""
    result = tellusyn_array.elements(years, lat, lon, height, model=chosen, invalid="nan",
                                     threads=threads, uncertainty=wanted.uncertainty,
                                     zones=wanted.zones, blackout=wanted.blackout)
    extra = extras_of.values(wanted.extras, chosen, years, lat, lon, height, threads)
    return Evaluated(result, extra), counts_of(chosen, years, numpy.asarray(result.H), height)


def counts_of(chosen, years, h, heights=None):
    """The Counts of points of horizontal intensity h at the decimal years
    and heights (km above the ellipsoid; None: not counted), which
    broadcast to h: by the tests of tellusyn_array's warnings, whose
    warnings the tool silences to tell them itself."""
    late = numpy.broadcast_to(tellusyn_array._extrapolated(chosen, numpy.asarray(years)), h.shape)
    zones = _elements.compass_zones(chosen, h)
    outside = 0
    if heights is not None and chosen.heights is not None:
        outside = int(numpy.count_nonzero(numpy.broadcast_to(checks.outside_heights(
            chosen.heights, 0.0, heights, False, chosen.ellipsoid), h.shape)))
    return Counts(h.size, int(numpy.count_nonzero(late)), zones[0], zones[1], outside)


# Times and fields read one by one.

def decimal_year_of(value):
    """(decimal year, None) of a time's text, or (None, what is wrong): ISO
    8601 as tellusyn_array.decimal_year reads it, else a decimal year."""
    try:
        year = tellusyn_array.decimal_year(value)
    except (ValueError, TypeError, OverflowError):
        try:
            year = float(value)
        except ValueError:
            year = None
    if year is None or math.isnan(year) or math.isinf(year):
        return None, ("cannot read %s as a time (an ISO 8601 date or time, or a decimal year)"
                      % quoted(value))
    return float(year), None


def quoted(value):
    """A field as messages quote it: as a JSON string, shortened past QUOTED
    characters."""
    return json.dumps(value[:QUOTED]) + ("..." if len(value) > QUOTED else "")


def too_long(length):
    return "line too long: %d bytes (at most %d)" % (length, MAX_LINE)


# A point read by Python: its decimal year, coordinates and height (km),
# and the texts of the time and the three numbers.
Point = collections.namedtuple("Point", "year lat lon height time lat_text lon_text height_text")
# A file's line read by Python: its Point, its CSV cells (the fields as they
# are, a height missing or empty as the default's text, and the default's
# text after them where no column holds the height), and its carried
# columns' (name, value).
FileLine = collections.namedtuple("FileLine", "point cells carried")


def split(line, delimiter):
    """The fields of a line of text: separated by the delimiter (a
    character; spaces and tabs around a field are not part of it, and a
    field in double quotes is read as CSV does, RFC 4180), or for None by
    runs of whitespace.  ValueError for a quote out of place."""
    line = line.rstrip("\r")
    if delimiter is None:
        return line.split()
    if '"' not in line:
        return [f.strip(" \t") for f in line.split(delimiter)]
    return _quoted_fields(line, delimiter)


def _quoted_fields(line, delimiter):
    """The fields of a delimited line with quotes in it (RFC 4180: a field
    in double quotes holds delimiters, and "" for a quote)."""
    fields, at, end = [], 0, len(line)
    while True:
        start = at
        while at < end and line[at] in " \t" and line[at] != delimiter:
            at += 1
        if at < end and line[at] == '"':
            pieces, at = [], at + 1
            while True:
                close = line.find('"', at)
                if close < 0:
                    raise ValueError("field %d: its quote is not closed on the line"
                                     % (len(fields) + 1))
                pieces.append(line[at:close])
                if line.startswith('"', close + 1):
                    pieces.append('"')
                    at = close + 2
                    continue
                at = close + 1
                break
            while at < end and line[at] in " \t" and line[at] != delimiter:
                at += 1
            if at < end and line[at] != delimiter:
                raise ValueError("field %d: text after its closing quote" % (len(fields) + 1))
            fields.append("".join(pieces))
        else:
            at = line.find(delimiter, start)
            at = end if at < 0 else at
            field = line[start:at].strip(" \t")
            if '"' in field:
                raise ValueError("field %d: a quote inside a field not in quotes (write it as "
                                 "\"\" in a quoted field)" % (len(fields) + 1))
            fields.append(field)
        if at >= end:
            return fields
        at += 1


def csv_cell(value):
    """A field written as CSV: as it is, or in double quotes (RFC 4180)
    where it holds a comma, a quote or a line break."""
    if any(c in value for c in ',"\r\n'):
        return '"%s"' % value.replace('"', '""')
    return value


def default_height_text(default_height, columns):
    """The text of the default height (km) where a line has none: with its
    unit where the file's height column is of another ("0.1112km" in a
    column h[m]), so that the field reads back as the height computed."""
    return repr(default_height) + ("km" if columns.height is not None and columns.unit != "km"
                                   else "")


def read_line(raw, layout, default_height):
    """A line read in Python: a FileLine, the message of what is wrong, or
    None for a blank or comment line."""
    if len(raw) > MAX_LINE:
        return too_long(len(raw))
    try:
        line = raw.decode("utf-8")
    except UnicodeDecodeError as error:
        return "not UTF-8 text (byte 0x%02x at column %d)" % (bytearray(raw)[error.start],
                                                              error.start + 1)
    stripped = line.strip()
    if not stripped or stripped.startswith("#"):
        return None
    try:
        fields = split(line, layout.delimiter)
    except ValueError as error:
        return str(error)
    columns = layout.columns
    if not columns.fields_allowed(len(fields)):
        fewest = columns.count - (columns.height == columns.count - 1)
        return "too %s fields: %d (%s)" % ("few" if len(fields) < fewest else "many", len(fields),
                                           columns.described())
    fields += [""] * (columns.count - len(fields))
    year, problem = decimal_year_of(fields[columns.time])
    if problem:
        return "time: " + problem
    numbers = []
    for name in ("lat", "lon"):
        field = fields[getattr(columns, name)]
        try:
            number = float(field)
        except ValueError:
            return "%s: %s is not a number" % (name, quoted(field))
        if math.isnan(number) or math.isinf(number):
            return "%s: %s is not a finite number" % (name, quoted(field))
        numbers.append(number)
    cells = [csv_cell(f) for f in fields]
    if columns.height is None or not fields[columns.height]:
        height, height_text = default_height, default_height_text(default_height, columns)
        if columns.height is None:
            cells.append(height_text)
        else:
            cells[columns.height] = height_text
    else:
        height_text = fields[columns.height]
        height = file_columns.height_km(height_text, columns.unit)
        if height is None:
            return "height: %s is not a %snumber (of %s, or with a unit: 1.65km, 1650m, 5413ft)" \
                % (quoted(height_text), "finite " if _is_number(height_text) else "",
                   columns.unit)
    point = Point(year, numbers[0], numbers[1], height, fields[columns.time],
                  fields[columns.lat], fields[columns.lon], height_text)
    return FileLine(point, cells, [(columns.names[i], fields[i]) for i in columns.carried])


# A file's blocks and layout.

# A file's layout: its delimiter (a character, or None for whitespace), the
# number of its header line (None without one), and its Columns.
Layout = collections.namedtuple("Layout", "delimiter header columns")


class HeaderError(ValueError):
    """A header line whose columns cannot be used."""


def blocks(source, regular=True):
    """(first line number, block, None) for blocks of about READ_BYTES of
    whole lines, each ending in LF, and (line number, None, length) for a
    line of more than MAX_LINE bytes that does not fit in a block, which is
    skipped rather than held.  source is a binary stream (regular: a
    regular file)."""
    line, rest, skipping = 1, b"", None
    for data in _chunks(source, regular):
        if skipping is not None:
            end = data.find(b"\n")
            if end < 0:
                skipping += len(data)
                continue
            yield line, None, skipping + end
            line, skipping, data = line + 1, None, data[end + 1:]
        data = rest + data
        cut = data.rfind(b"\n")
        if cut < 0:
            rest = data
        else:
            block, rest = data[:cut + 1], data[cut + 1:]
            yield line, block, None
            line += block.count(b"\n")
        if len(rest) > MAX_LINE:
            skipping, rest = len(rest), b""
    if skipping is not None:
        yield line, None, skipping
    elif rest:
        yield line, rest + b"\n", None


def _chunks(source, regular):
    """The stream's bytes, a chunk at a time, without a byte order mark
    before the first line.  A stream that is not a regular file (a pipe, a
    terminal) gives each chunk as soon as it has nothing more to read at
    once."""
    def read():
        return source.read(READ_BYTES) if regular else _available(source)
    head = b""
    while len(head) < len(BYTE_ORDER_MARK) and BYTE_ORDER_MARK.startswith(head):
        data = read()
        if not data:
            break
        head += data
    if head.startswith(BYTE_ORDER_MARK):
        head = head[len(BYTE_ORDER_MARK):]
    data = head
    while data:
        yield data
        data = read()


def _available(source):
    """What a stream that is not a regular file has to read: at least a
    byte (b"" at its end), and more while more is there at once, up to
    about READ_BYTES."""
    data = source.read1(READ_BYTES)
    pieces, size = [data], len(data)
    while data and size < READ_BYTES and select.select([source], [], [], 0)[0]:
        data = source.read1(READ_BYTES - size)
        pieces.append(data)
        size += len(data)
    return b"".join(pieces)


def layout_of(block, first, delimiter=None, columns=None, reserved=()):
    """The Layout of a file from its first line that is not blank or a
    comment, if the block holds it (else None).  The delimiter is given, or
    a comma if that line has one, else whitespace.  The line is the header
    if none of its fields is a number, and one of them names a position
    or (with columns given) the field of the time is no time; its names
    are then the columns, unless columns (--columns') are given.  Without either, the columns are the documented
    ones.  HeaderError for a header whose columns cannot be used (reserved:
    names that the output's own columns take)."""
    for offset, raw in enumerate(block.split(b"\n")[:-1]):
        stripped = raw.strip()
        if not stripped or stripped.startswith(b"#"):
            continue
        if delimiter is None and b"," in raw:
            delimiter = ","
        try:
            line = raw.decode("utf-8")
            fields = _header_fields(split(line, delimiter), delimiter)
        except ValueError:          # not UTF-8, or a quote out of place: a bad line
            return Layout(delimiter, None, columns or file_columns.DEFAULT)
        header = not any(_is_number(f) for f in fields) and (
            any(file_columns.kind_of(f) for f in fields) or (
                columns is not None and len(fields) > columns.time
                and decimal_year_of(fields[columns.time])[1] is not None))
        if not header:
            return Layout(delimiter, None, columns or file_columns.DEFAULT)
        if columns is None:
            try:
                columns = named_columns(fields, reserved)
            except ValueError as error:
                raise HeaderError("line %d: the header %s %s" % (first + offset,
                                                                 quoted(line.strip()), error))
        return Layout(delimiter, first + offset, columns)
    return None


def named_columns(names, reserved=()):
    """The Columns of names (a header's, --columns'); ValueError where
    they cannot be used, or a carried column takes a name of reserved."""
    columns = file_columns.named(names)
    for i in columns.carried:
        if names[i] in reserved:
            raise ValueError("names column %d %s, as the output names one of its own: rename it"
                             % (i + 1, quoted(names[i])))
    return columns


def _header_fields(fields, delimiter):
    """A header's names: whitespace-separated, a unit in brackets after a
    space ("altitude (ft)") is part of the name before it."""
    if delimiter is not None:
        return fields
    names = []
    for field in fields:
        if names and field[:1] in "([" and field[-1:] in ")]":
            names[-1] += " " + field
        else:
            names.append(field)
    return names


def output_header(columns, wanted):
    """The CSV header of a file's output: its columns' names (a height
    column added where it has none), then the Quantities' names."""
    cells = [csv_cell(name) for name in columns.names]
    if columns.height is None:
        cells.append("height")
    return (",".join(cells + list(wanted.names)) + "\n").encode("utf-8")


def _is_number(field):
    try:
        float(field)
    except ValueError:
        return False
    return True


# What the first lines of a file look like, where none of them is a point:
# the beginnings of kinds of files that are not text (ZIP, zstd, 7-Zip,
# PDF, PNG), and the delimiters that may have been meant.
NOT_TEXT = ((b"PK\x03\x04", "a ZIP archive, which is not read: unpack it first"),
            (b"\x28\xb5\x2f\xfd", "zstd-compressed, which is not read: decompress it first "
                                   "(.gz, .bz2 and .xz are read)"),
            (b"7z\xbc\xaf\x27\x1c", "a 7-Zip archive, which is not read: unpack it first"),
            (b"%PDF", "a PDF document, not text"), (b"\x89PNG", "a PNG image, not text"))
OTHER_DELIMITERS = ((";", "';'"), ("\t", "tab"), (",", "','"), ("|", None))


def looks_like(block, delimiter):
    """What the first line of a block that is not blank or a comment looks
    like, and what to try, for a file none of whose first lines is a
    point."""
    for start, hint in NOT_TEXT:
        if block.startswith(start):
            return "the file is %s" % hint
    for raw in block.split(b"\n"):
        stripped = raw.strip()
        if not stripped or stripped.startswith(b"#"):
            continue
        try:
            line = raw.decode("utf-8").rstrip("\r")
        except UnicodeDecodeError:
            return ("the lines are not text: a compressed file of a kind not read (.gz, .bz2 and "
                    ".xz are), or not a file of points")
        for mark, option in OTHER_DELIMITERS:
            if mark in line and mark != delimiter:
                try_this = ("try --delimiter %s" % option if option else
                            "separate the fields by commas, semicolons, tabs or spaces")
                return "lines such as %s are separated by %r: %s" % (quoted(line), str(mark),
                                                                     try_this)
        return "lines such as %s (see --help for the lines read)" % quoted(line)
    return "no line to show"


# Rows made by Python.

def error_row(form, line, message):
    if form == "csv":
        return ("# error: line %d: %s\n" % (line, message)).encode("ascii", "backslashreplace")
    return ('{"line":%d,"error":%s}\n' % (line, json.dumps(message))).encode("ascii")


def _kept_row(form, line, raw):
    """A blank or comment line: as it is, or in JSON as a comment."""
    if form == "csv":
        return raw + b"\n"
    return ('{"line":%d,"comment":%s}\n' % (line, json.dumps(raw.decode("utf-8")))).encode("ascii")


def _header_row(form, line, raw, columns, wanted):
    if form == "csv":
        return output_header(columns, wanted)
    return ('{"line":%d,"header":%s}\n' % (line, json.dumps(raw.decode("utf-8")))).encode("ascii")


def python_row(form, line, point, names, values, cells=None, carried=()):
    """The row of a Point: CSV (cells, the fields' texts, by default its
    time's and numbers' texts as they are), or a JSON object (with its line
    number where line is not None, and the carried columns' (name, value)
    as strings); values are the floats of the names (Quantities.names),
    the zone's a whole number."""
    written = [_written(n, v) for n, v in zip(names, values)]
    if form == "csv":
        if cells is None:
            cells = [point.time, point.lat_text, point.lon_text, point.height_text]
        return (",".join(cells + written) + "\n").encode("utf-8")
    pairs = [] if line is None else ['"line":%d' % line]
    pairs += ['"time":%s' % json.dumps(point.time), '"lat":%r' % point.lat,
              '"lon":%r' % point.lon, '"height":%r' % point.height]
    pairs += ['%s:%s' % (json.dumps(name), json.dumps(value)) for name, value in carried]
    pairs += ['"%s":%s' % (n, "null" if math.isnan(v) else w)
              for n, v, w in zip(names, values, written)]
    return ("{" + ",".join(pairs) + "}\n").encode("ascii")


def _written(name, value):
    """A value as a row writes it: the zone and a status as a whole
    number, the others with their decimals."""
    if is_whole(name):
        return "%d" % value
    return "%.*f" % (decimals(name), value)


# Rows written in bulk.

def element_items(result, rows, form, wanted):
    """The items of the columns of the Quantities' names for
    text.write_rows, each after its separator (CSV) or key (JSON): the
    zone and a status as whole numbers (never negative)."""
    nan_text = b"nan" if form == "csv" else b"null"
    items = []
    for name in wanted.names:
        items.append(b"," if form == "csv" else (',"%s":' % name).encode("ascii"))
        if is_whole(name):
            whole = numpy.asarray(getattr(result, name)).ravel()[rows].astype(numpy.float64)
            items.append(text.Number(whole, 0, numpy.zeros(len(whole), dtype=bool)))
            continue
        values = numpy.asarray(getattr(result, name), dtype=numpy.float64).ravel()[rows]
        items.append(text.Fixed(values, decimals(name), nan_text))
    return items


def decimal_parts(value):
    """(m, k, negative) of the decimal m 10^-k that repr writes for a float,
    or None where m would reach 10^15 or k exceed 15."""
    sign, digits, exponent = decimal.Decimal(repr(value)).as_tuple()
    m = int("".join(map(str, digits))) * 10 ** max(exponent, 0)
    if m >= 10 ** text.MAX_DIGITS or -exponent > text.MAX_DIGITS:
        return None
    return float(m), max(-exponent, 0), bool(sign)


# A block of a file.

def file_block(context, job):
    """The output of a block of lines, its errors [(line number, message)],
    its Counts, its size and the number of its first line evaluated (None
    for none).  context: (model, form, default height in km); job: (first
    line number, block, length of an overlong line, Layout)."""
    chosen, wanted, form, default_height = context
    first, block, overlong, layout = job
    if block is None:
        return error_row(form, first, too_long(overlong)), [(first, too_long(overlong))], \
            NO_COUNTS, overlong, None
    return _Block(block, first, layout or Layout(",", None, file_columns.DEFAULT), chosen, wanted,
                  form, default_height).written()


_Points = collections.namedtuple("_Points", "years lat lon height")


class _Block(object):
    """A block of lines read, checked, evaluated and written."""

    def __init__(self, block, first, layout, chosen, wanted, form, default_height):
        self.block, self.first, self.layout = block, first, layout
        self.columns = layout.columns
        self.chosen, self.wanted, self.form = chosen, wanted, form
        self.default_height = default_height
        self.python_rows = {}       # line index -> output row
        self.errors = {}            # line index -> message
        a = text.as_bytes(block)
        self.lines = lines = text.split_lines(a)
        lengths = lines.stops - lines.starts
        first_byte = numpy.where(lengths > 0, a[numpy.minimum(lines.starts, len(a) - 1)], 0)
        ascii_lines = ~text.non_ascii_lines(a, lines)
        kept = ascii_lines & (lengths <= MAX_LINE) & ((lengths == 0) | (first_byte == ord("#")))
        self.header = -1 if layout.header is None else layout.header - first
        self._read_in_bulk(a, ascii_lines & (lengths <= FAST_LINE) & ~kept & ~self._special(a))
        done = kept.copy()
        done[self.rows[self.ok]] = True
        for i in numpy.flatnonzero(kept):
            self.python_rows[i] = _kept_row(form, first + i, self._raw(i))
        self._read_one_by_one(numpy.flatnonzero(~done))

    def _raw(self, i):
        return self.block[self.lines.starts[i]:self.lines.stops[i]]

    def _special(self, a):
        """The lines left to Python for what their fields may hold: quotes;
        commas where they do not separate (they would need quotes in CSV);
        and with carried columns, backslashes and control characters (which
        JSON escapes, and CSV quotes)."""
        marked = a == text.QUOTE
        if self.layout.delimiter != ",":
            marked |= a == text.COMMA
        if self.columns.carried:
            marked |= (a == text.BACKSLASH) | ((a < text.SPACE) & (a != text.LF) & (a != text.CR))
            marked[:-1] |= (a[:-1] == text.CR) & (a[1:] != text.LF)
        return text.lines_with(a, self.lines, marked)

    def _read_in_bulk(self, a, usable):
        """The points of the usable lines that are of the common forms."""
        columns, delimiter = self.columns, self.layout.delimiter
        fewest = columns.count - (columns.height == columns.count - 1)
        fields = text.split_fields(a, self.lines, None if delimiter is None else ord(delimiter),
                                   fewest, columns.count)
        chosen = usable[fields.rows] & (fields.rows != self.header)
        self.rows, count = fields.rows[chosen], fields.count[chosen]
        starts = [s[chosen] for s in fields.starts]
        stops = [e[chosen] for e in fields.stops]

        def places(j, width):
            return text.field_places(a, starts[j], stops[j], width)
        self.time_places = places(columns.time, text.TIME_WIDTH)
        as_number = text.read_decimals(*self.time_places)
        nanoseconds, as_time = text.read_times(*self.time_places)
        held = [columns.lat, columns.lon] + ([] if columns.height is None else [columns.height])
        self.number_places = [places(j, text.NUMBER_WIDTH) for j in held]
        self.numbers = [text.read_decimals(*p) for p in self.number_places]
        self.carried_places = [places(j, FAST_LINE) for j in columns.carried]
        if columns.height is None:
            self.missing = numpy.ones(len(self.rows), dtype=bool)
            height_ok = self.missing
        else:
            self.missing = (count < columns.count) | (self.number_places[2][1] == 0)
            height_ok = self.numbers[2].ok | self.missing
        as_number.ok &= ~((as_number.k == 0) & (self.time_places[1] == BASIC_DATE_DIGITS))
        self.ok = (as_number.ok | as_time) & self.numbers[0].ok & self.numbers[1].ok & height_ok
        self.years = as_number.values
        timed = numpy.flatnonzero(as_time & ~as_number.ok & self.ok)
        if len(timed):
            self.years[timed] = tellusyn_array.decimal_year(
                nanoseconds[timed].view("datetime64[ns]"))
        given = (file_columns.in_km(self.numbers[2].values, columns.unit)
                 if columns.height is not None else 0.0)
        self.heights = numpy.where(self.missing, self.default_height, given)

    def _read_one_by_one(self, indices):
        """The other lines, each read by Python."""
        self.slow = []              # (line index, FileLine)
        for i in indices:
            raw = self._raw(i)
            if i == self.header:
                self.python_rows[i] = _header_row(self.form, self.first + i, raw, self.columns,
                                                  self.wanted)
                continue
            got = read_line(raw, self.layout, self.default_height)
            if got is None:
                self.python_rows[i] = _kept_row(self.form, self.first + i, raw)
            elif isinstance(got, FileLine):
                self.slow.append((i, got))
            else:
                self.errors[i] = got

    def written(self):
        """(output, errors, Counts, size, the number of its first line
        evaluated or None): every point checked, those in range evaluated
        in one call and written."""
        bulk = numpy.flatnonzero(self.ok)
        slow = [line.point for _, line in self.slow]
        points = _Points(*[numpy.concatenate([values[bulk], [getattr(p, name) for p in slow]])
                           for values, name in ((self.years, "year"),
                                                (self.numbers[0].values, "lat"),
                                                (self.numbers[1].values, "lon"),
                                                (self.heights, "height"))])
        good = self._checked(bulk, points)
        result, counts = evaluate(self.chosen, self.wanted, points.years[good], points.lat[good],
                                  points.lon[good], points.height[good])
        for i, message in self.errors.items():
            self.python_rows[i] = error_row(self.form, self.first + i, message)
        written = bulk[good[:len(bulk)]]            # indices into the bulk-read rows
        data, lengths = self._bulk_rows(written, result)
        evaluated = len(written)
        names = self.wanted.names
        for (i, line), passed in zip(self.slow, good[len(bulk):]):
            if passed:
                values = [float(numpy.asarray(getattr(result, name))[evaluated]) for name in names]
                self.python_rows[i] = python_row(self.form, self.first + i, line.point, names,
                                                 values, line.cells, line.carried)
                evaluated += 1
        reported = sorted((self.first + i, message) for i, message in self.errors.items())
        good_lines = [i for (i, _), passed in zip(self.slow, good[len(bulk):]) if passed]
        good_lines += [int(self.rows[written[0]])] if len(written) else []
        first_good = self.first + min(good_lines) if good_lines else None
        return _spliced(data, lengths, self.rows[written], self.python_rows), reported, counts, \
            len(self.block), first_good

    def _checked(self, bulk, points):
        """Whether each point can be evaluated: its latitude within -90 to
        90, its position not refused (_checks: within the Earth's
        core, or past its centre), its time within the model's range; the
        others' errors noted."""
        low, high = self.chosen.dates
        with numpy.errstate(invalid="ignore"):
            wrong_lat = ~((points.lat >= -90.0) & (points.lat <= 90.0))
            wrong_time = ~((points.years >= low) & (points.years <= high))
        colat = 90.0 - numpy.where(wrong_lat, 0.0, points.lat)
        wrong_place = checks.refused_positions(colat, points.height, points.lon, False,
                                               self.chosen.ellipsoid) & ~wrong_lat
        for j in numpy.flatnonzero(wrong_lat | wrong_place | wrong_time):
            if j < len(bulk):
                i = self.rows[bulk[j]]
                time, lat = (_place_text(self.time_places, bulk[j]),
                             _place_text(self.number_places[0], bulk[j]))
            else:
                i, line = self.slow[j - len(bulk)]
                time, lat = line.point.time, line.point.lat_text
            if wrong_lat[j]:
                message = "lat: %s is not within -90 to 90" % quoted(lat)
            elif wrong_place[j]:
                message = self._refused_place(colat[j], points.height[j])
            else:
                message = ("time: %s (%s) is outside %s's range, %.1f to %.1f"
                           % (quoted(time), checks.shown_outside(points.years[j], low, high),
                              self.chosen.name, low, high))
            self.errors[int(i)] = message
        return ~(wrong_lat | wrong_place | wrong_time)

    def _refused_place(self, colat, height):
        """What is wrong with a position refused at a latitude within -90
        to 90 and a finite height: it is within the core, or beyond the
        centre along its vertical (and further from it than the core's
        radius)."""
        distance, past = checks.centre_distance(colat, height, False, self.chosen.ellipsoid)
        if distance < checks.CORE_RADIUS:
            return ("height: %r km is inside the Earth's core (%s km from its centre, less than "
                    "%.0f)" % (float(height), checks.shown_outside(distance, checks.CORE_RADIUS,
                                                                   numpy.inf), checks.CORE_RADIUS))
        return ("height: %r km is past the Earth's centre, along the vertical (a point must be at "
                "least %.0f km from the centre, on its own side)" % (float(height),
                                                                     checks.CORE_RADIUS))

    def _bulk_rows(self, chosen, result):
        """The rows of the points read in bulk (chosen: their indices among
        the rows read): bytes, and each row's length.  CSV gives the fields
        as they are, JSON the numbers as JSON writes them and the carried
        columns as strings."""
        n = len(chosen)
        if n == 0:
            return b"", numpy.zeros(0, dtype=numpy.int64)
        columns = self.columns

        def column(places):
            matrix, lengths, _ = places
            return text.Text(matrix[:, chosen], lengths[chosen])
        time = column(self.time_places)
        carried = [column(places) for places in self.carried_places]
        missing = self.missing[chosen]
        default_text = default_height_text(self.default_height, columns).encode("ascii")
        elements = element_items(result, slice(0, n), self.form, self.wanted)
        if self.form == "csv":
            cells = dict(zip(columns.carried, carried))
            cells[columns.time] = time
            cells[columns.lat], cells[columns.lon] = [column(p) for p in self.number_places[:2]]
            if columns.height is not None:
                height = column(self.number_places[2])
                cells[columns.height] = (_with_default_text(height, missing, default_text)
                                         if missing.any() else height)
            items = []
            for j in range(columns.count):
                items += [b","] if j else []
                items.append(cells[j])
            if columns.height is None:
                items.append(b"," + default_text)
            return text.write_rows(n, items + elements + [b"\n"])
        lat, lon = [text.Number(d.m[chosen], d.k[chosen], d.negative[chosen])
                    for d in self.numbers[:2]]
        default_parts = decimal_parts(self.default_height)
        if columns.height is not None and columns.unit == "km" and (
                default_parts is not None or not missing.any()):
            d = self.numbers[2]
            height = text.Number(d.m[chosen], d.k[chosen], d.negative[chosen])
            if missing.any():
                height.m[missing], height.k[missing], height.negative[missing] = default_parts
        else:
            height = _repr_text(self.heights[chosen])
        line = text.Number((self.first + self.rows[chosen]).astype(numpy.float64), 0,
                           numpy.zeros(n, dtype=bool))
        items = [b'{"line":', line, b',"time":"', time, b'","lat":', lat, b',"lon":', lon,
                 b',"height":', height]
        for j, values in zip(columns.carried, carried):
            items += [(",%s:\"" % json.dumps(columns.names[j])).encode("ascii"), values, b'"']
        return text.write_rows(n, items + elements + [b"}\n"])


def _repr_text(values):
    """A Text column of doubles as repr writes them."""
    written = numpy.array([repr(float(v)).encode("ascii") for v in values])
    width = written.dtype.itemsize
    places = written.view(numpy.uint8).reshape(len(values), width).T.copy()
    return text.Text(places, numpy.char.str_len(written).astype(numpy.int64))


def _place_text(places, j):
    """The text of field j of a matrix of places."""
    matrix, lengths, _ = places
    return matrix[:lengths[j], j].tobytes().decode("ascii")


def _with_default_text(height, missing, written):
    """A Text column of heights with the default height's text where a
    line has none."""
    written = numpy.frombuffer(written, dtype=numpy.uint8)
    places = height.places
    if len(places) < len(written):
        places = numpy.concatenate([places, numpy.zeros((len(written) - len(places),
                                                         places.shape[1]), dtype=numpy.uint8)])
    places[:len(written), missing] = written[:, None]
    return text.Text(places, numpy.where(missing, len(written), height.lengths))


def _spliced(data, lengths, lines, python_rows):
    """A block's output: the rows written in bulk (data, the length of each,
    their line indices), with the rows made by Python put in place by
    their line index."""
    if not python_rows:
        return data
    ends = numpy.cumsum(lengths)
    pieces, at = [], 0
    for i in sorted(python_rows):
        before = int(numpy.searchsorted(lines, i))
        end = int(ends[before - 1]) if before else 0
        if end > at:
            pieces.append(data[at:end])
            at = end
        pieces.append(python_rows[i])
    pieces.append(data[at:])
    return b"".join(pieces)


# Rows of a grid.

def grid_rows(context, first):
    """(output, Counts) of the grid's latitudes first, first + 1, ...
    (per_job of them).  context: (model, Quantities, decimal year, the
    time's text, height in km, latitudes, longitudes (each with values, m,
    k and negative), form, per_job)."""
    chosen, wanted, year, shown, height, lats, lons, form, per_job = context
    rows = slice(first, min(first + per_job, len(lats.values)))
    lat = lats.values[rows]
    across = len(lons.values)
    n = len(lat) * across
    result, counts = evaluate(chosen, wanted, year, lat[:, None], lons.values[None, :], height)
    lat_cells = text.Number(numpy.repeat(lats.m[rows], across), lats.k,
                            numpy.repeat(lats.negative[rows], across))
    lon_cells = text.Number(numpy.tile(lons.m, len(lat)), lons.k, numpy.tile(lons.negative, len(lat)))
    height_text = repr(height).encode("ascii")
    elements = element_items(result, slice(None), form, wanted)
    if form == "csv":
        items = [shown.encode("utf-8") + b",", lat_cells, b",", lon_cells, b"," + height_text]
        items += elements + [b"\n"]
    else:
        items = [b'{"time":' + json.dumps(shown).encode("ascii") + b',"lat":', lat_cells,
                 b',"lon":', lon_cells, b',"height":' + height_text] + elements + [b"}\n"]
    return text.write_rows(n, items)[0], counts
