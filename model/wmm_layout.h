// What the kernels of the World Magnetic Model's kind (wmm.h) read of a
// prepared model and of its positions: the ellipsoid, the reference radius,
// the degrees per radian, where each column's terms are in the tables, and
// the terms mixed for one date.
#ifndef TELLUSYN_WMM_LAYOUT_H
#define TELLUSYN_WMM_LAYOUT_H

#include "speed.h"
#include "wmm.h"

namespace wmm_layout {

// The WGS84 ellipsoid, exactly as defined: a = 6378.137 km, 1/f =
// 298.257223563, b = a (1 - f); the squares and their difference in
// double, km^2.
struct Wgs84 {
    static constexpr double A = 6378.137;
    static constexpr double FLATTENING = 1.0 / 298.257223563;
    static constexpr double B = A * (1.0 - FLATTENING);
    static constexpr double ASQ = A * A;
    static constexpr double BSQ = B * B;
    static constexpr double ADIFF = ASQ - BSQ;
};

// 6371.2 km: the reference radius of the model.
constexpr double REFERENCE_RADIUS = 6371.2;
// pi/180 in double, radians per degree.
constexpr double RADIANS_PER_DEGREE = 3.141592653589793 / 180.0;

// cos ml, sin ml (cm, sm) from those of (m - 1) l, for m >= 1, with cl, sl
// those of l: cos l, sin l themselves at m = 1, else the angle sum
// cos ml = cos (m-1)l cos l - sin (m-1)l sin l, sin ml = sin (m-1)l cos l
// + cos (m-1)l sin l.  V is a double or a vector of lanes.
template <class V>
TELLUSYN_INLINE void next_order_angle(int m, const V &cl, const V &sl, V &cm, V &sm)
{
    if (m == 1) {
        cm = cl;
        sm = sl;
    } else {
        const V c = cm * cl - sm * sl;
        sm = sm * cl + cm * sl;
        cm = c;
    }
}

// The first degree of column m in the low tables (n <= Nsv) and in the
// high table (n > Nsv), and the number of its terms there.
inline int low_first(int m) { return m > 1 ? m : 1; }
inline int low_count(const WmmModel &w, int m)
{
    return m <= w.sv_degree ? w.sv_degree - low_first(m) + 1 : 0;
}
inline int high_first(const WmmModel &w, int m)
{
    return m > w.sv_degree + 1 ? m : w.sv_degree + 1;
}
inline int high_count(const WmmModel &w, int m)
{
    const int count = w.degree - high_first(w, m) + 1;
    return count > 0 ? count : 0;
}

// The terms n <= Nsv of the main field mixed for one date: g = g0 + dt
// gdot, h = h0 + dt hdot, (n+1) g, (n+1) h, in the layout of the sv table
// (dated, as many terms as it), for the kernels of points and of circles
// alike.
inline void mix_for_date(const WmmModel &w, double dt, double *dated)
{
    for (int m = 0; m <= w.sv_degree; ++m) {
        const double *t = w.low + (ptrdiff_t)WMM_TERM * w.low_start[m];
        double *out = dated + (ptrdiff_t)WMM_TERM * w.low_start[m];
        for (int i = 0; i < low_count(w, m); ++i, t += WMM_TERM, out += WMM_TERM) {
            const double np1 = (double)(low_first(m) + i + 1);
            const double g = t[2] + dt * t[4], h = t[3] + dt * t[5];
            out[0] = t[0];
            out[1] = t[1];
            out[2] = g;
            out[3] = h;
            out[4] = np1 * g;
            out[5] = np1 * h;
        }
    }
}

}  // namespace wmm_layout

#endif
