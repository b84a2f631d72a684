// zentakop.cpp - the picture operators of zentak: grayscale dilation and erosion
// by a structuring function (plain 8-bit and extended-range families), opening
// and closing, the pixelwise operators and the 2:1 resampling operators.
//
// The single-pixel forms are the definitions.  The whole-picture forms give the
// same bytes row by row: for every point of the function the span of output
// columns whose source lies inside is worked out once per row, and that span is
// updated in a unit-stride, branch-free loop of fixed-length blocks that the
// compiler vectorises even at -O2.
#include "zentakop.h"

#include "cursize.h"
#include "setall.h"

#include <climits>
#include <cstdint>
#include <cstring>

Tpic wpic[3];
Tpic ypic;
Tpic *Pypic = &ypic;

// ---- Shared helpers ---------------------------------------------------------------

// Elements per fixed-length inner loop: a trip count known at compile time lets
// the vectoriser replace the whole inner loop.
enum { VBLK = 32 };

// Columns per accumulator chunk of the extended-range passes (a stack buffer,
// so that no pass allocates anything).
enum { XCHUNK = 1024 };

// True when (r, c) lies inside the current size.
static inline bool Inside(long long r, long long c)
{
    return r >= 0 && r <= UR1 && c >= 0 && c <= UC1;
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

// The value of an extended-range pixel from its three plane bytes: -255 .. 510.
static inline int DecodeExt(int low, int base, int high)
{
    return base == 0 ? -low : (base == 255 ? 255 + high : base);
}

// The value of pixel (r, c) of the extended-range picture x.
static inline int ReadExt(const Tpic *x, long long r, long long c)
{
    return DecodeExt(x[XLOW].row[r][c], x[XBASE].row[r][c], x[XHIGH].row[r][c]);
}

// Writes the value a into pixel (r, c) of the extended-range picture x, writing
// only the planes that the encoding names (values beyond the range wrap mod 256).
static inline void WriteExt(Tpic *x, int r, int c, int a)
{
    if (a <= 0) {
        x[XBASE].row[r][c] = 0;
        x[XLOW].row[r][c] = (unsigned char)(0u - (unsigned)a);
    } else if (a >= 255) {
        x[XBASE].row[r][c] = 255;
        x[XHIGH].row[r][c] = (unsigned char)((unsigned)a - 255u);
    } else {
        x[XBASE].row[r][c] = (unsigned char)a;
    }
}

// ---- Dilation and erosion, single pixel (the definitions) -----------------------------

int one_pixel_dil(int c, int r, const Tpic *in, const int *fs)
{
    int M = 0;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        long long sr = (long long)r + t[1];
        long long sc = (long long)c - t[0];
        if (!Inside(sr, sc))
            continue;
        long long cand = (long long)in->row[sr][sc] + t[2];
        if (cand > M)
            M = cand > 255 ? 255 : (int)cand;
    }
    return M;
}

int one_pixel_ero(int c, int r, const Tpic *in, const int *fs)
{
    int M = 255;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        long long sr = (long long)r - t[1];
        long long sc = (long long)c + t[0];
        if (!Inside(sr, sc))
            continue;
        long long cand = (long long)in->row[sr][sc] - t[2];
        if (cand < M)
            M = cand < 0 ? 0 : (int)cand;
    }
    return M;
}

int f_one_pixel_dil(int c, int r, const Tpic *in, const int *fs)
{
    long long A = -255;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        long long sr = (long long)r + t[1];
        long long sc = (long long)c - t[0];
        if (!Inside(sr, sc))
            continue;
        long long cand = ReadExt(in, sr, sc) + (long long)t[2];
        if (cand > A)
            A = cand;
    }
    // Only weights within 510 of INT_MAX get here; 1024 less is stored alike.
    if (A > INT_MAX)
        A -= 1024;
    return (int)A;
}

int f_one_pixel_ero(int c, int r, const Tpic *in, const int *fs)
{
    long long A = 511;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        long long sr = (long long)r - t[1];
        long long sc = (long long)c + t[0];
        if (!Inside(sr, sc))
            continue;
        long long cand = ReadExt(in, sr, sc) - (long long)t[2];
        if (cand < A)
            A = cand;
    }
    // Only weights within 255 of INT_MAX get here; 1024 more is stored alike.
    if (A < INT_MIN)
        A += 1024;
    return (int)A;
}

// ---- Plain family, whole picture ----------------------------------------------------

// A weight beyond -255 .. 255 decides as much as its bound does: with sources in
// 0..255, v >= 255 makes every candidate reach 255 and v <= -255 none pass 0.
static inline int ClampWeight(int v)
{
    return v < -255 ? -255 : (v > 255 ? 255 : v);
}

static inline int ClampByte(int t)
{
    t = t < 0 ? 0 : t;
    return t > 255 ? 255 : t;
}

// Saturating byte arithmetic, w in 0..255: s + w cut to 255 (lim = 255 - w),
// and s - w raised to 0.  Written so that the loops stay in bytes.
static inline unsigned char AddCut(unsigned char s, unsigned char w, unsigned char lim)
{
    return s > lim ? (unsigned char)255 : (unsigned char)(s + w);
}

static inline unsigned char SubRaise(unsigned char s, unsigned char w)
{
    return s < w ? (unsigned char)0 : (unsigned char)(s - w);
}

// One point over a span: acc[i] = max (Dilate) or min of acc[i] and the
// candidate src[i] + w (Add) or src[i] - w, brought into 0..255.  Keeping the
// running value cut to 0..255 gives the same result as cutting at the end,
// since the cut commutes with max and min.  acc is a row of the output and
// src a row of a different picture, so the two never overlap.
template <bool Dilate, bool Add>
static inline unsigned char PlainStep(unsigned char acc, unsigned char s, unsigned char w, unsigned char lim)
{
    unsigned char t = Add ? AddCut(s, w, lim) : SubRaise(s, w);
    return Dilate ? (acc > t ? acc : t) : (acc < t ? acc : t);
}

template <bool Dilate, bool Add>
static void PlainRow(unsigned char *__restrict acc, const unsigned char *__restrict src, int n, int w)
{
    const unsigned char ww = (unsigned char)w;
    const unsigned char lim = (unsigned char)(255 - w);
    int i = 0;
    for (; i + VBLK <= n; i += VBLK)
        for (int k = 0; k < VBLK; k++)
            acc[i + k] = PlainStep<Dilate, Add>(acc[i + k], src[i + k], ww, lim);
    for (; i < n; i++)
        acc[i] = PlainStep<Dilate, Add>(acc[i], src[i], ww, lim);
}

// Updates acc with the point of weight v: the dilation's candidate is s + v,
// the erosion's s - v.
static void PlainUpdate(bool dilate, unsigned char *acc, const unsigned char *src, int n, int v)
{
    int e = dilate ? ClampWeight(v) : -ClampWeight(v);  // the candidate is s + e
    if (dilate) {
        if (e >= 0)
            PlainRow<true, true>(acc, src, n, e);
        else
            PlainRow<true, false>(acc, src, n, -e);
    } else {
        if (e >= 0)
            PlainRow<false, true>(acc, src, n, e);
        else
            PlainRow<false, false>(acc, src, n, -e);
    }
}

int dilation_c(const Tpic *in, Tpic *out, const int *fs)
{
    int ncol = UC1 + 1;
    for (int r = 0; r <= UR1; r++) {
        unsigned char *o = out->row[r];
        memset(o, 0, (size_t)ncol);
        for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
            long long sr = (long long)r + t[1];
            if (sr < 0 || sr > UR1)
                continue;
            long long dc = -(long long)t[0];  // source column c - x
            Span s = SourceSpan(0, ncol, dc, ncol);
            if (s.n > 0)
                PlainUpdate(true, o + s.lo, in->row[sr] + (s.lo + dc), s.n, t[2]);
        }
    }
    return 0;
}

int erosion_c(const Tpic *in, Tpic *out, const int *fs)
{
    int ncol = UC1 + 1;
    for (int r = 0; r <= UR1; r++) {
        unsigned char *o = out->row[r];
        memset(o, 255, (size_t)ncol);
        for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
            long long sr = (long long)r - t[1];
            if (sr < 0 || sr > UR1)
                continue;
            long long dc = t[0];  // source column c + x
            Span s = SourceSpan(0, ncol, dc, ncol);
            if (s.n > 0)
                PlainUpdate(false, o + s.lo, in->row[sr] + (s.lo + dc), s.n, t[2]);
        }
    }
    return 0;
}

// ---- Extended-range family, whole picture ---------------------------------------------
// The running value of a chunk of output columns is kept in an accumulator row
// of type T: int16_t when every weight lies in -32000..32000 (values then stay
// within -32255..32510), int32_t when every weight lies within 2^30; other
// functions go pixel by pixel through the definitions.

// Which accumulator a function needs: 16, 32, or 0 for the definitions.
static int AccumulatorBits(const int *fs)
{
    int bits = 16;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        int v = t[2];
        if (v < -(1 << 30) || v > (1 << 30))
            return 0;
        if (v < -32000 || v > 32000)
            bits = 32;
    }
    return bits;
}

// The value of a source pixel in the accumulator's type: the low and high bytes
// are first masked in 8 bits (kept only under base 0 and base 255), then
// widened once; this keeps the loops narrow.
template <typename T>
static inline T ExtValue(unsigned char low, unsigned char base, unsigned char high)
{
    unsigned char ml = (unsigned char)(0u - (unsigned)(base == 0));
    unsigned char mh = (unsigned char)(0u - (unsigned)(base == 255));
    return (T)((T)base + (T)(high & mh) - (T)(low & ml));
}

// One point over a span: acc[i] = max (Dilate) of acc[i] and value + v, or
// min of acc[i] and value - v.  acc is a stack buffer; the planes are only read.
template <typename T, bool Dilate>
static inline T ExtStep(T acc, unsigned char low, unsigned char base, unsigned char high, T v)
{
    T t = Dilate ? (T)(ExtValue<T>(low, base, high) + v) : (T)(ExtValue<T>(low, base, high) - v);
    return Dilate ? (acc > t ? acc : t) : (acc < t ? acc : t);
}

template <typename T, bool Dilate>
static void ExtRow(T *__restrict acc, const unsigned char *__restrict lo, const unsigned char *__restrict ba,
                   const unsigned char *__restrict hi, int n, int v)
{
    const T vv = (T)v;
    int i = 0;
    for (; i + VBLK <= n; i += VBLK)
        for (int k = 0; k < VBLK; k++)
            acc[i + k] = ExtStep<T, Dilate>(acc[i + k], lo[i + k], ba[i + k], hi[i + k], vv);
    for (; i < n; i++)
        acc[i] = ExtStep<T, Dilate>(acc[i], lo[i], ba[i], hi[i], vv);
}

// The extended encoding of the value a, plane by plane.  A plane that the
// encoding does not name keeps its byte (given as `old`): it is rewritten with
// the byte it held, by masks rather than branches.
static inline unsigned char EncodeLow(int a, unsigned old)
{
    unsigned m = 0u - (unsigned)(a <= 0);
    return (unsigned char)(((0u - (unsigned)a) & m) | (old & ~m));
}

static inline unsigned char EncodeHigh(int a, unsigned old)
{
    unsigned m = 0u - (unsigned)(a >= 255);
    return (unsigned char)((((unsigned)a - 255u) & m) | (old & ~m));
}

// Writes the values acc[0 .. n-1] into the plane rows (of the output, which
// shares no storage with the stack buffer acc).
template <typename T>
static void ExtEncodeRow(unsigned char *__restrict lo, unsigned char *__restrict ba, unsigned char *__restrict hi,
                         const T *__restrict acc, int n)
{
    int i = 0;
    for (; i + VBLK <= n; i += VBLK)
        for (int k = 0; k < VBLK; k++) {
            lo[i + k] = EncodeLow(acc[i + k], lo[i + k]);
            hi[i + k] = EncodeHigh(acc[i + k], hi[i + k]);
            ba[i + k] = (unsigned char)ClampByte(acc[i + k]);
        }
    for (; i < n; i++) {
        lo[i] = EncodeLow(acc[i], lo[i]);
        hi[i] = EncodeHigh(acc[i], hi[i]);
        ba[i] = (unsigned char)ClampByte(acc[i]);
    }
}

// One extended pass: dilate (true) or erode (false) in into out.
template <typename T>
static void ExtPass(const Tpic *in, Tpic *out, const int *fs, bool dilate)
{
    T acc[XCHUNK];
    const T start = (T)(dilate ? -255 : 511);
    int ncol = UC1 + 1;
    for (int r = 0; r <= UR1; r++) {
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
            ExtEncodeRow<T>(out[XLOW].row[r] + cb, out[XBASE].row[r] + cb, out[XHIGH].row[r] + cb, acc, ce - cb);
        }
    }
}

int f_dilation_c(const Tpic *in, Tpic *out, const int *fs)
{
    switch (AccumulatorBits(fs)) {
    case 16:
        ExtPass<int16_t>(in, out, fs, true);
        break;
    case 32:
        ExtPass<int32_t>(in, out, fs, true);
        break;
    default:
        for (int r = 0; r <= UR1; r++)
            for (int c = 0; c <= UC1; c++)
                WriteExt(out, r, c, f_one_pixel_dil(c, r, in, fs));
        break;
    }
    return 0;
}

int f_erosion_c(const Tpic *in, Tpic *out, const int *fs)
{
    switch (AccumulatorBits(fs)) {
    case 16:
        ExtPass<int16_t>(in, out, fs, false);
        break;
    case 32:
        ExtPass<int32_t>(in, out, fs, false);
        break;
    default:
        for (int r = 0; r <= UR1; r++)
            for (int c = 0; c <= UC1; c++)
                WriteExt(out, r, c, f_one_pixel_ero(c, r, in, fs));
        break;
    }
    return 0;
}

// ---- Opening and closing ----------------------------------------------------------------

// Allocates the three planes of wpic at the current size, low, base, high; on a
// failure releases what was allocated and passes the answer back.
static int AllocScratchPlanes()
{
    for (int k = 0; k < 3; k++) {
        int rc = AllocPic(&wpic[k], PIC_GRE, UC, UR);
        if (rc != PIC_OK) {
            for (int j = 0; j < 3; j++)
                FreePic(&wpic[j]);
            return rc;
        }
    }
    return PIC_OK;
}

static void FreeScratchPlanes()
{
    for (int k = 0; k < 3; k++)
        FreePic(&wpic[k]);
}

int f_opening_c(const Tpic *in, Tpic *out, const int *fs)
{
    int rc = AllocScratchPlanes();
    if (rc != PIC_OK)
        return rc;
    f_erosion_c(in, wpic, fs);
    rc = f_dilation_c(wpic, out, fs);
    FreeScratchPlanes();
    return rc;
}

int f_closing_c(const Tpic *in, Tpic *out, const int *fs)
{
    int rc = AllocScratchPlanes();
    if (rc != PIC_OK)
        return rc;
    f_dilation_c(in, wpic, fs);
    rc = f_erosion_c(wpic, out, fs);
    FreeScratchPlanes();
    return rc;
}

int opening_c(const Tpic *in, Tpic *out, const int *fs)
{
    Pypic = &ypic;
    int rc = AllocPic(Pypic, PIC_GRE, UC, UR);
    if (rc != PIC_OK)
        return rc;
    erosion_c(in, Pypic, fs);
    dilation_c(Pypic, out, fs);
    FreePic(Pypic);
    return 0;
}

int closing_c(const Tpic *in, Tpic *out, const int *fs)
{
    Pypic = &ypic;
    int rc = AllocPic(Pypic, PIC_GRE, UC, UR);
    if (rc != PIC_OK)
        return rc;
    dilation_c(in, Pypic, fs);
    erosion_c(Pypic, out, fs);
    FreePic(Pypic);
    return 0;
}

// ---- Pixelwise operators --------------------------------------------------------------------

int maximum(const Tpic *a, const Tpic *b, Tpic *out)
{
    int ncol = UC1 + 1;
    for (int r = 0; r <= UR1; r++) {
        const unsigned char *pa = a->row[r];
        const unsigned char *pb = b->row[r];
        unsigned char *po = out->row[r];
        for (int c = 0; c < ncol; c++)
            po[c] = pa[c] < pb[c] ? pb[c] : pa[c];
    }
    return 0;
}

int minimum(const Tpic *a, const Tpic *b, Tpic *out)
{
    int ncol = UC1 + 1;
    for (int r = 0; r <= UR1; r++) {
        const unsigned char *pa = a->row[r];
        const unsigned char *pb = b->row[r];
        unsigned char *po = out->row[r];
        for (int c = 0; c < ncol; c++)
            po[c] = pa[c] > pb[c] ? pb[c] : pa[c];
    }
    return 0;
}

int mfsubtraction(const Tpic *a, const Tpic *b, Tpic *out, int factor)
{
    for (int r = 0; r <= UR1; r++) {
        const unsigned char *pa = a->row[r];
        const unsigned char *pb = b->row[r];
        unsigned char *po = out->row[r];
        for (int c = 0; c <= UC1; c++) {
            if (pa[c] < pb[c])
                return 1;
            long long d = (long long)factor * (pa[c] - pb[c]);
            if (d < 0 || d > 255)
                return 2;
            po[c] = (unsigned char)d;
        }
    }
    return 0;
}

int threshold(const Tpic *in, Tpic *out, int thr)
{
    int ncol = UC1 + 1;
    for (int r = 0; r <= UR1; r++) {
        const unsigned char *pi = in->row[r];
        unsigned char *po = out->row[r];
        for (int c = 0; c < ncol; c++)
            po[c] = (int)pi[c] > thr ? 255 : 0;
    }
    return 0;
}

int complement(const Tpic *in, Tpic *out)
{
    int ncol = UC1 + 1;
    for (int r = 0; r <= UR1; r++) {
        const unsigned char *pi = in->row[r];
        unsigned char *po = out->row[r];
        for (int c = 0; c < ncol; c++)
            po[c] = (unsigned char)(255 - pi[c]);
    }
    return 0;
}

// ---- Resampling -------------------------------------------------------------------------------

int sample(const Tpic *in, Tpic *out)
{
    for (int r = 0; r <= UR1_reduced; r++) {
        const unsigned char *pi = in->row[2 * r];
        unsigned char *po = out->row[r];
        for (int c = 0; c <= UC1_reduced; c++)
            po[c] = pi[2 * c];
    }
    return 0;
}

int recons(const Tpic *in, Tpic *out)
{
    int rc = ZeroPic(out);
    if (rc != PIC_OK)
        return rc;
    for (int r = 0; r <= UR1_reduced; r++) {
        const unsigned char *pi = in->row[r];
        unsigned char *po = out->row[2 * r];
        for (int c = 0; c <= UC1_reduced; c++)
            po[2 * c] = pi[c];
    }
    return 0;
}

int block(const Tpic *in, Tpic *out)
{
    int rc = ZeroPic(out);
    if (rc != PIC_OK)
        return rc;
    for (int r = 0; r <= UR1_reduced; r++) {
        const unsigned char *pi = in->row[r];
        for (int k = 0; k < 2; k++) {
            unsigned char *po = out->row[2 * r + k];
            for (int c = 0; c <= UC1_reduced; c++) {
                po[2 * c] = pi[c];
                po[2 * c + 1] = pi[c];
            }
        }
    }
    return 0;
}
