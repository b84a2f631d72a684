// zentak end to end: the pixelwise and resampling requests (MAXIMUM, MINIMUM,
// MFSUBTRACTION, THRESHOLD, COMPLEMENT, SAMPLING, RECONSTRUCTION, BLOCKING):
// transcripts, log records, sizes and pixels.
#include <gtest/gtest.h>

#include <unistd.h>

#include "testutil.h"

namespace {

// Runs zentak on control text that requests pixelwise and resampling operations, then compares its
// console transcript, log, exit status and output pixels with values worked out by hand. A test
// puts its input TIFFs in the fixture's directory, passes one line of requests to Run, and reads
// the results back from the same directory. The prompt constants are joined in the order in which
// a request takes its names, so a transcript also pins the order of the prompts.
const char kIn[] = "\nType in the name of the input image: ";
const char kFirst[] = "\nType in the name of the first input image: ";
const char kSecond[] = "\nType in the name of the second input image: ";
const char kOut[] = "\nType in the name of the output image: ";
const char kSave[] = "\nSaving the output image";

class PixelRun : public ZentakDir {
protected:
    void Put(const std::string &name, uint32_t w, uint32_t h, const std::vector<uint8_t> &px)
    {
        WriteGrayTiff(dir / name, w, h, px);
    }
    // Uses EXPECT, so an unreadable file or a wrong size is recorded and the caller's pixel
    // comparison still runs. The size has to be checked separately, because the flat pixel vector
    // would be the same for a 4 x 6 and a 6 x 4 picture.
    std::vector<uint8_t> Get(const std::string &name, uint32_t w, uint32_t h)
    {
        uint32_t gw = 0, gh = 0;
        std::vector<uint8_t> px;
        EXPECT_TRUE(ReadGrayTiff(dir / name, &gw, &gh, &px)) << name;
        EXPECT_EQ(gw, w) << name;
        EXPECT_EQ(gh, h) << name;
        return px;
    }
};

TEST_F(PixelRun, MaximumAndMinimum)
{
    // The three pixel pairs cover the first picture smaller (10, 20), the first larger (20, 10)
    // and a tie (7, 7).
    Put("a.tif", 3, 1, {10, 20, 7});
    Put("b.tif", 3, 1, {20, 10, 7});
    RunResult r = Run("MAXIMUM a.tif b.tif max.tif MINIMUM a.tif b.tif min.tif END");
    EXPECT_EQ(r.out, std::string("\nctl\n\nMAXIMUM") + kFirst + "a.tif" + kSecond + "b.tif" + kOut +
                         "max.tif" + kSave + "\n\nMINIMUM" + kFirst + "a.tif" + kSecond + "b.tif" +
                         kOut + "min.tif" + kSave + "\nEND");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Log(), "\n\nMAXIMUM a.tif b.tif max.tif\nMINIMUM a.tif b.tif min.tif\n");
    EXPECT_EQ(Get("max.tif", 3, 1), (std::vector<uint8_t>{20, 20, 7}));
    EXPECT_EQ(Get("min.tif", 3, 1), (std::vector<uint8_t>{10, 10, 7}));
}

TEST_F(PixelRun, MfSubtractionWithAFactorOfZeroWorksAsOne)
{
    Put("a.tif", 2, 2, {30, 40, 20, 255});
    Put("b.tif", 2, 2, {20, 40, 0, 0});
    // The second request subtracts a picture from itself, so the differences are 0 and the factor
    // 25 cannot push a pixel out of range.
    RunResult r = Run("MFSUBTRACTION a.tif b.tif d.tif 0 MFSUBTRACTION a.tif a.tif z.tif 25 END");
    EXPECT_EQ(r.out, std::string("\nctl\n\nMFSUBTRACTION") + kFirst + "a.tif" + kSecond + "b.tif" +
                         kOut + "d.tif" + "\nType in the magnification factor:  MF = 1" + kSave +
                         "\n\nMFSUBTRACTION" + kFirst + "a.tif" + kSecond + "a.tif" + kOut +
                         "z.tif" + "\nType in the magnification factor:  MF = 25" + kSave +
                         "\nEND");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Log(), "\n\nMFSUBTRACTION a.tif b.tif d.tif MF = 1\n"
                     "MFSUBTRACTION a.tif a.tif z.tif MF = 25\n");
    // With the factor taken as 1 the pixels are the plain differences: 30 - 20 = 10, 40 - 40 = 0,
    // 20 - 0 = 20, 255 - 0 = 255.
    EXPECT_EQ(Get("d.tif", 2, 2), (std::vector<uint8_t>{10, 0, 20, 255}));
    EXPECT_EQ(Get("z.tif", 2, 2), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(PixelRun, MfSubtractionFailures)
{
    // The first difference is 10: times 26 it is 260, above 255, while times 25 it is 250 and
    // fits. The second difference, 20 - 30, is negative. Factor -1 already fails on the first
    // pixel, with the same message as 26.
    Put("a.tif", 2, 1, {30, 20});
    Put("b.tif", 2, 1, {20, 30});
    struct Case {
        const char *factor;
        const char *console;
        const char *log;
    };
    // The first pixel in scan order decides: factor 26 fails it with code 2
    // before the second pixel (a < b) is reached; factor 25 passes it.
    const Case cases[] = {
        {"26", "\n Magnification factor is too high\n",
         "\n      Magnification factor is too high\n"},
        {"-1", "\n Magnification factor is too high\n",
         "\n      Magnification factor is too high\n"},
        {"25", "\n Incorrect subtraction of images\n", "\n      Incorrect subtraction of images\n"},
    };
    for (const Case &k : cases) {
        // The cases share one directory, so the previous log is removed and the comparison below
        // sees the record of this run alone.
        unlink((dir / "zentak.res").c_str());
        RunResult r = Run(std::string("MFSUBTRACTION a.tif b.tif d.tif ") + k.factor + " END");
        // A failed request ends the transcript with its message: neither the saving line nor END
        // follows.
        EXPECT_EQ(r.out, std::string("\nctl\n\nMFSUBTRACTION") + kFirst + "a.tif" + kSecond +
                             "b.tif" + kOut + "d.tif" +
                             "\nType in the magnification factor:  MF = " + k.factor + k.console)
            << k.factor;
        EXPECT_EQ(r.status, 1);
        // The record gets no line end of its own; the newline after the factor belongs to the
        // message.
        EXPECT_EQ(Log(),
                  std::string("\n\nMFSUBTRACTION a.tif b.tif d.tif MF = ") + k.factor + k.log);
        EXPECT_FALSE(FileExists(dir / "d.tif"));
    }
}

TEST_F(PixelRun, ThresholdPrintsItsValueWithoutABlank)
{
    // 127 and 128 lie on either side of the first threshold, and 0 and 255 are the ends of the
    // pixel range.
    Put("a.tif", 4, 1, {0, 127, 128, 255});
    RunResult r = Run(
        "THRESHOLD a.tif t.tif 127 THRESHOLD a.tif n.tif -1 THRESHOLD a.tif h.tif 255 END");
    // The request word is THRESHOLD, but both the transcript and the log say THRESHOLDING.
    EXPECT_EQ(r.out, std::string("\nctl\n\nTHRESHOLDING") + kIn + "a.tif" + kOut + "t.tif" +
                         "\nType in the threshold value: THR = 127" + kSave + "\n\nTHRESHOLDING" +
                         kIn + "a.tif" + kOut + "n.tif" +
                         "\nType in the threshold value: THR = -1" + kSave + "\n\nTHRESHOLDING" +
                         kIn + "a.tif" + kOut + "h.tif" +
                         "\nType in the threshold value: THR = 255" + kSave + "\nEND");
    EXPECT_EQ(Log(), "\n\nTHRESHOLDING a.tif t.tif THR = 127\nTHRESHOLDING a.tif n.tif THR = -1\n"
                     "THRESHOLDING a.tif h.tif THR = 255\n");
    // Only values strictly above the threshold become 255, so 127 itself goes to 0. By the same
    // rule -1 turns even 0 into 255, and 255 leaves no pixel set.
    EXPECT_EQ(Get("t.tif", 4, 1), (std::vector<uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(Get("n.tif", 4, 1), (std::vector<uint8_t>{255, 255, 255, 255}));
    EXPECT_EQ(Get("h.tif", 4, 1), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(PixelRun, Complement)
{
    Put("a.tif", 3, 1, {0, 255, 100});
    RunResult r = Run("COMPLEMENT a.tif c.tif END");
    EXPECT_EQ(r.out, std::string("\nctl\n\nCOMPLEMENT") + kIn + "a.tif" + kOut + "c.tif" + kSave +
                         "\nEND");
    EXPECT_EQ(Log(), "\n\nCOMPLEMENT a.tif c.tif\n");
    // Each pixel p becomes 255 - p, so 100 gives 155.
    EXPECT_EQ(Get("c.tif", 3, 1), (std::vector<uint8_t>{255, 0, 155}));
}

TEST_F(PixelRun, SamplingDropsOddLastRowsAndColumnsAndDoublingRestoresTheSize)
{
    // 35 different values for 5 x 7 pixels, so a pixel taken from the wrong place shows up in the
    // result.
    std::vector<uint8_t> px(35);
    for (size_t i = 0; i < px.size(); i++)
        px[i] = (uint8_t)(i + 1);
    Put("a.tif", 5, 7, px);
    // The order matters: s.tif, written by the first request, is the input of the other two.
    RunResult r = Run("SAMPLING a.tif s.tif RECONSTRUCTION s.tif z.tif BLOCKING s.tif b.tif END");
    EXPECT_EQ(r.out, std::string("\nctl\n\nSAMPLING") + kIn + "a.tif" + kOut + "s.tif" + kSave +
                         "\n\nRECONSTRUCTION" + kIn + "s.tif" + kOut + "z.tif" + kSave +
                         "\n\nBLOCKING" + kIn + "s.tif" + kOut + "b.tif" + kSave + "\nEND");
    EXPECT_EQ(Log(),
              "\n\nSAMPLING a.tif s.tif\nRECONSTRUCTION s.tif z.tif\nBLOCKING s.tif b.tif\n");
    // Input (r, c) holds 5r + c + 1; the half-size picture keeps (2r, 2c).
    std::vector<uint8_t> half = {1, 3, 11, 13, 21, 23};
    // 5 / 2 = 2 columns and 7 / 2 = 3 rows remain. Column 4 and row 6 are lost although their
    // indices are even, since they have no partner to make a full pair.
    EXPECT_EQ(Get("s.tif", 2, 3), half);
    // Pixel (r, c) moves to (2r, 2c) and the gaps are 0: the 13 at (1, 1) lands at (2, 2). The
    // result is 4 x 6, not the original 5 x 7.
    EXPECT_EQ(Get("z.tif", 4, 6), (std::vector<uint8_t>{1, 0, 3, 0, 0,  0, 0,  0, 11, 0, 13, 0,
                                                        0, 0, 0, 0, 21, 0, 23, 0, 0,  0, 0,  0}));
    // Here each pixel fills a 2 x 2 block instead, so the 13 covers rows 2 and 3 of columns 2 and
    // 3.
    EXPECT_EQ(Get("b.tif", 4, 6),
              (std::vector<uint8_t>{1,  1,  3,  3,  1,  1,  3,  3,  11, 11, 13, 13,
                                    11, 11, 13, 13, 21, 21, 23, 23, 21, 21, 23, 23}));
}

TEST_F(PixelRun, OnePixelDoubling)
{
    Put("a.tif", 1, 1, {7});
    // ASSERT stops the test when the run fails, as the pictures read below would then be of no
    // use.
    ASSERT_EQ(Run("RECONSTRUCTION a.tif z.tif BLOCKING a.tif b.tif END").status, 0);
    EXPECT_EQ(Get("z.tif", 2, 2), (std::vector<uint8_t>{7, 0, 0, 0}));
    EXPECT_EQ(Get("b.tif", 2, 2), (std::vector<uint8_t>{7, 7, 7, 7}));
}

TEST_F(PixelRun, SamplingOfASingleColumnIsRefused)
{
    // Four rows would be enough, but one column halves to 1 / 2 = 0, which leaves no picture to
    // save.
    Put("a.tif", 1, 4, {1, 2, 3, 4});
    RunResult r = Run("SAMPLING a.tif s.tif END");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\nThe input a.tif file has fewer than two columns or rows"),
              std::string::npos);
    EXPECT_FALSE(FileExists(dir / "s.tif"));
}

}  // namespace
