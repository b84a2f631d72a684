// test_fifo_e2e.cpp - FIFOs and other files that are no regular file, end to
// end: as a structuring-function text, as the `.s` file beside a picture name
// and as an EVALUATION list they are refused at once, with the transcript, log
// and status that a missing (or unreadable) file of that kind gives, and
// nothing is made; a control file, which a user may pipe in, is still read
// through a FIFO.  Every run has an alarm as a guard, so that a program that
// waits on its input fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testutil.h"

namespace {

const std::string kFunction = "0 0 0\n1 0 5\n";

// A directory with the gray picture a.tif, a defect list L and the control
// file ctl; zentak runs there under the guard.
class FifoRun : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override
    {
        std::vector<uint8_t> px(35);
        for (size_t i = 0; i < px.size(); i++)
            px[i] = (uint8_t)(20 + i * 6);
        WriteGrayTiff(dir / "a.tif", 7, 5, px);
        WriteFile(dir / "L", "\nRow    Column           Defect No     Defectiveness Measure\n\n"
                             "\n1        1               1                  10\n");
    }
    void Fifo(const std::string &name) { ASSERT_EQ(mkfifo((dir / name).c_str(), 0644), 0) << name; }
    RunResult Run(const std::string &control)
    {
        WriteFile(dir / "ctl", control);
        unlink((dir / "zentak.res").c_str());
        return RunProgram(ZENTAK_EXE, {"ctl"}, dir.path, [] { alarm(60); });
    }
    std::string Log() { return ReadFile(dir / "zentak.res"); }
};

// What a run left: its console, status and log.
struct Seen {
    std::string out;
    int status;
    std::string log;
    bool operator==(const Seen &o) const
    {
        return out == o.out && status == o.status && log == o.log;
    }
};

std::ostream &operator<<(std::ostream &os, const Seen &s)
{
    return os << "status " << s.status << ", console [" << s.out << "], log [" << s.log << "]";
}

// A structuring-function text that is a FIFO (without a writer, or with one
// that holds it open and even has a whole function written into it) or a
// device is treated as a text that does not exist: the same console, log and
// status 255 as a missing name, and no output.
TEST_F(FifoRun, StructuringTextThatIsNoRegularFileIsOneThatDoesNotExist)
{
    RunResult missing = Run("DILATION a.tif o.tif q END");
    Seen want = {missing.out, missing.status, Log()};
    ASSERT_EQ(want.status, 255);
    ASSERT_EQ(want.log, "\n\nDILATION a.tif o.tif\nSTRUCTURING FUNCTION: q Does not exist. End of "
                        "sequence \n");

    Fifo("q");
    RunResult r = Run("DILATION a.tif o.tif q END");
    EXPECT_EQ((Seen{r.out, r.status, Log()}), want);

    // A writer holds the FIFO open and has written a whole function into it:
    // still not read.
    int writer = open((dir / "q").c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, kFunction.data(), kFunction.size()), (ssize_t)kFunction.size());
    r = Run("DILATION a.tif o.tif q END");
    EXPECT_EQ((Seen{r.out, r.status, Log()}), want);
    close(writer);

    // A device: /dev/null would read as a function without points.
    r = Run("DILATION a.tif o.tif /dev/null END");
    std::string out = missing.out;
    out.replace(out.rfind("q\n"), 1, "/dev/null");
    std::string log = want.log;
    log.replace(log.find(": q ") + 2, 1, "/dev/null");
    EXPECT_EQ((Seen{r.out, r.status, Log()}), (Seen{out, 255, log}));
    EXPECT_FALSE(FileExists(dir / "o.tif"));
}

// The text file beside a picture name that is there but is no regular file
// (a FIFO, a directory) is neither waited on nor made again over it: "Error
// reading the structuring function NAME.s", status 1, as for a `.s` file that
// cannot be read; the picture is not converted and nothing is left behind.
TEST_F(FifoRun, TextFileOfAPictureThatIsNoRegularFileCannotBeRead)
{
    WriteGrayTiff(dir / "se.tif", 3, 1, {0, 7, 0});
    Fifo("se.s");
    ASSERT_EQ(mkdir((dir / "sd.s").c_str(), 0755), 0);
    WriteGrayTiff(dir / "sd.tif", 3, 1, {0, 7, 0});
    for (const std::string name : {"se", "sd"}) {
        std::vector<std::string> before = ListDir(dir.path);
        RunResult r = Run("EROSION a.tif o.tif " + name + ".tif END");
        EXPECT_EQ(r.out, "\nctl\n\nEROSION\nType in the name of the input image: a.tif"
                         "\nType in the name of the output image: o.tif"
                         "\nType in the name of the structuring function: "
                         "\nError reading the structuring function " +
                             name + ".s")
            << name;
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(Log(), "\n\nEROSION a.tif o.tif") << name;
        before.push_back("ctl");
        before.push_back("zentak.res");
        std::sort(before.begin(), before.end());
        before.erase(std::unique(before.begin(), before.end()), before.end());
        EXPECT_EQ(ListDir(dir.path), before) << name;
    }
    struct stat st;
    ASSERT_EQ(lstat((dir / "se.s").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(ListDir(dir / "sd.s").empty());
}

// An EVALUATION list that is a FIFO or a device is one that does not open:
// the console, log and status of a missing list, and no value file.
TEST_F(FifoRun, ListThatIsNoRegularFileIsOneThatDoesNotOpen)
{
    const struct {
        const char *first, *second;
    } cases[] = {{"q", "L"}, {"L", "q"}};
    for (const auto &c : cases) {
        std::string control = std::string("EVALUATION ") + c.first + " " + c.second + " v END";
        unlink((dir / "q").c_str());
        RunResult missing = Run(control);
        Seen want = {missing.out, missing.status, Log()};
        ASSERT_EQ(want.status, 1) << control;
        ASSERT_FALSE(FileExists(dir / "v"));
        Fifo("q");
        RunResult r = Run(control);
        EXPECT_EQ((Seen{r.out, r.status, Log()}), want) << control;
        EXPECT_FALSE(FileExists(dir / "v")) << control;
    }
    RunResult r = Run("EVALUATION L /dev/null v END");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(r.out.rfind('\n')), "\n  No second input list !");
    EXPECT_FALSE(FileExists(dir / "v"));
}

// Starts a writer that opens the FIFO `name` (waiting for the reader) and
// writes `text` into it; its process id.
pid_t FeedFifo(const std::string &name, const std::string &text)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(60);
        int fd = open(name.c_str(), O_WRONLY);
        _exit(fd >= 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size() ? 0 : 1);
    }
    return pid;
}

// A control file may be piped in through a FIFO: zentak and fennick read it
// as they read a file, and carry it out.
TEST_F(FifoRun, ControlFileThroughAFifoIsRead)
{
    const struct {
        const char *exe, *control, *output;
        int status;
    } progs[] = {
        {ZENTAK_EXE, "ID a.tif o1.tif END\n", "o1.tif", 0},
        {FENNICK_EXE, "a.tif a.tif o2.tif\n", "o2.tif", 0},
    };
    Fifo("ctl.fifo");
    for (const auto &p : progs) {
        pid_t writer = FeedFifo(dir / "ctl.fifo", p.control);
        ASSERT_GT(writer, 0);
        RunResult r = RunProgram(p.exe, {"ctl.fifo"}, dir.path, [] { alarm(60); });
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << p.exe;
        EXPECT_EQ(r.status, p.status) << p.exe << ": " << r.out;
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> px;
        EXPECT_TRUE(ReadGrayTiff(dir / p.output, &w, &h, &px)) << p.exe;
        EXPECT_EQ(w * 10 + h, 75u) << p.exe;
    }
}

}  // namespace
