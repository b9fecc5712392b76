// Constants of the recurrences for the Schmidt quasi-normalised associated
// Legendre functions P(n,m) of degrees 1 to 13, precomputed as the exact
// doubles that the per-term formulas give (see gen_legendre.py):
//
//   m < n:       P(n,m) = kc(n,m) cos(t) P(n-1,m) - kb(n,m) P(n-2,m)
//                kc = (2n - 1)/sqrt(n^2 - m^2),
//                kb = sqrt((n-1)^2 - m^2)/sqrt(n^2 - m^2)
//   m = n >= 2:  P(n,n) = ks(n) sin(t) P(n-1,n-1),  ks = sqrt(1 - 1/(2n))
#ifndef TELLUSYN_LEGENDRE_H
#define TELLUSYN_LEGENDRE_H

enum {
    MAX_DEGREE = 13,    // of every generation's blocks
    LEGENDRE_ROW = 16   // orders per row: 0..13, and zeros to fill whole vectors
};

// Indexed by degree n and order m; 0.0 for m >= n, so that vectors of
// orders past the degree's last stay zero.
extern const double legendre_kb[MAX_DEGREE + 1][LEGENDRE_ROW];
extern const double legendre_kc[MAX_DEGREE + 1][LEGENDRE_ROW];
// Indexed by degree n.
extern const double legendre_ks[MAX_DEGREE + 1];

#endif
