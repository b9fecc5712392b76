/* igrf12syn_, igrf13syn_, igrf14syn_: the geomagnetic field of the 12th,
 * 13th and 14th generations of the International Geomagnetic Reference
 * Field (IGRF) at one date and place.
 *
 * Usable from C and C++.  The routines are exported from the tellusyn
 * module's shared object under these unmangled names; Python code can also
 * reach igrf12syn_'s address through tellusyn.igrf12syn._cpointer.  Every
 * argument is passed by address, the same for all three:
 *
 *   isv    in   1: secular variation (nT/year); any other value: main field (nT)
 *   date   in   decimal year (e.g. 2017.25), in the generation's range below
 *   itype  in   2: geocentric position; any other value: geodetic (WGS84)
 *   alt    in   km: height above the WGS84 spheroid (geodetic) or distance
 *               from the Earth's centre (geocentric)
 *   colat  in   degrees: colatitude, geodetic or geocentric as itype says
 *   elong  in   degrees: east longitude
 *   x      out  northward component
 *   y      out  eastward component
 *   z      out  vertical component, positive downward
 *   f      out  sqrt(x*x + y*y + z*z), or 1.0e8 when the date is refused
 *
 * For a geodetic position x and z are horizontal-north and downward with
 * respect to the spheroid's normal at the point; for a geocentric position
 * they are taken with respect to the radial direction.  In secular-variation
 * mode f is the length of the rate vector, not the rate of change of the
 * total intensity.
 *
 *   routine     generation                   dates accepted   warning after
 *   igrf12syn_  IGRF-12 (December 2014)      1900.0-2025.0    2020.0
 *   igrf13syn_  IGRF-13 (December 2019)      1900.0-2030.0    2025.0
 *   igrf14syn_  IGRF-14 (November 2024)      1900.0-2035.0    2030.0
 *
 * A date outside the range or not a number is refused: x = y = z = 0.0,
 * f = 1.0e8 and a message is printed to standard output.  A date after the
 * warning year is computed and draws a warning on standard output.  Nothing
 * else is checked: a zero geocentric radius, say, gives infinite components.
 * Where the generations' coefficients agree (every main-field epoch up to
 * 2010.0, and 2015.0 for IGRF-13 and IGRF-14), so do their results, to the
 * bit.
 *
 * Every result is fixed to the last bit: the same whatever the compiler, its
 * flags (floating_point.h turns off or refuses those that would change it, and
 * names the one it cannot see) or the processor; the tests hold each build
 * and each of its SIMD paths to a plain term-by-term transcription of the
 * synthesis.  The one exception is NaN: a component is NaN exactly where
 * the transcription's is (from inputs that are NaN or infinite, say), but
 * which NaN, its sign and payload, is not fixed, since the compiler may swap
 * the operands of a sum or product, and the processor then propagates the
 * other operand's NaN.
 *
 * The routines read all six inputs before they write any output, keep no
 * state and allocate nothing: they may be called from several threads at
 * once.
 */
#ifndef TELLUSYN_IGRF_H
#define TELLUSYN_IGRF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void igrf12syn_(const int32_t *isv, const double *date, const int32_t *itype, const double *alt,
                const double *colat, const double *elong, double *x, double *y, double *z,
                double *f);

void igrf13syn_(const int32_t *isv, const double *date, const int32_t *itype, const double *alt,
                const double *colat, const double *elong, double *x, double *y, double *z,
                double *f);

void igrf14syn_(const int32_t *isv, const double *date, const int32_t *itype, const double *alt,
                const double *colat, const double *elong, double *x, double *y, double *z,
                double *f);

#ifdef __cplusplus
}
#endif

#endif
