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

// one epoch T0, linear secular variation; triangle order k = n(n+1)/2 + m
struct WmmCoefficients {
    int degree;                 // N, main field
    int sv_degree;              // Nsv <= N, secular variation
    double epoch;               // T0, decimal year
    const double *g, *h;        // (N+1)(N+2)/2 entries, nT (k = 0 unused: 0.0)
    const double *gdot, *hdot;  // (Nsv+1)(Nsv+2)/2 entries, nT/year
};

// WMM2025 (NOAA NCEI and BGS, November 2024): degree 12, secular variation
// degree 12, epoch 2025.0.
extern const WmmCoefficients wmm2025_coefficients;
// WMMHR2025, the high-resolution WMM: degree 133 (crustal field included),
// secular variation degree 15, epoch 2025.0.
extern const WmmCoefficients wmmhr2025_coefficients;

#endif
