// rowrange.cpp - the row loops of the byte-range openings (rowrange.h):
// RowByteRange and RowEncodeBytes, in blocks of one cache line; a line of
// the low (high) plane is looked at only under base bytes that hold 0 (255).
// Built wide (AVX2 on x86-64) and baseline (rowlanes.h).
#include "rowrange.h"

#include "rowlanes.h"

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
    return RowWide() ? RangeW(lo, ba, hi, n, mn, mx) : RangeB(lo, ba, hi, n, mn, mx);
}

void RowEncodeBytes(const uint8_t *ba, uint8_t *lo, uint8_t *hi, long n)
{
    RowWide() ? EncodeBytesW(ba, lo, hi, n) : EncodeBytesB(ba, lo, hi, n);
}
