// test_recgray_e2e.cpp - zentak's RECGRAY request end to end: the console
// transcript, the log record, the reconstructed marker that is saved, the
// mask file left alone, and the failures of its input steps.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <random>

#include "recgray_cases.h"
#include "testutil.h"

namespace {

const char kFirst[] = "\nType in the name of the first input image: ";
const char kSecond[] = "\nType in the name of the second input image: ";
const char kOut[] = "\nType in the name of the output image: ";
const char kSave[] = "\nSaving the output image";

// The transcript of one RECGRAY request up to its saving.
std::string Request(const std::string &mask, const std::string &marker, const std::string &out)
{
    return std::string("\n\nRECGRAY") + kFirst + mask + kSecond + marker + kOut + out + kSave;
}

class RecgrayRun : public ZentakDir {
protected:
    void Put(const std::string &name, const Gray &g)
    {
        WriteGrayTiff(dir / name, (uint32_t)g.cols, (uint32_t)g.rows, g.px);
    }
    Gray Get(const std::string &name)
    {
        Gray g;
        uint32_t cols = 0, rows = 0;
        EXPECT_TRUE(ReadGrayTiff(dir / name, &cols, &rows, &g.px)) << name;
        g.cols = (int)cols;
        g.rows = (int)rows;
        return g;
    }
};

TEST_F(RecgrayRun, SavesTheReconstructedMarker)
{
    Put("mask.tif", MakeGray(3, 2, {9, 9, 8, 9, 0, 5}));
    Put("marker.tif", MakeGray(3, 2, {3, 0, 0, 6, 0, 5}));
    const std::string mask_bytes = ReadFile(dir / "mask.tif"),
                      marker_bytes = ReadFile(dir / "marker.tif");
    RunResult r = Run("RECGRAY mask.tif marker.tif out.tif END");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\nctl" + Request("mask.tif", "marker.tif", "out.tif") + "\nEND");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Log(), "\n\nRECGRAY mask.tif marker.tif out.tif\n");
    Gray out = Get("out.tif");
    EXPECT_EQ(out.cols, 3);
    EXPECT_EQ(out.rows, 2);
    EXPECT_EQ(out.px, std::vector<uint8_t>({6, 6, 6, 6, 0, 5}));
    // The input files stay as they were.
    EXPECT_EQ(ReadFile(dir / "mask.tif"), mask_bytes);
    EXPECT_EQ(ReadFile(dir / "marker.tif"), marker_bytes);

    // One LZW-compressed 8-bit gray image, black is zero.
    TIFF *t = TIFFOpen((dir / "out.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint16_t comp = 0, photo = 0;
    TIFFGetField(t, TIFFTAG_COMPRESSION, &comp);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo);
    EXPECT_EQ(comp, COMPRESSION_LZW);
    EXPECT_EQ(photo, PHOTOMETRIC_MINISBLACK);
    TIFFClose(t);
}

// Requests in a row: a maze and an h-dome marker against the definition; the
// reconstruction of a reconstruction is itself; a second request of another
// size refills the slots.
TEST_F(RecgrayRun, RequestsInARow)
{
    std::mt19937 rng(41);
    Gray maze = Maze(rng, 63, 41, 1, 255), seeds = Seeds(rng, 63, 41, 3);
    Gray plateaus = Plateaus(rng, 17, 9, 3), dome = Lowered(plateaus, 30);
    Put("maze.tif", maze);
    Put("seeds.tif", seeds);
    Put("plateaus.tif", plateaus);
    Put("dome.tif", dome);
    RunResult r = Run("RECGRAY maze.tif seeds.tif a.tif\nRECGRAY maze.tif a.tif b.tif\n"
                      "RECGRAY plateaus.tif dome.tif c.tif\nEND\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\nctl" + Request("maze.tif", "seeds.tif", "a.tif") +
                         Request("maze.tif", "a.tif", "b.tif") +
                         Request("plateaus.tif", "dome.tif", "c.tif") + "\nEND");
    EXPECT_EQ(Log(), "\n\nRECGRAY maze.tif seeds.tif a.tif\nRECGRAY maze.tif a.tif b.tif\n"
                     "RECGRAY plateaus.tif dome.tif c.tif\n");
    Gray want = ReferenceReconstruction(maze, seeds);
    EXPECT_EQ(Get("a.tif").px, want.px);
    EXPECT_EQ(Get("b.tif").px, want.px);
    Gray c = Get("c.tif");
    EXPECT_EQ(c.cols, 17);
    EXPECT_EQ(c.px, ReferenceReconstruction(plateaus, dome).px);
}

// An input that cannot be read: the message names it, status 1, the log keeps
// the record so far without its line end, nothing is written.
TEST_F(RecgrayRun, UnreadableInputs)
{
    struct {
        const char *name;
        std::string control, out, log;
    } cases[] = {
        {"mask", "RECGRAY nomask.tif k.tif o.tif END",
         std::string("\nctl\n\nRECGRAY") + kFirst +
             "nomask.tif\nError reading the input nomask.tif file",
         "\n\nRECGRAY nomask.tif"},
        {"marker", "RECGRAY m.tif nomarker.tif o.tif END",
         std::string("\nctl\n\nRECGRAY") + kFirst + "m.tif" + kSecond +
             "nomarker.tif\nError reading the input nomarker.tif file",
         "\n\nRECGRAY m.tif nomarker.tif"},
    };
    for (auto &c : cases) {
        TempDir d;
        WriteGrayTiff(d / "m.tif", 3, 1, {1, 2, 3});
        WriteGrayTiff(d / "k.tif", 3, 1, {0, 0, 0});
        WriteFile(d / "ctl", c.control);
        RunResult r = RunProgram(ZENTAK_EXE, {"ctl"}, d.path);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(ReadFile(d / "zentak.res"), c.log) << c.name;
        EXPECT_FALSE(FileExists(d / "o.tif")) << c.name;
    }
}

// Inputs that the reconstruction cannot take (another picture type, a marker
// of another size) and a missing output name end the run with an error that
// names the file at fault; nothing is written.
TEST_F(RecgrayRun, RefusedInputs)
{
    struct {
        const char *name;
        std::string control, transcript, culprit;
    } cases[] = {
        {"marker narrower", "RECGRAY m.tif narrow.tif o.tif END",
         std::string("\nctl\n\nRECGRAY") + kFirst + "m.tif" + kSecond + "narrow.tif\n",
         "narrow.tif"},
        {"marker larger", "RECGRAY m.tif large.tif o.tif END",
         std::string("\nctl\n\nRECGRAY") + kFirst + "m.tif" + kSecond + "large.tif\n", "large.tif"},
        {"mask bilevel", "RECGRAY bin.tif k.tif o.tif END",
         std::string("\nctl\n\nRECGRAY") + kFirst + "bin.tif\n", "bin.tif"},
        {"marker bilevel", "RECGRAY m.tif bin.tif o.tif END",
         std::string("\nctl\n\nRECGRAY") + kFirst + "m.tif" + kSecond + "bin.tif\n", "bin.tif"},
        {"no output name", "RECGRAY m.tif k.tif",
         std::string("\nctl\n\nRECGRAY") + kFirst + "m.tif" + kSecond + "k.tif" + kOut, "ctl"},
    };
    for (auto &c : cases) {
        TempDir d;
        WriteGrayTiff(d / "m.tif", 5, 3, std::vector<uint8_t>(15, 9));
        WriteGrayTiff(d / "k.tif", 5, 3, std::vector<uint8_t>(15, 1));
        WriteGrayTiff(d / "narrow.tif", 4, 3, std::vector<uint8_t>(12, 1));
        WriteGrayTiff(d / "large.tif", 5, 4, std::vector<uint8_t>(20, 1));
        WriteRawTiff(d / "bin.tif", 5, 3, 1, 1, PHOTOMETRIC_MINISBLACK, {0, 0, 0});
        WriteFile(d / "ctl", c.control);
        std::vector<std::string> before = ListDir(d.path);
        before.push_back("zentak.res");
        std::sort(before.begin(), before.end());
        RunResult r = RunProgram(ZENTAK_EXE, {"ctl"}, d.path);
        EXPECT_NE(r.status, 0) << c.name;
        EXPECT_EQ(r.out.substr(0, c.transcript.size()), c.transcript) << c.name << ": " << r.out;
        EXPECT_NE(r.out.find(c.culprit, c.transcript.size()), std::string::npos)
            << c.name << ": " << r.out;
        EXPECT_EQ(ListDir(d.path), before) << c.name;
    }
}

}  // namespace
