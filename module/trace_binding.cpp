// The field-line tracer (model/lines/trace.h) for tellusyn_array._trace: four
// functions of _tellusyn_array, each over one-dimensional float64 buffers,
// the work done with the GIL released; and the method's constants.  The
// field is the model's own kernel, taken from its main-field geocentric
// ufunc (arraymodule.cpp): the loop NumPy runs, with its data.
#include "pycompat.h"

#include <numpy/ndarraytypes.h>
#include <numpy/ufuncobject.h>

#include <string.h>

#include "trace.h"

// field_of casts NumPy's inner loop to TraceFieldLoop, so the counts and steps passed through that
// pointer must have the same width on both sides; where they differ the build stops here instead
// of the call misreading them.
static_assert(sizeof(npy_intp) == sizeof(ptrdiff_t), "NumPy's loop counts are ptrdiff_t's");

namespace {

// The kernel behind a model's ufunc (a ufunc of arraymodule.cpp's, four
// inputs and four outputs, whose obj is its model's capsule), or false with
// an exception set.
bool field_of(PyObject *ufunc, TraceField &field)
{
    // The type must be settled before the cast below, which checks nothing. Comparing the name
    // avoids PyUFunc_Type, which is reached through NumPy's imported C-API table.
    if (strcmp(Py_TYPE(ufunc)->tp_name, "numpy.ufunc") != 0) {
        PyErr_SetString(PyExc_TypeError, "trace: the field must be a model's ufunc");
        return false;
    }
    PyUFuncObject *u = reinterpret_cast<PyUFuncObject *>(ufunc);
    // ntypes == 1 means there is one loop, so index 0 below is the loop and not one choice among
    // several. The capsule's name tells a model's ufunc from another of the same shape; numpy.add,
    // with two inputs and one output, already fails the first test.
    if (u->nin != 4 || u->nout != 4 || u->ntypes != 1 || u->obj == NULL
        || !PyCapsule_IsValid(u->obj, "tellusyn model")) {
        PyErr_SetString(PyExc_TypeError, "trace: the field must be a model's ufunc");
        return false;
    }
    // Both pointers are borrowed from the ufunc and no reference is taken. They hold for the call
    // because its argument tuple keeps the ufunc alive, also while the GIL is released.
    field.loop = reinterpret_cast<TraceFieldLoop *>(u->functions[0]);
    field.data = u->data[0];
    return true;
}

// The buffers of a call: each one-dimensional, C-contiguous, of the format
// given ("d" float64, "b" int8), all of the same length; released at the
// end of the call.
class Buffers {
  public:
    // A length_ of -1 means no buffer has been accepted yet, so the first one sets the length for
    // the rest.
    Buffers() : count_(0), length_(-1) {}
    // Runs on every return from an entry function, including a parse that failed halfway, and
    // after the GIL is held again, which PyBuffer_Release needs.
    ~Buffers()
    {
        for (int i = 0; i < count_; ++i)
            PyBuffer_Release(&views_[i]);
    }

    // The data of obj, or NULL with an exception set.
    void *take(PyObject *obj, const char *format, bool writable)
    {
        if (count_ == MOST) {
            PyErr_SetString(PyExc_ValueError, "trace: too many buffers");
            return NULL;
        }
        Py_buffer &view = views_[count_];
        // The contiguous request makes the exporter refuse a strided view such as a[::2], so the
        // data can be walked as a plain array; it also fills in shape, read below. Without
        // PyBUF_FORMAT the format would come back NULL.
        const int flags = PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | (writable ? PyBUF_WRITABLE : 0);
        if (PyObject_GetBuffer(obj, &view, flags) != 0)
            return NULL;
        // Counted before the checks below, so that a view they reject is still released by the
        // destructor. A failed PyObject_GetBuffer leaves nothing to release and is not counted.
        ++count_;
        // Any other number of dimensions becomes -1 and is rejected by the length < 0 test. An
        // empty buffer has length 0 and is accepted, after which the others must be empty too.
        const Py_ssize_t length = view.ndim == 1 ? view.shape[0] : -1;
        // The format must match exactly, so a byte-swapped ">d" is refused. If the first buffer
        // has 100 elements, length_ is 100 and a later one of 99 fails here.
        if (view.format == NULL || strcmp(view.format, format) != 0 || length < 0
            || (length_ >= 0 && length != length_)) {
            PyErr_SetString(PyExc_ValueError,
                            "trace: the buffers must be one-dimensional, of float64 (int8 for the "
                            "status) and of one length");
            return NULL;
        }
        length_ = length;
        return view.buf;
    }

    Py_ssize_t length() const { return length_; }

  private:
    // The largest call, _trace_points, takes 5 inputs, TRACE_COLUMNS outputs and a status, so this
    // must be at least TRACE_COLUMNS + 6: 17 for the eleven outputs its doc string lists.
    enum { MOST = 20 };
    Py_buffer views_[MOST];
    int count_;
    Py_ssize_t length_;
};

// Parses (ufunc, (geocentric, tolerance, max_steps, a, f), inputs,
// outputs, status) into field, settings and the buffers' data.
bool parse(PyObject *args, const char *name, int inputs, int outputs, TraceField &field,
           TraceSettings &settings, Buffers &buffers, const double **in, double **out,
           signed char **status)
{
    PyObject *ufunc, *ins, *outs, *state;
    int geocentric;
    long max_steps;
    // The objects received here are borrowed from args. The "i" and "l" codes write a C int and a
    // C long, hence the two locals, copied into settings afterwards.
    if (!PyArg_ParseTuple(args, "O(idldd)OOO", &ufunc, &geocentric, &settings.tolerance,
                          &max_steps, &settings.a, &settings.f, &ins, &outs, &state))
        return false;
    settings.geocentric = geocentric != 0;
    settings.max_steps = max_steps;
    if (!field_of(ufunc, field))
        return false;
    // The counts must be exact, because in and out are arrays of just these sizes in the caller. A
    // list is refused: PyTuple_GET_SIZE and PyTuple_GET_ITEM do no type check of their own.
    if (!PyTuple_Check(ins) || PyTuple_GET_SIZE(ins) != inputs || !PyTuple_Check(outs)
        || PyTuple_GET_SIZE(outs) != outputs) {
        PyErr_Format(PyExc_TypeError, "%s: %d inputs and %d outputs, in tuples", name, inputs,
                     outputs);
        return false;
    }
    // A failure returns at once; the views taken so far stay in buffers, which the caller's scope
    // releases.
    for (int i = 0; i < inputs; ++i)
        if ((in[i] = static_cast<const double *>(
                 buffers.take(PyTuple_GET_ITEM(ins, i), "d", false))) == NULL)
            return false;
    for (int i = 0; i < outputs; ++i)
        if ((out[i] = static_cast<double *>(buffers.take(PyTuple_GET_ITEM(outs, i), "d", true)))
            == NULL)
            return false;
    return (*status = static_cast<signed char *>(buffers.take(state, "b", true))) != NULL;
}

const char trace_points_doc[] =
    "_trace_points(ufunc, (geocentric, tolerance, max_steps, a, f), (years, lat, lon, height,\n"
    "stop), (north_lat, north_lon, north_height, south_lat, south_lon, south_height,\n"
    "apex_lat, apex_lon, apex_height, north_length, south_length), status)\n\n"
    "The field lines of the model of ufunc (its main_geocentric ufunc) through each point,\n"
    "both ways, into the outputs (model/lines/trace.h's trace_points); float64 buffers, status int8.";

PyObject *trace_points_entry(PyObject *, PyObject *args)
{
    TraceField field;
    TraceSettings settings;
    Buffers buffers;
    const double *in[5];
    double *out[TRACE_COLUMNS];
    signed char *status;
    if (!parse(args, "_trace_points", 5, TRACE_COLUMNS, field, settings, buffers, in, out,
               &status))
        return NULL;
    // No Python object may be touched until the GIL is taken back. The raw pointers in in, out and
    // status stay valid meanwhile because buffers holds their views until the function returns.
    Py_BEGIN_ALLOW_THREADS
    trace_points(field, settings, buffers.length(), in, out, status);
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

const char follow_points_doc[] =
    "_follow_points(ufunc, (geocentric, tolerance, max_steps, a, f), (years, lat, lon, height,\n"
    "stop, sigma), (lat, lon, height, length), status)\n\n"
    "The field line through each point followed one way only (sigma +1, -1, or 0 for the way\n"
    "the height falls) to the stop surface, into the outputs (model/lines/trace.h's follow_points).";

PyObject *follow_points_entry(PyObject *, PyObject *args)
{
    TraceField field;
    TraceSettings settings;
    Buffers buffers;
    // The array sizes must agree with the counts given to parse, and the order is that of the
    // Python tuple: sigma comes sixth, after stop.
    const double *in[6];
    double *out[FOLLOW_COLUMNS];
    signed char *status;
    if (!parse(args, "_follow_points", 6, FOLLOW_COLUMNS, field, settings, buffers, in, out,
               &status))
        return NULL;
    Py_BEGIN_ALLOW_THREADS
    follow_points(field, settings, buffers.length(), in, out, status);
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

const char apex_points_doc[] =
    "_apex_points(ufunc, (geocentric, tolerance, max_steps, a, f), (years, lat, lon, height),\n"
    "(lat, lon, height), status)\n\n"
    "The apex alone of the field line through each point (model/lines/trace.h's apex_points).";

PyObject *apex_points_entry(PyObject *, PyObject *args)
{
    TraceField field;
    TraceSettings settings;
    Buffers buffers;
    const double *in[4];
    double *out[3];
    signed char *status;
    if (!parse(args, "_apex_points", 4, 3, field, settings, buffers, in, out, &status))
        return NULL;
    Py_BEGIN_ALLOW_THREADS
    apex_points(field, settings, buffers.length(), in, out, status);
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

// A list of the values.
PyObject *list_of(const std::vector<double> &values)
{
    // PyList_New leaves the slots NULL, so a list abandoned halfway can still be freed.
    // PyList_SET_ITEM takes over the reference to value, which is therefore not released here.
    PyObject *list = PyList_New(static_cast<Py_ssize_t>(values.size()));
    for (size_t i = 0; list != NULL && i < values.size(); ++i) {
        PyObject *value = PyFloat_FromDouble(values[i]);
        if (value == NULL)
            Py_CLEAR(list);
        else
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), value);
    }
    return list;
}

const char trace_path_doc[] =
    "_trace_path(ufunc, (geocentric, tolerance, max_steps, a, f), year, lat, lon, height,\n"
    "stop) -> (status, lat, lon, height, s)\n\n"
    "The points of the field line through one start, from its south end to its north end\n"
    "(model/lines/trace.h's trace_path): four lists, empty where status is not 0.";

PyObject *trace_path_entry(PyObject *, PyObject *args)
{
    PyObject *ufunc;
    int geocentric;
    long max_steps;
    TraceSettings settings;
    double in[5];
    // This entry takes plain numbers instead of buffers, so it does not go through parse; in holds
    // year, lat, lon, height and stop, in that order.
    if (!PyArg_ParseTuple(args, "O(idldd)ddddd:_trace_path", &ufunc, &geocentric,
                          &settings.tolerance, &max_steps, &settings.a, &settings.f, &in[0],
                          &in[1], &in[2], &in[3], &in[4]))
        return NULL;
    settings.geocentric = geocentric != 0;
    settings.max_steps = max_steps;
    TraceField field;
    if (!field_of(ufunc, field))
        return NULL;
    // The number of points is not known before the trace, so they are gathered in C++ vectors,
    // which need no GIL, and turned into Python lists once it is held again.
    std::vector<double> out[4];
    int status;
    Py_BEGIN_ALLOW_THREADS
    status = trace_path(field, settings, in, out);
    Py_END_ALLOW_THREADS
    PyObject *lists[4];
    for (int i = 0; i < 4; ++i)
        lists[i] = list_of(out[i]);
    PyObject *result = NULL;
    if (lists[0] != NULL && lists[1] != NULL && lists[2] != NULL && lists[3] != NULL)
        result = Py_BuildValue("(iOOOO)", status, lists[0], lists[1], lists[2], lists[3]);
    // The "O" codes in Py_BuildValue add their own references, so these are dropped on success as
    // well as on failure; a list that could not be made is NULL and skipped.
    for (int i = 0; i < 4; ++i)
        Py_XDECREF(lists[i]);
    return result;
}

// {name: value} of the method's constants and {name: tuple} of its tables.
PyObject *constants()
{
    PyObject *d = PyDict_New();
    for (int i = 0; d != NULL && i < TRACE_CONSTANT_COUNT; ++i) {
        PyObject *value = PyFloat_FromDouble(TRACE_CONSTANTS[i].value);
        // PyDict_SetItemString does not take over the reference, so value is released below either
        // way. Clearing d ends this loop, skips the next one and makes the function return NULL.
        if (value == NULL || PyDict_SetItemString(d, TRACE_CONSTANTS[i].name, value) != 0)
            Py_CLEAR(d);
        Py_XDECREF(value);
    }
    for (int i = 0; d != NULL && i < TRACE_TABLE_COUNT; ++i) {
        const TraceTable &table = TRACE_TABLES[i];
        PyObject *values = PyTuple_New(table.count);
        for (int j = 0; values != NULL && j < table.count; ++j) {
            PyObject *value = PyFloat_FromDouble(table.values[j]);
            if (value == NULL)
                Py_CLEAR(values);
            else
                PyTuple_SET_ITEM(values, j, value);
        }
        if (values == NULL || PyDict_SetItemString(d, table.name, values) != 0)
            Py_CLEAR(d);
        Py_XDECREF(values);
    }
    return d;
}

// Each function object keeps a pointer to its entry here, so the table must have static storage.
// The NULL name ends the loop in add_trace_functions.
PyMethodDef trace_methods[] = {
    {"_trace_points", trace_points_entry, METH_VARARGS, trace_points_doc},
    {"_follow_points", follow_points_entry, METH_VARARGS, follow_points_doc},
    {"_apex_points", apex_points_entry, METH_VARARGS, apex_points_doc},
    {"_trace_path", trace_path_entry, METH_VARARGS, trace_path_doc},
    {NULL, NULL, 0, NULL}};

}  // namespace

// Adds the tracer's functions to the module, and its constants as
// trace_constants.  Returns 0 with an exception set on failure.
int add_trace_functions(PyObject *module)
{
    PyObject *d = PyModule_GetDict(module);  // borrowed
    PyObject *name = compat_text(PyModule_GetName(module));
    if (name == NULL)
        return 0;
    for (PyMethodDef *def = trace_methods; def->ml_name != NULL; ++def) {
        PyObject *function = PyCFunction_NewEx(def, NULL, name);
        // Functions added before a failure stay in the module's dictionary; only the references
        // held here are dropped.
        if (function == NULL || PyDict_SetItemString(d, def->ml_name, function) != 0) {
            Py_XDECREF(function);
            Py_DECREF(name);
            return 0;
        }
        Py_DECREF(function);
    }
    Py_DECREF(name);
    PyObject *table = constants();
    // 1 means success, the reverse of the 0 that PyDict_SetItemString returns for it.
    const int ok = table != NULL && PyDict_SetItemString(d, "trace_constants", table) == 0;
    Py_XDECREF(table);
    return ok;
}
