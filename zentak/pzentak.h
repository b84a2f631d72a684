// pzentak.h - private to the interpreter's files (zentak_run.cpp,
// zentak_steps.cpp, zentak_fnstep.cpp, zentak_requests.cpp): the record of a
// run (Trun), which RunZentak makes for each call and hands to every step and
// request, and the steps the requests are built from.  The interpreter keeps
// no state of its own outside that record.  tests/test_requests_e2e.cpp reads
// the table of the requests (kRequests) to hold the documents against it.
//
// Every step returns 0 to go on, or the status the run ends with, its message
// already on the console (Fail); callers hand such a status straight up.
#ifndef ZOV_PZENTAK_H
#define ZOV_PZENTAK_H

#include <cstdio>
#include <string>
#include <vector>

#include "io_tif.h"
#include "picture.h"
#include "progend.h"
#include "threads.h"

enum { NAMELEN = 80 };  // name buffers: at most 79 characters and the zero

extern const char NammesF[];  // the log "zentak.res", in the working directory

// ---- The record of a run (made by RunZentak, zentak_run.cpp) ----------------------
struct Trun {
    char NamcontrolF[NAMELEN] = "";  // control-file name, from the command line
    FILE *controlF = nullptr;        // the control file, open for the whole run
    int mesF = -1;                   // the log NammesF, open for appending
    char NaminpicF1[NAMELEN] = "";   // first or only input picture, or first list
    char NaminpicF2[NAMELEN] = "";   // second input picture, or second list
    char NamoutpicF[NAMELEN] = "";   // output picture, defect list or value file
    int mf = 0;                      // magnification factor of MFSUBTRACTION
    int thr = 0;                     // threshold value of THRESHOLD

    // The picture slots, empty between requests; a fresh record's have no rows,
    // as InitPic leaves a picture.
    Tpic pic1{};     // the first slot
    Tpic pic2{};     // the second slot
    Tpic picr{};     // the result slot
    Tpic ipic[3]{};  // input extended-range picture (its base plane also
                     // serves DILATION and EROSION)
    Tpic opic[3]{};  // output extended-range picture of OPENING and CLOSING

    char NamfunstrF[NAMELEN] = "";  // structuring-function name as read
    std::vector<int> funstr;        // triples (x, y, v), ended by 255 255 255

    // The size the current request works on (set from its first input, or
    // twice the half size for RECONSTRUCTION and BLOCKING), and the half size
    // of the resampling requests: what the operators are given.
    Tsize size{0, 0};
    Tsize reduced{0, 0};

    // The record of the request being carried out; it goes to the log in one
    // append when the request ends, so that a finished request's record is
    // whole even when runs share the log or a run is interrupted.
    std::string logrec;

    // The threads of every library call of the run (the reads, the writes,
    // the operators): from RunZentak's caller, or DefaultThreads().
    Tthreads th;

    // The message that ends the run, as the console shows it: the last error
    // message said, empty while there is none.  A fixed buffer, so that
    // keeping it needs no memory.
    char endmsg[kEndMessage] = "";
};

// ---- Ending the run (zentak_run.cpp) --------------------------------------------
// Prints an error message (which starts with "\n") and keeps it in run->endmsg
// as the message that ends the run, said again on stderr at a nonzero end;
// returns status.
[[nodiscard]] int Fail(Trun *run, int status, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// ---- Reading the control file (zentak_steps.cpp) ----------------------------------
// Reads the next white-space-separated word of run->controlF; *end is set when
// the file ends before one.  A word longer than a name, or a read error, fails.
[[nodiscard]] int ReadWord(Trun *run, std::string *word, bool *end);
// Reads a decimal integer with an optional sign; anything else fails.
[[nodiscard]] int ReadNumber(Trun *run, const char *what, int *value);
// Reads a name that a request needs into var (NAMELEN bytes).
[[nodiscard]] int ReadName(Trun *run, char *var, const char *what);

// ---- Building blocks of the requests (zentak_steps.cpp) ----------------------------
// The console shows the request's title after an empty line; the log record
// starts with its log word.
void Title(Trun *run, const char *title, const char *logword);

// How an output name is checked when it is read.
enum OutputKind { REPLACED, APPENDED };

// Prompt, read a name into var (one of the run's name buffers), echo it and
// add it to the log record.  An output name (var is run->NamoutpicF) that may
// not be written fails before any work; a value file (`kind` APPENDED) is
// appended to, not replaced.
[[nodiscard]] int NameStep(Trun *run, const char *prompt, char *var, OutputKind kind = REPLACED);

extern const char promptIn[];
extern const char promptFirst[];
extern const char promptSecond[];
extern const char promptOut[];

// Fails for the picture file name that ReadTiffShort answered with rc, naming
// the file (or the size of a picture that finds no memory).
[[nodiscard]] int ReadFailed(Trun *run, const char *name, int rc);
// Reads a picture into a slot.  Unless `anytype`, the picture must be 8-bit
// gray; with `same`, it must have the size of that picture.
[[nodiscard]] int ReadStep(Trun *run, Tpic *slot, const char *name, bool anytype, const Tpic *same);
// Gives a slot an 8-bit picture of the size.
[[nodiscard]] int Allocate(Trun *run, Tpic *slot, int ncols, int nrows);
// Writes pic as the output run->NamoutpicF.
[[nodiscard]] int SaveStep(Trun *run, const Tpic *pic);
// Writes the 8-bit picture of the size whose bands of rows come from
// src(ctx, ...) (io_tif.h), on the run's threads, as the output
// run->NamoutpicF, as SaveStep would write it whole.  The source has
// everything it needs before: after "Saving the output image" only the write
// can fail.
[[nodiscard]] int SaveBandsStep(Trun *run, int ncols, int nrows, TiffBandSource src, void *ctx);
// The first steps of a request on one picture: its name, reading it into the
// slot, run->size from it.
[[nodiscard]] int OneInput(Trun *run, Tpic *slot, bool anytype);
// The first two steps of every request on two pictures of one size
// (run->pic1, run->pic2), run->size from the first.
[[nodiscard]] int TwoInputs(Trun *run);
// The output name and the result slot run->picr at the given size.
[[nodiscard]] int OutputStep(Trun *run, int ncols, int nrows);
// Saves and releases the result slot.
[[nodiscard]] int SaveResult(Trun *run);

// ---- Structuring functions (zentak_fnstep.cpp) -------------------------------------
// The structuring-function step of DILATION, EROSION, OPENING and CLOSING:
// reads the name, fills run->funstr, appends the log line.
[[nodiscard]] int StructuringFunctionIn(Trun *run);

// ---- The requests (zentak_requests.cpp) ---------------------------------------------
// What a request reads after its keyword, word by word.
enum ArgKind {
    ARG_PICTURE,     // an input 8-bit gray picture (the second one: of the first's size)
    ARG_ANYPICTURE,  // an input picture of any type the reader takes (ID)
    ARG_OUTPICTURE,  // the output picture, replaced
    ARG_STRFUN,      // a structuring function: a text file or a .tif picture
    ARG_NUMBER,      // a decimal integer
    ARG_LIST,        // an input defect list
    ARG_OUTLIST,     // the output defect list, replaced
    ARG_VALUEFILE,   // the output value file, appended to
};

// The picture slots of the record (Trun) a request fills.
enum {
    SLOT_PIC1 = 1,
    SLOT_PIC2 = 2,
    SLOT_PICR = 4,
    SLOT_IPIC = 8,   // the base plane of ipic
    SLOT_OPIC = 16,  // the base plane of opic
};

enum { MAXARGS = 4 };

// A row of the table of the requests: the one source of the keywords.  The
// usage text, the documents (README.md, man/zentak.1, python/zov.pyi) and the
// fuzz dictionary are held against it by tests/test_requests_e2e.cpp.
struct RequestRow {
    const char *keyword;      // the word of the control file
    const char *title;        // what the console shows after an empty line
    const char *logword;      // what the request's log record starts with
    ArgKind args[MAXARGS];    // the words after the keyword, in order
    int nargs;                // how many of args
    int (*carry)(Trun *run);  // the request, after its title
    int slots;                // SLOT_ bits: the pictures it holds
    const char *help;         // one line: what it makes
};

extern const RequestRow kRequests[];
extern const size_t kNumRequests;

// The row of a keyword, or nullptr when the word is none.
const RequestRow *FindRequest(const std::string &w);

// Carries out the request of a keyword; *known is false, and nothing done, when
// the word is no keyword.
[[nodiscard]] int Request(Trun *run, const std::string &w, bool *known);

#endif
