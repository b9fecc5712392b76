// What differs between CPython 2.7 and CPython 3, and between the 3.x
// releases, for the tellusyn modules: how a module is created, initialised
// and discarded, how a pending exception is taken, the type of text
// objects, what counts as the host's own integer, and whether the host calls
// an object through a vectorcall entry.  Everything else in the modules is
// written once for all.
#ifndef TELLUSYN_PYCOMPAT_H
#define TELLUSYN_PYCOMPAT_H

#include <Python.h>

// The module's initialisation entry is exported on purpose: the host finds
// it by name, whatever visibility the rest of the build gives its symbols.
#define TELLUSYN_EXPORT __attribute__((visibility("default")))

// Sets the type of a statically allocated type object: through
// Py_SET_TYPE, which 3.9 brought (from 3.11 Py_TYPE can no longer be
// assigned to); before it, through the field itself.
static inline void compat_set_type(PyTypeObject *object, PyTypeObject *type)
{
#if PY_VERSION_HEX >= 0x030900A4
    Py_SET_TYPE(object, type);
#else
    Py_TYPE(object) = type;
#endif
}

// The pending exception, taken from the host: a new reference to its
// (normalised) value, or NULL where none is pending.
static inline PyObject *compat_take_exception(void)
{
#if PY_VERSION_HEX >= 0x030C0000
    return PyErr_GetRaisedException();
#else
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return value;
#endif
}

// float(obj) for an exact long (Python 3's int) that a double can hold;
// 0, with nothing pending, for any other object.
static inline int exact_long_as_double(double *v, PyObject *obj)
{
    if (!PyLong_CheckExact(obj))
        return 0;
    *v = PyLong_AsDouble(obj);
    if (*v == -1.0 && PyErr_Occurred()) {  // too large for a double
        PyErr_Clear();
        return 0;
    }
    return 1;
}

// An object's vectorcall entry: the function the host calls with the
// positional arguments and then the keyword values in one array, nargsf
// their count (compat_vectorcall_nargs), kwnames the keywords' names (or
// NULL).  Python 2 has no such protocol; the type is the same there, so
// that one source defines the entry for both hosts.
typedef PyObject *(*compat_vectorcallfunc)(PyObject *callable, PyObject *const *args, size_t nargsf,
                                           PyObject *kwnames);

#if PY_MAJOR_VERSION >= 3

// The type flag of the protocol: in 3.8, where the protocol was
// provisional, it had only its underscored name.
#if PY_VERSION_HEX >= 0x03090000
#define COMPAT_TPFLAGS_HAVE_VECTORCALL Py_TPFLAGS_HAVE_VECTORCALL
#else
#define COMPAT_TPFLAGS_HAVE_VECTORCALL _Py_TPFLAGS_HAVE_VECTORCALL
#endif

// Makes the instances of a static type size bytes long, with a vectorcall
// entry at offset, which the host calls instead of tp_call wherever the
// entry is set (a null entry sends the host to tp_call).  Before
// PyType_Ready and before the first instance is made.
static inline void compat_type_add_vectorcall(PyTypeObject *type, Py_ssize_t size,
                                              Py_ssize_t offset)
{
    type->tp_basicsize = size;
    type->tp_vectorcall_offset = offset;
    type->tp_flags |= COMPAT_TPFLAGS_HAVE_VECTORCALL;
}

// Sets the vectorcall entry of an instance of such a type.
static inline void compat_set_vectorcall(PyObject *obj, compat_vectorcallfunc entry)
{
    vectorcallfunc *slot = (vectorcallfunc *)((char *)obj + Py_TYPE(obj)->tp_vectorcall_offset);
    *slot = entry;
}

// The number of positional arguments of a vectorcall.
static inline Py_ssize_t compat_vectorcall_nargs(size_t nargsf)
{
    return PyVectorcall_NARGS(nargsf);
}

// Whether the recursion count that the host's call through tp_call takes a
// level of is also the depth of Python's own frames, so that Python code
// sees where a call is counted: up to 3.11.  From 3.12 Python's frames
// have a count of their own, and this one guards C's stack alone.
enum { COMPAT_RECURSION_COUNTS_FRAMES = PY_VERSION_HEX < 0x030C0000 };

// PyInit_<name>: returns the module, or NULL with an exception set.
#define COMPAT_MODULE_INIT(name) extern "C" TELLUSYN_EXPORT PyObject *PyInit_##name(void)
#define COMPAT_MODULE_RETURN(m) return (m)

// A new module with the given methods and no doc text (the module sets
// __doc__ itself).  Returns a new reference.
static inline PyObject *compat_module_create(const char *name, PyMethodDef *methods)
{
    // Filled in here rather than initialised from the arguments, so that no
    // guard of a run-time initialisation (and no C++ runtime) is needed.
    static PyModuleDef definition = {
        PyModuleDef_HEAD_INIT, NULL, NULL, -1, NULL, NULL, NULL, NULL, NULL};
    definition.m_name = name;
    definition.m_methods = methods;
    return PyModule_Create(&definition);
}

// Drops a module whose initialisation failed, keeping the pending error.
// The host enters a module into sys.modules only once its initialisation
// has succeeded, so releasing it is all there is to do.
static inline void compat_module_discard(PyObject *m) { Py_DECREF(m); }

static inline PyObject *compat_text(const char *s) { return PyUnicode_FromString(s); }

// The interned text object of s: the one the host uses for the same name
// spelt in source code.  Returns a new reference.
static inline PyObject *compat_interned_text(const char *s)
{
    return PyUnicode_InternFromString(s);
}

// The characters of a text object (str), encoded in UTF-8; NULL with an
// exception set where they cannot be.
static inline const char *compat_text_chars(PyObject *text) { return PyUnicode_AsUTF8(text); }

// The host's own integers: int and its subclasses, bool included.  Their
// value is read without calling any method of theirs.
static inline int compat_is_int(PyObject *obj) { return PyLong_Check(obj); }

// The host's int(obj).
static inline PyObject *compat_number_int(PyObject *obj) { return PyNumber_Long(obj); }

// The low 64 bits of the two's complement of an int, exact at any size.
static inline unsigned long long compat_int_bits(PyObject *integer)
{
    return PyLong_AsUnsignedLongLongMask(integer);
}

// float(obj) for an exact int obj that a double can hold: the same double
// as the host's float conversion gives.  Returns 0, with nothing pending,
// for any other object.
static inline int compat_exact_int_as_double(double *v, PyObject *obj)
{
    return exact_long_as_double(v, obj);
}

// obj as a C long, through its int conversion.
static inline long compat_as_long(PyObject *obj) { return PyLong_AsLong(obj); }

#else

// This host calls every object through tp_call: its types and objects are
// left as they are.
static inline void compat_type_add_vectorcall(PyTypeObject *type, Py_ssize_t size,
                                              Py_ssize_t offset)
{
    (void)type;
    (void)size;
    (void)offset;
}

static inline void compat_set_vectorcall(PyObject *obj, compat_vectorcallfunc entry)
{
    (void)obj;
    (void)entry;
}

static inline Py_ssize_t compat_vectorcall_nargs(size_t nargsf) { return (Py_ssize_t)nargsf; }

enum { COMPAT_RECURSION_COUNTS_FRAMES = 1 };

#define COMPAT_MODULE_INIT(name) extern "C" TELLUSYN_EXPORT void init##name(void)
#define COMPAT_MODULE_RETURN(m) \
    do {                        \
        Py_XDECREF(m);          \
        return;                 \
    } while (0)

// Py_InitModule4 enters the module into sys.modules and lends it; a new
// reference is taken here so that both hosts own it the same way.
static inline PyObject *compat_module_create(const char *name, PyMethodDef *methods)
{
    PyObject *m = Py_InitModule4(name, methods, NULL, NULL, PYTHON_API_VERSION);
    Py_XINCREF(m);
    return m;
}

// Drops a module whose initialisation failed, keeping the pending error.
// This host keeps a module that failed to initialise in sys.modules, where
// a second import would find it half-built: it is removed, so that the
// next import tries again and reports the failure again.
static inline void compat_module_discard(PyObject *m)
{
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (PyDict_DelItemString(PyImport_GetModuleDict(), PyModule_GetName(m)) != 0)
        PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    Py_DECREF(m);
}

static inline PyObject *compat_text(const char *s) { return PyString_FromString(s); }

static inline PyObject *compat_interned_text(const char *s) { return PyString_InternFromString(s); }

static inline const char *compat_text_chars(PyObject *text) { return PyString_AsString(text); }

static inline int compat_is_int(PyObject *obj) { return PyInt_Check(obj); }

static inline PyObject *compat_number_int(PyObject *obj) { return PyNumber_Int(obj); }

static inline long compat_as_long(PyObject *obj) { return PyInt_AsLong(obj); }

// float(obj) for an exact int or long obj that a double can hold.
static inline int compat_exact_int_as_double(double *v, PyObject *obj)
{
    if (PyInt_CheckExact(obj)) {
        *v = (double)PyInt_AS_LONG(obj);
        return 1;
    }
    return exact_long_as_double(v, obj);
}

// int(obj) on this host is an int or a long.
static inline unsigned long long compat_int_bits(PyObject *integer)
{
    if (PyInt_Check(integer))
        return (unsigned long long)(unsigned long)PyInt_AS_LONG(integer);
    return PyLong_AsUnsignedLongLongMask(integer);
}

#endif

#endif
