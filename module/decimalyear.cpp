// The decimal year of a count of whole units since 1970-01-01T00:00 UTC,
// rounded once to the nearest double (decimalyear.h).
//
// 1. The year Y of the count, in the proleptic Gregorian calendar: the Y
//    with B(Y) <= days < B(Y + 1), days = floor(count / per_day), where
//    B(Y), the days from 1970-01-01 to Y-01-01, is
//        B(Y) = 365 (Y - 1970) + [(Y-1)/4] - [(Y-1)/100] + [(Y-1)/400] - 477
//    ([.] the floor; 477 = [1969/4] - [1969/100] + [1969/400]).  Y comes
//    from a table of buckets of counts (below), or from the calendar's
//    cycles (year_of_day) for counts beyond it.
// 2. The time into the year and the year's length, in units:
//        e = count - B(Y) per_day,   l = (365 or 366) per_day,
//    0 <= e < l <= 366 * 86400 * 10^9 < 2^55: integers, exact (computed
//    modulo 2^64, which holds e whole even where B(Y) per_day lies beyond
//    int64, as 1677's start in nanoseconds does).
// 3. For Y >= 1, with 2^p <= Y < 2^(p+1): the doubles in [Y, Y + 1] are the
//    multiples of 2^-s, s = 52 - p (Y + 1 = 2^(p+1) is one of them too), so
//    the double nearest Y + e/l is Y + q 2^-s, q the integer nearest
//    e 2^s / l, 0 <= q <= 2^s; computed as (double)Y + (double)q * 2^-s,
//    every step exact.  |days| < 2^47 keeps Y below 2^39: 14 <= s <= 52.
//    q, exactly: the estimate x = fl(fl(e) * fl(2^s / l)) carries three
//    roundings (2^s / l from the exact double l), a relative error below
//    3.1 * 2^-53, so with x* = e 2^s / l <= 2^52, |x - x*| < 1.6 and
//    q0 = [x] is within 2 of [x*].  The remainder r = e 2^s - q0 l is
//    computed modulo 2^64; its true value lies within (-3l, 3l), |r| < 2^57,
//    so the two's-complement reading of the result is r itself.  Steps of
//    q0 by one bring r into [0, l), q0 to [x*] (none but rarely: for the
//    years of the table, s <= 43 and |x - x*| < 2^-8); then q = q0 + 1 if
//    2r > l, else q0.  2r = l, a tie, would need 2^(s+1) to divide
//    l = (365 or 366) per_day, whose factors of 2 are at most 2^1 * 2^16
//    (nanoseconds): s <= 16, which no count served reaches (s >= 14
//    always; s <= 13 for every unit but nanoseconds, whose years, 1677 to
//    2262, give s = 41 or 42).
// 4. For Y <= 0: Y + e/l = -(Z + e'/l) with Z = -Y - 1 >= 0 and e' = l - e
//    in (0, l], and rounding to nearest is symmetric: the result is minus
//    the double nearest Z + e'/l, by 3 for Z >= 1 (e' = l gives q = 2^s,
//    Z + 1).  For Z = 0 (Y = -1), and for Y = 0 itself, the value e'/l (or
//    e/l) in [0, 1] is the IEEE quotient fl(e') / fl(l), the nearest double
//    where e' and l are exact doubles, below 2^53: every unit that reaches
//    years 0 and -1 (microseconds reach 290,000 years, nanoseconds 292).
//
// No floating-point operation here is one that contraction into a fused
// multiply-add could change: Y + q 2^-s is exact either way, and the
// estimate of q needs only its error bound.
#include "floating_point.h"

#include "decimalyear.h"

#include <math.h>
#include <string.h>

namespace {

// floor(a / b), for b > 0.
inline int64_t floor_div(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return q - (a % b < 0);
}

// B(y): the days from 1970-01-01 to y-01-01.
inline int64_t days_before(int64_t y)
{
    const int64_t p = y - 1;
    return 365 * (y - 1970) + floor_div(p, 4) - floor_div(p, 100) + floor_div(p, 400) - 477;
}

// The year of a day (days since 1970-01-01), by the calendar's cycles,
// counted from 0000-03-01 (719468 days before 1970-01-01), so that a leap
// day ends its cycle: eras of 400 years (146097 days), each of years from
// March 1 (365 days), which every 4 years (1460 days), but not every 100
// (36524 days) unless also every 400 (146096 days: the era's last day),
// add a day.  A day in January or February (306 days or more after March
// 1) belongs to the next calendar year.
inline int64_t year_of_day(int64_t days)
{
    const int64_t z = days + 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t doe = z - era * 146097;                                       // [0, 146096]
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
    return era * 400 + yoe + (doy >= 306);
}

inline int is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// 2^k, for -1022 <= k <= 1023, from its bits.
inline double power_of_two(int k)
{
    const uint64_t bits = (uint64_t)(1023 + k) << 52;
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

// s of step 3: the doubles in [z, z + 1] are the multiples of 2^-s.
inline int grid(int64_t z) { return 52 - (63 - __builtin_clzll((uint64_t)z)); }

// The double nearest z + e/l, for 1 <= z < 2^39, 0 <= e <= l < 2^55, given
// s = grid(z) and scaled = fl(2^s / l) (step 3).
inline double above_one(double z, int s, int64_t e, int64_t l, double scaled)
{
    int64_t q = (int64_t)((double)e * scaled);
    int64_t r = (int64_t)(((uint64_t)e << s) - (uint64_t)q * (uint64_t)l);
    while (r < 0) {
        --q;
        r += l;
    }
    while (r >= l) {
        ++q;
        r -= l;
    }
    q += 2 * r > l;
    return z + (double)q * power_of_two(-s);
}

// The double nearest y + e/l, 0 <= e < l, for any year y with |y| < 2^39
// (steps 3 and 4).
inline double nearest(int64_t y, int64_t e, int64_t l)
{
    if (y >= 1)
        return above_one((double)y, grid(y), e, l, power_of_two(grid(y)) / (double)l);
    if (y <= -2)
        return -above_one((double)(-y - 1), grid(-y - 1), l - e, l,
                          power_of_two(grid(-y - 1)) / (double)l);
    return y == 0 ? (double)e / (double)l : -((double)(l - e) / (double)l);
}

// The table of the years near 1970, for one unit of PER_DAY a day: the
// counts in 1024 buckets of 2^SHIFT counts each, SHIFT the largest for
// which a bucket is shorter than a year, so that it holds at most one
// year's start (buckets of 256 days to 208 days: from some 359 years on
// either side of 1970, for days, to the whole int64 range, for
// nanoseconds).  For each bucket, the year of its first count and the
// next year's start (which may lie beyond the bucket); for each year, its
// start (in counts), its length l, Y as a double, s, fl(2^s / l) and 2^-s.
// A bucket where a start lies beyond int64, or a year before 1024, is left
// out: its counts take the calendar's cycles.  Which of its two years a
// count falls in is indexed, not branched on: it is not for the processor
// to guess.
const int BUCKETS = 1024;
const int YEARS = BUCKETS + 2;  // the most the buckets span: one a bucket, and the next

struct Year {
    int64_t start, length, grid;
    double year, scaled, step;  // Y, fl(2^s / l), 2^-s
};

struct Bucket {
    int64_t next;  // the next year's start
    int64_t year;  // the year of the first count, as an index of years
};

template <int64_t PER_DAY>
struct Table {
    static constexpr int shift()
    {
        int s = 0;
        while (((int64_t)2 << s) < 365 * PER_DAY)
            ++s;
        return s;
    }
    static constexpr int SHIFT = shift();
    Bucket bucket[BUCKETS];
    Year years[YEARS];
    int first, last;  // the buckets held, first to last

    // The first count of bucket i, (i - 512) 2^SHIFT, in days.
    static int64_t day_of(int i)
    {
        return floor_div((int64_t)(i - BUCKETS / 2) * ((int64_t)1 << SHIFT), PER_DAY);
    }

    Table() : first(BUCKETS), last(-1)
    {
        const int64_t year0 = year_of_day(day_of(0));
        for (int k = 0; k < YEARS; ++k) {
            Year &t = years[k];
            const int64_t y = year0 + k;
            t.start =
                __builtin_mul_overflow(days_before(y), PER_DAY, &t.start) ? INT64_MIN : t.start;
            t.length = (365 + is_leap(y)) * PER_DAY;
            t.year = (double)y;
            t.grid = grid(y);
            t.scaled = power_of_two((int)t.grid) / (double)t.length;
            t.step = power_of_two(-(int)t.grid);
        }
        for (int i = 0; i < BUCKETS; ++i) {
            const int64_t y = year_of_day(day_of(i));
            Bucket &b = bucket[i];
            b.year = y - year0;
            int64_t start, next;
            const bool held = !__builtin_mul_overflow(days_before(y), PER_DAY, &start)
                              && !__builtin_mul_overflow(days_before(y + 1), PER_DAY, &next);
            b.next = held ? next : INT64_MAX;
            if (held && y >= 1024) {  // s <= 42: see in_table
                first = first < i ? first : i;
                last = i;
            }
        }
    }
};

// The double nearest t.year + e / t.length, for a year of a table: as
// above_one, with the estimate q0 = [x + 1/2] within one of q (the table
// holds years from 1024 on, s <= 42: |x - x*| < 2^42 * 3.1 * 2^-53 < 2^-9),
// so that one step up where 2r > l, or down where 2r < -l, gives q.
inline double in_table(const Year &t, int64_t e)
{
    int64_t q = (int64_t)((double)e * t.scaled + 0.5);
    const int64_t r = (int64_t)(((uint64_t)e << t.grid) - (uint64_t)q * (uint64_t)t.length);
    q += (2 * r > t.length) - (2 * r < -t.length);
    return t.year + (double)q * t.step;
}

// The decimal year of one count beyond the table (NaN for NaT and counts
// beyond the days served).
template <int64_t PER_DAY>
double beyond_table(int64_t count)
{
    if (count == INT64_MIN)  // NaT
        return NAN;
    const int64_t days = floor_div(count, PER_DAY);
    if (days <= -DECIMAL_YEAR_DAYS || days >= DECIMAL_YEAR_DAYS)
        return NAN;
    const int64_t y = year_of_day(days);
    const int64_t e = (int64_t)((uint64_t)count - (uint64_t)days_before(y) * (uint64_t)PER_DAY);
    return nearest(y, e, (365 + is_leap(y)) * PER_DAY);
}

// n counts of one unit, at count_step bytes from each other, into n
// doubles at out_step bytes.
template <int64_t PER_DAY>
void years_of_counts(ptrdiff_t n, const char *count, ptrdiff_t count_step, char *out,
                     ptrdiff_t out_step)
{
    static const Table<PER_DAY> table;
    const Bucket *const bucket = table.bucket;
    const Year *const years = table.years;
    const int64_t first = table.first, last = table.last;
    for (ptrdiff_t i = 0; i < n; ++i, count += count_step, out += out_step) {
        int64_t c;
        memcpy(&c, count, sizeof c);
        // (NaT, -2^63, is in no bucket held: for nanoseconds, in the first,
        // whose year 1677 starts before -2^63 ns.)
        const int64_t k = (c >> Table<PER_DAY>::SHIFT) + BUCKETS / 2;
        double d;
        if (k >= first && k <= last) {
            const Year &t = years[bucket[k].year + (c >= bucket[k].next)];
            d = in_table(t, (int64_t)((uint64_t)c - (uint64_t)t.start));
        } else {
            d = beyond_table<PER_DAY>(c);
        }
        memcpy(out, &d, sizeof d);
    }
}

// NaN for each of n counts of no unit served.
void no_unit(ptrdiff_t n, const char *, ptrdiff_t, char *out, ptrdiff_t out_step)
{
    const double nan = NAN;
    for (ptrdiff_t i = 0; i < n; ++i, out += out_step)
        memcpy(out, &nan, sizeof nan);
}

typedef void (*Loop)(ptrdiff_t, const char *, ptrdiff_t, char *, ptrdiff_t);

// The loop of a unit of per_day units a day.
Loop loop_of(int64_t per_day)
{
    switch (per_day) {
    case 1:
        return years_of_counts<1>;
    case 24:
        return years_of_counts<24>;
    case 1440:
        return years_of_counts<1440>;
    case 86400:
        return years_of_counts<86400>;
    case 86400000:
        return years_of_counts<86400000>;
    case 86400000000:
        return years_of_counts<86400000000>;
    case 86400000000000:
        return years_of_counts<86400000000000>;
    default:
        return no_unit;
    }
}

}  // namespace

void decimal_years(ptrdiff_t n, const char *count, ptrdiff_t count_step, const char *per_day,
                   ptrdiff_t per_day_step, char *out, ptrdiff_t out_step)
{
    if (per_day_step == 0 && n > 0) {
        int64_t unit;
        memcpy(&unit, per_day, sizeof unit);
        loop_of(unit)(n, count, count_step, out, out_step);
        return;
    }
    for (ptrdiff_t i = 0; i < n;
         ++i, count += count_step, per_day += per_day_step, out += out_step) {
        int64_t unit;
        memcpy(&unit, per_day, sizeof unit);
        loop_of(unit)(1, count, count_step, out, out_step);
    }
}
