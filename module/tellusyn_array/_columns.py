"""The columns of tellusyn-field's files: which field is the time, the
latitude, the longitude and the height, read from a header line's names or
from --columns, and the heights' units.

    columns = named(["Time", "lon", "lat", "alt_m", "id"])   # ValueError if unusable
    columns.time, columns.lat, columns.lon, columns.height   # field indices (height may be None)
    height_km("111.2m")                                      # 0.1112, or None

Names are matched case-insensitively (POSITION_NAMES); a unit may follow
a name after "_", "-" or a space, or in brackets ("alt_m", "height_km",
"altitude (ft)", "h[m]"), and sets the unit of the height column's
numbers (a number with a unit of its own keeps it).  The time, the
latitude and the longitude must each be named once; the height at most
once (without one, every line takes the default height).  Other names are
carried: their fields are written out as they are.

Heights are km, m or ft: the international foot is 0.3048 m exactly (1959).
"""
from __future__ import division

import collections
import re

# The names of the position columns, lower-case, and the units each may
# carry in its name.
POSITION_NAMES = collections.OrderedDict([
    ("time", ("time", "date", "datetime", "timestamp", "utc", "t")),
    ("lat", ("lat", "latitude")),
    ("lon", ("lon", "long", "lng", "longitude")),
    ("height", ("height", "alt", "altitude", "h", "elevation")),
])
NAME_UNITS = {"time": ("utc", "z"), "lat": ("deg", "degrees"), "lon": ("deg", "degrees"),
              "height": ("km", "m", "ft")}
# What each position is called in messages.
MEANINGS = {"time": "time", "lat": "latitude", "lon": "longitude", "height": "height"}
METRES_PER_FOOT = 0.3048
METRES_PER_KM = 1000.0
HEIGHT_UNITS = ("km", "m", "ft")
# The order of the columns of a file without a header (and no --columns).
DOCUMENTED = ("time", "lat", "lon", "height")

_NAME = re.compile(r"^\s*([^\s_\-\(\[]+)\s*(?:(?:[_\-\s]\s*|(?=[\(\[]))[\(\[]?\s*([a-z]+)\s*[\)\]]?)?\s*$")
_HEIGHT = re.compile(r"^\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)\s*(km|m|ft)?\s*$")
_KIND_OF = dict((alias, kind) for kind, aliases in POSITION_NAMES.items() for alias in aliases)


def in_km(number, unit):
    """A height of number units (km, m or ft) in km."""
    if unit == "m":
        return number / METRES_PER_KM
    if unit == "ft":
        return number * METRES_PER_FOOT / METRES_PER_KM
    return number


def height_km(value, unit="km"):
    """The height in km of a text such as "1.65", "1650m", "5413ft" or
    "1.65km" (a number without a unit being of unit), or None where it is
    not a finite height."""
    match = _HEIGHT.match(value)
    if match is None:
        return None
    number = float(match.group(1))
    if number in (float("inf"), float("-inf")):
        return None
    return in_km(number, match.group(2) or unit)


def kind_of(name):
    """(position, unit) a column's name gives ("height", "m" for "alt_m"),
    (position, None) for a name without a unit, or None for a carried
    column."""
    match = _NAME.match(name.lower())
    if match is None:
        return None
    kind = _KIND_OF.get(match.group(1))
    unit = match.group(2)
    if kind is None or (unit is not None and unit not in NAME_UNITS[kind]):
        return None
    return kind, unit


class Columns(object):
    """A file's columns: names (as given), the field index of each position
    (height None where no column holds it), the unit of the height column's
    numbers, and whether they were named (by a header or --columns) or are
    the documented order."""

    def __init__(self, names, indices, unit, named):
        self.names, self.count, self.unit, self.named = tuple(names), len(names), unit, named
        self.time, self.lat, self.lon, self.height = [indices.get(k) for k in DOCUMENTED]
        self.positions = frozenset(i for i in indices.values())
        self.carried = [i for i in range(self.count) if i not in self.positions]

    def fields_allowed(self, count):
        """Whether a line of count fields fits: all of them, or all but a
        height in the last place (which then takes the default)."""
        return count == self.count or (count == self.count - 1 and self.height == self.count - 1)

    def described(self):
        """What a line needs, for messages."""
        if not self.named:
            return "a point is time, lat, lon and optionally height"
        return "the columns are %s" % ",".join(self.names)


DEFAULT = Columns(DOCUMENTED, dict((k, i) for i, k in enumerate(DOCUMENTED)), "km", False)


def named(names):
    """The Columns of a header's or --columns' names; ValueError, saying
    why, where a position is missing or named twice, or a name is
    repeated."""
    indices, unit, seen = {}, "km", {}
    for i, name in enumerate(names):
        found = kind_of(name)
        if found is None:
            if name in seen:
                raise ValueError("names %s twice (columns %d and %d)"
                                 % (_shown(name), seen[name] + 1, i + 1))
            seen[name] = i
            continue
        kind, name_unit = found
        if kind in indices:
            raise ValueError("names the %s twice (columns %d and %d: %s and %s)"
                             % (MEANINGS[kind], indices[kind] + 1, i + 1,
                                _shown(names[indices[kind]]), _shown(name)))
        indices[kind] = i
        if kind == "height" and name_unit:
            unit = name_unit
    missing = [k for k in DOCUMENTED[:3] if k not in indices]
    if missing:
        raise ValueError("names no %s (a column %s)" % (
            " or ".join(MEANINGS[k] for k in missing),
            "; and one ".join(" or ".join(POSITION_NAMES[k]) for k in missing)))
    return Columns(names, indices, unit, True)


def _shown(name):
    return '"%s"' % name
