// zentak.cpp - the morphology batch processor: control-file interpreter and
// structuring functions.
//
// Works through the requests of a control file (a keyword, then the names and
// numbers it needs), prompting for every value on the console and echoing it,
// and appends a record of every request to the log "zentak.res".  Defines main,
// the request loop and StructuringFunctionIn / ReadFnstr / WriteFnstr, which
// turn a text file of triples, or a picture converted once into such a file,
// into the table funstr.
#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cursize.h"
#include "eval.h"
#include "io_tif.h"
#include "picture.h"
#include "recgray.h"
#include "safefile.h"
#include "segm.h"
#include "setall.h"
#include "textfile.h"
#include "zentakop.h"

// ---- Program-wide state -------------------------------------------------------
enum { NAMELEN = 80 };  // name buffers: at most 79 characters and the zero

static char NamcontrolF[NAMELEN];   // control-file name, from the command line
static FILE *controlF;              // the control file, open for the whole run
static const char NammesF[] = "zentak.res";  // the log, in the working directory
static int mesF = -1;               // the log, open for appending
static char NaminpicF1[NAMELEN];    // first or only input picture, or first list
static char NaminpicF2[NAMELEN];    // second input picture, or second list
static char NamoutpicF[NAMELEN];    // output picture, defect list or value file
static int mf = 0;                  // magnification factor of MFSUBTRACTION
static int thr = 0;                 // threshold value of THRESHOLD

static Tpic pic1;     // the first slot
static Tpic pic2;     // the second slot
static Tpic picr;     // the result slot
static Tpic ipic[3];  // input extended-range picture (its base plane also
                      // serves DILATION and EROSION)
static Tpic opic[3];  // output extended-range picture of OPENING and CLOSING

static char NamfunstrF[NAMELEN];  // structuring-function name as read
static std::vector<int> funstr;   // triples (x, y, v), ended by 255 255 255
static int ZX, ZY, ZX1, ZY1;      // size of a structuring-function picture

// The record of the request being carried out; it goes to the log in one
// append when the request ends, so that a finished request's record is whole
// even when runs share the log or a run is interrupted.
static std::string logrec;

static const char usage[] =
    "Usage: zentak CONTROL-FILE\n"
    "\n"
    "zentak works through the requests of a control file, one after another:\n"
    "morphological operators (DILATION, EROSION, OPENING, CLOSING, RECGRAY),\n"
    "pixelwise and resampling operators (MAXIMUM, MINIMUM, MFSUBTRACTION,\n"
    "THRESHOLD, COMPLEMENT, SAMPLING, RECONSTRUCTION, BLOCKING), SEGMENTATION of a\n"
    "defect picture into a defect list, EVALUATION of a defect list against a\n"
    "reference list, and ID (a plain copy of a picture).  Each request is a\n"
    "keyword followed by the file names and numbers it needs; END ends the run.\n"
    "Every value is echoed on the console, and a record of every request is\n"
    "appended to zentak.res in the working directory.\n"
    "\n"
    "Options:\n"
    "  -h, --help   print this text and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "The control-file language and the file formats are described in README.md\n"
    "at the top of the toolkit's source tree.\n";

// ---- Ending the run --------------------------------------------------------------

// Appends text to the log in one write (AppendWhole); a failure is reported,
// and the log is not written again in this run.  False then.
static bool LogWrite(const std::string &text)
{
    if (mesF < 0 || AppendWhole(mesF, text.data(), text.size()) == 0)
        return true;
    close(mesF);
    mesF = -1;
    printf("\nError writing the log file %s", NammesF);
    return false;
}

// Hands the console output to the system; when it could not all be written,
// says so on stderr and turns a status 0 into 1.  Returns the status.
static int ConsoleChecked(int status)
{
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fputs("zentak: error writing standard output\n", stderr);
        if (status == 0)
            status = 1;
    }
    return status;
}

// Writes the pending record to the log, closes the files and exits.  A failed
// log write or console output turns a status 0 into 1.
[[noreturn]] static void EndRun(int status)
{
    if (!LogWrite(logrec) && status == 0)
        status = 1;
    logrec.clear();
    if (mesF >= 0 && close(mesF) != 0) {
        printf("\nError writing the log file %s", NammesF);
        if (status == 0)
            status = 1;
    }
    mesF = -1;
    if (controlF)
        fclose(controlF);
    exit(ConsoleChecked(status));
}

// Prints an error message (which starts with "\n") and ends the run.
[[noreturn]] static void Fail(int status, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

static void Fail(int status, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    EndRun(status);
}

// ---- Reading the control file -------------------------------------------------------

// Reads the next white-space-separated word; false at the end.  No word may
// be longer than a name: reading stops at the first character too many and
// the run ends with the word's start in the message.
static bool ReadWord(std::string *word)
{
    switch (ReadBoundedWord(controlF, word, NAMELEN - 1)) {
    case WORD_TOOLONG:
        Fail(1, "\nThe word %.20s... is longer than %d characters", word->c_str(), NAMELEN - 1);
    case WORD_ERROR: Fail(1, "\nError reading the control file %s", NamcontrolF);
    case WORD_END: return false;
    default: return true;
    }
}

// Reads a word that a request needs; a missing one ends the run with an error.
static std::string ReadDueWord(const char *what)
{
    std::string word;
    if (!ReadWord(&word))
        Fail(1, "\nThe control file %s ends where %s is due", NamcontrolF, what);
    return word;
}

// Reads a name that a request needs into var.
static void ReadName(char *var, const char *what)
{
    std::string word = ReadDueWord(what);
    strcpy(var, word.c_str());
}

// Reads a decimal integer with an optional sign; anything else ends the run.
static int ReadNumber(const char *what)
{
    std::string word = ReadDueWord(what);
    const char *s = word.c_str();
    size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    bool digits = s[i] != '\0';
    for (size_t k = i; s[k]; k++)
        if (!isdigit((unsigned char)s[k]))
            digits = false;
    errno = 0;
    long long v = digits ? strtoll(s, nullptr, 10) : 0;
    if (!digits || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        Fail(1, "\nThe %s %.20s%s is not a decimal integer", what, s, word.size() > 20 ? "..." : "");
    return (int)v;
}

// ---- Building blocks of the requests ---------------------------------------------

// The console shows the request's word after an empty line; the log record
// starts with it.
static void Title(const char *word)
{
    printf("\n\n%s", word);
    logrec = word;
}

// How an output name is checked when it is read.
enum OutputKind { REPLACED, APPENDED };

// Prompt, read a name into var, echo it and add it to the log record.  An
// output name (var is NamoutpicF) that may not be written ends the run before
// any work; a value file (`kind` APPENDED) is appended to, not replaced.
static void NameStep(const char *prompt, char *var, OutputKind kind = REPLACED)
{
    fputs(prompt, stdout);
    ReadName(var, "a file name");
    fputs(var, stdout);
    logrec += ' ';
    logrec += var;
    if (var != NamoutpicF)
        return;
    if (int bad = kind == APPENDED ? CheckAppendedFile(var) : CheckOutputFile(var))
        Fail(1, "\nThe output %s %s", var, OutputProblem(bad));
}

static const char promptIn[] = "\nType in the name of the input image: ";
static const char promptFirst[] = "\nType in the name of the first input image: ";
static const char promptSecond[] = "\nType in the name of the second input image: ";
static const char promptOut[] = "\nType in the name of the output image: ";

// Reads a picture into a slot; a failure ends the run, naming the file (or the
// size of a picture that finds no memory).
[[noreturn]] static void ReadFailed(const char *name, int rc)
{
    int ncols = 0, nrows = 0;
    if (rc == PIC_NOMEM && TiffDeclaredSize(name, &ncols, &nrows) == 0)
        Fail(1, "\nNo memory for the input %s picture of %d x %d pixels", name, ncols, nrows);
    Fail(1, "\nError reading the input %s file", name);
}

static void ReadPictureStep(Tpic *slot, const char *name)
{
    int rc = ReadTiffShort(slot, name);
    if (rc != 0)
        ReadFailed(name, rc);
}

// Reads a picture into a slot.  Unless `anytype`, the picture must be 8-bit
// gray; with `same`, it must have the size of that picture.
static void ReadStep(Tpic *slot, const char *name, bool anytype, const Tpic *same)
{
    ReadPictureStep(slot, name);
    if (!anytype && slot->type != PIC_GRE)
        Fail(1, "\nThe input %s file is not an 8-bit gray picture", name);
    if (same && (slot->ncols != same->ncols || slot->nrows != same->nrows))
        Fail(1, "\nThe input %s file (%d x %d) differs in size from the first input (%d x %d)",
             name, (int)slot->ncols, (int)slot->nrows, (int)same->ncols, (int)same->nrows);
}

static void SizeStep(const Tpic *slot)
{
    SetCurrentSize(slot->ncols, slot->nrows);
}

// The half size of the resampling requests.
static void SetReducedSize(int ncols, int nrows)
{
    UC_reduced = ncols;
    UR_reduced = nrows;
    UC1_reduced = ncols - 1;
    UR1_reduced = nrows - 1;
}

static void Allocate(Tpic *slot, int ncols, int nrows)
{
    if (AllocPic(slot, PIC_GRE, ncols, nrows) != 0)
        Fail(1, "\nNo memory for a working picture of %d x %d pixels", ncols, nrows);
}

static void SaveStep(const Tpic *pic)
{
    fputs("\nSaving the output image", stdout);
    if (WriteTiff(NamoutpicF, pic, nullptr, 1, 2, nullptr) != 0)
        Fail(1, "\nError writing the output %s file", NamoutpicF);
}

// The first steps of a request on one picture: its name, reading it into the
// slot, the current size from it.
static void OneInput(Tpic *slot, bool anytype)
{
    NameStep(promptIn, NaminpicF1);
    ReadStep(slot, NaminpicF1, anytype, nullptr);
    SizeStep(slot);
}

// The output name and the result slot at the given size.
static void OutputStep(int ncols, int nrows)
{
    NameStep(promptOut, NamoutpicF);
    Allocate(&picr, ncols, nrows);
}

// Saves and releases the result slot.
static void SaveResult()
{
    SaveStep(&picr);
    FreePic(&picr);
}

// ---- Structuring functions ----------------------------------------------------------

static bool RowHasPoint(int r)
{
    for (int c = 0; c <= ZX1; c++)
        if (ypic.row[r][c])
            return true;
    return false;
}

static bool ColumnHasPoint(int c)
{
    for (int r = 0; r <= ZY1; r++)
        if (ypic.row[r][c])
            return true;
    return false;
}

// Writes the nonzero pixels of ypic as triples "x y v", the origin at the
// bottom-left corner of their bounding box, rows from the bottom of the box up.
// Each edge of the box is 0 when no row or column holds a point.
static void WriteFnstr(FILE *funstrF)
{
    int top = 0, bottom = 0, left = 0;
    for (int r = 0; r <= ZY1; r++)
        if (RowHasPoint(r)) {
            top = r;
            break;
        }
    for (int r = ZY1; r >= 1; r--)
        if (RowHasPoint(r)) {
            bottom = r;
            break;
        }
    for (int c = 0; c <= ZX1; c++)
        if (ColumnHasPoint(c)) {
            left = c;
            break;
        }
    for (int r = bottom; r >= top; r--)
        for (int c = left; c <= ZX1; c++) {
            int v = ypic.row[r][c];
            if (v)
                fprintf(funstrF, "%d %d %d\n", c - left, bottom - r, v);
        }
}

// Parses one int of a line (white space before it, white space or the end
// after it); false if there is none or it leaves the int range.
static bool ParseInt(const char **p, int *value)
{
    const char *s = *p;
    while (*s && isspace((unsigned char)*s))
        s++;
    const char *start = s;
    if (*s == '+' || *s == '-')
        s++;
    if (!isdigit((unsigned char)*s))
        return false;
    while (isdigit((unsigned char)*s))
        s++;
    if (*s && !isspace((unsigned char)*s))
        return false;  // digits run into another character: no separate number
    errno = 0;
    long long v = strtoll(start, nullptr, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    *value = (int)v;
    *p = s;
    return true;
}

// Longest line of a structuring-function text file, its line end not counted.
enum { FNSTR_LINE_MAX = 4096 };

// Reads the triples of an open text file into table, closes the file and
// appends the terminator.  Blank lines are skipped; any other line must hold
// exactly three integers separated by white space (and no other byte, a zero
// byte included) and an x offset other than 255; no line may be longer than
// FNSTR_LINE_MAX.  Returns 0, the number of the first bad line (with *why
// saying what is wrong with it), or -1 when the file cannot be read.
static long long ReadFnstr(FILE *funstrF, std::vector<int> *table, const char **why)
{
    table->clear();
    std::string line;
    long long lineno = 0, bad = 0;
    int ch = 0;
    while (ch != EOF && !bad) {
        line.clear();
        while ((ch = getc(funstrF)) != EOF && ch != '\n' && line.size() <= FNSTR_LINE_MAX)
            line.push_back((char)ch);
        if (ch == EOF && line.empty())
            break;
        lineno++;
        if (line.size() > FNSTR_LINE_MAX) {
            bad = lineno;
            *why = "is longer than 4096 characters";
            break;
        }
        // A zero byte would end the text early: such a line is neither blank
        // nor a line of triples.
        bool nul = strlen(line.c_str()) != line.size();
        const char *p = line.c_str();
        while (*p && isspace((unsigned char)*p))
            p++;
        if (!*p && !nul)
            continue;
        int t[3];
        bool ok = !nul && ParseInt(&p, &t[0]) && ParseInt(&p, &t[1]) && ParseInt(&p, &t[2]);
        while (ok && *p && isspace((unsigned char)*p))
            p++;
        if (!ok || *p) {
            bad = lineno;
            *why = "does not hold three integers";
        } else if (t[0] == FNSTR_END) {
            bad = lineno;
            *why = "has the x offset 255, which no point may have";
        } else {
            table->insert(table->end(), t, t + 3);
        }
    }
    bool failed = ferror(funstrF) != 0;  // a directory, or a read error
    fclose(funstrF);
    if (failed && !bad)
        return -1;
    table->insert(table->end(), {FNSTR_END, FNSTR_END, FNSTR_END});
    return bad;
}

// Ends the run on a structuring-function text file that does not open (or
// cannot be read): its words on the console and in the log.
[[noreturn]] static void NoStructuringFunction()
{
    fputs("\n The structuring function does not exist ", stdout);
    logrec += "\nSTRUCTURING FUNCTION: ";
    logrec += NamfunstrF;
    logrec += " Does not exist. End of sequence \n";
    EndRun(255);
}

[[noreturn]] static void NoPlace()
{
    fputs("\nNo place for Structuring Function. ", stdout);
    EndRun(255);
}

// Columns of the box of ypic's nonzero pixels (0 when it has none).
static int BoxWidth()
{
    int left = -1, right = -1;
    for (int c = 0; c <= ZX1 && left < 0; c++)
        if (ColumnHasPoint(c))
            left = c;
    for (int c = ZX1; c >= 0 && right < 0; c--)
        if (ColumnHasPoint(c))
            right = c;
    return left < 0 ? 0 : right - left + 1;
}

// Converts the picture NamfunstrF into the text file textname, written under a
// temporary name and renamed into place when complete.  A picture whose
// points span more than 255 columns is refused before anything is written: the
// x offset 255 is no point's.
static void ConvertPicture(const std::string &textname)
{
    Toutput text;
    FILE *out = FopenOutput(textname.c_str(), &text);
    if (!out)
        NoPlace();
    int rc = ReadTiffShort(&ypic, NamfunstrF);
    int width = 0;
    if (rc == 0 && ypic.type == PIC_GRE) {
        ZX = ypic.ncols;
        ZY = ypic.nrows;
        ZX1 = ZX - 1;
        ZY1 = ZY - 1;
        width = BoxWidth();
    }
    if (rc != 0 || ypic.type != PIC_GRE || width > FNSTR_END) {
        DropStream(out, &text);
        FreePic(&ypic);
        if (rc != 0)
            ReadFailed(NamfunstrF, rc);
        if (width > FNSTR_END)
            Fail(1, "\nThe structuring function picture %s is too wide: its points span %d "
                    "columns, at most 255 are allowed", NamfunstrF, width);
        Fail(1, "\nError reading the input %s file", NamfunstrF);
    }
    WriteFnstr(out);
    if (CommitStream(out, &text) != 0)
        NoPlace();
}

// The structuring-function step of DILATION, EROSION, OPENING and CLOSING:
// reads the name, fills funstr, appends the log line; ends the run on failure.
static void StructuringFunctionIn()
{
    fputs("\nType in the name of the structuring function: ", stdout);
    ReadName(NamfunstrF, "the name of a structuring function");
    std::string textname = NamfunstrF;
    FILE *funstrF = nullptr;
    const char *tif = strstr(NamfunstrF, ".tif");
    if (tif) {
        // A picture: its text file is the name cut after the dot, plus "s".
        textname = std::string(NamfunstrF, (size_t)(tif - NamfunstrF) + 1) + "s";
        funstrF = OpenTextFile(textname.c_str());
        if (!funstrF) {
            ConvertPicture(textname);
            funstrF = OpenTextFile(textname.c_str());
            if (!funstrF)
                Fail(1, "\nThe structuring function %s cannot be opened again", textname.c_str());
        }
    } else {
        fputs(NamfunstrF, stdout);
        funstrF = OpenTextFile(NamfunstrF);
        if (!funstrF)
            NoStructuringFunction();
    }
    fputs("\nReading the structuring function", stdout);
    const char *why = "";
    long long bad;
    try {
        bad = ReadFnstr(funstrF, &funstr, &why);
    } catch (const std::bad_alloc &) {
        funstr.clear();
        funstr.shrink_to_fit();
        Fail(1, "\nNo memory for the structuring function %s", textname.c_str());
    }
    if (bad < 0 && tif)
        Fail(1, "\nError reading the structuring function %s", textname.c_str());
    if (bad < 0)
        NoStructuringFunction();
    if (bad)
        Fail(1, "\nThe structuring function %s: line %lld %s", textname.c_str(), bad, why);
    logrec += "\nSTRUCTURING FUNCTION: ";
    logrec += NamfunstrF;
    logrec += ' ';
}

// ---- The requests -----------------------------------------------------------------

// DILATION and EROSION.
static void PlainMorphology(bool dilate)
{
    OneInput(&ipic[XBASE], false);
    OutputStep(UC, UR);
    StructuringFunctionIn();
    if (dilate)
        dilation_c(&ipic[XBASE], &picr, funstr.data());
    else
        erosion_c(&ipic[XBASE], &picr, funstr.data());
    SaveResult();
}

// OPENING and CLOSING, on extended-range pictures.
static void ExtendedMorphology(bool open)
{
    OneInput(&ipic[XBASE], false);
    // The input's low and high planes are all 0 and only read: they share one
    // zeroed block, which the low plane owns.
    Allocate(&ipic[XLOW], UC, UR);
    ZeroPic(&ipic[XLOW]);
    if (AssignPic(&ipic[XHIGH], ipic[XLOW].row[0], PIC_GRE, UC, UR) != 0)
        Fail(1, "\nNo memory for a working picture of %d x %d pixels", UC, UR);
    NameStep(promptOut, NamoutpicF);
    for (int k = 0; k < 3; k++)
        Allocate(&opic[k], UC, UR);
    StructuringFunctionIn();
    int rc = open ? f_opening_c(ipic, opic, funstr.data()) : f_closing_c(ipic, opic, funstr.data());
    if (rc != 0)
        Fail(1, "\nNo memory for the working pictures of %s", NaminpicF1);
    SaveStep(&opic[XBASE]);
    for (int k = 0; k < 3; k++)
        FreePic(&opic[k]);
}

// The first two steps of every request on two pictures of one size.
static void TwoInputs()
{
    NameStep(promptFirst, NaminpicF1);
    ReadStep(&pic1, NaminpicF1, false, nullptr);
    SizeStep(&pic1);
    NameStep(promptSecond, NaminpicF2);
    ReadStep(&pic2, NaminpicF2, false, &pic1);
}

enum Pixelwise { MAX, MIN };

static void MaxMin(Pixelwise which)
{
    TwoInputs();
    OutputStep(UC, UR);
    if (which == MAX)
        maximum(&pic1, &pic2, &picr);
    else
        minimum(&pic1, &pic2, &picr);
    SaveResult();
}

// Ends the run on a failed subtraction, with its words on the console and in the log.
[[noreturn]] static void SubtractionFails(const char *words)
{
    printf("\n %s\n", words);
    logrec += std::string("\n      ") + words + "\n";
    EndRun(1);
}

static void MfSubtraction()
{
    TwoInputs();
    OutputStep(UC, UR);
    fputs("\nType in the magnification factor: ", stdout);
    mf = ReadNumber("magnification factor");
    if (mf == 0)
        mf = 1;
    printf(" MF = %d", mf);
    logrec += " MF = " + std::to_string(mf);
    int rc = mfsubtraction(&pic1, &pic2, &picr, mf);
    if (rc == 1)
        SubtractionFails("Incorrect subtraction of images");
    if (rc == 2)
        SubtractionFails("Magnification factor is too high");
    SaveResult();
}

static void Threshold()
{
    OneInput(&pic1, false);
    OutputStep(UC, UR);
    fputs("\nType in the threshold value: ", stdout);
    thr = ReadNumber("threshold value");
    printf("THR = %d", thr);
    logrec += " THR = " + std::to_string(thr);
    threshold(&pic1, &picr, thr);
    SaveResult();
}

static void Complement()
{
    OneInput(&pic1, false);
    OutputStep(UC, UR);
    complement(&pic1, &picr);
    SaveResult();
}

static void Sampling()
{
    OneInput(&pic1, false);
    NameStep(promptOut, NamoutpicF);
    SetReducedSize(UC / 2, UR / 2);
    if (UC_reduced == 0 || UR_reduced == 0)
        Fail(1, "\nThe input %s file has fewer than two columns or rows and cannot be halved",
             NaminpicF1);
    Allocate(&picr, UC_reduced, UR_reduced);
    sample(&pic1, &picr);
    SaveResult();
}

// RECONSTRUCTION (zero insertion) and BLOCKING (replication).
static void Doubling(bool replicate)
{
    NameStep(promptIn, NaminpicF1);
    ReadStep(&pic1, NaminpicF1, false, nullptr);
    SetReducedSize(pic1.ncols, pic1.nrows);  // no size step: the input is the half size
    NameStep(promptOut, NamoutpicF);
    if (UC_reduced > 65535 / 2 || UR_reduced > 65535 / 2)
        Fail(1, "\nThe input %s file is too large to be doubled: a picture has at most 65535 "
                "columns and rows", NaminpicF1);
    SetCurrentSize(2 * UC_reduced, 2 * UR_reduced);
    Allocate(&picr, UC, UR);
    if (replicate)
        block(&pic1, &picr);
    else
        recons(&pic1, &picr);
    SaveResult();
}

static void RecGray()
{
    TwoInputs();
    NameStep(promptOut, NamoutpicF);
    if (recgray(&pic1, &pic2) != 0)
        Fail(1, "\nNo memory for the reconstruction of %s", NaminpicF2);
    SaveStep(&pic2);
}

static void Segmentation()
{
    TwoInputs();
    NameStep(promptOut, NamoutpicF);
    int rc = segm(&pic1, &pic2, NamoutpicF);
    if (rc == PIC_NOMEM)
        Fail(1, "\nNo memory for the labels of %s", NaminpicF1);
    if (rc == PIC_BADROW)
        Fail(1, "\nError writing the output %s file", NamoutpicF);
    if (rc != 0) {
        fputs("\nThe output file does not exist. ", stdout);
        EndRun(1);
    }
    fputs("\nEnd of SEGM.", stdout);
}

static void Evaluation()
{
    NameStep("\nType in the name of the first input list: ", NaminpicF1);
    NameStep("\nType in the name of the second input list (patern): ", NaminpicF2);
    NameStep("\nType in the name of the output value file: ", NamoutpicF, APPENDED);
    fflush(stdout);  // the trace comes from the evaluation itself
    switch (eval(NaminpicF1, NaminpicF2, NamoutpicF)) {
    case 0: break;
    case EVAL_NOFIRST: fputs("\n  No first input list !", stdout); EndRun(1);
    case EVAL_NOSECOND: fputs("\n  No second input list !", stdout); EndRun(1);
    case EVAL_NOVALUE:
        fputs("\nThe maximum defectiveness output file does not exist. ", stdout);
        EndRun(1);
    case EVAL_WRITEFAIL: Fail(1, "\nError writing the output %s file", NamoutpicF);
    default: Fail(1, "\nNo memory for the evaluation of %s", NaminpicF1);
    }
}

static void Identity()
{
    OneInput(&pic1, true);
    NameStep(promptOut, NamoutpicF);
    SaveStep(&pic1);
}

// Carries out the request of a keyword; false when the word is no keyword.
static bool Request(const std::string &w)
{
    if (w == "DILATION") { Title("DILATION"); PlainMorphology(true); }
    else if (w == "EROSION") { Title("EROSION"); PlainMorphology(false); }
    else if (w == "OPENING") { Title("OPENING"); ExtendedMorphology(true); }
    else if (w == "CLOSING") { Title("CLOSING"); ExtendedMorphology(false); }
    else if (w == "MAXIMUM") { Title("MAXIMUM"); MaxMin(MAX); }
    else if (w == "MINIMUM") { Title("MINIMUM"); MaxMin(MIN); }
    else if (w == "MFSUBTRACTION") { Title("MFSUBTRACTION"); MfSubtraction(); }
    else if (w == "THRESHOLD") { Title("THRESHOLDING"); Threshold(); }
    else if (w == "SAMPLING") { Title("SAMPLING"); Sampling(); }
    else if (w == "RECONSTRUCTION") { Title("RECONSTRUCTION"); Doubling(false); }
    else if (w == "RECGRAY") { Title("RECGRAY"); RecGray(); }
    else if (w == "BLOCKING") { Title("BLOCKING"); Doubling(true); }
    else if (w == "COMPLEMENT") { Title("COMPLEMENT"); Complement(); }
    else if (w == "SEGMENTATION") { Title("SEGMENTATION"); Segmentation(); }
    else if (w == "EVALUATION") { Title("EVALUATION"); Evaluation(); }
    else if (w == "ID") { Title("ID"); Identity(); }
    else return false;
    return true;
}

// The run after the control file and the log are open.
[[noreturn]] static void RunRequests()
{
    std::string word;
    for (;;) {
        if (!ReadWord(&word))
            EndRun(0);  // the control file ends where a keyword is due
        if (word == "END") {
            printf("\n%s", word.c_str());
            EndRun(0);
        }
        if (!Request(word)) {
            printf("\n%s operation does not exist", word.c_str());
            EndRun(0);
        }
        logrec += '\n';
        if (!LogWrite(logrec))
            EndRun(1);
        logrec.clear();
    }
}

int main(int argc, char **argv)
{
    // An interrupt ends a run at once; the log keeps the records written so far.
    if (argc < 2)
        return 255;
    if (!strcmp(argv[1], "-h") || !strcmp(argv[1], "--help")) {
        fputs(usage, stdout);
        return ConsoleChecked(0);
    }
    if (!strcmp(argv[1], "--version")) {
        printf("zentak %s\n", ZOV_VERSION);
        return ConsoleChecked(0);
    }
    if (strlen(argv[1]) > NAMELEN - 1) {
        printf("\nThe control-file name %.20s... is longer than %d characters", argv[1], NAMELEN - 1);
        return ConsoleChecked(1);
    }
    strcpy(NamcontrolF, argv[1]);
    printf("\n%s", NamcontrolF);
    controlF = OpenTextFile(NamcontrolF);
    if (!controlF) {
        fputs(" - WRONG CONTROL FILE", stdout);
        return ConsoleChecked(1);
    }
    mesF = open(NammesF, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (mesF < 0) {
        fputs("\nThe information file cannot be opened. ", stdout);
        fclose(controlF);
        return ConsoleChecked(255);
    }
    if (!LogWrite("\n\n"))
        EndRun(1);
    InitPic(&pic1);
    InitPic(&pic2);
    InitPic(&picr);
    for (int k = 0; k < 3; k++) {
        InitPic(&ipic[k]);
        InitPic(&opic[k]);
        InitPic(&wpic[k]);
    }
    InitPic(&ypic);
    Pypic = &ypic;
    try {
        RunRequests();
    } catch (const std::exception &) {
        // Only memory can run out in the interpreter's own strings and tables.
        Fail(1, "\nNo memory to carry on with the control file %s", NamcontrolF);
    }
}
