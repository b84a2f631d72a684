// test_recgray.cpp - the pixel queue and recgray: worked cases, the size
// given, refused arguments, and random pictures (plateaus, spirals, mazes)
// against the reference reconstruction computed from its definition.
#include <gtest/gtest.h>

#include <algorithm>

#include "recgray.h"
#include "recgray_cases.h"

// Runs recgray on copies of the pictures at their own size; the result in *out.
static int RunRecgray(const Gray &mask, const Gray &marker, Gray *out, bool plain = false)
{
    Tpic m, j;
    EXPECT_TRUE(ToPics(mask, marker, &m, &j));
    const Tsize size = {mask.cols, mask.rows};
    int rc = plain ? recgray_plain(size, &m, &j, nullptr) : recgray(size, &m, &j);
    *out = FromPic(&j);
    EXPECT_EQ(FromPic(&m).px, mask.px) << "the mask was written";
    FreePic(&m);
    FreePic(&j);
    return rc;
}

// ---- The queue ---------------------------------------------------------------

TEST(Queue, EmptyQueueGivesNothing)
{
    Tqueue q;
    InitQueue(&q);
    int32_t r = 7, c = 8;
    EXPECT_EQ(Remove(&q, &r, &c), 0);
    EXPECT_EQ(r, 7);
    EXPECT_EQ(c, 8);
    FreeQueue(&q);
}

// Positions come out in the order they went in, across wrap-around of the ring
// and growth while it is wrapped.
TEST(Queue, FirstInFirstOutAcrossWrapAndGrowth)
{
    Tqueue q;
    InitQueue(&q);
    int32_t next_in = 0, next_out = 0;
    // Rounds of (insertions, removals): the ring fills, wraps, and grows wrapped.
    static const int rounds[][2] = {
        {1000, 600}, {500, 100}, {3000, 2500}, {10, 1310}, {5000, 5000}};
    for (const auto &round : rounds) {
        for (int k = 0; k < round[0]; k++, next_in++)
            ASSERT_EQ(Insert(&q, next_in, -next_in), 0);
        for (int k = 0; k < round[1]; k++, next_out++) {
            int32_t r, c;
            ASSERT_EQ(Remove(&q, &r, &c), 1) << "at " << next_out;
            ASSERT_EQ(r, next_out);
            ASSERT_EQ(c, -next_out);
        }
    }
    int32_t r, c;
    EXPECT_EQ(next_in, next_out);
    EXPECT_EQ(Remove(&q, &r, &c), 0);
    FreeQueue(&q);
}

// ---- Worked cases --------------------------------------------------------------

struct Worked {
    const char *name;
    int cols, rows;
    std::vector<uint8_t> mask, marker, expected;
};

// The expected results follow from the definition: the largest picture below
// the mask reachable from the marker along 8-connected paths.
static const Worked kWorked[] = {
    // (0, 2) takes 6 from (0, 1) although (1, 1), the smallest backward
    // neighbour of (0, 1), is at its mask value.
    {"raised beside a neighbour at its mask",
     3,
     2,
     {9, 9, 8, 9, 0, 5},
     {3, 0, 0, 6, 0, 5},
     {6, 6, 6, 6, 0, 5}},
    {"raised through the queue", 3, 2, {3, 7, 8, 9, 5, 8}, {0, 1, 0, 6, 4, 0}, {3, 6, 6, 6, 5, 6}},
    {"marker equal to the mask",
     5,
     3,
     {4, 0, 255, 7, 7, 1, 2, 3, 9, 200, 0, 0, 8, 8, 1},
     {4, 0, 255, 7, 7, 1, 2, 3, 9, 200, 0, 0, 8, 8, 1},
     {4, 0, 255, 7, 7, 1, 2, 3, 9, 200, 0, 0, 8, 8, 1}},
    {"marker 0",
     3,
     3,
     {9, 8, 7, 6, 5, 4, 3, 2, 1},
     {0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    // The 200 is cut to 4 and then carried on.
    {"marker above its mask cut down", 2, 2, {4, 9, 2, 9}, {200, 0, 0, 0}, {4, 4, 2, 4}},
    {"1 x 1 marker above the mask", 1, 1, {7}, {9}, {7}},
    {"1 x 1 marker below the mask", 1, 1, {7}, {3}, {3}},
    // A serpentine from the bottom left up column 0, down column 2, up column
    // 4: the value turns against the sweep directions at every bend.
    {"serpentine against the sweeps",
     5,
     3,
     {9, 9, 9, 0, 9, 9, 0, 9, 0, 9, 9, 0, 9, 9, 9},
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0},
     {6, 6, 6, 0, 6, 6, 0, 6, 0, 6, 6, 0, 6, 6, 6}},
    // Diagonal steps only: the value 5 climbs a staircase to the top right.
    {"diagonal chain upwards",
     3,
     3,
     {0, 0, 9, 0, 9, 0, 9, 0, 0},
     {0, 0, 0, 0, 0, 0, 5, 0, 0},
     {0, 0, 5, 0, 5, 0, 5, 0, 0}},
    // Two sources: each pixel takes the larger value that reaches it.
    {"two sources meet", 5, 1, {9, 9, 9, 9, 9}, {2, 0, 0, 0, 7}, {7, 7, 7, 7, 7}},
    {"two sources split by a wall", 5, 1, {9, 9, 0, 9, 9}, {2, 0, 0, 0, 7}, {2, 2, 0, 7, 7}},
};

TEST(Recgray, WorkedCases)
{
    for (const Worked &w : kWorked) {
        Gray out;
        Gray mask = MakeGray(w.cols, w.rows, w.mask), marker = MakeGray(w.cols, w.rows, w.marker);
        EXPECT_EQ(RunRecgray(mask, marker, &out), 0) << w.name;
        EXPECT_EQ(out.px, w.expected) << w.name << "\n" << Show(out);
        // The definition and the library's plain form agree with the table.
        EXPECT_EQ(ReferenceReconstruction(mask, marker).px, w.expected) << w.name;
        EXPECT_EQ(RunRecgray(mask, marker, &out, true), 0) << w.name;
        EXPECT_EQ(out.px, w.expected) << w.name << " (recgray_plain)\n" << Show(out);
    }
}

// Pictures larger than the size given: only its columns 0..uc-1 and rows
// 0..ur-1 take part, as a picture of their own; the rest is neither read nor written.
TEST(Recgray, CurrentSizeSmallerThanThePictures)
{
    std::mt19937 rng(11);
    for (int trial = 0; trial < 20; trial++) {
        int uc = 2 * Uniform(rng, 0, 4) + 1, ur = 2 * Uniform(rng, 0, 4) + 1;
        int cols = uc + Uniform(rng, 1, 4), rows = ur + Uniform(rng, 1, 4);
        Gray mask = RandomGray(rng, cols, rows), marker = RandomGray(rng, cols + 2, rows + 1);
        Gray want = ReferenceReconstruction(Corner(mask, uc, ur), Corner(marker, uc, ur));

        Tpic m, j;
        ASSERT_TRUE(ToPics(mask, marker, &m, &j));
        ASSERT_EQ(recgray(Tsize{uc, ur}, &m, &j), 0);
        Gray out = FromPic(&j);
        for (int r = 0; r < marker.rows; r++)
            for (int c = 0; c < marker.cols; c++) {
                int expected = (r < ur && c < uc) ? want.at(r, c) : marker.at(r, c);
                ASSERT_EQ(out.at(r, c), expected) << "pixel " << r << "," << c << " of " << uc
                                                  << "x" << ur << " in " << cols << "x" << rows;
            }
        EXPECT_EQ(FromPic(&m).px, mask.px);
        FreePic(&m);
        FreePic(&j);
    }
}

// Arguments that the sweeps could not address are refused before any pixel changes.
TEST(Recgray, RefusesPicturesItCannotAddress)
{
    Gray mask = Filled(5, 3, 9), marker = Filled(5, 3, 0);
    marker.at(1, 1) = 4;
    Tpic m, j, bin;
    InitPic(&m);
    InitPic(&j);
    InitPic(&bin);
    ASSERT_TRUE(ToPic(mask, &m));
    ASSERT_TRUE(ToPic(marker, &j));
    ASSERT_EQ(AllocPic(&bin, PIC_BIN, 5, 3), 0);

    struct {
        const char *name;
        int uc, ur;
        const Tpic *mask;
        Tpic *marker;
    } cases[] = {
        {"mask not 8-bit gray", 5, 3, &bin, &j},
        {"size wider than the pictures", 6, 3, &m, &j},
        {"size taller than the pictures", 5, 4, &m, &j},
        {"empty size", 0, 0, &m, &j},
        {"negative width", -5, 3, &m, &j},
        {"negative height", 5, -3, &m, &j},
    };
    for (auto &c : cases) {
        const Tsize size = {c.uc, c.ur};
        EXPECT_EQ(recgray(size, c.mask, c.marker), PIC_BADARG) << c.name;
        EXPECT_EQ(FromPic(&j).px, marker.px) << c.name;
        EXPECT_EQ(recgray_plain(size, c.mask, c.marker, nullptr), PIC_BADARG) << c.name << " (plain)";
        EXPECT_EQ(FromPic(&j).px, marker.px) << c.name << " (plain)";
    }
    EXPECT_EQ(recgray(Tsize{5, 3}, &m, &bin), PIC_BADARG) << "marker not 8-bit gray";
    Tpic empty;
    InitPic(&empty);
    EXPECT_EQ(recgray(Tsize{5, 3}, &m, &empty), PIC_BADARG) << "empty marker";
    FreePic(&m);
    FreePic(&j);
    FreePic(&bin);
}

// ---- Random pictures against the definition --------------------------------------

TEST(Recgray, RandomPicturesMatchTheDefinition)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        for (const RecCase &rc : RandomCases(seed, 120)) {
            Gray out;
            ASSERT_EQ(RunRecgray(rc.mask, rc.marker, &out), 0) << rc.name;
            Gray want = ReferenceReconstruction(rc.mask, rc.marker);
            ASSERT_EQ(out.px, want.px) << rc.name << " (seed " << seed << ")\nmask\n"
                                       << Show(rc.mask) << "marker\n"
                                       << Show(rc.marker);
            Gray plain;
            ASSERT_EQ(RunRecgray(rc.mask, rc.marker, &plain, true), 0) << rc.name;
            ASSERT_EQ(plain.px, want.px) << rc.name << " (recgray_plain, seed " << seed << ")";
        }
    }
}

// The spirals and mazes are adversarial: values travel along corridors far
// longer than the picture is wide, against the sweep directions.
TEST(Recgray, LongCorridors)
{
    std::mt19937 rng(5);
    for (int k = 0; k < 6; k++) {
        int cols = 2 * Uniform(rng, 10, 30) + 1, rows = 2 * Uniform(rng, 10, 30) + 1;
        Gray mask = (k % 2) ? Maze(rng, cols, rows, 1, 255) : Spiral(rng, cols, rows, 200, 255);
        Gray marker = Filled(cols, rows, 0);
        marker.at(k % 2 ? 1 : 0, k % 2 ? 1 : 0) = 255;
        int steps = 0;
        Gray want = ReferenceReconstruction(mask, marker, &steps);
        EXPECT_GT(steps, cols + rows) << "generator made no long corridor";
        Gray out;
        ASSERT_EQ(RunRecgray(mask, marker, &out), 0);
        EXPECT_EQ(out.px, want.px) << cols << "x" << rows;
    }
}

// ---- The choices of recgray_tuned ----------------------------------------------------

// A path from the centre of random steps to any of the eight neighbours, each
// new pixel touching no earlier one but the one before it: the value can go
// only along the path, through every kind of turn, one pixel at a time (mask
// 150..255 on the path, walls 0).
static Gray InducedPath(std::mt19937 &rng, int cols, int rows)
{
    Gray g = Filled(cols, rows, 0);
    int r = rows / 2, c = cols / 2;
    g.at(r, c) = 200;
    for (int step = 0; step < cols * rows; step++) {
        int tries[8], n = 0;
        for (int k = 0; k < 9; k++) {
            int nr = r + k / 3 - 1, nc = c + k % 3 - 1;
            if (k == 4 || nr < 0 || nr >= rows || nc < 0 || nc >= cols || g.at(nr, nc))
                continue;
            bool alone = true;  // no path pixel beside it but (r, c)
            for (int d = 0; d < 9 && alone; d++) {
                int xr = nr + d / 3 - 1, xc = nc + d % 3 - 1;
                if (xr >= 0 && xr < rows && xc >= 0 && xc < cols && g.at(xr, xc) &&
                    !(xr == r && xc == c))
                    alone = false;
            }
            if (alone)
                tries[n++] = k;
        }
        if (n == 0)
            break;
        int k = tries[Uniform(rng, 0, n - 1)];
        r += k / 3 - 1;
        c += k % 3 - 1;
        g.at(r, c) = (uint8_t)Uniform(rng, 150, 255);
    }
    return g;
}
// Every choice of the queue's limit and of the plain sweeps' share gives the
// definition's result: queues of 1 and 2 positions send nearly every round
// back to the sweeps, share 0 never queues, share 1 queues after the first
// pair of sweeps that raises no more pixels than the picture holds.
// The sizes take in single rows and columns, widths around the 16-column
// blocks of the sweeps' chains, and pictures larger than the random cases.
TEST(Recgray, TunedChoicesMatchTheDefinition)
{
    std::mt19937 rng(31);
    static const int sizes[][2] = {{1, 1},  {1, 40},   {40, 1},   {15, 9},  {16, 16}, {17, 5},
                                   {31, 2}, {32, 33},  {33, 17},  {48, 1},  {1, 200}, {200, 1},
                                   {97, 3}, {130, 90}, {257, 40}, {64, 200}};
    static const size_t limits[] = {0, 1, 2, 16};
    static const size_t shares[] = {0, 1, 8, 1000};
    int k = 0;
    for (const auto &sz : sizes) {
        for (int kind = 0; kind < 7; kind++, k++) {
            int cols = sz[0], rows = sz[1];
            Gray mask, marker;
            switch (kind) {
            case 0:
                mask = RandomGray(rng, cols, rows);
                marker = RandomGray(rng, cols, rows);
                break;
            case 1:
                mask = RandomGray(rng, cols, rows);
                marker = Seeds(rng, cols, rows, 1 + cols * rows / 50);
                break;
            case 2:
                mask = Plateaus(rng, cols, rows, 3);
                marker = Lowered(mask, Uniform(rng, 1, 80));
                break;
            case 3:
                mask = Spiral(rng, cols, rows, 200, 255);
                marker = Filled(cols, rows, 0);
                marker.at(0, 0) = 255;
                break;
            case 4:
                // A marker rising in raster order under a high mask: the
                // forward sweep raises nothing, every pixel could raise one.
                mask = Filled(cols, rows, 250);
                marker = Filled(cols, rows, 0);
                for (int r = 0; r < rows; r++)
                    for (int c = 0; c < cols; c++)
                        marker.at(r, c) = (uint8_t)((r + c) * 240 / (cols + rows));
                break;
            case 5:
                mask = InducedPath(rng, cols, rows);
                marker = Filled(cols, rows, 0);
                marker.at(rows / 2, cols / 2) = 240;
                break;
            default:
                mask = Maze(rng, cols, rows, 1, 255);
                marker = Filled(cols, rows, 0);
                marker.at(rows > 1 ? 1 : 0, cols > 1 ? 1 : 0) = 230;
                break;
            }
            Gray want;
            ASSERT_EQ(RunRecgray(mask, marker, &want, true), 0);
            Gray out;
            ASSERT_EQ(RunRecgray(mask, marker, &out), 0);
            ASSERT_EQ(out.px, want.px) << "recgray, kind " << kind << ", " << cols << "x" << rows;
            for (size_t limit : limits)
                for (size_t share : shares) {
                    Tpic m, j;
                    ASSERT_TRUE(ToPics(mask, marker, &m, &j));
                    ASSERT_EQ(recgray_tuned(Tsize{cols, rows}, &m, &j, limit, share), 0);
                    ASSERT_EQ(FromPic(&j).px, want.px)
                        << "kind " << kind << ", " << cols << "x" << rows << ", limit " << limit
                        << ", share " << share;
                    FreePic(&m);
                    FreePic(&j);
                }
        }
    }
    // The reference itself on a few of them, so that the plain form is not its own judge.
    Gray mask = Spiral(rng, 33, 17, 200, 255), marker = Filled(33, 17, 0);
    marker.at(0, 0) = 255;
    Gray out;
    ASSERT_EQ(RunRecgray(mask, marker, &out), 0);
    EXPECT_EQ(out.px, ReferenceReconstruction(mask, marker).px);
}
