// zentak_requests.cpp - the requests of zentak's control language, one
// function each (DILATION and EROSION, OPENING and CLOSING, MAXIMUM and
// MINIMUM, MFSUBTRACTION, THRESHOLD, COMPLEMENT, SAMPLING, RECONSTRUCTION and
// BLOCKING, RECGRAY, SEGMENTATION, EVALUATION, ID), the table of the requests
// (kRequests, pzentak.h), and Request, which looks a keyword up in it.  Each
// is its steps (pzentak.h), then its operator, given the sizes of the run's
// record (run->size, run->reduced).
#include <cstdio>
#include <string>

#include "eval.h"
#include "picture.h"
#include "pzentak.h"
#include "recgray.h"
#include "segm.h"
#include "setall.h"
#include "morphology.h"

// DILATION and EROSION.
static int PlainMorphology(Trun *run, bool dilate)
{
    if (int st = OneInput(run, &run->ipic[XBASE], false))
        return st;
    if (int st = OutputStep(run, run->size.ncols, run->size.nrows))
        return st;
    if (int st = StructuringFunctionIn(run))
        return st;
    if (dilate)
        dilation_c(run->size, &run->ipic[XBASE], &run->picr, run->funstr.data());
    else
        erosion_c(run->size, &run->ipic[XBASE], &run->picr, run->funstr.data());
    return SaveResult(run);
}

// OPENING and CLOSING, on extended-range pictures: the input is the base plane
// of one whose low and high planes are 0, the result's base plane is saved.
static int ExtendedMorphology(Trun *run, bool open)
{
    if (int st = OneInput(run, &run->ipic[XBASE], false))
        return st;
    if (int st = NameStep(run, promptOut, run->NamoutpicF))
        return st;
    if (int st = Allocate(run, &run->opic[XBASE], run->size.ncols, run->size.nrows))
        return st;
    if (int st = StructuringFunctionIn(run))
        return st;
    int rc = open
                 ? f_opening8_c(run->size, &run->ipic[XBASE], &run->opic[XBASE], run->funstr.data())
                 : f_closing8_c(run->size, &run->ipic[XBASE], &run->opic[XBASE],
                                run->funstr.data());
    if (rc != 0)
        return Fail(run, 1, "\nNo memory for the working pictures of %s", run->NaminpicF1);
    int st = SaveStep(run, &run->opic[XBASE]);
    FreePic(&run->opic[XBASE]);
    return st;
}

enum Pixelwise { MAX, MIN };

// The pixelwise requests compute their result into their first input, each
// pixel read before it is written, so that no third picture is needed.
static int MaxMin(Trun *run, Pixelwise which)
{
    if (int st = TwoInputs(run))
        return st;
    if (int st = NameStep(run, promptOut, run->NamoutpicF))
        return st;
    if (which == MAX)
        maximum(run->size, &run->pic1, &run->pic2, &run->pic1);
    else
        minimum(run->size, &run->pic1, &run->pic2, &run->pic1);
    return SaveStep(run, &run->pic1);
}

// A failed subtraction, with its words on the console and in the log.
static int SubtractionFails(Trun *run, const char *words)
{
    int st = Fail(run, 1, "\n %s\n", words);
    run->logrec += std::string("\n      ") + words + "\n";
    return st;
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
    int rc = mfsubtraction(run->size, &run->pic1, &run->pic2, &run->pic1, run->mf);
    if (rc == MFSUB_NEGATIVE)
        return SubtractionFails(run, "Incorrect subtraction of images");
    if (rc == MFSUB_OVERFLOW)
        return SubtractionFails(run, "Magnification factor is too high");
    return SaveStep(run, &run->pic1);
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
    threshold(run->size, &run->pic1, &run->pic1, run->thr);
    return SaveStep(run, &run->pic1);
}

static int Complement(Trun *run)
{
    if (int st = OneInput(run, &run->pic1, false))
        return st;
    if (int st = NameStep(run, promptOut, run->NamoutpicF))
        return st;
    complement(run->size, &run->pic1, &run->pic1);
    return SaveStep(run, &run->pic1);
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
    if (int st = Allocate(run, &run->picr, run->reduced.ncols, run->reduced.nrows))
        return st;
    sample(run->reduced, &run->pic1, &run->picr);
    return SaveResult(run);
}

// What the rows of a doubled picture are made from: the run (its first slot
// at the half size) and the kind of doubling.
struct Doubled {
    const Trun *run;
    bool replicate;
};

// A row of the doubled picture, made while the output is written.
static const unsigned char *DoubledRow(void *doubled, int32_t r, unsigned char *scratch)
{
    const Doubled *d = (const Doubled *)doubled;
    if (d->replicate)
        block_row(d->run->reduced, &d->run->pic1, r, scratch);
    else
        recons_row(d->run->reduced, &d->run->pic1, r, scratch);
    return scratch;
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
    return SaveRowsStep(run, run->size.ncols, run->size.nrows, DoubledRow, &doubled);
}

static int RecGray(Trun *run)
{
    if (int st = TwoInputs(run))
        return st;
    if (int st = NameStep(run, promptOut, run->NamoutpicF))
        return st;
    if (recgray(run->size, &run->pic1, &run->pic2) != 0)
        return Fail(run, 1, "\nNo memory for the reconstruction of %s", run->NaminpicF2);
    return SaveStep(run, &run->pic2);
}

static int Segmentation(Trun *run)
{
    if (int st = TwoInputs(run))
        return st;
    if (int st = NameStep(run, promptOut, run->NamoutpicF))
        return st;
    int rc = segm(run->size, &run->pic1, &run->pic2, run->NamoutpicF);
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
    switch (eval(run->NaminpicF1, run->NaminpicF2, run->NamoutpicF)) {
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
static int Dilation(Trun *run) { return PlainMorphology(run, true); }
static int Erosion(Trun *run) { return PlainMorphology(run, false); }
static int Opening(Trun *run) { return ExtendedMorphology(run, true); }
static int Closing(Trun *run) { return ExtendedMorphology(run, false); }
static int Maximum(Trun *run) { return MaxMin(run, MAX); }
static int Minimum(Trun *run) { return MaxMin(run, MIN); }
static int Reconstruction(Trun *run) { return Doubling(run, false); }
static int Blocking(Trun *run) { return Doubling(run, true); }

// ---- The table of the requests ------------------------------------------------------
// One row per keyword, in the order the documents list them.  The arguments
// are the words the request reads after its keyword, in order; the slots are
// the picture slots of the record it fills (all are emptied after every
// request).
// clang-format off
const RequestRow kRequests[] = {
    {"DILATION", "DILATION", "DILATION", {ARG_PICTURE, ARG_OUTPICTURE, ARG_STRFUN}, 3,
     Dilation, SLOT_IPIC | SLOT_PICR, "grayscale dilation of a picture by a structuring function"},
    {"EROSION", "EROSION", "EROSION", {ARG_PICTURE, ARG_OUTPICTURE, ARG_STRFUN}, 3,
     Erosion, SLOT_IPIC | SLOT_PICR, "grayscale erosion of a picture by a structuring function"},
    {"OPENING", "OPENING", "OPENING", {ARG_PICTURE, ARG_OUTPICTURE, ARG_STRFUN}, 3,
     Opening, SLOT_IPIC | SLOT_OPIC, "erosion then dilation, the intermediate in the extended range"},
    {"CLOSING", "CLOSING", "CLOSING", {ARG_PICTURE, ARG_OUTPICTURE, ARG_STRFUN}, 3,
     Closing, SLOT_IPIC | SLOT_OPIC, "dilation then erosion, the intermediate in the extended range"},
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
     Sampling, SLOT_PIC1 | SLOT_PICR, "half size: the top-left pixel of every 2 x 2 block"},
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
