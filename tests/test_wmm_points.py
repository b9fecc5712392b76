"""The World Magnetic Models at many points: every element of
tellusyn_array.field is, to the bit, what the plain transcription of the
synthesis (tests/reference/wmm_transcribed.cpp) gives for the same point,
on every SIMD path (conftest.py), for one date shared by all points and for
each point its own, at the poles and the awkward angles, and whatever the
count of points; NaN where field refuses the position, and the model's
ufunc the transcription's there too."""
import random

import numpy
import pytest

import native
import tellusyn_array
import wmm
from refusals import refused_as_nan

MODELS = dict((name, wmm.read_cof(wmm.COF[name.upper()])) for name in ("wmm2025", "wmmhr2025"))


def points(rng, count, one_date):
    """count seeded points within the model's years (see native.random_points)."""
    return native.random_points(rng, count, 2025.0, 2030.0, one_date, chance=0.1)


def transcribed(name, sv, geocentric, date, alt, colat, elong):
    model = MODELS[name]
    rows = [wmm.transcribed(model, 1 if sv else 0, *point[:1] + (2 if geocentric else 1,) + point[1:])
            for point in zip(date, alt, colat, elong)]
    return [numpy.array(column) for column in zip(*rows)]


CASES = [(name, sv, geocentric, one_date) for name, count in (("wmm2025", 0), ("wmmhr2025", 0))
         for sv, geocentric in native.MODES for one_date in (True, False)]


@pytest.mark.parametrize("name, sv, geocentric, one_date", CASES)
def test_each_element_is_the_transcription_s(name, sv, geocentric, one_date):
    rng = random.Random(repr((name, sv, geocentric, one_date)))
    date, alt, colat, elong = points(rng, 301 if name == "wmmhr2025" else 2001, one_date)
    if geocentric:
        alt = alt + 6371.2
    want = transcribed(name, sv, geocentric, date, alt, colat, elong)
    ufunc = tellusyn_array.ufuncs[(name, sv, geocentric)]
    with numpy.errstate(all="ignore"):
        assert native.same_bits(ufunc(date, alt, colat, elong), want)
    got = tellusyn_array.field(date, alt, colat, elong, model=name, sv=sv, geocentric=geocentric,
                               invalid="nan")
    assert native.same_bits(got, refused_as_nan(want, name, geocentric, alt, colat, elong))


def test_every_count_of_points_and_a_grid():
    # every tail of a vector on every path's width, and a grid of one date
    rng = random.Random(2025)
    date, alt, colat, elong = points(rng, 37, False)
    whole = refused_as_nan(transcribed("wmm2025", False, False, date, alt, colat, elong), "wmm2025", False,
                           alt, colat, elong)
    for n in range(1, 38):
        got = tellusyn_array.field(date[:n], alt[:n], colat[:n], elong[:n], model="wmm2025", invalid="nan")
        assert native.same_bits(got, [w[:n] for w in whole])
    colats, elongs = numpy.arange(0.0, 180.1, 30.0)[:, None], numpy.arange(-180.0, 180.0, 45.0)
    grid = tellusyn_array.field(2027.5, 0.0, colats, elongs, model="wmmhr2025")
    flat = transcribed("wmmhr2025", False, False, numpy.full(7 * 8, 2027.5), numpy.zeros(7 * 8),
                       numpy.repeat(colats.ravel(), 8), numpy.tile(elongs, 7))
    assert native.same_bits(grid, [f.reshape(7, 8) for f in flat])


def test_the_poles_are_finite():
    for name in MODELS:
        for sv in (False, True):
            x, y, z, f = tellusyn_array.field(2026.0, 0.0, [0.0, -0.0, 180.0], [0.0, 45.0, 270.0],
                                              model=name, sv=sv)
            assert numpy.isfinite([x, y, z, f]).all()


def test_dates_outside_the_five_years_are_refused():
    dates = [2024.999999, 2025.0, 2030.0, 2030.000001, float("nan"), float("inf")]
    for name in MODELS:
        x = tellusyn_array.field(dates, 0.0, 45.0, 10.0, model=name, invalid="nan")[0]
        assert [v == v for v in x] == [False, True, True, False, False, False]
        with pytest.raises(ValueError) as raised:
            tellusyn_array.field(dates, 0.0, 45.0, 10.0, model=name)
        assert "2025.0 to 2030.0; 4 of 6 points" in str(raised.value)
