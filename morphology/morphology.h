// morphology.h - the morphology operators (morphology/): grayscale
// dilation and erosion in two families (plain 8-bit and extended range),
// opening and closing, and the pixelwise and resampling operators.
//
// Every operator scans the size it is given as its first argument (Tsize of
// picture.h: rows 0 .. nrows - 1, columns 0 .. ncols - 1; the reduced size for
// the resampling ones), not the pictures' own sizes, which must be at least as
// large (PicCovers).  Pictures are 8-bit gray (type 8).  The operators keep no
// state between calls and share none: any number of calls on different output
// pictures may run at once.  The last argument of every whole-picture call,
// th (threads.h), shares its rows among up to th.count threads, in bands of
// rows (fewer threads on small pictures: one per 64 Ki pixels, at most one
// per row): the output and the answer are the same for every count, and
// th.count 1 runs the one-thread code.  th.stop is read before the call and,
// on several threads, between bands: a call that finds it set returns
// PIC_STOPPED, its output incomplete (rows of bands that ran are written, the
// others not; opening_c and closing_c may leave the second pass undone).
#ifndef ZOV_MORPHOLOGY_H
#define ZOV_MORPHOLOGY_H

#include "picture.h"
#include "threads.h"

#include <vector>

// ---- Structuring functions ------------------------------------------------------
// A structuring function is a flat list of int triples (x, y, v): x columns to
// the right of the origin, y rows upward (y = 1 is the row above), additive value
// v.  The list ends at the first triple whose x is 255.
enum { FNSTR_END = 255 };

// The points of fs that can decide a pass at size, as a list of its own in
// *out (closed by the terminator): of several points at one offset only the
// one of largest value (every pass takes the best of source + v or of
// source - v, so a smaller v never wins), and no point with |x| > ncols - 1 or
// |y| > nrows - 1 (no source inside for any pixel); ordered by y, then x.
// Every operator at that size gives the same bytes by it as by fs.  False,
// *out empty, when the memory for it cannot be had.
bool ReachingPoints(Tsize size, const int *fs, std::vector<int> *out);

// ---- Extended-range pictures --------------------------------------------------
// Three planes of equal size: [0] low, [1] base, [2] high.  The value is -low
// where base is 0, 255 + high where base is 255, else base: -255 .. 510.
// Writing a: a <= 0 gives base 0, low (-a) mod 256; a >= 255 gives base 255,
// high (a - 255) mod 256; otherwise base a (the other planes are not written).
enum { XLOW = 0, XBASE = 1, XHIGH = 2 };

// ---- Dilation and erosion, single pixel (the definitions) -----------------------
// size: the picture's rows and columns; sources outside it are skipped.
// Plain dilation of pixel (r, c): max(0, source + v) cut to 255, source (r + y, c - x).
int one_pixel_dil(Tsize size, int c, int r, const Tpic *in, const int *fs);
// Plain erosion of pixel (r, c): min(255, source - v) raised to 0, source (r - y, c + x).
int one_pixel_ero(Tsize size, int c, int r, const Tpic *in, const int *fs);
// Extended dilation of pixel (r, c), unencoded: max(-255, value + v).  (A
// value beyond the int range, reachable only with weights within 510 of
// INT_MAX, comes back 1024 lower, which the encoding stores alike.)
int f_one_pixel_dil(Tsize size, int c, int r, const Tpic *in, const int *fs);
// Extended erosion of pixel (r, c), unencoded: min(511, value - v) (below the
// int range: 1024 higher, stored alike).
int f_one_pixel_ero(Tsize size, int c, int r, const Tpic *in, const int *fs);

// ---- Dilation and erosion, whole picture ---------------------------------------
// size: the rows and columns scanned.
// The output is allocated by the caller at least at size and differs from
// the input (no plane shared).  Every output pixel equals the single-pixel form;
// the extended forms write only the planes that the encoding names.  They work
// from the function's ReachingPoints, so that their work follows the distinct
// points in reach.  They keep no more than that list and row buffers for the
// duration of the call (a cache of the source rows in reach of the function: at
// most a quarter of a byte per pixel, or 1 MiB on small pictures), and work
// without them when they cannot be had.  On several threads every thread
// has buffers of its own: the plain ones the strips' caches of one thread,
// the extended ones a part of the one-thread cache (a quarter of a byte per
// pixel shared among the threads, at least 1 MiB each).
// All return 0 (PIC_STOPPED when stopped).
int dilation_c(Tsize size, const Tpic *in, Tpic *out, const int *fs,
               const Tthreads &th = Tthreads());
int erosion_c(Tsize size, const Tpic *in, Tpic *out, const int *fs,
              const Tthreads &th = Tthreads());
int f_dilation_c(Tsize size, const Tpic *in, Tpic *out, const int *fs,
                 const Tthreads &th = Tthreads());  // in, out: 3 planes
int f_erosion_c(Tsize size, const Tpic *in, Tpic *out, const int *fs,
                const Tthreads &th = Tthreads());  // in, out: 3 planes

// ---- Opening and closing -------------------------------------------------------
// size: the rows and columns scanned.
// Extended range: the intermediate (three planes) is not clamped.  It never
// exists whole: the rows of the first pass that the second one still reads are
// kept in a ring (the function's height plus 32 rows of each plane, a row table
// of size's rows).  0, or -3 when the ring cannot be allocated, -2 for a size
// that is not positive.  No pass runs then, and nothing is held
// after any call.  out shares no storage with in (rows of the output are
// written while input rows below them are still to be read).  On several
// threads every thread has a ring of its own (of one plane when the plain
// passes run; which passes run is then decided once, the input scanned
// whole first when the function asks for it) and caches sized to a band;
// when those cannot be had the call runs on one thread.
int f_opening_c(Tsize size, const Tpic *in, Tpic *out, const int *fs,
                const Tthreads &th = Tthreads());
int f_closing_c(Tsize size, const Tpic *in, Tpic *out, const int *fs,
                const Tthreads &th = Tthreads());
// The same for an 8-bit picture in, taken as the extended-range picture whose
// low and high planes are 0 (as zentak reads it), giving only the base plane
// of the result in out (what zentak saves): the same bytes, with no planes but
// in and out of the picture's size.  Results as above.
int f_opening8_c(Tsize size, const Tpic *in, Tpic *out, const int *fs,
                 const Tthreads &th = Tthreads());
int f_closing8_c(Tsize size, const Tpic *in, Tpic *out, const int *fs,
                 const Tthreads &th = Tthreads());
// Plain: the intermediate (an 8-bit picture of size, the call's own, freed
// before it returns) is clamped to 0..255.  0, or the answer of AllocPic for it.
int opening_c(Tsize size, const Tpic *in, Tpic *out, const int *fs,
              const Tthreads &th = Tthreads());
int closing_c(Tsize size, const Tpic *in, Tpic *out, const int *fs,
              const Tthreads &th = Tthreads());

// ---- Pixelwise operators ------------------------------------------------------------
// size: the rows and columns scanned.
// The output may be the picture a (or in): each pixel is read before it is written.
int maximum(Tsize size, const Tpic *a, const Tpic *b, Tpic *out, const Tthreads &th = Tthreads());
int minimum(Tsize size, const Tpic *a, const Tpic *b, Tpic *out, const Tthreads &th = Tthreads());
// factor * (a - b): 0, MFSUB_NEGATIVE (1) at the first pixel with a < b,
// MFSUB_OVERFLOW (2) at the first difference outside 0..255 (results.h; scan
// order decides, the scan stops there: the pixels before it are written, the
// others keep their bytes, for every count of threads; on several the rows
// are read twice, once to find the failure, once to write).
int mfsubtraction(Tsize size, const Tpic *a, const Tpic *b, Tpic *out, int factor,
                  const Tthreads &th = Tthreads());
int threshold(Tsize size, const Tpic *in, Tpic *out, int thr,
              const Tthreads &th = Tthreads());  // 255 where in > thr, else 0
int complement(Tsize size, const Tpic *in, Tpic *out, const Tthreads &th = Tthreads());  // 255 - in

// ---- Resampling ------------------------------------------------------------------
// reduced: the half size, the rows and columns of the smaller picture (out of
// sample, in of the others; the larger one covers at least twice as many).
// recons and block clear the whole output first (ZeroPic) and answer -2, with
// nothing written, when the output is empty; otherwise all answer 0.
int sample(Tsize reduced, const Tpic *in, Tpic *out,
           const Tthreads &th = Tthreads());  // out(r, c) = in(2r, 2c)
int recons(Tsize reduced, const Tpic *in, Tpic *out,
           const Tthreads &th = Tthreads());  // out(2r, 2c) = in(r, c), zeros elsewhere
int block(Tsize reduced, const Tpic *in, Tpic *out,
          const Tthreads &th = Tthreads());  // every 2 x 2 block of out = in(r, c)
// Row r (0 .. 2 reduced.nrows - 1) of the output of recons or block, its
// 2 reduced.ncols pixels into dst: the same bytes as that row of the whole output.
void recons_row(Tsize reduced, const Tpic *in, int r, unsigned char *dst);
void block_row(Tsize reduced, const Tpic *in, int r, unsigned char *dst);

// ---- Bands of rows ---------------------------------------------------------------
// A dilation, erosion, opening or closing prepared to be computed by bands of
// output rows, for an output written while it is made (WriteTiffBands,
// io_tif.h) or for the whole-picture calls on several threads.  Everything a
// band needs is had when it is prepared: running a band takes no memory and
// cannot fail.  Bands of one preparation run at once on different workers.
// A band computes only its rows, from the input rows in their reach: each
// worker holds the passes' row buffers (the dilation's and erosion's strips
// of columns; the openings' ring of the function's height plus 8 rows and
// row caches within a quarter of a byte per pixel of band_rows rows, at least
// 1 MiB): on 16384 columns 0.1 to 1 MiB per worker for the dilation from a
// 3 x 3 flat function to a 41 x 41 cap, 0.5, 1.9 and 3.3 MiB for the opening
// by a 3 x 3 flat function, a 21 x 21 and a 41 x 41 cap
// (bench/morph_threads.cpp); none of them of the picture's size but a row
// table of its rows.
struct Tmorphbands;

enum MorphOp {
    MORPH_DILATION,  // dilation_c
    MORPH_EROSION,   // erosion_c
    MORPH_OPENING8,  // f_opening8_c
    MORPH_CLOSING8   // f_closing8_c
};

// Prepares op on `in` over `size` (the input as the whole-picture call reads
// it; it must stay unchanged until the preparation is freed) for up to
// `workers` bands at once, each of at most band_rows rows.  fs is copied: it
// may go once this returns.  Null when the memory for it cannot be had.
Tmorphbands *PrepareMorphBands(MorphOp op, Tsize size, const Tpic *in, const int *fs, int workers,
                               int32_t band_rows);
// Writes rows r0 .. r1-1 (0 <= r0 < r1 <= size.nrows, r1 - r0 <= band_rows) of
// the whole-picture call's output, columns 0 .. size.ncols-1, into rows[0] ..
// rows[r1-r0-1]; worker is 0 .. workers-1, one band at a time for each.
void RunMorphBand(Tmorphbands *bands, int worker, int32_t r0, int32_t r1,
                  unsigned char *const *rows);
// Releases a preparation (null is allowed).
void FreeMorphBands(Tmorphbands *bands);

#endif
