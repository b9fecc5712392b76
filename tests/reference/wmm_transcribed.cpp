// The World Magnetic Model's synthesis, transcribed term by term: this file
// is the definition of its bits.  No published routine fixes them, so the
// transcription is the definition, and every fast path of the model must
// give, for a WMM model, exactly what it gives.  It is plain and slow on
// purpose: every square root and quotient is evaluated where it stands, the
// arrays are sized by the model's degree at each call, and it shares no
// code with model/ but the floating-point rules (floating_point.h: no
// contraction, no fast-math).  A model is given to it as data, so the tests
// can feed it WMM2025, WMMHR2025 or any other model of the same form.  It
// prints no messages.
//
// Each sum and product below is associated exactly as written; swapping
// the two operands of one + or * changes no bits, and is the only freedom.
//
// Inputs, as the IGRF routines take them.  isv: 1 for the secular
// variation, any other value for the main field.  date t: decimal year.
// itype: 2 for a geocentric position, any other value for geodetic.  alt
// (km): height above the WGS84 ellipsoid, or, geocentric, the radius.
// colat (degrees): geodetic or geocentric colatitude.  elong (degrees
// east).  Outputs x (north), y (east), z (down), f (length of the vector),
// in nT, or nT/year for the secular variation.
//
// The model: main-field degree N, secular-variation degree Nsv <= N, epoch
// T0, coefficients g0(n,m), h0(n,m) (nT) for 1 <= n <= N, 0 <= m <= n, and
// gdot(n,m), hdot(n,m) (nT/year) for n <= Nsv, held as doubles (each the
// nearest double to its published decimal).  h(n,0) is never read.
//
// Dates.  Accepted: T0 <= t <= T0 + 5.0, both ends included.  Any other
// date, NaN included, is refused: x = y = z = f = NaN.
//
// Constants (double).
//   A = 6378.137 km, the WGS84 semi-major axis; FLAT = 1.0 / 298.257223563,
//   the WGS84 flattening (the quotient in double); B = A * (1.0 - FLAT);
//   A2 = A * A; B2 = B * B; ADIFF = A2 - B2.
//   RE = 6371.2 km, the reference radius.
//   DEG = 3.141592653589793 / 180.0, radians per degree (the quotient).
//
// Coefficients at t, with dt = t - T0.
//   Main field (isv != 1): g = g0 + dt * gdot, h = h0 + dt * hdot for
//   n <= Nsv, g = g0, h = h0 above; the sums run over n = 1..N' with N' = N.
//   Secular variation (isv == 1): g = gdot, h = hdot, and N' = Nsv.
//
// Position.  sin and cos of colat * DEG -> st, ct, and of elong * DEG ->
// sl, cl.  Geodetic, in this sequence:
//   sa = (A2 * st) * st;  sb = (B2 * ct) * ct;  ss = sa + sb;
//   sroot = sqrt(ss);
//   r = sqrt(alt * (alt + (sroot + sroot)) + (A2 * sa + B2 * sb) / ss);
//   crot = (alt + sroot) / r;  srot = (((ADIFF / sroot) * ct) * st) / r;
//   c = ct * crot - st * srot;  s = st * crot + ct * srot;
// Geocentric: r = alt, crot = 1.0, srot = 0.0, c = ct, s = st.
// Then rho = RE / r;  cr = c * rho;  sr = s * rho;  r2 = rho * rho.
//
// Legendre constants, from integers converted to double, n >= 1, m < n:
//   kc(n,m) = (double)(2n - 1) / sqrt((double)(n*n - m*m))
//   kb(n,m) = sqrt((double)((n-1)*(n-1) - m*m) / (double)(n*n - m*m))
//             (0.0 for m = n - 1, where the quotient is 0)
//   ks(n) = sqrt((double)(2n - 1) / (double)(2n)) for n >= 2; ks(1) = 1.0.
//
// Scaled Schmidt semi-normalised functions.  Q(n,m) = rho^(n+2) P(n,m) and
// dQ(n,m) = rho^(n+2) dP(n,m)/dtheta, P Schmidt semi-normalised, theta the
// geocentric colatitude:
//   Q(0,0) = r2;  dQ(0,0) = 0.0;
//   diagonal, n >= 1:
//     Q(n,n)  = (ks(n) * sr) * Q(n-1,n-1)
//     dQ(n,n) = ks(n) * ((cr * Q(n-1,n-1)) + (sr * dQ(n-1,n-1)))
//   column, n > m, with Q(n-2,m) = dQ(n-2,m) = 0.0 where n - 2 < m:
//     kcr = kc(n,m) * cr;  kcs = kc(n,m) * sr;  kbr = kb(n,m) * r2;
//     Q(n,m)  = (kcr * Q(n-1,m)) - (kbr * Q(n-2,m))
//     dQ(n,m) = ((kcr * dQ(n-1,m)) - (kcs * Q(n-1,m))) - (kbr * dQ(n-2,m))
// The multiplications by ks(1) = 1.0 and by those zeros are performed:
// they are exact.
//
// The sums, order by order.  For each order m = 0..N', over
// n = max(1, m)..N' in increasing n, six sums from 0.0:
//   ag = ag + g * dQ;   ah = ah + h * dQ;
//   bg = bg + g * Q;    bh = bh + h * Q;
//   cg = cg + ((double)(n + 1) * g) * Q;   ch = ch + ((double)(n + 1) * h) * Q
// (for m = 0 only ag, bg and cg).  The multiples of the longitude:
// cm(0) = 1, sm(0) = 0; cm(1) = cl, sm(1) = sl; for m >= 2
//   cm(m) = cm(m-1) * cl - sm(m-1) * sl;  sm(m) = sm(m-1) * cl + cm(m-1) * sl.
// The orders combined, in increasing m:
//   m = 0:   X = ag(0);  Y = 0.0;  Z = -cg(0)     (a negation, not 0.0 - cg)
//   m >= 1:  X = X + (ag(m) * cm(m) + ah(m) * sm(m))
//            Y = Y + (double)m * (bg(m) * sm(m) - bh(m) * cm(m))
//            Z = Z - (cg(m) * cm(m) + ch(m) * sm(m))
// East component: y = Y / s where s != 0.0.  At a geographic pole,
// s == 0.0, every Q(n,m >= 1) is 0 and y is its finite limit, which only
// order 1 reaches (Q(n,1) / s -> dQ(n,1) / c, and 1 / c = c, c being +-1):
//   y = (ag(1) * sl - ah(1) * cl) * c.
//
// Back to the frame of the position (for a geocentric one, crot = 1.0 and
// srot = 0.0 are still multiplied):
//   xo = crot * X + srot * Z;  zo = Z * crot - X * srot;  yo = y;
//   fo = sqrt((xo * xo + yo * yo) + zo * zo).
//
// Why this form.  The powers of a/r ride in the recurrences (Q, not P),
// so that no term is scaled on its own; each order's six sums are combined
// with its cos ml and sin ml once, not term by term; sin t divides once
// per point, and the poles need no quotient at all; and (n + 1) g, the
// factor of z, is a product of the coefficient alone, so that above the
// secular variation's degree, where g does not depend on the date, a fast
// path holds it ready.  The recurrences in n for each order are the stable
// ones of the Schmidt semi-normalised functions, good to any degree the
// WMM uses (WMMHR2025's 133); nothing is divided by a value that can be 0.
#include "../../model/floating_point.h"

#include <math.h>
#include <stdint.h>

#include <vector>

// The position of (n, m) in a triangular array, n = 0..degree.
static int at(int n, int m) { return n * (n + 1) / 2 + m; }

// One point of a model of main-field degree `degree` (N) and secular-
// variation degree `sv_degree` (Nsv), epoch `epoch` (T0, decimal year).
// g[k], h[k] (nT) hold g0(n,m), h0(n,m) at k = n(n+1)/2 + m for n = 0..N
// (entry 0 and the h(n,0) are not read); gdot[k], hdot[k] (nT/year) hold
// the rates likewise for n = 0..Nsv.  The point and the results are passed
// by address, as to the IGRF routines (see above).
extern "C" void wmm_transcribed(int degree, int sv_degree, double epoch, const double *g,
                                const double *h, const double *gdot, const double *hdot,
                                const int32_t *isv, const double *date, const int32_t *itype,
                                const double *alt, const double *colat, const double *elong,
                                double *x, double *y, double *z, double *f)
{
    const double A = 6378.137, FLAT = 1.0 / 298.257223563;
    const double B = A * (1.0 - FLAT), A2 = A * A, B2 = B * B, ADIFF = A2 - B2;
    const double RE = 6371.2;
    const double DEG = 3.141592653589793 / 180.0;

    const double t = *date, a = *alt;
    const int32_t sv = *isv, it = *itype;
    if (!(t >= epoch && t <= epoch + 5.0)) {
        *x = *y = *z = *f = NAN;
        return;
    }
    const double dt = t - epoch;
    const int top = sv == 1 ? sv_degree : degree;  // N'
    const int size = at(top, top) + 1;

    // The coefficients at t, for n = 1..N'.
    std::vector<double> gt(size, 0.0), ht(size, 0.0);
    for (int n = 1; n <= top; ++n)
        for (int m = 0; m <= n; ++m) {
            const int k = at(n, m);
            if (sv == 1) {
                gt[k] = gdot[k], ht[k] = hdot[k];
            } else if (n <= sv_degree) {
                gt[k] = g[k] + dt * gdot[k], ht[k] = h[k] + dt * hdot[k];
            } else {
                gt[k] = g[k], ht[k] = h[k];
            }
        }

    // The position.
    const double st = sin(*colat * DEG), ct = cos(*colat * DEG);
    const double sl = sin(*elong * DEG), cl = cos(*elong * DEG);
    double r, crot, srot, c, s;
    if (it == 2) {
        r = a, crot = 1.0, srot = 0.0, c = ct, s = st;
    } else {
        const double sa = (A2 * st) * st, sb = (B2 * ct) * ct, ss = sa + sb;
        const double sroot = sqrt(ss);
        r = sqrt(a * (a + (sroot + sroot)) + (A2 * sa + B2 * sb) / ss);
        crot = (a + sroot) / r;
        srot = (((ADIFF / sroot) * ct) * st) / r;
        c = ct * crot - st * srot;
        s = st * crot + ct * srot;
    }
    const double rho = RE / r, cr = c * rho, sr = s * rho, r2 = rho * rho;

    // Q and dQ, the diagonal from its predecessor, each column from the
    // two entries above it.
    std::vector<double> Q(size), dQ(size);
    Q[at(0, 0)] = r2, dQ[at(0, 0)] = 0.0;
    for (int n = 1; n <= top; ++n) {
        const double ks = n == 1 ? 1.0 : sqrt((double)(2 * n - 1) / (double)(2 * n));
        const int d = at(n, n), p = at(n - 1, n - 1);
        Q[d] = (ks * sr) * Q[p];
        dQ[d] = ks * ((cr * Q[p]) + (sr * dQ[p]));
        for (int m = 0; m < n; ++m) {
            const double kc = (double)(2 * n - 1) / sqrt((double)(n * n - m * m));
            const double kb = sqrt((double)((n - 1) * (n - 1) - m * m) / (double)(n * n - m * m));
            const double kcr = kc * cr, kcs = kc * sr, kbr = kb * r2;
            const int k = at(n, m), k1 = at(n - 1, m);
            const double q2 = n - 2 < m ? 0.0 : Q[at(n - 2, m)];
            const double dq2 = n - 2 < m ? 0.0 : dQ[at(n - 2, m)];
            Q[k] = (kcr * Q[k1]) - (kbr * q2);
            dQ[k] = ((kcr * dQ[k1]) - (kcs * Q[k1])) - (kbr * dq2);
        }
    }

    // The multiples of the longitude.
    std::vector<double> cm(top + 1), sm(top + 1);
    cm[0] = 1.0, sm[0] = 0.0;
    if (top >= 1)
        cm[1] = cl, sm[1] = sl;
    for (int m = 2; m <= top; ++m) {
        cm[m] = cm[m - 1] * cl - sm[m - 1] * sl;
        sm[m] = sm[m - 1] * cl + cm[m - 1] * sl;
    }

    // The sums of each order, and the orders combined.
    double X = 0.0, Y = 0.0, Z = 0.0, ag1 = 0.0, ah1 = 0.0;
    for (int m = 0; m <= top; ++m) {
        double ag = 0.0, ah = 0.0, bg = 0.0, bh = 0.0, cg = 0.0, ch = 0.0;
        for (int n = m < 1 ? 1 : m; n <= top; ++n) {
            const int k = at(n, m);
            ag = ag + gt[k] * dQ[k];
            bg = bg + gt[k] * Q[k];
            cg = cg + ((double)(n + 1) * gt[k]) * Q[k];
            if (m > 0) {
                ah = ah + ht[k] * dQ[k];
                bh = bh + ht[k] * Q[k];
                ch = ch + ((double)(n + 1) * ht[k]) * Q[k];
            }
        }
        if (m == 0) {
            X = ag, Y = 0.0, Z = -cg;
        } else {
            X = X + (ag * cm[m] + ah * sm[m]);
            Y = Y + (double)m * (bg * sm[m] - bh * cm[m]);
            Z = Z - (cg * cm[m] + ch * sm[m]);
        }
        if (m == 1)
            ag1 = ag, ah1 = ah;
    }
    const double east = s != 0.0 ? Y / s : (ag1 * sl - ah1 * cl) * c;

    const double xo = crot * X + srot * Z, zo = Z * crot - X * srot;
    *x = xo, *y = east, *z = zo;
    *f = sqrt((xo * xo + east * east) + zo * zo);
}
