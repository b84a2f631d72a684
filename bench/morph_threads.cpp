// morph_threads.cpp - the morphology operators on one thread and on several,
// timed in-process on a noise picture made here (best of three runs each), and
// the memory that the band form (PrepareMorphBands) holds per worker.
// Usage: morph_threads_bench [SIZE [THREADS [ROW]]]  (defaults 16384 and 8; ROW:
// only the rows whose name holds it, and no memory figures)
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "morphology.h"

// Keeps the smallest of the three wall-clock times, in seconds, so a run slowed by first-touch
// page faults or by other load does not count unless all three are slow.
static double Best(const std::function<void()> &f)
{
    double best = 1e30;
    for (int k = 0; k < 3; k++) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// Builds the list of x, y, value triples over the square of side 2 * radius + 1. With cap false
// every offset stays, with value 0; with cap true offsets outside the disk are dropped and the
// rest get the rounded sphere height.
static std::vector<int> Square(int radius, bool cap)
{
    std::vector<int> fs;
    for (int y = -radius; y <= radius; y++)
        for (int x = -radius; x <= radius; x++) {
            // At radius 10 the centre gives d = 100 and height 10, (6, 8) gives d = 0 and height
            // 0, and (10, 1) gives d = -1 and is left out of a cap.
            int d = radius * radius - x * x - y * y;
            if (!cap || d >= 0)
                fs.insert(fs.end(), {x, y, cap ? (int)std::lround(std::sqrt((double)d)) : 0});
        }
    fs.insert(fs.end(), {FNSTR_END, FNSTR_END, FNSTR_END});
    return fs;
}

int main(int argc, char **argv)
{
    const int N = argc > 1 ? atoi(argv[1]) : 16384, T = argc > 2 ? atoi(argv[2]) : 8;
    Tpic in, out;
    InitPic(&in);
    InitPic(&out);
    if (AllocPic(&in, PIC_GRE, N, N) != PIC_OK || AllocPic(&out, PIC_GRE, N, N) != PIC_OK)
        return 1;
    uint32_t v = 1;
    for (int64_t i = 0; i < in.size; i++) {
        // A linear congruential step modulo 2^32 from a fixed seed, so every run times the same
        // picture. The top byte is used because the low bits of such a generator repeat after
        // short periods.
        v = v * 1664525u + 1013904223u;
        in.row[0][i] = (uint8_t)(v >> 24);
    }
    const Tsize size{N, N};
    const std::vector<int> flat3 = Square(1, false), cap21 = Square(10, true),
                           cap41 = Square(20, true);
    struct Row {
        const char *name;
        std::function<int(const Tthreads &)> run;
    } rows[] = {
        {"dilation flat 3x3",
         [&](const Tthreads &th) { return dilation_c(size, &in, &out, flat3.data(), th); }},
        {"dilation 21x21 cap",
         [&](const Tthreads &th) { return dilation_c(size, &in, &out, cap21.data(), th); }},
        {"f_opening8_c 21x21 cap",
         [&](const Tthreads &th) { return f_opening8_c(size, &in, &out, cap21.data(), th); }},
        {"maximum", [&](const Tthreads &th) { return maximum(size, &in, &in, &out, th); }},
        {"threshold", [&](const Tthreads &th) { return threshold(size, &in, &out, 128, th); }},
    };
    const char *only = argc > 3 ? argv[3] : nullptr;
    for (const Row &r : rows) {
        // A plain, case-sensitive substring match: "21x21" selects both the dilation and the
        // opening row.
        if (only && !strstr(r.name, only))
            continue;
        Tthreads one, many;
        many.count = T;
        double t1 = Best([&] { r.run(one); }), tn = Best([&] { r.run(many); });
        printf("%-24s 1 thread %8.1f ms   %d threads %8.1f ms   %.2fx\n", r.name, 1e3 * t1, T,
               1e3 * tn, t1 / tn);
    }
    if (only)
        return 0;
    const MorphOp ops[] = {MORPH_DILATION, MORPH_OPENING8};
    const char *names[] = {"dilation", "f_opening8_c"};
    for (int k = 0; k < 2; k++)
        for (const std::vector<int> *fs : {&flat3, &cap21, &cap41}) {
            // glibc counts large blocks obtained by mmap in hblkhd, not in uordblks, so the sum is
            // needed to see big buffers.
            size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
            Tmorphbands *b = PrepareMorphBands(ops[k], size, &in, fs->data(), T, 64);
            size_t after = mallinfo2().uordblks + mallinfo2().hblkhd;
            // For example, 25.6 MiB held at N = 16384 (2^28 pixels) prints 0.100 bytes per pixel,
            // and 3.20 MiB per worker with 8 workers. N * N is formed in double because an int
            // product overflows from N = 46341.
            printf("bands of 64 rows, %s %s: %d workers hold %.2f MiB (%.3f bytes per pixel), %.2f "
                   "MiB per worker\n",
                   names[k],
                   fs == &flat3   ? "flat 3x3"
                   : fs == &cap21 ? "21x21 cap"
                                  : "41x41 cap",
                   T, (after - before) / 1048576.0, (double)(after - before) / ((double)N * N),
                   (after - before) / 1048576.0 / T);
            // Freed before the next pass takes its own starting figure, so each line counts one
            // band set.
            FreeMorphBands(b);
        }
    FreePic(&in);
    FreePic(&out);
    return 0;
}
