// bands.cpp - PrepareMorphBands, RunMorphBand and FreeMorphBands
// (morphology.h): a dilation, erosion, opening or closing computed by bands
// of output rows.  This first form computes the whole result when it is
// prepared and hands out its rows.
#include <cstring>
#include <new>

#include "morphology.h"

struct Tmorphbands {
    Tpic result;
    int32_t ncols;
};

Tmorphbands *PrepareMorphBands(MorphOp op, Tsize size, const Tpic *in, const int *fs, int workers,
                               int32_t band_rows)
{
    if (size.ncols <= 0 || size.nrows <= 0 || workers < 1 || band_rows < 1)
        return nullptr;
    Tmorphbands *b = new (std::nothrow) Tmorphbands;
    if (!b)
        return nullptr;
    InitPic(&b->result);
    b->ncols = size.ncols;
    if (AllocPic(&b->result, PIC_GRE, size.ncols, size.nrows) != PIC_OK) {
        delete b;
        return nullptr;
    }
    int rc = 0;
    switch (op) {
    case MORPH_DILATION: rc = dilation_c(size, in, &b->result, fs); break;
    case MORPH_EROSION: rc = erosion_c(size, in, &b->result, fs); break;
    case MORPH_OPENING8: rc = f_opening8_c(size, in, &b->result, fs); break;
    case MORPH_CLOSING8: rc = f_closing8_c(size, in, &b->result, fs); break;
    }
    if (rc != 0) {
        FreeMorphBands(b);
        return nullptr;
    }
    return b;
}

void RunMorphBand(Tmorphbands *b, int, int32_t r0, int32_t r1, unsigned char *const *rows)
{
    for (int32_t r = r0; r < r1; r++)
        memcpy(rows[r - r0], b->result.row[r], (size_t)b->ncols);
}

void FreeMorphBands(Tmorphbands *b)
{
    if (!b)
        return;
    FreePic(&b->result);
    delete b;
}
