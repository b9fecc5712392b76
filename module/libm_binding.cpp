// _tellusyn_array.libm_sin, libm_cos, libm_asin, libm_acos, libm_atan2 and
// libm_hypot: the C library's sin, cos, asin, acos, atan2 and hypot as
// ufuncs, float64 in and out, one call per element, for
// tellusyn_array._libm.
//
// The elementary functions of every result the package computes in Python
// are the C library's, as the compiled model's are (model/elements.cpp,
// model/lines/): NumPy's own float64 loops for some of them are SIMD code
// chosen by the processor (docs/architecture.md, "The elementary
// functions"), whose last bits differ from the C library's.  Each loop here
// calls the C function once per element, nothing else: no vector variant of
// it can be called instead, since the C library's headers declare those only
// under -ffast-math (which setup.py refuses), and floating_point.h turns
// contraction off.  NumPy brings broadcasting, casting, out= and the loop
// over the elements, with the GIL released.
#include "floating_point.h"

#include "pycompat.h"

#include <numpy/ndarraytypes.h>
#include <numpy/ufuncobject.h>

#include <math.h>

namespace {

template <double (*F)(double)>
void unary_loop(char **args, npy_intp const *dimensions, npy_intp const *steps, void *)
{
    const char *in = args[0];
    char *out = args[1];
    for (npy_intp k = 0; k < dimensions[0]; ++k, in += steps[0], out += steps[1])
        *reinterpret_cast<double *>(out) = F(*reinterpret_cast<const double *>(in));
}

template <double (*F)(double, double)>
void binary_loop(char **args, npy_intp const *dimensions, npy_intp const *steps, void *)
{
    const char *a = args[0], *b = args[1];
    char *out = args[2];
    for (npy_intp k = 0; k < dimensions[0]; ++k, a += steps[0], b += steps[1], out += steps[2])
        *reinterpret_cast<double *>(out) =
            F(*reinterpret_cast<const double *>(a), *reinterpret_cast<const double *>(b));
}

// The C library's functions by name (the global ones of <math.h>, which
// C++'s overloads of the same names would make ambiguous as template
// arguments).
double c_sin(double x) { return sin(x); }
double c_cos(double x) { return cos(x); }
double c_asin(double x) { return asin(x); }
double c_acos(double x) { return acos(x); }
double c_atan2(double y, double x) { return atan2(y, x); }
double c_hypot(double x, double y) { return hypot(x, y); }

struct LibmUfunc {
    const char *name;
    int inputs;
    // NumPy's loop type; its pointer arguments lost their const in NumPy
    // 2's headers only, the calling convention is the same.
    PyUFuncGenericFunction loops[1];
    const char *doc;
};

LibmUfunc ufuncs[] = {
    {"libm_sin",
     1,
     {reinterpret_cast<PyUFuncGenericFunction>(unary_loop<c_sin>)},
     "y = libm_sin(x)\n\nThe C library's sin of x (radians), element by element; float64."},
    {"libm_cos",
     1,
     {reinterpret_cast<PyUFuncGenericFunction>(unary_loop<c_cos>)},
     "y = libm_cos(x)\n\nThe C library's cos of x (radians), element by element; float64."},
    {"libm_asin",
     1,
     {reinterpret_cast<PyUFuncGenericFunction>(unary_loop<c_asin>)},
     "a = libm_asin(x)\n\nThe C library's asin of x, radians in [-pi/2, pi/2], element by "
     "element; float64."},
    {"libm_acos",
     1,
     {reinterpret_cast<PyUFuncGenericFunction>(unary_loop<c_acos>)},
     "a = libm_acos(x)\n\nThe C library's acos of x, radians in [0, pi], element by element; "
     "float64."},
    {"libm_atan2",
     2,
     {reinterpret_cast<PyUFuncGenericFunction>(binary_loop<c_atan2>)},
     "a = libm_atan2(y, x)\n\nThe C library's atan2 of y and x, radians in [-pi, pi], element "
     "by element; float64."},
    {"libm_hypot",
     2,
     {reinterpret_cast<PyUFuncGenericFunction>(binary_loop<c_hypot>)},
     "h = libm_hypot(x, y)\n\nThe C library's hypot, sqrt(x^2 + y^2) without overflow, element "
     "by element; float64."},
};

void *no_data[1] = {NULL};
const char unary_types[2] = {NPY_DOUBLE, NPY_DOUBLE};
const char binary_types[3] = {NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE};

}  // namespace

// Adds the ufuncs of the C library's functions to the module.  Returns 0
// with an exception set on failure.
int add_libm_ufuncs(PyObject *module)
{
    if (_import_umath() != 0)  // this file's own pointer to NumPy's ufunc API
        return 0;
    for (LibmUfunc &u : ufuncs) {
        PyObject *ufunc = PyUFunc_FromFuncAndData(
            u.loops, no_data, const_cast<char *>(u.inputs == 1 ? unary_types : binary_types), 1,
            u.inputs, 1, PyUFunc_None, u.name, u.doc, 0);
        if (ufunc == NULL)
            return 0;
        const int ok = PyDict_SetItemString(PyModule_GetDict(module), u.name, ufunc) == 0;
        Py_DECREF(ufunc);
        if (!ok)
            return 0;
    }
    return 1;
}
