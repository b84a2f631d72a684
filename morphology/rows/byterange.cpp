// rows/byterange.cpp - the row loops of the byte-range openings (rows/byterange.h):
// RowByteRange and RowEncodeBytes, in blocks of one cache line; a line of
// the low (high) plane is looked at only under base bytes that hold 0 (255);
// RowMaxSub8Into and RowMinAdd8Into, in blocks of four vectors.  Built wide
// (AVX2 on x86-64) and baseline (rows/lanes.h).
#include "rows/byterange.h"

#include "rows/lanes.h"
#include "rows/tuning.h"

namespace {

// True when some lane of v (N bytes) is not 0: its 64-bit lanes joined, taken
// out of the vector register by register.
template <int N>
struct Lanes64 {
    typedef uint64_t U64 __attribute__((vector_size(N)));
};

template <int N, class V>
ROW_INLINE bool Any(const V &v)
{
    const typename Lanes64<N>::U64 q = (typename Lanes64<N>::U64)v;
    uint64_t a = 0;
    for (int k = 0; k < N / 8; k++)
        a |= q[k];
    return a != 0;
}

// Blocks of one cache line: a line of the low or high plane is read (or
// written) only where the base line holds a 0 (low) or a 255 (high).
enum { LINE = 64 };

template <int N>
ROW_INLINE bool RangeBody(const uint8_t *lo, const uint8_t *ba, const uint8_t *hi, long n,
                          uint8_t *mn, uint8_t *mx)
{
    typedef typename Vec<N>::U8 U8;
    const int K = LINE / N;
    const U8 zero = Splat<U8>((uint8_t)0), full = Splat<U8>((uint8_t)255);
    U8 vmn = full, vmx = zero, bad = zero;
    long i = 0;
    for (; i + LINE <= n; i += LINE) {
        U8 z[K], f[K], anyz = zero, anyf = zero;
        for (int k = 0; k < K; k++) {
            U8 b = Ld<U8>(ba + i + k * N);
            vmn = Pick<false>(vmn, b);
            vmx = Pick<true>(vmx, b);
            z[k] = (U8)(b == zero);
            f[k] = (U8)(b == full);
            anyz |= z[k];
            anyf |= f[k];
        }
        if (!Any<N>((U8)(anyz | anyf)))  // the usual line: one test
            continue;
        if (Any<N>(anyz))
            for (int k = 0; k < K; k++)
                bad |= Ld<U8>(lo + i + k * N) & z[k];
        if (Any<N>(anyf))
            for (int k = 0; k < K; k++)
                bad |= Ld<U8>(hi + i + k * N) & f[k];
    }
    uint8_t m = *mn, x = *mx, b = 0;
    for (int k = 0; k < N; k++) {
        m = vmn[k] < m ? vmn[k] : m;
        x = vmx[k] > x ? vmx[k] : x;
        b |= bad[k];
    }
    for (; i < n; i++) {
        m = ba[i] < m ? ba[i] : m;
        x = ba[i] > x ? ba[i] : x;
        b |= (uint8_t)((ba[i] == 0 ? lo[i] : 0) | (ba[i] == 255 ? hi[i] : 0));
    }
    *mn = m;
    *mx = x;
    return b == 0;
}

template <int N>
ROW_INLINE void EncodeBytesBody(const uint8_t *ba, uint8_t *lo, uint8_t *hi, long n)
{
    typedef typename Vec<N>::U8 U8;
    const int K = LINE / N;
    const U8 zero = Splat<U8>((uint8_t)0), full = Splat<U8>((uint8_t)255);
    long i = 0;
    for (; i + LINE <= n; i += LINE) {
        U8 z[K], f[K], anyz = zero, anyf = zero;
        for (int k = 0; k < K; k++) {
            U8 b = Ld<U8>(ba + i + k * N);
            z[k] = (U8)(b == zero);
            f[k] = (U8)(b == full);
            anyz |= z[k];
            anyf |= f[k];
        }
        if (!Any<N>((U8)(anyz | anyf)))
            continue;
        if (Any<N>(anyz))
            for (int k = 0; k < K; k++)
                St(lo + i + k * N, (U8)(Ld<U8>(lo + i + k * N) & ~z[k]));
        if (Any<N>(anyf))
            for (int k = 0; k < K; k++)
                St(hi + i + k * N, (U8)(Ld<U8>(hi + i + k * N) & ~f[k]));
    }
    for (; i < n; i++) {
        lo[i] = ba[i] == 0 ? 0 : lo[i];
        hi[i] = ba[i] == 255 ? 0 : hi[i];
    }
}

// The cut terms: s - w cut at 0 is max(s, w) - w; s + w cut at 255 is
// min(s, 255 - w) + w (wc = 255 - w).  Four vectors a block; a block that
// overlaps the one before (a row that is not a whole number of blocks) joins
// the same values again, which changes nothing.
template <int N, bool Max>
ROW_INLINE void Into8Block(const uint8_t *const *sc, const typename Vec<N>::U8 *wv,
                           const typename Vec<N>::U8 *wc, int nc, uint8_t *const *dst, int nd,
                           long i)
{
    typedef typename Vec<N>::U8 U8;
    U8 a[4];
    for (int k = 0; k < 4; k++) {
        const U8 s = Ld<U8>(sc[0] + i + k * N);
        a[k] = Max ? (U8)(Pick<true>(s, wv[0]) - wv[0]) : (U8)(Pick<false>(s, wc[0]) + wv[0]);
    }
    for (int t = 1; t < nc; t++) {
        const uint8_t *p = sc[t] + i;
        for (int k = 0; k < 4; k++) {
            const U8 s = Ld<U8>(p + k * N);
            a[k] = Pick<Max>(a[k], Max ? (U8)(Pick<true>(s, wv[t]) - wv[t])
                                       : (U8)(Pick<false>(s, wc[t]) + wv[t]));
        }
    }
    for (int d = 0; d < nd; d++) {
        uint8_t *o = dst[d] + i;
        for (int k = 0; k < 4; k++)
            St(o + k * N, Pick<Max>(Ld<U8>(o + k * N), a[k]));
    }
}

template <int N, bool Max>
ROW_INLINE void Into8Body(const uint8_t *const *src, const uint8_t *w, int nt, uint8_t *const *dst,
                          int nd, long n)
{
    typedef typename Vec<N>::U8 U8;
    const long B = 4 * N;
    U8 wv[WEIGHT_CHUNK], wc[WEIGHT_CHUNK];
    for (int t0 = 0; t0 < nt; t0 += WEIGHT_CHUNK) {
        const int nc = nt - t0 < WEIGHT_CHUNK ? nt - t0 : WEIGHT_CHUNK;
        for (int t = 0; t < nc; t++) {
            wv[t] = Splat<U8>(w[t0 + t]);
            wc[t] = Splat<U8>((uint8_t)(255 - w[t0 + t]));
        }
        for (long i = 0; i + B <= n; i += B)
            Into8Block<N, Max>(src + t0, wv, wc, nc, dst, nd, i);
        if (n % B != 0)
            Into8Block<N, Max>(src + t0, wv, wc, nc, dst, nd, n - B);
    }
}

static_assert(ROW_STEP >= 4 * 32, "a row of ROW_STEP bytes holds a block of the byte terms");

#if ROW_WIDE_BUILD
// The AVX2 build cuts a term in one instruction (subtraction or addition with
// unsigned saturation, SatW); the same loop as Into8Block / Into8Body otherwise.
template <bool Max>
ROW_INLINE ROW_WIDE void Into8BlockW(const uint8_t *const *sc, const W8 *wv, int nc,
                                     uint8_t *const *dst, int nd, long i)
{
    W8 a[4];
    for (int k = 0; k < 4; k++)
        a[k] = SatW<!Max>(LdW(sc[0] + i + k * 32), wv[0]);
    for (int t = 1; t < nc; t++) {
        const uint8_t *p = sc[t] + i;
        const W8 v = wv[t];
        for (int k = 0; k < 4; k++)
            a[k] = PickW<Max>(a[k], SatW<!Max>(LdW(p + k * 32), v));
    }
    for (int d = 0; d < nd; d++) {
        uint8_t *o = dst[d] + i;
        for (int k = 0; k < 4; k++) {
            const W8 b = PickW<Max>(LdW(o + k * 32), a[k]);
            memcpy(o + k * 32, &b, sizeof b);
        }
    }
}

template <bool Max>
ROW_WIDE void Into8W(const uint8_t *const *src, const uint8_t *w, int nt, uint8_t *const *dst,
                     int nd, long n)
{
    const long B = 4 * 32;
    W8 wv[WEIGHT_CHUNK];
    for (int t0 = 0; t0 < nt; t0 += WEIGHT_CHUNK) {
        const int nc = nt - t0 < WEIGHT_CHUNK ? nt - t0 : WEIGHT_CHUNK;
        for (int t = 0; t < nc; t++)
            wv[t] = (W8)_mm256_set1_epi8((char)w[t0 + t]);
        for (long i = 0; i + B <= n; i += B)
            Into8BlockW<Max>(src + t0, wv, nc, dst, nd, i);
        if (n % B != 0)
            Into8BlockW<Max>(src + t0, wv, nc, dst, nd, n - B);
    }
}
#else
template <bool Max>
ROW_WIDE void Into8W(const uint8_t *const *src, const uint8_t *w, int nt, uint8_t *const *dst,
                     int nd, long n)
{
    Into8Body<32, Max>(src, w, nt, dst, nd, n);
}
#endif
template <bool Max>
void Into8B(const uint8_t *const *src, const uint8_t *w, int nt, uint8_t *const *dst, int nd,
            long n)
{
    Into8Body<16, Max>(src, w, nt, dst, nd, n);
}

ROW_WIDE bool RangeW(const uint8_t *lo, const uint8_t *ba, const uint8_t *hi, long n, uint8_t *mn,
                     uint8_t *mx)
{
    return RangeBody<32>(lo, ba, hi, n, mn, mx);
}
bool RangeB(const uint8_t *lo, const uint8_t *ba, const uint8_t *hi, long n, uint8_t *mn,
            uint8_t *mx)
{
    return RangeBody<16>(lo, ba, hi, n, mn, mx);
}

ROW_WIDE void EncodeBytesW(const uint8_t *ba, uint8_t *lo, uint8_t *hi, long n)
{
    EncodeBytesBody<32>(ba, lo, hi, n);
}
void EncodeBytesB(const uint8_t *ba, uint8_t *lo, uint8_t *hi, long n)
{
    EncodeBytesBody<16>(ba, lo, hi, n);
}

}  // namespace

bool RowByteRange(const uint8_t *lo, const uint8_t *ba, const uint8_t *hi, long n, uint8_t *mn,
                  uint8_t *mx)
{
    return RowDispatch(RangeW, RangeB, lo, ba, hi, n, mn, mx);
}

void RowEncodeBytes(const uint8_t *ba, uint8_t *lo, uint8_t *hi, long n)
{
    RowDispatch(EncodeBytesW, EncodeBytesB, ba, lo, hi, n);
}

void RowMaxSub8Into(const uint8_t *const *src, const uint8_t *w, int nt, uint8_t *const *dst,
                    int nd, long n)
{
    RowDispatch(Into8W<true>, Into8B<true>, src, w, nt, dst, nd, n);
}

void RowMinAdd8Into(const uint8_t *const *src, const uint8_t *w, int nt, uint8_t *const *dst,
                    int nd, long n)
{
    RowDispatch(Into8W<false>, Into8B<false>, src, w, nt, dst, nd, n);
}
