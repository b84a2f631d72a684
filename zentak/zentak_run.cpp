// zentak_run.cpp - a run of the morphology batch processor (RunZentak,
// zentak.h): the command line, the control file and the log "zentak.res"
// opened, the request loop, and the one place where a run ends (EndRun), which
// writes the pending log record, closes the files and releases the pictures
// and the structuring function.  Every message that ends the run goes through
// Fail (or Ending) and is kept, to be said again on stderr when the run ends
// with a nonzero status.  RunZentak makes the run's record (Trun, pzentak.h),
// which every step is given.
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
#include "threads.h"
#include "zentak.h"

const char NammesF[] = "zentak.res";

// Keeps text as the message that ends the run (without printing it).
static void Ending(Trun *run, const char *text)
{
    snprintf(run->endmsg, sizeof run->endmsg, "%s", text);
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

// Empties every picture slot.  Every request reads its own pictures, so none
// is kept from one request to the next: a run needs no more memory than its
// largest request.
static void ReleasePictures(Trun *run)
{
    FreePic(&run->pic1);
    FreePic(&run->pic2);
    FreePic(&run->picr);
    for (int k = 0; k < 3; k++) {
        FreePic(&run->ipic[k]);
        FreePic(&run->opic[k]);
    }
}

// Releases the pictures, the structuring function and the log record.
static void ReleaseState(Trun *run)
{
    ReleasePictures(run);
    run->funstr.clear();
    run->funstr.shrink_to_fit();
    run->logrec.clear();
    run->logrec.shrink_to_fit();
}

// ---- Ending the run --------------------------------------------------------------

// Appends text to the log in one write (AppendWhole); a failure is reported,
// and the log is not written again in this run.  False then.
static bool LogWrite(Trun *run, const std::string &text)
{
    if (run->mesF < 0 || AppendWhole(run->mesF, text.data(), text.size()) == 0)
        return true;
    close(run->mesF);
    run->mesF = -1;
    (void)Fail(run, 1, "\nError writing the log file %s", NammesF);
    return false;
}

// Hands the console output to the system; console output that could not all
// be written turns a status 0 into 1.  A run that ends with a nonzero status
// says one line on stderr: the message that ended it, else that the console
// could not be written.  Returns the status.
static int ConsoleChecked(const Trun *run, int status)
{
    bool lost = fflush(stdout) != 0 || ferror(stdout);
    if (lost && status == 0)
        status = 1;
    if (status != 0) {
        if (run->endmsg[0])
            EndLine("zentak", run->endmsg);
        else if (lost)
            fputs("zentak: error writing standard output\n", stderr);
    }
    return status;
}

// Writes the pending record to the log, closes the files and releases what
// the run holds.  A failed log write or console output turns a status 0 into
// 1.  Returns the run's exit status.
static int EndRun(Trun *run, int status)
{
    if (!LogWrite(run, run->logrec) && status == 0)
        status = 1;
    run->logrec.clear();
    if (run->mesF >= 0 && close(run->mesF) != 0) {
        (void)Fail(run, 1, "\nError writing the log file %s", NammesF);
        if (status == 0)
            status = 1;
    }
    run->mesF = -1;
    if (run->controlF)
        fclose(run->controlF);
    run->controlF = nullptr;
    ReleaseState(run);
    return ConsoleChecked(run, status);
}

int Fail(Trun *run, int status, const char *fmt, ...)
{
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    vprintf(fmt, ap);
    vsnprintf(run->endmsg, sizeof run->endmsg, fmt, again);
    va_end(again);
    va_end(ap);
    return status;
}

// ---- The run ------------------------------------------------------------------------

// The requests, after the control file and the log are open, up to the one
// that ends the run; its status.
static int RunRequests(Trun *run)
{
    std::string word;
    for (;;) {
        bool end;
        if (int st = ReadWord(run, &word, &end))
            return st;
        if (end)
            return 0;  // the control file ends where a keyword is due
        if (word == "END") {
            printf("\n%s", word.c_str());
            return 0;
        }
        bool known;
        int st = Request(run, word, &known);
        ReleasePictures(run);
        if (st)
            return st;
        if (!known) {
            // The requests after it are not carried out: the run failed.
            return Fail(run, 1, "\n%s operation does not exist", word.c_str());
        }
        run->logrec += '\n';
        if (!LogWrite(run, run->logrec))
            return 1;
        run->logrec.clear();
    }
}

// The run proper, on the fresh record of one RunZentak call.
static int Run(Trun *run, int argc, char **argv, const ZentakRunInfo *info)
{
    // A refused ZOV_THREADS comes before everything, the arguments too.
    if (info && info->refused)
        return ConsoleChecked(run, Fail(run, 255, "%s", info->refused));
    int threads = info && info->threads > 0 ? info->threads : DefaultThreads();
    run->th.count = threads > THREADS_MOST ? (int)THREADS_MOST : threads;
    // An interrupt ends a run at once; the log keeps the records written so far.
    if (argc < 2) {
        fputs(usage, stderr);  // standard output stays empty
        return 255;
    }
    if (const char *opt = ProgramOption(argc, argv)) {
        if (!strcmp(opt, "--version"))
            printf("zentak %s\n", ZOV_VERSION);
        else
            fputs(usage, stdout);
        return ConsoleChecked(run, 0);
    }
    if (argc > 2) {
        // One control file a run: no argument is silently dropped.
        fputs(usage, stdout);
        Ending(run, "more than one argument");
        return ConsoleChecked(run, 255);
    }
    if (strlen(argv[1]) > NAMELEN - 1)
        return ConsoleChecked(run, Fail(run, 1,
                                        "\nThe control-file name %.20s... is longer than %d "
                                        "characters",
                                        argv[1], NAMELEN - 1));
    strcpy(run->NamcontrolF, argv[1]);
    printf("\n%s", run->NamcontrolF);
    run->controlF = OpenControlFile(run->NamcontrolF);
    if (!run->controlF) {
        fputs(" - WRONG CONTROL FILE", stdout);
        snprintf(run->endmsg, sizeof run->endmsg, "%s - WRONG CONTROL FILE", run->NamcontrolF);
        return ConsoleChecked(run, 1);
    }
    run->mesF = open(NammesF, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (run->mesF < 0) {
        fclose(run->controlF);
        run->controlF = nullptr;
        return ConsoleChecked(run, Fail(run, 255, "\nThe information file cannot be opened. "));
    }
    if (!LogWrite(run, "\n\n"))
        return EndRun(run, 1);
    int status;
    try {
        status = RunRequests(run);
    } catch (const std::exception &) {
        // Only memory can run out in the interpreter's own strings and tables.
        status = Fail(run, 1, "\nNo memory to carry on with the control file %s", run->NamcontrolF);
    }
    return EndRun(run, status);
}

int RunZentak(int argc, char **argv, const ZentakRunInfo *info)
{
    // Each call has a record of its own: every slot empty, every name and
    // number as at the program's start, no ending message.
    Trun run;
    return Run(&run, argc, argv, info);
}
