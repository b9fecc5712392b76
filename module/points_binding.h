// _tellusyn_array._points: a model's ufunc loop over runs of points shared
// out between threads (points_binding.cpp), for the method table of
// arraymodule.cpp.
#ifndef TELLUSYN_POINTS_BINDING_H
#define TELLUSYN_POINTS_BINDING_H

#include "pycompat.h"

extern const char points_doc[];
PyObject *points(PyObject *self, PyObject *args);

#define TELLUSYN_POINTS_METHOD {"_points", points, METH_VARARGS, points_doc},

#endif
