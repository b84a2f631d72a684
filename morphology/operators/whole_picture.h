// operators/whole_picture.h - the whole-picture passes of dilation and
// erosion, private to morphology/operators/: PlainPass (plain.cpp) and
// ExtAnyPass (extended.cpp), which the openings and closings (openings.cpp)
// run twice by one list of points.
#ifndef ZOV_MORPHOLOGY_WHOLE_PICTURE_H
#define ZOV_MORPHOLOGY_WHOLE_PICTURE_H

#include "morphology.h"

// One plain pass, dilation (dilate) or erosion, of in into out over size (rows
// 0 .. nrows - 1, columns 0 .. ncols - 1), by a list of reaching points (or any
// list: the passes take every point as it comes).  Nothing happens at a size
// that is not positive.
void PlainPass(Tsize size, const Tpic *in, Tpic *out, const int *fs, bool dilate);

// One extended pass, as PlainPass; in and out have three planes each.
void ExtAnyPass(Tsize size, const Tpic *in, Tpic *out, const int *fs, bool dilate);

#endif
