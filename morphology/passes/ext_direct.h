// passes/ext_direct.h - the direct extended-range pass, one output row at a
// time, private to morphology/ (operators/extended.cpp's whole-picture pass
// and passes/streamed.cpp's rows for the openings' ring): AccumulatorBits,
// which accumulator a function needs, the one-point spans, the encoding of a
// row, and ExtDirectRow.
#ifndef ZOV_MORPHOLOGY_EXT_DIRECT_H
#define ZOV_MORPHOLOGY_EXT_DIRECT_H

#include "passes/fnform.h"
#include "rows/ext_encoding.h"
#include "rows/tuning.h"

// Columns per accumulator chunk of the direct extended pass (a stack buffer of
// at most 4 KiB of int32, so that the pass allocates nothing).
enum { XCHUNK = 1024 };

// Which accumulator a function needs: 16, 32, or 0 for the definitions.
static inline int AccumulatorBits(const int *fs)
{
    int bits = 16;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        int v = t[2];
        if (v < -(1 << ACC32_WEIGHT_LOG2) || v > (1 << ACC32_WEIGHT_LOG2))
            return 0;
        if (v < -ACC16_WEIGHT || v > ACC16_WEIGHT)
            bits = 32;
    }
    return bits;
}

// The output columns lo .. lo + n - 1 of the range [cb, ce) whose source column
// c + dc lies in 0 .. ncol - 1; n is 0 when there are none.
struct Span {
    int lo;
    int n;
};

static inline Span SourceSpan(int cb, int ce, long long dc, int ncol)
{
    long long lo = cb > -dc ? cb : -dc;
    long long hi = ce < ncol - dc ? ce : ncol - dc;
    Span s;
    s.lo = (int)(lo < hi ? lo : cb);
    s.n = (int)(lo < hi ? hi - lo : 0);
    return s;
}

// One point over a span: acc[i] = max (Dilate) of acc[i] and value + v, or
// min of acc[i] and value - v.  acc is a stack buffer; the planes are only read.
template <typename T, bool Dilate>
static inline T ExtStep(T acc, unsigned char low, unsigned char base, unsigned char high, T v)
{
    const T value = ExtDecode<T, unsigned char>(low, base, high, 0, 255);
    T t = Dilate ? (T)(value + v) : (T)(value - v);
    return Dilate ? (acc > t ? acc : t) : (acc < t ? acc : t);
}

template <typename T, bool Dilate>
static void ExtRow(T *__restrict acc, const unsigned char *__restrict lo,
                   const unsigned char *__restrict ba, const unsigned char *__restrict hi, int n,
                   int v)
{
    const T vv = (T)v;
    int i = 0;
    for (; i + VBLK <= n; i += VBLK)
        for (int k = 0; k < VBLK; k++)
            acc[i + k] = ExtStep<T, Dilate>(acc[i + k], lo[i + k], ba[i + k], hi[i + k], vv);
    for (; i < n; i++)
        acc[i] = ExtStep<T, Dilate>(acc[i], lo[i], ba[i], hi[i], vv);
}

// Writes the value a into the plane bytes (rows/ext_encoding.h).
template <typename T>
static inline void EncodeOne(T a, unsigned char &lo, unsigned char &ba, unsigned char &hi)
{
    T l = lo, b, h = hi;
    ExtEncode<T>(a, &l, &b, &h, 0, 255);
    lo = (unsigned char)l;
    ba = (unsigned char)b;
    hi = (unsigned char)h;
}

// Writes the values acc[0 .. n-1] into the plane rows (of the output, which
// shares no storage with the stack buffer acc).
template <typename T>
static void ExtEncodeRow(unsigned char *__restrict lo, unsigned char *__restrict ba,
                         unsigned char *__restrict hi, const T *__restrict acc, int n)
{
    int i = 0;
    for (; i + VBLK <= n; i += VBLK)
        for (int k = 0; k < VBLK; k++)
            EncodeOne<T>(acc[i + k], lo[i + k], ba[i + k], hi[i + k]);
    for (; i < n; i++)
        EncodeOne<T>(acc[i], lo[i], ba[i], hi[i]);
}

// Output row r of the direct extended pass at size (dilate or erode in into
// the plane rows olo, oba, ohi), chunk by chunk of XCHUNK columns in
// accumulators of T.
template <typename T>
static inline void ExtDirectRow(Tsize size, const Tpic *in, const int *fs, bool dilate, int r,
                                unsigned char *olo, unsigned char *oba, unsigned char *ohi)
{
    T acc[XCHUNK];
    const T start = (T)(dilate ? -255 : 511);
    const int ncol = size.ncols, UR1 = size.nrows - 1;
    for (int cb = 0; cb < ncol; cb += XCHUNK) {
        int ce = ncol - cb > XCHUNK ? cb + XCHUNK : ncol;
        for (int k = 0; k < ce - cb; k++)
            acc[k] = start;
        for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
            // Dilation: source (r + y, c - x); erosion: (r - y, c + x).
            long long sr = dilate ? (long long)r + t[1] : (long long)r - t[1];
            if (sr < 0 || sr > UR1)
                continue;
            long long dc = dilate ? -(long long)t[0] : (long long)t[0];
            Span s = SourceSpan(cb, ce, dc, ncol);
            if (s.n <= 0)
                continue;
            long long sc = s.lo + dc;
            const unsigned char *lo = in[XLOW].row[sr] + sc;
            const unsigned char *ba = in[XBASE].row[sr] + sc;
            const unsigned char *hi = in[XHIGH].row[sr] + sc;
            if (dilate)
                ExtRow<T, true>(acc + (s.lo - cb), lo, ba, hi, s.n, t[2]);
            else
                ExtRow<T, false>(acc + (s.lo - cb), lo, ba, hi, s.n, t[2]);
        }
        ExtEncodeRow<T>(olo + cb, oba + cb, ohi + cb, acc, ce - cb);
    }
}

#endif
