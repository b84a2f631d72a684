// recgray.h - grayscale reconstruction by dilation with the 8-neighbourhood
// (recgray.cpp): two raster sweeps, then propagation through a FIFO of pixels.
#ifndef ZOV_RECGRAY_H
#define ZOV_RECGRAY_H

#include "picture.h"

// Reconstructs the marker under the mask at the current size (cursize.h); the
// marker, changed in place, holds the result.  0, or -3 when the queue cannot
// grow (the marker is then incomplete).
int recgray(const Tpic *mask, Tpic *marker);

#endif
