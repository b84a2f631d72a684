// rows/windows.cpp - the pairwise and window loops of the row cache
// (rows/kernels.h): the maximum or minimum of two rows element by element
// (RowMaxPair8/16, RowMinPair8/16, also the pixelwise maximum and minimum) and
// over short sliding windows of one row (RowMaxWindow8/16, RowMinWindow8/16).
#include "rows/kernels.h"
#include "rows/lanes.h"

namespace {

template <int N, bool Max, class T>
ROW_INLINE void PairBody(const T *a, const T *b, T *dst, long n)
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
ROW_INLINE void WindowFixed(const T *src, T *dst, long n)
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
ROW_INLINE void WindowBody(const T *src, T *dst, long n, int L)
{
    static_assert(DIRECT_LEN == 4, "window loops are built for the lengths 2 .. 4");
    if (L == 2)
        WindowFixed<N, Max, 2>(src, dst, n);
    else if (L == 3)
        WindowFixed<N, Max, 3>(src, dst, n);
    else
        WindowFixed<N, Max, 4>(src, dst, n);
}

// ---- The two builds ---------------------------------------------------------------------
// Wide: 32-byte vectors (AVX2 on x86-64); Base: the baseline build, 16-byte vectors.

template <bool Max, class T>
ROW_WIDE void PairW(const T *a, const T *b, T *d, long n)
{
    PairBody<32, Max>(a, b, d, n);
}
template <bool Max, class T>
void PairB(const T *a, const T *b, T *d, long n)
{
    PairBody<16, Max>(a, b, d, n);
}

template <bool Max, class T>
ROW_WIDE void WindowW(const T *s, T *d, long n, int L)
{
    WindowBody<32, Max>(s, d, n, L);
}
template <bool Max, class T>
void WindowB(const T *s, T *d, long n, int L)
{
    WindowBody<16, Max>(s, d, n, L);
}

template <bool Max, class T>
void Pair(const T *a, const T *b, T *d, long n)
{
    RowDispatch(PairW<Max, T>, PairB<Max, T>, a, b, d, n);
}

template <bool Max, class T>
void Window(const T *s, T *d, long n, int L)
{
    RowDispatch(WindowW<Max, T>, WindowB<Max, T>, s, d, n, L);
}

}  // namespace

// ---- The entry points -------------------------------------------------------------------

void RowMaxPair8(const uint8_t *a, const uint8_t *b, uint8_t *dst, long n)
{
    Pair<true>(a, b, dst, n);
}
void RowMinPair8(const uint8_t *a, const uint8_t *b, uint8_t *dst, long n)
{
    Pair<false>(a, b, dst, n);
}
void RowMaxPair16(const int16_t *a, const int16_t *b, int16_t *dst, long n)
{
    Pair<true>(a, b, dst, n);
}
void RowMinPair16(const int16_t *a, const int16_t *b, int16_t *dst, long n)
{
    Pair<false>(a, b, dst, n);
}

void RowMaxWindow8(const uint8_t *src, uint8_t *dst, long n, int L)
{
    Window<true>(src, dst, n, L);
}
void RowMinWindow8(const uint8_t *src, uint8_t *dst, long n, int L)
{
    Window<false>(src, dst, n, L);
}
void RowMaxWindow16(const int16_t *src, int16_t *dst, long n, int L)
{
    Window<true>(src, dst, n, L);
}
void RowMinWindow16(const int16_t *src, int16_t *dst, long n, int L)
{
    Window<false>(src, dst, n, L);
}
