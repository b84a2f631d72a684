// rows/kernels.h - the vectorised row loops of the operators, private to
// morphology/ (the tests of the operators include it to pick a build): the
// running maximum or minimum of a row over a list of shifted source rows (with
// or without additive weights), the pairwise and window steps of the row cache,
// the decoding and encoding of extended-range rows, and the pixelwise operators.
//
// Every loop exists as a wide build (AVX2 on x86-64) and a baseline build of one
// source; the processor decides which one runs (rows/kernels.cpp).  Integer arithmetic
// only, so both builds give the same bytes.  Arguments: the input rows, the
// output row, then the length n and the other parameters.
#ifndef ZOV_MORPHOLOGY_KERNELS_H
#define ZOV_MORPHOLOGY_KERNELS_H

#include "rows/tuning.h"

#include <cstdint>

// For tests: true runs the baseline builds even where AVX2 is present; false
// (the start) takes the build that the processor runs best.
void RowKernelsBaseline(bool on);

// ---- Running maximum or minimum over raw terms (rows/terms.cpp) -----------------------
// How a term loop starts: from the values of acc joined with the terms, or
// from the terms alone (nt >= 1; acc is then only written).
enum RowStart { ROW_JOIN_ACC, ROW_TERMS_ONLY };
// How it ends: the best value as it is, or that value + w brought into 0..255
// (w in -255..255).
enum RowEnd { ROW_AS_IS, ROW_ADD_WEIGHT };

// How the results go to memory: through the caches, or, for a row that is
// written once and not read soon (the output rows of a pass over a picture
// larger than the last-level cache), around them where the wide build runs and
// acc is a multiple of 32 bytes (other rows go through the caches).  A pass that
// streams calls RowStreamsDone before it ends.
enum RowStore { ROW_CACHED, ROW_STREAMED };

// acc[i] = max (or min) over the terms t of src[t][i], i < n (n at least
// ROW_STEP), started and ended as said.
void RowMaxTerms8(const uint8_t *const *src, int nt, uint8_t *acc, long n, RowStart start,
                  RowEnd end, int w, RowStore store);
void RowMinTerms8(const uint8_t *const *src, int nt, uint8_t *acc, long n, RowStart start,
                  RowEnd end, int w, RowStore store);
// Orders the streamed stores before every later store, for every processor
// (sfence on x86-64; nothing elsewhere, where rows are never streamed).
void RowStreamsDone();

// ---- Running maximum or minimum over weighted terms (rows/terms.cpp) ------------------
// A term of the plain family: the candidate of source byte s is s + w cut to
// 255 when adding, or s - w raised to 0 when subtracting, w in 0..255.
struct RowTerm8 {
    const uint8_t *src;
    uint8_t w;
};
// acc[i] = max (or min) of acc[i] and the candidates of the terms, i < n (n at
// least ROW_STEP); add[] are the adding terms, sub[] the subtracting ones.
void RowMaxWeighted8(const RowTerm8 *add, int nadd, const RowTerm8 *sub, int nsub, uint8_t *acc,
                     long n);
void RowMinWeighted8(const RowTerm8 *add, int nadd, const RowTerm8 *sub, int nsub, uint8_t *acc,
                     long n);

// acc[i] = max (or min) of acc[i] and src[t][i] + w[t], i < n (n at least
// ROW_STEP); the sums must not leave the int16 range.
void RowMaxTerms16(const int16_t *const *src, const int16_t *w, int nt, int16_t *acc, long n);
void RowMinTerms16(const int16_t *const *src, const int16_t *w, int nt, int16_t *acc, long n);
// dst[d][i] = max (or min) of dst[d][i] and src[t][i] + w[t], for every d <
// nd (nt at least 1); the dst rows share no storage with the src rows.
void RowMaxTerms16Into(const int16_t *const *src, const int16_t *w, int nt, int16_t *const *dst,
                       int nd, long n);
void RowMinTerms16Into(const int16_t *const *src, const int16_t *w, int nt, int16_t *const *dst,
                       int nd, long n);

// ---- Pairs and windows (rows/windows.cpp) ----------------------------------------------
// dst[i] = max (or min) of a[i] and b[i], i < n (any n).
void RowMaxPair8(const uint8_t *a, const uint8_t *b, uint8_t *dst, long n);
void RowMinPair8(const uint8_t *a, const uint8_t *b, uint8_t *dst, long n);
void RowMaxPair16(const int16_t *a, const int16_t *b, int16_t *dst, long n);
void RowMinPair16(const int16_t *a, const int16_t *b, int16_t *dst, long n);

// dst[i] = max (or min) of src[i - L + 1 .. i], i < n, L in 2..DIRECT_LEN
// (src[-L + 1] .. src[-1] must be readable).
void RowMaxWindow8(const uint8_t *src, uint8_t *dst, long n, int L);
void RowMinWindow8(const uint8_t *src, uint8_t *dst, long n, int L);
void RowMaxWindow16(const int16_t *src, int16_t *dst, long n, int L);
void RowMinWindow16(const int16_t *src, int16_t *dst, long n, int L);

// ---- Extended-range rows and pixelwise operators (rows/pixels.cpp) ---------------------
// dst[i] = the value of the planes' bytes, i < n (rows/ext_encoding.h).
void RowExtDecode(const uint8_t *lo, const uint8_t *ba, const uint8_t *hi, int16_t *dst, long n);
// Writes the values a[i], i < n, into the planes (rows/ext_encoding.h); a plane that the
// encoding does not name keeps its byte.
void RowExtEncode(const int16_t *a, uint8_t *lo, uint8_t *ba, uint8_t *hi, long n);

void RowThreshold(const uint8_t *in, uint8_t *out, long n, int thr);  // 255 where in > thr, else 0
void RowComplement(const uint8_t *in, uint8_t *out, long n);          // 255 - in
// factor * (a - b) for the leading pixels of the row as long as whole blocks of
// them have a >= b and a product within 0..255; answers how many pixels it wrote
// (every one of them a success).  The caller goes on from there pixel by pixel.
long RowMagnifiedDifference(const uint8_t *a, const uint8_t *b, uint8_t *out, long n, int factor);

#endif
