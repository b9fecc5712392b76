// The function of apex_table_binding.cpp, and its entry in the method
// table of _tellusyn_array (arraymodule.cpp).
#ifndef TELLUSYN_APEX_TABLE_BINDING_H
#define TELLUSYN_APEX_TABLE_BINDING_H

#include "pycompat.h"

PyObject *apex_table_function(PyObject *, PyObject *args);
extern const char apex_table_doc[];

#define TELLUSYN_APEX_TABLE_METHOD \
    {"apex_table_interpolate", apex_table_function, METH_VARARGS, apex_table_doc},

#endif
