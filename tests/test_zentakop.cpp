// test_zentakop.cpp - the operators of zentak: worked examples of dilation and
// erosion in both families (shifts, clamping, the extended encoding and its
// wrap), opening and closing, the pixelwise and resampling operators, and a
// comparison of every whole-picture operator with the single-pixel definitions
// on random pictures and random structuring functions.
#include "morphology_testing.h"
#include "picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// The size the operators of a test scan, passed to every call: Sz, set by
// SetSize, with its columns, rows and last column and row for the tests' own
// loops; Hz, the half size of the resampling operators.
static Tsize Sz{0, 0}, Hz{0, 0};
static int UC = 0, UR = 0, UC1 = -1, UR1 = -1;

static void SetSize(int ncols, int nrows)
{
    Sz = Tsize{ncols, nrows};
    UC = ncols;
    UR = nrows;
    UC1 = ncols - 1;
    UR1 = nrows - 1;
}

#if defined(__SANITIZE_ADDRESS__)
#define TEST_WITH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_WITH_ASAN 1
#endif
#endif
#ifdef TEST_WITH_ASAN
// The scratch-failure tests ask for more memory than exists and expect a null
// answer rather than an abort.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

namespace {

using Fn = std::vector<int>;
const Fn kEnd = {255, 255, 255};

// A structuring function from points (x, y, v), closed by the terminator.
Fn Points(std::initializer_list<std::array<int, 3>> pts)
{
    Fn fs;
    for (const auto &p : pts)
        fs.insert(fs.end(), p.begin(), p.end());
    fs.insert(fs.end(), kEnd.begin(), kEnd.end());
    return fs;
}

// An 8-bit picture owned by the test.
struct Gray {
    Tpic p;
    Gray(int cols, int rows, int fill = 0)
    {
        InitPic(&p);
        EXPECT_EQ(AllocPic(&p, PIC_GRE, cols, rows), PIC_OK);
        std::fill(p.row[0], p.row[0] + p.size, (uint8_t)fill);
    }
    ~Gray() { FreePic(&p); }
    Gray(const Gray &) = delete;
    Gray &operator=(const Gray &) = delete;
    uint8_t &at(int r, int c) { return p.row[r][c]; }
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(p.row[0], p.row[0] + p.size); }
    void Set(const std::vector<uint8_t> &b) { std::copy(b.begin(), b.end(), p.row[0]); }
};

// An extended-range picture: three planes, low, base, high.
struct Ext {
    Tpic p[3];
    Ext(int cols, int rows, int low = 0, int base = 0, int high = 0)
    {
        int fill[3] = {low, base, high};
        for (int k = 0; k < 3; k++) {
            InitPic(&p[k]);
            EXPECT_EQ(AllocPic(&p[k], PIC_GRE, cols, rows), PIC_OK);
            std::fill(p[k].row[0], p[k].row[0] + p[k].size, (uint8_t)fill[k]);
        }
    }
    ~Ext()
    {
        for (auto &q : p)
            FreePic(&q);
    }
    Ext(const Ext &) = delete;
    Ext &operator=(const Ext &) = delete;
    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> b;
        for (const auto &q : p)
            b.insert(b.end(), q.row[0], q.row[0] + q.size);
        return b;
    }
    void Set(const std::vector<uint8_t> &b)
    {
        size_t off = 0;
        for (auto &q : p) {
            std::copy(b.begin() + off, b.begin() + off + q.size, q.row[0]);
            off += q.size;
        }
    }
    // The value the planes hold: -low under base 0, 255 + high under base 255.
    int Value(int r, int c) const
    {
        int b = p[XBASE].row[r][c];
        return b == 0 ? -p[XLOW].row[r][c] : b == 255 ? 255 + p[XHIGH].row[r][c] : b;
    }
    // Stores value a by the extended-range encoding (only the planes it names).
    void Store(int r, int c, long long a)
    {
        if (a <= 0) {
            p[XBASE].row[r][c] = 0;
            p[XLOW].row[r][c] = (uint8_t)(((-a) % 256 + 256) % 256);
        } else if (a >= 255) {
            p[XBASE].row[r][c] = 255;
            p[XHIGH].row[r][c] = (uint8_t)((a - 255) % 256);
        } else {
            p[XBASE].row[r][c] = (uint8_t)a;
        }
    }
};

// The test picture of the worked examples: distinct values 10r + c + 1.
void FillRamp(Gray &g, int cols, int rows)
{
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++)
            g.at(r, c) = (uint8_t)(10 * r + c + 1);
}

// ---- Worked examples of dilation and erosion ----------------------------------------

// out(r, c) = in(r + dr, c + dc), `border` where that leaves the picture.
struct Shift {
    const char *name;
    bool dilate;
    Fn fs;
    int dr, dc, border;
};

TEST(Morphology, ShiftsByOnePoint)
{
    const Shift cases[] = {
        {"dilation (1,0,0)", true, Points({{1, 0, 0}}), 0, -1, 0},
        {"erosion (1,0,0)", false, Points({{1, 0, 0}}), 0, 1, 255},
        {"dilation (0,1,0)", true, Points({{0, 1, 0}}), 1, 0, 0},
        {"erosion (0,1,0)", false, Points({{0, 1, 0}}), -1, 0, 255},
        {"dilation (0,0,0)", true, Points({{0, 0, 0}}), 0, 0, 0},
        {"erosion (0,0,0)", false, Points({{0, 0, 0}}), 0, 0, 255},
    };
    const int C = 5, R = 4;
    for (const Shift &k : cases) {
        SCOPED_TRACE(k.name);
        SetSize(C, R);
        Gray in(C, R), out(C, R, 77);
        FillRamp(in, C, R);
        Ext xin(C, R), xout(C, R, 1, 1, 1);
        for (int r = 0; r < R; r++)
            for (int c = 0; c < C; c++)
                xin.p[XBASE].row[r][c] = in.at(r, c);
        if (k.dilate) {
            dilation_c(Sz, &in.p, &out.p, k.fs.data());
            f_dilation_c(Sz, xin.p, xout.p, k.fs.data());
        } else {
            erosion_c(Sz, &in.p, &out.p, k.fs.data());
            f_erosion_c(Sz, xin.p, xout.p, k.fs.data());
        }
        for (int r = 0; r < R; r++)
            for (int c = 0; c < C; c++) {
                int sr = r + k.dr, sc = c + k.dc;
                bool inside = sr >= 0 && sr < R && sc >= 0 && sc < C;
                int want = inside ? in.at(sr, sc) : k.border;
                EXPECT_EQ(out.at(r, c), want) << "pixel " << r << "," << c;
                int pv = k.dilate ? one_pixel_dil(Sz, c, r, &in.p, k.fs.data())
                                  : one_pixel_ero(Sz, c, r, &in.p, k.fs.data());
                EXPECT_EQ(pv, want) << "pixel " << r << "," << c;
                // Extended: outside sources give -255 (base 0, low 255) or 511 (base 255, high 0).
                int xwant = inside ? in.at(sr, sc) : (k.dilate ? -255 : 511);
                EXPECT_EQ(xout.p[XBASE].row[r][c], want) << "pixel " << r << "," << c;
                EXPECT_EQ(xout.p[XLOW].row[r][c], !inside && k.dilate ? 255 : 1);
                EXPECT_EQ(xout.p[XHIGH].row[r][c], !inside && !k.dilate ? 0 : 1);
                int fv = k.dilate ? f_one_pixel_dil(Sz, c, r, xin.p, k.fs.data())
                                  : f_one_pixel_ero(Sz, c, r, xin.p, k.fs.data());
                EXPECT_EQ(fv, xwant) << "pixel " << r << "," << c;
            }
    }
}

// True when the value `got` is `exact`, or, for an exact value beyond the int
// range, one that the extended encoding stores alike.
bool StoredAlike(int got, long long exact)
{
    if (exact >= INT_MIN && exact <= INT_MAX)
        return got == exact;
    return (got - exact) % 256 == 0 && (got <= 0) == (exact <= 0) && (got >= 255) == (exact >= 255);
}

// One pixel of value s, one point (0, 0, v): the plain result, the unencoded
// extended result and the planes that store it.
struct Clamp {
    bool dilate;
    int s, v;
    int plain;
    long long ext;
    int base, low, high;  // low/high -1: the plane keeps its byte (0x5A)
};

TEST(Morphology, ClampingAndTheExtendedEncoding)
{
    const long long two31 = 1LL << 31;
    const Clamp cases[] = {
        {true, 250, 10, 255, 260, 255, -1, 5},
        {false, 5, 10, 0, -5, 0, 5, -1},
        {true, 5, -10, 0, -5, 0, 5, -1},
        {false, 250, -10, 255, 260, 255, -1, 5},
        {true, 0, 0, 0, 0, 0, 0, -1},
        {false, 255, 0, 255, 255, 255, -1, 0},
        {true, 100, 54, 154, 154, 154, -1, -1},
        {true, 0, -300, 0, -255, 0, 255, -1},
        {true, 255, 300, 255, 555, 255, -1, 44},
        {false, 0, 300, 0, -300, 0, 44, -1},
        {true, 255, INT_MAX, 255, two31 + 254, 255, -1, 255},
        {false, 0, INT_MAX, 0, -two31 + 1, 0, 255, -1},
        {true, 255, INT_MIN, 0, -255, 0, 255, -1},
        {false, 0, INT_MIN, 255, 511, 255, -1, 0},
    };
    for (const Clamp &k : cases) {
        SCOPED_TRACE(testing::Message()
                     << (k.dilate ? "dilation" : "erosion") << " of " << k.s << " by " << k.v);
        SetSize(1, 1);
        Fn fs = Points({{0, 0, k.v}});
        Gray in(1, 1, k.s), out(1, 1, 77);
        Ext xin(1, 1, 0, k.s, 0), xout(1, 1, 0x5A, 0x5A, 0x5A);
        int pv, fv;
        if (k.dilate) {
            dilation_c(Sz, &in.p, &out.p, fs.data());
            pv = one_pixel_dil(Sz, 0, 0, &in.p, fs.data());
            fv = f_one_pixel_dil(Sz, 0, 0, xin.p, fs.data());
            f_dilation_c(Sz, xin.p, xout.p, fs.data());
        } else {
            erosion_c(Sz, &in.p, &out.p, fs.data());
            pv = one_pixel_ero(Sz, 0, 0, &in.p, fs.data());
            fv = f_one_pixel_ero(Sz, 0, 0, xin.p, fs.data());
            f_erosion_c(Sz, xin.p, xout.p, fs.data());
        }
        EXPECT_EQ(out.at(0, 0), k.plain);
        EXPECT_EQ(pv, k.plain);
        EXPECT_TRUE(StoredAlike(fv, k.ext)) << "got " << fv << ", exact " << k.ext;
        EXPECT_EQ(xout.p[XBASE].row[0][0], k.base);
        EXPECT_EQ(xout.p[XLOW].row[0][0], k.low < 0 ? 0x5A : k.low);
        EXPECT_EQ(xout.p[XHIGH].row[0][0], k.high < 0 ? 0x5A : k.high);
    }
}

// Values outside -255..510 wrap in the low and high planes, and a second pass
// reads what the first one stored.
TEST(Morphology, ExtendedWrapAndSecondPass)
{
    SetSize(1, 1);
    struct Case {
        bool dilate;
        int low, base, high;  // the input pixel
        int v;
        long long value;  // unencoded result of the first pass
        int reread;       // what the stored result reads back as
    } cases[] = {
        {true, 0, 255, 255, 1, 511, 255},   // 510 + 1
        {true, 0, 255, 255, 10, 520, 264},  // 510 + 10
        {false, 255, 0, 0, 1, -256, 0},     // -255 - 1
        {false, 255, 0, 0, 20, -275, -19},
        {true, 0, 255, 255, 300, 810, 298},
        {true, 0, 255, 255, INT_MAX, 510LL + INT_MAX, 509},   // high (2^31 + 254) mod 256
        {false, 255, 0, 0, INT_MAX, -255LL - INT_MAX, -254},  // low (2^31 + 254) mod 256
    };
    Fn same = Points({{0, 0, 0}});
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << "value " << k.value);
        Fn fs = Points({{0, 0, k.v}});
        Ext in(1, 1, k.low, k.base, k.high), mid(1, 1), out(1, 1);
        int fv = k.dilate ? f_one_pixel_dil(Sz, 0, 0, in.p, fs.data())
                          : f_one_pixel_ero(Sz, 0, 0, in.p, fs.data());
        EXPECT_TRUE(StoredAlike(fv, k.value)) << "got " << fv;
        if (k.dilate)
            f_dilation_c(Sz, in.p, mid.p, fs.data());
        else
            f_erosion_c(Sz, in.p, mid.p, fs.data());
        EXPECT_EQ(mid.Value(0, 0), k.reread);
        EXPECT_EQ(f_one_pixel_dil(Sz, 0, 0, mid.p, same.data()), k.reread);
        f_dilation_c(Sz, mid.p, out.p, same.data());
        EXPECT_EQ(out.Value(0, 0), k.reread);
    }
}

TEST(Morphology, EmptyFunctionAndEarlyTerminator)
{
    const int C = 3, R = 2;
    SetSize(C, R);
    Gray in(C, R), out(C, R, 77);
    FillRamp(in, C, R);
    Ext xin(C, R, 9, 100, 9), xout(C, R, 0x5A, 0x5A, 0x5A);
    const Fn empties[] = {kEnd, Fn{255, 0, 0}, Fn{255, -4, 1000}};
    for (const Fn &fs : empties) {
        dilation_c(Sz, &in.p, &out.p, fs.data());
        EXPECT_EQ(out.Bytes(), std::vector<uint8_t>(C * R, 0));
        erosion_c(Sz, &in.p, &out.p, fs.data());
        EXPECT_EQ(out.Bytes(), std::vector<uint8_t>(C * R, 255));
        xout.Set(std::vector<uint8_t>(3 * C * R, 0x5A));
        f_dilation_c(Sz, xin.p, xout.p, fs.data());
        for (int r = 0; r < R; r++)
            for (int c = 0; c < C; c++) {
                EXPECT_EQ(xout.p[XBASE].row[r][c], 0);
                EXPECT_EQ(xout.p[XLOW].row[r][c], 255);
                EXPECT_EQ(xout.p[XHIGH].row[r][c], 0x5A);
            }
        xout.Set(std::vector<uint8_t>(3 * C * R, 0x5A));
        f_erosion_c(Sz, xin.p, xout.p, fs.data());
        for (int r = 0; r < R; r++)
            for (int c = 0; c < C; c++) {
                EXPECT_EQ(xout.p[XBASE].row[r][c], 255);
                EXPECT_EQ(xout.p[XHIGH].row[r][c], 0);
                EXPECT_EQ(xout.p[XLOW].row[r][c], 0x5A);
                EXPECT_EQ(f_one_pixel_ero(Sz, c, r, xin.p, fs.data()), 511);
            }
    }
    // The list ends at the second triple, whose other members are not 255.
    Fn fs = {1, 0, 0, 255, 3, 7, 0, 0, 100, 255, 255, 255};
    dilation_c(Sz, &in.p, &out.p, fs.data());
    for (int r = 0; r < R; r++)
        for (int c = 0; c < C; c++)
            EXPECT_EQ(out.at(r, c), c == 0 ? 0 : in.at(r, c - 1));
}

// The current size, not the pictures' own size, bounds the scan and decides
// which sources lie inside.
TEST(Morphology, CurrentSizeSmallerThanThePictures)
{
    const int C = 7, R = 6, UCs = 4, URs = 3;
    SetSize(UCs, URs);
    Gray in(C, R);
    FillRamp(in, C, R);
    Gray out(C, R, 77);
    Fn left = Points({{-1, 0, 0}});  // dilation source (r, c + 1)
    dilation_c(Sz, &in.p, &out.p, left.data());
    Fn down = Points({{0, -1, 0}});  // erosion source (r + 1, c)
    Gray out2(C, R, 77);
    erosion_c(Sz, &in.p, &out2.p, down.data());
    Ext xin(C, R), xout(C, R, 0x5A, 0x5A, 0x5A);
    for (int r = 0; r < R; r++)
        for (int c = 0; c < C; c++)
            xin.p[XBASE].row[r][c] = in.at(r, c);
    f_dilation_c(Sz, xin.p, xout.p, left.data());
    for (int r = 0; r < R; r++)
        for (int c = 0; c < C; c++) {
            bool scanned = r < URs && c < UCs;
            EXPECT_EQ(out.at(r, c), !scanned      ? 77
                                    : c + 1 < UCs ? in.at(r, c + 1)
                                                  : 0)
                << r << "," << c;
            EXPECT_EQ(out2.at(r, c), !scanned      ? 77
                                     : r + 1 < URs ? in.at(r + 1, c)
                                                   : 255)
                << r << "," << c;
            EXPECT_EQ(xout.p[XBASE].row[r][c], !scanned ? 0x5A : c + 1 < UCs ? in.at(r, c + 1) : 0);
        }
}

// A current size without rows or columns: nothing is written.
TEST(Morphology, EmptyCurrentSizeWritesNothing)
{
    Gray in(3, 3, 50), out(3, 3, 7);
    Ext xin(3, 3, 0, 50, 0), xout(3, 3, 7, 7, 7);
    Fn fs = Points({{0, 0, 1}, {1, 0, 1}});
    for (auto size : {std::array<int, 2>{0, 3}, std::array<int, 2>{3, 0}}) {
        SetSize(size[0], size[1]);
        EXPECT_EQ(dilation_c(Sz, &in.p, &out.p, fs.data()), 0);
        EXPECT_EQ(erosion_c(Sz, &in.p, &out.p, fs.data()), 0);
        EXPECT_EQ(f_dilation_c(Sz, xin.p, xout.p, fs.data()), 0);
        EXPECT_EQ(f_erosion_c(Sz, xin.p, xout.p, fs.data()), 0);
        EXPECT_EQ(out.Bytes(), std::vector<uint8_t>(9, 7));
        EXPECT_EQ(xout.Bytes(), std::vector<uint8_t>(27, 7));
    }
}

// ---- Opening and closing ----------------------------------------------------------------

TEST(OpeningClosing, TheFourNumberExamples)
{
    const int C = 3, R = 3;
    SetSize(C, R);
    struct Case {
        const char *name;
        int in;
        int v;
        int ext;    // f_opening_c / f_closing_c base
        int plain;  // opening_c / closing_c
        bool open;
    } cases[] = {
        {"opening 100 by 150", 100, 150, 100, 150, true},
        {"closing 200 by 100", 200, 100, 200, 155, false},
        {"opening 100 by 0", 100, 0, 100, 100, true},
        {"closing 37 by 0", 37, 0, 37, 37, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Fn fs = Points({{0, 0, k.v}});
        Ext xin(C, R, 0, k.in, 0), xout(C, R);
        Gray in(C, R, k.in), out(C, R, 1);
        EXPECT_EQ(k.open ? f_opening_c(Sz, xin.p, xout.p, fs.data())
                         : f_closing_c(Sz, xin.p, xout.p, fs.data()),
                  0);
        EXPECT_EQ(k.open ? opening_c(Sz, &in.p, &out.p, fs.data())
                         : closing_c(Sz, &in.p, &out.p, fs.data()),
                  0);
        for (int r = 0; r < R; r++)
            for (int c = 0; c < C; c++) {
                EXPECT_EQ(xout.p[XBASE].row[r][c], k.ext);
                EXPECT_EQ(out.at(r, c), k.plain);
            }
    }
}

TEST(OpeningClosing, EmptyFunction)
{
    const int C = 4, R = 3;
    SetSize(C, R);
    Ext xin(C, R, 0, 90, 0), xout(C, R);
    Gray in(C, R, 90), out(C, R);
    f_opening_c(Sz, xin.p, xout.p, kEnd.data());
    opening_c(Sz, &in.p, &out.p, kEnd.data());
    for (int r = 0; r < R; r++)
        for (int c = 0; c < C; c++) {
            EXPECT_EQ(xout.p[XBASE].row[r][c], 0);
            EXPECT_EQ(out.at(r, c), 0);
        }
    f_closing_c(Sz, xin.p, xout.p, kEnd.data());
    closing_c(Sz, &in.p, &out.p, kEnd.data());
    for (int r = 0; r < R; r++)
        for (int c = 0; c < C; c++) {
            EXPECT_EQ(xout.p[XBASE].row[r][c], 255);
            EXPECT_EQ(out.at(r, c), 255);
        }
}

TEST(OpeningClosing, ScratchThatCannotBeAllocatedRunsNoPass)
{
    Ext xin(2, 2, 0, 50, 0), xout(2, 2, 7, 7, 7);
    Gray in(2, 2, 50), out(2, 2, 7);
    Fn fs = Points({{0, 0, 0}});
    SetSize(1 << 30, 1 << 30);  // 2^60 bytes per plane
    EXPECT_EQ(f_opening_c(Sz, xin.p, xout.p, fs.data()), PIC_NOMEM);
    EXPECT_EQ(f_closing_c(Sz, xin.p, xout.p, fs.data()), PIC_NOMEM);
    EXPECT_EQ(opening_c(Sz, &in.p, &out.p, fs.data()), PIC_NOMEM);
    EXPECT_EQ(closing_c(Sz, &in.p, &out.p, fs.data()), PIC_NOMEM);
    EXPECT_EQ(xout.Bytes(), std::vector<uint8_t>(12, 7));
    EXPECT_EQ(out.Bytes(), std::vector<uint8_t>(4, 7));
    SetSize(0, 0);
    EXPECT_EQ(f_opening_c(Sz, xin.p, xout.p, fs.data()), PIC_BADARG);
    EXPECT_EQ(closing_c(Sz, &in.p, &out.p, fs.data()), PIC_BADARG);
}

// ---- Whole-picture operators against the single-pixel definitions ------------------------

// Runs a test once with the vector loops that the processor runs best and once
// with their baseline builds, which must give the same bytes.
class Builds : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { RowKernelsBaseline(GetParam()); }
    void TearDown() override { RowKernelsBaseline(false); }
};

std::string BuildName(const testing::TestParamInfo<bool> &info)
{
    return info.param ? "Baseline" : "Native";
}

class WholePicture : public Builds {};
class ShapedFunctions : public Builds {};
class PixelwiseRandom : public Builds {};
INSTANTIATE_TEST_SUITE_P(Builds, WholePicture, testing::Bool(), BuildName);
INSTANTIATE_TEST_SUITE_P(Builds, ShapedFunctions, testing::Bool(), BuildName);
INSTANTIATE_TEST_SUITE_P(Builds, PixelwiseRandom, testing::Bool(), BuildName);

int Uniform(std::mt19937 &g, int lo, int hi)
{
    return std::uniform_int_distribution<int>(lo, hi)(g);
}

// Random weights of several kinds: they choose the accumulator (16 bits, 32
// bits, or the definitions for weights near the int limits).
int RandomWeight(std::mt19937 &g, int kind)
{
    static const int extremes[] = {INT_MAX,    INT_MIN,       INT_MAX - 3, INT_MIN + 7, 1 << 30,
                                   -(1 << 30), (1 << 30) + 1, 32000,       32001,       -32000,
                                   -32001,     255,           256,         -255,        -256};
    switch (kind) {
    case 0: return Uniform(g, -20, 20);
    case 1: return Uniform(g, 0, 255);
    case 2: return Uniform(g, -40000, 40000);
    case 3:
        return g() % 3 ? Uniform(g, -300, 600)
                       : extremes[g() % (sizeof extremes / sizeof *extremes)];
    default: return Uniform(g, -300, 600);
    }
}

int RandomOffset(std::mt19937 &g, int span)
{
    static const int extremes[] = {INT_MAX, INT_MIN, 1 << 30, -(1 << 30), 256, -256};
    if (g() % 40 == 0)
        return extremes[g() % 6];
    int x = Uniform(g, -span - 2, span + 2);
    return x == FNSTR_END ? 256 : x;
}

Fn RandomFunction(std::mt19937 &g, int cols, int rows)
{
    Fn fs;
    int n = g() % 20 == 0 ? 0 : g() % 8 == 0 ? Uniform(g, 9, 25) : Uniform(g, 1, 8);
    int kind = g() % 6;
    for (int i = 0; i < n; i++) {
        if (i > 0 && g() % 6 == 0) {  // a duplicate point, same or new weight
            size_t j = 3 * (g() % i);
            fs.push_back(fs[j]);
            fs.push_back(fs[j + 1]);
            fs.push_back(g() % 2 ? fs[j + 2] : RandomWeight(g, kind));
            continue;
        }
        fs.push_back(RandomOffset(g, cols));
        fs.push_back(RandomOffset(g, rows));
        fs.push_back(RandomWeight(g, kind));
    }
    fs.push_back(FNSTR_END);
    fs.push_back(g() % 2 ? 255 : Uniform(g, -9, 9));
    fs.push_back(g() % 2 ? 255 : Uniform(g, -9, 9));
    return fs;
}

std::string Describe(const Fn &fs)
{
    std::string s;
    for (size_t i = 0; i + 2 < fs.size() && fs[i] != FNSTR_END; i += 3)
        s += "(" + std::to_string(fs[i]) + "," + std::to_string(fs[i + 1]) + "," +
             std::to_string(fs[i + 2]) + ")";
    return s.empty() ? "empty" : s;
}

// Random plane bytes, with base 0 and 255 frequent so that the low and high
// planes matter.
void RandomExt(std::mt19937 &g, Ext &x)
{
    for (auto &q : x.p)
        for (int64_t i = 0; i < q.size; i++)
            q.row[0][i] = (uint8_t)g();
    for (int64_t i = 0; i < x.p[XBASE].size; i++) {
        int k = g() % 4;
        if (k == 0)
            x.p[XBASE].row[0][i] = 0;
        if (k == 1)
            x.p[XBASE].row[0][i] = 255;
    }
}

void RandomGray(std::mt19937 &g, Gray &x)
{
    for (int64_t i = 0; i < x.p.size; i++)
        x.p.row[0][i] = (uint8_t)g();
}

// What a plain pass must leave in `out`: the definition inside the current
// size, the old bytes elsewhere.
std::vector<uint8_t> PlainExpected(const Gray &in, const Gray &out, const Fn &fs, bool dilate)
{
    std::vector<uint8_t> want = out.Bytes();
    for (int r = 0; r <= UR1; r++)
        for (int c = 0; c <= UC1; c++)
            want[(size_t)r * out.p.rowbytes + c] =
                (uint8_t)(dilate ? one_pixel_dil(Sz, c, r, &in.p, fs.data())
                                 : one_pixel_ero(Sz, c, r, &in.p, fs.data()));
    return want;
}

// The same for an extended pass, into a copy `want` of the output's planes.
void ExtApply(const Ext &in, Ext &want, const Fn &fs, bool dilate)
{
    for (int r = 0; r <= UR1; r++)
        for (int c = 0; c <= UC1; c++)
            want.Store(r, c,
                       dilate ? f_one_pixel_dil(Sz, c, r, in.p, fs.data())
                              : f_one_pixel_ero(Sz, c, r, in.p, fs.data()));
}

// The checks below stop the test at the first wrong pass: call them through
// ASSERT_NO_FATAL_FAILURE.

// One plain pass of `in` into `out` must leave what PlainExpected says.
void ExpectPlainPass(const Gray &in, Gray &out, const Fn &fs, bool dilate)
{
    std::vector<uint8_t> want = PlainExpected(in, out, fs, dilate);
    if (dilate)
        dilation_c(Sz, &in.p, &out.p, fs.data());
    else
        erosion_c(Sz, &in.p, &out.p, fs.data());
    ASSERT_EQ(out.Bytes(), want) << (dilate ? "dilation" : "erosion");
}

// An opening (or closing) of `in` into `out`, given random old bytes first:
// the two definitions chained through a picture of the current size.
void ExpectPlainOpening(std::mt19937 &g, const Gray &in, Gray &out, const Fn &fs, bool open)
{
    Gray mid(UC, UR), want(out.p.ncols, out.p.nrows);
    RandomGray(g, out);
    want.Set(out.Bytes());
    for (int r = 0; r < UR; r++)
        for (int c = 0; c < UC; c++)
            mid.at(r, c) = (uint8_t)(open ? one_pixel_ero(Sz, c, r, &in.p, fs.data())
                                          : one_pixel_dil(Sz, c, r, &in.p, fs.data()));
    for (int r = 0; r < UR; r++)
        for (int c = 0; c < UC; c++)
            want.at(r, c) = (uint8_t)(open ? one_pixel_dil(Sz, c, r, &mid.p, fs.data())
                                           : one_pixel_ero(Sz, c, r, &mid.p, fs.data()));
    ASSERT_EQ(open ? opening_c(Sz, &in.p, &out.p, fs.data()) : closing_c(Sz, &in.p, &out.p, fs.data()), 0);
    ASSERT_EQ(out.Bytes(), want.Bytes()) << (open ? "opening" : "closing");
}

// One extended pass of `in` into `out`, given random old bytes first; `want`
// is scratch of the same size.  `what` goes before the pass's name in a failure.
void ExpectExtPass(std::mt19937 &g, const Ext &in, Ext &out, Ext &want, const Fn &fs, bool dilate,
                   const char *what = "")
{
    RandomExt(g, out);
    want.Set(out.Bytes());
    ExtApply(in, want, fs, dilate);
    if (dilate)
        f_dilation_c(Sz, in.p, out.p, fs.data());
    else
        f_erosion_c(Sz, in.p, out.p, fs.data());
    ASSERT_EQ(out.Bytes(), want.Bytes()) << what << (dilate ? "dilation" : "erosion");
}

// An extended opening (or closing) of `in` into `out`, given random old bytes
// first: the two definitions chained through planes of the current size.
void ExpectExtOpening(std::mt19937 &g, const Ext &in, Ext &out, Ext &want, const Fn &fs, bool open)
{
    Ext mid(UC, UR);
    RandomExt(g, mid);
    ExtApply(in, mid, fs, !open);
    RandomExt(g, out);
    want.Set(out.Bytes());
    ExtApply(mid, want, fs, open);
    ASSERT_EQ(open ? f_opening_c(Sz, in.p, out.p, fs.data()) : f_closing_c(Sz, in.p, out.p, fs.data()), 0);
    ASSERT_EQ(out.Bytes(), want.Bytes()) << (open ? "opening" : "closing");
}

struct Size {
    int ucols, urows, extra_cols, extra_rows;
};

Size RandomSize(std::mt19937 &g, int trial)
{
    Size s;
    if (trial % 50 == 49) {  // wide: crosses the accumulator chunks
        static const int wide[] = {1023, 1024, 1025, 1500, 2047, 2049, 2100};
        s.ucols = wide[g() % 7];
        s.urows = Uniform(g, 1, 3);
    } else if (trial % 5 == 4) {
        s.ucols = Uniform(g, 1, 70);
        s.urows = Uniform(g, 1, 9);
    } else {
        s.ucols = Uniform(g, 1, 13);
        s.urows = Uniform(g, 1, 13);
    }
    s.extra_cols = g() % 3 == 0 ? Uniform(g, 1, 3) : 0;
    s.extra_rows = g() % 3 == 0 ? Uniform(g, 1, 3) : 0;
    return s;
}

// One trial of the plain passes: a random picture of size `s`, both passes
// into random old bytes, then (up to `open_cols` columns, as they are slow to
// work out) the opening and closing.
void PlainTrial(std::mt19937 &g, const Size &s, const Fn &fs, int open_cols)
{
    SetSize(s.ucols, s.urows);
    Gray in(s.ucols + s.extra_cols, s.urows + s.extra_rows),
        out(s.ucols + s.extra_cols, s.urows + s.extra_rows);
    RandomGray(g, in);
    for (bool dilate : {true, false}) {
        RandomGray(g, out);
        ASSERT_NO_FATAL_FAILURE(ExpectPlainPass(in, out, fs, dilate));
    }
    if (s.ucols > open_cols)
        return;
    for (bool open : {true, false})
        ASSERT_NO_FATAL_FAILURE(ExpectPlainOpening(g, in, out, fs, open));
}

TEST_P(WholePicture, PlainPassesAndOpeningsMatchTheDefinitions)
{
    std::mt19937 g(7741);
    for (int trial = 0; trial < 2500; trial++) {
        Size s = RandomSize(g, trial);
        int C = s.ucols + s.extra_cols, R = s.urows + s.extra_rows;
        Fn fs = RandomFunction(g, s.ucols, s.urows);
        SCOPED_TRACE(testing::Message()
                     << "trial " << trial << " size " << s.ucols << "x" << s.urows << " in " << C
                     << "x" << R << " function " << Describe(fs));
        ASSERT_NO_FATAL_FAILURE(PlainTrial(g, s, fs, 100));
    }
}

TEST_P(WholePicture, ExtendedPassesAndOpeningsMatchTheDefinitions)
{
    std::mt19937 g(5519);
    for (int trial = 0; trial < 2500; trial++) {
        Size s = RandomSize(g, trial);
        int C = s.ucols + s.extra_cols, R = s.urows + s.extra_rows;
        Fn fs = RandomFunction(g, s.ucols, s.urows);
        Fn fs2 = RandomFunction(g, s.ucols, s.urows);
        SCOPED_TRACE(testing::Message()
                     << "trial " << trial << " size " << s.ucols << "x" << s.urows << " in " << C
                     << "x" << R << " function " << Describe(fs) << " second " << Describe(fs2));
        SetSize(s.ucols, s.urows);
        Ext in(C, R), out(C, R), want(C, R), out2(C, R), want2(C, R);
        RandomExt(g, in);
        for (bool dilate : {true, false}) {
            ASSERT_NO_FATAL_FAILURE(ExpectExtPass(g, in, out, want, fs, dilate));
            // A second pass over what the first one stored (wrapped planes included).
            for (bool dilate2 : {true, false})
                ASSERT_NO_FATAL_FAILURE(
                    ExpectExtPass(g, out, out2, want2, fs2, dilate2, "second "));
        }
        if (s.ucols > 100)
            continue;
        for (bool open : {true, false})
            ASSERT_NO_FATAL_FAILURE(ExpectExtOpening(g, in, out, want, fs, open));
    }
}

// Byte-range openings and closings: values in pmin .. pmax (both taken), old
// low and high bytes that the encoding ignores, and functions around the
// origin whose weights lie on either side of the bounds where the extended
// range stops mattering: the first pass in 0..255 (opening: wmax <= pmin and
// pmax - wmin <= 255; closing: -wmin <= pmin and pmax + wmax <= 255) and the
// second too (wmax - wmin <= pmin and pmax + wmax - wmin <= 255).  Either way
// every stored plane must be the definitions' chained through three planes.
void RandomByteRangeExt(std::mt19937 &g, Ext &x, int pmin, int pmax)
{
    RandomExt(g, x);
    for (int r = 0; r <= UR1; r++)
        for (int c = 0; c <= UC1; c++) {
            int v = Uniform(g, pmin, pmax);
            x.p[XBASE].row[r][c] = (uint8_t)v;
            if (v == 0)
                x.p[XLOW].row[r][c] = 0;
            if (v == 255)
                x.p[XHIGH].row[r][c] = 0;
        }
    x.p[XBASE].row[Uniform(g, 0, UR1)][Uniform(g, 0, UC1)] = (uint8_t)pmin;
    x.p[XBASE].row[Uniform(g, 0, UR1)][Uniform(g, 0, UC1)] = (uint8_t)pmax;
    for (int k : {XLOW, XHIGH})  // where the planes name a value, they hold 0..255
        for (int r = 0; r <= UR1; r++)
            for (int c = 0; c <= UC1; c++)
                if (x.p[XBASE].row[r][c] == (k == XLOW ? 0 : 255))
                    x.p[k].row[r][c] = 0;
    if (g() % 10 == 0) {  // one value just outside 0..255
        int r = Uniform(g, 0, UR1), c = Uniform(g, 0, UC1);
        bool low = g() % 2;
        x.p[XBASE].row[r][c] = low ? 0 : 255;
        x.p[low ? XLOW : XHIGH].row[r][c] = 1;
    }
}

// Weights wmin .. wmax (both taken, the origin holding one of them unless it is
// left out), points at offsets up to 3.
Fn ByteRangeFunction(std::mt19937 &g, int wmin, int wmax)
{
    Fn fs;
    bool origin = g() % 8 != 0;
    int n = Uniform(g, wmin == wmax ? 0 : 1, 8);
    if (origin) {
        fs.insert(fs.end(), {0, 0, g() % 2 ? wmin : wmax});
    }
    for (int i = 0; i < n; i++) {
        int x = Uniform(g, -3, 3), y = Uniform(g, -3, 3);
        if (x == 0 && y == 0)
            x = 1;
        int w = i == 0 ? wmin : i == 1 ? wmax : Uniform(g, wmin, wmax);
        fs.insert(fs.end(), {x, y, w});
    }
    if (fs.empty())
        fs.insert(fs.end(), {1, 0, wmin});
    fs.insert(fs.end(), {FNSTR_END, 0, 0});
    return fs;
}

TEST_P(WholePicture, ByteRangeOpeningsMatchTheExtendedDefinitions)
{
    static const int fixed[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {1, 2}, {3, 1}};
    std::mt19937 g(40961);
    for (int trial = 0; trial < 1500; trial++) {
        int cols, rows;
        if (trial < 120) {
            cols = fixed[trial % 6][0];
            rows = fixed[trial % 6][1];
        } else if (trial % 10 == 9) {
            cols = Uniform(g, 60, 140);  // wide enough for the vector loops
            rows = Uniform(g, 1, 5);
        } else {
            cols = Uniform(g, 1, 17);
            rows = Uniform(g, 1, 11);
        }
        int C = cols + (g() % 3 == 0 ? Uniform(g, 1, 3) : 0);
        int R = rows + (g() % 3 == 0 ? Uniform(g, 1, 3) : 0);
        bool open = g() % 2;
        int pmin, pmax;
        switch (g() % 4) {
        case 0: pmin = 0, pmax = 255; break;  // only a flat function of 0 is exact
        case 1: pmin = pmax = Uniform(g, 0, 255); break;
        default: pmin = Uniform(g, 0, 255); pmax = Uniform(g, pmin, 255);
        }
        // The room left for the spread d = wmax - wmin, then d itself: within
        // it, or one over it.
        int room = std::min(pmin, 255 - pmax);
        int d = g() % 2 ? 0 : Uniform(g, 0, room);
        if (g() % 5 == 0)
            d = room + 1;
        // The first pass: its smallest and largest weights at a bound, inside it
        // by a few, or one past it.
        int slack = g() % 3 == 0 ? -1 : (g() % 2 ? 0 : Uniform(g, 0, 4));
        int wmin, wmax;
        bool at_low = g() % 2;
        if (open) {  // wmax <= pmin and wmin >= pmax - 255
            wmax = at_low ? pmin - slack : pmax - 255 + d + slack;
            wmin = wmax - d;
        } else {  // wmin >= -pmin and wmax <= 255 - pmax
            wmin = at_low ? -pmin + slack : 255 - pmax - d - slack;
            wmax = wmin + d;
        }
        Fn fs = ByteRangeFunction(g, wmin, wmax);
        SCOPED_TRACE(testing::Message()
                     << "trial " << trial << (open ? " opening " : " closing ") << cols << "x"
                     << rows << " in " << C << "x" << R << " values " << pmin << ".." << pmax
                     << " function " << Describe(fs));
        SetSize(cols, rows);
        Ext in(C, R), out(C, R), want(C, R);
        RandomByteRangeExt(g, in, pmin, pmax);
        ASSERT_NO_FATAL_FAILURE(ExpectExtOpening(g, in, out, want, fs, open));
    }
}

// The plain single-pixel definition against its closed form: the largest of 0
// and all candidates, cut to 255 (and the erosion's mirror image).
TEST(RandomComparison, PlainDefinitionEqualsItsClosedForm)
{
    std::mt19937 g(99);
    for (int trial = 0; trial < 3000; trial++) {
        int C = Uniform(g, 1, 6), R = Uniform(g, 1, 6);
        SetSize(C, R);
        Gray in(C, R);
        RandomGray(g, in);
        Fn fs = RandomFunction(g, C, R);
        int r = Uniform(g, 0, R - 1), c = Uniform(g, 0, C - 1);
        long long hi = 0, lo = 255;
        for (size_t i = 0; fs[i] != FNSTR_END; i += 3) {
            long long x = fs[i], y = fs[i + 1], v = fs[i + 2];
            if (r + y >= 0 && r + y < R && c - x >= 0 && c - x < C)
                hi = std::max(hi, in.at((int)(r + y), (int)(c - x)) + v);
            if (r - y >= 0 && r - y < R && c + x >= 0 && c + x < C)
                lo = std::min(lo, in.at((int)(r - y), (int)(c + x)) - v);
        }
        ASSERT_EQ(one_pixel_dil(Sz, c, r, &in.p, fs.data()), std::min(hi, 255LL)) << Describe(fs);
        ASSERT_EQ(one_pixel_ero(Sz, c, r, &in.p, fs.data()), std::max(lo, 0LL)) << Describe(fs);
    }
}

// ---- Flat functions and functions with plateaus -----------------------------------------
// A function whose points of one row share weights over stretches of
// consecutive columns goes through windows of those stretches; one whose
// weights all agree (flat) adds its weight once.  These tests build such
// functions of many shapes and compare every pass with the definitions.

// The points (x, y) of a shape with its origin somewhere inside or beside it.
std::vector<std::array<int, 2>> Shape(std::mt19937 &g, int kind)
{
    std::vector<std::array<int, 2>> p;
    switch (kind) {
    case 0: {  // disk of radius 0..12
        int R = Uniform(g, 0, 12);
        for (int y = -R; y <= R; y++)
            for (int x = -R; x <= R; x++)
                if (x * x + y * y <= R * R + R / 2)
                    p.push_back({x, y});
        break;
    }
    case 1: {  // rectangle
        int w = Uniform(g, 1, 9), h = Uniform(g, 1, 9);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                p.push_back({x, y});
        break;
    }
    case 2:  // horizontal line, up to 70 long
        for (int x = 0, n = Uniform(g, 1, 70); x < n; x++)
            p.push_back({x, 0});
        break;
    case 3:  // vertical line
        for (int y = 0, n = Uniform(g, 1, 20); y < n; y++)
            p.push_back({0, y});
        break;
    case 4:  // diagonal line
        for (int k = 0, n = Uniform(g, 1, 15); k < n; k++)
            p.push_back({k, g() % 2 ? k : -k});
        break;
    case 5: {  // ring: a disk with a hole
        int R = Uniform(g, 2, 10), r0 = Uniform(g, 1, R - 1);
        for (int y = -R; y <= R; y++)
            for (int x = -R; x <= R; x++)
                if (x * x + y * y <= R * R && x * x + y * y > r0 * r0)
                    p.push_back({x, y});
        break;
    }
    case 6:  // sparse random set in a 15 x 15 box
        for (int k = 0, n = Uniform(g, 1, 30); k < n; k++)
            p.push_back({Uniform(g, -7, 7), Uniform(g, -7, 7)});
        break;
    case 7:  // one point
        p.push_back({0, 0});
        break;
    case 8: {  // cross
        int a = Uniform(g, 1, 6);
        for (int k = -a; k <= a; k++) {
            p.push_back({k, 0});
            if (k != 0)
                p.push_back({0, k});
        }
        break;
    }
    case 9:  // many stretches of two in one row, and one in another
        for (int k = 0, n = Uniform(g, 60, 140); k < n; k++)
            p.push_back({3 * k, 0}), p.push_back({3 * k + 1, 0});
        p.push_back({0, 1});
        break;
    default: {  // many single points in one row: around 64 and 128 of them
        static const int counts[] = {63, 64, 65, 127, 128, 129, 200};
        for (int k = 0, n = counts[g() % 7]; k < n; k++)
            p.push_back({2 * k - 100, 0});
        break;
    }
    }
    return p;
}

enum { SHAPE_KINDS = 11 };

// Weights for flat functions: each side of every clamp and of the 16-bit limits.
int FlatWeight(std::mt19937 &g)
{
    static const int w[] = {-300,  -256,   -255,   -254,  -10,    -1,      0,      1,
                            37,    200,    254,    255,   256,    300,     14999,  15000,
                            15001, -15000, -15001, 32001, -40000, INT_MAX, INT_MIN};
    return g() % 3 ? Uniform(g, -20, 280) : w[g() % (sizeof w / sizeof *w)];
}

// A function from a shape, moved by (dx, dy): flat (weight v), or with
// plateaus: the weight changes only at a few random places along each row.
Fn ShapedFunction(std::mt19937 &g, int kind, int cols, int rows, bool flat)
{
    std::vector<std::array<int, 2>> pts = Shape(g, kind);
    int dx = 0, dy = 0;
    if (g() % 3) {  // the origin anywhere, also far outside the shape
        dx = Uniform(g, -cols - 3, cols + 3);
        dy = Uniform(g, -rows - 3, rows + 3);
    }
    std::sort(pts.begin(), pts.end(), [](const std::array<int, 2> &a, const std::array<int, 2> &b) {
        return a[1] != b[1] ? a[1] < b[1] : a[0] < b[0];
    });
    int v = FlatWeight(g);
    bool wide = g() % 2 == 0;  // plateau weights over the whole int range or within a byte
    Fn fs;
    for (size_t i = 0; i < pts.size(); i++) {
        if (!flat && (i == 0 || g() % 4 == 0))
            v = wide ? FlatWeight(g) : Uniform(g, 0, 255);
        fs.push_back(pts[i][0] + dx);
        fs.push_back(pts[i][1] + dy);
        fs.push_back(v);
    }
    if (g() % 2)  // list order does not matter
        for (size_t i = fs.size() / 3; i > 1; i--) {
            size_t j = g() % i;
            for (int k = 0; k < 3; k++)
                std::swap(fs[3 * (i - 1) + k], fs[3 * j + k]);
        }
    fs.insert(fs.end(), kEnd.begin(), kEnd.end());
    return fs;
}

// Shapes 9 and 10 (many terms in one row) get rows wide enough for an
// interior every other time.
Size ShapeTestSize(std::mt19937 &g, int trial, int kind)
{
    Size s;
    if (kind >= 9 && trial % 2 == 0) {
        s.ucols = Uniform(g, 300, 700);
        s.urows = Uniform(g, 1, 4);
    } else if (trial % 40 == 39) {  // wide rows: long interiors, several vector blocks
        static const int wide[] = {63, 64, 65, 127, 129, 1023, 2049};
        s.ucols = wide[g() % 7];
        s.urows = Uniform(g, 1, 4);
    } else if (trial % 4 == 3) {
        s.ucols = Uniform(g, 1, 150);
        s.urows = Uniform(g, 1, 12);
    } else {
        s.ucols = Uniform(g, 1, 40);
        s.urows = Uniform(g, 1, 25);
    }
    s.extra_cols = g() % 3 == 0 ? Uniform(g, 1, 3) : 0;
    s.extra_rows = g() % 3 == 0 ? Uniform(g, 1, 3) : 0;
    return s;
}

TEST_P(ShapedFunctions, PlainPassesAndOpeningsMatchTheDefinitions)
{
    std::mt19937 g(2024);
    for (int trial = 0; trial < 1500; trial++) {
        int kind = g() % SHAPE_KINDS;
        Size s = ShapeTestSize(g, trial, kind);
        int C = s.ucols + s.extra_cols, R = s.urows + s.extra_rows;
        bool flat = trial % 3 != 2;
        Fn fs = ShapedFunction(g, kind, s.ucols, s.urows, flat);
        SCOPED_TRACE(testing::Message()
                     << "trial " << trial << " size " << s.ucols << "x" << s.urows << " in " << C
                     << "x" << R << " function " << Describe(fs));
        ASSERT_NO_FATAL_FAILURE(PlainTrial(g, s, fs, 40));
    }
}

TEST_P(ShapedFunctions, ExtendedPassesAndOpeningsMatchTheDefinitions)
{
    std::mt19937 g(4049);
    for (int trial = 0; trial < 1200; trial++) {
        int kind = g() % SHAPE_KINDS;
        Size s = ShapeTestSize(g, trial, kind);
        int C = s.ucols + s.extra_cols, R = s.urows + s.extra_rows;
        Fn fs = ShapedFunction(g, kind, s.ucols, s.urows, trial % 3 != 2);
        Fn fs2 = ShapedFunction(g, g() % SHAPE_KINDS, s.ucols, s.urows, trial % 2 == 0);
        SCOPED_TRACE(testing::Message()
                     << "trial " << trial << " size " << s.ucols << "x" << s.urows << " in " << C
                     << "x" << R << " function " << Describe(fs) << " second " << Describe(fs2));
        SetSize(s.ucols, s.urows);
        Ext in(C, R), out(C, R), want(C, R), out2(C, R), want2(C, R);
        RandomExt(g, in);
        for (bool dilate : {true, false}) {
            ASSERT_NO_FATAL_FAILURE(ExpectExtPass(g, in, out, want, fs, dilate));
            // A second pass over what the first one stored, wrapped values included.
            bool dilate2 = g() % 2 == 0;
            ASSERT_NO_FATAL_FAILURE(ExpectExtPass(g, out, out2, want2, fs2, dilate2, "second "));
        }
        if (s.ucols > 40)
            continue;
        for (bool open : {true, false})
            ASSERT_NO_FATAL_FAILURE(ExpectExtOpening(g, in, out, want, fs, open));
    }
}

// Rows far apart on a picture of a thousand columns: the rows that such a
// function keeps at hand would take more memory than the passes allow
// themselves, and they go another way; every pixel still equals the definition.
TEST_P(ShapedFunctions, FunctionsTooTallForTheRowCache)
{
    const int C = 1000, R = 700;
    SetSize(C, R);
    std::mt19937 g(77);
    Fn lines;  // flat lines of three lengths, at the top, middle and bottom rows, far apart
    for (int x = -990; x < -980; x++)
        lines.insert(lines.end(), {x, -699, 5});
    for (int x = 980; x < 1000; x++)
        lines.insert(lines.end(), {x, 699, 5});
    for (int x = 0; x < 5; x++)
        lines.insert(lines.end(), {x, 0, 5});
    lines.insert(lines.end(), kEnd.begin(), kEnd.end());
    const Fn fns[] = {
        Points({{-999, -699, 5}, {999, 699, 5}, {0, 0, 5}, {3, 699, 5}}),
        Points({{-999, -699, 5},
                {-998, -699, 5},
                {999, 699, 9},
                {998, 699, 9},
                {2, 0, -4},
                {3, 0, -4}}),
        lines,
    };
    for (const Fn &fs : fns) {
        SCOPED_TRACE(Describe(fs));
        Gray in(C, R), out(C, R);
        RandomGray(g, in);
        for (bool dilate : {true, false})
            ASSERT_NO_FATAL_FAILURE(ExpectPlainPass(in, out, fs, dilate));
        Ext xin(C, R), xout(C, R), xwant(C, R);
        RandomExt(g, xin);
        for (bool dilate : {true, false})
            ASSERT_NO_FATAL_FAILURE(ExpectExtPass(g, xin, xout, xwant, fs, dilate));
    }
}

// ---- Repeated points and points out of reach ---------------------------------------------
// The whole-picture operators keep of a function only the points that can
// decide (ReachingPoints): the largest value at each offset, and no point whose
// offset reaches no pixel of the current size.

struct ReachCase {
    const char *name;
    int cols, rows;  // the current size
    Fn fs;
    Fn want;  // the reaching points, by y, then x
};

TEST(ReachingPoints, TheLargestValueOfEachOffsetInReach)
{
    const ReachCase cases[] = {
        {"one line repeated", 5, 5, Points({{0, 0, 5}, {0, 0, 5}, {0, 0, 5}}), Points({{0, 0, 5}})},
        {"the largest value wherever it comes", 5, 5,
         Points({{1, -1, -7},
                 {0, 0, 3},
                 {1, -1, 40},
                 {0, 0, INT_MIN},
                 {1, -1, 40},
                 {0, 0, INT_MAX},
                 {1, -1, 2}}),
         Points({{1, -1, 40}, {0, 0, INT_MAX}})},
        {"the edges of reach of 4 x 3", 4, 3,
         Points({{3, 0, 1},
                 {4, 0, 2},
                 {-3, 0, 3},
                 {-4, 0, 4},
                 {0, 2, 5},
                 {0, 3, 6},
                 {0, -2, 7},
                 {0, -3, 8},
                 {3, -2, 9},
                 {-3, 2, 10},
                 {4, 3, 11},
                 {-4, -3, 12}}),
         Points({{0, -2, 7}, {3, -2, 9}, {-3, 0, 3}, {3, 0, 1}, {-3, 2, 10}, {0, 2, 5}})},
        {"offsets at the int limits", 5, 5,
         Points({{INT_MIN, 0, 1},
                 {INT_MAX, 0, 1},
                 {0, INT_MIN, 1},
                 {0, INT_MAX, 1},
                 {256, 0, 1},
                 {-256, 0, 1}}),
         kEnd},
        {"a picture of one pixel: only the origin", 1, 1,
         Points({{0, 0, -9}, {1, 0, 5}, {0, -1, 5}, {0, 0, -20}}), Points({{0, 0, -9}})},
        {"nothing in reach", 2, 2, Points({{2, 0, 5}, {0, 2, 5}, {-2, -2, 5}}), kEnd},
        {"empty", 5, 5, kEnd, kEnd},
        {"the list ends at the first x of 255", 5, 5,
         Fn{1, 0, 0, 255, 3, 7, 0, 0, 100, 255, 255, 255}, Points({{1, 0, 0}})},
        {"ordered by y, then x", 9, 9,
         Points({{2, 1, 1}, {-1, 1, 1}, {5, -3, 1}, {0, 0, 1}, {-8, -8, 1}, {2, 1, 0}}),
         Points({{-8, -8, 1}, {5, -3, 1}, {0, 0, 1}, {-1, 1, 1}, {2, 1, 1}})},
    };
    for (const ReachCase &k : cases) {
        SCOPED_TRACE(k.name);
        SetSize(k.cols, k.rows);
        std::vector<int> got = {1, 2, 3};  // replaced, not added to
        ASSERT_TRUE(ReachingPoints(Sz, k.fs.data(), &got));
        EXPECT_EQ(got, k.want) << Describe(got);
    }
}

// The triples of a list up to its end (the first x of 255).
static std::vector<int> Triples(const int *fs)
{
    std::vector<int> v;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3)
        v.insert(v.end(), {t[0], t[1], t[2]});
    return v;
}

// Decisive walks the function itself when it is its reaching points already,
// and the points ReachingPoints keeps otherwise.
TEST(ReachingPoints, DecisiveTakesAFunctionThatIsItsReachingPoints)
{
    struct Case {
        const char *name;
        int cols, rows;
        Fn fs;
        bool itself;
    };
    const Case cases[] = {
        {"in order, all in reach", 5, 5, Points({{-1, -1, 3}, {0, -1, 2}, {1, 0, 5}, {-2, 1, 0}}),
         true},
        {"the edges of reach of 4 x 3", 4, 3, Points({{-3, -2, 1}, {3, -2, 2}, {-3, 2, 3}}), true},
        {"empty", 5, 5, kEnd, true},
        {"an offset repeated in order", 5, 5, Points({{0, 0, 5}, {0, 0, 9}, {1, 0, 2}}), false},
        {"x falling within a row", 5, 5, Points({{1, 0, 1}, {0, 0, 1}}), false},
        {"y falling", 5, 5, Points({{0, 1, 1}, {0, 0, 1}}), false},
        {"the last point beyond reach", 3, 3, Points({{0, 0, 1}, {3, 0, 2}}), false},
        {"the first point beyond reach", 3, 3, Points({{0, -3, 1}, {0, 0, 2}}), false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        SetSize(k.cols, k.rows);
        std::vector<int> keep, want;
        ASSERT_TRUE(ReachingPoints(Sz, k.fs.data(), &want));
        const int *d = Decisive(Sz, k.fs.data(), keep);
        EXPECT_EQ(d == k.fs.data(), k.itself);
        EXPECT_EQ(Triples(d), Triples(want.data()));
    }
}

// A function of a few offsets in reach, each given many times with values of
// one kind, among many points out of reach: just beyond it (|x| = UC or
// |y| = UR) and far beyond.  A flat one's offsets all have the same largest
// value; its offsets in one row side by side (runs) make the run passes work.
Fn CrowdedFunction(std::mt19937 &g, int cols, int rows)
{
    Fn fs;
    const int kind = g() % 6;
    const bool flat = g() % 3 == 0, row = g() % 3 == 0;
    const int top = RandomWeight(g, kind);
    const int noff = g() % 12 == 0 ? 0 : Uniform(g, 1, 7);
    const int x0 = Uniform(g, -(cols - 1), cols - 1), y0 = Uniform(g, -(rows - 1), rows - 1);
    for (int i = 0; i < noff; i++) {
        int x = row ? x0 + i : Uniform(g, -(cols - 1), cols - 1);
        int y = row ? y0 : Uniform(g, -(rows - 1), rows - 1);
        if (x == FNSTR_END)
            x = 0;
        int reps = g() % 3 == 0 ? 1 : Uniform(g, 2, 40);
        int best = g() % reps;  // where a flat offset gets its largest value
        for (int k = 0; k < reps; k++) {
            long long v = RandomWeight(g, kind);
            if (flat)
                v = k == best ? top
                              : std::max((long long)INT_MIN, (long long)top - Uniform(g, 0, 600));
            fs.insert(fs.end(), {x, y, (int)v});
        }
    }
    const int nfar = g() % 4 == 0 ? 0 : Uniform(g, 1, 250);
    for (int i = 0; i < nfar; i++) {
        static const int extremes[] = {INT_MAX, INT_MIN, 1 << 30, -(1 << 30), 256, -256};
        auto beyond = [&g](int n) {
            switch (g() % 4) {
            case 0: return g() % 2 ? n : -n;  // the first offset out of reach
            case 1: return extremes[g() % 6];
            default: return (g() % 2 ? 1 : -1) * Uniform(g, n, n + 600);
            }
        };
        int x = Uniform(g, -(cols + 2), cols + 2), y = Uniform(g, -(rows + 2), rows + 2);
        int which = g() % 3;  // x, y or both beyond reach
        if (which != 1)
            x = beyond(cols);
        if (which != 0)
            y = beyond(rows);
        if (x == FNSTR_END)
            x = 256;
        fs.insert(fs.end(), {x, y, RandomWeight(g, g() % 6)});
    }
    if (g() % 2)  // shuffled, or the repeats and the far points each together
        for (size_t i = fs.size() / 3; i > 1; i--) {
            size_t j = g() % i;
            for (int k = 0; k < 3; k++)
                std::swap(fs[3 * (i - 1) + k], fs[3 * j + k]);
        }
    fs.push_back(FNSTR_END);
    fs.push_back(g() % 2 ? 255 : Uniform(g, -9, 9));
    fs.push_back(g() % 2 ? 255 : Uniform(g, -9, 9));
    return fs;
}

// The four definitions give at every pixel the same by the reaching points
// as by the whole function: the clamps of the plain family, the extended
// range and values near the int limits included.
TEST(ReachingPoints, DefinitionsGiveTheSameByThem)
{
    std::mt19937 g(3301);
    for (int trial = 0; trial < 4000; trial++) {
        int C = Uniform(g, 1, 9), R = Uniform(g, 1, 9);
        SetSize(C, R);
        Fn fs = CrowdedFunction(g, C, R);
        std::vector<int> pts;
        ASSERT_TRUE(ReachingPoints(Sz, fs.data(), &pts));
        SCOPED_TRACE(testing::Message()
                     << "trial " << trial << " size " << C << "x" << R << " function "
                     << Describe(fs) << " reaching " << Describe(pts));
        Gray in(C, R);
        RandomGray(g, in);
        Ext xin(C, R);
        RandomExt(g, xin);
        for (int r = 0; r < R; r++)
            for (int c = 0; c < C; c++) {
                ASSERT_EQ(one_pixel_dil(Sz, c, r, &in.p, pts.data()),
                          one_pixel_dil(Sz, c, r, &in.p, fs.data()));
                ASSERT_EQ(one_pixel_ero(Sz, c, r, &in.p, pts.data()),
                          one_pixel_ero(Sz, c, r, &in.p, fs.data()));
                ASSERT_EQ(f_one_pixel_dil(Sz, c, r, xin.p, pts.data()),
                          f_one_pixel_dil(Sz, c, r, xin.p, fs.data()));
                ASSERT_EQ(f_one_pixel_ero(Sz, c, r, xin.p, pts.data()),
                          f_one_pixel_ero(Sz, c, r, xin.p, fs.data()));
            }
    }
}

// Every whole-picture operator by a crowded function against the definitions
// by the whole function.
TEST_P(WholePicture, CrowdedFunctionsMatchTheDefinitions)
{
    std::mt19937 g(8123);
    for (int trial = 0; trial < 2500; trial++) {
        Size s = RandomSize(g, trial);
        int C = s.ucols + s.extra_cols, R = s.urows + s.extra_rows;
        Fn fs = CrowdedFunction(g, s.ucols, s.urows);
        SCOPED_TRACE(testing::Message()
                     << "trial " << trial << " size " << s.ucols << "x" << s.urows << " in " << C
                     << "x" << R << " function " << Describe(fs));
        ASSERT_NO_FATAL_FAILURE(PlainTrial(g, s, fs, 40));
        SetSize(s.ucols, s.urows);
        Ext in(C, R), out(C, R), want(C, R);
        RandomExt(g, in);
        for (bool dilate : {true, false})
            ASSERT_NO_FATAL_FAILURE(ExpectExtPass(g, in, out, want, fs, dilate));
        if (s.ucols > 40)
            continue;
        for (bool open : {true, false})
            ASSERT_NO_FATAL_FAILURE(ExpectExtOpening(g, in, out, want, fs, open));
    }
}

// ---- Pixelwise operators ------------------------------------------------------------------

TEST(Pixelwise, MaximumMinimumThresholdComplement)
{
    const int C = 5, R = 2, UCs = 4,
              URs = 1;  // the last column and row lie beyond the current size
    SetSize(UCs, URs);
    Gray a(C, R, 9), b(C, R, 9), out(C, R, 77);
    const uint8_t av[] = {10, 20, 7, 255}, bv[] = {20, 10, 7, 0};
    for (int c = 0; c < 4; c++) {
        a.at(0, c) = av[c];
        b.at(0, c) = bv[c];
    }
    maximum(Sz, &a.p, &b.p, &out.p);
    EXPECT_EQ(out.Bytes(), (std::vector<uint8_t>{20, 20, 7, 255, 77, 77, 77, 77, 77, 77}));
    minimum(Sz, &a.p, &b.p, &out.p);
    EXPECT_EQ(out.Bytes(), (std::vector<uint8_t>{10, 10, 7, 0, 77, 77, 77, 77, 77, 77}));

    const uint8_t tv[] = {127, 128, 0, 255};
    for (int c = 0; c < 4; c++)
        a.at(0, c) = tv[c];
    struct Case {
        int thr;
        std::vector<uint8_t> want;
    } cases[] = {
        {127, {0, 255, 0, 255}}, {-1, {255, 255, 255, 255}}, {INT_MIN, {255, 255, 255, 255}},
        {0, {255, 255, 0, 255}}, {254, {0, 0, 0, 255}},      {255, {0, 0, 0, 0}},
        {INT_MAX, {0, 0, 0, 0}},
    };
    for (const Case &k : cases) {
        threshold(Sz, &a.p, &out.p, k.thr);
        EXPECT_EQ(std::vector<uint8_t>(out.p.row[0], out.p.row[0] + 4), k.want)
            << "threshold " << k.thr;
        EXPECT_EQ(out.at(0, 4), 77);
        EXPECT_EQ(out.at(1, 0), 77);
    }
    const uint8_t cv[] = {0, 255, 100, 1};
    for (int c = 0; c < 4; c++)
        a.at(0, c) = cv[c];
    complement(Sz, &a.p, &out.p);
    EXPECT_EQ(out.Bytes(), (std::vector<uint8_t>{255, 0, 155, 254, 77, 77, 77, 77, 77, 77}));
}

TEST(Pixelwise, MagnifiedSubtractionOfOnePixel)
{
    struct Case {
        int a, b, factor, rc, out;
    } cases[] = {
        {30, 20, 25, 0, 250},      {30, 20, 26, 2, -1},      {20, 30, 1, 1, -1},
        {20, 30, 1000, 1, -1},     {20, 30, -3, 1, -1},      {20, 30, INT_MAX, 1, -1},
        {40, 40, 1, 0, 0},         {40, 40, -7, 0, 0},       {40, 40, INT_MAX, 0, 0},
        {40, 40, INT_MIN, 0, 0},   {41, 40, -1, 2, -1},      {255, 0, 1, 0, 255},
        {255, 0, 16843010, 2, -1},  // 255 x 16843010 wraps to 254 in 32 bits
        {2, 1, INT_MIN, 2, -1},    {255, 0, INT_MAX, 2, -1},
    };
    SetSize(1, 1);
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.a << " - " << k.b << " times " << k.factor);
        Gray a(1, 1, k.a), b(1, 1, k.b), out(1, 1, 77);
        EXPECT_EQ(mfsubtraction(Sz, &a.p, &b.p, &out.p, k.factor), k.rc);
        EXPECT_EQ(out.at(0, 0), k.out < 0 ? 77 : k.out);
    }
}

// The first failing pixel in row-by-row order decides, and the scan stops there.
TEST(Pixelwise, MagnifiedSubtractionFirstFailureDecides)
{
    const int C = 3, R = 2;
    SetSize(C, R);
    struct Case {
        const char *name;
        int r2, c2;  // pixel whose magnified difference is too large
        int r1, c1;  // pixel with a < b
        int rc;
    } cases[] = {
        {"too large first in its row", 0, 1, 0, 2, 2},
        {"darker first in its row", 0, 2, 0, 1, 1},
        {"too large at the end of row 0, darker at the start of row 1", 0, 2, 1, 0, 2},
        {"darker at the end of row 0, too large at the start of row 1", 1, 0, 0, 2, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Gray a(C, R, 50), b(C, R, 40), out(C, R, 77);
        a.at(k.r2, k.c2) = 200;
        b.at(k.r2, k.c2) = 100;
        a.at(k.r1, k.c1) = 10;
        b.at(k.r1, k.c1) = 11;
        EXPECT_EQ(mfsubtraction(Sz, &a.p, &b.p, &out.p, 20), k.rc);
        int stop = k.rc == 2 ? k.r2 * C + k.c2 : k.r1 * C + k.c1;
        for (int i = 0; i < C * R; i++)
            EXPECT_EQ(out.p.row[0][i], i < stop ? 200 : 77) << "pixel " << i;
    }
}

// The pixelwise operators against their one-line definitions on random
// pictures of many widths (vector blocks and the pixels after them).
TEST_P(PixelwiseRandom, MatchesTheDefinitions)
{
    std::mt19937 g(8080);
    for (int trial = 0; trial < 400; trial++) {
        int C = trial % 20 == 19 ? Uniform(g, 100, 700) : Uniform(g, 1, 70), R = Uniform(g, 1, 6);
        int ucols = Uniform(g, 1, C), urows = Uniform(g, 1, R);
        SCOPED_TRACE(testing::Message() << "trial " << trial << " " << ucols << "x" << urows
                                        << " in " << C << "x" << R);
        SetSize(ucols, urows);
        Gray a(C, R), b(C, R), out(C, R);
        RandomGray(g, a);
        RandomGray(g, b);
        for (int op = 0; op < 4; op++) {
            RandomGray(g, out);
            std::vector<uint8_t> want = out.Bytes();
            int thr = g() % 4 == 0 ? Uniform(g, -300, 600) : Uniform(g, 0, 255);
            for (int r = 0; r < urows; r++)
                for (int c = 0; c < ucols; c++) {
                    int x = a.at(r, c), y = b.at(r, c);
                    int v = op == 0   ? (x < y ? y : x)
                            : op == 1 ? (x > y ? y : x)
                            : op == 2 ? (x > thr ? 255 : 0)
                                      : 255 - x;
                    want[(size_t)r * C + c] = (uint8_t)v;
                }
            if (op == 0)
                maximum(Sz, &a.p, &b.p, &out.p);
            else if (op == 1)
                minimum(Sz, &a.p, &b.p, &out.p);
            else if (op == 2)
                threshold(Sz, &a.p, &out.p, thr);
            else
                complement(Sz, &a.p, &out.p);
            ASSERT_EQ(out.Bytes(), want) << "operator " << op << " threshold " << thr;
        }
    }
}

// Magnified subtraction of random pictures whose differences mostly succeed,
// with failures (a < b, or a product beyond 255) planted at random places or
// nowhere: the code of the first failure in scan order, the pixels before it
// written and the rest untouched.
TEST_P(PixelwiseRandom, MagnifiedSubtractionMatchesTheDefinition)
{
    std::mt19937 g(6161);
    for (int trial = 0; trial < 600; trial++) {
        int C = trial % 10 == 9 ? Uniform(g, 60, 400) : Uniform(g, 1, 70), R = Uniform(g, 1, 5);
        SetSize(C, R);
        static const int factors[] = {0,   1,   2,   3,    5,  17, 85,      127,
                                      128, 255, 256, 1000, -1, -7, INT_MAX, INT_MIN};
        int factor = factors[g() % (sizeof factors / sizeof *factors)];
        int maxd = factor == 0 ? 255 : factor < 0 || factor > 255 ? 0 : 255 / factor;
        SCOPED_TRACE(testing::Message()
                     << "trial " << trial << " " << C << "x" << R << " factor " << factor);
        Gray a(C, R), b(C, R), out(C, R);
        RandomGray(g, b);
        for (int i = 0; i < C * R; i++) {
            int d = Uniform(g, 0, maxd);
            int bv = std::min((int)b.p.row[0][i], 255 - d);
            b.p.row[0][i] = (uint8_t)bv;
            a.p.row[0][i] = (uint8_t)(bv + d);
        }
        for (int k = 0, n = g() % 3; k < n; k++) {  // planted failures
            int i = Uniform(g, 0, C * R - 1);
            if (g() % 2) {
                a.p.row[0][i] = (uint8_t)Uniform(g, 0, 254);
                b.p.row[0][i] = (uint8_t)Uniform(g, a.p.row[0][i] + 1, 255);
            } else if (maxd < 255) {
                b.p.row[0][i] = (uint8_t)Uniform(g, 0, 254 - maxd);
                a.p.row[0][i] = (uint8_t)Uniform(g, b.p.row[0][i] + maxd + 1, 255);
            }
        }
        RandomGray(g, out);
        std::vector<uint8_t> want = out.Bytes();
        int rc = 0;
        for (int i = 0; i < C * R && rc == 0; i++) {
            int x = a.p.row[0][i], y = b.p.row[0][i];
            long long d = (long long)factor * (x - y);
            if (x < y)
                rc = 1;
            else if (d < 0 || d > 255)
                rc = 2;
            else
                want[i] = (uint8_t)d;
        }
        ASSERT_EQ(mfsubtraction(Sz, &a.p, &b.p, &out.p, factor), rc);
        ASSERT_EQ(out.Bytes(), want);
    }
}

// zentak computes the pixelwise requests into their first input: every
// operator must give, with its output the picture a (or in) itself, the bytes
// it gives into a separate copy of a.  Random widths cover the vector blocks
// and the pixels after them; the subtraction's failures leave the pixels from
// the failing one on as they were.
TEST_P(PixelwiseRandom, IntoTheFirstInputAsIntoACopyOfIt)
{
    std::mt19937 g(4242);
    for (int trial = 0; trial < 300; trial++) {
        int C = trial % 10 == 9 ? Uniform(g, 100, 700) : Uniform(g, 1, 90), R = Uniform(g, 1, 5);
        SetSize(Uniform(g, 1, C), Uniform(g, 1, R));
        Gray a(C, R), b(C, R), copy(C, R);
        RandomGray(g, a);
        RandomGray(g, b);
        int op = trial % 5, thr = Uniform(g, -20, 280), factor = Uniform(g, 0, 3);
        if (op == 4 && g() % 2)  // mostly successful subtractions: b a little below a
            for (int64_t i = 0; i < a.p.size; i++)
                b.p.row[0][i] = (uint8_t)std::max(0, a.p.row[0][i] - (int)(g() % 40));
        SCOPED_TRACE(testing::Message() << "trial " << trial << " op " << op << " " << C << "x" << R
                                        << " thr " << thr << " factor " << factor);
        copy.Set(a.Bytes());
        int rc_copy = 0, rc_self = 0;
        switch (op) {
        case 0:
            maximum(Sz, &a.p, &b.p, &copy.p);
            maximum(Sz, &a.p, &b.p, &a.p);
            break;
        case 1:
            minimum(Sz, &a.p, &b.p, &copy.p);
            minimum(Sz, &a.p, &b.p, &a.p);
            break;
        case 2:
            threshold(Sz, &a.p, &copy.p, thr);
            threshold(Sz, &a.p, &a.p, thr);
            break;
        case 3:
            complement(Sz, &a.p, &copy.p);
            complement(Sz, &a.p, &a.p);
            break;
        default:
            rc_copy = mfsubtraction(Sz, &a.p, &b.p, &copy.p, factor);
            rc_self = mfsubtraction(Sz, &a.p, &b.p, &a.p, factor);
        }
        ASSERT_EQ(rc_self, rc_copy);
        ASSERT_EQ(a.Bytes(), copy.Bytes());
    }
}

// ---- Resampling -------------------------------------------------------------------------------

void SetReducedSize(int cols, int rows)
{
    Hz = Tsize{cols, rows};
}

TEST(Resampling, SamplingOfFiveByThree)
{
    Gray in(5, 3), out(3, 2, 77);
    FillRamp(in, 5, 3);
    SetSize(5, 3);
    SetReducedSize(5 / 2, 3 / 2);
    EXPECT_EQ(sample(Hz, &in.p, &out.p), 0);
    EXPECT_EQ(out.Bytes(), (std::vector<uint8_t>{1, 3, 77, 77, 77, 77}));
}

TEST(Resampling, DoublingOfOnePixel)
{
    Gray in(1, 1, 7);
    SetReducedSize(1, 1);
    SetSize(2, 2);
    Gray z(2, 2, 99), bl(2, 2, 99);
    EXPECT_EQ(recons(Hz, &in.p, &z.p), 0);
    EXPECT_EQ(z.Bytes(), (std::vector<uint8_t>{7, 0, 0, 0}));
    EXPECT_EQ(block(Hz, &in.p, &bl.p), 0);
    EXPECT_EQ(bl.Bytes(), (std::vector<uint8_t>{7, 7, 7, 7}));
    // The whole output is cleared, also beyond twice the half size.
    Gray big(3, 3, 99);
    block(Hz, &in.p, &big.p);
    EXPECT_EQ(big.Bytes(), (std::vector<uint8_t>{7, 7, 0, 7, 7, 0, 0, 0, 0}));
    Tpic empty;
    InitPic(&empty);
    EXPECT_EQ(recons(Hz, &in.p, &empty), PIC_BADARG);
    EXPECT_EQ(block(Hz, &in.p, &empty), PIC_BADARG);
}

TEST(Resampling, RandomDoublingAndSamplingBack)
{
    std::mt19937 g(31);
    for (int trial = 0; trial < 200; trial++) {
        int hc = Uniform(g, 1, 9), hr = Uniform(g, 1, 9);
        SCOPED_TRACE(testing::Message() << hc << "x" << hr);
        Gray half(hc, hr), z(2 * hc, 2 * hr), bl(2 * hc, 2 * hr), back(hc, hr, 77);
        RandomGray(g, half);
        RandomGray(g, z);
        RandomGray(g, bl);
        SetReducedSize(hc, hr);
        SetSize(2 * hc, 2 * hr);
        recons(Hz, &half.p, &z.p);
        block(Hz, &half.p, &bl.p);
        for (int r = 0; r < 2 * hr; r++)
            for (int c = 0; c < 2 * hc; c++) {
                ASSERT_EQ(z.at(r, c), r % 2 == 0 && c % 2 == 0 ? half.at(r / 2, c / 2) : 0);
                ASSERT_EQ(bl.at(r, c), half.at(r / 2, c / 2));
            }
        sample(Hz, &z.p, &back.p);
        ASSERT_EQ(back.Bytes(), half.Bytes());
    }
}

// The rows that RECONSTRUCTION and BLOCKING write as they make them: every
// row as recons and block leave it in the whole output.
TEST(Resampling, DoubledRowsAreTheRowsOfTheWholeOutput)
{
    std::mt19937 g(57);
    for (int trial = 0; trial < 200; trial++) {
        int hc = trial % 8 == 7 ? Uniform(g, 100, 400) : Uniform(g, 1, 12), hr = Uniform(g, 1, 7);
        SCOPED_TRACE(testing::Message() << hc << "x" << hr);
        Gray half(hc, hr), z(2 * hc, 2 * hr), bl(2 * hc, 2 * hr);
        RandomGray(g, half);
        SetReducedSize(hc, hr);
        SetSize(2 * hc, 2 * hr);
        recons(Hz, &half.p, &z.p);
        block(Hz, &half.p, &bl.p);
        std::vector<uint8_t> row((size_t)2 * hc);
        for (int r = 0; r < 2 * hr; r++) {
            for (auto &v : row)
                v = (uint8_t)g();
            recons_row(Hz, &half.p, r, row.data());
            ASSERT_TRUE(std::equal(row.begin(), row.end(), z.p.row[r])) << "recons row " << r;
            for (auto &v : row)
                v = (uint8_t)g();
            block_row(Hz, &half.p, r, row.data());
            ASSERT_TRUE(std::equal(row.begin(), row.end(), bl.p.row[r])) << "block row " << r;
        }
    }
}

}  // namespace

// ---- Openings through the ring of intermediate rows -------------------------------------

// A function of points in a band of rows: y from y0 to y0 + h - 1 (the band
// may leave out the origin's row, lie wholly above or below it, or be taller
// than the picture), weights of one kind (bytes, small, 16-bit, 32-bit, the
// int limits), sometimes flat.
Fn BandFunction(std::mt19937 &g, int cols, int rows)
{
    Fn fs;
    int h = Uniform(g, 1, g() % 4 == 0 ? rows + 3 : 5);
    int y0 = g() % 3 == 0 ? Uniform(g, -rows - 2, rows + 2) : Uniform(g, -h + 1, 0);
    int n = Uniform(g, 1, 12), kind = g() % 6;
    bool flat = g() % 3 == 0;
    int w0 = RandomWeight(g, kind);
    for (int i = 0; i < n; i++) {
        int y = i == 0 ? y0 : i == 1 ? y0 + h - 1 : Uniform(g, y0, y0 + h - 1);
        int x = Uniform(g, -std::min(cols, 4) - 1, std::min(cols, 4) + 1);
        fs.insert(fs.end(), {x, y, flat ? w0 : RandomWeight(g, kind)});
    }
    if (g() % 4 == 0)  // the byte-range bound: a flat function of 0 around the origin
        for (int i = 0; i < (int)fs.size(); i += 3)
            fs[i + 2] = 0;
    fs.insert(fs.end(), {FNSTR_END, 0, 0});
    return fs;
}

// A random 8-bit picture whose values crowd near 0 and 255 (where the passes'
// values leave the byte range) in patches of random size, with stretches of
// any value between.
static void NearEndsGray(std::mt19937 &g, Gray &x)
{
    for (int64_t i = 0; i < x.p.size;) {
        int64_t len = std::min<int64_t>(x.p.size - i, Uniform(g, 1, 300));
        int kind = Uniform(g, 0, 2);
        for (int64_t k = 0; k < len; k++, i++)
            x.p.row[0][i] = (uint8_t)(kind == 0   ? Uniform(g, 0, 30)
                                      : kind == 1 ? Uniform(g, 225, 255)
                                                  : Uniform(g, 0, 255));
    }
}

// f_opening8_c / f_closing8_c on a random 8-bit picture of C x R pixels (at
// least the current size; near_ends: by NearEndsGray; given: these C x R
// values) against the base plane of the extended definitions chained, the
// output's bytes outside the current size kept.
void ExpectEightBitOpening(std::mt19937 &g, int C, int R, const Fn &fs, bool open,
                           bool near_ends = false, const std::vector<uint8_t> *given = nullptr)
{
    Gray in8(C, R), out8(C, R);
    if (given)
        std::copy(given->begin(), given->end(), in8.p.row[0]);
    else if (near_ends)
        NearEndsGray(g, in8);
    else
        RandomGray(g, in8);
    Ext x(C, R), mid(C, R), full(C, R);
    std::copy(in8.p.row[0], in8.p.row[0] + in8.p.size, x.p[XBASE].row[0]);
    RandomGray(g, out8);
    std::vector<uint8_t> keep = out8.Bytes();
    ExtApply(x, mid, fs, !open);
    ExtApply(mid, full, fs, open);
    for (int r = 0; r < UR; r++)
        for (int c = 0; c < UC; c++)
            keep[(size_t)r * C + c] = full.p[XBASE].row[r][c];
    ASSERT_EQ(open ? f_opening8_c(Sz, &in8.p, &out8.p, fs.data())
                   : f_closing8_c(Sz, &in8.p, &out8.p, fs.data()),
              0);
    ASSERT_EQ(out8.Bytes(), keep) << "8-bit " << (open ? "opening" : "closing");
}

// Every plane of f_opening_c / f_closing_c against the definitions chained
// through three planes, on pictures much taller than the functions and than
// the ring's batch of rows (the ring wraps many times), 1 x N and N x 1 included, some pictures larger
// than the current size; and f_opening8_c / f_closing8_c, from an 8-bit
// picture (low and high planes 0) to the base plane alone, against the same.
TEST_P(WholePicture, RingOpeningsMatchTheDefinitions)
{
    std::mt19937 g(65537);
    for (int trial = 0; trial < 1200; trial++) {
        int cols, rows;
        switch (trial % 6) {
        case 0: cols = 1, rows = Uniform(g, 1, 60); break;
        case 1: cols = Uniform(g, 1, 60), rows = 1; break;
        case 2: cols = Uniform(g, 128, 200), rows = Uniform(g, 5, 40); break;  // vector loops
        case 3: cols = Uniform(g, 1, 12), rows = Uniform(g, 60, 160); break;   // batches of rows
        default: cols = Uniform(g, 1, 20), rows = Uniform(g, 10, 50);
        }
        int C = cols + (g() % 3 == 0 ? Uniform(g, 1, 3) : 0);
        int R = rows + (g() % 3 == 0 ? Uniform(g, 1, 3) : 0);
        Fn fs = BandFunction(g, cols, rows);
        bool open = g() % 2;
        SCOPED_TRACE(testing::Message()
                     << "trial " << trial << (open ? " opening " : " closing ") << cols << "x"
                     << rows << " in " << C << "x" << R << " function " << Describe(fs));
        SetSize(cols, rows);
        Ext in(C, R), out(C, R), want(C, R);
        if (g() % 2)
            RandomExt(g, in);
        else
            RandomByteRangeExt(g, in, Uniform(g, 0, 40), Uniform(g, 200, 255));
        ASSERT_NO_FATAL_FAILURE(ExpectExtOpening(g, in, out, want, fs, open));

        // The 8-bit entry: a random picture, read as one with its low and high
        // planes 0.
        ASSERT_NO_FATAL_FAILURE(ExpectEightBitOpening(g, C, R, fs, open));
    }
}

TEST(OpeningClosing, EightBitEntriesRefuseAnEmptyCurrentSize)
{
    Gray in(2, 2, 50), out(2, 2, 7);
    Fn fs = Points({{0, 0, 0}});
    SetSize(0, 2);
    EXPECT_EQ(f_opening8_c(Sz, &in.p, &out.p, fs.data()), PIC_BADARG);
    EXPECT_EQ(f_closing8_c(Sz, &in.p, &out.p, fs.data()), PIC_BADARG);
    EXPECT_EQ(out.Bytes(), std::vector<uint8_t>(4, 7));
    SetSize(2, 2);
}

// A function whose rows fall into classes of equal rows, dense enough that the
// extended passes of the openings go by classes: rows y0 + i and y0 + h - 1 - i
// alike (a band symmetric about its middle row), or all rows alike (a
// rectangle), some rows without points; or a spherical cap.
Fn ClassedFunction(std::mt19937 &g, int cols, int rows)
{
    Fn fs;
    if (g() % 5 == 0) {
        int rad = Uniform(g, 2, 6), top = Uniform(g, 0, 30);
        for (int y = -rad; y <= rad; y++)
            for (int x = -rad; x <= rad; x++)
                if (x * x + y * y <= rad * rad)
                    fs.insert(fs.end(),
                              {x, y,
                               top + (int)std::lround(2 * std::sqrt(rad * rad - x * x - y * y))});
        fs.insert(fs.end(), {FNSTR_END, 0, 0});
        return fs;
    }
    int h = Uniform(g, 2, g() % 4 == 0 ? rows + 3 : 9);
    int y0 = g() % 3 == 0 ? Uniform(g, -rows - 2, rows + 2) : Uniform(g, -h + 1, 0);
    static const int kinds[] = {0, 0, 1, 1, 4, 4, 2, 3};
    int kind = kinds[g() % 8];
    bool rect = g() % 4 == 0;
    int xr = std::min(cols, 6) + 1;
    std::vector<std::vector<std::array<int, 2>>> half((size_t)(h + 1) / 2);
    for (size_t i = 0; i < half.size(); i++) {
        if (i > 0 && g() % 5 == 0)
            continue;  // a row without points
        int n = Uniform(g, 4, 12);
        for (int k = 0; k < n; k++)
            half[i].push_back({Uniform(g, -xr, xr), RandomWeight(g, kind)});
    }
    for (int i = 0; i < h; i++) {
        const auto &row = half[rect ? 0 : (size_t)std::min(i, h - 1 - i)];
        for (const auto &p : row)
            fs.insert(fs.end(), {p[0], y0 + i, p[1]});
    }
    fs.insert(fs.end(), {FNSTR_END, 0, 0});
    return fs;
}

// The extended passes by classes of equal rows (and the cached or direct forms
// where the classes do not pay or the weights are too large): every plane of
// f_opening_c / f_closing_c and the base plane of f_opening8_c /
// f_closing8_c against the definitions, on pictures narrower and wider than
// the vector loops, shorter than the function and taller than the ring's batch.
TEST_P(WholePicture, RingOpeningsByClassesOfRowsMatchTheDefinitions)
{
    std::mt19937 g(40961);
    for (int trial = 0; trial < 400; trial++) {
        int cols, rows;
        switch (trial % 4) {
        case 0: cols = Uniform(g, 1, 20), rows = Uniform(g, 1, 12); break;
        case 1: cols = Uniform(g, 128, 300), rows = Uniform(g, 3, 30); break;  // vector loops
        case 2: cols = Uniform(g, 1, 12), rows = Uniform(g, 60, 120); break;   // batches of rows
        default: cols = Uniform(g, 20, 140), rows = Uniform(g, 8, 40);
        }
        int C = cols + (g() % 3 == 0 ? Uniform(g, 1, 3) : 0);
        int R = rows + (g() % 3 == 0 ? Uniform(g, 1, 3) : 0);
        Fn fs = ClassedFunction(g, cols, rows);
        bool open = g() % 2;
        SCOPED_TRACE(testing::Message()
                     << "trial " << trial << (open ? " opening " : " closing ") << cols << "x"
                     << rows << " in " << C << "x" << R << " function " << Describe(fs));
        SetSize(cols, rows);
        Ext in(C, R), out(C, R), want(C, R);
        RandomExt(g, in);
        ASSERT_NO_FATAL_FAILURE(ExpectExtOpening(g, in, out, want, fs, open));

        ASSERT_NO_FATAL_FAILURE(ExpectEightBitOpening(g, C, R, fs, open));
    }
}

// A function whose origin holds its largest weight top: a spherical cap, or
// symmetric rows of random points (rows y and -y alike, some far apart in
// weight, some rows not unimodal), or random points; now and then a weight far
// below the others, or one point of the same weight as the origin elsewhere.
static Fn OriginOnTop(std::mt19937 &g, int top)
{
    Fn fs;
    const int kind = Uniform(g, 0, 2);
    if (kind == 0) {
        int rad = Uniform(g, 1, 10);
        for (int y = -rad; y <= rad; y++)
            for (int x = -rad; x <= rad; x++)
                if (x * x + y * y <= rad * rad)
                    fs.insert(fs.end(),
                              {x, y,
                               top - 2 * rad +
                                   (int)std::lround(2 * std::sqrt(rad * rad - x * x - y * y))});
    } else {
        const int h = Uniform(g, 1, 7), xr = Uniform(g, 1, 9);
        const int spread = g() % 3 == 0 ? 300 : Uniform(g, 1, 40);
        for (int y = 0; y < h; y++) {
            int n = Uniform(g, 1, 10);
            for (int k = 0; k < n; k++) {
                int x = Uniform(g, -xr, xr), w = top - Uniform(g, 0, spread);
                fs.insert(fs.end(), {x, y, w});
                if (kind == 1 && y > 0)
                    fs.insert(fs.end(), {x, -y, w});
            }
        }
        fs.insert(fs.end(), {0, 0, top});
    }
    if (g() % 4 == 0)
        fs.insert(fs.end(), {Uniform(g, -3, 3), Uniform(g, -3, 3), g() % 2 ? -40000 : top - 255});
    if (g() % 4 == 0)
        fs.insert(fs.end(), {Uniform(g, -3, 3), Uniform(g, -3, 3), top});
    fs.insert(fs.end(), {FNSTR_END, 0, 0});
    return fs;
}

// The 8-bit openings and closings by functions whose origin holds the largest
// weight (which go through the plain passes by that function lowered, where
// the largest weight lies within -255..255; those passes go by classes of equal
// rows where that pays) against the extended definitions, on pictures crowded
// near 0 and 255, as narrow as one column and wide enough for several chunks of
// columns (rows/tuning.h); the largest weights at and beyond the bounds, and
// functions whose origin lies just below the largest weight.  Then the
// three-plane openings by classes on pictures of several chunks of columns.
TEST_P(WholePicture, EightBitOpeningsWithTheOriginOnTopMatchTheDefinitions)
{
    std::mt19937 g(2112);
    static const int tops[] = {0, 20, 1, -1, 255, -255, 256, -256, 137, -90};
    for (int trial = 0; trial < 240; trial++) {
        int cols, rows;
        switch (trial % 4) {
        case 0: cols = Uniform(g, 1, 20), rows = Uniform(g, 1, 40); break;
        case 1: cols = Uniform(g, 128, 300), rows = Uniform(g, 3, 40); break;
        case 2: cols = Uniform(g, 500, 1100), rows = Uniform(g, 1, 12); break;  // chunks
        default: cols = Uniform(g, 20, 140), rows = Uniform(g, 30, 80);
        }
        int C = cols + (g() % 3 == 0 ? Uniform(g, 1, 3) : 0);
        int R = rows + (g() % 3 == 0 ? Uniform(g, 1, 3) : 0);
        Fn fs = OriginOnTop(g, tops[trial % 10]);
        if (trial % 16 == 15)  // the origin just below the top
            fs.insert(fs.end() - 3, {1, 0, tops[trial % 10] + 1});
        bool open = g() % 2;
        SCOPED_TRACE(testing::Message()
                     << "trial " << trial << (open ? " opening " : " closing ") << cols << "x"
                     << rows << " in " << C << "x" << R << " function " << Describe(fs));
        SetSize(cols, rows);
        ASSERT_NO_FATAL_FAILURE(ExpectEightBitOpening(g, C, R, fs, open, true));
    }
    // The origin one below the top: values that leave a byte at the border
    // columns, where the heavier neighbour has no source.
    struct Case {
        std::vector<uint8_t> px;
        int top;
    };
    static const Case cases[] = {{{100, 255}, 0},    {{0, 155}, 0},     {{90, 255, 255}, 30},
                                 {{0, 0, 200}, -30}, {{255, 100}, 255}, {{40, 0}, -255}};
    for (const Case &k : cases)
        for (int side : {1, -1})
            for (bool open : {true, false}) {
                Fn fs = {0, 0, k.top, side, 0, k.top + 1, FNSTR_END, 0, 0};
                int n = (int)k.px.size();
                SCOPED_TRACE(testing::Message() << (open ? "opening " : "closing ") << n
                                                << " columns, function " << Describe(fs));
                SetSize(n, 1);
                ASSERT_NO_FATAL_FAILURE(ExpectEightBitOpening(g, n, 1, fs, open, false, &k.px));
                std::vector<uint8_t> col = k.px;  // the same down a column
                Fn down = {0, 0, k.top, 0, side, k.top + 1, FNSTR_END, 0, 0};
                SetSize(1, n);
                ASSERT_NO_FATAL_FAILURE(ExpectEightBitOpening(g, 1, n, down, open, false, &col));
            }
    // Three planes whose values stay in 100..150, by functions of weights -40..0
    // with the origin at 0: the byte-range route of f_opening_c / f_closing_c,
    // whose plain passes may go by classes too.
    for (int trial = 0; trial < 16; trial++) {
        int cols = Uniform(g, 1, 300), rows = Uniform(g, 1, 40);
        auto too_low = [](const Fn &f) {
            for (size_t i = 0; i + 3 < f.size(); i += 3)
                if (f[i + 2] < -40)
                    return true;
            return false;
        };
        Fn fs;
        do
            fs = OriginOnTop(g, 0);
        while (too_low(fs));
        bool open = g() % 2;
        SCOPED_TRACE(testing::Message() << "byte-range trial " << trial << " " << cols << "x"
                                        << rows << " function " << Describe(fs));
        SetSize(cols, rows);
        Ext in(cols, rows), out(cols, rows), want(cols, rows);
        RandomExt(g, in);
        for (int64_t i = 0; i < in.p[XBASE].size; i++)
            in.p[XBASE].row[0][i] = (uint8_t)Uniform(g, 100, 150);
        ASSERT_NO_FATAL_FAILURE(ExpectExtOpening(g, in, out, want, fs, open));
    }
    // Wide enough for two or three chunks of columns of the byte rows.
    for (int trial = 0; trial < 4; trial++) {
        int cols = Uniform(g, 2 * CLASS_CHUNK_BYTES, 2 * CLASS_CHUNK_BYTES + 600);
        int rows = Uniform(g, 1, 3);
        Fn fs = OriginOnTop(g, tops[trial]);
        bool open = trial % 2;
        SCOPED_TRACE(testing::Message() << "wide 8-bit trial " << trial << " " << cols << "x"
                                        << rows << " function " << Describe(fs));
        SetSize(cols, rows);
        ASSERT_NO_FATAL_FAILURE(ExpectEightBitOpening(g, cols, rows, fs, open, true));
    }
    for (int trial = 0; trial < 8; trial++) {
        int cols = Uniform(g, 2 * CLASS_CHUNK_COLS, 2 * CLASS_CHUNK_COLS + 600);
        int rows = Uniform(g, 2, 10);
        Fn fs = ClassedFunction(g, cols, rows);
        bool open = g() % 2;
        SCOPED_TRACE(testing::Message()
                     << "wide trial " << trial << (open ? " opening " : " closing ") << cols << "x"
                     << rows << " function " << Describe(fs));
        SetSize(cols, rows);
        Ext in(cols, rows), out(cols, rows), want(cols, rows);
        RandomExt(g, in);
        ASSERT_NO_FATAL_FAILURE(ExpectExtOpening(g, in, out, want, fs, open));
    }
}
