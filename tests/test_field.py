"""The native field synthesis igrf12syn_, called through ctypes: reference
values, date handling, console messages and argument handling."""
import ctypes
import random

import pytest

import native
from native import REFUSED
from shared import between_marks

igrf = native.caller(native.routine())

# Published reference values (to six decimals) and the exact bits this build
# gives for them.  Columns: isv, date, itype, alt (km), colat, elong (deg).
REFERENCE = [
    ((0, 2015.0, 1, 0.0, 30.0, 123.4),
     ("14075.523472", "-3542.667196", "58454.782029", "60229.829768"),
     ("0x1.b7dc301204a23p+13", "-0x1.bad559aaa7959p+11", "0x1.c8ad90661f093p+15", "0x1.d68ba8d76990ep+15")),
    ((1, 2015.0, 1, 0.0, 30.0, 123.4),
     ("-32.204053", "0.865160", "13.229301", "34.826196"),
     ("-0x1.01a1e64e40aabp+5", "0x1.baf64e4857d8ap-1", "0x1.a7566eae754b3p+3", "0x1.169c0c779fd37p+5")),
    ((1, 2017.25, 1, 0.0, 30.0, 123.4),
     ("-32.204053", "0.865160", "13.229301", "34.826196"),
     ("-0x1.01a1e64e40aabp+5", "0x1.baf64e4857d8ap-1", "0x1.a7566eae754b3p+3", "0x1.169c0c779fd37p+5")),
    ((1, 2020.0, 1, 0.0, 30.0, 123.4),
     ("-32.204053", "0.865160", "13.229301", "34.826196"),
     ("-0x1.01a1e64e40aabp+5", "0x1.baf64e4857d8ap-1", "0x1.a7566eae754b3p+3", "0x1.169c0c779fd37p+5")),
    # colat 0.0: sin is exactly 0, the y sum takes its pole form
    ((0, 2015.0, 1, 0.0, 0.0, 0.0),
     ("1900.766591", "-193.658896", "56607.116298", "56639.350570"),
     ("0x1.db310fd4f9e33p+10", "-0x1.83515ace56859p+7", "0x1.ba3e3b8b69b24p+15", "0x1.ba7eb37de5995p+15")),
    # colat 180.0: 180 krad is not pi, the ordinary form is used
    ((0, 2015.0, 1, 0.0, 180.0, 0.0),
     ("14488.516847", "-8366.140776", "-52352.772714", "54961.097540"),
     ("0x1.c4c42280dd995p+13", "-0x1.0571204f3027bp+13", "-0x1.99018ba12c88bp+15", "0x1.ad6231f0b916dp+15")),
    ((0, 1945.0, 1, 0.0, 30.0, 123.4),
     ("14531.331372", "-2965.912705", "58380.484084", "60234.849975"),
     ("0x1.c61aa6a672f29p+13", "-0x1.72bd34e020db7p+11", "0x1.c818f7d9d3d6ep+15", "0x1.d695b32fe1f4ep+15")),
    ((0, 1945.0, 2, 6371.2, 90.0, 0.0),
     ("28044.760144", "-6792.870708", "-10913.541091", "30850.559852"),
     ("0x1.b6330a6334e39p+14", "-0x1.a88dee6bdcefdp+12", "-0x1.550c5427c73bap+13", "0x1.e20a3d49b9b6fp+14")),
    ((0, 2020.5, 1, 100.0, 90.0, -45.0),
     ("23885.814126", "-8622.662612", "-2012.033451", "25474.118348"),
     ("0x1.753741aa53b0fp+14", "-0x1.0d754d07a7761p+13", "-0x1.f70224111c1bfp+10", "0x1.8e0879303b74fp+14")),
    ((0, 1899.9, 1, 0.0, 30.0, 123.4),
     ("0.000000", "0.000000", "0.000000", "100000000.000000"),
     native.bits(REFUSED)),
]


@pytest.mark.parametrize("args, decimals, hexes", REFERENCE)
def test_reference_values(args, decimals, hexes):
    result = igrf(*args)
    assert tuple("%.6f" % v for v in result) == decimals
    assert native.bits(result) == hexes


def test_mode_values_without_meaning_select_the_defaults():
    place = (2003.7, 1, 250.0, 61.5, -17.25)
    main = native.bits(igrf(0, *place))
    for isv in (2, -1, 7, -2 ** 31):
        assert native.bits(igrf(isv, *place)) == main, isv
    assert native.bits(igrf(1, *place)) != main
    geodetic = native.bits(igrf(0, 2003.7, 1, 250.0, 61.5, -17.25))
    for itype in (0, 3, -2):
        assert native.bits(igrf(0, 2003.7, itype, 250.0, 61.5, -17.25)) == geodetic, itype
    assert native.bits(igrf(0, 2003.7, 2, 6621.2, 61.5, -17.25)) != geodetic


def test_date_range_ends_are_computed():
    for date in (1900.0, 2025.0, 2020.0):
        assert igrf(0, date, 1, 0.0, 45.0, 10.0)[3] < 70000.0, date
    for date in (1899.9999999, 2025.0001, 123456.0, -1e308, float("inf"),
                 float("-inf"), float("nan")):
        assert native.bits(igrf(0, date, 1, 0.0, 45.0, 10.0)) == native.bits(REFUSED), date


def test_secular_variation_from_2015_is_the_block_alone():
    expected = native.bits(igrf(1, 2015.0, 1, 400.0, 100.0, 250.0))
    for date in (2016.0, 2019.99, 2020.0, 2022.5, 2025.0):
        assert native.bits(igrf(1, date, 1, 400.0, 100.0, 250.0)) == expected, date


# Just below an epoch, (date - 1900) * 0.20000000298023224 already reaches the
# epoch's count of 5-year steps.  The blocks used must still be a pair that
# meets at the epoch: the rate is that of the interval before or after the
# epoch, bit for bit (before, at 1995.0 and 2015.0, where the block layout
# changes), and the main field is the epoch's to within the sliver of a year.
EPOCH_EDGES = [(epoch, below) for epoch in (1990.0, 1995.0, 2000.0, 2005.0, 2010.0, 2015.0)
               for below in (1.6e-6, 1e-6, 2e-7, 1e-7, 5e-8)]


@pytest.mark.parametrize("epoch, below", EPOCH_EDGES)
def test_dates_just_below_an_epoch(epoch, below):
    for itype, alt, colat, elong in ((1, 0.0, 30.0, 123.4), (2, 7000.0, 120.0, -60.0)):
        rate = native.bits(igrf(1, epoch - below, itype, alt, colat, elong))
        before = native.bits(igrf(1, epoch - 2.5, itype, alt, colat, elong))
        after = native.bits(igrf(1, epoch + 2.5, itype, alt, colat, elong))
        assert rate == before or (rate == after and epoch not in (1995.0, 2015.0))
        field = igrf(0, epoch - below, itype, alt, colat, elong)
        at_epoch = igrf(0, epoch, itype, alt, colat, elong)
        assert all(abs(a - b) < 1e-3 for a, b in zip(field, at_epoch)), (field, at_epoch)


def test_1990_to_1995_reads_the_degree_10_part_of_1995():
    # The 1995.0 block holds zeros for degrees 11-13: the end of the interval
    # meets the 1995.0 field computed from its own 195-entry block.
    before, at = igrf(0, 1995.0 - 1e-9, 1, 0.0, 70.0, 20.0), igrf(0, 1995.0, 1, 0.0, 70.0, 20.0)
    assert all(abs(a - b) < 1e-3 for a, b in zip(before, at))


transcribed = native.transcription("igrf12")

# Positions (itype, alt, colat, elong) at the edges of the arithmetic
# (native.EDGE_POSITIONS), geodetic and geocentric.
EDGE_POSITIONS = [(itype,) + position for itype in (1, 2) for position in native.EDGE_POSITIONS]


def test_edge_positions_follow_the_transcription():
    """Bit for bit, NaN where the transcription gives NaN (any NaN: see
    native.bits), for every mode and both degrees of the model."""
    for isv, date in ((0, 2015.0), (1, 2017.5), (0, 1950.3), (1, 1995.0)):
        for position in EDGE_POSITIONS:
            args = (isv, date) + position
            assert native.bits(igrf(*args)) == native.bits(transcribed(*args)), args


def test_matches_the_plain_transcription():
    """Bit for bit on a seeded spread of inputs, awkward values included."""
    for args in native.random_inputs(random.Random(20150101), 20000, 2015.0, 2020.0):
        assert native.bits(igrf(*args)) == native.bits(transcribed(*args)), args


def test_inputs_are_never_written_and_outputs_are_set():
    function = native.routine()
    for date in (2015.0, 1800.0):
        ins = [ctypes.c_int32(0), ctypes.c_double(date), ctypes.c_int32(1),
               ctypes.c_double(0.0), ctypes.c_double(30.0), ctypes.c_double(123.4)]
        outs = [ctypes.c_double(-1.0) for _ in range(4)]
        function(*[ctypes.byref(c) for c in ins + outs])
        assert [c.value for c in ins] == [0, date, 1, 0.0, 30.0, 123.4]
        assert tuple(c.value for c in outs) == (REFUSED if date < 1900 else igrf(0, date, 1, 0.0, 30.0, 123.4))


def test_outputs_may_share_storage_with_inputs():
    function = native.routine()
    isv, itype = ctypes.c_int32(0), ctypes.c_int32(1)
    cells = [ctypes.c_double(v) for v in (2015.0, 0.0, 30.0, 123.4)]
    date, alt, colat, elong = cells
    f = ctypes.c_double()
    function(ctypes.byref(isv), ctypes.byref(date), ctypes.byref(itype), ctypes.byref(alt),
             ctypes.byref(colat), ctypes.byref(elong),
             ctypes.byref(alt), ctypes.byref(colat), ctypes.byref(elong), ctypes.byref(f))
    assert (alt.value, colat.value, elong.value, f.value) == igrf(0, 2015.0, 1, 0.0, 30.0, 123.4)


REFUSAL, WARNING = native.REFUSAL, native.WARNING

# (date, what standard output must hold), each call between two printed marks
MESSAGES = [
    (2020.5, WARNING % b" 2020.500"),
    (2025.0, WARNING % b" 2025.000"),
    (2020.0, b""),
    (1900.0, b""),
    (2025.0001, REFUSAL % b" 2025.000"),
    (123456.0, REFUSAL % b"*********"),
    (1899.9, REFUSAL % b" 1899.900"),
    (-1000.5, REFUSAL % b"-1000.500"),
    (-10000.0, REFUSAL % b"*********"),
    (1e300, REFUSAL % b"*********"),
    (float("nan"), REFUSAL % b"      NaN"),
    (float("inf"), REFUSAL % b" Infinity"),
    (float("-inf"), REFUSAL % b"-Infinity"),
]


def test_console_messages_byte_for_byte_in_order_with_print():
    out = between_marks([("igrf12", repr(date)) for date, _ in MESSAGES])
    assert out == b"".join(b"<\n" + text + b">\n" for _, text in MESSAGES)
