// passes/streamed.h - dilation and erosion one output row at a time, private
// to morphology/ (passes/streamed.cpp), for the openings' ring of rows: RowSpan, the
// source rows an output row reads; PlainRows and ExtRows, the state of one
// pass, started by BeginPlainRows / BeginExtRows, and PlainRowOut / ExtRowOut,
// which write the next output row.  Same values as PlainPass and ExtAnyPass.
#ifndef ZOV_MORPHOLOGY_STREAMED_H
#define ZOV_MORPHOLOGY_STREAMED_H

#include "passes/fnform.h"
#include "passes/plain_strips.h"
#include "passes/plain_terms.h"
#include "passes/windowcache.h"

#include <cstdint>

// Output row r of a pass (dilate or not) at size by the list fs reads the
// source rows r + *ylo .. r + *yhi that lie inside; false (*ylo = *yhi = 0)
// when no point of fs reaches inside.
bool RowSpan(Tsize size, const int *fs, bool dilate, int *ylo, int *yhi);

// ---- Plain passes ------------------------------------------------------------------------
struct PlainRows {
    Tsize size;       // the size the pass scans
    long long limit;  // the bytes its row cache may hold
    bool priced;      // the cached form laid out without its rows (BeginCached)
    const int *fs;
    bool dilate, cached, flat;
    int w;        // the weight of a flat function
    Interior ir;  // the columns whose terms all have a source inside (passes/plain_terms.h)
    // Run by run through the cache (cached), rows filled up to next - 1.
    Scratch<FnPoint> pts;
    Scratch<FnRun> runs;
    Scratch<size_t> off;
    WindowCache<uint8_t> wc;
    int ylast, next;
    // By classes of equal rows (classes, passes/streamed_classes.cpp): a function that is
    // not flat and whose weights in the dilation form are all <= 0 (dilate)
    // or all >= 0, so that a source row padded with 0 (255) leaves every
    // value as it is.  Laid out as ExtRows's classes mode, in bytes; w8
    // holds the weights' sizes, at most 255.
    bool classes;
    RowClasses rc;
    Scratch<uint8_t> H, w8;
    Scratch<int> ys, ct, cd;
    Scratch<size_t> yfirst;
    Scratch<const uint8_t *> src, srcc;
    Scratch<uint8_t *> dst, dstc;
};

// The classes mode of a plain pass (passes/streamed_classes.cpp), for one whose cached form
// is laid out (p.pts, p.runs): whether it may go and pays (p.rc planned), its
// layout in place of the cached form's cache (false when the memory cannot be
// had: the cached form is then gone too), and output row r (as PlainRowOut).
bool PlainClassesPay(PlainRows &p);
bool BeginPlainClasses(PlainRows &p);
void PlainClassesRow(PlainRows &p, const Tpic *in, int r, uint8_t *o);

// Starts a plain pass of the list fs over size (kept in p.size); it allocates
// what pays (a row cache, within limit bytes when limit is positive, else
// WindowCacheLimit(size)), and goes point by point without it.
void BeginPlainRows(Tsize size, PlainRows &p, const int *fs, bool dilate, long long limit = 0);

// Makes a started pass go on from output row r0 (rows then go r0, r0 + 1,
// ...): the source rows it holds are taken again.  It allocates nothing.
void PlainRowsFrom(PlainRows &p, int r0);

// Writes output row r (columns 0 .. p.size.ncols - 1) into o.  Rows go in order 0, 1, ...;
// the source rows RowSpan names must be readable through in.
void PlainRowOut(PlainRows &p, const Tpic *in, int r, uint8_t *o);

// ---- Extended passes ---------------------------------------------------------------------
enum ExtRowMode {
    EXT_ROWS_CACHED,
    EXT_ROWS_CLASSES,
    EXT_ROWS_DIRECT16,
    EXT_ROWS_DIRECT32,
    EXT_ROWS_DEFINITIONS
};

struct ExtRows {
    Tsize size;       // the size the pass scans
    long long limit;  // the bytes its row cache may hold
    bool priced;      // the cached form laid out without its rows
    const int *fs;
    bool dilate;
    ExtRowMode mode;
    // The cached mode: 16-bit rows, acc_cols wide.
    Scratch<FnPoint> pts;
    Scratch<FnRun> runs;
    Scratch<size_t> off;
    Scratch<const int16_t *> src;
    Scratch<int16_t> w, acc;
    WindowCache<int16_t> wc;
    int ylast, next;
    // The classes mode: the rows of equal points share one row pass (rc); H
    // holds the ring of pending output rows.
    RowClasses rc;
    Scratch<int16_t> H;
    Scratch<int> ys;  // the rows of class k: ys[yfirst[k] .. yfirst[k + 1])
    Scratch<size_t> yfirst;
    Scratch<int16_t *> dst;
    // A source row's terms and output rows moved to a chunk of columns, and
    // where every class's start in them (ct: terms, cd: output rows).
    Scratch<const int16_t *> srcc;
    Scratch<int16_t *> dstc;
    Scratch<int> ct, cd;
};

// Starts an extended pass of the list fs, as BeginPlainRows, and makes it
// go on from output row r0, as PlainRowsFrom.
void BeginExtRows(Tsize size, ExtRows &p, const int *fs, bool dilate, long long limit = 0);
void ExtRowsFrom(ExtRows &p, int r0);

// The classes mode (passes/streamed_classes.cpp), for a pass whose cached form is laid out
// (p.pts, p.runs, p.acc): whether it pays and fits (p.rc planned), its layout
// in place of the cached form's cache (false when the memory cannot be had:
// the cached form is then gone too), and output row r (as ExtRowOut).
bool ExtClassesPay(ExtRows &p);
bool BeginExtClasses(ExtRows &p);
void ExtClassesRow(ExtRows &p, const Tpic *in, int r, uint8_t *lo, uint8_t *ba, uint8_t *hi);

// n elements of value v from p on.
void Fill16(int16_t *p, size_t n, int16_t v);

// Writes output row r into the plane rows lo, ba, hi (in order, as above; in
// has three planes).
void ExtRowOut(ExtRows &p, const Tpic *in, int r, uint8_t *lo, uint8_t *ba, uint8_t *hi);

#endif
