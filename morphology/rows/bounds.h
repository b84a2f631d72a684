// rows/bounds.h - the bounds that keep the operators' results exact, private
// to morphology/: the shortest row of the term loops, the window lengths the
// window loops are written for, and the weights within which the extended
// passes' 16-bit and 32-bit values cannot overflow.  Not choices: each is held
// by its static_asserts here or beside the loop written for it.
#ifndef ZOV_MORPHOLOGY_BOUNDS_H
#define ZOV_MORPHOLOGY_BOUNDS_H

#include <cstdint>

// The term loops take rows of at least this many elements: the longest block,
// four AVX2 vectors of bytes (4 x 32).  A bound of the loops, not a choice.
enum { ROW_STEP = 128 };

// Window lengths up to this are reduced straight from the source row (the
// window loops of rows/kernels exist for lengths 2..4); longer ones go through
// doubling levels.
enum { DIRECT_LEN = 4 };

// ---- Weight bounds of the extended passes ------------------------------------
// The cached pass runs in 16-bit rows: weights within EXT_WEIGHT keep every value
// within -255 - 15000 .. 510 + 15000, and a source outside the picture, stored
// as -EXT_PAD (dilation) or EXT_PAD (erosion), stays in int16 after any weight
// and never beats the start value (-16384 + 15000 < -255).  Bounds of int16.
enum { EXT_WEIGHT = 15000, EXT_PAD = 16384 };

// The direct pass accumulates in int16 while every weight lies within
// ACC16_WEIGHT (values stay within -255 - 32000 .. 510 + 32000), in int32 while
// every weight lies within 2^ACC32_WEIGHT_LOG2; beyond, the definitions run.
// Bounds of the accumulator types.
enum { ACC16_WEIGHT = 32000, ACC32_WEIGHT_LOG2 = 30 };

static_assert(510 + EXT_WEIGHT <= INT16_MAX && -255 - EXT_WEIGHT >= INT16_MIN,
              "a value of the cached extended pass stays in int16");
static_assert(EXT_PAD + EXT_WEIGHT <= INT16_MAX && -EXT_PAD - EXT_WEIGHT >= INT16_MIN,
              "a source outside the picture stays in int16 after any weight");
static_assert(-EXT_PAD + EXT_WEIGHT < -255 && EXT_PAD - EXT_WEIGHT > 510,
              "a source outside the picture never beats the start value");
static_assert(510 + ACC16_WEIGHT <= INT16_MAX && -255 - ACC16_WEIGHT >= INT16_MIN,
              "the direct pass's 16-bit accumulator cannot overflow");
static_assert((1LL << ACC32_WEIGHT_LOG2) + 510 <= INT32_MAX &&
                  -(1LL << ACC32_WEIGHT_LOG2) - 255 >= INT32_MIN,
              "the direct pass's 32-bit accumulator cannot overflow");

#endif
