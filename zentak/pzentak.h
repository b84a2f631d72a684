// pzentak.h - private to the interpreter's files (zentak_run.cpp,
// zentak_steps.cpp, zentak_fnstep.cpp, zentak_requests.cpp): the program-wide
// state of a run and the steps the requests are built from.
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

// ---- Program-wide state (zentak_run.cpp) ------------------------------------------
enum { NAMELEN = 80 };  // name buffers: at most 79 characters and the zero

extern char NamcontrolF[NAMELEN];  // control-file name, from the command line
extern FILE *controlF;             // the control file, open for the whole run
extern const char NammesF[];       // the log "zentak.res", in the working directory
extern int mesF;                   // the log, open for appending
extern char NaminpicF1[NAMELEN];   // first or only input picture, or first list
extern char NaminpicF2[NAMELEN];   // second input picture, or second list
extern char NamoutpicF[NAMELEN];   // output picture, defect list or value file
extern int mf;                     // magnification factor of MFSUBTRACTION
extern int thr;                    // threshold value of THRESHOLD

extern Tpic pic1;     // the first slot
extern Tpic pic2;     // the second slot
extern Tpic picr;     // the result slot
extern Tpic ipic[3];  // input extended-range picture (its base plane also
                      // serves DILATION and EROSION)
extern Tpic opic[3];  // output extended-range picture of OPENING and CLOSING

extern char NamfunstrF[NAMELEN];  // structuring-function name as read
extern std::vector<int> funstr;   // triples (x, y, v), ended by 255 255 255

// The record of the request being carried out; it goes to the log in one
// append when the request ends, so that a finished request's record is whole
// even when runs share the log or a run is interrupted.
extern std::string logrec;

// ---- Ending the run (zentak_run.cpp) --------------------------------------------
// Prints an error message (which starts with "\n") and keeps it as the message
// that ends the run, said again on stderr at a nonzero end; returns status.
[[nodiscard]] int Fail(int status, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// ---- Reading the control file (zentak_steps.cpp) ----------------------------------
// Reads the next white-space-separated word; *end is set when the file ends
// before one.  A word longer than a name, or a read error, fails.
[[nodiscard]] int ReadWord(std::string *word, bool *end);
// Reads a decimal integer with an optional sign; anything else fails.
[[nodiscard]] int ReadNumber(const char *what, int *value);
// Reads a name that a request needs into var (NAMELEN bytes).
[[nodiscard]] int ReadName(char *var, const char *what);

// ---- Building blocks of the requests (zentak_steps.cpp) ----------------------------
// The console shows the request's word after an empty line; the log record
// starts with it.
void Title(const char *word);

// How an output name is checked when it is read.
enum OutputKind { REPLACED, APPENDED };

// Prompt, read a name into var, echo it and add it to the log record.  An
// output name (var is NamoutpicF) that may not be written fails before any
// work; a value file (`kind` APPENDED) is appended to, not replaced.
[[nodiscard]] int NameStep(const char *prompt, char *var, OutputKind kind = REPLACED);

extern const char promptIn[];
extern const char promptFirst[];
extern const char promptSecond[];
extern const char promptOut[];

// Fails for the picture file name that ReadTiffShort answered with rc, naming
// the file (or the size of a picture that finds no memory).
[[nodiscard]] int ReadFailed(const char *name, int rc);
// Reads a picture into a slot.  Unless `anytype`, the picture must be 8-bit
// gray; with `same`, it must have the size of that picture.
[[nodiscard]] int ReadStep(Tpic *slot, const char *name, bool anytype, const Tpic *same);
// The half size of the resampling requests.
void SetReducedSize(int ncols, int nrows);
// The size the current request works on (set from its first input), and the
// half size of the resampling requests: what the operators are given.
Tsize RequestSize();
Tsize ReducedSize();
// Gives a slot an 8-bit picture of the size.
[[nodiscard]] int Allocate(Tpic *slot, int ncols, int nrows);
// Writes pic as the output NamoutpicF.
[[nodiscard]] int SaveStep(const Tpic *pic);
// Writes the 8-bit picture of the size whose rows come from rows(ctx, ...)
// (io_tif.h) as the output NamoutpicF, as SaveStep would write it whole.
[[nodiscard]] int SaveRowsStep(int ncols, int nrows, TiffRowSource rows, void *ctx);
// The first steps of a request on one picture: its name, reading it into the
// slot, the current size from it.
[[nodiscard]] int OneInput(Tpic *slot, bool anytype);
// The first two steps of every request on two pictures of one size (pic1, pic2).
[[nodiscard]] int TwoInputs();
// The output name and the result slot at the given size.
[[nodiscard]] int OutputStep(int ncols, int nrows);
// Saves and releases the result slot.
[[nodiscard]] int SaveResult();

// ---- Structuring functions (zentak_fnstep.cpp) -------------------------------------
// The structuring-function step of DILATION, EROSION, OPENING and CLOSING:
// reads the name, fills funstr, appends the log line.
[[nodiscard]] int StructuringFunctionIn();

// ---- The requests (zentak_requests.cpp) ---------------------------------------------
// Carries out the request of a keyword; *known is false, and nothing done, when
// the word is no keyword.
[[nodiscard]] int Request(const std::string &w, bool *known);

#endif
