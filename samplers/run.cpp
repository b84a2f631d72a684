// run.cpp - the main part of the samplers tetran and dualan (RunSampler).
//
// Reads the parameter block of the control file and builds the run's tables,
// then each five-line sampling record (input name or FINISH, output name, three
// seeds): reads the input picture, samples it with sample_fast_c and writes the
// output picture; the reads and writes on the run's threads (from the caller's
// SamplerRunInfo, or DefaultThreads()), the sampling in one raster sweep.  Every value is echoed on the console; the names of a record
// are appended to the log <program>.res in one write when the record ends.
// An error is reported where it is met and its status handed back up to
// RunSampler, which ends the run there; a run that ends with an error says its
// message again on stderr.  Everything a run holds (names, files, pictures,
// tables, the generator, the message it ends with) is in its run record,
// which RunSampler makes and releases; what a caller gives or learns is in its
// SamplerRunInfo.
#include "run.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "io_tif.h"
#include "picture.h"
#include "progend.h"
#include "safefile.h"
#include "sampler.h"
#include "textfile.h"
#include "threads.h"

// ---- The state of a run ------------------------------------------------------------
enum { NAMELEN = 80 };     // name buffers: at most 79 characters
enum { LINEMAX = 65536 };  // longest control-file line, its line end not counted

// The functions of a run give GO_ON to go on; any other value is the status
// the run ends with (already reported).
enum { GO_ON = 0 };

// Everything one run holds; RunSampler starts it empty and releases it.
struct SamplerRun {
    const SamplerProgram *program;  // the program that runs, for stderr
    char NamcontrolF[NAMELEN];      // control file, from the command line
    char NammesF[NAMELEN];          // log file, <program>.res in the working directory
    char NaminpicF1[NAMELEN];       // input picture of the current record
    char NamoutpicF[NAMELEN];       // output picture of the current record
    FILE *controlF;                 // the open control file
    int mesF;                       // the log file, open for appending, or -1
    long long lineno;               // line of the control file that is read next
    std::string logrec;             // the log record of the current sampling record
    Tpic inpic;                     // input picture of the current record
    Tpic outpic;                    // output picture of the current record
    SamplerParams params;           // the parameter block
    SamplerTable *table;            // tables made from the parameters, once per run
                                    // (too large for a stack), or null before
    Trandom gen;                    // the generator, loaded from each record's seeds
    char endmsg[kEndMessage];       // the last error message said, as on the console
    SamplerRunInfo *info;           // the caller's, or null
    Tthreads th;                    // the threads that read and write the pictures
};

// The end of the help text: the exit statuses, which RunSampler gives alike for both programs.
static const char exit_statuses[] =
    "\n"
    "Options:\n"
    "  -h, --help   print this text and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Exit status: 1 at FINISH (or where the control file ends instead of a\n"
    "record); 2 on an error in a record or in the control file, or when the\n"
    "control file does not open; 255 without a control file, with more than one\n"
    "argument, or when the log does not open.\n";

// The line naming the manual page, after the exit statuses.
static void PrintManPage(const char *name, FILE *to)
{
    fprintf(to, "\nSee %s(1) (man %s) for the control file, the log and the exit statuses.\n", name,
            name);
}

// The whole help text: the program's usage, the options, the exit statuses.
static void PrintHelp(const SamplerProgram *prog, FILE *to = stdout)
{
    fputs(prog->usage, to);
    fputs(exit_statuses, to);
    PrintManPage(prog->name, to);
}

// ---- Ending the run ---------------------------------------------------------------------

// Prints an error message (which starts with "\n") and keeps it as the message
// that ends the run; the status 2 to end the run with.
static int Fail(SamplerRun *run, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Appends text to the log in one write (AppendWhole); false when it could not
// be appended whole.
static bool LogAppend(SamplerRun *run, const std::string &text)
{
    return AppendWhole(run->mesF, text.data(), text.size()) == 0;
}

// Appends the current record to the log and begins the next one empty.
static bool AppendRecord(SamplerRun *run)
{
    bool ok = LogAppend(run, run->logrec);
    run->logrec.clear();
    return ok;
}

// Hands the console output to the system; status, or 2 when some of it could
// not be written.  A run that ends with an error (any status but 0 and the 1
// of a finished run) says one line on stderr: the message that ended it, else
// that the console could not be written.
static int ConsoleStatus(const SamplerRun *run, int status)
{
    bool lost = fflush(stdout) != 0 || ferror(stdout);
    if (lost)
        status = 2;
    if (status != 0 && status != 1) {
        const char *name = run->program->name;
        if (run->endmsg[0])
            EndLine(name, run->endmsg);
        else if (lost)
            fprintf(stderr, "%s: error writing standard output\n", name);
    }
    return status;
}

// Appends the record so far to the log, closes the files and releases the
// pictures and the record's text; status, or 2 when the log or the console failed.
static int EndRun(SamplerRun *run, int status)
{
    if (run->mesF >= 0) {
        if (!AppendRecord(run))
            status = Fail(run, "\nError writing the log file %s", run->NammesF);
        close(run->mesF);
        run->mesF = -1;
    }
    if (run->controlF)
        fclose(run->controlF);
    run->controlF = nullptr;
    FreePic(&run->inpic);
    FreePic(&run->outpic);
    std::string().swap(run->logrec);
    free(run->table);
    run->table = nullptr;
    if (run->info)
        run->info->generator = run->gen;
    return ConsoleStatus(run, status);
}

static int Fail(SamplerRun *run, const char *fmt, ...)
{
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    vprintf(fmt, ap);
    vsnprintf(run->endmsg, sizeof run->endmsg, fmt, again);
    va_end(again);
    va_end(ap);
    return 2;
}

// Adds a name to the log record, after a blank.
static void LogName(SamplerRun *run, const char *name)
{
    run->logrec += ' ';
    run->logrec += name;
}

// ---- Reading the control file -----------------------------------------------------------

// Reads the next character of the control file into *ch and counts lines; a
// line of more than LINEMAX characters ends the run.  *len: characters of the
// line so far.
static int NextChar(SamplerRun *run, long long *len, int *ch)
{
    *ch = getc(run->controlF);
    if (*ch == '\n') {
        run->lineno++;
        *len = 0;
    } else if (*ch != EOF && ++*len > LINEMAX) {
        return Fail(run,
                    "\nError in line %lld of the control file %s: the line is longer than %d "
                    "characters",
                    run->lineno, run->NamcontrolF, LINEMAX);
    }
    return GO_ON;
}

// Reads the first word of the next line that is not blank into *word, skips
// the rest of that line and gives its number in *line.  At most NAMELEN
// characters of the word are kept, so a word longer than a name can be comes
// back NAMELEN long.  At the end of the file *word is left empty; a read
// error ends the run.
static int ReadItem(SamplerRun *run, std::string *word, long long *line)
{
    word->clear();
    long long len = 0;  // every call starts at the beginning of a line
    int ch;
    do
        if (int st = NextChar(run, &len, &ch))
            return st;
    while (ch != EOF && isspace(ch));
    if (ch == EOF) {
        if (ferror(run->controlF))
            return Fail(run, "\nError reading the control file %s", run->NamcontrolF);
        return GO_ON;
    }
    *line = run->lineno;
    while (ch != EOF && !isspace(ch)) {
        if (word->size() < NAMELEN)
            word->push_back((char)ch);
        if (int st = NextChar(run, &len, &ch))
            return st;
    }
    while (ch != EOF && ch != '\n')
        if (int st = NextChar(run, &len, &ch))
            return st;
    return GO_ON;
}

// Ends the run when a number's word is longer than a name can be.
static int CheckValueLength(SamplerRun *run, const std::string &word, long long line)
{
    if (word.size() > NAMELEN - 1)
        return Fail(run,
                    "\nError in line %lld of the control file %s: the value %.20s... is longer "
                    "than %d characters",
                    line, run->NamcontrolF, word.c_str(), NAMELEN - 1);
    return GO_ON;
}

// Reads one number of the parameter block into *v.
static int ReadParameter(SamplerRun *run, double *v)
{
    std::string word;
    long long line = 0;
    if (int st = ReadItem(run, &word, &line))
        return st;
    if (word.empty())
        return Fail(run, "\nThe control file %s ends inside the parameter block", run->NamcontrolF);
    if (int st = CheckValueLength(run, word, line))
        return st;
    char *end = nullptr;
    *v = strtod(word.c_str(), &end);
    if (end == word.c_str() || std::isnan(*v))
        return Fail(run, "\nError in line %lld of the control file %s: \"%.40s\" is not a number",
                    line, run->NamcontrolF, word.c_str());
    return GO_ON;
}

// Reads a word of a record that was begun with the input picture name.
static int ReadRecordItem(SamplerRun *run, std::string *word, long long *line)
{
    if (int st = ReadItem(run, word, line))
        return st;
    if (word->empty())
        return Fail(run, "\nThe control file %s ends inside the record of %s", run->NamcontrolF,
                    run->NaminpicF1);
    return GO_ON;
}

// Copies a picture name into its buffer, or ends the run when it is too long.
static int TakeName(SamplerRun *run, const std::string &word, long long line, char *buf)
{
    if (word.size() > NAMELEN - 1)
        return Fail(run,
                    "\nError in line %lld of the control file %s: the name %.20s... is longer "
                    "than %d characters",
                    line, run->NamcontrolF, word.c_str(), NAMELEN - 1);
    strcpy(buf, word.c_str());
    return GO_ON;
}

// Reads one seed of a record into *seed.
static int ReadSeed(SamplerRun *run, int32_t *seed)
{
    std::string word;
    long long line = 0;
    if (int st = ReadRecordItem(run, &word, &line))
        return st;
    if (int st = CheckValueLength(run, word, line))
        return st;
    char *end = nullptr;
    errno = 0;
    long v = strtol(word.c_str(), &end, 10);
    if (end == word.c_str())
        return Fail(run, "\nError in line %lld of the control file %s: \"%.40s\" is not a number",
                    line, run->NamcontrolF, word.c_str());
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return Fail(run,
                    "\nError in line %lld of the control file %s: the seed %.40s is out of "
                    "range",
                    line, run->NamcontrolF, word.c_str());
    *seed = (int32_t)v;
    return GO_ON;
}

// Words for a picture type, for the message about an input that is not 8-bit gray.
static const char *TypeWords(int type)
{
    switch (type) {
    case PIC_BIN: return "binary (1-bit)";
    case PIC_BIT2: return "2-bit gray";
    case PIC_BIT4: return "4-bit gray";
    case PIC_CLR: return "colour";
    default: return "unknown";
    }
}

// ---- The run --------------------------------------------------------------------------------

// Reads the parameter block, echoing every value.
static int ReadParameterBlock(SamplerRun *run, int nlevels)
{
    SamplerParams *par = &run->params;
    *par = SamplerParams{};
    par->nlevels = nlevels;
    for (int l = nlevels == 4 ? 0 : 1; l < nlevels; l++) {
        if (int st = ReadParameter(run, &par->alpha[l]))
            return st;
        printf("\n%f", par->alpha[l]);
        if (int st = ReadParameter(run, &par->beta[l][0]))
            return st;
        printf("\n%f", par->beta[l][0]);
        if (int st = ReadParameter(run, &par->beta[l][1]))
            return st;
        printf("\n%f", par->beta[l][1]);
    }
    return GO_ON;
}

// Reads the three seeds of a record into the generator, echoing them.
static int ReadSeeds(SamplerRun *run)
{
    Trandom *gen = &run->gen;
    if (int st = ReadSeed(run, &gen->z1))
        return st;
    printf("\nz1= %d", gen->z1);
    if (int st = ReadSeed(run, &gen->z2))
        return st;
    printf("\nz2= %d", gen->z2);
    if (int st = ReadSeed(run, &gen->z3))
        return st;
    printf("\nz3= %d", gen->z3);
    return GO_ON;
}

// Does one sampling record; 1 at FINISH.  The record's names are left in logrec.
static int Record(SamplerRun *run)
{
    std::string word;
    long long line = 0;
    if (int st = ReadItem(run, &word, &line))
        return st;
    if (word.empty())
        return 1;  // the control file ends where a record is due: as at FINISH
    const char *in = run->NaminpicF1, *out = run->NamoutpicF;
    if (int st = TakeName(run, word, line, run->NaminpicF1))
        return st;
    printf("\nType in the name of the input image: %s", in);
    LogName(run, in);
    if (strcmp(in, "FINISH") == 0)
        return 1;

    int rc = ReadTiffShort(&run->inpic, in, run->th);
    int ncols = 0, nrows = 0;
    if (rc == PIC_NOMEM && TiffDeclaredSize(in, &ncols, &nrows) == PIC_OK)
        return Fail(run, "\nNo memory for the input %s picture of %d x %d pixels", in, ncols,
                    nrows);
    if (rc != PIC_OK)
        return Fail(run, "\nError reading the input %s file", in);
    if (run->inpic.type != PIC_GRE)
        return Fail(run, "\nError reading the input %s file: a %s picture, not 8-bit gray", in,
                    TypeWords(run->inpic.type));
    const Tsize size = {run->inpic.ncols, run->inpic.nrows};  // the record's size

    if (int st = ReadRecordItem(run, &word, &line))
        return st;
    if (int st = TakeName(run, word, line, run->NamoutpicF))
        return st;
    printf("\nType in the name of the output image: %s", out);
    LogName(run, out);
    if (int bad = CheckOutputFile(out))
        return Fail(run, "\nThe output %s %s", out, OutputProblem(bad));
    if (AllocPic(&run->outpic, PIC_GRE, size.ncols, size.nrows) != PIC_OK)
        return Fail(run, "\nNot enough memory for the output %s picture", out);

    if (int st = ReadSeeds(run))
        return st;
    fflush(stdout);

    if (sample_fast_c(size, &run->inpic, &run->outpic, run->table, &run->gen) != PIC_OK)
        return Fail(run, "\nNot enough memory for sampling the input %s", in);
    if (WriteTiff(out, &run->outpic, nullptr, 1, 2, nullptr, true, run->th) != PIC_OK)
        return Fail(run, "\nError writing the output %s file", out);
    FreePic(&run->inpic);
    FreePic(&run->outpic);
    return GO_ON;
}

// Starts the run and does its records; the status it ends with.
static int Run(SamplerRun *run, int argc, char **argv)
{
    // An interrupt ends a run at once; the log keeps the records finished so far.
    const SamplerProgram *prog = run->program;
    // A refused ZOV_THREADS comes before everything, the arguments too.
    if (run->info && run->info->refused) {
        (void)Fail(run, "%s", run->info->refused);
        return 255;
    }
    if (argc < 2) {
        PrintHelp(prog, stderr);  // standard output stays empty
        return 255;
    }
    if (const char *opt = ProgramOption(argc, argv)) {
        if (!strcmp(opt, "--version"))
            printf("%s %s\n", prog->name, ZOV_VERSION);
        else
            PrintHelp(prog);
        return 0;
    }
    if (argc > 2) {
        // One control file a run: no argument is silently dropped.
        PrintHelp(prog);
        snprintf(run->endmsg, sizeof run->endmsg, "more than one argument");
        return 255;
    }
    if (strlen(argv[1]) > NAMELEN - 1)
        return Fail(run, "\nThe control-file name %.20s... is longer than %d characters", argv[1],
                    NAMELEN - 1);
    strcpy(run->NamcontrolF, argv[1]);
    printf("\n%s", run->NamcontrolF);
    run->controlF = OpenControlFile(run->NamcontrolF);
    if (!run->controlF) {
        fputs(" - WRONG CONTROL FILE", stdout);
        snprintf(run->endmsg, sizeof run->endmsg, "%s - WRONG CONTROL FILE", run->NamcontrolF);
        return 2;  // an error: 1 is a finished run
    }
    snprintf(run->NammesF, sizeof run->NammesF, "%s.res", prog->name);
    run->mesF = open(run->NammesF, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (run->mesF < 0) {
        (void)Fail(run, "\nThe information file cannot be opened. ");
        return 255;
    }
    if (!LogAppend(run, "\n\n"))
        return Fail(run, "\nError writing the log file %s", run->NammesF);

    if (int st = ReadParameterBlock(run, prog->nlevels))
        return st;
    run->table = (SamplerTable *)calloc(1, sizeof(SamplerTable));
    if (!run->table)
        return Fail(run, "\nNo memory left for the run");
    BuildSamplerTable(&run->params, run->table);
    if (run->info) {
        run->info->params = run->params;
        run->info->params_read = true;
    }
    for (;;) {
        if (int st = Record(run))
            return st;
        if (!AppendRecord(run))
            return Fail(run, "\nError writing the log file %s", run->NammesF);
    }
}

// Begins the run *run of prog: no file open, no picture, no names, no record yet.
static void StartRun(SamplerRun *run, const SamplerProgram *prog, SamplerRunInfo *info)
{
    run->program = prog;
    run->info = info;
    run->NamcontrolF[0] = run->NammesF[0] = run->NaminpicF1[0] = run->NamoutpicF[0] = '\0';
    run->controlF = nullptr;
    run->mesF = -1;
    run->lineno = info ? info->first_line : 1;
    run->logrec.clear();
    InitPic(&run->inpic);
    InitPic(&run->outpic);
    run->params = SamplerParams{};
    run->table = nullptr;
    run->gen = info ? info->generator : Trandom{0, 0, 0};
    run->endmsg[0] = '\0';
    int threads = info && info->threads > 0 ? info->threads : DefaultThreads();
    run->th = Tthreads();
    run->th.count = threads > THREADS_MOST ? (int)THREADS_MOST : threads;
    if (info)
        info->params_read = false;
}

int RunSampler(const SamplerProgram *prog, int argc, char **argv, SamplerRunInfo *info)
{
    SamplerRun record;
    SamplerRun *run = &record;
    StartRun(run, prog, info);
    int status;
    // Control words and the log record are std::strings: their allocations may throw.
    try {
        status = Run(run, argc, argv);
    } catch (const std::bad_alloc &) {
        status = Fail(run, "\nNo memory left for the run");
    } catch (const std::exception &e) {
        status = Fail(run, "\nThe run ends on an unexpected error: %s", e.what());
    }
    return EndRun(run, status);
}
