// The functions of _tellusyn_array for tellusyn_array's dipole and poles
// (module/tellusyn_array/_coefficients.py, _poles.py): a model's
// coefficients of degrees 1 and 2 at many dates (model/low_degree.h), and
// its dip poles (model/lines/dip_poles.h).  A model is named by one of its ufuncs
// and its kind; the arrays are float64 (found: uint8), C-contiguous, the
// outputs allocated by the caller.  The work runs with the GIL released.
#include "pycompat.h"

// The ufuncs' struct alone: no call of NumPy's C API is made here.
#define NO_IMPORT_ARRAY
#define NO_IMPORT_UFUNC
#define PY_ARRAY_UNIQUE_SYMBOL tellusyn_low_degree_no_array_api
#define PY_UFUNC_UNIQUE_SYMBOL tellusyn_low_degree_no_ufunc_api
#include <numpy/ndarraytypes.h>
#include <numpy/ufuncobject.h>

#include <string.h>

#include <new>

#include "dip_poles.h"
#include "low_degree.h"
#include "low_degree_binding.h"

namespace {

// The model of one of its ufuncs (a "tellusyn model" capsule's, made by
// arraymodule.cpp, whose loop data is the IGRF generation or the model of
// the World Magnetic Model's kind), of kind "igrf" or "wmm".  False with
// TypeError set where it is not.
bool model_of(PyObject *ufunc, const char *kind, FieldModel &model)
{
    PyUFuncObject *u = reinterpret_cast<PyUFuncObject *>(ufunc);
    const bool igrf = strcmp(kind, "igrf") == 0, wmm = strcmp(kind, "wmm") == 0;
    if (strcmp(Py_TYPE(ufunc)->tp_name, "numpy.ufunc") != 0 || u->obj == NULL
        || !PyCapsule_IsValid(u->obj, "tellusyn model") || u->data == NULL || !(igrf || wmm)) {
        PyErr_SetString(PyExc_TypeError, "a model's ufunc and its kind, 'igrf' or 'wmm', expected");
        return false;
    }
    model.igrf = igrf ? static_cast<const Generation *>(u->data[0]) : NULL;
    model.wmm = wmm ? static_cast<const WmmModel *>(u->data[0]) : NULL;
    return true;
}

// A buffer of count items of format ('d' or 'B'), C-contiguous, writable
// where asked.  False with ValueError set where obj's is not.
bool buffer_of(PyObject *obj, Py_ssize_t count, char format, bool writable, Py_buffer &view,
               const char *what)
{
    const int flags = PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | (writable ? PyBUF_WRITABLE : 0);
    if (PyObject_GetBuffer(obj, &view, flags) != 0)
        return false;
    const Py_ssize_t size = format == 'd' ? (Py_ssize_t)sizeof(double) : 1;
    if (view.itemsize != size || view.format == NULL || view.format[0] != format
        || view.format[1] != '\0' || view.len != count * size) {
        PyBuffer_Release(&view);
        PyErr_Format(PyExc_ValueError, "%s: %ld items of format '%c' expected", what, (long)count,
                     format);
        return false;
    }
    return true;
}

// The buffers of one call, released together.
struct Buffers {
    Py_buffer views[8];
    int taken;

    Buffers() : taken(0) {}
    ~Buffers()
    {
        for (int i = 0; i < taken; ++i)
            PyBuffer_Release(&views[i]);
    }
    // The next buffer (see buffer_of), or NULL with an exception set.
    template <class T>
    T *take(PyObject *obj, Py_ssize_t count, char format, bool writable, const char *what)
    {
        if (!buffer_of(obj, count, format, writable, views[taken], what))
            return NULL;
        return static_cast<T *>(views[taken++].buf);
    }
};

// The count of items of a float64 buffer, or -1 with an exception set.
Py_ssize_t items_of(PyObject *obj)
{
    Py_buffer view;
    if (PyObject_GetBuffer(obj, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0)
        return -1;
    const Py_ssize_t count = view.itemsize ? view.len / view.itemsize : 0;
    PyBuffer_Release(&view);
    return count;
}

}  // namespace

const char low_degree_doc[] =
    "low_degree(ufunc, kind, years, c, rate)\n\n"
    "The coefficients g10, g11, h11, g20, g21, h21, g22, h22 (nT) of the model of ufunc (one\n"
    "of its four; kind 'igrf' or 'wmm') at each of the years, written into c, and their\n"
    "yearly rates (nT/year) into rate (float64, len(years) * 8 each, date by date), as the\n"
    "model's kernels mix them for that date; NaN for a date out of its range.";

PyObject *low_degree_function(PyObject *, PyObject *args)
{
    PyObject *ufunc, *years_obj, *c_obj, *rate_obj;
    const char *kind;
    FieldModel model;
    if (!PyArg_ParseTuple(args, "OsOOO:low_degree", &ufunc, &kind, &years_obj, &c_obj, &rate_obj)
        || !model_of(ufunc, kind, model))
        return NULL;
    const Py_ssize_t n = items_of(years_obj);
    Buffers b;
    const double *years = n < 0 ? NULL : b.take<const double>(years_obj, n, 'd', false, "years");
    double *c = years ? b.take<double>(c_obj, n * LOW_DEGREE_TERMS, 'd', true, "c") : NULL;
    double *rate = c ? b.take<double>(rate_obj, n * LOW_DEGREE_TERMS, 'd', true, "rate") : NULL;
    if (rate == NULL)
        return NULL;
    Py_BEGIN_ALLOW_THREADS
    for (Py_ssize_t k = 0; k < n; ++k) {
        double *ck = c + k * LOW_DEGREE_TERMS, *rk = rate + k * LOW_DEGREE_TERMS;
        if (model.igrf)
            igrf_low_degree(*model.igrf, years[k], ck, rk);
        else
            wmm_low_degree(*model.wmm, years[k], ck, rk);
    }
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

const char dip_poles_doc[] =
    "dip_poles(ufunc, kind, years, height, sigma, iterations, lat, lon, dlat, dlon, found)\n\n"
    "The dip pole of sign sigma (1.0 north, -1.0 south) of the model of ufunc (kind 'igrf' or\n"
    "'wmm') at each of the years, height km above WGS84, by Newton's method of at most\n"
    "iterations steps at each block's nodes, interpolated in the date (model/lines/dip_poles.h):\n"
    "its geodetic latitude and longitude (degrees) and their yearly rates written into lat,\n"
    "lon, dlat, dlon (float64), and found (uint8) 0 where it was not found (NaN there).\n"
    "Returns the count of points at which the model's field was evaluated.";

PyObject *dip_poles_function(PyObject *, PyObject *args)
{
    PyObject *ufunc, *obj[6];
    const char *kind;
    double height, sigma;
    int iterations;
    FieldModel model;
    if (!PyArg_ParseTuple(args, "OsOddiOOOOO:dip_poles", &ufunc, &kind, &obj[0], &height, &sigma,
                          &iterations, &obj[1], &obj[2], &obj[3], &obj[4], &obj[5])
        || !model_of(ufunc, kind, model))
        return NULL;
    static const char *const what[6] = {"years", "lat", "lon", "dlat", "dlon", "found"};
    const Py_ssize_t n = items_of(obj[0]);
    if (n < 0)
        return NULL;
    Buffers b;
    void *v[6];
    for (int i = 0; i < 6; ++i) {
        v[i] = i == 5 ? (void *)b.take<unsigned char>(obj[i], n, 'B', true, what[i])
                      : (void *)b.take<double>(obj[i], n, 'd', i >= 1, what[i]);
        if (v[i] == NULL)
            return NULL;
    }
    bool ok = true;
    ptrdiff_t evaluated = 0;
    Py_BEGIN_ALLOW_THREADS
    try {
        evaluated = dip_poles(model, n, static_cast<const double *>(v[0]), height, sigma,
                              iterations, static_cast<double *>(v[1]), static_cast<double *>(v[2]),
                              static_cast<double *>(v[3]), static_cast<double *>(v[4]),
                              static_cast<unsigned char *>(v[5]));
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    Py_END_ALLOW_THREADS
    if (!ok)
        return PyErr_NoMemory();
    return PyLong_FromSsize_t(evaluated);
}
