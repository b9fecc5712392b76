// _tellusyn_array: the NumPy ufuncs behind tellusyn_array (module/
// tellusyn_array.py), for CPython 2.7 and 3.8 or later.
//
// One ufunc per generation, mode and kind of position, named
// <generation>_<main|sv>_<geodetic|geocentric> (igrf14_main_geodetic, ...):
// (date, alt, colat, elong) -> (x, y, z, f), float64 in and out, each
// element the field the generation's native routine gives for the same six
// values, or NaN for a date outside the generation's range or not a number.
// NumPy brings broadcasting, casting, out= and the loop over the elements,
// with the GIL released; the model's kernel takes one point per vector lane
// (model/points.h).  The module also holds, in "models", each generation's
// dates: (first accepted, last accepted, last before the extrapolation
// warning), so that the Python layer checks them against the model's own.
#include "pycompat.h"

#include <numpy/arrayobject.h>
#include <numpy/ufuncobject.h>

#include "generations.h"
#include "points.h"

// The inner loop of one ufunc: n points, args and steps as NumPy gives them
// (the four inputs, then the four outputs).
template <const Generation &G, bool SV, bool GEOCENTRIC>
static void
field_loop(char **args, npy_intp const *dimensions, npy_intp const *steps, void *)
{
    field_at_points(G, SV, GEOCENTRIC, dimensions[0], args, steps);
}

// NumPy's loop type; its pointer arguments lost their const in NumPy 2's
// headers only, the calling convention is the same.
template <const Generation &G, bool SV, bool GEOCENTRIC>
static PyUFuncGenericFunction
loop()
{
    return reinterpret_cast<PyUFuncGenericFunction>(&field_loop<G, SV, GEOCENTRIC>);
}

struct Ufunc {
    const char *name;
    PyUFuncGenericFunction loop[1];
    const char *doc;
    void *data[1];  // the loop's data: none, but NumPy 1.16 reads the array
};

// The ufuncs, in the order the Python layer names them.
static Ufunc ufuncs[] = {
#define UFUNCS(G, name)                                                                           \
    {name "_main_geodetic", {loop<G, false, false>()},                                            \
     "x, y, z, f = " name "_main_geodetic(date, alt, colat, elong)\n\n"                          \
     "The main field (nT) at geodetic points: date a decimal year, alt the height above\n"      \
     "the WGS84 spheroid (km), colat the geodetic colatitude and elong the east longitude\n"     \
     "(degrees); x north, y east, z down with respect to the spheroid's normal.  NaN for a\n"   \
     "date out of the model's range.", {NULL}},                                                 \
    {name "_main_geocentric", {loop<G, false, true>()},                                           \
     "x, y, z, f = " name "_main_geocentric(date, alt, colat, elong)\n\n"                        \
     "The main field (nT) at geocentric points: date a decimal year, alt the distance from\n"   \
     "the Earth's centre (km), colat the geocentric colatitude and elong the east longitude\n"  \
     "(degrees); x north, y east, z down with respect to the radial direction.  NaN for a\n"    \
     "date out of the model's range.", {NULL}},                                                 \
    {name "_sv_geodetic", {loop<G, true, false>()},                                               \
     "x, y, z, f = " name "_sv_geodetic(date, alt, colat, elong)\n\n"                            \
     "The secular variation (nT/year) at geodetic points, as " name "_main_geodetic gives\n"    \
     "the main field.", {NULL}},                                                                \
    {name "_sv_geocentric", {loop<G, true, true>()},                                              \
     "x, y, z, f = " name "_sv_geocentric(date, alt, colat, elong)\n\n"                          \
     "The secular variation (nT/year) at geocentric points, as " name "_main_geocentric\n"      \
     "gives the main field.", {NULL}}
    UFUNCS(IGRF12, "igrf12"),
    UFUNCS(IGRF13, "igrf13"),
    UFUNCS(IGRF14, "igrf14"),
#undef UFUNCS
};

// The generations by name, for "models".
static const struct {
    const char *name;
    const Generation *g;
} generations[] = {{"igrf12", &IGRF12}, {"igrf13", &IGRF13}, {"igrf14", &IGRF14}};

// Four float64 inputs, four float64 outputs.
static char types[8] = {NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE,
                        NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE};

static PyMethodDef no_methods[] = {{NULL, NULL, 0, NULL}};

static const char module_doc[] =
    "The NumPy ufuncs of tellusyn_array: one per generation, mode and kind of position.";

// Sets d[name] = value, taking the reference to value.  Returns 0 with an
// exception set on failure.
static int
set_item(PyObject *d, const char *name, PyObject *value)
{
    const int ok = value != NULL && PyDict_SetItemString(d, name, value) == 0;
    Py_XDECREF(value);
    return ok;
}

// NumPy's C API, its array and its ufunc tables, for the module.  Returns 0
// with an ImportError set where this NumPy cannot serve the module: NumPy
// reports a C API older than the one the module was built for, or a
// package that is not NumPy's, with a RuntimeError or an AttributeError,
// raised here as the ImportError an unusable dependency gives, with
// NumPy's words.
static int
import_numpy_api(void)
{
    static const char failed[] = "_tellusyn_array: NumPy's C API failed to import";
    if (_import_array() == 0 && _import_umath() == 0)
        return 1;
    if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_ImportError, failed);
    } else if (!PyErr_ExceptionMatches(PyExc_ImportError)) {
        PyObject *reported = compat_take_exception();
        PyObject *text = PyObject_Str(reported);
        const char *chars = text != NULL ? compat_text_chars(text) : NULL;
        if (chars != NULL) {
            PyErr_Format(PyExc_ImportError, "%s: %s", failed, chars);
        } else {
            PyErr_Clear();
            PyErr_SetString(PyExc_ImportError, failed);
        }
        Py_XDECREF(text);
        Py_DECREF(reported);
    }
    return 0;
}

// Fills the new module m.  Returns 0 with an exception set on failure.
static int
init_module(PyObject *m)
{
    if (!import_numpy_api())
        return 0;
    PyObject *d = PyModule_GetDict(m);  // borrowed
    if (!set_item(d, "__doc__", compat_text(module_doc)))
        return 0;
    for (size_t i = 0; i < sizeof ufuncs / sizeof ufuncs[0]; ++i) {
        Ufunc &u = ufuncs[i];
        if (!set_item(d, u.name, PyUFunc_FromFuncAndData(u.loop, u.data, types, 1, 4, 4, PyUFunc_None,
                                                         u.name, u.doc, 0)))
            return 0;
    }
    PyObject *models = PyDict_New();
    if (!set_item(d, "models", models))
        return 0;
    for (size_t i = 0; i < sizeof generations / sizeof generations[0]; ++i) {
        const Generation &g = *generations[i].g;
        if (!set_item(models, generations[i].name,
                      Py_BuildValue("(ddd)", g.low_date, g.high_date, g.warn_date)))
            return 0;
    }
    return 1;
}

COMPAT_MODULE_INIT(_tellusyn_array)
{
    PyObject *m = compat_module_create("_tellusyn_array", no_methods);
    if (m != NULL && !init_module(m)) {
        compat_module_discard(m);
        m = NULL;
    }
    COMPAT_MODULE_RETURN(m);
}
