// Constants of the recurrences for the Schmidt quasi-normalised associated
// Legendre functions P(n,m) of degrees 1 to 13, precomputed as the exact
// doubles that the per-term formulas give (see gen_igrf12recur.py):
//
//   m < n:       P(n,m) = kc(n,m) cos(t) P(n-1,m) - kb(n,m) P(n-2,m)
//                kc = (2n - 1)/sqrt(n^2 - m^2),
//                kb = sqrt((n-1)^2 - m^2)/sqrt(n^2 - m^2)
//   m = n >= 2:  P(n,n) = ks(n) sin(t) P(n-1,n-1),  ks = sqrt(1 - 1/(2n))
#ifndef TELLUSYN_IGRF12RECUR_H
#define TELLUSYN_IGRF12RECUR_H

enum {
    IGRF12_MAX_DEGREE = 13,
    IGRF12_ROW = 16         // orders per row: 0..13, and zeros to fill whole vectors
};

// Indexed by degree n and order m; 0.0 for m >= n, so that vectors of
// orders past the degree's last stay zero.
extern const double igrf12_kb[IGRF12_MAX_DEGREE + 1][IGRF12_ROW];
extern const double igrf12_kc[IGRF12_MAX_DEGREE + 1][IGRF12_ROW];
// Indexed by degree n.
extern const double igrf12_ks[IGRF12_MAX_DEGREE + 1];

#endif
