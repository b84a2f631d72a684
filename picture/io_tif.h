// io_tif.h - TIFF reading and writing through libtiff (io_tif.cpp).
//
// ReadTiff reads the first image of a file into a Tpic (types 1, 2, 4, 8 from
// one-sample gray images, type 3 from 8- or 4-bit RGB) and hands back its
// description text; ReadTiffShort drops the text; WriteTiff writes a picture or a
// window of it as a one-image little-endian TIFF.  Nothing here prints.
#ifndef ZOV_IO_TIF_H
#define ZOV_IO_TIF_H

#include "picture.h"

// Reads the first image of the file `name` into pic.  *description must be null
// on entry; a non-empty ImageDescription is left there as a newly allocated copy
// (released by the caller with free), also when the read fails later.
// Result: 0, -2, -3, -5, -11 or -12.
int ReadTiff(Tpic *pic, const char *name, char **description);

// ReadTiff without the description text; the reading entry of every program.
int ReadTiffShort(Tpic *pic, const char *name);

// Writes pic (or the window of it, when window is not null) to `name`.
// compress: 0 none, 1 LZW.  photometric: 2 black is zero, 3 white is zero (not
// examined for type 3).  description: a text or null.  The file is written under
// a temporary name beside the target and renamed over it when complete.
// Result: 0, -2 (nothing created), -3, -5 or -11.
int WriteTiff(const char *name, const Tpic *pic, const Twin *window, int compress,
              int photometric, const char *description);

#endif
