// passes/windowcache.cpp - the cache of window rows of the row passes
// (passes/windowcache.h): ChooseTerms with the cost of each form and the
// layout of the cache (PlanCache), FillSlot with its window steps, and
// RunOffsets, built for the two element types of the passes, uint8_t and
// int16_t; PlainReadsAhead and the tests' setting of it.
#include "passes/windowcache.h"

#include "rows/kernels.h"

#include <atomic>
#include <climits>
#include <cstring>

// Bytes that a cache may hold at size: a quarter of a byte per pixel, at
// least 1 MiB.
long long WindowCacheLimit(Tsize size)
{
    long long part = (long long)size.ncols * size.nrows / CACHE_PIXELS_PER_BYTE;
    return part > (long long)CACHE_MIN_BYTES ? part : (long long)CACHE_MIN_BYTES;
}

enum CachePlan { CACHE_PLANNED, CACHE_TOO_LARGE, CACHE_NO_MEMORY };

// Lays the cache out for the runs (sorted by row) over a picture of size (its
// rows and columns, kept in wc.size) and reserves its rows; acc_cols
// is the number of output columns that the term loops read (rounded up), ncols
// the output columns (of the picture or of a strip), limit the bytes it may hold.
// With ncols 0, the strips are as wide as STRIP_BYTES allows (acc_cols and
// ncols both that width).
template <typename T>
static CachePlan PlanCache(Tsize size, WindowCache<T> &wc, const Scratch<FnRun> &runs,
                           bool best_max, T pad, int acc_cols, int ncols, long long limit,
                           bool dry = false)
{
    const int UR = size.nrows;
    wc.size = size;
    wc.best_max = best_max;
    wc.pad = pad;
    if (!Reserve(wc.lens, runs.n))
        return CACHE_NO_MEMORY;
    long long cmin = 0, amin = LLONG_MAX;
    int ymin = runs[0].y, ymax = runs[runs.n - 1].y;
    for (const FnRun &q : runs) {
        Push(wc.lens, q.len);
        cmin = std::min(cmin, -(long long)(q.a + q.len - 1));
        amin = std::min(amin, (long long)q.a);
    }
    std::sort(wc.lens.begin(), wc.lens.end());
    wc.lens.n = (size_t)(std::unique(wc.lens.begin(), wc.lens.end()) - wc.lens.begin());
    wc.S = std::min(ymax - ymin + 1, UR);
    wc.m = (int)wc.lens.n;
    wc.K = wc.lens[wc.lens.n - 1] > DIRECT_LEN ? Log2Floor(wc.lens[wc.lens.n - 1]) : 0;
    if (ncols == 0) {
        // A row of the cache holds the strip and the columns the terms reach
        // beyond it.
        ncols = acc_cols = StripColumns(size.ncols, (long long)wc.S * wc.m + wc.K + 1,
                                        std::max(0LL, -amin) - cmin, STRIP_BYTES);
    }
    long long cmax = std::max((long long)ncols - 1, acc_cols - 1 - amin);
    long long wd = (cmax - cmin + 1 + 15) / 16 * 16;
    long long bytes = ((long long)wc.S * wc.m + wc.K + 1) * wd * (long long)sizeof(T);
    if (bytes > limit)
        return CACHE_TOO_LARGE;
    wc.Wd = (int)wd;
    wc.cmin = (int)cmin;
    wc.cmax = (int)cmax;
    wc.scol = (int)cmin;
    wc.ncols = ncols;
    if (dry)
        return CACHE_PLANNED;
    if (!Reserve(wc.mem, (size_t)wc.S * wc.m * wd) || !Reserve(wc.lev, (size_t)(wc.K + 1) * wd) ||
        !Reserve(wc.slot, (size_t)UR))
        return CACHE_NO_MEMORY;
    wc.mem.n = wc.mem.cap;
    wc.lev.n = wc.lev.cap;
    std::fill(wc.mem.begin(), wc.mem.end(), pad);
    std::fill(wc.lev.begin(), wc.lev.end(), pad);
    wc.slot.n = (size_t)UR;
    for (int sr = 0; sr < UR; sr++)
        wc.slot[sr] = sr % wc.S;
    return CACHE_PLANNED;
}

// ---- Filling a slot ----------------------------------------------------------------------

static inline void Pair(bool best_max, const uint8_t *a, const uint8_t *b, uint8_t *d, long n)
{
    (best_max ? RowMaxPair8 : RowMinPair8)(a, b, d, n);
}

static inline void Pair(bool best_max, const int16_t *a, const int16_t *b, int16_t *d, long n)
{
    (best_max ? RowMaxPair16 : RowMinPair16)(a, b, d, n);
}

static inline void Window(bool best_max, const uint8_t *src, uint8_t *dst, long n, int L)
{
    (best_max ? RowMaxWindow8 : RowMinWindow8)(src, dst, n, L);
}

static inline void Window(bool best_max, const int16_t *src, int16_t *dst, long n, int L)
{
    (best_max ? RowMaxWindow16 : RowMinWindow16)(src, dst, n, L);
}

// Columns c .. c + n - 1 of source row sr in the cache's element type: plain
// bytes, or the decoded values of the three planes.
static inline void LoadSource(uint8_t *dst, const Tpic *in, int sr, int c, int n)
{
    memcpy(dst, in->row[sr] + c, (size_t)n);
}

static inline void LoadSource(int16_t *dst, const Tpic *in, int sr, int c, int n)
{
    RowExtDecode(in[XLOW].row[sr] + c, in[XBASE].row[sr] + c, in[XHIGH].row[sr] + c, dst, n);
}

// dst[j] = best of src[j - L + 1 .. j] over the row, 2 <= L <= DIRECT_LEN; the
// first L - 1 elements, whose windows reach before the row, are copied.
template <typename T>
static inline void WindowStep(bool best_max, T *dst, const T *src, int L, int n)
{
    int h = std::min(L - 1, n);
    memcpy(dst, src, (size_t)h * sizeof(T));
    Window(best_max, src + h, dst + h, n - h, L);
}

// The window row W_L (element b: the window ending at column cmin + b) of the
// source row src, padded with pad, straight from the source: the columns whose
// windows lie inside through the vector loop, the few others one by one.
static void DirectWindows(bool best_max, uint8_t *dst, const uint8_t *src, int L, int cmin,
                          int cmax, uint8_t pad, int UC1)
{
    const int jlo = L - 1, jhi = UC1;  // windows inside the row (UC1: its last column)
    for (int j = cmin; j <= cmax; j++) {
        uint8_t *d = dst + (j - cmin);
        if (j >= jlo && j <= jhi) {
            int e = std::min(jhi, cmax);
            Window(best_max, src + j, d, e - j + 1, L);
            j = e;
        } else if (j < 0 || j - L + 1 > UC1) {
            *d = pad;
        } else {
            uint8_t v = pad;
            for (int k = std::max(0, j - L + 1); k <= std::min(j, UC1); k++)
                v = best_max ? std::max(v, src[k]) : std::min(v, src[k]);
            *d = v;
        }
    }
}

// dst[j] = best(src[j], src[j - sh]) over the row, sh >= 1; the first sh
// elements, whose windows reach before the row, are copied (no run reads them).
template <typename T>
static void ShiftStep(bool best_max, T *dst, const T *src, int sh, int n)
{
    sh = std::min(sh, n);
    memcpy(dst, src, (size_t)sh * sizeof(T));
    Pair(best_max, src + sh, src, dst + sh, n - sh);
}

// Short windows (up to DIRECT_LEN) are taken straight from the padded row,
// longer ones through the levels; a level that is itself a window row of the
// function is built in its slot row.
template <typename T>
void FillSlot(WindowCache<T> &wc, const Tpic *in, int sr)
{
    const int Wd = wc.Wd;
    const bool has1 = wc.lens[0] == 1;
    if (sizeof(T) == 1 && !has1 && wc.K == 0) {
        // Plain rows with short windows only: no padded copy is needed.
        for (int li = 0; li < wc.m; li++)
            DirectWindows(wc.best_max, (uint8_t *)wc.Slot(sr, li), in->row[sr], wc.lens[li],
                          wc.scol, wc.scol + (wc.cmax - wc.cmin), (uint8_t)wc.pad,
                          wc.size.ncols - 1);
        return;
    }
    T *t0 = has1 ? wc.Slot(sr, 0) : wc.lev.p;
    // Padding before and after the row's own columns: elements b0 .. b1 - 1
    // hold source columns scol + b0 .. scol + b1 - 1.
    long long b0 = std::min(std::max(0LL, -(long long)wc.scol), (long long)Wd);
    long long b1 = std::max(b0, std::min((long long)Wd, (long long)wc.size.ncols - wc.scol));
    std::fill(t0, t0 + b0, wc.pad);
    if (b1 > b0)
        LoadSource(t0 + b0, in, sr, (int)(wc.scol + b0), (int)(b1 - b0));
    std::fill(t0 + b1, t0 + Wd, wc.pad);
    const T *lv[32];
    lv[0] = t0;
    for (int k = 1; k <= wc.K; k++) {
        int li = wc.LenIndex(1 << k);
        T *d = li < wc.m && wc.lens[li] == (1 << k) ? wc.Slot(sr, li) : wc.lev.p + (size_t)k * Wd;
        ShiftStep(wc.best_max, d, lv[k - 1], 1 << (k - 1), Wd);
        lv[k] = d;
    }
    for (int li = has1 ? 1 : 0; li < wc.m; li++) {
        int L = wc.lens[li];
        if (wc.K > 0 && (L & (L - 1)) == 0)
            continue;  // a level, built above
        T *d = wc.Slot(sr, li);
        if (L <= DIRECT_LEN) {
            WindowStep(wc.best_max, d, t0, L, Wd);
        } else {
            int k = Log2Floor(L);
            ShiftStep(wc.best_max, d, lv[k], L - (1 << k), Wd);
        }
    }
}

// ---- The choice of terms ---------------------------------------------------------------

template <typename T>
bool ChooseTerms(Tsize size, const Scratch<FnPoint> &pts, bool dilate, long long per,
                 long long copy, long long below, T pad, int acc_cols, bool strips,
                 WindowCache<T> &wc, Scratch<FnRun> &terms, long long limit, bool dry)
{
    Scratch<FnRun> forms[3];
    Scratch<int> lens;
    if (!MakeRuns(pts, dilate, &forms[0]) || !PowerOfTwoRuns(forms[0], &forms[1]) ||
        !Reserve(forms[2], pts.n) || !Reserve(lens, std::max(forms[1].n, forms[2].cap)))
        return false;
    for (const FnPoint &p : pts)
        Push(forms[2], FnRun{p.y, p.x, 1, p.w});
    long long cost[3];
    for (int f = 0; f < 3; f++) {
        lens.n = 0;
        for (const FnRun &q : forms[f])
            Push(lens, q.len);
        if (!std::is_sorted(lens.begin(), lens.end()))
            std::sort(lens.begin(), lens.end());
        lens.n = (size_t)(std::unique(lens.begin(), lens.end()) - lens.begin());
        bool direct = lens[0] > 1 && lens[lens.n - 1] <= DIRECT_LEN;
        long long fill = FillCost(lens.p, lens.n) + (direct ? 0 : copy);
        cost[f] = per * (long long)forms[f].n + fill;
        if (strips) {
            // The strips this form's cache allows: the margins of the window
            // rows, the calls of every term per row of a strip, and the window
            // rows built through the padded copy of the source row.
            long long cmin = 0, amin = LLONG_MAX;
            for (const FnRun &q : forms[f]) {
                cmin = std::min(cmin, -(long long)(q.a + q.len - 1));
                amin = std::min(amin, (long long)q.a);
            }
            long long S = std::min(forms[f][forms[f].n - 1].y - forms[f][0].y + 1, size.nrows);
            int K = lens[lens.n - 1] > DIRECT_LEN ? Log2Floor(lens[lens.n - 1]) : 0;
            long long reach = std::max(0LL, -amin) - cmin;
            long long rows = S * (long long)lens.n + K + 1;
            int n = StripColumns(size.ncols, rows, reach, STRIP_BYTES);
            // (A slot of single points is only the padded copy.)
            if (!direct && !(lens.n == 1 && lens[0] == 1))
                fill *= FILL_ROW_COST;
            // A flat function's terms (per FLAT_TERM_COST) go through a row
            // in one list (FlatRow of operators/plain.cpp), at a part of a term's calls.
            long long calls = RowCallCost((long long)forms[f].n, n);
            if (per == FLAT_TERM_COST)
                calls /= FLAT_ROW_DIVISOR;
            cost[f] = per * (long long)forms[f].n + fill + fill * reach / n + calls;
        }
    }
    int order[3] = {0, 1, 2};
    std::stable_sort(order, order + 3, [&cost](int a, int b) { return cost[a] < cost[b]; });
    for (int f : order) {
        if (cost[f] >= below)
            continue;
        CachePlan plan = strips
                             ? PlanCache<T>(size, wc, forms[f], dilate, pad, 0, 0, STRIP_MAX_BYTES)
                             : PlanCache<T>(size, wc, forms[f], dilate, pad, acc_cols, size.ncols,
                                            limit > 0 ? limit : WindowCacheLimit(size), dry);
        if (plan == CACHE_NO_MEMORY)
            return false;
        if (plan == CACHE_PLANNED) {
            Swap(terms, forms[f]);
            return true;
        }
    }
    return false;
}

template <typename T>
bool PlanStrip(Tsize size, WindowCache<T> &wc, const Scratch<FnRun> &runs, bool best_max, T pad,
               int ncols)
{
    return PlanCache<T>(size, wc, runs, best_max, pad, ncols, ncols, LLONG_MAX) == CACHE_PLANNED;
}

template <typename T>
bool RunOffsets(const WindowCache<T> &wc, const Scratch<FnRun> &runs, Scratch<size_t> *off)
{
    if (!Reserve(*off, runs.n))
        return false;
    for (const FnRun &q : runs)
        Push(*off, (size_t)wc.LenIndex(q.len) * wc.Wd + (size_t)(-q.a - wc.cmin));
    return true;
}

template bool ChooseTerms<uint8_t>(Tsize, const Scratch<FnPoint> &, bool, long long, long long,
                                   long long, uint8_t, int, bool, WindowCache<uint8_t> &,
                                   Scratch<FnRun> &, long long, bool);
template bool ChooseTerms<int16_t>(Tsize, const Scratch<FnPoint> &, bool, long long, long long,
                                   long long, int16_t, int, bool, WindowCache<int16_t> &,
                                   Scratch<FnRun> &, long long, bool);
template bool PlanStrip<uint8_t>(Tsize, WindowCache<uint8_t> &, const Scratch<FnRun> &, bool,
                                 uint8_t, int);
template bool PlanStrip<int16_t>(Tsize, WindowCache<int16_t> &, const Scratch<FnRun> &, bool,
                                 int16_t, int);
template void FillSlot<uint8_t>(WindowCache<uint8_t> &, const Tpic *, int);
template void FillSlot<int16_t>(WindowCache<int16_t> &, const Tpic *, int);
template bool RunOffsets<uint8_t>(const WindowCache<uint8_t> &, const Scratch<FnRun> &,
                                  Scratch<size_t> *);
template bool RunOffsets<int16_t>(const WindowCache<int16_t> &, const Scratch<FnRun> &,
                                  Scratch<size_t> *);

// The tests' setting of PlainReadAheadFrom: read once per pass, and atomic so
// that a test may set it while passes run in other threads (the choice only
// decides the hints, never a value).
static std::atomic<long long> read_ahead_pixels{PREFETCH_PIXELS};

bool PlainReadsAhead(Tsize size)
{
    return (long long)size.ncols * size.nrows >= read_ahead_pixels.load(std::memory_order_relaxed);
}

void PlainReadAheadFrom(long long pixels)
{
    read_ahead_pixels.store(pixels, std::memory_order_relaxed);
}
