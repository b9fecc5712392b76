// The elements derived at each point (elements.h).  The order of the
// operations is tellusyn_array._elements's, which NumPy once carried out
// array by array; here each point is taken whole, in one pass.
#include "floating_point.h"

#include "elements.h"

#include <math.h>
#include <string.h>

#include <limits>

#include "lanes.h"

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

// One lane of a vector of points, or the one point of a double.
inline double lane(double v, int) { return v; }
inline double lane(const pair &v, int l) { return v[l]; }
inline void set_lane(double &v, int, double s) { v = s; }
inline void set_lane(pair &v, int l, double s) { v[l] = s; }
inline double root(double v) { return sqrt(v); }
inline pair root(const pair &v) { return square_root(v); }

// The eight elements of W points (V a double, or a pair of two) from
// in[ELEMENTS_X..ELEMENTS_LON] and the four constants c (as in
// ElementsInput): the operations of tellusyn_array._elements's docstring
// lane by lane, the square root correctly rounded and atan2 libm's, one
// lane at a time.
template <class V>
TELLUSYN_INLINE void derive_lanes(const V (&in)[ELEMENTS_DEGREES], const double (&c)[4],
                                  V (&out)[ELEMENTS_OUTPUTS])
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double degrees = c[0];
    const V x = in[ELEMENTS_X], y = in[ELEMENTS_Y], z = in[ELEMENTS_Z], f = in[ELEMENTS_F];
    const V dx = in[ELEMENTS_DX], dy = in[ELEMENTS_DY], dz = in[ELEMENTS_DZ];

    const V xx = x * x;
    const V yy = y * y;
    const V squares = xx + yy;  // H^2
    const V h = root(squares);
    const V xdx = x * dx;
    const V ydy = y * dy;
    const V horizontal = xdx + ydy;  // X dX + Y dY
    const V dh = horizontal / h;
    const V zdz = z * dz;
    const V df = (horizontal + zdz) / f;
    const V xdy = x * dy;
    const V ydx = y * dx;
    const V dd = ((xdy - ydx) / squares) * degrees;
    const V hdz = h * dz;
    const V zdh = z * dh;
    const V ff = f * f;
    const V di = ((hdz - zdh) / ff) * degrees;
    V i = h, d = h, gv = h;
    for (int l = 0; l < (int)(sizeof(V) / sizeof(double)); ++l) {
        const double hl = lane(h, l);
        const double dl = hl == 0.0 ? nan : atan2(lane(y, l), lane(x, l)) * degrees;
        set_lane(i, l, atan2(lane(z, l), hl) * degrees);
        set_lane(d, l, dl);
        set_lane(gv, l,
                 grid_variation(dl, lane(in[ELEMENTS_LAT], l), lane(in[ELEMENTS_LON], l), c[1],
                                c[2], c[3]));
    }
    out[0] = h;
    out[1] = i;
    out[2] = d;
    out[3] = dh;
    out[4] = df;
    out[5] = di;
    out[6] = dd;
    out[7] = gv;
}

// Whether the operands are the plain case: each point's inputs consecutive
// doubles or one value for all (a step of 0, as latitude and longitude on a
// grid), its outputs consecutive, the constants one value each.
inline bool plain(const ptrdiff_t *steps)
{
    const ptrdiff_t one = (ptrdiff_t)sizeof(double);
    bool plain = true;
    for (int k = 0; k < ELEMENTS_INPUTS + ELEMENTS_OUTPUTS; ++k) {
        if (k < ELEMENTS_DEGREES)
            plain = plain && (steps[k] == one || steps[k] == 0);
        else
            plain = plain && steps[k] == (k < ELEMENTS_INPUTS ? 0 : one);
    }
    return plain;
}

}  // namespace

void derive_elements(ptrdiff_t n, char *const *args, const ptrdiff_t *steps)
{
    ptrdiff_t k = 0;
    double c[4];
    if (plain(steps)) {
        // two points at a time, the constants read once
        for (int j = 0; j < 4; ++j)
            c[j] = value(args, steps, ELEMENTS_DEGREES + j, 0);
        for (; k + 2 <= n; k += 2) {
            pair in[ELEMENTS_DEGREES], out[ELEMENTS_OUTPUTS];
            for (int j = 0; j < ELEMENTS_DEGREES; ++j) {
                if (steps[j] == 0)
                    in[j] = splat<pair>(value(args, steps, j, 0));
                else
                    memcpy(&in[j], args[j] + k * (ptrdiff_t)sizeof(double), sizeof(pair));
            }
            derive_lanes(in, c, out);
            for (int j = 0; j < ELEMENTS_OUTPUTS; ++j)
                memcpy(args[ELEMENTS_INPUTS + j] + k * (ptrdiff_t)sizeof(double), &out[j],
                       sizeof(pair));
        }
    }
    for (; k < n; ++k) {
        double in[ELEMENTS_DEGREES], out[ELEMENTS_OUTPUTS];
        for (int j = 0; j < ELEMENTS_DEGREES; ++j)
            in[j] = value(args, steps, j, k);
        for (int j = 0; j < 4; ++j)
            c[j] = value(args, steps, ELEMENTS_DEGREES + j, k);
        derive_lanes(in, c, out);
        for (int j = 0; j < ELEMENTS_OUTPUTS; ++j)
            memcpy(args[ELEMENTS_INPUTS + j] + k * steps[ELEMENTS_INPUTS + j], &out[j],
                   sizeof(double));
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
