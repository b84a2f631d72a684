// Interrupted runs: zentak is killed (SIGKILL) at random moments while it
// writes a large output picture over an older one; the output name must then
// hold the old complete picture or the new complete one (read with libtiff,
// every pixel compared), and the temporary file a killed run leaves is removed
// by the next write of the same target.  Also the removal of stale temporary
// files itself: only files of the toolkit's naming whose process is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

#include "safefile.h"
#include "testutil.h"

namespace {

const std::string kZentak = ZENTAK_EXE;

// Starts exe in cwd with its console going nowhere.
pid_t Spawn(const std::string &exe, const std::vector<std::string> &args, const std::string &cwd)
{
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        if (chdir(cwd.c_str()) != 0 || null < 0)
            _exit(127);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char *> argv{const_cast<char *>(exe.c_str())};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// A process id that no process has any more.
pid_t DeadPid()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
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

TEST(StaleTemps, OnlyFilesOfGoneProcessesInTheToolkitsNamingAreRemoved)
{
    TempDir dir;
    const std::string dead = std::to_string(DeadPid());
    const std::string self = std::to_string(getpid());
    pid_t sleeper = Spawn("/bin/sleep", {"30"}, dir.path);
    const std::string live = std::to_string(sleeper);
    const std::vector<std::string> kept = {
        "out",
        "out.tmp." + self + ".AbC123",     // this process
        "out.tmp." + live + ".XyZ789",     // another live process
        "out.tmp.ABCDEF",                  // the older naming without a pid
        "out.tmp." + dead + ".AbC12",      // five characters after the pid
        "out.tmp." + dead + ".AbC1234",    // seven
        "out.tmp." + dead + ".AbC1-3",     // not a letter or digit
        "out.tmp." + dead + "x.AbC123",    // no number
        "out.tmp..AbC123",                 // no pid at all
        "outx.tmp." + dead + ".AbC123",    // another target
        "xout.tmp." + dead + ".AbC123",    // another target
        "other.tmp." + dead + ".AbC123",   // another target
    };
    for (const std::string &n : kept)
        WriteFile(dir / n, "x");
    WriteFile(dir / ("out.tmp." + dead + ".AbC123"), "stale");
    WriteFile(dir / ("out.tmp." + dead + ".000000"), "stale");

    EXPECT_EQ(RemoveStaleTemps((dir / "out").c_str()), 2);
    std::vector<std::string> want = kept;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ListDir(dir.path), want);

    // A new temporary file: named with this process's id, beside the target;
    // the target's stale files are gone first.
    WriteFile(dir / ("out.tmp." + dead + ".QQQQQQ"), "stale");
    std::string tmpname;
    int fd = OpenTempBeside((dir / "out").c_str(), &tmpname);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string prefix = dir / ("out.tmp." + self + ".");
    ASSERT_EQ(tmpname.compare(0, prefix.size(), prefix), 0) << tmpname;
    EXPECT_EQ(tmpname.size(), prefix.size() + 6);
    EXPECT_FALSE(FileExists(dir / ("out.tmp." + dead + ".QQQQQQ")));
    EXPECT_TRUE(FileExists(dir / ("out.tmp." + live + ".XyZ789")));
    DropTemp(tmpname);

    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
    // Now that process is gone, its file goes with the next write.
    EXPECT_EQ(RemoveStaleTemps((dir / "out").c_str()), 1);
    EXPECT_FALSE(FileExists(dir / ("out.tmp." + live + ".XyZ789")));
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
    std::vector<pid_t> killed;
    for (int iter = 0; iter < 200 && (iter < 24 || midwrite < 3); iter++) {
        char before = Current();
        ASSERT_NE(before, '?');
        char after = before == 'A' ? 'B' : 'A';
        pid_t pid = Spawn(kZentak, {after == 'B' ? "toB" : "toA"}, dir.path);
        const std::string mine = "out.tmp." + std::to_string(pid) + ".";
        double delay;
        bool reaped = false;
        if (iter % 2 == 0) {
            // A random moment of the whole run.
            delay = std::uniform_real_distribution<double>(0, whole)(rng);
        } else {
            // A random moment after the temporary file has appeared.
            while (Starting(dir.path, mine).empty() && !reaped) {
                if (waitpid(pid, nullptr, WNOHANG) == pid)
                    reaped = true;
                else
                    usleep(200);
            }
            delay = std::uniform_real_distribution<double>(0, whole / 2)(rng);
        }
        if (!reaped) {
            usleep((useconds_t)(delay * 1e6));
            bool writing = !Starting(dir.path, mine).empty();
            kill(pid, SIGKILL);  // not reaped yet: the pid is still this child's
            waitpid(pid, nullptr, 0);
            midwrite += writing;
        }

        char now = Current();
        ASSERT_TRUE(now == before || now == after) << "torn output after kill " << iter;
        (now == before ? kept : replaced)++;
        // At most one temporary file is left, a killed run's: each run
        // removes the earlier ones before it makes its own.
        killed.push_back(pid);
        std::vector<std::string> temps = Starting(dir.path, "out.tmp.");
        ASSERT_LE(temps.size(), 1u) << temps[0] << " " << temps[1];
        if (!temps.empty()) {
            pid_t owner = (pid_t)atol(temps[0].c_str() + 8);
            EXPECT_TRUE(std::find(killed.begin(), killed.end(), owner) != killed.end())
                << temps[0];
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

}  // namespace
