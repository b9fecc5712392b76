"""The C library's elementary functions as ufuncs, the ones every result
the package computes in Python is made of, where NumPy's own float64 loops
may be SIMD code of its own chosen by the processor (docs/architecture.md,
"The elementary functions").  float64 in and out, broadcasting, out=; each
element one call of the C function (each ufunc's docstring gives its
arguments); angles in radians.
"""
import _tellusyn_array

sin = _tellusyn_array.libm_sin
cos = _tellusyn_array.libm_cos
asin = _tellusyn_array.libm_asin
acos = _tellusyn_array.libm_acos
atan2 = _tellusyn_array.libm_atan2
hypot = _tellusyn_array.libm_hypot
