// safefile.h - whole-or-nothing replacement of output files (safefile.cpp).
//
// An output is written into a new temporary file beside its target, named
// "<target>.tmp.XXXXXX", and renamed over the target only when complete, so
// that the target holds either its old contents or the new ones, never a torn
// file.  Temporary files of that form left by a killed run may be deleted.
#ifndef ZOV_SAFEFILE_H
#define ZOV_SAFEFILE_H

#include <cstdio>
#include <string>

// Creates a new temporary file beside target, with the permissions an ordinary
// new file gets.  Returns its descriptor and its name in *tmpname, or -1.
int OpenTempBeside(const char *target, std::string *tmpname);

// Like OpenTempBeside, as a stdio stream opened for writing; null on failure.
FILE *FopenTempBeside(const char *target, std::string *tmpname);

// Moves the finished temporary file over the target: 0, or -1 (the temporary
// file is then removed).
int CommitTemp(const std::string &tmpname, const char *target);

// Removes an unfinished temporary file.
void DropTemp(const std::string &tmpname);

#endif
