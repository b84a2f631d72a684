// test_zentakop_wide.cpp - plain dilation and erosion by wide functions:
// spherical caps, flat disks and tall symmetric functions with sparse rows, on
// pictures wide enough to go through in several strips of columns, also with
// the passes reading rows ahead, compared with the single-pixel definitions
// one_pixel_dil and one_pixel_ero in both vector builds.
#include "morphology_testing.h"
#include "picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// The size the operators of a test scan, passed to every call: Sz, set by
// SetSize, with its columns, rows and last column and row for the tests' own
// loops.
static Tsize Sz{0, 0};
static int UC = 0, UR = 0, UC1 = -1, UR1 = -1;

static void SetSize(int ncols, int nrows)
{
    Sz = Tsize{ncols, nrows};
    UC = ncols;
    UR = nrows;
    UC1 = ncols - 1;
    UR1 = nrows - 1;
}

namespace {

using Fn = std::vector<int>;

struct Gray {
    Tpic p;
    Gray(int cols, int rows)
    {
        InitPic(&p);
        EXPECT_EQ(AllocPic(&p, PIC_GRE, cols, rows), PIC_OK);
    }
    ~Gray() { FreePic(&p); }
    Gray(const Gray &) = delete;
    Gray &operator=(const Gray &) = delete;
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(p.row[0], p.row[0] + p.size); }
};

void RandomGray(std::mt19937 &g, Gray &x, bool smooth)
{
    // Smooth pictures keep the weights from saturating everything at 255.
    for (int r = 0; r < x.p.nrows; r++)
        for (int c = 0; c < x.p.ncols; c++)
            x.p.row[r][c] = smooth ? (uint8_t)(100 + 60 * std::sin(0.05 * c + 0.11 * r) + g() % 30)
                                   : (uint8_t)g();
}

void Close(Fn &fs)
{
    fs.insert(fs.end(), {FNSTR_END, FNSTR_END, FNSTR_END});
}

// The cap round(2 sqrt(r^2 - x^2 - y^2)) (times `scale`, plus `lift`) over
// the disk of radius r, or the flat disk of weight `lift`.
Fn Disk(int radius, bool cap, int scale, int lift)
{
    Fn fs;
    for (int y = -radius; y <= radius; y++)
        for (int x = -radius; x <= radius; x++) {
            int d = x * x + y * y;
            if (d > radius * radius)
                continue;
            int v = cap ? (int)std::lround(2.0 * std::sqrt((double)(radius * radius - d))) : 0;
            fs.insert(fs.end(), {x, y, scale * v + lift});
        }
    Close(fs);
    return fs;
}

// Rows -h .. h, row y the same as row -y: a few points of random columns and
// weights each (some rows empty), moved by (dx, dy).
Fn TallSymmetric(std::mt19937 &g, int h, int span, int dx, int dy)
{
    std::vector<Fn> rows((size_t)h + 1);
    for (int y = 0; y <= h; y++) {
        int n = (int)(g() % 4);
        for (int i = 0; i < n; i++) {
            int x = (int)(g() % (2 * span + 1)) - span;
            int v = g() % 5 == 0 ? (int)(g() % 700) - 300 : (int)(g() % 60) - 10;
            rows[(size_t)y].insert(rows[(size_t)y].end(), {x, v});
        }
    }
    Fn fs;
    for (int y = -h; y <= h; y++) {
        const Fn &row = rows[(size_t)std::abs(y)];
        for (size_t i = 0; i < row.size(); i += 2)
            fs.insert(fs.end(), {row[i] + dx, y + dy, row[i + 1]});
    }
    Close(fs);
    return fs;
}

// Rows -h .. h, each one run of weight v from a random start: m of them of
// the lengths 1 .. m, the others of 1 to 3 (shuffled); a flat function with
// many window lengths.
Fn TallRuns(std::mt19937 &g, int h, int m, int v)
{
    std::vector<int> lens;
    for (int k = 1; k <= 2 * h + 1; k++)
        lens.push_back(k <= m ? k : 1 + (int)(g() % 3));
    std::shuffle(lens.begin(), lens.end(), g);
    Fn fs;
    for (int y = -h; y <= h; y++) {
        int len = lens[(size_t)(y + h)], a = (int)(g() % 41) - 20 - len / 2;
        for (int x = a; x < a + len; x++)
            fs.insert(fs.end(), {x, y, v});
    }
    Close(fs);
    return fs;
}

// One pass of `in` at the current size into `out` (random old bytes) must give
// the definition inside the current size and keep the old bytes outside.
void ExpectPass(std::mt19937 &g, const Gray &in, Gray &out, const Fn &fs, bool dilate)
{
    RandomGray(g, out, false);
    std::vector<uint8_t> want = out.Bytes();
    for (int r = 0; r <= UR1; r++)
        for (int c = 0; c <= UC1; c++)
            want[(size_t)r * out.p.rowbytes + c] =
                (uint8_t)(dilate ? one_pixel_dil(Sz, c, r, &in.p, fs.data())
                                 : one_pixel_ero(Sz, c, r, &in.p, fs.data()));
    if (dilate)
        dilation_c(Sz, &in.p, &out.p, fs.data());
    else
        erosion_c(Sz, &in.p, &out.p, fs.data());
    ASSERT_EQ(out.Bytes(), want) << (dilate ? "dilation" : "erosion");
}

class WideFunctions : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { RowKernelsBaseline(GetParam()); }
    void TearDown() override { RowKernelsBaseline(false); }
};

std::string BuildName(const testing::TestParamInfo<bool> &info)
{
    return info.param ? "Baseline" : "Native";
}

INSTANTIATE_TEST_SUITE_P(Builds, WideFunctions, testing::Bool(), BuildName);

struct DiskCase {
    int radius;
    bool cap;
    int scale, lift;  // weights scale * cap + lift
    int cols, rows, extra_cols;
};

// Caps and disks of the radii that the benchmark sweeps (up to 20 here), with
// weights that stay in a byte, that saturate, and that go below zero; the
// widest pictures take the caps through more than one strip of columns.
TEST_P(WideFunctions, CapsAndDisksMatchTheDefinitions)
{
    const DiskCase cases[] = {
        {2, true, 1, 0, 300, 9, 0},
        {5, true, 1, 0, 257, 14, 3},
        {10, true, 1, 0, 390, 25, 0},
        {20, true, 1, 0, 300, 45, 2},
        {5, true, 3, -20, 200, 12, 0},
        {10, true, 9, 30, 260, 23, 1},
        {7, true, 1, -300, 180, 16, 0},
        {3, true, 1, 250, 140, 8, 0},
        {5, false, 0, 0, 260, 12, 0},
        {10, false, 0, 7, 300, 22, 1},
        {20, false, 0, -5, 333, 44, 0},
        {13, true, -1, 0, 290, 30, 0},
        // Wide enough for the classes' rows to go through two strips of columns.
        {20, true, 1, 0, 1300, 45, 0},
        {16, true, 3, -5, 1500, 34, 2},
        // Flat disks on pictures of the benchmark's widths (one strip, their
        // runs in windows of powers of two or single points in the cache).
        {20, false, 0, 0, 1024, 44, 0},
        {10, false, 0, 3, 2048, 23, 1},
        {2, false, 0, -4, 4096, 6, 0},
    };
    std::mt19937 g(5150);
    for (const DiskCase &k : cases) {
        SCOPED_TRACE(testing::Message()
                     << "radius " << k.radius << (k.cap ? " cap" : " disk") << " x" << k.scale
                     << " + " << k.lift << " on " << k.cols << "x" << k.rows);
        Fn fs = Disk(k.radius, k.cap, k.scale, k.lift);
        SetSize(k.cols, k.rows);
        Gray in(k.cols + k.extra_cols, k.rows), out(k.cols + k.extra_cols, k.rows);
        for (bool smooth : {true, false}) {
            RandomGray(g, in, smooth);
            for (bool dilate : {true, false})
                ASSERT_NO_FATAL_FAILURE(ExpectPass(g, in, out, fs, dilate));
        }
    }
}

// Tall functions whose halves agree, with few points, their origin also far
// from their points.
TEST_P(WideFunctions, TallSymmetricFunctionsMatchTheDefinitions)
{
    std::mt19937 g(9091);
    for (int trial = 0; trial < 24; trial++) {
        int h = 30 + (int)(g() % 70), span = 5 + (int)(g() % 60);
        int cols = 128 + (int)(g() % 900), rows = 1 + (int)(g() % 50);
        int dx = trial % 3 == 0 ? (int)(g() % 201) - 100 : 0;
        int dy = trial % 4 == 0 ? (int)(g() % 41) - 20 : 0;
        Fn fs = TallSymmetric(g, h, span, dx, dy);
        SCOPED_TRACE(testing::Message()
                     << "trial " << trial << " rows +-" << h << " columns +-" << span << " moved "
                     << dx << "," << dy << " on " << cols << "x" << rows);
        SetSize(cols, rows);
        Gray in(cols, rows), out(cols, rows);
        RandomGray(g, in, trial % 2 == 0);
        for (bool dilate : {true, false})
            ASSERT_NO_FATAL_FAILURE(ExpectPass(g, in, out, fs, dilate));
    }
}

// Flat functions of many rows and many window lengths: their window rows go
// through several strips of columns on these pictures.
TEST_P(WideFunctions, TallFlatFunctionsMatchTheDefinitions)
{
    std::mt19937 g(313);
    for (int trial = 0; trial < 3; trial++) {
        int v = trial == 2 ? -7 : (int)(g() % 30);
        int cols = 560 + (int)(g() % 240), rows = 72 + (int)(g() % 9);
        const int h = 35;
        Fn fs = TallRuns(g, h, 45, v);
        SCOPED_TRACE(testing::Message() << "trial " << trial << " rows +-" << h << " weight " << v
                                        << " on " << cols << "x" << rows);
        SetSize(cols, rows);
        Gray in(cols, rows), out(cols, rows);
        RandomGray(g, in, trial % 2 == 0);
        for (bool dilate : {true, false})
            ASSERT_NO_FATAL_FAILURE(ExpectPass(g, in, out, fs, dilate));
    }
}

// Flat functions with more runs than the table of window rows per phase of the
// slots takes (81 rows of three runs each: 81 x 243 pointers): the interior
// rows then move their terms' window rows on one slot a row.
TEST_P(WideFunctions, FlatFunctionsWithManyRunsPerRow)
{
    std::mt19937 g(9001);
    for (int trial = 0; trial < 2; trial++) {
        const int h = 40, v = trial == 0 ? 3 : -11;
        Fn fs;
        for (int y = -h; y <= h; y++)
            for (int k = 0; k < 3; k++) {
                int len = 1 + (int)(g() % 9), a = -60 + 40 * k + (int)(g() % 20);
                for (int x = a; x < a + len; x++)
                    fs.insert(fs.end(), {x, y, v});
            }
        Close(fs);
        const int cols = 420 + (int)(g() % 200), rows = 100 + (int)(g() % 20);
        SCOPED_TRACE(testing::Message() << "trial " << trial << " on " << cols << "x" << rows);
        SetSize(cols, rows);
        Gray in(cols, rows), out(cols, rows);
        RandomGray(g, in, trial == 0);
        for (bool dilate : {true, false})
            ASSERT_NO_FATAL_FAILURE(ExpectPass(g, in, out, fs, dilate));
    }
}

// Flat functions whose points lie so far apart that some columns have no
// source inside for any point: those keep the start value, the others get the
// best source + weight.
TEST_P(WideFunctions, FlatFunctionsWithColumnsOutOfReach)
{
    std::mt19937 g(4242);
    const int cols = 300, rows = 6;
    SetSize(cols, rows);
    Gray in(cols, rows), out(cols, rows);
    RandomGray(g, in, true);
    const Fn fns[] = {
        {-(cols - 1), 0, 9, 2, 0, 9, FNSTR_END, FNSTR_END, FNSTR_END},
        {-(cols - 1), 0, -40, -(cols - 2), 0, -40, 150, 1, -40, FNSTR_END, FNSTR_END, FNSTR_END},
        {-200, 0, 17, -199, 0, 17, 120, -1, 17, 121, 0, 17, FNSTR_END, FNSTR_END, FNSTR_END},
        {cols - 1, 0, 3, cols - 2, 2, 3, -(cols - 1), 0, 3, FNSTR_END, FNSTR_END, FNSTR_END},
        {250, 0, 5, 251, 0, 5, FNSTR_END, FNSTR_END, FNSTR_END},
        {-250, 1, 5, -251, 1, 5, FNSTR_END, FNSTR_END, FNSTR_END},
    };
    for (const Fn &fs : fns) {
        SCOPED_TRACE(testing::Message() << "function of " << fs.size() / 3 - 1 << " points, first "
                                        << fs[0] << "," << fs[1]);
        for (bool dilate : {true, false})
            ASSERT_NO_FATAL_FAILURE(ExpectPass(g, in, out, fs, dilate));
    }
}

// Flat functions whose runs reach different columns in different rows, so
// that the columns out of reach change where rows of the function fall
// outside the picture (the first and last rows), on pictures of one and of
// several strips.
TEST_P(WideFunctions, FlatFunctionsWhoseReachChangesWithTheRow)
{
    std::mt19937 g(777);
    for (int cols : {300, 900}) {
        const int rows = 9;
        SetSize(cols, rows);
        Gray in(cols, rows), out(cols, rows);
        RandomGray(g, in, false);
        Fn wide = TallRuns(g, 35, 45, 2);
        wide.resize(wide.size() - 3);
        wide.insert(wide.end(), {-(cols - 1), -36, 2, cols - 2, 36, 2});
        Close(wide);
        const Fn fns[] = {
            {-(cols - 1), -3, 6, cols - 1, 3, 6, 0, 4, 6, FNSTR_END, FNSTR_END, FNSTR_END},
            {-(cols - 2), 2, -9, -(cols - 3), 2, -9, cols - 40, -2, -9, 5, -4, -9, FNSTR_END,
             FNSTR_END, FNSTR_END},
            wide,
        };
        for (const Fn &fs : fns) {
            SCOPED_TRACE(testing::Message() << "function of " << fs.size() / 3 - 1 << " points on "
                                            << cols << "x" << rows);
            for (bool dilate : {true, false})
                ASSERT_NO_FATAL_FAILURE(ExpectPass(g, in, out, fs, dilate));
        }
    }
}

// The same functions in order, in reverse order and shuffled, with points
// repeated at other values, give the same results: the definitions' bytes.
TEST_P(WideFunctions, FunctionsInAnyOrderMatchTheDefinitions)
{
    std::mt19937 g(1999);
    const int cols = 200, rows = 20;
    SetSize(cols, rows);
    Gray in(cols, rows), out(cols, rows);
    RandomGray(g, in, true);
    for (bool cap : {false, true}) {
        Fn base = Disk(6, cap, 1, cap ? -3 : 4);
        base.resize(base.size() - 3);
        std::vector<std::vector<int>> pts;
        for (size_t i = 0; i < base.size(); i += 3) {
            pts.push_back({base[i], base[i + 1], base[i + 2]});
            if (i % 7 == 0)
                pts.push_back({base[i], base[i + 1], base[i + 2] + (int)(g() % 9) - 4});
        }
        for (int order = 0; order < 3; order++) {
            if (order == 1)
                std::reverse(pts.begin(), pts.end());
            if (order == 2)
                std::shuffle(pts.begin(), pts.end(), g);
            Fn fs;
            for (const std::vector<int> &p : pts)
                fs.insert(fs.end(), p.begin(), p.end());
            Close(fs);
            SCOPED_TRACE(testing::Message() << (cap ? "cap" : "disk") << " order " << order);
            for (bool dilate : {true, false})
                ASSERT_NO_FATAL_FAILURE(ExpectPass(g, in, out, fs, dilate));
        }
    }
}

// The passes reading rows ahead (asked for here at every size, as on large
// pictures) give the definitions' bytes: the run pass (flat functions) and the
// pass by classes of rows (caps), in one strip and in several, on pictures of
// fewer rows than are read ahead, and on pictures larger than the current size.
TEST_P(WideFunctions, PassesReadingAheadMatchTheDefinitions)
{
    struct ReadAheadEverywhere {
        ReadAheadEverywhere() { PlainReadAheadFrom(0); }
        ~ReadAheadEverywhere() { PlainReadAheadFrom(PREFETCH_PIXELS); }
    } ahead;
    struct Case {
        int radius;
        bool cap;
        int lift, cols, rows, extra_cols, extra_rows;
    };
    const Case cases[] = {
        {2, false, 0, 300, 1, 0, 0},   {2, false, 3, 300, 2, 0, 0},   {2, false, 0, 300, 3, 0, 0},
        {5, false, -6, 260, 17, 0, 0}, {5, false, 0, 200, 4, 2, 3},   {10, false, 0, 2048, 5, 0, 0},
        {2, true, 0, 260, 1, 0, 0},    {2, true, 0, 260, 2, 0, 0},    {2, true, -3, 300, 11, 0, 0},
        {5, true, 0, 257, 14, 3, 2},   {20, true, 0, 1300, 45, 0, 0}, {20, true, 0, 1300, 3, 0, 1},
    };
    std::mt19937 g(8086);
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message()
                     << "radius " << k.radius << (k.cap ? " cap" : " disk") << " + " << k.lift
                     << " on " << k.cols << "x" << k.rows << " of " << k.cols + k.extra_cols << "x"
                     << k.rows + k.extra_rows);
        Fn fs = Disk(k.radius, k.cap, 1, k.lift);
        SetSize(k.cols, k.rows);
        Gray in(k.cols + k.extra_cols, k.rows + k.extra_rows),
            out(k.cols + k.extra_cols, k.rows + k.extra_rows);
        for (bool smooth : {true, false}) {
            RandomGray(g, in, smooth);
            for (bool dilate : {true, false})
                ASSERT_NO_FATAL_FAILURE(ExpectPass(g, in, out, fs, dilate));
        }
    }
    // The flat rows reading ahead store their output around the caches where
    // the output row starts on a multiple of 32 bytes: output pictures over a
    // buffer of that alignment and 16 bytes off it, rows of whole blocks (256),
    // with a ragged last block (288) and of every alignment (301).
    for (int cols : {256, 288, 301})
        for (size_t shift : {(size_t)0, (size_t)16}) {
            SCOPED_TRACE(testing::Message() << "flat disks into " << cols << "x9, " << shift
                                            << " bytes off a multiple of 64");
            SetSize(cols, 9);
            Gray in(cols, 9);
            std::vector<uint8_t> buf((size_t)cols * 9 + 64 + shift);
            uint8_t *data = buf.data() + (64 - (uintptr_t)buf.data() % 64) % 64 + shift;
            Tpic outp;
            InitPic(&outp);
            ASSERT_EQ(AssignPic(&outp, data, PIC_GRE, cols, 9), PIC_OK);
            for (int radius : {2, 5}) {
                Fn fs = Disk(radius, false, 1, radius == 5 ? 4 : 0);
                RandomGray(g, in, false);
                for (bool dilate : {true, false}) {
                    for (uint8_t &v : buf)
                        v = (uint8_t)g();
                    std::vector<uint8_t> want(data, data + (size_t)cols * 9);
                    for (int r = 0; r < 9; r++)
                        for (int c = 0; c < cols; c++)
                            want[(size_t)r * cols + c] =
                                (uint8_t)(dilate ? one_pixel_dil(Sz, c, r, &in.p, fs.data())
                                                 : one_pixel_ero(Sz, c, r, &in.p, fs.data()));
                    (dilate ? dilation_c : erosion_c)(Sz, &in.p, &outp, fs.data(), Tthreads());
                    ASSERT_EQ(std::vector<uint8_t>(data, data + (size_t)cols * 9), want)
                        << "radius " << radius << (dilate ? " dilation" : " erosion");
                }
            }
            FreePic(&outp);
        }
    // Flat functions of many window lengths, in several strips of columns.
    for (int cols : {600, 900}) {
        SCOPED_TRACE(testing::Message() << "tall runs on " << cols << "x7");
        Fn fs = TallRuns(g, 35, 45, 4);
        SetSize(cols, 7);
        Gray in(cols, 7), out(cols, 7);
        RandomGray(g, in, false);
        for (bool dilate : {true, false})
            ASSERT_NO_FATAL_FAILURE(ExpectPass(g, in, out, fs, dilate));
    }
}

}  // namespace
