"""The three generations' routines igrf12syn_, igrf13syn_ and igrf14syn_,
called through ctypes: each against the transcription fed with its own
table, their date ranges and messages, and where their coefficients agree,
their results."""
import random

import pytest

import native
from native import INF, NAN
from shared import between_marks

ROUTINES = dict((name, native.caller(native.routine(name=name + "syn_")))
                for name, _ in native.GENERATIONS)
REFUSED = native.bits(native.REFUSED)


@pytest.mark.parametrize("name, last", native.GENERATIONS)
def test_each_generation_matches_its_transcription(name, last):
    """Bit for bit (NaN where the transcription has NaN), 20,000 seeded
    inputs per generation, on the path this process takes."""
    routine, transcribed = ROUTINES[name], native.transcription(name)
    for args in native.random_inputs(random.Random(name), 20000, last, last + 5.0):
        assert native.bits(routine(*args)) == native.bits(transcribed(*args)), (name, args)


# Positions (itype, alt, colat, elong) at the edges of the arithmetic
# (native.EDGE_POSITIONS): NaN, infinities, zero radius, the poles and the
# 2^-32 bound of the paths.
EDGE_POSITIONS = [(itype,) + position for itype in (1, 2) for position in native.EDGE_POSITIONS]


@pytest.mark.parametrize("name, last", native.GENERATIONS)
def test_edge_positions_follow_the_transcription(name, last):
    for isv, date in ((0, last), (1, last + 2.5), (0, last - 2.5), (1, 1950.3)):
        for position in EDGE_POSITIONS:
            args = (isv, date) + position
            assert native.bits(ROUTINES[name](*args)) == native.bits(native.transcription(name)(*args)), args


@pytest.mark.parametrize("name, last", native.GENERATIONS)
def test_date_range_and_the_secular_variation_block(name, last):
    routine = ROUTINES[name]
    for date in (1900.0, last + 5.0, last + 10.0):
        assert routine(0, date, 1, 0.0, 45.0, 10.0)[3] < 70000.0, date
    for date in (1899.9999999, last + 10.0001, NAN, INF, -INF):
        assert native.bits(routine(0, date, 1, 0.0, 45.0, 10.0)) == REFUSED, date
    # from E on, the rate is the secular-variation block's, whatever the date
    rate = native.bits(routine(1, last, 1, 400.0, 100.0, 250.0))
    for date in (last + 1.0, last + 5.0, last + 10.0):
        assert native.bits(routine(1, date, 1, 400.0, 100.0, 250.0)) == rate, date


@pytest.mark.parametrize("name, last", native.GENERATIONS)
@pytest.mark.parametrize("below", [1.6e-6, 2e-7, 5e-8])
def test_dates_just_below_the_last_epoch(name, last, below):
    # Just below E the pair stays the one that ends at E: the rate is the
    # interval's before it (see test_field.test_dates_just_below_an_epoch).
    routine = ROUTINES[name]
    rate = native.bits(routine(1, last - below, 1, 0.0, 30.0, 123.4))
    assert rate == native.bits(routine(1, last - 2.5, 1, 0.0, 30.0, 123.4))


def agree(names, first, last, count, seed):
    """Whether the named routines give the same bits over count seeded
    inputs with dates in [first, last], in both modes and both kinds of
    position."""
    rng = random.Random(seed)
    for _ in range(count):
        args = (rng.choice((0, 1)), rng.uniform(first, last), rng.choice((1, 2)),
                rng.uniform(-10.0, 40000.0), rng.uniform(0.0, 180.0), rng.uniform(-180.0, 360.0))
        results = set(native.bits(ROUTINES[name](*args)) for name in names)
        if len(results) != 1:
            return False, args
    return True, None


# (generations, dates, and whether they agree there).  The published files
# share every block from 1900.0 to 2010.0, and IGRF-13 and IGRF-14 also
# 2015.0.  Within about 1.7e-6 year below an epoch the selection already
# takes the pair after it, whose blocks may differ: the shared span ends
# 2e-6 year before the first epoch whose block differs.
AGREEMENT = [
    (("igrf12", "igrf13", "igrf14"), 1900.0, 2010.0 - 2e-6, True),
    (("igrf12", "igrf13", "igrf14"), 1994.9999, 1995.0, True),   # the change of stride
    (("igrf12", "igrf13", "igrf14"), 2010.0 - 1.6e-6, 2010.0 - 1e-6, False),
    (("igrf13", "igrf14"), 2010.0, 2015.0 - 2e-6, True),
    (("igrf13", "igrf14"), 2015.0 - 1.6e-6, 2015.0 - 1e-6, False),
    (("igrf12", "igrf13"), 2010.0, 2015.0 - 2e-6, False),
    (("igrf13", "igrf14"), 2015.0, 2020.0, False),
]


@pytest.mark.parametrize("names, first, last, same", AGREEMENT)
def test_generations_agree_where_their_coefficients_do(names, first, last, same):
    agreed, args = agree(names, first, last, 4000 if same else 20, repr((names, first)))
    assert agreed == same, args


@pytest.mark.parametrize("name, last", native.GENERATIONS)
def test_dates_exactly_at_a_shared_epoch_agree(name, last):
    for epoch in (1900.0, 1945.0, 1990.0, 1995.0, 2000.0, 2005.0):
        for isv in (0, 1):
            args = (isv, epoch, 1, 0.0, 30.0, 123.4)
            assert native.bits(ROUTINES[name](*args)) == native.bits(ROUTINES["igrf12"](*args))


# (generation, date, what standard output must hold)
MESSAGES = [(name, date, text)
            for name, last in native.GENERATIONS
            for date, text in (
                (last + 5.5, native.warning(last + 5.0) % (b"%9.3f" % (last + 5.5))),
                (last + 10.0, native.warning(last + 5.0) % (b"%9.3f" % (last + 10.0))),
                (last + 5.0, b""),
                (1900.0, b""),
                (last + 10.0001, native.refusal(last + 10.0) % (b"%9.3f" % (last + 10.0))),
                (1899.9, native.refusal(last + 10.0) % b" 1899.900"),
                (123456.0, native.refusal(last + 10.0) % b"*********"),
                (NAN, native.refusal(last + 10.0) % b"      NaN"),
            )]

def test_console_messages_carry_each_generation_s_years():
    out = between_marks([(name, repr(date)) for name, date, _ in MESSAGES])
    assert out == b"".join(b"<\n" + text + b">\n" for _, _, text in MESSAGES)
