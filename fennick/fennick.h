// fennick.h - grayscale reconstruction by dilation with the 8-neighbourhood
// (fennick.cpp), the computation of the program fennick.  Its definition, the
// raster sweeps repeated until nothing changes, is recgray_plain (recgray.h).
#ifndef ZOV_FENNICK_H
#define ZOV_FENNICK_H

#include "picture.h"
#include "threads.h"

// The fixed point of recgray_plain's sweeps, reached by the queue-based
// recgray: the marker, changed in place, holds the reconstruction under the
// mask over `size`, the mask's size in the program (the marker may be larger:
// its pixels beyond `size` are kept as they were).  Result: 0, -2 as recgray,
// or -3 when its working memory cannot be had (as recgray).  th as recgray's:
// the same bytes on every count; PIC_STOPPED once th.stop is seen.
int fennick(Tsize size, const Tpic *mask, Tpic *marker, const Tthreads &th = Tthreads());

#endif
