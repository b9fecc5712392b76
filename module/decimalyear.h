// The decimal year of a time counted in whole units since 1970-01-01T00:00
// UTC (NumPy's datetime64 values), exactly rounded: the kernel of
// tellusyn_array.decimal_year (module/_tellusyn_time.py), which module/
// arraymodule.cpp serves as the ufunc _tellusyn_array.decimal_year.
//
// For a time t in the Gregorian calendar year Y (proleptic, UTC, no leap
// seconds), with S(Y) the start of Y:
//
//     decimal year = Y + (t - S(Y)) / (S(Y + 1) - S(Y))
//
// rounded once, to the nearest double (see decimalyear.cpp for how).
#ifndef TELLUSYN_DECIMALYEAR_H
#define TELLUSYN_DECIMALYEAR_H

#include <stddef.h>
#include <stdint.h>

// The decimal years of n counts, each of per_day units a day since
// 1970-01-01T00:00 UTC, for per_day one of 1 (days), 24 (hours), 1440
// (minutes), 86400 (seconds) and 86400 * 10^3, 10^6, 10^9 (milli-, micro-,
// nanoseconds), and |count / per_day| < DECIMAL_YEAR_DAYS days; NaN for
// any other count (INT64_MIN, NumPy's NaT, among them) or per_day.  The
// int64 counts, the int64 per_day and the double results are each step
// bytes from the next, as NumPy's loops lay them out.
void decimal_years(ptrdiff_t n, const char *count, ptrdiff_t count_step, const char *per_day,
                   ptrdiff_t per_day_step, char *out, ptrdiff_t out_step);

// The days on either side of 1970-01-01 decimal_year serves: 2^47, some
// 3.85e11 years.
#define DECIMAL_YEAR_DAYS ((int64_t)1 << 47)

#endif
