// _tellusyn_array._circles: the field on latitude circles (grid_binding.cpp),
// for the method table of arraymodule.cpp.
#ifndef TELLUSYN_GRID_BINDING_H
#define TELLUSYN_GRID_BINDING_H

#include "pycompat.h"

extern const char circles_doc[];
PyObject *circles(PyObject *self, PyObject *args);

#define TELLUSYN_CIRCLES_METHOD {"_circles", circles, METH_VARARGS, circles_doc},

#endif
