// Field lines of a model's internal field (trace.cpp): followed from each
// start point by Dormand-Prince 5(4) in Earth-centred, Earth-fixed
// Cartesian coordinates (km), the arc length s (km) the variable,
//
//   dP/ds = sigma B(P) / |B(P)|,   sigma = +1 (to the north end) or -1,
//
// to where they cross a stop surface, with their highest point (the apex)
// on the steps' continuous extension.  The lines of a call advance
// together, one stage per call of the model's kernel over all the active
// ones, so that its vector lanes stay full; every other operation is one
// line's own, in a fixed order, so that a line's results depend on nothing
// but its own inputs (not on the other lines of the call, nor on how the
// caller cuts its points).  docs/field-lines.md gives the formulas;
// tests/reference/trace_transcribed.py is their plain transcription, which
// defines the bits.
#ifndef TELLUSYN_TRACE_H
#define TELLUSYN_TRACE_H

#include <stddef.h>

#include <vector>

// The model's main field at n geocentric points, as its ufunc's inner loop
// gives it (arraymodule.cpp): args[0..3] the decimal year, the radius (km),
// the geocentric colatitude and the east longitude (degrees), args[4..7]
// north, east, down and the intensity (nT), each advanced by steps[i]
// bytes per point; data, the model as the ufunc holds it.
typedef void TraceFieldLoop(char **args, const ptrdiff_t *dimensions, const ptrdiff_t *steps,
                            void *data);

struct TraceField {
    TraceFieldLoop *loop;
    void *data;
};

// The statuses of a traced line (tellusyn_array.TRACE_STATUS).
enum TraceStatus {
    TRACE_OK = 0,
    TRACE_ESCAPED = 1,         // beyond ESCAPE_RADII reference radii from the centre
    TRACE_TOO_MANY_STEPS = 2,  // more than max_steps attempted steps in a direction
    TRACE_BELOW_STOP = 3,      // the start below the stop surface
    TRACE_BAD_INPUT = 4        // refused by the caller's checks (never set here)
};

// How the lines of a call are followed.
struct TraceSettings {
    bool geocentric;   // positions in and out: geocentric latitude and radius (km), not geodetic
    double tolerance;  // km, the bound of each step's local error
    long max_steps;    // attempted steps in a direction before "too many steps"
    double a, f;       // the ellipsoid of the geodetic positions and heights: km, flattening
};

// The constants of the method, for tellusyn_array._trace (which exports
// them) and the tests.
struct TraceConstant {
    const char *name;
    double value;
};
struct TraceTable {
    const char *name;
    const double *values;
    int count;
};
extern const TraceConstant TRACE_CONSTANTS[];
extern const int TRACE_CONSTANT_COUNT;
extern const TraceTable TRACE_TABLES[];
extern const int TRACE_TABLE_COUNT;

// The result columns of trace_points, in this order.
enum {
    TRACE_NORTH_LAT, TRACE_NORTH_LON, TRACE_NORTH_HEIGHT,
    TRACE_SOUTH_LAT, TRACE_SOUTH_LON, TRACE_SOUTH_HEIGHT,
    TRACE_APEX_LAT, TRACE_APEX_LON, TRACE_APEX_HEIGHT,
    TRACE_NORTH_LENGTH, TRACE_SOUTH_LENGTH, TRACE_COLUMNS
};

// The lines through n points, both directions: in[0..4] the decimal year,
// lat, lon (degrees), height (km) and the stop height (km; the stop
// surface's, geocentric a radius), as the settings read them; out[column]
// and status, n each.  An end whose length is 0 is the start as given; the
// apex height is always above the ellipsoid; where the status is not
// TRACE_OK every other result is NaN.  No state: safe from several threads
// at once.
void trace_points(const TraceField &field, const TraceSettings &settings, ptrdiff_t n,
                  const double *const in[5], double *const out[TRACE_COLUMNS],
                  signed char *status);

// The result columns of follow_points, in this order.
enum { FOLLOW_LAT, FOLLOW_LON, FOLLOW_HEIGHT, FOLLOW_LENGTH, FOLLOW_COLUMNS };

// The lines through n points, each one way only, to the stop surface:
// in[0..4] as for trace_points, in[5] sigma, the direction of each (+1
// along B, -1 against it, or 0: the direction in which the height, as the
// settings read it, falls at the start, +1 where it neither rises nor
// falls); each line followed as each half of trace_points is.
// out[FOLLOW_LAT..FOLLOW_HEIGHT] the end as the settings read it (the
// start as given where the length is 0), out[FOLLOW_LENGTH] the arc length
// (km) from the start; NaN where the status is not TRACE_OK.
void follow_points(const TraceField &field, const TraceSettings &settings, ptrdiff_t n,
                   const double *const in[6], double *const out[FOLLOW_COLUMNS],
                   signed char *status);

// The apex alone of the lines through n points: followed only in the
// direction in which the height above the ellipsoid rises at the start, to
// the first maximum of that height (the start itself where it neither rises
// nor falls).  in[0..3] as for trace_points; out[0..2]: the apex's geodetic
// lat, lon (degrees) and height above the ellipsoid (km), whatever the
// settings' geocentric; NaN where the status is not TRACE_OK.
void apex_points(const TraceField &field, const TraceSettings &settings, ptrdiff_t n,
                 const double *const in[4], double *const out[3], signed char *status);

// The points of the line through one start (in[0..4] as for trace_points)
// from its south end to its north end: the end of each accepted step, the
// start (as given) and the two ends; lat, lon, height (as the settings read
// them) and s, the arc length (km) from the south end, appended to
// out[0..3].  Returns the line's status (the worse of its two directions);
// out is left empty where it is not TRACE_OK.
int trace_path(const TraceField &field, const TraceSettings &settings, const double in[5],
               std::vector<double> out[4]);

#endif
