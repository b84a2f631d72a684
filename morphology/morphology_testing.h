// morphology_testing.h - the seam of the morphology operators for the tests:
// what the tests reach beyond morphology.h, and nothing else may include it.
// It only includes the private headers it exposes:
//   passes/fnform.h         Decisive, the triples of a function that can
//                           decide a pass;
//   passes/windowcache.h    PlainReadAheadFrom, where the plain passes start
//                           reading rows ahead;
//   operators/whole_picture.h  PlainPass, the whole-picture plain pass that
//                           the operators share;
//   rows/kernels.h          the row loops and RowKernelsBaseline, which makes
//                           the tests run the baseline build of every loop;
//   rows/tuning.h           the bounds of the passes (PREFETCH_PIXELS), so that
//                           the tests reach every pass on either side of them.
#ifndef ZOV_MORPHOLOGY_TESTING_H
#define ZOV_MORPHOLOGY_TESTING_H

#include "morphology.h"
#include "operators/whole_picture.h"
#include "passes/fnform.h"
#include "passes/windowcache.h"
#include "rows/kernels.h"
#include "rows/tuning.h"

#endif
