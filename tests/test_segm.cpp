// test_segm.cpp - segm: the defect-list bytes, the grouping into 8-connected
// defects numbered by their smallest provisional label, the border, the
// pictures after the call and the failures.  Expected lists are built here
// with printf from pixel tables worked out by hand, or, for random pictures,
// from the numbers of the plain definition segm_plain (a plain first pass and
// a flood fill, written independently of segm).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "picture.h"
#include "segm.h"
#include "defect_list.h"
#include "testutil.h"

namespace {

// An 8-bit picture of cols x rows, filled with v.
struct Pic {
    Tpic p;
    Pic(int cols, int rows, int v)
    {
        InitPic(&p);
        EXPECT_EQ(AllocPic(&p, PIC_GRE, cols, rows), 0);
        for (int r = 0; r < rows; r++)
            memset(p.row[r], v, (size_t)cols);
    }
    ~Pic() { FreePic(&p); }
    unsigned char &at(int r, int c) { return p.row[r][c]; }
};

// A defect picture from rows of text: '.' background (255), any other
// character a defect pixel (value 0); the measure picture is 10*r + c.
struct Case {
    std::vector<std::string> art;
    int cols() const { return (int)art[0].size(); }
    int rows() const { return (int)art.size(); }
};

void FillArt(const Case &c, Pic *defect, Pic *measure)
{
    for (int r = 0; r < c.rows(); r++)
        for (int j = 0; j < c.cols(); j++) {
            defect->at(r, j) = c.art[r][j] == '.' ? 255 : 0;
            measure->at(r, j) = (unsigned char)(10 * r + j);
        }
}

// Runs segm on the art at its own size; returns the list.
std::string SegmArt(const Case &c, int *rc = nullptr)
{
    TempDir dir;
    Pic defect(c.cols(), c.rows(), 255), measure(c.cols(), c.rows(), 0);
    FillArt(c, &defect, &measure);
    const Tsize size = {c.cols(), c.rows()};
    int r = segm(size, &defect.p, &measure.p, (dir / "list.txt").c_str());
    if (rc)
        *rc = r;
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"list.txt"});
    return ReadFile(dir / "list.txt");
}

// The list that the numbers of segm_plain give for the art (measure 10r+c);
// the defect picture must come out of segm_plain unchanged.
std::string PlainArt(const Case &c)
{
    Pic defect(c.cols(), c.rows(), 255), measure(c.cols(), c.rows(), 0);
    FillArt(c, &defect, &measure);
    const Tsize size = {c.cols(), c.rows()};
    std::vector<int> num((size_t)(c.cols() * c.rows()), -1);
    EXPECT_EQ(segm_plain(size, &defect.p, num.data()), 0);
    std::vector<Ent> e;
    for (int r = 0; r < c.rows(); r++)
        for (int j = 0; j < c.cols(); j++) {
            EXPECT_EQ(defect.at(r, j), c.art[r][j] == '.' ? 255 : 0)
                << "written at " << r << "," << j;
            if (num[(size_t)(r * c.cols() + j)])
                e.push_back({r, j, num[(size_t)(r * c.cols() + j)], 10 * r + j});
        }
    return ListOf(e);
}

// Entries for the pixels of the art marked with a digit or letter: the
// defect number is given by the table num (character -> number); measure 10r+c.
std::vector<Ent> EntriesOf(const Case &c, const std::string &marks, const std::vector<int> &nums)
{
    std::vector<Ent> e;
    for (int r = 0; r < c.rows(); r++)
        for (int j = 0; j < c.cols(); j++) {
            size_t k = marks.find(c.art[r][j]);
            if (k != std::string::npos)
                e.push_back({r, j, nums[k], 10 * r + j});
        }
    return e;
}

TEST(Segm, AllBackgroundGivesHeaderAndTrailerOnly)
{
    for (int cols : {1, 2, 3, 6})
        for (int rows : {1, 2, 3, 5}) {
            Case c{std::vector<std::string>((size_t)rows, std::string((size_t)cols, '.'))};
            EXPECT_EQ(SegmArt(c), std::string(kHeader) + "\n") << cols << " x " << rows;
        }
}

TEST(Segm, ListBytesOfOneDefect)
{
    // Literal bytes, blanks counted: 8 after the row, 15 after the column,
    // 18 after the number.
    Case c{{"....", ".x..", "....", "...."}};
    EXPECT_EQ(SegmArt(c),
              std::string(kHeader) + "\n1        1               1                  11" + "\n");
}

// Pictures drawn by hand with the numbers that the defects must get:
// characters in `marks` are defect pixels, each listed with nums[k].
struct Drawn {
    const char *name;
    Case c;
    std::string marks;
    std::vector<int> nums;
};

TEST(Segm, DrawnDefects)
{
    const Drawn cases[] = {
        // Every pixel a defect: only the inner ones are listed, as one defect;
        // the border rows and columns ('b') are never listed.
        {"border", {{"bbbbbb", "baaaab", "baaaab", "bbbbbb"}}, "a", {1}},
        // Pixels touching only at a corner, both diagonals.
        {"corner", {{"......", ".a....", "..a...", "...a..", "..a...", "......"}}, "a", {1}},
        {"antidiagonal", {{".....", "...a.", "..a..", ".a...", "....."}}, "a", {1}},
        // Pixels two columns or two rows apart are separate defects.
        {"apart",
         {{".......", ".a.b.c.", ".......", ".d.e.f.", "......."}},
         "abcdef",
         {1, 2, 3, 4, 5, 6}},
        // A V: the arms get labels 1 and 2 and join at the bottom.
        {"V", {{".......", ".a...a.", "..a.a..", "...a...", "......."}}, "a", {1}},
        // The right arm starts higher (label 1); the left arm (label 2) joins
        // it further down: the whole defect takes 1.
        {"late left arm", {{".......", ".....a.", ".a...a.", "..aaa..", "......."}}, "a", {1}},
        // Three strokes: middle stroke and its bar (label 2) touch the right
        // stroke (label 3) at a corner; the bottom bar joins left (1) and right:
        // one defect, number 1 everywhere.
        {"three strokes",
         {{"..........", ".a.a..a...", ".a.a..a...", ".a.aaa.a..", ".a.....a..", ".a.....a..",
           ".a.....a..", ".aaaaaaa..", ".........."}},
         "a",
         {1}},
        // A ring of two defects, the inner one a separate pixel.
        {"ring",
         {{".......", ".aaaaa.", ".a...a.", ".a.b.a.", ".a...a.", ".aaaaa.", "......."}},
         "ab",
         {1, 2}},
        // The last row's and last column's defects are never listed, and do
        // not join the defects they touch.
        {"edges", {{"x..x", "xa.x", "..bx", "xx.x"}}, "ab", {1, 1}},
        {"last row apart", {{"x...x", "xa.bx", "xxxxx"}}, "ab", {1, 2}},
        {"first row apart", {{"xxxxx", "xa.bx", "....."}}, "ab", {1, 2}},
        {"columns apart", {{".....", ".a.b.", "x...x", ".c.d.", "....."}}, "abcd", {1, 2, 3, 4}},
    };
    for (const Drawn &d : cases) {
        EXPECT_EQ(SegmArt(d.c), ListOf(EntriesOf(d.c, d.marks, d.nums))) << d.name;
        EXPECT_EQ(PlainArt(d.c), ListOf(EntriesOf(d.c, d.marks, d.nums))) << d.name << " (plain)";
    }
}

TEST(Segm, EntriesWithoutAFileAreTheListedLines)
{
    // segm_entries on the drawn pictures: the entries of segm's list, in its
    // order, the labels segm_plain's numbers, the border set as segm sets it.
    const Case cases[] = {
        {{"......", ".a.b..", "..a...", ".aaa.b", "......"}},
        {{"xxxxx", "xa.bx", "....."}},
        {{"x..x", "xa.x", "..bx", "xx.x"}},
        {{".......", ".a...a.", "..a.a..", "...a...", "......."}},
        {{"x"}},
        {{"xx", "xx"}},
    };
    for (const Case &c : cases) {
        Pic defect(c.cols(), c.rows(), 255), measure(c.cols(), c.rows(), 0);
        FillArt(c, &defect, &measure);
        const Tsize size = {c.cols(), c.rows()};
        std::vector<int> num((size_t)(c.cols() * c.rows()));
        ASSERT_EQ(segm_plain(size, &defect.p, num.data()), 0);
        std::vector<Tdefectpixel> list;
        std::vector<int32_t> labels((size_t)(c.cols() * c.rows()), -1);
        ASSERT_EQ(segm_entries(size, &defect.p, &measure.p, &list, labels.data()), 0);
        std::vector<Ent> got;
        for (const Tdefectpixel &e : list)
            got.push_back({e.row, e.col, e.def, e.measure});
        EXPECT_EQ(ListOf(got), SegmArt(c)) << c.art[0];
        EXPECT_EQ(std::vector<int>(labels.begin(), labels.end()), num) << c.art[0];
        for (int r = 0; r < c.rows(); r++)
            for (int j = 0; j < c.cols(); j++) {
                bool border = r == 0 || j == 0 || j == c.cols() - 1;
                EXPECT_EQ(defect.at(r, j), border ? 255 : c.art[r][j] == '.' ? 255 : 0);
            }
    }
}

TEST(Segm, EveryValueBelow255IsADefectAndMeasuresAreCopied)
{
    // One inner row holding the values 0..254; the measures run over 0..255.
    const int cols = 257, rows = 3;
    Pic defect(cols, rows, 255), measure(cols, rows, 0);
    std::vector<Ent> want;
    for (int j = 1; j <= 255; j++) {
        defect.at(1, j) = (unsigned char)(j - 1);
        measure.at(1, j) = (unsigned char)((j * 37 + 255) % 256);
        want.push_back({1, j, 1, (j * 37 + 255) % 256});
    }
    TempDir dir;
    const Tsize size = {cols, rows};
    ASSERT_EQ(segm(size, &defect.p, &measure.p, (dir / "l").c_str()), 0);
    EXPECT_EQ(ReadFile(dir / "l"), ListOf(want));
}

TEST(Segm, MoreThan253DefectsAndMoreThan1022JoinsAllListed)
{
    // 1100 U shapes in one band: arms in row 1 at columns 4k+1 and 4k+3
    // (labels 2k+1 and 2k+2), bottom at (2, 4k+2) joining them: U k is
    // numbered 2k+1.  Then a row of 400 single pixels: labels 2201 ...
    const int n = 1100, singles = 400;
    const int cols = 4 * n + 2, rows = 6;
    Pic defect(cols, rows, 255), measure(cols, rows, 7);
    for (int k = 0; k < n; k++) {
        defect.at(1, 4 * k + 1) = 0;
        defect.at(1, 4 * k + 3) = 0;
        defect.at(2, 4 * k + 2) = 0;
    }
    for (int k = 0; k < singles; k++)
        defect.at(4, 2 * k + 1) = 100;
    std::vector<Ent> want;
    for (int k = 0; k < n; k++) {
        want.push_back({1, 4 * k + 1, 2 * k + 1, 7});
        want.push_back({1, 4 * k + 3, 2 * k + 1, 7});
    }
    for (int k = 0; k < n; k++)
        want.push_back({2, 4 * k + 2, 2 * k + 1, 7});
    for (int k = 0; k < singles; k++)
        want.push_back({4, 2 * k + 1, 2 * n + 1 + k, 7});
    TempDir dir;
    const Tsize size = {cols, rows};
    ASSERT_EQ(segm(size, &defect.p, &measure.p, (dir / "l").c_str()), 0);
    EXPECT_EQ(ReadFile(dir / "l"), ListOf(want));
}

TEST(Segm, PicturesAfterTheCall)
{
    // The border of the defect picture becomes 255 (row 0, columns 0 and
    // UC1), the inner pixels and the last row's inner pixels keep their
    // values; the measure picture is unchanged.  Pixels beyond the size given
    // are not touched.
    const int cols = 9, rows = 7, UCx = 7, URx = 6;
    Pic defect(cols, rows, 0), measure(cols, rows, 0);
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++) {
            defect.at(r, c) = (unsigned char)((r * 31 + c * 17) % 256);
            measure.at(r, c) = (unsigned char)((r * 13 + c * 7) % 256);
        }
    std::vector<unsigned char> before_d, before_m;
    for (int r = 0; r < rows; r++) {
        before_d.insert(before_d.end(), defect.p.row[r], defect.p.row[r] + cols);
        before_m.insert(before_m.end(), measure.p.row[r], measure.p.row[r] + cols);
    }
    TempDir dir;
    const Tsize size = {UCx, URx};
    ASSERT_EQ(segm(size, &defect.p, &measure.p, (dir / "l").c_str()), 0);
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++) {
            bool border = r < URx && c < UCx && (r == 0 || c == 0 || c == UCx - 1);
            EXPECT_EQ(defect.at(r, c), border ? 255 : before_d[(size_t)(r * cols + c)])
                << r << "," << c;
            EXPECT_EQ(measure.at(r, c), before_m[(size_t)(r * cols + c)]) << r << "," << c;
        }
}

// ---- Random pictures against the plain definition -----------------------------------

TEST(Segm, RandomPicturesMatchFloodFillAndSmallestProvisionalLabel)
{
    std::mt19937 rng(20240611);
    TempDir dir;
    const std::string list = dir / "l";
    for (int round = 0; round < 400; round++) {
        int cols = 1 + (int)(rng() % 41), rows = 1 + (int)(rng() % 37);
        if (round % 50 == 0) {
            cols = 1 + (int)(rng() % 301);
            rows = 1 + (int)(rng() % 203);
        }
        int density = (int)(rng() % 101);  // per cent of defect pixels
        std::vector<int> def((size_t)(cols * rows)), mea((size_t)(cols * rows));
        for (int &v : def)
            v = (int)(rng() % 100) < density ? (int)(rng() % 255) : 255;
        for (int &v : mea)
            v = (int)(rng() % 256);
        Pic defect(cols, rows, 0), measure(cols, rows, 0);
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < cols; c++) {
                defect.at(r, c) = (unsigned char)def[(size_t)(r * cols + c)];
                measure.at(r, c) = (unsigned char)mea[(size_t)(r * cols + c)];
            }
        // The expected numbers: the plain definition (provisional labels in
        // raster order, defects by flood fill, each numbered with its
        // smallest provisional label).
        const Tsize size = {cols, rows};
        std::vector<int> num((size_t)(cols * rows), -1);
        ASSERT_EQ(segm_plain(size, &defect.p, num.data()), 0);
        std::vector<Ent> want;
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < cols; c++)
                if (num[(size_t)(r * cols + c)])
                    want.push_back(
                        {r, c, num[(size_t)(r * cols + c)], mea[(size_t)(r * cols + c)]});
        ASSERT_EQ(segm(size, &defect.p, &measure.p, list.c_str()), 0);
        ASSERT_EQ(ReadFile(list), ListOf(want))
            << "round " << round << ": " << cols << " x " << rows << ", density " << density;
    }
}

// The list segm must write for a defect and a measure picture at `size`: the
// numbers of segm_plain, in row-major order.
std::string PlainList(Tsize size, const Pic &defect, const Pic &measure)
{
    const int UC = size.ncols, UR = size.nrows;
    std::vector<int> num((size_t)UC * (size_t)UR, -1);
    EXPECT_EQ(segm_plain(size, &defect.p, num.data()), 0);
    std::vector<Ent> want;
    for (int r = 0; r < UR; r++)
        for (int c = 0; c < UC; c++)
            if (int k = num[(size_t)r * UC + c])
                want.push_back({r, c, k, measure.p.row[r][c]});
    return ListOf(want);
}

// Defect pictures that need many labels, or whose defects lie just inside or
// just outside the few rows and columns around a defect's first pixel in
// which segm sees small defects whole: pattern k at (r, c), true for a defect.
bool Pattern(int k, int r, int c, unsigned salt)
{
    unsigned h = (unsigned)(r * 7919 + c * 104729) * 2654435761u ^ salt;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    switch (k) {
    case 0: return r % 2 == 1 && c % 2 == 1;  // isolated pixels everywhere
    case 1: return (r + c) % 2 == 0;          // checkerboard
    case 2: return c % 2 == 1;                // long vertical lines
    case 3: return r % 2 == 1;                // long horizontal lines
    case 4: return (c - r + 300) % 3 == 0;    // long diagonals
    case 5: return (c + r) % 4 == 0;          // long anti-diagonals
    case 6: return r % 3 != 0 && c % 2 == 1;  // strokes of 2
    case 7: return (r % 3 == 1 && c % 2 == 1) || (r % 3 == 2 && c % 2 == 0);  // combs
    case 8: return r % 4 != 0 && c % 2 == 1;                                  // strokes of 3
    case 9: return r % 5 != 0 && c % 2 == 1;                       // strokes of 4 (too tall)
    case 10: return c % 10 != 0 && r % 2 == 1;                     // runs of 9
    case 11: return c % 9 != 0 && r % 2 == 1;                      // runs of 8
    case 12: return (c % 12 < 9) && (r % 4 != 0) && (h % 3 != 0);  // blocks with holes
    case 13: return h % 7 == 0;                                    // sparse random pixels
    case 14: return (h % 5 < 2) && (r / 3 + c / 5) % 2 == 0;       // random in a tiling
    default:
        return (r % 4 == 1 && c % 3 != 0) || (r % 4 == 2 && c % 6 == 4) ||
               (r % 4 == 3 && c % 6 == 1);  // U and V shapes
    }
}

TEST(Segm, DefectsJustLeavingTheWindowAroundTheirFirstPixel)
{
    // segm sees a defect whole when it lies within rows i .. i+2 and columns
    // j-3 .. j+4 of its first pixel E (i, j).  Each case leaves that box by one
    // pixel on one side (and meets another label there), or just fits.
    const std::vector<Case> cases = {
        {{"............",  // left: (2,2) in column j-4 leads to an older label
          ".X....E.....", "..X..X......", "...XX.......", "............"}},
        {{"............",  // right: (2,9) in column j+5 leads to a newer label
          "....E.....X.", ".....XXXXX..", "............"}},
        {{"..........",  // below: row i+3 leads to a newer label Y
          "....E.....", "....X.....", "....X.....", "....X.Y...", ".....X....", ".........."}},
        {{"..........",  // above: row i-1 holds an older label
          "......X...", "....EX....", "....X.....", ".........."}},
        {{"...........",  // fits: columns j-3 .. j+4, rows i .. i+2
          "....E......", "...X.X.....", ".X......X..", "...........", "...........",
          ".X..X..X..."}},
        {{"...........",  // fits, but a second pixel starts a label
          "....E.X....", ".....X.....", "..........."}},
    };
    for (size_t k = 0; k < cases.size(); k++) {
        int rc = -1;
        EXPECT_EQ(SegmArt(cases[k], &rc), PlainArt(cases[k])) << "case " << k;
        EXPECT_EQ(rc, 0);
    }
}

TEST(Segm, ManyLabelPicturesMatchThePlainDefinition)
{
    // Every pattern at sizes around the window (1 x N, N x 1, 2 and 3 rows,
    // fewer than 10 columns) and large enough for many windows, shifted so
    // that each phase meets the borders.
    std::mt19937 rng(777);
    TempDir dir;
    const std::string list = dir / "l";
    const int sizes[][2] = {{1, 40}, {40, 1}, {2, 31}, {31, 2},  {3, 17},  {17, 3},   {4, 9},
                            {9, 4},  {5, 5},  {7, 12}, {11, 10}, {64, 61}, {203, 157}};
    for (int k = 0; k < 16; k++)
        for (const auto &sz : sizes)
            for (int shift = 0; shift < 4; shift++) {
                int cols = sz[0], rows = sz[1];
                unsigned salt = (unsigned)rng();
                Pic defect(cols, rows, 255), measure(cols, rows, 0);
                for (int r = 0; r < rows; r++)
                    for (int c = 0; c < cols; c++) {
                        if (Pattern(k, r + shift, c + 3 * shift, salt))
                            defect.at(r, c) = (unsigned char)(rng() % 255);
                        measure.at(r, c) = (unsigned char)rng();
                    }
                const Tsize size = {cols, rows};
                std::string want = PlainList(size, defect, measure);
                ASSERT_EQ(segm(size, &defect.p, &measure.p, list.c_str()), 0);
                ASSERT_EQ(ReadFile(list), want)
                    << "pattern " << k << ", " << cols << " x " << rows << ", shift " << shift;
            }
}

TEST(Segm, RandomSmallShapesMatchThePlainDefinition)
{
    // Scattered shapes of 1..5 rows and 1..11 columns, filled at random:
    // some are seen whole around their first pixel, some not, some touch
    // others or the border.
    std::mt19937 rng(4242);
    TempDir dir;
    const std::string list = dir / "l";
    for (int round = 0; round < 300; round++) {
        int cols = 1 + (int)(rng() % 90), rows = 1 + (int)(rng() % 70);
        if (round % 3 == 0)
            std::swap(cols, rows);
        Pic defect(cols, rows, 255), measure(cols, rows, 0);
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < cols; c++)
                measure.at(r, c) = (unsigned char)rng();
        int shapes = (int)(rng() % (1 + cols * rows / 12));
        for (int s = 0; s < shapes; s++) {
            int h = 1 + (int)(rng() % 5), w = 1 + (int)(rng() % 11);
            int r0 = (int)(rng() % rows), c0 = (int)(rng() % cols);
            unsigned fill = 30 + (unsigned)(rng() % 71);
            for (int r = r0; r < r0 + h && r < rows; r++)
                for (int c = c0; c < c0 + w && c < cols; c++)
                    if (rng() % 100 < fill)
                        defect.at(r, c) = (unsigned char)(rng() % 255);
        }
        const Tsize size = {cols, rows};
        std::string want = PlainList(size, defect, measure);
        ASSERT_EQ(segm(size, &defect.p, &measure.p, list.c_str()), 0);
        ASSERT_EQ(ReadFile(list), want) << "round " << round << ": " << cols << " x " << rows;
    }
}

// ---- Failures ----------------------------------------------------------------------

TEST(Segm, ListThatCannotBeCreated)
{
    TempDir dir;
    Pic defect(5, 5, 0), measure(5, 5, 0);
    const Tsize size = {5, 5};
    EXPECT_EQ(segm(size, &defect.p, &measure.p, (dir / "missing/l.txt").c_str()), PIC_NOFILE);
    EXPECT_TRUE(ListDir(dir.path).empty());
}

TEST(Segm, OldListIsReplacedWhole)
{
    TempDir dir;
    WriteFile(dir / "l.txt", std::string(5000, 'z'));
    Case c{{"...", ".a.", "..."}};
    Pic defect(3, 3, 255), measure(3, 3, 0);
    FillArt(c, &defect, &measure);
    const Tsize size = {3, 3};
    ASSERT_EQ(segm(size, &defect.p, &measure.p, (dir / "l.txt").c_str()), 0);
    EXPECT_EQ(ReadFile(dir / "l.txt"), ListOf({{1, 1, 1, 11}}));
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"l.txt"});
}

TEST(Segm, PicturesThatDoNotFitAreRefused)
{
    TempDir dir;
    const std::string list = dir / "l";
    Pic small(4, 5, 0), big(5, 5, 0);
    Tpic bin, empty;
    InitPic(&bin);
    InitPic(&empty);
    ASSERT_EQ(AllocPic(&bin, PIC_BIN, 5, 5), 0);
    const Tsize size = {5, 5};
    EXPECT_EQ(segm(size, &small.p, &big.p, list.c_str()), PIC_BADARG);
    EXPECT_EQ(segm(size, &big.p, &small.p, list.c_str()), PIC_BADARG);
    EXPECT_EQ(segm(size, &bin, &big.p, list.c_str()), PIC_BADARG);
    EXPECT_EQ(segm(size, &big.p, &empty, list.c_str()), PIC_BADARG);
    EXPECT_TRUE(ListDir(dir.path).empty());
    std::vector<int> num(25);
    EXPECT_EQ(segm_plain(size, &small.p, num.data()), PIC_BADARG);
    EXPECT_EQ(segm_plain(size, &bin, num.data()), PIC_BADARG);
    EXPECT_EQ(segm_plain(size, &empty, num.data()), PIC_BADARG);
    EXPECT_EQ(segm_plain(size, &big.p, nullptr), PIC_BADARG);
    FreePic(&bin);
}

#if defined(__SANITIZE_ADDRESS__)
#define ZOV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOV_ASAN 1
#endif
#endif

TEST(Segm, NoMemoryForTheLabelsLeavesNoList)
{
#if defined(ZOV_ASAN) || defined(ZOV_TEST_EMULATED)
    GTEST_SKIP() << "address-space limits do not work under the address sanitizer or an emulator";
#else
    // 1000 combs of 1500 teeth need 1.5 million labels (each tooth starts
    // one, and the comb's back joins them); in a child process whose address
    // space leaves only a few megabytes, segm must answer -3 and leave nothing
    // under the list's name.
    TempDir dir;
    const std::string list = dir / "l";
    const int n = 3001;
    Pic defect(n, n, 255), measure(n, n, 0);
    for (int r = 1; r + 1 < n - 1; r += 3)
        for (int c = 1; c < n - 1; c++)
            defect.at(r + (c % 2 == 0), c) = 0;
    const Tsize size = {n, n};
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        long pages = 0;
        FILE *f = fopen("/proc/self/statm", "r");
        if (!f || fscanf(f, "%ld", &pages) != 1)
            _exit(2);
        fclose(f);
        rlim_t limit = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + (4u << 20);
        struct rlimit rl = {limit, limit};
        if (setrlimit(RLIMIT_AS, &rl) != 0)
            _exit(3);
        int rc = segm(size, &defect.p, &measure.p, list.c_str());
        _exit(rc == PIC_NOMEM ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(ListDir(dir.path).empty());
#endif
}

TEST(Segm, IsolatedPixelsEverywhereNeedNoLabels)
{
#if defined(ZOV_ASAN) || defined(ZOV_TEST_EMULATED)
    GTEST_SKIP() << "address-space limits do not work under the address sanitizer or an emulator";
#else
    // About 1500 x 1500 separate pixels, every other pixel of every other
    // row, ending in 1500 strokes of 3 pixels: the address space that stops
    // the combs above is enough for them (their defects are seen whole where
    // they start).
    TempDir dir;
    const std::string list = dir / "l";
    const int n = 3001;
    Pic defect(n, n, 255), measure(n, n, 0);
    for (int r = 1; r < n - 3; r += 2)
        for (int c = 1; c < n - 1; c += 2) {
            defect.at(r, c) = (unsigned char)(r % 200);
            measure.at(r, c) = (unsigned char)(c % 256);
        }
    for (int c = 1; c < n - 1; c += 2) {
        defect.at(n - 3, c) = 0;
        defect.at(n - 2, c) = 0;
    }
    const Tsize size = {n, n};
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        long pages = 0;
        FILE *f = fopen("/proc/self/statm", "r");
        if (!f || fscanf(f, "%ld", &pages) != 1)
            _exit(2);
        fclose(f);
        rlim_t limit = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + (4u << 20);
        struct rlimit rl = {limit, limit};
        if (setrlimit(RLIMIT_AS, &rl) != 0)
            _exit(3);
        int rc = segm(size, &defect.p, &measure.p, list.c_str());
        _exit(rc == PIC_OK ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(list),
              PlainList(size, defect, measure));  // after: no freed room for the child
#endif
}

}  // namespace
