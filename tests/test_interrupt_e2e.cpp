// Interrupted runs: zentak is killed (SIGKILL) at random moments while it
// writes a large output picture over an older one; the output name must then
// hold the old complete picture or the new complete one (read with libtiff,
// every pixel compared), and the temporary file a killed run leaves is reused
// by the next write of the same target.  Every signal that ends a process by
// default and may come from outside (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
// SIGALRM, SIGXCPU, the real-time signals, ...) during a write removes the
// temporary file and ends the run by that signal; a signal ignored from the
// start (nohup) stays ignored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testutil.h"

namespace {

const std::string kZentak = ZENTAK_EXE;

// Starts exe in cwd with its console going nowhere, dumping no core (and the
// signal `ignored` ignored, when not 0, as nohup does; `defaulted` at its
// default action whatever this process does with it).
pid_t Spawn(const std::string &exe, const std::vector<std::string> &args, const std::string &cwd,
            int ignored = 0, int defaulted = 0)
{
    return SpawnProgram(exe, args, cwd, [ignored, defaulted] {
        struct rlimit nocore = {0, 0};
        setrlimit(RLIMIT_CORE, &nocore);
        if (defaulted)
            signal(defaulted, SIG_DFL);
        if (ignored)
            signal(ignored, SIG_IGN);
    });
}

// Whether process pid has a temporary file of the target "out" open
// ("<dir>/out.tmp.<k>"), as its descriptors in /proc show.
bool WritingTemp(pid_t pid)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string &n : ListDir(fds)) {
        char to[4096];
        ssize_t len = readlink((fds + "/" + n).c_str(), to, sizeof to - 1);
        if (len <= 0)
            continue;
        std::string link(to, (size_t)len);
        size_t slash = link.rfind('/');
        if (link.compare(slash + 1, 8, "out.tmp.") == 0 &&
            link.find(" (deleted)") == std::string::npos)
            return true;
    }
    return false;
}

// The names in dir that start with prefix.
std::vector<std::string> Starting(const std::string &dir, const std::string &prefix)
{
    std::vector<std::string> out;
    for (const std::string &n : ListDir(dir))
        if (n.compare(0, prefix.size(), prefix) == 0)
            out.push_back(n);
    return out;
}

double Seconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

class Interrupt : public ::testing::Test {
protected:
    TempDir dir;
    uint32_t w = 2500, h = 1900;
    std::vector<uint8_t> A, B;  // the two complete pictures: B = 255 - A

    void SetUp() override
    {
        std::mt19937 rng(7);
        A.resize((size_t)w * h);
        for (uint8_t &p : A)
            p = (uint8_t)(rng() >> 24);
        B = A;
        for (uint8_t &p : B)
            p = (uint8_t)(255 - p);
        WriteGrayTiff(dir / "A.tif", w, h, A, 64);
        WriteFile(dir / "toB", "COMPLEMENT A.tif out END");
        WriteFile(dir / "toA", "ID A.tif out END");
    }

    // 'A' or 'B' for the picture under the output name, else '?'.
    char Current()
    {
        uint32_t cw = 0, ch = 0;
        std::vector<uint8_t> px;
        if (!ReadGrayTiff(dir / "out", &cw, &ch, &px) || cw != w || ch != h)
            return '?';
        return px == A ? 'A' : px == B ? 'B' : '?';
    }

    // Runs zentak on a control file to the end; its wall time.
    double RunWhole(const std::string &control)
    {
        double t0 = Seconds();
        RunResult r = RunProgram(kZentak, {control}, dir.path);
        EXPECT_EQ(r.status, 0) << r.out;
        return Seconds() - t0;
    }
};

TEST_F(Interrupt, KilledWritesLeaveTheOldPictureOrTheNewOneAndNoGrowingTemporaries)
{
    // Whole runs first: the output is then B, and the time of a run is known.
    RunWhole("toB");
    ASSERT_EQ(Current(), 'B');
    double whole = RunWhole("toA");
    ASSERT_EQ(Current(), 'A');
    std::vector<std::string> others = ListDir(dir.path);

    std::mt19937 rng(12345);
    int midwrite = 0, kept = 0, replaced = 0;
    for (int iter = 0; iter < 200 && (iter < 24 || midwrite < 3); iter++) {
        char before = Current();
        ASSERT_NE(before, '?');
        char after = before == 'A' ? 'B' : 'A';
        pid_t pid = Spawn(kZentak, {after == 'B' ? "toB" : "toA"}, dir.path);
        double delay;
        bool reaped = false;
        if (iter % 2 == 0) {
            // A random moment of the whole run.
            delay = std::uniform_real_distribution<double>(0, whole)(rng);
        } else {
            // A random moment after the temporary file has appeared.
            while (!WritingTemp(pid) && !reaped) {
                if (waitpid(pid, nullptr, WNOHANG) == pid)
                    reaped = true;
                else
                    usleep(200);
            }
            delay = std::uniform_real_distribution<double>(0, whole / 2)(rng);
        }
        if (!reaped) {
            usleep((useconds_t)(delay * 1e6));
            bool writing = WritingTemp(pid);
            kill(pid, SIGKILL);  // not reaped yet: the pid is still this child's
            waitpid(pid, nullptr, 0);
            midwrite += writing;
        }

        char now = Current();
        ASSERT_TRUE(now == before || now == after) << "torn output after kill " << iter;
        (now == before ? kept : replaced)++;
        // At most one temporary file is left, a killed run's, in the first
        // slot: each run takes over the leftover there.
        std::vector<std::string> temps = Starting(dir.path, "out.tmp.");
        ASSERT_LE(temps.size(), 1u) << temps[0] << " " << temps[1];
        if (!temps.empty()) {
            EXPECT_EQ(temps[0], "out.tmp.0");
        }
        // Nothing else appears.
        for (const std::string &n : ListDir(dir.path))
            EXPECT_TRUE(std::find(others.begin(), others.end(), n) != others.end() ||
                        n.compare(0, 8, "out.tmp.") == 0)
                << n;
    }
    RecordProperty("kills_during_writes", midwrite);
    RecordProperty("old_kept", kept);
    RecordProperty("new_complete", replaced);
    EXPECT_GE(midwrite, 1) << "no kill landed during a write";
    EXPECT_GT(kept + replaced, 0);

    // A whole run afterwards replaces the picture and leaves no temporary file.
    char before = Current();
    RunWhole(before == 'A' ? "toB" : "toA");
    EXPECT_EQ(Current(), before == 'A' ? 'B' : 'A');
    EXPECT_TRUE(Starting(dir.path, "out.tmp.").empty());
    EXPECT_EQ(ListDir(dir.path), others);
}

// The signals that end a process by default and may come from outside it, the
// real-time ones at both ends of their range and one inside; not SIGPIPE and
// SIGXFSZ, which the programs ignore, so that a write fails.
std::vector<int> OutsideSignals()
{
    std::vector<int> s;
    for (int sig : TerminatingSignals(false))
        if (sig != SIGPIPE && sig != SIGXFSZ)
            s.push_back(sig);
    return s;
}

// Starts zentak on control in cwd so that, at the sync of its temporary file,
// it sends itself sig (through the preloaded library), with sig at its
// default action or, when `ignored`, ignored as nohup leaves SIGINT.
pid_t SpawnSignalledAtSync(const std::string &control, const std::string &cwd, int sig,
                           bool ignored)
{
    return SpawnProgram(kZentak, {control}, cwd, [sig, ignored] {
        struct rlimit nocore = {0, 0};
        setrlimit(RLIMIT_CORE, &nocore);
        signal(sig, ignored ? SIG_IGN : SIG_DFL);
        setenv("LD_PRELOAD", FAILSYNC_LIB, 1);
        setenv("ZOV_FAIL", "signal", 1);
        setenv("ZOV_SIGNAL", std::to_string(sig).c_str(), 1);
        const char *asan = getenv("ASAN_OPTIONS");
        std::string opts = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
        setenv("ASAN_OPTIONS", opts.c_str(), 1);
    });
}

// Every such signal during a write: the temporary file is removed and the run
// ends by that signal, the output holding the old picture.  The signal comes
// at the sync of the temporary file, sent by the program to itself through the
// preloaded library, so that it lands during the write every time.
TEST_F(Interrupt, SignalsDuringAWriteRemoveTheTemporaryFileAndEndTheRunByThem)
{
    RunWhole("toB");
    for (int sig : OutsideSignals()) {
        char before = Current();
        ASSERT_NE(before, '?');
        std::vector<std::string> names = ListDir(dir.path);
        pid_t pid = SpawnSignalledAtSync(before == 'A' ? "toB" : "toA", dir.path, sig, false);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << strsignal(sig) << ": status " << st;
        EXPECT_EQ(Current(), before) << "the output changed after " << strsignal(sig);
        EXPECT_EQ(ListDir(dir.path), names) << strsignal(sig) << " left a file";
    }
}

// Under nohup (SIGINT ignored from the start) the signal stays ignored: the
// run ends well with the new picture.
TEST_F(Interrupt, AnIgnoredSignalStaysIgnored)
{
    RunWhole("toB");
    pid_t pid = SpawnSignalledAtSync("toA", dir.path, SIGINT, true);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(Current(), 'A');
    EXPECT_TRUE(Starting(dir.path, "out.tmp.").empty());
}

}  // namespace
