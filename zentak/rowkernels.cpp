// rowkernels.cpp - the vectorised row loops of zentak's operators: running
// maximum and minimum over shifted rows, window-maximum steps, extended-range
// decoding and encoding, and the pixelwise operators (declared in rowkernels.h).
//
// Each loop is one template over the vector width in bytes, written with the
// compiler's generic vector types; it is built twice, for AVX2 (32-byte vectors)
// and for baseline x86-64 (16-byte vectors), and each entry point takes the build
// that the processor runs.  Integer arithmetic only: both builds give the same
// bytes (the tests run both).
#include "rowkernels.h"

#include <cstring>

// The helpers below are always inlined into the two builds of each loop, so the
// warning about passing wide vectors between functions does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#define ROW_INLINE static inline __attribute__((always_inline))
#define ROW_WIDE __attribute__((target("avx2")))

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

// ---- Running maximum or minimum over terms ------------------------------------------
// Blocks of B elements keep their accumulators in registers while every term
// passes.  A row whose length n (at least B) is not a whole number of blocks
// ends with a block that overlaps the one before: that block is worked out
// first, from the row as it was, and stored last.

template <int N, bool Max>
ROW_INLINE void Terms8Block(uint8_t *dst, const uint8_t *acc, long i, const uint8_t *const *src, int nt, bool init,
                            bool fin, typename Vec<N>::U8 hi, typename Vec<N>::U8 lo, typename Vec<N>::U8 ww)
{
    typedef typename Vec<N>::U8 U8;
    const uint8_t *q = init ? src[0] + i : acc + i;
    U8 a0 = Ld<U8>(q), a1 = Ld<U8>(q + N), a2 = Ld<U8>(q + 2 * N), a3 = Ld<U8>(q + 3 * N);
    for (int t = init ? 1 : 0; t < nt; t++) {
        const uint8_t *p = src[t] + i;
        a0 = Pick<Max>(a0, Ld<U8>(p));
        a1 = Pick<Max>(a1, Ld<U8>(p + N));
        a2 = Pick<Max>(a2, Ld<U8>(p + 2 * N));
        a3 = Pick<Max>(a3, Ld<U8>(p + 3 * N));
    }
    if (fin) {
        a0 = (U8)((U8)(Pick<true>(Pick<false>(a0, hi), lo)) + ww);
        a1 = (U8)((U8)(Pick<true>(Pick<false>(a1, hi), lo)) + ww);
        a2 = (U8)((U8)(Pick<true>(Pick<false>(a2, hi), lo)) + ww);
        a3 = (U8)((U8)(Pick<true>(Pick<false>(a3, hi), lo)) + ww);
    }
    St(dst, a0);
    St(dst + N, a1);
    St(dst + 2 * N, a2);
    St(dst + 3 * N, a3);
}

template <int N, bool Max>
ROW_INLINE void Terms8Body(uint8_t *acc, long n, const uint8_t *const *src, int nt, bool init, bool fin, int w)
{
    typedef typename Vec<N>::U8 U8;
    const long B = 4 * N;
    // The final clamp of best + w: max(min(best, hi), lo) + w, in bytes mod 256.
    const U8 hi = Splat<U8>((uint8_t)(w > 0 ? 255 - w : 255)), lo = Splat<U8>((uint8_t)(w < 0 ? -w : 0));
    const U8 ww = Splat<U8>((uint8_t)w);
    uint8_t last[B];
    const bool ragged = n % B != 0;
    if (ragged)
        Terms8Block<N, Max>(last, acc, n - B, src, nt, init, fin, hi, lo, ww);
    for (long i = 0; i + B <= n; i += B)
        Terms8Block<N, Max>(acc + i, acc, i, src, nt, init, fin, hi, lo, ww);
    if (ragged)
        memcpy(acc + n - B, last, B);
}

// The weights are broadcast once per call, for chunks of WCHUNK terms.
enum { WCHUNK = 64 };

// The candidate of an adding term: s + w cut to 255 is min(s, 255 - w) + w; of
// a subtracting one: s - w raised to 0 is max(s, w) - w.  Blocks of two vectors.
template <int N, bool Max, bool Add>
ROW_INLINE void Weighted8Block(uint8_t *dst, const uint8_t *acc, long i, const RowTerm8 *tc, int nc,
                               const typename Vec<N>::U8 *lim, const typename Vec<N>::U8 *w)
{
    typedef typename Vec<N>::U8 U8;
    U8 a0 = Ld<U8>(acc + i), a1 = Ld<U8>(acc + i + N);
    for (int t = 0; t < nc; t++) {
        const uint8_t *p = tc[t].src + i;
        U8 s0 = Ld<U8>(p), s1 = Ld<U8>(p + N);
        if (Add) {
            a0 = Pick<Max>(a0, (U8)((s0 < lim[t] ? s0 : lim[t]) + w[t]));
            a1 = Pick<Max>(a1, (U8)((s1 < lim[t] ? s1 : lim[t]) + w[t]));
        } else {
            a0 = Pick<Max>(a0, (U8)((s0 > w[t] ? s0 : w[t]) - w[t]));
            a1 = Pick<Max>(a1, (U8)((s1 > w[t] ? s1 : w[t]) - w[t]));
        }
    }
    St(dst, a0);
    St(dst + N, a1);
}

template <int N, bool Max, bool Add>
ROW_INLINE void Weighted8Part(uint8_t *acc, long n, const RowTerm8 *tm, int nt)
{
    typedef typename Vec<N>::U8 U8;
    const long B = 2 * N;
    U8 lim[WCHUNK], w[WCHUNK];
    uint8_t last[B];
    const bool ragged = n % B != 0;
    for (int t0 = 0; t0 < nt; t0 += WCHUNK) {
        const int nc = nt - t0 < WCHUNK ? nt - t0 : WCHUNK;
        const RowTerm8 *tc = tm + t0;
        for (int t = 0; t < nc; t++) {
            lim[t] = Splat<U8>(tc[t].lim);
            w[t] = Splat<U8>(tc[t].w);
        }
        if (ragged)
            Weighted8Block<N, Max, Add>(last, acc, n - B, tc, nc, lim, w);
        for (long i = 0; i + B <= n; i += B)
            Weighted8Block<N, Max, Add>(acc + i, acc, i, tc, nc, lim, w);
        if (ragged)
            memcpy(acc + n - B, last, B);
    }
}

template <int N, bool Max>
ROW_INLINE void Weighted8Body(uint8_t *acc, long n, const RowTerm8 *add, int nadd, const RowTerm8 *sub, int nsub)
{
    Weighted8Part<N, Max, true>(acc, n, add, nadd);
    Weighted8Part<N, Max, false>(acc, n, sub, nsub);
}

// Blocks of four vectors of 16-bit values.
template <int N, bool Max>
ROW_INLINE void Terms16Block(int16_t *dst, const int16_t *acc, long i, const int16_t *const *sc, int nc,
                             const typename Vec<N>::I16 *wv)
{
    typedef typename Vec<N>::I16 I16;
    const long L = N / 2;  // values per vector
    I16 a0 = Ld<I16>(acc + i), a1 = Ld<I16>(acc + i + L), a2 = Ld<I16>(acc + i + 2 * L), a3 = Ld<I16>(acc + i + 3 * L);
    for (int t = 0; t < nc; t++) {
        const int16_t *p = sc[t] + i;
        const I16 v = wv[t];
        a0 = Pick<Max>(a0, (I16)(Ld<I16>(p) + v));
        a1 = Pick<Max>(a1, (I16)(Ld<I16>(p + L) + v));
        a2 = Pick<Max>(a2, (I16)(Ld<I16>(p + 2 * L) + v));
        a3 = Pick<Max>(a3, (I16)(Ld<I16>(p + 3 * L) + v));
    }
    St(dst, a0);
    St(dst + L, a1);
    St(dst + 2 * L, a2);
    St(dst + 3 * L, a3);
}

template <int N, bool Max>
ROW_INLINE void Terms16Body(int16_t *acc, long n, const int16_t *const *src, const int16_t *w, int nt)
{
    typedef typename Vec<N>::I16 I16;
    const long B = 4 * (N / 2);
    I16 wv[WCHUNK];
    int16_t last[B];
    const bool ragged = n % B != 0;
    for (int t0 = 0; t0 < nt; t0 += WCHUNK) {
        const int nc = nt - t0 < WCHUNK ? nt - t0 : WCHUNK;
        const int16_t *const *sc = src + t0;
        for (int t = 0; t < nc; t++)
            wv[t] = Splat<I16>(w[t0 + t]);
        if (ragged)
            Terms16Block<N, Max>(last, acc, n - B, sc, nc, wv);
        for (long i = 0; i + B <= n; i += B)
            Terms16Block<N, Max>(acc + i, acc, i, sc, nc, wv);
        if (ragged)
            memcpy(acc + n - B, last, B * sizeof(int16_t));
    }
}

// ---- Pairwise steps --------------------------------------------------

template <int N, bool Max, class T>
ROW_INLINE void PairBody(T *dst, const T *a, const T *b, long n)
{
    typedef T V __attribute__((vector_size(N)));
    const long L = N / (long)sizeof(T);
    long i = 0;
    for (; i + L <= n; i += L)
        St(dst + i, Pick<Max>(Ld<V>(a + i), Ld<V>(b + i)));
    for (; i < n; i++)
        dst[i] = Pick<Max>(a[i], b[i]);
}

// Windows of a fixed length L (known when the loop is built); the last
// vector is placed to end at element n - 1, overlapping the one before.
template <int N, bool Max, int L, class T>
ROW_INLINE void WindowFixed(T *dst, const T *src, long n)
{
    typedef T V __attribute__((vector_size(N)));
    const long E = N / (long)sizeof(T);
    long i = 0;
    if (n >= E) {
        for (;; i += E) {
            if (i + E > n)
                i = n - E;
            V a = Ld<V>(src + i);
            for (int s = 1; s < L; s++)
                a = Pick<Max>(a, Ld<V>(src + i - s));
            St(dst + i, a);
            if (i + E == n)
                return;
        }
    }
    for (; i < n; i++) {
        T a = src[i];
        for (int s = 1; s < L; s++)
            a = Pick<Max>(a, src[i - s]);
        dst[i] = a;
    }
}

template <int N, bool Max, class T>
ROW_INLINE void WindowBody(T *dst, const T *src, int L, long n)
{
    if (L == 2)
        WindowFixed<N, Max, 2>(dst, src, n);
    else if (L == 3)
        WindowFixed<N, Max, 3>(dst, src, n);
    else
        WindowFixed<N, Max, 4>(dst, src, n);
}

// ---- Extended-range rows ------------------------------------------------------------------

ROW_INLINE int16_t DecodeScalar(uint8_t lo, uint8_t ba, uint8_t hi)
{
    return (int16_t)(ba == 0 ? -lo : (ba == 255 ? 255 + hi : ba));
}

template <int N>
ROW_INLINE void DecodeBody(int16_t *dst, const uint8_t *lo, const uint8_t *ba, const uint8_t *hi, long n)
{
    typedef typename Vec<N>::I16 I16;
    typedef typename Vec<N>::U8h U8h;
    const long L = N / 2;
    const I16 zero = Splat<I16>((int16_t)0), full = Splat<I16>((int16_t)255);
    long i = 0;
    for (; i + L <= n; i += L) {
        I16 l = __builtin_convertvector(Ld<U8h>(lo + i), I16);
        I16 b = __builtin_convertvector(Ld<U8h>(ba + i), I16);
        I16 h = __builtin_convertvector(Ld<U8h>(hi + i), I16);
        St(dst + i, (I16)(b + (h & (b == full)) - (l & (b == zero))));
    }
    for (; i < n; i++)
        dst[i] = DecodeScalar(lo[i], ba[i], hi[i]);
}

template <int N>
ROW_INLINE void EncodeBody(uint8_t *lo, uint8_t *ba, uint8_t *hi, const int16_t *a, long n)
{
    typedef typename Vec<N>::I16 I16;
    typedef typename Vec<N>::U8h U8h;
    const long L = N / 2;
    const I16 zero = Splat<I16>((int16_t)0), full = Splat<I16>((int16_t)255);
    long i = 0;
    for (; i + L <= n; i += L) {
        I16 v = Ld<I16>(a + i);
        I16 b = v < zero ? zero : v;
        b = b > full ? full : b;
        I16 ml = v <= zero, mh = v >= full;
        I16 l = ((zero - v) & ml) | (__builtin_convertvector(Ld<U8h>(lo + i), I16) & ~ml);
        I16 h = ((v - full) & mh) | (__builtin_convertvector(Ld<U8h>(hi + i), I16) & ~mh);
        // Narrowing keeps the low byte: the values mod 256.
        St(lo + i, __builtin_convertvector(l, U8h));
        St(ba + i, __builtin_convertvector(b, U8h));
        St(hi + i, __builtin_convertvector(h, U8h));
    }
    for (; i < n; i++) {
        int v = a[i];
        if (v <= 0) {
            ba[i] = 0;
            lo[i] = (uint8_t)(0u - (unsigned)v);
        } else if (v >= 255) {
            ba[i] = 255;
            hi[i] = (uint8_t)((unsigned)v - 255u);
        } else {
            ba[i] = (uint8_t)v;
        }
    }
}

// ---- Pixelwise ----------------------------------------------------------------------------

template <int N>
ROW_INLINE void ThresholdBody(uint8_t *out, const uint8_t *in, long n, uint8_t t)
{
    typedef typename Vec<N>::U8 U8;
    const U8 vt = Splat<U8>(t);
    long i = 0;
    for (; i + N <= n; i += N) {
        U8 s = Ld<U8>(in + i);
        St(out + i, (U8)(s > vt));  // all ones where true
    }
    for (; i < n; i++)
        out[i] = in[i] > t ? 255 : 0;
}

template <int N>
ROW_INLINE void ComplementBody(uint8_t *out, const uint8_t *in, long n)
{
    typedef typename Vec<N>::U8 U8;
    long i = 0;
    for (; i + N <= n; i += N)
        St(out + i, (U8)~Ld<U8>(in + i));
    for (; i < n; i++)
        out[i] = (uint8_t)(255 - in[i]);
}

// Whole blocks of N pixels whose differences a - b all lie in 0 .. maxd; with
// maxd * f <= 255 the byte product is exact.
template <int N>
ROW_INLINE long MagnifiedBody(uint8_t *out, const uint8_t *a, const uint8_t *b, long n, uint8_t maxd, uint8_t f)
{
    typedef typename Vec<N>::U8 U8;
    const U8 vmaxd = Splat<U8>(maxd), vf = Splat<U8>(f);
    long i = 0;
    for (; i + N <= n; i += N) {
        U8 va = Ld<U8>(a + i), vb = Ld<U8>(b + i);
        U8 d = va - vb;
        U8 bad = (U8)(va < vb) | (U8)(d > vmaxd);
        uint64_t w[N / 8];
        memcpy(w, &bad, sizeof w);
        uint64_t any = 0;
        for (int k = 0; k < N / 8; k++)
            any |= w[k];
        if (any)
            break;
        St(out + i, (U8)(d * vf));
    }
    return i;
}

// ---- The two builds of every loop ----------------------------------------------------
// Wide: AVX2, 32-byte vectors; Base: baseline x86-64, 16-byte vectors.

template <bool Max>
ROW_WIDE void Terms8W(uint8_t *acc, long n, const uint8_t *const *src, int nt, bool init, bool fin, int w)
{
    Terms8Body<32, Max>(acc, n, src, nt, init, fin, w);
}
template <bool Max>
void Terms8B(uint8_t *acc, long n, const uint8_t *const *src, int nt, bool init, bool fin, int w)
{
    Terms8Body<16, Max>(acc, n, src, nt, init, fin, w);
}

template <bool Max>
ROW_WIDE void Weighted8W(uint8_t *acc, long n, const RowTerm8 *add, int na, const RowTerm8 *sub, int ns)
{
    Weighted8Body<32, Max>(acc, n, add, na, sub, ns);
}
template <bool Max>
void Weighted8B(uint8_t *acc, long n, const RowTerm8 *add, int na, const RowTerm8 *sub, int ns)
{
    Weighted8Body<16, Max>(acc, n, add, na, sub, ns);
}

template <bool Max>
ROW_WIDE void Terms16W(int16_t *acc, long n, const int16_t *const *src, const int16_t *w, int nt)
{
    Terms16Body<32, Max>(acc, n, src, w, nt);
}
template <bool Max>
void Terms16B(int16_t *acc, long n, const int16_t *const *src, const int16_t *w, int nt)
{
    Terms16Body<16, Max>(acc, n, src, w, nt);
}

template <bool Max, class T>
ROW_WIDE void PairW(T *d, const T *a, const T *b, long n)
{
    PairBody<32, Max>(d, a, b, n);
}
template <bool Max, class T>
void PairB(T *d, const T *a, const T *b, long n)
{
    PairBody<16, Max>(d, a, b, n);
}

template <bool Max, class T>
ROW_WIDE void WindowW(T *d, const T *s, int L, long n)
{
    WindowBody<32, Max>(d, s, L, n);
}
template <bool Max, class T>
void WindowB(T *d, const T *s, int L, long n)
{
    WindowBody<16, Max>(d, s, L, n);
}

ROW_WIDE void DecodeW(int16_t *d, const uint8_t *lo, const uint8_t *ba, const uint8_t *hi, long n)
{
    DecodeBody<32>(d, lo, ba, hi, n);
}
void DecodeB(int16_t *d, const uint8_t *lo, const uint8_t *ba, const uint8_t *hi, long n)
{
    DecodeBody<16>(d, lo, ba, hi, n);
}

ROW_WIDE void EncodeW(uint8_t *lo, uint8_t *ba, uint8_t *hi, const int16_t *a, long n) { EncodeBody<32>(lo, ba, hi, a, n); }
void EncodeB(uint8_t *lo, uint8_t *ba, uint8_t *hi, const int16_t *a, long n) { EncodeBody<16>(lo, ba, hi, a, n); }

ROW_WIDE void ThresholdW(uint8_t *o, const uint8_t *in, long n, uint8_t t) { ThresholdBody<32>(o, in, n, t); }
void ThresholdB(uint8_t *o, const uint8_t *in, long n, uint8_t t) { ThresholdBody<16>(o, in, n, t); }

ROW_WIDE void ComplementW(uint8_t *o, const uint8_t *in, long n) { ComplementBody<32>(o, in, n); }
void ComplementB(uint8_t *o, const uint8_t *in, long n) { ComplementBody<16>(o, in, n); }

ROW_WIDE long MagnifiedW(uint8_t *o, const uint8_t *a, const uint8_t *b, long n, uint8_t maxd, uint8_t f)
{
    return MagnifiedBody<32>(o, a, b, n, maxd, f);
}
long MagnifiedB(uint8_t *o, const uint8_t *a, const uint8_t *b, long n, uint8_t maxd, uint8_t f)
{
    return MagnifiedBody<16>(o, a, b, n, maxd, f);
}

// The build in use: the wide one where the processor (and its system) runs
// AVX2, unless the baseline was asked for.
bool baseline_only = false;

bool Wide()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && !baseline_only;
}

}  // namespace

// ---- The entry points -----------------------------------------------------------------

void RowKernelsBaseline(bool on) { baseline_only = on; }

void RowTerms8(bool max, uint8_t *acc, long n, const uint8_t *const *src, int nt, bool init, bool fin, int w)
{
    if (Wide())
        (max ? Terms8W<true> : Terms8W<false>)(acc, n, src, nt, init, fin, w);
    else
        (max ? Terms8B<true> : Terms8B<false>)(acc, n, src, nt, init, fin, w);
}

void RowWeighted8(bool max, uint8_t *acc, long n, const RowTerm8 *add, int nadd, const RowTerm8 *sub, int nsub)
{
    if (Wide())
        (max ? Weighted8W<true> : Weighted8W<false>)(acc, n, add, nadd, sub, nsub);
    else
        (max ? Weighted8B<true> : Weighted8B<false>)(acc, n, add, nadd, sub, nsub);
}

void RowTerms16(bool max, int16_t *acc, long n, const int16_t *const *src, const int16_t *w, int nt)
{
    if (Wide())
        (max ? Terms16W<true> : Terms16W<false>)(acc, n, src, w, nt);
    else
        (max ? Terms16B<true> : Terms16B<false>)(acc, n, src, w, nt);
}

void RowPair8(bool max, uint8_t *dst, const uint8_t *a, const uint8_t *b, long n)
{
    if (Wide())
        (max ? PairW<true, uint8_t> : PairW<false, uint8_t>)(dst, a, b, n);
    else
        (max ? PairB<true, uint8_t> : PairB<false, uint8_t>)(dst, a, b, n);
}

void RowPair16(bool max, int16_t *dst, const int16_t *a, const int16_t *b, long n)
{
    if (Wide())
        (max ? PairW<true, int16_t> : PairW<false, int16_t>)(dst, a, b, n);
    else
        (max ? PairB<true, int16_t> : PairB<false, int16_t>)(dst, a, b, n);
}

void RowWindow8(bool max, uint8_t *dst, const uint8_t *src, int L, long n)
{
    if (Wide())
        (max ? WindowW<true, uint8_t> : WindowW<false, uint8_t>)(dst, src, L, n);
    else
        (max ? WindowB<true, uint8_t> : WindowB<false, uint8_t>)(dst, src, L, n);
}

void RowWindow16(bool max, int16_t *dst, const int16_t *src, int L, long n)
{
    if (Wide())
        (max ? WindowW<true, int16_t> : WindowW<false, int16_t>)(dst, src, L, n);
    else
        (max ? WindowB<true, int16_t> : WindowB<false, int16_t>)(dst, src, L, n);
}

void RowDecode(int16_t *dst, const uint8_t *lo, const uint8_t *ba, const uint8_t *hi, long n)
{
    if (Wide())
        DecodeW(dst, lo, ba, hi, n);
    else
        DecodeB(dst, lo, ba, hi, n);
}

void RowEncode(uint8_t *lo, uint8_t *ba, uint8_t *hi, const int16_t *a, long n)
{
    if (Wide())
        EncodeW(lo, ba, hi, a, n);
    else
        EncodeB(lo, ba, hi, a, n);
}

void RowMaximum(uint8_t *out, const uint8_t *a, const uint8_t *b, long n)
{
    if (Wide())
        PairW<true, uint8_t>(out, a, b, n);
    else
        PairB<true, uint8_t>(out, a, b, n);
}

void RowMinimum(uint8_t *out, const uint8_t *a, const uint8_t *b, long n)
{
    if (Wide())
        PairW<false, uint8_t>(out, a, b, n);
    else
        PairB<false, uint8_t>(out, a, b, n);
}

void RowThreshold(uint8_t *out, const uint8_t *in, long n, int thr)
{
    if (thr < 0)
        memset(out, 255, (size_t)n);
    else if (thr >= 255)
        memset(out, 0, (size_t)n);
    else if (Wide())
        ThresholdW(out, in, n, (uint8_t)thr);
    else
        ThresholdB(out, in, n, (uint8_t)thr);
}

void RowComplement(uint8_t *out, const uint8_t *in, long n)
{
    if (Wide())
        ComplementW(out, in, n);
    else
        ComplementB(out, in, n);
}

long RowMagnifiedDifference(uint8_t *out, const uint8_t *a, const uint8_t *b, long n, int factor)
{
    // The largest difference whose product fits: every difference for a factor
    // of 0, none but 0 for a negative factor or one above 255.
    int maxd = factor == 0 ? 255 : (factor < 0 || factor > 255 ? 0 : 255 / factor);
    uint8_t f = (uint8_t)(factor & 255);
    return Wide() ? MagnifiedW(out, a, b, n, (uint8_t)maxd, f) : MagnifiedB(out, a, b, n, (uint8_t)maxd, f);
}
