// io_tif.h - TIFF reading and writing through libtiff (io_tif/).
//
// ReadTiff reads the first image of a file into a Tpic (types 1, 2, 4, 8 from
// one-sample gray images, type 3 from 8- or 4-bit RGB) and hands back its
// description text (classic TIFF and BigTIFF files); ReadTiffShort drops the
// text; WriteTiff writes a picture or a window of it as a one-image
// little-endian TIFF, WriteTiffRows rows made while they are written: a classic
// TIFF whenever the file fits one (at most 4 GiB - 1 bytes), a BigTIFF only when
// it does not.  Nothing here prints.
//
// TIFF rows are packed with the first pixel of a byte in its most significant
// bits, picture rows (picture.h) with it in the least significant bits; the row
// conversions below turn one into the other.
#ifndef ZOV_IO_TIF_H
#define ZOV_IO_TIF_H

#include "picture.h"
#include "threads.h"

// ---- Files -------------------------------------------------------------------
// Reads the first image of the file `name` into pic.  *description must be null
// on entry; a non-empty ImageDescription is left there as a newly allocated copy
// (released by the caller with free), also when the read fails later.  A null
// `description` asks for no text.  Strips of any layout, tiles and separate
// planes are read; sample values are carried unchanged (no photometric
// conversion); padding bits after the last pixel of a packed row are 0.  The
// file is opened once, and only a regular file is read (anything else does not
// open: -11).  -3 means no memory for the picture or the reader's buffers.
// Result: 0, -2, -3, -5, -11 or -12.
// A read that stops at a strip or tile that cannot be decoded (-5) leaves the
// samples from that row (or tile) on 0.
// th: the strips (or tiles) are decoded on up to th.count threads, each over
// a handle of its own on the one descriptor, for files of a megabyte of
// samples or more in the codings whose strips decode each alone (none, LZW,
// PackBits); the picture and the result are the same for every count (the
// first strip that fails in reading order decides).  -13 (PIC_STOPPED) when
// th.stop kept strips from being read.
int ReadTiff(Tpic *pic, const char *name, char **description, const Tthreads &th = Tthreads());

// ReadTiff without the description text; the reading entry of every program.
int ReadTiffShort(Tpic *pic, const char *name, const Tthreads &th = Tthreads());

// The size that the first image of the file declares, for a message about a
// picture that finds no memory (ReadTiff's -3).  Result: 0, -2, -11 or -12.
int TiffDeclaredSize(const char *name, int *ncols, int *nrows);

// Writes pic (or the window of it, when window is not null) to `name`.
// compress: 0 none, 1 LZW.  photometric: 2 black is zero, 3 white is zero (not
// examined for type 3).  description: a text or null.  The file is written under
// a temporary name beside the target, synced, and renamed over it when complete
// (safefile.h), so a failed write leaves the old file (or none); a symbolic link
// is followed where the kernel's rule allows, and only a regular file is
// replaced.  Pictures and windows are at most 65535 x 65535.  The file is a
// classic TIFF when it fits one, the very bytes of libtiff's classic writer; a
// file that would pass the 4 GiB of a classic TIFF is a BigTIFF with the same
// tags and strips (while the first temporary file is copied, a second one
// beside it holds the BigTIFF).
// `durable` false skips the syncs of the file and its directory (Toutput::durable,
// safefile.h), for scratch outputs: the file is still whole or absent.
// th: the strips are encoded on up to th.count threads and written in order:
// the file is the same, byte for byte, for every count; -13 (PIC_STOPPED) when
// th.stop kept strips from being encoded (nothing created).
// Result: 0, -2 (nothing created), -3 (nothing created), -5 (a row, a tag or the
// directory could not be written), -11 (the file cannot be created, synced or
// put under its name), or OUT_NOTREGULAR, OUT_NOTWRITABLE, OUT_LINKLOOP,
// OUT_LINKFORBIDDEN, OUT_NOSLOT (safefile.h: the output may not be replaced;
// nothing created).
int WriteTiff(const char *name, const Tpic *pic, const Twin *window, int compress, int photometric,
              const char *description, bool durable = true, const Tthreads &th = Tthreads());

// The rows of a picture made while it is written (WriteTiffRows): row r, in
// the layout of picture.h for the picture's type and width.  The source
// answers a pointer to it: into storage of its own, or to `scratch` (room for
// one picture row), which it has filled.
typedef const unsigned char *(*TiffRowSource)(void *ctx, int32_t r, unsigned char *scratch);

// Writes a picture of the type and size whose rows come from rows(ctx, r,
// scratch), asked once each, in order r = 0 .. nrows-1, as WriteTiff writes a
// picture holding those rows: the same bytes, without the whole picture in
// memory.  Results as WriteTiff's.
// th: the rows are asked from the caller's thread alone, and the strips made
// of them are encoded on up to th.count threads (a few bands of rows are held
// at once, WriteTiffBands); the file is the same for every count.
int WriteTiffRows(const char *name, int type, int ncols, int nrows, TiffRowSource rows, void *ctx,
                  int compress, int photometric, const char *description,
                  const Tthreads &th = Tthreads());

// Bands of rows of a picture made while it is written (WriteTiffBands): fills
// rows r0 .. r1-1 into rows[0] .. rows[r1-r0-1], each room for one picture row
// in the layout of picture.h for the picture's type and width.  Called from up
// to th.count threads at once, each band once, the bands disjoint; `worker`
// (0 .. th.count-1) names the calling thread, so that a source may keep
// buffers per worker (no two bands of one worker run at once).  A source does
// not fail: whatever it needs is had before the write.
typedef void (*TiffBandSource)(void *ctx, int worker, int32_t r0, int32_t r1,
                               unsigned char *const *rows);

// The most rows of a band that WriteTiffBands asks for a picture of this
// type and size (at least 1, at most nrows), for a source that sizes its
// buffers before the write: band b is rows b * TiffBandRows .. up to the next
// band or the end, a whole number of the file's strips.
int32_t TiffBandRows(int type, int ncols, int nrows);

// Writes a picture of the type and size whose rows come from the band source,
// as WriteTiff writes a picture holding those rows: the same bytes, without
// the whole picture in memory (the band each thread makes is held, and the
// encoded strips not yet written: at most two bands of them per thread).  Each band is
// asked once, also when a classic file is continued as a BigTIFF.  Results as
// WriteTiff's; -13 (PIC_STOPPED) when th.stop kept bands from starting, and
// then nothing is created.
int WriteTiffBands(const char *name, int type, int ncols, int nrows, TiffBandSource src, void *ctx,
                   int compress, int photometric, const char *description,
                   const Tthreads &th = Tthreads());

// For the tests: the largest classic file in bytes (at least 8, the header),
// below 4 GiB - 1, so that small pictures take the way of those that pass a
// classic TIFF; 0 restores the real size.
void TiffClassicLimitForTests(uint64_t bytes);

// For the tests: bands of `strips` strips (TiffBandRows), and reading on
// several threads cut into pieces of that many strips or tiles, for pictures
// of any size; 0 restores the real sizes.
void TiffBandStripsForTests(int32_t strips);

// ---- Row conversions -----------------------------------------------------------
// Forms of a row as libtiff delivers it.
enum {
    TIFROW_GRAY1 = 1,    // one 1-bit sample per pixel
    TIFROW_GRAY2 = 2,    // one 2-bit sample per pixel
    TIFROW_GRAY4 = 4,    // one 4-bit sample per pixel
    TIFROW_GRAY8 = 8,    // one 8-bit sample per pixel
    TIFROW_RGB8 = 9,     // three 8-bit samples per pixel, contiguous
    TIFROW_RGB4 = 10,    // three 4-bit samples per pixel, contiguous (two pixels in three bytes)
    TIFROW_PLANE8 = 11,  // one 8-bit plane of a separate-planes RGB image
    TIFROW_PLANE4 = 12   // one 4-bit plane of a separate-planes RGB image
};

// Converts the first ncols pixels of the TIFF row src, of the given form, into
// the picture row dst (type 1, 2, 4, 8 for the gray forms, else 3).  The plane
// forms set sample `sample` (0, 1, 2) of every pixel and leave the other bytes;
// the other forms ignore `sample`.  Whole-row form with byte tables.
void TiffRowToPic(int form, int sample, const unsigned char *src, int32_t ncols,
                  unsigned char *dst);
// The same, pixel by pixel: the definition that TiffRowToPic must match.
void TiffRowToPicPlain(int form, int sample, const unsigned char *src, int32_t ncols,
                       unsigned char *dst);

// Packs the picture columns col0 .. col0+ncols-1 of the row src of picture type
// `type` into the TIFF row dst, as WriteTiff hands it to libtiff (type 3: 8-bit
// RGB, contiguous); padding bits after the last pixel are 0.
void PicRowToTiff(int type, const unsigned char *src, int32_t col0, int32_t ncols,
                  unsigned char *dst);
// The same, pixel by pixel: the definition that PicRowToTiff must match.
void PicRowToTiffPlain(int type, const unsigned char *src, int32_t col0, int32_t ncols,
                       unsigned char *dst);

#endif
