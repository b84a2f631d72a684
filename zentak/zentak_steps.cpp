// zentak_steps.cpp - the steps zentak's requests are built from: reading the
// words, names and numbers of the control file (ReadWord, ReadName,
// ReadNumber), the prompted name steps with their echo and log record (Title,
// NameStep), and reading, sizing, allocating and saving the pictures of the
// slots (ReadStep, OneInput, TwoInputs, OutputStep, SaveStep, SaveBandsStep,
// SaveResult), each on the run's threads.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io_tif.h"
#include "picture.h"
#include "pzentak.h"
#include "safefile.h"
#include "textfile.h"

// ---- Reading the control file -------------------------------------------------------

// No word may be longer than a name: reading stops at the first character too
// many and the run ends with the word's start in the message.
int ReadWord(Trun *run, std::string *word, bool *end)
{
    *end = false;
    switch (ReadBoundedWord(run->controlF, word, NAMELEN - 1)) {
    case WORD_TOOLONG:
        return Fail(run, 1, "\nThe word %.20s... is longer than %d characters", word->c_str(),
                    NAMELEN - 1);
    case WORD_ERROR: return Fail(run, 1, "\nError reading the control file %s", run->NamcontrolF);
    // Running out of words is no failure here: the status stays 0 and only *end tells. RunRequests
    // takes that as the normal end of the run, while ReadDueWord turns it into an error, so a
    // caller has to test the status first and *end second.
    case WORD_END: *end = true; return 0;
    default: return 0;
    }
}

// Reads a word that a request needs; a missing one fails.
static int ReadDueWord(Trun *run, const char *what, std::string *word)
{
    bool end;
    if (int st = ReadWord(run, word, &end))
        return st;
    if (end)
        return Fail(run, 1, "\nThe control file %s ends where %s is due", run->NamcontrolF, what);
    return 0;
}

int ReadName(Trun *run, char *var, const char *what)
{
    std::string word;
    if (int st = ReadDueWord(run, what, &word))
        return st;
    // The copy has no bound of its own. It relies on ReadWord having refused words longer than
    // NAMELEN - 1, so var must have room for NAMELEN bytes.
    strcpy(var, word.c_str());
    return 0;
}

// Accepts an optional sign followed by decimal digits alone, within the range of int; *value is
// left untouched on failure.
int ReadNumber(Trun *run, const char *what, int *value)
{
    std::string word;
    if (int st = ReadDueWord(run, what, &word))
        return st;
    const char *s = word.c_str();
    size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    // A lone "+" or "-" leaves nothing after the sign and is refused here; the loop then refuses
    // words such as "12a", which strtoll would read as 12.
    bool digits = s[i] != '\0';
    for (size_t k = i; s[k]; k++)
        if (!isdigit((unsigned char)s[k]))
            digits = false;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    long long v = digits ? strtoll(s, nullptr, 10) : 0;
    // Two range checks are needed: 3000000000 fits a long long but exceeds INT_MAX, while a number
    // of 30 digits overflows strtoll itself and shows only as ERANGE.
    if (!digits || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return Fail(run, 1, "\nThe %s %.20s%s is not a decimal integer", what, s,
                    word.size() > 20 ? "..." : "");
    *value = (int)v;
    return 0;
}

// ---- Names ------------------------------------------------------------------------

void Title(Trun *run, const char *title, const char *logword)
{
    printf("\n\n%s", title);
    // Assignment starts a fresh record; NameStep appends to it, and RunRequests writes it out once
    // the request succeeds. If the request fails, EndRun writes whatever has been gathered by
    // then.
    run->logrec = logword;
}

int NameStep(Trun *run, const char *prompt, char *var, OutputKind kind)
{
    fputs(prompt, stdout);
    if (int st = ReadName(run, var, "a file name"))
        return st;
    fputs(var, stdout);
    // The name enters the record before the output check, so the log also shows a name that is
    // then refused.
    run->logrec += ' ';
    run->logrec += var;
    // This compares addresses, not text: a name counts as an output only when the caller passes
    // run->NamoutpicF itself. For other names kind has no effect.
    if (var != run->NamoutpicF)
        return 0;
    if (int bad = kind == APPENDED ? CheckAppendedFile(var) : CheckOutputFile(var))
        return Fail(run, 1, "\nThe output %s %s", var, OutputProblem(bad));
    return 0;
}

const char promptIn[] = "\nType in the name of the input image: ";
const char promptFirst[] = "\nType in the name of the first input image: ";
const char promptSecond[] = "\nType in the name of the second input image: ";
const char promptOut[] = "\nType in the name of the output image: ";

// ---- Pictures -----------------------------------------------------------------------

int ReadFailed(Trun *run, const char *name, int rc)
{
    int ncols = 0, nrows = 0;
    // The size is named only when memory ran out and the file still yields its dimensions; other
    // failures get the general message.
    if (rc == PIC_NOMEM && TiffDeclaredSize(name, &ncols, &nrows) == 0)
        return Fail(run, 1, "\nNo memory for the input %s picture of %d x %d pixels", name, ncols,
                    nrows);
    return Fail(run, 1, "\nError reading the input %s file", name);
}

// A null same skips the size comparison. When the type or size is refused the slot stays filled,
// and RunRequests releases it after the request.
int ReadStep(Trun *run, Tpic *slot, const char *name, bool anytype, const Tpic *same)
{
    int rc = ReadTiffShort(slot, name, run->th);
    if (rc != 0)
        return ReadFailed(run, name, rc);
    if (!anytype && slot->type != PIC_GRE)
        return Fail(run, 1, "\nThe input %s file is not an 8-bit gray picture", name);
    if (same && (slot->ncols != same->ncols || slot->nrows != same->nrows))
        return Fail(run, 1,
                    "\nThe input %s file (%d x %d) differs in size from the first input (%d x %d)",
                    name, (int)slot->ncols, (int)slot->nrows, (int)same->ncols, (int)same->nrows);
    return 0;
}

int Allocate(Trun *run, Tpic *slot, int ncols, int nrows)
{
    if (AllocPic(slot, PIC_GRE, ncols, nrows) != 0)
        return Fail(run, 1, "\nNo memory for a working picture of %d x %d pixels", ncols, nrows);
    return 0;
}

// The end of a save: a failed write ends the run with the output's name.
static int SavedAs(Trun *run, int rc)
{
    if (rc != 0)
        return Fail(run, 1, "\nError writing the output %s file", run->NamoutpicF);
    return 0;
}

int SaveStep(Trun *run, const Tpic *pic)
{
    fputs("\nSaving the output image", stdout);
    return SavedAs(run, WriteTiff(run->NamoutpicF, pic, nullptr, 1, 2, nullptr, true, run->th));
}

int SaveBandsStep(Trun *run, int ncols, int nrows, TiffBandSource src, void *ctx)
{
    fputs("\nSaving the output image", stdout);
    return SavedAs(run, WriteTiffBands(run->NamoutpicF, PIC_GRE, ncols, nrows, src, ctx, 1, 2,
                                       nullptr, run->th));
}

int OneInput(Trun *run, Tpic *slot, bool anytype)
{
    if (int st = NameStep(run, promptIn, run->NaminpicF1))
        return st;
    if (int st = ReadStep(run, slot, run->NaminpicF1, anytype, nullptr))
        return st;
    // The size is taken from the slot, so it is set only after the read has succeeded.
    run->size = Tsize{slot->ncols, slot->nrows};
    return 0;
}

int TwoInputs(Trun *run)
{
    if (int st = NameStep(run, promptFirst, run->NaminpicF1))
        return st;
    if (int st = ReadStep(run, &run->pic1, run->NaminpicF1, false, nullptr))
        return st;
    run->size = Tsize{run->pic1.ncols, run->pic1.nrows};
    if (int st = NameStep(run, promptSecond, run->NaminpicF2))
        return st;
    // The first picture must already be in pic1, since its dimensions are what the second is held
    // against.
    return ReadStep(run, &run->pic2, run->NaminpicF2, false, &run->pic1);
}

int OutputStep(Trun *run, int ncols, int nrows)
{
    if (int st = NameStep(run, promptOut, run->NamoutpicF))
        return st;
    // The name is read and checked first, so a refused output costs no allocation.
    return Allocate(run, &run->picr, ncols, nrows);
}

int SaveResult(Trun *run)
{
    int st = SaveStep(run, &run->picr);
    // The status is held in st so that the picture is released whether or not the write succeeded.
    FreePic(&run->picr);
    return st;
}
