// Limits, end to end: zentak and fennick on inputs without end (a control file
// of /dev/zero, a FIFO as a picture), on a full disk (RLIMIT_FSIZE on the log),
// on a console that cannot be written (/dev/full, a closed pipe), on too little
// memory for a picture, and on structuring functions that cannot be read, have
// endless lines or are too wide.  Every run is limited in time: a program that
// blocks or reads for ever fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testutil.h"

namespace {

// How a limited run is started.
struct Limits {
    long long fsize = -1;      // RLIMIT_FSIZE in bytes (SIGXFSZ ignored), or none
    long long as = -1;         // RLIMIT_AS in bytes, or none
    std::string stdout_to;     // a file for standard output instead of the capture
    bool closed_pipe = false;  // standard output a pipe whose reader is gone (SIGPIPE ignored)
    int seconds = 20;          // the run is killed after this time
};

struct Limited {
    int status = -1;  // exit status; -1 when killed (timed out) or ended by a signal
    bool timed_out = false;
    std::string out, err;
};

// Runs exe with the arguments in cwd under the limits; stdout and stderr go
// to files of the test (or where the limits say), read back at the end.
Limited RunLimited(const std::string &exe, const std::vector<std::string> &args,
                   const std::string &cwd, const Limits &lim)
{
    TempDir io;
    std::string outname = io / "out", errname = io / "err";
    int pipefd[2] = {-1, -1};
    if (lim.closed_pipe) {
        if (pipe(pipefd) != 0)
            throw std::runtime_error("pipe failed");
        close(pipefd[0]);  // no reader from the start: every write of the run fails
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        int out = -1;
        if (lim.closed_pipe) {
            out = pipefd[1];
            signal(SIGPIPE, SIG_IGN);
        } else {
            out = open((lim.stdout_to.empty() ? outname : lim.stdout_to).c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        int err = open(errname.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0)
            _exit(127);
        dup2(out, 1);
        dup2(err, 2);
        if (lim.fsize >= 0) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit r = {(rlim_t)lim.fsize, (rlim_t)lim.fsize};
            setrlimit(RLIMIT_FSIZE, &r);
        }
        if (lim.as >= 0) {
            struct rlimit r = {(rlim_t)lim.as, (rlim_t)lim.as};
            setrlimit(RLIMIT_AS, &r);
        }
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(exe.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (lim.closed_pipe)
        close(pipefd[1]);
    Limited r;
    int wstatus = 0;
    for (int tick = 0;; tick++) {
        pid_t w = waitpid(pid, &wstatus, WNOHANG);
        if (w == pid)
            break;
        if (tick >= lim.seconds * 100) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            r.timed_out = true;
            break;
        }
        usleep(10000);
    }
    if (!r.timed_out && WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    if (FileExists(outname))
        r.out = ReadFile(outname);
    r.err = ReadFile(errname);
    return r;
}

// A little-endian TIFF file that declares an 8-bit gray image of the given
// size in one uncompressed strip, of which it holds a single byte.
std::string DeclaredOnly(uint32_t cols, uint32_t rows)
{
    std::string f("II\x2a\0", 4);
    auto u16 = [&](uint32_t v) {
        f += (char)(v & 0xFF);
        f += (char)(v >> 8 & 0xFF);
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    u32(8);
    const uint32_t tags[][3] = {{256, 4, cols}, {257, 4, rows}, {258, 3, 8},
                                {259, 3, 1},    {262, 3, 1},    {273, 4, 0},
                                {277, 3, 1},    {278, 4, rows}, {279, 4, 1}};
    const uint32_t n = sizeof tags / sizeof tags[0];
    uint32_t data = 8 + 2 + n * 12 + 4;
    u16(n);
    for (const auto &t : tags) {
        u16(t[0]);
        u16(t[1]);
        u32(1);
        uint32_t v = t[0] == 273 ? data : t[2];
        if (t[1] == 3) {
            u16(v);
            u16(0);
        } else {
            u32(v);
        }
    }
    u32(0);
    f += '\x7f';
    return f;
}

bool EndsWith(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class Limit : public ::testing::Test {
protected:
    TempDir dir;
    Limited Zentak(const std::string &control, const Limits &lim = Limits())
    {
        WriteFile(dir / "ctl", control);
        return RunLimited(ZENTAK_EXE, {"ctl"}, dir.path, lim);
    }
    void Gray(const std::string &name, uint32_t cols, uint32_t rows, uint8_t value = 10)
    {
        WriteGrayTiff(dir / name, cols, rows, std::vector<uint8_t>((size_t)cols * rows, value));
    }
};

// ---- Control files and words without end ----------------------------------------------

TEST_F(Limit, ControlFileWithoutEndStopsAtTheFirstWordTooLong)
{
    Limited r = RunLimited(ZENTAK_EXE, {"/dev/zero"}, dir.path, Limits());
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\n/dev/zero\nThe word " + std::string() + "... is longer than 79 characters");
    EXPECT_EQ(ReadFile(dir / "zentak.res"), "\n\n");
}

TEST_F(Limit, FennickControlFileWithoutEnd)
{
    Limited r = RunLimited(FENNICK_EXE, {"/dev/zero"}, dir.path, Limits());
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\n/dev/zero\nType in the name of the first input image: "
                     "\nThe name ... is longer than 79 characters");
}

// ---- Pictures that are not regular files, and pictures without memory ------------------

TEST_F(Limit, FifoAsAPictureIsRefusedAtOnce)
{
    ASSERT_EQ(mkfifo((dir / "p.tif").c_str(), 0644), 0);
    Limits quick;
    quick.seconds = 10;
    Limited z = Zentak("COMPLEMENT p.tif o.tif END", quick);
    ASSERT_FALSE(z.timed_out) << "zentak blocked on the FIFO";
    EXPECT_EQ(z.status, 1);
    EXPECT_TRUE(EndsWith(z.out, "p.tif\nError reading the input p.tif file")) << z.out;

    WriteFile(dir / "job", "p.tif p.tif o.tif");
    Limited f = RunLimited(FENNICK_EXE, {"job"}, dir.path, quick);
    ASSERT_FALSE(f.timed_out) << "fennick blocked on the FIFO";
    EXPECT_EQ(f.status, 1);
    EXPECT_TRUE(EndsWith(f.out, "p.tif\nError reading the input p.tif file")) << f.out;
    EXPECT_FALSE(FileExists(dir / "o.tif"));
}

#if defined(__SANITIZE_ADDRESS__)
#define ZOV_LIMITS_ADDRESS_SPACE 0  // the sanitizer reserves far more address space
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOV_LIMITS_ADDRESS_SPACE 0
#endif
#endif
#ifndef ZOV_LIMITS_ADDRESS_SPACE
#define ZOV_LIMITS_ADDRESS_SPACE 1
#endif

TEST_F(Limit, PictureWithoutMemoryIsSaidWithItsSize)
{
    if (!ZOV_LIMITS_ADDRESS_SPACE)
        GTEST_SKIP() << "an address-space limit does not work under the address sanitizer";
    // 20000 x 20000 pixels need 400 MB; the run may have 256 MB in all.
    WriteFile(dir / "big.tif", DeclaredOnly(20000, 20000));
    Limits lim;
    lim.as = 256LL << 20;
    Limited z = Zentak("COMPLEMENT big.tif o.tif END", lim);
    EXPECT_EQ(z.status, 1);
    EXPECT_TRUE(
        EndsWith(z.out, "big.tif\nNo memory for the input big.tif picture of 20000 x 20000 pixels"))
        << z.out;

    WriteFile(dir / "job", "big.tif big.tif o.tif");
    Limited f = RunLimited(FENNICK_EXE, {"job"}, dir.path, lim);
    EXPECT_EQ(f.status, 1);
    EXPECT_TRUE(
        EndsWith(f.out, "big.tif\nNo memory for the input big.tif picture of 20000 x 20000 pixels"))
        << f.out;
    EXPECT_FALSE(FileExists(dir / "o.tif"));

    WriteFile(dir / "field", "0.5\n0.1\n0.2\nbig.tif\no.tif\n1\n2\n3\nFINISH\n");
    Limited d = RunLimited(DUALAN_EXE, {"field"}, dir.path, lim);
    EXPECT_EQ(d.status, 2);
    EXPECT_NE(d.out.find("\nNo memory for the input big.tif picture of 20000 x 20000 pixels"),
              std::string::npos)
        << d.out;
    EXPECT_FALSE(FileExists(dir / "o.tif"));
}

// ---- Structuring functions -----------------------------------------------------------

TEST_F(Limit, StructuringFunctionThatCannotBeReadIsOneThatDoesNotExist)
{
    Gray("a.tif", 4, 3);
    ASSERT_EQ(mkdir((dir / "se").c_str(), 0755), 0);
    Limited r = Zentak("DILATION a.tif o.tif se END");
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(
        EndsWith(r.out, "structuring function: se\n The structuring function does not exist "))
        << r.out;
    EXPECT_EQ(
        ReadFile(dir / "zentak.res"),
        "\n\nDILATION a.tif o.tif\nSTRUCTURING FUNCTION: se Does not exist. End of sequence \n");
    EXPECT_FALSE(FileExists(dir / "o.tif"));
}

TEST_F(Limit, StructuringFunctionLinesAreBounded)
{
    Gray("a.tif", 4, 3);
    // Lines of 4096 characters are read; one more is refused with its number.
    struct Row {
        size_t pad;
        int status;
    } rows[] = {{4096 - 5, 0}, {4096 - 4, 1}};
    for (const Row &row : rows) {
        WriteFile(dir / "se", "0 0 0\n" + std::string(row.pad, ' ') + "1 0 5\n");
        Limited r = Zentak("DILATION a.tif o.tif se END");
        EXPECT_EQ(r.status, row.status) << row.pad;
        if (row.status) {
            EXPECT_TRUE(
                EndsWith(r.out,
                         "\nThe structuring function se: line 2 is longer than 4096 characters"))
                << r.out;
        }
    }
    // A line without end (a file of zero bytes) ends quickly.
    Limited z = Zentak("DILATION a.tif o.tif /dev/zero END");
    ASSERT_FALSE(z.timed_out);
    EXPECT_EQ(z.status, 1);
    EXPECT_TRUE(
        EndsWith(z.out,
                 "\nThe structuring function /dev/zero: line 1 is longer than 4096 characters"))
        << z.out;
}

TEST_F(Limit, StructuringPictureWiderThan255ColumnsLeavesNoTextFile)
{
    Gray("a.tif", 4, 3);
    // Two points 255 columns apart (span 256) in a picture 300 wide: refused.
    std::vector<uint8_t> px(300 * 2, 0);
    px[10] = 1;
    px[300 + 265] = 1;
    WriteGrayTiff(dir / "wide.tif", 300, 2, px);
    for (int run = 0; run < 2; run++) {  // the second run meets the same refusal, not a bad .s file
        Limited r = Zentak("DILATION a.tif o.tif wide.tif END");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(EndsWith(r.out,
                             "\nThe structuring function picture wide.tif is too wide: its points "
                             "span 256 columns, at most 255 are allowed"))
            << r.out;
        EXPECT_FALSE(FileExists(dir / "wide.s"));
        EXPECT_FALSE(FileExists(dir / "o.tif"));
    }
    // Span 255 (x offsets 0 .. 254): converted and used.
    px[300 + 265] = 0;
    px[300 + 264] = 1;
    WriteGrayTiff(dir / "fits.tif", 300, 2, px);
    Limited r = Zentak("DILATION a.tif o.tif fits.tif END");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(dir / "fits.s"), "254 0 1\n0 1 1\n");
}

// ---- A full disk and a console that cannot be written -------------------------------------

TEST_F(Limit, LogWriteOnAFullDiskIsTakenBackAndReported)
{
    Gray("a.tif", 4, 3);
    std::string old(1000, 'x');
    // Room for the run's "\n\n" and a few bytes of the request's record only.
    struct Row {
        size_t room;
        const char *console_tail;
    } rows[] = {
        {2 + 5, "\nSaving the output image\nError writing the log file zentak.res"},
        {1, "\nctl\nError writing the log file zentak.res"},
    };
    for (const Row &row : rows) {
        WriteFile(dir / "zentak.res", old);
        Limits lim;
        lim.fsize = (long long)(old.size() + row.room);
        Limited r = Zentak("COMPLEMENT a.tif o.tif END", lim);
        EXPECT_EQ(r.status, 1) << row.room;
        EXPECT_TRUE(EndsWith(r.out, row.console_tail)) << r.out;
        std::string log = ReadFile(dir / "zentak.res");
        // The run's start stays when it fitted; the cut record is taken back.
        EXPECT_EQ(log, row.room > 2 ? old + "\n\n" : old);
    }
}

TEST_F(Limit, DefectListBeyondTheFileSizeLimitIsAFailedWrite)
{
    // Every inner pixel of 40 x 30 is a defect: a list of about 60 KB, where
    // the run may write files of 20000 bytes.
    Gray("d.tif", 40, 30, 0);
    Gray("m.tif", 40, 30, 9);
    WriteFile(dir / "l", "older list");
    Limits lim;
    lim.fsize = 20000;
    Limited r = Zentak("SEGMENTATION d.tif m.tif l END", lim);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(EndsWith(r.out, "output image: l\nError writing the output l file")) << r.out;
    EXPECT_EQ(ReadFile(dir / "l"), "older list");
    EXPECT_EQ(ListDir(dir.path),
              (std::vector<std::string>{"ctl", "d.tif", "l", "m.tif", "zentak.res"}));
}

TEST_F(Limit, ConsoleThatCannotBeWrittenEndsNonzero)
{
    Gray("a.tif", 4, 3);
    WriteFile(dir / "ctl", "COMPLEMENT a.tif o.tif END");
    WriteFile(dir / "job", "a.tif a.tif f.tif");
    struct Row {
        const char *exe, *arg, *prog;
    } progs[] = {{ZENTAK_EXE, "ctl", "zentak"},
                 {FENNICK_EXE, "job", "fennick"},
                 {ZENTAK_EXE, "--help", "zentak"}};
    for (const Row &p : progs) {
        Limits full;
        full.stdout_to = "/dev/full";
        Limited r = RunLimited(p.exe, {p.arg}, dir.path, full);
        EXPECT_EQ(r.status, 1) << p.prog << " " << p.arg;
        EXPECT_EQ(r.err, std::string(p.prog) + ": error writing standard output\n");
        Limits pipe;
        pipe.closed_pipe = true;
        Limited q = RunLimited(p.exe, {p.arg}, dir.path, pipe);
        EXPECT_EQ(q.status, 1) << p.prog << " " << p.arg;
        EXPECT_EQ(q.err, std::string(p.prog) + ": error writing standard output\n");
    }
    // The work itself was done: the console is all that failed.
    EXPECT_TRUE(FileExists(dir / "o.tif"));
    EXPECT_TRUE(FileExists(dir / "f.tif"));
}

}  // namespace
