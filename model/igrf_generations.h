// The generations of the IGRF that the model evaluates, each described by
// data alone: its coefficient table (igrf_coefficients.h), its epochs and its
// dates.  The synthesis (native_routines.cpp) is one routine for all of
// them; this header is also the model's interface to hosts that need a
// generation's date policy.
//
// Every generation has main-field epochs every 5 years from 1900.0 to its
// last, E, and a secular-variation block for E to E + 5.  The models up to
// 1995.0 are of degree 10, those from 2000.0 on of degree 13.  A date is
// accepted from 1900.0 to E + 10 (both ends included) and draws the
// extrapolation warning after E + 5.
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

// IGRF-12 (December 2014): main field 1900.0-2015.0, secular variation
// 2015.0-2020.0.
constexpr Generation IGRF12 = {
    igrf12_coefficients, IGRF12_COEFFICIENTS, 1900.0, 2000.0, 2015.0, 1900.0, 2025.0, 2020.0};
// IGRF-13 (December 2019): main field 1900.0-2020.0, secular variation
// 2020.0-2025.0.
constexpr Generation IGRF13 = {
    igrf13_coefficients, IGRF13_COEFFICIENTS, 1900.0, 2000.0, 2020.0, 1900.0, 2030.0, 2025.0};
// IGRF-14 (November 2024): main field 1900.0-2025.0, secular variation
// 2025.0-2030.0.
constexpr Generation IGRF14 = {
    igrf14_coefficients, IGRF14_COEFFICIENTS, 1900.0, 2000.0, 2025.0, 1900.0, 2035.0, 2030.0};

// What every description must satisfy: the table ends with the block of E
// and the secular-variation block, and the dates follow from E.
constexpr bool well_formed(const Generation &g)
{
    return g.entries == g.block_start(g.last_count() + 2) && g.low_date == g.first_epoch
           && g.high_date == g.last_epoch + 2 * g.spacing()
           && g.warn_date == g.last_epoch + g.spacing() && g.short_blocks() == 19
           && g.first_epoch + g.spacing() * g.last_count() == g.last_epoch;
}
static_assert(well_formed(IGRF12), "IGRF-12 is described as its table is laid out");
static_assert(well_formed(IGRF13), "IGRF-13 is described as its table is laid out");
static_assert(well_formed(IGRF14), "IGRF-14 is described as its table is laid out");

// Whether the generation's routine prints one of its two messages for a
// date: outside low_date to warn_date, or not a number.  Callers that keep
// buffered output of their own above C's stdout flush it first when this
// says so.
inline bool draws_message(const Generation &g, double date)
{
    return !(date >= g.low_date && date <= g.warn_date);  // NaN fails both tests
}

#endif
