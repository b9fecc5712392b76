// The vectors the series works in: W = 2, 4 or 8 doubles, handled by one
// instruction where the machine has such instructions (SSE2 on every
// x86-64; AVX2 and AVX-512F where the processor has them, see dispatch.cpp),
// lane by lane elsewhere.  Each lane is an ordinary IEEE double operation,
// never a fused multiply-add (floating_point.h): results do not depend on the
// width.
#ifndef TELLUSYN_LANES_H
#define TELLUSYN_LANES_H

#include <string.h>

#include "speed.h"

typedef double pair __attribute__((vector_size(2 * sizeof(double))));
typedef double quad __attribute__((vector_size(4 * sizeof(double))));
typedef double octet __attribute__((vector_size(8 * sizeof(double))));

typedef long long pair_index __attribute__((vector_size(2 * sizeof(long long))));
typedef long long quad_index __attribute__((vector_size(4 * sizeof(long long))));
typedef long long octet_index __attribute__((vector_size(8 * sizeof(long long))));

// Vectors wider than SSE2's are only ever handled in code built for AVX2 or
// AVX-512F (the series of those paths and what is inlined into them), so
// the calling convention for them elsewhere, which GCC warns of in the
// templates leading there, never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

// Lanes picked from two vectors a, b (b's lanes counting on from a's).
#if defined(__clang__)
#define TELLUSYN_SHUFFLE(index, a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define TELLUSYN_SHUFFLE(index, a, b, ...) __builtin_shuffle(a, b, (index){__VA_ARGS__})
#endif

// The number of lanes of a vector; two vectors a, b interleaved in pairs:
// lo holds a(0), b(0), a(2), b(2), ..., hi a(1), b(1), a(3), b(3), ...
// (which shuffles within 128-bit lanes do in one instruction each); and
// lane L of a replaced by lane L of b.
template <class V>
struct Lanes;

template <>
struct Lanes<pair> {
    enum { WIDTH = 2 };
    static TELLUSYN_INLINE void interleave(const pair &a, const pair &b, pair &lo, pair &hi)
    {
        lo = TELLUSYN_SHUFFLE(pair_index, a, b, 0, 2);
        hi = TELLUSYN_SHUFFLE(pair_index, a, b, 1, 3);
    }
    template <int L>
    static TELLUSYN_INLINE void with_lane(pair &a, const pair &b)
    {
        a = TELLUSYN_SHUFFLE(pair_index, a, b, L == 0 ? 2 : 0, L == 1 ? 3 : 1);
    }
};

template <>
struct Lanes<quad> {
    enum { WIDTH = 4 };
    static TELLUSYN_INLINE void interleave(const quad &a, const quad &b, quad &lo, quad &hi)
    {
        lo = TELLUSYN_SHUFFLE(quad_index, a, b, 0, 4, 2, 6);
        hi = TELLUSYN_SHUFFLE(quad_index, a, b, 1, 5, 3, 7);
    }
    template <int L>
    static TELLUSYN_INLINE void with_lane(quad &a, const quad &b)
    {
        a = TELLUSYN_SHUFFLE(quad_index, a, b, L == 0 ? 4 : 0, L == 1 ? 5 : 1, L == 2 ? 6 : 2,
                             L == 3 ? 7 : 3);
    }
};

template <>
struct Lanes<octet> {
    enum { WIDTH = 8 };
    static TELLUSYN_INLINE void interleave(const octet &a, const octet &b, octet &lo, octet &hi)
    {
        lo = TELLUSYN_SHUFFLE(octet_index, a, b, 0, 8, 2, 10, 4, 12, 6, 14);
        hi = TELLUSYN_SHUFFLE(octet_index, a, b, 1, 9, 3, 11, 5, 13, 7, 15);
    }
    template <int L>
    static TELLUSYN_INLINE void with_lane(octet &a, const octet &b)
    {
        a = TELLUSYN_SHUFFLE(octet_index, a, b, L == 0 ? 8 : 0, L == 1 ? 9 : 1, L == 2 ? 10 : 2,
                             L == 3 ? 11 : 3, L == 4 ? 12 : 4, L == 5 ? 13 : 5, L == 6 ? 14 : 6,
                             L == 7 ? 15 : 7);
    }
};

// The vector of N lanes (2, 4, 8).
// clang-format off
template <int N> struct VectorOf;
template <> struct VectorOf<2> { typedef pair type; };
template <> struct VectorOf<4> { typedef quad type; };
template <> struct VectorOf<8> { typedef octet type; };
// clang-format on

// W consecutive doubles from p, which need not be aligned.
template <class V>
TELLUSYN_INLINE V load(const double *p)
{
    V v;
    memcpy(&v, p, sizeof v);
    return v;
}

// s in every lane.
template <class V>
TELLUSYN_INLINE V splat(double s)
{
    V v;
    for (int i = 0; i < Lanes<V>::WIDTH; ++i)
        v[i] = s;
    return v;
}

// The first N lanes of a / s, at out; N is 2, 4 or 8 (at most a's width).
// A division keeps the divider busy as long as its vector is wide, so that
// where only the first lanes are wanted, a narrower division saves time
// (the series does so on the AVX-512F path, where that time, not the count
// of instructions, tells; on the AVX2 path the narrower division cost more
// instructions than it saved time).
template <class V, int N>
TELLUSYN_INLINE void store_quotient(const V &a, const V &s, V *out)
{
    static_assert(N <= Lanes<V>::WIDTH, "a quotient of at most a's lanes");
    typedef typename VectorOf<N>::type part;
    part low, divisor;
    memcpy(&low, &a, sizeof low);
    memcpy(&divisor, &s, sizeof divisor);
    low = low / divisor;
    memcpy(out, &low, sizeof low);
}

// The correctly rounded square root of every lane: one instruction of the
// processor's (SSE2 on every x86-64; AVX2's and AVX-512F's only in code
// built for them, like the vectors themselves), lane by lane elsewhere.
// The same bits as sqrt() of each lane alone.  The wider two are inline
// but not forced: a template that calls them is built for no target of its
// own, and they are inlined once it is, into the code of their target.
#if defined(__x86_64__)
#include <immintrin.h>

TELLUSYN_INLINE pair square_root(pair v) { return _mm_sqrt_pd(v); }

__attribute__((target("avx2"))) inline quad square_root(quad v) { return _mm256_sqrt_pd(v); }

// (Masked, with every lane taken: GCC 12 warns of the unmasked form's
// undefined source vector.)
__attribute__((target("avx512f"))) inline octet square_root(octet v)
{
    return _mm512_mask_sqrt_pd(v, 0xff, v);
}
#else
template <class V>
TELLUSYN_INLINE V square_root(V v)
{
    for (int i = 0; i < Lanes<V>::WIDTH; ++i)
        v[i] = __builtin_sqrt(v[i]);
    return v;
}
#endif

// W vectors of W lanes transposed in place: lane j of r[i] trades places
// with lane i of r[j], so that the vector of row i of a W x W block becomes
// its column i.  Interleaves of pairs, then of pairs of pairs, then of
// halves: log2(W) rounds of W shuffles, each taking lanes from two vectors.
TELLUSYN_INLINE void transpose_lanes(pair (&r)[2])
{
    const pair a = r[0], b = r[1];
    r[0] = TELLUSYN_SHUFFLE(pair_index, a, b, 0, 2);
    r[1] = TELLUSYN_SHUFFLE(pair_index, a, b, 1, 3);
}

TELLUSYN_INLINE void transpose_lanes(quad (&r)[4])
{
    quad t[4];
    for (int i = 0; i < 4; i += 2) {
        t[i] = TELLUSYN_SHUFFLE(quad_index, r[i], r[i + 1], 0, 4, 2, 6);
        t[i + 1] = TELLUSYN_SHUFFLE(quad_index, r[i], r[i + 1], 1, 5, 3, 7);
    }
    for (int i = 0; i < 2; ++i) {
        r[i] = TELLUSYN_SHUFFLE(quad_index, t[i], t[i + 2], 0, 1, 4, 5);
        r[i + 2] = TELLUSYN_SHUFFLE(quad_index, t[i], t[i + 2], 2, 3, 6, 7);
    }
}

TELLUSYN_INLINE void transpose_lanes(octet (&r)[8])
{
    octet t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = TELLUSYN_SHUFFLE(octet_index, r[i], r[i + 1], 0, 8, 2, 10, 4, 12, 6, 14);
        t[i + 1] = TELLUSYN_SHUFFLE(octet_index, r[i], r[i + 1], 1, 9, 3, 11, 5, 13, 7, 15);
    }
    for (int h = 0; h < 8; h += 4)
        for (int i = h; i < h + 2; ++i) {
            u[i] = TELLUSYN_SHUFFLE(octet_index, t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[i + 2] = TELLUSYN_SHUFFLE(octet_index, t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    for (int i = 0; i < 4; ++i) {
        r[i] = TELLUSYN_SHUFFLE(octet_index, u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[i + 4] = TELLUSYN_SHUFFLE(octet_index, u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

#endif
