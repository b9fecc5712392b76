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
    IGRF12_TERMS = 105      // (n, m) pairs with 0 <= m <= n <= 13
};

// Indexed by k = n(n+1)/2 + m, the term's place in triangular order.
extern const double igrf12_kb[IGRF12_TERMS];
extern const double igrf12_kc[IGRF12_TERMS];
// Indexed by degree n.
extern const double igrf12_ks[IGRF12_MAX_DEGREE + 1];

#endif
