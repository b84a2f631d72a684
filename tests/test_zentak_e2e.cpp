// zentak end to end: the frame of the interpreter (start-up, the request loop,
// the log, the failure table and the decided behaviours) and the ID request.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <tiffio.h>

#include "testutil.h"

namespace {

// Runs the zentak program on small control files and compares what a user would see: the exact
// output text, the exit status, the log zentak.res and which picture files exist afterwards. Most
// tests write their input pictures into the fixture's directory, pass the control text to Run,
// then check the result against text built by Head and IdDialogue. The start-up tests call
// RunProgram in a bare TempDir instead, since they need a missing or unusual control file or log.
// The log grows from run to run within one directory, so the order of runs inside a test matters.
const std::string kZentak = ZENTAK_EXE;

// The echo of the control file's name that opens the output, "\nctl" for ctl. It comes before the
// log is opened, so even the run that fails on the log prints it.
std::string Head(const std::string &ctl)
{
    return "\n" + ctl;
}

// Ends with the saving line, which is printed before the write is tried. A failed write therefore
// shows this whole text followed by its error.
std::string IdDialogue(const std::string &in, const std::string &out)
{
    return "\n\nID\nType in the name of the input image: " + in +
           "\nType in the name of the output image: " + out + "\nSaving the output image";
}

// A small gray picture with distinct values.
std::vector<uint8_t> Ramp(uint32_t cols, uint32_t rows)
{
    std::vector<uint8_t> px((size_t)cols * rows);
    // 37 is odd, so the bytes repeat only after 256 pixels. A 3 x 2 picture gets 11, 48, 85, 122,
    // 159, 196, and a swapped or shifted pixel shows up.
    for (size_t i = 0; i < px.size(); i++)
        px[i] = (uint8_t)(i * 37 + 11);
    return px;
}

// Writes an image with libtiff from raw rows as stored, PackBits, strips of two rows.
void WriteRaw(const std::string &path, uint32_t w, uint32_t h, uint16_t bits, uint16_t spp,
              uint16_t photometric, const std::vector<uint8_t> &raw)
{
    WriteRawTiff(path, w, h, bits, spp, photometric, raw, COMPRESSION_PACKBITS, 2);
}

// Reads every scanline of an image with libtiff; false if it does not open.
bool ReadRaw(const std::string &path, uint32_t *w, uint32_t *h, uint16_t *bits, uint16_t *spp,
             std::vector<uint8_t> *raw)
{
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return false;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, h);
    // The defaulted getter fills in 1 when the tag is absent, as a bilevel file may leave it out.
    // The plain getter would leave the caller's variable as it was.
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    // Counts bytes, not pixels, with each row padded to a whole byte: 13 one-bit pixels give 2.
    tmsize_t line = TIFFScanlineSize(t);
    raw->assign((size_t)line * *h, 0);
    for (uint32_t r = 0; r < *h; r++)
        TIFFReadScanline(t, raw->data() + r * line, r, 0);
    TIFFClose(t);
    return true;
}

// The bytes of a packed row with the padding bits after the last pixel cleared.
std::vector<uint8_t> ClearPadding(std::vector<uint8_t> raw, uint32_t w, uint32_t h, uint16_t bits)
{
    size_t line = ((size_t)w * bits + 7) / 8;
    // Bits in use in the last byte of a row. For 13 one-bit pixels a row has 2 bytes and 5 used
    // bits, so the mask is 0xF8. At 0 the row fills its bytes exactly, and a shift by 8 would wipe
    // real pixels, hence the test below.
    unsigned used = (unsigned)(((size_t)w * bits) % 8);
    if (used)
        for (uint32_t r = 0; r < h; r++)
            raw[r * line + line - 1] &= (uint8_t)(0xFF << (8 - used));
    return raw;
}

class ZentakRun : public ZentakDir {};

TEST_F(ZentakRun, OnlyEnd)
{
    RunResult r = Run("END\n");
    EXPECT_EQ(r.out, Head("ctl") + "\nEND");
    EXPECT_EQ(r.status, 0);
    // Two newlines are all a run without requests leaves in the log. Every run starts its part of
    // the log with them.
    EXPECT_EQ(Log(), "\n\n");
}

TEST_F(ZentakRun, LogAccumulatesOverRuns)
{
    Run("END");
    Run("  END  ");
    // One pair of newlines per run: the second run appends instead of starting the log afresh.
    // Blanks around END and a missing final newline make no difference.
    EXPECT_EQ(Log(), "\n\n\n\n");
}

// The requests after a word that is no keyword are not carried out: the run failed.
TEST_F(ZentakRun, UnknownWordAfterAFinishedRequestEndsWithOne)
{
    WriteGrayTiff(dir / "a.tif", 3, 2, Ramp(3, 2));
    RunResult r = Run("ID a.tif b.tif\ndilation ID a.tif c.tif END");
    EXPECT_EQ(r.out,
              Head("ctl") + IdDialogue("a.tif", "b.tif") + "\ndilation operation does not exist");
    EXPECT_EQ(r.status, 1);
    // The newline after b.tif marks a finished request. The unknown word adds nothing to the log.
    EXPECT_EQ(Log(), "\n\nID a.tif b.tif\n");
    EXPECT_TRUE(FileExists(dir / "b.tif"));
    EXPECT_FALSE(FileExists(dir / "c.tif"));
}

TEST_F(ZentakRun, KeywordsAreWholeCaseSensitiveWords)
{
    for (const char *word : {"Dilation", "DILATIONS", "id", "End"}) {
        RunResult r = Run(std::string(word) + " END");
        EXPECT_EQ(r.out, Head("ctl") + "\n" + word + " operation does not exist") << word;
        EXPECT_EQ(r.status, 1) << word;
        EXPECT_EQ(Log(), "\n\n") << word;  // no record for a word that is no request
        // Runs append to the log, so without this the second word would find "\n\n\n\n" and fail
        // the check above.
        std::remove((dir / "zentak.res").c_str());
    }
}

TEST(ZentakStart, NoArgumentEndsWith255AndPrintsNothing)
{
    TempDir dir;
    RunResult r = RunProgram(kZentak, {}, dir.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(ListDir(dir.path).empty());
}

TEST(ZentakStart, ControlFileThatDoesNotOpen)
{
    TempDir dir;
    RunResult r = RunProgram(kZentak, {"missing.ctl"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nmissing.ctl - WRONG CONTROL FILE");
    EXPECT_TRUE(ListDir(dir.path).empty());  // no log either
}

TEST(ZentakStart, DirectoryAsControlFileIsAWrongControlFile)
{
    TempDir dir;
    // On Linux a directory can be opened for reading and only the read fails, so this case is not
    // covered by the test of a missing file.
    mkdir((dir / "ctl.d").c_str(), 0755);
    RunResult r = RunProgram(kZentak, {"ctl.d"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nctl.d - WRONG CONTROL FILE");
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"ctl.d"});  // no log
}

TEST(ZentakStart, LogThatCannotBeOpened)
{
    TempDir dir;
    // A directory in the log's place makes opening it for writing fail whoever runs the test,
    // which permission bits would not do for root.
    mkdir((dir / "zentak.res").c_str(), 0755);
    WriteFile(dir / "ctl", "END");
    RunResult r = RunProgram(kZentak, {"ctl"}, dir.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "\nctl\nThe information file cannot be opened. ");
}

TEST(ZentakStart, HelpAndVersion)
{
    TempDir dir;
    for (const char *opt : {"-h", "--help"}) {
        RunResult r = RunProgram(kZentak, {opt}, dir.path);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Usage: zentak CONTROL-FILE"), std::string::npos);
        EXPECT_NE(r.out.find("See zentak(1) (man zentak)"), std::string::npos);
    }
    RunResult v = RunProgram(kZentak, {"--version"}, dir.path);
    EXPECT_EQ(v.status, 0);
    // Searching backwards from position 0 can match only there, so this checks that the output
    // starts with the program's name.
    EXPECT_EQ(v.out.rfind("zentak ", 0), 0u);
    EXPECT_TRUE(ListDir(dir.path).empty());  // neither option touches the log
}

TEST_F(ZentakRun, IdCopiesAnEightBitPictureExactly)
{
    std::vector<uint8_t> px = Ramp(7, 5);
    WriteGrayTiff(dir / "in.tif", 7, 5, px, 2);
    RunResult r = Run("ID in.tif out.tif END");
    EXPECT_EQ(r.out, Head("ctl") + IdDialogue("in.tif", "out.tif") + "\nEND");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Log(), "\n\nID in.tif out.tif\n");
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> got;
    ASSERT_TRUE(ReadGrayTiff(dir / "out.tif", &w, &h, &got));
    EXPECT_EQ(w, 7u);
    EXPECT_EQ(h, 5u);
    EXPECT_EQ(got, px);
}

TEST_F(ZentakRun, IdKeepsTheTypeOfBinaryTwoBitFourBitAndColourPictures)
{
    struct Case {
        uint16_t bits, spp, photometric;
        uint32_t w;
    };
    // The widths leave the last byte of a packed row partly used: 13, 9, 14 and 20 bits use 5, 1,
    // 6 and 4 bits of it. The colour row fills its 15 bytes exactly.
    const Case cases[] = {{1, 1, PHOTOMETRIC_MINISBLACK, 13},
                          {1, 1, PHOTOMETRIC_MINISWHITE, 9},
                          {2, 1, PHOTOMETRIC_MINISBLACK, 7},
                          {4, 1, PHOTOMETRIC_MINISBLACK, 5},
                          {8, 3, PHOTOMETRIC_RGB, 5}};
    for (const Case &k : cases) {
        const uint32_t h = 3;
        size_t line = ((size_t)k.w * k.bits * k.spp + 7) / 8;
        std::vector<uint8_t> raw(line * h);
        for (size_t i = 0; i < raw.size(); i++)
            raw[i] = (uint8_t)(i * 73 + 5);
        // Padding bits carry no pixel and may change in a copy, so they are cleared here and again
        // in the result. The width is passed in samples, three per colour pixel.
        raw = ClearPadding(raw, k.w * k.spp, h, k.bits);
        WriteRaw(dir / "in.tif", k.w, h, k.bits, k.spp, k.photometric, raw);
        RunResult r = Run("ID in.tif out.tif END");
        // Must stop the test: out.tif from the previous case is still there and would be read in
        // place of the missing result.
        ASSERT_EQ(r.status, 0) << r.out;
        uint32_t w = 0, hh = 0;
        uint16_t bits = 0, spp = 0;
        std::vector<uint8_t> got;
        ASSERT_TRUE(ReadRaw(dir / "out.tif", &w, &hh, &bits, &spp, &got));
        EXPECT_EQ(w, k.w);
        EXPECT_EQ(bits, k.bits);
        EXPECT_EQ(spp, k.spp);
        EXPECT_EQ(ClearPadding(got, k.w * k.spp, h, k.bits), raw) << "bits " << k.bits;
    }
}

TEST_F(ZentakRun, ReadErrorNamesTheFileAndLogsTheRecordSoFar)
{
    WriteFile(dir / "notatiff.tif", "hello, world");
    RunResult r = Run("ID notatiff.tif out.tif END");
    // The output name is never asked for, because the input is read as soon as its name is known.
    EXPECT_EQ(r.out, Head("ctl") + "\n\nID\nType in the name of the input image: notatiff.tif"
                                   "\nError reading the input notatiff.tif file");
    EXPECT_EQ(r.status, 1);
    // Words reach the log as they are taken, and the closing newline comes only with success. The
    // record thus stops at the name that failed.
    EXPECT_EQ(Log(), "\n\nID notatiff.tif");
    EXPECT_FALSE(FileExists(dir / "out.tif"));
}

TEST_F(ZentakRun, FailedWriteIsReported)
{
    WriteGrayTiff(dir / "a.tif", 3, 2, Ramp(3, 2));
    // The directory nodir does not exist, so the output cannot be created. The second request is
    // valid and would leave c.tif if the run went on.
    RunResult r = Run("ID a.tif nodir/b.tif ID a.tif c.tif END");
    EXPECT_EQ(r.out, Head("ctl") + IdDialogue("a.tif", "nodir/b.tif") +
                         "\nError writing the output nodir/b.tif file");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Log(), "\n\nID a.tif nodir/b.tif");
    EXPECT_FALSE(FileExists(dir / "c.tif"));
}

TEST_F(ZentakRun, ControlFileEndingWhereAKeywordIsDueEndsAsEnd)
{
    WriteGrayTiff(dir / "a.tif", 3, 2, Ramp(3, 2));
    RunResult r = Run("ID a.tif b.tif\n\n");
    // No END line is printed, since no such word was read, yet the status is 0.
    EXPECT_EQ(r.out, Head("ctl") + IdDialogue("a.tif", "b.tif"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Log(), "\n\nID a.tif b.tif\n");
}

TEST_F(ZentakRun, ControlFileEndingWhereANameIsDue)
{
    WriteGrayTiff(dir / "a.tif", 3, 2, Ramp(3, 2));
    RunResult r = Run("ID a.tif");
    // Here the request is incomplete, so the run fails, unlike an end of file between requests.
    // The prompt for the missing name still appears before the error.
    EXPECT_EQ(r.out, Head("ctl") + "\n\nID\nType in the name of the input image: a.tif"
                                   "\nType in the name of the output image: "
                                   "\nThe control file ctl ends where a file name is due");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Log(), "\n\nID a.tif");
}

TEST_F(ZentakRun, OverlongNamesAndWordsAreRefused)
{
    // One character over the limit of 79; the last run of this test takes exactly 79.
    std::string longname(80, 'n');
    RunResult r = Run("ID " + longname + " out.tif END");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Head("ctl") +
                         "\n\nID\nType in the name of the input image: "
                         "\nThe word nnnnnnnnnnnnnnnnnnnn... is longer than 79 characters");
    // The limit holds for keywords as well as names, and for a word far longer than the limit.
    RunResult k = Run(std::string(200000, 'K') + " END");
    EXPECT_EQ(k.status, 1);
    EXPECT_NE(k.out.find("is longer than 79 characters"), std::string::npos);
    // 79 characters are a valid name: the file is simply missing.
    RunResult ok = Run("ID " + std::string(79, 'n') + " out.tif END");
    EXPECT_NE(ok.out.find("\nError reading the input " + std::string(79, 'n') + " file"),
              std::string::npos);
}

TEST_F(ZentakRun, NumberThatIsNotADecimalIntegerEndsTheRunBeforeTheOperator)
{
    WriteGrayTiff(dir / "a.tif", 3, 2, Ramp(3, 2));
    // No digits, trailing letters, a fraction, a lone sign, and two values outside 32 bits: the
    // last is one below -2147483648.
    for (const char *word : {"abc", "12abc", "1.5", "+", "99999999999", "-2147483649"}) {
        RunResult r = Run(std::string("THRESHOLD a.tif t.tif ") + word + " END");
        EXPECT_EQ(r.status, 1) << word;
        EXPECT_EQ(r.out, Head("ctl") +
                             "\n\nTHRESHOLDING\nType in the name of the input image: a.tif"
                             "\nType in the name of the output image: t.tif"
                             "\nType in the threshold value: "
                             "\nThe threshold value " +
                             word + " is not a decimal integer")
            << word;
        EXPECT_FALSE(FileExists(dir / "t.tif")) << word;
    }
}

TEST_F(ZentakRun, InputsMustBeEightBitGrayAndOfOneSize)
{
    WriteGrayTiff(dir / "a.tif", 3, 2, Ramp(3, 2));
    // Both pictures have 6 pixels, so comparing pixel counts would not tell them apart; columns
    // and rows must each agree.
    WriteGrayTiff(dir / "b.tif", 2, 3, Ramp(2, 3));
    // Eight one-bit pixels make one byte per row, so two bytes are the whole picture. ID copies
    // such pictures, but COMPLEMENT refuses them.
    WriteRaw(dir / "bin.tif", 8, 2, 1, 1, PHOTOMETRIC_MINISBLACK, {0x0F, 0xF0});
    RunResult r = Run("COMPLEMENT bin.tif c.tif END");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\nThe input bin.tif file is not an 8-bit gray picture"),
              std::string::npos);
    EXPECT_FALSE(FileExists(dir / "c.tif"));
    RunResult m = Run("MAXIMUM a.tif b.tif c.tif END");
    EXPECT_EQ(m.status, 1);
    // The sizes are compared before the output name is asked for, so that prompt is absent here
    // and the name is absent from the log.
    EXPECT_EQ(m.out, Head("ctl") + "\n\nMAXIMUM\nType in the name of the first input image: a.tif"
                                   "\nType in the name of the second input image: b.tif"
                                   "\nThe input b.tif file (2 x 3) differs in size from the first "
                                   "input (3 x 2)");
    // The log also holds the COMPLEMENT run. The last pair of newlines starts the latest run's
    // part, as finished records end in a single one.
    EXPECT_EQ(Log().substr(Log().rfind("\n\n")), "\n\nMAXIMUM a.tif b.tif");
    EXPECT_FALSE(FileExists(dir / "c.tif"));
}

TEST_F(ZentakRun, SecondInputThatCannotBeReadIsNamed)
{
    WriteGrayTiff(dir / "a.tif", 3, 2, Ramp(3, 2));
    RunResult r = Run("MINIMUM a.tif gone.tif c.tif END");
    EXPECT_EQ(r.status, 1);
    // Takes only the last line of the output, so the prompts before it need not be spelled out.
    EXPECT_EQ(r.out.substr(r.out.rfind('\n')), "\nError reading the input gone.tif file");
    EXPECT_EQ(Log(), "\n\nMINIMUM a.tif gone.tif");
}

TEST_F(ZentakRun, EveryFinishedRequestIsInTheLogBeforeAFailure)
{
    WriteGrayTiff(dir / "a.tif", 3, 2, Ramp(3, 2));
    // The second request reads what the first one wrote, so b.tif must be complete before the next
    // request starts.
    RunResult r = Run("ID a.tif b.tif ID b.tif c.tif ID missing.tif d.tif END");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Log(), "\n\nID a.tif b.tif\nID b.tif c.tif\nID missing.tif");
    EXPECT_TRUE(FileExists(dir / "c.tif"));
}

}  // namespace
