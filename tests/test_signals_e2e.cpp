// The programs as a shell starts them, end to end: SIGPIPE and SIGXFSZ at their
// default actions.  A file-size limit (ulimit -f) makes the output's write
// fail as a full disk does: the message, status 1 (samplers 2), no temporary
// file, the old output kept, the transcript whole.  A standard output whose
// reader is gone (zentak c.txt | head) lets the run carry out every request;
// it then ends with status 1 (samplers 2) and the line "PROGRAM: error writing
// standard output" on stderr, unless an error ended the run, whose message is
// then the line.  Every run is limited in time.
#include <gtest/gtest.h>

#include <csignal>
#include <random>

#include "testutil.h"

namespace {

enum Prog { ZENTAK, FENNICK, TETRAN, DUALAN };

const char *Exe(Prog p)
{
    switch (p) {
    case ZENTAK: return ZENTAK_EXE;
    case FENNICK: return FENNICK_EXE;
    case TETRAN: return TETRAN_EXE;
    default: return DUALAN_EXE;
    }
}

const char *Name(Prog p)
{
    switch (p) {
    case ZENTAK: return "zentak";
    case FENNICK: return "fennick";
    case TETRAN: return "tetran";
    default: return "dualan";
    }
}

bool Sampler(Prog p)
{
    return p == TETRAN || p == DUALAN;
}

const std::string P12 = "0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n";  // tetran's parameter block
const std::string P3 = "0\n0\n0\n";                              // dualan's

// A sampler's control file that samples `in` into each of the outputs.
std::string SamplerControl(Prog p, const std::string &in, const std::vector<std::string> &outs)
{
    std::string c = p == TETRAN ? P12 : P3;
    for (const std::string &o : outs)
        c += in + "\n" + o + "\n1\n2\n3\n";
    return c + "FINISH\n";
}

// SIGPIPE and SIGXFSZ left at their default actions, a run ended after 20 s.
RunLimits AsAShellDoes()
{
    RunLimits lim;
    lim.default_signals = true;
    lim.seconds = 20;
    return lim;
}


class Shell : public ::testing::Test {
protected:
    TempDir dir;
    std::vector<uint8_t> noise;  // 120 x 100 random pixels: far beyond 1024 bytes compressed

    void SetUp() override
    {
        std::mt19937 rng(99);
        noise.resize(120 * 100);
        for (uint8_t &v : noise)
            v = (uint8_t)(rng() >> 24);
        WriteGrayTiff(dir / "big.tif", 120, 100, noise);
        WriteGrayTiff(dir / "small.tif", 3, 2, {1, 2, 3, 4, 5, 6});
    }
};

// ulimit -f: the output's write fails; the run reports it and ends with its
// error status; the old output stays and no temporary file is left.
TEST_F(Shell, AFileSizeLimitIsAFailedWrite)
{
    const struct {
        Prog prog;
        std::string control;
        std::string before;  // how the transcript goes on before the message
        int status;
    } rows[] = {
        {ZENTAK, "ID big.tif o.tif END", "output image: o.tif\nSaving the output image", 1},
        {FENNICK, "big.tif big.tif o.tif", "output image: o.tif\nSaving the output image", 1},
        {TETRAN, SamplerControl(TETRAN, "big.tif", {"o.tif"}), "\nz3= 3", 2},
        {DUALAN, SamplerControl(DUALAN, "big.tif", {"o.tif"}), "\nz3= 3", 2},
    };
    const std::string message = "\nError writing the output o.tif file";
    for (const auto &row : rows) {
        SCOPED_TRACE(Name(row.prog));
        TempDir d;
        WriteGrayTiff(d / "big.tif", 120, 100, noise);
        WriteFile(d / "o.tif", "older output");
        WriteFile(d / "c", row.control);
        RunLimits lim = AsAShellDoes();
        lim.fsize = 1024;
        RunResult r = RunLimited(Exe(row.prog), {"c"}, d.path, lim);
        EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
        EXPECT_EQ(r.status, row.status) << r.out;
        const std::string tail = row.before + message;
        ASSERT_GE(r.out.size(), tail.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
        EXPECT_EQ(r.out.rfind("\nc", 0), 0u) << r.out;  // the whole transcript, from its start
        EXPECT_EQ(r.err, std::string(Name(row.prog)) + ": " + message.substr(1) + "\n");
        EXPECT_TRUE(ReadFile(d / "o.tif") == "older output") << "the old output was replaced";
        EXPECT_TRUE(TempNames(d.path).empty()) << TempNames(d.path)[0];
    }
}

// A log beyond the limit: zentak's first append fails; the run ends with the
// message and status 1 instead of being killed.
TEST_F(Shell, ALogBeyondTheFileSizeLimitIsAFailedWrite)
{
    const std::string old(5000, 'x');
    WriteFile(dir / "zentak.res", old);
    WriteFile(dir / "c", "ID small.tif o.tif END");
    RunLimits lim = AsAShellDoes();
    lim.fsize = 4096;
    RunResult r = RunLimited(ZENTAK_EXE, {"c"}, dir.path, lim);
    EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nc\nError writing the log file zentak.res");
    EXPECT_EQ(r.err, "zentak: Error writing the log file zentak.res\n");
    EXPECT_EQ(ReadFile(dir / "zentak.res"), old);
    EXPECT_FALSE(FileExists(dir / "o.tif"));
}

// zentak c.txt | head: standard output a pipe whose reader is gone.  Every
// request is carried out, far past the transcript's first buffer, and the run
// ends with the console's failure.
TEST_F(Shell, AClosedPipeEndsTheRunAfterEveryRequest)
{
    const int n = 200;  // some 20 KB of transcript
    std::vector<std::string> outs;
    std::string zentak;
    for (int k = 0; k < n; k++) {
        outs.push_back("o" + std::to_string(k));
        zentak += "ID small.tif " + outs.back() + "\n";
    }
    zentak += "END\n";
    const std::vector<std::string> few(outs.begin(), outs.begin() + 3);
    const struct {
        Prog prog;
        std::string control;
        std::vector<std::string> outs;
    } rows[] = {
        {ZENTAK, zentak, outs},
        {FENNICK, "small.tif small.tif o0", {"o0"}},
        {TETRAN, SamplerControl(TETRAN, "small.tif", few), few},
        {DUALAN, SamplerControl(DUALAN, "small.tif", few), few},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(Name(row.prog));
        TempDir d;
        WriteGrayTiff(d / "small.tif", 3, 2, {1, 2, 3, 4, 5, 6});
        WriteFile(d / "c", row.control);
        RunLimits lim = AsAShellDoes();
        lim.no_reader = true;
        RunResult r = RunLimited(Exe(row.prog), {"c"}, d.path, lim);
        EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
        EXPECT_EQ(r.status, Sampler(row.prog) ? 2 : 1);
        EXPECT_EQ(r.err, std::string(Name(row.prog)) + ": error writing standard output\n");
        for (const std::string &o : row.outs) {
            uint32_t w = 0, h = 0;
            std::vector<uint8_t> px;
            ASSERT_TRUE(ReadGrayTiff(d / o, &w, &h, &px)) << o;
            EXPECT_EQ(w, 3u);
            EXPECT_EQ(h, 2u);
        }
        if (row.prog == ZENTAK) {
            std::string log = "\n\n";
            for (const std::string &o : outs)
                log += "ID small.tif " + o + "\n";
            EXPECT_EQ(ReadFile(d / "zentak.res"), log);
        }
        if (Sampler(row.prog)) {
            std::string log = "\n\n";
            for (const std::string &o : few)
                log += " small.tif " + o;
            EXPECT_EQ(ReadFile(d / (std::string(Name(row.prog)) + ".res")), log + " FINISH");
        }
    }
}

// Behind a closed pipe an error still ends the run where it is met, and its
// message is the line on stderr, not the console's failure.
TEST_F(Shell, BehindAClosedPipeTheErrorThatEndedTheRunIsSaid)
{
    std::string control;
    for (int k = 0; k < 100; k++)
        control += "ID small.tif o" + std::to_string(k) + "\n";
    control += "ID nosuch.tif p\nID small.tif q\nEND\n";
    WriteFile(dir / "c", control);
    RunLimits lim = AsAShellDoes();
    lim.no_reader = true;
    RunResult r = RunLimited(ZENTAK_EXE, {"c"}, dir.path, lim);
    EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zentak: Error reading the input nosuch.tif file\n");
    EXPECT_TRUE(FileExists(dir / "o99"));
    EXPECT_FALSE(FileExists(dir / "p"));
    EXPECT_FALSE(FileExists(dir / "q"));
}

}  // namespace
