// recgray.h - grayscale reconstruction by dilation with the 8-neighbourhood:
// recgray (recgray.cpp), raster sweeps, then propagation through a FIFO of
// pixels (on several threads in bands of rows: recgray_bands), and
// recgray_plain (recgray_plain.cpp), the definition it must agree with, the
// sweeps repeated until nothing changes.  The pixel queue declared
// here (Tqueue) is the general one; recgray keeps positions in a packed ring
// of its own (4 bytes a position); fennick reconstructs through recgray.
#ifndef ZOV_RECGRAY_H
#define ZOV_RECGRAY_H

#include <cstddef>
#include <cstdint>

#include "picture.h"
#include "threads.h"

// ---- The pixel queue ---------------------------------------------------------
// A first-in-first-out queue of pixel positions (row, column), kept in a ring
// buffer whose capacity doubles when it is full.
struct Tqueue {
    int32_t *item;  // 2 * cap ints: row and column of each slot
    size_t cap;     // slots, 0 or a power of two
    size_t head;    // slot of the first position
    size_t count;   // positions held
};

// Makes the queue empty without storage; call once before any other operation.
void InitQueue(Tqueue *q);
// Appends a position: 0, or -3 when the queue cannot grow (it is then unchanged).
int Insert(Tqueue *q, int32_t row, int32_t col);
// Takes the first position out: 1, or 0 when the queue is empty.
int Remove(Tqueue *q, int32_t *row, int32_t *col);
// Releases the storage; the queue becomes empty.
void FreeQueue(Tqueue *q);

// ---- Reconstruction ------------------------------------------------------------
// Reconstructs the marker under the mask over `size` (columns 0 .. ncols-1,
// rows 0 .. nrows-1 of both pictures, each at least that large); the marker,
// changed in place, holds the result: the largest picture below the mask that
// every 8-connected path carries from the marker.  Pixels beyond `size` are
// neither read nor written.  Calls on different pictures may run at once.
// Result: 0; -2 when `size` is empty or a picture is not 8-bit gray or smaller
// than `size` (nothing changed); -3 when five working rows and the queue's
// first 16 KiB cannot be had (nothing changed).  A queue that cannot grow
// later costs time, not the result: it is scanned for again.
// th: with th.count > 1 (and at least 16 rows) the rows are split into
// bands reconstructed at once, as recgray_bands; the result is the same bytes
// for every count.  th.stop is read before any pixel changes and, with
// several threads, between the bands' rounds and their pairs of sweeps: once
// it is seen, PIC_STOPPED and the marker incomplete: each pixel holds its
// value on entry or a value from min(entry, mask) up to the reconstruction's,
// and a band of rows that was started is below the mask throughout (set before
// the call: the marker unchanged).  Arguments are checked first (-2 wins).
int recgray(Tsize size, const Tpic *mask, Tpic *marker, const Tthreads &th = Tthreads());

// What recgray_bands did: the rounds of bands run, and whether the rest was
// finished on the whole picture by one thread once the rounds reached their limit.
struct Trecrounds {
    int rounds = 0;
    bool finished_alone = false;
};

// recgray by bands of rows with its choices given: `bands` bands (1 .. the
// rows; fewer or more are taken as the nearest), each reconstructed with its
// neighbours' boundary rows as fixed context, on up to th.count threads, in
// rounds until no band's context rises (a round carries a value across one
// seam between bands); after round_limit rounds (0: four per band and 16)
// the rest runs on the whole picture on one thread.  *out, when not null,
// receives the rounds.  The result is recgray's for every choice and count;
// results and th.stop as recgray's (-3 also when the bands' memory cannot be
// had: the context rows and, per thread, five rows and 16 KiB of queue).
int recgray_bands(Tsize size, const Tpic *mask, Tpic *marker, const Tthreads &th, int bands,
                  int round_limit, Trecrounds *out);

// recgray with its two choices given: the queue holds at most queue_limit
// positions (0: about one in four pixels; a position beyond the limit sends
// the reconstruction back to the sweeps and another scan for the queue), and
// pairs of plain sweeps run until a pair raises at most one pixel in
// sweep_share (0: plain sweeps only, no queue).  The result is recgray's for every choice; recgray is
// recgray_tuned(size, mask, marker, 0, 32).  Arguments and results as recgray.
int recgray_tuned(Tsize size, const Tpic *mask, Tpic *marker, size_t queue_limit,
                  size_t sweep_share);

// The plain definition: repeats a forward and a backward raster sweep over
// `size` (as recgray's), each J(p) := min(I(p), max of J(p) and its four neighbours
// already visited in that sweep), until an iteration changes no pixel.  The
// marker, changed in place, holds the same reconstruction as recgray gives;
// *iterations (when not null) receives the number of iterations, the last one
// changing nothing.  Result: 0, or -2 as recgray (nothing changed).
int recgray_plain(Tsize size, const Tpic *mask, Tpic *marker, int *iterations);

#endif
