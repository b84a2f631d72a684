// zentak_requests.cpp - the requests of zentak's control language, one
// function each (DILATION and EROSION, OPENING and CLOSING, MAXIMUM and
// MINIMUM, MFSUBTRACTION, THRESHOLD, COMPLEMENT, SAMPLING, RECONSTRUCTION and
// BLOCKING, RECGRAY, SEGMENTATION, EVALUATION, ID), the table of the requests
// (kRequests, pzentak.h), and Request, which looks a keyword up in it.  Each
// is its steps (pzentak.h), then its operator, given the sizes of the run's
// record (run->size, run->reduced).
#include <atomic>
#include <cstdio>
#include <string>

#include "eval.h"
#include "picture.h"
#include "pzentak.h"
#include "recgray.h"
#include "segm.h"
#include "setall.h"
#include "morphology.h"
#include "threads.h"

// ---- Outputs made while they are written ------------------------------------------
// Every picture request but ID and RECGRAY writes its output band by band as
// the bands are made (SaveBandsStep, on the run's threads), from the inputs
// read whole before: no output picture is held.  What a band is made from is
// had before "Saving the output image", so that only the write can fail then.

// Rows r0 .. of pic as a picture of its own: a view that shares pic's rows
// (it owns nothing and is never freed).
static Tpic RowsFrom(const Tpic *pic, int32_t r0)
{
    Tpic v = *pic;
    v.own = 0;
    v.row = pic->row + r0;
    v.nrows = pic->nrows - r0;
    v.size = (int64_t)v.rowbytes * v.nrows;
    return v;
}

// The band rows that a write hands a source, as an 8-bit picture of n rows.
static Tpic BandPicture(unsigned char *const *rows, int32_t ncols, int32_t n)
{
    Tpic v{};
    v.type = PIC_GRE;
    v.own = 0;
    v.ncols = ncols;
    v.nrows = n;
    v.spp = 1;
    v.rowbytes = ncols;
    v.size = (int64_t)ncols * n;
    v.row = const_cast<unsigned char **>(rows);
    return v;
}

// DILATION, EROSION, OPENING and CLOSING: the bands of their preparation.
static void MorphBand(void *bands, int worker, int32_t r0, int32_t r1, unsigned char *const *rows)
{
    RunMorphBand((Tmorphbands *)bands, worker, r0, r1, rows);
}

// The operator of a morphology request prepared for the run's bands on its
// first slot, which it reads (run->ipic[XBASE]), then written.  A preparation
// that finds no memory ends the run with the request's message for it.
static int MorphologyOut(Trun *run, MorphOp op)
{
    const Tsize size = run->size;
    Tmorphbands *bands = PrepareMorphBands(op, size, &run->ipic[XBASE], run->funstr.data(),
                                           run->th.count,
                                           TiffBandRows(PIC_GRE, size.ncols, size.nrows));
    if (!bands && (op == MORPH_DILATION || op == MORPH_EROSION))
        return Fail(run, 1, "\nNo memory for a working picture of %d x %d pixels", size.ncols,
                    size.nrows);
    if (!bands)
        return Fail(run, 1, "\nNo memory for the working pictures of %s", run->NaminpicF1);
    int st = SaveBandsStep(run, size.ncols, size.nrows, MorphBand, bands);
    FreeMorphBands(bands);
    return st;
}

// DILATION and EROSION.
static int PlainMorphology(Trun *run, bool dilate)
{
    if (int st = OneInput(run, &run->ipic[XBASE], false))
        return st;
    if (int st = NameStep(run, promptOut, run->NamoutpicF))
        return st;
    if (int st = StructuringFunctionIn(run))
        return st;
    return MorphologyOut(run, dilate ? MORPH_DILATION : MORPH_EROSION);
}

// OPENING and CLOSING, on extended-range pictures: the input is the base plane
// of one whose low and high planes are 0, the result's base plane is saved.
static int ExtendedMorphology(Trun *run, bool open)
{
    if (int st = OneInput(run, &run->ipic[XBASE], false))
        return st;
    if (int st = NameStep(run, promptOut, run->NamoutpicF))
        return st;
    if (int st = StructuringFunctionIn(run))
        return st;
    return MorphologyOut(run, open ? MORPH_OPENING8 : MORPH_CLOSING8);
}

// The pixelwise requests, band by band from their inputs (the slots pic1 and
// pic2).
enum Pixelwise { MAX, MIN, MFSUB, THR, COMP };

struct PixelBands {
    const Trun *run;
    Pixelwise which;
};

static void PixelBand(void *ctx, int, int32_t r0, int32_t r1, unsigned char *const *rows)
{
    const PixelBands *p = (const PixelBands *)ctx;
    const Trun *run = p->run;
    const Tsize band = {run->size.ncols, r1 - r0};
    const Tpic a = RowsFrom(&run->pic1, r0);
    Tpic out = BandPicture(rows, band.ncols, band.nrows);
    if (p->which == THR) {
        threshold(band, &a, &out, run->thr);
        return;
    }
    if (p->which == COMP) {
        complement(band, &a, &out);
        return;
    }
    const Tpic b = RowsFrom(&run->pic2, r0);
    if (p->which == MAX)
        maximum(band, &a, &b, &out);
    else if (p->which == MIN)
        minimum(band, &a, &b, &out);
    else
        (void)mfsubtraction(band, &a, &b, &out, run->mf);  // checked before: 0
}

static int PixelwiseOut(Trun *run, Pixelwise which)
{
    PixelBands p{run, which};
    return SaveBandsStep(run, run->size.ncols, run->size.nrows, PixelBand, &p);
}

static int MaxMin(Trun *run, Pixelwise which)
{
    if (int st = TwoInputs(run))
        return st;
    if (int st = NameStep(run, promptOut, run->NamoutpicF))
        return st;
    return PixelwiseOut(run, which);
}

// A failed subtraction, with its words on the console and in the log.
static int SubtractionFails(Trun *run, const char *words)
{
    int st = Fail(run, 1, "\n %s\n", words);
    run->logrec += std::string("\n      ") + words + "\n";
    return st;
}

// The result of mfsubtraction on row y of the run's inputs, or 0: the row in
// pieces of columns taken in order, each through a scratch piece of its own
// (no memory is had for it), so that the first failing pixel decides as in
// the whole-picture call.
static int SubtractionOfRow(const Trun *run, int32_t y)
{
    enum { PIECE = 4096 };
    unsigned char scratch[PIECE];
    for (int32_t c0 = 0; c0 < run->size.ncols; c0 += PIECE) {
        int32_t n = run->size.ncols - c0 < PIECE ? run->size.ncols - c0 : (int32_t)PIECE;
        unsigned char *pa = run->pic1.row[y] + c0, *pb = run->pic2.row[y] + c0, *po = scratch;
        const Tpic a = BandPicture(&pa, n, 1), b = BandPicture(&pb, n, 1);
        Tpic out = BandPicture(&po, n, 1);
        if (int rc = mfsubtraction(Tsize{n, 1}, &a, &b, &out, run->mf))
            return rc;
    }
    return 0;
}

// The check of a subtraction before its output is written: the result of
// mfsubtraction on the whole picture (0, or the code of the first failing
// pixel in raster order), without a picture for it.  Bands of rows are checked
// on the run's threads; a band stops at its first failing row, or where an
// earlier row is known to fail, and the earliest failing row decides.
static int SubtractionCheck(const Trun *run)
{
    const int32_t nrows = run->size.nrows;
    const int32_t band = 64;
    const int64_t nbands = (nrows + band - 1) / band;
    // The first failing row found so far, as 4 * row + its code.
    const int64_t none = 4 * (int64_t)nrows;
    std::atomic<int64_t> first{none};
    ParallelFor(run->th, nbands, [&](int64_t i, int) {
        int32_t r1 = (int32_t)((i + 1) * band < nrows ? (i + 1) * band : nrows);
        for (int32_t y = (int32_t)(i * band); y < r1; y++) {
            if (4 * (int64_t)y >= first.load(std::memory_order_relaxed))
                return;
            if (int rc = SubtractionOfRow(run, y)) {
                int64_t key = 4 * (int64_t)y + rc, seen = first.load();
                while (key < seen && !first.compare_exchange_weak(seen, key)) {
                }
                return;
            }
        }
    });
    int64_t key = first.load();
    return key < none ? (int)(key % 4) : 0;
}

static int MfSubtraction(Trun *run)
{
    if (int st = TwoInputs(run))
        return st;
    if (int st = NameStep(run, promptOut, run->NamoutpicF))
        return st;
    fputs("\nType in the magnification factor: ", stdout);
    if (int st = ReadNumber(run, "magnification factor", &run->mf))
        return st;
    if (run->mf == 0)
        run->mf = 1;
    printf(" MF = %d", run->mf);
    run->logrec += " MF = " + std::to_string(run->mf);
    int rc = SubtractionCheck(run);
    if (rc == MFSUB_NEGATIVE)
        return SubtractionFails(run, "Incorrect subtraction of images");
    if (rc == MFSUB_OVERFLOW)
        return SubtractionFails(run, "Magnification factor is too high");
    return PixelwiseOut(run, MFSUB);
}

static int Threshold(Trun *run)
{
    if (int st = OneInput(run, &run->pic1, false))
        return st;
    if (int st = NameStep(run, promptOut, run->NamoutpicF))
        return st;
    fputs("\nType in the threshold value: ", stdout);
    if (int st = ReadNumber(run, "threshold value", &run->thr))
        return st;
    printf("THR = %d", run->thr);
    run->logrec += " THR = " + std::to_string(run->thr);
    return PixelwiseOut(run, THR);
}

static int Complement(Trun *run)
{
    if (int st = OneInput(run, &run->pic1, false))
        return st;
    if (int st = NameStep(run, promptOut, run->NamoutpicF))
        return st;
    return PixelwiseOut(run, COMP);
}

// SAMPLING: output row r from input row 2r.
static void SampledBand(void *ctx, int, int32_t r0, int32_t r1, unsigned char *const *rows)
{
    const Trun *run = (const Trun *)ctx;
    const Tpic in = RowsFrom(&run->pic1, 2 * r0);
    Tpic out = BandPicture(rows, run->reduced.ncols, r1 - r0);
    sample(Tsize{run->reduced.ncols, r1 - r0}, &in, &out);
}

static int Sampling(Trun *run)
{
    if (int st = OneInput(run, &run->pic1, false))
        return st;
    if (int st = NameStep(run, promptOut, run->NamoutpicF))
        return st;
    run->reduced = Tsize{run->size.ncols / 2, run->size.nrows / 2};
    if (run->reduced.ncols == 0 || run->reduced.nrows == 0)
        return Fail(run, 1,
                    "\nThe input %s file has fewer than two columns or rows and cannot be halved",
                    run->NaminpicF1);
    return SaveBandsStep(run, run->reduced.ncols, run->reduced.nrows, SampledBand, run);
}

// What the rows of a doubled picture are made from: the run (its first slot
// at the half size) and the kind of doubling.
struct Doubled {
    const Trun *run;
    bool replicate;
};

// A band of the doubled picture, made while the output is written.
static void DoubledBand(void *doubled, int, int32_t r0, int32_t r1, unsigned char *const *rows)
{
    const Doubled *d = (const Doubled *)doubled;
    for (int32_t r = r0; r < r1; r++) {
        if (d->replicate)
            block_row(d->run->reduced, &d->run->pic1, r, rows[r - r0]);
        else
            recons_row(d->run->reduced, &d->run->pic1, r, rows[r - r0]);
    }
}

// RECONSTRUCTION (zero insertion) and BLOCKING (replication).  The output,
// four times the input, is never held whole: its rows are made as they are
// written.
static int Doubling(Trun *run, bool replicate)
{
    if (int st = NameStep(run, promptIn, run->NaminpicF1))
        return st;
    if (int st = ReadStep(run, &run->pic1, run->NaminpicF1, false, nullptr))
        return st;
    // No size step: the input is the half size.
    run->reduced = Tsize{run->pic1.ncols, run->pic1.nrows};
    if (int st = NameStep(run, promptOut, run->NamoutpicF))
        return st;
    if (run->reduced.ncols > 65535 / 2 || run->reduced.nrows > 65535 / 2)
        return Fail(run, 1,
                    "\nThe input %s file is too large to be doubled: a picture has at most 65535 "
                    "columns and rows",
                    run->NaminpicF1);
    run->size = Tsize{2 * run->reduced.ncols, 2 * run->reduced.nrows};
    Doubled doubled{run, replicate};
    return SaveBandsStep(run, run->size.ncols, run->size.nrows, DoubledBand, &doubled);
}

static int RecGray(Trun *run)
{
    if (int st = TwoInputs(run))
        return st;
    if (int st = NameStep(run, promptOut, run->NamoutpicF))
        return st;
    if (recgray(run->size, &run->pic1, &run->pic2, run->th) != 0)
        return Fail(run, 1, "\nNo memory for the reconstruction of %s", run->NaminpicF2);
    return SaveStep(run, &run->pic2);
}

static int Segmentation(Trun *run)
{
    if (int st = TwoInputs(run))
        return st;
    if (int st = NameStep(run, promptOut, run->NamoutpicF))
        return st;
    int rc = segm(run->size, &run->pic1, &run->pic2, run->NamoutpicF, run->th);
    if (rc == PIC_NOMEM)
        return Fail(run, 1, "\nNo memory for the labels of %s", run->NaminpicF1);
    if (rc == PIC_BADROW)
        return Fail(run, 1, "\nError writing the output %s file", run->NamoutpicF);
    if (rc != 0)
        return Fail(run, 1, "\nThe output file does not exist. ");
    fputs("\nEnd of SEGM.", stdout);
    return 0;
}

static int Evaluation(Trun *run)
{
    if (int st = NameStep(run, "\nType in the name of the first input list: ", run->NaminpicF1))
        return st;
    if (int st = NameStep(run, "\nType in the name of the second input list (patern): ",
                          run->NaminpicF2))
        return st;
    if (int st = NameStep(run, "\nType in the name of the output value file: ", run->NamoutpicF,
                          APPENDED))
        return st;
    fflush(stdout);  // the trace comes from the evaluation itself
    switch (eval(run->NaminpicF1, run->NaminpicF2, run->NamoutpicF, run->th)) {
    case 0: return 0;
    case EVAL_NOFIRST: return Fail(run, 1, "\n  No first input list !");
    case EVAL_NOSECOND: return Fail(run, 1, "\n  No second input list !");
    case EVAL_NOVALUE:
        return Fail(run, 1, "\nThe maximum defectiveness output file does not exist. ");
    case EVAL_WRITEFAIL: return Fail(run, 1, "\nError writing the output %s file", run->NamoutpicF);
    default: return Fail(run, 1, "\nNo memory for the evaluation of %s", run->NaminpicF1);
    }
}

static int Identity(Trun *run)
{
    if (int st = OneInput(run, &run->pic1, true))
        return st;
    if (int st = NameStep(run, promptOut, run->NamoutpicF))
        return st;
    return SaveStep(run, &run->pic1);
}

// DILATION and the other requests that differ only in a flag, as the
// table's functions.
static int Dilation(Trun *run)
{
    return PlainMorphology(run, true);
}
static int Erosion(Trun *run)
{
    return PlainMorphology(run, false);
}
static int Opening(Trun *run)
{
    return ExtendedMorphology(run, true);
}
static int Closing(Trun *run)
{
    return ExtendedMorphology(run, false);
}
static int Maximum(Trun *run)
{
    return MaxMin(run, MAX);
}
static int Minimum(Trun *run)
{
    return MaxMin(run, MIN);
}
static int Reconstruction(Trun *run)
{
    return Doubling(run, false);
}
static int Blocking(Trun *run)
{
    return Doubling(run, true);
}

// ---- The table of the requests ------------------------------------------------------
// One row per keyword, in the order the documents list them.  The arguments
// are the words the request reads after its keyword, in order; the slots are
// the picture slots of the record it fills (all are emptied after every
// request).
// clang-format off
const RequestRow kRequests[] = {
    {"DILATION", "DILATION", "DILATION", {ARG_PICTURE, ARG_OUTPICTURE, ARG_STRFUN}, 3,
     Dilation, SLOT_IPIC, "grayscale dilation of a picture by a structuring function"},
    {"EROSION", "EROSION", "EROSION", {ARG_PICTURE, ARG_OUTPICTURE, ARG_STRFUN}, 3,
     Erosion, SLOT_IPIC, "grayscale erosion of a picture by a structuring function"},
    {"OPENING", "OPENING", "OPENING", {ARG_PICTURE, ARG_OUTPICTURE, ARG_STRFUN}, 3,
     Opening, SLOT_IPIC, "erosion then dilation, the intermediate in the extended range"},
    {"CLOSING", "CLOSING", "CLOSING", {ARG_PICTURE, ARG_OUTPICTURE, ARG_STRFUN}, 3,
     Closing, SLOT_IPIC, "dilation then erosion, the intermediate in the extended range"},
    {"MAXIMUM", "MAXIMUM", "MAXIMUM", {ARG_PICTURE, ARG_PICTURE, ARG_OUTPICTURE}, 3,
     Maximum, SLOT_PIC1 | SLOT_PIC2, "pixelwise maximum of two pictures"},
    {"MINIMUM", "MINIMUM", "MINIMUM", {ARG_PICTURE, ARG_PICTURE, ARG_OUTPICTURE}, 3,
     Minimum, SLOT_PIC1 | SLOT_PIC2, "pixelwise minimum of two pictures"},
    {"MFSUBTRACTION", "MFSUBTRACTION", "MFSUBTRACTION",
     {ARG_PICTURE, ARG_PICTURE, ARG_OUTPICTURE, ARG_NUMBER}, 4,
     MfSubtraction, SLOT_PIC1 | SLOT_PIC2, "the difference of two pictures times a factor"},
    {"THRESHOLD", "THRESHOLDING", "THRESHOLDING", {ARG_PICTURE, ARG_OUTPICTURE, ARG_NUMBER}, 3,
     Threshold, SLOT_PIC1, "255 where a picture exceeds a value, else 0"},
    {"COMPLEMENT", "COMPLEMENT", "COMPLEMENT", {ARG_PICTURE, ARG_OUTPICTURE}, 2,
     Complement, SLOT_PIC1, "255 minus the picture"},
    {"SAMPLING", "SAMPLING", "SAMPLING", {ARG_PICTURE, ARG_OUTPICTURE}, 2,
     Sampling, SLOT_PIC1, "half size: the top-left pixel of every 2 x 2 block"},
    {"RECONSTRUCTION", "RECONSTRUCTION", "RECONSTRUCTION", {ARG_PICTURE, ARG_OUTPICTURE}, 2,
     Reconstruction, SLOT_PIC1, "double size by zero insertion"},
    {"BLOCKING", "BLOCKING", "BLOCKING", {ARG_PICTURE, ARG_OUTPICTURE}, 2,
     Blocking, SLOT_PIC1, "double size by replication"},
    {"RECGRAY", "RECGRAY", "RECGRAY", {ARG_PICTURE, ARG_PICTURE, ARG_OUTPICTURE}, 3,
     RecGray, SLOT_PIC1 | SLOT_PIC2, "grayscale reconstruction of a marker under a mask"},
    {"SEGMENTATION", "SEGMENTATION", "SEGMENTATION", {ARG_PICTURE, ARG_PICTURE, ARG_OUTLIST}, 3,
     Segmentation, SLOT_PIC1 | SLOT_PIC2, "the defect list of a defect picture"},
    {"EVALUATION", "EVALUATION", "EVALUATION", {ARG_LIST, ARG_LIST, ARG_VALUEFILE}, 3,
     Evaluation, 0, "the score of a defect list against a reference list"},
    {"ID", "ID", "ID", {ARG_ANYPICTURE, ARG_OUTPICTURE}, 2,
     Identity, SLOT_PIC1, "a plain copy of a picture of any type"},
};
// clang-format on
const size_t kNumRequests = sizeof kRequests / sizeof kRequests[0];

const RequestRow *FindRequest(const std::string &w)
{
    for (const RequestRow &row : kRequests)
        if (w == row.keyword)
            return &row;
    return nullptr;
}

int Request(Trun *run, const std::string &w, bool *known)
{
    const RequestRow *row = FindRequest(w);
    *known = row != nullptr;
    if (!row)
        return 0;
    Title(run, row->title, row->logword);
    return row->carry(run);
}
