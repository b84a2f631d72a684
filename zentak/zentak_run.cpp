// zentak_run.cpp - a run of the morphology batch processor (RunZentak,
// zentak.h): the command line, the control file and the log "zentak.res"
// opened, the request loop, and the one place where a run ends (EndRun), which
// writes the pending log record, closes the files and releases the pictures
// and the structuring function.  Every message that ends the run goes through
// Fail (or Ending) and is kept, to be said again on stderr when the run ends
// with a nonzero status.  Defines the program-wide state of pzentak.h.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "picture.h"
#include "progend.h"
#include "pzentak.h"
#include "textfile.h"
#include "zentak.h"

// ---- Program-wide state -------------------------------------------------------
char NamcontrolF[NAMELEN];
FILE *controlF;
const char NammesF[] = "zentak.res";
int mesF = -1;
char NaminpicF1[NAMELEN];
char NaminpicF2[NAMELEN];
char NamoutpicF[NAMELEN];
int mf = 0;
int thr = 0;

Tpic pic1;
Tpic pic2;
Tpic picr;
Tpic ipic[3];
Tpic opic[3];

char NamfunstrF[NAMELEN];
std::vector<int> funstr;

std::string logrec;

// The message that ends the run, as the console shows it: the last error
// message said, empty while there is none.  A fixed buffer, so that keeping
// it needs no memory.
static char endmsg[kEndMessage];

// Keeps text as the message that ends the run (without printing it).
static void Ending(const char *text)
{
    snprintf(endmsg, sizeof endmsg, "%s", text);
}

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
    "Exit status: 0 at END (or where the control file ends instead of a\n"
    "keyword); 1 on an error of a request, a word that is no keyword, or a\n"
    "control file that does not open; 255 without a control file, with more\n"
    "than one argument, when the log does not open, or when a structuring\n"
    "function text file does not exist or cannot be made.\n"
    "\n"
    "See zentak(1) (man zentak) for the control-file language, the file formats\n"
    "and the exit statuses.\n";

// Every picture slot empty, every name and number as at the program's start.
static void FreshState()
{
    NamcontrolF[0] = NaminpicF1[0] = NaminpicF2[0] = NamoutpicF[0] = NamfunstrF[0] = '\0';
    controlF = nullptr;
    mesF = -1;
    mf = 0;
    thr = 0;
    InitPic(&pic1);
    InitPic(&pic2);
    InitPic(&picr);
    for (int k = 0; k < 3; k++) {
        InitPic(&ipic[k]);
        InitPic(&opic[k]);
    }
}

// Empties every picture slot.  Every request reads its own pictures, so none
// is kept from one request to the next: a run needs no more memory than its
// largest request.
static void ReleasePictures()
{
    FreePic(&pic1);
    FreePic(&pic2);
    FreePic(&picr);
    for (int k = 0; k < 3; k++) {
        FreePic(&ipic[k]);
        FreePic(&opic[k]);
    }
}

// Releases the pictures, the structuring function and the log record.
static void ReleaseState()
{
    ReleasePictures();
    funstr.clear();
    funstr.shrink_to_fit();
    logrec.clear();
    logrec.shrink_to_fit();
}

// ---- Ending the run --------------------------------------------------------------

// Appends text to the log in one write (AppendWhole); a failure is reported,
// and the log is not written again in this run.  False then.
static bool LogWrite(const std::string &text)
{
    if (mesF < 0 || AppendWhole(mesF, text.data(), text.size()) == 0)
        return true;
    close(mesF);
    mesF = -1;
    (void)Fail(1, "\nError writing the log file %s", NammesF);
    return false;
}

// Hands the console output to the system; console output that could not all
// be written turns a status 0 into 1.  A run that ends with a nonzero status
// says one line on stderr: the message that ended it, else that the console
// could not be written.  Returns the status.
static int ConsoleChecked(int status)
{
    bool lost = fflush(stdout) != 0 || ferror(stdout);
    if (lost && status == 0)
        status = 1;
    if (status != 0) {
        if (endmsg[0])
            EndLine("zentak", endmsg);
        else if (lost)
            fputs("zentak: error writing standard output\n", stderr);
    }
    return status;
}

// Writes the pending record to the log, closes the files and releases what
// the run holds.  A failed log write or console output turns a status 0 into
// 1.  Returns the run's exit status.
static int EndRun(int status)
{
    if (!LogWrite(logrec) && status == 0)
        status = 1;
    logrec.clear();
    if (mesF >= 0 && close(mesF) != 0) {
        (void)Fail(1, "\nError writing the log file %s", NammesF);
        if (status == 0)
            status = 1;
    }
    mesF = -1;
    if (controlF)
        fclose(controlF);
    controlF = nullptr;
    ReleaseState();
    return ConsoleChecked(status);
}

int Fail(int status, const char *fmt, ...)
{
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    vprintf(fmt, ap);
    vsnprintf(endmsg, sizeof endmsg, fmt, again);
    va_end(again);
    va_end(ap);
    return status;
}

// ---- The run ------------------------------------------------------------------------

// The requests, after the control file and the log are open, up to the one
// that ends the run; its status.
static int RunRequests()
{
    std::string word;
    for (;;) {
        bool end;
        if (int st = ReadWord(&word, &end))
            return st;
        if (end)
            return 0;  // the control file ends where a keyword is due
        if (word == "END") {
            printf("\n%s", word.c_str());
            return 0;
        }
        bool known;
        int st = Request(word, &known);
        ReleasePictures();
        if (st)
            return st;
        if (!known) {
            // The requests after it are not carried out: the run failed.
            return Fail(1, "\n%s operation does not exist", word.c_str());
        }
        logrec += '\n';
        if (!LogWrite(logrec))
            return 1;
        logrec.clear();
    }
}

int RunZentak(int argc, char **argv)
{
    // An interrupt ends a run at once; the log keeps the records written so far.
    FreshState();
    endmsg[0] = '\0';
    if (argc < 2) {
        fputs(usage, stderr);  // standard output stays empty
        return 255;
    }
    if (const char *opt = ProgramOption(argc, argv)) {
        if (!strcmp(opt, "--version"))
            printf("zentak %s\n", ZOV_VERSION);
        else
            fputs(usage, stdout);
        return ConsoleChecked(0);
    }
    if (argc > 2) {
        // One control file a run: no argument is silently dropped.
        fputs(usage, stdout);
        Ending("more than one argument");
        return ConsoleChecked(255);
    }
    if (strlen(argv[1]) > NAMELEN - 1)
        return ConsoleChecked(Fail(1,
                                   "\nThe control-file name %.20s... is longer than %d characters",
                                   argv[1], NAMELEN - 1));
    strcpy(NamcontrolF, argv[1]);
    printf("\n%s", NamcontrolF);
    controlF = OpenControlFile(NamcontrolF);
    if (!controlF) {
        fputs(" - WRONG CONTROL FILE", stdout);
        snprintf(endmsg, sizeof endmsg, "%s - WRONG CONTROL FILE", NamcontrolF);
        return ConsoleChecked(1);
    }
    mesF = open(NammesF, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (mesF < 0) {
        fclose(controlF);
        controlF = nullptr;
        return ConsoleChecked(Fail(255, "\nThe information file cannot be opened. "));
    }
    if (!LogWrite("\n\n"))
        return EndRun(1);
    int status;
    try {
        status = RunRequests();
    } catch (const std::exception &) {
        // Only memory can run out in the interpreter's own strings and tables.
        status = Fail(1, "\nNo memory to carry on with the control file %s", NamcontrolF);
    }
    return EndRun(status);
}
