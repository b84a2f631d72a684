// passes/windowcache.h - the cache of window rows of the row passes, private
// to morphology/ (passes/windowcache.cpp): ChooseTerms, which picks how a
// function's terms are written and lays out the cache for them; FillSlot,
// which fills the slot of a source row (PrefetchSource and PrefetchBytes ask
// for rows ahead of it, where PlainReadsAhead says so); RunOffsets and
// RowsInside, which find a term's window row.
//
// For every source row that the current output row needs, the cache holds the
// padded source row reduced over windows: W_L[j] is the best of columns
// j - L + 1 .. j, for every run length L of the function, columns outside the
// picture holding a value that never wins (padding).  Built from the doubling
// levels T_k (windows of 2^k): T_k[j] = best(T_(k-1)[j], T_(k-1)[j - 2^(k-1)]),
// and W_L = best(T_k[j], T_k[j - L + 2^k]) with 2^k <= L < 2^(k+1).  Slot s
// holds source row sr with sr mod S = s; S covers the rows between the lowest
// and highest y.  T is uint8_t (plain family) or int16_t (extended range).
#ifndef ZOV_MORPHOLOGY_WINDOWCACHE_H
#define ZOV_MORPHOLOGY_WINDOWCACHE_H

#include "passes/fnform.h"

#include <algorithm>

template <typename T>
struct WindowCache {
    Tsize size;  // the picture's rows and columns (set by ChooseTerms and PlanStrip)
    bool best_max;
    T pad;
    int S;              // slots
    int m;              // window rows per slot: one per distinct run length
    int K;              // top doubling level
    int Wd;             // elements per row
    int cmin;           // column of element 0, counted from the first output column
    int cmax;           // the last column that a term reads
    int scol;           // the source column of element 0 (cmin, or cmin + a strip's start)
    int ncols;          // the output columns of the widest strip (the width when one)
    Scratch<int> lens;  // the distinct lengths, ascending
    Scratch<T> mem;     // S * m rows
    Scratch<T> lev;     // level rows 0 .. K (0: the padded source row)
    Scratch<int> slot;  // the slot of every source row
    T *SlotBase(int sr) { return mem.p + (size_t)slot[sr] * m * Wd; }
    T *Slot(int sr, int li) { return SlotBase(sr) + (size_t)li * Wd; }
    int LenIndex(int len) const
    {
        return (int)(std::lower_bound(lens.begin(), lens.end(), len) - lens.begin());
    }
};

// Chooses how the terms of a function (its points, gathered at size, the
// picture's size) are written, into
// terms: as runs, as runs in windows of powers of two (fewer window rows to
// keep), or as single points, the form of least work per pixel among those
// whose cache fits, if that work is below `below', and lays out wc for it.
// per is the work of one term, copy that of copying a source row; acc_cols
// the number of output columns that the term loops read.  With strips, the
// cache is laid out for strips of at most wc.ncols columns, as wide as
// STRIP_BYTES allows (acc_cols is then that width), and fits unless even the
// narrowest strips take more than STRIP_MAX_BYTES; without, for the whole
// width, and it fits within a quarter of a byte per pixel (at least 1 MiB).
// False when no form qualifies or the memory cannot be had.
// limit, when positive, takes the place of the quarter of a byte per pixel
// of a cache without strips (the bands of rows size theirs to the band); with
// dry, the cache is laid out (wc.lens, the slots' layout) but none of its rows
// is had, for a caller that only prices the form.
template <typename T>
bool ChooseTerms(Tsize size, const Scratch<FnPoint> &pts, bool dilate, long long per,
                 long long copy, long long below, T pad, int acc_cols, bool strips,
                 WindowCache<T> &wc, Scratch<FnRun> &terms, long long limit = 0, bool dry = false);

// The bytes a cache without strips may hold at size: a quarter of a byte per
// pixel, at least CACHE_MIN_BYTES.
long long WindowCacheLimit(Tsize size);

// Lays wc out with one slot for the runs of a strip of ncols output columns of
// a picture of size
// (ncols at least ROW_STEP; every run in row 0): the window rows of
// one source row at a time, whatever their bytes.  Before FillSlot, set scol to
// cmin + the strip's first column.  False when the memory cannot be had.
template <typename T>
bool PlanStrip(Tsize size, WindowCache<T> &wc, const Scratch<FnRun> &runs, bool best_max, T pad,
               int ncols);

// Fills the slot of source row sr of in (for int16_t: the three planes): the
// source columns from scol on, padded where they lie outside.
template <typename T>
void FillSlot(WindowCache<T> &wc, const Tpic *in, int sr);

// Asks for the bytes p[0 .. n - 1] to be brought into the core's second-level
// cache: a hint, one per 64 bytes, that reads and writes nothing (rows/tuning.h:
// PREFETCH_ROWS).  Asked for reading also where they will be written: the hint
// for writing measured slower.  Always inlined: the compiler takes a function
// whose only work is hints for one without effect and drops its calls.
static inline __attribute__((always_inline)) void PrefetchBytes(const unsigned char *p, long long n)
{
    for (long long i = 0; i < n; i += 64)
        __builtin_prefetch(p + i, 0, 2);
    if (n > 0)
        __builtin_prefetch(p + n - 1, 0, 2);
}

// The hint for the source columns that FillSlot(wc, in, sr) of a plain cache
// will read; none for a row outside the picture.
static inline __attribute__((always_inline)) void PrefetchSource(const WindowCache<uint8_t> &wc,
                                                                 const Tpic *in, int sr)
{
    if (sr < 0 || sr >= wc.size.nrows)
        return;
    long long b0 = std::min(std::max(0LL, -(long long)wc.scol), (long long)wc.Wd);
    long long b1 = std::max(b0, std::min((long long)wc.Wd, (long long)wc.size.ncols - wc.scol));
    PrefetchBytes(in->row[sr] + wc.scol + b0, b1 - b0);
}

// Where the runs' window rows start within a slot, in *off: element c of run
// i's row for output row r, W_len[c - a] of source row r + y, is
// SlotBase(r + y)[off[i] + c] (c from 0 up, counted from the first output
// column, of the picture or of the strip).  False when the memory cannot be
// had.
template <typename T>
bool RunOffsets(const WindowCache<T> &wc, const Scratch<FnRun> &runs, Scratch<size_t> *off);

// The runs (sorted by row) whose source row r + y lies inside rows 0 .. UR1:
// runs[*b .. *e).
static inline void RowsInside(const Scratch<FnRun> &runs, int UR1, int r, size_t *b, size_t *e)
{
    *b = (size_t)(std::lower_bound(runs.begin(), runs.end(), -r,
                                   [](const FnRun &q, int y) { return q.y < y; }) -
                  runs.begin());
    *e = (size_t)(std::upper_bound(runs.begin(), runs.end(), UR1 - r,
                                   [](int y, const FnRun &q) { return y < q.y; }) -
                  runs.begin());
}

// True when the plain passes at size read ahead (rows/tuning.h: PREFETCH_PIXELS):
// they then ask for rows they will read and write soon.
bool PlainReadsAhead(Tsize size);
// For tests: the plain passes read ahead at sizes of at least `pixels' pixels
// (PREFETCH_PIXELS at the start).  A pass reads the setting once, when it
// starts.
void PlainReadAheadFrom(long long pixels);

#endif
