/* benchfloor: built only for the benchmark.
 *
 * call(isv, date, itype, alt, colat, elong) parses the same six arguments
 * with the same keyword parser as tellusyn.igrf12syn, converts them, and
 * returns a 4-tuple of floats: the least any wrapper of the routine costs.
 *
 * native_ns(address, points, rounds) times the native routine at an address
 * (an int) on a list of argument tuples, in ns per call (best round), so
 * that the benchmark can subtract it from the cost of a Python call.
 *
 * Built for the interpreter the benchmark runs on, 2.7 or 3.x, with the
 * module's own compatibility layer.
 */
#include "pycompat.h"

#include <stdint.h>
#include <time.h>

typedef void (*igrf12syn_routine)(const int32_t *, const double *, const int32_t *, const double *,
                                  const double *, const double *, double *, double *, double *,
                                  double *);

static char *kwlist[] = {
    const_cast<char *>("isv"),
    const_cast<char *>("date"),
    const_cast<char *>("itype"),
    const_cast<char *>("alt"),
    const_cast<char *>("colat"),
    const_cast<char *>("elong"),
    NULL,
};

static PyObject *floor_call(PyObject *self, PyObject *args, PyObject *kwds)
{
    PyObject *o[6];
    double date, alt, colat, elong;
    long isv, itype;
    (void)self;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOOOOO:benchfloor.call", kwlist, &o[0], &o[1],
                                     &o[2], &o[3], &o[4], &o[5]))
        return NULL;
    isv = compat_as_long(o[0]);
    date = PyFloat_AsDouble(o[1]);
    itype = compat_as_long(o[2]);
    alt = PyFloat_AsDouble(o[3]);
    colat = PyFloat_AsDouble(o[4]);
    elong = PyFloat_AsDouble(o[5]);
    if (PyErr_Occurred())
        return NULL;
    return Py_BuildValue("dddd", date + isv, alt + itype, colat, elong);
}

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
}

static PyObject *floor_native_ns(PyObject *self, PyObject *args)
{
    PyObject *points;
    unsigned long long address;
    int rounds, round;
    Py_ssize_t i, n;
    double best = 1e30;
    volatile double sink = 0.0; /* keeps the results alive */
    igrf12syn_routine routine;
    // clang-format off
    struct { int32_t isv, itype; double date, alt, colat, elong; } *p;
    // clang-format on
    (void)self;
    if (!PyArg_ParseTuple(args, "KO!i:native_ns", &address, &PyList_Type, &points, &rounds))
        return NULL;
    routine = reinterpret_cast<igrf12syn_routine>(static_cast<uintptr_t>(address));
    n = PyList_GET_SIZE(points);
    p = static_cast<decltype(p)>(PyMem_Malloc(n * sizeof *p + 1));
    if (p == NULL)
        return PyErr_NoMemory();
    for (i = 0; i < n; ++i) {
        if (!PyArg_ParseTuple(PyList_GET_ITEM(points, i), "ididdd", &p[i].isv, &p[i].date,
                              &p[i].itype, &p[i].alt, &p[i].colat, &p[i].elong)) {
            PyMem_Free(p);
            return NULL;
        }
    }
    for (round = 0; round < rounds; ++round) {
        double start = now(), x, y, z, f, ns;
        for (i = 0; i < n; ++i) {
            routine(&p[i].isv, &p[i].date, &p[i].itype, &p[i].alt, &p[i].colat, &p[i].elong, &x, &y,
                    &z, &f);
            sink += f;
        }
        ns = (now() - start) * 1e9 / (n ? n : 1);
        best = ns < best ? ns : best;
    }
    PyMem_Free(p);
    return PyFloat_FromDouble(best);
}

static PyMethodDef floor_methods[] = {
    {"call", (PyCFunction)floor_call, METH_VARARGS | METH_KEYWORDS, NULL},
    {"native_ns", floor_native_ns, METH_VARARGS, NULL},
    {NULL, NULL, 0, NULL},
};

COMPAT_MODULE_INIT(benchfloor)
{
    PyObject *m = compat_module_create("benchfloor", floor_methods);
    COMPAT_MODULE_RETURN(m);
}
