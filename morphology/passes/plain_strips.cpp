// passes/plain_strips.cpp - the plain pass in strips of columns through classes of
// equal rows (passes/plain_strips.h): PlanRowClasses, which groups the rows of a
// function and prices the pass, and PlainStripPass, which runs it.
//
// Rows of a function with the same points and weights (the two halves of a
// symmetric function, the rows of a rectangle) share one row pass: for every
// source row s and every class k, H_k(s) is the one-row pass of s by the
// class's row, through the window rows of s; output row r is then the best of
// H_class(y)(r + y) over the function's rows y with a source row inside, raw
// bytes with no border left.  The best of values cut to 0..255 is the cut of
// the best, so this is the definition's value.  The picture goes through in
// strips of columns so that the rows kept (classes x rows of the function x
// the strip's width) stay within STRIP_BYTES whatever the picture's size.
#include "passes/plain_strips.h"

#include "passes/plain_terms.h"
#include "passes/windowcache.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

// A row of the function: the points pts[b .. e) (sorted by column).
static bool SameRow(const Scratch<FnPoint> &pts, size_t b1, size_t e1, size_t b2, size_t e2)
{
    if (e1 - b1 != e2 - b2)
        return false;
    for (size_t i = 0; i < e1 - b1; i++)
        if (pts[b1 + i].x != pts[b2 + i].x || pts[b1 + i].w != pts[b2 + i].w)
            return false;
    return true;
}

struct RowSpan {
    unsigned long long hash;
    int y;
    size_t b, e;
};

bool PlanRowClasses(Tsize size, const Scratch<FnPoint> &pts, bool dilate, RowClasses *rc)
{
    rc->nclass = 0;
    rc->ymin = pts[0].y;
    rc->ymax = pts[pts.n - 1].y;
    const size_t nrows = (size_t)(rc->ymax - rc->ymin + 1);
    Scratch<RowSpan> rows;
    Scratch<FnPoint> one;
    Scratch<FnRun> runs1;
    if (!Reserve(rc->cls, nrows) || !Reserve(rows, nrows) || !Reserve(rc->first, nrows + 1) ||
        !Reserve(one, pts.n) || !Reserve(rc->runs, pts.n) || !Reserve(rc->flat, nrows))
        return false;
    rc->cls.n = nrows;
    std::fill(rc->cls.begin(), rc->cls.end(), -1);
    for (size_t b = 0; b < pts.n;) {
        size_t e = b;
        unsigned long long h = 1469598103934665603ULL;
        for (; e < pts.n && pts[e].y == pts[b].y; e++)
            h = (h ^ (unsigned)pts[e].x) * 1099511628211ULL ^
                (unsigned)pts[e].w * 0x9E3779B97F4A7C15ULL;
        Push(rows, RowSpan{h, pts[b].y, b, e});
        b = e;
    }
    // Rows of equal hash next to each other, in the order of their rows.
    std::sort(rows.begin(), rows.end(), [](const RowSpan &a, const RowSpan &b) {
        return a.hash != b.hash ? a.hash < b.hash : a.y < b.y;
    });
    rc->nrows = (int)rows.n;
    for (size_t i = 0; i < rows.n; i++) {
        const RowSpan &q = rows[i];
        int k = -1;
        for (size_t j = i; j-- > 0 && rows[j].hash == q.hash;)
            if (SameRow(pts, rows[j].b, rows[j].e, q.b, q.e)) {
                k = rc->cls[(size_t)(rows[j].y - rc->ymin)];
                break;
            }
        if (k < 0) {
            // A new class: the runs of its row, in row 0.
            k = rc->nclass++;
            Push(rc->first, rc->runs.n);
            one.n = 0;
            for (size_t t = q.b; t < q.e; t++)
                Push(one, FnPoint{pts[t].x, 0, pts[t].w});
            if (!MakeRuns(one, dilate, &runs1))
                return false;
            bool flat = true;
            for (const FnRun &r : runs1) {
                Push(rc->runs, r);
                flat = flat && r.w == runs1[0].w;
            }
            Push(rc->flat, (unsigned char)flat);
        }
        rc->cls[(size_t)(q.y - rc->ymin)] = k;
    }
    Push(rc->first, rc->runs.n);
    // The work per pixel: the window rows of a source row (their copy
    // included), the runs of every class, and the raw rows of an output row.
    Scratch<int> lens;
    if (!Reserve(lens, rc->runs.n))
        return false;
    for (const FnRun &q : rc->runs)
        Push(lens, q.len);
    std::sort(lens.begin(), lens.end());
    lens.n = (size_t)(std::unique(lens.begin(), lens.end()) - lens.begin());
    long long cmin = 0, amin = LLONG_MAX;
    for (const FnRun &q : rc->runs) {
        cmin = std::min(cmin, -(long long)(q.a + q.len - 1));
        amin = std::min(amin, (long long)q.a);
    }
    rc->reach = std::max(0LL, -amin) - cmin;
    const int S = std::min(rc->ymax - rc->ymin + 1, size.nrows);
    rc->ncols = std::max(StripColumns(size.ncols, (long long)S * rc->nclass, 0, CLASS_STRIP_BYTES),
                         std::min((int)CLASS_MIN_COLS, size.ncols));
    const long long fill = FillCost(lens.p, lens.n) + 1;
    rc->cost = fill + fill * rc->reach / rc->ncols + (long long)rc->nrows * FLAT_TERM_COST +
               RowCallCost((long long)(rc->runs.n + (size_t)rc->nrows), rc->ncols);
    for (int k = 0; k < rc->nclass; k++)
        rc->cost += (long long)(rc->first[k + 1] - rc->first[k]) *
                    (rc->flat[k] ? FLAT_TERM_COST : WEIGHTED_TERM_COST);
    return true;
}

// The terms of every class, made once: the window cache holds one source row
// at a time in its one slot, so they read the same window rows for every
// source row.  Class k: the adding terms add[ab .. ab + na), the subtracting
// ones sub[sb .. sb + ns), for a flat class the window rows raw[rb .. rb + nr)
// and its weight w; at span[k].  made: false when the memory cannot be had.
struct ClassSpan {
    size_t ab, na, sb, ns, rb, nr;
    bool flat;
    int w;
};

struct ClassTerms {
    bool made = false;
    Scratch<RowTerm8> add, sub;
    Scratch<const uint8_t *> raw;
    Scratch<ClassSpan> span;
};

static void ClassTermLists(const RowClasses &rc, const Scratch<size_t> &off,
                           WindowCache<uint8_t> &wc, ClassTerms *ct)
{
    const size_t nclass = (size_t)rc.nclass, nr = rc.runs.n;
    ct->made = Reserve(ct->add, nr) && Reserve(ct->sub, nr) && Reserve(ct->raw, nr) &&
               Reserve(ct->span, nclass);
    if (!ct->made)
        return;
    const uint8_t *base = wc.SlotBase(0);
    for (size_t k = 0; k < nclass; k++) {
        ClassSpan c{ct->add.n, 0, ct->sub.n,       0,
                    ct->raw.n, 0, rc.flat[k] != 0, rc.runs[rc.first[k]].w};
        for (size_t i = rc.first[k]; i < rc.first[k + 1]; i++) {
            const uint8_t *src = base + off[i];
            const int w = rc.runs[i].w;
            if (c.flat)
                Push(ct->raw, src);
            else
                Push(w >= 0 ? ct->add : ct->sub, WeightedTerm(src, w));
        }
        c.na = ct->add.n - c.ab;
        c.ns = ct->sub.n - c.sb;
        c.nr = ct->raw.n - c.rb;
        Push(ct->span, c);
    }
}

// The class rows of a source row into rows[k * stride ..] (n columns each),
// when every class's interior is the whole strip: as BeginRow, AddTerm and
// EndRow would make them, from the lists of ct.
static void ClassRowsFromLists(const ClassTerms &ct, uint8_t *rows, size_t stride, int n,
                               bool dilate)
{
    for (size_t k = 0; k < ct.span.n; k++) {
        const ClassSpan &c = ct.span[k];
        uint8_t *o = rows + k * stride;
        if (c.flat) {
            FlatTermsRow(dilate, ct.raw.p + c.rb, c.nr, o, n, c.w, ROW_CACHED);
        } else {
            memset(o, dilate ? 0 : 255, (size_t)n);
            (dilate ? RowMaxWeighted8 : RowMinWeighted8)(ct.add.p + c.ab, (int)c.na,
                                                         ct.sub.p + c.sb, (int)c.ns, o, n);
        }
    }
}

StripPass::~StripPass()
{
    delete ct;
}

bool BeginStripPass(Tsize size, const RowClasses &rc, bool dilate, StripPass *sp)
{
    const int UC = size.ncols, UR = size.nrows;
    if (UC < ROW_STEP)
        return false;
    const int S = std::min(rc.ymax - rc.ymin + 1, UR);  // source rows kept
    const int nmax0 = rc.ncols;
    if ((long long)S * rc.nclass * nmax0 > STRIP_MAX_BYTES)
        return false;
    sp->rc = &rc;
    sp->size = size;
    sp->dilate = dilate;
    sp->S = S;
    sp->nstrips = (UC + nmax0 - 1) / nmax0;
    sp->nmax = (UC + sp->nstrips - 1) / sp->nstrips;  // the widest of equal strips
    const int nmax = sp->nmax;
    const size_t nclass = (size_t)rc.nclass;
    if (!PlanStrip<uint8_t>(size, sp->wc, rc.runs, dilate, (uint8_t)(dilate ? 0 : 255), nmax) ||
        !RunOffsets(sp->wc, rc.runs, &sp->off) ||
        !Reserve(sp->H, (size_t)S * nclass * (size_t)nmax) || !Reserve(sp->irs, nclass) ||
        !Reserve(sp->raw, rc.cls.n) || !Reserve(sp->amax, nclass) || !Reserve(sp->emin, nclass))
        return false;
    for (size_t k = 0; k < nclass; k++) {
        long long a = LLONG_MIN, e = LLONG_MAX;
        for (size_t i = rc.first[k]; i < rc.first[k + 1]; i++) {
            a = std::max(a, (long long)rc.runs[i].a);
            e = std::min(e, (long long)rc.runs[i].a + rc.runs[i].len - 1);
        }
        Push(sp->amax, a);
        Push(sp->emin, e);
    }
    sp->irs.n = nclass;
    sp->ct = new (std::nothrow) ClassTerms;
    if (!sp->ct)
        return false;
    ClassTermLists(rc, sp->off, sp->wc, sp->ct);
    sp->ahead = PlainReadsAhead(size);
    return true;
}

void StripPassRows(StripPass &sp, const Tpic *in, int r0, int r1, unsigned char *const *orow)
{
    const RowClasses &rc = *sp.rc;
    const int UC = sp.size.ncols, UR1 = sp.size.nrows - 1;
    const int S = sp.S, nstrips = sp.nstrips, nmax = sp.nmax;
    const bool dilate = sp.dilate, ahead = sp.ahead;
    const int start = dilate ? 0 : 255;
    const size_t nclass = (size_t)rc.nclass;
    WindowCache<uint8_t> &wc = sp.wc;
    const ClassTerms &ct = *sp.ct;
    Scratch<uint8_t> &H = sp.H;
    Scratch<Interior> &irs = sp.irs;
    Scratch<const uint8_t *> &raw = sp.raw;
    PlainChunk ch;
    ch.best_max = dilate;
    for (int c0 = 0, si = 0; si < nstrips; si++) {
        const int n = UC / nstrips + (si < UC % nstrips ? 1 : 0);
        wc.scol = wc.cmin + c0;
        bool whole = true;  // every class's interior the whole strip
        for (size_t k = 0; k < nclass; k++) {
            irs[k] = PlainInterior(UC - 1, sp.amax[k], sp.emin[k], c0, n);
            whole = whole && irs[k].cl == 0 && irs[k].ni == n;
        }
        int next = std::max(0, r0 + rc.ymin);  // next source row to fill
        for (int r = r0; r < r1; r++) {
            for (int top = std::min(UR1, r + rc.ymax); next <= top; next++) {
                FillSlot(wc, in, next);
                if (ahead)
                    PrefetchSource(wc, in, next + PREFETCH_ROWS);
                if (whole && ct.made) {
                    ClassRowsFromLists(ct, H.p + (size_t)(next % S) * nclass * nmax, (size_t)nmax,
                                       n, dilate);
                    continue;
                }
                const uint8_t *base = wc.SlotBase(next);
                for (size_t k = 0; k < nclass; k++) {
                    uint8_t *o = H.p + ((size_t)(next % S) * nclass + k) * (size_t)nmax;
                    const Interior ir = irs[k];
                    ch.flat = rc.flat[k] != 0;
                    ch.w = rc.runs[rc.first[k]].w;
                    BeginRow(ch, o, ir, start);
                    for (size_t i = rc.first[k]; i < rc.first[k + 1]; i++) {
                        const FnRun &q = rc.runs[i];
                        const uint8_t *p = base + sp.off[i];  // p[c] = W[c - q.a]
                        PlainBorders(dilate, o, p + q.a, q.a, q.len, q.w, ir);
                        AddTerm(ch, p + ir.cl, q.w);
                    }
                    EndRow(ch, start);
                }
            }
            // The output row: the best of the rows' passes, raw.
            raw.n = 0;
            for (int y = std::max(rc.ymin, -r); y <= std::min(rc.ymax, UR1 - r); y++) {
                int k = rc.cls[(size_t)(y - rc.ymin)];
                if (k >= 0)
                    Push(raw, (const uint8_t *)H.p +
                                  ((size_t)((r + y) % S) * nclass + (size_t)k) * (size_t)nmax);
            }
            uint8_t *o = orow[r - r0] + c0;
            if (ahead && r + PREFETCH_ROWS < r1)
                PrefetchBytes(orow[r + PREFETCH_ROWS - r0] + c0, n);
            if (raw.n == 0)
                memset(o, start, (size_t)n);
            for (size_t t = 0; t < raw.n; t += TERM_CHUNK) {
                int nt = (int)std::min(raw.n - t, (size_t)TERM_CHUNK);
                (dilate ? RowMaxTerms8 : RowMinTerms8)(raw.p + t, nt, o, n,
                                                       t == 0 ? ROW_TERMS_ONLY : ROW_JOIN_ACC,
                                                       ROW_AS_IS, 0, ROW_CACHED);
            }
        }
        c0 += n;
    }
}

bool PlainStripPass(Tsize size, const Tpic *in, Tpic *out, const RowClasses &rc, bool dilate)
{
    StripPass sp;
    if (!BeginStripPass(size, rc, dilate, &sp))
        return false;
    StripPassRows(sp, in, 0, size.nrows, out->row);
    return true;
}
