// field.cpp - one record of the samplers by the plain definitions.
//
// Defines LevelOfValue, ValueOfLevel, LevelThresholds, SamplerPicturesFit and
// sample_plain_c: decode the input into indicator pictures (four levels) or
// copy it (two levels), count every pixel of them into count buffers with
// count_picture_c, then draw every pixel in column-major order from its
// weights exp(E) (ExactExp) with the caller's generator.  The size of the
// record is an argument.  The fast path must match it.
#include <cstdlib>
#include <cstring>

#include "exactexp.h"
#include "sampler.h"

int LevelOfValue(int nlevels, int value)
{
    if (nlevels == 2)
        return value == 255 ? 1 : 0;
    switch (value) {
    case 0: return 0;
    case 85: return 1;
    case 170: return 2;
    default: return 3;
    }
}

int ValueOfLevel(int nlevels, int level)
{
    return nlevels == 2 ? 255 * level : 85 * level;
}

void LevelThresholds(int nlevels, const double *w, double *C)
{
    double S = w[0];
    for (int l = 1; l < nlevels; l++)
        S = S + w[l];
    C[0] = w[0] / S;
    for (int l = 1; l < nlevels - 1; l++)
        C[l] = w[l] / S + C[l - 1];
}

// True when pic is an 8-bit gray picture of the size.
static bool FitsSize(const Tpic *pic, Tsize size)
{
    return pic->row && pic->type == PIC_GRE && pic->ncols == size.ncols && pic->nrows == size.nrows;
}

bool SamplerPicturesFit(Tsize size, const Tpic *in, const Tpic *out)
{
    return size.ncols > 0 && size.nrows > 0 && FitsSize(in, size) && FitsSize(out, size);
}

// The draws of a four-level record from the counts of its indicator pictures.
static void DrawFourLevels(Tsize size, const SamplerParams *par, int *const *cross,
                           int *const *segment, Tpic *out, Trandom *gen)
{
    const int UC = size.ncols, UR = size.nrows;
    double prob_of_one[4], cumulative_prob[3];
    long long k = 0;
    for (int c = 0; c < UC; c++) {
        for (int r = 0; r < UR; r++, k++) {
            for (int l = 0; l < 4; l++) {
                double E = par->beta[l][0] * cross[l][k] + par->alpha[l] +
                           par->beta[l][1] * segment[l][k];
                prob_of_one[l] = ExactExp(E);
            }
            LevelThresholds(4, prob_of_one, cumulative_prob);
            double u = randomfunction(gen);
            out->row[r][c] = (unsigned char)ValueOfLevel(4, DecideLevel(4, cumulative_prob, u));
        }
    }
}

// The draws of a two-level record from the counts of its working picture.
static void DrawTwoLevels(Tsize size, const SamplerParams *par, const int *cross,
                          const int *segment, Tpic *out, Trandom *gen)
{
    const int UC = size.ncols, UR = size.nrows;
    const double alpha = par->alpha[1];
    const double *beta = par->beta[1];
    long long k = 0;
    for (int c = 0; c < UC; c++) {
        for (int r = 0; r < UR; r++, k++) {
            double E = beta[0] * cross[k] + alpha + beta[1] * segment[k];
            double prob_of_zero = 1 / (1 + ExactExp(E));
            double u = randomfunction(gen);
            out->row[r][c] = u < prob_of_zero ? 0 : 255;
        }
    }
}

int sample_plain_c(Tsize size, const Tpic *in, Tpic *out, const SamplerParams *par, Trandom *gen)
{
    if (par->nlevels != 2 && par->nlevels != 4)
        return PIC_BADARG;
    if (!SamplerPicturesFit(size, in, out))
        return PIC_BADARG;
    const int UC = size.ncols, UR = size.nrows;
    const int npics = par->nlevels == 4 ? 4 : 1;
    const size_t n = (size_t)UC * (size_t)UR;
    Tpic work[4];
    int *cross[4] = {}, *segment[4] = {};
    int rc = PIC_OK;
    for (int p = 0; p < 4; p++)
        InitPic(&work[p]);
    for (int p = 0; p < npics && rc == PIC_OK; p++) {
        cross[p] = (int *)calloc(n, sizeof(int));
        segment[p] = (int *)calloc(n, sizeof(int));
        if (!cross[p] || !segment[p])
            rc = PIC_NOMEM;
        else
            rc = AllocPic(&work[p], PIC_GRE, UC, UR);
    }
    if (rc == PIC_OK) {
        if (npics == 4) {
            for (int p = 0; p < 4; p++)
                for (int r = 0; r < UR; r++)
                    memset(work[p].row[r], 0, (size_t)UC);
            for (int r = 0; r < UR; r++)
                for (int c = 0; c < UC; c++)
                    work[LevelOfValue(4, in->row[r][c])].row[r][c] = 255;
        } else {
            for (int r = 0; r < UR; r++)
                for (int c = 0; c < UC; c++)
                    work[0].row[r][c] = in->row[r][c];
        }
        for (int p = 0; p < npics; p++)
            count_picture_c(size, &work[p], cross[p], segment[p]);
        if (npics == 4)
            DrawFourLevels(size, par, cross, segment, out, gen);
        else
            DrawTwoLevels(size, par, cross[0], segment[0], out, gen);
    }
    for (int p = 0; p < 4; p++) {
        FreePic(&work[p]);
        free(cross[p]);
        free(segment[p]);
    }
    return rc;
}
