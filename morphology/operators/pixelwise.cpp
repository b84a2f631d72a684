// operators/pixelwise.cpp - the pixelwise operators over the size they are given:
// maximum, minimum, mfsubtraction (factor * (a - b), stopping at the first
// failure), threshold and complement, row by row through the row loops of
// rows/kernels; on several threads, by bands of rows (operators/whole_picture.h).
#include "morphology.h"

#include "operators/whole_picture.h"
#include "passes/fnform.h"
#include "rows/kernels.h"

#include <algorithm>
#include <atomic>

// Runs row(r) for every row of size: on one thread in order, else by bands.
template <typename Row>
static int EveryRow(Tsize size, const Tthreads &th, Row row)
{
    if (Stopped(th))
        return PIC_STOPPED;
    const int workers = BandWorkers(th, size);
    if (BandsAlone(th, size, workers)) {
        for (int r = 0; r < size.nrows; r++)
            row(r);
        return 0;
    }
    return ForBands(th, workers, size.nrows, BandRows(size, workers, 1),
                    [&](int32_t r0, int32_t r1, int) {
                        for (int32_t r = r0; r < r1; r++)
                            row(r);
                    });
}

int maximum(Tsize size, const Tpic *a, const Tpic *b, Tpic *out, const Tthreads &th)
{
    return EveryRow(size, th,
                    [&](int r) { RowMaxPair8(a->row[r], b->row[r], out->row[r], size.ncols); });
}

int minimum(Tsize size, const Tpic *a, const Tpic *b, Tpic *out, const Tthreads &th)
{
    return EveryRow(size, th,
                    [&](int r) { RowMinPair8(a->row[r], b->row[r], out->row[r], size.ncols); });
}

// The definition, from column c of row r on (ncols columns): the first
// failure ends the scan.
static int MagnifiedFrom(int ncols, const Tpic *a, const Tpic *b, unsigned char *po, int factor,
                         int r, int c)
{
    const unsigned char *pa = a->row[r];
    const unsigned char *pb = b->row[r];
    for (; c < ncols; c++) {
        if (pa[c] < pb[c])
            return MFSUB_NEGATIVE;
        long long d = (long long)factor * (pa[c] - pb[c]);
        if (d < 0 || d > 255)
            return MFSUB_OVERFLOW;
        po[c] = (unsigned char)d;
    }
    return 0;
}

// Row by row, whole blocks of pixels that all succeed go through the vector
// loop; from the first block with a failing pixel the row goes on pixel by
// pixel, so the pixels before the failure are written and the rest are not.
// On several threads the same holds: the bands first look for the first
// failure of their rows, writing nothing (the output may be a or b); then
// the rows before the first failure in scan order are written, and that row
// up to it.
int mfsubtraction(Tsize size, const Tpic *a, const Tpic *b, Tpic *out, int factor,
                  const Tthreads &th)
{
    if (Stopped(th))
        return PIC_STOPPED;
    const int workers = BandWorkers(th, size);
    if (BandsAlone(th, size, workers)) {
        for (int r = 0; r < size.nrows; r++) {
            long done = RowMagnifiedDifference(a->row[r], b->row[r], out->row[r], size.ncols,
                                               factor);
            int rc = MagnifiedFrom(size.ncols, a, b, out->row[r], factor, r, (int)done);
            if (rc != 0)
                return rc;
        }
        return 0;
    }
    // The row of the first failure (nrows: none), each band's rows computed
    // into a row of its worker's: a band stops at its first failure and
    // skips the rows below one already found, so the least row wins.
    std::atomic<int> first{size.nrows};
    const int32_t rows = BandRows(size, workers, 1);
    const size_t cols = (size_t)std::max(size.ncols, 1);
    Scratch<unsigned char> spare;
    if (!Reserve(spare, (size_t)workers * cols)) {
        Tthreads one = th;
        one.count = 1;
        return mfsubtraction(size, a, b, out, factor, one);
    }
    int rc = ForBands(th, workers, size.nrows, rows, [&](int32_t r0, int32_t r1, int w) {
        unsigned char *row = spare.p + (size_t)w * cols;
        for (int32_t r = r0; r < r1 && r < first.load(std::memory_order_relaxed); r++) {
            long done = RowMagnifiedDifference(a->row[r], b->row[r], row, size.ncols, factor);
            if (MagnifiedFrom(size.ncols, a, b, row, factor, r, (int)done) != 0) {
                int seen = first.load(std::memory_order_relaxed);
                while (r < seen && !first.compare_exchange_weak(seen, r))
                    ;
                return;
            }
        }
    });
    if (rc != 0)
        return rc;
    // The rows before it, then that row as on one thread: the vector loop
    // over the blocks before the failure, pixel by pixel up to it.
    const int fr = first.load();
    Tsize before = size;
    before.nrows = fr;
    rc = EveryRow(before, th, [&](int r) {
        long done = RowMagnifiedDifference(a->row[r], b->row[r], out->row[r], size.ncols, factor);
        MagnifiedFrom(size.ncols, a, b, out->row[r], factor, r, (int)done);
    });
    if (rc != 0 || fr == size.nrows)
        return rc;
    long done = RowMagnifiedDifference(a->row[fr], b->row[fr], out->row[fr], size.ncols, factor);
    return MagnifiedFrom(size.ncols, a, b, out->row[fr], factor, fr, (int)done);
}

int threshold(Tsize size, const Tpic *in, Tpic *out, int thr, const Tthreads &th)
{
    return EveryRow(size, th,
                    [&](int r) { RowThreshold(in->row[r], out->row[r], size.ncols, thr); });
}

int complement(Tsize size, const Tpic *in, Tpic *out, const Tthreads &th)
{
    return EveryRow(size, th, [&](int r) { RowComplement(in->row[r], out->row[r], size.ncols); });
}
