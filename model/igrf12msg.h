// The two console messages of the field synthesis, written to the process's
// C standard output (the stream Python 2's print uses), each as one write
// followed by a flush, so that they keep their place among other output and
// messages from concurrent calls do not interleave.  Write errors (a closed
// or full stdout) are ignored.
#ifndef TELLUSYN_IGRF12MSG_H
#define TELLUSYN_IGRF12MSG_H

// The refusal of a date outside 1900.0-2025.0 or not a number.
void igrf12_print_refusal(double date);

// The extrapolation warning for a date after 2020.0.
void igrf12_print_warning(double date);

// Whether igrf12syn_ prints one of the two for a date: outside
// 1900.0-2020.0, or not a number.  Callers that keep buffered output of
// their own above C's stdout flush it first when this says so.
bool igrf12_date_draws_message(double date);

#endif
