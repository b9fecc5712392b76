// The two console messages of the field synthesis, with the years of the
// generation they are printed for, written to the process's C standard
// output (the stream Python 2's print uses), each as one write followed by
// a flush, so that they keep their place among other output and messages
// from concurrent calls do not interleave.  Write errors (a closed or full
// stdout) are ignored.
#ifndef TELLUSYN_MESSAGES_H
#define TELLUSYN_MESSAGES_H

#include "igrf_generations.h"

// The refusal of a date outside g.low_date to g.high_date, or not a number.
void print_refusal(const Generation &g, double date);

// The extrapolation warning for a date after g.warn_date.
void print_warning(const Generation &g, double date);

#endif
