// zentak end to end: EVALUATION when its score line cannot be appended (a
// file-size limit, /dev/full, a full tmpfs when the test may mount one).  The
// value file keeps its old bytes, the run ends with a message naming the file
// and status 1, and a later evaluation appends a line of its own.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "defect_list.h"
#include "testutil.h"

namespace {

const std::string kZentak = ZENTAK_EXE;

std::string EvalDialogue(const std::string &a, const std::string &b, const std::string &v)
{
    return "\n\nEVALUATION\nType in the name of the first input list: " + a +
           "\nType in the name of the second input list (patern): " + b +
           "\nType in the name of the output value file: " + v;
}

// Runs zentak on the control file ctl in cwd with files limited to `limit`
// bytes and SIGXFSZ ignored, so that a write beyond the limit fails with EFBIG.
RunResult RunWithFileSizeLimit(const std::string &cwd, long long limit)
{
    RunLimits lim;
    lim.fsize = limit;
    return RunLimited(kZentak, {"ctl"}, cwd, lim);
}

// The lists of every case: (5,7) against (5,7) (5,8) (6,8) scores 3333, the
// line "3.333000e+03\n" of 13 bytes, after the trace "at=0 atu=1 au=2".
void WriteLists(const TempDir &dir)
{
    WriteFile(dir / "a.lst", ListOf({{5, 7, 1, 0}}));
    WriteFile(dir / "b.lst", ListOf({{5, 7, 1, 0}, {5, 8, 1, 0}, {6, 8, 1, 0}}));
}

const char kLine[] = "3.333000e+03\n";
const char kTrace[] = "at=0 atu=1 au=2";

TEST(EvalE2E, ScoreLineBeyondTheFileSizeLimit)
{
    // The value file stands 0, 5 or 12 bytes below the limit: the line does not
    // fit, the write fails or stops short and is undone.  The request after
    // EVALUATION is not carried out.  (The value file is the larger, so that
    // the log stays below the limit.)
    std::string old = "old line\n";
    for (int k = 0; k < 6; k++)
        old += "1.000000e+04\n";
    for (rlim_t room : {0, 5, 12}) {
        TempDir dir;
        WriteLists(dir);
        WriteFile(dir / "v.val", old);
        WriteFile(dir / "ctl", "EVALUATION a.lst b.lst v.val\nEVALUATION a.lst a.lst w.val\nEND\n");
        RunResult r = RunWithFileSizeLimit(dir.path, old.size() + room);
        EXPECT_EQ(r.out, "\nctl" + EvalDialogue("a.lst", "b.lst", "v.val") + kTrace +
                             "\nError writing the output v.val file")
            << "room " << room;
        EXPECT_EQ(r.err, "zentak: Error writing the output v.val file\n") << "room " << room;
        EXPECT_EQ(r.status, 1) << "room " << room;
        EXPECT_EQ(ReadFile(dir / "v.val"), old) << "room " << room;
        EXPECT_EQ(ReadFile(dir / "zentak.res"), "\n\nEVALUATION a.lst b.lst v.val")
            << "room " << room;
        EXPECT_EQ(ListDir(dir.path),
                  (std::vector<std::string>{"a.lst", "b.lst", "ctl", "v.val", "zentak.res"}))
            << "room " << room;

        // Without the limit the same control file appends both lines whole.
        r = RunProgram(kZentak, {"ctl"}, dir.path);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(ReadFile(dir / "v.val"), old + kLine) << "room " << room;
        EXPECT_EQ(ReadFile(dir / "w.val"), "1.000000e+04\n");
    }
}

TEST(EvalE2E, ScoreLineThatFitsTheFileSizeLimitExactly)
{
    // The value file is the larger, so that the log's record fits the limit too.
    std::string old = "old line\n";
    for (int k = 0; k < 6; k++)
        old += "1.000000e+04\n";
    TempDir dir;
    WriteLists(dir);
    WriteFile(dir / "v.val", old);
    WriteFile(dir / "ctl", "EVALUATION a.lst b.lst v.val END");
    RunResult r = RunWithFileSizeLimit(dir.path, old.size() + sizeof kLine - 1);
    EXPECT_EQ(r.out, "\nctl" + EvalDialogue("a.lst", "b.lst", "v.val") + kTrace + "\nEND");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(dir / "v.val"), old + kLine);
}

TEST(EvalE2E, ValueFileOnAFullDevice)
{
    struct stat st;
    if (stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode))
        GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    WriteLists(dir);
    WriteFile(dir / "ctl", "EVALUATION a.lst b.lst /dev/full END");
    RunResult r = RunProgram(kZentak, {"ctl"}, dir.path);
    EXPECT_EQ(r.out, "\nctl" + EvalDialogue("a.lst", "b.lst", "/dev/full") + kTrace +
                         "\nError writing the output /dev/full file");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile(dir / "zentak.res"), "\n\nEVALUATION a.lst b.lst /dev/full");
}

// A small tmpfs mounted for one test, unmounted at the end.
struct SmallTmpfs {
    std::string path;
    bool mounted = false;
    explicit SmallTmpfs(const std::string &where) : path(where)
    {
        mkdir(path.c_str(), 0700);
        mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=256k,mode=0700") == 0;
    }
    ~SmallTmpfs()
    {
        if (mounted)
            umount2(path.c_str(), MNT_DETACH);
    }
};

// Fills the file system that holds path by writing that file until a write fails.
bool FillUp(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    std::vector<char> block(4096, 'x');
    while (write(fd, block.data(), block.size()) == (ssize_t)block.size()) {
    }
    while (write(fd, block.data(), 1) == 1) {
    }
    close(fd);
    return true;
}

TEST(EvalE2E, ValueFileOnAFullFileSystem)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    // The value file's last page full (4096 bytes: nothing of the line can be
    // written) or 5 bytes short of full (the write stops after 5 bytes).
    for (size_t oldsize : {4096, 4091}) {
        TempDir dir;
        SmallTmpfs fs(dir / "full");
        if (!fs.mounted)
            GTEST_SKIP() << "cannot mount a tmpfs here";
        WriteLists(dir);
        std::string old(oldsize - 1, '7');
        old += '\n';
        WriteFile(dir / "full/v.val", old);
        ASSERT_TRUE(FillUp(dir / "full/filler"));
        WriteFile(dir / "ctl", "EVALUATION a.lst b.lst full/v.val END");
        RunResult r = RunProgram(kZentak, {"ctl"}, dir.path);
        EXPECT_EQ(r.out, "\nctl" + EvalDialogue("a.lst", "b.lst", "full/v.val") + kTrace +
                             "\nError writing the output full/v.val file")
            << "old size " << oldsize;
        EXPECT_EQ(r.status, 1) << "old size " << oldsize;
        EXPECT_TRUE(ReadFile(dir / "full/v.val") == old) << "old size " << oldsize;

        // With room again the next score starts on a line of its own.
        unlink((dir / "full/filler").c_str());
        r = RunProgram(kZentak, {"ctl"}, dir.path);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(ReadFile(dir / "full/v.val") == old + kLine) << "old size " << oldsize;
    }
}

}  // namespace
