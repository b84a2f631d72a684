// safefile.h - whole-or-nothing replacement of output files (safefile.cpp).
//
// An output is written into a temporary file beside its target, "<target>.tmp.<k>"
// (k the first of the numbers 0 .. 999 whose file no other writer holds; for a
// name too long for that, a shortened stem and a hash of the whole name before
// ".tmp.<k>"), and renamed over the target only when complete and synced to
// disk, so that the target holds either its old contents or the new ones, never
// a torn file.  A writer holds its temporary file with an exclusive flock until
// the rename; a file of that name whose lock can be taken is a killed writer's
// leftover and is reused or removed by the next writer of the same target (no
// directory is ever read).  The target keeps its mode and, where the process
// may set them, its owner and group.  A symbolic link is followed and its
// target replaced, except where the kernel's protected_symlinks rule forbids
// following it (another user's link in a sticky world-writable directory),
// whatever that sysctl says; the name is resolved once, component by
// component, and every later step works in the descriptor of the directory
// found.  Only regular files are replaced.  A target that no rename can replace
// but that may be written (a mount point such as a single-file volume, a
// directory in which no file may be made, another user's file in a sticky
// directory) is written in place at the end, as cp writes it: not atomic.
// The signals that end a process by default and may come from outside it
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, the real-time signals and the
// others of safefile.cpp, not the fault signals and SIGABRT), when still at
// their default action as the first output is opened, remove this process's
// temporary files of the writes in progress and then end the process as the
// signal does.
#ifndef ZOV_SAFEFILE_H
#define ZOV_SAFEFILE_H

#include <cstdio>
#include <string>

#include "results.h"

// ---- Result codes ------------------------------------------------------------
// OUT_NOTREGULAR, OUT_NOTWRITABLE, OUT_LINKLOOP, OUT_LINKFORBIDDEN, OUT_NOSLOT
// (results.h), beside the picture codes; PIC_NOFILE (-11): the temporary file
// cannot be made, written, synced or put under the target's name.

// Words for an OUT_ code, completing "The output NAME ..." in the programs'
// messages; null for any other code.
const char *OutputProblem(int code);

// ---- Checking an output name -------------------------------------------------
// Whether name may be written as an output: 0 when it does not exist (after
// following symbolic links), or is a regular file this user may write (by the
// effective ids), and a temporary file can be had beside it (one is taken and
// removed at once) or, where none may be made there, the target exists to be
// written in place; else OUT_NOTREGULAR, OUT_NOTWRITABLE, OUT_LINKLOOP,
// OUT_LINKFORBIDDEN or OUT_NOSLOT.  Errors that a write would meet anyway (a
// missing directory, say) are left to it.
int CheckOutputFile(const char *name);

// The same (without the temporary file) for a file that is appended to, never
// replaced (a value file):
// devices are accepted too, as a plain append takes them; directories, FIFOs
// (an append would wait for a reader) and sockets are not.
int CheckAppendedFile(const char *name);

// ---- Writing an output ---------------------------------------------------------
// An output being written.  The writer writes fd (and closes it only through
// CommitStream or DropStream, when it made a stream of it).
struct Toutput {
    int fd = -1;           // the data descriptor (a duplicate of lockfd)
    int lockfd = -1;       // holds the temporary file's lock until it is renamed or removed
    int dirfd = -1;        // the target's directory
    int entry = -1;        // the entry in the table of temporary files of this process
    bool syncdir = false;  // dirfd can be synced
    bool inplace = false;  // no temporary file: lockfd is a file in memory, written
                           // into the target in place at the commit
    bool durable = true;   // false (set after OpenOutput, for scratch outputs): the commit
                           // skips every fsync, of the file and of its directory; the
                           // rename still makes the output whole or absent
    std::string base;      // the target's name in its directory
    std::string slot;      // the temporary file's name there ("" when inplace)
};

// Checks name as CheckOutputFile does and makes its temporary file (or, where
// none may be made beside a target that may be written, a file in memory).
// 0, an OUT_ code, or PIC_NOFILE; on failure nothing is left open or made.
int OpenOutput(const char *name, Toutput *out);

// Like OpenOutput, with a stdio stream for writing on out->fd; null on failure.
FILE *FopenOutput(const char *name, Toutput *out);

// Syncs (unless !out->durable) and closes out->fd (when still open), gives the file the target's mode
// (and owner and group where allowed), checks that the temporary file's name
// still names it, renames it over the target and syncs the directory (unless
// !out->durable); where
// the rename cannot replace the target (EBUSY, EPERM), or out->inplace, the
// result is written into the target in place instead.  0, or an OUT_ code or
// PIC_NOFILE (the target changed into what may not be replaced, or a step
// failed); on failure the temporary file is removed and the target left as it
// was (an in-place write that fails on the way leaves it torn).
int CommitOutput(Toutput *out);

// Flushes, syncs and closes the stream f made by FopenOutput, then CommitOutput.
int CommitStream(FILE *f, Toutput *out);

// Removes an unfinished temporary file (closing out->fd when still open).
void DropOutput(Toutput *out);

// Closes the stream f made by FopenOutput and removes its temporary file.
void DropStream(FILE *f, Toutput *out);

// How many temporary-file numbers a target has (0 .. kTempSlots - 1).
enum { kTempSlots = 1000 };

#endif
