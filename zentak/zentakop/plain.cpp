// plain.cpp - plain 8-bit dilation and erosion of zentak: the single-pixel
// definitions one_pixel_dil and one_pixel_ero, then the whole-picture passes
// dilation_c and erosion_c (and PlainPass, which the openings share).
//
// A pass keeps of the function only its reaching points; a function whose runs
// cost less than its points goes run by run through the window cache, others
// point by point straight from the input rows.  An output row is the best of
// its terms, in the row loops of rowkernels over the interior.
#include "zentakop.h"

#include "fnform.h"
#include "passes.h"
#include "rowkernels.h"
#include "windowcache.h"

#include <algorithm>
#include <climits>
#include <cstring>

// ---- The definitions ---------------------------------------------------------------------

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
static void PlainRow(unsigned char *__restrict acc, const unsigned char *__restrict src, int n,
                     int w)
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
static void PlainSpan(bool best_max, unsigned char *acc, const unsigned char *src, int n, int w)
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

// The interior of a plain pass, columns cl .. cl + ni - 1 (ni 0 when fewer than
// ROW_STEP), for terms whose largest offset a (of a point: x) is amax and whose
// smallest end a + len - 1 is emin.
struct Interior {
    int cl, ni;
};

static Interior PlainInterior(long long amax, long long emin)
{
    long long cl = std::max(0LL, amax);
    long long cr = std::min((long long)UC1, UC1 + emin);
    Interior in;
    in.cl = (int)std::min(cl, (long long)UC);
    in.ni = cr - cl + 1 >= ROW_STEP ? (int)(cr - cl + 1) : 0;
    return in;
}

// One term over the border columns of output row o: the columns c where the
// term's window (source columns c - a - len + 1 .. c - a, read through src0,
// the window row's element for column 0) has a source inside.
static void PlainBorders(bool best_max, unsigned char *o, const unsigned char *src0, int a, int len,
                         int w, Interior ir)
{
    if (ir.cl == 0 && ir.ni == UC)
        return;
    const long long first = std::max(0LL, (long long)a);
    const long long last = std::min((long long)UC1, (long long)UC1 + a + len - 1);
    const long long reg[2][2] = {{0, ir.cl - 1}, {(long long)ir.cl + ir.ni, UC1}};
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
// at the start value and every chunk updates it (TERM_CHUNK: tuning.h).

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

static void FlushChunk(PlainChunk &ch, bool fin)
{
    if (ch.nraw > 0) {
        const RowStart start = ch.written ? ROW_JOIN_ACC : ROW_TERMS_ONLY;
        const RowEnd end = fin && ch.w != 0 ? ROW_ADD_WEIGHT : ROW_AS_IS;
        (ch.best_max ? RowMaxTerms8 : RowMinTerms8)(ch.raw, ch.nraw, ch.acc, ch.ni, start, end,
                                                    ch.w);
        ch.written = true;
    }
    if (ch.nadd + ch.nsub > 0)
        (ch.best_max ? RowMaxWeighted8 : RowMinWeighted8)(ch.add, ch.nadd, ch.sub, ch.nsub, ch.acc,
                                                          ch.ni);
    ch.nadd = ch.nsub = ch.nraw = 0;
}

// Starts output row o: the border columns (and for a function that is not flat
// the interior too) at the start value.
static void BeginRow(PlainChunk &ch, unsigned char *o, Interior ir, int start)
{
    ch.acc = o + ir.cl;
    ch.ni = ir.ni;
    ch.written = false;
    ch.nadd = ch.nsub = ch.nraw = 0;
    if (ch.flat) {
        if (ir.cl > 0)
            memset(o, start, (size_t)ir.cl);
        if (ir.cl + ir.ni < UC)
            memset(o + ir.cl + ir.ni, start, (size_t)(UC - ir.cl - ir.ni));
    } else {
        memset(o, start, (size_t)UC);
    }
}

// Adds the term whose source for the first interior column is src.  A full
// chunk is flushed before the term goes in, so the last chunk of a row that a
// term reached is never empty and finishes a flat interior.
static void AddTerm(PlainChunk &ch, const uint8_t *src, int w)
{
    if (ch.ni == 0)
        return;
    if (ch.nraw == TERM_CHUNK || ch.nadd == TERM_CHUNK || ch.nsub == TERM_CHUNK)
        FlushChunk(ch, false);
    if (ch.flat) {
        ch.raw[ch.nraw++] = src;
    } else if (w >= 0) {
        ch.add[ch.nadd++] = RowTerm8{src, (uint8_t)(255 - w), (uint8_t)w};
    } else {
        ch.sub[ch.nsub++] = RowTerm8{src, (uint8_t)(-w), (uint8_t)(-w)};
    }
}

// Ends the row: the last chunk, and the start value for a flat interior that
// no term reached.
static void EndRow(PlainChunk &ch, int start)
{
    if (ch.ni == 0)
        return;
    FlushChunk(ch, true);
    if (ch.flat && !ch.written)
        memset(ch.acc, start, (size_t)ch.ni);
}

// The pass point by point, straight from the triple list and the input rows;
// it allocates nothing.
static void PlainPointPass(const Tpic *in, Tpic *out, const int *fs, bool dilate)
{
    const int start = dilate ? 0 : 255;
    long long xmin = LLONG_MAX, xmax = LLONG_MIN;
    PlainChunk ch;
    ch.best_max = dilate;
    ch.flat = true;
    ch.w = 0;
    int npts = 0;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        FnPoint p;
        if (!FormPoint(t, dilate, true, &p))
            continue;
        xmin = std::min(xmin, (long long)p.x);
        xmax = std::max(xmax, (long long)p.x);
        if (npts++ == 0)
            ch.w = p.w;
        ch.flat = ch.flat && p.w == ch.w;
    }
    Interior ir = npts > 0 ? PlainInterior(xmax, xmin) : Interior{0, 0};
    for (int r = 0; r <= UR1; r++) {
        unsigned char *o = out->row[r];
        BeginRow(ch, o, ir, start);
        for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
            FnPoint p;
            if (!FormPoint(t, dilate, true, &p) || r + p.y < 0 || r + p.y > UR1)
                continue;
            const unsigned char *row = in->row[r + p.y];
            PlainBorders(dilate, o, row, p.x, 1, p.w, ir);
            AddTerm(ch, row + (ir.cl - p.x), p.w);
        }
        EndRow(ch, start);
    }
}

// The pass run by run through a cache of window rows, when the function's runs
// cost less than its points.  False (nothing written) when it does not pay or
// the cache cannot be had.
static bool PlainRunPass(const Tpic *in, Tpic *out, const int *fs, bool dilate)
{
    Scratch<FnPoint> pts;
    Scratch<FnRun> runs;
    if (!GatherPoints(fs, dilate, true, &pts) || pts.empty())
        return false;
    bool flat = true;
    for (const FnPoint &p : pts)
        flat = flat && p.w == pts[0].w;
    // Work per pixel: the cost of a term (tuning.h); the pass point by point
    // wins unless the runs save enough.
    long long per = flat ? FLAT_TERM_COST : WEIGHTED_TERM_COST;
    long long below = per * (long long)pts.n / (flat ? 1 : PLAIN_RUNS_DIVISOR);
    WindowCache<uint8_t> wc;
    Scratch<size_t> off;
    if (!ChooseTerms<uint8_t>(pts, dilate, per, 1, below, (uint8_t)(dilate ? 0 : 255), UC, wc,
                              runs) ||
        !RunOffsets(wc, runs, &off))
        return false;
    long long amax = LLONG_MIN, emin = LLONG_MAX;
    for (const FnRun &q : runs) {
        amax = std::max(amax, (long long)q.a);
        emin = std::min(emin, (long long)q.a + q.len - 1);
    }
    Interior ir = PlainInterior(amax, emin);
    const int start = dilate ? 0 : 255;
    const int ylast = runs[runs.n - 1].y;
    int next = std::max(0, runs[0].y);  // next source row to fill
    PlainChunk ch;
    ch.best_max = dilate;
    ch.flat = flat;
    ch.w = pts[0].w;
    for (int r = 0; r <= UR1; r++) {
        for (int top = std::min(UR1, r + ylast); next <= top; next++)
            FillSlot(wc, in, next);
        unsigned char *o = out->row[r];
        BeginRow(ch, o, ir, start);
        size_t b, e;
        RowsInside(runs, r, &b, &e);
        const uint8_t *base = nullptr;
        for (size_t i = b; i < e; i++) {
            const FnRun &q = runs[i];
            if (i == b || q.y != runs[i - 1].y)
                base = wc.SlotBase(r + q.y);
            const unsigned char *p = base + off[i];  // p[c] = W[c - q.a]
            PlainBorders(dilate, o, p + q.a, q.a, q.len, q.w, ir);
            AddTerm(ch, p + ir.cl, q.w);
        }
        EndRow(ch, start);
    }
    return true;
}

void PlainPass(const Tpic *in, Tpic *out, const int *fs, bool dilate)
{
    if (UC <= 0 || UR <= 0)
        return;
    if (!PlainRunPass(in, out, fs, dilate))
        PlainPointPass(in, out, fs, dilate);
}

int dilation_c(const Tpic *in, Tpic *out, const int *fs)
{
    std::vector<int> keep;
    if (UC > 0 && UR > 0)
        PlainPass(in, out, Decisive(fs, keep), true);
    return 0;
}

int erosion_c(const Tpic *in, Tpic *out, const int *fs)
{
    std::vector<int> keep;
    if (UC > 0 && UR > 0)
        PlainPass(in, out, Decisive(fs, keep), false);
    return 0;
}
