// _tellusyn_array.apex_table_interpolate, the interpolation of the table of
// QD coordinates (model/lines/apex_table.h) for tellusyn_array._apex_table,
// over C-contiguous float64 buffers, with the GIL released.
#include "apex_table_binding.h"

#include <string.h>

#include "apex_table.h"

namespace {

// The buffers of a call, released at its end.
class Views {
  public:
    Views() : count_(0) {}
    ~Views()
    {
        for (int i = 0; i < count_; ++i)
            PyBuffer_Release(&views_[i]);
    }

    // The view of obj: C-contiguous float64 of ndim dimensions, or NULL
    // with an exception set.
    Py_buffer *take(PyObject *obj, int ndim, bool writable)
    {
        // The slot is only claimed by the increment below, so a failed request leaves the count as
        // it was and the destructor never releases a view that was not acquired.
        Py_buffer &view = views_[count_];
        // Without PyBUF_FORMAT the exporter leaves format NULL, and the check below would refuse
        // every array.
        const int flags = PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | (writable ? PyBUF_WRITABLE : 0);
        if (PyObject_GetBuffer(obj, &view, flags) != 0)
            return NULL;
        // Counted before the checks, so that a view refused for its type or dimensions is still
        // released with the others.
        ++count_;
        if (view.format == NULL || strcmp(view.format, "d") != 0 || view.ndim != ndim) {
            PyErr_SetString(PyExc_ValueError,
                            "apex_table_interpolate: the nodes must be a 4-dimensional and the "
                            "points 1-dimensional C-contiguous float64 arrays");
            return NULL;
        }
        return &view;
    }

  private:
    // One slot for the nodes and five for the points' arrays; take does not check the bound, so a
    // further buffer needs a larger array.
    Py_buffer views_[6];
    int count_;
};

}  // namespace

const char apex_table_doc[] =
    "apex_table_interpolate(u, sphere, (first_origin, first_step, second_origin, second_step,\n"
    "height_origin, height_step), first, second, height, qlat, qlon)\n\n"
    "The QD latitude and longitude (degrees) of the points (first, second, height) by the\n"
    "table's nodes u, of shape (first, second, height, 3) (model/lines/apex_table.h), into\n"
    "qlat and qlon; sphere true for a grid of latitude and longitude, false for a plane.";

PyObject *apex_table_function(PyObject *, PyObject *args)
{
    PyObject *nodes, *points[5];
    int sphere;
    ApexTableGrid grid;
    if (!PyArg_ParseTuple(args, "Oi(dddddd)OOOOO:apex_table_interpolate", &nodes, &sphere,
                          &grid.first_origin, &grid.first_step, &grid.second_origin,
                          &grid.second_step, &grid.height_origin, &grid.height_step, &points[0],
                          &points[1], &points[2], &points[3], &points[4]))
        return NULL;
    Views views;
    Py_buffer *u = views.take(nodes, 4, false);
    if (u == NULL)
        return NULL;
    // take has already required four dimensions, so shape[3] exists. Nodes of shape (4, 5, 4, 3)
    // pass for a plane but not for a sphere, as 5 is odd.
    if (u->shape[3] != 3 || u->shape[2] < 4 || u->shape[0] < 4 || u->shape[1] < 4
        || (sphere && u->shape[1] % 2 != 0)) {
        PyErr_SetString(PyExc_ValueError,
                        "apex_table_interpolate: the nodes must be of shape (first, second, "
                        "height, 3), at least 4 on each axis (an even count of longitudes)");
        return NULL;
    }
    double *data[5];
    Py_ssize_t length = -1;
    for (int i = 0; i < 5; ++i) {
        // Indices 3 and 4 are the outputs qlat and qlon, which must be writable; the three inputs
        // may be read-only.
        Py_buffer *view = views.take(points[i], 1, i >= 3);
        if (view == NULL)
            return NULL;
        // The start at -1 marks that no length is known yet, so 0 counts as a real length: arrays
        // of 0 and then 5 values are refused.
        if (length >= 0 && view->shape[0] != length) {
            PyErr_SetString(PyExc_ValueError,
                            "apex_table_interpolate: the points' arrays must be of one length");
            return NULL;
        }
        length = view->shape[0];
        data[i] = static_cast<double *>(view->buf);
    }
    grid.u = static_cast<const double *>(u->buf);
    grid.first_nodes = u->shape[0];
    grid.second_nodes = u->shape[1];
    grid.height_nodes = u->shape[2];
    grid.sphere = sphere != 0;
    // No Python call may be made in here. views outlives the block, so the buffers stay held
    // during the work and are released with the GIL taken back.
    Py_BEGIN_ALLOW_THREADS
    apex_table_interpolate(grid, length, data[0], data[1], data[2], data[3], data[4]);
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}
