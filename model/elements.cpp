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

void grid_variation_points(ptrdiff_t n, char *const *args, const ptrdiff_t *steps)
{
    for (ptrdiff_t k = 0; k < n; ++k)
        *reinterpret_cast<double *>(args[6] + k * steps[6]) = grid_variation(
            value(args, steps, 0, k), value(args, steps, 1, k), value(args, steps, 2, k),
            value(args, steps, 3, k), value(args, steps, 4, k), value(args, steps, 5, k));
}
