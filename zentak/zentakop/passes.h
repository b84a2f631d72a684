// passes.h - the whole-picture passes of zentak's dilation and erosion, private
// to zentakop/: PlainPass (plain.cpp, with PlainReadsAhead) and ExtAnyPass
// (extended.cpp), which the openings and closings (openings.cpp) run twice by
// one list of points.
#ifndef ZOV_ZENTAKOP_PASSES_H
#define ZOV_ZENTAKOP_PASSES_H

#include "zentakop.h"

// One plain pass, dilation (dilate) or erosion, of in into out over size (rows
// 0 .. nrows - 1, columns 0 .. ncols - 1), by a list of reaching points (or any
// list: the passes take every point as it comes).  Nothing happens at a size
// that is not positive.
void PlainPass(Tsize size, const Tpic *in, Tpic *out, const int *fs, bool dilate);

// True when the plain passes at size read ahead (tuning.h: PREFETCH_PIXELS):
// they then ask for rows they will read and write soon.
bool PlainReadsAhead(Tsize size);
// For tests: the plain passes read ahead at sizes of at least `pixels' pixels
// (PREFETCH_PIXELS at the start).  A pass reads the setting once, when it
// starts.
void PlainReadAheadFrom(long long pixels);

// One extended pass, as PlainPass; in and out have three planes each.
void ExtAnyPass(Tsize size, const Tpic *in, Tpic *out, const int *fs, bool dilate);

#endif
