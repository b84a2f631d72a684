// operators/resampling.cpp - the 2:1 resampling operators at the reduced
// size they are given: sample (every second pixel of every second row), recons (each pixel
// into the corner of a 2 x 2 block of zeros) and block (each pixel into a
// whole 2 x 2 block); recons_row and block_row, one output row of recons and
// block each, for an output that is written as it is made.
#include "morphology.h"

#include "setall.h"

int sample(Tsize reduced, const Tpic *in, Tpic *out, const Tthreads &)
{
    for (int r = 0; r < reduced.nrows; r++) {
        const unsigned char *pi = in->row[2 * r];
        unsigned char *po = out->row[r];
        for (int c = 0; c < reduced.ncols; c++)
            po[c] = pi[2 * c];
    }
    return 0;
}

int recons(Tsize reduced, const Tpic *in, Tpic *out, const Tthreads &)
{
    int rc = ZeroPic(out);
    if (rc != PIC_OK)
        return rc;
    for (int r = 0; r < reduced.nrows; r++) {
        const unsigned char *pi = in->row[r];
        unsigned char *po = out->row[2 * r];
        for (int c = 0; c < reduced.ncols; c++)
            po[2 * c] = pi[c];
    }
    return 0;
}

int block(Tsize reduced, const Tpic *in, Tpic *out, const Tthreads &)
{
    int rc = ZeroPic(out);
    if (rc != PIC_OK)
        return rc;
    for (int r = 0; r < reduced.nrows; r++) {
        const unsigned char *pi = in->row[r];
        for (int k = 0; k < 2; k++) {
            unsigned char *po = out->row[2 * r + k];
            for (int c = 0; c < reduced.ncols; c++) {
                po[2 * c] = pi[c];
                po[2 * c + 1] = pi[c];
            }
        }
    }
    return 0;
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
