// tellusyn: the CPython module (2.7, and 3.8 or later) around the IGRF-12
// field synthesis.
//
// The module holds one routine object, igrf12syn, made by NumPy's f2py
// runtime (fortranobject.c) from the routine definition table below.  Calling
// it runs call_igrf12syn with the native address of igrf12syn_: the six
// arguments are converted to two 32-bit ints and four doubles, the routine
// fills four result cells, and they come back as the tuple (x, y, z, f).
// On Python 3 the host calls the object through its vectorcall entry
// instead, vectorcall_igrf12syn, which takes plain arguments to the routine
// without the argument tuple, and hands every other call to call_igrf12syn.
#include "pycompat.h"

#include <stddef.h>
#include <string.h>

#include "fortranobject.h"
#include "igrf_generations.h"
#include "igrf.h"

typedef void (*igrf12syn_routine)(const int32_t *, const double *, const int32_t *, const double *,
                                  const double *, const double *, double *, double *, double *,
                                  double *);
// How NumPy's routine object calls a routine's wrapper.
typedef PyObject *(*routine_wrapper)(PyObject *self, PyObject *args, PyObject *kwds, void *routine);

// tellusyn.error: raised by a converter when its failure left no exception
// of the host's pending.  Not entered into the module namespace.
static PyObject *tellusyn_error;

// An instance of the exception class cls made from the one argument text,
// or NULL (and nothing pending) where cls cannot be made so.
static PyObject *exception_from_text(PyObject *cls, PyObject *text)
{
    if (!PyExceptionClass_Check(cls))
        return NULL;
    PyObject *instance = PyObject_CallFunctionObjArgs(cls, text, NULL);
    if (instance != NULL && !PyExceptionInstance_Check(instance))
        Py_CLEAR(instance);
    if (instance == NULL)
        PyErr_Clear();
    return instance;
}

// A conversion failed: raise message with the type of the pending
// exception, or tellusyn.error if none is pending.  A type that cannot be
// made from one message (UnicodeEncodeError, say, or a class whose
// constructor takes two arguments) gives way to the nearest base in its
// method resolution order that can (UnicodeError, Exception), so that the
// message always reaches the caller.  Returns 0.
static int conversion_failed(const char *message)
{
    PyObject *pending = PyErr_Occurred();
    if (pending == NULL) {
        PyErr_SetString(tellusyn_error, message);
        return 0;
    }
    Py_INCREF(pending);
    PyErr_Clear();
    PyObject *text = compat_text(message);
    if (text == NULL) {
        Py_DECREF(pending);
        return 0;
    }
    PyObject *instance = exception_from_text(pending, text);
    if (instance == NULL && PyType_Check(pending)) {
        PyObject *mro = reinterpret_cast<PyTypeObject *>(pending)->tp_mro;
        for (Py_ssize_t i = 1; instance == NULL && mro != NULL && i < PyTuple_GET_SIZE(mro); ++i)
            instance = exception_from_text(PyTuple_GET_ITEM(mro, i), text);
    }
    if (instance == NULL)  // an old-style class of Python 2 that refused the message
        instance = exception_from_text(tellusyn_error, text);
    if (instance != NULL) {
        PyErr_SetObject(PyExceptionInstance_Class(instance), instance);
        Py_DECREF(instance);
    }
    Py_DECREF(text);
    Py_DECREF(pending);
    return 0;
}

// What a converter tries when the number protocol refused obj: the real
// part of a complex, item 0 of a sequence other than a text or bytes
// object.  Returns a new reference, or NULL with an exception pending: the
// refusal where there is nothing to try, else the error of the attempt
// (the refusal is cleared before it, as no call may start with an
// exception pending).
static PyObject *fallback_item(PyObject *obj)
{
    if (PyComplex_Check(obj)) {
        PyErr_Clear();
        return PyObject_GetAttrString(obj, "real");
    }
    if (PyBytes_Check(obj) || PyUnicode_Check(obj) || !PySequence_Check(obj))
        return NULL;
    PyErr_Clear();
    return PySequence_GetItem(obj, 0);
}

// The low 32 bits of an integer, as a signed 32-bit int.
static inline int32_t low_32_bits(unsigned long long bits)
{
    const long long low = (long long)(bits & 0xffffffffULL);
    return (int32_t)(low >= 0x80000000LL ? low - 0x100000000LL : low);
}

// Plain values, whose conversion runs no code of the caller's and cannot
// fail: for an int argument an int (or an int subclass: its value is read
// without consulting its methods), for a double a float (or a float
// subclass, likewise) or an exact int that a double can hold.  Each
// returns 0 where obj is not plain, with nothing pending.
static inline int plain_int(int32_t *v, PyObject *obj)
{
    if (!compat_is_int(obj))
        return 0;
    *v = low_32_bits(compat_int_bits(obj));
    return 1;
}

static inline int plain_double(double *v, PyObject *obj)
{
    if (PyFloat_Check(obj)) {
        *v = PyFloat_AS_DOUBLE(obj);
        return 1;
    }
    return compat_exact_int_as_double(v, obj);
}

// The host's own conversions: obj as a double (a plain value as it is, else
// float(obj)) and obj as a 32-bit int (a plain value as it is, else int(obj):
// floats truncate, and an int of any size keeps its low 32 bits, on every
// host alike).  Each returns 1, or 0 with the host's exception pending.
static int double_of(double *v, PyObject *obj)
{
    if (plain_double(v, obj))
        return 1;
    PyObject *tmp = PyNumber_Float(obj);
    if (tmp == NULL)
        return 0;
    *v = PyFloat_AS_DOUBLE(tmp);
    Py_DECREF(tmp);
    return 1;
}

static int int_of(int32_t *v, PyObject *obj)
{
    if (plain_int(v, obj))
        return 1;
    PyObject *tmp = compat_number_int(obj);
    if (tmp == NULL)
        return 0;
    *v = low_32_bits(compat_int_bits(tmp));
    Py_DECREF(tmp);
    return 1;
}

// The host's conversion of obj, else that of its fallback item,
// recursively.  Returns 1, or 0 with the exception that ended the search
// pending (or none).  Nested items are followed only as deep as the host's
// recursion limit, so a list that contains itself fails instead of
// exhausting the C stack.
template <class T, int (*own)(T *, PyObject *)>
static int convert(T *v, PyObject *obj)
{
    if (own(v, obj))
        return 1;
    PyObject *tmp = fallback_item(obj);
    if (tmp == NULL)
        return 0;
    int ok = 0;
    if (Py_EnterRecursiveCall(" while converting an argument of tellusyn.igrf12syn") == 0) {
        ok = convert<T, own>(v, tmp);
        Py_LeaveRecursiveCall();
    }
    Py_DECREF(tmp);
    return ok;
}

// Before a call that prints (the routine writes its console messages to
// C's stdout): sys.stdout's own buffer (Python 3 has one
// above C's stdout; on Python 2 it is C's stdout) is flushed, so that what
// the program printed before the call comes out before the message.  A
// stdout that cannot be flushed (closed, full) is no reason to fail the
// call: only an exception that is not an Exception (KeyboardInterrupt, say)
// goes on.  Returns 0 with that exception set, else 1.
static int flush_python_stdout(void)
{
    PyObject *out = PySys_GetObject(const_cast<char *>("stdout"));  // borrowed
    if (out == NULL || out == Py_None)
        return 1;
    Py_INCREF(out);
    PyObject *result = PyObject_CallMethod(out, const_cast<char *>("flush"), NULL);
    Py_DECREF(out);
    if (result != NULL) {
        Py_DECREF(result);
        return 1;
    }
    if (!PyErr_ExceptionMatches(PyExc_Exception))
        return 0;
    PyErr_Clear();
    return 1;
}

// The converted arguments of one call.
struct Arguments {
    int32_t isv, itype;
    double date, alt, colat, elong;
};

// What an argument is converted to: an int32_t or a double.
enum Kind { INT32, DOUBLE };

// An argument of the routine: the place of its converted value in
// Arguments, its keyword, its position (1 for the first) and its kind.
struct Argument {
    size_t field;
    const char *name;
    int ordinal;
    Kind kind;
};

// The arguments, in the order they are converted: of two that cannot be,
// the first here is the one the error names.  The keywords the parser
// takes, the conversions and their messages, and the plain path are all
// made from this table.
static constexpr Argument arguments[] = {
    {offsetof(Arguments, itype), "itype", 3, INT32},
    {offsetof(Arguments, elong), "elong", 6, DOUBLE},
    {offsetof(Arguments, alt), "alt", 4, DOUBLE},
    {offsetof(Arguments, date), "date", 2, DOUBLE},
    {offsetof(Arguments, colat), "colat", 5, DOUBLE},
    {offsetof(Arguments, isv), "isv", 1, INT32},
};
enum { NARGS = sizeof arguments / sizeof arguments[0] };

// Whether the positions of the arguments are 1 to NARGS, one each.
static constexpr bool positions_are_one_each()
{
    unsigned taken = 0;
    for (const Argument &e : arguments) {
        if (e.ordinal < 1 || e.ordinal > NARGS)
            return false;
        taken |= 1u << (e.ordinal - 1);
    }
    return taken == (1u << NARGS) - 1;
}
static_assert(positions_are_one_each(), "each position is that of one argument");

// The keywords in positional order, closed by a null entry, as the parser
// takes them, and the same as the host interns them: the names in a call's
// keyword dictionary are these very objects when the call spells them
// out.  Both are made from the table at import.
static char *igrf12syn_kwlist[NARGS + 1];
static PyObject *interned_keywords[NARGS];

// Where the value of argument e goes in a.
template <class T>
static inline T *field_of(Arguments *a, const Argument &e)
{
    return reinterpret_cast<T *>(reinterpret_cast<char *>(a) + e.field);
}

// The value of argument e from obj where obj is plain (plain_int,
// plain_double); 0 where it is not, with nothing pending.
static inline int plain_argument(Arguments *a, const Argument &e, PyObject *obj)
{
    return e.kind == INT32 ? plain_int(field_of<int32_t>(a, e), obj)
                           : plain_double(field_of<double>(a, e), obj);
}

// The suffixes of the positions' ordinal numbers: 1st, 2nd, ..., 6th.
static const char *const ordinal_suffixes[NARGS] = {"st", "nd", "rd", "th", "th", "th"};

// The value of argument e from obj by the host's conversions and the
// fallbacks; or its message raised (once, at the top of the search, where
// an exception can be made at any depth of nesting) and 0.
static int convert_argument(Arguments *a, const Argument &e, PyObject *obj)
{
    const int ok = e.kind == INT32 ? convert<int32_t, int_of>(field_of<int32_t>(a, e), obj)
                                   : convert<double, double_of>(field_of<double>(a, e), obj);
    if (ok)
        return 1;
    char message[128];
    PyOS_snprintf(message, sizeof message,
                  "tellusyn.igrf12syn() %d%s argument (%s) can't be converted to %s", e.ordinal,
                  ordinal_suffixes[e.ordinal - 1], e.name, e.kind == INT32 ? "int" : "double");
    return conversion_failed(message);
}

// The host's parser: the objects of a call in positional order.  Returns
// 0 with the exception set on failure.
static int parse_objects(PyObject *o[NARGS], PyObject *args, PyObject *kwds)
{
    static_assert(NARGS == 6, "the format has an object, and the call a slot, for each argument");
    return PyArg_ParseTupleAndKeywords(args, kwds, "OOOOOO:tellusyn.igrf12syn", igrf12syn_kwlist,
                                       &o[0], &o[1], &o[2], &o[3], &o[4], &o[5]);
}

// The general path: parse the arguments, convert them in the order of the
// table, stopping at the first failure.  Returns 0 with the exception set
// on failure.
static int parse_and_convert(Arguments *a, PyObject *args, PyObject *kwds)
{
    PyObject *o[NARGS];
    if (!parse_objects(o, args, kwds))
        return 0;
    for (const Argument &e : arguments) {
        if (!convert_argument(a, e, o[e.ordinal - 1]))
            return 0;
    }
    return 1;
}

// The fast path: all the objects plain.  The loop is laid out as
// straight-line code, each copy with its argument's place, position and
// kind folded in.
static inline int plain_arguments(Arguments *a, PyObject *const o[NARGS])
{
#pragma GCC unroll NARGS
    for (const Argument &e : arguments) {
        if (!plain_argument(a, e, o[e.ordinal - 1]))
            return 0;
    }
    return 1;
}

// The position of an argument given by keyword: the index of the interned
// keyword that key is, or NARGS.  A keyword spelled out in the call is
// that very object; any other (a name made at run time, a str subclass)
// gives NARGS, and the call goes to the parser, which compares by value.
static int keyword_index(PyObject *key)
{
    int i = 0;
    while (i < NARGS && key != interned_keywords[i])
        ++i;
    return i;
}

// Item i of o, given by the keyword key: returns 0 where the keyword is no
// interned keyword or one already seen (a set bit of *seen).
static inline int take_keyword(PyObject *o[NARGS], unsigned *seen, PyObject *key, PyObject *value)
{
    const int i = keyword_index(key);
    if (i == NARGS || (*seen & (1u << i)))
        return 0;
    *seen |= 1u << i;
    o[i] = value;
    return 1;
}

// The six objects of a call that passes them all by position, or all by
// keyword with each keyword spelled out.  Returns 0 for any other call
// (which the general path parses), with nothing pending.
static int six_objects(PyObject *o[NARGS], PyObject *args, PyObject *kwds)
{
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    const Py_ssize_t named = kwds == NULL ? 0 : PyDict_Size(kwds);
    if (named == 0) {
        if (given != NARGS)
            return 0;
        for (int i = 0; i < NARGS; ++i)
            o[i] = PyTuple_GET_ITEM(args, i);
        return 1;
    }
    if (given != 0 || named != NARGS)
        return 0;
    unsigned seen = 0;
    Py_ssize_t at = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwds, &at, &key, &value)) {
        if (!take_keyword(o, &seen, key, value))
            return 0;
    }
    return seen == (1u << NARGS) - 1;
}

// The same for a vectorcall: given positional arguments in args, then one
// value for each name of kwnames (NULL for none).  Six distinct interned
// keywords are the six.  Returns args itself for six positional arguments,
// o filled in for six keywords, or NULL.
static inline PyObject *const *six_vector_objects(PyObject *o[NARGS], PyObject *const *args,
                                                  Py_ssize_t given, PyObject *kwnames)
{
    const Py_ssize_t named = kwnames == NULL ? 0 : PyTuple_GET_SIZE(kwnames);
    if (named == 0)
        return given == NARGS ? args : NULL;
    if (given != 0 || named != NARGS)
        return NULL;
    unsigned seen = 0;
    for (int k = 0; k < NARGS; ++k) {
        if (!take_keyword(o, &seen, PyTuple_GET_ITEM(kwnames, k), args[k]))
            return NULL;
    }
    return o;
}

// (x, y, z, f) as a new tuple of four floats.
static inline PyObject *result_tuple(const double r[4])
{
    PyObject *t = PyTuple_New(4);
    if (t == NULL)
        return NULL;
    for (Py_ssize_t i = 0; i < 4; ++i) {
        PyObject *v = PyFloat_FromDouble(r[i]);
        if (v == NULL) {
            Py_DECREF(t);
            return NULL;
        }
        PyTuple_SET_ITEM(t, i, v);
    }
    return t;
}

// The routine called on converted arguments: (x, y, z, f), or NULL with an
// exception set, also one left pending by whatever ran before the routine
// (a conversion hook that succeeded but left an error set, say).
static inline PyObject *call_routine(Arguments *a, void *routine)
{
    double r[4];  // x, y, z, f
    reinterpret_cast<igrf12syn_routine>(routine)(&a->isv, &a->date, &a->itype, &a->alt, &a->colat,
                                                 &a->elong, &r[0], &r[1], &r[2], &r[3]);
    if (PyErr_Occurred())
        return NULL;
    return result_tuple(r);
}

// The same, first flushing what Python printed if the routine is to print.
static inline PyObject *run_igrf12syn(Arguments *a, void *routine)
{
    if (draws_message(IGRF12, a->date) && !flush_python_stdout())
        return NULL;
    return call_routine(a, routine);
}

// The wrapper of the routine object, which its tp_call calls: take the
// arguments (plain values directly, anything else through the parser and
// the converters), run the routine.
static PyObject *call_igrf12syn(PyObject *self, PyObject *args, PyObject *kwds, void *routine)
{
    (void)self;
    Arguments a;
    PyObject *o[NARGS];
    if (!(six_objects(o, args, kwds) && plain_arguments(&a, o))
        && !parse_and_convert(&a, args, kwds))
        return NULL;
    return run_igrf12syn(&a, routine);
}

// A vectorcall the plain path does not take, made as the host makes a call
// of an object that has no vectorcall entry: the positional arguments
// packed into a tuple, the keywords (if any) into a dictionary in the order
// of kwnames, and the object's tp_call called with them.
static PyObject *call_through_tp_call(PyObject *self, PyObject *const *args, Py_ssize_t given,
                                      PyObject *kwnames)
{
    const Py_ssize_t named = kwnames == NULL ? 0 : PyTuple_GET_SIZE(kwnames);
    PyObject *tuple = PyTuple_New(given);
    if (tuple == NULL)
        return NULL;
    for (Py_ssize_t i = 0; i < given; ++i) {
        Py_INCREF(args[i]);
        PyTuple_SET_ITEM(tuple, i, args[i]);
    }
    PyObject *kwds = named == 0 ? NULL : PyDict_New();
    for (Py_ssize_t k = 0; kwds != NULL && k < named; ++k) {
        if (PyDict_SetItem(kwds, PyTuple_GET_ITEM(kwnames, k), args[given + k]) != 0)
            Py_CLEAR(kwds);
    }
    PyObject *result = NULL;
    if (named == 0 || kwds != NULL)
        result = Py_TYPE(self)->tp_call(self, tuple, kwds);
    Py_XDECREF(kwds);
    Py_DECREF(tuple);
    return result;
}

// The routine object's vectorcall entry (on hosts that have the protocol):
// six plain values, all by position or all by keyword spelled out, go
// straight to the routine, with no argument tuple or keyword dictionary
// made; every other call goes through tp_call as it would without the
// entry.  The call counts one level of recursion, as the host's own call
// through tp_call does, so that it fails at the same depth; but where that
// count guards C's stack alone (Python 3.12 and later), a call of plain
// values whose date draws no message, which runs no Python code and
// deepens the stack no further, is not counted.
static PyObject *vectorcall_igrf12syn(PyObject *self, PyObject *const *args, size_t nargsf,
                                      PyObject *kwnames)
{
    // The routine's address, as the object's tp_call passes it to
    // call_igrf12syn.
    void *routine = reinterpret_cast<PyFortranObject *>(self)->defs->data;
    const Py_ssize_t given = compat_vectorcall_nargs(nargsf);
    Arguments a;
    PyObject *o[NARGS];
    PyObject *const *six = six_vector_objects(o, args, given, kwnames);
    const int plain = six != NULL && plain_arguments(&a, six);
    if (plain && !COMPAT_RECURSION_COUNTS_FRAMES && !draws_message(IGRF12, a.date))
        return call_routine(&a, routine);
    if (Py_EnterRecursiveCall(" while calling a Python object"))
        return NULL;
    PyObject *result =
        plain ? run_igrf12syn(&a, routine) : call_through_tp_call(self, args, given, kwnames);
    Py_LeaveRecursiveCall();
    return result;
}

// clang-format off
static char igrf12syn_doc[] =
    "x,y,z,f = igrf12syn(isv,date,itype,alt,colat,elong)\n\n"
    "Wrapper for ``igrf12syn``.\n\n"
    "Parameters\n----------\n"
    "isv : input int\ndate : input float\nitype : input int\n"
    "alt : input float\ncolat : input float\nelong : input float\n\n"
    "Returns\n-------\n"
    "x : float\ny : float\nz : float\nf : float";
// clang-format on

// An entry of the routine definition table, its fields set by name: NumPy 2
// has a field (elsize) that NumPy 1.16 lacks, so the fields' positions
// differ between the NumPys the module builds with.
static FortranDataDef routine_entry(const char *name, char *routine, routine_wrapper wrapper,
                                    const char *doc)
{
    FortranDataDef entry;
    memset(&entry, 0, sizeof entry);
    entry.name = const_cast<char *>(name);
    entry.rank = -1;  // a routine
    entry.data = routine;
    // Through a function type without parameters, which any function
    // pointer casts to and from without a warning of a mismatch.
    entry.func = reinterpret_cast<f2py_init_func>(reinterpret_cast<void (*)(void)>(wrapper));
    entry.doc = const_cast<char *>(doc);
    return entry;
}

// The routine definition table: one routine, closed by an entry whose name
// is null.
static FortranDataDef routine_defs[] = {
    routine_entry("igrf12syn", reinterpret_cast<char *>(&igrf12syn_), &call_igrf12syn,
                  igrf12syn_doc),
    routine_entry(NULL, NULL, NULL, NULL),
};

// The routine objects, one for each entry of routine_defs, held here so that
// they live until the process ends.  They must: NumPy 1.16's fortranobject.c
// allocates them with PyObject_New but its deallocator frees them with
// PyMem_Del, so a routine object whose last reference went would corrupt
// the heap.
static PyObject *routine_objects[sizeof routine_defs / sizeof routine_defs[0] - 1];

// A routine object as this module makes it: NumPy's fields, then the
// vectorcall entry through which the host calls it (Python 3).
struct RoutineObject {
    PyFortranObject fortran;
    compat_vectorcallfunc vectorcall;
};

// The vectorcall entry of each routine object.
static const compat_vectorcallfunc routine_vectorcalls[] = {&vectorcall_igrf12syn};

static PyMethodDef no_methods[] = {
    {NULL, NULL, 0, NULL},
};

// clang-format off
static const char module_doc[] =
    "This module 'tellusyn' is auto-generated with f2py (version:2).\n"
    "Functions:\n"
    "  x,y,z,f = igrf12syn(isv,date,itype,alt,colat,elong)\n"
    ".";
// clang-format on

static const char module_version[] = "$Revision: $";

// Sets d[name] to the text value.  Returns 0 on failure.
static int set_text(PyObject *d, const char *name, const char *value)
{
    PyObject *s = compat_text(value);
    if (s == NULL)
        return 0;
    const int status = PyDict_SetItemString(d, name, s);
    Py_DECREF(s);
    return status == 0;
}

// Fills the new module m.  Returns 0 with an exception set on failure.
static int init_module(PyObject *m)
{
    compat_set_type(&PyFortran_Type, &PyType_Type);
    // PyFortranObject_NewAsAttr allocates the type's tp_basicsize, so every
    // routine object has room for its entry.
    compat_type_add_vectorcall(&PyFortran_Type, sizeof(RoutineObject),
                               offsetof(RoutineObject, vectorcall));
    if (PyType_Ready(&PyFortran_Type) < 0)
        return 0;

    // NumPy's C API, as NumPy's import_array does it.
    if (_import_array() < 0) {
        PyErr_Print();
        PyErr_SetString(PyExc_ImportError, "numpy.core.multiarray failed to import");
        return 0;
    }
    if (PyErr_Occurred()) {
        PyErr_SetString(PyExc_ImportError,
                        "can't initialize module tellusyn (failed to import numpy)");
        return 0;
    }

    PyObject *d = PyModule_GetDict(m);  // borrowed
    if (!set_text(d, "__version__", module_version) || !set_text(d, "__doc__", module_doc))
        return 0;
    if (tellusyn_error == NULL)
        tellusyn_error = PyErr_NewException(const_cast<char *>("tellusyn.error"), NULL, NULL);
    if (tellusyn_error == NULL)
        return 0;
    for (const Argument &e : arguments) {
        const int i = e.ordinal - 1;
        igrf12syn_kwlist[i] = const_cast<char *>(e.name);
        if (interned_keywords[i] == NULL)
            interned_keywords[i] = compat_interned_text(e.name);
        if (interned_keywords[i] == NULL)
            return 0;
    }
    for (size_t i = 0; routine_defs[i].name != NULL; ++i) {
        if (routine_objects[i] == NULL) {
            routine_objects[i] = PyFortranObject_NewAsAttr(&routine_defs[i]);
            if (routine_objects[i] != NULL)
                compat_set_vectorcall(routine_objects[i], routine_vectorcalls[i]);
        }
        if (routine_objects[i] == NULL
            || PyDict_SetItemString(d, routine_defs[i].name, routine_objects[i]) != 0)
            return 0;
    }
    return 1;
}

COMPAT_MODULE_INIT(tellusyn)
{
    PyObject *m = compat_module_create("tellusyn", no_methods);
    if (m != NULL && !init_module(m)) {
        compat_module_discard(m);
        m = NULL;
    }
    COMPAT_MODULE_RETURN(m);
}
