// zentak_requests.cpp - the requests of zentak's control language, one
// function each (DILATION and EROSION, OPENING and CLOSING, MAXIMUM and
// MINIMUM, MFSUBTRACTION, THRESHOLD, COMPLEMENT, SAMPLING, RECONSTRUCTION and
// BLOCKING, RECGRAY, SEGMENTATION, EVALUATION, ID), and Request, which picks
// the one of a keyword.  Each is its steps (pzentak.h), then its operator.
#include <cstdio>
#include <string>

#include "cursize.h"
#include "eval.h"
#include "picture.h"
#include "pzentak.h"
#include "recgray.h"
#include "segm.h"
#include "setall.h"
#include "morphology.h"

// DILATION and EROSION.
static int PlainMorphology(bool dilate)
{
    if (int st = OneInput(&ipic[XBASE], false))
        return st;
    if (int st = OutputStep(UC, UR))
        return st;
    if (int st = StructuringFunctionIn())
        return st;
    if (dilate)
        dilation_c(RequestSize(), &ipic[XBASE], &picr, funstr.data());
    else
        erosion_c(RequestSize(), &ipic[XBASE], &picr, funstr.data());
    return SaveResult();
}

// OPENING and CLOSING, on extended-range pictures: the input is the base plane
// of one whose low and high planes are 0, the result's base plane is saved.
static int ExtendedMorphology(bool open)
{
    if (int st = OneInput(&ipic[XBASE], false))
        return st;
    if (int st = NameStep(promptOut, NamoutpicF))
        return st;
    if (int st = Allocate(&opic[XBASE], UC, UR))
        return st;
    if (int st = StructuringFunctionIn())
        return st;
    int rc = open ? f_opening8_c(RequestSize(), &ipic[XBASE], &opic[XBASE], funstr.data())
                  : f_closing8_c(RequestSize(), &ipic[XBASE], &opic[XBASE], funstr.data());
    if (rc != 0)
        return Fail(1, "\nNo memory for the working pictures of %s", NaminpicF1);
    int st = SaveStep(&opic[XBASE]);
    FreePic(&opic[XBASE]);
    return st;
}

enum Pixelwise { MAX, MIN };

// The pixelwise requests compute their result into their first input, each
// pixel read before it is written, so that no third picture is needed.
static int MaxMin(Pixelwise which)
{
    if (int st = TwoInputs())
        return st;
    if (int st = NameStep(promptOut, NamoutpicF))
        return st;
    if (which == MAX)
        maximum(RequestSize(), &pic1, &pic2, &pic1);
    else
        minimum(RequestSize(), &pic1, &pic2, &pic1);
    return SaveStep(&pic1);
}

// A failed subtraction, with its words on the console and in the log.
static int SubtractionFails(const char *words)
{
    int st = Fail(1, "\n %s\n", words);
    logrec += std::string("\n      ") + words + "\n";
    return st;
}

static int MfSubtraction()
{
    if (int st = TwoInputs())
        return st;
    if (int st = NameStep(promptOut, NamoutpicF))
        return st;
    fputs("\nType in the magnification factor: ", stdout);
    if (int st = ReadNumber("magnification factor", &mf))
        return st;
    if (mf == 0)
        mf = 1;
    printf(" MF = %d", mf);
    logrec += " MF = " + std::to_string(mf);
    int rc = mfsubtraction(RequestSize(), &pic1, &pic2, &pic1, mf);
    if (rc == MFSUB_NEGATIVE)
        return SubtractionFails("Incorrect subtraction of images");
    if (rc == MFSUB_OVERFLOW)
        return SubtractionFails("Magnification factor is too high");
    return SaveStep(&pic1);
}

static int Threshold()
{
    if (int st = OneInput(&pic1, false))
        return st;
    if (int st = NameStep(promptOut, NamoutpicF))
        return st;
    fputs("\nType in the threshold value: ", stdout);
    if (int st = ReadNumber("threshold value", &thr))
        return st;
    printf("THR = %d", thr);
    logrec += " THR = " + std::to_string(thr);
    threshold(RequestSize(), &pic1, &pic1, thr);
    return SaveStep(&pic1);
}

static int Complement()
{
    if (int st = OneInput(&pic1, false))
        return st;
    if (int st = NameStep(promptOut, NamoutpicF))
        return st;
    complement(RequestSize(), &pic1, &pic1);
    return SaveStep(&pic1);
}

static int Sampling()
{
    if (int st = OneInput(&pic1, false))
        return st;
    if (int st = NameStep(promptOut, NamoutpicF))
        return st;
    SetReducedSize(UC / 2, UR / 2);
    if (UC_reduced == 0 || UR_reduced == 0)
        return Fail(1,
                    "\nThe input %s file has fewer than two columns or rows and cannot be halved",
                    NaminpicF1);
    if (int st = Allocate(&picr, UC_reduced, UR_reduced))
        return st;
    sample(ReducedSize(), &pic1, &picr);
    return SaveResult();
}

// A row of the doubled picture, made while the output is written.
static const unsigned char *DoubledRow(void *replicate, int32_t r, unsigned char *scratch)
{
    if (*(const bool *)replicate)
        block_row(ReducedSize(), &pic1, r, scratch);
    else
        recons_row(ReducedSize(), &pic1, r, scratch);
    return scratch;
}

// RECONSTRUCTION (zero insertion) and BLOCKING (replication).  The output,
// four times the input, is never held whole: its rows are made as they are
// written.
static int Doubling(bool replicate)
{
    if (int st = NameStep(promptIn, NaminpicF1))
        return st;
    if (int st = ReadStep(&pic1, NaminpicF1, false, nullptr))
        return st;
    SetReducedSize(pic1.ncols, pic1.nrows);  // no size step: the input is the half size
    if (int st = NameStep(promptOut, NamoutpicF))
        return st;
    if (UC_reduced > 65535 / 2 || UR_reduced > 65535 / 2)
        return Fail(1,
                    "\nThe input %s file is too large to be doubled: a picture has at most 65535 "
                    "columns and rows",
                    NaminpicF1);
    SetCurrentSize(2 * UC_reduced, 2 * UR_reduced);
    return SaveRowsStep(UC, UR, DoubledRow, &replicate);
}

static int RecGray()
{
    if (int st = TwoInputs())
        return st;
    if (int st = NameStep(promptOut, NamoutpicF))
        return st;
    if (recgray(RequestSize(), &pic1, &pic2) != 0)
        return Fail(1, "\nNo memory for the reconstruction of %s", NaminpicF2);
    return SaveStep(&pic2);
}

static int Segmentation()
{
    if (int st = TwoInputs())
        return st;
    if (int st = NameStep(promptOut, NamoutpicF))
        return st;
    int rc = segm(RequestSize(), &pic1, &pic2, NamoutpicF);
    if (rc == PIC_NOMEM)
        return Fail(1, "\nNo memory for the labels of %s", NaminpicF1);
    if (rc == PIC_BADROW)
        return Fail(1, "\nError writing the output %s file", NamoutpicF);
    if (rc != 0)
        return Fail(1, "\nThe output file does not exist. ");
    fputs("\nEnd of SEGM.", stdout);
    return 0;
}

static int Evaluation()
{
    if (int st = NameStep("\nType in the name of the first input list: ", NaminpicF1))
        return st;
    if (int st = NameStep("\nType in the name of the second input list (patern): ", NaminpicF2))
        return st;
    if (int st = NameStep("\nType in the name of the output value file: ", NamoutpicF, APPENDED))
        return st;
    fflush(stdout);  // the trace comes from the evaluation itself
    switch (eval(NaminpicF1, NaminpicF2, NamoutpicF)) {
    case 0: return 0;
    case EVAL_NOFIRST: return Fail(1, "\n  No first input list !");
    case EVAL_NOSECOND: return Fail(1, "\n  No second input list !");
    case EVAL_NOVALUE: return Fail(1, "\nThe maximum defectiveness output file does not exist. ");
    case EVAL_WRITEFAIL: return Fail(1, "\nError writing the output %s file", NamoutpicF);
    default: return Fail(1, "\nNo memory for the evaluation of %s", NaminpicF1);
    }
}

static int Identity()
{
    if (int st = OneInput(&pic1, true))
        return st;
    if (int st = NameStep(promptOut, NamoutpicF))
        return st;
    return SaveStep(&pic1);
}

int Request(const std::string &w, bool *known)
{
    *known = true;
    // clang-format off
    if (w == "DILATION") { Title("DILATION"); return PlainMorphology(true); }
    if (w == "EROSION") { Title("EROSION"); return PlainMorphology(false); }
    if (w == "OPENING") { Title("OPENING"); return ExtendedMorphology(true); }
    if (w == "CLOSING") { Title("CLOSING"); return ExtendedMorphology(false); }
    if (w == "MAXIMUM") { Title("MAXIMUM"); return MaxMin(MAX); }
    if (w == "MINIMUM") { Title("MINIMUM"); return MaxMin(MIN); }
    if (w == "MFSUBTRACTION") { Title("MFSUBTRACTION"); return MfSubtraction(); }
    if (w == "THRESHOLD") { Title("THRESHOLDING"); return Threshold(); }
    if (w == "SAMPLING") { Title("SAMPLING"); return Sampling(); }
    if (w == "RECONSTRUCTION") { Title("RECONSTRUCTION"); return Doubling(false); }
    if (w == "RECGRAY") { Title("RECGRAY"); return RecGray(); }
    if (w == "BLOCKING") { Title("BLOCKING"); return Doubling(true); }
    if (w == "COMPLEMENT") { Title("COMPLEMENT"); return Complement(); }
    if (w == "SEGMENTATION") { Title("SEGMENTATION"); return Segmentation(); }
    if (w == "EVALUATION") { Title("EVALUATION"); return Evaluation(); }
    if (w == "ID") { Title("ID"); return Identity(); }
    // clang-format on
    *known = false;
    return 0;
}
