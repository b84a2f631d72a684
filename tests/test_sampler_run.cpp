// The samplers' main part (RunSampler, from the sampler library) run in forked
// children on control files in a fresh directory: line numbers past 2^31 and
// 2^32 in the messages (SamplerRunInfo's first line starts the count near them), runs
// whose allocations fail, which must end with a message and status 2, not an
// abort, and runs repeated in one process, which must go as the first did.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "run.h"
#include "testutil.h"

// ---- Allocations that fail on demand ------------------------------------------------

static bool fail_new = false;  // set in a child only: every operator new throws

void *operator new(std::size_t n)
{
    if (fail_new)
        throw std::bad_alloc();
    void *p = malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

// These deletes free what the operator new above took from malloc (gcc's
// check of matching calls does not see through the replacement).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void *p) noexcept
{
    free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

struct Outcome {
    int status;  // -1: the child did not exit normally
    std::string out;
    std::string log;
};

// Runs RunSampler as dualan (two levels) on the control text in a fresh
// directory that holds the picture in.tif, in a child whose line counter starts at first_line and whose
// allocations fail from the start when failing is set.
Outcome RunDualan(const std::string &control, long long first_line, bool failing)
{
    TempDir d;
    WriteFile(d / "ctl", control);
    WriteGrayTiff(d / "in.tif", 3, 2, {0, 255, 255, 255, 255, 0});
    const std::string out = d / "console";
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || chdir(d.path.c_str()) != 0)
            _exit(127);
        dup2(fd, 1);
        static const char usage[] = "usage\n";
        const SamplerProgram prog = {"dualan", 2, usage};
        char arg0[] = "dualan", arg1[] = "ctl";
        char *argv[] = {arg0, arg1, nullptr};
        SamplerRunInfo info;
        info.first_line = first_line;
        fail_new = failing;
        int status = RunSampler(&prog, 2, argv, &info);
        fflush(stdout);
        _exit(status);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, ReadFile(out), ReadFile(d / "dualan.res")};
}

struct LineCase {
    const char *what;
    long long first;  // number of the control file's first line
    std::string control;
    std::string message;  // the end of the transcript
};

TEST(SamplerRun, LineNumbersPast32Bits)
{
    const long long int_max = INT_MAX, uint_max = UINT_MAX;
    const std::string of = " of the control file ctl: ";
    const LineCase cases[] = {
        {"a parameter after line 2^31", int_max - 1, "0\n0\nabc\n",
         "\nError in line 2147483648" + of + "\"abc\" is not a number"},
        {"a seed after line 2^32", uint_max - 6, "0\n0\n0\nin.tif\nout.tif\n1\n2\nx3\n",
         "\nError in line 4294967296" + of + "\"x3\" is not a number"},
        {"a long name far beyond", 1LL << 40, "0\n\n0\n0\n" + std::string(80, 'n') + "\n",
         "\nError in line 1099511627780" + of +
             "the name nnnnnnnnnnnnnnnnnnnn... is longer than 79 characters"},
        {"a long line at the largest line number", LLONG_MAX, "0 " + std::string(65535, '#') + "\n",
         "\nError in line 9223372036854775807" + of + "the line is longer than 65536 characters"},
    };
    for (const LineCase &k : cases) {
        Outcome o = RunDualan(k.control, k.first, false);
        EXPECT_EQ(o.status, 2) << k.what;
        ASSERT_GE(o.out.size(), k.message.size()) << k.what << ": " << o.out;
        EXPECT_EQ(o.out.substr(o.out.size() - k.message.size()), k.message) << k.what;
        EXPECT_EQ(o.log.substr(0, 2), "\n\n") << k.what;
    }
}

TEST(SamplerRun, FailedAllocationsEndTheRunWithAMessage)
{
    // Words of more than 15 characters are stored outside the string object,
    // so reading them allocates.
    const std::string longvalue = "0.00000000000000000001";
    const std::string longname = "a-picture-with-a-long-name.tif";
    struct {
        const char *what;
        std::string control;
        std::string out;
        std::string log;
    } cases[] = {
        {"in the parameter block", "0\n" + longvalue + "\n0\nFINISH\n",
         "\nctl\n0.000000\nNo memory left for the run", "\n\n"},
        {"in a record", "0\n0\n0\n" + longname + "\nout.tif\n1\n2\n3\nFINISH\n",
         "\nctl\n0.000000\n0.000000\n0.000000\nNo memory left for the run", "\n\n"},
    };
    for (const auto &k : cases) {
        Outcome o = RunDualan(k.control, 1, true);
        EXPECT_EQ(o.status, 2) << k.what;
        EXPECT_EQ(o.out, k.out) << k.what;
        EXPECT_EQ(o.log, k.log) << k.what;
        // Without the failure the same control file is read.
        Outcome ok = RunDualan(k.control, 1, false);
        EXPECT_NE(ok.status, -1) << k.what;
        EXPECT_EQ(ok.out.find("No memory"), std::string::npos) << k.what;
    }
}

// Open descriptors of this process (the listing's own included).
size_t OpenDescriptors()
{
    return ListDir("/proc/self/fd").size();
}

struct Twice {
    Outcome first, second;  // second.log: all that the log holds after both runs
    bool same_descriptors;  // as many open before the first run as after each
    std::string picture;    // out.tif after each run, if any
    std::string picture2;
};

// Runs RunSampler as dualan with the argument arg twice in one child, in a
// fresh directory that holds the control text as ctl and the picture in.tif.
Twice RunDualanTwice(const std::string &control, const char *arg)
{
    TempDir d;
    WriteFile(d / "ctl", control);
    WriteGrayTiff(d / "in.tif", 3, 2, {0, 255, 255, 255, 255, 0});
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(d.path.c_str()) != 0)
            _exit(127);
        static const char usage[] = "usage\n";
        const SamplerProgram prog = {"dualan", 2, usage};
        char arg0[] = "dualan";
        std::string arg1 = arg;
        char *argv[] = {arg0, &arg1[0], nullptr};
        int status[2];
        size_t fds[3];
        fds[0] = OpenDescriptors();
        for (int i = 0; i < 2; i++) {
            int fd = open(i ? "console2" : "console1", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0 || close(fd) != 0)
                _exit(127);
            status[i] = RunSampler(&prog, 2, argv);
            fflush(stdout);
            fds[i + 1] = OpenDescriptors();
            if (rename("out.tif", i ? "out2.tif" : "out1.tif") != 0 && errno != ENOENT)
                _exit(127);
            if (i == 0 && FileExists("dualan.res"))
                WriteFile("dualan1.res", ReadFile("dualan.res"));
        }
        FILE *f = fopen("statuses", "w");
        if (!f)
            _exit(127);
        fprintf(f, "%d %d %d", status[0], status[1], fds[0] == fds[1] && fds[0] == fds[2]);
        fclose(f);
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    Twice r{{-1, ReadFile(d / "console1"), ReadFile(d / "dualan1.res")},
            {-1, ReadFile(d / "console2"), ReadFile(d / "dualan.res")},
            false,
            FileExists(d / "out1.tif") ? ReadFile(d / "out1.tif") : "",
            FileExists(d / "out2.tif") ? ReadFile(d / "out2.tif") : ""};
    int same = 0;
    if (WIFEXITED(st) && WEXITSTATUS(st) == 0 && FileExists(d / "statuses") &&
        sscanf(ReadFile(d / "statuses").c_str(), "%d %d %d", &r.first.status, &r.second.status,
               &same) == 3)
        r.same_descriptors = same == 1;
    return r;
}

TEST(SamplerRun, ASecondRunInTheProcessGoesAsTheFirst)
{
    // Each run is also compared with a run of its own in a fresh directory.
    struct {
        const char *what;
        std::string control;
        const char *arg;
        int status;
        bool picture;  // out.tif is written
    } cases[] = {
        {"a record, then FINISH", "0\n0\n0\nin.tif\nout.tif\n1\n2\n3\nFINISH\n", "ctl", 1, true},
        {"an error in a record that holds both pictures", "0\n0\n0\nin.tif\nout.tif\n1\n2\nx\n",
         "ctl", 2, false},
        {"an error in the parameter block", "0\nabc\n", "ctl", 2, false},
        {"the control file ends inside a record", "0\n0\n0\nin.tif\n", "ctl", 2, false},
        {"a control file that does not open", "", "missing", 2, false},
        {"help", "", "--help", 0, false},
    };
    for (const auto &k : cases) {
        Twice r = RunDualanTwice(k.control, k.arg);
        EXPECT_EQ(r.first.status, k.status) << k.what;
        EXPECT_EQ(r.second.status, k.status) << k.what;
        EXPECT_TRUE(r.same_descriptors) << k.what << ": a run left a file open";
        EXPECT_EQ(r.second.out, r.first.out) << k.what;
        EXPECT_EQ(r.second.log, r.first.log + r.first.log) << k.what;
        EXPECT_EQ(r.picture.empty(), !k.picture) << k.what;
        EXPECT_EQ(r.picture2, r.picture) << k.what;
        if (!strcmp(k.arg, "ctl")) {
            Outcome alone = RunDualan(k.control, 1, false);
            EXPECT_EQ(r.first.status, alone.status) << k.what;
            EXPECT_EQ(r.first.out, alone.out) << k.what;
            EXPECT_EQ(r.first.log, alone.log) << k.what;
        }
    }
}

}  // namespace
