// passes.h - the whole-picture passes of zentak's dilation and erosion, private
// to zentakop/: PlainPass (plain.cpp, with PlainReadsAhead) and ExtAnyPass
// (extended.cpp), which the openings and closings (openings.cpp) run twice by
// one list of points.
#ifndef ZOV_ZENTAKOP_PASSES_H
#define ZOV_ZENTAKOP_PASSES_H

#include "zentakop.h"

// One plain pass, dilation (dilate) or erosion, of in into out at the current
// size, by a list of reaching points (or any list: the passes take every point
// as it comes).  Nothing happens at a current size that is not positive.
void PlainPass(const Tpic *in, Tpic *out, const int *fs, bool dilate);

// True when the plain passes at the current size read ahead (tuning.h:
// PREFETCH_PIXELS): they then ask for rows they will read and write soon.
bool PlainReadsAhead();
// For tests: the plain passes read ahead at sizes of at least `pixels' pixels
// (PREFETCH_PIXELS at the start).
void PlainReadAheadFrom(long long pixels);

// One extended pass, as PlainPass; in and out have three planes each.
void ExtAnyPass(const Tpic *in, Tpic *out, const int *fs, bool dilate);

#endif
