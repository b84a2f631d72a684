// operators/plain.cpp - plain 8-bit dilation and erosion: the single-pixel
// definitions one_pixel_dil and one_pixel_ero, then the whole-picture passes
// dilation_c and erosion_c (and PlainPass, which the openings share).
//
// A pass keeps of the function only its reaching points and goes the way of
// least work (rows/tuning.h): run by run through the window cache, in strips of
// columns whose cache stays within a fixed size; for a function that is not
// flat, by classes of equal rows (passes/plain_strips.h); or point by point straight
// from the input rows.  An output row is the best of its terms, in the row
// loops of rows/kernels over the interior.
#include "morphology.h"

#include "operators/whole_picture.h"
#include "passes/fnform.h"
#include "passes/plain_strips.h"
#include "passes/plain_terms.h"
#include "passes/windowcache.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

// The flat rows of the run pass (operators/plain.cpp) take their terms' window rows from
// a table made once, one list per phase of the slots, when it holds at most
// this many pointers (128 KiB; the flat disk of radius 40 takes 81 x 81).  The
// pass by classes of rows (passes/plain_strips.cpp), whose cache has one slot, makes
// its classes' term lists once.  Measured (ops_bench, paired with the per-row
// forms): flat disk of radius 40 0.81-0.99 of the time; caps of radius 5-20
// 0.79-0.93.
enum { PHASE_ROWS = 16 << 10 };

// ---- The definitions ---------------------------------------------------------------------

int one_pixel_dil(Tsize size, int c, int r, const Tpic *in, const int *fs)
{
    int M = 0;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        long long sr = (long long)r + t[1];
        long long sc = (long long)c - t[0];
        if (!Inside(size, sr, sc))
            continue;
        long long cand = (long long)in->row[sr][sc] + t[2];
        if (cand > M)
            M = cand > 255 ? 255 : (int)cand;
    }
    return M;
}

int one_pixel_ero(Tsize size, int c, int r, const Tpic *in, const int *fs)
{
    int M = 255;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        long long sr = (long long)r - t[1];
        long long sc = (long long)c + t[0];
        if (!Inside(size, sr, sc))
            continue;
        long long cand = (long long)in->row[sr][sc] - t[2];
        if (cand < M)
            M = cand < 0 ? 0 : (int)cand;
    }
    return M;
}

// The pass point by point, straight from the triple list and the input rows,
// output rows r0 .. r1 - 1 into orow[0 .. r1 - r0 - 1]; it allocates nothing.
static void PlainPointPass(Tsize size, const Tpic *in, unsigned char *const *orow, int r0, int r1,
                           const int *fs, bool dilate)
{
    const int UC = size.ncols, UR1 = size.nrows - 1;
    const int start = dilate ? 0 : 255;
    long long xmin = LLONG_MAX, xmax = LLONG_MIN;
    PlainChunk ch;
    ch.best_max = dilate;
    ch.flat = true;
    ch.w = 0;
    int npts = 0;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        FnPoint p;
        if (!FormPoint(size, t, dilate, true, &p))
            continue;
        xmin = std::min(xmin, (long long)p.x);
        xmax = std::max(xmax, (long long)p.x);
        if (npts++ == 0)
            ch.w = p.w;
        ch.flat = ch.flat && p.w == ch.w;
    }
    Interior ir = npts > 0 ? PlainInterior(UC, xmax, xmin) : Interior{0, 0, 0, UC, UC - 1};
    for (int r = r0; r < r1; r++) {
        unsigned char *o = orow[r - r0];
        BeginRow(ch, o, ir, start);
        for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
            FnPoint p;
            if (!FormPoint(size, t, dilate, true, &p) || r + p.y < 0 || r + p.y > UR1)
                continue;
            const unsigned char *row = in->row[r + p.y];
            PlainBorders(dilate, o, row, p.x, 1, p.w, ir);
            AddTerm(ch, row + (ir.cl - p.x), p.w);
        }
        EndRow(ch, start);
    }
}

// The columns of a strip (c0 .. c0 + n - 1) of a picture of UC columns that
// none of the runs runs[b .. e) reaches, counted from c0: g0 .. g1 (none when
// g0 > g1).  A run reaches the columns a .. UC1 + a + len - 1 (UC1 = UC - 1;
// the points in reach have |x| <= UC1): from
// column 0 on when a <= 0, up to the last column when a >= 0, so the columns
// that none reaches are one gap between.
static void FlatGap(int UC, const Scratch<FnRun> &runs, size_t b, size_t e, int c0, int n,
                    long long *g0, long long *g1)
{
    const int UC1 = UC - 1;
    long long left_end = -1, right_start = UC;  // reached: 0 .. left_end, right_start .. UC1
    for (size_t i = b; i < e; i++) {
        const FnRun &q = runs[i];
        if (q.a <= 0)
            left_end = std::max(left_end,
                                std::min((long long)UC1, (long long)UC1 + q.a + q.len - 1));
        else
            right_start = std::min(right_start, (long long)q.a);
    }
    *g0 = std::max(left_end + 1 - c0, 0LL);
    *g1 = std::min(right_start - 1 - c0, n - 1LL);
}

// Output row r of a flat function over a strip of n columns, n at least
// ROW_STEP, by the runs runs[b .. e) of weight w, whose gap (FlatGap) is
// g0 .. g1: the window rows hold padding (0 for the dilation, 255 for the
// erosion) where a window lies outside the picture, which never beats a value
// inside, so the whole strip goes through the vector loop; only the gap keeps
// the start value.  The window rows of the terms come from `rows' when it is
// not null (those of all the runs, row r's phase of RunPhases); else they are
// gathered in raw: with `moved', raw holds those of row r - 1 by the same
// runs, and each moves one slot on (slot s holds the source rows sr with sr
// mod S = s).  True when raw then holds those of row r.  The last chunk of
// terms writes the row as `store' says.
static bool FlatRow(bool dilate, Scratch<const uint8_t *> &raw, const Scratch<FnRun> &runs,
                    size_t b, size_t e, const Scratch<size_t> &off, WindowCache<uint8_t> &wc, int r,
                    unsigned char *o, int n, int w, long long g0, long long g1, bool moved,
                    const uint8_t *const *rows, RowStore store)
{
    const int start = dilate ? 0 : 255;
    if (b == e || (g0 == 0 && g1 == n - 1)) {
        memset(o, start, (size_t)n);
        return false;
    }
    const size_t nr = e - b;
    const bool held = rows == nullptr;  // raw holds this row's window rows
    if (held && moved) {
        // Through locals: a store through raw.p could otherwise change raw.p
        // or wc.mem.p for the compiler, which then reloads them at every term.
        const size_t step = (size_t)wc.m * wc.Wd, span = (size_t)wc.S * step;
        const uint8_t *const mem = wc.mem.p;
        const uint8_t **const rp = raw.p;
        for (size_t i = 0; i < nr; i++) {
            size_t d = (size_t)(rp[i] - mem) + step;
            rp[i] = mem + (d >= span ? d - span : d);
        }
    } else if (held) {
        raw.n = 0;
        const uint8_t *base = nullptr;
        for (size_t i = b; i < e; i++) {
            if (i == b || runs[i].y != runs[i - 1].y)
                base = wc.SlotBase(r + runs[i].y);
            raw.p[raw.n++] = base + off[i];
        }
    }
    FlatTermsRow(dilate, held ? raw.p : rows, nr, o, n, w, store);
    if (g0 <= g1)
        memset(o + g0, start, (size_t)(g1 - g0 + 1));
    return held;
}

// The window rows of every run for each phase p of the slots (output rows r
// with r mod S = p and every run's source row inside): *phases holds, at
// p * runs.n + i, run i's row SlotBase(r + y)[off[i]..], which depends on r
// only through p.  Made when they take at most PHASE_ROWS pointers (above);
// else, or when the memory cannot be had, *phases stays empty.
static void RunPhases(const Scratch<FnRun> &runs, const Scratch<size_t> &off,
                      const WindowCache<uint8_t> &wc, Scratch<const uint8_t *> *phases)
{
    const size_t S = (size_t)wc.S, nr = runs.n;
    if (nr > (size_t)PHASE_ROWS / S || !Reserve(*phases, S * nr))
        return;
    const size_t step = (size_t)wc.m * wc.Wd;
    for (size_t p = 0; p < S; p++)
        for (size_t i = 0; i < nr; i++) {
            long long slot = ((long long)p + runs[i].y) % (long long)S;
            slot += slot < 0 ? (long long)S : 0;
            Push(*phases, (const uint8_t *)wc.mem.p + (size_t)slot * step + off[i]);
        }
}

// A plain pass made ready for bands of output rows: the form chosen (run by
// run through the window cache in strips of columns, by classes of equal rows,
// or point by point) and everything it needs, had when it is planned.
enum PlainMode { PLAIN_POINTS, PLAIN_RUNS, PLAIN_CLASSES };

struct PlainBand {
    Tsize size;
    const int *fs;
    bool dilate, flat, ahead;
    PlainMode mode;
    // PLAIN_RUNS
    Scratch<FnPoint> pts;
    Scratch<FnRun> runs;
    WindowCache<uint8_t> wc;
    Scratch<size_t> off;
    Scratch<const uint8_t *> raw, phases;
    long long amax, emin;
    int w, ylast, nstrips;
    // PLAIN_CLASSES
    RowClasses rc;
    StripPass sp;
};

// The pass run by run through a cache of window rows, when the function's runs
// cost less than its points and than the pass in strips (passes/plain_strips.h), or
// that pass.  False (points) when neither pays or the memory for them
// cannot be had.
static bool PlanRunPass(PlainBand &b)
{
    const Tsize size = b.size;
    const int UC = size.ncols;
    const bool dilate = b.dilate;
    Scratch<FnPoint> &pts = b.pts;
    if (!GatherPoints(size, b.fs, dilate, true, &pts) || pts.empty())
        return false;
    bool flat = true;
    for (const FnPoint &p : pts)
        flat = flat && p.w == pts[0].w;
    // Work per pixel: the cost of a term (rows/tuning.h); the pass point by point
    // wins unless the runs save enough.
    long long per = flat ? FLAT_TERM_COST : WEIGHTED_TERM_COST;
    long long points = per * (long long)pts.n + RowCallCost((long long)pts.n, UC);
    long long below = points / (flat ? 1 : PLAIN_RUNS_DIVISOR);
    RowClasses &rc = b.rc;
    // The pass by classes of rows pays for its rows' passes with the terms it
    // saves, weighted ones; a flat function's terms only read, and its rows'
    // passes would cost more in memory than they save (bench/RESULTS.md).
    const bool strips = !flat && UC >= ROW_STEP && PlanRowClasses(size, pts, dilate, &rc);
    if (strips && rc.cost < below)
        below = rc.cost;
    WindowCache<uint8_t> &wc = b.wc;
    if (!ChooseTerms<uint8_t>(size, pts, dilate, per, 1, below, (uint8_t)(dilate ? 0 : 255), UC,
                              true, wc, b.runs) ||
        !RunOffsets(wc, b.runs, &b.off)) {
        if (strips && rc.cost < points && BeginStripPass(size, rc, dilate, &b.sp)) {
            b.mode = PLAIN_CLASSES;
            return true;
        }
        return false;
    }
    const Scratch<FnRun> &runs = b.runs;
    b.amax = LLONG_MIN;
    b.emin = LLONG_MAX;
    for (const FnRun &q : runs) {
        b.amax = std::max(b.amax, (long long)q.a);
        b.emin = std::min(b.emin, (long long)q.a + q.len - 1);
    }
    b.ylast = runs[runs.n - 1].y;
    b.flat = flat;
    b.w = pts[0].w;
    // Strips of equal width, each at most wc.ncols columns.
    b.nstrips = (UC + wc.ncols - 1) / wc.ncols;
    if (!Reserve(b.raw, runs.n))
        return false;
    if (flat)
        RunPhases(runs, b.off, wc, &b.phases);
    b.mode = PLAIN_RUNS;
    return true;
}

// Output rows r0 .. r1 - 1 of a pass planned run by run.
static void RunRunPass(PlainBand &b, const Tpic *in, unsigned char *const *orow, int r0, int r1)
{
    const Tsize size = b.size;
    const int UC = size.ncols, UR1 = size.nrows - 1;
    const bool dilate = b.dilate, flat = b.flat, ahead = b.ahead;
    const Scratch<FnRun> &runs = b.runs;
    WindowCache<uint8_t> &wc = b.wc;
    const int start = dilate ? 0 : 255;
    PlainChunk ch;
    ch.best_max = dilate;
    ch.flat = flat;
    ch.w = b.w;
    const int nstrips = b.nstrips;
    for (int c0 = 0, si = 0; si < nstrips; si++) {
        const int n = UC / nstrips + (si < UC % nstrips ? 1 : 0);
        const Interior ir = PlainInterior(UC - 1, b.amax, b.emin, c0, n);
        wc.scol = wc.cmin + c0;
        int next = std::max(0, r0 + runs[0].y);  // next source row to fill
        size_t gb = 1, ge = 0;                   // the runs whose gap is g0 .. g1
        long long g0 = 0, g1 = -1;
        bool held = false;  // raw holds the window rows of row r - 1 by runs gb .. ge
        for (int r = r0; r < r1; r++) {
            for (int top = std::min(UR1, r + b.ylast); next <= top; next++) {
                FillSlot(wc, in, next);
                if (ahead)
                    PrefetchSource(wc, in, next + PREFETCH_ROWS);
            }
            unsigned char *o = orow[r - r0] + c0;
            const bool flat_row = flat && n >= ROW_STEP;
            // A flat row reading ahead streams its output (RowStore), which
            // a hint for the row would only fetch in vain.
            if (ahead && !flat_row && r + PREFETCH_ROWS < r1)
                PrefetchBytes(orow[r + PREFETCH_ROWS - r0] + c0, n);
            size_t bi, e;
            RowsInside(runs, UR1, r, &bi, &e);
            const uint8_t *base = nullptr;
            if (flat_row) {
                if (bi != gb || e != ge) {
                    FlatGap(UC, runs, bi, e, c0, n, &g0, &g1);
                    gb = bi;
                    ge = e;
                    held = false;
                }
                const bool all = bi == 0 && e == runs.n && !b.phases.empty();
                held = FlatRow(dilate, b.raw, runs, bi, e, b.off, wc, r, o, n, ch.w, g0, g1, held,
                               all ? b.phases.p + (size_t)(r % wc.S) * runs.n : nullptr,
                               ahead ? ROW_STREAMED : ROW_CACHED);
                continue;
            }
            BeginRow(ch, o, ir, start);
            for (size_t i = bi; i < e; i++) {
                const FnRun &q = runs[i];
                if (i == bi || q.y != runs[i - 1].y)
                    base = wc.SlotBase(r + q.y);
                const unsigned char *p = base + b.off[i];  // p[c] = W[c - q.a]
                PlainBorders(dilate, o, p + q.a, q.a, q.len, q.w, ir);
                AddTerm(ch, p + ir.cl, q.w);
            }
            EndRow(ch, start);
        }
        c0 += n;
    }
    if (ahead)
        RowStreamsDone();
}

PlainBand *PlanPlainBand(Tsize size, const int *fs, bool dilate)
{
    PlainBand *b = new (std::nothrow) PlainBand;
    if (!b)
        return nullptr;
    b->size = size;
    b->fs = fs;
    b->dilate = dilate;
    b->mode = PLAIN_POINTS;
    b->ahead = PlainReadsAhead(size);
    if (size.ncols > 0 && size.nrows > 0 && !PlanRunPass(*b))
        b->mode = PLAIN_POINTS;
    return b;
}

void RunPlainBand(PlainBand *b, const Tpic *in, int r0, int r1, unsigned char *const *orow)
{
    if (b->size.ncols <= 0 || b->size.nrows <= 0 || r0 >= r1)
        return;
    switch (b->mode) {
    case PLAIN_RUNS: RunRunPass(*b, in, orow, r0, r1); break;
    case PLAIN_CLASSES: StripPassRows(b->sp, in, r0, r1, orow); break;
    case PLAIN_POINTS: PlainPointPass(b->size, in, orow, r0, r1, b->fs, b->dilate); break;
    }
}

void FreePlainBand(PlainBand *b)
{
    delete b;
}

void PlainPass(Tsize size, const Tpic *in, Tpic *out, const int *fs, bool dilate)
{
    if (size.ncols <= 0 || size.nrows <= 0)
        return;
    PlainBand *b = PlanPlainBand(size, fs, dilate);
    if (b)
        RunPlainBand(b, in, 0, size.nrows, out->row);
    else
        PlainPointPass(size, in, out->row, 0, size.nrows, fs, dilate);
    FreePlainBand(b);
}

int FnHeight(const int *fs)
{
    long long ylo = 0, yhi = 0;
    bool any = false;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        ylo = any ? std::min(ylo, (long long)t[1]) : t[1];
        yhi = any ? std::max(yhi, (long long)t[1]) : t[1];
        any = true;
    }
    return (int)std::min(yhi - ylo, (long long)INT_MAX);
}

int PlainPassThreads(Tsize size, const Tpic *in, Tpic *out, const int *fs, bool dilate,
                     const Tthreads &th)
{
    if (Stopped(th))
        return PIC_STOPPED;
    const int workers = BandWorkers(th, size);
    if (BandsAlone(th, size, workers)) {
        PlainPass(size, in, out, fs, dilate);
        return 0;
    }
    std::vector<PlainBand *> plans;
    bool ok = true;
    try {
        plans.assign((size_t)workers, nullptr);
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    for (size_t w = 0; ok && w < plans.size(); w++) {
        plans[w] = PlanPlainBand(size, fs, dilate);
        ok = plans[w] != nullptr;
    }
    int rc = 0;
    if (ok)
        rc = ForBands(th, workers, size.nrows, BandRows(size, workers, FnHeight(fs)),
                      [&](int32_t r0, int32_t r1, int w) {
                          RunPlainBand(plans[(size_t)w], in, r0, r1, out->row + r0);
                      });
    else
        PlainPass(size, in, out, fs, dilate);
    for (PlainBand *p : plans)
        FreePlainBand(p);
    return rc;
}

// The pass as it always ran, or its bands (PlainPassThreads).
static int PlainEntry(Tsize size, const Tpic *in, Tpic *out, const int *fs, bool dilate,
                      const Tthreads &th)
{
    if (Stopped(th))
        return PIC_STOPPED;
    std::vector<int> keep;
    if (size.ncols <= 0 || size.nrows <= 0)
        return 0;
    return PlainPassThreads(size, in, out, Decisive(size, fs, keep), dilate, th);
}

int dilation_c(Tsize size, const Tpic *in, Tpic *out, const int *fs, const Tthreads &th)
{
    return PlainEntry(size, in, out, fs, true, th);
}

int erosion_c(Tsize size, const Tpic *in, Tpic *out, const int *fs, const Tthreads &th)
{
    return PlainEntry(size, in, out, fs, false, th);
}
