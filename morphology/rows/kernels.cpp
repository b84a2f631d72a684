// rows/kernels.cpp - the choice between the two builds of the row loops
// (rows/kernels.h, rows/lanes.h): RowWide, which the entry points of rows/terms.cpp,
// rows/windows.cpp and rows/pixels.cpp ask, and RowKernelsBaseline for the tests.
// The wide build runs where it was compiled for AVX2 (x86-64) and the processor
// (and its system) runs AVX2; elsewhere the baseline build always runs.
#include "rows/kernels.h"
#include "rows/lanes.h"

#include <atomic>

// True while the tests ask for the baseline builds.  Atomic, so that a test may
// switch it while loops run in other threads; either build gives the same bytes.
static std::atomic<bool> baseline_only{false};

void RowKernelsBaseline(bool on)
{
    baseline_only.store(on, std::memory_order_relaxed);
}

bool RowWide()
{
#if ROW_WIDE_BUILD
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && !baseline_only.load(std::memory_order_relaxed);
#else
    return false;
#endif
}
