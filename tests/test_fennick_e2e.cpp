// test_fennick_e2e.cpp - the program fennick end to end: its console
// transcript, exit status and output file for a normal run and for every
// failure (nothing written then).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <random>

#include "recgray_cases.h"
#include "testutil.h"

#ifdef FENNICK_EXE

// Runs the built program in a fresh temporary directory per run or test and compares what it
// leaves behind with exact expectations. A test writes small TIFF pictures and a control file
// naming them, starts the program on that control file, then checks the exit status, the whole
// transcript and the files in the directory. Expected transcripts are assembled from the three
// prompts, in the order the program asks for names. Result pictures are read back and compared
// with hand-worked pixels or with the reference reconstruction.
static const char kPrompt1[] = "\nType in the name of the first input image: ";
static const char kPrompt2[] = "\nType in the name of the second input image: ";
static const char kPrompt3[] = "\nType in the name of the output image: ";

static void WriteGray(const TempDir &dir, const std::string &name, const Gray &g)
{
    WriteGrayTiff(dir / name, (uint32_t)g.cols, (uint32_t)g.rows, g.px);
}

// The transcript of a run from its start up to an echoed list of names.
static std::string Dialogue(const std::string &control, const std::vector<std::string> &names)
{
    // Prompt k goes with name k, so at most three names may be passed. With {"m.tif"} the result
    // ends right after "first input image: m.tif". With no names it is just the newline and the
    // control name, so a case that stops at an unanswered prompt appends that prompt itself.
    static const char *prompts[] = {kPrompt1, kPrompt2, kPrompt3};
    std::string s = "\n" + control;
    for (size_t k = 0; k < names.size(); k++)
        s += prompts[k] + names[k];
    return s;
}

// A failed read is recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value; the caller's own comparisons still run afterwards.
static Gray ReadOutput(const std::string &path)
{
    Gray g;
    uint32_t cols = 0, rows = 0;
    EXPECT_TRUE(ReadGrayTiff(path, &cols, &rows, &g.px)) << path;
    g.cols = (int)cols;
    g.rows = (int)rows;
    return g;
}

TEST(FennickProgram, NormalRun)
{
    TempDir dir;
    // As rows, the mask is 9 9 8 / 9 0 5 and the marker 3 0 0 / 6 0 5. The 6 at the lower left
    // spreads through the top row, where the mask is at least 8. The mask's 0 keeps its pixel at 0
    // and the mask's 5 holds the last one at 5, giving 6 6 6 / 6 0 5.
    Gray mask = MakeGray(3, 2, {9, 9, 8, 9, 0, 5}), marker = MakeGray(3, 2, {3, 0, 0, 6, 0, 5});
    WriteGray(dir, "mask.tif", mask);
    WriteGray(dir, "marker.tif", marker);
    // Names spread over lines and blanks; words after the third are ignored.
    WriteFile(dir / "rec.txt", "  mask.tif\n\tmarker.tif\n\n out.tif  more words\n");
    RunResult res = RunProgram(FENNICK_EXE, {"rec.txt"}, dir.path);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, Dialogue("rec.txt", {"mask.tif", "marker.tif", "out.tif"}) +
                           "\nSaving the output image");
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(ReadOutput(dir / "out.tif").px, std::vector<uint8_t>({6, 6, 6, 6, 0, 5}));
    // The exact listing also shows that no temporary file stays behind and that the ignored words
    // created nothing.
    EXPECT_EQ(ListDir(dir.path),
              std::vector<std::string>({"marker.tif", "mask.tif", "out.tif", "rec.txt"}));

    // The file is one LZW-compressed 8-bit gray image, black is zero.
    TIFF *t = TIFFOpen((dir / "out.tif").c_str(), "r");
    // ASSERT, not EXPECT: the calls below need an open handle.
    ASSERT_NE(t, nullptr);
    // Starting from 0 makes an absent tag fail its comparison instead of comparing an
    // uninitialised value.
    uint16_t bits = 0, spp = 0, comp = 0, photo = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &comp);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(spp, 1);
    EXPECT_EQ(comp, COMPRESSION_LZW);
    EXPECT_EQ(photo, PHOTOMETRIC_MINISBLACK);
    // TIFFOpen has already read the first directory, so 0 here means that no second one follows.
    EXPECT_EQ(TIFFReadDirectory(t), 0) << "more than one image";
    TIFFClose(t);
}

// A larger adversarial pair through the whole program, and an existing output replaced.
TEST(FennickProgram, MazeMatchesTheDefinition)
{
    TempDir dir;
    std::mt19937 rng(31);
    Gray mask = Maze(rng, 61, 45, 1, 255), marker = Lowered(mask, 40);
    // 255 is the highest 8-bit value, so at this pixel the marker is at least as high as the mask,
    // whatever the maze holds there.
    marker.at(1, 1) = 255;
    WriteGray(dir, "m.tif", mask);
    WriteGray(dir, "k.tif", marker);
    // Not a TIFF file, so reading the output back succeeds only if the old contents are really
    // replaced.
    WriteFile(dir / "o.tif", "old contents");
    WriteFile(dir / "c", "m.tif k.tif o.tif");
    RunResult res = RunProgram(FENNICK_EXE, {"c"}, dir.path);
    EXPECT_EQ(res.status, 0) << res.out;
    Gray out = ReadOutput(dir / "o.tif");
    EXPECT_EQ(out.cols, 61);
    EXPECT_EQ(out.rows, 45);
    EXPECT_EQ(out.px, ReferenceReconstruction(mask, marker).px);
}

// A marker larger than the mask: the size is the mask's; the whole marker is
// written, outside the mask's size as it was read.
TEST(FennickProgram, MarkerLargerThanTheMask)
{
    TempDir dir;
    WriteGray(dir, "m.tif", MakeGray(2, 1, {9, 9}));
    // Only the first two pixels of the top row lie within the mask's 2 x 1. There the 5 raises the
    // 0 beside it, giving 5 5. The 7 next to them takes no part, or both would have become 7, and
    // it is written unchanged with the row 1 2 3.
    WriteGray(dir, "k.tif", MakeGray(3, 2, {0, 5, 7, 1, 2, 3}));
    WriteFile(dir / "c", "m.tif k.tif o.tif");
    RunResult res = RunProgram(FENNICK_EXE, {"c"}, dir.path);
    EXPECT_EQ(res.status, 0) << res.out;
    Gray out = ReadOutput(dir / "o.tif");
    EXPECT_EQ(out.cols, 3);
    EXPECT_EQ(out.px, std::vector<uint8_t>({5, 5, 7, 1, 2, 3}));
}

TEST(FennickProgram, NoArgument)
{
    TempDir dir;
    RunResult res = RunProgram(FENNICK_EXE, {}, dir.path);
    // A status of its own, distinct from the 1 of the failures below.
    EXPECT_EQ(res.status, 255);
    EXPECT_EQ(res.out, "");
    EXPECT_TRUE(ListDir(dir.path).empty());
}

TEST(FennickProgram, HelpAndVersion)
{
    TempDir dir;
    WriteFile(dir / "ctl", "m.tif k.tif o.tif");
    for (const char *opt : {"-h", "--help"}) {
        RunResult r = RunProgram(FENNICK_EXE, {opt}, dir.path);
        EXPECT_EQ(r.status, 0) << opt;
        // rfind from position 0 can match only at the very start, so this is a prefix test.
        EXPECT_EQ(r.out.rfind("Usage: fennick CONTROL-FILE\n\n", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("\n  -h, --help   print this text and exit\n"), std::string::npos);
        EXPECT_NE(r.out.find("\n  --version    print the version and exit\n"), std::string::npos);
        const std::string tail =
            "\n\nSee fennick(1) (man fennick) for the control file and the exit statuses.\n";
        // The sizes are unsigned: with a text shorter than the tail the subtraction below would
        // wrap and substr would throw.
        ASSERT_GE(r.out.size(), tail.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
        EXPECT_EQ(r.err, "");
    }
    RunResult v = RunProgram(FENNICK_EXE, {"--version"}, dir.path);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, std::string("fennick ") + ZOV_VERSION + "\n");
    EXPECT_EQ(v.err, "");
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"ctl"});  // nothing read or written
}

// Failures: the transcript up to the failure, status 1, nothing written.
TEST(FennickProgram, Failures)
{
    const std::string long80(80, 'n'), long79(79, 'n');
    // The expected texts also fix the order of the checks. An over-long name is refused before it
    // is echoed, so its message follows the bare prompt. Each input is read and checked before the
    // next prompt, and the two sizes are compared before the output name is asked for. A directory
    // as output is refused before "Saving the output image" appears, an unwritable path only after
    // it.
    struct Case {
        const char *name;
        std::string control;  // contents of the control file "ctl"; "-" for none
        std::string argument;
        std::string out;
    } cases[] = {
        {"control file missing", "-", "ctl", "\nctl - WRONG SEQUENCE"},
        {"control-file name too long", "-", long80,
         "\nThe name nnnnnnnnnnnnnnnnnnnn... is longer than 79 characters"},
        {"mask unreadable", "nomask.tif k.tif o.tif", "ctl",
         Dialogue("ctl", {"nomask.tif"}) + "\nError reading the input nomask.tif file"},
        {"mask not a TIFF file", "ctl k.tif o.tif", "ctl",
         Dialogue("ctl", {"ctl"}) + "\nError reading the input ctl file"},
        {"marker unreadable", "m.tif nomarker.tif o.tif", "ctl",
         Dialogue("ctl", {"m.tif", "nomarker.tif"}) +
             "\nError reading the input nomarker.tif file"},
        {"empty control file", "", "ctl",
         Dialogue("ctl", {}) + kPrompt1 +
             "\nThe control file ctl ends before the name of the first input image"},
        {"no marker name", "m.tif\n", "ctl",
         Dialogue("ctl", {"m.tif"}) + kPrompt2 +
             "\nThe control file ctl ends before the name of the second input image"},
        {"no output name", "m.tif k.tif", "ctl",
         Dialogue("ctl", {"m.tif", "k.tif"}) + kPrompt3 +
             "\nThe control file ctl ends before the name of the output image"},
        {"mask name too long", long80 + " k.tif o.tif", "ctl",
         Dialogue("ctl", {}) + kPrompt1 +
             "\nThe name nnnnnnnnnnnnnnnnnnnn... is longer than 79 characters"},
        {"marker name too long", "m.tif " + long80 + " o.tif", "ctl",
         Dialogue("ctl", {"m.tif"}) + kPrompt2 +
             "\nThe name nnnnnnnnnnnnnnnnnnnn... is longer than 79 characters"},
        {"output name too long", "m.tif k.tif " + long80, "ctl",
         Dialogue("ctl", {"m.tif", "k.tif"}) + kPrompt3 +
             "\nThe name nnnnnnnnnnnnnnnnnnnn... is longer than 79 characters"},
        {"mask not 8-bit gray", "bin.tif k.tif o.tif", "ctl",
         Dialogue("ctl", {"bin.tif"}) + "\nThe input bin.tif file is not an 8-bit gray picture"},
        {"marker not 8-bit gray", "m.tif bin.tif o.tif", "ctl",
         Dialogue("ctl", {"m.tif", "bin.tif"}) +
             "\nThe input bin.tif file is not an 8-bit gray picture"},
        {"marker narrower than the mask", "m.tif narrow.tif o.tif", "ctl",
         Dialogue("ctl", {"m.tif", "narrow.tif"}) +
             "\nThe marker narrow.tif is smaller than the mask m.tif"},
        {"marker lower than the mask", "m.tif short.tif o.tif", "ctl",
         Dialogue("ctl", {"m.tif", "short.tif"}) +
             "\nThe marker short.tif is smaller than the mask m.tif"},
        {"output not writable", "m.tif k.tif nodir/o.tif", "ctl",
         Dialogue("ctl", {"m.tif", "k.tif", "nodir/o.tif"}) +
             "\nSaving the output image\nError writing the output nodir/o.tif file"},
        {"output is a directory", "m.tif k.tif sub", "ctl",
         Dialogue("ctl", {"m.tif", "k.tif", "sub"}) + "\nThe output sub is not a regular file"},
    };
    for (const Case &c : cases) {
        // A new directory for each case, so nothing left by one run can influence the next.
        TempDir dir;
        WriteGray(dir, "m.tif", Filled(5, 3, 9));
        WriteGray(dir, "k.tif", Filled(5, 3, 1));
        // One column, and below it one row, less than the 5 x 3 mask, so each size check is tried
        // by itself.
        WriteGray(dir, "narrow.tif", Filled(4, 3, 1));
        WriteGray(dir, "short.tif", Filled(5, 2, 1));
        // Same 5 x 3 size as the good pictures, so only the pixel format can be the reason for
        // refusal. Five 1-bit pixels fit in one byte, hence three bytes for three rows.
        WriteRawTiff(dir / "bin.tif", 5, 3, 1, 1, PHOTOMETRIC_MINISBLACK,
                     {0, 0, 0});  // bilevel, all black
        mkdir((dir / "sub").c_str(), 0700);
        if (c.control != "-")
            WriteFile(dir / "ctl", c.control);
        // Taken after all the inputs exist and just before the run, so any new name in the later
        // listing comes from the program.
        std::vector<std::string> before = ListDir(dir.path);
        RunResult res = RunProgram(FENNICK_EXE, {c.argument}, dir.path);
        EXPECT_EQ(res.status, 1) << c.name;
        EXPECT_EQ(res.out, c.out) << c.name;
        EXPECT_EQ(ListDir(dir.path), before) << c.name << ": something was written";
        // Listed separately so that a file created inside the directory named as output is noticed
        // too.
        EXPECT_TRUE(ListDir(dir / "sub").empty()) << c.name;
    }
}

// A name of 79 characters, the longest, is taken whole.
TEST(FennickProgram, NamesOf79Characters)
{
    TempDir dir;
    // 75 letters and the four of ".tif" make 79. The control file, the mask and the output all
    // have names of this length, so the limit is tried on the argument and on names read from the
    // control file.
    const std::string mask = std::string(75, 'm') + ".tif", out = std::string(75, 'o') + ".tif";
    const std::string control = std::string(79, 'c');
    ASSERT_EQ(mask.size(), 79u);
    WriteGray(dir, mask, MakeGray(3, 1, {4, 9, 9}));
    // The 200 is cut down to the mask's 4 and that 4 then spreads along the row; the 9s of the
    // mask are only a ceiling and raise nothing, so the result is 4 4 4.
    WriteGray(dir, "k.tif", MakeGray(3, 1, {200, 0, 0}));
    WriteFile(dir / control, mask + " k.tif " + out);
    RunResult res = RunProgram(FENNICK_EXE, {control}, dir.path);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, Dialogue(control, {mask, "k.tif", out}) + "\nSaving the output image");
    EXPECT_EQ(ReadOutput(dir / out).px, std::vector<uint8_t>({4, 4, 4}));
}

#endif
