// The devices that make the series fast, each named here so that the
// series itself reads as the formulas do.  None of them changes a value:
// they steer what the compiler keeps in registers, in memory or in which
// order it issues instructions, and how it generates the code.  (The rules
// that keep the values exact are floating_point.h's, not these.)
#ifndef TELLUSYN_SPEED_H
#define TELLUSYN_SPEED_H

#define TELLUSYN_PRAGMA(text) _Pragma(#text)

// Inlined wherever it is called, whatever the optimisation level's
// judgement: the series is one function per path, its degrees and their
// orders laid out as straight-line code with constants folded in.
#define TELLUSYN_INLINE inline __attribute__((always_inline))

// Put at the top of the series' source, after floating_point.h: the code is
// generated as it was measured, whatever the build's flags (GCC), at -O2
// and tuned for no processor in particular.  Other levels and tunings give
// the same numbers, but not the same speed: with -O3 the AVX-512F series
// took 8% longer, and with -O3 -march=native on a Skylake Xeon 28% (so
// tuned, GCC copies eight-wide vectors in halves and goes to the stack
// twice as often).  From GCC 8, which has the vector-width option.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 8
#define TELLUSYN_SERIES_CODE_GENERATION \
    TELLUSYN_PRAGMA(GCC optimize("O2")) \
    TELLUSYN_PRAGMA(GCC target("tune=generic,prefer-vector-width=none"))
#else
#define TELLUSYN_SERIES_CODE_GENERATION
#endif

// Before a loop whose count is known at compile time: the loop is laid out
// as straight-line code, so that its index is a constant in each copy (it
// picks lanes and template arguments).
#define TELLUSYN_UNROLL(count) TELLUSYN_PRAGMA(GCC unroll count)

// p, through a value the compiler cannot follow: every access through the
// result loads what the last store through it left in memory, instead of
// keeping it all in registers, of which there are fewer than values to
// keep (and then spilling them to the stack).  Volatile: otherwise the
// compiler takes every reload_through() of the same address for one, sees
// the stores it reads again, and forwards them through registers after all.
template <class T>
TELLUSYN_INLINE T *reload_through(T *p)
{
    asm volatile("" : "+r"(p));
    return p;
}

// Forgets where a and b point: the compiler then loads from them only
// where the code says, instead of loading early, ahead of the branch that
// picks how far they are read, what both branches read (and keeping it on
// the stack).
TELLUSYN_INLINE void forget_addresses(const double *&a, const double *&b)
{
    asm("" : "+r"(a), "+r"(b));
}

// Between two additions to running sums: the compiler may neither merge
// the sums nor move their terms across each other, so that x and z stay
// one chain of two-lane additions and y one of scalar additions, each in
// its own register (on x86-64 any vector register, xmm16-31 too where
// AVX-512F has them; elsewhere in memory).
template <class A, class B>
TELLUSYN_INLINE void keep_in_registers(A &a, B &b)
{
#if defined(__x86_64__)
    asm volatile("" : "+v"(a), "+v"(b));
#else
    asm volatile("" : "+m"(a), "+m"(b));
#endif
}

#endif
