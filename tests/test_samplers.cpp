// The samplers' shared module: the generator against the congruential
// definition and worked values, the neighbour counts against worked examples
// and a brute-force count on the torus, and the fast sampling path against the
// plain definitions, byte for byte, on random pictures, parameters and seeds.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "picture.h"
#include "refgen.h"
#include "sampler.h"

namespace {

// ---- Helpers -----------------------------------------------------------------------

// An 8-bit gray picture of cols x rows from row-major pixels.
struct Pic {
    Tpic p;
    // An empty px gives an all-zero picture, which is how the output pictures are made. Otherwise
    // px must hold at least cols * rows values, because the loop indexes it without a check.
    Pic(int cols, int rows, const std::vector<uint8_t> &px)
    {
        InitPic(&p);
        EXPECT_EQ(AllocPic(&p, PIC_GRE, cols, rows), 0);
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < cols; c++)
                p.row[r][c] = px.empty() ? 0 : px[(size_t)r * cols + c];
    }
    // The ASSERT macros return from the middle of a test, so the picture is released here and not
    // by a call at the end of each test.
    ~Pic() { FreePic(&p); }
    Tsize Size() const { return Tsize{p.ncols, p.nrows}; }
    // Joins the rows without any padding between them, so the result can be compared directly with
    // the row-major vector the picture was made from.
    std::vector<uint8_t> Pixels() const
    {
        std::vector<uint8_t> v;
        for (int r = 0; r < p.nrows; r++)
            v.insert(v.end(), p.row[r], p.row[r] + p.ncols);
        return v;
    }
};

// Cross and segment counts of pixel (c, r) by brute force on the torus: a
// placement fits when each of its pixels is 255 or is (c, r) itself.
void BruteCounts(const std::vector<uint8_t> &px, int cols, int rows, int c, int r, int *n5, int *n3)
{
    // The remainder of a negative number is negative in C++, hence the added width: with 7
    // columns, x = -1 gives -1, then 6. The comparison with (c, r) comes after the folding, so on
    // a torus one column wide the left and right neighbours are the pixel itself and count as set.
    auto set = [&](int x, int y) {
        x = ((x % cols) + cols) % cols;
        y = ((y % rows) + rows) % rows;
        return (x == c && y == r) || px[(size_t)y * cols + x] == 255;
    };
    // Centres of the placements covering (c, r), in screen terms (y downwards).
    const int cross_centres[5][2] = {{0, 0}, {-1, 0}, {1, 0}, {0, 1}, {0, -1}};
    // Offsets of a cross from its own centre. The cross is symmetric and all five pixels must fit,
    // so neither the order of the entries nor the direction of y changes the count.
    const int cross_pixels[5][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, -1}, {0, 1}};
    *n5 = 0;
    *n3 = 0;
    for (auto &q : cross_centres) {
        bool fits = true;
        for (auto &d : cross_pixels)
            fits = fits && set(c + q[0] + d[0], r + q[1] + d[1]);
        *n5 += fits;
    }
    // A segment covering (c, r) is centred at c - 1, c or c + 1, so this reaches two pixels to
    // each side: dq = 1 tests columns c, c + 1 and c + 2.
    for (int dq = -1; dq <= 1; dq++) {
        bool fits = true;
        for (int d = -1; d <= 1; d++)
            fits = fits && set(c + dq + d, r);
        *n3 += fits;
    }
}

// count_picture_c of a picture, as row-major vectors.
void PlainCounts(const std::vector<uint8_t> &px, int cols, int rows, std::vector<int> *n5,
                 std::vector<int> *n3)
{
    Pic pic(cols, rows, px);
    // A count cannot be -1, so an entry that count_picture_c failed to write would show up in the
    // comparisons of the callers.
    std::vector<int> cross((size_t)cols * rows, -1), segment((size_t)cols * rows, -1);
    EXPECT_EQ(count_picture_c(pic.Size(), &pic.p, cross.data(), segment.data()), 0);
    EXPECT_EQ(pic.Pixels(), px) << "the picture must be left as it was";
    n5->assign((size_t)cols * rows, 0);
    n3->assign((size_t)cols * rows, 0);
    // count_picture_c numbers pixels down the columns, while the tests index along the rows. In a
    // picture of 7 columns and 6 rows, pixel (2, 3) is read from 2 * 6 + 3 = 15 and stored at 3 *
    // 7 + 2 = 23.
    for (int c = 0; c < cols; c++)
        for (int r = 0; r < rows; r++) {
            (*n5)[(size_t)r * cols + c] = cross[(size_t)c * rows + r];
            (*n3)[(size_t)r * cols + c] = segment[(size_t)c * rows + r];
        }
}

// ---- The generator -------------------------------------------------------------------------

TEST(Random, SeedsOneGiveTheWorkedStatesAndDraws)
{
    Trandom g = {1, 1, 1};
    // Each component is multiplied by 171, 172 or 170 and reduced by its modulus. For the first:
    // 171, then 171 * 171 = 29241, then 171 * 29241 = 5000211, less 165 * 30269 = 4994385, which
    // leaves 5826.
    const int32_t states[3][3] = {{171, 172, 170}, {29241, 29584, 28900}, {5826, 27179, 674}};
    const double draws[3] = {0.01693090610206127, 0.8952538967132568, 0.11149096488952637};
    for (int i = 0; i < 3; i++) {
        // The state is advanced in place, so the three comparisons below see the state that
        // produced u, not the one before it.
        double u = randomfunction(&g);
        EXPECT_EQ(g.z1, states[i][0]);
        EXPECT_EQ(g.z2, states[i][1]);
        EXPECT_EQ(g.z3, states[i][2]);
        EXPECT_EQ(u, draws[i]) << "draw " << i;
    }
    // Without the rounding to single precision the first draw would differ.
    double unrounded = 171.0 / 30269 + 172.0 / 30307 + 170.0 / 30323;
    EXPECT_EQ(unrounded, 0.01693090619965683);
    EXPECT_NE(unrounded, draws[0]);
}

TEST(Random, MatchesTheCongruentialDefinitionForSeedsInRange)
{
    std::mt19937 rng(7);
    for (int run = 0; run < 50; run++) {
        // Each seed lies between 1 and its modulus less one, for example 1 to 30268 for the
        // modulus 30269. A seed of 0 or of the modulus itself would hold that component at zero,
        // which has tests of its own below.
        int32_t s1 = 1 + (int32_t)(rng() % 30268), s2 = 1 + (int32_t)(rng() % 30306),
                s3 = 1 + (int32_t)(rng() % 30322);
        Trandom g = {s1, s2, s3};
        RefGen ref{s1, s2, s3};
        for (int i = 0; i < 2000; i++) {
            double u = randomfunction(&g);
            // Exact equality is wanted here, since the sampled pictures are compared byte for
            // byte. ASSERT stops at the first difference, after which the remaining draws of the
            // run would say little.
            ASSERT_EQ(u, ref.Next()) << "seeds " << s1 << " " << s2 << " " << s3 << " draw " << i;
            ASSERT_GE(u, 0.0);
            ASSERT_LT(u, 1.0);
            // The draw is a single-precision value widened to double. FloatThreshold depends on
            // this: it replaces a double threshold by a float one that is equivalent only for
            // draws that are floats.
            ASSERT_EQ((double)(float)u, u);
        }
        // The draws are rounded sums of three components, so equal draws alone would not prove
        // equal states.
        EXPECT_EQ(g.z1, ref.a);
        EXPECT_EQ(g.z2, ref.b);
        EXPECT_EQ(g.z3, ref.c);
    }
}

TEST(Random, AZeroSeedKeepsItsComponentAtZero)
{
    // Zero is a fixed point of multiplication modulo 30269, so the first component adds nothing to
    // any draw while the other two go on as usual.
    Trandom g = {0, 5, 7};
    RefGen ref{0, 5, 7};
    for (int i = 0; i < 1000; i++) {
        ASSERT_EQ(randomfunction(&g), ref.Next());
        ASSERT_EQ(g.z1, 0);
    }
    EXPECT_NE(g.z2, 5);
    // With all three components at zero every draw is exactly 0.0.
    g = Trandom{0, 0, 0};
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(randomfunction(&g), 0.0);
}

TEST(Random, SeedsOutOfRangeFollowTheIntegerFormulas)
{
    // The seeds given to the generator and the state expected after a single call.
    struct Case {
        int32_t seed[3];
        int32_t state[3];
    };
    // Worked by hand with division truncated toward zero:
    // -5: 171 * -5 - 2 * 0 = -855, + 30269 = 29414; -5: 172 * -5 = -860, + 30307 = 29447;
    // -5: 170 * -5 = -850, + 30323 = 29473.  A seed equal to the modulus is 0 after
    // one step: 171 * 2 - 2 * 171 = 0, 172 * 35 - 35 * 172 = 0, 170 * 63 - 63 * 170 = 0.
    // 40000: 171 * 175 - 2 * 225 = 29475; 172 * 48 - 35 * 227 = 311; 170 * 128 - 63 * 224 = 7648.
    const Case cases[] = {
        {{-5, -5, -5}, {29414, 29447, 29473}},
        {{30269, 30307, 30323}, {0, 0, 0}},
        {{40000, 40000, 40000}, {29475, 311, 7648}},
    };
    for (const Case &k : cases) {
        Trandom g = {k.seed[0], k.seed[1], k.seed[2]};
        randomfunction(&g);
        EXPECT_EQ(g.z1, k.state[0]) << "seed " << k.seed[0];
        EXPECT_EQ(g.z2, k.state[1]) << "seed " << k.seed[1];
        EXPECT_EQ(g.z3, k.state[2]) << "seed " << k.seed[2];
    }
    // The extremes of int32 run without overflow.
    Trandom g = {INT32_MIN, INT32_MAX, INT32_MIN};
    // By the formulas above the quotients stay small enough: the largest product is 63 *
    // (2147483648 / 178), about 760 million, which fits in an int32.
    for (int i = 0; i < 5; i++)
        EXPECT_TRUE(std::isfinite(randomfunction(&g)));
}

// ---- Neighbour counts --------------------------------------------------------------------------

TEST(Counting, ElementTables)
{
    const int cross[5][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    const int segment[3][2] = {{0, 0}, {1, 0}, {-1, 0}};
    // The bytes are compared, so the order of the offsets is fixed as well as their set. The order
    // matters because the entries of the erosion functions' results, checked in the next test,
    // follow it.
    EXPECT_EQ(memcmp(struct_el0, cross, sizeof cross), 0);
    EXPECT_EQ(memcmp(struct_el1, segment, sizeof segment), 0);
}

TEST(Counting, OnePixelErosionsAndTheOrderOfThePlacements)
{
    // Distinct values: pixel (c, r) holds 10 r + c + 1.
    const int cols = 7, rows = 6;
    // The largest value is 10 * 5 + 6 + 1 = 57, so nothing wraps in a byte, and with c + 1 at most
    // 7 no two pixels share a value. A minimum therefore identifies the pixel it came from.
    std::vector<uint8_t> px(cols * rows);
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++)
            px[r * cols + c] = (uint8_t)(10 * r + c + 1);
    Pic pic(cols, rows, px);
    // A shape centred on a neighbour reaches two pixels away, so the smallest argument is -2 and
    // adding the width once is enough before the remainder.
    auto v = [&](int c, int r) { return (int)px[((r + rows) % rows) * cols + (c + cols) % cols]; };
    auto cross = [&](int c, int r) {
        return std::min({v(c, r), v(c + 1, r), v(c - 1, r), v(c, r - 1), v(c, r + 1)});
    };
    auto seg = [&](int c, int r) { return std::min({v(c, r), v(c + 1, r), v(c - 1, r)}); };
    for (int r = 0; r < rows; r++) {
        for (int c = 0; c < cols; c++) {
            EXPECT_EQ(one_pixel_ero0(pic.Size(), &pic.p, c, r), cross(c, r)) << c << "," << r;
            EXPECT_EQ(one_pixel_ero1(pic.Size(), &pic.p, c, r), seg(c, r)) << c << "," << r;
            // Sized for the cross. The segment results below reuse it, and only their first three
            // entries are compared.
            int minimum[5];
            EXPECT_EQ(erosion_c0(pic.Size(), &pic.p, c, r, minimum), 0);
            // Centred on the pixel, its left, right, lower and upper neighbours.
            const int want0[5] = {cross(c, r), cross(c - 1, r), cross(c + 1, r), cross(c, r + 1),
                                  cross(c, r - 1)};
            // Entry i belongs to offset i of struct_el0 with y counted upwards: offset (1, 0)
            // means the pixel is right of the centre, so the centre is at c - 1, and offset (0, 1)
            // puts the centre below, at r + 1.
            for (int i = 0; i < 5; i++)
                EXPECT_EQ(minimum[i], want0[i]) << "cross entry " << i << " at " << c << "," << r;
            EXPECT_EQ(erosion_c1(pic.Size(), &pic.p, c, r, minimum), 0);
            const int want1[3] = {seg(c, r), seg(c - 1, r), seg(c + 1, r)};
            for (int i = 0; i < 3; i++)
                EXPECT_EQ(minimum[i], want1[i]) << "segment entry " << i;
        }
    }
}

TEST(Counting, CountOnesCountsOnly255)
{
    // The calls below take ever shorter prefixes: the first three entries are 255, 254, 255 and
    // count 2, and a length of zero counts nothing.
    const int minimum[5] = {255, 254, 255, 0, 255};
    EXPECT_EQ(count_ones(minimum, 5), 3);
    EXPECT_EQ(count_ones(minimum, 3), 2);
    EXPECT_EQ(count_ones(minimum, 1), 1);
    EXPECT_EQ(count_ones(minimum, 0), 0);
}

TEST(Counting, WorkedExamples)
{
    std::vector<int> n5, n3;
    // 255 everywhere: 5 and 3 at every pixel, also on the smallest tori.
    for (auto size : {std::pair<int, int>{1, 1}, {2, 2}, {1, 4}, {5, 1}, {6, 5}}) {
        int cols = size.first, rows = size.second;
        // On a 1 x 1 torus every pixel of a shape folds back onto the one pixel, so the same
        // position is tested several times and the full counts still result.
        PlainCounts(std::vector<uint8_t>(cols * rows, 255), cols, rows, &n5, &n3);
        for (size_t k = 0; k < n5.size(); k++) {
            EXPECT_EQ(n5[k], 5) << cols << "x" << rows;
            EXPECT_EQ(n3[k], 3) << cols << "x" << rows;
        }
    }
    // A single 255 among zeros, and a zero whose neighbours are zero: 0 and 0.
    {
        std::vector<uint8_t> px(7 * 6, 0);
        px[3 * 7 + 2] = 255;
        PlainCounts(px, 7, 6, &n5, &n3);
        // The pixel's own value is ignored, but each cross and segment through it also needs
        // neighbours, and those are zero here.
        EXPECT_EQ(n5[3 * 7 + 2], 0);
        EXPECT_EQ(n3[3 * 7 + 2], 0);
        EXPECT_EQ(n5[1 * 7 + 5], 0);
        EXPECT_EQ(n3[1 * 7 + 5], 0);
    }
    // A zero pixel whose 5 x 5 surroundings are 255: its own value is ignored.
    {
        // A cross centred next to (4, 4) reaches two pixels from it, so rows and columns 2 to 6
        // are just enough for all five crosses and all three segments.
        std::vector<uint8_t> px(9 * 9, 0);
        for (int r = 2; r <= 6; r++)
            for (int c = 2; c <= 6; c++)
                px[r * 9 + c] = 255;
        px[4 * 9 + 4] = 0;
        PlainCounts(px, 9, 9, &n5, &n3);
        EXPECT_EQ(n5[4 * 9 + 4], 5);
        EXPECT_EQ(n3[4 * 9 + 4], 3);
    }
    // 254 is not set: a pixel amid 254s, and a picture of 254s, count 0.
    {
        // One step below 255 must count as unset, otherwise the pixel at (3, 3) and its neighbours
        // would get full counts.
        std::vector<uint8_t> px(8 * 7, 254);
        px[3 * 8 + 3] = 255;
        PlainCounts(px, 8, 7, &n5, &n3);
        for (size_t k = 0; k < n5.size(); k++) {
            EXPECT_EQ(n5[k], 0);
            EXPECT_EQ(n3[k], 0);
        }
    }
    // Columns UC-2, UC-1, 0 and 1 at 255: column 0 counts 4 and 2 at every row.
    for (int cols : {5, 6, 9}) {
        const int rows = 4;
        std::vector<uint8_t> px(cols * rows, 0);
        for (int r = 0; r < rows; r++)
            for (int c : {cols - 2, cols - 1, 0, 1})
                px[r * cols + c] = 255;
        // The segments centred on columns -1 and 0 cover only set columns, while the one centred
        // on column 1 reaches column 2, which is 0; hence 2. Of the crosses, only the one centred
        // on the right neighbour fails for the same reason; hence 4.
        PlainCounts(px, cols, rows, &n5, &n3);
        for (int r = 0; r < rows; r++) {
            EXPECT_EQ(n5[r * cols], 4) << "columns " << cols << " row " << r;
            EXPECT_EQ(n3[r * cols], 2) << "columns " << cols << " row " << r;
        }
    }
}

TEST(Counting, MatchesABruteForceCountOnTheTorus)
{
    std::mt19937 rng(11);
    // Sizes 1 and 2 are included because there a shape meets the same pixel more than once, which
    // a count written for larger pictures could treat differently.
    for (int rows = 1; rows <= 9; rows++) {
        for (int cols = 1; cols <= 9; cols++) {
            // A cross through a pixel needs four other pixels at 255. The chance is about 0.01 at
            // 30 percent, 0.24 at 70 and 0.81 at 95, so low, mixed and high counts all occur.
            for (int density : {30, 70, 95}) {
                std::vector<uint8_t> px(cols * rows);
                for (auto &v : px) {
                    // The values that are not set are split by parity between 254 and 0: at
                    // density 70, d = 71 gives 254 and d = 72 gives 0.
                    int d = (int)(rng() % 100);
                    v = d < density ? 255 : (d % 2 ? 254 : 0);
                }
                std::vector<int> n5, n3;
                PlainCounts(px, cols, rows, &n5, &n3);
                for (int r = 0; r < rows; r++)
                    for (int c = 0; c < cols; c++) {
                        int b5, b3;
                        BruteCounts(px, cols, rows, c, r, &b5, &b3);
                        ASSERT_EQ(n5[r * cols + c], b5)
                            << cols << "x" << rows << " at " << c << "," << r;
                        ASSERT_EQ(n3[r * cols + c], b3)
                            << cols << "x" << rows << " at " << c << "," << r;
                    }
            }
        }
    }
}

// ---- Levels and tables ---------------------------------------------------------------------------

TEST(Levels, ValuesAndLevels)
{
    for (int v = 0; v < 256; v++) {
        // Every value other than 0, 85 and 170 belongs to the last level, so 1, 84 and 254 are
        // level 3 just as 255 is.
        int want4 = v == 0 ? 0 : v == 85 ? 1 : v == 170 ? 2 : 3;
        EXPECT_EQ(LevelOfValue(4, v), want4) << v;
        EXPECT_EQ(LevelOfValue(2, v), v == 255 ? 1 : 0) << v;
    }
    EXPECT_EQ(ValueOfLevel(4, 0), 0);
    EXPECT_EQ(ValueOfLevel(4, 1), 85);
    EXPECT_EQ(ValueOfLevel(4, 2), 170);
    EXPECT_EQ(ValueOfLevel(4, 3), 255);
    EXPECT_EQ(ValueOfLevel(2, 0), 0);
    EXPECT_EQ(ValueOfLevel(2, 1), 255);
}

TEST(Table, RanksCoverTheCountCombinations)
{
    static SamplerTable tab;
    SamplerParams par{};
    par.nlevels = 4;
    ASSERT_EQ(BuildSamplerTable(&par, &tab), 0);
    // 4-tuples of counts with sum <= 5 (cross) and <= 3 (segment).
    EXPECT_EQ(tab.ncomb, 126 * 35);
    par.nlevels = 2;
    ASSERT_EQ(BuildSamplerTable(&par, &tab), 0);
    // Pairs instead of 4-tuples: C(7, 2) = 21 and C(5, 2) = 10, which gives 210.
    EXPECT_EQ(tab.ncomb, 21 * 10);
    par.nlevels = 3;
    EXPECT_EQ(BuildSamplerTable(&par, &tab), PIC_BADARG);
}

TEST(Thresholds, CumulativeInTheWrittenOrder)
{
    const double w[4] = {0.1, 3.0, 1e-3, 7.5};
    double C[3];
    LevelThresholds(4, w, C);
    // Addition of doubles is not associative, so the brackets spell out the one order that gives
    // the same last bit. The thresholds are likewise built by adding each quotient to the previous
    // threshold.
    double S = ((w[0] + w[1]) + w[2]) + w[3];
    EXPECT_EQ(C[0], w[0] / S);
    EXPECT_EQ(C[1], w[1] / S + C[0]);
    EXPECT_EQ(C[2], w[2] / S + C[1]);
    const double w2[2] = {1.0, 4.25};
    LevelThresholds(2, w2, C);
    EXPECT_EQ(C[0], 1 / (1 + 4.25));
    // Strict comparisons; the last threshold is never consulted.
    const double T[3] = {0.25, 0.5, 0.75};
    EXPECT_EQ(DecideLevel(4, T, 0.0), 0);
    EXPECT_EQ(DecideLevel(4, T, 0.25), 1);
    EXPECT_EQ(DecideLevel(4, T, 0.4999), 1);
    EXPECT_EQ(DecideLevel(4, T, 0.5), 2);
    EXPECT_EQ(DecideLevel(4, T, 0.75), 3);
    EXPECT_EQ(DecideLevel(2, T, 0.25), 1);
    EXPECT_EQ(DecideLevel(2, T, 0.2), 0);
}

TEST(Thresholds, FloatThresholdsDecideEveryFloatDrawAlike)
{
    std::mt19937_64 rng(23);
    // Signed zeros, values that are subnormal as floats, values beyond the float range, the
    // infinities, and fractions that have no exact float are the places where rounding to single
    // precision could move a decision.
    std::vector<double> cs = {0.0,
                              -0.0,
                              0.25,
                              0.5,
                              0.75,
                              1.0,
                              1e-40,
                              -1e-40,
                              1e300,
                              -1e300,
                              INFINITY,
                              -INFINITY,
                              (double)FLT_MAX,
                              -(double)FLT_MAX,
                              0.1,
                              1.0 / 3.0,
                              2.0 / 3.0};
    // Halfway between two floats, and a hair either side of a float.
    for (float f : {0.3f, 0.7f, 1e-3f}) {
        double up = std::nextafter(f, 1.0f);
        // The midpoint of two neighbouring floats is exact in double and a tie when rounded to
        // float, so plain rounding may land below C.
        cs.push_back(((double)f + up) / 2);
        cs.push_back(std::nextafter((double)f, 1.0));
        cs.push_back(std::nextafter((double)f, 0.0));
    }
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 20000; i++)
        cs.push_back(unit(rng));
    for (double C : cs) {
        float T = FloatThreshold(C);
        // T must be the smallest float not below C. Then u < C implies u < T, and a float u below
        // T is at most its predecessor, which the next check places below C, so both comparisons
        // agree for every float u.
        ASSERT_GE((double)T, C) << C;
        // Negative infinity has no predecessor, so the second half of the check does not apply to
        // it.
        if (T != -INFINITY) {
            ASSERT_LT((double)std::nextafter(T, -INFINITY), C) << C;
        }
        // The nearest float to C is either T or a direct neighbour of T, so the seven floats from
        // three below to three above it include the point where the decision changes.
        float f = (float)C;
        float u = f;
        for (int k = 0; k < 3; k++)
            u = std::nextafter(u, -INFINITY);
        for (int k = 0; k < 7; k++, u = std::nextafter(u, INFINITY))
            ASSERT_EQ(u < C, u < T) << "C " << C << " u " << u;
    }
    // NaN has to survive the conversion, since every comparison u < NaN is false and both paths
    // need that same outcome.
    EXPECT_TRUE(std::isnan(FloatThreshold(NAN)));
}

// ---- Sampling: fast path against the plain definitions ------------------------------------------------

SamplerParams RandomParams(std::mt19937 &rng, int nlevels)
{
    // With these ranges the exponent stays within 2 + 1.5 * 5 + 1.5 * 3 = 14 in magnitude, so the
    // weights neither overflow nor vanish. Extreme weights have their own test.
    std::uniform_real_distribution<double> a(-2.0, 2.0), b(-1.5, 1.5);
    SamplerParams par{};
    par.nlevels = nlevels;
    // With two levels the weight of level 0 is taken as 1, so its parameters play no part and stay
    // zero.
    for (int l = nlevels == 4 ? 0 : 1; l < nlevels; l++) {
        par.alpha[l] = a(rng);
        par.beta[l][0] = b(rng);
        par.beta[l][1] = b(rng);
    }
    return par;
}

std::vector<uint8_t> RandomPicture(std::mt19937 &rng, int n, int nlevels)
{
    // Mostly the levels in patches, with other values (level 3, or black) now and then.
    std::vector<uint8_t> px(n);
    const uint8_t four[4] = {0, 85, 170, 255};
    int current = 0;
    for (auto &v : px) {
        // A new level is drawn for one pixel in four and may repeat the old one, so runs form
        // along the rows. Independent pixels would rarely give high counts.
        if (rng() % 4 == 0)
            current = (int)(rng() % 4);
        v = nlevels == 4 ? four[current] : (current >= 2 ? 255 : 0);
        // Only this pixel is replaced. The current level is kept, so the run continues after it.
        if (rng() % 13 == 0)
            v = (uint8_t)(rng() % 256);
    }
    return px;
}

// Samples with both paths from the same seeds; the outputs and final states must agree.
void ExpectSameSample(const std::vector<uint8_t> &px, int cols, int rows, const SamplerParams &par,
                      int32_t s1, int32_t s2, int32_t s3)
{
    static SamplerTable tab;
    // The fast path receives the table and not the parameters, so the table has to be rebuilt for
    // each par before sampling. A failed ASSERT leaves only this helper; the calling test goes on
    // with its next case.
    ASSERT_EQ(BuildSamplerTable(&par, &tab), 0);
    Pic in(cols, rows, px);
    Pic plain(cols, rows, {}), fast(cols, rows, {});
    Trandom g = {s1, s2, s3};
    ASSERT_EQ(sample_plain_c(in.Size(), &in.p, &plain.p, &par, &g), 0);
    // Sampling advances g in place, so the final state is saved before g is seeded again for the
    // second path.
    int32_t e1 = g.z1, e2 = g.z2, e3 = g.z3;
    g = Trandom{s1, s2, s3};
    ASSERT_EQ(sample_fast_c(in.Size(), &in.p, &fast.p, &tab, &g), 0);
    // Equal final states show that both paths took the draws in the same number, which equal
    // pictures alone would not.
    EXPECT_EQ(g.z1, e1);
    EXPECT_EQ(g.z2, e2);
    EXPECT_EQ(g.z3, e3);
    std::vector<uint8_t> a = plain.Pixels(), b = fast.Pixels();
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); k++)
        ASSERT_EQ(a[k], b[k]) << par.nlevels << " levels, " << cols << "x" << rows << ", pixel "
                              << k % cols << "," << k / cols << ", seeds " << s1 << " " << s2 << " "
                              << s3;
    EXPECT_EQ(in.Pixels(), px) << "the input must be left as it was";
}

TEST(FastPath, SmallPicturesOfEverySizeMatchThePlainDefinition)
{
    std::mt19937 rng(3);
    for (int nlevels : {4, 2}) {
        for (int rows = 1; rows <= 9; rows++) {
            for (int cols = 1; cols <= 9; cols++) {
                for (int rep = 0; rep < 3; rep++) {
                    SamplerParams par = RandomParams(rng, nlevels);
                    std::vector<uint8_t> px = RandomPicture(rng, cols * rows, nlevels);
                    ExpectSameSample(px, cols, rows, par, 1 + (int32_t)(rng() % 30268),
                                     1 + (int32_t)(rng() % 30306), 1 + (int32_t)(rng() % 30322));
                }
            }
        }
    }
}

TEST(FastPath, LargerPicturesAndSeveralStripsMatchThePlainDefinition)
{
    std::mt19937 rng(5);
    // The fast path works in strips of max(8, 65536 / rows) columns: these sizes
    // give one strip, several strips, a narrow last strip, and one-column strips.
    const int sizes[][2] = {{37, 23}, {101, 3}, {3, 77}, {40, 5000}, {20, 9000}, {257, 255}};
    for (int nlevels : {4, 2})
        for (auto &s : sizes) {
            SamplerParams par = RandomParams(rng, nlevels);
            ExpectSameSample(RandomPicture(rng, s[0] * s[1], nlevels), s[0], s[1], par, 12345, 2222,
                             30000);
        }
}

TEST(FastPath, UniformAndSaturatedPicturesAndOddSeedsMatchThePlainDefinition)
{
    std::mt19937 rng(9);
    for (int nlevels : {4, 2}) {
        // A uniform picture gives the full counts of 5 and 3 to one level and none to the others.
        // The values 100 and 254 are the last level when there are four levels, but black when
        // there are two.
        for (int v : {0, 85, 170, 255, 100, 254}) {
            SamplerParams par = RandomParams(rng, nlevels);
            ExpectSameSample(std::vector<uint8_t>(13 * 11, (uint8_t)v), 13, 11, par, 77, 88, 99);
        }
        SamplerParams par = RandomParams(rng, nlevels);
        std::vector<uint8_t> px = RandomPicture(rng, 15 * 9, nlevels);
        // These cover components stuck at zero, negative seeds, the int32 limits, seeds equal to
        // the moduli, which become zero after one step, and a seed above its modulus.
        const int32_t seeds[][3] = {{0, 0, 0},
                                    {0, 17, 0},
                                    {-5, -30000, 7},
                                    {INT32_MAX, INT32_MIN, 1},
                                    {30269, 30307, 30323},
                                    {99999, 1, 2}};
        for (auto &s : seeds)
            ExpectSameSample(px, 15, 9, par, s[0], s[1], s[2]);
    }
}

TEST(FastPath, ExtremeWeightsMatchThePlainDefinition)
{
    // Weights that overflow to infinity or all underflow to zero give NaN
    // thresholds; both paths must still decide alike.
    std::mt19937 rng(21);
    // exp overflows just above 709.78. An infinite first weight makes C0 = inf / inf = NaN, which
    // carries into the later sums, and weights that are all zero give 0 / 0. With 709.5 the counts
    // decide: no cross and no segment leaves the weight finite, while one cross without a segment
    // makes the exponent 710 and the weight infinite.
    const double alphas[][4] = {{800, 0, 0, 0},
                                {0, 0, 800, 800},
                                {-800, -800, -800, -800},
                                {-745, -746, 0, -800},
                                {0, 0, 0, 709.5}};
    for (auto &a : alphas) {
        for (int nlevels : {4, 2}) {
            SamplerParams par{};
            par.nlevels = nlevels;
            for (int l = 0; l < 4; l++) {
                par.alpha[l] = a[l];
                par.beta[l][0] = 0.5;
                par.beta[l][1] = -0.25;
            }
            ExpectSameSample(RandomPicture(rng, 11 * 7, nlevels), 11, 7, par, 5, 6, 7);
            // At two columns the left and right neighbours are the same pixel, so the extreme
            // weights also meet the narrow case, here with a negative seed.
            ExpectSameSample(RandomPicture(rng, 2 * 7, nlevels), 2, 7, par, -5, 6, 7);
        }
    }
}

// ---- Sampling: values worked out from the definitions ---------------------------------------------------

// With equal weights everywhere the thresholds are 0.25, 0.5, 0.75 (four
// levels) or 0.5 (two levels), whatever the input: the output is the draws
// cut at those values, in column-major order.
TEST(Sampling, EqualWeightsCutTheDrawsAtFixedThresholds)
{
    std::mt19937 rng(13);
    const int cols = 31, rows = 17;
    for (int nlevels : {4, 2}) {
        for (int path = 0; path < 2; path++) {
            // All alpha and beta are zero, so each exponent is 0 and each weight exp(0) = 1,
            // whatever the counts are.
            SamplerParams par{};
            par.nlevels = nlevels;
            static SamplerTable tab;
            ASSERT_EQ(BuildSamplerTable(&par, &tab), 0);
            Pic in(cols, rows, RandomPicture(rng, cols * rows, nlevels));
            Pic out(cols, rows, {});
            Trandom g = {101, 202, 303};
            ASSERT_EQ(path ? sample_fast_c(in.Size(), &in.p, &out.p, &tab, &g)
                           : sample_plain_c(in.Size(), &in.p, &out.p, &par, &g),
                      0);
            RefGen ref{101, 202, 303};
            // Indexed by pixel value. There are 31 * 17 = 527 draws, so in integer division four
            // levels expect 131 each with a tolerance of 32, and two levels expect 263 with a
            // tolerance of 65.
            int seen[256] = {};
            for (int c = 0; c < cols; c++)
                for (int r = 0; r < rows; r++) {
                    // Exactly one draw is taken per pixel, with the rows in the inner loop.
                    // Swapping the loops would pair the draws with the wrong pixels.
                    double u = ref.Next();
                    int want;
                    if (nlevels == 4)
                        want = u < 0.25 ? 0 : u < 0.5 ? 85 : u < 0.75 ? 170 : 255;
                    else
                        want = u < 0.5 ? 0 : 255;
                    ASSERT_EQ(out.p.row[r][c], want)
                        << (path ? "fast" : "plain") << " at " << c << "," << r;
                    seen[want]++;
                }
            // Roughly uniform (fixed seeds: these counts are fixed numbers).
            for (int v :
                 nlevels == 4 ? std::vector<int>{0, 85, 170, 255} : std::vector<int>{0, 255})
                EXPECT_NEAR(seen[v], cols * rows / nlevels, cols * rows / nlevels / 4) << v;
        }
    }
}

// The exact rule of one pixel: the counts by brute force, E and the
// thresholds in the written order, one draw per pixel in column-major order.
std::vector<uint8_t> ReferenceSample(const std::vector<uint8_t> &px, int cols, int rows,
                                     const SamplerParams &par, RefGen gen)
{
    const int L = par.nlevels;
    std::vector<uint8_t> out(px.size());
    // One picture per level, 255 where the input has that level and 0 elsewhere, so the test for
    // 255 in BruteCounts becomes a test for the level.
    std::vector<std::vector<uint8_t>> indicator(L, std::vector<uint8_t>(px.size()));
    for (size_t k = 0; k < px.size(); k++) {
        int lev = L == 4 ? (px[k] == 0     ? 0
                            : px[k] == 85  ? 1
                            : px[k] == 170 ? 2
                                           : 3)
                         : (px[k] == 255 ? 1 : 0);
        indicator[lev][k] = 255;
    }
    for (int c = 0; c < cols; c++)
        for (int r = 0; r < rows; r++) {
            double w[4];
            for (int l = 0; l < L; l++) {
                int n5, n3;
                BruteCounts(indicator[l], cols, rows, c, r, &n5, &n3);
                // The terms are added from left to right in this order. Another order could change
                // the last bit of E and, for a draw close to a threshold, the pixel.
                double E = par.beta[l][0] * n5 + par.alpha[l] + par.beta[l][1] * n3;
                w[l] = exp(E);
            }
            double u = gen.Next();
            int v;
            if (L == 4) {
                double S = w[0] + w[1] + w[2] + w[3];
                // For example, weights 1, 1, 2 and 4 give S = 8 and thresholds 0.125, 0.25 and
                // 0.5, so a draw of 0.3 gives 170.
                double C0 = w[0] / S, C1 = w[1] / S + C0, C2 = w[2] / S + C1;
                v = u < C0 ? 0 : u < C1 ? 85 : u < C2 ? 170 : 255;
            } else {
                // Only w[1] is used: the weight of level 0 is fixed at 1, and the w[0] computed
                // above is ignored.
                v = u < 1 / (1 + w[1]) ? 0 : 255;
            }
            out[(size_t)r * cols + c] = (uint8_t)v;
        }
    return out;
}

TEST(Sampling, BothPathsFollowTheRuleOfEachPixel)
{
    std::mt19937 rng(17);
    // In a picture one column wide a segment consists of the pixel itself, so it fits for every
    // level at once and the segment counts add up to more than 3. Such sums lie outside the count
    // combinations checked in the table test, so these sizes must stay in the list.
    const int sizes[][2] = {{1, 1}, {1, 6}, {7, 1}, {2, 5}, {19, 13}, {64, 3}};
    for (int nlevels : {4, 2})
        for (auto &s : sizes) {
            const int cols = s[0], rows = s[1];
            SamplerParams par = RandomParams(rng, nlevels);
            static SamplerTable tab;
            ASSERT_EQ(BuildSamplerTable(&par, &tab), 0);
            std::vector<uint8_t> px = RandomPicture(rng, cols * rows, nlevels);
            // The generator is passed by value and starts from the same seeds as both paths below.
            std::vector<uint8_t> want = ReferenceSample(px, cols, rows, par, RefGen{4, 5, 6});
            Pic in(cols, rows, px);
            Pic plain(cols, rows, {}), fast(cols, rows, {});
            Trandom g = {4, 5, 6};
            ASSERT_EQ(sample_plain_c(in.Size(), &in.p, &plain.p, &par, &g), 0);
            g = Trandom{4, 5, 6};
            ASSERT_EQ(sample_fast_c(in.Size(), &in.p, &fast.p, &tab, &g), 0);
            EXPECT_EQ(plain.Pixels(), want) << nlevels << " levels " << cols << "x" << rows;
            EXPECT_EQ(fast.Pixels(), want) << nlevels << " levels " << cols << "x" << rows;
        }
}

TEST(Sampling, EveryOtherValueIsTheLastLevelAnd254IsBlack)
{
    std::mt19937 rng(19);
    const int cols = 23, rows = 19;
    for (int nlevels : {4, 2}) {
        SamplerParams par = RandomParams(rng, nlevels);
        static SamplerTable tab;
        ASSERT_EQ(BuildSamplerTable(&par, &tab), 0);
        // p holds other values where q holds the value of the same level.
        std::vector<uint8_t> p(cols * rows), q(cols * rows);
        for (size_t k = 0; k < p.size(); k++) {
            // Every byte value can occur, so nearly all pixels of p are values that are not
            // themselves a level.
            p[k] = (uint8_t)(rng() % 256);
            q[k] = nlevels == 4 ? (p[k] == 0 || p[k] == 85 || p[k] == 170 ? p[k] : 255)
                                : (p[k] == 255 ? 255 : 0);
        }
        Pic a(cols, rows, p), b(cols, rows, q), oa(cols, rows, {}), ob(cols, rows, {});
        Trandom g = {9, 99, 999};
        ASSERT_EQ(sample_fast_c(a.Size(), &a.p, &oa.p, &tab, &g), 0);
        g = Trandom{9, 99, 999};
        ASSERT_EQ(sample_fast_c(b.Size(), &b.p, &ob.p, &tab, &g), 0);
        // Table and seeds are the same for both runs, so a difference could come only from how the
        // input values are mapped to levels.
        EXPECT_EQ(oa.Pixels(), ob.Pixels());
        for (uint8_t v : oa.Pixels())
            EXPECT_TRUE(nlevels == 4 ? (v == 0 || v == 85 || v == 170 || v == 255)
                                     : (v == 0 || v == 255));
    }
}

TEST(Sampling, RejectsPicturesOfAnotherSizeOrType)
{
    SamplerParams par{};
    par.nlevels = 4;
    static SamplerTable tab;
    ASSERT_EQ(BuildSamplerTable(&par, &tab), 0);
    Pic in(5, 4, {});
    Pic out(5, 4, {});
    Trandom g = {1, 2, 3};
    // The size passed in disagrees with both pictures, which are 5 x 4.
    EXPECT_EQ(sample_plain_c(Tsize{6, 4}, &in.p, &out.p, &par, &g), PIC_BADARG);
    EXPECT_EQ(sample_fast_c(Tsize{6, 4}, &in.p, &out.p, &tab, &g), PIC_BADARG);
    const Tsize size = {5, 4};
    Tpic bin;
    InitPic(&bin);
    // This picture has the right size, so only its type can be the reason for the refusal.
    ASSERT_EQ(AllocPic(&bin, PIC_BIN, 5, 4), 0);
    EXPECT_EQ(sample_plain_c(size, &bin, &out.p, &par, &g), PIC_BADARG);
    EXPECT_EQ(sample_fast_c(size, &bin, &out.p, &tab, &g), PIC_BADARG);
    // Freed by hand because Pic makes only gray pictures and does not own this one.
    FreePic(&bin);
    // The plain path reads the parameters directly and has to refuse three levels itself. For the
    // fast path BuildSamplerTable already refuses them.
    par.nlevels = 3;
    EXPECT_EQ(sample_plain_c(size, &in.p, &out.p, &par, &g), PIC_BADARG);
}

}  // namespace
