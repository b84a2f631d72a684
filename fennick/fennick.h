// fennick.h - grayscale reconstruction by repeated raster sweeps (fennick.cpp),
// the computation of the program fennick.
#ifndef ZOV_FENNICK_H
#define ZOV_FENNICK_H

#include "picture.h"

// The plain definition: repeats a forward and a backward raster sweep over the
// current size (cursize.h), each J(p) := min(I(p), max of J(p) and its four
// neighbours already visited in that sweep), until an iteration changes no
// pixel.  The marker, changed in place, holds the reconstruction by dilation
// with the 8-neighbourhood; *iterations (when not null) receives the number of
// iterations, the last one changing nothing.  Result: 0, or -2 as recgray.
int fennick_sweeps(const Tpic *mask, Tpic *marker, int *iterations);

// The same fixed point, reached by the queue-based recgray: the program's
// reconstruction.  Result: 0, -2 as recgray, or -3 when the queue cannot grow.
int fennick(const Tpic *mask, Tpic *marker);

#endif
