// The elements derived at each point (elements.h).  The order of the
// operations is tellusyn_array._elements's, which NumPy once carried out
// array by array; here each point is taken whole, in one pass.
#include "floating_point.h"

#include "elements.h"

#include <math.h>

#include <limits>

namespace {

// The grid variation at latitude lat and east longitude lon (degrees) of
// the declination d: d - lon poleward of grid_latitude to the north, d +
// lon to the south, NaN between, less the whole turns nearest it (rint by
// adding and taking away rounding).
inline double grid_variation(double d, double lat, double lon, double grid_latitude, double turn,
                             double rounding)
{
    double gv = lat < -grid_latitude ? d + lon : d - lon;
    if (lat >= -grid_latitude && lat <= grid_latitude)
        gv = std::numeric_limits<double>::quiet_NaN();
    double turns = gv / turn;
    turns = turns + rounding;
    turns = turns - rounding;
    const double whole = turns * turn;
    return gv - whole;
}

inline double value(char *const *args, const ptrdiff_t *steps, int operand, ptrdiff_t k)
{
    return *reinterpret_cast<const double *>(args[operand] + k * steps[operand]);
}

}  // namespace

void derive_elements(ptrdiff_t n, char *const *args, const ptrdiff_t *steps)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (ptrdiff_t k = 0; k < n; ++k) {
        double in[ELEMENTS_INPUTS];
        for (int j = 0; j < ELEMENTS_INPUTS; ++j)
            in[j] = value(args, steps, j, k);
        const double x = in[ELEMENTS_X], y = in[ELEMENTS_Y], z = in[ELEMENTS_Z];
        const double f = in[ELEMENTS_F];
        const double dx = in[ELEMENTS_DX], dy = in[ELEMENTS_DY], dz = in[ELEMENTS_DZ];
        const double lat = in[ELEMENTS_LAT], lon = in[ELEMENTS_LON];
        const double degrees = in[ELEMENTS_DEGREES], grid_latitude = in[ELEMENTS_GRID_LATITUDE];
        const double turn = in[ELEMENTS_TURN], rounding = in[ELEMENTS_ROUNDING];

        const double xx = x * x;
        const double yy = y * y;
        const double squares = xx + yy;  // H^2
        const double h = sqrt(squares);
        const double i = atan2(z, h) * degrees;
        const double d = h == 0.0 ? nan : atan2(y, x) * degrees;
        const double xdx = x * dx;
        const double ydy = y * dy;
        const double horizontal = xdx + ydy;  // X dX + Y dY
        const double dh = horizontal / h;
        const double zdz = z * dz;
        const double df = (horizontal + zdz) / f;
        const double xdy = x * dy;
        const double ydx = y * dx;
        const double dd = ((xdy - ydx) / squares) * degrees;
        const double hdz = h * dz;
        const double zdh = z * dh;
        const double ff = f * f;
        const double di = ((hdz - zdh) / ff) * degrees;
        const double gv = grid_variation(d, lat, lon, grid_latitude, turn, rounding);

        const double results[ELEMENTS_OUTPUTS] = {h, i, d, dh, df, di, dd, gv};
        for (int j = 0; j < ELEMENTS_OUTPUTS; ++j)
            *reinterpret_cast<double *>(args[ELEMENTS_INPUTS + j]
                                        + k * steps[ELEMENTS_INPUTS + j]) = results[j];
    }
}

namespace {

// Points of elements_at_points at a time: the kernel's chunk (igrf_points,
// so that its sort by blocks sees as many points), whose fifteen outputs
// (120 KB) stay in the second-level cache until derived.
enum { POINTS_BLOCK = 1024 };

// The outputs' places of the kernel's x, y, z, f, dx, dy, dz (its df is
// not an element: dF is derived) and of derive_elements' eight results.
const int KERNEL_OUTPUTS[7] = {0, 1, 2, 4, 7, 8, 9};
const int DERIVED_OUTPUTS[ELEMENTS_OUTPUTS] = {3, 5, 6, 10, 11, 12, 13, 14};

}  // namespace

void elements_at_points(BothKernelLoop *both, void *data, const double (&constants)[4], ptrdiff_t n,
                        char *const *args, const ptrdiff_t *steps)
{
    const char *const *outputs = args + POINTS_INPUTS;
    const ptrdiff_t *output_steps = steps + POINTS_INPUTS;
    double rate_of_f;  // the kernel's df, dropped
    for (ptrdiff_t base = 0; base < n; base += POINTS_BLOCK) {
        const ptrdiff_t count = n - base < POINTS_BLOCK ? n - base : (ptrdiff_t)POINTS_BLOCK;
        char *kernel_args[12];
        ptrdiff_t kernel_steps[12];
        for (int k = 0; k < 4; ++k) {
            kernel_args[k] = args[k] + base * steps[k];
            kernel_steps[k] = steps[k];
        }
        for (int k = 0; k < 7; ++k) {
            const int o = KERNEL_OUTPUTS[k];
            kernel_args[4 + k] = const_cast<char *>(outputs[o]) + base * output_steps[o];
            kernel_steps[4 + k] = output_steps[o];
        }
        kernel_args[11] = reinterpret_cast<char *>(&rate_of_f);
        kernel_steps[11] = 0;
        both(kernel_args, &count, kernel_steps, data);

        char *derive_args[ELEMENTS_INPUTS + ELEMENTS_OUTPUTS];
        ptrdiff_t derive_steps[ELEMENTS_INPUTS + ELEMENTS_OUTPUTS];
        for (int k = 0; k < 7; ++k) {  // x, y, z, f, dx, dy, dz, as the kernel wrote them
            derive_args[k] = kernel_args[4 + k];
            derive_steps[k] = kernel_steps[4 + k];
        }
        derive_args[ELEMENTS_LAT] = args[POINTS_LAT] + base * steps[POINTS_LAT];
        derive_steps[ELEMENTS_LAT] = steps[POINTS_LAT];
        derive_args[ELEMENTS_LON] = kernel_args[POINTS_ELONG];
        derive_steps[ELEMENTS_LON] = steps[POINTS_ELONG];
        for (int k = 0; k < 4; ++k) {
            derive_args[ELEMENTS_DEGREES + k] =
                reinterpret_cast<char *>(const_cast<double *>(&constants[k]));
            derive_steps[ELEMENTS_DEGREES + k] = 0;
        }
        for (int k = 0; k < ELEMENTS_OUTPUTS; ++k) {
            const int o = DERIVED_OUTPUTS[k];
            derive_args[ELEMENTS_INPUTS + k] =
                const_cast<char *>(outputs[o]) + base * output_steps[o];
            derive_steps[ELEMENTS_INPUTS + k] = output_steps[o];
        }
        derive_elements(count, derive_args, derive_steps);
    }
}

void grid_variation_points(ptrdiff_t n, char *const *args, const ptrdiff_t *steps)
{
    for (ptrdiff_t k = 0; k < n; ++k)
        *reinterpret_cast<double *>(args[6] + k * steps[6]) = grid_variation(
            value(args, steps, 0, k), value(args, steps, 1, k), value(args, steps, 2, k),
            value(args, steps, 3, k), value(args, steps, 4, k), value(args, steps, 5, k));
}
