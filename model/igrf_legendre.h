// Constants of the recurrences for the Schmidt quasi-normalised associated
// Legendre functions P(n,m) of degrees 1 to 13, precomputed as the exact
// doubles that the per-term formulas give (see gen_legendre.py):
//
//   m < n:       P(n,m) = kc(n,m) cos(t) P(n-1,m) - kb(n,m) P(n-2,m)
//                kc = (2n - 1)/sqrt(n^2 - m^2),
//                kb = sqrt((n-1)^2 - m^2)/sqrt(n^2 - m^2)
//   m = n >= 2:  P(n,n) = ks(n) sin(t) P(n-1,n-1),  ks = sqrt(1 - 1/(2n))
#ifndef TELLUSYN_IGRF_LEGENDRE_H
#define TELLUSYN_IGRF_LEGENDRE_H

#include "speed.h"

enum {
    MAX_DEGREE = 13,   // of every generation's blocks
    LEGENDRE_ROW = 16  // orders per row: 0..13, and zeros to fill whole vectors
};

// Indexed by degree n and order m; 0.0 for m >= n, so that vectors of
// orders past the degree's last stay zero.
extern const double legendre_kb[MAX_DEGREE + 1][LEGENDRE_ROW];
extern const double legendre_kc[MAX_DEGREE + 1][LEGENDRE_ROW];
// Indexed by degree n.
extern const double legendre_ks[MAX_DEGREE + 1];

// The orders m as doubles, 0..15: m of the y terms, one vector load of W
// consecutive orders.
constexpr double LEGENDRE_ORDERS[LEGENDRE_ROW] = {0, 1, 2,  3,  4,  5,  6,  7,
                                                  8, 9, 10, 11, 12, 13, 14, 15};

// One term of the recurrence in n, m < n: P(n,m), dP(n,m) from P(n-1,m),
// dP(n-1,m) (p1, d1) and P(n-2,m), dP(n-2,m) (p2, d2), at colatitude t
// (sth, cth = sin t, cos t), in this order of operations:
//
//   P(n,m)  = ((kc cos t) P(n-1,m)) - P(n-2,m) kb
//   dP(n,m) = ((cos t dP(n-1,m)) - (sin t P(n-1,m))) kc - kb dP(n-2,m)
//
// K, T and V are each a double or a vector of them: constants of W orders
// and one place, or of one order and W places.
template <class K, class T, class V>
TELLUSYN_INLINE void legendre_term(const K &kc, const K &kb, const T &sth, const T &cth,
                                   const V &p1, const V &d1, const V &p2, const V &d2, V &p, V &d)
{
    d = ((cth * d1) - (sth * p1)) * kc - kb * d2;
    p = ((kc * cth) * p1) - p2 * kb;
}

// The diagonal, n >= 2: P(n,n), dP(n,n) from P(n-1,n-1), dP(n-1,n-1):
//
//   P(n,n)  = (ks sin t) P(n-1,n-1)
//   dP(n,n) = (sin t dP(n-1,n-1) + cos t P(n-1,n-1)) ks
template <class T, class V>
TELLUSYN_INLINE void legendre_diagonal(double ks, const T &sth, const T &cth, const V &p1,
                                       const V &d1, V &p, V &d)
{
    d = (sth * d1 + cth * p1) * ks;
    p = (ks * sth) * p1;
}

#endif
