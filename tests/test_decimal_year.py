"""tellusyn_array.decimal_year: the fraction of its year elapsed, from every
kind of time it reads, to the bit of the exact rational rounded once
(fractions.Fraction), on dates by hand, on many random counts of every
datetime64 unit, at year boundaries and the last nanosecond of years,
before 1970 and in time zones; its bad inputs; and that it imports no
pandas, xarray or Dask for inputs of their own.
"""
from __future__ import division

import datetime
import os
import random
import sys
from fractions import Fraction

import numpy
import pytest

import native
import tellusyn_array
from shared import completed

PY2 = sys.version_info[0] < 3
NAT = numpy.iinfo(numpy.int64).min

# The reference: the calendar of Python's datetime.date (years 1 to 9999),
# moved by whole cycles of 400 Gregorian years (146097 days) for days
# beyond it, and the decimal year as an exact rational, which float()
# rounds to the nearest double.
EPOCH = datetime.date(1970, 1, 1).toordinal()
CYCLE_YEARS, CYCLE_DAYS = 400, 146097


def start_of(year, month=1):
    """The days from 1970-01-01 to the first of a month of any year."""
    cycles = (year - 2000) // CYCLE_YEARS
    return datetime.date(year - cycles * CYCLE_YEARS, month, 1).toordinal() - EPOCH + cycles * CYCLE_DAYS


def year_of(days):
    """The year of a day, counted from 1970-01-01."""
    cycles = (days - start_of(2000)) // CYCLE_DAYS
    return datetime.date.fromordinal(days - cycles * CYCLE_DAYS + EPOCH).year + cycles * CYCLE_YEARS


def exact(count, per_day):
    """The decimal year of count units, per_day a day, since 1970-01-01."""
    year = year_of(count // per_day)
    start = start_of(year) * per_day
    return float(year + Fraction(count - start, start_of(year + 1) * per_day - start))


def bits(value):
    return "nan" if value != value else float.hex(float(value))


class Offset(datetime.tzinfo):
    """A fixed UTC offset, in minutes (datetime.timezone is not on 2.7)."""

    def __init__(self, minutes):
        self.minutes = minutes

    def utcoffset(self, when):
        return datetime.timedelta(minutes=self.minutes)

    def dst(self, when):
        return datetime.timedelta(0)


DAY = 86400
NS = 10 ** 9
LEAP, COMMON = 366 * DAY, 365 * DAY   # seconds

# (time, the exact decimal year): worked by hand from the definition,
# Y + (t - start of Y) / (start of Y+1 - start of Y).
CASES = [
    ("2024-01-01", Fraction(2024)),
    ("2024-07-02T00:00:00Z", 2024 + Fraction(183 * DAY, LEAP)),       # a leap year's middle
    ("2025-07-02T12:00", 2025 + Fraction(182 * DAY + DAY // 2, COMMON)),
    ("2024-02-29T12:00", 2024 + Fraction(59 * DAY + DAY // 2, LEAP)),   # the leap day
    ("2026-12-21", 2026 + Fraction(354 * DAY, COMMON)),
    ("1900-03-01", 1900 + Fraction(59 * DAY, COMMON)),                  # 1900: no leap day
    ("2000-03-01", 2000 + Fraction(60 * DAY, LEAP)),                    # 2000: a leap day
    ("1969-12-31T23:59:59Z", 1969 + Fraction(COMMON - 1, COMMON)),     # before 1970
    ("1066-10-14T09:00", 1066 + Fraction(286 * DAY + 9 * 3600, COMMON)),
    ("0000-01-01", Fraction(0)),                                         # year 0 (1 BC): a leap year
    ("0000-12-31T12:00", Fraction(365 * DAY + DAY // 2, LEAP)),
    ("9999-12-31T23:59:59.999999", 9999 + Fraction(COMMON * 10 ** 6 - 1, COMMON * 10 ** 6)),
    ("20261221T063000", 2026 + Fraction(354 * DAY + 6 * 3600 + 1800, COMMON)),   # basic format
    ("2026-12-21 06:30:00,5", 2026 + Fraction((354 * DAY + 6 * 3600 + 1800) * 2 + 1, 2 * COMMON)),
    ("2026-12", 2026 + Fraction(334 * DAY, COMMON)),
    ("2026", Fraction(2026)),
    ("2026-12-20T24:00", 2026 + Fraction(354 * DAY, COMMON)),           # the end of the day
    # time zones: the UTC instant's year
    ("2026-01-01T00:30+01:00", 2025 + Fraction(COMMON - 1800, COMMON)),
    ("2025-12-31T23:30-01:00", 2026 + Fraction(1800, COMMON)),
    ("2026-07-02T12:00:00+0530", 2026 + Fraction(182 * DAY + 6 * 3600 + 1800, COMMON)),
    ("2026-07-02T12-05", 2026 + Fraction(182 * DAY + 17 * 3600, COMMON)),
    # more decimals than nanoseconds, exactly
    ("2024-12-31T23:59:59.9999999999999999999",
     2024 + Fraction(LEAP * 10 ** 19 - 1, LEAP * 10 ** 19)),
    # the last nanosecond of a year, and the first
    (numpy.datetime64("2024-12-31T23:59:59.999999999"), 2024 + Fraction(LEAP * NS - 1, LEAP * NS)),
    (numpy.datetime64("2023-12-31T23:59:59.999999999"), 2023 + Fraction(COMMON * NS - 1, COMMON * NS)),
    (numpy.datetime64("2025-01-01T00:00:00.000000001"), 2025 + Fraction(1, COMMON * NS)),
    (numpy.datetime64("1901-01-01T00:00:00.000000001"), 1901 + Fraction(1, COMMON * NS)),
    # NumPy's other units
    (numpy.datetime64("2026", "Y"), Fraction(2026)),
    (numpy.datetime64("2026-07", "M"), 2026 + Fraction(181 * DAY, COMMON)),
    (numpy.datetime64("2026-07-02", "W"), 2026 + Fraction(182 * DAY, COMMON)),   # both Thursdays
    (numpy.datetime64("2026-07-02T12", "h"), 2026 + Fraction(182 * DAY + 12 * 3600, COMMON)),
    (numpy.datetime64("-0001-07-02"), -1 + Fraction(182 * DAY, COMMON)),
    (numpy.datetime64("-4713-11-24T12:00"), -4713 + Fraction(327 * DAY + DAY // 2, COMMON)),
    (numpy.datetime64(10, "ps"), 1970 + Fraction(10, COMMON * 10 ** 12)),
    (numpy.datetime64(123, "as"), 1970 + Fraction(123, COMMON * 10 ** 18)),
    (numpy.array([5], "M8[10s]")[0], 1970 + Fraction(50, COMMON)),
    # Python's datetimes: naive ones UTC, aware ones converted
    (datetime.datetime(2026, 7, 2, 12, 0, 0, 250000),
     2026 + Fraction((182 * DAY + DAY // 2) * 4 + 1, 4 * COMMON)),
    (datetime.datetime(2026, 7, 2, 12, tzinfo=Offset(-300)), 2026 + Fraction(182 * DAY + 17 * 3600, COMMON)),
    (datetime.datetime(2026, 1, 1, 0, 30, tzinfo=Offset(60)), 2025 + Fraction(COMMON - 1800, COMMON)),
    (datetime.date(2026, 12, 21), 2026 + Fraction(354 * DAY, COMMON)),
    # numbers are decimal years already
    (2026.25, Fraction(2026.25)),
    (2026, Fraction(2026)),
    (numpy.float32(2026.5), Fraction(2026.5)),
]


def test_cases_by_hand():
    for time, value in CASES:
        got = tellusyn_array.decimal_year(time)
        assert isinstance(got, float) and bits(got) == bits(float(value)), (time, got, float(value))
    # all at once: one array, in an object array's order
    got = tellusyn_array.decimal_year([time for time, _ in CASES])
    assert [bits(g) for g in got] == [bits(float(value)) for _, value in CASES]


# NumPy's units of a day or less, per day, and the year and month and week.
PER_DAY = {"D": 1, "h": 24, "m": 1440, "s": DAY, "ms": DAY * 10 ** 3, "us": DAY * 10 ** 6, "ns": DAY * NS,
           "ps": DAY * 10 ** 12, "fs": DAY * 10 ** 15, "as": DAY * 10 ** 18}


def exact_datetime64(count, unit, multiple):
    """The reference's decimal year of a datetime64 count (not NaT)."""
    count *= multiple
    if unit == "Y":
        return float(1970 + count)
    if unit == "M":
        year, month = divmod(count, 12)
        return exact(start_of(1970 + year, month + 1), 1)
    if unit == "W":
        return exact(7 * count, 1)
    return exact(count, PER_DAY[unit])


def counts_of(rng, unit, multiple):
    """Counts of a datetime64 unit to try: uniform over int64, uniform over
    the centuries around 1970, and the first and last counts of years (and
    one either side) from 1600 to 2400 where the unit reaches them."""
    per_day = PER_DAY.get(unit, 1) * multiple
    counts = [rng.randint(NAT + 1, 2 ** 63 - 1) for _ in range(400)]
    near = min(2 ** 63 - 1, 400 * 366 * PER_DAY.get(unit, 1)) // multiple
    counts += [rng.randint(-near, near) for _ in range(400)]
    if unit in PER_DAY:
        for year in range(1600, 2401, 3):
            start = start_of(year) * PER_DAY[unit]
            for count in (start - 1, start, start + 1):
                if count % multiple == 0 and NAT < count // multiple < 2 ** 63:
                    counts.append(count // multiple)
    # where the ufunc's days end (2^47 on either side of 1970), and beyond
    for days in (2 ** 47 - 1, 2 ** 47, -2 ** 47, -2 ** 47 + 1):
        if unit in PER_DAY and abs(days * PER_DAY[unit]) < 2 ** 63 and multiple == 1:
            counts += [days * PER_DAY[unit] + k for k in (-1, 0, 1)]
    return counts + [NAT + 1, 2 ** 63 - 1, 0, -1, 1]


UNITS = [(unit, 1) for unit in ("Y", "M", "W", "D", "h", "m", "s", "ms", "us", "ns", "ps", "fs", "as")] + [
    ("s", 10), ("ms", 25), ("D", 7), ("ns", 3), ("M", 5)]


@pytest.mark.parametrize("unit, multiple", UNITS)
def test_random_counts_of_every_unit(unit, multiple):
    rng = random.Random(repr((unit, multiple)))
    counts = counts_of(rng, unit, multiple)
    times = numpy.array(counts + [NAT], dtype=numpy.int64).view("M8[%d%s]" % (multiple, unit))
    got = tellusyn_array.decimal_year(times)
    assert got.dtype == numpy.float64 and got.shape == times.shape
    want = [exact_datetime64(c, unit, multiple) for c in counts] + [float("nan")]
    assert [bits(g) for g in got] == [bits(w) for w in want]


def test_nanoseconds_of_every_year_and_on_every_day():
    # The last and first nanosecond of each year datetime64[ns] reaches
    # (1678 to 2262), and a random nanosecond of each day from 1900 to 2100
    # in one array: the fast path's every bucket and year.
    rng = random.Random(2026)
    counts = []
    for year in range(1678, 2263):
        start = start_of(year) * DAY * NS
        counts += [start - 1, start]
    counts += [day * DAY * NS + rng.randrange(DAY * NS) for day in range(start_of(1900), start_of(2100))]
    got = tellusyn_array.decimal_year(numpy.array(counts, dtype="M8[ns]"))
    assert [bits(g) for g in got] == [bits(exact(c, DAY * NS)) for c in counts]


def test_shapes_and_views():
    counts = numpy.arange(-5, 7, dtype=numpy.int64).reshape(3, 4) * (97 * DAY * NS) + 7
    times = counts.view("M8[ns]")
    want = numpy.array([[exact(int(c), DAY * NS) for c in row] for row in counts])
    assert numpy.array_equal(tellusyn_array.decimal_year(times), want)
    assert numpy.array_equal(tellusyn_array.decimal_year(times[:, ::-2]), want[:, ::-2])
    assert numpy.array_equal(tellusyn_array.decimal_year(times.T), want.T)
    assert tellusyn_array.decimal_year(numpy.zeros((0, 3), "M8[s]")).shape == (0, 3)
    text = [["2026-01-01", 2026.5], [datetime.date(2026, 1, 1), numpy.datetime64("2026-01-01")]]
    assert tellusyn_array.decimal_year(text).tolist() == [[2026.0, 2026.5], [2026.0, 2026.0]]
    assert tellusyn_array.decimal_year(("2026-01-01",)).tolist() == [2026.0]
    assert tellusyn_array.decimal_year(numpy.array(["2026-01-01", "2027-01-01"])).tolist() == [2026.0, 2027.0]


def test_not_a_time_is_nan():
    for nat in (numpy.datetime64("NaT"), numpy.datetime64("NaT", "ns"), float("nan"),
                [numpy.datetime64("NaT")]):
        assert numpy.isnan(tellusyn_array.decimal_year(nat)).all(), nat


def test_pandas_times():
    pandas = pytest.importorskip("pandas")
    last = "2024-12-31T23:59:59.999999999"
    cases = [
        (pandas.Timestamp(last), numpy.datetime64(last)),
        (pandas.Timestamp("2026-07-02T12:00:00-05:00"), numpy.datetime64("2026-07-02T17:00")),
        (pandas.Timestamp("2026-01-01T00:30", tz="UTC"), numpy.datetime64("2026-01-01T00:30")),
        (pandas.NaT, numpy.datetime64("NaT")),
    ]
    for time, same in cases:
        assert bits(tellusyn_array.decimal_year(time)) == bits(tellusyn_array.decimal_year(same)), time
    naive = pandas.DatetimeIndex(["2026-01-01T00:30", last, None])
    aware = naive.tz_localize("UTC").tz_convert("-01:00")
    expected = tellusyn_array.decimal_year(numpy.array(["2026-01-01T00:30", last, "NaT"], "M8[ns]"))
    for times in (naive, aware, pandas.Series(naive), pandas.Series(aware), list(aware)):
        got = tellusyn_array.decimal_year(times)
        assert [bits(g) for g in got] == [bits(e) for e in expected], times


# Text that is no time read, and why.
NOT_ISO = "not an ISO 8601 date or date and time"
BAD_TEXT = [
    ("2026-13-01", "no month 13"),
    ("2026-00-10", "no month 0"),
    ("2026-02-29", "no day 29 in 2026-02"),
    ("2026-04-31", "no day 31 in 2026-04"),
    ("2026-01-01T25:00", "no time of day 25:00:00"),
    ("2026-01-01T12:60", "no time of day 12:60:00"),
    ("2026-01-01T24:00:01", "no time of day 24:00:01"),
    ("2026-12-31T23:59:60Z", "a leap second: the decimal year counts none"),
    ("2026-01-01T12:00+24:00", "no time zone +24:00"),
    ("2026-06T12:00", "a time of day needs the day"),
    ("2026-1-01", NOT_ISO),
    ("2026-01-01T12:00:00.", NOT_ISO),
    ("2026-01-01T12:0000", NOT_ISO),
    ("202601", NOT_ISO),
    ("2026.5", NOT_ISO),
    ("now", NOT_ISO),
    ("", NOT_ISO),
    ("2026-01-01Z", NOT_ISO),
    (u"\u0662\u0660\u0662\u0666-01-01", NOT_ISO),   # digits of another script
]


@pytest.mark.parametrize("text, why", BAD_TEXT)
def test_unreadable_text(text, why):
    # (the array's element is the text as NumPy's array of text holds it)
    shown = repr(numpy.array([text]).tolist()[0])
    for times, where, value in ((text, "", repr(text)),
                                (["2026-01-01", text, "also bad"], " at index (1,),", repr(text)),
                                (numpy.array([["2026-01-01"], [text]]), " at index (1, 0),", shown)):
        with pytest.raises(ValueError) as raised:
            tellusyn_array.decimal_year(times)
        assert str(raised.value) == "cannot read the time%s %s: %s" % (where, value, why)


# Values of no kind of time, and the type named.
BAD_TYPES = [
    (None, "NoneType"),
    (object(), "object"),
    (datetime.timedelta(days=1), "timedelta"),
    ({}, "dict"),
] + ([] if PY2 else [(b"2026-01-01", None)])
BAD_DTYPES = [1j, numpy.array([1j]), numpy.timedelta64(1, "D"), numpy.zeros(2, "V8")]


def test_wrong_types():
    for value, name in BAD_TYPES:
        with pytest.raises(TypeError) as raised:
            tellusyn_array.decimal_year(value)
        assert name is None or str(raised.value).endswith("not %s (the time %r)" % (name, value))
        with pytest.raises(TypeError) as raised:
            tellusyn_array.decimal_year([2026.0, "2026-01-01", value])
        assert name is None or str(raised.value).endswith(
            "not %s (the time at index (2,), %r)" % (name, value))
    for value in BAD_DTYPES:
        with pytest.raises(TypeError) as raised:
            tellusyn_array.decimal_year(value)
        assert "not values of dtype" in str(raised.value)


IMPORTS = """
import datetime, sys
sys.path[:0] = %r
import numpy, tellusyn_array
tellusyn_array.decimal_year([numpy.datetime64('2026-01-01'), datetime.datetime(2026, 1, 1),
                             '2026-01-01', 2026.5])
tellusyn_array.elements(numpy.array(['2026-01-01'], 'M8[ns]'), 45.0, 10.0, model='wmm2025')
print(sorted(name for name in ('pandas', 'xarray', 'dask') if name in sys.modules))
"""


def test_imports_no_pandas_xarray_or_dask():
    path = [native.LIBRARY_FOLDER, os.path.join(native.ROOT, "module")]
    status, out, err = completed([sys.executable, "-c", IMPORTS % (path,)])
    assert (status, out.decode().strip(), err.decode()) == (0, "[]", "")
