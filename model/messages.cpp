// The console messages of the field synthesis: the date formatted as the
// messages show it, and each message written to stdout in one piece.
#include "floating_point.h"

#include "messages.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace {

// Width of the date field: the date in fixed point with three decimals,
// right-justified in nine characters, or nine asterisks when it does not fit.
const int DATE_FIELD_WIDTH = 9;

// Writes the date field and its terminating NUL into field[0..9].  Values
// that are not finite are written as NaN, Infinity or -Infinity.
void format_date(double date, char field[DATE_FIELD_WIDTH + 1])
{
    char text[32];
    int length;
    if (isnan(date))
        length = snprintf(text, sizeof text, "%*s", DATE_FIELD_WIDTH, "NaN");
    else if (isinf(date))
        length = snprintf(text, sizeof text, "%*s", DATE_FIELD_WIDTH,
                          date > 0 ? "Infinity" : "-Infinity");
    else
        // snprintf truncates and returns the full length: a huge date
        // cannot overrun text.
        length = snprintf(text, sizeof text, "%*.3f", DATE_FIELD_WIDTH, date);
    if (length == DATE_FIELD_WIDTH)
        memcpy(field, text, DATE_FIELD_WIDTH + 1);
    else
        memcpy(field, "*********", DATE_FIELD_WIDTH + 1);
}

// Writes text[0..length), length as snprintf returned it for a buffer of
// size bytes: the full length of the message, which is cut to what the
// buffer holds.
void write_out(const char *text, int length, size_t size)
{
    if (length <= 0)
        return;
    if ((size_t)length >= size)
        length = (int)(size - 1);
    if (fwrite(text, 1, (size_t)length, stdout) != (size_t)length || fflush(stdout) != 0)
        clearerr(stdout);  // nowhere to report it; leave the stream usable
}

}  // namespace

// The years of the messages: 1900.0, 2025.0 and so on.
#define YEAR "%.1f"

void print_refusal(const Generation &g, double date)
{
    char field[DATE_FIELD_WIDTH + 1], text[256];
    format_date(date, field);
    write_out(text,
              snprintf(text, sizeof text,
                       "\n"
                       " This subroutine will not work with a date of%s"
                       ".  Date must be in the range " YEAR ".ge.date"
                       ".le." YEAR ". On return f = 1.0d8., x = y = z = 0.\n",
                       field, g.low_date, g.high_date),
              sizeof text);
}

void print_warning(const Generation &g, double date)
{
    char field[DATE_FIELD_WIDTH + 1], text[256];
    format_date(date, field);
    write_out(text,
              snprintf(text, sizeof text,
                       "\n"
                       " This version of the IGRF is intended for use up to " YEAR ".\n"
                       " values for%s will be computed but may be of reduced accuracy\n"
                       "\n",
                       g.warn_date, field),
              sizeof text);
}
