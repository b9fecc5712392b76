// _tellusyn_array.derive_elements, the ufunc of the elements derived from
// the main field and its secular variation (model/elements.h),
// _tellusyn_array.grid_variation, GV alone, and
// _tellusyn_array.elements_ufunc, which makes of a model's ufunc of both
// the ufunc of all fifteen elements in one pass, for
// tellusyn_array._elements.  Ufuncs, so that NumPy carries the pieces'
// broadcast shapes and strides (latitude and longitude often repeat along
// an axis, a stride of 0) and runs the loops with the GIL released.
#include "pycompat.h"

#include <numpy/ndarraytypes.h>
#include <numpy/ufuncobject.h>

#include <string.h>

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

// What a ufunc of elements_ufunc holds, alive as long as it is (its obj, a
// capsule): the model's ufunc of both, its loop and data, the
// derivation's constants, and the new ufunc's loop, types and name (NumPy
// keeps pointers to them).
struct ElementsOfModel {
    PyObject *both;
    PyUFuncGenericFunction both_loop;
    void *both_data;
    double constants[4];
    PyUFuncGenericFunction loops[1];
    void *data[1];
    char types[POINTS_INPUTS + ELEMENTS_OF_POINTS];
    char name[1];  // as long as the name given
};

void elements_of_points_loop(char **args, npy_intp const *dimensions, npy_intp const *steps,
                             void *data)
{
    const ElementsOfModel *e = static_cast<const ElementsOfModel *>(data);
    elements_at_points(reinterpret_cast<BothKernelLoop *>(e->both_loop), e->both_data, e->constants,
                       dimensions[0], args, steps);
}

const char capsule_name[] = "tellusyn elements of a model";

void release_elements_of_model(PyObject *capsule)
{
    ElementsOfModel *e =
        static_cast<ElementsOfModel *>(PyCapsule_GetPointer(capsule, capsule_name));
    Py_XDECREF(e->both);
    PyMem_Free(e);
}

const char elements_of_points_doc[] =
    "X, Y, Z, H, F, I, D, dX, dY, dZ, dH, dF, dI, dD, GV = ufunc(date, alt, colat, elong, lat)\n\n"
    "The fifteen elements of a model in one pass, from its ufunc of both (whose inputs are\n"
    "the first four) and the latitude lat, as _tellusyn_array.derive_elements derives them.";

const char elements_ufunc_doc[] =
    "ufunc = elements_ufunc(both, degrees, grid_latitude, turn, rounding, name)\n\n"
    "The ufunc (date, alt, colat, elong, lat) -> X, Y, Z, H, F, I, D, dX, dY, dZ, dH, dF, dI,\n"
    "dD, GV of a model's ufunc of both (<model>_both_geodetic or _geocentric: one float64\n"
    "loop, 4 inputs, 8 outputs): its main field and secular variation, a block of points\n"
    "at a time, then derive_elements on the block with these constants, to the bits of\n"
    "the two apart.";

PyObject *elements_ufunc(PyObject *, PyObject *args)
{
    PyObject *both;
    double constants[4];
    const char *name;
    if (!PyArg_ParseTuple(args, "O!dddds:elements_ufunc", &PyUFunc_Type, &both, &constants[0],
                          &constants[1], &constants[2], &constants[3], &name))
        return NULL;
    const PyUFuncObject *u = reinterpret_cast<const PyUFuncObject *>(both);
    bool doubles = u->ntypes == 1 && u->nin == 4 && u->nout == 8 && u->functions != NULL;
    for (int k = 0; doubles && k < 12; ++k)
        doubles = u->types[k] == NPY_DOUBLE;
    if (!doubles) {
        PyErr_Format(PyExc_ValueError,
                     "elements_ufunc: %s is no ufunc of both (one float64 loop, "
                     "4 inputs, 8 outputs)",
                     u->name ? u->name : "the ufunc");
        return NULL;
    }
    const size_t length = strlen(name);
    ElementsOfModel *e =
        static_cast<ElementsOfModel *>(PyMem_Malloc(sizeof(ElementsOfModel) + length));
    if (e == NULL)
        return PyErr_NoMemory();
    memcpy(e->name, name, length + 1);
    Py_INCREF(both);
    e->both = both;
    e->both_loop = u->functions[0];
    e->both_data = u->data[0];
    for (int k = 0; k < 4; ++k)
        e->constants[k] = constants[k];
    e->loops[0] = reinterpret_cast<PyUFuncGenericFunction>(elements_of_points_loop);
    e->data[0] = e;
    for (int k = 0; k < POINTS_INPUTS + ELEMENTS_OF_POINTS; ++k)
        e->types[k] = NPY_DOUBLE;
    PyObject *capsule = PyCapsule_New(e, capsule_name, release_elements_of_model);
    if (capsule == NULL) {
        Py_DECREF(both);
        PyMem_Free(e);
        return NULL;
    }
    PyObject *ufunc =
        PyUFunc_FromFuncAndData(e->loops, e->data, e->types, 1, POINTS_INPUTS, ELEMENTS_OF_POINTS,
                                PyUFunc_None, e->name, elements_of_points_doc, 0);
    if (ufunc == NULL) {
        Py_DECREF(capsule);
        return NULL;
    }
    reinterpret_cast<PyUFuncObject *>(ufunc)->obj = capsule;
    return ufunc;
}

PyMethodDef elements_ufunc_method = {"elements_ufunc", elements_ufunc, METH_VARARGS,
                                     elements_ufunc_doc};

// Sets the module's function of the method; false with an exception set on
// failure.
bool add_function(PyObject *module, PyMethodDef *method)
{
    PyObject *function = PyCFunction_New(method, NULL);
    if (function == NULL)
        return false;
    const int ok = PyDict_SetItemString(PyModule_GetDict(module), method->ml_name, function) == 0;
    Py_DECREF(function);
    return ok;
}

}  // namespace

// Adds derive_elements, grid_variation and elements_ufunc to the module.  Returns 0 with an
// exception set on failure.
int add_elements_ufunc(PyObject *module)
{
    return _import_umath() == 0  // this file's own pointer to NumPy's ufunc API
           && add_ufunc(module, derive_loops, derive_data, derive_types, ELEMENTS_INPUTS,
                        ELEMENTS_OUTPUTS, "derive_elements", derive_doc)
           && add_ufunc(module, grid_variation_loops, grid_variation_data, grid_variation_types,
                        GRID_VARIATION_OPERANDS - 1, 1, "grid_variation", grid_variation_doc)
           && add_function(module, &elements_ufunc_method);
}
