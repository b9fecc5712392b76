// _tellusyn_array: the NumPy ufuncs behind tellusyn_array (module/
// tellusyn_array.py), for CPython 2.7 and 3.8 or later.
//
// Six ufuncs per model, named <model>_<main|sv>_<geodetic|geocentric>
// (igrf14_main_geodetic, wmm2025_sv_geocentric, ...): (date, alt, colat,
// elong) -> (x, y, z, f), float64 in and out, each element the field the
// model gives for the same values (for an IGRF generation, its native
// routine's), or NaN for a date outside the model's range or not a number;
// and <model>_both_<geodetic|geocentric>, -> (x, y, z, f, dx, dy, dz, df),
// the main field and the secular variation from one evaluation, each
// element the bits of the other two.
// NumPy brings broadcasting, casting, out= and the loop over the elements,
// with the GIL released; the model's kernel takes one point per vector lane
// (model/igrf_points.h, model/wmm.h).  The module holds the built-in models'
// ufuncs, and in "registry" each one's description, the model's registry
// (model/tables/registry.h), which tellusyn_array.Model is built from;
// igrf_model and wmm_model make the ufuncs of a model read from a file.
// One more ufunc, decimal_year, turns datetime64 counts into decimal years
// (module/decimalyear.h); and two give what the horizontal intensity says of
// a point's trust: uncertainties, a model's one-sigma uncertainties there,
// and compass_zone, its compass zone (tellusyn_array._elements).
#include "pycompat.h"

#include <numpy/arrayobject.h>
#include <numpy/ufuncobject.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "apex_table_binding.h"
#include "decimalyear.h"
#include "dispatch.h"
#include "grid_binding.h"
#include "igrf_generations.h"
#include "igrf_points.h"
#include "low_degree_binding.h"
#include "pieces.h"
#include "points_binding.h"
#include "registry.h"
#include "wmm.h"

// The inner loops: n points, args and steps as NumPy gives them (the four
// inputs, then the outputs), the model the ufunc's data.
template <PointsOutputs OUTPUTS, bool GEOCENTRIC>
static void igrf_loop(char **args, npy_intp const *dimensions, npy_intp const *steps, void *data)
{
    field_at_points(*static_cast<const Generation *>(data), OUTPUTS, GEOCENTRIC, dimensions[0],
                    args, steps);
}

template <PointsOutputs OUTPUTS, bool GEOCENTRIC>
static void wmm_loop(char **args, npy_intp const *dimensions, npy_intp const *steps, void *data)
{
    wmm_field_at_points(*static_cast<const WmmModel *>(data), OUTPUTS, GEOCENTRIC, dimensions[0],
                        args, steps);
}

// NumPy's loop type; its pointer arguments lost their const in NumPy 2's
// headers only, the calling convention is the same.
template <void (*LOOP)(char **, npy_intp const *, npy_intp const *, void *)>
static PyUFuncGenericFunction loop()
{
    return reinterpret_cast<PyUFuncGenericFunction>(LOOP);
}

// The ufuncs of every model, in this order: their names' suffixes,
// outputs, loops and docstrings (%s the model's name).
enum { KINDS = 6 };
static const struct {
    const char *suffix;
    int outputs;
    PyUFuncGenericFunction igrf, wmm;
    const char *doc;
} kinds[KINDS] = {
    {"main_geodetic", 4, loop<igrf_loop<MAIN_FIELD, false>>(),
     loop<wmm_loop<MAIN_FIELD, false>>(),
     "x, y, z, f = %s_main_geodetic(date, alt, colat, elong)\n\n"
     "The main field (nT) at geodetic points: date a decimal year, alt the height above\n"
     "the WGS84 spheroid (km), colat the geodetic colatitude and elong the east longitude\n"
     "(degrees); x north, y east, z down with respect to the spheroid's normal.  NaN for a\n"
     "date out of the model's range."},
    {"main_geocentric", 4, loop<igrf_loop<MAIN_FIELD, true>>(),
     loop<wmm_loop<MAIN_FIELD, true>>(),
     "x, y, z, f = %s_main_geocentric(date, alt, colat, elong)\n\n"
     "The main field (nT) at geocentric points: date a decimal year, alt the distance from\n"
     "the Earth's centre (km), colat the geocentric colatitude and elong the east longitude\n"
     "(degrees); x north, y east, z down with respect to the radial direction.  NaN for a\n"
     "date out of the model's range."},
    {"sv_geodetic", 4, loop<igrf_loop<SECULAR_VARIATION, false>>(),
     loop<wmm_loop<SECULAR_VARIATION, false>>(),
     "x, y, z, f = %s_sv_geodetic(date, alt, colat, elong)\n\n"
     "The secular variation (nT/year) at geodetic points, as %s_main_geodetic gives\n"
     "the main field."},
    {"sv_geocentric", 4, loop<igrf_loop<SECULAR_VARIATION, true>>(),
     loop<wmm_loop<SECULAR_VARIATION, true>>(),
     "x, y, z, f = %s_sv_geocentric(date, alt, colat, elong)\n\n"
     "The secular variation (nT/year) at geocentric points, as %s_main_geocentric\n"
     "gives the main field."},
    {"both_geodetic", 8, loop<igrf_loop<FIELD_AND_RATE, false>>(),
     loop<wmm_loop<FIELD_AND_RATE, false>>(),
     "x, y, z, f, dx, dy, dz, df = %s_both_geodetic(date, alt, colat, elong)\n\n"
     "The main field (nT) and the secular variation (nT/year) at geodetic points from one\n"
     "evaluation, each as %s_main_geodetic and _sv_geodetic give it, to the bit."},
    {"both_geocentric", 8, loop<igrf_loop<FIELD_AND_RATE, true>>(),
     loop<wmm_loop<FIELD_AND_RATE, true>>(),
     "x, y, z, f, dx, dy, dz, df = %s_both_geocentric(date, alt, colat, elong)\n\n"
     "The main field (nT) and the secular variation (nT/year) at geocentric points from one\n"
     "evaluation, each as %s_main_geocentric and _sv_geocentric give it, to the bit."},
};

// A model and what its ufuncs hold of it: NumPy keeps pointers to the
// loops, their data, the names and the docstrings, so they live here, in a
// capsule that each ufunc keeps alive (its obj, which NumPy releases with
// it).
struct ModelUfuncs {
    bool wmm;
    Generation generation;  // an IGRF generation, wmm false
    double *table;          // its table, where it is the model's own copy
    WmmModel prepared;      // a model of the World Magnetic Model's kind, wmm true
    PyUFuncGenericFunction loops[KINDS][1];
    void *data[KINDS][1];
    char *names[KINDS], *docs[KINDS];
};

static void free_model(ModelUfuncs *m)
{
    if (m->wmm)
        wmm_release(m->prepared);
    free(m->table);
    for (int k = 0; k < KINDS; ++k) {
        free(m->names[k]);
        free(m->docs[k]);
    }
    free(m);
}

static void release_capsule(PyObject *capsule)
{
    free_model(static_cast<ModelUfuncs *>(PyCapsule_GetPointer(capsule, "tellusyn model")));
}

// A new ModelUfuncs, zeroed, or NULL with MemoryError set.
static ModelUfuncs *new_model(void)
{
    ModelUfuncs *m = static_cast<ModelUfuncs *>(calloc(1, sizeof(ModelUfuncs)));
    if (m == NULL)
        PyErr_NoMemory();
    return m;
}

// Four float64 inputs, four or eight float64 outputs.
static char types[12] = {NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE,
                         NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE};

// The tuple of model m's ufuncs (kinds' order), named <name>_<kind>; takes
// m (freed on failure).  NULL with an exception set on failure.
static PyObject *model_ufuncs(ModelUfuncs *m, const char *name)
{
    PyObject *capsule = NULL, *result = NULL;
    for (int k = 0; k < KINDS; ++k) {
        const size_t size = strlen(name) * 2 + strlen(kinds[k].suffix) + strlen(kinds[k].doc) + 2;
        m->names[k] = static_cast<char *>(malloc(size));
        m->docs[k] = static_cast<char *>(malloc(size));
        if (m->names[k] == NULL || m->docs[k] == NULL) {
            PyErr_NoMemory();
            free_model(m);
            return NULL;
        }
        snprintf(m->names[k], size, "%s_%s", name, kinds[k].suffix);
        snprintf(m->docs[k], size, kinds[k].doc, name, name);
        m->loops[k][0] = m->wmm ? kinds[k].wmm : kinds[k].igrf;
        m->data[k][0] =
            m->wmm ? static_cast<void *>(&m->prepared) : static_cast<void *>(&m->generation);
    }
    capsule = PyCapsule_New(m, "tellusyn model", release_capsule);
    if (capsule == NULL) {
        free_model(m);
        return NULL;
    }
    result = PyTuple_New(KINDS);
    for (int k = 0; result != NULL && k < KINDS; ++k) {
        PyObject *u = PyUFunc_FromFuncAndData(m->loops[k], m->data[k], types, 1, 4,
                                              kinds[k].outputs, PyUFunc_None, m->names[k],
                                              m->docs[k], 0);
        if (u == NULL) {
            Py_CLEAR(result);
            break;
        }
        Py_INCREF(capsule);
        reinterpret_cast<PyUFuncObject *>(u)->obj = capsule;
        PyTuple_SET_ITEM(result, k, u);
    }
    Py_DECREF(capsule);
    return result;
}

// A one-dimensional float64 copy of obj's values, of length count, in
// memory of its own (malloc), or NULL with an exception set.
static double *copy_values(PyObject *obj, Py_ssize_t count, const char *what)
{
    PyArrayObject *a = reinterpret_cast<PyArrayObject *>(
        PyArray_FROMANY(obj, NPY_DOUBLE, 1, 1, NPY_ARRAY_CARRAY_RO));
    if (a == NULL)
        return NULL;
    double *values = NULL;
    if (PyArray_DIM(a, 0) != count) {
        PyErr_Format(PyExc_ValueError, "%s: %ld values, expected %ld", what,
                     (long)PyArray_DIM(a, 0), (long)count);
    } else if ((values = static_cast<double *>(malloc(sizeof(double) * (count ? count : 1))))
               == NULL) {
        PyErr_NoMemory();
    } else {
        memcpy(values, PyArray_DATA(a), sizeof(double) * count);
    }
    Py_DECREF(a);
    return values;
}

static const char igrf_model_doc[] =
    "igrf_model(name, table, last_epoch, low_date, high_date, warn_date) -> (main_geodetic,\n"
    "main_geocentric, sv_geodetic, sv_geocentric, both_geodetic, both_geocentric)\n\n"
    "The ufuncs of an IGRF generation whose last main-field epoch is last_epoch (2000.0 to\n"
    "2055.0, a multiple of 5), table its coefficients in the engine's block layout\n"
    "(model/igrf_coefficients.h), padding included, which they keep a copy of; dates from\n"
    "low_date (1900.0) to high_date are accepted, those after warn_date extrapolated.";

static PyObject *igrf_model(PyObject *, PyObject *args)
{
    const char *name;
    PyObject *values;
    double last, low, high, warn;
    if (!PyArg_ParseTuple(args, "sOdddd:igrf_model", &name, &values, &last, &low, &high, &warn))
        return NULL;
    if (!(last >= 2000.0 && last <= 2055.0 && fmod(last, 5.0) == 0.0)) {
        PyErr_SetString(PyExc_ValueError,
                        "igrf_model: the last epoch must be a multiple of 5 from 2000.0 to 2055.0");
        return NULL;
    }
    if (!(low == 1900.0 && low <= warn && warn <= high && high <= last + 100.0)) {
        PyErr_SetString(PyExc_ValueError,
                        "igrf_model: the dates must be 1900.0 <= warn_date <= high_date, within a "
                        "century of the last epoch");
        return NULL;
    }
    ModelUfuncs *m = new_model();
    if (m == NULL)
        return NULL;
    Generation g = {NULL, 0, 1900.0, 2000.0, last, low, high, warn};
    g.entries = g.block_start(g.last_count() + 2);
    m->table = copy_values(values, g.entries + COEFFICIENTS_PAD, "igrf_model: table");
    if (m->table == NULL) {
        free_model(m);
        return NULL;
    }
    g.coefficients = m->table;
    m->generation = g;
    return model_ufuncs(m, name);
}

static const char wmm_model_doc[] =
    "wmm_model(name, degree, sv_degree, epoch, g, h, gdot, hdot, low_date, high_date) ->\n"
    "(main_geodetic, main_geocentric, sv_geodetic, sv_geocentric, both_geodetic,\n"
    "both_geocentric)\n\n"
    "The ufuncs of a model of one epoch with linear secular variation, such as the World\n"
    "Magnetic Model: g, h its coefficients (nT) in triangle order n(n+1)/2 + m to degree,\n"
    "gdot, hdot their rates (nT/year) to sv_degree; dates from low_date to high_date\n"
    "accepted.";

static PyObject *wmm_model(PyObject *, PyObject *args)
{
    const char *name;
    int degree, sv_degree;
    double epoch, low, high;
    PyObject *arrays[4];
    if (!PyArg_ParseTuple(args, "siidOOOOdd:wmm_model", &name, &degree, &sv_degree, &epoch,
                          &arrays[0], &arrays[1], &arrays[2], &arrays[3], &low, &high))
        return NULL;
    if (degree < 1 || degree > WMM_MAX_DEGREE || sv_degree < 0 || sv_degree > degree
        || !(epoch > -1e6 && epoch < 1e6)
        || !(low >= epoch - 100.0 && low <= high && high <= epoch + 100.0)) {
        PyErr_Format(PyExc_ValueError,
                     "wmm_model: degree %d and sv_degree %d must be 1 to 1000 and 0 to the degree, "
                     "the epoch a year and the dates in order within a century of it",
                     degree, sv_degree);
        return NULL;
    }
    const Py_ssize_t terms = (Py_ssize_t)(degree + 1) * (degree + 2) / 2;
    const Py_ssize_t sv_terms = (Py_ssize_t)(sv_degree + 1) * (sv_degree + 2) / 2;
    static const char *const what[4] = {"wmm_model: g", "wmm_model: h", "wmm_model: gdot",
                                        "wmm_model: hdot"};
    double *values[4] = {NULL, NULL, NULL, NULL};
    bool ok = true;
    for (int i = 0; ok && i < 4; ++i)
        ok = (values[i] = copy_values(arrays[i], i < 2 ? terms : sv_terms, what[i])) != NULL;
    ModelUfuncs *m = ok ? new_model() : NULL;
    if (m != NULL) {
        const WmmCoefficients c = {degree,    sv_degree, epoch,    values[0],
                                   values[1], values[2], values[3]};
        m->wmm = true;
        if (!wmm_prepare(c, low, high, m->prepared)) {
            PyErr_NoMemory();
            m->wmm = false;
            free_model(m);
            m = NULL;
        }
    }
    for (int i = 0; i < 4; ++i)
        free(values[i]);
    return m != NULL ? model_ufuncs(m, name) : NULL;
}

// decimal_year(count, per_day): int64 in, float64 out.
static void decimal_year_loop(char **args, npy_intp const *dimensions, npy_intp const *steps,
                              void *)
{
    decimal_years(dimensions[0], args[0], steps[0], args[1], steps[1], args[2], steps[2]);
}

static PyUFuncGenericFunction decimal_year_loops[1] = {loop<decimal_year_loop>()};
static void *decimal_year_data[1] = {NULL};
static char decimal_year_types[3] = {NPY_INT64, NPY_INT64, NPY_DOUBLE};

static const char decimal_year_doc[] =
    "years = decimal_year(count, per_day)\n\n"
    "The decimal year, exactly rounded, of count units of per_day units a day each since\n"
    "1970-01-01T00:00 UTC (datetime64 values): per_day 1, 24, 1440, 86400, 86400 * 10**3,\n"
    "10**6 or 10**9, and |count / per_day| < 2**47 days; NaN for NaT (the least int64) and\n"
    "any other count or per_day.";

// uncertainties(h, sx, sy, sz, sh, sf, si, c0, c1) -> (ux, uy, uz, uh, uf, ui, ud):
// float64 in and out; each operation one IEEE double operation, in the
// order written (the build contracts nothing into fused multiply-add).
static void uncertainties_loop(char **args, npy_intp const *dimensions, npy_intp const *steps,
                               void *)
{
    const npy_intp n = dimensions[0];
    for (npy_intp k = 0; k < n; ++k) {
        const double h = *reinterpret_cast<const double *>(args[0] + k * steps[0]);
        const double nan = NPY_NAN;
        for (int j = 0; j < 6; ++j) {
            const double sigma = *reinterpret_cast<const double *>(args[1 + j] + k * steps[1 + j]);
            *reinterpret_cast<double *>(args[9 + j] + k * steps[9 + j]) = h != h ? nan : sigma;
        }
        const double c0 = *reinterpret_cast<const double *>(args[7] + k * steps[7]);
        const double c1 = *reinterpret_cast<const double *>(args[8] + k * steps[8]);
        double q = c1 / h;
        q = q * q;
        const double s = c0 * c0;
        *reinterpret_cast<double *>(args[15] + k * steps[15]) = h == 0.0 ? nan : sqrt(s + q);
    }
}

static PyUFuncGenericFunction uncertainties_loops[1] = {loop<uncertainties_loop>()};
static void *uncertainties_data[1] = {NULL};
static char uncertainties_types[16] = {
    NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE,
    NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE};

static const char uncertainties_doc[] =
    "ux, uy, uz, uh, uf, ui, ud = uncertainties(h, sx, sy, sz, sh, sf, si, c0, c1)\n\n"
    "The one-sigma uncertainties at horizontal intensity h (nT) of an error model: sx to si\n"
    "themselves, and ud = sqrt(c0*c0 + (c1/h)*(c1/h)), evaluated as q = c1 / h, q = q * q,\n"
    "s = c0 * c0, sqrt(s + q); ud NaN where h = 0, all seven NaN where h is NaN.";

// compass_zone(h, blackout_h, caution_h) -> int8: 2 where h < blackout_h, 1
// where blackout_h <= h < caution_h, 0 elsewhere (NaN too).
static void compass_zone_loop(char **args, npy_intp const *dimensions, npy_intp const *steps,
                              void *)
{
    const npy_intp n = dimensions[0];
    for (npy_intp k = 0; k < n; ++k) {
        const double h = *reinterpret_cast<const double *>(args[0] + k * steps[0]);
        const double blackout = *reinterpret_cast<const double *>(args[1] + k * steps[1]);
        const double caution = *reinterpret_cast<const double *>(args[2] + k * steps[2]);
        *reinterpret_cast<npy_int8 *>(args[3] + k * steps[3]) =
            static_cast<npy_int8>((h < caution ? 1 : 0) + (h < blackout ? 1 : 0));
    }
}

static PyUFuncGenericFunction compass_zone_loops[1] = {loop<compass_zone_loop>()};
static void *compass_zone_data[1] = {NULL};
static char compass_zone_types[4] = {NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_INT8};

static const char compass_zone_doc[] =
    "zone = compass_zone(h, blackout_h, caution_h)\n\n"
    "The compass zone of horizontal intensity h (nT), int8: 2 where h < blackout_h, 1 where\n"
    "blackout_h <= h < caution_h, 0 elsewhere (h NaN too).";

static const char set_path_for_tests_doc[] =
    "_set_path_for_tests(name) -> str\n\n"
    "For tests only: sets the SIMD path of every kernel of this module ('avx512', 'avx2' or\n"
    "'pair') where it has it and the processor runs it, else leaves it; None chooses again as\n"
    "the first call does.  Returns the name of the path now taken.";

static PyObject *set_path_for_tests(PyObject *, PyObject *args)
{
    const char *name;
    if (!PyArg_ParseTuple(args, "z:_set_path_for_tests", &name))
        return NULL;
    return compat_text(tellusyn_set_path_for_tests(name));
}

static const char coefficients_doc[] =
    "coefficients(name) -> dict\n\n"
    "The coefficients of the built-in model of that name, as igrf_model and wmm_model take\n"
    "them: {'table': ...} of an IGRF generation (its block layout, padding included), or\n"
    "{'g', 'h', 'gdot', 'hdot'} of a model of the World Magnetic Model's kind; new float64\n"
    "arrays.";

// A new float64 array of count values, or NULL with an exception set.
static PyObject *array_of(const double *values, npy_intp count)
{
    PyObject *a = PyArray_SimpleNew(1, &count, NPY_DOUBLE);
    if (a != NULL)
        memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject *>(a)), values, sizeof(double) * count);
    return a;
}

static const Generation *builtin_generations[BUILTIN_MODEL_COUNT];
static const WmmCoefficients *builtin_wmm[BUILTIN_MODEL_COUNT];

static PyObject *coefficients(PyObject *, PyObject *args)
{
    const char *name;
    if (!PyArg_ParseTuple(args, "s:coefficients", &name))
        return NULL;
    for (int i = 0; i < BUILTIN_MODEL_COUNT; ++i) {
        if (strcmp(BUILTIN_MODELS[i].name, name) != 0)
            continue;
        if (builtin_generations[i] != NULL) {
            const Generation &g = *builtin_generations[i];
            return Py_BuildValue("{s:N}", "table",
                                 array_of(g.coefficients, g.entries + COEFFICIENTS_PAD));
        }
        const WmmCoefficients &c = *builtin_wmm[i];
        const npy_intp terms = (npy_intp)(c.degree + 1) * (c.degree + 2) / 2;
        const npy_intp sv_terms = (npy_intp)(c.sv_degree + 1) * (c.sv_degree + 2) / 2;
        return Py_BuildValue("{s:N,s:N,s:N,s:N}", "g", array_of(c.g, terms), "h",
                             array_of(c.h, terms), "gdot", array_of(c.gdot, sv_terms), "hdot",
                             array_of(c.hdot, sv_terms));
    }
    PyErr_Format(PyExc_ValueError, "coefficients: no built-in model %s", name);
    return NULL;
}

static const char extremes_doc[] =
    "extremes(arrays, threads) -> [(least, greatest), ...]\n\n"
    "The least and greatest value of each of a tuple of one-dimensional contiguous float64\n"
    "arrays of at least one value each, both NaN where it holds NaN: one pass over runs of\n"
    "65536 values shared out on at most threads threads (an integer of at least 1), the GIL\n"
    "released; on the calling thread alone where the arrays are a run each.";

// Values per run of extremes' pass: some 20 us of one thread's time.
static const npy_intp EXTREMES_RUN = 65536;

// The runs of extremes: run k's values and, once done, its least and
// greatest value and whether it held NaN.
struct ExtremesRun {
    const double *values;
    npy_intp count;
    double least, greatest;
    bool nan;
};

static bool extremes_of_run(void *context, ptrdiff_t k)
{
    ExtremesRun &r = static_cast<ExtremesRun *>(context)[k];
    const double *v = r.values;
    double least = v[0], greatest = v[0];
    bool nan = false;
    for (npy_intp i = 0; i < r.count; ++i) {
        const double x = v[i];
        least = x < least ? x : least;
        greatest = x > greatest ? x : greatest;
        nan = nan || x != x;
    }
    r.least = least;
    r.greatest = greatest;
    r.nan = nan;
    return true;
}

static PyObject *extremes(PyObject *, PyObject *args)
{
    PyObject *arrays;
    Py_ssize_t threads;
    if (!PyArg_ParseTuple(args, "O!n:extremes", &PyTuple_Type, &arrays, &threads))
        return NULL;
    if (threads < 1) {
        PyErr_SetString(PyExc_ValueError, "extremes: threads must be at least 1");
        return NULL;
    }
    const Py_ssize_t count = PyTuple_GET_SIZE(arrays);
    Py_ssize_t runs = 0;
    for (Py_ssize_t k = 0; k < count; ++k) {
        PyObject *o = PyTuple_GET_ITEM(arrays, k);
        PyArrayObject *a = reinterpret_cast<PyArrayObject *>(o);
        if (!PyArray_Check(o) || PyArray_NDIM(a) != 1 || PyArray_TYPE(a) != NPY_DOUBLE
            || !PyArray_IS_C_CONTIGUOUS(a) || PyArray_DIM(a, 0) < 1) {
            PyErr_SetString(PyExc_ValueError,
                            "extremes: every array must be a one-dimensional contiguous float64 "
                            "array of at least one value");
            return NULL;
        }
        runs += (PyArray_DIM(a, 0) + EXTREMES_RUN - 1) / EXTREMES_RUN;
    }
    if (runs <= count)   // too few values to be worth waking threads for
        threads = 1;
    ExtremesRun *run = static_cast<ExtremesRun *>(malloc(sizeof(ExtremesRun) * (runs ? runs : 1)));
    if (run == NULL)
        return PyErr_NoMemory();
    for (Py_ssize_t k = 0, at = 0; k < count; ++k) {
        PyArrayObject *a = reinterpret_cast<PyArrayObject *>(PyTuple_GET_ITEM(arrays, k));
        const double *v = static_cast<const double *>(PyArray_DATA(a));
        for (npy_intp start = 0, n = PyArray_DIM(a, 0); start < n; start += EXTREMES_RUN, ++at) {
            run[at].values = v + start;
            run[at].count = n - start < EXTREMES_RUN ? n - start : EXTREMES_RUN;
        }
    }
    PyObject *result = NULL;
    if (run_pieces(extremes_of_run, run, runs, threads) == PIECES_DONE)
        result = PyList_New(count);
    for (Py_ssize_t k = 0, at = 0; result != NULL && k < count; ++k) {
        const npy_intp n = PyArray_DIM(reinterpret_cast<PyArrayObject *>(PyTuple_GET_ITEM(arrays, k)), 0);
        double least = run[at].least, greatest = run[at].greatest;
        bool nan = false;
        for (npy_intp start = 0; start < n; start += EXTREMES_RUN, ++at) {
            least = run[at].least < least ? run[at].least : least;
            greatest = run[at].greatest > greatest ? run[at].greatest : greatest;
            nan = nan || run[at].nan;
        }
        if (nan)
            least = greatest = NPY_NAN;
        PyObject *pair = Py_BuildValue("(dd)", least, greatest);
        if (pair == NULL)
            Py_CLEAR(result);
        else
            PyList_SET_ITEM(result, k, pair);
    }
    free(run);
    return result;
}

static PyMethodDef methods[] = {
    {"extremes", extremes, METH_VARARGS, extremes_doc},
    {"igrf_model", igrf_model, METH_VARARGS, igrf_model_doc},
    {"coefficients", coefficients, METH_VARARGS, coefficients_doc},
    {"wmm_model", wmm_model, METH_VARARGS, wmm_model_doc},
    {"_set_path_for_tests", set_path_for_tests, METH_VARARGS, set_path_for_tests_doc},
    TELLUSYN_CIRCLES_METHOD
    TELLUSYN_POINTS_METHOD
    TELLUSYN_LOW_DEGREE_METHODS
    TELLUSYN_APEX_TABLE_METHOD
    {NULL, NULL, 0, NULL}};

static const char module_doc[] =
    "The NumPy ufuncs of tellusyn_array: six per model (main field, secular variation or\n"
    "both, geodetic or geocentric position), for the built-in models and those made by\n"
    "igrf_model and wmm_model; and decimal_year, of datetime64 counts.";

// Sets d[name] = value, taking the reference to value.  Returns 0 with an
// exception set on failure.
static int set_item(PyObject *d, const char *name, PyObject *value)
{
    const int ok = value != NULL && PyDict_SetItemString(d, name, value) == 0;
    Py_XDECREF(value);
    return ok;
}

// NumPy's C API, its array and its ufunc tables, for the module.  Returns 0
// with an ImportError set where this NumPy cannot serve the module: NumPy
// reports a C API older than the one the module was built for, or a
// package that is not NumPy's, with a RuntimeError or an AttributeError,
// raised here as the ImportError an unusable dependency gives, with
// NumPy's words.
static int import_numpy_api(void)
{
    static const char failed[] = "_tellusyn_array: NumPy's C API failed to import";
    if (_import_array() == 0 && _import_umath() == 0)
        return 1;
    if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_ImportError, failed);
    } else if (!PyErr_ExceptionMatches(PyExc_ImportError)) {
        PyObject *reported = compat_take_exception();
        PyObject *text = PyObject_Str(reported);
        const char *chars = text != NULL ? compat_text_chars(text) : NULL;
        if (chars != NULL) {
            PyErr_Format(PyExc_ImportError, "%s: %s", failed, chars);
        } else {
            PyErr_Clear();
            PyErr_SetString(PyExc_ImportError, failed);
        }
        Py_XDECREF(text);
        Py_DECREF(reported);
    }
    return 0;
}

// The built-in models, in the registry's order (tables/registry.h): each
// IGRF generation's description, or each WMM-kind model's coefficients
// (builtin_generations, builtin_wmm, above coefficients).
static void list_builtins(void)
{
#define TELLUSYN_LIST_GENERATION(name, NAME, index, entries) builtin_generations[index] = &NAME;
    TELLUSYN_IGRF_GENERATIONS(TELLUSYN_LIST_GENERATION)
#undef TELLUSYN_LIST_GENERATION
#define TELLUSYN_LIST_WMM(name, index) builtin_wmm[index] = &name##_coefficients;
    TELLUSYN_WMM_MODELS(TELLUSYN_LIST_WMM)
#undef TELLUSYN_LIST_WMM
}

// The registry's description d as a dict, as tellusyn_array.Model takes it
// (epochs 5 years apart for an IGRF generation, heights None where the
// model has no range, uncertainty None where it has no error model), with
// the name of its file and every sha256 accepted for it; NULL with an exception
// set on failure.
static PyObject *description_dict(const ModelDescription &d)
{
    const bool igrf = d.kind == MODEL_IGRF;
    PyObject *epochs = PyTuple_New(d.epoch_count);
    for (int i = 0; epochs != NULL && i < d.epoch_count; ++i) {
        PyObject *epoch = PyFloat_FromDouble(d.first_epoch + Generation::spacing() * i);
        if (epoch == NULL)
            Py_CLEAR(epochs);
        else
            PyTuple_SET_ITEM(epochs, i, epoch);
    }
    if (epochs == NULL)
        return NULL;
    PyObject *heights = d.has_heights ? Py_BuildValue("(dd)", d.low_height, d.high_height)
                                      : (Py_INCREF(Py_None), Py_None);
    PyObject *degree_from =
        igrf ? PyFloat_FromDouble(d.degree_from) : (Py_INCREF(Py_None), Py_None);
    PyObject *early_degree =
        igrf ? Py_BuildValue("i", d.early_degree) : (Py_INCREF(Py_None), Py_None);
    PyObject *uncertainty =
        d.has_uncertainty ? Py_BuildValue("{s:d,s:d,s:d,s:d,s:d,s:d,s:(dd)}", "X", d.sigma_x, "Y",
                                          d.sigma_y, "Z", d.sigma_z, "H", d.sigma_h, "F", d.sigma_f,
                                          "I", d.sigma_i, "D", d.sigma_d0, d.sigma_d1)
                          : (Py_INCREF(Py_None), Py_None);
    PyObject *sha256s = NULL;
    PyObject *joined = Py_BuildValue("s", d.sha256s);
    if (joined != NULL) {
        PyObject *split = PyObject_CallMethod(joined, const_cast<char *>("split"), NULL);
        if (split != NULL)
            sha256s = PySequence_Tuple(split);
        Py_XDECREF(split);
        Py_DECREF(joined);
    }
    PyObject *result = NULL;
    if (heights != NULL && degree_from != NULL && early_degree != NULL && uncertainty != NULL
        && sha256s != NULL)
        result = Py_BuildValue("{s:s,s:i,s:O,s:O,s:i,s:O,s:(dd),s:d,s:O,s:s,s:s,s:O,s:O}", "kind",
                               igrf ? "igrf" : "wmm", "degree", d.degree, "degree_from",
                               degree_from, "early_degree", early_degree, "sv_degree", d.sv_degree,
                               "epochs", epochs, "dates", d.low_date, d.high_date, "warn_date",
                               d.warn_date, "heights", heights, "file", d.file, "sha256", d.sha256,
                               "sha256s", sha256s, "uncertainty", uncertainty);
    Py_DECREF(epochs);
    Py_XDECREF(heights);
    Py_XDECREF(degree_from);
    Py_XDECREF(early_degree);
    Py_XDECREF(uncertainty);
    Py_XDECREF(sha256s);
    return result;
}

// Fills the new module m.  Returns 0 with an exception set on failure.
static int init_module(PyObject *m)
{
    if (!import_numpy_api())
        return 0;
    PyObject *d = PyModule_GetDict(m);  // borrowed
    if (!set_item(d, "__doc__", compat_text(module_doc)))
        return 0;
    PyObject *registry = PyDict_New();
    if (!set_item(d, "registry", registry))
        return 0;
    if (!set_item(d, "decimal_year",
                  PyUFunc_FromFuncAndData(decimal_year_loops, decimal_year_data, decimal_year_types,
                                          1, 2, 1, PyUFunc_None, "decimal_year", decimal_year_doc,
                                          0)))
        return 0;
    if (!set_item(d, "uncertainties",
                  PyUFunc_FromFuncAndData(uncertainties_loops, uncertainties_data,
                                          uncertainties_types, 1, 9, 7, PyUFunc_None,
                                          "uncertainties", uncertainties_doc, 0)))
        return 0;
    if (!set_item(d, "compass_zone",
                  PyUFunc_FromFuncAndData(compass_zone_loops, compass_zone_data, compass_zone_types,
                                          1, 3, 1, PyUFunc_None, "compass_zone", compass_zone_doc,
                                          0)))
        return 0;
    int add_trace_functions(PyObject *module);  // trace_binding.cpp
    if (!add_trace_functions(m))
        return 0;
    int add_elements_ufunc(PyObject *module);  // elements_binding.cpp
    if (!add_elements_ufunc(m))
        return 0;
    int add_libm_ufuncs(PyObject *module);  // libm_binding.cpp
    if (!add_libm_ufuncs(m))
        return 0;
    list_builtins();
    for (int i = 0; i < BUILTIN_MODEL_COUNT; ++i) {
        const ModelDescription &description = BUILTIN_MODELS[i];
        ModelUfuncs *model = new_model();
        if (model == NULL)
            return 0;
        if (builtin_generations[i] != NULL) {
            model->generation = *builtin_generations[i];
        } else {
            model->wmm = true;
            if (!wmm_prepare(*builtin_wmm[i], description.low_date, description.high_date,
                             model->prepared)) {
                model->wmm = false;
                free_model(model);
                PyErr_NoMemory();
                return 0;
            }
        }
        PyObject *made = model_ufuncs(model, description.name);
        if (made == NULL)
            return 0;
        for (int k = 0; k < KINDS; ++k) {
            PyObject *u = PyTuple_GET_ITEM(made, k);
            Py_INCREF(u);
            if (!set_item(d, reinterpret_cast<PyUFuncObject *>(u)->name, u)) {
                Py_DECREF(made);
                return 0;
            }
        }
        Py_DECREF(made);
        if (!set_item(registry, description.name, description_dict(description)))
            return 0;
    }
    return 1;
}

COMPAT_MODULE_INIT(_tellusyn_array)
{
    PyObject *m = compat_module_create("_tellusyn_array", methods);
    if (m != NULL && !init_module(m)) {
        compat_module_discard(m);
        m = NULL;
    }
    COMPAT_MODULE_RETURN(m);
}
