// operators/openings.cpp - opening and closing in both families: f_opening_c
// and f_closing_c (extended range, through a ring of intermediate rows),
// f_opening8_c and f_closing8_c (the same from and to 8-bit planes), opening_c
// and closing_c (plain, through an intermediate picture of their own).  Each
// runs two passes of
// dilation and erosion by one list of reaching points.  Where the extended
// range cannot change the result (BytesSuffice), and for the 8-bit entries
// where the origin holds the largest weight (LowerToBytes), the plain passes
// run.
#include "morphology.h"

#include "operators/whole_picture.h"
#include "passes/fnform.h"
#include "passes/streamed.h"
#include "rows/byterange.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

// ---- When the plain bytes suffice ------------------------------------------------------
// Let every input value (within the size scanned) lie in pmin .. pmax, inside
// 0..255, and the list of points hold the origin, with weights wmin .. wmax,
// d = wmax - wmin.  Every pixel then has a source in reach (itself), so no
// pass keeps its start value, and:
//   opening: erosion e in [pmin - wmax, pmax - wmin], then the dilation of e
//            in [emin + wmin, emax + wmax], within [pmin - d, pmax + d];
//   closing: dilation q in [pmin + wmin, pmax + wmax], then the erosion of q
//            in [pmin - d, pmax + d].
// When both ranges lie in 0..255 no extended value leaves the byte range, the
// plain passes (whose weights then lie within -255..255 too) give the same
// values, and the stored planes agree once the output's low plane is 0 where
// the value is 0 and its high plane 0 where it is 255 (rows/ext_encoding.h).

// The same holds row by row: output row r depends only on the input rows in
// reach of the intermediate rows it reads, so where pmin .. pmax bound the
// input rows read so far and meet the conditions, every row written so far
// holds the extended value.  The scan of the input (ByteScan) therefore runs
// just ahead of the first pass, over rows that pass then reads from the cache;
// once the conditions fail, the extended passes run from the first row.  They
// give every row written so far the same bytes again: a value v in 0..255 is
// stored as base v, low 0 if v is 0, high 0 if v is 255, the other bytes kept.

// The weights of the list pts, when they may leave an opening or closing in
// the byte range: it holds the origin and 2 (wmax - wmin) <= 255 (the
// conditions need pmin >= d and pmax + d <= 255).
struct ByteWeights {
    long long wmin, wmax;
};

static bool BytesMayDo(const int *pts, ByteWeights *w)
{
    bool origin = false, any = false;
    w->wmin = w->wmax = 0;
    for (const int *t = pts; t[0] != FNSTR_END; t += 3) {
        origin = origin || (t[0] == 0 && t[1] == 0);
        w->wmin = !any || t[2] < w->wmin ? t[2] : w->wmin;
        w->wmax = !any || t[2] > w->wmax ? t[2] : w->wmax;
        any = true;
    }
    return origin && 2 * (w->wmax - w->wmin) <= 255;
}

// The conditions above for input values in pmin .. pmax.
static bool BytesSuffice(const ByteWeights &w, int pmin, int pmax, bool open)
{
    const long long d = w.wmax - w.wmin;
    bool first = open ? (pmin - w.wmax >= 0 && pmax - w.wmin <= 255)
                      : (pmin + w.wmin >= 0 && pmax + w.wmax <= 255);
    return first && pmin - d >= 0 && pmax + d <= 255;
}

// The input rows scanned so far (0 .. next - 1): the smallest and largest base
// byte, and whether every value lies in 0..255.
struct ByteScan {
    int next;
    uint8_t lo, hi;
    bool in_range;
};

// Scans the rows of x (ncols columns) up to row last (when not done) and
// answers whether the
// conditions still hold.  An input whose low and high planes are known to be 0
// (zero_planes: its values lie in 0..255) needs no scan where the conditions
// hold for all of 0..255 (a flat function of 0, for one).
static bool ScanTo(int ncols, ByteScan &s, const Tpic *x, int last, const ByteWeights *w, bool open,
                   bool zero_planes)
{
    if (w == nullptr || (zero_planes && BytesSuffice(*w, 0, 255, open)))
        return true;
    for (; s.next <= last && s.in_range; s.next++)
        s.in_range = RowByteRange(x[XLOW].row[s.next], x[XBASE].row[s.next], x[XHIGH].row[s.next],
                                  ncols, &s.lo, &s.hi);
    return s.in_range && BytesSuffice(*w, s.lo, s.hi, open);
}

// ---- 8-bit openings by the lowered function ---------------------------------------------
// From an 8-bit input to the base plane alone, the plain passes give the
// opening and closing whenever the origin holds the largest weight wmax of the
// list, with -255 <= wmax <= 255, by the list lowered by wmax: weights
// v - wmax (all <= 0; below -255 they count as -255, which cuts the same).
// Opening (f in 0..255): every erosion value e = min(f(q + x) - v) lies in
// -wmax .. 255 - wmax (each term >= 0 - wmax; the origin's term is
// f(q) - wmax), which the ring stores exactly, so e + wmax lies in 0..255 and is
// the plain erosion by the lowered list (terms >= 0, and the least is at most
// 255, so cutting each term changes nothing).  The dilation of e is at most
// 255 - wmax + wmax; its base byte max(0, max(e + v)) is the plain dilation
// of e + wmax by the lowered list (each term e + wmax + v - wmax cut at 0).
// Closing: the dilation d = max(f + v) lies in wmax .. 255 + wmax, d - wmax is
// the plain dilation by the lowered list (the origin's term f(q) >= 0, each
// term at most 255), and the erosion of d, at least f >= 0 (a closing), has
// the base byte min(255, min(d - v)), the plain erosion of d - wmax by the
// lowered list.

// The lowered list of pts into *lowered, when the conditions hold (and its
// memory can be had).
static bool LowerToBytes(const int *pts, std::vector<int> *lowered)
{
    size_t n = 0;
    long long wmax = 0, origin = LLONG_MIN;
    for (const int *t = pts; t[0] != FNSTR_END; t += 3) {
        wmax = n++ > 0 ? std::max(wmax, (long long)t[2]) : t[2];
        if (t[0] == 0 && t[1] == 0)
            origin = std::max(origin, (long long)t[2]);
    }
    if (n == 0 || origin != wmax || wmax < -255 || wmax > 255)
        return false;
    // (As in ReachingPoints: the one allocation, caught; what follows stays
    // within it.)
    try {
        lowered->reserve(3 * n + 3);
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (const int *t = pts; t[0] != FNSTR_END; t += 3)
        lowered->insert(lowered->end(), {t[0], t[1], (int)std::max(t[2] - wmax, -255LL)});
    lowered->insert(lowered->end(), {FNSTR_END, FNSTR_END, FNSTR_END});
    return true;
}

// ---- The ring of intermediate rows -------------------------------------------------------
// The second pass's output row r reads the intermediate rows r + ylo .. r + yhi
// (RowSpan).  The output rows go in batches of RING_BATCH: before a batch
// starting at row r0, the first pass makes the intermediate rows up to
// r0 + RING_BATCH - 1 + yhi, so that each pass keeps its row cache warm for a
// whole batch.  Those rows live in a ring of R = yhi - ylo + RING_BATCH rows
// (at most the picture's rows) per plane: row k in slot k mod R, over the row
// k - R, which is above r0 + ylo and so read by no output row from then on.
// view is the ring as a three-plane picture of the size scanned, whose row
// table maps every row to its slot; it owns nothing.
// RING_BATCH: chosen with ops_bench (OPEN8/CLOSE8 rows, medians of 5 rounds on a
// loaded machine): the 21 x 21 cap on 2048^2 took 78-80 ms row by row (1),
// 51-57 ms with 8, 32 or 64 rows; the 3 x 3 flat function on 4096^2 6-8 ms
// with any of them.  The ring grows by the batch: 32 rows of each plane.
enum { RING_BATCH = 32 };

struct Ring {
    Tpic view[3];
    Scratch<unsigned char *> table;
    Scratch<unsigned char> rows;
    int ylo, yhi;
};

// The last intermediate row to make before output row r (of rows 0 .. UR1):
// up to the end of the batch of r; -1 while none is needed.
static inline int BatchTop(int UR1, int r, int yhi, int batch = RING_BATCH)
{
    long long top = (long long)(r / batch) * batch + batch - 1 + yhi;
    return (int)std::max(-1LL, std::min((long long)UR1, top));
}

// Lays out the ring for the second pass (dilate or not) at size by the list
// pts: 0, PIC_BADARG for a size that is not positive, PIC_NOMEM when its
// memory cannot be had (nothing is held then).
static int AllocRing(Tsize size, Ring &g, const int *pts, bool dilate)
{
    const int UC = size.ncols, UR = size.nrows;
    if (UC <= 0 || UR <= 0)
        return PIC_BADARG;
    RowSpan(size, pts, dilate, &g.ylo, &g.yhi);
    const size_t R = (size_t)std::min((long long)UR,
                                      (long long)g.yhi - g.ylo + (long long)RING_BATCH);
    const size_t cols = (size_t)UC, nrows = (size_t)UR;
    if (!Reserve(g.table, 3 * nrows) || !Reserve(g.rows, 3 * R * cols)) {
        Reserve(g.table, 0);
        return PIC_NOMEM;
    }
    memset(g.rows.p, 0, 3 * R * cols);
    for (int k = 0; k < 3; k++) {
        Tpic &v = g.view[k];
        InitPic(&v);
        CountPic(&v, PIC_GRE, UC, UR);
        v.row = g.table.p + k * nrows;
        for (size_t sr = 0; sr < nrows; sr++)
            v.row[sr] = g.rows.p + ((size_t)k * R + sr % R) * cols;
    }
    return PIC_OK;
}

// The opening (open) or closing of in by the list pts into out through the
// ring, by the plain passes over the base planes while the scan of the input
// says that they suffice (above; w == nullptr: no scan, they do); false when
// it stops saying so.  eight_bit: the low and high planes of in are 0 and
// those of out are not kept.
static bool RingBytes(Tsize size, const Tpic *in, Tpic *out, const int *pts, bool open, Ring &g,
                      const ByteWeights *w, bool eight_bit)
{
    const int UC = size.ncols, UR1 = size.nrows - 1;
    PlainRows first, second;
    BeginPlainRows(size, first, pts, !open);
    BeginPlainRows(size, second, pts, open);
    int ylo1, yhi1;  // the input rows in reach of an intermediate row
    RowSpan(size, pts, !open, &ylo1, &yhi1);
    ByteScan scan = {0, 255, 0, true};
    int made = 0;  // intermediate rows 0 .. made - 1 are made
    for (int r = 0; r <= UR1; r++) {
        for (int top = BatchTop(UR1, r, g.yhi); made <= top; made++) {
            if (!ScanTo(UC, scan, in,
                        (int)std::min((long long)UR1, std::max((long long)made + yhi1, 0LL)), w,
                        open, eight_bit))
                return false;
            PlainRowOut(first, &in[XBASE], made, g.view[XBASE].row[made]);
        }
        PlainRowOut(second, &g.view[XBASE], r, out[XBASE].row[r]);
        if (!eight_bit)
            RowEncodeBytes(out[XBASE].row[r], out[XLOW].row[r], out[XHIGH].row[r], UC);
    }
    return true;
}

// The same by the extended passes.
static void RingExtended(Tsize size, const Tpic *in, Tpic *out, const int *pts, bool open, Ring &g)
{
    const int UR1 = size.nrows - 1;
    ExtRows first, second;
    BeginExtRows(size, first, pts, !open);
    BeginExtRows(size, second, pts, open);
    int made = 0;
    for (int r = 0; r <= UR1; r++) {
        for (int top = BatchTop(UR1, r, g.yhi); made <= top; made++)
            ExtRowOut(first, in, made, g.view[XLOW].row[made], g.view[XBASE].row[made],
                      g.view[XHIGH].row[made]);
        ExtRowOut(second, g.view, r, out[XLOW].row[r], out[XBASE].row[r], out[XHIGH].row[r]);
    }
}

// A plane of size that shows one row for every row (below).
static void OneRowPlane(Tsize size, Tpic *view, unsigned char **table, unsigned char *row);

// ---- By bands of output rows --------------------------------------------------------------
// A band r0 .. r1 - 1 runs the two passes of RingBytes or RingExtended from
// its own first rows: the first pass makes the intermediate rows from
// r0 + ylo on (the first the band's second pass reads) into the worker's ring,
// each pass taking its source rows again from there (PlainRowsFrom,
// ExtRowsFrom), so that every band gives the rows of the whole pass.  Which
// passes run is decided once, when the bands are prepared: the plain ones by
// the lowered list, or by the list itself when the scan of the whole input
// says that the bytes suffice, else the extended ones (the same values
// whichever runs, above).  A band's caches are held within a quarter of a
// byte per pixel of a band (at least CACHE_MIN_BYTES).

enum OpenMode { OPEN_BYTES, OPEN_EXTENDED };

// A band's batches are shorter than RING_BATCH, so that the rings of many
// workers stay small: measured with bench/morph_threads.cpp (the 21 x 21 cap
// on 16384^2, 8 threads, best of 3, a machine loaded 12 to 15 on 15 cores),
// 156-162 ms with batches of 8 rows, 244 ms with 16, 191 ms with 32.
enum { BAND_BATCH = 8 };

struct OpenWorker {
    Ring g;
    PlainRows first8, second8;
    ExtRows first, second;
    Scratch<unsigned char> spare;  // the unsaved low and high rows of an 8-bit output
};

struct OpenBands {
    Tsize size;
    bool open, eight_bit;
    OpenMode mode;
    std::vector<int> keep, lowered;
    const int *pts;   // the list the passes run by
    const int *ring;  // the list the ring is laid out by
    Tpic x[3];        // the input's planes (for an 8-bit input, two 0 planes)
    Scratch<unsigned char *> tables;
    Scratch<unsigned char> zero;
    int ylo1, yhi1;
    std::vector<OpenWorker *> workers;
};

void FreeOpenBands(OpenBands *b)
{
    if (!b)
        return;
    for (OpenWorker *w : b->workers)
        delete w;
    delete b;
}

// A ring of one plane (the base) when only the plain passes run.
static int AllocBandRing(Tsize size, Ring &g, const int *pts, bool dilate, int planes)
{
    const int UC = size.ncols, UR = size.nrows;
    RowSpan(size, pts, dilate, &g.ylo, &g.yhi);
    const size_t R = (size_t)std::min((long long)UR,
                                      (long long)g.yhi - g.ylo + (long long)BAND_BATCH);
    const size_t cols = (size_t)UC, nrows = (size_t)UR;
    if (!Reserve(g.table, (size_t)planes * nrows) || !Reserve(g.rows, (size_t)planes * R * cols))
        return PIC_NOMEM;
    memset(g.rows.p, 0, (size_t)planes * R * cols);
    for (int k = 0; k < 3; k++) {
        Tpic &v = g.view[k];
        InitPic(&v);
        CountPic(&v, PIC_GRE, UC, UR);
        const int j = planes == 3 ? k : 0;
        v.row = g.table.p + (size_t)j * nrows;
        if (planes == 3 || k == XBASE)
            for (size_t sr = 0; sr < nrows; sr++)
                v.row[sr] = g.rows.p + ((size_t)j * R + sr % R) * cols;
    }
    return PIC_OK;
}

OpenBands *PrepareOpenBands(Tsize size, const Tpic *in, const int *fs, bool open, bool eight_bit,
                            int workers, int32_t band_rows)
{
    const int UC = size.ncols, UR = size.nrows;
    if (UC <= 0 || UR <= 0 || workers < 1 || band_rows < 1)
        return nullptr;
    OpenBands *b = new (std::nothrow) OpenBands;
    if (!b)
        return nullptr;
    b->size = size;
    b->open = open;
    b->eight_bit = eight_bit;
    try {
        b->workers.assign((size_t)workers, nullptr);
    } catch (const std::bad_alloc &) {
        delete b;
        return nullptr;
    }
    b->pts = b->ring = KeptPoints(size, fs, b->keep);
    if (!b->pts) {
        FreeOpenBands(b);
        return nullptr;
    }
    const size_t cols = (size_t)UC, nrows = (size_t)UR;
    if (eight_bit) {
        if (!Reserve(b->tables, nrows) || !Reserve(b->zero, cols)) {
            FreeOpenBands(b);
            return nullptr;
        }
        memset(b->zero.p, 0, cols);
        b->x[XBASE] = *in;
        OneRowPlane(size, &b->x[XLOW], b->tables.p, b->zero.p);
        b->x[XHIGH] = b->x[XLOW];
    } else {
        for (int k = 0; k < 3; k++)
            b->x[k] = in[k];
    }
    ByteWeights w;
    b->mode = OPEN_EXTENDED;
    if (eight_bit && LowerToBytes(b->pts, &b->lowered)) {
        b->mode = OPEN_BYTES;
        b->pts = b->lowered.data();
    } else if (BytesMayDo(b->pts, &w)) {
        ByteScan scan = {0, 255, 0, true};
        if (ScanTo(UC, scan, b->x, UR - 1, &w, open, eight_bit))
            b->mode = OPEN_BYTES;
    }
    RowSpan(size, b->pts, !open, &b->ylo1, &b->yhi1);
    const long long limit = BandCacheLimit(
        std::max((long long)CACHE_MIN_BYTES,
                 (long long)UC * std::min(band_rows, UR) / CACHE_PIXELS_PER_BYTE));
    for (int i = 0; i < workers; i++) {
        OpenWorker *ow = new (std::nothrow) OpenWorker;
        b->workers[(size_t)i] = ow;
        if (!ow ||
            AllocBandRing(size, ow->g, b->ring, open, b->mode == OPEN_BYTES ? 1 : 3) != PIC_OK ||
            (eight_bit && b->mode == OPEN_EXTENDED && !Reserve(ow->spare, 2 * cols))) {
            FreeOpenBands(b);
            return nullptr;
        }
        if (b->mode == OPEN_BYTES) {
            BeginPlainRows(size, ow->first8, b->pts, !open, limit);
            BeginPlainRows(size, ow->second8, b->pts, open, limit);
        } else {
            BeginExtRows(size, ow->first, b->pts, !open, limit);
            BeginExtRows(size, ow->second, b->pts, open, limit);
        }
    }
    return b;
}

void RunOpenBand(OpenBands *b, int worker, int32_t r0, int32_t r1, unsigned char *const *lo,
                 unsigned char *const *ba, unsigned char *const *hi)
{
    OpenWorker &w = *b->workers[(size_t)worker];
    Ring &g = w.g;
    const int UC = b->size.ncols, UR1 = b->size.nrows - 1;
    int made = std::max(0, r0 + g.ylo);  // the band's intermediate rows made: up to made - 1
    const int last = std::min(UR1, r1 - 1 + g.yhi);
    auto top_of = [&](int r) { return std::min(last, BatchTop(UR1, r, g.yhi, BAND_BATCH)); };
    if (b->mode == OPEN_BYTES) {
        PlainRowsFrom(w.first8, made);
        PlainRowsFrom(w.second8, r0);
        for (int r = r0; r < r1; r++) {
            for (int top = top_of(r); made <= top; made++)
                PlainRowOut(w.first8, &b->x[XBASE], made, g.view[XBASE].row[made]);
            PlainRowOut(w.second8, &g.view[XBASE], r, ba[r - r0]);
            if (!b->eight_bit)
                RowEncodeBytes(ba[r - r0], lo[r - r0], hi[r - r0], UC);
        }
        return;
    }
    ExtRowsFrom(w.first, made);
    ExtRowsFrom(w.second, r0);
    for (int r = r0; r < r1; r++) {
        for (int top = top_of(r); made <= top; made++)
            ExtRowOut(w.first, b->x, made, g.view[XLOW].row[made], g.view[XBASE].row[made],
                      g.view[XHIGH].row[made]);
        unsigned char *l = b->eight_bit ? w.spare.p : lo[r - r0];
        unsigned char *h = b->eight_bit ? w.spare.p + UC : hi[r - r0];
        ExtRowOut(w.second, g.view, r, l, ba[r - r0], h);
    }
}

// ---- The four operators --------------------------------------------------------------------
// The two passes of an opening or closing share one list of reaching points.

// The extended opening (open) or closing of in into out at size through the
// ring; eight_bit: the low and high planes of in are 0 and those of out not
// kept.
static int ExtOpenClose(Tsize size, const Tpic *in, Tpic *out, const int *fs, bool open,
                        bool eight_bit)
{
    if (size.ncols <= 0 || size.nrows <= 0)
        return PIC_BADARG;
    std::vector<int> keep;
    const int *pts = Decisive(size, fs, keep);
    Ring g;
    int rc = AllocRing(size, g, pts, open);
    if (rc != PIC_OK)
        return rc;
    ByteWeights w;
    std::vector<int> lowered;
    if (eight_bit && LowerToBytes(pts, &lowered))
        RingBytes(size, in, out, lowered.data(), open, g, nullptr, true);
    else if (!BytesMayDo(pts, &w) || !RingBytes(size, in, out, pts, open, g, &w, eight_bit))
        RingExtended(size, in, out, pts, open, g);
    return 0;
}

// A plane of size that shows one row for every row (view.row of the table's
// nrows entries): the 0 planes of an 8-bit input, the unsaved planes of its
// result.
static void OneRowPlane(Tsize size, Tpic *view, unsigned char **table, unsigned char *row)
{
    InitPic(view);
    CountPic(view, PIC_GRE, size.ncols, size.nrows);
    view->row = table;
    for (int r = 0; r < size.nrows; r++)
        table[r] = row;
}

// The extended opening or closing of the 8-bit in (low and high planes 0) into
// the 8-bit out (the base plane of the result) at size.
static int OpenClose8(Tsize size, const Tpic *in, Tpic *out, const int *fs, bool open)
{
    const int UC = size.ncols, UR = size.nrows;
    if (UC <= 0 || UR <= 0)
        return PIC_BADARG;
    Scratch<unsigned char *> tables;
    Scratch<unsigned char> rows;
    const size_t cols = (size_t)UC, nrows = (size_t)UR;
    if (!Reserve(tables, 3 * nrows) || !Reserve(rows, 3 * cols))
        return PIC_NOMEM;
    memset(rows.p, 0, 3 * cols);
    Tpic x[3], y[3];
    x[XBASE] = *in;
    y[XBASE] = *out;
    OneRowPlane(size, &x[XLOW], tables.p, rows.p);  // the two 0 planes share a table
    x[XHIGH] = x[XLOW];
    OneRowPlane(size, &y[XLOW], tables.p + nrows, rows.p + cols);
    OneRowPlane(size, &y[XHIGH], tables.p + 2 * nrows, rows.p + 2 * cols);
    return ExtOpenClose(size, x, y, fs, open, true);
}

// The extended opening or closing (eight_bit: of an 8-bit in into the 8-bit
// out) on one thread as it always ran, or by bands on several.
static int OpenCloseEntry(Tsize size, const Tpic *in, Tpic *out, const int *fs, bool open,
                          bool eight_bit, const Tthreads &th)
{
    if (Stopped(th))
        return PIC_STOPPED;
    const int workers = BandWorkers(th, size);
    if (BandsAlone(th, size, workers))
        return eight_bit ? OpenClose8(size, in, out, fs, open)
                         : ExtOpenClose(size, in, out, fs, open, false);
    std::vector<int> keep;
    const int32_t rows = BandRows(size, workers, 2 * FnHeight(Decisive(size, fs, keep)));
    OpenBands *b = PrepareOpenBands(size, in, fs, open, eight_bit, workers, rows);
    if (!b)  // (the rings of several workers cannot be had: one ring, then)
        return eight_bit ? OpenClose8(size, in, out, fs, open)
                         : ExtOpenClose(size, in, out, fs, open, false);
    int rc = ForBands(th, workers, size.nrows, rows, [&](int32_t r0, int32_t r1, int w) {
        if (eight_bit)
            RunOpenBand(b, w, r0, r1, nullptr, out->row + r0, nullptr);
        else
            RunOpenBand(b, w, r0, r1, out[XLOW].row + r0, out[XBASE].row + r0, out[XHIGH].row + r0);
    });
    FreeOpenBands(b);
    return rc;
}

int f_opening8_c(Tsize size, const Tpic *in, Tpic *out, const int *fs, const Tthreads &th)
{
    return OpenCloseEntry(size, in, out, fs, true, true, th);
}

int f_closing8_c(Tsize size, const Tpic *in, Tpic *out, const int *fs, const Tthreads &th)
{
    return OpenCloseEntry(size, in, out, fs, false, true, th);
}

int f_opening_c(Tsize size, const Tpic *in, Tpic *out, const int *fs, const Tthreads &th)
{
    return OpenCloseEntry(size, in, out, fs, true, false, th);
}

int f_closing_c(Tsize size, const Tpic *in, Tpic *out, const int *fs, const Tthreads &th)
{
    return OpenCloseEntry(size, in, out, fs, false, false, th);
}

// The plain opening (erosion, then dilation) or closing (the other way round)
// at size, through an intermediate picture of the call's own.
// On several threads each pass shares its rows (PlainPassThreads); a stop
// between them leaves the second undone.
static int PlainOpenClose(Tsize size, const Tpic *in, Tpic *out, const int *fs, bool open,
                          const Tthreads &th)
{
    if (Stopped(th))
        return PIC_STOPPED;
    Tpic mid;
    InitPic(&mid);
    int rc = AllocPic(&mid, PIC_GRE, size.ncols, size.nrows);
    if (rc != PIC_OK)
        return rc;
    std::vector<int> keep;
    const int *pts = Decisive(size, fs, keep);
    if (th.count <= 1) {
        PlainPass(size, in, &mid, pts, !open);
        PlainPass(size, &mid, out, pts, open);
    } else {
        rc = PlainPassThreads(size, in, &mid, pts, !open, th);
        if (rc == 0)
            rc = PlainPassThreads(size, &mid, out, pts, open, th);
    }
    FreePic(&mid);
    return rc;
}

int opening_c(Tsize size, const Tpic *in, Tpic *out, const int *fs, const Tthreads &th)
{
    return PlainOpenClose(size, in, out, fs, true, th);
}

int closing_c(Tsize size, const Tpic *in, Tpic *out, const int *fs, const Tthreads &th)
{
    return PlainOpenClose(size, in, out, fs, false, th);
}
