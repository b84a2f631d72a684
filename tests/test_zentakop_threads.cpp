// test_zentakop_threads.cpp - the operators of morphology.h are functions of
// their arguments: several threads run dilations, erosions, openings and
// closings (8-bit and extended), the pixelwise and the resampling operators at
// once, on pictures, sizes and structuring functions of their own, and every
// result equals the one the same call gives alone.  Run under ThreadSanitizer
// too (a build with -fsanitize=thread), where any state the calls shared would
// show as a race.
#include "morphology_testing.h"
#include "picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Fn = std::vector<int>;

enum Op {
    DIL, ERO, FDIL, FERO, OPEN, CLOSE, FOPEN, FCLOSE, FOPEN8, FCLOSE8,
    MAX, MIN, MFSUB, THR, COMPL, SAMPLE, RECONS, BLOCK, NOPS
};

const char *const kNames[NOPS] = {"dilation_c", "erosion_c",   "f_dilation_c", "f_erosion_c",
                                  "opening_c",  "closing_c",   "f_opening_c",  "f_closing_c",
                                  "f_opening8_c", "f_closing8_c", "maximum",   "minimum",
                                  "mfsubtraction", "threshold", "complement",  "sample",
                                  "recons",     "block"};

// A structuring function of one of four kinds: a flat disk, a spherical cap,
// scattered points of small weights, or scattered points with weights beyond
// the byte range (the extended passes' 32-bit and definition forms).
Fn RandomFunction(std::mt19937 &g)
{
    Fn fs;
    const int kind = (int)(g() % 4), radius = 1 + (int)(g() % 6);
    if (kind < 2) {
        for (int y = -radius; y <= radius; y++)
            for (int x = -radius; x <= radius; x++) {
                int d = x * x + y * y;
                if (d > radius * radius)
                    continue;
                int v = kind == 1 ? (int)std::lround(2.0 * std::sqrt(radius * radius - d)) : 3;
                fs.insert(fs.end(), {x, y, v});
            }
    } else {
        const int n = 1 + (int)(g() % 12);
        for (int i = 0; i < n; i++) {
            int x = (int)(g() % 15) - 7, y = (int)(g() % 11) - 5;
            int v = kind == 2 ? (int)(g() % 40) - 10 : (int)(g() % 4000) - 2000;
            if (kind == 3 && i == 0)
                v = 70000;  // beyond the 16-bit accumulators
            fs.insert(fs.end(), {x, y, v});
        }
    }
    fs.insert(fs.end(), {FNSTR_END, FNSTR_END, FNSTR_END});
    return fs;
}

// A picture of ncols x nrows, random bytes (or all `fill` when fill >= 0).
struct Pic {
    Tpic p;
    Pic(int ncols, int nrows, std::mt19937 &g, int fill = -1)
    {
        InitPic(&p);
        EXPECT_EQ(AllocPic(&p, PIC_GRE, ncols, nrows), PIC_OK);
        for (int r = 0; r < nrows; r++)
            for (int c = 0; c < ncols; c++)
                p.row[r][c] = (uint8_t)(fill >= 0 ? fill : (int)(g() & 255));
    }
    Pic(const Pic &) = delete;
    Pic &operator=(const Pic &) = delete;
    ~Pic() { FreePic(&p); }
};

// One call: its operator, the size it scans, its pictures (three planes each;
// a few columns and rows larger than the size, so that the size given, not the
// pictures', decides what is scanned) and function.  Run answers the result's
// bytes, every plane whole, and the operator's answer.
struct Call {
    Op op;
    Tsize size;  // the reduced size for the resampling operators
    std::vector<std::unique_ptr<Pic>> in, in2, out;
    Fn fs;
    int arg;

    Call(Op o, std::mt19937 &g) : op(o)
    {
        const bool doubling = op == RECONS || op == BLOCK;
        size.ncols = 1 + (int)(g() % (doubling ? 90 : 300));
        size.nrows = 1 + (int)(g() % (doubling ? 60 : 150));
        int ic = size.ncols + (int)(g() % 4), ir = size.nrows + (int)(g() % 4);
        int oc = ic, orow = ir;
        if (op == SAMPLE) {
            ic = 2 * size.ncols + (int)(g() % 3);
            ir = 2 * size.nrows + (int)(g() % 3);
        } else if (doubling) {
            oc = 2 * size.ncols + (int)(g() % 3);
            orow = 2 * size.nrows + (int)(g() % 3);
        }
        const bool ext = op == FDIL || op == FERO || op == FOPEN || op == FCLOSE;
        for (int k = 0; k < 3; k++) {
            // Extended inputs: random low and high planes too; 8-bit ones 0.
            in.emplace_back(new Pic(ic, ir, g, ext || k == XBASE ? -1 : 0));
            in2.emplace_back(new Pic(ic, ir, g));
            out.emplace_back(new Pic(oc, orow, g, 0x5A));
        }
        if (op == MFSUB) {  // b below a mostly, so that some rows succeed
            for (int r = 0; r < ir; r++)
                for (int c = 0; c < ic; c++)
                    in2[XBASE]->p.row[r][c] = (uint8_t)(in[XBASE]->p.row[r][c] / 2 + (g() % 8 == 0));
        }
        fs = RandomFunction(g);
        arg = op == MFSUB ? 1 + (int)(g() % 3) : (int)(g() % 256);
    }

    int Run()
    {
        Tpic x[3] = {in[0]->p, in[1]->p, in[2]->p}, y[3] = {out[0]->p, out[1]->p, out[2]->p};
        Tpic *a = &x[XBASE], *b = &in2[XBASE]->p, *o = &y[XBASE];
        const int *f = fs.data();
        EXPECT_TRUE(PicCovers(a, op == SAMPLE ? Tsize{2 * size.ncols, 2 * size.nrows} : size));
        EXPECT_TRUE(PicCovers(o, op == RECONS || op == BLOCK
                                     ? Tsize{2 * size.ncols, 2 * size.nrows}
                                     : size));
        switch (op) {
        case DIL: return dilation_c(size, a, o, f);
        case ERO: return erosion_c(size, a, o, f);
        case FDIL: return f_dilation_c(size, x, y, f);
        case FERO: return f_erosion_c(size, x, y, f);
        case OPEN: return opening_c(size, a, o, f);
        case CLOSE: return closing_c(size, a, o, f);
        case FOPEN: return f_opening_c(size, x, y, f);
        case FCLOSE: return f_closing_c(size, x, y, f);
        case FOPEN8: return f_opening8_c(size, a, o, f);
        case FCLOSE8: return f_closing8_c(size, a, o, f);
        case MAX: return maximum(size, a, b, o);
        case MIN: return minimum(size, a, b, o);
        case MFSUB: return mfsubtraction(size, a, b, o, arg);
        case THR: return threshold(size, a, o, arg);
        case COMPL: return complement(size, a, o);
        case SAMPLE: return sample(size, a, o);
        case RECONS: return recons(size, a, o);
        case BLOCK: {
            // The whole picture, and its rows one by one as zentak writes them.
            int rc = block(size, a, o);
            std::vector<unsigned char> row((size_t)(2 * size.ncols));
            for (int r = 0; r < 2 * size.nrows; r++) {
                block_row(size, a, r, row.data());
                if (!std::equal(row.begin(), row.end(), o->row[r]))
                    return -100;
                recons_row(size, a, r, row.data());
            }
            return rc;
        }
        default: return -1;
        }
    }

    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> v;
        for (const auto &pl : out)
            for (int r = 0; r < pl->p.nrows; r++)
                v.insert(v.end(), pl->p.row[r], pl->p.row[r] + pl->p.ncols);
        return v;
    }

    void Reset()
    {
        for (const auto &pl : out)
            for (int r = 0; r < pl->p.nrows; r++)
                std::fill(pl->p.row[r], pl->p.row[r] + pl->p.ncols, (uint8_t)0x5A);
    }
};

TEST(Threads, CallsAtOnceGiveTheirSingleThreadResults)
{
    // Half of the plain passes read ahead (the hints and streamed stores),
    // half not.
    PlainReadAheadFrom(150 * 75);
    std::mt19937 g(20270104);
    std::vector<std::unique_ptr<Call>> calls;
    for (int round = 0; round < 4; round++)
        for (int op = 0; op < NOPS; op++)
            calls.emplace_back(new Call((Op)op, g));
    // Each call alone first.
    std::vector<std::vector<uint8_t>> want;
    std::vector<int> want_rc;
    for (auto &c : calls) {
        want_rc.push_back(c->Run());
        want.push_back(c->Bytes());
        c->Reset();
    }
    // Then all at once: thread t runs the calls t, t + T, ..., twice over, so
    // that different operators overlap in every pass.
    const int T = 6, passes = 3;
    std::vector<std::vector<std::string>> faults(T);
    std::vector<std::thread> pool;
    for (int t = 0; t < T; t++)
        pool.emplace_back([&, t] {
            for (int k = 0; k < passes; k++)
                for (size_t i = (size_t)t; i < calls.size(); i += T) {
                    Call &c = *calls[i];
                    c.Reset();
                    int rc = c.Run();
                    if (rc != want_rc[i] || c.Bytes() != want[i])
                        faults[(size_t)t].push_back(std::string(kNames[c.op]) + " at " +
                                                    std::to_string(c.size.ncols) + " x " +
                                                    std::to_string(c.size.nrows));
                }
        });
    for (auto &th : pool)
        th.join();
    PlainReadAheadFrom(PREFETCH_PIXELS);
    for (int t = 0; t < T; t++)
        for (const std::string &f : faults[(size_t)t])
            ADD_FAILURE() << "thread " << t << ": " << f << " differs from its single-thread result";
    for (size_t i = 0; i < calls.size(); i++)
        EXPECT_GE(want_rc[i], 0) << kNames[calls[i]->op];
}

}  // namespace
