// passes/streamed_classes.cpp - the rows of the openings by classes of equal rows
// (passes/streamed.h), extended and plain: ExtClassesPay / PlainClassesPay, which say
// whether the pass by classes pays for a pass whose cached form is laid out,
// BeginExtClasses / BeginPlainClasses, which lay it out, and ExtClassesRow /
// PlainClassesRow, which write an output row; and Fill16.
#include "passes/streamed.h"

#include "rows/byterange.h"
#include "rows/kernels.h"
#include "rows/tuning.h"

#include <algorithm>
#include <cstring>

// n elements of value v from p on: a block, then copies of what is written
// (the element loop of std::fill stays scalar at the optimization the tree
// builds with: filling 11 rows per source row by it took 40 % of a pass by
// classes that stored its class rows).
void Fill16(int16_t *p, size_t n, int16_t v)
{
    const size_t first = std::min(n, (size_t)64);
    for (size_t i = 0; i < first; i++)
        p[i] = v;
    for (size_t done = first; done < n;) {
        size_t k = std::min(done, n - done);
        memcpy(p + done, p, k * sizeof(int16_t));
        done += k;
    }
}

// The pass by classes of equal rows (as PlainStripPass in passes/plain_strips.cpp, in
// 16-bit values over the whole width): for every source row s and class k,
// H_k(s) is the one-row pass of s by the class's row; output row r is the best
// of H_class(y)(r + y) over the rows y with a source row inside.  The best of
// bests is the best of all terms, so the values are those of the cached form.
// Each H_k(s) is joined at once into the output rows s - y of its class's rows
// y, held in a ring of S pending output rows (row r in slot r mod S, at the
// start value until its first join), so that no H_k is stored: the pending
// rows are few rows of the width, well within the second-level cache.
// Taken when its work per pixel (the window rows of a source row, the terms of
// the classes and a join for each row of the function) is at most
// CLASS_TERMS_PERCENT % of the cached form's (window rows and terms).
// CLASS_TERMS_PERCENT: measured with ops_bench (OPEN8/CLOSE8 rows, one CPU):
// the spherical cap of radius 10 on 2048^2 (72 terms + 21 joins against 135
// terms, priced 108 against 150, 72 %) took 33-41 ms against 48-53 ms; the
// flat disk of radius 30 on 1024^2 (priced 103 against 125, 82 %) took 1.1 to
// 1.3 times as long by classes as by the cached form, so it keeps the latter.
enum { CLASS_TERMS_PERCENT = 75 };

// The work per pixel of the pass by classes rc: filling the window rows of its
// distinct lengths, its terms and a join for each row; false when the scratch
// cannot be had.
static bool ClassesCost(const RowClasses &rc, long long *cost)
{
    Scratch<int> lens;
    if (!Reserve(lens, rc.runs.n))
        return false;
    for (const FnRun &q : rc.runs)
        Push(lens, q.len);
    std::sort(lens.begin(), lens.end());
    lens.n = (size_t)(std::unique(lens.begin(), lens.end()) - lens.begin());
    *cost = FillCost(lens.p, lens.n) + (long long)rc.runs.n + rc.nrows;
    return true;
}

bool ExtClassesPay(ExtRows &p)
{
    RowClasses &rc = p.rc;
    if (p.runs.empty() || !PlanRowClasses(p.size, p.pts, p.dilate, &rc))
        return false;
    long long classes;
    if (!ClassesCost(rc, &classes))
        return false;
    const long long cached = FillCost(p.wc.lens.p, p.wc.lens.n) + (long long)p.runs.n;
    if (classes * 100 > cached * CLASS_TERMS_PERCENT)
        return false;
    const long long UR = p.size.nrows;
    const long long S = std::min(rc.ymax - rc.ymin + 1LL, UR);
    const long long bytes = S * (long long)p.acc.n * (long long)sizeof(int16_t);
    return bytes <= p.limit;
}

static bool ClassRows(const RowClasses &rc, Scratch<int> &ys, Scratch<size_t> &yfirst);

// Lays out the classes mode in place of the cached form's cache; false when
// the memory cannot be had (the cached form is then gone too).
bool BeginExtClasses(ExtRows &p)
{
    const RowClasses &rc = p.rc;
    const int16_t pad = (int16_t)(p.dilate ? -EXT_PAD : EXT_PAD);
    const size_t S = (size_t)std::min(rc.ymax - rc.ymin + 1, p.size.nrows);
    const size_t nclass = (size_t)rc.nclass;
    if (!PlanStrip<int16_t>(p.size, p.wc, rc.runs, p.dilate, pad, (int)p.acc.n) ||
        !RunOffsets(p.wc, rc.runs, &p.off) || !Reserve(p.src, rc.runs.n) ||
        !Reserve(p.w, rc.runs.n) || !Reserve(p.H, S * p.acc.n) || !ClassRows(rc, p.ys, p.yfirst) ||
        !Reserve(p.dst, rc.cls.n) || !Reserve(p.srcc, rc.runs.n) || !Reserve(p.dstc, rc.cls.n) ||
        !Reserve(p.ct, nclass + 1) || !Reserve(p.cd, nclass + 1))
        return false;
    p.H.n = p.H.cap;
    Fill16(p.H.p, p.H.n, (int16_t)(p.dilate ? -255 : 511));
    p.next = std::max(0, rc.ymin);
    return true;
}

// The rows of every class k, in order: ys[yfirst[k] .. yfirst[k + 1]).
static bool ClassRows(const RowClasses &rc, Scratch<int> &ys, Scratch<size_t> &yfirst)
{
    if (!Reserve(ys, rc.cls.n) || !Reserve(yfirst, (size_t)rc.nclass + 1))
        return false;
    for (int k = 0; k < rc.nclass; k++) {
        Push(yfirst, ys.n);
        for (size_t i = 0; i < rc.cls.n; i++)
            if (rc.cls[i] == k)
                Push(ys, rc.ymin + (int)i);
    }
    Push(yfirst, ys.n);
    return true;
}

// The state of a pass by classes that one source row needs: the classes'
// rows, the runs' window rows in the slot (off), the ring of S pending rows H
// of wd elements, room for the terms and output rows of every class, and the
// picture's last row ur1.
template <typename T, typename W>
struct ClassRow {
    const RowClasses &rc;
    const Scratch<int> &ys;
    const Scratch<size_t> &yfirst, &off;
    T *H;
    size_t wd;
    int S;
    const T **src, **srcc;
    W *w;
    T **dst, **dstc;
    int *ct, *cd;
    int ur1;
};

// Joins the class passes of source row s (window rows at base) into the
// pending output rows s - y from r on; weight(run) is the term's weight in
// the loop's form.  The columns go in chunks of `chunk' (the last one up to
// twice as wide), every class through a chunk before the next chunk.
template <typename T, typename W, typename Weight, typename Into>
static void JoinSourceRow(const ClassRow<T, W> &q, const T *base, int s, int r, size_t chunk,
                          Weight weight, Into into)
{
    int nt = 0, nd = 0, nk = 0;
    for (size_t k = 0; k < (size_t)q.rc.nclass; k++) {
        // Output rows s - y from r on (the rows above r have taken every
        // source row they read) and inside.
        const int d0 = nd;
        for (size_t j = q.yfirst[k]; j < q.yfirst[k + 1]; j++) {
            const int o = s - q.ys[j];
            if (o >= r && o <= q.ur1)
                q.dst[nd++] = q.H + (size_t)(o % q.S) * q.wd;
        }
        if (nd == d0)
            continue;
        q.ct[nk] = nt;
        q.cd[nk++] = d0;
        for (size_t i = q.rc.first[k]; i < q.rc.first[k + 1]; i++) {
            q.src[nt] = base + q.off[i];
            q.w[nt++] = weight(q.rc.runs[i].w);
        }
    }
    q.ct[nk] = nt;
    q.cd[nk] = nd;
    const size_t nchunk = std::max((size_t)1, q.wd / chunk);
    if (nchunk == 1) {  // one chunk: the rows as they are
        for (int k = 0; k < nk; k++)
            into(q.src + q.ct[k], q.w + q.ct[k], q.ct[k + 1] - q.ct[k], q.dst + q.cd[k],
                 q.cd[k + 1] - q.cd[k], (long)q.wd);
        return;
    }
    for (size_t c = 0; c < nchunk; c++) {
        const size_t c0 = c * chunk;
        const long n = (long)(c + 1 < nchunk ? chunk : q.wd - c0);
        for (int t = 0; t < nt; t++)
            q.srcc[t] = q.src[t] + c0;
        for (int d = 0; d < nd; d++)
            q.dstc[d] = q.dst[d] + c0;
        for (int k = 0; k < nk; k++)
            into(q.srcc + q.ct[k], q.w + q.ct[k], q.ct[k + 1] - q.ct[k], q.dstc + q.cd[k],
                 q.cd[k + 1] - q.cd[k], n);
    }
}

void ExtClassesRow(ExtRows &p, const Tpic *in, int r, uint8_t *lo, uint8_t *ba, uint8_t *hi)
{
    const RowClasses &rc = p.rc;
    const int UR1 = p.size.nrows - 1;
    const int S = std::min(rc.ymax - rc.ymin + 1, p.size.nrows);
    const size_t wd = p.acc.n;
    const ClassRow<int16_t, int16_t> q{rc,      p.ys,     p.yfirst, p.off,    p.H.p,
                                       wd,      S,        p.src.p,  p.srcc.p, p.w.p,
                                       p.dst.p, p.dstc.p, p.ct.p,   p.cd.p,   UR1};
    for (int top = std::min(UR1, r + rc.ymax); p.next <= top; p.next++) {
        FillSlot(p.wc, in, p.next);
        JoinSourceRow(
            q, p.wc.SlotBase(p.next), p.next, r, CLASS_CHUNK_COLS, [](int w) { return (int16_t)w; },
            p.dilate ? RowMaxTerms16Into : RowMinTerms16Into);
    }
    int16_t *row = p.H.p + (size_t)(r % S) * wd;
    RowExtEncode(row, lo, ba, hi, p.size.ncols);
    Fill16(row, wd, (int16_t)(p.dilate ? -255 : 511));
}

// ---- Plain rows by classes -------------------------------------------------------------
// As the extended rows above, in bytes: a dilation's terms s + w with w <= 0
// are s - |w| cut at 0, an erosion's s + w with w >= 0 are s + w cut at 255,
// so a source row padded with 0 (dilation) or 255 (erosion) adds no term that
// could win, and every term cut to 0..255 on its own gives the cut of the best.

bool PlainClassesPay(PlainRows &p)
{
    if (p.flat || p.runs.empty())
        return false;
    for (const FnPoint &q : p.pts)
        if (p.dilate ? q.w > 0 : q.w < 0)
            return false;
    RowClasses &rc = p.rc;
    if (!PlanRowClasses(p.size, p.pts, p.dilate, &rc))
        return false;
    long long classes;
    if (!ClassesCost(rc, &classes))
        return false;
    const long long cached = FillCost(p.wc.lens.p, p.wc.lens.n) +
                             WEIGHTED_TERM_COST * (long long)p.runs.n;
    if (classes * 100 > cached * CLASS_TERMS_PERCENT)
        return false;
    const long long UC = p.size.ncols, UR = p.size.nrows;
    const long long S = std::min(rc.ymax - rc.ymin + 1LL, UR);
    const long long bytes = S * std::max(UC, (long long)ROW_STEP);
    return bytes <= p.limit;
}

bool BeginPlainClasses(PlainRows &p)
{
    const RowClasses &rc = p.rc;
    const uint8_t pad = p.dilate ? 0 : 255;
    const size_t S = (size_t)std::min(rc.ymax - rc.ymin + 1, p.size.nrows);
    const size_t nclass = (size_t)rc.nclass;
    const size_t wd = (size_t)std::max(p.size.ncols, (int)ROW_STEP);
    if (!PlanStrip<uint8_t>(p.size, p.wc, rc.runs, p.dilate, pad, (int)wd) ||
        !RunOffsets(p.wc, rc.runs, &p.off) || !Reserve(p.src, rc.runs.n) ||
        !Reserve(p.srcc, rc.runs.n) || !Reserve(p.w8, rc.runs.n) || !Reserve(p.H, S * wd) ||
        !ClassRows(rc, p.ys, p.yfirst) || !Reserve(p.dst, rc.cls.n) || !Reserve(p.dstc, rc.cls.n) ||
        !Reserve(p.ct, nclass + 1) || !Reserve(p.cd, nclass + 1))
        return false;
    p.H.n = p.H.cap;
    memset(p.H.p, pad, p.H.n);
    p.next = std::max(0, rc.ymin);
    return true;
}

void PlainClassesRow(PlainRows &p, const Tpic *in, int r, uint8_t *o)
{
    const RowClasses &rc = p.rc;
    const int UC = p.size.ncols, UR1 = p.size.nrows - 1;
    const int S = std::min(rc.ymax - rc.ymin + 1, p.size.nrows);
    const size_t wd = (size_t)std::max(UC, (int)ROW_STEP);
    const ClassRow<uint8_t, uint8_t> q{rc,      p.ys,     p.yfirst, p.off,    p.H.p,
                                       wd,      S,        p.src.p,  p.srcc.p, p.w8.p,
                                       p.dst.p, p.dstc.p, p.ct.p,   p.cd.p,   UR1};
    for (int top = std::min(UR1, r + rc.ymax); p.next <= top; p.next++) {
        FillSlot(p.wc, in, p.next);
        JoinSourceRow(
            q, p.wc.SlotBase(p.next), p.next, r, CLASS_CHUNK_BYTES,
            [](int w) { return (uint8_t)std::min(w < 0 ? -w : w, 255); },
            p.dilate ? RowMaxSub8Into : RowMinAdd8Into);
    }
    uint8_t *row = p.H.p + (size_t)(r % S) * wd;
    memcpy(o, row, (size_t)UC);
    memset(row, p.dilate ? 0 : 255, wd);
}
