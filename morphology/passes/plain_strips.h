// passes/plain_strips.h - the plain pass in strips of columns through classes of equal
// rows, private to morphology/ (passes/plain_strips.cpp): RowClasses, PlanRowClasses,
// which groups a function's rows and prices the pass, and PlainStripPass.
#ifndef ZOV_MORPHOLOGY_PLAIN_STRIPS_H
#define ZOV_MORPHOLOGY_PLAIN_STRIPS_H

#include "passes/fnform.h"
#include "passes/plain_terms.h"
#include "passes/windowcache.h"

// The rows ymin .. ymax of a function in the dilation form, grouped: row y
// belongs to class cls[y - ymin] (-1 when it has no point); class k has the
// runs runs[first[k] .. first[k + 1]) (in row 0), all of one weight when
// flat[k].  cost is the work per pixel of PlainStripPass (rows/tuning.h), whose
// strips have at most ncols columns.
struct RowClasses {
    Scratch<int> cls;
    Scratch<FnRun> runs;
    Scratch<size_t> first;
    Scratch<unsigned char> flat;
    int ymin, ymax, nrows, nclass;
    int ncols;        // the columns of the widest strip
    long long reach;  // the columns the window rows reach beyond a strip
    long long cost;
};

// Groups the rows of the points pts (gathered at size: sorted by row and
// column, not empty) into *rc, priced for a picture of size.  False when the
// memory cannot be had.
bool PlanRowClasses(Tsize size, const Scratch<FnPoint> &pts, bool dilate, RowClasses *rc);

// The plain pass of in into out at size by the classes rc (planned at that
// size; dilation when dilate, else erosion, both in the dilation form).  False
// (nothing written) when the picture is narrower than ROW_STEP or the memory
// cannot be had.
bool PlainStripPass(Tsize size, const Tpic *in, Tpic *out, const RowClasses &rc, bool dilate);

// The same pass made ready for bands of output rows: BeginStripPass has all
// its memory (false when the picture is narrower than ROW_STEP or the memory
// cannot be had; rc must outlive it), StripPassRows writes output rows
// r0 .. r1 - 1 into orow[0 .. r1 - r0 - 1], allocating nothing.  One band at
// a time per StripPass.
struct ClassTerms;
struct StripPass {
    const RowClasses *rc = nullptr;
    Tsize size;
    bool dilate = false, ahead = false;
    int S = 0, nstrips = 0, nmax = 0;
    WindowCache<uint8_t> wc;
    Scratch<size_t> off;
    Scratch<uint8_t> H;
    Scratch<Interior> irs;
    Scratch<const uint8_t *> raw;
    Scratch<long long> amax, emin;
    ClassTerms *ct = nullptr;
    StripPass() = default;
    StripPass(const StripPass &) = delete;
    StripPass &operator=(const StripPass &) = delete;
    ~StripPass();
};
bool BeginStripPass(Tsize size, const RowClasses &rc, bool dilate, StripPass *sp);
void StripPassRows(StripPass &sp, const Tpic *in, int r0, int r1, unsigned char *const *orow);

#endif
