// operators/resampling.cpp - the 2:1 resampling operators at the reduced
// size they are given: sample (every second pixel of every second row), recons (each pixel
// into the corner of a 2 x 2 block of zeros) and block (each pixel into a
// whole 2 x 2 block); recons_row and block_row, one output row of recons and
// block each, for an output that is written as it is made.
#include "morphology.h"

#include "operators/whole_picture.h"
#include "setall.h"

#include <algorithm>
#include <cstring>

// Runs rows(r0, r1) over bands of rows 0 .. nrows - 1 of a picture of ncols
// columns: on one thread at once, else by bands.
template <typename Rows>
static int Bands(int ncols, int nrows, const Tthreads &th, Rows rows)
{
    if (Stopped(th))
        return PIC_STOPPED;
    const Tsize size = {ncols, nrows};
    const int workers = BandWorkers(th, size);
    if (BandsAlone(th, size, workers)) {
        rows(0, nrows);
        return 0;
    }
    return ForBands(th, workers, nrows, BandRows(size, workers, 1),
                    [&](int32_t r0, int32_t r1, int) { rows(r0, r1); });
}

// The whole output cleared, as ZeroPic does (its block, row 0 on), by bands
// of rows; -2 for an empty picture.
static int ZeroRows(Tpic *out, const Tthreads &th)
{
    if (th.count <= 1 || !out || !out->row || out->rowbytes <= 0 ||
        out->size != (int64_t)out->rowbytes * out->nrows)
        return ZeroPic(out);
    const size_t rb = (size_t)out->rowbytes;
    return Bands(out->rowbytes, out->nrows, th, [&](int r0, int r1) {
        memset(out->row[0] + (size_t)r0 * rb, 0, (size_t)(r1 - r0) * rb);
    });
}

int sample(Tsize reduced, const Tpic *in, Tpic *out, const Tthreads &th)
{
    return Bands(reduced.ncols, reduced.nrows, th, [&](int r0, int r1) {
        for (int r = r0; r < r1; r++) {
            const unsigned char *pi = in->row[2 * r];
            unsigned char *po = out->row[r];
            for (int c = 0; c < reduced.ncols; c++)
                po[c] = pi[2 * c];
        }
    });
}

int recons(Tsize reduced, const Tpic *in, Tpic *out, const Tthreads &th)
{
    if (Stopped(th))
        return PIC_STOPPED;
    int rc = ZeroRows(out, th);
    if (rc != PIC_OK)
        return rc;
    return Bands(reduced.ncols, reduced.nrows, th, [&](int r0, int r1) {
        for (int r = r0; r < r1; r++) {
            const unsigned char *pi = in->row[r];
            unsigned char *po = out->row[2 * r];
            for (int c = 0; c < reduced.ncols; c++)
                po[2 * c] = pi[c];
        }
    });
}

int block(Tsize reduced, const Tpic *in, Tpic *out, const Tthreads &th)
{
    if (Stopped(th))
        return PIC_STOPPED;
    int rc = ZeroRows(out, th);
    if (rc != PIC_OK)
        return rc;
    return Bands(reduced.ncols, reduced.nrows, th, [&](int r0, int r1) {
        for (int r = r0; r < r1; r++) {
            const unsigned char *pi = in->row[r];
            for (int k = 0; k < 2; k++) {
                unsigned char *po = out->row[2 * r + k];
                for (int c = 0; c < reduced.ncols; c++) {
                    po[2 * c] = pi[c];
                    po[2 * c + 1] = pi[c];
                }
            }
        }
    });
}

void recons_row(Tsize reduced, const Tpic *in, int r, unsigned char *dst)
{
    int n = 2 * reduced.ncols;
    if (r % 2 != 0) {
        for (int c = 0; c < n; c++)
            dst[c] = 0;
        return;
    }
    const unsigned char *pi = in->row[r / 2];
    for (int c = 0; c < reduced.ncols; c++) {
        dst[2 * c] = pi[c];
        dst[2 * c + 1] = 0;
    }
}

void block_row(Tsize reduced, const Tpic *in, int r, unsigned char *dst)
{
    const unsigned char *pi = in->row[r / 2];
    for (int c = 0; c < reduced.ncols; c++) {
        dst[2 * c] = pi[c];
        dst[2 * c + 1] = pi[c];
    }
}
