// _tellusyn_array.derive_elements, the ufunc of the elements derived from
// the main field and its secular variation (model/elements.h), and
// _tellusyn_array.grid_variation, GV alone, for tellusyn_array._elements.
// Ufuncs, so that NumPy carries the pieces' broadcast shapes and strides
// (latitude and longitude often repeat along an axis, a stride of 0) and
// runs the loops with the GIL released.
#include "pycompat.h"

#include <numpy/ndarraytypes.h>
#include <numpy/ufuncobject.h>

#include "elements.h"

static_assert(sizeof(npy_intp) == sizeof(ptrdiff_t), "NumPy's loop counts are ptrdiff_t's");

namespace {

void derive_loop(char **args, npy_intp const *dimensions, npy_intp const *steps, void *)
{
    derive_elements(dimensions[0], args, steps);
}

void grid_variation_loop(char **args, npy_intp const *dimensions, npy_intp const *steps, void *)
{
    grid_variation_points(dimensions[0], args, steps);
}

enum { OPERANDS = ELEMENTS_INPUTS + ELEMENTS_OUTPUTS };

// NumPy's loop type; its pointer arguments lost their const in NumPy 2's
// headers only, the calling convention is the same.
PyUFuncGenericFunction derive_loops[1] = {reinterpret_cast<PyUFuncGenericFunction>(derive_loop)};
void *derive_data[1] = {NULL};
char derive_types[OPERANDS];
PyUFuncGenericFunction grid_variation_loops[1] = {
    reinterpret_cast<PyUFuncGenericFunction>(grid_variation_loop)};
void *grid_variation_data[1] = {NULL};
char grid_variation_types[GRID_VARIATION_OPERANDS];

const char derive_doc[] =
    "h, i, d, dh, df, di, dd, gv = derive_elements(x, y, z, f, dx, dy, dz, lat, lon, degrees,\n"
    "grid_latitude, turn, rounding)\n\n"
    "H, I, D, dH, dF, dI, dD and GV from the main field x, y, z, f (nT), its secular\n"
    "variation dx, dy, dz (nT/year), the latitude and east longitude (degrees), and the\n"
    "constants of tellusyn_array._elements (degrees per radian, the grid variation's\n"
    "latitude and turn, and 1.5 * 2**52), in the order of operations its docstring writes;\n"
    "float64 throughout.";

const char grid_variation_doc[] =
    "gv = grid_variation(d, lat, lon, grid_latitude, turn, rounding)\n\n"
    "GV alone, as derive_elements makes it from the declination d (degrees).";

// Sets the module's name to a new ufunc of float64 operands; false with an
// exception set on failure.
bool add_ufunc(PyObject *module, PyUFuncGenericFunction *loops, void **data, char *types,
               int inputs, int outputs, const char *name, const char *doc)
{
    for (int k = 0; k < inputs + outputs; ++k)
        types[k] = NPY_DOUBLE;
    PyObject *ufunc =
        PyUFunc_FromFuncAndData(loops, data, types, 1, inputs, outputs, PyUFunc_None, name, doc, 0);
    if (ufunc == NULL)
        return false;
    const int ok = PyDict_SetItemString(PyModule_GetDict(module), name, ufunc) == 0;
    Py_DECREF(ufunc);
    return ok;
}

}  // namespace

// Adds derive_elements and grid_variation to the module.  Returns 0 with an
// exception set on failure.
int add_elements_ufunc(PyObject *module)
{
    return _import_umath() == 0  // this file's own pointer to NumPy's ufunc API
           && add_ufunc(module, derive_loops, derive_data, derive_types, ELEMENTS_INPUTS,
                        ELEMENTS_OUTPUTS, "derive_elements", derive_doc)
           && add_ufunc(module, grid_variation_loops, grid_variation_data, grid_variation_types,
                        GRID_VARIATION_OPERANDS - 1, 1, "grid_variation", grid_variation_doc);
}
