// rowclasses.cpp - the extended rows of zentak's openings by classes of equal
// rows (rowpass.h): ExtClassesPay, which says whether the pass by classes pays
// for a pass whose cached form is laid out, BeginExtClasses, which lays it out,
// and ExtClassesRow, which writes an output row; and Fill16.
#include "rowpass.h"

#include "rowkernels.h"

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

// The pass by classes of equal rows (as PlainStripPass in plainstrips.cpp, in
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

bool ExtClassesPay(ExtRows &p)
{
    RowClasses &rc = p.rc;
    if (p.runs.empty() || !PlanRowClasses(p.pts, p.dilate, &rc))
        return false;
    Scratch<int> lens;
    if (!Reserve(lens, rc.runs.n))
        return false;
    for (const FnRun &q : rc.runs)
        Push(lens, q.len);
    std::sort(lens.begin(), lens.end());
    lens.n = (size_t)(std::unique(lens.begin(), lens.end()) - lens.begin());
    const long long classes = FillCost(lens.p, lens.n) + (long long)rc.runs.n + rc.nrows;
    const long long cached = FillCost(p.wc.lens.p, p.wc.lens.n) + (long long)p.runs.n;
    if (classes * 100 > cached * CLASS_TERMS_PERCENT)
        return false;
    const long long S = std::min(rc.ymax - rc.ymin + 1, UR);
    const long long bytes = S * (long long)p.acc.n * (long long)sizeof(int16_t);
    return bytes <=
           std::max((long long)UC * UR / CACHE_PIXELS_PER_BYTE, (long long)CACHE_MIN_BYTES);
}

// Lays out the classes mode in place of the cached form's cache; false when
// the memory cannot be had (the cached form is then gone too).
bool BeginExtClasses(ExtRows &p)
{
    const RowClasses &rc = p.rc;
    const int16_t pad = (int16_t)(p.dilate ? -EXT_PAD : EXT_PAD);
    const size_t S = (size_t)std::min(rc.ymax - rc.ymin + 1, UR), nclass = (size_t)rc.nclass;
    if (!PlanStrip<int16_t>(p.wc, rc.runs, p.dilate, pad, (int)p.acc.n) ||
        !RunOffsets(p.wc, rc.runs, &p.off) || !Reserve(p.src, rc.runs.n) ||
        !Reserve(p.w, rc.runs.n) || !Reserve(p.H, S * p.acc.n) || !Reserve(p.ys, rc.cls.n) ||
        !Reserve(p.yfirst, nclass + 1) || !Reserve(p.dst, rc.cls.n))
        return false;
    p.H.n = p.H.cap;
    Fill16(p.H.p, p.H.n, (int16_t)(p.dilate ? -255 : 511));
    for (size_t k = 0; k < nclass; k++) {  // the rows of every class, in order
        Push(p.yfirst, p.ys.n);
        for (size_t i = 0; i < rc.cls.n; i++)
            if (rc.cls[i] == (int)k)
                Push(p.ys, rc.ymin + (int)i);
    }
    Push(p.yfirst, p.ys.n);
    p.next = std::max(0, rc.ymin);
    return true;
}

void ExtClassesRow(ExtRows &p, const Tpic *in, int r, uint8_t *lo, uint8_t *ba, uint8_t *hi)
{
    const RowClasses &rc = p.rc;
    const int S = std::min(rc.ymax - rc.ymin + 1, UR);
    const size_t nclass = (size_t)rc.nclass, wd = p.acc.n;
    for (int top = std::min(UR1, r + rc.ymax); p.next <= top; p.next++) {
        const int s = p.next;
        FillSlot(p.wc, in, s);
        const int16_t *base = p.wc.SlotBase(s);
        for (size_t k = 0; k < nclass; k++) {
            // Output rows s - y from r on (the rows above r have taken every
            // source row they read) and inside.
            int nd = 0;
            for (size_t j = p.yfirst[k]; j < p.yfirst[k + 1]; j++) {
                const int o = s - p.ys[j];
                if (o >= r && o <= UR1)
                    p.dst[nd++] = p.H.p + (size_t)(o % S) * wd;
            }
            if (nd == 0)
                continue;
            int nt = 0;
            for (size_t i = rc.first[k]; i < rc.first[k + 1]; i++) {
                p.src[nt] = base + p.off[i];
                p.w[nt++] = (int16_t)rc.runs[i].w;
            }
            (p.dilate ? RowMaxTerms16Into : RowMinTerms16Into)(p.src.p, p.w.p, nt, p.dst.p, nd,
                                                               (long)wd);
        }
    }
    int16_t *row = p.H.p + (size_t)(r % S) * wd;
    RowExtEncode(row, lo, ba, hi, UC);
    Fill16(row, wd, (int16_t)(p.dilate ? -255 : 511));
}
