// The coefficient tables of the World Magnetic Models built in (generated
// by gen_wmm.py from the published .COF files, one source file per model):
// Schmidt quasi-normalised Gauss coefficients, reference radius 6371.2 km,
// for one epoch T0 with linear secular variation,
//
//   g(n,m)(t) = g(n,m) + (t - T0) gdot(n,m),   h(n,m)(t) likewise,
//
// main field in nT, secular variation in nT/year.  Each array is in
// triangle order, entry k = n(n+1)/2 + m for n = 0..N, m = 0..n; entry 0
// (n = 0) is unused and 0.0, and so is every h(n,0).  Every value is the
// double nearest to the published decimal.
#ifndef TELLUSYN_WMM_COEFFICIENTS_H
#define TELLUSYN_WMM_COEFFICIENTS_H

#include "tables/registry.h"

// one epoch T0, linear secular variation; triangle order k = n(n+1)/2 + m
struct WmmCoefficients {
    int degree;                 // N, main field
    int sv_degree;              // Nsv <= N, secular variation
    double epoch;               // T0, decimal year
    const double *g, *h;        // (N+1)(N+2)/2 entries, nT (k = 0 unused: 0.0)
    const double *gdot, *hdot;  // (Nsv+1)(Nsv+2)/2 entries, nT/year
};

// name_coefficients, each built-in model of the kind (the registry,
// tables/registry.h: WMM2025 and WMMHR2025), in tables/namecoef.cpp.
#define TELLUSYN_WMM_TABLE(name, index) extern const WmmCoefficients name##_coefficients;
TELLUSYN_WMM_MODELS(TELLUSYN_WMM_TABLE)
#undef TELLUSYN_WMM_TABLE

#endif
