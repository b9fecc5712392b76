"""tellusyn_array._checks: the positions refused before the field is computed, the
heights outside a model's range, and the text of values out of range."""
import numpy
import pytest

from tellusyn_array import _checks as checks

NAN, INF = float("nan"), float("inf")
BELOW_CORE = numpy.nextafter(checks.CORE_RADIUS, 0.0)
ELLIPSOIDS = [checks.IGRF_ELLIPSOID, checks.WGS84_ELLIPSOID]

# (colat, alt, elong, geocentric, refused): the colatitude's edges and just
# past them, the core's radius and just inside it, geodetic heights down to
# and beyond the centre, NaN and the infinities in each argument.
POSITIONS = [
    (0.0, 0.0, 0.0, False, False), (-0.0, 0.0, 0.0, False, False), (180.0, 0.0, 0.0, False, False),
    (90.0, 0.0, 359.0, False, False), (45.0, 1e6, -720.5, False, False),
    (-1e-9, 0.0, 0.0, False, True), (180.0 + 1e-9, 0.0, 0.0, False, True),
    (-5.0, 0.0, 0.0, False, True), (200.0, 0.0, 0.0, False, True), (-5.0, 6371.2, 0.0, True, True),
    (0.0, checks.CORE_RADIUS, 0.0, True, False), (180.0, checks.CORE_RADIUS, 0.0, True, False),
    (90.0, BELOW_CORE, 0.0, True, True), (90.0, 0.0, 0.0, True, True), (90.0, -6371.2, 0.0, True, True),
    (90.0, 1e300, 0.0, True, False),
    # geodetic: the core's surface is 2876.75 km down at the poles, 2898.14 at the equator
    (0.0, -2800.0, 0.0, False, False), (90.0, -2880.0, 0.0, False, False),
    (0.0, -2880.0, 0.0, False, True), (180.0, -2880.0, 0.0, False, True), (45.0, -2900.0, 0.0, False, True),
    (90.0, -2900.0, 0.0, False, True), (90.0, -6000.0, 0.0, False, True), (30.0, -6000.0, 0.0, False, True),
    (90.0, -6378.137, 0.0, False, True), (90.0, -7000.0, 0.0, False, True),
    # beyond the centre: 13,622 km from it at the equator, on the far side
    (90.0, -20000.0, 0.0, False, True), (10.0, -20000.0, 0.0, False, True),
    (90.0, -12800.0, 0.0, False, True),
]
for _geocentric, _alt in ((False, 0.0), (True, 6371.2)):
    for _bad in (NAN, INF, -INF):
        POSITIONS += [(_bad, _alt, 0.0, _geocentric, True), (45.0, _bad, 0.0, _geocentric, True),
                      (45.0, _alt, _bad, _geocentric, True)]


@pytest.mark.parametrize("ellipsoid", ELLIPSOIDS, ids=["igrf", "wgs84"])
def test_refused_positions_one_by_one_and_as_arrays(ellipsoid):
    for colat, alt, elong, geocentric, refused in POSITIONS:
        got = checks.refused_positions(colat, alt, elong, geocentric, ellipsoid)
        assert got.shape == () and bool(got) is refused, (colat, alt, elong, geocentric)
    for geocentric in (False, True):
        rows = [p for p in POSITIONS if p[3] == geocentric]
        colat, alt, elong = (numpy.array([p[k] for p in rows]) for k in range(3))
        expected = numpy.array([p[4] for p in rows])
        assert numpy.array_equal(checks.refused_positions(colat, alt, elong, geocentric, ellipsoid),
                                 expected)
        grid = checks.refused_positions(colat[:, None], alt[:, None], elong[:, None] + numpy.zeros(3),
                                        geocentric, ellipsoid)
        assert grid.shape == (len(rows), 3) and numpy.array_equal(grid, expected[:, None].repeat(3, 1))


def test_centre_distance_is_the_height_along_the_normal():
    # at the poles and the equator the normal passes through the centre
    for ellipsoid in ELLIPSOIDS:
        a, b = numpy.sqrt(ellipsoid.asq), numpy.sqrt(ellipsoid.bsq)
        for colat, radius in ((0.0, b), (90.0, a), (180.0, b)):
            for alt in (0.0, 100.0, -1000.0, -radius - 1000.0):
                r, beyond = checks.centre_distance(colat, alt, False, ellipsoid)
                assert abs(r - abs(radius + alt)) < 1e-6 and bool(beyond) == bool(alt < -radius)
    r, beyond = checks.centre_distance([10.0, 20.0], [7000.0, -1.0], True)
    assert list(r) == [7000.0, -1.0] and not beyond.any()


def test_outside_heights():
    wmm = (-1.0, 850.0)
    cases = [(45.0, 0.0, False, False), (45.0, -1.0, False, False), (45.0, 850.0, False, False),
             (45.0, -1.0000001, False, True), (45.0, 850.0000001, False, True), (45.0, NAN, False, False),
             # geocentric: the height over the ellipsoid's radius at that colatitude
             (90.0, 6378.137, True, False), (90.0, 6371.2, True, True), (0.0, 6371.2, True, False),
             (0.0, 6356.0, True, False), (0.0, 6355.0, True, True), (90.0, 6378.137 + 851.0, True, True)]
    for colat, alt, geocentric, outside in cases:
        assert bool(checks.outside_heights(wmm, colat, alt, geocentric)) is outside, (colat, alt)
        assert not checks.outside_heights(None, colat, alt, geocentric)
    assert checks.outside_heights(wmm, numpy.zeros((2, 1)), [0.0, 900.0], False).tolist() == \
        [[False, True], [False, True]]


def test_shown_outside():
    cases = [(2024.99999997, 2025.0, 2030.0, "2024.99999997"), (2030.5, 2025.0, 2030.0, "2030.5"),
             (151.21, -90.0, 90.0, "151.2"), (-1e-9, 0.0, 180.0, "-0.000000001"),
             (180.000000001, 0.0, 180.0, "180.000000001"),
             (-90.00000000000001, -90.0, 90.0, "-90.00000000000001"),
             (-5e-300, 0.0, 1.0, "-5e-300"), (NAN, 0.0, 1.0, "nan"), (INF, 0.0, 1.0, "inf"),
             (-INF, 0.0, 1.0, "-inf"), (0.5, 0.0, 1.0, "0.5"), (numpy.float32(95.0), -90.0, 90.0, "95.0")]
    for value, low, high, text in cases:
        assert checks.shown_outside(value, low, high) == text, (value, low, high)
        if low <= value <= high:
            continue
        assert not low <= float(text) <= high
