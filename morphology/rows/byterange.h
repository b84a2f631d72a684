// rows/byterange.h - the row loops of the byte-range openings, private to morphology/
// (rows/byterange.cpp, built like the loops of rows/kernels.h: AVX2 and baseline,
// RowKernelsBaseline picks the baseline): RowByteRange, the smallest and
// largest base byte of a row and whether its values stay in 0..255,
// RowEncodeBytes, the low and high planes of a row whose values do, and
// RowMaxSub8Into / RowMinAdd8Into, the byte terms of the passes by classes.
#ifndef ZOV_MORPHOLOGY_BYTERANGE_H
#define ZOV_MORPHOLOGY_BYTERANGE_H

#include <cstdint>

// *mn and *mx become the smallest and largest of ba[0 .. n-1] joined with
// their values on entry; answers whether every value of the planes lies in
// 0..255 (no nonzero lo[i] under ba[i] = 0, no nonzero hi[i] under ba[i] = 255).
// lo and hi are read only in blocks whose base bytes hold 0 or 255.
bool RowByteRange(const uint8_t *lo, const uint8_t *ba, const uint8_t *hi, long n, uint8_t *mn,
                  uint8_t *mx);

// lo[i] = 0 where ba[i] = 0 and hi[i] = 0 where ba[i] = 255, i < n; the other
// bytes keep their values, and blocks without 0 or 255 are not written.
void RowEncodeBytes(const uint8_t *ba, uint8_t *lo, uint8_t *hi, long n);

// The best of the byte terms of a row joined into several rows, i < n (n at
// least ROW_STEP): RowMaxSub8Into sets dst[d][i] = max(dst[d][i], max over t
// of (src[t][i] - w[t] cut at 0)), RowMinAdd8Into dst[d][i] = min(dst[d][i],
// min over t of (src[t][i] + w[t] cut at 255)), for d < nd, nt >= 1.  The dst
// rows share no storage with the src rows.
void RowMaxSub8Into(const uint8_t *const *src, const uint8_t *w, int nt, uint8_t *const *dst,
                    int nd, long n);
void RowMinAdd8Into(const uint8_t *const *src, const uint8_t *w, int nt, uint8_t *const *dst,
                    int nd, long n);

#endif
