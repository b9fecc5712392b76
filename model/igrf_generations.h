// The generations of the IGRF that the model evaluates, each described by
// data alone: its coefficient table (igrf_coefficients.h), its epochs and its
// dates, the registry's (tables/registry.h, generated from the published
// files).  The synthesis (native_routines.cpp) is one routine for all of
// them; this header is also the model's interface to hosts that need a
// generation's date policy.
//
// Every generation has main-field epochs every 5 years from 1900.0 to its
// last, E, and a secular-variation block for E to E + 5.  The models up to
// 1995.0 are of degree 10, those from 2000.0 on of degree 13.  The dates
// accepted and the warning date are the registry's, which derives them from
// the epochs (model/gen/_tellusyn_models.py).
#ifndef TELLUSYN_IGRF_GENERATIONS_H
#define TELLUSYN_IGRF_GENERATIONS_H

#include "igrf_coefficients.h"

struct Generation {
    const double *coefficients;  // the table (igrf_coefficients.h), split order
    int entries;                 // its entries, padding left out
    double first_epoch;          // decimal year of its first block: 1900.0
    double degree13_epoch;       // first epoch of degree 13: 2000.0
    double last_epoch;           // E: the last main-field epoch, whose block
                                 // the secular-variation block follows
    double low_date, high_date;  // accepted dates, both ends included
    double warn_date;            // later dates draw the extrapolation warning

    // 5.0 years between epochs.
    static constexpr double spacing() { return 5.0; }
    // The epoch from which the blocks are 195 entries long: the degree-10
    // model of 1995.0 is padded to degree 13, so that the interval up to
    // the first degree-13 epoch reads both its blocks with the longer stride.
    constexpr double long_blocks_from() const { return degree13_epoch - spacing(); }
    // The number of 120-entry blocks, 1900.0 to 1990.0: 19.
    constexpr int short_blocks() const
    {
        return (int)((long_blocks_from() - first_epoch) / spacing());
    }
    // Epoch number i (0 for 1900.0), as its count of 5-year steps: that of E.
    constexpr int last_count() const { return (int)((last_epoch - first_epoch) / spacing()); }
    // The first entry of the block of epoch number i; i = last_count() + 1
    // gives the secular-variation block.
    constexpr int block_start(int i) const
    {
        return i < short_blocks()
                   ? DEGREE10_BLOCK * i
                   : DEGREE10_BLOCK * short_blocks() + DEGREE13_BLOCK * (i - short_blocks());
    }
};

// A built-in generation's description, from the registry's (tables/
// registry.h): its table, and the epochs and dates the registry gives.
constexpr Generation generation_of(const ModelDescription &d, const double *coefficients,
                                   int entries)
{
    return Generation{coefficients, entries,    d.first_epoch, d.degree_from,
                      d.last_epoch, d.low_date, d.high_date,   d.warn_date};
}

// IGRF12, IGRF13, ...: each generation of the registry.
#define TELLUSYN_GENERATION(name, NAME, index, entries) \
    constexpr Generation NAME = generation_of(BUILTIN_MODELS[index], name##_coefficients, entries);
TELLUSYN_IGRF_GENERATIONS(TELLUSYN_GENERATION)
#undef TELLUSYN_GENERATION

// What the layout needs of a description: the table ends with the block of
// E and the secular-variation block, 19 blocks of degree 10 come first, E is
// an epoch, and the registry's dates are in order.
constexpr bool well_formed(const Generation &g)
{
    return g.entries == g.block_start(g.last_count() + 2) && g.short_blocks() == 19
           && g.first_epoch + g.spacing() * g.last_count() == g.last_epoch
           && g.low_date == g.first_epoch && g.low_date <= g.warn_date
           && g.warn_date <= g.high_date;
}
#define TELLUSYN_WELL_FORMED(name, NAME, index, entries) \
    static_assert(well_formed(NAME), #name " is described as its table is laid out");
TELLUSYN_IGRF_GENERATIONS(TELLUSYN_WELL_FORMED)
#undef TELLUSYN_WELL_FORMED

// Whether the generation's routine prints one of its two messages for a
// date: outside low_date to warn_date, or not a number.  Callers that keep
// buffered output of their own above C's stdout flush it first when this
// says so.
inline bool draws_message(const Generation &g, double date)
{
    return !(date >= g.low_date && date <= g.warn_date);  // NaN fails both tests
}

#endif
