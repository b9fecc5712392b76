// The IGRF-12 coefficient table: 25 blocks of Schmidt quasi-normalised Gauss
// coefficients (reference radius 6371.2 km) in one flat array.
//
//   entries    0-2279  main field 1900.0, 1905.0, ... 1990.0: 19 blocks of
//                      120 (degree 10)
//   entries 2280-3254  main field 1995.0, 2000.0, ... 2015.0: 5 blocks of 195
//                      (degree 13; 1995.0 is degree 10, padded with zeros)
//   entries 3255-3449  secular variation 2015.0-2020.0: one block of 195
//                      (degree 8, padded with zeros)
//
// Inside a block of maximum degree N, for n = 1..N: g(n,0), then g(n,m),
// h(n,m) for m = 1..n; so g(n,0) is entry n*n - 1 of the block, g(n,m) entry
// n*n + 2m - 2 and h(n,m) entry n*n + 2m - 1 (counting from 0).  Main-field
// entries are in nT, secular-variation entries in nT/year.  Every value is the
// published decimal rounded to single precision and widened to double.
#ifndef TELLUSYN_IGRF12COEF_H
#define TELLUSYN_IGRF12COEF_H

enum {
    IGRF12COEF_SIZE = 3450,
    IGRF12COEF_DEG10_BLOCK = 120,   // N(N + 2) for N = 10
    IGRF12COEF_DEG13_BLOCK = 195,   // N(N + 2) for N = 13
    IGRF12COEF_DEG13_START = 2280,  // first entry of the 1995.0 block
    IGRF12COEF_2015_START = 3060,   // first entry of the 2015.0 block
    IGRF12COEF_PAD = 8              // zeros after the last entry: vector loads
                                    // of the last degree may reach past it
};

extern const double igrf12coef[IGRF12COEF_SIZE + IGRF12COEF_PAD];

// The same entries in the same blocks, each degree's in the same 2n + 1
// places, with its g before its h: g(n,m) at entry n*n - 1 + m (m = 0..n),
// h(n,m) at entry n*n + n + m - 1 (m = 1..n), so that the g and the h of
// consecutive orders are each one vector load.
extern const double igrf12coef_split[IGRF12COEF_SIZE + IGRF12COEF_PAD];

#endif
