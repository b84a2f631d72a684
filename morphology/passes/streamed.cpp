// passes/streamed.cpp - dilation and erosion one output row at a time
// (passes/streamed.h): RowSpan, BeginPlainRows / PlainRowOut and BeginExtRows /
// ExtRowOut.  The rows are those of the whole-picture passes (PlainPass in
// operators/plain.cpp, ExtAnyPass in operators/extended.cpp), written out row by row over the same
// row cache and row loops, so that a caller can keep only the rows in reach.
#include "passes/streamed.h"

#include "passes/ext_direct.h"
#include "rows/ext_encoding.h"
#include "rows/kernels.h"

#include <algorithm>
#include <climits>
#include <cstring>

bool RowSpan(Tsize size, const int *fs, bool dilate, int *ylo, int *yhi)
{
    bool any = false;
    *ylo = *yhi = 0;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        FnPoint p;
        if (!FormPoint(size, t, dilate, true, &p))
            continue;
        *ylo = any ? std::min(*ylo, p.y) : p.y;
        *yhi = any ? std::max(*yhi, p.y) : p.y;
        any = true;
    }
    return any;
}

// ---- Plain rows ------------------------------------------------------------------------
// As in operators/plain.cpp: every output row starts at the pass's start value; the
// interior goes through the row loops, the border columns term by term over
// the span where the term has a source inside; a flat function's interior takes
// the best raw source value and adds the weight once.

namespace {

// Starts output row o of the pass p (passes/plain_terms.h: the border columns, and for
// a function that is not flat the interior too, at the start value).
void Begin(PlainChunk &ch, const PlainRows &p, uint8_t *o, int start)
{
    ch.best_max = p.dilate;
    ch.flat = p.flat;
    ch.w = p.w;
    BeginRow(ch, o, p.ir, start);
}

// The run-by-run form, when the runs cost less than the points (as in
// operators/plain.cpp); false when it does not pay or the cache cannot be had.
bool BeginCached(PlainRows &p)
{
    if (!GatherPoints(p.size, p.fs, p.dilate, true, &p.pts) || p.pts.empty())
        return false;
    bool flat = true;
    for (const FnPoint &q : p.pts)
        flat = flat && q.w == p.pts[0].w;
    long long per = flat ? FLAT_TERM_COST : WEIGHTED_TERM_COST;
    long long below = per * (long long)p.pts.n / (flat ? 1 : PLAIN_RUNS_DIVISOR);
    // A cache held within less than the whole picture's limit (a band's) may
    // be too small for the form the whole picture takes; that form, priced
    // without its rows (dry), may still go by classes of rows.
    const long long whole = WindowCacheLimit(p.size);
    const uint8_t pad = (uint8_t)(p.dilate ? 0 : 255);
    p.priced = false;
    if (!ChooseTerms<uint8_t>(p.size, p.pts, p.dilate, per, 1, below, pad, p.size.ncols, false,
                              p.wc, p.runs, p.limit)) {
        if (p.limit >= whole ||
            !ChooseTerms<uint8_t>(p.size, p.pts, p.dilate, per, 1, below, pad, p.size.ncols, false,
                                  p.wc, p.runs, whole, true))
            return false;
        p.priced = true;
    }
    if (!RunOffsets(p.wc, p.runs, &p.off))
        return false;
    long long amax = LLONG_MIN, emin = LLONG_MAX;
    for (const FnRun &q : p.runs) {
        amax = std::max(amax, (long long)q.a);
        emin = std::min(emin, (long long)q.a + q.len - 1);
    }
    p.ir = PlainInterior(p.size.ncols, amax, emin);
    p.flat = flat;
    p.w = p.pts[0].w;
    p.ylast = p.runs[p.runs.n - 1].y;
    p.next = std::max(0, p.runs[0].y);
    return true;
}

}  // namespace

void BeginPlainRows(Tsize size, PlainRows &p, const int *fs, bool dilate, long long limit)
{
    const int UC = size.ncols;
    p.size = size;
    p.limit = limit > 0 ? limit : WindowCacheLimit(size);
    p.fs = fs;
    p.dilate = dilate;
    p.classes = false;
    p.priced = false;
    p.cached = BeginCached(p);
    if (p.cached && PlainClassesPay(p)) {
        p.classes = BeginPlainClasses(p);
        p.cached = p.classes;  // (the cache is gone when the classes fail)
    }
    if (p.cached && p.priced && !p.classes)
        p.cached = false;  // (a cache priced only holds no rows)
    if (p.cached)
        return;
    long long xmin = LLONG_MAX, xmax = LLONG_MIN;
    p.flat = true;
    p.w = 0;
    int npts = 0;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        FnPoint q;
        if (!FormPoint(size, t, dilate, true, &q))
            continue;
        xmin = std::min(xmin, (long long)q.x);
        xmax = std::max(xmax, (long long)q.x);
        if (npts++ == 0)
            p.w = q.w;
        p.flat = p.flat && q.w == p.w;
    }
    p.ir = npts > 0 ? PlainInterior(UC, xmax, xmin) : Interior{0, 0, 0, UC, UC - 1};
}

void PlainRowsFrom(PlainRows &p, int r0)
{
    if (p.classes) {
        p.next = std::max(0, r0 + p.rc.ymin);
        memset(p.H.p, p.dilate ? 0 : 255, p.H.n);
    } else if (p.cached) {
        p.next = std::max(0, r0 + p.runs[0].y);
    }
}

void PlainRowOut(PlainRows &p, const Tpic *in, int r, uint8_t *o)
{
    if (p.classes) {
        PlainClassesRow(p, in, r, o);
        return;
    }
    const int UR1 = p.size.nrows - 1;
    const int start = p.dilate ? 0 : 255;
    PlainChunk ch;
    Begin(ch, p, o, start);
    if (p.cached) {
        for (int top = std::min(UR1, r + p.ylast); p.next <= top; p.next++)
            FillSlot(p.wc, in, p.next);
        size_t b, e;
        RowsInside(p.runs, UR1, r, &b, &e);
        const uint8_t *base = nullptr;
        for (size_t i = b; i < e; i++) {
            const FnRun &q = p.runs[i];
            if (i == b || q.y != p.runs[i - 1].y)
                base = p.wc.SlotBase(r + q.y);
            const uint8_t *s = base + p.off[i];  // s[c] = W[c - q.a]
            PlainBorders(p.dilate, o, s + q.a, q.a, q.len, q.w, p.ir);
            AddTerm(ch, s + p.ir.cl, q.w);
        }
    } else {
        for (const int *t = p.fs; t[0] != FNSTR_END; t += 3) {
            FnPoint q;
            if (!FormPoint(p.size, t, p.dilate, true, &q) || r + q.y < 0 || r + q.y > UR1)
                continue;
            const uint8_t *row = in->row[r + q.y];
            PlainBorders(p.dilate, o, row, q.x, 1, q.w, p.ir);
            AddTerm(ch, row + (p.ir.cl - q.x), q.w);
        }
    }
    EndRow(ch, start);
}

// ---- Extended rows ---------------------------------------------------------------------
// As in operators/extended.cpp: the cached form decodes every source row once into 16-bit
// values; functions with larger weights, or whose cache would be too large, go
// through the direct form (16- or 32-bit accumulators over chunks of columns),
// and the largest weights through the definitions.  Where rows of the function
// are equal, the cached form's terms may go by classes of equal rows instead
// (passes/streamed_classes.cpp).

namespace {

bool BeginExtCached(ExtRows &p)
{
    const long acc_cols = std::max((long)p.size.ncols, (long)ROW_STEP);
    if (!GatherPoints(p.size, p.fs, p.dilate, false, &p.pts) || !Reserve(p.acc, (size_t)acc_cols))
        return false;
    p.acc.n = p.acc.cap;
    if (p.pts.empty()) {
        p.runs.n = 0;
        return true;
    }
    const int16_t pad = (int16_t)(p.dilate ? -EXT_PAD : EXT_PAD);
    const long long whole = WindowCacheLimit(p.size);
    p.priced = false;
    if (!ChooseTerms<int16_t>(p.size, p.pts, p.dilate, 1, 0, LLONG_MAX, pad, (int)acc_cols, false,
                              p.wc, p.runs, p.limit)) {
        // As for the plain rows: priced only, for the classes.
        if (p.limit >= whole ||
            !ChooseTerms<int16_t>(p.size, p.pts, p.dilate, 1, 0, LLONG_MAX, pad, (int)acc_cols,
                                  false, p.wc, p.runs, whole, true))
            return false;
        p.priced = true;
    }
    if (!RunOffsets(p.wc, p.runs, &p.off) || !Reserve(p.src, p.runs.n) || !Reserve(p.w, p.runs.n))
        return false;
    p.ylast = p.runs[p.runs.n - 1].y;
    p.next = std::max(0, p.runs[0].y);
    return true;
}

ExtRowMode DirectMode(const int *fs)
{
    switch (AccumulatorBits(fs)) {
    case 16: return EXT_ROWS_DIRECT16;
    case 32: return EXT_ROWS_DIRECT32;
    default: return EXT_ROWS_DEFINITIONS;
    }
}

}  // namespace

void BeginExtRows(Tsize size, ExtRows &p, const int *fs, bool dilate, long long limit)
{
    p.size = size;
    p.limit = limit > 0 ? limit : WindowCacheLimit(size);
    p.fs = fs;
    p.dilate = dilate;
    p.priced = false;
    if (!BeginExtCached(p))
        p.mode = DirectMode(fs);
    else if (!ExtClassesPay(p))
        p.mode = p.priced ? DirectMode(fs) : EXT_ROWS_CACHED;
    else
        p.mode = BeginExtClasses(p) ? EXT_ROWS_CLASSES : DirectMode(fs);
}

void ExtRowsFrom(ExtRows &p, int r0)
{
    if (p.mode == EXT_ROWS_CLASSES) {
        p.next = std::max(0, r0 + p.rc.ymin);
        Fill16(p.H.p, p.H.n, (int16_t)(p.dilate ? -255 : 511));
    } else if (p.mode == EXT_ROWS_CACHED && !p.runs.empty()) {
        p.next = std::max(0, r0 + p.runs[0].y);
    }
}

void ExtRowOut(ExtRows &p, const Tpic *in, int r, uint8_t *lo, uint8_t *ba, uint8_t *hi)
{
    const Tsize size = p.size;
    switch (p.mode) {
    case EXT_ROWS_CACHED: break;
    case EXT_ROWS_CLASSES: ExtClassesRow(p, in, r, lo, ba, hi); return;
    case EXT_ROWS_DIRECT16: ExtDirectRow<int16_t>(size, in, p.fs, p.dilate, r, lo, ba, hi); return;
    case EXT_ROWS_DIRECT32: ExtDirectRow<int32_t>(size, in, p.fs, p.dilate, r, lo, ba, hi); return;
    case EXT_ROWS_DEFINITIONS:
        for (int c = 0; c < size.ncols; c++) {
            int a = p.dilate ? f_one_pixel_dil(size, c, r, in, p.fs)
                             : f_one_pixel_ero(size, c, r, in, p.fs);
            long long l = lo[c], b = 0, h = hi[c];
            ExtEncode<long long>(a, &l, &b, &h, 0, 255);
            lo[c] = (uint8_t)l;
            ba[c] = (uint8_t)b;
            hi[c] = (uint8_t)h;
        }
        return;
    }
    const int16_t start = (int16_t)(p.dilate ? -255 : 511);
    Fill16(p.acc.p, p.acc.n, start);
    if (!p.runs.empty()) {
        const int UR1 = size.nrows - 1;
        for (int top = std::min(UR1, r + p.ylast); p.next <= top; p.next++)
            FillSlot(p.wc, in, p.next);
        size_t b, e;
        RowsInside(p.runs, UR1, r, &b, &e);
        int nt = 0;
        const int16_t *base = nullptr;
        for (size_t i = b; i < e; i++) {
            if (i == b || p.runs[i].y != p.runs[i - 1].y)
                base = p.wc.SlotBase(r + p.runs[i].y);
            p.src[nt] = base + p.off[i];
            p.w[nt++] = (int16_t)p.runs[i].w;
        }
        (p.dilate ? RowMaxTerms16 : RowMinTerms16)(p.src.p, p.w.p, nt, p.acc.p, (long)p.acc.n);
    }
    RowExtEncode(p.acc.p, lo, ba, hi, size.ncols);
}
