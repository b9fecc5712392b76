// _tellusyn_array._points: the inner loop of a model's ufunc over runs of
// the points, shared out between the calling thread and the extension's
// own (pieces.h), for tellusyn_array._threads: one call, and one release
// of the GIL, where NumPy's ufunc call per piece took the GIL twice a
// piece.  The loop is the one NumPy calls on the same one-dimensional
// float64 operands, so every element is the ufunc's.  The arrays come
// through the buffer protocol; the ufunc's layout is read without NumPy's
// C API, whose table is arraymodule.cpp's.
#include "points_binding.h"

#include <numpy/arrayobject.h>
#include <numpy/ufuncobject.h>

#include <string.h>

#include "pieces.h"

const char points_doc[] =
    "_points(ufunc, inputs, outputs, run, threads)\n\n"
    "ufunc(*inputs, out=outputs) for one of the models' ufuncs, whose operands are each a\n"
    "one-dimensional float64 array in the machine's order, aligned (an input's step may be\n"
    "0), all of one length: the ufunc's inner loop over runs of run points (an integer of at\n"
    "least 1), on at most threads threads (likewise), the GIL released; a Ctrl-C is answered\n"
    "between runs.  Outputs must not overlap the inputs other than element for element.";

namespace {

enum { MOST_OPERANDS = 12 };

// The operands, their steps and the loop, cut into runs.
struct PointRuns {
    PyUFuncGenericFunction loop;
    void *data;
    int operands;
    char *at[MOST_OPERANDS];
    npy_intp steps[MOST_OPERANDS];
    npy_intp count, run;
};

bool point_run(void *context, ptrdiff_t k)
{
    const PointRuns &r = *static_cast<const PointRuns *>(context);
    const npy_intp first = k * r.run, left = r.count - first;
    npy_intp n = left < r.run ? left : r.run;
    char *at[MOST_OPERANDS];
    for (int i = 0; i < r.operands; ++i)
        at[i] = r.at[i] + first * r.steps[i];
    r.loop(at, &n, const_cast<npy_intp *>(r.steps), r.data);   // (const in NumPy 2's headers alone)
    return true;
}

// The operand obj as a one-dimensional float64 buffer (writable for an
// output), or false with an exception set.
bool take_operand(PyObject *obj, bool writable, Py_buffer &view)
{
    const int flags = PyBUF_STRIDES | PyBUF_FORMAT | (writable ? PyBUF_WRITABLE : 0);
    if (PyObject_GetBuffer(obj, &view, flags) != 0)
        return false;
    const char *f = view.format ? view.format : "B";
    if (view.ndim != 1 || view.itemsize != 8 || !(strcmp(f, "d") == 0 || strcmp(f, "=d") == 0)
        || reinterpret_cast<size_t>(view.buf) % 8 != 0 || view.strides[0] % 8 != 0) {
        PyErr_SetString(PyExc_TypeError,
                        "_points: every operand must be a one-dimensional aligned array of float64");
        PyBuffer_Release(&view);
        return false;
    }
    return true;
}

}  // namespace

PyObject *points(PyObject *, PyObject *args)
{
    PyObject *u, *inputs, *outputs;
    Py_ssize_t run, threads;
    if (!PyArg_ParseTuple(args, "OO!O!nn:_points", &u, &PyTuple_Type, &inputs, &PyTuple_Type,
                          &outputs, &run, &threads))
        return NULL;
    PyUFuncObject *ufunc = reinterpret_cast<PyUFuncObject *>(u);
    if (strcmp(Py_TYPE(u)->tp_name, "numpy.ufunc") != 0 || ufunc->data == NULL
        || !PyCapsule_IsValid(ufunc->obj, "tellusyn model")) {
        PyErr_SetString(PyExc_TypeError, "_points: ufunc must be a model's ufunc");
        return NULL;
    }
    if (PyTuple_GET_SIZE(inputs) != ufunc->nin || PyTuple_GET_SIZE(outputs) != ufunc->nout
        || ufunc->nin + ufunc->nout > MOST_OPERANDS) {
        PyErr_SetString(PyExc_TypeError, "_points: the ufunc's count of inputs and of outputs");
        return NULL;
    }
    if (run < 1 || threads < 1) {
        PyErr_SetString(PyExc_ValueError, "_points: run and threads must be at least 1");
        return NULL;
    }
    PointRuns r;
    r.loop = ufunc->functions[0];
    r.data = ufunc->data[0];
    r.operands = ufunc->nin + ufunc->nout;
    r.run = run;
    Py_buffer views[MOST_OPERANDS];
    int held = 0;
    bool ok = true;
    for (int i = 0; ok && i < r.operands; ++i) {
        const bool output = i >= ufunc->nin;
        PyObject *o = output ? PyTuple_GET_ITEM(outputs, i - ufunc->nin) : PyTuple_GET_ITEM(inputs, i);
        if ((ok = take_operand(o, output, views[i]))) {
            held = i + 1;
            r.at[i] = static_cast<char *>(views[i].buf);
            r.steps[i] = views[i].strides[0];
            ok = views[i].shape[0] == views[0].shape[0];
            if (!ok)
                PyErr_SetString(PyExc_ValueError, "_points: every operand must be of one length");
        }
    }
    if (ok) {
        r.count = views[0].shape[0];
        const PiecesOutcome outcome = run_pieces(point_run, &r, (r.count + run - 1) / run, threads);
        ok = outcome == PIECES_DONE;
    }
    for (int i = 0; i < held; ++i)
        PyBuffer_Release(&views[i]);
    if (!ok)
        return NULL;
    Py_RETURN_NONE;
}
