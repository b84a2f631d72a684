// zentak end to end: structuring functions (text files, pictures converted once
// into text files, their failures) and the DILATION, EROSION, OPENING and
// CLOSING requests, checked against a plain re-statement of the definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <fcntl.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include "morph_reference.h"
#include "testutil.h"

namespace {

// The tests write pictures and structuring functions into the fixture's directory, have zentak
// work through a control text there, and compare the console, exit status, log and output pixels
// with exact expectations. Data goes out through Put or WriteFile, through the program by Run, and
// back through Get, while the expected pixels come from Plain and OpenClose or are worked out by
// hand. Files and the log stay in the directory between runs of one test, so a later run sees what
// an earlier one left. The parallel test starts the program itself through this path instead of
// using Run.
const std::string kZentak = ZENTAK_EXE;

// Writes one "x y v" line per point in the order of the vector. The order matters where the text
// is compared with a converted file, as in ParallelRunsShareAConvertedPicture.
std::string FnText(const std::vector<Point> &fs)
{
    std::string s;
    for (const Point &p : fs)
        s += std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.v) + "\n";
    return s;
}

// The caller passes a generator with a fixed seed, and the standard fixes the sequence of mt19937,
// so a failing picture comes back on every run. Further draws continue the same sequence: adding
// one changes all the data after it.
Gray RandomGray(std::mt19937 &rng, uint32_t w, uint32_t h)
{
    Gray g;
    g.w = w;
    g.h = h;
    g.px.resize((size_t)w * h);
    for (uint8_t &p : g.px)
        p = (uint8_t)(rng() % 256);
    return g;
}

class MorphRun : public ZentakDir {
protected:
    void Put(const std::string &name, const Gray &g) { WriteGrayTiff(dir / name, g.w, g.h, g.px); }
    // A failed read is recorded without ending the test, so the caller goes on with whatever g
    // then holds, and a pixel comparison may fail as well.
    Gray Get(const std::string &name)
    {
        Gray g;
        EXPECT_TRUE(ReadGrayTiff(dir / name, &g.w, &g.h, &g.px)) << name;
        return g;
    }
    // Files of the directory other than the given ones.
    std::vector<std::string> Strays(std::vector<std::string> known)
    {
        // Only surplus names are returned. A known file that is missing goes unnoticed here and
        // needs its own check.
        std::vector<std::string> left;
        for (const std::string &n : ListDir(dir.path))
            if (std::find(known.begin(), known.end(), n) == known.end())
                left.push_back(n);
        return left;
    }
};

// The console text of one request, up to the prompt for the structuring function. What follows
// differs, so callers add it: a text name is echoed right after the prompt, a picture name such as
// se.tif is not.
std::string Request(const std::string &title, const std::string &in, const std::string &out)
{
    return "\n\n" + title + "\nType in the name of the input image: " + in +
           "\nType in the name of the output image: " + out +
           "\nType in the name of the structuring function: ";
}

TEST_F(MorphRun, PictureIsConvertedOnceIntoItsTextFile)
{
    Gray se;
    se.w = se.h = 3;
    se.px = {0, 0, 7, 0, 0, 0, 5, 0, 0};  // (row 2, col 0) = 5 and (row 0, col 2) = 7
    Put("se.tif", se);
    std::mt19937 rng(1);
    Gray in = RandomGray(rng, 9, 6);
    Put("a.tif", in);
    RunResult r = Run("DILATION a.tif b.tif se.tif END");
    EXPECT_EQ(r.out, "\nctl" + Request("DILATION", "a.tif", "b.tif") +
                         "\nReading the structuring function\nSaving the output image\nEND");
    EXPECT_EQ(r.status, 0);
    // The leading "\n\n" belongs to the run, not to the request: the second run below adds another
    // pair, while two requests of one run share a single pair.
    EXPECT_EQ(Log(), "\n\nDILATION a.tif b.tif\nSTRUCTURING FUNCTION: se.tif \n");
    // Points are listed from the bottom row up, with offsets counted from the leftmost column and
    // the lowest row that hold a point. The 7 at row 0, col 2 thus gets x = 2 - 0 and y = 2 - 0,
    // and the 5 at row 2, col 0 becomes the origin.
    EXPECT_EQ(ReadFile(dir / "se.s"), "0 0 5\n2 2 7\n");
    std::vector<Point> fs = {{0, 0, 5}, {2, 2, 7}};
    EXPECT_EQ(Get("b.tif").px, Plain(in, fs, true).px);
    EXPECT_TRUE(Strays({"ctl", "zentak.res", "se.tif", "se.s", "a.tif", "b.tif"}).empty());

    // A second run takes the text file, even though the picture has gone.
    unlink((dir / "se.tif").c_str());
    // With se.tif deleted, this run can succeed only by reading se.s. It also means that a text
    // file already there takes the place of its picture.
    RunResult again = Run("EROSION a.tif c.tif se.tif END");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(Get("c.tif").px, Plain(in, fs, false).px);
    EXPECT_EQ(Log(), "\n\nDILATION a.tif b.tif\nSTRUCTURING FUNCTION: se.tif \n"
                     "\n\nEROSION a.tif c.tif\nSTRUCTURING FUNCTION: se.tif \n");
}

TEST_F(MorphRun, TextNameRules)
{
    Gray one;
    one.w = 4;
    one.h = 2;
    // Index 5 at a width of 4 is row 1, col 1. Offsets count from the points and not from the
    // picture's corner, so the text must say 0 0 and not 1 0.
    one.px = {0, 0, 0, 0, 0, 9, 0, 0};
    Put("x.tiff", one);
    std::mt19937 rng(2);
    Gray in = RandomGray(rng, 5, 4);
    Put("a.tif", in);
    // "x.tiff" holds ".tif": its text file is "x.s"; one pixel gives the origin.
    EXPECT_EQ(Run("DILATION a.tif b.tif x.tiff END").status, 0);
    EXPECT_EQ(ReadFile(dir / "x.s"), "0 0 9\n");
    // Upper case is a text name, echoed after the prompt.
    WriteFile(dir / "SE.TIF", "1 0 0\n");
    RunResult r = Run("DILATION a.tif c.tif SE.TIF END");
    EXPECT_EQ(r.out, "\nctl" + Request("DILATION", "a.tif", "c.tif") +
                         "SE.TIF\nReading the structuring function\nSaving the output image\nEND");
    EXPECT_EQ(Get("c.tif").px, Plain(in, {{1, 0, 0}}, true).px);
}

TEST_F(MorphRun, ShiftsByOneColumnAndOneRow)
{
    Gray in;
    in.w = 3;
    in.h = 2;
    in.px = {10, 20, 30, 40, 50, 60};
    Put("a.tif", in);
    WriteFile(dir / "right.txt", "1 0 0\n");
    // The blank lines and the leading spaces are deliberate: they must be skipped and add no
    // point.
    WriteFile(dir / "up.txt", "\n  0 1 0\n\n\n");
    ASSERT_EQ(Run("DILATION a.tif d.tif right.txt EROSION a.tif e.tif right.txt "
                  "DILATION a.tif f.tif up.txt EROSION a.tif g.tif up.txt END")
                  .status,
              0);
    // Dilation by (1, 0) takes each pixel from its left neighbour, so 10 moves to column 1, and
    // column 0, which has no source, becomes 0. Erosion looks the other way: column 0 takes 20,
    // and the last column, without a source, becomes 255.
    EXPECT_EQ(Get("d.tif").px, (std::vector<uint8_t>{0, 10, 20, 0, 40, 50}));
    EXPECT_EQ(Get("e.tif").px, (std::vector<uint8_t>{20, 30, 255, 50, 60, 255}));
    // For (0, 1) dilation reads the row below, so row 0 becomes 40 50 60 and the last row 0.
    // Positive y therefore points up in the picture, against the row numbers.
    EXPECT_EQ(Get("f.tif").px, (std::vector<uint8_t>{40, 50, 60, 0, 0, 0}));
    EXPECT_EQ(Get("g.tif").px, (std::vector<uint8_t>{255, 255, 255, 10, 20, 30}));
}

TEST_F(MorphRun, OpeningAndClosingKeepTheIntermediateUnclamped)
{
    Gray a;
    a.w = 4;
    a.h = 3;
    a.px.assign(12, 100);
    Gray b = a;
    b.px.assign(12, 200);
    Put("a.tif", a);
    Put("b.tif", b);
    WriteFile(dir / "p150", "0 0 150\n");
    WriteFile(dir / "p100", "0 0 100\n");
    RunResult r = Run("OPENING a.tif o.tif p150 CLOSING b.tif c.tif p100 END");
    EXPECT_EQ(r.out, "\nctl" + Request("OPENING", "a.tif", "o.tif") +
                         "p150\nReading the structuring function\nSaving the output image" +
                         Request("CLOSING", "b.tif", "c.tif") +
                         "p100\nReading the structuring function\nSaving the output image\nEND");
    EXPECT_EQ(Log(), "\n\nOPENING a.tif o.tif\nSTRUCTURING FUNCTION: p150 \n"
                     "CLOSING b.tif c.tif\nSTRUCTURING FUNCTION: p100 \n");
    // Erosion gives 100 - 150 = -50 and dilation brings back 100. Had the first pass been clamped
    // to 0, the result would be 150.
    EXPECT_EQ(Get("o.tif").px, a.px);
    // Dilation gives 200 + 100 = 300 and erosion brings back 200. Clamped to 255 in between, it
    // would end at 155.
    EXPECT_EQ(Get("c.tif").px, b.px);
}

TEST_F(MorphRun, EmptyFunctions)
{
    std::mt19937 rng(3);
    Put("a.tif", RandomGray(rng, 5, 3));
    WriteFile(dir / "empty.txt", "\n\n");
    Gray zero;
    zero.w = 3;
    zero.h = 3;
    zero.px.assign(9, 0);
    Put("zero.tif", zero);  // converts to an empty text file
    ASSERT_EQ(Run("DILATION a.tif d.tif empty.txt EROSION a.tif e.tif zero.tif "
                  "OPENING a.tif o.tif empty.txt CLOSING a.tif c.tif zero.tif END")
                  .status,
              0);
    EXPECT_EQ(ReadFile(dir / "zero.s"), "");
    // Without points there is nothing to take the largest or smallest of, so dilation gives 0 and
    // erosion 255 everywhere. Opening ends with a dilation and closing with an erosion, so the
    // second pass alone decides their values.
    EXPECT_EQ(Get("d.tif").px, std::vector<uint8_t>(15, 0));
    EXPECT_EQ(Get("e.tif").px, std::vector<uint8_t>(15, 255));
    EXPECT_EQ(Get("o.tif").px, std::vector<uint8_t>(15, 0));
    EXPECT_EQ(Get("c.tif").px, std::vector<uint8_t>(15, 255));
}

TEST_F(MorphRun, RandomPicturesAndFunctionsMatchTheDefinitions)
{
    std::mt19937 rng(4);
    for (int round = 0; round < 6; round++) {
        uint32_t w = 1 + rng() % 23, h = 1 + rng() % 17;
        Gray in = RandomGray(rng, w, h);
        std::vector<Point> fs;
        // n may be 0, so an empty function can turn up here too. Offsets of -7 to 7 can reach past
        // a picture that may be a single pixel wide or high, and values of -300 to 399 push
        // results out of 0..255 on both sides.
        int n = (int)(rng() % 12);
        for (int k = 0; k < n; k++)
            fs.push_back({(int)(rng() % 15) - 7, (int)(rng() % 15) - 7, (int)(rng() % 700) - 300});
        Put("in.tif", in);
        WriteFile(dir / "fs.txt", FnText(fs));
        RunResult r = Run("DILATION in.tif d.tif fs.txt EROSION in.tif e.tif fs.txt "
                          "OPENING in.tif o.tif fs.txt CLOSING in.tif c.tif fs.txt END");
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(Get("d.tif").px, Plain(in, fs, true).px) << "round " << round;
        EXPECT_EQ(Get("e.tif").px, Plain(in, fs, false).px) << "round " << round;
        EXPECT_EQ(Get("o.tif").px, OpenClose(in, fs, true).px) << "round " << round;
        EXPECT_EQ(Get("c.tif").px, OpenClose(in, fs, false).px) << "round " << round;
    }
}

TEST_F(MorphRun, AFunctionMayHaveManyPoints)
{
    std::mt19937 rng(5);
    Gray in = RandomGray(rng, 40, 30);
    std::vector<Point> fs;
    // The offsets cover 71 x 61 = 4331 places, so from k = 4331 on they repeat with newly drawn
    // values: the last 669 points share their offsets with earlier ones.
    for (int k = 0; k < 5000; k++)
        fs.push_back({k % 71 - 35, (k / 71) % 61 - 30, (int)(rng() % 200) - 100});
    Put("in.tif", in);
    WriteFile(dir / "big.txt", FnText(fs));
    ASSERT_EQ(Run("DILATION in.tif d.tif big.txt END").status, 0);
    EXPECT_EQ(Get("d.tif").px, Plain(in, fs, true).px);
}

TEST_F(MorphRun, TextFileThatDoesNotExist)
{
    std::mt19937 rng(6);
    Put("a.tif", RandomGray(rng, 3, 3));
    RunResult r = Run("DILATION a.tif b.tif nose.txt END");
    EXPECT_EQ(r.out, "\nctl" + Request("DILATION", "a.tif", "b.tif") +
                         "nose.txt\n The structuring function does not exist ");
    EXPECT_EQ(r.status, 255);
    // A missing function still completes the log record, with the reason after the name, and the
    // exit status is 255. An unreadable picture ends with 1 and leaves the record without its
    // second line.
    EXPECT_EQ(Log(), "\n\nDILATION a.tif b.tif\nSTRUCTURING FUNCTION: nose.txt Does not exist. "
                     "End of sequence \n");
    EXPECT_FALSE(FileExists(dir / "b.tif"));
}

TEST_F(MorphRun, NoPlaceForTheTextFileOfAPicture)
{
    // The directory nodir is never made, so neither the picture nor a text file beside it can
    // exist. The message expected is the one about the text file's place, not the one about
    // reading a picture.
    std::mt19937 rng(7);
    Put("a.tif", RandomGray(rng, 3, 3));
    RunResult r = Run("OPENING a.tif b.tif nodir/se.tif END");
    EXPECT_EQ(r.out, "\nctl" + Request("OPENING", "a.tif", "b.tif") +
                         "\nNo place for Structuring Function. ");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(Log(), "\n\nOPENING a.tif b.tif");
}

TEST_F(MorphRun, UnreadableOrColourPictureLeavesNoTextFile)
{
    std::mt19937 rng(8);
    Put("a.tif", RandomGray(rng, 3, 3));
    WriteFile(dir / "bad.tif", "not a picture at all");
    RunResult r = Run("DILATION a.tif b.tif bad.tif END");
    EXPECT_EQ(r.out, "\nctl" + Request("DILATION", "a.tif", "b.tif") +
                         "\nError reading the input bad.tif file");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Log(), "\n\nDILATION a.tif b.tif");

    WriteRawTiff(dir / "rgb.tif", 2, 1, 8, 3, PHOTOMETRIC_RGB, {1, 2, 3, 4, 5, 6});
    RunResult c = Run("DILATION a.tif b.tif rgb.tif END");
    EXPECT_EQ(c.status, 1);
    EXPECT_NE(c.out.find("\nError reading the input rgb.tif file"), std::string::npos);
    // Besides bad.s and rgb.s, this rules out b.tif and temporary files left by either failed run.
    EXPECT_TRUE(Strays({"ctl", "zentak.res", "a.tif", "bad.tif", "rgb.tif"}).empty());
}

TEST_F(MorphRun, BadLinesOfATextFileAreRefusedWithTheirNumber)
{
    std::mt19937 rng(9);
    Put("a.tif", RandomGray(rng, 3, 3));
    struct Case {
        const char *text;
        const char *message;
    };
    const Case cases[] = {
        {"0 0 1\nfoo\n", "line 2 does not hold three integers"},
        {"0 0\n", "line 1 does not hold three integers"},
        {"0 0 1 2\n", "line 1 does not hold three integers"},
        {"\n\n1 1 1\n255 0 0\n", "line 4 has the x offset 255, which no point may have"},
        {"0 0 99999999999\n", "line 1 does not hold three integers"},
    };
    for (const Case &k : cases) {
        WriteFile(dir / "fs.txt", k.text);
        RunResult r = Run("EROSION a.tif b.tif fs.txt END");
        EXPECT_EQ(r.status, 1) << k.text;
        // Cutting at the last newline makes the message the very end of the console output: text
        // after it, even a newline, would fail the comparison.
        EXPECT_EQ(r.out.substr(r.out.rfind('\n')),
                  std::string("\nThe structuring function fs.txt: ") + k.message)
            << k.text;
        EXPECT_FALSE(FileExists(dir / "b.tif"));
    }
}

// Eight processes start together with no se.s present, sharing the picture, its text file and the
// log. Each has its own control file and output picture, so the shared files are the only place
// where they can disturb one another.
TEST_F(MorphRun, ParallelRunsShareAConvertedPicture)
{
    std::mt19937 rng(10);
    Gray in = RandomGray(rng, 30, 20);
    Put("a.tif", in);
    Gray se;
    se.w = se.h = 15;
    se.px.assign(225, 0);
    // Every second pixel is set, with odd values from 1 to 225, so none wraps to 0. All four
    // corners are set (k = 0, 14, 210 and 224), so the points span the whole picture and offsets
    // can be counted from its bottom left corner.
    for (int k = 0; k < 225; k += 2)
        se.px[k] = (uint8_t)(1 + k);
    Put("se.tif", se);
    std::vector<Point> fs;
    // Builds the points in the order of the converted file, bottom row first and left to right,
    // because FnText(fs) is later compared with se.s character by character.
    for (int r = 14; r >= 0; r--)
        for (int c = 0; c < 15; c++)
            if (se.px[r * 15 + c])
                fs.push_back({c, 14 - r, se.px[r * 15 + c]});
    const int runs = 8;
    std::vector<pid_t> pids;
    for (int k = 0; k < runs; k++) {
        std::string ctl = "ctl" + std::to_string(k);
        WriteFile(dir / ctl, "DILATION a.tif d" + std::to_string(k) + ".tif se.tif END");
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.path.c_str()) == 0) {
                int fd = open("/dev/null", O_WRONLY);
                dup2(fd, 1);
                execl(kZentak.c_str(), kZentak.c_str(), ctl.c_str(), (char *)nullptr);
            }
            // Reached only if chdir or execl failed. _exit leaves the forked copy of the test
            // program without running its exit handlers or destructors, and 127 makes the parent's
            // status check fail.
            _exit(127);
        }
        pids.push_back(pid);
    }
    // Waits for every child before any result is read, since the outputs, se.s and the log are
    // complete only once all have ended.
    for (pid_t pid : pids) {
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    Gray expect = Plain(in, fs, true);
    for (int k = 0; k < runs; k++)
        EXPECT_EQ(Get("d" + std::to_string(k) + ".tif").px, expect.px) << k;
    // The whole text must be there exactly once, whichever process wrote it: a partial or repeated
    // list would differ.
    EXPECT_EQ(ReadFile(dir / "se.s"), FnText(fs));
    std::string log = ReadFile(dir / "zentak.res");
    size_t records = 0;
    // Counts whole record lines, so a record lost or broken up by another process's write makes
    // the count fall short of runs. The p++ steps past the match just found, without which the
    // search would find it again for ever.
    for (size_t p = 0; (p = log.find("\nSTRUCTURING FUNCTION: se.tif \n", p)) != std::string::npos;
         p++)
        records++;
    EXPECT_EQ(records, (size_t)runs);
    for (const std::string &n : ListDir(dir.path))
        EXPECT_EQ(n.find(".tmp."), std::string::npos) << n;
}

}  // namespace
