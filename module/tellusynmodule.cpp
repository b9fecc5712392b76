// tellusyn: the CPython 2.7 module around the IGRF-12 field synthesis.
//
// The module holds one routine object, igrf12syn, made by NumPy's f2py
// runtime (fortranobject.c) from the routine definition table below.  Calling
// it runs call_igrf12syn with the native address of igrf12syn_: the six
// arguments are converted to two 32-bit ints and four doubles, the routine
// fills four result cells, and they come back as the tuple (x, y, z, f).
#include <Python.h>

#include "fortranobject.h"
#include "igrf12.h"

typedef void (*igrf12syn_routine)(const int32_t *, const double *, const int32_t *,
                                  const double *, const double *, const double *,
                                  double *, double *, double *, double *);

// tellusyn.error: raised by a converter when its failure left no exception
// of the host's pending.  Not entered into the module namespace.
static PyObject *tellusyn_error;

// A conversion failed: raise message with the type of the pending
// exception, or tellusyn.error if none is pending.  Returns 0.
static int
conversion_failed(const char *message)
{
    PyObject *type = PyErr_Occurred();
    if (type == NULL)
        type = tellusyn_error;
    Py_INCREF(type);  // PyErr_SetString releases the pending type
    PyErr_SetString(type, message);
    Py_DECREF(type);
    return 0;
}

// What a converter tries when the number protocol refused obj: the real
// part of a complex, item 0 of a sequence other than a string, else nothing
// (NULL, with the refusal still pending).  Returns a new reference.
static PyObject *
fallback_item(PyObject *obj)
{
    if (PyComplex_Check(obj))
        return PyObject_GetAttrString(obj, "real");
    if (PyString_Check(obj) || PyUnicode_Check(obj))
        return NULL;
    if (PySequence_Check(obj))
        return PySequence_GetItem(obj, 0);
    return NULL;
}

// The host's own conversions: obj as a double (a float's own value, else
// float(obj)) and obj as a 32-bit int (an int's own value, else int(obj):
// floats truncate, and an int or long of any size keeps its low 32 bits).
// Each returns 1, or 0 with the host's exception pending.
static int
double_of(double *v, PyObject *obj)
{
    if (PyFloat_Check(obj)) {
        *v = PyFloat_AS_DOUBLE(obj);
        return 1;
    }
    PyObject *tmp = PyNumber_Float(obj);
    if (tmp == NULL)
        return 0;
    *v = PyFloat_AS_DOUBLE(tmp);
    Py_DECREF(tmp);
    return 1;
}

// The low 32 bits of an integer, as a signed 32-bit int.
static int32_t
low_32_bits(unsigned long long bits)
{
    const long long low = (long long)(bits & 0xffffffffULL);
    return (int32_t)(low >= 0x80000000LL ? low - 0x100000000LL : low);
}

static int
int_of(int32_t *v, PyObject *obj)
{
    if (PyInt_Check(obj)) {
        *v = low_32_bits((unsigned long)PyInt_AS_LONG(obj));
        return 1;
    }
    PyObject *tmp = PyNumber_Int(obj);
    if (tmp == NULL)
        return 0;
    // int(obj) is an int or a long; a long's low bits are exact at any size.
    *v = low_32_bits(PyInt_Check(tmp) ? (unsigned long)PyInt_AS_LONG(tmp)
                                      : PyLong_AsUnsignedLongLongMask(tmp));
    Py_DECREF(tmp);
    return 1;
}

// A converter: the host's conversion of obj, else that of its fallback item,
// recursively.  On failure raises message and returns 0.  Nested items are
// followed only as deep as the host's recursion limit, so a list that
// contains itself fails instead of exhausting the C stack.
template <class T, int (*own)(T *, PyObject *)>
static int
from_pyobj(T *v, PyObject *obj, const char *message)
{
    if (own(v, obj))
        return 1;
    PyObject *tmp = fallback_item(obj);
    if (tmp != NULL) {
        PyErr_Clear();
        int ok = 0;
        if (Py_EnterRecursiveCall(" while converting an argument of tellusyn.igrf12syn") == 0) {
            ok = from_pyobj<T, own>(v, tmp, message);
            Py_LeaveRecursiveCall();
        }
        Py_DECREF(tmp);
        if (ok)
            return 1;
    }
    return conversion_failed(message);
}

static int
double_from_pyobj(double *v, PyObject *obj, const char *message)
{
    return from_pyobj<double, double_of>(v, obj, message);
}

static int
int_from_pyobj(int32_t *v, PyObject *obj, const char *message)
{
    return from_pyobj<int32_t, int_of>(v, obj, message);
}

static char *igrf12syn_kwlist[] = {
    const_cast<char *>("isv"), const_cast<char *>("date"), const_cast<char *>("itype"),
    const_cast<char *>("alt"), const_cast<char *>("colat"), const_cast<char *>("elong"),
    NULL,
};

// The wrapper of the routine object: parse, convert (itype, elong, alt, date,
// colat, isv, stopping at the first failure), call, return (x, y, z, f).
static PyObject *
call_igrf12syn(PyObject *self, PyObject *args, PyObject *kwds, void *routine)
{
    (void)self;
    PyObject *isv_obj, *date_obj, *itype_obj, *alt_obj, *colat_obj, *elong_obj;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOOOOO:tellusyn.igrf12syn", igrf12syn_kwlist,
                                     &isv_obj, &date_obj, &itype_obj,
                                     &alt_obj, &colat_obj, &elong_obj))
        return NULL;

    int32_t isv, itype;
    double date, alt, colat, elong;
    if (!int_from_pyobj(&itype, itype_obj,
            "tellusyn.igrf12syn() 3rd argument (itype) can't be converted to int")
        || !double_from_pyobj(&elong, elong_obj,
            "tellusyn.igrf12syn() 6th argument (elong) can't be converted to double")
        || !double_from_pyobj(&alt, alt_obj,
            "tellusyn.igrf12syn() 4th argument (alt) can't be converted to double")
        || !double_from_pyobj(&date, date_obj,
            "tellusyn.igrf12syn() 2nd argument (date) can't be converted to double")
        || !double_from_pyobj(&colat, colat_obj,
            "tellusyn.igrf12syn() 5th argument (colat) can't be converted to double")
        || !int_from_pyobj(&isv, isv_obj,
            "tellusyn.igrf12syn() 1st argument (isv) can't be converted to int"))
        return NULL;

    double x, y, z, f;
    reinterpret_cast<igrf12syn_routine>(routine)(&isv, &date, &itype, &alt, &colat, &elong,
                                                 &x, &y, &z, &f);
    if (PyErr_Occurred())
        return NULL;
    return Py_BuildValue("dddd", x, y, z, f);
}

static char igrf12syn_doc[] =
    "x,y,z,f = igrf12syn(isv,date,itype,alt,colat,elong)\n\n"
    "Wrapper for ``igrf12syn``.\n\n"
    "Parameters\n----------\n"
    "isv : input int\ndate : input float\nitype : input int\n"
    "alt : input float\ncolat : input float\nelong : input float\n\n"
    "Returns\n-------\n"
    "x : float\ny : float\nz : float\nf : float";

// The routine definition table: one routine (rank -1), closed by a null name.
static FortranDataDef routine_defs[] = {
    {const_cast<char *>("igrf12syn"), -1, {{-1}}, 0,
     reinterpret_cast<char *>(&igrf12syn_),
     reinterpret_cast<f2py_init_func>(&call_igrf12syn), igrf12syn_doc},
    {NULL, 0, {{0}}, 0, NULL, NULL, NULL},
};

// The routine objects, one for each entry of routine_defs, held here so that
// they live until the process ends.  They must: fortranobject.c allocates
// them with PyObject_New but its deallocator frees them with PyMem_Del, so a
// routine object whose last reference went would corrupt the heap.
static PyObject *routine_objects[sizeof routine_defs / sizeof routine_defs[0] - 1];

static PyMethodDef no_methods[] = {
    {NULL, NULL, 0, NULL},
};

static const char module_doc[] =
    "This module 'tellusyn' is auto-generated with f2py (version:2).\n"
    "Functions:\n"
    "  x,y,z,f = igrf12syn(isv,date,itype,alt,colat,elong)\n"
    ".";

static const char module_version[] = "$Revision: $";

// Sets d[name] to the string value.  Returns 0 on failure.
static int
set_string(PyObject *d, const char *name, const char *value)
{
    PyObject *s = PyString_FromString(value);
    if (s == NULL)
        return 0;
    const int status = PyDict_SetItemString(d, name, s);
    Py_DECREF(s);
    return status == 0;
}

PyMODINIT_FUNC
inittellusyn(void)
{
    PyObject *m = Py_InitModule4("tellusyn", no_methods, NULL, NULL, PYTHON_API_VERSION);
    if (m == NULL)
        return;
    Py_TYPE(&PyFortran_Type) = &PyType_Type;

    // NumPy's C API, as NumPy's import_array does it.
    if (_import_array() < 0) {
        PyErr_Print();
        PyErr_SetString(PyExc_ImportError, "numpy.core.multiarray failed to import");
        goto fail;
    }
    if (PyErr_Occurred()) {
        PyErr_SetString(PyExc_ImportError,
                        "can't initialize module tellusyn (failed to import numpy)");
        goto fail;
    }

    {
        PyObject *d = PyModule_GetDict(m);  // borrowed
        if (!set_string(d, "__version__", module_version) || !set_string(d, "__doc__", module_doc))
            goto fail;
        if (tellusyn_error == NULL)
            tellusyn_error = PyErr_NewException(const_cast<char *>("tellusyn.error"), NULL, NULL);
        if (tellusyn_error == NULL)
            goto fail;
        for (size_t i = 0; routine_defs[i].name != NULL; ++i) {
            if (routine_objects[i] == NULL)
                routine_objects[i] = PyFortranObject_NewAsAttr(&routine_defs[i]);
            if (routine_objects[i] == NULL
                || PyDict_SetItemString(d, routine_defs[i].name, routine_objects[i]) != 0)
                goto fail;
        }
    }
    return;

fail:
    // The host keeps a module that failed to initialise in sys.modules, where
    // a second import would find it half-built; drop it so that the next
    // import tries again and reports the failure again.
    {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        if (PyDict_DelItemString(PyImport_GetModuleDict(), "tellusyn") != 0)
            PyErr_Clear();
        PyErr_Restore(type, value, traceback);
    }
}
