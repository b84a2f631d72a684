// operators/whole_picture.h - the whole-picture passes of dilation and
// erosion, private to morphology/operators/: PlainPass (plain.cpp) and
// ExtAnyPass (extended.cpp), which the openings and closings (openings.cpp)
// run twice by one list of points.
#ifndef ZOV_MORPHOLOGY_WHOLE_PICTURE_H
#define ZOV_MORPHOLOGY_WHOLE_PICTURE_H

#include "morphology.h"

#include <functional>
#include <vector>

// One plain pass, dilation (dilate) or erosion, of in into out over size (rows
// 0 .. nrows - 1, columns 0 .. ncols - 1), by a list of reaching points (or any
// list: the passes take every point as it comes).  Nothing happens at a size
// that is not positive.
void PlainPass(Tsize size, const Tpic *in, Tpic *out, const int *fs, bool dilate);

// The same pass made ready for bands of output rows (plain.cpp): the plan has
// all its memory (null when not even its record can be had; a plan whose
// cache cannot be had goes point by point), RunPlainBand writes output rows
// r0 .. r1 - 1 into orow[0 .. r1 - r0 - 1] from in (which must cover the
// rows in reach) and allocates nothing.  One band at a time per plan; fs must
// outlive it.
struct PlainBand;
PlainBand *PlanPlainBand(Tsize size, const int *fs, bool dilate);
void RunPlainBand(PlainBand *b, const Tpic *in, int r0, int r1, unsigned char *const *orow);
void FreePlainBand(PlainBand *b);

// PlainPass with its rows shared among th's threads (BandWorkers): 0, or
// PIC_STOPPED when th.stop is set before a band starts.
int PlainPassThreads(Tsize size, const Tpic *in, Tpic *out, const int *fs, bool dilate,
                     const Tthreads &th);
// The rows between the lowest and highest point of a list (0 for none).
int FnHeight(const int *fs);

// One extended pass, as PlainPass; in and out have three planes each.
void ExtAnyPass(Tsize size, const Tpic *in, Tpic *out, const int *fs, bool dilate);

// An opening (open) or closing made ready for bands of output rows
// (openings.cpp), as f_opening_c (in: three planes) or, eight_bit, as
// f_opening8_c (in: one 8-bit plane): everything had here for `workers'
// bands at once, each of at most band_rows rows (null when it cannot be).
// RunOpenBand writes output rows r0 .. r1 - 1 into ba[0 .. r1 - r0 - 1] (and
// lo, hi, unless eight_bit, where they may be null), allocating nothing; one
// band at a time per worker.  in and fs must outlive the preparation.
struct OpenBands;
OpenBands *PrepareOpenBands(Tsize size, const Tpic *in, const int *fs, bool open, bool eight_bit,
                            int workers, int32_t band_rows);
void RunOpenBand(OpenBands *b, int worker, int32_t r0, int32_t r1, unsigned char *const *lo,
                 unsigned char *const *ba, unsigned char *const *hi);
void FreeOpenBands(OpenBands *b);

// The sharing of a whole-picture call's rows (bands.cpp): the threads worth
// starting for size (1: the call runs its one-thread code), the rows of a
// band for that many (at least min_rows, say the rows a band reads beyond its
// own, unless the tests set them), and the bands 0 .. nrows - 1 run by
// band(r0, r1, worker) on up to `workers' threads: 0, or PIC_STOPPED when
// th.stop kept a band from starting.
int BandWorkers(const Tthreads &th, Tsize size);
// Whether a call of `workers` (BandWorkers) runs its one-thread code, without
// bands: always on several workers not; on one, unless the call may be asked
// to stop (th.stop) and is large, so that one thread too stops between bands
// of about a few milliseconds each (a zov call's Ctrl-C).  The bytes are the
// same either way.
bool BandsAlone(const Tthreads &th, Tsize size, int workers);
int32_t BandRows(Tsize size, int workers, int min_rows);
int ForBands(const Tthreads &th, int workers, int32_t nrows, int32_t band_rows,
             const std::function<void(int32_t, int32_t, int)> &band);
// The list of reaching points of fs (Decisive) held in keep, a copy of fs
// when it is that list already, so that a preparation outlives the caller's
// fs; null when the memory for it cannot be had.
const int *KeptPoints(Tsize size, const int *fs, std::vector<int> &keep);
// The bytes a band's row cache may hold: `bytes', unless the tests set it.
long long BandCacheLimit(long long bytes);
// For tests: a thread for every pixels_per_thread pixels (0: the default)
// and, when band_rows is positive, bands of that many rows; when cache_bytes
// is positive, the bands' row caches within that many bytes (so that small
// pictures reach the forms that large ones take).
void MorphBandsForTests(long long pixels_per_thread, int band_rows, long long cache_bytes = 0);

#endif
