// fennick.cpp - fennick (fennick.h), the reconstruction of the program fennick:
// the fixed point of the repeated raster sweeps of recgray_plain, reached
// through the queue-based recgray (both in the recgray library), in time that
// follows the raised pixels instead of the number of iterations.
#include "fennick.h"

#include "recgray.h"

int fennick(Tsize size, const Tpic *mask, Tpic *marker, const Tthreads &th)
{
    return recgray(size, mask, marker, th);
}
