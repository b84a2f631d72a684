// tetran and dualan end to end: output pictures against an independent
// re-implementation of the field (counts by brute force on the torus, weights,
// thresholds and draws from the congruential definition), the exact console
// transcript and log bytes, exit statuses, and every decided error; runs
// whose log or console cannot be written (a full file system, a closed pipe),
// runs sharing one log, and control files without bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

#include "refgen.h"
#include "testutil.h"

namespace {

// ---- The field, worked out independently ------------------------------------------------

// Parameters as the control file gives them: four levels (alpha, beta-cross,
// beta-segment each) or one for the white level of the two-level sampler.
struct Params {
    // Either 4 or 2. With 2, only index 0 of the arrays is read, for the white level; black then
    // has the fixed weight 1, which is where the 1 + exp(E) in Expected comes from.
    int nlevels;
    // beta5 multiplies the cross count n5 and beta3 the horizontal segment count n3 of Counts. The
    // control file gives them per level in the order alpha, beta5, beta3.
    double alpha[4], beta5[4], beta3[4];
};

// Cross and segment counts at (c, r) of the pixels for which in(x, y) holds,
// the pixel (c, r) itself counting as in, on the torus.
template <class In>
void Counts(In in, int cols, int rows, int c, int r, int *n5, int *n3)
{
    // The remainder of a negative number is negative or zero in C++, so the width is added before
    // the second remainder: with 29 columns, x = -1 gives -1, then 28.
    auto set = [&](int x, int y) {
        x = ((x % cols) + cols) % cols;
        y = ((y % rows) + rows) % rows;
        // The comparison with (c, r) comes after the wrap, so a neighbour that wraps back onto the
        // pixel counts as in too. In a 1 by 1 picture every test hits the pixel itself, giving n5
        // = 5 and n3 = 3 whatever its value.
        return (x == c && y == r) || in(x, y);
    };
    // A cross of five pixels contains (c, r) exactly when its centre is the pixel or one of its
    // four neighbours, so n5 runs from 0 to 5.
    const int centres[5][2] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    *n5 = *n3 = 0;
    // In a picture two columns wide the left and right centres are the same pixel, and its cross
    // is then counted twice. The same holds for two rows.
    for (auto &q : centres) {
        int x = c + q[0], y = r + q[1];
        *n5 += set(x, y) && set(x - 1, y) && set(x + 1, y) && set(x, y - 1) && set(x, y + 1);
    }
    // The three horizontal runs of three pixels that contain (c, r): d = -1 covers c-2 to c, d = 0
    // covers c-1 to c+1, d = 1 covers c to c+2. Vertical runs do not count.
    for (int d = -1; d <= 1; d++)
        *n3 += set(c + d - 1, r) && set(c + d, r) && set(c + d + 1, r);
}

// The expected output of one record (row-major pixels).
std::vector<uint8_t> Expected(const std::vector<uint8_t> &px, int cols, int rows, const Params &p,
                              RefGen gen)
{
    auto level = [&](uint8_t v) {
        if (p.nlevels == 2)
            return v == 255 ? 1 : 0;
        // Values other than 0, 85 and 170 all fall into the white level, so 84 counts as level 3
        // and is not rounded to 85. RandomPicture puts such values in.
        return v == 0 ? 0 : v == 85 ? 1 : v == 170 ? 2 : 3;
    };
    std::vector<uint8_t> out(px.size());
    // Columns are the outer loop although the pixels are stored by rows. One draw is used per
    // pixel, so this order decides which pixel gets which draw; swapping the loops would change
    // the expected picture.
    for (int c = 0; c < cols; c++) {
        for (int r = 0; r < rows; r++) {
            double u;
            int v;
            if (p.nlevels == 4) {
                double w[4];
                for (int l = 0; l < 4; l++) {
                    int n5, n3;
                    // The counts read the input px and not out, so a pixel already decided has no
                    // influence on its neighbours.
                    Counts([&](int x, int y) { return level(px[(size_t)y * cols + x]) == l; }, cols,
                           rows, c, r, &n5, &n3);
                    // The weight of giving this pixel level l, with the neighbours as they are.
                    // Keep the order of the additions: another order can round differently and
                    // move a threshold by a last bit.
                    w[l] = exp(p.beta5[l] * n5 + p.alpha[l] + p.beta3[l] * n3);
                }
                double S = w[0] + w[1] + w[2] + w[3];
                // Running sums of the normalised weights. Four equal weights give 0.25, 0.5 and
                // 0.75; the fourth sum is not needed, since a draw of C2 or more becomes 255.
                double C0 = w[0] / S, C1 = w[1] / S + C0, C2 = w[2] / S + C1;
                u = gen.Next();
                v = u < C0 ? 0 : u < C1 ? 85 : u < C2 ? 170 : 255;
            } else {
                int n5, n3;
                // With two levels only pixels of exactly 255 are white; 254 counts as black.
                Counts([&](int x, int y) { return px[(size_t)y * cols + x] == 255; }, cols, rows, c,
                       r, &n5, &n3);
                double E = p.beta5[0] * n5 + p.alpha[0] + p.beta3[0] * n3;
                u = gen.Next();
                // Black has weight 1 and white exp(E), so black is chosen with probability 1 / (1
                // + exp(E)). E = 0 gives 0.5, and a larger E makes white more likely.
                v = u < 1 / (1 + exp(E)) ? 0 : 255;
            }
            out[(size_t)r * cols + c] = (uint8_t)v;
        }
    }
    return out;
}

// ---- Control files and transcripts ----------------------------------------------------------

struct Rec {
    std::string in, out;
    // The three seeds in the order in which the control file lists them and RefGen takes them.
    // Each record starts its own generator from them.
    int s1, s2, s3;
};

// Seventeen significant digits bring a double back unchanged when it is read again, so the program
// and Expected compute with the same parameters.
std::string Num(double v)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// The form in which the console echoes a parameter: 0.7 becomes 0.700000. The largest double has
// 309 digits before the point, so with sign, point, six decimals and the final zero it still fits
// in 400 bytes.
std::string Fixed(double v)
{
    char buf[400];
    snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

// One value on each line, so the block takes 12 lines for four levels and 3 for two. The line
// numbers expected in the error messages are built on these counts.
std::string ParameterLines(const Params &p)
{
    std::string s;
    for (int l = 0; l < (p.nlevels == 4 ? 4 : 1); l++)
        s += Num(p.alpha[l]) + "\n" + Num(p.beta5[l]) + "\n" + Num(p.beta3[l]) + "\n";
    return s;
}

// Five lines to a record: input name, output name and the three seeds. With a block of n parameter
// lines, the first record's third seed therefore stands in line n + 5.
std::string RecordLines(const Rec &r)
{
    return r.in + "\n" + r.out + "\n" + std::to_string(r.s1) + "\n" + std::to_string(r.s2) + "\n" +
           std::to_string(r.s3) + "\n";
}

// With finish false the text stops where the next record would begin, which is the case of a
// control file without a FINISH line.
std::string Control(const Params &p, const std::vector<Rec> &recs, bool finish = true)
{
    std::string s = ParameterLines(p);
    for (const Rec &r : recs)
        s += RecordLines(r);
    return finish ? s + "FINISH\n" : s;
}

// Each piece of the console output begins with a line end and has none at its close, so pieces can
// be joined as they are and a finished transcript does not end in a line end.
std::string Prompt(const std::string &in)
{
    return "\nType in the name of the input image: " + in;
}

// The console output of a record that succeeds: nothing follows z3, so a run that goes on shows
// the next prompt directly after it.
std::string RecordDialogue(const Rec &r)
{
    return Prompt(r.in) + "\nType in the name of the output image: " + r.out +
           "\nz1= " + std::to_string(r.s1) + "\nz2= " + std::to_string(r.s2) +
           "\nz3= " + std::to_string(r.s3);
}

// The control file's path is echoed exactly as it was given on the command line, followed by the
// parameters in the order of the control file.
std::string Opening(const std::string &ctl, const Params &p)
{
    std::string s = "\n" + ctl;
    for (int l = 0; l < (p.nlevels == 4 ? 4 : 1); l++)
        s += "\n" + Fixed(p.alpha[l]) + "\n" + Fixed(p.beta5[l]) + "\n" + Fixed(p.beta3[l]);
    return s;
}

// FINISH is shown as the answer to the prompt for an input image. When the control file simply
// ends, that last prompt does not appear either, hence the finish flag.
std::string Transcript(const std::string &ctl, const Params &p, const std::vector<Rec> &recs,
                       bool finish = true)
{
    std::string s = Opening(ctl, p);
    for (const Rec &r : recs)
        s += RecordDialogue(r);
    return finish ? s + Prompt("FINISH") : s;
}

// What one run appends to the log: two line ends as its start, then each word with a blank before
// it. There is no line end at the close, so the entries of several runs are simply joined.
std::string LogEntry(const std::vector<Rec> &recs, bool finish = true)
{
    std::string s = "\n\n";
    for (const Rec &r : recs)
        s += " " + r.in + " " + r.out;
    return finish ? s + " FINISH" : s;
}

const char *Exe(int nlevels)
{
    return nlevels == 4 ? TETRAN_EXE : DUALAN_EXE;
}

// The log's name has no directory: it is looked for in the working directory of the run, not
// beside the control file.
std::string LogName(int nlevels)
{
    return nlevels == 4 ? "tetran.res" : "dualan.res";
}

std::string ProgName(int nlevels)
{
    return nlevels == 4 ? "tetran" : "dualan";
}

// ---- Pictures -----------------------------------------------------------------------------------

Params RandomParams(std::mt19937 &rng, int nlevels)
{
    // These ranges keep the exponent small: with n5 at most 5 and n3 at most 3 its size is at most
    // 2 + 5 * 1.5 + 3 * 1.5 = 14, far from where exp overflows.
    std::uniform_real_distribution<double> a(-2.0, 2.0), b(-1.5, 1.5);
    Params p{};
    p.nlevels = nlevels;
    // All four levels are filled even when two levels use only the first, so both samplers take
    // the same number of values from rng here.
    for (int l = 0; l < 4; l++) {
        p.alpha[l] = a(rng);
        p.beta5[l] = b(rng);
        p.beta3[l] = b(rng);
    }
    return p;
}

// Makes n pixels in which a level tends to persist along a row, so that whole segments and crosses
// occur and both counts take part in the result.
std::vector<uint8_t> RandomPicture(std::mt19937 &rng, int n)
{
    const uint8_t values[4] = {0, 85, 170, 255};
    std::vector<uint8_t> px(n);
    int current = 0;
    for (auto &v : px) {
        // A new level is drawn for about one pixel in three, and it may be the same one again;
        // otherwise the previous level goes on.
        if (rng() % 3 == 0)
            current = (int)(rng() % 4);
        v = values[current];
        // About one pixel in eleven gets an arbitrary byte, which tests how values between the
        // levels are classed. The level in current stays as it was, so the run goes on after it.
        if (rng() % 11 == 0)
            v = (uint8_t)(rng() % 256);
    }
    return px;
}

// Reads an output picture and checks how it was written.
std::vector<uint8_t> ReadOutput(const std::string &path, int cols, int rows)
{
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> px;
    EXPECT_TRUE(ReadGrayTiff(path, &w, &h, &px)) << path;
    EXPECT_EQ((int)w, cols) << path;
    EXPECT_EQ((int)h, rows) << path;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (t) {
        // The starting values differ from the expected ones, so a field that could not be read
        // fails its check below.
        uint16_t compression = 0, photometric = 9, bits = 0, spp = 0;
        TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
        // The Defaulted form supplies the TIFF default when the tag is absent. For the bits that
        // is 1, so a file that leaves the tag out fails the check for 8.
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
        EXPECT_EQ(compression, COMPRESSION_LZW) << path;
        EXPECT_EQ(photometric, PHOTOMETRIC_MINISBLACK) << path;
        EXPECT_EQ(bits, 8) << path;
        EXPECT_EQ(spp, 1) << path;
        // One directory means a single picture in the file.
        EXPECT_EQ(TIFFNumberOfDirectories(t), 1) << path;
        TIFFClose(t);
    }
    return px;
}

// The test parameter is the number of levels, 4 or 2, and it selects the program, its log name and
// the shape of the parameter block. googletest builds a new fixture for each test, so each one
// starts with its own directory.
class Samplers : public ::testing::TestWithParam<int> {
protected:
    int L() const { return GetParam(); }
    RunResult Run(const std::string &ctl = "ctl.txt")
    {
        // The program runs inside the temporary directory, so the relative names in the control
        // file and the log both refer to files there.
        return RunProgram(Exe(L()), {ctl}, dir.path);
    }
    TempDir dir;
};

// ---- Runs ----------------------------------------------------------------------------------------

TEST_P(Samplers, OneRecordFollowsTheField)
{
    // The seed differs for each test and sampler, here 401 and 201, and is fixed, so a failing run
    // can be repeated with the same data.
    std::mt19937 rng(L() * 100 + 1);
    // Width and height differ, so exchanging rows and columns cannot go unnoticed.
    const int cols = 29, rows = 21;
    Params p = RandomParams(rng, L());
    std::vector<uint8_t> px = RandomPicture(rng, cols * rows);
    WriteGrayTiff(dir / "in.tif", cols, rows, px);
    Rec rec{"in.tif", "out.tif", 1234, 5678, 9012};
    WriteFile(dir / "ctl.txt", Control(p, {rec}));
    RunResult res = Run();
    // Status 1 is the successful end of a run. Errors in the control file or the pictures give 2.
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, Transcript("ctl.txt", p, {rec}));
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(ReadFile(dir / LogName(L())), LogEntry({rec}));
    EXPECT_EQ(ReadOutput(dir / "out.tif", cols, rows),
              Expected(px, cols, rows, p, RefGen{1234, 5678, 9012}));
    // The list is sorted because the log's place depends on its name: dualan.res comes before
    // in.tif, tetran.res after out.tif. Comparing the whole directory also shows that no temporary
    // file is left.
    std::vector<std::string> files = {"ctl.txt", "in.tif", LogName(L()), "out.tif"};
    std::sort(files.begin(), files.end());
    EXPECT_EQ(ListDir(dir.path), files);
}

TEST_P(Samplers, RecordsOfSeveralSizesInOneRun)
{
    std::mt19937 rng(L() * 100 + 2);
    Params p = RandomParams(rng, L());
    // Sizes across the strips of the fast path, and pictures of one or two
    // columns or rows that wrap onto themselves.
    const int sizes[][2] = {{17, 9}, {4, 30}, {1, 7}, {6, 1}, {2, 2}, {1, 1}, {70, 1000}};
    std::vector<Rec> recs;
    std::vector<std::vector<uint8_t>> pics;
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; i++) {
        std::string in = "in" + std::to_string(i) + ".tif",
                    out = "out" + std::to_string(i) + ".tif";
        // The pictures are kept, since the expected outputs are worked out only after the single
        // run has handled all the records.
        pics.push_back(RandomPicture(rng, sizes[i][0] * sizes[i][1]));
        WriteGrayTiff(dir / in, sizes[i][0], sizes[i][1], pics.back());
        // The remainder starts at 0 and 1 is added, so the first seed lies in 1 to 30268 and none
        // of the three is ever 0.
        recs.push_back({in, out, 1 + (int)(rng() % 30268), 1 + (int)(rng() % 30306),
                        1 + (int)(rng() % 30322)});
    }
    WriteFile(dir / "ctl.txt", Control(p, recs));
    RunResult res = Run();
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, Transcript("ctl.txt", p, recs));
    EXPECT_EQ(ReadFile(dir / LogName(L())), LogEntry(recs));
    // RefGen is built anew for each record: a record's draws depend on its own seeds alone and do
    // not continue those of the record before.
    for (size_t i = 0; i < recs.size(); i++)
        EXPECT_EQ(ReadOutput(dir / recs[i].out, sizes[i][0], sizes[i][1]),
                  Expected(pics[i], sizes[i][0], sizes[i][1], p,
                           RefGen{recs[i].s1, recs[i].s2, recs[i].s3}))
            << "record " << i;
}

TEST_P(Samplers, EqualWeightsCutTheDrawsAtFixedThresholds)
{
    // All alpha equal and all beta zero: the weights are equal whatever the
    // input, so the output is the draws cut at 1/4, 1/2, 3/4 (or at 1/2 with
    // two levels, alpha 0).
    std::mt19937 rng(L() * 100 + 3);
    const int cols = 40, rows = 25;
    std::vector<uint8_t> px = RandomPicture(rng, cols * rows);
    WriteGrayTiff(dir / "in.tif", cols, rows, px);
    // With four levels a common alpha cancels when the weights are divided by their sum, so three
    // values must give the same picture. With two levels black's weight is fixed at 1, and only
    // alpha 0 makes white equal to it.
    for (double alpha :
         L() == 4 ? std::vector<double>{0.0, 0.7, -3.25} : std::vector<double>{0.0}) {
        // The braces set every beta to zero, which takes the counts, and with them the input
        // picture, out of the weights.
        Params p{};
        p.nlevels = L();
        for (double &a : p.alpha)
            a = alpha;
        WriteFile(dir / "ctl.txt", Control(p, {{"in.tif", "out.tif", 3, 30000, 17}}));
        RunResult res = Run();
        EXPECT_EQ(res.status, 1);
        std::vector<uint8_t> out = ReadOutput(dir / "out.tif", cols, rows);
        // The size is asserted first because the loops below index out directly.
        ASSERT_EQ(out.size(), px.size());
        RefGen gen{3, 30000, 17};
        int seen[256] = {};
        // The same column by column order as in Expected; the thresholds are written out here, so
        // this test does not rest on the weights computed there.
        for (int c = 0; c < cols; c++)
            for (int r = 0; r < rows; r++) {
                double u = gen.Next();
                int want = L() == 4 ? (u < 0.25   ? 0
                                       : u < 0.5  ? 85
                                       : u < 0.75 ? 170
                                                  : 255)
                                    : (u < 0.5 ? 0 : 255);
                ASSERT_EQ(out[(size_t)r * cols + c], want)
                    << "alpha " << alpha << " at " << c << "," << r;
                seen[want]++;
            }
        // The index is turned into a grey value: with four levels l * 255 / 3 gives 0, 85, 170 and
        // 255, with two levels l * 255 / 1 gives 0 and 255.
        for (int l = 0; l < L(); l++)
            EXPECT_GT(seen[l * 255 / (L() - 1)], 0) << "every level occurs";
    }
}

// Every operation on doubles is rounded to double, on every machine.  On a
// 1 x 1 picture (a torus of one pixel) N5 = 5 and N3 = 3 whatever the pixel;
// beta cross 0x1.0000000000006p+0 times 5 lies halfway between two doubles and
// rounds (to even) up to 0x1.4000000000008p+2, and alpha is exactly its
// negation, so E = beta cross x 5 + alpha is 0 and the chance of black
// 1 / (1 + e^0) exactly 1/2.  The seeds make the first draw exactly 1/2, which
// is not below it: the pixel is white.  Where the product were kept wider than
// a double (GCC's default x87 arithmetic on 32-bit x86, or a fused
// multiply-add), E would be -2^-51, the chance of black above 1/2, and the
// pixel black.
TEST(Dualan, ProductsAreRoundedToDoubleBeforeTheyAreAdded)
{
    TempDir dir;
    const double beta5 = 0x1.0000000000006p+0, alpha = -0x1.4000000000008p+2;
    ASSERT_EQ(beta5 * 5, -alpha);
    ASSERT_EQ(RefGen({11, 22875, 17947}).Next(), 0.5);
    for (uint8_t v : {0, 255}) {
        WriteGrayTiff(dir / "in.tif", 1, 1, {v});
        Params p{};
        p.nlevels = 2;
        p.alpha[0] = alpha;
        p.beta5[0] = beta5;
        Rec rec{"in.tif", "out.tif", 11, 22875, 17947};
        WriteFile(dir / "ctl.txt", Control(p, {rec}));
        RunResult res = RunProgram(DUALAN_EXE, {"ctl.txt"}, dir.path);
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.out, Transcript("ctl.txt", p, {rec}));
        EXPECT_EQ(ReadOutput(dir / "out.tif", 1, 1), std::vector<uint8_t>{255})
            << "input " << (int)v;
    }
}

TEST_P(Samplers, SameRecordsAndSameRunsGiveTheSamePictures)
{
    std::mt19937 rng(L() * 100 + 4);
    const int cols = 33, rows = 14;
    Params p = RandomParams(rng, L());
    WriteGrayTiff(dir / "in.tif", cols, rows, RandomPicture(rng, cols * rows));
    // The first and third records share their seeds and the second differs, so a generator carried
    // over from one record to the next would make c.tif differ from a.tif.
    std::vector<Rec> recs = {{"in.tif", "a.tif", 11, 22, 33},
                             {"in.tif", "b.tif", 44, 55, 66},
                             {"in.tif", "c.tif", 11, 22, 33}};
    WriteFile(dir / "ctl.txt", Control(p, recs));
    ASSERT_EQ(Run().status, 1);
    std::string a = ReadFile(dir / "a.tif"), b = ReadFile(dir / "b.tif");
    // The files are compared byte by byte, not only their pixels, so nothing that changes from one
    // writing to the next, such as the time, may be stored in them.
    EXPECT_EQ(ReadFile(dir / "c.tif"), a);
    EXPECT_NE(b, a);
    // The second run finds its output files already there and has to replace them with the same
    // bytes.
    ASSERT_EQ(Run().status, 1);
    EXPECT_EQ(ReadFile(dir / "a.tif"), a);
    EXPECT_EQ(ReadFile(dir / "b.tif"), b);
    // The log keeps both runs.
    EXPECT_EQ(ReadFile(dir / LogName(L())), LogEntry(recs) + LogEntry(recs));
}

TEST_P(Samplers, FinishAsTheFirstRecord)
{
    std::mt19937 rng(L() * 100 + 5);
    Params p = RandomParams(rng, L());
    WriteFile(dir / "ctl.txt", Control(p, {}));
    RunResult res = Run();
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, Transcript("ctl.txt", p, {}));
    EXPECT_EQ(ReadFile(dir / LogName(L())), "\n\n FINISH");
    // This order holds for both samplers, as ctl.txt sorts before dualan.res and tetran.res alike.
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"ctl.txt", LogName(L())}));
}

TEST_P(Samplers, TextAfterAValueAndBlankLinesAreSkipped)
{
    std::mt19937 rng(L() * 100 + 6);
    const int cols = 12, rows = 10;
    Params p = RandomParams(rng, L());
    std::vector<uint8_t> px = RandomPicture(rng, cols * rows);
    WriteGrayTiff(dir / "in.tif", cols, rows, px);
    // Every value followed by a comment, blank lines (some with blanks and tabs) between.
    std::string ctl = "\n";
    const char *names[3] = {"alpha", "beta-cross", "beta-segment"};
    for (int l = 0; l < (L() == 4 ? 4 : 1); l++) {
        ctl += "  " + Num(p.alpha[l]) + " " + names[0] + " of level " + std::to_string(l) + "\n\n";
        // The 99 after the value must be passed over and not taken as the next parameter.
        ctl += Num(p.beta5[l]) + "\t" + names[1] + " 99\n  \t \n";
        // Here the text touches the number without a blank: the value ends at the first character
        // that cannot belong to it.
        ctl += Num(p.beta3[l]) + "xyz " + names[2] + "\n";
    }
    // A name ends at the first blank. The word FINISH further along the line is part of the
    // comment and must not end the run.
    ctl += "\n\nin.tif the input picture\n\nout.tif the output, FINISH\n";
    // The 3 after the second seed is ignored like other text, and 9.5 is read as the seed 9, as
    // the record 7, 8, 9 expected below shows. FINISH may be followed by text as well.
    ctl += "7 seed one\n\n8 seed two 3\n9.5\n\n   \nFINISH and the rest\n";
    WriteFile(dir / "ctl.txt", ctl);
    RunResult res = Run();
    Rec rec{"in.tif", "out.tif", 7, 8, 9};
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, Transcript("ctl.txt", p, {rec}));
    EXPECT_EQ(ReadFile(dir / LogName(L())), LogEntry({rec}));
    EXPECT_EQ(ReadOutput(dir / "out.tif", cols, rows),
              Expected(px, cols, rows, p, RefGen{7, 8, 9}));
}

TEST_P(Samplers, TheControlFileEndingWhereARecordIsDueEndsTheRunAsFinish)
{
    std::mt19937 rng(L() * 100 + 7);
    Params p = RandomParams(rng, L());
    WriteGrayTiff(dir / "in.tif", 5, 5, RandomPicture(rng, 25));
    Rec rec{"in.tif", "out.tif", 1, 2, 3};
    // The file ends either straight after the third seed or after some blank lines; both count as
    // ending where a record is due.
    for (std::string tail : {"", "\n\n  \n"}) {
        WriteFile(dir / "ctl.txt", Control(p, {rec}, false) + tail);
        RunResult res = Run();
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.out, Transcript("ctl.txt", p, {rec}, false));
        EXPECT_TRUE(FileExists(dir / "out.tif"));
        EXPECT_EQ(ReadFile(dir / LogName(L())), LogEntry({rec}, false));
        // Runs append to the log, so it is removed to let the next run be compared with a single
        // entry.
        remove((dir / LogName(L())).c_str());
    }
    // A last line without its newline is read.
    std::string ctl = Control(p, {rec});
    WriteFile(dir / "ctl.txt", ctl.substr(0, ctl.size() - 1));
    EXPECT_EQ(Run().status, 1);
    EXPECT_EQ(ReadFile(dir / LogName(L())), LogEntry({rec}));
}

TEST_P(Samplers, OnlyTheWholeWordFinishEndsTheRun)
{
    std::mt19937 rng(L() * 100 + 8);
    Params p = RandomParams(rng, L());
    // A word that is not exactly FINISH is taken as the name of an input picture. No such file
    // exists, so the run ends with a reading error that quotes the word.
    for (std::string word : {"finish", "FINISHED", "Finish"}) {
        WriteFile(dir / "ctl.txt", ParameterLines(p) + word + "\n");
        RunResult res = Run();
        EXPECT_EQ(res.status, 2) << word;
        EXPECT_EQ(res.out, Opening("ctl.txt", p) + Prompt(word) + "\nError reading the input " +
                               word + " file");
    }
}

TEST_P(Samplers, StartUpStatuses)
{
    RunResult none = RunProgram(Exe(L()), {}, dir.path);
    EXPECT_EQ(none.status, 255);
    EXPECT_EQ(none.out, "");
    // The usage goes to stderr: the text of --help.
    EXPECT_EQ(none.err, RunProgram(Exe(L()), {"--help"}, dir.path).out);

    // A control file that does not open is an error, not a finished run.
    RunResult wrong = Run("nothing.txt");
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.out, "\nnothing.txt - WRONG CONTROL FILE");
    EXPECT_EQ(wrong.err, ProgName(L()) + ": nothing.txt - WRONG CONTROL FILE\n");
    EXPECT_TRUE(ListDir(dir.path).empty());
    ASSERT_EQ(mkdir((dir / "adir").c_str(), 0755), 0);
    RunResult isdir = Run("adir");
    EXPECT_EQ(isdir.status, 2);
    EXPECT_EQ(isdir.out, "\nadir - WRONG CONTROL FILE");
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"adir"});

    // The log cannot be opened when its name is taken by a directory.
    WriteFile(dir / "ctl.txt", "FINISH\n");
    ASSERT_EQ(mkdir((dir / LogName(L())).c_str(), 0755), 0);
    RunResult nolog = Run();
    EXPECT_EQ(nolog.status, 255);
    EXPECT_EQ(nolog.out, "\nctl.txt\nThe information file cannot be opened. ");

    // A control file path in another directory.
    TempDir other;
    std::mt19937 rng(L() * 100 + 9);
    Params p = RandomParams(rng, L());
    WriteFile(other / "c.txt", Control(p, {}));
    RunResult far = RunProgram(Exe(L()), {other / "c.txt"}, other.path);
    EXPECT_EQ(far.status, 1);
    EXPECT_EQ(far.out, Transcript(other / "c.txt", p, {}));
    // A further argument is refused with the usage, before the control file is read.
    const std::string log = ReadFile(other / LogName(L()));
    RunResult extra = RunProgram(Exe(L()), {other / "c.txt", "extra"}, other.path);
    EXPECT_EQ(extra.status, 255);
    EXPECT_EQ(extra.out, RunProgram(Exe(L()), {"--help"}, other.path).out);
    EXPECT_EQ(ListDir(other.path), (std::vector<std::string>{"c.txt", LogName(L())}));
    EXPECT_EQ(ReadFile(other / LogName(L())), log);
}

// ---- Errors: status 2, a message, no output file ---------------------------------------------------

struct ErrorCase {
    const char *what;
    // The '!' marks a control text that is used whole, for cases in which the parameter block
    // itself is wrong. It is cut off before the file is written.
    std::string control;  // after the parameter block, unless it starts with '!'
    std::string message;  // the end of the transcript
    // Shows how far the record got: the input name is logged even when that picture cannot be
    // read, and the output name even when a seed after it is wrong. A name that is too long is not
    // logged.
    std::string log;      // the log after "\n\n"
};

TEST_P(Samplers, DecidedErrors)
{
    std::mt19937 rng(L() * 100 + 10);
    Params p = RandomParams(rng, L());
    const std::string params = ParameterLines(p);
    const std::string dlg = "\nType in the name of the output image: out.tif";
    // One character over the limit for names and exactly at it: 80 is refused, while 79 is
    // accepted and fails only because no such file exists.
    const std::string long80(80, 'n'), long79(79, 'm');
    std::string head = Opening("ctl.txt", p);
    // The parameter block with its third line spoilt.
    std::string spoilt = params;
    {
        // a and b are the ends of the first and second lines. The text up to b stays, the third
        // line becomes "abc beta", and the rest follows from the line after it.
        size_t a = spoilt.find('\n'), b = spoilt.find('\n', a + 1);
        spoilt = spoilt.substr(0, b + 1) + "abc beta\n" +
                 spoilt.substr(spoilt.find('\n', b + 1) + 1);
    }
    // The echo stops after two values, since each parameter is echoed before the next one is read
    // and the third is spoilt.
    std::string head2 = "\n" + std::string("ctl.txt") + "\n" + Fixed(p.alpha[0]) + "\n" +
                        Fixed(p.beta5[0]);
    const ErrorCase cases[] = {
        {"missing input", params + "none.tif\nout.tif\n1\n2\n3\n",
         head + Prompt("none.tif") + "\nError reading the input none.tif file", " none.tif"},
        {"not TIFF", params + "ctl.txt\nout.tif\n1\n2\n3\n",
         head + Prompt("ctl.txt") + "\nError reading the input ctl.txt file", " ctl.txt"},
        {"1-bit input", params + "bin.tif\nout.tif\n1\n2\n3\n",
         head + Prompt("bin.tif") +
             "\nError reading the input bin.tif file: a binary (1-bit) picture, not 8-bit gray",
         " bin.tif"},
        {"colour input", params + "rgb.tif\nout.tif\n1\n2\n3\n",
         head + Prompt("rgb.tif") +
             "\nError reading the input rgb.tif file: a colour picture, not 8-bit gray",
         " rgb.tif"},
        {"parameter", "!" + spoilt + "in.tif\nout.tif\n1\n2\n3\nFINISH\n",
         head2 + "\nError in line 3 of the control file ctl.txt: \"abc\" is not a number", ""},
        {"parameter nan", "!\n\nnan\n" + params.substr(params.find('\n') + 1),
         "\nctl.txt\nError in line 3 of the control file ctl.txt: \"nan\" is not a number", ""},
        {"seed", params + "in.tif\nout.tif\n1\n\n-x2\n3\n",
         head + Prompt("in.tif") + dlg + "\nz1= 1\nError in line " +
             std::to_string(3 * (L() == 4 ? 4 : 1) + 5) +
             " of the control file ctl.txt: \"-x2\" is not a number",
         " in.tif out.tif"},
        {"seed out of range", params + "in.tif\nout.tif\n1\n2\n2147483648\n",
         head + Prompt("in.tif") + dlg + "\nz1= 1\nz2= 2\nError in line " +
             std::to_string(3 * (L() == 4 ? 4 : 1) + 5) +
             " of the control file ctl.txt: the seed 2147483648 is out of range",
         " in.tif out.tif"},
        {"long input name", params + long80 + "\nout.tif\n1\n2\n3\n",
         head + "\nError in line " + std::to_string(3 * (L() == 4 ? 4 : 1) + 1) +
             " of the control file ctl.txt: the name " + long80.substr(0, 20) +
             "... is longer than 79 characters",
         ""},
        {"long output name", params + "in.tif\n" + long80 + "\n1\n2\n3\n",
         head + Prompt("in.tif") + "\nError in line " + std::to_string(3 * (L() == 4 ? 4 : 1) + 2) +
             " of the control file ctl.txt: the name " + long80.substr(0, 20) +
             "... is longer than 79 characters",
         " in.tif"},
        {"79 characters are a name", params + long79 + "\nout.tif\n1\n2\n3\n",
         head + Prompt(long79) + "\nError reading the input " + long79 + " file", " " + long79},
        {"ends in the parameter block",
         "!" + params.substr(0, params.rfind('\n', params.size() - 2) + 1), "", ""},
        {"ends after the input name", params + "in.tif\n\n",
         head + Prompt("in.tif") + "\nThe control file ctl.txt ends inside the record of in.tif",
         " in.tif"},
        {"ends after the output name", params + "in.tif\nout.tif\n",
         head + Prompt("in.tif") + dlg +
             "\nThe control file ctl.txt ends inside the record of in.tif",
         " in.tif out.tif"},
        {"ends after two seeds", params + "in.tif\nout.tif\n1\n2",
         head + Prompt("in.tif") + dlg +
             "\nz1= 1\nz2= 2\nThe control file ctl.txt ends inside the record of in.tif",
         " in.tif out.tif"},
        {"failed write", params + "in.tif\nnodir/out.tif\n1\n2\n3\nFINISH\n",
         head + Prompt("in.tif") +
             "\nType in the name of the output image: nodir/out.tif\nz1= 1\nz2= 2\nz3= 3"
             "\nError writing the output nodir/out.tif file",
         " in.tif nodir/out.tif"},
    };
    for (const ErrorCase &k : cases) {
        // Each case gets its own directory, so its log and file list hold nothing from the cases
        // before.
        TempDir d;
        WriteGrayTiff(d / "in.tif", 6, 5, std::vector<uint8_t>(30, 85));
        // Eight pixels of one bit fill one byte per row, hence two bytes for two rows. The colour
        // picture below needs 2 * 3 = 6 bytes.
        WriteRawTiff(d / "bin.tif", 8, 2, 1, 1, PHOTOMETRIC_MINISBLACK, {0xA5, 0xA5});
        WriteRawTiff(d / "rgb.tif", 2, 1, 8, 3, PHOTOMETRIC_RGB, {1, 2, 3, 4, 5, 6});
        // Taken before the control file is written; ctl.txt and the log are added to the list
        // below.
        std::vector<std::string> before = ListDir(d.path);
        std::string ctl = k.control[0] == '!' ? k.control.substr(1) : k.control;
        WriteFile(d / "ctl.txt", ctl);
        RunResult res = RunProgram(Exe(L()), {"ctl.txt"}, d.path);
        EXPECT_EQ(res.status, 2) << k.what;
        std::string message = k.message;
        // The last parameter is missing from this control file, so the echo must lack it too: the
        // text is cut at its last line end, just before that value, and the message follows.
        if (std::string(k.what) == "ends in the parameter block") {
            std::string all = Opening("ctl.txt", p);
            message = all.substr(0, all.rfind('\n')) +
                      "\nThe control file ctl.txt ends inside the parameter block";
        }
        EXPECT_EQ(res.out, message) << k.what;
        // The two line ends are expected in every case, even when the parameter block fails,
        // because a run marks its start in the log before reading the parameters.
        EXPECT_EQ(ReadFile(d / LogName(L())), "\n\n" + k.log) << k.what;
        std::vector<std::string> after = before;
        after.push_back("ctl.txt");
        after.push_back(LogName(L()));
        std::sort(after.begin(), after.end());
        EXPECT_EQ(ListDir(d.path), after) << k.what << ": no output file is left";
    }
}

TEST_P(Samplers, AnErrorInALaterRecordKeepsTheEarlierOutputs)
{
    std::mt19937 rng(L() * 100 + 11);
    Params p = RandomParams(rng, L());
    std::vector<uint8_t> px = RandomPicture(rng, 9 * 8);
    WriteGrayTiff(dir / "in.tif", 9, 8, px);
    // The second record breaks off at its second seed, "nine". Its names are already logged by
    // then, but its picture is not written until all three seeds are known.
    WriteFile(dir / "ctl.txt", ParameterLines(p) + RecordLines({"in.tif", "first.tif", 5, 6, 7}) +
                                   "in.tif\nsecond.tif\n8\nnine\n10\nFINISH\n");
    RunResult res = Run();
    EXPECT_EQ(res.status, 2);
    EXPECT_EQ(ReadOutput(dir / "first.tif", 9, 8), Expected(px, 9, 8, p, RefGen{5, 6, 7}));
    EXPECT_FALSE(FileExists(dir / "second.tif"));
    EXPECT_EQ(ReadFile(dir / LogName(L())), "\n\n in.tif first.tif in.tif second.tif");
}

// ---- Log and console that cannot be written --------------------------------------------------

// Where a run's standard output goes.
enum class Console { Captured, DevFull, ClosedPipe };

// Runs exe in cwd with its standard output sent as `console` says and, when
// fsize is not 0, files limited to fsize bytes (RLIMIT_FSIZE, with SIGXFSZ
// ignored, so that a write past the limit fails with EFBIG).
RunResult RunLimited(const std::string &exe, const std::vector<std::string> &args,
                     const std::string &cwd, Console console, rlim_t fsize = 0)
{
    RunLimits lim;
    // Zero leaves the limit in RunLimits at its own default.
    if (fsize)
        lim.fsize = (long long)fsize;
    // Every write to /dev/full fails as on a full disk, with ENOSPC.
    if (console == Console::DevFull)
        lim.stdout_to = "/dev/full";
    lim.no_reader = console == Console::ClosedPipe;
    // The leading :: names the helper outside this namespace, which has the same name but takes a
    // RunLimits.
    return ::RunLimited(exe, args, cwd, lim);
}

// Old log bytes: text lines, so that a torn or lost byte shows.
std::string OldLog(size_t n)
{
    std::string s;
    // The entries are numbered, so old text that was shifted or lost differs from what is
    // expected. The loop may run past n, and resize then cuts the text to exactly n bytes.
    for (int k = 0; s.size() < n; k++)
        s += "\n\n in" + std::to_string(k) + ".tif out" + std::to_string(k) + ".tif";
    s.resize(n);
    return s;
}

struct FullLogCase {
    const char *what;
    std::string records;   // after the parameter block
    // The old log is made limit - room bytes long, so exactly this many more bytes can be
    // appended.
    size_t room;           // bytes left under the limit when the run starts
    std::string dialogue;  // after the parameter block's echo
    // Only complete pieces belong here. What was written of a cut-off piece must be taken back, so
    // it does not appear.
    std::string logged;    // what the run appends before the failed record
    bool written;          // out.tif is written (and complete)
};

TEST_P(Samplers, AFullLogKeepsItsOldBytesAndEndsTheRunWithStatus2)
{
    std::mt19937 rng(L() * 100 + 12);
    Params p = RandomParams(rng, L());
    const std::vector<uint8_t> px = RandomPicture(rng, 6 * 5);
    const Rec rec{"in.tif", "out.tif", 4, 5, 6};
    const std::string failed = "\nError writing the log file " + LogName(L());
    const std::string recentry = " in.tif out.tif";
    const rlim_t limit = 16384;  // far more than the small pictures written
    const FullLogCase cases[] = {
        {"no room for the run's start", RecordLines(rec) + "FINISH\n", 0, "", "", false},
        {"one byte of the run's start", RecordLines(rec) + "FINISH\n", 1, "", "", false},
        {"the first record cut short", RecordLines(rec) + "FINISH\n", 2 + 4, RecordDialogue(rec),
         "\n\n", true},
        {"the first record without room", RecordLines(rec) + "FINISH\n", 2, RecordDialogue(rec),
         "\n\n", true},
        {"FINISH cut short", RecordLines(rec) + "FINISH\n", 2 + recentry.size() + 3,
         RecordDialogue(rec) + Prompt("FINISH"), "\n\n" + recentry, true},
        {"the record of a failed input cut short", "none.tif\nout.tif\n1\n2\n3\nFINISH\n", 2 + 5,
         Prompt("none.tif") + "\nError reading the input none.tif file", "\n\n", false},
    };
    for (const FullLogCase &k : cases) {
        TempDir d;
        WriteGrayTiff(d / "in.tif", 6, 5, px);
        WriteFile(d / "ctl.txt", ParameterLines(p) + k.records);
        const std::string old = OldLog(limit - k.room);
        WriteFile(d / LogName(L()), old);
        RunResult res = RunLimited(Exe(L()), {"ctl.txt"}, d.path, Console::Captured, limit);
        EXPECT_EQ(res.status, 2) << k.what;
        std::string opening = k.logged.empty() && k.dialogue.empty() ? "\nctl.txt"
                                                                     : Opening("ctl.txt", p);
        EXPECT_EQ(res.out, opening + k.dialogue + failed) << k.what;
        EXPECT_EQ(res.err, ProgName(L()) + ": " + failed.substr(1) + "\n") << k.what;
        EXPECT_EQ(ReadFile(d / LogName(L())), old + k.logged) << k.what;
        EXPECT_EQ(FileExists(d / "out.tif"), k.written) << k.what;
        if (k.written) {
            EXPECT_EQ(ReadOutput(d / "out.tif", 6, 5), Expected(px, 6, 5, p, RefGen{4, 5, 6}))
                << k.what;
        }
        // The same run with room for its whole entry appends it.
        const bool fails = k.records[0] == 'n';
        remove((d / "out.tif").c_str());
        WriteFile(d / LogName(L()), old);
        RunResult whole = RunLimited(Exe(L()), {"ctl.txt"}, d.path, Console::Captured,
                                     limit + 2 + recentry.size() + 7);
        EXPECT_EQ(whole.status, fails ? 2 : 1) << k.what;
        EXPECT_EQ(ReadFile(d / LogName(L())),
                  old + (fails ? "\n\n none.tif" : "\n\n" + recentry + " FINISH"))
            << k.what;
    }
}

struct ConsoleCase {
    const char *what;
    std::vector<std::string> args;
    int status;       // with a console that takes everything
    std::string log;  // the log afterwards ("-": none)
    std::string err;  // the line a failed run says on stderr ("PROGRAM: " before it), whatever
                      // the console; for a finished run "", or the console's failure
};

TEST_P(Samplers, AConsoleThatCannotBeWrittenEndsTheRunWithStatus2)
{
    std::mt19937 rng(L() * 100 + 13);
    Params p = RandomParams(rng, L());
    const std::vector<uint8_t> px = RandomPicture(rng, 8 * 7);
    const Rec rec{"in.tif", "out.tif", 7, 8, 9};
    const ConsoleCase cases[] = {
        {"a whole run", {"ctl.txt"}, 1, LogEntry({rec}), ""},
        {"a run that fails",
         {"bad.txt"},
         2,
         "\n\n none.tif",
         "Error reading the input none.tif file"},
        {"help", {"--help"}, 0, "-", ""},
        {"version", {"--version"}, 0, "-", ""},
        {"no control file", {"nothing.txt"}, 2, "-", "nothing.txt - WRONG CONTROL FILE"},
        {"two control files", {"ctl.txt", "ctl.txt"}, 255, "-", "more than one argument"},
    };
    const std::string prefix = ProgName(L()) + ": ";
    const std::string message = prefix + "error writing standard output\n";
    for (const ConsoleCase &k : cases) {
        for (Console console : {Console::Captured, Console::DevFull, Console::ClosedPipe}) {
            TempDir d;
            WriteGrayTiff(d / "in.tif", 8, 7, px);
            WriteFile(d / "ctl.txt", Control(p, {rec}));
            WriteFile(d / "bad.txt", ParameterLines(p) + "none.tif\nout.tif\n1\n2\n3\n");
            RunResult res = RunLimited(Exe(L()), k.args, d.path, console);
            const char *how = console == Console::Captured  ? "captured"
                              : console == Console::DevFull ? "/dev/full"
                                                            : "closed pipe";
            if (console == Console::Captured) {
                EXPECT_EQ(res.status, k.status) << k.what;
                EXPECT_EQ(res.err, k.err.empty() ? "" : prefix + k.err + "\n") << k.what;
                EXPECT_FALSE(res.out.empty()) << k.what;
            } else {
                EXPECT_EQ(res.status, 2) << k.what << ", " << how;
                // The message that ended a failed run is the line, else the console's failure.
                EXPECT_EQ(res.err, k.err.empty() ? message : prefix + k.err + "\n")
                    << k.what << ", " << how;
            }
            // Log and picture as in a run whose console takes everything.
            if (k.log == "-") {
                EXPECT_FALSE(FileExists(d / LogName(L()))) << k.what << ", " << how;
            } else {
                EXPECT_EQ(ReadFile(d / LogName(L())), k.log) << k.what << ", " << how;
            }
            if (k.args == std::vector<std::string>{"ctl.txt"}) {
                EXPECT_EQ(ReadOutput(d / "out.tif", 8, 7), Expected(px, 8, 7, p, RefGen{7, 8, 9}))
                    << how;
            } else {
                EXPECT_FALSE(FileExists(d / "out.tif")) << k.what << ", " << how;
            }
        }
    }
}

// ---- Runs sharing one log -------------------------------------------------------------------------

TEST_P(Samplers, ParallelRunsInOneDirectoryKeepEveryRecordOfTheLogWhole)
{
    std::mt19937 rng(L() * 100 + 14);
    Params p = RandomParams(rng, L());
    WriteGrayTiff(dir / "in.tif", 2, 2, RandomPicture(rng, 4));
    // Together 12 * 150 = 1800 records from processes that append to the same file at the same
    // time.
    const int runs = 12, records = 150;
    for (int k = 0; k < runs; k++) {
        std::vector<Rec> recs;
        // The output name carries the run k and the record j, so each log entry can be traced to
        // its origin and no two runs write the same picture.
        for (int j = 0; j < records; j++)
            recs.push_back({"in.tif", "o" + std::to_string(k) + "_" + std::to_string(j) + ".tif",
                            1 + j, 2 + k, 3});
        WriteFile(dir / ("ctl" + std::to_string(k)), Control(p, recs));
    }
    // All runs start when the gate opens.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    // Text still waiting in stdio buffers would be copied into a forked child and could be printed
    // twice.
    fflush(nullptr);
    std::vector<pid_t> pids;
    for (int k = 0; k < runs; k++) {
        pid_t pid = SpawnProgram(Exe(L()), {"ctl" + std::to_string(k)}, dir.path, [&] {
            // The new process has to close its own copy of the write end; while any copy is open,
            // the read below does not see the end of the pipe.
            close(gate[1]);
            char c;
            // Nothing is ever written to the gate, so the read returns 0 only when its last write
            // end is closed. Any other result stops the process with 127, which fails the status
            // check below.
            if (read(gate[0], &c, 1) != 0)
                _exit(127);
        });
        pids.push_back(pid);
    }
    close(gate[0]);
    // Closing this last write end releases all the waiting processes together.
    close(gate[1]);
    for (pid_t pid : pids) {
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);
    }
    // The log: every run's start and, in each run's order, its records each
    // whole (" in.tif oK_J.tif"), then its FINISH.
    std::string log = ReadFile(dir / LogName(L()));
    int starts = 0;
    // The search goes on two characters further, so two starts in a row, four line ends, count as
    // two and not three.
    for (size_t at = log.find("\n\n"); at != std::string::npos; at = log.find("\n\n", at + 2))
        starts++;
    EXPECT_EQ(starts, runs);
    std::string rest;
    for (size_t i = 0; i < log.size(); i++)
        if (log[i] != '\n')
            rest += log[i];
    // Each start has two line ends, so with as many starts as runs there are none anywhere else in
    // the log.
    EXPECT_EQ(rest.size() + 2 * runs, log.size()) << "line ends only in the starts";
    std::vector<std::string> words;
    for (size_t i = 0; i < rest.size();) {
        // Every word must have its own blank before it. A second blank in a row would give an
        // empty word, which the checks below refuse.
        ASSERT_EQ(rest[i], ' ') << "at " << i;
        size_t j = rest.find(' ', i + 1);
        if (j == std::string::npos)
            j = rest.size();
        words.push_back(rest.substr(i + 1, j - i - 1));
        i = j;
    }
    // next[k] is the number of the record expected next from run k. Records of different runs may
    // alternate, for example o3_0, o7_0, o3_1, but within one run they must stay in order.
    std::vector<int> next(runs, 0);
    int finishes = 0;
    for (size_t i = 0; i < words.size(); i++) {
        if (words[i] == "FINISH") {
            finishes++;
            continue;
        }
        ASSERT_EQ(words[i], "in.tif") << "word " << i;
        ASSERT_LT(i + 1, words.size());
        int k = -1, j = -1;
        ASSERT_EQ(sscanf(words[i + 1].c_str(), "o%d_%d.tif", &k, &j), 2)
            << "word " << i + 1 << ": " << words[i + 1];
        // Checked before k is used as an index into next.
        ASSERT_TRUE(k >= 0 && k < runs);
        EXPECT_EQ(j, next[k]) << "run " << k;
        // Set from the number found and not counted up, so one missing record is reported once and
        // not again at every record after it.
        next[k] = j + 1;
        // The output name belongs to this in.tif and is stepped over as well, since a record is
        // two words.
        i++;
    }
    EXPECT_EQ(finishes, runs);
    // The order check above does not notice records missing at the end of a run; the final number
    // does.
    for (int k = 0; k < runs; k++)
        EXPECT_EQ(next[k], records) << "run " << k;
}

// ---- Control files without bounds ------------------------------------------------------------------

struct BoundCase {
    const char *what;
    std::string control;  // after the parameter block, unless it starts with '!'
    // An empty message marks the one case that runs to its end, whose transcript is put together
    // in the loop. For a '!' case the message is the complete transcript.
    std::string
        message;  // the end of the transcript, after the opening echo ("" for the whole run)
    int status;
};

TEST_P(Samplers, ValuesAndLinesHaveBounds)
{
    std::mt19937 rng(L() * 100 + 15);
    Params p = RandomParams(rng, L());
    const std::string params = ParameterLines(p);
    const int nparams = 3 * (L() == 4 ? 4 : 1);
    const std::string line = " of the control file ctl.txt: ";
    const std::string tiny = "0." + std::string(76, '0') + "1";    // 79 characters
    const std::string longer = "0." + std::string(77, '0') + "1";  // 80
    const std::string digits80(80, '9');
    const std::string comment65536 = "7 " + std::string(65534, 'c');
    const std::string comment65537 = "7 " + std::string(65535, 'c');
    const std::string rec = "in.tif\nout.tif\n1\n2\n";
    const std::string dlg = Prompt("in.tif") +
                            "\nType in the name of the output image: out.tif\nz1= 1\nz2= 2";
    const BoundCase cases[] = {
        {"a line of 65536 characters", rec + comment65536 + "\nFINISH\n",
         dlg + "\nz3= 7" + Prompt("FINISH"), 1},
        {"a line of 65537 characters", rec + comment65537 + "\nFINISH\n",
         dlg + "\nError in line " + std::to_string(nparams + 5) + line +
             "the line is longer than 65536 characters",
         2},
        {"a blank line of 65537 characters", rec + "3\n" + std::string(65537, ' ') + "\nFINISH\n",
         dlg + "\nz3= 3\nError in line " + std::to_string(nparams + 6) + line +
             "the line is longer than 65536 characters",
         2},
        {"a huge name", std::string(5000000, 'n') + "\n",
         "\nError in line " + std::to_string(nparams + 1) + line +
             "the line is longer than 65536 characters",
         2},
        {"a seed of 80 characters", rec + digits80 + "\nFINISH\n",
         dlg + "\nError in line " + std::to_string(nparams + 5) + line + "the value " +
             digits80.substr(0, 20) + "... is longer than 79 characters",
         2},
        {"a seed of 79 characters", rec + digits80.substr(1) + "\nFINISH\n",
         dlg + "\nError in line " + std::to_string(nparams + 5) + line + "the seed " +
             digits80.substr(1, 40) + " is out of range",
         2},
        {"a parameter of 80 characters", "!" + longer + "\n" + params,
         "\nctl.txt\nError in line 1" + line + "the value " + longer.substr(0, 20) +
             "... is longer than 79 characters",
         2},
        {"a parameter of 79 characters",
         "!" + tiny + params.substr(params.find('\n')) + rec + "3\nFINISH\n", "", 1},
    };
    for (const BoundCase &k : cases) {
        TempDir d;
        WriteGrayTiff(d / "in.tif", 6, 5, std::vector<uint8_t>(30, 170));
        WriteFile(d / "ctl.txt", k.control[0] == '!' ? k.control.substr(1) : params + k.control);
        RunResult res = RunProgram(Exe(L()), {"ctl.txt"}, d.path);
        EXPECT_EQ(res.status, k.status) << k.what;
        if (k.message.empty()) {
            Params q = p;
            q.alpha[0] = 1e-77;
            EXPECT_EQ(res.out, Opening("ctl.txt", q) + dlg + "\nz3= 3" + Prompt("FINISH"))
                << k.what;
        } else if (k.control[0] == '!') {
            EXPECT_EQ(res.out, k.message) << k.what;
        } else {
            EXPECT_EQ(res.out, Opening("ctl.txt", p) + k.message) << k.what;
        }
        // A failed run says its message's last line again on stderr.
        EXPECT_EQ(res.err, k.status == 1 ? ""
                                         : ProgName(L()) + ": " +
                                               k.message.substr(k.message.rfind('\n') + 1) + "\n")
            << k.what;
    }
}

TEST_P(Samplers, AControlFileWhoseLineNeverEndsEndsTheRun)
{
    // Zero bytes without end, through a pipe: the writer goes on until the
    // run stops reading (or, should it never stop, 64 MiB have gone through).
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fflush(nullptr);
    pid_t writer = fork();
    if (writer == 0) {
        // If the writer kept its own read end open, the pipe would still have a reader after the
        // run stopped, and its writes would block instead of failing.
        close(fds[0]);
        // With SIGPIPE ignored, write returns -1 once there is no reader, and the loop ends
        // normally.
        signal(SIGPIPE, SIG_IGN);
        static const char zeros[65536] = {};
        for (int i = 0; i < 1024; i++)
            if (write(fds[1], zeros, sizeof zeros) < 0)
                break;
        // Leaves without the exit handlers and buffers that the child has copied from the test
        // process.
        _exit(0);
    }
    // The parent's copy must go too; otherwise a program that read on to the end of the data would
    // wait for more without end.
    close(fds[1]);
    // The program inherits the read end of the pipe and opens it through this path, which is also
    // the name it has to show in its messages.
    const std::string ctl = "/dev/fd/" + std::to_string(fds[0]);
    RunResult res = RunProgram(Exe(L()), {ctl}, dir.path);
    // This closes the test's read end before the wait: a writer blocked on a full pipe then gets
    // its write error and ends. In the other order waitpid could hang.
    close(fds[0]);
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(res.status, 2);
    EXPECT_EQ(res.out, "\n" + ctl + "\nError in line 1 of the control file " + ctl +
                           ": the line is longer than 65536 characters");
    EXPECT_EQ(ReadFile(dir / LogName(L())), "\n\n");

    // /dev/zero itself.
    RunResult zero = RunProgram(Exe(L()), {"/dev/zero"}, dir.path);
    EXPECT_EQ(zero.status, 2);
    EXPECT_EQ(zero.out, "\n/dev/zero\nError in line 1 of the control file /dev/zero: the line is "
                        "longer than 65536 characters");
    // Two starts with nothing after them: the run through the pipe and this one, in the same log.
    EXPECT_EQ(ReadFile(dir / LogName(L())), "\n\n\n\n");
}

// The values are what L() returns, so every test above runs once for each of the two programs.
INSTANTIATE_TEST_SUITE_P(FourAndTwoLevels, Samplers, ::testing::Values(4, 2),
                         [](const ::testing::TestParamInfo<int> &i) {
                             // The text becomes the last part of the test's name, so a failure
                             // shows which program it belongs to.
                             return std::string(i.param == 4 ? "tetran" : "dualan");
                         });

}  // namespace
