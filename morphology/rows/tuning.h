// rows/tuning.h - the measured choices of the operators, private to morphology/:
// block sizes of the row loops, the limits of the row cache, the cost model
// that picks a pass and the reading ahead.  Each says what it tunes and how it
// was chosen, with bench/ops_bench (bench/run.sh), whose figures are in
// bench/RESULTS.md (its "Tuning history" keeps what earlier hosts measured).
// The bounds that keep results exact are in rows/bounds.h; a constant that one
// file alone uses lives in that file.
#ifndef ZOV_MORPHOLOGY_TUNING_H
#define ZOV_MORPHOLOGY_TUNING_H

#include "rows/bounds.h"

// ---- Row loops (rows/kernels) ---------------------------------------------------------

// Terms whose weights a loop broadcasts at once (two vectors each, on the
// stack); a longer list goes through in chunks of this many.  Bounds the
// stack of a call (64 x 2 x 32 bytes); chosen by measurement in bench/.
enum { WEIGHT_CHUNK = 64 };

// Columns per chunk of the openings' passes by classes of equal rows
// (passes/streamed_classes.cpp): every class joins a chunk of a source row into its
// pending rows before the next chunk, so that the window rows and the pending
// rows of a chunk stay nearer the core; CLASS_CHUNK_COLS for the 16-bit rows,
// CLASS_CHUNK_BYTES for the byte rows (at least ROW_STEP each).  Measured with
// ops_bench OPEN8/CLOSE8_disk21nf_2048 (the cap of radius 10, 11 classes of
// about 7 terms each; medians of 3 rounds, one CPU): 16-bit rows 31 ms whole,
// 34 ms in chunks of 128, 31 of 256, 29.5 of 512, 28.5 of 1024 columns; byte
// rows 19.3 ms in chunks of 256, 16.9 of 512, 15.2 of 1024, 14.3-14.9 whole
// (a chunk's calls cost more than the cache they save); the whole OPENING of
// nat4096 (medians of 7) 361 ms in chunks of 2048, 353 of 4096, 357 whole.
enum { CLASS_CHUNK_COLS = 1024, CLASS_CHUNK_BYTES = 4096 };

// ---- Plain C++ loops of the operators -------------------------------------------
// Elements per fixed-length inner loop: a trip count known at compile time lets
// the vectoriser replace the whole inner loop.  Chosen by measurement in bench/.
enum { VBLK = 32 };

// Terms of one plain output row gathered on the stack before the row loops
// run over them (each kind: raw, adding, subtracting).  Bounds the stack of a
// row; chosen by measurement in bench/.
enum { TERM_CHUNK = 64 };

// ---- The row cache and the choice of terms --------------------------------------------

// Bytes that a whole-width row cache (the extended passes, and each of the two
// passes of the openings' ring of rows) may hold: a quarter of a byte per pixel
// of the picture's size, at least 1 MiB.  Keeps OPENING and CLOSING under 3 bytes
// per pixel at their peak (2.3-2.6 measured at 4096 x 4096, bench/RESULTS.md)
// while the 21 x 21 and 61 x 61 functions of the bench fit.  The plain passes
// work in strips of a fixed size instead (below).
enum { CACHE_PIXELS_PER_BYTE = 4, CACHE_MIN_BYTES = 1 << 20 };

// Work per pixel of one term of a plain pass, in vector steps: a raw term of a
// flat function 1, a weighted term 3.  A plain pass goes through the cache when
// its runs cost less than its points, for a function that is not flat only when
// they cost less than the points' work divided by PLAIN_RUNS_DIVISOR: measured
// in bench/, the pass point by point reads the input rows as they are and beats
// runs that save less.
enum { FLAT_TERM_COST = 1, WEIGHTED_TERM_COST = 3, PLAIN_RUNS_DIVISOR = 2 };

// The passes in strips of columns (the run pass and the pass by classes of
// equal rows, passes/plain_strips.h) keep their rows within a number of bytes that
// does not depend on the picture, so that neither their memory nor their work
// per pixel grows with its size: the run pass its window rows (of the
// strip and the columns the terms reach beyond it) within STRIP_BYTES, where
// they stay near the core; the pass by classes its rows' passes within
// CLASS_STRIP_BYTES, in strips of at least CLASS_MIN_COLS columns (its
// weighted terms work more per byte read than they lose to a larger cache:
// strips of 256 columns took the cap of radius 40 1.5 x the time of strips of
// 1024 or more).  A strip of the run pass has at least STRIP_MIN_COLS columns.  Every term costs a few calls per row of a
// strip, TERM_ROW_COST steps of work (spread over the strip's columns; see
// RowCallCost), which narrow strips pay per pixel.  A window row of the run
// pass written straight from the source (all windows short) costs a term's
// step; built through the padded copy and the doubling levels, FILL_ROW_COST
// steps (measured: a flat disk of radius 40 by its runs, 41 window rows, takes
// 1.5 to 2 x the time of its runs in windows of powers of two, 7 window rows
// and twice the terms; the flat disk of radius 10 by its runs at 1024^2 1.4 x
// the time of the same in windows of powers of two at 2048^2).  Beyond STRIP_MAX_BYTES even
// at the narrowest strips, the passes go another way.  Chosen with the radius
// sweep of bench/ops_bench (bench/RESULTS.md).
enum {
    STRIP_BYTES = 3 << 19,
    CLASS_STRIP_BYTES = 512 << 10,
    CLASS_MIN_COLS = 1024,
    STRIP_MIN_COLS = 256,
    STRIP_MAX_BYTES = 64 << 20,
    TERM_ROW_COST = 1500,
    FILL_ROW_COST = 6
};

// A flat function's terms go through a row of the run pass as one list of
// window rows (no border work per term): a term costs there TERM_ROW_COST /
// FLAT_ROW_DIVISOR per row.  Measured with the radius sweep: at the larger
// divisor of 4, the flat disks of radius 5, 10 and 20 on 1024^2 take the runs
// in windows of powers of two as on the larger pictures, and run 1.1-1.2 x
// faster than by their plain runs (with their 7 to 13 window rows per source
// row to fill).
enum { FLAT_ROW_DIVISOR = 4 };

// ---- Reading ahead ---------------------------------------------------------------------
// A plain pass over a picture of at least PREFETCH_PIXELS pixels asks, at each
// output row, for the source row it will load PREFETCH_ROWS rows on and for the
// output row PREFETCH_ROWS rows on to be brought into the core's second-level
// cache (a hint, prefetcht1 on x86-64).  Such a picture's input and output
// (16 MiB each at 4096^2) do not stay in the 32 MiB last-level cache of the
// measuring machine, and the hardware prefetchers, which do not cross 4 KiB
// pages, fetch each row of 4096 bytes mostly on demand: the dilations and erosions
// by the cap of radius 2 and the flat disks of radius 2 and 5 took 1.3-1.6 x
// the time per pixel of 2048^2, with the hints 1.2-1.4 x (their time at 4096^2
// 8-20 % less; bench/RESULTS.md, "round four").
// Measured there too: one row ahead or four instead of two, the hint into the
// first-level cache (prefetcht0) or for writing (prefetchw), the hints spread
// over the row loop instead of issued at the row's start: none better, most
// worse.  Below PREFETCH_PIXELS (pictures that stay in that cache) the hints
// only cost.
// The flat rows of the run pass (FlatRow) store their output rows around the
// caches instead (RowStore in rows/kernels.h) and hint only the source: once
// the picture's block sat on huge pages (AllocPic), streaming gained 6-10 %
// at 4096^2 (with small pages, nothing), and the two together took the flat
// disk of radius 2 at 4096^2 from 1.3-1.4 x its time per pixel at 2048^2 to
// 1.0-1.15 x (paired runs of ops_bench).
// The limit is 4 Mi pixels (2048^2) since a host whose last-level cache kept
// no 2048^2 picture and its output (bench/RESULTS.md, "Tuning history").
enum { PREFETCH_PIXELS = 4 << 20, PREFETCH_ROWS = 2 };

#endif
