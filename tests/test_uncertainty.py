"""How far to trust the field: the World Magnetic Models' error models
(Model.uncertainty, from data/uncertainties.txt through the registry), the
uncertainties elements gives with uncertainty=True, the compass zones with
zones=True, and blackout="nan"."""
from __future__ import division

import math
import os
import pickle
import warnings

import numpy
import pytest

from tellusyn_array import _elements
import native
import tellusyn_array
from shared import documented_example

pytestmark = pytest.mark.filterwarnings("ignore::tellusyn_array.CompassZoneWarning")

# The WMM2025 Technical Report's one-sigma uncertainties (doi:10.25923/prbc-s316).
PUBLISHED = {
    "wmm2025": {"X": 137.0, "Y": 89.0, "Z": 141.0, "H": 133.0, "F": 138.0, "I": 0.20, "D": (0.26, 5417.0)},
    "wmmhr2025": {"X": 134.0, "Y": 85.0, "Z": 133.0, "H": 130.0, "F": 133.0, "I": 0.19,
                  "D": (0.25, 5199.0)},
}
# Horizontal intensities (nT): the zones' edges and each side of them, the
# smallest and largest, H = 0 and NaN.
H_VALUES = [0.0, 5e-324, 1e-300, 1.0, 100.0, numpy.nextafter(2000.0, 0.0), 2000.0,
            numpy.nextafter(2000.0, 3000.0), 4321.5, numpy.nextafter(6000.0, 0.0), 6000.0, 6000.5, 20000.0,
            41000.0, 1e300, numpy.inf, numpy.nan]


def bits(a):
    return numpy.asarray(a, dtype=numpy.float64).view(numpy.uint64)


def same(left, right):
    """Equal to the bit, NaN where NaN."""
    left, right = numpy.asarray(left), numpy.asarray(right)
    if left.dtype != numpy.float64:
        return left.dtype == right.dtype and numpy.array_equal(left, right)
    nan = numpy.isnan(left)
    return (numpy.array_equal(nan, numpy.isnan(right))
            and numpy.array_equal(bits(numpy.where(nan, 0.0, left)), bits(numpy.where(nan, 0.0, right))))


def expected_ud(c0, c1, h):
    """uD by the formula, in its order, one Python float operation a step."""
    if h != h or h == 0.0:
        return float("nan")
    q = c1 / h
    return math.sqrt(c0 * c0 + q * q)


def test_the_models_error_models():
    for name in tellusyn_array.MODELS:
        assert tellusyn_array.model(name).uncertainty == PUBLISHED.get(name), name
    assert tellusyn_array.model("igrf14").uncertainty is None


@pytest.mark.parametrize("name", sorted(PUBLISHED))
def test_uncertainties_by_the_formulas(name):
    sigmas = PUBLISHED[name]
    h = numpy.array(H_VALUES)
    got = _elements.uncertainties(sigmas, h)
    assert len(got) == 7
    for element, values in zip("XYZHFI", got):
        want = [float("nan") if v != v else sigmas[element] for v in H_VALUES]
        assert values.dtype == numpy.float64 and same(values, want), element
    want = [expected_ud(sigmas["D"][0], sigmas["D"][1], v) for v in H_VALUES]
    assert same(got[6], want)
    assert got[6][H_VALUES.index(numpy.inf)] == sigmas["D"][0]
    out = tuple(numpy.empty(h.shape) for _ in range(7))
    assert all(a is b for a, b in zip(_elements.uncertainties(sigmas, h, out), out))
    # any layout: every other value, and into the columns of a grid
    strided = _elements.uncertainties(sigmas, numpy.repeat(h, 2)[::2])
    grid = numpy.empty((7, h.size, 3))
    _elements.uncertainties(sigmas, h, tuple(grid[k, :, 1] for k in range(7)))
    assert all(same(a, b) and same(c, b) for a, b, c in zip(strided, got, grid[:, :, 1]))


def test_zone_of_at_the_edges():
    cases = [(0.0, 2), (1999.0, 2), (numpy.nextafter(2000.0, 0.0), 2), (2000.0, 1), (5999.0, 1),
             (numpy.nextafter(6000.0, 0.0), 1), (6000.0, 0), (41000.0, 0), (numpy.inf, 0), (numpy.nan, 0)]
    zones = _elements.zone_of(numpy.array([h for h, _ in cases]))
    assert zones.dtype == numpy.int8 and zones.tolist() == [zone for _, zone in cases]
    assert _elements.ZONE_CODES == {"none": 0, "caution": 1, "blackout": 2}
    assert _elements.ZONE_MEANINGS.split() == sorted(_elements.ZONE_CODES, key=_elements.ZONE_CODES.get)
    grid = numpy.array([[2000.0, 1.0], [6000.0, 3000.0]])
    out = numpy.full(grid.shape, 7, dtype=numpy.int8)
    assert _elements.zone_of(grid, out) is out and out.tolist() == [[1, 2], [0, 1]]


# A grid crossing the north dip pole, at 2026.
POLE = dict(time=2026.0, lat=numpy.linspace(80.0, 90.0, 41)[:, None], lon=numpy.linspace(-180.0, 180.0, 73))


@pytest.mark.parametrize("name", sorted(PUBLISHED))
def test_elements_with_uncertainty_and_zones(name):
    plain = tellusyn_array.elements(POLE["time"], POLE["lat"], POLE["lon"], model=name)
    assert type(plain) is tellusyn_array.Elements
    sigmas = PUBLISHED[name]
    for uncertainty, zones in ((True, False), (False, True), (True, True)):
        got = tellusyn_array.elements(POLE["time"], POLE["lat"], POLE["lon"], model=name,
                                      uncertainty=uncertainty, zones=zones, threads=3)
        assert type(got) is _elements.result_class(uncertainty, zones)
        assert got._fields == (_elements.NAMES + (_elements.UNCERTAINTY_NAMES if uncertainty else ())
                               + (("zone",) if zones else ()))
        for element in _elements.NAMES:
            assert same(getattr(got, element), getattr(plain, element)), element
        if uncertainty:
            for element, values in zip(_elements.UNCERTAINTY_NAMES, _elements.uncertainties(sigmas, plain.H)):
                assert getattr(got, element).shape == plain.H.shape and same(getattr(got, element), values)
        if zones:
            assert same(got.zone, _elements.zone_of(plain.H))
            assert set(got.zone.ravel().tolist()) == {0, 1, 2}


def test_blackout_nan_around_the_north_dip_pole():
    keep = tellusyn_array.elements(POLE["time"], POLE["lat"], POLE["lon"], model="wmm2025", uncertainty=True,
                                   zones=True)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got = tellusyn_array.elements(POLE["time"], POLE["lat"], POLE["lon"], model="wmm2025",
                                      uncertainty=True, zones=True, blackout="nan")
    assert [w.category for w in caught] == [tellusyn_array.CompassZoneWarning]
    inside = keep.H < 2000.0
    assert 0 < numpy.count_nonzero(inside) < inside.size
    for name in got._fields:
        if name in ("D", "dD", "GV", "uD"):
            assert numpy.isnan(getattr(got, name)[inside]).all(), name
            assert same(getattr(got, name)[~inside], getattr(keep, name)[~inside]), name
        else:
            assert same(getattr(got, name), getattr(keep, name)), name
    plain = tellusyn_array.elements(POLE["time"], POLE["lat"], POLE["lon"], model="wmm2025", blackout="nan")
    assert type(plain) is tellusyn_array.Elements and numpy.isnan(plain.D[inside]).all()


def test_scalars_and_pickles():
    got = tellusyn_array.elements("2026-06-01", 40.0, -105.0, 1.65, model="wmm2025", uncertainty=True,
                                  zones=True)
    assert [type(v) for v in got] == [float] * 22 + [int]
    assert got.uX == 137.0 and got.zone == 0
    assert got.uD == expected_ud(0.26, 5417.0, got.H)
    again = pickle.loads(pickle.dumps(got))
    assert type(again) is type(got) and all(same(a, b) for a, b in zip(again, got))
    pole = tellusyn_array.elements("2026-01-01", 86.0, 140.0, model="wmm2025", zones=True)
    assert pole.zone == 2


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def test_loaded_files_by_their_sha256(tmpdir):
    with open(os.path.join(native.DATA, "WMM2025.COF"), "rb") as f:
        published = f.read()
    first_line = published.split(b"\n")[0]
    spaced = first_line.replace(b"WMM-2025        ", b"WMM-2025     ")   # the first release's header
    first_release = published.replace(first_line, spaced, 1)
    edited = published.replace(b"-29351.8", b"-29351.9", 1)
    assert edited != published
    cases = [("copy.COF", published, PUBLISHED["wmm2025"]),
             ("first.COF", first_release, PUBLISHED["wmm2025"]),
             ("edited.COF", edited, None)]
    for name, data, expected in cases:
        loaded = tellusyn_array.load_model(write(str(tmpdir.join(name)), data))
        assert loaded.uncertainty == expected, name
        again = pickle.loads(pickle.dumps(loaded))
        assert again.uncertainty == expected, name
    assert tellusyn_array.load_model(str(tmpdir.join("first.COF"))).sha256 == \
        "dfa8597825af4e0b87ff4198a5b4fb661b3c49f4cd090cd0164e0259b075582f"
    mine = tellusyn_array.load_model(str(tmpdir.join("copy.COF")), name="mine")
    got = tellusyn_array.elements(2026.0, POLE["lat"], POLE["lon"], model=mine, uncertainty=True)
    want = tellusyn_array.elements(2026.0, POLE["lat"], POLE["lon"], model="wmm2025", uncertainty=True)
    assert all(same(a, b) for a, b in zip(got, want))
    hr = tellusyn_array.load_model(os.path.join(native.DATA, "WMMHR2025.COF"))
    assert hr.uncertainty == PUBLISHED["wmmhr2025"]
    assert tellusyn_array.load_model(os.path.join(native.DATA, "igrf14coeffs.txt")).uncertainty is None


def test_refusals(tmpdir):
    with open(os.path.join(native.DATA, "WMM2025.COF"), "rb") as f:
        changed = f.read().replace(b"-29351.8", b"-29351.9", 1)
    edited = tellusyn_array.load_model(write(str(tmpdir.join("edited.COF")), changed), name="edited")
    for model in ("igrf12", "igrf13", "igrf14", edited):
        with pytest.raises(ValueError) as raised:
            tellusyn_array.elements(2026.0, 10.0, 20.0, model=model, uncertainty=True)
        name = model if isinstance(model, str) else "edited"
        assert str(raised.value).startswith("uncertainty: %s has no published error model" % name)
    for bad in ("NaN", "drop", None, True, ""):
        with pytest.raises(ValueError) as raised:
            tellusyn_array.elements(2026.0, 10.0, 20.0, model="wmm2025", blackout=bad)
        assert str(raised.value) == "blackout must be 'keep' or 'nan', not %r" % (bad,)


def test_refused_points_are_nan_in_every_uncertainty():
    lat = numpy.array([45.0, 91.0, numpy.nan])
    got = tellusyn_array.elements(2026.0, lat, 0.0, model="wmm2025", invalid="nan", uncertainty=True,
                                  zones=True)
    for name in _elements.UNCERTAINTY_NAMES:
        values = getattr(got, name)
        assert numpy.isfinite(values[0]) and numpy.isnan(values[1:]).all(), name
    assert got.zone.tolist() == [0, 0, 0]


def test_zones_for_any_model_the_warning_for_the_wmm_kind():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got = tellusyn_array.elements(2026.0, POLE["lat"], POLE["lon"], model="igrf14", zones=True,
                                      blackout="nan")
    assert caught == []
    assert same(got.zone, _elements.zone_of(got.H)) and (got.zone == 2).any()
    assert numpy.isnan(got.D[got.zone == 2]).all() and numpy.isfinite(got.D[got.zone < 2]).all()


def test_units_and_names():
    for name in _elements.UNCERTAINTY_NAMES:
        assert _elements.UNITS[name] == _elements.UNITS[name[1:]]
        assert "10.25923/prbc-s316" in _elements.LONG_NAMES[name]
    assert "zone" in _elements.LONG_NAMES and _elements.UNITS["zone"] == ""


def test_the_documented_example(tmpdir):
    status, out, err, printed = documented_example(tmpdir, "uncertainty")
    assert (status, out, err) == (0, printed, "")
