// run.cpp - the main part of the samplers tetran and dualan (RunSampler).
//
// Reads the parameter block of the control file and builds the run's tables,
// then each five-line sampling record (input name or FINISH, output name, three
// seeds): reads the input picture, samples it with sample_fast_c and writes the
// output picture.  Every value is echoed on the console; the names of a record
// are appended to the log <program>.res in one write when the record ends.
// Errors are reported here and end the run with 2.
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

#include "cursize.h"
#include "io_tif.h"
#include "picture.h"
#include "safefile.h"
#include "sampler.h"
#include "textfile.h"

// ---- Program-wide state ------------------------------------------------------------
enum { NAMELEN = 80 };           // name buffers: at most 79 characters
enum { LINEMAX = 65536 };        // longest control-file line, its line end not counted

static char NamcontrolF[NAMELEN]; // control file, from the command line
static char NammesF[NAMELEN];     // log file, <program>.res in the working directory
static char NaminpicF1[NAMELEN];  // input picture of the current record
static char NamoutpicF[NAMELEN];  // output picture of the current record
static FILE *controlF;            // the open control file
static int mesF = -1;             // the log file, open for appending
static long long lineno = 1;      // line of the control file that is read next
static std::string logrec;        // the log record of the current sampling record
static const SamplerProgram *program;  // the program that runs, for stderr
static Tpic inpic;                // input picture of the current record
static Tpic outpic;               // output picture of the current record
static SamplerParams params;      // the parameter block
static SamplerTable table;        // tables made from the parameters, once per run

// The end of the help text: the exit statuses, which RunSampler gives alike for both programs.
static const char exit_statuses[] =
    "\n"
    "Exit status: 1 at FINISH or when the control file does not open, 2 on an\n"
    "error in a record or in the control file, 255 without an argument or when\n"
    "the log does not open.\n";

// ---- Ending the run ---------------------------------------------------------------------

// Appends text to the log in one write (AppendWhole); false when it could not
// be appended whole.
static bool LogAppend(const std::string &text)
{
    return AppendWhole(mesF, text.data(), text.size()) == 0;
}

// Appends the current record to the log and begins the next one empty.
static bool AppendRecord()
{
    bool ok = LogAppend(logrec);
    logrec.clear();
    return ok;
}

// Hands the console output to the system; status, or 2 (with a line on
// stderr) when some of it could not be written.
static int ConsoleStatus(int status)
{
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "%s: error writing standard output\n", program->name);
        return 2;
    }
    return status;
}

// Appends the record so far to the log, closes the files, releases the
// pictures and exits with status (2 when the log or the console failed).
[[noreturn]] static void EndRun(int status)
{
    if (mesF >= 0) {
        if (!AppendRecord()) {
            printf("\nError writing the log file %s", NammesF);
            status = 2;
        }
        close(mesF);
        mesF = -1;
    }
    if (controlF)
        fclose(controlF);
    controlF = nullptr;
    FreePic(&inpic);
    FreePic(&outpic);
    exit(ConsoleStatus(status));
}

// Prints an error message (which starts with "\n") and ends the run with 2.
[[noreturn]] static void Fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

static void Fail(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    EndRun(2);
}

// Adds a name to the log record, after a blank.
static void LogName(const char *name)
{
    logrec += ' ';
    logrec += name;
}

// ---- Reading the control file -----------------------------------------------------------

// Reads the next character of the control file and counts lines; a line of
// more than LINEMAX characters ends the run.  *len: characters of the line so far.
static int NextChar(long long *len)
{
    int ch = getc(controlF);
    if (ch == '\n') {
        lineno++;
        *len = 0;
    } else if (ch != EOF && ++*len > LINEMAX) {
        Fail("\nError in line %lld of the control file %s: the line is longer than %d characters",
             lineno, NamcontrolF, LINEMAX);
    }
    return ch;
}

// Reads the first word of the next line that is not blank into *word, skips
// the rest of that line and gives its number in *line.  At most NAMELEN
// characters of the word are kept, so a word longer than a name can be comes
// back NAMELEN long.  False at the end of the file; a read error ends the run.
static bool ReadItem(std::string *word, long long *line)
{
    word->clear();
    long long len = 0;  // every call starts at the beginning of a line
    int ch;
    do
        ch = NextChar(&len);
    while (ch != EOF && isspace(ch));
    if (ch == EOF) {
        if (ferror(controlF))
            Fail("\nError reading the control file %s", NamcontrolF);
        return false;
    }
    *line = lineno;
    while (ch != EOF && !isspace(ch)) {
        if (word->size() < NAMELEN)
            word->push_back((char)ch);
        ch = NextChar(&len);
    }
    while (ch != EOF && ch != '\n')
        ch = NextChar(&len);
    return true;
}

// Ends the run when a number's word is longer than a name can be.
static void CheckValueLength(const std::string &word, long long line)
{
    if (word.size() > NAMELEN - 1)
        Fail("\nError in line %lld of the control file %s: the value %.20s... is longer than %d "
             "characters", line, NamcontrolF, word.c_str(), NAMELEN - 1);
}

// Reads one number of the parameter block.
static double ReadParameter()
{
    std::string word;
    long long line = 0;
    if (!ReadItem(&word, &line))
        Fail("\nThe control file %s ends inside the parameter block", NamcontrolF);
    CheckValueLength(word, line);
    char *end = nullptr;
    double v = strtod(word.c_str(), &end);
    if (end == word.c_str() || std::isnan(v))
        Fail("\nError in line %lld of the control file %s: \"%.40s\" is not a number", line,
             NamcontrolF, word.c_str());
    return v;
}

// Reads a word of a record that was begun with the input picture name.
static void ReadRecordItem(std::string *word, long long *line)
{
    if (!ReadItem(word, line))
        Fail("\nThe control file %s ends inside the record of %s", NamcontrolF, NaminpicF1);
}

// Copies a picture name into its buffer, or ends the run when it is too long.
static void TakeName(const std::string &word, long long line, char *buf)
{
    if (word.size() > NAMELEN - 1)
        Fail("\nError in line %lld of the control file %s: the name %.20s... is longer than %d "
             "characters", line, NamcontrolF, word.c_str(), NAMELEN - 1);
    strcpy(buf, word.c_str());
}

// Reads one seed of a record.
static int32_t ReadSeed()
{
    std::string word;
    long long line = 0;
    ReadRecordItem(&word, &line);
    CheckValueLength(word, line);
    char *end = nullptr;
    errno = 0;
    long v = strtol(word.c_str(), &end, 10);
    if (end == word.c_str())
        Fail("\nError in line %lld of the control file %s: \"%.40s\" is not a number", line,
             NamcontrolF, word.c_str());
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        Fail("\nError in line %lld of the control file %s: the seed %.40s is out of range", line,
             NamcontrolF, word.c_str());
    return (int32_t)v;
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
static void ReadParameterBlock(int nlevels)
{
    params = SamplerParams{};
    params.nlevels = nlevels;
    for (int l = nlevels == 4 ? 0 : 1; l < nlevels; l++) {
        params.alpha[l] = ReadParameter();
        printf("\n%f", params.alpha[l]);
        params.beta[l][0] = ReadParameter();
        printf("\n%f", params.beta[l][0]);
        params.beta[l][1] = ReadParameter();
        printf("\n%f", params.beta[l][1]);
    }
}

// Does one sampling record; ends the run at FINISH.  The record's names
// are left in logrec.
static void Record()
{
    std::string word;
    long long line = 0;
    if (!ReadItem(&word, &line))
        EndRun(1);  // the control file ends where a record is due: as at FINISH
    TakeName(word, line, NaminpicF1);
    printf("\nType in the name of the input image: %s", NaminpicF1);
    LogName(NaminpicF1);
    if (strcmp(NaminpicF1, "FINISH") == 0)
        EndRun(1);

    int rc = ReadTiffShort(&inpic, NaminpicF1);
    int ncols = 0, nrows = 0;
    if (rc == PIC_NOMEM && TiffDeclaredSize(NaminpicF1, &ncols, &nrows) == PIC_OK)
        Fail("\nNo memory for the input %s picture of %d x %d pixels", NaminpicF1, ncols, nrows);
    if (rc != PIC_OK)
        Fail("\nError reading the input %s file", NaminpicF1);
    if (inpic.type != PIC_GRE)
        Fail("\nError reading the input %s file: a %s picture, not 8-bit gray", NaminpicF1,
             TypeWords(inpic.type));
    SetCurrentSize(inpic.ncols, inpic.nrows);

    ReadRecordItem(&word, &line);
    TakeName(word, line, NamoutpicF);
    printf("\nType in the name of the output image: %s", NamoutpicF);
    LogName(NamoutpicF);
    if (int bad = CheckOutputFile(NamoutpicF))
        Fail("\nThe output %s %s", NamoutpicF, OutputProblem(bad));
    if (AllocPic(&outpic, PIC_GRE, UC, UR) != PIC_OK)
        Fail("\nNot enough memory for the output %s picture", NamoutpicF);

    z1 = ReadSeed();
    printf("\nz1= %d", z1);
    z2 = ReadSeed();
    printf("\nz2= %d", z2);
    z3 = ReadSeed();
    printf("\nz3= %d", z3);
    fflush(stdout);

    if (sample_fast_c(&inpic, &outpic, &table) != PIC_OK)
        Fail("\nNot enough memory for sampling the input %s", NaminpicF1);
    if (WriteTiff(NamoutpicF, &outpic, nullptr, 1, 2, nullptr) != PIC_OK)
        Fail("\nError writing the output %s file", NamoutpicF);
    FreePic(&inpic);
    FreePic(&outpic);
}

// Starts the run and does its records; returns the status of a run that ends
// before its log is opened (the others end through EndRun).
static int Run(const SamplerProgram *prog, int argc, char **argv)
{
    // An interrupt ends a run at once; the log keeps the records finished so far.
    if (argc < 2)
        return 255;
    if (!strcmp(argv[1], "-h") || !strcmp(argv[1], "--help")) {
        fputs(prog->usage, stdout);
        fputs(exit_statuses, stdout);
        return 0;
    }
    if (!strcmp(argv[1], "--version")) {
        printf("%s %s\n", prog->name, ZOV_VERSION);
        return 0;
    }
    if (strlen(argv[1]) > NAMELEN - 1) {
        printf("\nThe control-file name %.20s... is longer than %d characters", argv[1],
               NAMELEN - 1);
        return 2;
    }
    strcpy(NamcontrolF, argv[1]);
    printf("\n%s", NamcontrolF);
    controlF = OpenTextFile(NamcontrolF);
    if (!controlF) {
        fputs(" - WRONG CONTROL FILE", stdout);
        return 1;
    }
    snprintf(NammesF, sizeof NammesF, "%s.res", prog->name);
    mesF = open(NammesF, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (mesF < 0) {
        fputs("\nThe information file cannot be opened. ", stdout);
        fclose(controlF);
        controlF = nullptr;
        return 255;
    }
    InitPic(&inpic);
    InitPic(&outpic);
    logrec.clear();
    if (!LogAppend("\n\n"))
        Fail("\nError writing the log file %s", NammesF);

    ReadParameterBlock(prog->nlevels);
    BuildSamplerTable(&params, &table);
    for (;;) {
        Record();
        if (!AppendRecord())
            Fail("\nError writing the log file %s", NammesF);
    }
}

int RunSampler(const SamplerProgram *prog, int argc, char **argv)
{
    program = prog;
    try {
        return ConsoleStatus(Run(prog, argc, argv));
    } catch (const std::bad_alloc &) {
        printf("\nNo memory left for the run");
    } catch (const std::exception &e) {
        printf("\nThe run ends on an unexpected error: %s", e.what());
    }
    EndRun(2);
}
