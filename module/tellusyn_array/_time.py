"""Times as decimal years, for tellusyn_array: decimal_year, and the times
tellusyn_array.elements takes.

The decimal year of an instant t of the calendar year Y, in UTC:

    Y + (t - S(Y)) / (S(Y + 1) - S(Y)),   S(Y) the start of Y (Y-01-01T00:00Z)

in the proleptic Gregorian calendar, leap years counted (366 days), leap
seconds not (every day is 86400 s): the fraction of its year elapsed, as
MATLAB's decyear and astropy's "decimalyear" count it.  It is computed from
the time as an integer count, exactly, and rounded once, to the nearest
double: by module/decimalyear.cpp (the ufunc _tellusyn_array.decimal_year)
for datetime64 values in days to nanoseconds, and here, with Python's
integers (whose true division rounds to nearest), for every other time.

The times read, each alone or in lists, tuples and arrays:
- numpy.datetime64, of any unit: counts of the unit since 1970-01-01T00:00,
  read as UTC; NaT gives NaN;
- datetime.datetime (naive: UTC; aware: converted to UTC by its
  utcoffset()) and datetime.date (its midnight, UTC);
- pandas Timestamp, DatetimeIndex and Series of datetimes (aware ones
  converted to UTC); pandas.NaT gives NaN (pandas is only ever imported for
  pandas objects);
- ISO 8601 text: a calendar date YYYY-MM-DD or YYYYMMDD (or YYYY-MM, YYYY:
  its first day), then optionally T (or a space) and a time hh, hh:mm,
  hh:mm:ss or hhmmss with any number of decimals of the second (. or ,),
  24:00 for the end of the day, and a zone Z, +hh, +hh:mm or +hhmm (or -);
  no zone is UTC; a second of 60 (a leap second) is refused;
- numbers, taken as decimal years already (NaN stays NaN).
Anything else raises TypeError; text that is no such time, ValueError.  Both
name the first time refused, its index and its value.
"""
from __future__ import division

import datetime
import numbers
import re
import sys

import numpy

import _tellusyn_array

if sys.version_info[0] < 3:
    TEXT = (str, unicode)  # noqa: F821
    TEXT_KINDS = "US"
else:
    TEXT = (str,)
    TEXT_KINDS = "U"

# Units of datetime64 counts, per day, for the units of a day and less.
PER_DAY = {"D": 1, "h": 24, "m": 24 * 60, "s": 86400, "ms": 86400 * 10 ** 3, "us": 86400 * 10 ** 6,
           "ns": 86400 * 10 ** 9, "ps": 86400 * 10 ** 12, "fs": 86400 * 10 ** 15,
           "as": 86400 * 10 ** 18}
# Those the ufunc serves (decimalyear.h), up to 2^47 days on either side of
# 1970-01-01.
KERNEL_PER_DAY = frozenset(PER_DAY[unit] for unit in ("D", "h", "m", "s", "ms", "us", "ns"))
NAT = numpy.iinfo(numpy.int64).min
INT64_MAX = numpy.iinfo(numpy.int64).max
# Years or months of datetime64 counts that NumPy turns into days: 2^40,
# days within int64 either way.
CALENDAR_COUNTS = 2 ** 40
# 1970-01-01 as a proleptic Gregorian ordinal (datetime.date.toordinal).
EPOCH_ORDINAL = datetime.date(1970, 1, 1).toordinal()
MICROSECONDS_PER_DAY = 86400 * 10 ** 6

# ISO 8601, as read here (see the module's doc): the date, extended or
# basic; the time, its separators the same throughout; the zone.
ISO_8601 = re.compile(r"""
    (?P<year>[0-9]{4})
    (?: -(?P<month>[0-9]{2}) (?: -(?P<day>[0-9]{2}) )?
      | (?P<basic_month>[0-9]{2})(?P<basic_day>[0-9]{2}) )?
    (?: [Tt ]
        (?P<hour>[0-9]{2})
        (?: (?P<colon>:?)(?P<minute>[0-9]{2})
            (?: (?P=colon)(?P<second>[0-9]{2}) (?: [.,](?P<fraction>[0-9]+) )? )? )?
        (?P<zone> [Zz] | (?P<sign>[+-])(?P<zone_hour>[0-9]{2}) (?: :?(?P<zone_minute>[0-9]{2}) )? )?
    )?
    \Z""", re.VERBOSE)
DAYS_IN_MONTH = (31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)

KINDS_OF_TIMES = ("times are numpy.datetime64, datetime.datetime or datetime.date values, pandas "
                  "timestamps, ISO 8601 text or numbers (decimal years)")


def decimal_year(time):
    """The decimal year of each time (see the module's doc): a float64 array
    of the times' shape, or a float for one time."""
    years = years_of(time)
    return float(years) if years.ndim == 0 else years


def years_of(time):
    """The decimal years of the times, as a float64 array (0-d for one)."""
    if _is_pandas(time):
        time = _from_pandas(time)
    if isinstance(time, (list, tuple)):
        array = numpy.asarray(time)
        if array.dtype.kind in "USO":   # one element at a time, each as it is
            array = numpy.empty(array.shape, dtype=object)
            array[...] = _nested(time, array.ndim)
    else:
        array = numpy.asarray(time)
    kind = array.dtype.kind
    if kind == "M":
        return _of_datetime64(array)
    if kind == "O" or kind in TEXT_KINDS:
        return _of_objects(array)
    if kind in "biuf" and numpy.can_cast(array.dtype, numpy.float64, "safe"):
        return array.astype(numpy.float64)
    raise TypeError("%s, not values of dtype %s" % (KINDS_OF_TIMES, array.dtype))


def _nested(time, depth):
    """time as nested lists to the given depth (tuples made lists), for
    filling an object array element by element."""
    if depth == 0:
        return time
    return [_nested(item, depth - 1) for item in time]


# -- the exact decimal year of an integer count, in Python's integers

def _days_before(year):
    """The days from 1970-01-01 to year-01-01."""
    p = year - 1
    return 365 * (year - 1970) + p // 4 - p // 100 + p // 400 - 477


def _year_of_day(days):
    """The year of a day, counted from 1970-01-01 (0): from the estimate
    1970 + [400 days / 146097] (146097 days to 400 years), a step or two."""
    year = 1970 + days * 400 // 146097
    while days < _days_before(year):
        year -= 1
    while days >= _days_before(year + 1):
        year += 1
    return year


def _exact(count, per_day):
    """The decimal year of count units, per_day of them a day, since
    1970-01-01T00:00 UTC: the quotient of two integers, which Python
    rounds to the nearest double."""
    days, rest = divmod(count, per_day)
    year = _year_of_day(days)
    start = _days_before(year)
    length = (_days_before(year + 1) - start) * per_day
    return (year * length + (days - start) * per_day + rest) / length


# -- integer counts, in bulk by the ufunc where it serves them

def _years_of_counts(counts, per_day):
    """The decimal years of an int64 array of counts of per_day units a day
    (NaN for NaT), by the ufunc, and by _exact where it serves no count."""
    if per_day not in KERNEL_PER_DAY:
        years = numpy.full(counts.shape, numpy.nan)
        again = counts != NAT
    else:
        years = _tellusyn_array.decimal_year(counts, numpy.int64(per_day))
        again = numpy.isnan(years) & (counts != NAT)
    for i in numpy.flatnonzero(again):
        years.flat[i] = _exact(int(counts.flat[i]), per_day)
    return years


# -- datetime64

def _of_datetime64(array):
    """The decimal years of a datetime64 array."""
    unit, multiple = numpy.datetime_data(array.dtype)
    counts = array.view(numpy.int64)
    if unit == "generic":   # only NaT has no unit
        return numpy.full(array.shape, numpy.nan)
    if unit == "W":
        unit, multiple = "D", 7 * multiple
    if unit in PER_DAY and multiple == 1:
        return _years_of_counts(counts, PER_DAY[unit])
    # Multiples of a unit of a day or less (datetime64[10s]) as counts of
    # the unit, years and months as counts of days (NumPy's own
    # conversion), where int64 holds them; the others one by one.
    if unit in PER_DAY:
        fits = (counts != NAT) & (numpy.abs(counts) <= INT64_MAX // multiple)
        years = _years_of_counts(numpy.where(fits, counts * multiple, NAT), PER_DAY[unit])
    else:
        fits = (counts != NAT) & (numpy.abs(counts) <= CALENDAR_COUNTS // multiple)
        days = numpy.where(fits, counts, 0).view(array.dtype).astype("M8[D]").view(numpy.int64)
        years = _years_of_counts(numpy.where(fits, days, NAT), 1)
    for i in numpy.flatnonzero(~fits & (counts != NAT)):
        years.flat[i] = _exact_count(int(counts.flat[i]) * multiple, unit)
    return years


def _exact_count(count, unit):
    """The decimal year of a datetime64 count (not NaT) of a unit."""
    if unit == "Y":
        return float(1970 + count)
    if unit == "M":
        year, month = divmod(count, 12)
        return _exact(_days_before(1970 + year) + _days_into(1970 + year, month + 1), 1)
    return _exact(count, PER_DAY[unit])


def _is_leap(year):
    return year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)


# The days of a year before the first of each month, leap day left out.
DAYS_BEFORE_MONTH = tuple(sum(DAYS_IN_MONTH[:month]) for month in range(12))


def _days_into(year, month):
    """The days of a year before the first of its month (1 to 12)."""
    return DAYS_BEFORE_MONTH[month - 1] + (month > 2 and _is_leap(year))


# -- Python objects: each read as a decimal year (a number) or as an integer
# count of a unit since 1970-01-01T00:00 UTC, the counts then taken in bulk

def _of_objects(array):
    """The decimal years of an array of objects or text."""
    values = array.ravel().tolist()
    years = numpy.empty(len(values))
    counts = {}   # per_day: (flat indices, counts)
    for i, value in enumerate(values):
        try:
            got = _of_object(value)
        except _Unreadable as problem:
            raise ValueError("cannot read the time%s %r: %s" % (_at(array, i), value, problem))
        except _NotATime:
            raise TypeError("%s, not %s (the time%s %r)"
                            % (KINDS_OF_TIMES, type(value).__name__, _at(array, i), value))
        if isinstance(got, float):
            years[i] = got
        elif got[1] in KERNEL_PER_DAY and NAT < got[0] <= INT64_MAX:
            where, held = counts.setdefault(got[1], ([], []))
            where.append(i)
            held.append(got[0])
        else:
            years[i] = _exact(*got)
    for per_day, (where, held) in counts.items():
        years[where] = _years_of_counts(numpy.array(held, dtype=numpy.int64), per_day)
    return years.reshape(array.shape)


def _at(array, i):
    """Where the time of flat index i is, for a message: its index in the
    array, if it is one."""
    return " at index %s," % (tuple(int(k) for k in numpy.unravel_index(i, array.shape)),) \
        if array.ndim else ""


class _Unreadable(Exception):
    """Text that is no time read here; its message says why."""


class _NotATime(Exception):
    """An object of no kind of time read here."""


def _of_object(value):
    """One time given as an object (see the module's doc): its decimal
    year, a float, or (count, per_day), an integer count of a unit of
    per_day a day since 1970-01-01T00:00 UTC."""
    if isinstance(value, float):
        return value
    if _is_pandas(value):
        value = _from_pandas(value)
    if isinstance(value, numpy.datetime64):
        unit, multiple = numpy.datetime_data(value.dtype)
        if unit in PER_DAY and multiple == 1:
            return int(value.astype(numpy.int64)), PER_DAY[unit]
        return float(_of_datetime64(numpy.asarray(value)))
    if isinstance(value, datetime.datetime):
        return _of_datetime(value)
    if isinstance(value, datetime.date):
        return value.toordinal() - EPOCH_ORDINAL, 1
    if isinstance(value, TEXT):
        return _of_text(value)
    if isinstance(value, numbers.Real):
        return float(value)
    raise _NotATime()


def _of_datetime(value):
    """A datetime.datetime, in microseconds: naive, UTC; aware, its UTC
    offset taken off."""
    days = value.toordinal() - EPOCH_ORDINAL
    microseconds = (((days * 24 + value.hour) * 60 + value.minute) * 60 + value.second) * 10 ** 6 \
        + value.microsecond
    offset = value.utcoffset()
    if offset is not None:
        microseconds -= (offset.days * 86400 + offset.seconds) * 10 ** 6 + offset.microseconds
    return microseconds, MICROSECONDS_PER_DAY


def _of_text(text):
    """ISO 8601 text (see the module's doc), as a count of seconds, milli-,
    micro- or nanoseconds, the first that holds its decimals (or of 10^-n
    seconds, for n decimals beyond nanoseconds)."""
    match = ISO_8601.match(text.strip())
    if match is None:
        raise _Unreadable("not an ISO 8601 date or date and time")
    (year, month, day, basic_month, basic_day, hour, _, minute, second, digits, zone, sign, zone_hour,
     zone_minute) = match.groups()
    year, month, day = int(year), int(month or basic_month or 1), int(day or basic_day or 1)
    if not 1 <= month <= 12:
        raise _Unreadable("no month %d" % month)
    if not 1 <= day <= DAYS_IN_MONTH[month - 1] + (month == 2 and _is_leap(year)):
        raise _Unreadable("no day %d in %04d-%02d" % (day, year, month))
    if hour is not None and match.group("day") is None and basic_day is None:
        raise _Unreadable("a time of day needs the day")
    hour, minute, second = int(hour or 0), int(minute or 0), int(second or 0)
    digits = (digits or "").rstrip("0")
    if minute > 59 or second > 59 or hour > 24 or (hour == 24 and (minute or second or digits)):
        if second == 60:
            raise _Unreadable("a leap second: the decimal year counts none")
        raise _Unreadable("no time of day %02d:%02d:%02d" % (hour, minute, second))
    seconds = ((_days_before(year) + _days_into(year, month) + day - 1) * 24 + hour) * 3600 \
        + minute * 60 + second
    if sign is not None:
        zone_hour, zone_minute = int(zone_hour), int(zone_minute or 0)
        if zone_hour > 23 or zone_minute > 59:
            raise _Unreadable("no time zone %s" % zone)
        seconds -= (zone_hour * 60 + zone_minute) * (60 if sign == "+" else -60)
    decimals = next((d for d in (0, 3, 6, 9) if d >= len(digits)), len(digits))
    return seconds * 10 ** decimals + int(digits.ljust(decimals, "0") or 0), 86400 * 10 ** decimals


# -- pandas, only for pandas objects

def _is_pandas(value):
    return (type(value).__module__ or "").split(".")[0] == "pandas"


def _from_pandas(value):
    """A pandas object as a datetime64 value or array (aware ones in UTC),
    or as the array of its values."""
    import pandas
    if value is pandas.NaT:
        return numpy.datetime64("NaT")
    if isinstance(value, pandas.Timestamp):
        return (value if value.tz is None else value.tz_convert(None)).to_datetime64()
    if isinstance(getattr(value, "dtype", None), pandas.DatetimeTZDtype):
        value = value.dt.tz_convert(None) if isinstance(value, pandas.Series) else value.tz_convert(None)
    return numpy.asarray(value)
