"""Bands of a model's degrees: field and elements with degrees=(n_min,
n_max) give, to the bit, the plain transcription of the same model fed
its coefficients with every other degree zero (tests/reference), main field
and secular variation, geodetic and geocentric; the full band is the model;
WMMHR2025's core (1-15) and crustal (16-133) fields; where the cut to
n_max would change the sign of a zero, the cut model's points are taken
again; a band outside the model's degrees is refused, naming the model and
its degree; bands are made once and pickle."""
import ctypes
import os
import pickle
import random

import numpy
import pytest

import native
import tellusyn_array
from tellusyn_array import _inputs
import wmm
from native import random_points, same_bits
from refusals import refused_as_nan
from test_models import ROWS, flat_table, path_of, transcribed as igrf_transcribed

pytestmark = pytest.mark.filterwarnings("ignore::tellusyn_array.ExtrapolationWarning",
                                        "ignore::tellusyn_array.HeightRangeWarning",
                                        "ignore::tellusyn_array.CompassZoneWarning")


def zeroed_flat_table(band):
    """IGRF-14's flat table (as the transcription reads it), every degree
    outside the band zero."""
    table = list(flat_table(path_of("igrf14")))
    at = 0
    while at < len(table):
        size = 120 if at < 19 * 120 else 195
        for i, (_, n, _) in enumerate(ROWS[:size]):
            if not band[0] <= n <= band[1]:
                table[at + i] = 0.0
        at += size
    return (ctypes.c_double * len(table))(*table)


def zeroed_cof(name, band):
    """The transcription's model of a .COF file, every degree outside the
    band zero (not cut: of the file's degree)."""
    model = wmm.read_cof(wmm.COF[name.upper()])
    keep = [band[0] <= n <= band[1] for n in range(model.degree + 1) for _ in range(n + 1)]
    columns = [[v if k else 0.0 for v, k in zip(column, keep)]
               for column in (model.g, model.h, model.gdot, model.hdot)]
    return model._replace(name="%s-%d-%d" % ((name,) + band), g=columns[0], h=columns[1],
                          gdot=columns[2], hdot=columns[3])


def wmm_transcribed(model, sv, geocentric, date, alt, colat, elong):
    rows = [wmm.transcribed(model, 1 if sv else 0, d, 2 if geocentric else 1, a, c, e)
            for d, a, c, e in zip(date, alt, colat, elong)]
    return [numpy.array(column) for column in zip(*rows)]


def points(name, rng, count, geocentric):
    first, last = tellusyn_array.model(name).dates
    date, alt, colat, elong = random_points(rng, count, first, last, chance=0.1)
    return date, alt + 6371.2 if geocentric else alt, colat, elong


IGRF_BANDS = [(1, 1), (2, 5), (1, 10), (11, 13), (13, 13), (4, 13)]


@pytest.mark.parametrize("band", IGRF_BANDS)
def test_an_igrf_band_is_the_transcription_of_its_zeroed_table(band):
    table, rng = zeroed_flat_table(band), random.Random(repr(band))
    for sv, geocentric in native.MODES:
        date, alt, colat, elong = points("igrf14", rng, 400, geocentric)
        with numpy.errstate(all="ignore"):
            want = igrf_transcribed(table, 2025.0, sv, geocentric, date, alt, colat, elong)
        got = tellusyn_array.field(date, alt, colat, elong, model="igrf14", sv=sv, geocentric=geocentric,
                                   invalid="nan", degrees=band)
        assert same_bits(got, want), (sv, geocentric)


WMM_BANDS = [("wmm2025", (1, 1)), ("wmm2025", (3, 7)), ("wmm2025", (9, 12)), ("wmmhr2025", (1, 15)),
             ("wmmhr2025", (16, 133)), ("wmmhr2025", (10, 20))]


@pytest.mark.parametrize("name, band", WMM_BANDS)
def test_a_wmm_band_is_the_transcription_of_its_zeroed_coefficients(name, band):
    zeroed, rng = zeroed_cof(name, band), random.Random(repr((name, band)))
    count = 60 if name == "wmmhr2025" else 400
    for sv, geocentric in native.MODES:
        date, alt, colat, elong = points(name, rng, count, geocentric)
        with numpy.errstate(all="ignore"):
            want = refused_as_nan(wmm_transcribed(zeroed, sv, geocentric, date, alt, colat, elong),
                                  name, geocentric, alt, colat, elong)
        got = tellusyn_array.field(date, alt, colat, elong, model=name, sv=sv, geocentric=geocentric,
                                   invalid="nan", degrees=band)
        assert same_bits(got, want), (sv, geocentric)


def test_the_signed_zeros_of_far_points_are_those_of_the_model_not_cut():
    # so far that every term underflows: z is -0.0 until orders cut away would
    # make it +0.0, at the longitudes whose cos ml and sin ml are negative
    zeroed, rng = zeroed_cof("wmmhr2025", (1, 15)), random.Random(0)
    count = 300
    elong = numpy.array([rng.uniform(-180.0, 180.0) for _ in range(count)])
    colat = numpy.array([rng.uniform(0.0, 180.0) for _ in range(count)])
    band = _inputs.band_of(tellusyn_array.model("wmmhr2025"), (1, 15))
    for geocentric in (False, True):
        alt = numpy.full(count, 1e200)
        want = wmm_transcribed(zeroed, False, geocentric, [2026.0] * count, alt, colat, elong)
        got = tellusyn_array.field(2026.0, alt, colat, elong, model="wmmhr2025", geocentric=geocentric,
                                   degrees=(1, 15))
        assert same_bits(got, want)
        with numpy.errstate(all="ignore"):
            cut = band.ufuncs[(False, geocentric)].cut(2026.0, alt, colat, elong)
        assert not same_bits(cut, want)   # what the points taken again are for


@pytest.mark.parametrize("name", tellusyn_array.MODELS)
def test_the_full_band_is_the_model_and_bands_add_up(name):
    chosen = tellusyn_array.model(name)
    assert _inputs.band_of(chosen, (1, chosen.degree)) is chosen
    rng = random.Random(name)
    date, alt, colat, elong = points(name, rng, 50, False)
    whole = tellusyn_array.field(date, alt, colat, elong, model=name, invalid="nan")
    assert same_bits(tellusyn_array.field(date, alt, colat, elong, model=name, invalid="nan",
                                          degrees=(1, chosen.degree)), whole)
    low = tellusyn_array.field(date, alt, colat, elong, model=name, invalid="nan", degrees=(1, 5))
    high = tellusyn_array.field(date, alt, colat, elong, model=name, invalid="nan",
                                degrees=(6, chosen.degree))
    for w, a, b in zip(whole[:3], low[:3], high[:3]):   # the series is linear in the coefficients
        ok = numpy.isfinite(w)
        assert numpy.allclose(a[ok] + b[ok], w[ok], rtol=1e-9, atol=1e-6)


def test_elements_of_a_band_are_those_of_its_field():
    rng = numpy.random.RandomState(7)
    count = 30011   # several threads
    lat, lon = rng.uniform(-90.0, 90.0, count), rng.uniform(-180.0, 180.0, count)
    for name, band in (("wmmhr2025", (16, 133)), ("igrf14", (1, 3))):
        e = tellusyn_array.elements(2026.3, lat, lon, 10.0, model=name, degrees=band)
        main = tellusyn_array.field(2026.3, 10.0, 90.0 - lat, lon, model=name, degrees=band)
        rate = tellusyn_array.field(2026.3, 10.0, 90.0 - lat, lon, model=name, sv=True, degrees=band)
        assert same_bits([e.X, e.Y, e.Z, e.F, e.dX, e.dY, e.dZ], list(main[:3]) + [main[3]] + list(rate[:3]))


def test_bands_are_made_once_and_pickle():
    chosen = tellusyn_array.model("wmmhr2025")
    band = _inputs.band_of(chosen, (1, 15))
    assert _inputs.band_of(chosen, (1, 15)) is band
    assert (band.band, band.degree, band.sv_degree, band.uncertainty) == ((1, 15), 15, 15, None)
    assert pickle.loads(pickle.dumps(band)) is band
    loaded = tellusyn_array.load_model(path_of("wmm2025"), name="mine")
    again = pickle.loads(pickle.dumps(_inputs.band_of(loaded, (2, 4))))
    assert again.band == (2, 4) and again.name == "mine degrees 2-4"
    point = (2027.0, 5.0, 30.0, 40.0)
    assert same_bits(tellusyn_array.field(*point, model=again),
                     tellusyn_array.field(*point, model="wmm2025", degrees=(2, 4)))


BAD_DEGREES = [(0, 5), (1, 14), (5, 4), (-1, 3), (1.0, 5), (1, 5.0), (True, 5), "1-5", (1,), (1, 2, 3),
               5, (None, 5), (numpy.nan, 5)]


@pytest.mark.parametrize("degrees", BAD_DEGREES, ids=[repr(d) for d in BAD_DEGREES])
def test_a_band_outside_the_model_is_refused(degrees):
    for call in (lambda: tellusyn_array.field(2026.0, 0.0, 40.0, 50.0, model="igrf14", degrees=degrees),
                 lambda: tellusyn_array.elements(2026.0, 50.0, 50.0, model="igrf14", degrees=degrees)):
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value).startswith("degrees: igrf14 is of degrees 1 to 13: ")


def test_dask_blocks_take_the_band():
    dask_array = pytest.importorskip("dask.array")
    rng = numpy.random.RandomState(9)
    colat, elong = rng.uniform(0.0, 180.0, 3000), rng.uniform(-180.0, 180.0, 3000)
    want = tellusyn_array.field(2026.0, 0.0, colat, elong, model="wmmhr2025", degrees=(16, 133))
    got = tellusyn_array.field(2026.0, 0.0, dask_array.from_array(colat, chunks=700), elong,
                               model="wmmhr2025", degrees=(16, 133))
    assert same_bits([numpy.asarray(g) for g in got], want)
