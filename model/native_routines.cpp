// The entries igrf12syn_, igrf13syn_ and igrf14syn_ (include/igrf.h), one
// per generation of the registry (tables/registry.h): one synthesis of the
// geomagnetic field at one date and place, for the generation each names
// (igrf_generations.h).
//
// A call checks the date against the generation's range and prints its
// messages (messages.h), picks and weights two coefficient blocks by the
// date, converts a geodetic position to geocentric radius r and colatitude
// t, sums the series at r and t (igrf_series.cpp, on the path dispatch.cpp
// chose) and rotates x and z back to the spheroid's normal; the steps other
// than the series are synthesis.h's, which the field at many points
// (igrf_points.cpp) takes too.  Every formula
// is evaluated in IEEE double, round to nearest, in the order written
// (floating_point.h): the results are fixed to the last bit.
#include "floating_point.h"

#include "../include/igrf.h"

#include <math.h>

#include "dispatch.h"
#include "igrf_generations.h"
#include "messages.h"
#include "speed.h"
#include "synthesis.h"

namespace {

// f on a refused date.
constexpr double REFUSED = 1.0e8;

// The synthesis for generation G, with the arguments of the entries (igrf.h).
template <const Generation &G>
inline void synthesize(const int32_t *isv_, const double *date_, const int32_t *itype_,
                       const double *alt_, const double *colat_, const double *elong_, double *x_,
                       double *y_, double *z_, double *f_)
{
    const int32_t isv = *isv_, itype = *itype_;
    const double date = *date_, alt = *alt_, colat = *colat_, elong = *elong_;
    *x_ = 0.0;
    *y_ = 0.0;
    *z_ = 0.0;
    if (!(date >= G.low_date && date <= G.high_date)) {  // NaN fails both tests
        *f_ = REFUSED;
        print_refusal(G, date);
        return;
    }
    if (date > G.warn_date)
        print_warning(G, date);

    const BlockPair blocks = select_blocks(G, isv, date);
    double sth, cth, sl, cl;
    sincos(colat * KRAD, &sth, &cth);
    sincos(elong * KRAD, &sl, &cl);

    // Geocentric radius rad (km) and the rotation (crot, srot) from the
    // geocentric to the geodetic frame; sth, cth become the geocentric
    // colatitude's sine and cosine.
    double rad, crot, srot;
    if (itype == 2) {
        rad = alt;
        crot = 1.0;
        srot = 0.0;
    } else {
        geodetic_to_geocentric<IgrfEllipsoid>(alt, sth, cth, rad, crot, srot);
    }

    const Sums sum = sum_series(blocks, sth, cth, sl, cl, RREF / rad);
    double x, z, f;
    rotate_back(sum.x, sum.y, sum.z, crot, srot, x, z, f);
    *x_ = x;
    *y_ = sum.y;
    *z_ = z;
    *f_ = f;
}

}  // namespace

// igrf12syn_, igrf13syn_, ...: one entry per generation of the registry.
#define TELLUSYN_NATIVE(name, NAME, index, entries)                                          \
    extern "C" void name##syn_(const int32_t *isv, const double *date, const int32_t *itype, \
                               const double *alt, const double *colat, const double *elong,  \
                               double *x, double *y, double *z, double *f)                   \
    {                                                                                        \
        synthesize<NAME>(isv, date, itype, alt, colat, elong, x, y, z, f);                   \
    }
TELLUSYN_IGRF_GENERATIONS(TELLUSYN_NATIVE)
#undef TELLUSYN_NATIVE
