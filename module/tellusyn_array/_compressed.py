"""tellusyn-field's input streams, compressed or not, told apart by their
first bytes (not their names: stdin has none):

    stream, kind = opened(source)       # kind: None, "gzip", "bzip2" or "xz"
    stream.read(size)                   # bytes, b"" only at the end

gzip (RFC 1952), bzip2 and xz are read through zlib, bz2 and lzma, each of
their streams in turn where several follow one another (as pigz, pbzip2
and xz -T write them).  Python 2 has no lzma: an xz input is refused there.
A compressed input that is corrupt, or ends within a stream, raises
Unreadable.
"""
import bz2
import zlib

try:
    import lzma
except ImportError:             # Python 2
    lzma = None

# The first bytes of each kind (gzip: RFC 1952's ID1 ID2; bzip2: "BZh";
# xz: the xz file format's header magic).
MAGIC = (("gzip", b"\x1f\x8b"), ("bzip2", b"BZh"), ("xz", b"\xfd7zXZ\x00"))
HEAD = max(len(magic) for _, magic in MAGIC)
# The compressed bytes read at a time.
CHUNK = 1 << 16
# zlib's window bits for a gzip stream: 16 + the largest window.
GZIP_WBITS = 16 + zlib.MAX_WBITS
ERRORS = (zlib.error, IOError, OSError, EOFError, ValueError) + ((lzma.LZMAError,) if lzma else ())


class Unreadable(ValueError):
    """A compressed input that cannot be read."""


def opened(source):
    """(a stream of the bytes of source, a binary stream, decompressed,
    and the kind of compression or None); Unreadable for xz on Python 2."""
    head = b""
    read = getattr(source, "read1", source.read)      # (a pipe: what is there, not HEAD bytes)
    while len(head) < HEAD and any(magic.startswith(head[:len(magic)]) for _, magic in MAGIC):
        data = read(HEAD - len(head))
        if not data:
            break
        head += data
    kind = next((k for k, magic in MAGIC if head.startswith(magic)), None)
    if kind is None:
        return _Prefixed(head, source), None
    if kind == "xz" and lzma is None:
        raise Unreadable("it is xz-compressed, which Python 2 cannot read (it has no lzma module): "
                         "decompress it first (xz -d), or use Python 3")
    return _Decompressed(head, source, kind), kind


def _decompressor(kind):
    if kind == "gzip":
        return zlib.decompressobj(GZIP_WBITS)
    if kind == "bzip2":
        return bz2.BZ2Decompressor()
    return lzma.LZMADecompressor()


def _at_end(decompressor):
    """Whether a decompressor has reached its stream's end.  Python 2's
    zlib and bz2 do not tell: one byte more is then refused by bz2, and
    left unused by zlib, at the end only."""
    if hasattr(decompressor, "eof"):
        return decompressor.eof
    try:
        decompressor.decompress(b"\x00")
    except EOFError:
        return True
    except ERRORS:
        return False
    return decompressor.unused_data == b"\x00"


class _Prefixed(object):
    """A stream whose first bytes, already read, are given back first."""

    def __init__(self, head, source):
        self.head, self.source = head, source

    def fileno(self):
        return self.source.fileno()

    def read(self, size):
        head, self.head = self.head, b""
        return head + self.source.read(size - len(head)) if size > len(head) else head

    def read1(self, size):
        if self.head:
            head, self.head = self.head, b""
            return head
        return self.source.read1(size)

    def close(self):
        self.source.close()


class _Decompressed(object):
    """The decompressed bytes of a stream of compressed streams."""

    def __init__(self, head, source, kind):
        self.pending, self.source, self.kind = head, source, kind
        self.decompressor = _decompressor(kind)
        self.ended = False          # the current stream's end was reached

    def fileno(self):
        return self.source.fileno()

    def read(self, size):
        """Some decompressed bytes (any number: size is the caller's
        hint), b"" at the end only."""
        while True:
            data, self.pending = self.pending or self.source.read(CHUNK), b""
            if not data:
                if not (self.ended or _at_end(self.decompressor)):
                    raise Unreadable("its %s data ends within a stream (is it truncated?)"
                                     % self.kind)
                return b""
            try:
                out = self._decompressed(data)
            except ERRORS as error:
                raise Unreadable("its %s data is corrupt: %s" % (self.kind, error))
            if out:
                return out

    def _decompressed(self, data):
        pieces = []
        while data:
            if self.ended:
                if not data.strip(b"\x00"):     # zeros padding the end of the file
                    return b"".join(pieces)
                self.decompressor, self.ended = _decompressor(self.kind), False
            pieces.append(self.decompressor.decompress(data))
            data = self.decompressor.unused_data
            self.ended = bool(data) or getattr(self.decompressor, "eof", False)
        return b"".join(pieces)

    def close(self):
        self.source.close()
