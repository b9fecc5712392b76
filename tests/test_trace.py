"""tellusyn_array.trace and trace_path: field lines of a model's internal
field.  On dipoles made here (degree-1 .COF files) the lines have closed
forms, r = L cos^2(lambda) in the dipole's own coordinates, with the
conjugate point the mirror of the start, the apex at r = L and the arc
length (L / sqrt 3) (u sqrt(1 + u^2) + asinh u), u = sqrt 3 sin(lambda);
on IGRF-14 a line traced back returns to its start, a tighter tolerance
moves it by less than the errors allowed, and the bits do not depend on
the thread count or on how the points are cut.  Every status, and the
refusals.  The Dormand-Prince pair's coefficients meet their order
conditions.  The compiled tracer gives the bits of its plain transcription
(tests/reference/trace_transcribed.py) on every SIMD path, for any thread
count and cut; the apex alone (_trace.apex) is trace's, and on a spherical
Earth a dipole's closed form."""
from __future__ import division

import math
import os
import sys
from fractions import Fraction

import numpy
import pytest

import tellusyn_array
from native import same_bits
from native import SIMD_PATHS
from tellusyn_array import _trace

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "reference"))
import trace_transcribed  # noqa: E402  (after tests/reference/ is on the path)

pytestmark = pytest.mark.filterwarnings("ignore::tellusyn_array.ExtrapolationWarning")

EARTH = 6371.2          # km, the reference radius
EQUATOR = 6378.137      # km, WGS84's equatorial radius


def dipole_file(path, g10, g11=0.0, h11=0.0):
    """A .COF file of a dipole alone: epoch 2025.0, no secular variation."""
    with open(path, "w") as out:
        out.write("    2025.0            DIP-2025        01/04/2027\n")
        out.write("  1  0 %10.1f %9.1f %9.1f %9.1f\n" % (g10, 0.0, 0.0, 0.0))
        out.write("  1  1 %10.1f %9.1f %9.1f %9.1f\n" % (g11, h11, 0.0, 0.0))
        out.write("9" * 48 + "\n" + "9" * 48 + "\n")
    return tellusyn_array.load_model(path)


def dipole_length(l_shell, lat):
    """The arc length (km) of r = L cos^2(lambda) from the equator to lat."""
    u = math.sqrt(3.0) * math.sin(math.radians(lat))
    return l_shell / math.sqrt(3.0) / 2.0 * (u * math.sqrt(1.0 + u * u) + math.asinh(u))


def unit(v):
    return numpy.asarray(v, dtype=float) / numpy.linalg.norm(v)


def cartesian(lat, lon, r):
    lat, lon = math.radians(lat), math.radians(lon)
    return r * numpy.array([math.cos(lat) * math.cos(lon), math.cos(lat) * math.sin(lon), math.sin(lat)])


def spherical(p):
    r = numpy.linalg.norm(p)
    return math.degrees(math.asin(p[2] / r)), math.degrees(math.atan2(p[1], p[0])), r


# (g10, g11, h11): an axial dipole and a tilted one.
DIPOLES = [(-30000.0, 0.0, 0.0), (-29000.0, -1500.0, 4500.0)]
# (geocentric latitude, longitude, radius km, stop radius km) of the starts.
STARTS = [(55.0, 10.0, EARTH + 300.0, EARTH + 300.0), (-40.0, -120.0, EARTH + 300.0, EARTH + 300.0),
          (65.0, 170.0, EARTH + 1000.0, EARTH + 110.0), (30.0, 45.0, EARTH, EARTH)]


def test_dipole_lines_have_their_closed_forms(tmp_path):
    for number, (g10, g11, h11) in enumerate(DIPOLES):
        chosen = dipole_file(str(tmp_path / ("dipole%d.COF" % number)), g10, g11, h11)
        axis = -unit([g11, h11, g10])      # where the dipole's field points down: its north
        for lat, lon, r, stop in STARTS:
            start = cartesian(lat, lon, r)
            lam = math.degrees(math.asin(numpy.dot(unit(start), axis)))
            l_shell = r / math.cos(math.radians(lam)) ** 2
            lam_stop = math.degrees(math.acos(math.sqrt(stop / l_shell)))
            t = tellusyn_array.trace(2026.0, lat, lon, r, model=chosen, stop_height=stop,
                                     geocentric=True, tolerance=1e-7)
            assert t.status == 0
            # the ends: on the same line, at the stop radius, mirrored in the dipole's equator
            meridian = unit(start - numpy.dot(start, axis) * axis)
            across, up = stop * math.cos(math.radians(lam_stop)), stop * math.sin(math.radians(lam_stop))
            north, south = across * meridian + up * axis, across * meridian - up * axis
            for (e_lat, e_lon, e_r), (w_lat, w_lon, w_r) in (
                    ((t.north_lat, t.north_lon, t.north_height), spherical(north)),
                    ((t.south_lat, t.south_lon, t.south_height), spherical(south))):
                assert abs(e_r - w_r) < 1e-6
                assert abs(e_lat - w_lat) < 1e-8 and abs((e_lon - w_lon + 180.0) % 360.0 - 180.0) < 1e-8
            north_arc = dipole_length(l_shell, lam_stop) - dipole_length(l_shell, lam)
            south_arc = dipole_length(l_shell, lam) + dipole_length(l_shell, lam_stop)
            for length, arc in ((t.north_length, north_arc), (t.south_length, south_arc)):
                    assert abs(length - arc) < 1e-6 + 1e-10 * arc   # km
            if g11 == 0.0:   # the ellipsoid shares the axis: the highest point is on the equator
                assert abs(t.apex_lat) < 1e-6 and abs(t.apex_height - (l_shell - EQUATOR)) < 1e-6


def test_a_start_on_the_stop_surface_is_its_end_going_down():
    for lat, lon, height in ((50.0, 10.0, 300.0), (-62.5, 170.0, 110.0), (33.3, -71.0, 0.0)):
        t = tellusyn_array.trace(2025.5, lat, lon, height)
        assert t.status == 0
        own, other = ("north", "south") if lat > 0 else ("south", "north")
        assert getattr(t, own + "_length") == 0.0 and getattr(t, other + "_length") > 1000.0
        assert (getattr(t, own + "_lat"), getattr(t, own + "_lon"), getattr(t, own + "_height")) == (
            lat, lon, height)
        assert abs(getattr(t, other + "_height") - height) < 1e-8
        assert t.apex_height > height


def test_a_line_traced_back_returns_to_its_start():
    lat = numpy.array([25.0, 45.0, 60.0, -35.0, -68.0])
    lon = numpy.array([-100.0, 20.0, 140.0, -60.0, 75.0])
    there = tellusyn_array.trace(2025.5, lat, lon, 300.0, stop_height=110.0, tolerance=1e-7)
    assert (there.status == 0).all()
    # from the south footpoint, the conjugate point is the north footpoint
    back = tellusyn_array.trace(2025.5, there.south_lat, there.south_lon, there.south_height,
                                tolerance=1e-7)
    assert (back.status == 0).all()
    km = numpy.radians(numpy.hypot(back.north_lat - there.north_lat, (back.north_lon - there.north_lon)
                                   * numpy.cos(numpy.radians(there.north_lat)))) * 6371.0
    assert (km < 1e-4).all()
    assert (numpy.abs(back.north_height - 110.0) < 1e-8).all()
    assert (numpy.abs(back.north_length - (there.south_length + there.north_length)) < 1e-4).all()
    assert (numpy.abs(back.apex_height - there.apex_height) < 1e-4).all()


def test_a_tighter_tolerance_moves_the_line_by_less_than_its_errors():
    lat = numpy.linspace(20.0, 70.0, 11)
    loose = tellusyn_array.trace(2025.5, lat, 30.0, 300.0)
    tight = tellusyn_array.trace(2025.5, lat, 30.0, 300.0, tolerance=_trace.TOLERANCE / 1000.0)
    # the global error is at most the sum of the local ones: fewer than 100
    # steps of at most the tolerance, here
    east = (loose.south_lon - tight.south_lon) * numpy.cos(numpy.radians(lat))
    km = numpy.radians(numpy.hypot(loose.south_lat - tight.south_lat, east)) * 6371.0
    assert (km < 100 * _trace.TOLERANCE).all()
    assert (numpy.abs(loose.south_length - tight.south_length) < 100 * _trace.TOLERANCE).all()
    assert (numpy.abs(loose.apex_height - tight.apex_height) < 100 * _trace.TOLERANCE).all()


def test_the_bits_do_not_depend_on_threads_or_on_how_the_points_are_cut():
    rng = numpy.random.RandomState(20270104)
    count = 12000    # both directions: 24000 points a stage, shared out among threads
    lat = rng.uniform(20.0, 70.0, count) * rng.choice([-1.0, 1.0], count)
    lon = rng.uniform(-180.0, 180.0, count)
    one = tellusyn_array.trace(2025.5, lat, lon, 300.0, threads=1)
    seven = tellusyn_array.trace(2025.5, lat, lon, 300.0, threads=7)
    cut = [tellusyn_array.trace(2025.5, lat[part], lon[part], 300.0, threads=3)
           for part in (slice(0, 4321), slice(4321, None))]
    # refused points within pieces, and pieces of none but refused ones
    refused = numpy.zeros(count, dtype=bool)
    refused[[5, 300, 301, 7777, count - 1]] = True
    refused[1000:1300] = True
    holed = tellusyn_array.trace(2025.5, numpy.where(refused, numpy.nan, lat), lon, 300.0,
                                 invalid="nan", threads=15)
    for name in _trace.FIELDS[:-1]:
        pieces = numpy.concatenate([getattr(c, name) for c in cut])
        kept = numpy.where(refused, numpy.nan, getattr(one, name))
        assert same_bits([getattr(one, name), pieces, kept],
                         [getattr(seven, name), getattr(one, name), getattr(holed, name)]), name
    assert (one.status == seven.status).all()
    assert (holed.status == numpy.where(refused, _trace.TRACE_BAD_INPUT, one.status)).all()
    assert numpy.count_nonzero(one.status == 0) > 0.99 * count   # a few, by the dip poles, escape


def test_the_points_are_cut_into_runs_that_shrink_toward_the_end():
    for count, threads, pieces in [(0, 15, 0), (1, 15, 1), (255, 1, 1), (257, 1, 2), (100, 15, 7),
                                   (20000, 15, 160), (12000, 7, 84)]:
        cut = _trace._cut(count, threads)
        sizes = [piece.stop - piece.start for piece in cut]
        assert len(cut) == pieces, (count, threads)
        assert [piece.start for piece in cut] == list(numpy.cumsum([0] + sizes)[:-1]), (count, threads)
        assert sum(sizes) == count and all(0 < n <= _trace.PIECE_POINTS for n in sizes)
        assert all(n >= _trace.SMALLEST_PIECE for n in sizes[:-1]) or threads == 1
        assert sizes == sorted(sizes, reverse=True), (count, threads)


def test_every_status(tmp_path):
    axial = dipole_file(str(tmp_path / "axial.COF"), -30000.0)
    nan = float("nan")
    cases = [   # (arguments, keywords, status)
        ((2026.0, 85.0, 0.0, EARTH), dict(model=axial, geocentric=True), 1),  # L = 839,000 km
        ((2025.5, 50.0, 10.0, 300.0), dict(max_steps=3), 2),
        ((2025.5, 50.0, 10.0, 300.0), dict(max_steps=2.5), 2),
        ((2025.5, 50.0, 10.0, 300.0), dict(max_steps=10 ** 400), 0),
        ((2025.5, 50.0, 10.0, 300.0), dict(stop_height=400.0), 3),
        ((2025.5, nan, 10.0, 300.0), dict(invalid="nan"), 4),
        ((2025.5, 50.0, 10.0, 300.0), dict(stop_height=nan, invalid="nan"), 4),
        ((1850.0, 50.0, 10.0, 300.0), dict(invalid="nan"), 4),
        ((2025.5, 50.0, 10.0, 300.0), dict(), 0),
    ]
    for arguments, keywords, status in cases:
        t = tellusyn_array.trace(*arguments, **keywords)
        assert t.status == status, (arguments, keywords)
        assert isinstance(t.status, int) and all(isinstance(v, float) for v in t[:-1])
        assert all(math.isnan(v) for v in t[:-1]) == (status != 0)
        assert status in tellusyn_array.TRACE_STATUS
    # in an array, the others are untouched
    t = tellusyn_array.trace(2025.5, [50.0, nan, 40.0], 10.0, 300.0, invalid="nan")
    assert t.status.dtype == numpy.int8 and list(t.status) == [0, 4, 0]
    assert t.south_lat.shape == (3,)


def test_refusals():
    cases = [   # (arguments, keywords, error, words)
        ((2025.5, float("nan"), 10.0, 300.0), dict(), ValueError, "lat"),
        ((2025.5, 91.0, 10.0, 300.0), dict(), ValueError, "lat"),
        ((1850.0, 50.0, 10.0, 300.0), dict(), ValueError, "dates"),
        ((2025.5, 50.0, 10.0, 300.0), dict(stop_height=float("inf")), ValueError, "stop_height"),
        ((2025.5, 50.0, 10.0, 300.0), dict(stop_height=-5000.0), ValueError, "stop_height"),
        ((2025.5, 50.0, 10.0, 300.0), dict(tolerance=0.0), ValueError, "tolerance"),
        ((2025.5, 50.0, 10.0, 300.0), dict(tolerance=-1.0), ValueError, "tolerance"),
        ((2025.5, 50.0, 10.0, 300.0), dict(invalid="zero"), ValueError, "invalid"),
        ((2025.5, 50.0, 10.0, 300.0), dict(threads=0), ValueError, "threads"),
        ((2025.5, 50.0, 10.0, 300.0), dict(max_steps=float("nan")), ValueError, "max_steps"),
        ((2025.5, 50.0, 10.0, 300.0), dict(max_steps="many"), ValueError, "max_steps"),
        ((2025.5, 50.0, 10.0, 300.0), dict(model="igrf99"), ValueError, "igrf99"),
        (("not a time", 50.0, 10.0, 300.0), dict(), ValueError, "not a time"),
    ]
    for arguments, keywords, error, words in cases:
        with pytest.raises(error) as raised:
            tellusyn_array.trace(*arguments, **keywords)
        assert words in str(raised.value), (keywords, str(raised.value))
    with pytest.raises(ValueError) as raised:
        tellusyn_array.trace_path(2025.5, 50.0, 10.0, 300.0, stop_height=400.0)
    assert "below the stop height" in str(raised.value)
    with pytest.raises(ValueError):
        tellusyn_array.trace_path(2025.5, [50.0, 60.0], 10.0, 300.0)


def test_the_path_runs_from_the_south_end_to_the_north_end():
    for lat, stop in ((50.0, None), (-45.0, 110.0)):
        t = tellusyn_array.trace("2025-07-02", lat, 10.0, 300.0, stop_height=stop)
        p = tellusyn_array.trace_path("2025-07-02", lat, 10.0, 300.0, stop_height=stop)
        assert p.s[0] == 0.0 and (numpy.diff(p.s) > 0.0).all()
        assert abs(p.s[-1] - (t.north_length + t.south_length)) < 1e-9
        assert (p.lat[0], p.lon[0], p.height[0]) == (t.south_lat, t.south_lon, t.south_height)
        assert (p.lat[-1], p.lon[-1], p.height[-1]) == (t.north_lat, t.north_lon, t.north_height)
        assert p.height.max() <= t.apex_height and (p.height > (stop or 300.0) - 1e-6).all()


def trees(order):
    """The rooted trees of the given order, each a sorted tuple of its
    subtrees."""
    if order == 1:
        return [()]
    found = set()

    def forests(total, smallest):
        if total == 0:
            yield ()
            return
        for size in range(smallest, total + 1):
            for tree in trees(size):
                for rest in forests(total - size, size):
                    yield tuple(sorted((tree,) + rest))
    for forest in forests(order - 1, 1):
        found.add(forest)
    return sorted(found)


def size(tree):
    return 1 + sum(size(child) for child in tree)


def density(tree):
    """gamma(t): the tree's size times its subtrees' densities."""
    result = size(tree)
    for child in tree:
        result *= density(child)
    return result


def stage_weights(tree, a):
    """Phi_i(t) for every stage i: prod over subtrees of sum_j a_ij Phi_j(child)."""
    stages = len(a)
    values = [Fraction(1)] * stages
    for child in tree:
        inner = stage_weights(child, a)
        values = [v * sum(a[i][j] * inner[j] for j in range(len(a[i]))) for i, v in enumerate(values)]
    return values


def test_the_dormand_prince_coefficients_meet_their_order_conditions():
    a = [[Fraction(x) for x in row] for row in _trace.A]
    c = [Fraction(x) for x in _trace.C]
    for i in range(len(a)):
        assert abs(sum(a[i]) - c[i]) < 1e-15
    for b, b_star, e in zip(_trace.B, _trace.B_STAR, _trace.E):
        assert abs(Fraction(b) - Fraction(b_star) - Fraction(e)) < 1e-16
    for weights, order in ((_trace.B, 5), (_trace.B_STAR, 4)):
        weights = [Fraction(x) for x in weights]
        for order_of_tree in range(1, order + 1):
            for tree in trees(order_of_tree):
                phi = sum(w * p for w, p in zip(weights, stage_weights(tree, a)))
                assert abs(phi - Fraction(1, density(tree))) < 1e-14, (order, tree)
    # the fourth-order pair is not the fifth-order one: the error estimate is of order 5
    assert abs(sum(Fraction(w) * p for w, p in zip(_trace.B_STAR, stage_weights(trees(5)[0], a)))
               - Fraction(1, density(trees(5)[0]))) > 1e-6
    # the continuous extension: weights b_i(theta) of order 4 at every theta
    for theta in (Fraction(1, 3), Fraction(1, 2), Fraction(4, 5)):
        k = [[Fraction(int(i == j)) for j in range(7)] for i in range(7)]   # k_i as unit vectors
        b = [Fraction(x) for x in _trace.B]
        d = [Fraction(x) for x in _trace.D]
        r2 = b
        r3 = [k[0][j] - r2[j] for j in range(7)]
        r4 = [r2[j] - k[6][j] - r3[j] for j in range(7)]
        weights = [theta * (r2[j] + (1 - theta) * (r3[j] + theta * (r4[j] + (1 - theta) * d[j])))
                   for j in range(7)]
        for order_of_tree in range(1, 5):
            for tree in trees(order_of_tree):
                phi = sum(w * p for w, p in zip(weights, stage_weights(tree, a)))
                assert abs(phi - theta ** order_of_tree / density(tree)) < 1e-14, (theta, tree)
    assert len(trees(4)) == 4 and len(trees(5)) == 9


def test_the_step_controller_s_fifth_root():
    # against exact rational arithmetic: r^5 brackets q within 1e-13 relative
    for q in [5e-324, 1e-300, 0.03125, 0.5, 0.9999999999999999, 1.0, 2.0, 31.999999999999996, 32.0,
              1.0 / 3.0, 7e22, 1.7976931348623157e308]:
        r = trace_transcribed.fifth_root(q)
        assert abs(Fraction(r) ** 5 / Fraction(q) - 1) < Fraction(1, 10 ** 13), q
    special = [trace_transcribed.fifth_root(q) for q in (0.0, numpy.inf, numpy.nan)]
    assert special[0] == 0.0 and special[1] == numpy.inf and numpy.isnan(special[2])


def test_the_compiled_tracer_holds_the_transcription_s_constants():
    for name in ("EARTH_RADIUS", "ESCAPE_RADII", "ESCAPE_DISTANCE", "TOLERANCE", "MAX_STEPS",
                 "FIRST_STEP", "LONGEST_STEP", "SAFETY", "SHRINK", "GROWTH", "WGS84_A", "WGS84_F",
                 "GEODETIC_ITERATIONS", "LOCATED", "ROOT_ITERATIONS", "C", "A", "B", "B_STAR", "E",
                 "D"):
        assert getattr(_trace, name) == getattr(trace_transcribed, name), name


# The lines of the bits' table, in groups that one call traces: (model,
# geocentric, tolerance, max_steps) and the starts (year, lat, lon, height,
# stop), a height of None for the stop its own height.  They cover the
# statuses (escaped, too many steps, below the stop), starts on the stop
# surface, the geographic poles and the geocentric stop sphere; with a
# random group for the threads and the cuts.
def bits_table(tmp_path):
    axial = dipole_file(str(tmp_path / "axial.COF"), -30000.0)
    tilted = dipole_file(str(tmp_path / "tilted.COF"), -29000.0, -1500.0, 4500.0)
    rng = numpy.random.RandomState(20270104)
    count = 40
    many = list(zip([2025.5] * count, rng.uniform(20.0, 70.0, count) * rng.choice([-1.0, 1.0], count),
                    rng.uniform(-180.0, 180.0, count), rng.uniform(0.0, 1000.0, count),
                    rng.choice([None, 110.0], count)))
    geodetic = [(2025.5, 50.0, 10.0, 300.0, None), (2025.5, -45.0, 100.0, 300.0, 110.0),
                (2025.5, 33.3, -71.0, 0.0, 0.0), (2025.5, -62.5, 170.0, 110.0, None),
                (2025.5, 50.0, 10.0, 300.0, 400.0), (2025.5, 90.0, 0.0, 300.0, None),
                (2029.9, -89.0, 30.0, 50.0, 20.0), (2025.5, 5.0, -40.0, 2000.0, 100.0)]
    return [
        (("igrf14", False, None, _trace.MAX_STEPS), geodetic + many),
        (("igrf14", False, 1e-6, _trace.MAX_STEPS), geodetic[:3]),
        (("igrf14", False, None, 3), geodetic[:2]),
        (("igrf12", False, None, _trace.MAX_STEPS), [(2010.0, 60.0, 120.0, 400.0, 110.0)]),
        (("wmm2025", False, None, _trace.MAX_STEPS), geodetic[:4]),
        (("igrf14", True, None, _trace.MAX_STEPS),
         [(2025.5, 30.0, 45.0, EARTH + 300.0, EARTH + 100.0), (2025.5, -55.0, 45.0, 7000.0, None),
          (2025.5, 20.0, 0.0, EARTH, 7000.0)]),
        ((axial, True, None, _trace.MAX_STEPS),
         [(2026.0, 85.0, 0.0, EARTH, None), (2026.0, 40.0, 30.0, EARTH + 300.0, None)]),
        ((tilted, False, None, _trace.MAX_STEPS), [(2026.0, -35.0, 60.0, 200.0, 110.0)]),
    ]


def reference_trace(settings, starts):
    chosen, geocentric, tolerance, max_steps = settings
    ufunc = tellusyn_array.model(chosen).ufuncs[(False, True)] if isinstance(chosen, str) \
        else chosen.ufuncs[(False, True)]
    return [trace_transcribed.trace_point(ufunc, year, lat, lon, height,
                                          height if stop is None else stop, geocentric,
                                          tolerance or _trace.TOLERANCE, max_steps)
            for year, lat, lon, height, stop in starts]


def columns_of(starts):
    """The starts' year, lat, lon, height and stop as arrays."""
    year, lat, lon, height = (numpy.array([s[i] for s in starts]) for i in range(4))
    stop = numpy.array([h if s[4] is None else s[4] for s, h in zip(starts, height)])
    return year, lat, lon, height, stop


@pytest.mark.parametrize("simd_path", [name for name, _ in SIMD_PATHS], indirect=True)
def test_trace_gives_the_transcription_s_bits_on_every_path_for_any_threads_and_cut(
        tmp_path, simd_path):
    statuses = set()
    for settings, starts in bits_table(tmp_path):
        chosen, geocentric, tolerance, max_steps = settings
        wanted = reference_trace(settings, starts)
        year, lat, lon, height, stop = columns_of(starts)
        keywords = dict(model=chosen, stop_height=stop, geocentric=geocentric,
                        tolerance=tolerance, max_steps=max_steps)
        calls = [tellusyn_array.trace(year, lat, lon, height, threads=threads, **keywords)
                 for threads in (1, 2, 7)]
        cut = [tellusyn_array.trace(year[part], lat[part], lon[part], height[part], threads=3,
                                    **dict(keywords, stop_height=stop[part]))
               for part in (slice(0, 3), slice(3, 20), slice(20, None))]
        calls.append(_trace.Trace(*[numpy.concatenate([getattr(c, name) for c in cut])
                                    for name in _trace.FIELDS]))
        for got in calls:
            for i, name in enumerate(_trace.FIELDS[:-1]):
                assert same_bits([getattr(got, name)], [numpy.array([w[i] for w in wanted])]), \
                    (settings, name)
            assert list(got.status) == [w[-1] for w in wanted], settings
        statuses.update(w[-1] for w in wanted)
    assert statuses == {0, 1, 2, 3}


@pytest.mark.parametrize("simd_path", [name for name, _ in SIMD_PATHS], indirect=True)
def test_trace_path_and_apex_give_the_transcription_s_bits_on_every_path(tmp_path, simd_path):
    for (chosen, geocentric, tolerance, max_steps), starts in bits_table(tmp_path):
        model = tellusyn_array.model(chosen) if isinstance(chosen, str) else chosen
        ufunc = model.ufuncs[(False, True)]
        for year, lat, lon, height, stop in starts[:4]:
            stop = height if stop is None else stop
            status, p_lat, p_lon, p_height, p_s = trace_transcribed.path_of(
                ufunc, year, lat, lon, height, stop, geocentric, tolerance or _trace.TOLERANCE,
                max_steps)
            if status == 0:
                p = tellusyn_array.trace_path(year, lat, lon, height, model=chosen, stop_height=stop,
                                              geocentric=geocentric, tolerance=tolerance,
                                              max_steps=max_steps)
                assert same_bits(list(p), [numpy.array(a) for a in (p_lat, p_lon, p_height, p_s)])
            for ellipsoid in (None, (6371.009, 0.0)):
                a, f = ellipsoid or (_trace.WGS84_A, _trace.WGS84_F)
                wanted = trace_transcribed.apex_point(ufunc, year, lat, lon, height, geocentric,
                                                      tolerance or _trace.TOLERANCE, max_steps, a, f)
                got = _trace.apex(year, lat, lon, height, model=chosen, tolerance=tolerance,
                                  geocentric=geocentric, max_steps=max_steps, ellipsoid=ellipsoid)
                assert same_bits([numpy.array(got[:3])], [numpy.array(wanted[:3])]), (lat, ellipsoid)
                assert got.status == wanted[3]


def test_the_apex_alone_is_trace_s_apex():
    rng = numpy.random.RandomState(20270105)
    count = 300
    lat = rng.uniform(20.0, 70.0, count) * rng.choice([-1.0, 1.0], count)
    lon = rng.uniform(-180.0, 180.0, count)
    for model in ("igrf14", "wmm2025"):
        # geodetic: both follow the same steps upward, to the bit
        t = tellusyn_array.trace(2025.5, lat, lon, 300.0, model=model)
        a = _trace.apex(2025.5, lat, lon, 300.0, model=model, threads=3)
        assert (t.status == 0).all() and a.status.dtype == numpy.int8 and (a.status == 0).all()
        assert same_bits([a.lat, a.lon, a.height], [t.apex_lat, t.apex_lon, t.apex_height])
        # geocentric: trace tells its apex's steps by the radius, apex by the
        # height: the same height within the tolerance, apex's the higher
        t = tellusyn_array.trace(2025.5, lat, lon, EARTH + 300.0, model=model, geocentric=True)
        a = _trace.apex(2025.5, lat, lon, EARTH + 300.0, model=model, geocentric=True)
        assert (t.status == 0).all() and (a.status == 0).all()
        assert (a.height >= t.apex_height).all() and (a.height - t.apex_height <= _trace.TOLERANCE).all()
    # from a footpoint of the line, below the start: apex follows it up, over
    # other steps (the global error at most the sum of the local ones)
    one = tellusyn_array.trace(2025.5, 45.0, 10.0, 3000.0, stop_height=110.0)
    alone = _trace.apex(2025.5, one.north_lat, one.north_lon, one.north_height)
    assert abs(alone.height - one.apex_height) < 100 * _trace.TOLERANCE
    assert isinstance(alone.status, int) and isinstance(alone.lat, float)
    # from the apex itself, where the height barely changes: the apex again
    again = _trace.apex(2025.5, alone.lat, alone.lon, alone.height)
    assert again.status == 0 and abs(again.height - alone.height) < _trace.TOLERANCE


def test_the_apex_of_a_dipole_on_a_spherical_earth_has_its_closed_form(tmp_path):
    # an axial dipole, heights above the sphere of radius a: the apex of the
    # line through (lambda, h) is on the equator at (a + h) / cos^2(lambda) - a
    axial = dipole_file(str(tmp_path / "axial.COF"), -30000.0)
    sphere = (6371.009, 0.0)
    lat = numpy.array([-70.0, -45.0, -12.5, 0.0, 20.0, 55.0, 66.6])
    a = _trace.apex(2026.0, lat, 30.0, 300.0, model=axial, tolerance=1e-8, ellipsoid=sphere)
    assert (a.status == 0).all()
    closed = (sphere[0] + 300.0) / numpy.cos(numpy.radians(lat)) ** 2 - sphere[0]
    assert (numpy.abs(a.height - closed) < 1e-6).all() and (numpy.abs(a.lat) < 1e-6).all()
    assert (numpy.abs(a.lon - 30.0) < 1e-9).all()


def test_the_apex_alone_s_statuses_and_refusals(tmp_path):
    axial = dipole_file(str(tmp_path / "axial.COF"), -30000.0)
    nan = float("nan")
    for arguments, keywords, status in (
            ((2026.0, 85.0, 0.0, EARTH), dict(model=axial, geocentric=True), 1),
            ((2025.5, 50.0, 10.0, 300.0), dict(max_steps=3), 2),
            ((2025.5, nan, 10.0, 300.0), dict(invalid="nan"), 4),
            ((1850.0, 50.0, 10.0, 300.0), dict(invalid="nan"), 4)):
        a = _trace.apex(*arguments, **keywords)
        assert a.status == status and all(math.isnan(v) for v in a[:3]), (arguments, keywords)
    for keywords, words in ((dict(tolerance=0.0), "tolerance"), (dict(invalid="zero"), "invalid"),
                            (dict(threads=0), "threads"), (dict(model="igrf99"), "igrf99"),
                            (dict(ellipsoid=(0.0, 0.0)), "ellipsoid"),
                            (dict(ellipsoid=(6371.0, 1.0)), "ellipsoid"),
                            (dict(ellipsoid=(float("inf"), 0.0)), "ellipsoid")):
        with pytest.raises(ValueError) as raised:
            _trace.apex(2025.5, 50.0, 10.0, 300.0, **keywords)
        assert words in str(raised.value), keywords
    with pytest.raises(ValueError) as raised:
        _trace.apex(2025.5, 91.0, 10.0, 300.0)
    assert "lat" in str(raised.value)


@pytest.mark.parametrize("simd_path", [name for name, _ in SIMD_PATHS], indirect=True)
def test_the_one_way_follow_gives_the_transcription_s_bits_and_trace_s_halves(tmp_path, simd_path):
    halves = {1.0: ("north_lat", "north_lon", "north_height", "north_length"),
              -1.0: ("south_lat", "south_lon", "south_height", "south_length")}
    statuses = set()
    for settings, starts in bits_table(tmp_path):
        chosen, geocentric, tolerance, max_steps = settings
        model = tellusyn_array.model(chosen) if isinstance(chosen, str) else chosen
        ufunc = model.ufuncs[(False, True)]
        year, lat, lon, height, stop = columns_of(starts[:5])
        keywords = dict(model=chosen, stop_height=stop, geocentric=geocentric, tolerance=tolerance,
                        max_steps=max_steps)
        both = tellusyn_array.trace(year, lat, lon, height, **keywords)
        for sigma in (1.0, -1.0, "down"):
            got = _trace.follow(year, lat, lon, height, sigma=sigma, threads=2, **keywords)
            wanted = [trace_transcribed.follow_point(ufunc, *(list(start) + [sigma, geocentric,
                                                                             tolerance or _trace.TOLERANCE,
                                                                             max_steps]))
                      for start in zip(year, lat, lon, height, stop)]
            assert same_bits(list(got[:4]), [numpy.array([w[i] for w in wanted]) for i in range(4)]), \
                (settings, sigma)
            assert list(got.status) == [w[-1] for w in wanted], (settings, sigma)
            statuses.update(got.status)
            if sigma == "down":   # held to one of the halves below, line by line
                continue
            ok = both.status == 0
            assert same_bits([g[ok] for g in got[:4]], [getattr(both, name)[ok] for name in halves[sigma]])
        # "down" is one of the halves, line by line
        down = _trace.follow(year, lat, lon, height, sigma="down", **keywords)
        plus = _trace.follow(year, lat, lon, height, sigma=1.0, **keywords)
        minus = _trace.follow(year, lat, lon, height, sigma=-1.0, **keywords)
        for i in range(len(year)):
            assert any(same_bits([numpy.array([d[i] for d in down[:4]])],
                                 [numpy.array([o[i] for o in one[:4]])])
                       for one in (plus, minus)), (settings, i)
    assert {0, 1, 2, 3} <= statuses


def test_the_one_way_follow_s_sigma_and_refusals():
    # B points down in the north and up in the south: "down" is trace's
    # north half at 50 N and its south half at 50 S
    lat = numpy.array([50.0, -50.0])
    t = tellusyn_array.trace(2025.5, lat, 10.0, 300.0, stop_height=0.0)
    down = _trace.follow(2025.5, lat, 10.0, 300.0, sigma="down", stop_height=0.0)
    assert list(down.length) == [t.north_length[0], t.south_length[1]]
    mixed = _trace.follow(2025.5, lat, 10.0, 300.0, sigma=[-1.0, 1.0], stop_height=0.0)
    assert list(mixed.length) == [t.south_length[0], t.north_length[1]]
    one = _trace.follow(2025.5, 50.0, 10.0, 300.0, sigma=numpy.array(1.0), stop_height=0.0)
    assert one.length == t.north_length[0] and one.status == 0
    at_stop = _trace.follow(2025.5, 50.0, 10.0, 300.0, sigma="down", stop_height=300.0)
    assert (at_stop.lat, at_stop.lon, at_stop.height, at_stop.length) == (50.0, 10.0, 300.0, 0.0)
    for sigma in (0.0, 2.0, "up", [1.0, 0.0], float("nan"), None, numpy.array(0.5), {}):
        with pytest.raises(ValueError) as raised:
            _trace.follow(2025.5, lat, 10.0, 300.0, sigma=sigma)
        assert "sigma" in str(raised.value), sigma
