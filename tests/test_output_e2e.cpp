// Output names end to end.  A symbolic link is followed and its target replaced
// (a dangling one: its target is made), the link kept; a directory, FIFO,
// socket or device, or a link to one, is refused right after its name is read,
// and left as it was.  A replaced file keeps its mode (and, for root, its
// owner); one the user may not write is refused (root may replace it, as root
// may write it).  A failed fsync or close keeps the old file.  Of the
// temporary files only "<target>.tmp.<k>" names are touched: a killed writer's
// leftover is taken over, a live writer's (in another PID namespace too) never.
// Another user's link in a sticky world-writable directory is refused when the
// name is read; so is an output whose temporary files are all held.  A
// bind-mounted output file is written in place.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <map>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testutil.h"

namespace {

const std::string kZentak = ZENTAK_EXE;

std::vector<uint8_t> Pixels(uint32_t n, int seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(n);
    for (uint8_t &p : px)
        p = (uint8_t)(rng() >> 24);
    return px;
}

const std::vector<uint8_t> kA = Pixels(7 * 5, 1);  // a.tif, the input of every run
const std::vector<uint8_t> kB = Pixels(7 * 5, 2);  // the older outputs

// Whether the file is the 7 x 5 gray picture px.
bool Holds(const std::string &path, const std::vector<uint8_t> &px)
{
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> got;
    return ReadGrayTiff(path, &w, &h, &got) && w == 7 && h == 5 && got == px;
}

// What lstat and the contents say of every name in a directory and in its
// subdirectory "sub" (the log zentak.res and the control file k left out).
std::map<std::string, std::string> Snapshot(const std::string &dir)
{
    std::map<std::string, std::string> snap;
    std::vector<std::string> names = ListDir(dir);
    for (const std::string &n : ListDir(dir + "/sub"))
        names.push_back("sub/" + n);
    for (const std::string &n : names) {
        if (n == "zentak.res" || n == "k")
            continue;
        std::string p = dir + "/" + n;
        struct stat st;
        lstat(p.c_str(), &st);
        std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " +
                        std::to_string(st.st_uid) + " " + std::to_string(st.st_rdev);
        if (S_ISREG(st.st_mode))
            d += " contents " + std::to_string(std::hash<std::string>()(ReadFile(p)));
        if (S_ISLNK(st.st_mode)) {
            char to[4096];
            ssize_t k = readlink(p.c_str(), to, sizeof to);
            d += " -> " + std::string(to, k > 0 ? (size_t)k : 0);
        }
        snap[n] = d;
    }
    return snap;
}

std::vector<std::string> Temps(const std::string &dir)
{
    std::vector<std::string> t = TempNames(dir);
    for (const std::string &n : TempNames(dir + "/sub"))
        t.push_back("sub/" + n);
    return t;
}

// Runs zentak (or its copy exe) on "ID a.tif <out> END" in dir; a run that
// blocks is ended by SIGALRM after 30 s (status -1).  in_child runs before the
// program.
RunResult RunId(
    const TempDir &dir, const std::string &out, const std::function<void()> &in_child = [] {},
    const std::string &exe = kZentak)
{
    WriteFile(dir / "k", "ID a.tif " + out + " END\n");
    return RunProgram(exe, {"k"}, dir.path, [&] {
        alarm(30);
        in_child();
    });
}

// Makes the fixtures: a.tif, the older picture o, the directory sub with the
// older picture sub/t.
void Fixtures(const TempDir &dir)
{
    WriteGrayTiff(dir / "a.tif", 7, 5, kA);
    WriteGrayTiff(dir / "o", 7, 5, kB);
    mkdir((dir / "sub").c_str(), 0755);
    WriteGrayTiff(dir / "sub/t", 7, 5, kB);
}

bool MakeSocket(const std::string &path)
{
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (s < 0 || path.size() >= sizeof a.sun_path)
        return false;
    strcpy(a.sun_path, path.c_str());
    bool ok = bind(s, (sockaddr *)&a, sizeof a) == 0;
    close(s);
    return ok;
}

// ---- What an output name may name ------------------------------------------------------
struct Special {
    const char *label;
    std::function<std::string(const TempDir &)>
        make;             // makes the case, gives a reason to skip or ""
    std::string name;     // the output name
    std::string refusal;  // the words of the refusal, or "" when the write is done
    std::string written;  // the file the picture must then be in
};

std::vector<Special> Specials()
{
    auto link = [](const std::string &to, const std::string &at) {
        return [=](const TempDir &d) {
            return symlink(to.c_str(), (d / at).c_str()) == 0 ? "" : "no symlink";
        };
    };
    return {
        {"link to a picture", link("o", "l"), "l", "", "o"},
        {"link into a subdirectory", link("sub/t", "l"), "l", "", "sub/t"},
        {"absolute link",
         [](const TempDir &d) {
             return symlink((d / "sub/t").c_str(), (d / "l").c_str()) == 0 ? "" : "no symlink";
         },
         "l", "", "sub/t"},
        {"chain of links",
         [](const TempDir &d) {
             return symlink("sub/l2", (d / "l").c_str()) == 0 &&
                            symlink("t", (d / "sub/l2").c_str()) == 0
                        ? ""
                        : "no symlink";
         },
         "l", "", "sub/t"},
        {"dangling link", link("sub/new", "l"), "l", "", "sub/new"},
        {"directory",
         [](const TempDir &d) { return mkdir((d / "dir").c_str(), 0755) == 0 ? "" : "no mkdir"; },
         "dir", "is not a regular file", ""},
        {"FIFO",
         [](const TempDir &d) { return mkfifo((d / "p").c_str(), 0644) == 0 ? "" : "no mkfifo"; },
         "p", "is not a regular file", ""},
        {"link to a FIFO",
         [](const TempDir &d) {
             return mkfifo((d / "sub/p").c_str(), 0644) == 0 &&
                            symlink("sub/p", (d / "l").c_str()) == 0
                        ? ""
                        : "no mkfifo";
         },
         "l", "is not a regular file", ""},
        {"link to a directory", link("sub", "l"), "l", "is not a regular file", ""},
        {"socket", [](const TempDir &d) { return MakeSocket(d / "s") ? "" : "no socket"; }, "s",
         "is not a regular file", ""},
        {"device",
         [](const TempDir &d) -> std::string {
             if (geteuid() != 0)
                 return "making a device node needs root";
             if (mknod((d / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                 return "mknod is not allowed here (" + std::string(strerror(errno)) + ")";
             return "";
         },
         "null", "is not a regular file", ""},
        {"loop of links",
         [](const TempDir &d) {
             return symlink("l2", (d / "l").c_str()) == 0 && symlink("l", (d / "l2").c_str()) == 0
                        ? ""
                        : "no symlink";
         },
         "l", "is a loop or a chain of too many symbolic links", ""},
    };
}

void PrintTo(const Special &c, std::ostream *os)
{
    *os << c.label;
}

class OutputName : public ::testing::TestWithParam<Special> {};

TEST_P(OutputName, IsFollowedOrRefusedBeforeAnyWork)
{
    const Special &c = GetParam();
    TempDir dir;
    Fixtures(dir);
    std::string skip = c.make(dir);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    std::map<std::string, std::string> before = Snapshot(dir.path);

    RunResult r = RunId(dir, c.name);
    EXPECT_EQ(r.err,
              c.refusal.empty() ? "" : "zentak: The output " + c.name + " " + c.refusal + "\n");
    std::map<std::string, std::string> after = Snapshot(dir.path);
    if (!c.refusal.empty()) {
        EXPECT_EQ(r.status, 1) << r.out;
        const std::string tail = "\nType in the name of the output image: " + c.name +
                                 "\nThe output " + c.name + " " + c.refusal;
        ASSERT_GE(r.out.size(), tail.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
        EXPECT_EQ(after, before) << "something changed";
        return;
    }
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Holds(dir / c.written, kA)) << c.written;
    // Every link is as it was; apart from the written file nothing else changed.
    for (const auto &e : before) {
        if (e.first == c.written)
            continue;
        EXPECT_EQ(after[e.first], e.second) << e.first;
    }
    EXPECT_EQ(after.size(), before.size() + (before.count(c.written) ? 0 : 1));
    EXPECT_TRUE(Temps(dir.path).empty());
}

std::string SpecialName(const ::testing::TestParamInfo<Special> &info)
{
    std::string s;
    for (const char *p = info.param.label; *p; p++)
        s += isalnum((unsigned char)*p) ? *p : '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(Table, OutputName, ::testing::ValuesIn(Specials()), SpecialName);

// Every program refuses a FIFO as its output right after reading the name,
// with its own status, and does not block on it.
TEST(OutputName, EveryProgramRefusesAFifo)
{
    const std::string P12 = "0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n", P3 = "0\n0\n0\n";
    struct Row {
        const char *exe, *control, *prompt;
        int status;
    } rows[] = {
        {ZENTAK_EXE, "COMPLEMENT a.tif p END\n", "\nType in the name of the output image: ", 1},
        {ZENTAK_EXE, "SEGMENTATION a.tif a.tif p END\n",
         "\nType in the name of the output image: ", 1},
        {ZENTAK_EXE, "EVALUATION L L p END\n", "\nType in the name of the output value file: ", 1},
        {FENNICK_EXE, "a.tif a.tif p\n", "\nType in the name of the output image: ", 1},
        {TETRAN_EXE, "", "\nType in the name of the output image: ", 2},
        {DUALAN_EXE, "", "\nType in the name of the output image: ", 2},
    };
    for (const Row &row : rows) {
        TempDir dir;
        WriteGrayTiff(dir / "a.tif", 7, 5, kA);
        ASSERT_EQ(mkfifo((dir / "p").c_str(), 0644), 0);
        std::string control = row.control;
        if (row.exe == std::string(TETRAN_EXE))
            control = P12 + "a.tif\np\n1\n1\n1\nFINISH\n";
        if (row.exe == std::string(DUALAN_EXE))
            control = P3 + "a.tif\np\n1\n1\n1\nFINISH\n";
        WriteFile(dir / "k", control);
        std::map<std::string, std::string> before = Snapshot(dir.path);
        RunResult r = RunProgram(row.exe, {"k"}, dir.path, [] { alarm(30); });
        EXPECT_EQ(r.status, row.status) << row.exe << " " << control << r.out;
        const std::string tail = std::string(row.prompt) + "p\nThe output p is not a regular file";
        ASSERT_GE(r.out.size(), tail.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << row.exe;
        std::map<std::string, std::string> after = Snapshot(dir.path);
        after.erase("tetran.res");
        after.erase("dualan.res");
        EXPECT_EQ(after, before) << row.exe;
    }
}

// ---- Modes, owners, permissions --------------------------------------------------------
TEST(OutputMode, AReplacedFileKeepsItsModeAndANewOneGetsTheUsualOne)
{
    for (mode_t mode : {0600, 0640, 0755, 0604, 0660}) {
        TempDir dir;
        Fixtures(dir);
        ASSERT_EQ(chmod((dir / "o").c_str(), mode), 0);
        RunResult r = RunId(dir, "o", [] { umask(022); });
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(Holds(dir / "o", kA));
        struct stat st;
        ASSERT_EQ(stat((dir / "o").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    }
    // A new file: 0666 less the umask, also where a leftover held the slot.
    for (bool leftover : {false, true}) {
        TempDir dir;
        Fixtures(dir);
        if (leftover) {
            WriteFile(dir / "n.tmp.0", "left by a killed run");
            chmod((dir / "n.tmp.0").c_str(), 0600);
        }
        RunResult r = RunId(dir, "n", [] { umask(027); });
        EXPECT_EQ(r.status, 0) << r.out;
        struct stat st;
        ASSERT_EQ(stat((dir / "n").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << leftover;
        EXPECT_TRUE(Temps(dir.path).empty());
    }
}

TEST(OutputMode, RootKeepsTheOwnerAndGroup)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    TempDir dir;
    Fixtures(dir);
    ASSERT_EQ(chown((dir / "o").c_str(), kOrdinaryUser, kOrdinaryUser), 0);
    RunResult r = RunId(dir, "o");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Holds(dir / "o", kA));
    struct stat st;
    ASSERT_EQ(stat((dir / "o").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOrdinaryUser);
    EXPECT_EQ(st.st_gid, kOrdinaryUser);
}

TEST(OutputMode, AReadOnlyFileIsRefusedForAnOrdinaryUser)
{
    TempDir dir, bin;
    Fixtures(dir);
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);  // nobody may make files here
    ASSERT_EQ(chmod((dir / "o").c_str(), 0444), 0);
    // As root the run is nobody's, who may not reach the build tree (a clone
    // under /root is mode 0700): it runs a copy of zentak, and of the libraries
    // it loads from the build tree, in a directory of its own.  Snapshot below
    // sees only dir, so the copies are not among its names.
    std::string zentak = kZentak;
    const std::function<void()> as_user = [&bin] { AsOrdinaryUserWithCopies(bin.path); };
    if (geteuid() == 0) {
        ASSERT_EQ(chmod(bin.path.c_str(), 0755), 0);
        for (const std::string &d : {dir.path, bin.path}) {
            std::string why = OrdinaryUserCannotReach(d);
            if (!why.empty())
                GTEST_SKIP() << "the temporary directory is out of nobody's reach (TMPDIR?): "
                             << why;
        }
        zentak = CopyProgram(kZentak, bin.path);
    }
    std::map<std::string, std::string> before = Snapshot(dir.path);
    RunResult r = RunId(dir, "o", as_user, zentak);
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string tail =
        "\nType in the name of the output image: o\nThe output o file is not writable";
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(Snapshot(dir.path), before);

    // Through a link too.
    ASSERT_EQ(symlink("o", (dir / "l").c_str()), 0);
    r = RunId(dir, "l", as_user, zentak);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\nThe output l file is not writable"), std::string::npos) << r.out;
    EXPECT_TRUE(Holds(dir / "o", kB));
}

TEST(OutputMode, RootMayReplaceAReadOnlyFileAsItMayWriteIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root may write a read-only file";
    TempDir dir;
    Fixtures(dir);
    ASSERT_EQ(chmod((dir / "o").c_str(), 0444), 0);
    RunResult r = RunId(dir, "o");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Holds(dir / "o", kA));
    struct stat st;
    ASSERT_EQ(stat((dir / "o").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// ---- Failures at the end of a write -----------------------------------------------------
TEST(OutputSync, AFailedFsyncOrCloseKeepsTheOldFile)
{
    for (const char *what : {"fsync", "close"}) {
        TempDir dir;
        Fixtures(dir);
        std::map<std::string, std::string> before = Snapshot(dir.path);
        RunResult r = RunId(dir, "o", [what] {
            setenv("LD_PRELOAD", FAILSYNC_LIB, 1);
            setenv("ZOV_FAIL", what, 1);
            const char *asan = getenv("ASAN_OPTIONS");
            std::string opts = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
            setenv("ASAN_OPTIONS", opts.c_str(), 1);
        });
        EXPECT_EQ(r.status, 1) << what << ": " << r.out;
        const std::string tail = "\nSaving the output image\nError writing the output o file";
        ASSERT_GE(r.out.size(), tail.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << what;
        EXPECT_EQ(Snapshot(dir.path), before) << what;
    }
}

// ---- Temporary files ---------------------------------------------------------------------
TEST(OutputTemps, OnlyTheExactTemporaryNamesAreTouched)
{
    TempDir dir;
    Fixtures(dir);
    const std::vector<std::string> users = {
        "o.tmp.99999999.backup", "o.tmp.12345.AbCdEf", "o.tmp.01", "o.tmp.1000", "o.tmp.-1",
        "o.tmp.0.bak",           "xo.tmp.0",           "o.tmp.",   "o.tmp.x",
    };
    for (const std::string &n : users)
        WriteFile(dir / n, "a user's file " + n);
    std::map<std::string, std::string> before = Snapshot(dir.path);
    RunResult r = RunId(dir, "o");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Holds(dir / "o", kA));
    std::map<std::string, std::string> after = Snapshot(dir.path);
    for (const std::string &n : users)
        EXPECT_EQ(after[n], before[n]) << n;
    EXPECT_EQ(after.size(), before.size());
}

TEST(OutputTemps, LeftoversAreTakenOverAndWhatIsNoRegularFileIsLeftAlone)
{
    TempDir dir;
    Fixtures(dir);
    for (const char *n : {"o.tmp.0", "o.tmp.1", "o.tmp.5", "o.tmp.7"})
        WriteFile(dir / n, "left by a killed run");
    ASSERT_EQ(mkdir((dir / "o.tmp.2").c_str(), 0755), 0);
    ASSERT_EQ(symlink("a.tif", (dir / "o.tmp.3").c_str()), 0);
    std::map<std::string, std::string> before = Snapshot(dir.path);
    RunResult r = RunId(dir, "o");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Holds(dir / "o", kA));
    EXPECT_EQ(Temps(dir.path), std::vector<std::string>({"o.tmp.2", "o.tmp.3"}));
    std::map<std::string, std::string> after = Snapshot(dir.path);
    EXPECT_EQ(after["o.tmp.3"], before["o.tmp.3"]);
    EXPECT_EQ(after["a.tif"], before["a.tif"]) << "the link in a slot was followed";
}

// Whether process pid has a temporary file of target open (and not removed).
bool HoldsTemp(pid_t pid, const std::string &target, bool written = false)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string &n : ListDir(fds)) {
        char to[4096];
        ssize_t len = readlink((fds + "/" + n).c_str(), to, sizeof to - 1);
        std::string link(to, len > 0 ? (size_t)len : 0);
        struct stat st;
        if (link.find("/" + target + ".tmp.") != std::string::npos &&
            link.find(" (deleted)") == std::string::npos &&
            (!written || (stat((fds + "/" + n).c_str(), &st) == 0 && st.st_size > 0)))
            return true;
    }
    return false;
}

// A writer stopped in the middle of its write keeps its temporary file while
// another run writes the same target, from another PID namespace where the
// machine allows one (there the first writer's process id means nothing); both
// writes then end well.
TEST(OutputTemps, ALiveWritersFileIsNeverTaken)
{
    TempDir dir;
    Fixtures(dir);
    const uint32_t w = 3000, h = 2000;
    const std::vector<uint8_t> big = Pixels(w * h, 3);
    WriteGrayTiff(dir / "big.tif", w, h, big, 64);
    WriteFile(dir / "k1", "ID big.tif o END\n");
    WriteFile(dir / "k2", "ID a.tif o END\n");
    const std::string unshare = "/usr/bin/unshare";
    bool ns = access(unshare.c_str(), X_OK) == 0 &&
              RunProgram(unshare, {"--pid", "--fork", "/bin/true"}, dir.path).status == 0;
    RecordProperty("other_pid_namespace", ns ? "yes" : "no");

    pid_t holder = -1;
    for (int attempt = 0; attempt < 50 && holder < 0; attempt++) {
        pid_t pid = SpawnProgram(kZentak, {"k1"}, dir.path);
        bool reaped = false;
        // Bytes in the temporary file: the writer has its lock (a file made
        // but not yet locked is a leftover to anyone who comes by).
        while (!HoldsTemp(pid, "o", true) && !reaped) {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                reaped = true;
            else
                usleep(100);
        }
        if (reaped)
            continue;
        kill(pid, SIGSTOP);
        int st;
        ASSERT_EQ(waitpid(pid, &st, WUNTRACED), pid);
        if (WIFSTOPPED(st) && HoldsTemp(pid, "o", true)) {
            holder = pid;
        } else {
            if (WIFSTOPPED(st))
                kill(pid, SIGCONT);
            waitpid(pid, nullptr, 0);
        }
    }
    ASSERT_GT(holder, 0) << "the first writer could not be stopped during its write";

    RunResult r = ns ? RunProgram(unshare, {"--pid", "--fork", kZentak, "k2"}, dir.path)
                     : RunProgram(kZentak, {"k2"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Holds(dir / "o", kA));
    EXPECT_TRUE(HoldsTemp(holder, "o")) << "the live writer's temporary file was removed";

    kill(holder, SIGCONT);
    int st = 0;
    ASSERT_EQ(waitpid(holder, &st, 0), holder);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the first writer failed";
    uint32_t gw = 0, gh = 0;
    std::vector<uint8_t> got;
    ASSERT_TRUE(ReadGrayTiff(dir / "o", &gw, &gh, &got));
    EXPECT_TRUE(gw == w && gh == h && got == big);
    EXPECT_TRUE(Temps(dir.path).empty());
}

// ---- Links that may not be followed, slots that cannot be had ----------------------------
const std::string kP12 = "0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n";  // tetran's parameter block

// The control file that makes zentak or tetran write a copy or a sample of
// a.tif into out.
std::string ControlFor(const std::string &exe, const std::string &out)
{
    return exe == kZentak ? "ID a.tif " + out + " END\n"
                          : kP12 + "a.tif\n" + out + "\n1\n1\n1\nFINISH\n";
}

// Runs exe on that control file in dir; the transcript must end with the
// output's name and its refusal, with the program's status.
void ExpectRefused(const TempDir &dir, const std::string &exe, const std::string &out,
                   const std::string &words)
{
    WriteFile(dir / "k", ControlFor(exe, out));
    RunResult r = RunProgram(exe, {"k"}, dir.path, [] { alarm(30); });
    EXPECT_EQ(r.status, exe == kZentak ? 1 : 2) << exe << r.out;
    const std::string tail = "\nType in the name of the output image: " + out + "\nThe output " +
                             out + " " + words;
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << exe;
    // The message that ended the run, said again on stderr.
    const std::string prog = exe == kZentak ? "zentak" : "tetran";
    EXPECT_EQ(r.err, prog + ": The output " + out + " " + words + "\n");
}

// As root, in a sticky world-writable directory, a link that another user
// planted is not followed: neither to a root file in a closed directory nor,
// dangling, to a new file there; the writer's own link is.
TEST(OutputLinks, AnotherUsersLinkInAStickyDirectoryIsRefusedAtTheName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "links of another user need root (lchown)";
    for (const std::string &exe : {kZentak, std::string(TETRAN_EXE)}) {
        TempDir dir;
        Fixtures(dir);
        ASSERT_EQ(mkdir((dir / "v").c_str(), 0700), 0);
        WriteGrayTiff(dir / "v/victim", 7, 5, kB);
        ASSERT_EQ(chmod((dir / "v/victim").c_str(), 0600), 0);
        ASSERT_EQ(mkdir((dir / "st").c_str(), 0755), 0);
        ASSERT_EQ(chmod((dir / "st").c_str(), 01777), 0);
        for (const char *at : {"l", "dangling"}) {
            std::string to = dir / (at == std::string("l") ? "v/victim" : "v/new");
            ASSERT_EQ(symlink(to.c_str(), (dir / ("st/" + std::string(at))).c_str()), 0);
            ASSERT_EQ(lchown((dir / ("st/" + std::string(at))).c_str(), kOrdinaryUser, kOrdinaryUser), 0);
        }
        const std::vector<std::string> v = ListDir(dir / "v"), st = ListDir(dir / "st");
        for (const char *out : {"st/l", "st/dangling"})
            ExpectRefused(dir, exe, out, "is a symbolic link that may not be followed");
        EXPECT_TRUE(Holds(dir / "v/victim", kB));
        EXPECT_EQ(ListDir(dir / "v"), v);
        EXPECT_EQ(ListDir(dir / "st"), st);

        // Root's own link there is followed.
        ASSERT_EQ(symlink("../v/victim", (dir / "st/mine").c_str()), 0);
        WriteFile(dir / "k", ControlFor(exe, "st/mine"));
        RunResult r = RunProgram(exe, {"k"}, dir.path, [] { alarm(30); });
        EXPECT_EQ(r.status, exe == kZentak ? 0 : 1) << r.out;  // tetran: 1 for the FINISH
        EXPECT_FALSE(Holds(dir / "v/victim", kB)) << exe;
        EXPECT_EQ(ListDir(dir / "v"), v);
    }
}

// Every temporary file of the output is held (locked by another process): the
// run is refused when the output's name is read, before the work.
TEST(OutputTemps, EverySlotHeldIsRefusedAtTheName)
{
    for (const std::string &exe : {kZentak, std::string(TETRAN_EXE)}) {
        TempDir dir;
        Fixtures(dir);
        std::vector<std::string> slots;
        for (int k = 0; k < 1000; k++)
            slots.push_back(dir / ("o.tmp." + std::to_string(k)));
        LockHolder holder(slots);
        ASSERT_GT(holder.pid, 0) << "the slots could not be held";
        std::map<std::string, std::string> before = Snapshot(dir.path);
        ExpectRefused(dir, exe, "o", "cannot be written: no temporary file can be made beside it");
        std::map<std::string, std::string> after = Snapshot(dir.path);
        after.erase("tetran.res");
        EXPECT_EQ(after, before) << exe;
    }
}

// A single-file volume: the output is a file bind-mounted over another, which
// no rename may replace; it is written in place (its own inode keeps the new
// picture), with the usual transcript and status.
TEST(OutputInPlace, ABindMountedFileIsWrittenInPlace)
{
    const std::string unshare = "/usr/bin/unshare";
    if (geteuid() != 0 || access(unshare.c_str(), X_OK) != 0)
        GTEST_SKIP() << "needs root and unshare for a private mount namespace";
    TempDir dir;
    Fixtures(dir);
    WriteGrayTiff(dir / "vol", 7, 5, kB);
    RunResult probe = RunProgram(unshare,
                                 {"-m", "--propagation", "private", "/bin/sh", "-c",
                                  "mount --bind vol o"},
                                 dir.path);
    if (probe.status != 0)
        GTEST_SKIP() << "no bind mount in a private mount namespace here: " << probe.err;
    WriteFile(dir / "k", "ID a.tif o END\n");
    const ino_t vol = [&] {
        struct stat st;
        return stat((dir / "vol").c_str(), &st) == 0 ? st.st_ino : 0;
    }();
    RunResult r = RunProgram(unshare,
                             {"-m", "--propagation", "private", "/bin/sh", "-c",
                              "mount --bind vol o && exec \"$0\" k", kZentak},
                             dir.path, [] { alarm(30); });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "\nk\n\nID\nType in the name of the input image: a.tif\nType in the name of "
                     "the output image: o\nSaving the output image\nEND");
    EXPECT_TRUE(Holds(dir / "vol", kA)) << "the volume does not hold the new picture";
    EXPECT_TRUE(Holds(dir / "o", kB)) << "the file under the mount changed";
    struct stat st;
    ASSERT_EQ(stat((dir / "vol").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, vol);
    EXPECT_TRUE(Temps(dir.path).empty());
}

}  // namespace
