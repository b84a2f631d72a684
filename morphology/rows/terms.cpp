// rows/terms.cpp - the term loops of the row passes (rows/kernels.h): the
// running maximum or minimum of a row over shifted source rows, raw bytes
// (RowMaxTerms8, RowMinTerms8, which can store around the caches), bytes with
// saturating weights (RowMaxWeighted8, RowMinWeighted8) and 16-bit values with
// weights (RowMaxTerms16, RowMinTerms16, and RowMaxTerms16Into /
// RowMinTerms16Into into several rows).
// Blocks of a few vectors keep their accumulators in registers while every
// term passes.
#include "rows/kernels.h"
#include "rows/lanes.h"

// Vectors per block of the term loops: a block keeps its accumulators in
// registers while every term passes.  Four vectors of bytes or of 16-bit
// values, two for the baseline build of the weighted byte loop (it holds a
// source, a limit and a weight per vector too), four for the AVX2 build of that
// loop (WEIGHTED8_WIDE).  Chosen by timing the DILATION/EROSION and OPENING
// workloads with ops_bench (bench/RESULTS.md, "Tuning history").  Each block
// is written out for its count (the static_asserts below).
enum { TERMS8_VECTORS = 4, WEIGHTED8_VECTORS = 2, TERMS16_VECTORS = 4, WEIGHTED8_WIDE = 4 };

namespace {

// A row whose length n (at least one block) is not a whole number of blocks
// ends with a block that overlaps the one before: that block is worked out
// first, from the row as it was, and stored last.

// ---- Raw bytes ------------------------------------------------------------------------

template <int N, bool Max, bool Stream>
ROW_INLINE void Terms8Block(const uint8_t *const *src, int nt, const uint8_t *acc, long i,
                            uint8_t *dst, bool init, bool fin, typename Vec<N>::U8 hi,
                            typename Vec<N>::U8 lo, typename Vec<N>::U8 ww)
{
    typedef typename Vec<N>::U8 U8;
    static_assert(TERMS8_VECTORS == 4, "the block is written out for four vectors");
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
    if (Stream) {
        StStream(dst, a0);
        StStream(dst + N, a1);
        StStream(dst + 2 * N, a2);
        StStream(dst + 3 * N, a3);
        return;
    }
    St(dst, a0);
    St(dst + N, a1);
    St(dst + 2 * N, a2);
    St(dst + 3 * N, a3);
}

// Stream: the blocks of the row (not the last of a ragged row, which goes
// through a buffer) are stored with StStream; acc is then a multiple of 32.
template <int N, bool Max, bool Stream>
ROW_INLINE void Terms8Body(const uint8_t *const *src, int nt, uint8_t *acc, long n, bool init,
                           bool fin, int w)
{
    typedef typename Vec<N>::U8 U8;
    const long B = TERMS8_VECTORS * N;
    // The final clamp of best + w: max(min(best, hi), lo) + w, in bytes mod 256.
    const U8 hi = Splat<U8>((uint8_t)(w > 0 ? 255 - w : 255)),
             lo = Splat<U8>((uint8_t)(w < 0 ? -w : 0));
    const U8 ww = Splat<U8>((uint8_t)w);
    uint8_t last[B];
    const bool ragged = n % B != 0;
    if (ragged)
        Terms8Block<N, Max, false>(src, nt, acc, n - B, last, init, fin, hi, lo, ww);
    for (long i = 0; i + B <= n; i += B)
        Terms8Block<N, Max, Stream>(src, nt, acc, i, acc + i, init, fin, hi, lo, ww);
    if (ragged)
        memcpy(acc + n - B, last, B);
}

// ---- Bytes with weights ----------------------------------------------------------------
// The weights are broadcast once per call, for chunks of WEIGHT_CHUNK terms.
// The candidate of an adding term: s + w cut to 255 is min(s, 255 - w) + w; of
// a subtracting one: s - w raised to 0 is max(s, w) - w.

template <int N, bool Max, bool Add>
ROW_INLINE void Weighted8Block(const RowTerm8 *tc, int nc, const uint8_t *acc, long i, uint8_t *dst,
                               const typename Vec<N>::U8 *lim, const typename Vec<N>::U8 *w)
{
    typedef typename Vec<N>::U8 U8;
    static_assert(WEIGHTED8_VECTORS == 2, "the block is written out for two vectors");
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
ROW_INLINE void Weighted8Part(const RowTerm8 *tm, int nt, uint8_t *acc, long n)
{
    typedef typename Vec<N>::U8 U8;
    const long B = WEIGHTED8_VECTORS * N;
    U8 lim[WEIGHT_CHUNK], w[WEIGHT_CHUNK];
    uint8_t last[B];
    const bool ragged = n % B != 0;
    for (int t0 = 0; t0 < nt; t0 += WEIGHT_CHUNK) {
        const int nc = nt - t0 < WEIGHT_CHUNK ? nt - t0 : WEIGHT_CHUNK;
        const RowTerm8 *tc = tm + t0;
        for (int t = 0; t < nc; t++) {
            if (Add)
                lim[t] = Splat<U8>((uint8_t)(255 - tc[t].w));
            w[t] = Splat<U8>(tc[t].w);
        }
        if (ragged)
            Weighted8Block<N, Max, Add>(tc, nc, acc, n - B, last, lim, w);
        for (long i = 0; i + B <= n; i += B)
            Weighted8Block<N, Max, Add>(tc, nc, acc, i, acc + i, lim, w);
        if (ragged)
            memcpy(acc + n - B, last, B);
    }
}

template <int N, bool Max>
ROW_INLINE void Weighted8Body(const RowTerm8 *add, int nadd, const RowTerm8 *sub, int nsub,
                              uint8_t *acc, long n)
{
    Weighted8Part<N, Max, true>(add, nadd, acc, n);
    Weighted8Part<N, Max, false>(sub, nsub, acc, n);
}

// ---- 16-bit values with weights ------------------------------------------------------------

// The four vectors a0..a3 of the block at i joined with the terms t0 .. nc - 1
// (source rows sc, weights wv).
template <int N, bool Max>
ROW_INLINE void JoinTerms16(const int16_t *const *sc, const typename Vec<N>::I16 *wv, int t0,
                            int nc, long i, typename Vec<N>::I16 &a0, typename Vec<N>::I16 &a1,
                            typename Vec<N>::I16 &a2, typename Vec<N>::I16 &a3)
{
    typedef typename Vec<N>::I16 I16;
    const long L = N / 2;  // values per vector
    for (int t = t0; t < nc; t++) {
        const int16_t *p = sc[t] + i;
        const I16 v = wv[t];
        a0 = Pick<Max>(a0, (I16)(Ld<I16>(p) + v));
        a1 = Pick<Max>(a1, (I16)(Ld<I16>(p + L) + v));
        a2 = Pick<Max>(a2, (I16)(Ld<I16>(p + 2 * L) + v));
        a3 = Pick<Max>(a3, (I16)(Ld<I16>(p + 3 * L) + v));
    }
}

template <int N, bool Max>
ROW_INLINE void Terms16Block(const int16_t *const *sc, const typename Vec<N>::I16 *wv, int nc,
                             const int16_t *acc, long i, int16_t *dst)
{
    typedef typename Vec<N>::I16 I16;
    static_assert(TERMS16_VECTORS == 4, "the block is written out for four vectors");
    const long L = N / 2;  // values per vector
    I16 a0 = Ld<I16>(acc + i), a1 = Ld<I16>(acc + i + L), a2 = Ld<I16>(acc + i + 2 * L),
        a3 = Ld<I16>(acc + i + 3 * L);
    JoinTerms16<N, Max>(sc, wv, 0, nc, i, a0, a1, a2, a3);
    St(dst, a0);
    St(dst + L, a1);
    St(dst + 2 * L, a2);
    St(dst + 3 * L, a3);
}

template <int N, bool Max>
ROW_INLINE void Terms16Body(const int16_t *const *src, const int16_t *w, int nt, int16_t *acc,
                            long n)
{
    typedef typename Vec<N>::I16 I16;
    const long B = TERMS16_VECTORS * (N / 2);
    I16 wv[WEIGHT_CHUNK];
    int16_t last[B];
    const bool ragged = n % B != 0;
    for (int t0 = 0; t0 < nt; t0 += WEIGHT_CHUNK) {
        const int nc = nt - t0 < WEIGHT_CHUNK ? nt - t0 : WEIGHT_CHUNK;
        const int16_t *const *sc = src + t0;
        for (int t = 0; t < nc; t++)
            wv[t] = Splat<I16>(w[t0 + t]);
        if (ragged)
            Terms16Block<N, Max>(sc, wv, nc, acc, n - B, last);
        for (long i = 0; i + B <= n; i += B)
            Terms16Block<N, Max>(sc, wv, nc, acc, i, acc + i);
        if (ragged)
            memcpy(acc + n - B, last, B * sizeof(int16_t));
    }
}

// The best of the terms joined into every row dst[d]: a block that overlaps
// the one before joins the same values again, which changes nothing, as the
// dst rows share no storage with the src rows.
template <int N, bool Max>
ROW_INLINE void Into16Block(const int16_t *const *sc, const typename Vec<N>::I16 *wv, int nc,
                            int16_t *const *dst, int nd, long i)
{
    typedef typename Vec<N>::I16 I16;
    static_assert(TERMS16_VECTORS == 4, "the block is written out for four vectors");
    const long L = N / 2;
    const int16_t *q = sc[0] + i;
    I16 a0 = (I16)(Ld<I16>(q) + wv[0]), a1 = (I16)(Ld<I16>(q + L) + wv[0]),
        a2 = (I16)(Ld<I16>(q + 2 * L) + wv[0]), a3 = (I16)(Ld<I16>(q + 3 * L) + wv[0]);
    JoinTerms16<N, Max>(sc, wv, 1, nc, i, a0, a1, a2, a3);
    for (int d = 0; d < nd; d++) {
        int16_t *o = dst[d] + i;
        St(o, Pick<Max>(Ld<I16>(o), a0));
        St(o + L, Pick<Max>(Ld<I16>(o + L), a1));
        St(o + 2 * L, Pick<Max>(Ld<I16>(o + 2 * L), a2));
        St(o + 3 * L, Pick<Max>(Ld<I16>(o + 3 * L), a3));
    }
}

template <int N, bool Max>
ROW_INLINE void Into16Body(const int16_t *const *src, const int16_t *w, int nt, int16_t *const *dst,
                           int nd, long n)
{
    typedef typename Vec<N>::I16 I16;
    const long B = TERMS16_VECTORS * (N / 2);
    I16 wv[WEIGHT_CHUNK];
    for (int t0 = 0; t0 < nt; t0 += WEIGHT_CHUNK) {
        const int nc = nt - t0 < WEIGHT_CHUNK ? nt - t0 : WEIGHT_CHUNK;
        for (int t = 0; t < nc; t++)
            wv[t] = Splat<I16>(w[t0 + t]);
        for (long i = 0; i + B <= n; i += B)
            Into16Block<N, Max>(src + t0, wv, nc, dst, nd, i);
        if (n % B != 0)
            Into16Block<N, Max>(src + t0, wv, nc, dst, nd, n - B);
    }
}

static_assert(ROW_STEP >= TERMS8_VECTORS * 32 && ROW_STEP >= WEIGHTED8_VECTORS * 32 &&
                  ROW_STEP >= WEIGHTED8_WIDE * 32 && ROW_STEP >= TERMS16_VECTORS * 16,
              "a row of ROW_STEP elements holds a block of every term loop");

// ---- The two builds ---------------------------------------------------------------------
// Wide: 32-byte vectors (AVX2 on x86-64); Base: the baseline build, 16-byte vectors.

template <bool Max, bool Stream>
ROW_WIDE void Terms8W(const uint8_t *const *src, int nt, uint8_t *acc, long n, bool init, bool fin,
                      int w)
{
    Terms8Body<32, Max, Stream>(src, nt, acc, n, init, fin, w);
}
template <bool Max>
void Terms8B(const uint8_t *const *src, int nt, uint8_t *acc, long n, bool init, bool fin, int w)
{
    Terms8Body<16, Max, false>(src, nt, acc, n, init, fin, w);
}

#if ROW_WIDE_BUILD
// The AVX2 build cuts a term in one instruction (SatW): one broadcast weight
// per term instead of a weight and a limit, in blocks of WEIGHTED8_WIDE
// vectors; the same loop as Weighted8Block / Weighted8Part otherwise.
template <bool Max, bool Add>
ROW_INLINE ROW_WIDE void Weighted8BlockW(const RowTerm8 *tc, int nc, const uint8_t *acc, long i,
                                         uint8_t *dst, const W8 *w)
{
    static_assert(WEIGHTED8_WIDE == 4, "the block is written out for four vectors");
    W8 a0 = LdW(acc + i), a1 = LdW(acc + i + 32), a2 = LdW(acc + i + 64), a3 = LdW(acc + i + 96);
    for (int t = 0; t < nc; t++) {
        const uint8_t *p = tc[t].src + i;
        const W8 v = w[t];
        a0 = PickW<Max>(a0, SatW<Add>(LdW(p), v));
        a1 = PickW<Max>(a1, SatW<Add>(LdW(p + 32), v));
        a2 = PickW<Max>(a2, SatW<Add>(LdW(p + 64), v));
        a3 = PickW<Max>(a3, SatW<Add>(LdW(p + 96), v));
    }
    St(dst, a0);
    St(dst + 32, a1);
    St(dst + 64, a2);
    St(dst + 96, a3);
}

template <bool Max, bool Add>
ROW_INLINE ROW_WIDE void Weighted8PartW(const RowTerm8 *tm, int nt, uint8_t *acc, long n)
{
    const long B = WEIGHTED8_WIDE * 32;
    W8 w[WEIGHT_CHUNK];
    uint8_t last[B];
    const bool ragged = n % B != 0;
    for (int t0 = 0; t0 < nt; t0 += WEIGHT_CHUNK) {
        const int nc = nt - t0 < WEIGHT_CHUNK ? nt - t0 : WEIGHT_CHUNK;
        const RowTerm8 *tc = tm + t0;
        for (int t = 0; t < nc; t++)
            w[t] = (W8)_mm256_set1_epi8((char)tc[t].w);
        if (ragged)
            Weighted8BlockW<Max, Add>(tc, nc, acc, n - B, last, w);
        for (long i = 0; i + B <= n; i += B)
            Weighted8BlockW<Max, Add>(tc, nc, acc, i, acc + i, w);
        if (ragged)
            memcpy(acc + n - B, last, B);
    }
}

template <bool Max>
ROW_WIDE void Weighted8W(const RowTerm8 *add, int na, const RowTerm8 *sub, int ns, uint8_t *acc,
                         long n)
{
    Weighted8PartW<Max, true>(add, na, acc, n);
    Weighted8PartW<Max, false>(sub, ns, acc, n);
}
#else
template <bool Max>
ROW_WIDE void Weighted8W(const RowTerm8 *add, int na, const RowTerm8 *sub, int ns, uint8_t *acc,
                         long n)
{
    Weighted8Body<32, Max>(add, na, sub, ns, acc, n);
}
#endif
template <bool Max>
void Weighted8B(const RowTerm8 *add, int na, const RowTerm8 *sub, int ns, uint8_t *acc, long n)
{
    Weighted8Body<16, Max>(add, na, sub, ns, acc, n);
}

template <bool Max>
ROW_WIDE void Terms16W(const int16_t *const *src, const int16_t *w, int nt, int16_t *acc, long n)
{
    Terms16Body<32, Max>(src, w, nt, acc, n);
}
template <bool Max>
void Terms16B(const int16_t *const *src, const int16_t *w, int nt, int16_t *acc, long n)
{
    Terms16Body<16, Max>(src, w, nt, acc, n);
}

template <bool Max>
ROW_WIDE void Into16W(const int16_t *const *src, const int16_t *w, int nt, int16_t *const *dst,
                      int nd, long n)
{
    Into16Body<32, Max>(src, w, nt, dst, nd, n);
}
template <bool Max>
void Into16B(const int16_t *const *src, const int16_t *w, int nt, int16_t *const *dst, int nd,
             long n)
{
    Into16Body<16, Max>(src, w, nt, dst, nd, n);
}

template <bool Max>
void Terms8(const uint8_t *const *src, int nt, uint8_t *acc, long n, RowStart start, RowEnd end,
            int w, RowStore store)
{
    // The build is asked first: flags worked out before the call were kept on
    // the stack as bytes and read back as words, a stall at every row.
    const bool wide = RowWide();
    const bool init = start == ROW_TERMS_ONLY, fin = end == ROW_ADD_WEIGHT;
    if (wide && store == ROW_STREAMED && ((uintptr_t)acc & 31) == 0)
        Terms8W<Max, true>(src, nt, acc, n, init, fin, w);
    else if (wide)
        Terms8W<Max, false>(src, nt, acc, n, init, fin, w);
    else
        Terms8B<Max>(src, nt, acc, n, init, fin, w);
}

}  // namespace

// ---- The entry points -------------------------------------------------------------------

void RowMaxTerms8(const uint8_t *const *src, int nt, uint8_t *acc, long n, RowStart start,
                  RowEnd end, int w, RowStore store)
{
    Terms8<true>(src, nt, acc, n, start, end, w, store);
}

void RowMinTerms8(const uint8_t *const *src, int nt, uint8_t *acc, long n, RowStart start,
                  RowEnd end, int w, RowStore store)
{
    Terms8<false>(src, nt, acc, n, start, end, w, store);
}

void RowStreamsDone()
{
#if ROW_WIDE_BUILD
    __builtin_ia32_sfence();
#endif
}

void RowMaxWeighted8(const RowTerm8 *add, int nadd, const RowTerm8 *sub, int nsub, uint8_t *acc,
                     long n)
{
    RowDispatch(Weighted8W<true>, Weighted8B<true>, add, nadd, sub, nsub, acc, n);
}

void RowMinWeighted8(const RowTerm8 *add, int nadd, const RowTerm8 *sub, int nsub, uint8_t *acc,
                     long n)
{
    RowDispatch(Weighted8W<false>, Weighted8B<false>, add, nadd, sub, nsub, acc, n);
}

void RowMaxTerms16(const int16_t *const *src, const int16_t *w, int nt, int16_t *acc, long n)
{
    RowDispatch(Terms16W<true>, Terms16B<true>, src, w, nt, acc, n);
}

void RowMinTerms16(const int16_t *const *src, const int16_t *w, int nt, int16_t *acc, long n)
{
    RowDispatch(Terms16W<false>, Terms16B<false>, src, w, nt, acc, n);
}

void RowMaxTerms16Into(const int16_t *const *src, const int16_t *w, int nt, int16_t *const *dst,
                       int nd, long n)
{
    RowDispatch(Into16W<true>, Into16B<true>, src, w, nt, dst, nd, n);
}

void RowMinTerms16Into(const int16_t *const *src, const int16_t *w, int nt, int16_t *const *dst,
                       int nd, long n)
{
    RowDispatch(Into16W<false>, Into16B<false>, src, w, nt, dst, nd, n);
}
