// RunZentak, the interpreter as a library entry: two runs of one control file
// in one process give the program's status and console bytes each time, the
// log twice the program's record, the same outputs, and leave no file open.
// Each case runs in a forked child whose standard output goes to a file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testutil.h"
#include "zentak.h"

namespace {

struct Case {
    const char *label;
    std::string control;
    int status;
};

// Descriptors open in this process.
int OpenDescriptors()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n - 1;  // the directory's own descriptor
}

void MakeInputs(const TempDir &dir)
{
    std::vector<uint8_t> px(9 * 7);
    for (size_t i = 0; i < px.size(); i++)
        px[i] = (uint8_t)(i * 37 % 251);
    WriteGrayTiff(dir / "a.tif", 9, 7, px);
    WriteFile(dir / "se", "0 0 0\n1 0 3\n0 1 5\n");
}

// The transcripts, statuses and logs of two RunZentak calls in one child.
struct Twice {
    int status[2] = {-1, -1};
    std::string out[2];
    bool same_descriptors = false;
};

Twice RunTwiceInOneProcess(const TempDir &dir)
{
    TempDir io;
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path.c_str()) != 0)
            _exit(127);
        int before = OpenDescriptors();
        bool same = true;
        for (int k = 0; k < 2; k++) {
            std::string name = io / ("out" + std::to_string(k));
            fflush(stdout);
            int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int saved = dup(1);
            dup2(fd, 1);
            close(fd);
            char prog[] = "zentak", ctl[] = "ctl";
            char *argv[] = {prog, ctl, nullptr};
            int st = RunZentak(2, argv);
            fflush(stdout);
            dup2(saved, 1);
            close(saved);
            WriteFile(io / ("status" + std::to_string(k)), std::to_string(st));
            same = same && OpenDescriptors() == before;
        }
        WriteFile(io / "fds", same ? "same" : "more");
        _exit(0);
    }
    int wst = 0;
    waitpid(pid, &wst, 0);
    Twice t;
    for (int k = 0; k < 2; k++) {
        if (FileExists(io / ("status" + std::to_string(k))))
            t.status[k] = std::stoi(ReadFile(io / ("status" + std::to_string(k))));
        if (FileExists(io / ("out" + std::to_string(k))))
            t.out[k] = ReadFile(io / ("out" + std::to_string(k)));
    }
    t.same_descriptors = FileExists(io / "fds") && ReadFile(io / "fds") == "same";
    return t;
}

class RunZentakTwice : public ::testing::TestWithParam<Case> {};

TEST_P(RunZentakTwice, GoesAsTheProgramEachTime)
{
    const Case &c = GetParam();
    // The program once, in a directory of its own.
    TempDir alone;
    MakeInputs(alone);
    WriteFile(alone / "ctl", c.control);
    RunResult prog = RunProgram(ZENTAK_EXE, {"ctl"}, alone.path);
    ASSERT_EQ(prog.status, c.status) << prog.out;

    TempDir dir;
    MakeInputs(dir);
    WriteFile(dir / "ctl", c.control);
    Twice t = RunTwiceInOneProcess(dir);
    for (int k = 0; k < 2; k++) {
        EXPECT_EQ(t.status[k], c.status) << "run " << k;
        EXPECT_EQ(t.out[k], prog.out) << "run " << k;
    }
    EXPECT_TRUE(t.same_descriptors) << "a run left a file open";
    const std::string log = ReadFile(alone / "zentak.res");
    EXPECT_EQ(ReadFile(dir / "zentak.res"), log + log);
    // The same outputs (the value file got one line per run).
    for (const std::string &name : ListDir(alone.path)) {
        if (name == "zentak.res" || name == "v")
            continue;
        EXPECT_EQ(ReadFile(dir / name), ReadFile(alone / name)) << name;
    }
    if (FileExists(alone / "v")) {
        EXPECT_EQ(ReadFile(dir / "v"), ReadFile(alone / "v") + ReadFile(alone / "v"));
    }
    EXPECT_EQ(ListDir(dir.path), ListDir(alone.path));
}

const Case kCases[] = {
    {"every_kind_of_request",
     "DILATION a.tif d.tif se OPENING a.tif o.tif se CLOSING a.tif c.tif se MAXIMUM a.tif d.tif "
     "m.tif "
     "THRESHOLD a.tif t.tif 100 SEGMENTATION t.tif a.tif l EVALUATION l l v SAMPLING a.tif s.tif "
     "BLOCKING s.tif b.tif RECGRAY a.tif o.tif r.tif ID a.tif i.tif END",
     0},
    {"a_picture_that_cannot_be_read", "COMPLEMENT a.tif k.tif COMPLEMENT none.tif x.tif END", 1},
    {"a_structuring_function_that_does_not_exist", "EROSION a.tif e.tif nosuch END", 255},
    {"a_failed_subtraction",
     "THRESHOLD a.tif t.tif 100 MFSUBTRACTION a.tif t.tif z.tif 2 ID a.tif q.tif END", 1},
    {"a_word_too_long", "ID a.tif " + std::string(100, 'w') + " END", 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, RunZentakTwice, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             return std::string(i.param.label);
                         });

// The threads are the caller's: RunZentak never refuses ZOV_THREADS itself
// (with no info, or with a count, a value that does not parse in the
// environment changes nothing), and a refusal the caller hands in ends the
// run with status 255 and its message before anything is read or made.
TEST(RunZentakThreads, TheCallerDecides)
{
    TempDir dir, io;
    MakeInputs(dir);
    WriteFile(dir / "ctl", "DILATION a.tif d.tif se ID a.tif i.tif END");
    static const char refusal[] = "\nZOV_THREADS must be a whole number from 1 to 1024, not \"x\"";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path.c_str()) != 0)
            _exit(127);
        setenv("ZOV_THREADS", "x", 1);
        ZentakRunInfo given, refused;
        given.threads = 3;
        refused.refused = refusal;
        const ZentakRunInfo *infos[] = {nullptr, &given, &refused};
        for (int k = 0; k < 3; k++) {
            std::string name = io / ("out" + std::to_string(k));
            fflush(stdout);
            int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int saved = dup(1);
            dup2(fd, 1);
            close(fd);
            char prog[] = "zentak", ctl[] = "ctl";
            char *argv[] = {prog, ctl, nullptr};
            int st = RunZentak(2, argv, infos[k]);
            fflush(stdout);
            dup2(saved, 1);
            close(saved);
            WriteFile(io / ("status" + std::to_string(k)), std::to_string(st));
            WriteFile(io / ("log" + std::to_string(k)), ReadFile("zentak.res"));
            WriteFile(io / ("i" + std::to_string(k)), FileExists("i.tif") ? ReadFile("i.tif") : "");
            remove("zentak.res");
            remove("d.tif");
            remove("i.tif");
        }
        _exit(0);
    }
    int wst = 0;
    waitpid(pid, &wst, 0);
    ASSERT_TRUE(WIFEXITED(wst) && WEXITSTATUS(wst) == 0);
    EXPECT_EQ(ReadFile(io / "status0"), "0");
    EXPECT_EQ(ReadFile(io / "status1"), "0");
    EXPECT_EQ(ReadFile(io / "out1"), ReadFile(io / "out0"));
    EXPECT_EQ(ReadFile(io / "log1"), ReadFile(io / "log0"));
    EXPECT_EQ(ReadFile(io / "i1"), ReadFile(io / "i0"));
    EXPECT_FALSE(ReadFile(io / "i0").empty());
    EXPECT_EQ(ReadFile(io / "status2"), "255");
    EXPECT_EQ(ReadFile(io / "out2"), refusal);
    EXPECT_EQ(ReadFile(io / "log2"), "");
    EXPECT_EQ(ReadFile(io / "i2"), "");
}

}  // namespace
