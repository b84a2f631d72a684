// rows/pixels.cpp - the row loops that go pixel by pixel (rows/kernels.h): the
// decoding and encoding of extended-range rows (RowExtDecode, RowExtEncode,
// through the encoding of rows/ext_encoding.h) and the pixelwise operators
// (RowThreshold, RowComplement, RowMagnifiedDifference).
#include "rows/lanes.h"
#include "rows/ext_encoding.h"
#include "rows/kernels.h"

namespace {

// ---- Extended-range rows ------------------------------------------------------------------

template <int N>
ROW_INLINE void DecodeBody(const uint8_t *lo, const uint8_t *ba, const uint8_t *hi, int16_t *dst,
                           long n)
{
    typedef typename Vec<N>::I16 I16;
    typedef typename Vec<N>::U8h U8h;
    // Values per vector: a row value takes 16 bits, so N bytes hold N / 2 of them (16 in the wide
    // build, 8 in the baseline).
    const long L = N / 2;
    const I16 zero = Splat<I16>((int16_t)0), full = Splat<I16>((int16_t)255);
    long i = 0;
    for (; i + L <= n; i += L) {
        // The half-width load takes L bytes, and unsigned widening keeps them in 0 .. 255: a byte
        // of 200 stays 200 instead of becoming -56.
        I16 l = __builtin_convertvector(Ld<U8h>(lo + i), I16);
        I16 b = __builtin_convertvector(Ld<U8h>(ba + i), I16);
        I16 h = __builtin_convertvector(Ld<U8h>(hi + i), I16);
        St(dst + i, ExtDecode<I16, I16>(l, b, h, zero, full));
    }
    // The last n % L values go one at a time through the same formula, so nothing is read or
    // written past n.
    for (; i < n; i++)
        dst[i] = ExtDecode<int16_t, int16_t>(lo[i], ba[i], hi[i], 0, 255);
}

// lo and hi are both input and output: their old bytes are loaded before ExtEncode and the results
// stored over them. ba is output only.
template <int N>
ROW_INLINE void EncodeBody(const int16_t *a, uint8_t *lo, uint8_t *ba, uint8_t *hi, long n)
{
    typedef typename Vec<N>::I16 I16;
    typedef typename Vec<N>::U8h U8h;
    const long L = N / 2;
    const I16 zero = Splat<I16>((int16_t)0), full = Splat<I16>((int16_t)255);
    long i = 0;
    for (; i + L <= n; i += L) {
        // b has no value yet; ExtEncode receives its address and it is stored afterwards.
        I16 l = __builtin_convertvector(Ld<U8h>(lo + i), I16), b;
        I16 h = __builtin_convertvector(Ld<U8h>(hi + i), I16);
        ExtEncode<I16>(Ld<I16>(a + i), &l, &b, &h, zero, full);
        // Narrowing keeps the low byte: the values mod 256.
        St(lo + i, __builtin_convertvector(l, U8h));
        St(ba + i, __builtin_convertvector(b, U8h));
        St(hi + i, __builtin_convertvector(h, U8h));
    }
    for (; i < n; i++) {
        int16_t l = lo[i], b, h = hi[i];
        ExtEncode<int16_t>(a[i], &l, &b, &h, 0, 255);
        lo[i] = (uint8_t)l;
        ba[i] = (uint8_t)b;
        hi[i] = (uint8_t)h;
    }
}

// ---- Pixelwise ----------------------------------------------------------------------------

template <int N>
ROW_INLINE void ThresholdBody(const uint8_t *in, uint8_t *out, long n, uint8_t t)
{
    typedef typename Vec<N>::U8 U8;
    // The lanes are unsigned bytes, so the comparison below is unsigned and strict: with t = 100,
    // a pixel of 100 gives 0 and one of 101 gives 255.
    const U8 vt = Splat<U8>(t);
    long i = 0;
    for (; i + N <= n; i += N) {
        U8 s = Ld<U8>(in + i);
        St(out + i, (U8)(s > vt));  // all ones where true
    }
    for (; i < n; i++)
        out[i] = in[i] > t ? 255 : 0;
}

// Inverting the bits of a byte equals 255 - x, so the vector loop and the tail agree: 10 gives 245
// either way.
template <int N>
ROW_INLINE void ComplementBody(const uint8_t *in, uint8_t *out, long n)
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
ROW_INLINE long MagnifiedBody(const uint8_t *a, const uint8_t *b, uint8_t *out, long n,
                              uint8_t maxd, uint8_t f)
{
    typedef typename Vec<N>::U8 U8;
    const U8 vmaxd = Splat<U8>(maxd), vf = Splat<U8>(f);
    long i = 0;
    for (; i + N <= n; i += N) {
        U8 va = Ld<U8>(a + i), vb = Ld<U8>(b + i);
        // Differences wrap mod 256: 3 - 5 gives 254. With maxd = 255 the limit test alone would
        // let that pass, hence the separate test va < vb.
        U8 d = va - vb;
        U8 bad = (U8)(va < vb) | (U8)(d > vmaxd);
        uint64_t w[N / 8];
        memcpy(w, &bad, sizeof w);
        // The lane masks are read as 64-bit words and joined, so one nonzero word means at least
        // one pixel of the block fails.
        uint64_t any = 0;
        for (int k = 0; k < N / 8; k++)
            any |= w[k];
        // The failing block is left unwritten, including its pixels that would have passed.
        if (any)
            break;
        St(out + i, (U8)(d * vf));
    }
    // The number of leading pixels written, a multiple of N. A tail shorter than N is not handled
    // here, so the count can depend on the build: 48 good pixels give 32 in the wide build and 48
    // in the baseline.
    return i;
}

// ---- The two builds ---------------------------------------------------------------------
// Wide: 32-byte vectors (AVX2 on x86-64); Base: the baseline build, 16-byte vectors.

ROW_WIDE void DecodeW(const uint8_t *lo, const uint8_t *ba, const uint8_t *hi, int16_t *d, long n)
{
    // The body is inlined here and so compiled with this function's target attribute, which is why
    // each build needs a function of its own.
    DecodeBody<32>(lo, ba, hi, d, n);
}
void DecodeB(const uint8_t *lo, const uint8_t *ba, const uint8_t *hi, int16_t *d, long n)
{
    DecodeBody<16>(lo, ba, hi, d, n);
}

ROW_WIDE void EncodeW(const int16_t *a, uint8_t *lo, uint8_t *ba, uint8_t *hi, long n)
{
    EncodeBody<32>(a, lo, ba, hi, n);
}
void EncodeB(const int16_t *a, uint8_t *lo, uint8_t *ba, uint8_t *hi, long n)
{
    EncodeBody<16>(a, lo, ba, hi, n);
}

ROW_WIDE void ThresholdW(const uint8_t *in, uint8_t *o, long n, uint8_t t)
{
    ThresholdBody<32>(in, o, n, t);
}
void ThresholdB(const uint8_t *in, uint8_t *o, long n, uint8_t t)
{
    ThresholdBody<16>(in, o, n, t);
}

ROW_WIDE void ComplementW(const uint8_t *in, uint8_t *o, long n)
{
    ComplementBody<32>(in, o, n);
}
void ComplementB(const uint8_t *in, uint8_t *o, long n)
{
    ComplementBody<16>(in, o, n);
}

ROW_WIDE long MagnifiedW(const uint8_t *a, const uint8_t *b, uint8_t *o, long n, uint8_t maxd,
                         uint8_t f)
{
    return MagnifiedBody<32>(a, b, o, n, maxd, f);
}
long MagnifiedB(const uint8_t *a, const uint8_t *b, uint8_t *o, long n, uint8_t maxd, uint8_t f)
{
    return MagnifiedBody<16>(a, b, o, n, maxd, f);
}

}  // namespace

// ---- The entry points -------------------------------------------------------------------

void RowExtDecode(const uint8_t *lo, const uint8_t *ba, const uint8_t *hi, int16_t *dst, long n)
{
    RowDispatch(DecodeW, DecodeB, lo, ba, hi, dst, n);
}

// The caller must fill lo and hi before the call, as they are updated in place.
void RowExtEncode(const int16_t *a, uint8_t *lo, uint8_t *ba, uint8_t *hi, long n)
{
    RowDispatch(EncodeW, EncodeB, a, lo, ba, hi, n);
}

void RowThreshold(const uint8_t *in, uint8_t *out, long n, int thr)
{
    // Limits outside a byte are settled before the cast, which would wrap them: -1 would become
    // 255 and give all 0 instead of all 255.
    if (thr < 0)
        memset(out, 255, (size_t)n);
    else if (thr >= 255)
        memset(out, 0, (size_t)n);
    else
        RowDispatch(ThresholdW, ThresholdB, in, out, n, (uint8_t)thr);
}

// Each block is loaded before it is stored at the same offset, so in and out may be the same row.
void RowComplement(const uint8_t *in, uint8_t *out, long n)
{
    RowDispatch(ComplementW, ComplementB, in, out, n);
}

// Returns how many leading pixels of out are done; the caller has to work out the rest from that
// index on.
long RowMagnifiedDifference(const uint8_t *a, const uint8_t *b, uint8_t *out, long n, int factor)
{
    // The largest difference whose product fits: every difference for a factor
    // of 0, none but 0 for a negative factor or one above 255.
    int maxd = factor == 0 ? 255 : (factor < 0 || factor > 255 ? 0 : 255 / factor);
    // For a factor outside 0 .. 255 the low byte is meaningless (300 gives 44), but maxd is then
    // 0, so only differences of 0 pass and their product is 0. For a factor of 3, maxd is 85 and
    // 85 * 3 = 255 still fits, while 86 * 3 = 258 would wrap to 2.
    uint8_t f = (uint8_t)(factor & 255);
    return RowDispatch(MagnifiedW, MagnifiedB, a, b, out, n, (uint8_t)maxd, f);
}
