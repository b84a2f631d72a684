// operators/extended.cpp - extended-range dilation and erosion: the
// single-pixel definitions f_one_pixel_dil and f_one_pixel_ero, then the
// whole-picture passes f_dilation_c and f_erosion_c (and ExtAnyPass, which the
// openings share): the cached pass in 16-bit rows, the direct pass in 16- or
// 32-bit accumulators for larger weights, the definitions for the largest.
#include "morphology.h"

#include "operators/whole_picture.h"
#include "passes/ext_direct.h"
#include "passes/fnform.h"
#include "passes/streamed.h"
#include "passes/windowcache.h"
#include "rows/ext_encoding.h"
#include "rows/kernels.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <vector>

// ---- The definitions ---------------------------------------------------------------------

int f_one_pixel_dil(Tsize size, int c, int r, const Tpic *in, const int *fs)
{
    long long A = -255;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        long long sr = (long long)r + t[1];
        long long sc = (long long)c - t[0];
        if (!Inside(size, sr, sc))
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

int f_one_pixel_ero(Tsize size, int c, int r, const Tpic *in, const int *fs)
{
    long long A = 511;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        long long sr = (long long)r - t[1];
        long long sc = (long long)c + t[0];
        if (!Inside(size, sr, sc))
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

// ---- The passes ----------------------------------------------------------------------------
// The main pass decodes every source row once into 16-bit values, padded with a
// value that never wins, and takes the best of the terms (runs or single
// points) over whole rows.  Functions with larger weights, or whose cache would
// be too large, go through the direct pass below: the running value of a chunk
// of output columns in an accumulator row of type T, int16_t when every weight
// lies within ACC16_WEIGHT, int32_t when every weight lies within 2^30; other
// functions go pixel by pixel through the definitions.

static bool ExtCachedPass(Tsize size, const Tpic *in, Tpic *out, const int *fs, bool dilate)
{
    const int UC = size.ncols, UR1 = size.nrows - 1;
    Scratch<FnPoint> pts;
    Scratch<FnRun> runs;
    Scratch<int16_t> acc;
    const long acc_cols = std::max((long)UC, (long)ROW_STEP);  // columns the term loop works out
    if (!GatherPoints(size, fs, dilate, false, &pts) || !Reserve(acc, (size_t)acc_cols))
        return false;
    const int16_t start = (int16_t)(dilate ? -255 : 511);
    acc.n = acc.cap;
    if (pts.empty()) {
        std::fill(acc.begin(), acc.end(), start);
        for (int r = 0; r <= UR1; r++)
            RowExtEncode(acc.p, out[XLOW].row[r], out[XBASE].row[r], out[XHIGH].row[r], UC);
        return true;
    }
    const int16_t pad = (int16_t)(dilate ? -EXT_PAD : EXT_PAD);
    WindowCache<int16_t> wc;
    Scratch<size_t> off;
    Scratch<const int16_t *> src;
    Scratch<int16_t> w;
    if (!ChooseTerms<int16_t>(size, pts, dilate, 1, 0, LLONG_MAX, pad, (int)acc_cols, false, wc,
                              runs) ||
        !RunOffsets(wc, runs, &off) || !Reserve(src, runs.n) || !Reserve(w, runs.n))
        return false;
    const int ylast = runs[runs.n - 1].y;
    int next = std::max(0, runs[0].y);  // next source row to fill
    for (int r = 0; r <= UR1; r++) {
        for (int top = std::min(UR1, r + ylast); next <= top; next++)
            FillSlot(wc, in, next);
        size_t b, e;
        RowsInside(runs, UR1, r, &b, &e);
        int nt = 0;
        const int16_t *base = nullptr;
        for (size_t i = b; i < e; i++) {
            if (i == b || runs[i].y != runs[i - 1].y)
                base = wc.SlotBase(r + runs[i].y);
            src[nt] = base + off[i];
            w[nt++] = (int16_t)runs[i].w;
        }
        std::fill(acc.begin(), acc.end(), start);
        (dilate ? RowMaxTerms16 : RowMinTerms16)(src.p, w.p, nt, acc.p, acc_cols);
        RowExtEncode(acc.p, out[XLOW].row[r], out[XBASE].row[r], out[XHIGH].row[r], UC);
    }
    return true;
}

// ---- The direct extended pass ----------------------------------------------------------

// One extended pass at size: dilate (true) or erode (false) in into out.
template <typename T>
static void ExtPass(Tsize size, const Tpic *in, Tpic *out, const int *fs, bool dilate)
{
    for (int r = 0; r < size.nrows; r++)
        ExtDirectRow<T>(size, in, fs, dilate, r, out[XLOW].row[r], out[XBASE].row[r],
                        out[XHIGH].row[r]);
}

void ExtAnyPass(Tsize size, const Tpic *in, Tpic *out, const int *fs, bool dilate)
{
    if (size.ncols <= 0 || size.nrows <= 0 || ExtCachedPass(size, in, out, fs, dilate))
        return;
    switch (AccumulatorBits(fs)) {
    case 16: ExtPass<int16_t>(size, in, out, fs, dilate); break;
    case 32: ExtPass<int32_t>(size, in, out, fs, dilate); break;
    default:
        for (int r = 0; r < size.nrows; r++)
            for (int c = 0; c < size.ncols; c++)
                WriteExt(out, r, c,
                         dilate ? f_one_pixel_dil(size, c, r, in, fs)
                                : f_one_pixel_ero(size, c, r, in, fs));
        break;
    }
}

// The pass on several threads: each worker's rows one at a time (ExtRows of
// passes/streamed.h, the same forms and values as ExtAnyPass), taken again
// from the first row of every band; the caches of all the workers together
// within the one-thread limit (a quarter of a byte per pixel), each at least
// CACHE_MIN_BYTES.
static int ExtPassThreads(Tsize size, const Tpic *in, Tpic *out, const int *pts, bool dilate,
                          const Tthreads &th, int workers)
{
    const int32_t rows = BandRows(size, workers, FnHeight(pts));
    const long long limit = BandCacheLimit(
        std::max((long long)CACHE_MIN_BYTES, WindowCacheLimit(size) / workers));
    std::vector<ExtRows *> passes;
    bool ok = true;
    try {
        passes.assign((size_t)workers, nullptr);
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    for (size_t w = 0; ok && w < passes.size(); w++) {
        passes[w] = new (std::nothrow) ExtRows;
        ok = passes[w] != nullptr;
        if (ok)
            BeginExtRows(size, *passes[w], pts, dilate, limit);
    }
    int rc = 0;
    if (ok)
        rc = ForBands(th, workers, size.nrows, rows, [&](int32_t r0, int32_t r1, int w) {
            ExtRows &p = *passes[(size_t)w];
            ExtRowsFrom(p, r0);
            for (int32_t r = r0; r < r1; r++)
                ExtRowOut(p, in, r, out[XLOW].row[r], out[XBASE].row[r], out[XHIGH].row[r]);
        });
    else
        ExtAnyPass(size, in, out, pts, dilate);
    for (ExtRows *p : passes)
        delete p;
    return rc;
}

static int ExtEntry(Tsize size, const Tpic *in, Tpic *out, const int *fs, bool dilate,
                    const Tthreads &th)
{
    if (Stopped(th))
        return PIC_STOPPED;
    std::vector<int> keep;
    if (size.ncols <= 0 || size.nrows <= 0)
        return 0;
    const int *pts = Decisive(size, fs, keep);
    const int workers = BandWorkers(th, size);
    if (BandsAlone(th, size, workers)) {
        ExtAnyPass(size, in, out, pts, dilate);
        return 0;
    }
    return ExtPassThreads(size, in, out, pts, dilate, th, workers);
}

int f_dilation_c(Tsize size, const Tpic *in, Tpic *out, const int *fs, const Tthreads &th)
{
    return ExtEntry(size, in, out, fs, true, th);
}

int f_erosion_c(Tsize size, const Tpic *in, Tpic *out, const int *fs, const Tthreads &th)
{
    return ExtEntry(size, in, out, fs, false, th);
}
