// operators/bands.cpp - the morphology operators by bands of output rows:
// PrepareMorphBands, RunMorphBand and FreeMorphBands (morphology.h), whose
// bands run the passes of plain.cpp (PlanPlainBand) and openings.cpp
// (PrepareOpenBands) from their own first rows; and the sharing of a
// whole-picture call's rows among threads (whole_picture.h: BandWorkers,
// BandRows, ForBands), with the tests' setting of it.
#include "morphology.h"

#include "operators/whole_picture.h"
#include "passes/fnform.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

// ---- Sharing a whole-picture call --------------------------------------------------------
// A thread is worth starting for MIN_THREAD_PIXELS pixels (about a
// millisecond of the cheapest pass), and a band holds about a quarter of a
// thread's share, so that threads that finish first take more bands.
enum { MIN_THREAD_PIXELS = 1 << 16, BANDS_PER_THREAD = 4 };

static std::atomic<long long> thread_pixels{MIN_THREAD_PIXELS};
static std::atomic<int> forced_rows{0};
static std::atomic<long long> forced_cache{0};

void MorphBandsForTests(long long pixels_per_thread, int band_rows, long long cache_bytes)
{
    thread_pixels.store(pixels_per_thread > 0 ? pixels_per_thread : (long long)MIN_THREAD_PIXELS,
                        std::memory_order_relaxed);
    forced_rows.store(band_rows > 0 ? band_rows : 0, std::memory_order_relaxed);
    forced_cache.store(cache_bytes > 0 ? cache_bytes : 0, std::memory_order_relaxed);
}

long long BandCacheLimit(long long bytes)
{
    const long long forced = forced_cache.load(std::memory_order_relaxed);
    return forced > 0 ? forced : bytes;
}

int BandWorkers(const Tthreads &th, Tsize size)
{
    if (th.count <= 1 || size.ncols <= 0 || size.nrows <= 1)
        return 1;
    const long long per = thread_pixels.load(std::memory_order_relaxed);
    const long long pixels = (long long)size.ncols * size.nrows;
    long long n = std::min((long long)th.count, std::max(1LL, pixels / per));
    return (int)std::min(n, (long long)size.nrows);
}

// One thread that may be asked to stop goes in bands of about this many
// pixels: a 21 x 21 cap opening takes some 15 ns a pixel, 120 ms a band.
// Measured on 8192 x 8192 from zov on one thread: the closing by cap(10)
// 0.332 s in bands of 1 << 23 pixels against 0.312 s without bands (0.397 s
// in bands of 1 << 22: the ring's warming up at every band), Ctrl-C answered
// in 28-53 ms.
enum { STOP_BAND_PIXELS = 1 << 23 };

bool BandsAlone(const Tthreads &th, Tsize size, int workers)
{
    if (workers > 1)
        return false;
    // (The tests' bands of a given height cut every call.)
    return !th.stop || (forced_rows.load(std::memory_order_relaxed) == 0 &&
                        (long long)size.ncols * size.nrows < 2LL * STOP_BAND_PIXELS);
}

int32_t BandRows(Tsize size, int workers, int min_rows)
{
    const int forced = forced_rows.load(std::memory_order_relaxed);
    if (forced > 0)
        return forced;
    if (workers <= 1) {
        long long rows = ((long long)STOP_BAND_PIXELS + size.ncols - 1) / std::max(size.ncols, 1);
        rows = std::max(rows, (long long)std::max(min_rows, 1));
        return (int32_t)std::min(rows, (long long)std::max(size.nrows, 1));
    }
    long long rows = ((long long)size.nrows + (long long)workers * BANDS_PER_THREAD - 1) /
                     ((long long)workers * BANDS_PER_THREAD);
    rows = std::max(rows, (long long)std::max(min_rows, 1));
    return (int32_t)std::min(rows, (long long)std::max(size.nrows, 1));
}

int ForBands(const Tthreads &th, int workers, int32_t nrows, int32_t band_rows,
             const std::function<void(int32_t, int32_t, int)> &band)
{
    Tthreads t = th;
    t.count = workers;
    const int64_t n = ((int64_t)nrows + band_rows - 1) / band_rows;
    const bool all = ParallelFor(t, n, [&](int64_t i, int worker) {
        const int32_t r0 = (int32_t)(i * band_rows);
        band(r0, (int32_t)std::min((int64_t)nrows, (int64_t)r0 + band_rows), worker);
    });
    return all ? 0 : PIC_STOPPED;
}

const int *KeptPoints(Tsize size, const int *fs, std::vector<int> &keep)
{
    const int *pts = Decisive(size, fs, keep);
    if (pts != fs)
        return pts;
    size_t n = 0;
    while (fs[3 * n] != FNSTR_END)
        n++;
    try {
        keep.assign(fs, fs + 3 * n + 3);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return keep.data();
}

// ---- The band form of the four operators --------------------------------------------------

struct Tmorphbands {
    MorphOp op;
    Tsize size;
    const Tpic *in;
    std::vector<int> keep;
    std::vector<PlainBand *> plain;  // dilation, erosion: a plan per worker
    OpenBands *open = nullptr;       // openings, closings
};

Tmorphbands *PrepareMorphBands(MorphOp op, Tsize size, const Tpic *in, const int *fs, int workers,
                               int32_t band_rows)
{
    if (size.ncols <= 0 || size.nrows <= 0 || workers < 1 || band_rows < 1)
        return nullptr;
    Tmorphbands *b = new (std::nothrow) Tmorphbands;
    if (!b)
        return nullptr;
    b->op = op;
    b->size = size;
    b->in = in;
    bool ok = true;
    if (op == MORPH_DILATION || op == MORPH_EROSION) {
        try {
            b->plain.assign((size_t)workers, nullptr);
        } catch (const std::bad_alloc &) {
            delete b;
            return nullptr;
        }
        const int *pts = KeptPoints(size, fs, b->keep);
        ok = pts != nullptr;
        for (int w = 0; w < workers && ok; w++) {
            b->plain[(size_t)w] = PlanPlainBand(size, pts, op == MORPH_DILATION);
            ok = b->plain[(size_t)w] != nullptr;
        }
    } else {
        b->open = PrepareOpenBands(size, in, fs, op == MORPH_OPENING8, true, workers, band_rows);
        ok = b->open != nullptr;
    }
    if (!ok) {
        FreeMorphBands(b);
        return nullptr;
    }
    return b;
}

void RunMorphBand(Tmorphbands *b, int worker, int32_t r0, int32_t r1, unsigned char *const *rows)
{
    if (b->open)
        RunOpenBand(b->open, worker, r0, r1, nullptr, rows, nullptr);
    else
        RunPlainBand(b->plain[(size_t)worker], b->in, r0, r1, rows);
}

void FreeMorphBands(Tmorphbands *b)
{
    if (!b)
        return;
    for (PlainBand *p : b->plain)
        FreePlainBand(p);
    FreeOpenBands(b->open);
    delete b;
}
