// fennick_main.cpp - the program fennick: reads the names of a mask, a marker
// and an output picture from the control file named by its argument, prints
// the dialogue of prompts and echoed names, reconstructs the marker under the
// mask (fennick) and writes the result as an LZW-compressed 8-bit TIFF file,
// each on the threads that ZOV_THREADS names (by default the CPUs of the
// affinity mask; the bytes are the same for every count).
// Exit statuses: 0 done (and after -h, --help, --version); 1 a failure,
// reported on standard output with the name at fault (and again on stderr),
// nothing written; 255 no argument (the usage on stderr), more than one, or a
// ZOV_THREADS that is no whole number from 1 to 1024 (before anything else).
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "fennick.h"
#include "io_tif.h"
#include "picture.h"
#include "progend.h"
#include "textfile.h"
#include "safefile.h"
#include "threads.h"

// ---- Program-wide state ----------------------------------------------------------
enum { NAME_MAX_LEN = 79 };  // longest name the name variables hold

static char NamseqF[NAME_MAX_LEN + 1];     // control-file name, from the command line
static FILE *seqF;                         // the control file, open for reading
static char NaminpicF1[NAME_MAX_LEN + 1];  // mask picture
static char NaminpicF2[NAME_MAX_LEN + 1];  // marker picture
static char NamoutpicF[NAME_MAX_LEN + 1];  // output picture
static Tpic maskpic;                       // the mask, read only
static Tpic markerpic;                     // the marker; after fennick, the result
static char endmsg[kEndMessage];           // the last error message, as on the console
static Tthreads th;                        // threads of the reads, fennick, the write

static const char usage[] =
    "Usage: fennick CONTROL-FILE\n"
    "\n"
    "fennick reconstructs a marker picture under a mask picture: the grayscale\n"
    "reconstruction by dilation with the 8-neighbourhood, the same as zentak's\n"
    "RECGRAY.  The control file holds three names, the mask, the marker and the\n"
    "output picture (8-bit gray TIFF files); everything after the third name is\n"
    "ignored.  Every name is echoed on the console; fennick keeps no log.\n"
    "\n"
    "Options:\n"
    "  -h, --help   print this text and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Exit status: 0 when the reconstruction was written; 1 on any error, such as\n"
    "a control file that does not open; 255 without a control file or with more\n"
    "than one argument.\n"
    "\n"
    "See fennick(1) (man fennick) for the control file and the exit statuses.\n";

// Prints an error message (which starts with "\n") and keeps it as the message
// that ends the run.
static void Say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

static void Say(const char *fmt, ...)
{
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    vprintf(fmt, ap);
    vsnprintf(endmsg, sizeof endmsg, fmt, again);
    va_end(again);
    va_end(ap);
}

// Ends the run: releases the pictures, closes the control file, gives the
// status.  Console output that could not all be written turns a status 0 into
// 1.  A nonzero end says one line on stderr: the message that ended the run,
// else that the console could not be written.
static int End(int status)
{
    FreePic(&maskpic);
    FreePic(&markerpic);
    if (seqF)
        fclose(seqF);
    seqF = nullptr;
    bool lost = fflush(stdout) != 0 || ferror(stdout);
    if (lost && status == 0)
        status = 1;
    if (status != 0) {
        if (endmsg[0])
            EndLine("fennick", endmsg);
        else if (lost)
            fputs("fennick: error writing standard output\n", stderr);
    }
    return status;
}

// Copies a name into a name variable; false (with the message) when it is too long.
static bool TakeName(char *dest, const std::string &word)
{
    if (word.size() > NAME_MAX_LEN) {
        Say("\nThe name %.20s... is longer than %d characters", word.c_str(), NAME_MAX_LEN);
        return false;
    }
    memcpy(dest, word.c_str(), word.size() + 1);
    return true;
}

// Reads the next white-space-separated word of the control file; false at the
// end of the file (or where it cannot be read).  Reading stops at the first
// character a name cannot hold (the word is then one character longer than a
// name, which TakeName refuses).
static bool ReadWord(std::string *word)
{
    int rc = ReadBoundedWord(seqF, word, NAME_MAX_LEN);
    return rc == WORD_OK || rc == WORD_TOOLONG || (rc == WORD_ERROR && !word->empty());
}

// One name step: prompt, read the word into dest, echo it.  `what` names the
// value in the message for a control file that ends before it.
static bool NameStep(const char *prompt, char *dest, const char *what)
{
    std::string word;
    printf("%s", prompt);
    if (!ReadWord(&word)) {
        Say("\nThe control file %s ends before the name of the %s", NamseqF, what);
        return false;
    }
    if (!TakeName(dest, word))
        return false;
    printf("%s", dest);
    return true;
}

// Reads an 8-bit gray picture; false (with the message) when it cannot be read
// or is of another type.
static bool ReadStep(Tpic *pic, const char *name)
{
    int rc = ReadTiffShort(pic, name, th);
    int ncols = 0, nrows = 0;
    if (rc == PIC_NOMEM && TiffDeclaredSize(name, &ncols, &nrows) == PIC_OK) {
        Say("\nNo memory for the input %s picture of %d x %d pixels", name, ncols, nrows);
        return false;
    }
    if (rc != PIC_OK) {
        Say("\nError reading the input %s file", name);
        return false;
    }
    if (pic->type != PIC_GRE) {
        Say("\nThe input %s file is not an 8-bit gray picture", name);
        return false;
    }
    return true;
}

static int Run(int argc, char **argv)
{
    InitPic(&maskpic);
    InitPic(&markerpic);
    // A refused ZOV_THREADS comes before everything, the arguments too.
    char refusal[kEndMessage];
    if (ThreadsRefused(getenv("ZOV_THREADS"), &th.count, refusal)) {
        Say("%s", refusal);
        return End(255);
    }
    if (argc < 2) {
        fputs(usage, stderr);  // standard output stays empty
        return End(255);
    }
    if (const char *opt = ProgramOption(argc, argv)) {
        if (!strcmp(opt, "--version"))
            printf("fennick %s\n", ZOV_VERSION);
        else
            fputs(usage, stdout);
        return End(0);
    }
    if (argc > 2) {
        // One control file a run: no argument is silently dropped.
        fputs(usage, stdout);
        snprintf(endmsg, sizeof endmsg, "more than one argument");
        return End(255);
    }
    if (!TakeName(NamseqF, argv[1]))
        return End(1);
    printf("\n%s", NamseqF);
    seqF = fopen(NamseqF, "r");
    if (!seqF) {
        printf(" - WRONG SEQUENCE");
        snprintf(endmsg, sizeof endmsg, "%s - WRONG SEQUENCE", NamseqF);
        return End(1);
    }

    if (!NameStep("\nType in the name of the first input image: ", NaminpicF1,
                  "first input image") ||
        !ReadStep(&maskpic, NaminpicF1))
        return End(1);
    const Tsize size = {maskpic.ncols, maskpic.nrows};  // the reconstruction's: the mask's

    if (!NameStep("\nType in the name of the second input image: ", NaminpicF2,
                  "second input image") ||
        !ReadStep(&markerpic, NaminpicF2))
        return End(1);
    if (markerpic.ncols < size.ncols || markerpic.nrows < size.nrows) {
        Say("\nThe marker %s is smaller than the mask %s", NaminpicF2, NaminpicF1);
        return End(1);
    }

    if (!NameStep("\nType in the name of the output image: ", NamoutpicF, "output image"))
        return End(1);
    if (int bad = CheckOutputFile(NamoutpicF)) {
        Say("\nThe output %s %s", NamoutpicF, OutputProblem(bad));
        return End(1);
    }

    if (fennick(size, &maskpic, &markerpic, th) != PIC_OK) {
        Say("\nNot enough memory to reconstruct the marker %s", NaminpicF2);
        return End(1);
    }

    printf("\nSaving the output image");
    if (WriteTiff(NamoutpicF, &markerpic, nullptr, 1, 2, nullptr, true, th) != PIC_OK) {
        Say("\nError writing the output %s file", NamoutpicF);
        return End(1);
    }
    return End(0);
}

int main(int argc, char **argv)
{
    IgnoreWriteSignals();
    try {
        return Run(argc, argv);
    } catch (const std::exception &) {
        Say("\nNo memory to carry on with the control file %s", NamseqF);
        return End(1);
    }
}
