// fnstr.h - the text form of structuring functions (fnstr.cpp): ReadFnstr
// reads a file of triples "x y v" into a table, WriteFnstr writes the nonzero
// pixels of a picture as such a file, FnstrBoxWidth measures them, and
// ConvertFnstrPicture turns a picture file into a text file, whole or not at
// all.  Nothing here prints; the table's layout is that of morphology.h.
#ifndef ZOV_FNSTR_H
#define ZOV_FNSTR_H

#include <cstdio>
#include <vector>

#include "picture.h"

// Longest line of a structuring-function text file, its line end not counted.
enum { FNSTR_LINE_MAX = 4096 };

// ---- Reading -----------------------------------------------------------------
// Reads the triples of an open text file into table, closes the file and
// appends the terminator (255 255 255).  Blank lines are skipped; any other
// line must hold exactly three integers separated by white space (and no other
// byte, a zero byte included) and an x offset other than 255; no line may be
// longer than FNSTR_LINE_MAX.  Returns 0, the number of the first bad line
// (with *why saying what is wrong with it; the table then holds the lines
// before it and the terminator), or -1 when the file cannot be read.  Only
// std::bad_alloc can escape; the file is closed then too.
long long ReadFnstr(FILE *funstrF, std::vector<int> *table, const char **why);

// ---- Writing -------------------------------------------------------------------
// Columns of the bounding box of the nonzero pixels of the 8-bit picture pic
// (0 when it has none).
int FnstrBoxWidth(const Tpic *pic);

// Writes the nonzero pixels of the 8-bit picture pic as lines "x y v", the
// origin at the bottom-left corner of their bounding box, rows from the bottom
// of the box up.  Each edge of the box is 0 when no row or column holds a
// point (the bottom edge also when only row 0 does).
void WriteFnstr(const Tpic *pic, FILE *out);

// ---- Converting a picture ------------------------------------------------------
// Results of ConvertFnstrPicture beside the picture codes of ReadTiffShort:
// FNSTR_NOPLACE, FNSTR_NOTGRAY, FNSTR_TOOWIDE (results.h).

// Reads the picture file picname and writes its points (WriteFnstr) into the
// text file textname, through a temporary file renamed into place when
// complete (safefile.h).  The temporary file is made before the picture is
// read.  0; FNSTR_NOPLACE; the nonzero answer of ReadTiffShort; FNSTR_NOTGRAY;
// or FNSTR_TOOWIDE, with the span in *width.  On failure nothing is left
// written, and no picture is held after any call.
int ConvertFnstrPicture(const char *picname, const char *textname, int *width);

#endif
