// test_fennick.cpp - the reconstruction by repeated sweeps (recgray_plain,
// the definition, with its iteration counts), the program's fast form fennick
// and recgray against each other and against the reference on random pictures.
#include <gtest/gtest.h>

#include "fennick.h"
#include "recgray.h"
#include "recgray_cases.h"

// Which reconstruction to run on copies of a pair at its own size.
enum Method { SWEEPS, FAST, RECGRAY };

static int Reconstruct(Method method, const Gray &mask, const Gray &marker, Gray *out,
                       int *iterations = nullptr)
{
    Tpic m, j;
    EXPECT_TRUE(ToPics(mask, marker, &m, &j));
    const Tsize size = {mask.cols, mask.rows};
    int rc = method == SWEEPS ? recgray_plain(size, &m, &j, iterations)
             : method == FAST ? fennick(size, &m, &j)
                              : recgray(size, &m, &j);
    *out = FromPic(&j);
    EXPECT_EQ(FromPic(&m).px, mask.px) << "the mask was written";
    FreePic(&m);
    FreePic(&j);
    return rc;
}

// ---- The repeated sweeps -------------------------------------------------------

struct Swept {
    const char *name;
    int cols, rows;
    std::vector<uint8_t> mask, marker, expected;
    int iterations;  // worked out by following the sweeps by hand
};

static const Swept kSwept[] = {
    {"raised beside a neighbour at its mask",
     3,
     2,
     {9, 9, 8, 9, 0, 5},
     {3, 0, 0, 6, 0, 5},
     {6, 6, 6, 6, 0, 5},
     3},
    {"raised around a corner", 3, 2, {3, 7, 8, 9, 5, 8}, {0, 1, 0, 6, 4, 0}, {3, 6, 6, 6, 5, 6}, 3},
    {"marker equal to the mask",
     3,
     3,
     {5, 0, 9, 1, 1, 1, 255, 0, 3},
     {5, 0, 9, 1, 1, 1, 255, 0, 3},
     {5, 0, 9, 1, 1, 1, 255, 0, 3},
     1},
    {"marker 0", 3, 1, {9, 8, 7}, {0, 0, 0}, {0, 0, 0}, 1},
    {"marker above its mask cut down", 2, 2, {4, 9, 2, 9}, {200, 0, 0, 0}, {4, 4, 2, 4}, 2},
    {"1 x 1 marker below the mask", 1, 1, {7}, {3}, {3}, 1},
    {"1 x 1 marker above the mask", 1, 1, {7}, {9}, {7}, 2},
    // A serpentine from the bottom left: the first iteration carries the 6 up
    // column 0 (backward sweep) to (0, 1); the second down column 2 and along
    // the bottom (forward) and up column 4 (backward); the third changes nothing.
    {"serpentine against the sweeps",
     5,
     3,
     {9, 9, 9, 0, 9, 9, 0, 9, 0, 9, 9, 0, 9, 9, 9},
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0},
     {6, 6, 6, 0, 6, 6, 0, 6, 0, 6, 6, 0, 6, 6, 6},
     3},
};

TEST(FennickSweeps, WorkedCasesAndIterations)
{
    for (const Swept &w : kSwept) {
        Gray mask = MakeGray(w.cols, w.rows, w.mask), marker = MakeGray(w.cols, w.rows, w.marker);
        for (Method method : {SWEEPS, FAST}) {
            Gray out;
            int iterations = -1;
            EXPECT_EQ(Reconstruct(method, mask, marker, &out, &iterations), 0) << w.name;
            EXPECT_EQ(out.px, w.expected)
                << w.name << (method == SWEEPS ? " (sweeps)\n" : " (fast)\n") << Show(out);
            if (method == SWEEPS) {
                EXPECT_EQ(iterations, w.iterations) << w.name;
            }
        }
    }
}

// Pictures larger than the size given: only that size takes part.
TEST(FennickSweeps, CurrentSizeSmallerThanThePictures)
{
    std::mt19937 rng(12);
    for (int trial = 0; trial < 20; trial++) {
        int uc = 2 * Uniform(rng, 0, 4) + 1, ur = 2 * Uniform(rng, 0, 4) + 1;
        Gray mask = RandomGray(rng, uc + Uniform(rng, 1, 3), ur + Uniform(rng, 1, 3));
        Gray marker = RandomGray(rng, mask.cols, mask.rows);
        Gray want = ReferenceReconstruction(Corner(mask, uc, ur), Corner(marker, uc, ur));
        Tpic m, j;
        ASSERT_TRUE(ToPics(mask, marker, &m, &j));
        ASSERT_EQ(recgray_plain(Tsize{uc, ur}, &m, &j, nullptr), 0);
        Gray out = FromPic(&j);
        for (int r = 0; r < mask.rows; r++)
            for (int c = 0; c < mask.cols; c++)
                ASSERT_EQ(out.at(r, c), (r < ur && c < uc) ? want.at(r, c) : marker.at(r, c))
                    << "pixel " << r << "," << c;
        FreePic(&m);
        FreePic(&j);
    }
}

TEST(FennickSweeps, RefusesPicturesItCannotAddress)
{
    Tpic m, j;
    InitPic(&m);
    InitPic(&j);
    ASSERT_TRUE(ToPic(Filled(3, 3, 9), &m));
    ASSERT_TRUE(ToPic(Filled(3, 2, 1), &j));
    EXPECT_EQ(recgray_plain(Tsize{3, 3}, &m, &j, nullptr), PIC_BADARG) << "marker smaller";
    EXPECT_EQ(fennick(Tsize{3, 3}, &m, &j), PIC_BADARG) << "marker smaller";
    EXPECT_EQ(FromPic(&j).px, Filled(3, 2, 1).px);
    FreePic(&m);
    FreePic(&j);
}

// ---- All the reconstructions agree ------------------------------------------------

TEST(Fennick, RandomPicturesAllMethodsAgreeWithTheDefinition)
{
    for (unsigned seed : {21u, 22u}) {
        for (const RecCase &rc : RandomCases(seed, 120)) {
            Gray want = ReferenceReconstruction(rc.mask, rc.marker);
            Gray sweeps, fast, queue;
            ASSERT_EQ(Reconstruct(SWEEPS, rc.mask, rc.marker, &sweeps), 0);
            ASSERT_EQ(Reconstruct(FAST, rc.mask, rc.marker, &fast), 0);
            ASSERT_EQ(Reconstruct(RECGRAY, rc.mask, rc.marker, &queue), 0);
            ASSERT_EQ(sweeps.px, want.px) << rc.name << " (seed " << seed << ")\nmask\n"
                                          << Show(rc.mask) << "marker\n"
                                          << Show(rc.marker);
            ASSERT_EQ(fast.px, sweeps.px) << rc.name << " (seed " << seed << ")";
            ASSERT_EQ(queue.px, sweeps.px) << rc.name << " (seed " << seed << ")";
        }
    }
}

// Larger pictures and single rows and columns: the sweeps' 16-column blocks,
// their tails and the queue's growth, against the plain sweeps.
TEST(Fennick, LargerAndThinPicturesAgreeWithTheSweeps)
{
    std::mt19937 rng(41);
    static const int sizes[][2] = {{1, 300}, {300, 1}, {17, 200}, {257, 40}, {130, 91}, {401, 301}};
    for (const auto &sz : sizes) {
        int cols = sz[0], rows = sz[1];
        struct {
            const char *name;
            Gray mask, marker;
        } cases[3];
        cases[0] = {"spiral", Spiral(rng, cols, rows, 200, 255), Filled(cols, rows, 0)};
        cases[0].marker.at(0, 0) = 255;
        Gray plateaus = Plateaus(rng, cols, rows, 3);
        cases[1] = {"plateaus h-dome", plateaus, Lowered(plateaus, 40)};
        cases[2] = {"random seeds", RandomGray(rng, cols, rows), Seeds(rng, cols, rows, 3)};
        for (const auto &c : cases) {
            Gray sweeps, fast, queue;
            ASSERT_EQ(Reconstruct(SWEEPS, c.mask, c.marker, &sweeps), 0);
            ASSERT_EQ(Reconstruct(FAST, c.mask, c.marker, &fast), 0);
            ASSERT_EQ(Reconstruct(RECGRAY, c.mask, c.marker, &queue), 0);
            ASSERT_EQ(fast.px, sweeps.px) << c.name << " " << cols << "x" << rows;
            ASSERT_EQ(queue.px, sweeps.px) << c.name << " " << cols << "x" << rows;
        }
    }
}
