// A plain, term-by-term transcription of the field synthesis: one loop over
// the triangular terms k, every square root and quotient evaluated where it
// stands, 1-based arrays.  It is slow on purpose and shares no code with
// model/ but the floating-point rules (floating_point.h: no contraction, no
// fast-math): a generation is given to it as data, its flat coefficient
// table (tests/reference/tables/*_flat.cpp, made by
// model/gen/gen_coefficients.py) and its last main-field epoch, so the
// tests can hold the fast routines to it bit for bit, and the benchmark can
// show what they save.  It prints no messages.
#include "../../model/floating_point.h"

#include <math.h>
#include <stdint.h>

extern const double igrf12_flat[], igrf13_flat[], igrf14_flat[];

// A generation: its flat table, main-field epochs 1900.0, 1905.0, ..., last
// (120-entry blocks up to 1990.0, 195-entry blocks from 1995.0), then the
// secular-variation block.
struct Model {
    const double *table;
    double last;
};

static void transcribed(const Model &model, const int32_t *isv, const double *date,
                        const int32_t *itype, const double *alt, const double *colat,
                        const double *elong, double *xo, double *yo, double *zo, double *fo)
{
    const double c02 = 0.20000000298023224, krad = 0.01745329238474369;
    const double asq = 40680632.0, bsq = 40408296.0, adiff = 272336.0;
    const double rref = 6371.2001953125;
    double leg[106], dleg[106], cosm[14], sinm[14];
    double x = 0.0, y = 0.0, z = 0.0;
    // the table by 1-based position, the count of 5-year steps to the last
    // epoch, and the position before its block
    const double *const T1 = model.table - 1;
    const int last_count = (int)((model.last - 1900.0) / 5.0);
    const int last_base = 2280 + 195 * (last_count - 19);

    const double d = *date, a = *alt, th = *colat, ph = *elong;
    const int32_t sv = *isv, it = *itype;
    *xo = *yo = *zo = 0.0;
    if (!(d >= 1900.0 && d <= model.last + 10.0)) {
        *fo = 1.0e8;
        return;
    }
    int base, stride, nterms;
    double wa, wb;
    if (d >= model.last) {
        base = last_base, stride = 195, nterms = 105;
        wa = sv == 1 ? 0.0 : 1.0;
        wb = sv == 1 ? 1.0 : d - model.last;
    } else {
        const double s = (d - 1900.0) * c02;
        int i0 = (int)s;
        if (d < 1995.0) {
            i0 = i0 < 18 ? i0 : 18;
            stride = 120, nterms = 66, base = 120 * i0;
        } else {
            i0 = i0 < last_count - 1 ? i0 : last_count - 1;
            stride = 195, nterms = 105, base = 195 * (i0 - 19) + 2280;
        }
        wb = sv == 1 ? c02 : s - i0;
        wa = sv == 1 ? -c02 : 1.0 - wb;
    }
    double sth = sin(th * krad), cth = cos(th * krad);
    sinm[1] = sin(ph * krad), cosm[1] = cos(ph * krad);
    double rad, crot, srot;
    if (it == 2) {
        rad = a, crot = 1.0, srot = 0.0;
    } else {
        const double sa = (asq * sth) * sth, sb = (bsq * cth) * cth, ss = sa + sb;
        const double sroot = sqrt(ss);
        rad = sqrt(a * (a + (sroot + sroot)) + (asq * sa + bsq * sb) / ss);
        crot = (a + sroot) / rad;
        srot = (((adiff / sroot) * cth) * sth) / rad;
        const double c = cth * crot - sth * srot, s = sth * crot + cth * srot;
        cth = c, sth = s;
    }
    const double aor = rref / rad;
    double aorn = aor * aor;
    leg[1] = 1.0, leg[3] = sth, dleg[1] = 0.0, dleg[3] = cth;
    int n = 0, m = 1, pos = 1;
    double dn = 0.0, dn1 = 0.0;
    for (int k = 2; k <= nterms; ++k) {
        if (n < m) {
            m = 0, n = n + 1, aorn = aorn * aor, dn = n, dn1 = n - 1;
        }
        const double dm = m;
        if (m == n && k != 3) {
            const double ks = sqrt(1.0 - 0.5 / dm);
            const int j = k - n - 1;
            leg[k] = (ks * sth) * leg[j];
            dleg[k] = (sth * dleg[j] + cth * leg[j]) * ks;
            cosm[m] = cosm[m - 1] * cosm[1] - sinm[m - 1] * sinm[1];
            sinm[m] = sinm[m - 1] * cosm[1] + sinm[1] * cosm[m - 1];
        } else if (m != n) {
            const double mm2 = m * m;
            const double ka = sqrt(dn * dn - mm2);
            const double kb = sqrt(dn1 * dn1 - mm2) / ka;
            const double kc = (dn + dn1) / ka;
            const int i = k - n, j = i - n + 1;
            leg[k] = ((kc * cth) * leg[i]) - leg[j] * kb;
            dleg[k] = ((cth * dleg[i]) - (sth * leg[i])) * kc - kb * dleg[j];
        }
        const int tp = base + pos;
        const double cg = (wa * T1[tp] + wb * T1[tp + stride]) * aorn;
        if (m == 0) {
            x = x + dleg[k] * cg;
            z = z - ((1.0 + dn) * cg) * leg[k];
            pos = pos + 1;
        } else {
            const double ch = (wa * T1[tp + 1] + wb * T1[tp + stride + 1]) * aorn;
            const double cc = cg * cosm[m] + ch * sinm[m];
            const double cy = cg * sinm[m] - ch * cosm[m];
            x = x + cc * dleg[k];
            z = z - ((1.0 + dn) * cc) * leg[k];
            if (sth != 0.0)
                y = ((cy * dm) * leg[k]) / sth + y;
            else
                y = (cy * dleg[k]) * cth + y;
            pos = pos + 2;
        }
        m = m + 1;
    }
    const double xr = crot * x + srot * z, zr = z * crot - x * srot;
    *xo = xr, *yo = y, *zo = zr;
    *fo = sqrt((xr * xr + y * y) + zr * zr);
}

#define TRANSCRIBED(name, table, last)                                                           \
    extern "C" void name(const int32_t *isv, const double *date, const int32_t *itype,           \
                         const double *alt, const double *colat, const double *elong, double *x, \
                         double *y, double *z, double *f)                                        \
    {                                                                                            \
        const Model model = {table, last};                                                       \
        transcribed(model, isv, date, itype, alt, colat, elong, x, y, z, f);                     \
    }

TRANSCRIBED(igrf12syn_transcribed, igrf12_flat, 2015.0)
TRANSCRIBED(igrf13syn_transcribed, igrf13_flat, 2020.0)
TRANSCRIBED(igrf14syn_transcribed, igrf14_flat, 2025.0)

// Any generation of that layout, given as data: its flat table and its last
// main-field epoch (the tests' own generations, such as one with an epoch
// more than IGRF-14's).
extern "C" void igrf_transcribed(const double *table, double last, const int32_t *isv,
                                 const double *date, const int32_t *itype, const double *alt,
                                 const double *colat, const double *elong, double *x, double *y,
                                 double *z, double *f)
{
    const Model model = {table, last};
    transcribed(model, isv, date, itype, alt, colat, elong, x, y, z, f);
}
