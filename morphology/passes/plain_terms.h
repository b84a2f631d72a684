// passes/plain_terms.h - the row machinery of the plain passes, private to
// morphology/ (operators/plain.cpp, passes/plain_strips.cpp): the interior of a row or of a strip
// of columns, the border columns term by term, and the chunks of terms that
// the vector loops of rows/kernels take over the interior.
#ifndef ZOV_MORPHOLOGY_PLAIN_TERMS_H
#define ZOV_MORPHOLOGY_PLAIN_TERMS_H

#include "passes/fnform.h"
#include "rows/kernels.h"

#include <algorithm>
#include <cstring>

// A border span of a plain pass with at least this many columns (less one)
// goes through the row loop; shorter ones (the usual border) go column by
// column.  Chosen by measurement in bench/ (the 3 x 3 and 5 x 5 workloads).
enum { BORDER_SPAN = 16 };

// ---- The passes ----------------------------------------------------------------------------
// Each output row starts at the pass's start value (0 or 255).  The interior,
// the columns where every term has a source inside, goes through the vector
// loops when it holds ROW_STEP columns or more; the border columns go term by
// term over the span of columns where the term has a source inside.  A function
// whose weights all agree (a flat one) takes the best raw source value in the
// interior and adds the weight once.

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

// One term over a span: acc[i] = max (Dilate) or min of acc[i] and the
// candidate src[i] + w (Add) or src[i] - w, brought into 0..255.  Keeping the
// running value cut to 0..255 gives the same result as cutting at the end,
// since the cut commutes with max and min.  acc is a row of the output and
// src a row of a different picture or of the cache, so the two never overlap.
template <bool Dilate, bool Add>
static inline unsigned char PlainStep(unsigned char acc, unsigned char s, unsigned char w,
                                      unsigned char lim)
{
    unsigned char t = Add ? AddCut(s, w, lim) : SubRaise(s, w);
    return Dilate ? (acc > t ? acc : t) : (acc < t ? acc : t);
}

template <bool Dilate, bool Add>
static inline void PlainRow(unsigned char *__restrict acc, const unsigned char *__restrict src,
                            int n, int w)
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

// acc[i] = best of acc[i] and the candidate src[i] + w, w in -255..255.
static inline void PlainSpan(bool best_max, unsigned char *acc, const unsigned char *src, int n,
                             int w)
{
    if (best_max) {
        if (w >= 0)
            PlainRow<true, true>(acc, src, n, w);
        else
            PlainRow<true, false>(acc, src, n, -w);
    } else {
        if (w >= 0)
            PlainRow<false, true>(acc, src, n, w);
        else
            PlainRow<false, false>(acc, src, n, -w);
    }
}

// The interior of a plain pass over the output columns c0 .. c0 + n - 1 (the
// whole row, or a strip of it) of a picture whose last column is uc1: the
// columns c0 + cl .. c0 + cl + ni - 1 (ni 0
// when fewer than ROW_STEP) where every term has a source inside, for terms
// whose largest offset a (of a point: x) is amax and whose smallest end
// a + len - 1 is emin.  Columns below are counted from c0.
struct Interior {
    int cl, ni;
    int c0, n;
    int uc1;
};

static inline Interior PlainInterior(int uc1, long long amax, long long emin, int c0, int n)
{
    long long cl = std::max((long long)c0, amax);
    long long cr = std::min((long long)c0 + n - 1, uc1 + emin);
    Interior in;
    in.c0 = c0;
    in.n = n;
    in.uc1 = uc1;
    in.cl = (int)(std::min(cl, (long long)c0 + n) - c0);
    in.ni = cr - cl + 1 >= ROW_STEP ? (int)(cr - cl + 1) : 0;
    return in;
}

// The interior over the whole row of ncols columns.
static inline Interior PlainInterior(int ncols, long long amax, long long emin)
{
    return PlainInterior(ncols - 1, amax, emin, 0, ncols);
}

// One term over the border columns of output row o (element k: column
// ir.c0 + k): the columns where the term's window (source columns
// c - a - len + 1 .. c - a, read through src0, the window row's element for
// element 0 of o) has a source inside.
static inline void PlainBorders(bool best_max, unsigned char *o, const unsigned char *src0, int a,
                                int len, int w, Interior ir)
{
    if (ir.cl == 0 && ir.ni == ir.n)
        return;
    const long long first = std::max(0LL, (long long)a - ir.c0);
    const long long last = std::min((long long)ir.n - 1, (long long)ir.uc1 + a + len - 1 - ir.c0);
    const long long reg[2][2] = {{0, ir.cl - 1}, {(long long)ir.cl + ir.ni, (long long)ir.n - 1}};
    for (const auto &g : reg) {
        long long lo = std::max(first, g[0]), hi = std::min(last, g[1]);
        if (hi - lo >= BORDER_SPAN) {
            PlainSpan(best_max, o + lo, src0 + (lo - a), (int)(hi - lo + 1), w);
            continue;
        }
        // A few columns (the usual border): one by one.
        for (long long c = lo; c <= hi; c++) {
            int t = ClampByte(src0[c - a] + w);
            o[c] = (unsigned char)(best_max ? std::max((int)o[c], t) : std::min((int)o[c], t));
        }
    }
}

// The terms of one output row for the vector loops over the interior, gathered
// in chunks on the stack.  A flat function's interior is written by its first
// chunk and finished (weight added) by its last; otherwise the interior starts
// at the start value and every chunk updates it (TERM_CHUNK: rows/tuning.h).

struct PlainChunk {
    RowTerm8 add[TERM_CHUNK], sub[TERM_CHUNK];
    const uint8_t *raw[TERM_CHUNK];
    int nadd, nsub, nraw;
    bool best_max, flat;
    int w;         // the weight of a flat function
    uint8_t *acc;  // the interior of the output row
    int ni;        // its columns
    bool written;  // the interior holds the best of the terms so far
};

static inline void FlushChunk(PlainChunk &ch, bool fin)
{
    if (ch.nraw > 0) {
        const RowStart start = ch.written ? ROW_JOIN_ACC : ROW_TERMS_ONLY;
        const RowEnd end = fin && ch.w != 0 ? ROW_ADD_WEIGHT : ROW_AS_IS;
        (ch.best_max ? RowMaxTerms8 : RowMinTerms8)(ch.raw, ch.nraw, ch.acc, ch.ni, start, end,
                                                    ch.w, ROW_CACHED);
        ch.written = true;
    }
    if (ch.nadd + ch.nsub > 0)
        (ch.best_max ? RowMaxWeighted8 : RowMinWeighted8)(ch.add, ch.nadd, ch.sub, ch.nsub, ch.acc,
                                                          ch.ni);
    ch.nadd = ch.nsub = ch.nraw = 0;
}

// The term of the weighted row loops for source row src and weight w
// (-255..255): adding for w >= 0, else subtracting.
static inline RowTerm8 WeightedTerm(const uint8_t *src, int w)
{
    return RowTerm8{src, (uint8_t)(w >= 0 ? w : -w)};
}

// Output row o (n columns, n at least ROW_STEP) as the best of the nt window
// rows rows[..] plus the weight w, in chunks of TERM_CHUNK; the last chunk
// writes the row as `store' says.
static inline void FlatTermsRow(bool best_max, const uint8_t *const *rows, size_t nt,
                                unsigned char *o, int n, int w, RowStore store)
{
    for (size_t t = 0; t < nt; t += TERM_CHUNK) {
        const int nc = (int)std::min(nt - t, (size_t)TERM_CHUNK);
        const bool last = t + (size_t)nc == nt;
        (best_max ? RowMaxTerms8 : RowMinTerms8)(rows + t, nc, o, n,
                                                 t == 0 ? ROW_TERMS_ONLY : ROW_JOIN_ACC,
                                                 last && w != 0 ? ROW_ADD_WEIGHT : ROW_AS_IS, w,
                                                 last ? store : ROW_CACHED);
    }
}

// Starts output row o: the border columns (and for a function that is not flat
// the interior too) at the start value.
static inline void BeginRow(PlainChunk &ch, unsigned char *o, Interior ir, int start)
{
    ch.acc = o + ir.cl;
    ch.ni = ir.ni;
    ch.written = false;
    ch.nadd = ch.nsub = ch.nraw = 0;
    if (ch.flat) {
        if (ir.cl > 0)
            memset(o, start, (size_t)ir.cl);
        if (ir.cl + ir.ni < ir.n)
            memset(o + ir.cl + ir.ni, start, (size_t)(ir.n - ir.cl - ir.ni));
    } else {
        memset(o, start, (size_t)ir.n);
    }
}

// Adds the term whose source for the first interior column is src.  A full
// chunk is flushed before the term goes in, so the last chunk of a row that a
// term reached is never empty and finishes a flat interior.
static inline void AddTerm(PlainChunk &ch, const uint8_t *src, int w)
{
    if (ch.ni == 0)
        return;
    if (ch.nraw == TERM_CHUNK || ch.nadd == TERM_CHUNK || ch.nsub == TERM_CHUNK)
        FlushChunk(ch, false);
    if (ch.flat) {
        ch.raw[ch.nraw++] = src;
    } else if (w >= 0) {
        ch.add[ch.nadd++] = WeightedTerm(src, w);
    } else {
        ch.sub[ch.nsub++] = WeightedTerm(src, w);
    }
}

// Ends the row: the last chunk, and the start value for a flat interior that
// no term reached.
static inline void EndRow(PlainChunk &ch, int start)
{
    if (ch.ni == 0)
        return;
    FlushChunk(ch, true);
    if (ch.flat && !ch.written)
        memset(ch.acc, start, (size_t)ch.ni);
}

#endif
