// The coefficients of degrees 1 and 2 at a date, as the kernels mix them
// (igrf_points.cpp, wmm_points.cpp): the same operations in the same
// order, so that each is the double the series reads.
#include "floating_point.h"

#include "low_degree.h"

#include <math.h>

#include "igrf_coefficients.h"
#include "synthesis.h"

namespace {

// (n, m, is h) of the coefficients, in the order given.
const struct {
    int n, m;
    bool h;
} TERMS[LOW_DEGREE_TERMS] = {{1, 0, false}, {1, 1, false}, {1, 1, true},  {2, 0, false},
                             {2, 1, false}, {2, 1, true},  {2, 2, false}, {2, 2, true}};

void refused(double *c, double *rate)
{
    for (int k = 0; k < LOW_DEGREE_TERMS; ++k)
        c[k] = rate[k] = NAN;
}

}  // namespace

void igrf_low_degree(const Generation &g, double date, double *c, double *rate)
{
    if (!(date >= g.low_date && date <= g.high_date)) {  // NaN fails both tests
        refused(c, rate);
        return;
    }
    const BlockPair main = select_blocks(g, 0, date), sv = select_blocks(g, 1, date);
    for (int k = 0; k < LOW_DEGREE_TERMS; ++k) {
        const int i = TERMS[k].h ? h_index(TERMS[k].n, TERMS[k].m) : g_index(TERMS[k].n, TERMS[k].m);
        c[k] = main.wa * main.a[i] + main.wb * main.b[i];
        rate[k] = sv.wa * sv.a[i] + sv.wb * sv.b[i];
    }
}

void wmm_low_degree(const WmmModel &w, double date, double *c, double *rate)
{
    if (!(date >= w.low_date && date <= w.high_date)) {
        refused(c, rate);
        return;
    }
    const double dt = date - w.epoch;
    for (int k = 0; k < LOW_DEGREE_TERMS; ++k) {
        const int n = TERMS[k].n, m = TERMS[k].m, first = m > 1 ? m : 1;
        const int column = TERMS[k].h ? 3 : 2;  // a term's g0, h0 (wmm.h's layout)
        if (n > w.degree) {
            c[k] = rate[k] = 0.0;
        } else if (n <= w.sv_degree) {  // kc, kb, g0, h0, gdot, hdot
            const double *t = w.low + (ptrdiff_t)WMM_TERM * (w.low_start[m] + n - first);
            c[k] = t[column] + dt * t[column + 2];
            rate[k] = t[column + 2];
        } else {  // kc, kb, g0, h0, (n+1) g0, (n+1) h0
            const int high_first = m > w.sv_degree + 1 ? m : w.sv_degree + 1;
            c[k] = w.high[(ptrdiff_t)WMM_TERM * (w.high_start[m] + n - high_first) + column];
            rate[k] = 0.0;
        }
    }
}
