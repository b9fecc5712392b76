/* igrf12syn_: the IGRF-12 geomagnetic field at one date and place.
 *
 * Usable from C and C++.  The routine is exported from tellusyn.so under this
 * unmangled name; Python code can also reach its address through
 * tellusyn.igrf12syn._cpointer.  Every argument is passed by address.
 *
 *   isv    in   1: secular variation (nT/year); any other value: main field (nT)
 *   date   in   decimal year, 1900.0 to 2025.0 inclusive (e.g. 2017.25)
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
 * A date before 1900.0, after 2025.0 or not a number is refused: x = y = z =
 * 0.0, f = 1.0e8 and a message is printed to standard output.  A date after
 * 2020.0 is computed and draws a warning on standard output.  Nothing else is
 * checked: a zero geocentric radius, say, gives infinite components.
 *
 * Every result is fixed to the last bit: the same whatever the compiler, its
 * flags (igrf12fp.h turns off or refuses those that would change it, and
 * names the one it cannot see) or the processor; the tests hold each build
 * and each of its SIMD paths to a plain term-by-term transcription of the
 * synthesis.  The one
 * exception is NaN: a component is NaN exactly where the transcription's
 * is (from inputs that are NaN or infinite, say), but which NaN, its sign
 * and payload, is not fixed, since the compiler may swap the operands of a
 * sum or product, and the processor then propagates the other operand's
 * NaN.
 *
 * The routine reads all six inputs before it writes any output, keeps no
 * state and allocates nothing: it may be called from several threads at
 * once.
 */
#ifndef TELLUSYN_IGRF12_H
#define TELLUSYN_IGRF12_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void igrf12syn_(const int32_t *isv, const double *date, const int32_t *itype,
                const double *alt, const double *colat, const double *elong,
                double *x, double *y, double *z, double *f);

#ifdef __cplusplus
}
#endif

#endif
