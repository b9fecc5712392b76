// What the kernels of the World Magnetic Model's kind (wmm.h) read of a
// prepared model and of its positions: the ellipsoid, the reference radius,
// the degrees per radian, and where each column's terms are in the tables.
#ifndef TELLUSYN_WMM_LAYOUT_H
#define TELLUSYN_WMM_LAYOUT_H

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

}  // namespace wmm_layout

#endif
