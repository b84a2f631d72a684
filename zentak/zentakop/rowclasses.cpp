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
// builds with, and took a third of the pass's time).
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
// Taken when it reads at most CLASS_TERMS_PERCENT % of the rows per pixel that
// the cached form's terms read, and its rows (S x classes x the width) stay
// within the cache's limit.
// CLASS_TERMS_PERCENT: the rows H_k cost an extra store and load each; the
// spherical cap of radius 10 (135 terms, 70 + 21 by classes) on 2048^2 ran
// in ?? ms against ?? ms (ops_bench OPEN8/CLOSE8_disk21nf_2048).
enum { CLASS_TERMS_PERCENT = 80 };

bool ExtClassesPay(ExtRows &p)
{
    RowClasses &rc = p.rc;
    if (p.runs.empty() || !PlanRowClasses(p.pts, p.dilate, &rc))
        return false;
    if (((long long)rc.runs.n + rc.nrows) * 100 > (long long)p.runs.n * CLASS_TERMS_PERCENT)
        return false;
    const long long S = std::min(rc.ymax - rc.ymin + 1, UR);
    const long long bytes = S * rc.nclass * (long long)p.acc.n * (long long)sizeof(int16_t);
    return bytes <=
           std::max((long long)UC * UR / CACHE_PIXELS_PER_BYTE, (long long)CACHE_MIN_BYTES);
}

// Lays out the classes mode in place of the cached form's cache; false when
// the memory cannot be had (the cached form is then gone too).
bool BeginExtClasses(ExtRows &p)
{
    const RowClasses &rc = p.rc;
    const size_t S = (size_t)std::min(rc.ymax - rc.ymin + 1, UR);
    const int16_t pad = (int16_t)(p.dilate ? -EXT_PAD : EXT_PAD);
    const size_t nsrc = std::max(rc.runs.n, rc.cls.n);
    if (!PlanStrip<int16_t>(p.wc, rc.runs, p.dilate, pad, (int)p.acc.n) ||
        !RunOffsets(p.wc, rc.runs, &p.off) || !Reserve(p.src, nsrc) || !Reserve(p.w, nsrc) ||
        !Reserve(p.H, S * (size_t)rc.nclass * p.acc.n))
        return false;
    p.H.n = p.H.cap;
    p.next = std::max(0, rc.ymin);
    return true;
}

// Output row r of the classes mode into acc (already at the start value).
void ExtClassesRow(ExtRows &p, const Tpic *in, int r)
{
    const RowClasses &rc = p.rc;
    const int S = std::min(rc.ymax - rc.ymin + 1, UR);
    const size_t nclass = (size_t)rc.nclass, wd = p.acc.n;
    for (int top = std::min(UR1, r + rc.ymax); p.next <= top; p.next++) {
        FillSlot(p.wc, in, p.next);
        const int16_t *base = p.wc.SlotBase(p.next);
        for (size_t k = 0; k < nclass; k++) {
            int16_t *h = p.H.p + ((size_t)(p.next % S) * nclass + k) * wd;
            int nt = 0;
            for (size_t i = rc.first[k]; i < rc.first[k + 1]; i++) {
                p.src[nt] = base + p.off[i];
                p.w[nt++] = (int16_t)rc.runs[i].w;
            }
            (p.dilate ? RowMaxTerms16Set : RowMinTerms16Set)(p.src.p, p.w.p, nt, h, (long)wd);
        }
    }
    int nt = 0;
    for (int y = std::max(rc.ymin, -r); y <= std::min(rc.ymax, UR1 - r); y++) {
        int k = rc.cls[(size_t)(y - rc.ymin)];
        if (k >= 0) {
            p.src[nt] = p.H.p + ((size_t)((r + y) % S) * nclass + (size_t)k) * wd;
            p.w[nt++] = 0;
        }
    }
    if (nt > 0)
        (p.dilate ? RowMaxTerms16 : RowMinTerms16)(p.src.p, p.w.p, nt, p.acc.p, (long)wd);
}
