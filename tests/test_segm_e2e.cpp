// zentak end to end: the SEGMENTATION and EVALUATION requests, their
// dialogue, log records, defect lists, value files, traces and failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "defect_list.h"
#include "testutil.h"

namespace {

// Path of the program under test. Each test starts it in its own temporary directory, so the names
// in the control files are relative to that directory.
const std::string kZentak = ZENTAK_EXE;

// Each prompt is followed at once by the name taken from the control file, and the text ends
// without a newline. Whatever comes next in the expected output must therefore bring its own line
// break.
std::string SegDialogue(const std::string &n1, const std::string &n2, const std::string &list)
{
    return "\n\nSEGMENTATION\nType in the name of the first input image: " + n1 +
           "\nType in the name of the second input image: " + n2 +
           "\nType in the name of the output image: " + list;
}

// The spelling "patern" is part of the expected output. Correcting it here would make every
// comparison of an evaluation dialogue fail.
std::string EvalDialogue(const std::string &a, const std::string &b, const std::string &v)
{
    return "\n\nEVALUATION\nType in the name of the first input list: " + a +
           "\nType in the name of the second input list (patern): " + b +
           "\nType in the name of the output value file: " + v;
}

// One trace item has no separator before or after it, so neighbours run together, as in
// "au=0at=4".
std::string Trace(long long at, long long atu, long long au)
{
    return "at=" + std::to_string(at) + " atu=" + std::to_string(atu) + " au=" + std::to_string(au);
}

// A cols x rows picture of 255 with the given defect pixels set to `v`.
std::vector<uint8_t> Defects(int cols, int rows, const std::vector<std::pair<int, int>> &px,
                             uint8_t v)
{
    // The pairs in `px` are (row, column), and pixel (r, c) lies at r * cols + c. The coordinates
    // are not range checked, so callers must keep them inside the picture.
    std::vector<uint8_t> p((size_t)(cols * rows), 255);
    for (auto [r, c] : px)
        p[(size_t)(r * cols + c)] = v;
    return p;
}

// Gives each pixel of a small picture its own value, so a list entry that took its value from the
// wrong place shows up. This holds up to 10 columns, since (0,10) and (1,0) would both give 110.
// The 7 x 5 picture peaks at 146, which fits a byte.
int Measure(int r, int c)
{
    return 100 + 10 * r + c;
}

std::vector<uint8_t> MeasurePicture(int cols, int rows)
{
    std::vector<uint8_t> p((size_t)(cols * rows));
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++)
            p[(size_t)(r * cols + c)] = (uint8_t)Measure(r, c);
    return p;
}

TEST(SegmE2E, SegmentAndEvaluate)
{
    TempDir dir;
    // d1: defect 1 {(1,1),(1,2),(2,1)}, defect 2 {(3,4),(3,5)}; pixels on the
    // first row, the last row and the last column are never listed, and the
    // one at (2,6) does not join (3,5) to anything.
    WriteGrayTiff(dir / "d1.tif", 7, 5,
                  Defects(7, 5, {{1, 1}, {1, 2}, {2, 1}, {3, 4}, {3, 5}, {0, 3}, {4, 2}, {2, 6}},
                          0));
    // d2: defect 1 {(1,1),(1,2)}, defect 2 {(3,5)}, values below 255.
    WriteGrayTiff(dir / "d2.tif", 7, 5, Defects(7, 5, {{1, 1}, {1, 2}, {3, 5}}, 254));
    WriteGrayTiff(dir / "m.tif", 7, 5, MeasurePicture(7, 5));
    // The value file already holds a line, which must survive both evaluations: results are
    // appended.
    WriteFile(dir / "v.txt", "earlier\n");
    // The order matters: the evaluations read l1.txt and l2.txt, which the two segmentations
    // before them write.
    WriteFile(dir / "ctl", "SEGMENTATION d1.tif m.tif l1.txt\nSEGMENTATION d2.tif m.tif l2.txt\n"
                           "EVALUATION l1.txt l2.txt v.txt\nEVALUATION l2.txt l2.txt v.txt\nEND\n");
    RunResult r = RunProgram(kZentak, {"ctl"}, dir.path);
    // l1 against l2: pairs (unmatched, matched, rest) 11 (1,2,0), 12 (3,0,1),
    // 21 (2,0,2), 22 (1,1,0); score 10000 * 3 / (5 + 3 - 3) = 6000.
    // l2 against itself: 11 (0,2,0), 12 (2,0,1), 21 (1,0,2), 22 (0,1,0).
    std::string want = "\nctl" + SegDialogue("d1.tif", "m.tif", "l1.txt") + "\nEnd of SEGM." +
                       SegDialogue("d2.tif", "m.tif", "l2.txt") + "\nEnd of SEGM." +
                       EvalDialogue("l1.txt", "l2.txt", "v.txt") + Trace(1, 2, 0) + Trace(4, 2, 1) +
                       Trace(6, 2, 3) + Trace(7, 3, 3) + EvalDialogue("l2.txt", "l2.txt", "v.txt") +
                       Trace(0, 2, 0) + Trace(2, 2, 1) + Trace(3, 2, 3) + Trace(3, 3, 3) + "\nEND";
    // The trace items are running totals over the pairs, first list outermost. Adding (1,2,0) and
    // (3,0,1) gives at=4 atu=2 au=1, and the second evaluation starts again from zero.
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.status, 0);
    // The log opens with two newlines once, then holds one line for each completed request. END is
    // not logged.
    EXPECT_EQ(ReadFile(dir / "zentak.res"),
              "\n\nSEGMENTATION d1.tif m.tif l1.txt\nSEGMENTATION d2.tif m.tif l2.txt\n"
              "EVALUATION l1.txt l2.txt v.txt\nEVALUATION l2.txt l2.txt v.txt\n");
    // Entries are row, column, defect number and the value of the second image at that pixel, in
    // raster order.
    EXPECT_EQ(ReadFile(dir / "l1.txt"), ListOf({{1, 1, 1, Measure(1, 1)},
                                                {1, 2, 1, Measure(1, 2)},
                                                {2, 1, 1, Measure(2, 1)},
                                                {3, 4, 2, Measure(3, 4)},
                                                {3, 5, 2, Measure(3, 5)}}));
    EXPECT_EQ(ReadFile(dir / "l2.txt"),
              ListOf(
                  {{1, 1, 1, Measure(1, 1)}, {1, 2, 1, Measure(1, 2)}, {3, 5, 2, Measure(3, 5)}}));
    // The second score is 10000 * 3 / (3 + 3 - 3), a full match of l2 with itself.
    EXPECT_EQ(ReadFile(dir / "v.txt"), "earlier\n6.000000e+03\n1.000000e+04\n");
}

TEST(SegmE2E, FourHundredDefectsAllListedAndScored)
{
    // Separate pixels at the odd rows and columns of 41 x 41: 20 x 20 defects
    // numbered 1 .. 400 in raster order.  Against itself each block matches
    // only its own: 400 x 400 trace items.
    TempDir dir;
    const int n = 41;
    std::vector<std::pair<int, int>> px;
    std::vector<Ent> entries;
    // Rows and columns run 1, 3 .. 39, which keeps the border free and leaves a background pixel
    // between neighbours, diagonals included.
    for (int r = 1; r < n - 1; r += 2)
        for (int c = 1; c < n - 1; c += 2) {
            px.push_back({r, c});
            // The size is read before the entry is added, so numbering starts at 1. The 9 is the
            // constant value of m.tif.
            entries.push_back({r, c, (int)entries.size() + 1, 9});
        }
    WriteGrayTiff(dir / "d.tif", n, n, Defects(n, n, px, 17));
    WriteGrayTiff(dir / "m.tif", n, n, std::vector<uint8_t>((size_t)(n * n), 9));
    // Here the requests share one line, separated by spaces, where the previous test used line
    // breaks.
    WriteFile(dir / "ctl", "SEGMENTATION d.tif m.tif l.txt EVALUATION l.txt l.txt v.txt END");
    RunResult r = RunProgram(kZentak, {"ctl"}, dir.path);
    std::string trace;
    long long at = 0, atu = 0, au = 0;
    for (int i = 0; i < 400; i++)
        for (int j = 0; j < 400; j++) {
            // With one pixel per defect, a pair either matches fully or leaves one pixel unmatched
            // on each side. The totals end at at=159600 atu=400 au=159600, since 400 * 400 - 400
            // pairs differ.
            at += i != j;
            atu += i == j;
            au += i != j;
            trace += Trace(at, atu, au);
        }
    EXPECT_EQ(r.out, "\nctl" + SegDialogue("d.tif", "m.tif", "l.txt") + "\nEnd of SEGM." +
                         EvalDialogue("l.txt", "l.txt", "v.txt") + trace + "\nEND");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(dir / "l.txt"), ListOf(entries));
    EXPECT_EQ(ReadFile(dir / "v.txt"), "1.000000e+04\n");
}

TEST(SegmE2E, Failures)
{
    TempDir dir;
    WriteGrayTiff(dir / "d.tif", 4, 4, Defects(4, 4, {{1, 1}}, 0));
    WriteGrayTiff(dir / "m.tif", 4, 4, MeasurePicture(4, 4));
    WriteFile(dir / "l.txt", ListOf({{1, 1, 1, 0}}));
    // `absent` is a path that must not exist after the run. For a missing input list it is the
    // value file, and for an output that cannot be opened it is the directory `no`, which must not
    // be created.
    const struct {
        const char *name;
        std::string ctl, dialogue, message, log, absent;
    } cases[] = {
        {"no first list", "EVALUATION none.txt l.txt v.txt END",
         EvalDialogue("none.txt", "l.txt", "v.txt"), "\n  No first input list !",
         "EVALUATION none.txt l.txt v.txt", "v.txt"},
        {"no second list", "EVALUATION l.txt none.txt v.txt END",
         EvalDialogue("l.txt", "none.txt", "v.txt"), "\n  No second input list !",
         "EVALUATION l.txt none.txt v.txt", "v.txt"},
        {"no value file", "EVALUATION l.txt l.txt no/v.txt END",
         EvalDialogue("l.txt", "l.txt", "no/v.txt"),
         "\nThe maximum defectiveness output file does not exist. ",
         "EVALUATION l.txt l.txt no/v.txt", "no"},
        {"no list file", "SEGMENTATION d.tif m.tif no/l.txt END",
         SegDialogue("d.tif", "m.tif", "no/l.txt"), "\nThe output file does not exist. ",
         "SEGMENTATION d.tif m.tif no/l.txt", "no"},
    };
    for (const auto &c : cases) {
        // Removes the log of the previous case so that the comparison below sees one request. In
        // the first round there is nothing to remove, and the result is ignored.
        unlink((dir / "zentak.res").c_str());
        WriteFile(dir / "ctl", c.ctl);
        RunResult r = RunProgram(kZentak, {"ctl"}, dir.path);
        // The output stops at the message: although every control file goes on to END, the failure
        // ends the run before it is reached.
        EXPECT_EQ(r.out, "\nctl" + c.dialogue + c.message) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        // The request is logged even though it fails, but without the newline that follows a
        // completed one.
        EXPECT_EQ(ReadFile(dir / "zentak.res"), "\n\n" + c.log) << c.name;
        EXPECT_FALSE(FileExists(dir / c.absent)) << c.name;
        // Comparing the whole directory also catches stray files that `absent` does not name.
        EXPECT_EQ(ListDir(dir.path),
                  (std::vector<std::string>{"ctl", "d.tif", "l.txt", "m.tif", "zentak.res"}))
            << c.name;
    }
}

}  // namespace
