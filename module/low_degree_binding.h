// The functions of low_degree_binding.cpp, and their entries in the
// method table of _tellusyn_array (arraymodule.cpp).
#ifndef TELLUSYN_LOW_DEGREE_BINDING_H
#define TELLUSYN_LOW_DEGREE_BINDING_H

#include "pycompat.h"

PyObject *low_degree_function(PyObject *, PyObject *args);
PyObject *dip_poles_function(PyObject *, PyObject *args);
extern const char low_degree_doc[], dip_poles_doc[];

#define TELLUSYN_LOW_DEGREE_METHODS                                         \
    {"low_degree", low_degree_function, METH_VARARGS, low_degree_doc},     \
    {"dip_poles", dip_poles_function, METH_VARARGS, dip_poles_doc},

#endif
