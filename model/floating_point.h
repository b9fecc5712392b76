// The floating-point rules of the model's source files, enforced by the
// source itself whatever flags the build passes.  Include it first.
//
// Every operation is one IEEE double operation, rounded to nearest, in the
// order written.  Two things could change that silently:
//
// - Contraction of a * b + c into one fused multiply-add (one rounding
//   instead of two).  GCC contracts by default wherever the target has FMA
//   (-march=haswell, -march=native, -mfma); it ignores #pragma STDC
//   FP_CONTRACT but honours the optimize pragma below, in every function
//   that follows, those built for another target included.  Clang honours
//   STDC FP_CONTRACT, except under -ffp-contract=fast, which no pragma or
//   macro reveals.
// - Value-changing optimisations: reassociation, reciprocals, no signed
//   zeros, no NaN or infinity, excess precision.  Each is refused below
//   where the compiler says so in a predefined macro.  Clang names only
//   -ffast-math and -ffinite-math-only that way; float_control(precise, on)
//   turns the others off.
#ifndef TELLUSYN_FLOATING_POINT_H
#define TELLUSYN_FLOATING_POINT_H

// clang-format off
#if defined(__FAST_MATH__)
#error "tellusyn: built with -ffast-math (or -Ofast): results would not be exact; drop it"
#endif
#if defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__
#error "tellusyn: built with -ffinite-math-only: NaN and infinite values would be mishandled; drop it"
#endif
#if defined(__ASSOCIATIVE_MATH__)
#error "tellusyn: built with -fassociative-math: sums would be reordered; drop it"
#endif
#if defined(__RECIPROCAL_MATH__)
#error "tellusyn: built with -freciprocal-math: quotients would become products; drop it"
#endif
#if defined(__NO_SIGNED_ZEROS__)
#error "tellusyn: built with -fno-signed-zeros: the sign of zero results would change; drop it"
#endif
#if !defined(__FLT_EVAL_METHOD__) || __FLT_EVAL_METHOD__ != 0
#error "tellusyn: double arithmetic must be evaluated in double (FLT_EVAL_METHOD 0): build for SSE2, not the x87 unit"
#endif
#if defined(__GCC_IEC_559) && __GCC_IEC_559 == 0
#error "tellusyn: the compiler reports arithmetic that is not IEEE 754 (__GCC_IEC_559 is 0): drop the flag that relaxes it"
#endif
// clang-format on

#if defined(__clang__)
#pragma float_control(precise, on)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#else
#pragma STDC FP_CONTRACT OFF
#endif

#endif
