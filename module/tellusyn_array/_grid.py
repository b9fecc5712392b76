"""Grids found by their shape: where the points of a call of field or
elements are an outer product, the field goes circle by circle
(_tellusyn_array._circles, model/circle.h) instead of point by point, with
the same bits.

The points of a call of field, or a piece of those of elements
(tellusyn_array._threads cuts them), are a grid when,
along one of its axes (the longitudes'), the date, the height and the
colatitude are each constant, and the longitude is constant along every
other axis: every index of the other axes is then one latitude circle, at
one date and one height, of the longitudes the axis holds.  Constant means
a stride of 0 (shapes (N, 1) with (1, M), extra axes of times or heights,
DataArrays broadcast together), or else the same double, bit for bit,
along the axis (as numpy.meshgrid gives).  The other points, and grids
whose outputs are not float64 in the machine's order, keep the per-point
ufuncs.  The extension cuts a grid's circles into runs shared out between
its own threads; memory stays that of the outputs, and a run's tables per
thread."""
from __future__ import division

import itertools

import numpy

import _tellusyn_array
from tellusyn_array._threads import points_of

# Fewer longitudes than this go point by point: a circle's own work (its
# Legendre values, for a World Magnetic Model its sums) costs about as much
# as this many points.
MIN_LONGITUDES = 8
_NATIVE = numpy.dtype(numpy.float64)


def field(chosen, sv, geocentric, arrays, outputs, shape, threads):
    """Into outputs (x, y, z, f), the model's field (sv: its secular
    variation) at the points of field's inputs (date, alt, colat, elong,
    which broadcast to the shape) circle by circle, on the given count of
    threads, where they are a grid: True; False, nothing written, where
    they are not.  Inputs of fewer points than the shape are cast to
    float64 first (the ufunc's own cast); the circles are shared out
    between the threads by the extension (_tellusyn_array._circles), with
    the GIL released once for all of them."""
    points = points_of(shape)
    if points == 0:
        return False
    doubles = [a if a.dtype == _NATIVE or a.size >= points else numpy.asarray(a, dtype=_NATIVE)
               for a in arrays]
    main, rate = (None, tuple(outputs)) if sv else (tuple(outputs), None)
    return circles(chosen.ufuncs[(sv, geocentric)], chosen.kind == "wmm", geocentric,
                   [numpy.broadcast_to(a, shape) for a in doubles], main, rate, threads)


def longitude_axis(views):
    """The axis of the longitudes of views (date, alt, colat, elong, of one
    shape), where they are a grid of at least MIN_LONGITUDES longitudes;
    None where they are not."""
    date, alt, colat, elong = views
    shape = elong.shape
    if any(v.dtype != _NATIVE for v in views):
        return None
    axes = sorted((axis for axis in range(len(shape)) if shape[axis] >= MIN_LONGITUDES),
                  key=lambda axis: elong.strides[axis] == 0)
    for axis in axes:
        if (all(_constant_along(v, axis) for v in (date, alt, colat))
                and all(_constant_along(elong, other) for other in range(len(shape)) if other != axis)):
            return axis
    return None


def _constant_along(a, axis):
    """Whether every element of a is the double of index 0 along the axis,
    bit for bit (index 1 first: points that are no grid mostly differ
    there)."""
    if a.shape[axis] == 1 or a.strides[axis] == 0:
        return True
    bits = a.view(numpy.int64)
    first = bits.take([0], axis=axis)
    return bool((bits.take([1], axis=axis) == first).all() and (bits == first).all())


def circles(ufunc, wmm, geocentric, views, main, rate, threads=1):
    """Into main (x, y, z, f) and rate (their secular variation), the
    parts not None, the field of ufunc's model (of the World Magnetic
    Model's kind if wmm) at the points of views (date, alt, colat, elong),
    circle by circle on at most threads threads; False, nothing written,
    where they are not a grid."""
    if not isinstance(ufunc, numpy.ufunc):   # a band cut to its last degree (_inputs._CutBand)
        return False
    axis = longitude_axis(views)
    outputs = (main or ()) + (rate or ())
    if axis is None or any(o.dtype != _NATIVE for o in outputs):
        return False
    # the longitudes last, and before them the axis of the most circles
    ndim = views[0].ndim
    circle_axes = [k for k in range(ndim) if k != axis]
    run = [max(circle_axes, key=lambda k: views[0].shape[k])] if circle_axes else []
    order = [k for k in circle_axes if k not in run] + run + [axis]
    if order != list(range(ndim)):
        views = [v.transpose(order) for v in views]
        outputs = [o.transpose(order) for o in outputs]
    if not run:   # one circle
        views = [v[None] for v in views]
        outputs = [o[None] for o in outputs]
    date, alt, colat, elong = views
    longitudes = elong[(0,) * (elong.ndim - 1)]
    given = [o is not None for o in (main or (None,) * 4) + (rate or (None,) * 4)]
    for outer in itertools.product(*[range(n) for n in date.shape[:-2]]):
        at = outer + (slice(None), 0)
        slabs = iter([o[outer] for o in outputs])
        _tellusyn_array._circles(ufunc, wmm, geocentric, date[at], alt[at], colat[at], longitudes,
                                 tuple([next(slabs) if g else None for g in given]),
                                 min(threads, date.shape[-2]))
    return True


def main_and_rate(chosen, geocentric, date, alt, colat, elong, main, rate, casting):
    """The main field into main (x, y, z, f) and its secular variation into
    rate, from one evaluation of the Legendre functions per circle where
    the points are a grid, else by the model's ufunc of both."""
    if not circles(chosen.ufuncs[(False, geocentric)], chosen.kind == "wmm", geocentric,
                   (date, alt, colat, elong), tuple(main), tuple(rate)):
        chosen.both_ufuncs[geocentric](date, alt, colat, elong, out=tuple(main) + tuple(rate),
                                       casting=casting)
