// operators/pixelwise.cpp - the pixelwise operators over the size they are given:
// maximum, minimum, mfsubtraction (factor * (a - b), stopping at the first
// failure), threshold and complement, row by row through the row loops of
// rows/kernels.
#include "morphology.h"

#include "rows/kernels.h"

int maximum(Tsize size, const Tpic *a, const Tpic *b, Tpic *out, const Tthreads &)
{
    for (int r = 0; r < size.nrows; r++)
        RowMaxPair8(a->row[r], b->row[r], out->row[r], size.ncols);
    return 0;
}

int minimum(Tsize size, const Tpic *a, const Tpic *b, Tpic *out, const Tthreads &)
{
    for (int r = 0; r < size.nrows; r++)
        RowMinPair8(a->row[r], b->row[r], out->row[r], size.ncols);
    return 0;
}

// The definition, from column c of row r on (ncols columns): the first
// failure ends the scan.
static int MagnifiedFrom(int ncols, const Tpic *a, const Tpic *b, Tpic *out, int factor, int r,
                         int c)
{
    const unsigned char *pa = a->row[r];
    const unsigned char *pb = b->row[r];
    unsigned char *po = out->row[r];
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
int mfsubtraction(Tsize size, const Tpic *a, const Tpic *b, Tpic *out, int factor, const Tthreads &)
{
    for (int r = 0; r < size.nrows; r++) {
        long done = RowMagnifiedDifference(a->row[r], b->row[r], out->row[r], size.ncols, factor);
        int rc = MagnifiedFrom(size.ncols, a, b, out, factor, r, (int)done);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int threshold(Tsize size, const Tpic *in, Tpic *out, int thr, const Tthreads &)
{
    for (int r = 0; r < size.nrows; r++)
        RowThreshold(in->row[r], out->row[r], size.ncols, thr);
    return 0;
}

int complement(Tsize size, const Tpic *in, Tpic *out, const Tthreads &)
{
    for (int r = 0; r < size.nrows; r++)
        RowComplement(in->row[r], out->row[r], size.ncols);
    return 0;
}
