// The elements derived from the main field and its secular variation at a
// point (elements.cpp), for tellusyn_array.elements: H, I, D, dH, dF, dI, dD
// and GV, each operation one IEEE double operation in the order that
// tellusyn_array._elements's module docstring writes, atan2 and sqrt libm's.
#ifndef TELLUSYN_ELEMENTS_H
#define TELLUSYN_ELEMENTS_H

#include <stddef.h>

// The inputs of derive_elements, in the order of its args.
enum ElementsInput {
    ELEMENTS_X,  // main field, north, east, down and intensity (nT)
    ELEMENTS_Y,
    ELEMENTS_Z,
    ELEMENTS_F,
    ELEMENTS_DX,  // secular variation, north, east, down (nT/year)
    ELEMENTS_DY,
    ELEMENTS_DZ,
    ELEMENTS_LAT,  // latitude and east longitude (degrees)
    ELEMENTS_LON,
    ELEMENTS_DEGREES,        // degrees per radian
    ELEMENTS_GRID_LATITUDE,  // GV is defined poleward of it (degrees)
    ELEMENTS_TURN,           // a whole turn (degrees)
    ELEMENTS_ROUNDING,       // 1.5 * 2^52: x + it - it rounds x to an integer
    ELEMENTS_INPUTS
};
// The outputs, after the inputs in args: H, I, D, dH, dF, dI, dD, GV.
enum { ELEMENTS_OUTPUTS = 8 };

// n points: args[k] + i * steps[k] the address of point i's value of
// operand k (the inputs of ElementsInput, then the eight outputs), all
// float64, as a NumPy ufunc's inner loop has them.
void derive_elements(ptrdiff_t n, char *const *args, const ptrdiff_t *steps);

// GV alone, as derive_elements makes it: args the declination, latitude
// and east longitude, the grid latitude, the turn and the rounding
// constant (as in ElementsInput), then GV.
enum { GRID_VARIATION_OPERANDS = 7 };
void grid_variation_points(ptrdiff_t n, char *const *args, const ptrdiff_t *steps);

// The fifteen elements of n points in one pass: a model's kernel of the
// main field and the secular variation (both, as a NumPy ufunc's inner loop
// has it, with its data: (date, alt, colat, elong) -> x, y, z, f, dx, dy,
// dz, df) a block of points at a time, straight into the outputs, then
// derive_elements on the block while it is in cache.  args the operands of
// ElementsOfPointsOperand, then the fifteen outputs (X, Y, Z, H, F, I, D,
// dX, dY, dZ, dH, dF, dI, dD, GV), all float64, as a ufunc's inner loop
// has them; constants the last four inputs of derive_elements (degrees per
// radian, the grid latitude, the turn, the rounding constant).  The
// outputs never overlap the inputs (as the kernels require: a block's
// outputs are written before its latitudes are read).  Each result's bits
// are those of the kernel, then derive_elements, apart.
typedef void BothKernelLoop(char **args, const ptrdiff_t *dimensions, const ptrdiff_t *steps,
                            void *data);
enum ElementsOfPointsOperand {
    POINTS_DATE,   // decimal year
    POINTS_ALT,    // height (km; geocentric: radius)
    POINTS_COLAT,  // colatitude, 90 - lat (degrees)
    POINTS_ELONG,  // east longitude (degrees)
    POINTS_LAT,    // latitude (degrees), for GV
    POINTS_INPUTS
};
enum { ELEMENTS_OF_POINTS = 15 };
void elements_at_points(BothKernelLoop *both, void *data, const double (&constants)[4], ptrdiff_t n,
                        char *const *args, const ptrdiff_t *steps);

#endif
