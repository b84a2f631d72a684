// rowkernels.cpp - the choice between the two builds of zentak's row loops
// (rowkernels.h, rowlanes.h): RowWide, which the entry points of rowterms.cpp,
// rowwindows.cpp and rowpixels.cpp ask, and RowKernelsBaseline for the tests.
// The wide build runs where it was compiled for AVX2 (x86-64) and the processor
// (and its system) runs AVX2; elsewhere the baseline build always runs.
#include "rowkernels.h"
#include "rowlanes.h"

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
