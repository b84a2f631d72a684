// ops_bench.cpp - the toolkit's operators timed in-process with Google Benchmark
// on the workload files that bench.py makes in its work directory: dilation and
// erosion (and dilation over a sweep of radii and sizes), opening and closing,
// reconstruction (recgray, fennick), segmentation with its list written,
// evaluation, and TIFF reading and writing (the samplers: ops_bench_samplers.cpp).
// Only the operator call is timed (manual time): reading the inputs and restoring
// a picture that an operator changes in place are not.
// Usage: ops_bench --work=DIR [Google Benchmark flags]
#include "ops_bench.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "eval.h"
#include "fennick.h"
#include "io_tif.h"
#include "recgray.h"
#include "segm.h"
#include "morphology.h"

std::string WorkDir = ".";

std::string WorkPath(const char *name)
{
    return WorkDir + "/" + name;
}

bool LoadGray(benchmark::State &state, Tpic *pic, const char *name)
{
    InitPic(pic);
    std::string path = WorkPath(name);
    if (ReadTiffShort(pic, path.c_str()) != 0 || pic->type != PIC_GRE) {
        state.SkipWithError(("cannot read the gray picture " + path).c_str());
        return false;
    }
    return true;
}

// Reads a structuring-function text file (lines "x y v", blank lines allowed)
// into a triple list closed by the terminator; empty when it cannot be read.
static std::vector<int> LoadFnstr(const char *name)
{
    std::vector<int> fs;
    std::string path = WorkPath(name);
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return fs;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        int x, y, v;
        if (sscanf(line, "%d %d %d", &x, &y, &v) == 3) {
            fs.push_back(x);
            fs.push_back(y);
            fs.push_back(v);
        }
    }
    fclose(f);
    fs.push_back(FNSTR_END);
    fs.push_back(FNSTR_END);
    fs.push_back(FNSTR_END);
    return fs;
}

// Copies the pixels of one gray picture into another of the same size.
static void CopyPixels(const Tpic *from, Tpic *to)
{
    for (int r = 0; r < from->nrows; r++)
        memcpy(to->row[r], from->row[r], (size_t)from->ncols);
}

double Seconds(std::chrono::steady_clock::time_point t0, std::chrono::steady_clock::time_point t1)
{
    return std::chrono::duration<double>(t1 - t0).count();
}

// ---- Dilation, erosion, opening, closing ----------------------------------------------
// kind: 'D' dilation_c, 'E' erosion_c (plain family), 'O' f_opening_c,
// 'C' f_closing_c (extended range, input low and high planes 0), 'o'
// f_opening8_c, 'c' f_closing8_c (the same from and to 8-bit planes, as zentak
// runs them).
static void BM_Morph(benchmark::State &state, char kind, const char *picname, const char *fsname)
{
    Tpic in[3], out[3];
    for (int k = 0; k < 3; k++) {
        InitPic(&in[k]);
        InitPic(&out[k]);
    }
    if (!LoadGray(state, &in[XBASE], picname))
        return;
    std::vector<int> fs = LoadFnstr(fsname);
    if (fs.size() <= 3) {
        state.SkipWithError(("no structuring function in " + WorkPath(fsname)).c_str());
        return;
    }
    int nc = in[XBASE].ncols, nr = in[XBASE].nrows;
    const Tsize size{nc, nr};
    bool extended = kind == 'O' || kind == 'C';
    for (int k = 0; k < 3; k++) {
        if ((extended || k == XBASE) && AllocPic(&out[k], PIC_GRE, nc, nr) != 0) {
            state.SkipWithError("out of memory");
            return;
        }
    }
    if (extended) {
        AllocPic(&in[XLOW], PIC_GRE, nc, nr);
        AllocPic(&in[XHIGH], PIC_GRE, nc, nr);
        for (int r = 0; r < nr; r++) {
            memset(in[XLOW].row[r], 0, (size_t)nc);
            memset(in[XHIGH].row[r], 0, (size_t)nc);
        }
    }
    // One call before timing, as the peers get one: the output's pages are
    // touched and the caches warm.
    const int *f = fs.data();
    if (kind == 'D')
        dilation_c(size, &in[XBASE], &out[XBASE], f);
    else if (kind == 'E')
        erosion_c(size, &in[XBASE], &out[XBASE], f);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int rc = 0;
        switch (kind) {
        case 'D': rc = dilation_c(size, &in[XBASE], &out[XBASE], fs.data()); break;
        case 'E': rc = erosion_c(size, &in[XBASE], &out[XBASE], fs.data()); break;
        case 'O': rc = f_opening_c(size, in, out, fs.data()); break;
        case 'C': rc = f_closing_c(size, in, out, fs.data()); break;
        case 'o': rc = f_opening8_c(size, &in[XBASE], &out[XBASE], fs.data()); break;
        case 'c': rc = f_closing8_c(size, &in[XBASE], &out[XBASE], fs.data()); break;
        }
        auto t1 = std::chrono::steady_clock::now();
        if (rc != 0) {
            state.SkipWithError("the operator failed");
            break;
        }
        benchmark::DoNotOptimize(out[XBASE].row[0][0]);
        state.SetIterationTime(Seconds(t0, t1));
    }
    state.counters["pixels"] = (double)nc * nr;
    state.counters["points"] = (double)(fs.size() / 3 - 1);
    for (int k = 0; k < 3; k++) {
        FreePic(&in[k]);
        FreePic(&out[k]);
    }
}

// ---- The radius sweep of dilation ------------------------------------------------------------
// dilation_c by a spherical cap round(2 sqrt(r^2 - x^2 - y^2)) or a flat disk
// (value 0) over the disk of radius r, built here, on the natural pictures of
// three sizes: the cost per pixel at one radius should not depend on the size.
static std::vector<int> SweepFunction(bool cap, int radius)
{
    std::vector<int> fs;
    for (int y = -radius; y <= radius; y++)
        for (int x = -radius; x <= radius; x++) {
            int d = x * x + y * y;
            if (d > radius * radius)
                continue;
            fs.push_back(x);
            fs.push_back(y);
            fs.push_back(cap ? (int)std::lround(2.0 * std::sqrt((double)(radius * radius - d)))
                             : 0);
        }
    fs.insert(fs.end(), {FNSTR_END, FNSTR_END, FNSTR_END});
    return fs;
}

static void BM_Sweep(benchmark::State &state, bool cap, int radius, const char *picname)
{
    Tpic in, out;
    InitPic(&out);
    if (!LoadGray(state, &in, picname))
        return;
    std::vector<int> fs = SweepFunction(cap, radius);
    const Tsize size{in.ncols, in.nrows};
    if (AllocPic(&out, PIC_GRE, in.ncols, in.nrows) != 0) {
        state.SkipWithError("out of memory");
        FreePic(&in);
        return;
    }
    dilation_c(size, &in, &out, fs.data());
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        dilation_c(size, &in, &out, fs.data());
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(out.row[0][0]);
        state.SetIterationTime(Seconds(t0, t1));
    }
    double pixels = (double)in.ncols * in.nrows;
    state.counters["pixels"] = pixels;
    state.counters["ns_per_pixel"] = benchmark::Counter(
        pixels * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    FreePic(&in);
    FreePic(&out);
}

#define ZOV_SWEEP(kind, cap, r)                                                                    \
    ZOV_OP(BM_Sweep, SWEEP_##kind##r##_1024, cap, r, "nat1024.tif");                               \
    ZOV_OP(BM_Sweep, SWEEP_##kind##r##_2048, cap, r, "nat2048.tif");                               \
    ZOV_OP(BM_Sweep, SWEEP_##kind##r##_4096, cap, r, "nat4096.tif")
ZOV_SWEEP(cap, true, 2);
ZOV_SWEEP(cap, true, 5);
ZOV_SWEEP(cap, true, 10);
ZOV_SWEEP(cap, true, 20);
ZOV_SWEEP(cap, true, 40);
ZOV_SWEEP(disk, false, 2);
ZOV_SWEEP(disk, false, 5);
ZOV_SWEEP(disk, false, 10);
ZOV_SWEEP(disk, false, 20);
ZOV_SWEEP(disk, false, 40);

// ---- Reconstruction -------------------------------------------------------------------
// kind: 'R' recgray, 'F' fennick (the program's reconstruction).  The marker is
// restored before every call, untimed.
static void BM_Rec(benchmark::State &state, char kind, const char *maskname, const char *markername)
{
    Tpic mask, marker0, marker;
    InitPic(&marker);
    if (!LoadGray(state, &mask, maskname))
        return;
    if (!LoadGray(state, &marker0, markername)) {
        FreePic(&mask);
        return;
    }
    const Tsize size = {mask.ncols, mask.nrows};
    AllocPic(&marker, PIC_GRE, marker0.ncols, marker0.nrows);
    for (auto _ : state) {
        CopyPixels(&marker0, &marker);
        auto t0 = std::chrono::steady_clock::now();
        int rc = kind == 'R' ? recgray(size, &mask, &marker) : fennick(size, &mask, &marker);
        auto t1 = std::chrono::steady_clock::now();
        if (rc != 0) {
            state.SkipWithError("the reconstruction failed");
            break;
        }
        state.SetIterationTime(Seconds(t0, t1));
    }
    state.counters["pixels"] = (double)mask.ncols * mask.nrows;
    FreePic(&mask);
    FreePic(&marker0);
    FreePic(&marker);
}

// ---- Segmentation, its list written ---------------------------------------------------------
static void BM_Segm(benchmark::State &state, const char *defectname, const char *measurename)
{
    Tpic defect0, measure, defect;
    InitPic(&defect);
    if (!LoadGray(state, &defect0, defectname))
        return;
    if (!LoadGray(state, &measure, measurename)) {
        FreePic(&defect0);
        return;
    }
    const Tsize size = {defect0.ncols, defect0.nrows};
    AllocPic(&defect, PIC_GRE, defect0.ncols, defect0.nrows);
    std::string list = WorkPath("ops_segm.lst");
    for (auto _ : state) {
        CopyPixels(&defect0, &defect);
        auto t0 = std::chrono::steady_clock::now();
        int rc = segm(size, &defect, &measure, list.c_str());
        auto t1 = std::chrono::steady_clock::now();
        if (rc != 0) {
            state.SkipWithError("the segmentation failed");
            break;
        }
        state.SetIterationTime(Seconds(t0, t1));
    }
    state.counters["pixels"] = (double)defect0.ncols * defect0.nrows;
    FreePic(&defect0);
    FreePic(&measure);
    FreePic(&defect);
}

// ---- Evaluation (its trace goes to standard output) -------------------------------------------
static void BM_Eval(benchmark::State &state, const char *first, const char *second)
{
    std::string a = WorkPath(first), b = WorkPath(second), v = WorkPath("ops_eval.val");
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int rc = eval(a.c_str(), b.c_str(), v.c_str());
        fflush(stdout);
        auto t1 = std::chrono::steady_clock::now();
        if (rc != 0) {
            state.SkipWithError("the evaluation failed");
            break;
        }
        state.SetIterationTime(Seconds(t0, t1));
    }
    remove(v.c_str());
}

// ---- TIFF reading and writing (the I/O of every request) ---------------------------------------
static void BM_ReadTiff(benchmark::State &state, const char *name)
{
    std::string path = WorkPath(name);
    Tpic pic;
    InitPic(&pic);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int rc = ReadTiffShort(&pic, path.c_str());
        auto t1 = std::chrono::steady_clock::now();
        if (rc != 0) {
            state.SkipWithError(("cannot read " + path).c_str());
            break;
        }
        state.SetIterationTime(Seconds(t0, t1));
    }
    FreePic(&pic);
}

// Writes the picture as every request writes its output: whole, LZW, black is zero.
static void BM_WriteTiff(benchmark::State &state, const char *name)
{
    Tpic pic;
    if (!LoadGray(state, &pic, name))
        return;
    std::string path = WorkPath("ops_write.tif");
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int rc = WriteTiff(path.c_str(), &pic, nullptr, 1, 2, nullptr);
        auto t1 = std::chrono::steady_clock::now();
        if (rc != 0) {
            state.SkipWithError(("cannot write " + path).c_str());
            break;
        }
        state.SetIterationTime(Seconds(t0, t1));
    }
    remove(path.c_str());
    FreePic(&pic);
}

ZOV_OP(BM_Morph, DIL_5x5nf_4096, 'D', "nat4096.tif", "se5nf.txt");
ZOV_OP(BM_Morph, DIL_5x5nf_2048, 'D', "nat2048.tif", "se5nf.txt");  // beside the Python call
ZOV_OP(BM_Morph, ERO_5x5nf_4096, 'E', "nat4096.tif", "se5nf.txt");
ZOV_OP(BM_Morph, DIL_3x3flat_4096, 'D', "nat4096.tif", "se3flat.txt");
ZOV_OP(BM_Morph, ERO_3x3flat_4096, 'E', "nat4096.tif", "se3flat.txt");
ZOV_OP(BM_Morph, DIL_disk61flat_1024, 'D', "nat1024.tif", "disk61.s");
ZOV_OP(BM_Morph, ERO_disk61flat_1024, 'E', "nat1024.tif", "disk61.s");
ZOV_OP(BM_Morph, OPEN_3x3flat_4096, 'O', "nat4096.tif", "se3flat.txt");
ZOV_OP(BM_Morph, CLOSE_3x3flat_4096, 'C', "nat4096.tif", "se3flat.txt");
ZOV_OP(BM_Morph, OPEN_disk21nf_2048, 'O', "nat2048.tif", "disk21nf.txt");
ZOV_OP(BM_Morph, CLOSE_disk21nf_2048, 'C', "nat2048.tif", "disk21nf.txt");
ZOV_OP(BM_Morph, OPEN_disk61flat_1024, 'O', "nat1024.tif", "disk61.s");
ZOV_OP(BM_Morph, CLOSE_disk61flat_1024, 'C', "nat1024.tif", "disk61.s");
ZOV_OP(BM_Morph, OPEN8_3x3flat_4096, 'o', "nat4096.tif", "se3flat.txt");
ZOV_OP(BM_Morph, CLOSE8_3x3flat_4096, 'c', "nat4096.tif", "se3flat.txt");
ZOV_OP(BM_Morph, OPEN8_disk61flat_1024, 'o', "nat1024.tif", "disk61.s");
ZOV_OP(BM_Morph, CLOSE8_disk61flat_1024, 'c', "nat1024.tif", "disk61.s");
ZOV_OP(BM_Morph, OPEN8_disk21nf_2048, 'o', "nat2048.tif", "disk21nf.txt");
ZOV_OP(BM_Morph, CLOSE8_disk21nf_2048, 'c', "nat2048.tif", "disk21nf.txt");
ZOV_OP(BM_Rec, RECGRAY_hdome_2048, 'R', "nat2048.tif", "hdome_marker.tif");
ZOV_OP(BM_Rec, FENNICK_hdome_2048, 'F', "nat2048.tif", "hdome_marker.tif");
ZOV_OP(BM_Rec, RECGRAY_spiral_2048, 'R', "spiral_mask.tif", "spiral_marker.tif");
ZOV_OP(BM_Rec, FENNICK_spiral_2048, 'F', "spiral_mask.tif", "spiral_marker.tif");
ZOV_OP(BM_Segm, SEGM_blobs_2048, "blobs2048.tif", "nat2048.tif");
ZOV_OP(BM_Eval, EVAL_1M, "list1.lst", "list2.lst");
ZOV_OP(BM_ReadTiff, READ_4096, "nat4096.tif");
ZOV_OP(BM_WriteTiff, WRITE_4096, "nat4096.tif");

int main(int argc, char **argv)
{
    // Takes --work=DIR out of the arguments before Google Benchmark reads them.
    int n = 1;
    for (int k = 1; k < argc; k++) {
        if (strncmp(argv[k], "--work=", 7) == 0)
            WorkDir = argv[k] + 7;
        else
            argv[n++] = argv[k];
    }
    argc = n;
    // The radius sweep: dilation and erosion by the spherical caps capR.txt and
    // the flat disks flatR.txt (bench/workloads.py) on the three picture sizes,
    // BM_Sweep/DIL_cap20_2048 and so on.
    static std::vector<std::string> names;  // the benchmarks keep pointers into them
    static const int radii[] = {2, 5, 10, 20, 40}, sizes[] = {1024, 2048, 4096};
    names.reserve(2 * 2 * 5 * 3 * 3);
    for (const char *shape : {"cap", "flat"})
        for (int r : radii)
            for (int size : sizes)
                for (char kind : {'D', 'E'}) {
                    std::string key = std::string(kind == 'D' ? "DIL_" : "ERO_") + shape +
                                      std::to_string(r) + "_" + std::to_string(size);
                    names.push_back("nat" + std::to_string(size) + ".tif");
                    const char *pic = names.back().c_str();
                    names.push_back(shape + std::to_string(r) + ".txt");
                    const char *fn = names.back().c_str();
                    names.push_back("BM_Sweep/" + key);
                    benchmark::RegisterBenchmark(names.back().c_str(), BM_Morph, kind, pic, fn)
                        ->UseManualTime()
                        ->Unit(benchmark::kMillisecond);
                }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
