// rowkernels.h - the vectorised row loops of zentak's operators (rowkernels.cpp):
// the running maximum or minimum of a row over a list of shifted source rows
// (with or without additive weights), the pairwise step of a window maximum, the
// decoding and encoding of extended-range rows, and the pixelwise operators.
//
// Every loop exists as an AVX2 build and a baseline x86-64 build of one source;
// the processor decides which one runs.  Integer arithmetic only, so both
// builds give the same bytes.  The library's callers are zentakop.cpp alone.
#ifndef ZOV_ROWKERNELS_H
#define ZOV_ROWKERNELS_H

#include <cstdint>

// The term loops take rows of at least this many elements.
enum { ROW_STEP = 128 };

// For tests: true runs the baseline builds even where AVX2 is present; false
// (the start) takes the build that the processor runs best.
void RowKernelsBaseline(bool on);

// ---- Morphology ------------------------------------------------------------------
// acc[i] = max (or min) of acc[i] and src[t][i] over the terms t, i < n (n at
// least ROW_STEP); with init, of the terms alone (nt >= 1, acc only
// written); with fin, the result is that value + w brought into 0..255 (w in
// -255..255).
void RowTerms8(bool max, uint8_t *acc, long n, const uint8_t *const *src, int nt, bool init, bool fin, int w);

// A term of the plain family: the candidate of source byte s is s + w cut to
// 255 when add (lim = 255 - w), or s - w raised to 0 (lim = w), w in 0..255.
struct RowTerm8 {
    const uint8_t *src;
    uint8_t lim;
    uint8_t w;
};
// acc[i] = max (or min) of acc[i] and the candidates of the terms, i < n (n at
// least ROW_STEP); add[] are the adding terms, sub[] the subtracting ones.
void RowWeighted8(bool max, uint8_t *acc, long n, const RowTerm8 *add, int nadd, const RowTerm8 *sub, int nsub);

// acc[i] = max (or min) of acc[i] and src[t][i] + w[t], i < n (n at least
// ROW_STEP); the sums must not leave the int16 range.
void RowTerms16(bool max, int16_t *acc, long n, const int16_t *const *src, const int16_t *w, int nt);

// dst[i] = max (or min) of a[i] and b[i], i < n (any n).
void RowPair8(bool max, uint8_t *dst, const uint8_t *a, const uint8_t *b, long n);
void RowPair16(bool max, int16_t *dst, const int16_t *a, const int16_t *b, long n);

// dst[i] = max (or min) of src[i - L + 1 .. i], i < n, L in 2..4 (src[-L + 1]
// .. src[-1] must be readable).
void RowWindow8(bool max, uint8_t *dst, const uint8_t *src, int L, long n);
void RowWindow16(bool max, int16_t *dst, const int16_t *src, int L, long n);

// Extended-range rows, i < n: dst[i] = the value of the planes' bytes (-low
// under base 0, 255 + high under base 255, else base).
void RowDecode(int16_t *dst, const uint8_t *lo, const uint8_t *ba, const uint8_t *hi, long n);
// Writes the values a[i] into the planes: a <= 0: base 0, low (-a) mod 256;
// a >= 255: base 255, high (a - 255) mod 256; otherwise base a.  A plane that
// the encoding does not name keeps its byte.
void RowEncode(uint8_t *lo, uint8_t *ba, uint8_t *hi, const int16_t *a, long n);

// ---- Pixelwise operators, i < n ------------------------------------------------------
void RowMaximum(uint8_t *out, const uint8_t *a, const uint8_t *b, long n);
void RowMinimum(uint8_t *out, const uint8_t *a, const uint8_t *b, long n);
void RowThreshold(uint8_t *out, const uint8_t *in, long n, int thr);  // 255 where in > thr
void RowComplement(uint8_t *out, const uint8_t *in, long n);          // 255 - in
// factor * (a - b) for the leading pixels of the row as long as whole blocks of
// them have a >= b and a product within 0..255; answers how many pixels it wrote
// (every one of them a success).  The caller goes on from there pixel by pixel.
long RowMagnifiedDifference(uint8_t *out, const uint8_t *a, const uint8_t *b, long n, int factor);

#endif
