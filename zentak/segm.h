// segm.h - segmentation of a defect picture into a defect list (segm.cpp).
#ifndef ZOV_SEGM_H
#define ZOV_SEGM_H

#include "picture.h"

// Groups the defect pixels (values 0..254) of `defect` into 8-connected defects
// over the current size and writes the defect list `listname`, with the measure
// picture's value for every pixel.  The defect picture is overwritten.
// Result: 0; -3 when the labels cannot be allocated; -11 when the list file
// cannot be created or written (no list is left under its name then).
int segm(Tpic *defect, const Tpic *measure, const char *listname);

#endif
