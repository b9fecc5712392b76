"""Where tellusyn-field's results go: the format an output's name asks for,
and the stream they are written to, compressed as the name says.

    target = destination("grid.csv.gz", None)    # Destination("grid.csv.gz", "csv", "gzip")
    with opened(target, sys.stdout) as out:
        out.write(data)                          # compressed here
        out.write_packed(pack("gzip", data))     # compressed elsewhere (a worker)

A name's endings are read whatever their case.  A last ending of .gz, .bz2
or .xz compresses the output (gzip, bzip2, xz); the ending before it, or
the last where none compresses, names the format: .csv CSV, .json and
.jsonl JSON lines, .nc NetCDF (written by _netcdf, never
compressed).  Another ending, or none, leaves the format to --format, and
so does -, standard output, which is never compressed.  --format and a
name of another format contradict each other, and are refused.

Compressed output is a sequence of members (gzip) or streams (bzip2, xz),
one for each write, each packed on its own, in a worker where the data was
made there: gzip, bzip2 and xz read such a file as the concatenation of
their contents (as Python's gzip, bz2 and lzma modules do; Python 2.7's
bz2 reads the first stream only).  A compressed output written nothing has
one empty member, which reads as nothing, as an empty file would.
"""
import collections
import sys
import zlib

# The endings that compress, and the formats the others name.
COMPRESSIONS = ((".gz", "gzip"), (".bz2", "bzip2"), (".xz", "xz"))
FORMATS = ((".csv", "csv"), (".json", "json"), (".jsonl", "json"), (".nc", "netcdf"))
FORMAT_NAMES = {"csv": "CSV", "json": "JSON", "netcdf": "NetCDF", "table": "a table"}
# zlib's window for a gzip member: 15 bits, plus 16 for gzip's header and
# trailer (zlib's deflateInit2); its default level, 6.
GZIP_WINDOW = 16 + 15
GZIP_LEVEL = 6

Destination = collections.namedtuple("Destination", "name form compression")


class Refused(ValueError):
    """An output name that cannot be honoured, in one line."""


def destination(name, form):
    """The Destination of the output name (- for stdout) and the format
    given by --format (None where none is): its format (--format's, else
    the name's, else None) and its compression (None, "gzip", "bzip2" or
    "xz").  Raises Refused where the two contradict each other, or for a
    compressed NetCDF name or one whose compression this Python lacks."""
    if name == "-":
        return Destination(name, form, None)
    rest, compression = _ending(name.lower(), COMPRESSIONS)
    named = _ending(rest, FORMATS)[1]
    if compression is not None:
        if named == "netcdf":
            raise Refused("NetCDF is not written compressed (%s): name it .nc" % name)
        _codec(compression)
    if form is not None and named is not None and named != form:
        raise Refused("%s names %s, but --format is %s" % (name, FORMAT_NAMES[named], form))
    return Destination(name, form or named, compression)


def _ending(name, endings):
    """(name without its ending, what the ending stands for), or (name,
    None) where it has none of them."""
    for ending, meaning in endings:
        if name.endswith(ending):
            return name[:-len(ending)], meaning
    return name, None


def _codec(compression):
    """The function that packs bytes into one member of the compression."""
    if compression == "gzip":
        return _gzip_member
    if compression == "bzip2":
        import bz2
        return bz2.compress
    try:
        import lzma
    except ImportError:         # Python 2
        raise Refused("writing .xz needs Python's lzma module, which Python %d.%d lacks: write "
                      ".gz or .bz2 instead" % sys.version_info[:2])
    return lzma.compress


def _gzip_member(data):
    """data as one gzip member (no name, time 0: the same bytes every run)."""
    packer = zlib.compressobj(GZIP_LEVEL, zlib.DEFLATED, GZIP_WINDOW)
    return packer.compress(data) + packer.flush()


def pack(compression, data):
    """data as one member of the compression (None: data as it is)."""
    return data if compression is None else _codec(compression)(data)


def packed(compression, function, *arguments):
    """function(*arguments), a tuple whose first item is bytes, with those
    bytes packed (for a job run in a worker)."""
    result = function(*arguments)
    return (pack(compression, result[0]),) + tuple(result[1:])


class Output(object):
    """A binary stream written whole (write) or in members packed already
    (write_packed); as a context, finished at the end (and closed, where
    it is a file of its own)."""

    def __init__(self, raw, compression, owned):
        self.raw, self.compression, self.owned = raw, compression, owned
        self.written = False

    def write(self, data):
        if data or self.compression is None:
            self.write_packed(pack(self.compression, data))

    def write_packed(self, data):
        self.raw.write(data)
        self.written = True

    def flush(self):
        self.raw.flush()

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        try:
            if kind is None:
                if self.compression is not None and not self.written:
                    self.write_packed(pack(self.compression, b""))     # the empty member
                self.raw.flush()
        finally:
            if self.owned:
                self.raw.close()


def opened(target, stdout):
    """The Output of the Destination: stdout's binary stream for - (flushed
    first), else the file, created or emptied.  The EnvironmentError of a
    file that cannot be opened is raised."""
    if target.name == "-":
        stdout.flush()
        return Output(getattr(stdout, "buffer", stdout), None, False)
    return Output(open(target.name, "wb"), target.compression, True)
