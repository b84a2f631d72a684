// safefile.h - whole-or-nothing replacement of output files (safefile.cpp).
//
// An output is written into a new temporary file beside its target, named
// "<target>.tmp.<pid>.XXXXXX" (pid: the writing process), and renamed over the
// target only when complete, so that the target holds either its old contents
// or the new ones, never a torn file.  Before a new temporary file is made for
// a target, that target's temporary files of this form whose process no longer
// exists are removed: a killed run leaves at most one such file per target, and
// only until the target is written again.
#ifndef ZOV_SAFEFILE_H
#define ZOV_SAFEFILE_H

#include <cstdio>
#include <string>

// Creates a new temporary file beside target, with the permissions an ordinary
// new file gets, after removing the target's stale temporary files (see above).
// Returns its descriptor and its name in *tmpname, or -1.
int OpenTempBeside(const char *target, std::string *tmpname);

// Like OpenTempBeside, as a stdio stream opened for writing; null on failure.
FILE *FopenTempBeside(const char *target, std::string *tmpname);

// Moves the finished temporary file over the target: 0, or -1 (the temporary
// file is then removed).
int CommitTemp(const std::string &tmpname, const char *target);

// Removes an unfinished temporary file.
void DropTemp(const std::string &tmpname);

// Removes the temporary files "<target>.tmp.<pid>.XXXXXX" of target whose
// process pid does not exist (kill(pid, 0) fails with ESRCH); the files of a
// live process are never touched.  Returns how many were removed.
int RemoveStaleTemps(const char *target);

#endif
