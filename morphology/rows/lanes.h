// rows/lanes.h - what the row loops of morphology/ share (rows/terms.cpp,
// rows/windows.cpp, rows/pixels.cpp): vector types of N bytes in the compiler's
// generic vector extension, loads, stores, broadcasts and the lane-wise pick,
// the attributes of the two builds, and RowWide, the choice between them.
//
// Each loop is one template over the vector width N in bytes, built twice: the
// wide build (ROW_WIDE, N = 32) and the baseline build (N = 16).  On x86-64 the
// wide build is compiled for AVX2 and chosen at run time (RowWide); elsewhere,
// and with ZOV_BASELINE_ONLY, it is compiled plainly and never chosen, so the
// baseline build, which the compiler vectorises for the machine at hand (SSE2,
// NEON, z vectors), is the one that runs.
#ifndef ZOV_MORPHOLOGY_LANES_H
#define ZOV_MORPHOLOGY_LANES_H

#include <cstdint>
#include <cstring>

// The helpers are always inlined into the two builds of each loop, so the
// warning about passing wide vectors between functions does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#define ROW_INLINE static inline __attribute__((always_inline))
#if defined(__x86_64__) && !defined(ZOV_BASELINE_ONLY)
#define ROW_WIDE_BUILD 1
#define ROW_WIDE __attribute__((target("avx2")))
#else
#define ROW_WIDE_BUILD 0
#define ROW_WIDE
#endif
#if ROW_WIDE_BUILD
#include <immintrin.h>
#endif

// True when the AVX2 builds run: an x86-64 build with the wide loops, on a
// processor (and system) with AVX2, and the baseline was not asked for
// (RowKernelsBaseline).
bool RowWide();

// The entry point of a row loop: runs its wide build where RowWide says so,
// else its baseline build, with the same arguments (both builds give the same
// bytes).  The one place an entry point chooses.
template <class Wide, class Base, class... Args>
inline auto RowDispatch(Wide wide, Base base, Args... args)
{
    return RowWide() ? wide(args...) : base(args...);
}

namespace {

// Vector types of N bytes: bytes, 16-bit values, and bytes of half the width
// (the bytes that widen into one 16-bit vector).
template <int N>
struct Vec {
    typedef uint8_t U8 __attribute__((vector_size(N)));
    typedef int16_t I16 __attribute__((vector_size(N)));
    typedef uint8_t U8h __attribute__((vector_size(N / 2)));
};

template <class V, class T>
ROW_INLINE V Ld(const T *p)
{
    V v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <class V, class T>
ROW_INLINE void St(T *p, const V &v)
{
    memcpy(p, &v, sizeof v);
}

// A store of a 32-byte vector to an address that is a multiple of 32, around
// the caches (vmovntdq) in the wide build: the line is not read first and
// does not push other data out of the caches.  Elsewhere a plain store.  The
// processor that stores sees the bytes at once; for others they are ordered by
// RowStreamsDone (rows/kernels.h).
template <class V, class T>
ROW_INLINE void StStream(T *p, const V &v)
{
#if ROW_WIDE_BUILD && defined(__clang__)
    if constexpr (sizeof(V) == 32) {
        __builtin_nontemporal_store(v, (V *)p);
        return;
    }
#elif ROW_WIDE_BUILD
    if constexpr (sizeof(V) == 32) {
        asm volatile("vmovntdq %1, %0" : "=m"(*(V *)p) : "x"(v));  // GCC has no builtin for it
        return;
    }
#endif
    St(p, v);
}

// Every lane of the vector type V holding x (a broadcast; mixing scalars into
// vector expressions makes the compiler build the vector lane by lane).
template <class V, class T>
ROW_INLINE V Splat(T x)
{
#if defined(__clang__)
    return V{} + x;  // clang broadcasts this one
#else
    V v = V{};
    v[0] = x;
    return __builtin_shuffle(v, V{});
#endif
}

// The larger (Max) or smaller of a and b, lane by lane for vectors.
template <bool Max, class V>
ROW_INLINE V Pick(const V &a, const V &b)
{
    return Max ? (a > b ? a : b) : (a < b ? a : b);
}

#if ROW_WIDE_BUILD
// Helpers of loops written for AVX2 alone (the compiler's generic vectors have
// no saturating arithmetic): all built for AVX2, so that no vector crosses into
// a function built without it.
typedef Vec<32>::U8 W8;

ROW_INLINE ROW_WIDE W8 LdW(const uint8_t *p)
{
    W8 v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <bool Max>
ROW_INLINE ROW_WIDE W8 PickW(const W8 &a, const W8 &b)
{
    return Max ? (W8)_mm256_max_epu8((__m256i)a, (__m256i)b)
               : (W8)_mm256_min_epu8((__m256i)a, (__m256i)b);
}

// s + w cut to 255 (Add) or s - w raised to 0, in one instruction.
template <bool Add>
ROW_INLINE ROW_WIDE W8 SatW(const W8 &s, const W8 &w)
{
    return Add ? (W8)_mm256_adds_epu8((__m256i)s, (__m256i)w)
               : (W8)_mm256_subs_epu8((__m256i)s, (__m256i)w);
}
#endif

}  // namespace

#endif
