"""quasi_dipole(method="table") and its compiled interpolation: the bits of
apex_table_interpolate against the scheme written plainly in Python, the
table's error and statuses against the exact transform (near the QD poles
too, by the caps, with no line traced), the heights outside, the memo of
the nodes, and the interpolation's inputs refused."""
from __future__ import division

import math

import numpy
import pytest

import _tellusyn_array
import tellusyn_array
from native import bits
from tellusyn_array import _apex, _apex_table, _libm

DATE = 2025.5


def weights(t):
    """The cubic Lagrange weights of the nodes -1, 0, 1, 2 at t."""
    return [-t * (t - 1.0) * (t - 2.0) / 6.0, (t + 1.0) * (t - 1.0) * (t - 2.0) / 2.0,
            -(t + 1.0) * t * (t - 2.0) / 2.0, (t + 1.0) * t * (t - 1.0) / 6.0]


def plain(u, sphere, axes, a, b, h):
    """The interpolation of one point, in Python floats and math: the
    stencil's 64 nodes (first axis outermost, height innermost), each
    component summed in their order, NaN outside the grid."""
    rows, count, heights = u.shape[:3]
    y = (a - axes[0]) / axes[1]
    if sphere:
        x = ((b - axes[2]) % 360.0) / axes[3]
        if not 0.0 <= y <= rows - 1:
            return float("nan"), float("nan")
    else:
        x = (b - axes[2]) / axes[3]
        if not (1.0 <= y < rows - 2 and 1.0 <= x < count - 2):
            return float("nan"), float("nan")
    z = (h - axes[4]) / axes[5]
    k0 = min(max(math.floor(z), 1.0), heights - 3.0)
    i0, j0 = math.floor(y), math.floor(x)
    wa, wb, wk = weights(y - i0), weights(x - j0), weights(z - k0)
    s = None
    for p in range(4):
        row, column = int(i0) + p - 1, int(j0)
        shift = 0
        if sphere and not 0 <= row <= rows - 1:
            row, shift = (-row if row < 0 else 2 * (rows - 1) - row), count // 2
        for q in range(4):
            c = (column + q - 1 + shift) % count
            for k in range(4):
                w = wa[p] * wb[q] * wk[k]
                node = u[row, c, int(k0) + k - 1]
                terms = [w * float(v) for v in node]
                s = terms if s is None else [si + ti for si, ti in zip(s, terms)]
    # The C library's hypot (_libm's): Python's math.hypot, from 3.8, is an
    # algorithm of its own, whose last bit may differ.
    return (math.degrees(math.atan2(s[2], float(_libm.hypot(s[0], s[1])))),
            math.degrees(math.atan2(s[1], s[0])))


def same(a, b):
    """Whether arrays hold the same values, NaN where NaN."""
    a, b = numpy.asarray(a), numpy.asarray(b)
    return a.shape == b.shape and bool(((a == b) | (numpy.isnan(a) & numpy.isnan(b))).all())


def nodes(shape, seed):
    """Unit vectors of random QD positions at the nodes of a grid."""
    rng = numpy.random.RandomState(seed)
    return _apex_table.unit_vectors(rng.uniform(-89.0, 89.0, shape), rng.uniform(-180.0, 180.0, shape))


SPHERE = (True, (-90.0, 30.0, -180.0, 30.0, -100.0, 100.0), (7, 12, 5))
PLANE = (False, (-3.0, 1.5, -6.0, 2.0, 0.0, 250.0), (6, 8, 4))
# (grid, first, second, height): interior points, the poles and the rows
# beyond them, the longitude's wrap, heights extrapolated at both ends, the
# plane's last cells served and the first beyond them not.
CASES = [
    (SPHERE, 12.3, 45.6, 7.0), (SPHERE, 90.0, 10.0, 0.0), (SPHERE, -90.0, -170.0, 150.0),
    (SPHERE, 75.0, 179.0, 0.0), (SPHERE, -88.0, -180.0, 50.0), (SPHERE, 1e-300, 180.0, -100.0),
    (SPHERE, -0.0, -1e-20, 300.0), (SPHERE, 30.0, 540.0, -130.0), (SPHERE, 45.0, -360.0, 350.0),
    (SPHERE, -60.0, 179.99999999999997, 12.5),
    (PLANE, -1.5, -4.0, 0.0), (PLANE, 1.4999, 3.9999, 750.0), (PLANE, 0.1, 0.2, -50.0),
    (PLANE, 0.1, 0.2, 900.0), (PLANE, -1.6, 0.0, 100.0), (PLANE, 0.0, 4.0, 100.0),
    (PLANE, 1.5, 0.0, 100.0), (PLANE, float("nan"), 0.0, 100.0),
]


def test_the_interpolation_has_the_plain_scheme_s_bits():
    for seed, ((sphere, axes, shape), a, b, h) in enumerate(CASES):
        u = nodes(shape, seed)
        qlat, qlon = numpy.empty(1), numpy.empty(1)
        _tellusyn_array.apex_table_interpolate(u, sphere, axes, numpy.array([a]), numpy.array([b]),
                                               numpy.array([h]), qlat, qlon)
        assert bits((qlat[0], qlon[0])) == bits(plain(u, sphere, axes, a, b, h)), (a, b, h)


def test_a_nan_node_or_height_gives_nan_for_its_stencil_alone():
    sphere, axes, shape = SPHERE
    u = nodes(shape, 1)
    u[3, 4, 2] = numpy.nan
    a, b, h = numpy.array([0.0, 0.0, 60.0, 0.0]), numpy.array([-60.0, 60.0, 0.0, 0.0]), \
        numpy.array([50.0, 50.0, 50.0, numpy.nan])
    qlat, qlon = numpy.empty(4), numpy.empty(4)
    _tellusyn_array.apex_table_interpolate(u, sphere, axes, a, b, h, qlat, qlon)
    # node (0, -60, 100) is in the first point's stencil, not in the second's
    assert numpy.isnan(qlat[[0, 3]]).all() and numpy.isnan(qlon[[0, 3]]).all()
    assert not numpy.isnan(qlat[1:3]).any()


def test_the_interpolation_refuses_arrays_it_cannot_read():
    u = nodes((7, 12, 5), 2)
    one = numpy.zeros(3)
    axes = SPHERE[1]
    bad = [
        ((u[..., :2].copy(), True, axes, one, one, one, one.copy(), one.copy()), ValueError),
        ((u[:, :11].copy(), True, axes, one, one, one, one.copy(), one.copy()), ValueError),
        ((u[0], True, axes, one, one, one, one.copy(), one.copy()), ValueError),
        ((u.astype(numpy.float32), True, axes, one, one, one, one.copy(), one.copy()), ValueError),
        ((u, True, axes, one, one, numpy.zeros(2), one.copy(), one.copy()), ValueError),
        ((u, True, axes, one, one, one, one.copy(), numpy.zeros((3, 1))), ValueError),
        ((u, True, axes, one, one, one[::-1], one.copy(), one.copy()), ValueError),
        ((u, True, axes, one, one, one, one.copy(), one.copy()[::2]), ValueError),
        ((u, True, axes[:5], one, one, one, one.copy(), one.copy()), TypeError),
    ]
    for args, error in bad:
        with pytest.raises(error):
            _tellusyn_array.apex_table_interpolate(*args)


def random_points(count, seed):
    """count random geodetic points at the served heights: half of all
    latitudes, half within 13 degrees of the MA poles (the caps)."""
    rng = numpy.random.RandomState(seed)
    poles = tellusyn_array.modified_apex_poles(DATE)
    lat = numpy.concatenate([rng.uniform(-90.0, 90.0, count // 2),
                             poles.north_lat + rng.uniform(-13.0, 6.0, count // 4),
                             poles.south_lat + rng.uniform(-13.0, 13.0, count - count // 2 - count // 4)])
    lon = numpy.concatenate([rng.uniform(-180.0, 180.0, count // 2),
                             poles.north_lon + rng.uniform(-90.0, 90.0, count // 4),
                             poles.south_lon + rng.uniform(-40.0, 40.0, count - count // 2 - count // 4)])
    return lat, lon, rng.uniform(0.0, 1000.0, count)


def test_the_table_holds_its_error_and_the_statuses_near_the_poles_too():
    lat, lon, height = random_points(600, 3)
    table = tellusyn_array.quasi_dipole(DATE, lat, lon, height, method="table")
    exact = tellusyn_array.quasi_dipole(DATE, lat, lon, height)
    assert numpy.array_equal(table.status, exact.status)
    assert 50 < (exact.status == 1).sum() < 300     # escaped: the caps' points are both kinds
    ok = exact.status == 0
    turned = numpy.mod(table.lon - exact.lon + 180.0, 360.0) - 180.0
    assert numpy.abs(table.lat - exact.lat)[ok].max() <= _apex_table.MEASURED_ERROR
    assert (numpy.abs(turned) * numpy.cos(numpy.radians(exact.lat)))[ok].max() <= _apex_table.MEASURED_ERROR
    assert numpy.array_equal(numpy.isnan(table.lat), ~ok) and numpy.array_equal(numpy.isnan(table.apex_height), ~ok)


def test_once_built_the_table_traces_no_point_of_its_heights(monkeypatch):
    lat, lon, height = random_points(400, 4)
    chosen = tellusyn_array.model("igrf14")
    tellusyn_array.quasi_dipole(DATE, 0.0, 0.0, 0.0, method="table")
    table = _apex_table._TABLES[(chosen.name, chosen.sha256, DATE)]
    table.build()
    built = table.transforms
    assert built == _apex_table.LAT_ROWS * _apex_table.LON_COLUMNS * _apex_table.HEIGHT_NODES \
        + 2 * _apex_table.CAP_NODES ** 2 * _apex_table.HEIGHT_NODES
    before = tellusyn_array.quasi_dipole(DATE, lat, lon, height, method="table")

    def traced(*args, **keywords):
        raise AssertionError("a point was traced")

    monkeypatch.setattr(_apex, "quasi_dipole_checked", traced)
    again = tellusyn_array.quasi_dipole(DATE, lat, lon, height, method="table", threads=3)
    assert all(same(a, b) for a, b in zip(before, again))
    assert table.transforms == built


def test_heights_outside_are_traced_and_a_few_points_fill_a_few_columns():
    lat, lon = numpy.array([84.0, 12.0, -70.0]), numpy.array([-80.0, 33.0, 120.0])
    for height in (-0.5, 1000.5, 5000.0):
        by_table = tellusyn_array.quasi_dipole(DATE, lat, lon, height, method="table")
        exact = tellusyn_array.quasi_dipole(DATE, lat, lon, height)
        assert all(same(a, b) for a, b in zip(by_table, exact)), height
    _apex_table._TABLES.clear()
    tellusyn_array.quasi_dipole(DATE, 12.0, 33.0, 500.0, method="table")
    chosen = tellusyn_array.model("igrf14")
    table = _apex_table._TABLES[(chosen.name, chosen.sha256, DATE)]
    assert table.filled.sum() == 16 and table.caps is None
    assert table.transforms == 16 * _apex_table.HEIGHT_NODES


def test_a_cap_s_escaped_nodes_are_filled_from_the_traced_ones():
    # a smooth field of u with a disc of NaN: the cubic and linear layers
    # fill every node, the cubic ones close to the field
    x = numpy.linspace(-1.0, 1.0, 21)
    a, b = numpy.meshgrid(x, x, indexing="ij")
    qlat = 90.0 - 30.0 * numpy.hypot(a - 0.1, b + 0.05)[..., None] * numpy.ones(3)
    qlon = numpy.degrees(numpy.arctan2(b + 0.05, a - 0.1))[..., None] * numpy.ones(3)
    u = _apex_table.unit_vectors(qlat, qlon)
    hole = numpy.hypot(a, b) < 0.35
    given = u.copy()
    given[hole] = numpy.nan
    filled = _apex_table.filled(given)
    assert not numpy.isnan(filled).any()
    assert numpy.array_equal(filled[~hole], u[~hole])
    edge = hole & (numpy.hypot(a, b) > 0.25)
    assert numpy.abs(filled[edge] - u[edge]).max() < 1e-3
