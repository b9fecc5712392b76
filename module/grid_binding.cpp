// _tellusyn_array._circles: the field of a model on latitude circles
// (model/circle.h), for tellusyn_array._grid.  The arrays come through the
// buffer protocol (any strides, float64 in the machine's byte order), the
// model from one of its ufuncs (the data of its loop); the kernel runs
// with the GIL released, its circles cut into runs shared out between
// threads (pieces.h).
#include "grid_binding.h"

// The layout of NumPy's ufunc object, read here without NumPy's C API,
// whose table is arraymodule.cpp's.
#include <numpy/arrayobject.h>
#include <numpy/ufuncobject.h>

#include <stdlib.h>
#include <string.h>

#include "igrf_circle.h"
#include "pieces.h"
#include "wmm_circle.h"

const char circles_doc[] =
    "_circles(ufunc, wmm, geocentric, date, alt, colat, elong, outputs, threads=1)\n\n"
    "The field of ufunc's model (of the World Magnetic Model's kind if wmm, else an IGRF\n"
    "generation) on k latitude circles: date, alt, colat one-dimensional float64 arrays of\n"
    "k values (one circle each), elong one of m longitudes shared by every circle; outputs\n"
    "eight arrays (k, m) of float64 or None, x, y, z, f of the main field then of the\n"
    "secular variation, the parts given computed, both from one evaluation of the Legendre\n"
    "functions; positions and dates as the model's ufuncs take them, NaN for a date out of\n"
    "its range.  The circles are cut into runs, at least four per thread and of at most\n"
    "65536 points unless a circle holds more, computed on at most threads threads (an\n"
    "integer of at least 1): a Ctrl-C is answered between runs.";

namespace {

// A buffer of float64 values in the machine's byte order, of the dimensions
// given, or NULL (nothing held) with an exception set.
bool take_doubles(PyObject *obj, int ndim, bool writable, const char *what, Py_buffer &view)
{
    const int flags = PyBUF_STRIDES | PyBUF_FORMAT | (writable ? PyBUF_WRITABLE : 0);
    if (PyObject_GetBuffer(obj, &view, flags) != 0)
        return false;
    const char *f = view.format ? view.format : "B";
    if (view.ndim != ndim || view.itemsize != 8 || !(strcmp(f, "d") == 0 || strcmp(f, "=d") == 0)) {
        PyErr_Format(PyExc_TypeError, "_circles: %s must be a %d-dimensional array of float64",
                     what, ndim);
        PyBuffer_Release(&view);
        return false;
    }
    return true;
}

// Runs of circles per thread, at least, so that the threads' shares
// balance; and the most points of a run unless one circle holds
// more, so that a Ctrl-C is answered within a run's time (some 20 ms of
// WMMHR2025's points on one thread).
enum { RUNS_PER_THREAD = 8, RUN_POINTS = 65536 };

// The circles of one call, cut into runs that differ by one circle at most.
struct CircleRuns {
    const void *model;
    bool wmm, geocentric;
    Circles all;
    ptrdiff_t runs;
};

// The count of runs of count circles of the given longitudes each, on the
// given threads (count > 0).
ptrdiff_t runs_of(ptrdiff_t count, ptrdiff_t longitudes, ptrdiff_t threads)
{
    const ptrdiff_t per_run = longitudes < RUN_POINTS ? RUN_POINTS / (longitudes ? longitudes : 1) : 1;
    const ptrdiff_t small = (count + per_run - 1) / per_run;
    const ptrdiff_t balanced = threads <= count / RUNS_PER_THREAD ? threads * RUNS_PER_THREAD : count;
    return small > balanced ? small : balanced;
}

// Run k of the circles: circles count k / runs to count (k + 1) / runs.
bool circle_run(void *context, ptrdiff_t k)
{
    const CircleRuns &r = *static_cast<const CircleRuns *>(context);
    const ptrdiff_t first = r.all.count * k / r.runs, end = r.all.count * (k + 1) / r.runs;
    Circles cs = r.all;
    cs.count = end - first;
    cs.date += first * cs.date_step;
    cs.alt += first * cs.alt_step;
    cs.colat += first * cs.colat_step;
    for (int j = 0; j < CIRCLE_OUTPUTS; ++j)
        if (cs.out[j])
            cs.out[j] += first * cs.row_step[j];
    return r.wmm ? wmm_field_on_circles(*static_cast<const WmmModel *>(r.model), r.geocentric, cs)
                 : igrf_field_on_circles(*static_cast<const Generation *>(r.model), r.geocentric,
                                         cs);
}

}  // namespace

PyObject *circles(PyObject *, PyObject *args)
{
    PyObject *u, *inputs[4], *outputs;
    int wmm, geocentric;
    Py_ssize_t threads = 1;
    if (!PyArg_ParseTuple(args, "OiiOOOOO!|n:_circles", &u, &wmm, &geocentric, &inputs[0], &inputs[1],
                          &inputs[2], &inputs[3], &PyTuple_Type, &outputs, &threads))
        return NULL;
    if (threads < 1) {
        PyErr_SetString(PyExc_ValueError, "_circles: threads must be at least 1");
        return NULL;
    }
    PyUFuncObject *ufunc = reinterpret_cast<PyUFuncObject *>(u);
    if (strcmp(Py_TYPE(u)->tp_name, "numpy.ufunc") != 0 || ufunc->data == NULL
        || !PyCapsule_IsValid(ufunc->obj, "tellusyn model")) {
        PyErr_SetString(PyExc_TypeError, "_circles: ufunc must be a model's ufunc");
        return NULL;
    }
    if (PyTuple_GET_SIZE(outputs) != CIRCLE_OUTPUTS) {
        PyErr_SetString(PyExc_TypeError, "_circles: outputs must be a tuple of eight");
        return NULL;
    }
    static const char *const names[4] = {"date", "alt", "colat", "elong"};
    Py_buffer views[4 + CIRCLE_OUTPUTS];
    int held = 0;
    bool ok = true;
    for (int i = 0; ok && i < 4; ++i)
        if ((ok = take_doubles(inputs[i], 1, false, names[i], views[held])))
            ++held;
    Circles cs;
    memset(&cs, 0, sizeof cs);
    if (ok) {
        cs.count = views[0].shape[0];
        cs.longitudes = views[3].shape[0];
        ok = views[1].shape[0] == cs.count && views[2].shape[0] == cs.count;
        if (!ok)
            PyErr_SetString(PyExc_ValueError, "_circles: date, alt, colat must be of one length");
    }
    for (int k = 0; ok && k < CIRCLE_OUTPUTS; ++k) {
        PyObject *o = PyTuple_GET_ITEM(outputs, k);
        if (o == Py_None)
            continue;
        Py_buffer &v = views[held];
        if (!(ok = take_doubles(o, 2, true, "every output", v)))
            break;
        ++held;
        if (!(ok = v.shape[0] == cs.count && v.shape[1] == cs.longitudes)) {
            PyErr_SetString(PyExc_ValueError, "_circles: every output must be (circles, longitudes)");
            break;
        }
        cs.out[k] = static_cast<char *>(v.buf);
        cs.row_step[k] = v.strides[0];
        cs.column_step[k] = v.strides[1];
    }
    if (ok && (cs.out[0] == NULL) != (cs.out[1] == NULL || cs.out[2] == NULL || cs.out[3] == NULL)) {
        ok = false;
        PyErr_SetString(PyExc_ValueError, "_circles: the main field's four outputs, or none");
    }
    if (ok && (cs.out[4] == NULL) != (cs.out[5] == NULL || cs.out[6] == NULL || cs.out[7] == NULL)) {
        ok = false;
        PyErr_SetString(PyExc_ValueError, "_circles: the secular variation's four outputs, or none");
    }
    if (ok) {
        cs.date = static_cast<const char *>(views[0].buf);
        cs.alt = static_cast<const char *>(views[1].buf);
        cs.colat = static_cast<const char *>(views[2].buf);
        cs.elong = static_cast<const char *>(views[3].buf);
        cs.date_step = views[0].strides[0];
        cs.alt_step = views[1].strides[0];
        cs.colat_step = views[2].strides[0];
        cs.elong_step = views[3].strides[0];
        // the longitudes' sines and cosines once for every run
        const ptrdiff_t angles = circle_angle_count(cs.longitudes);
        double *taken = static_cast<double *>(malloc(sizeof(double) * 2 * (angles ? angles : 1)));
        if (taken) {
            (wmm ? wmm_circle_angles : igrf_circle_angles)(cs, taken, taken + angles);
            cs.sines = taken;
            cs.cosines = taken + angles;
            CircleRuns runs = {ufunc->data[0], wmm != 0, geocentric != 0, cs,
                               cs.count ? runs_of(cs.count, cs.longitudes, threads) : 0};
            const PiecesOutcome outcome = run_pieces(circle_run, &runs, runs.runs, threads);
            ok = outcome == PIECES_DONE;
            if (outcome == PIECES_FAILED)
                PyErr_NoMemory();
            free(taken);
        } else {
            ok = false;
            PyErr_NoMemory();
        }
    }
    for (int i = 0; i < held; ++i)
        PyBuffer_Release(&views[i]);
    if (!ok)
        return NULL;
    Py_RETURN_NONE;
}
