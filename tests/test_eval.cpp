// test_eval.cpp - eval: the reading of lists, the trace per pair of blocks,
// the score and its line in the value file, and the failures.  Small cases
// are worked out by hand; random lists (also lists of a few pixels repeated
// many times) are compared with the plain evaluation eval_plain, the library's
// definition (word-by-word reading, exchange sort, entry-by-entry comparison
// of every pair of blocks), which must also give the worked cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <csignal>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "eval.h"
#include "defect_list.h"
#include "testutil.h"

namespace {

struct Outcome {
    int rc;
    std::string trace;  // what eval printed on standard output
};

// Runs eval with standard output sent to a file.
Outcome RunEval(const std::string &a, const std::string &b, const std::string &v,
                const Tthreads &th = Tthreads())
{
    TempDir dir;
    std::string out = dir / "stdout";
    fflush(stdout);
    int saved = dup(1);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
    int rc = eval(a.c_str(), b.c_str(), v.c_str(), th);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return {rc, ReadFile(out)};
}

// Evaluates two list texts; returns the trace and sets *value to the value file.
Outcome EvalTexts(const std::string &first, const std::string &second, std::string *value)
{
    TempDir dir;
    WriteFile(dir / "a", first);
    WriteFile(dir / "b", second);
    Outcome o = RunEval(dir / "a", dir / "b", dir / "v");
    *value = FileExists(dir / "v") ? ReadFile(dir / "v") : "(none)";
    return o;
}

// The plain evaluation of two list texts: its result, and *trace and *line.
int PlainTexts(const std::string &first, const std::string &second, std::string *trace,
               std::string *line)
{
    TempDir dir;
    WriteFile(dir / "a", first);
    WriteFile(dir / "b", second);
    return eval_plain((dir / "a").c_str(), (dir / "b").c_str(), trace, line);
}

struct Worked {
    const char *name;
    std::vector<Ent> first, second;
    std::string trace, value;
};

TEST(Eval, WorkedCases)
{
    const Worked cases[] = {
        // Blocks 1 {(1,1),(1,2)} and 2 {(3,3)} in both lists.
        {"identical",
         {{1, 1, 1, 5}, {1, 2, 1, 6}, {3, 3, 2, 7}},
         {{1, 1, 1, 5}, {1, 2, 1, 6}, {3, 3, 2, 7}},
         "at=0 atu=2 au=0at=2 atu=2 au=1at=3 atu=2 au=3at=3 atu=3 au=3",
         "1.000000e+04\n"},
        // The order of the entries in the file does not matter.
        {"identical, shuffled",
         {{3, 3, 2, 7}, {1, 2, 1, 6}, {1, 1, 1, 5}},
         {{1, 2, 1, 6}, {3, 3, 2, 7}, {1, 1, 1, 5}},
         "at=0 atu=2 au=0at=2 atu=2 au=1at=3 atu=2 au=3at=3 atu=3 au=3",
         "1.000000e+04\n"},
        {"disjoint",
         {{1, 1, 1, 0}, {1, 2, 1, 0}},
         {{2, 1, 1, 0}, {4, 4, 3, 0}},
         "at=2 atu=0 au=1at=4 atu=0 au=2",
         "0.000000e+00\n"},
        // 10000 * 1 / (1 + 3 - 1) = 3333, whatever the numbers.
        {"one of three",
         {{5, 7, 9, 0}},
         {{5, 7, 1, 0}, {5, 8, 1, 0}, {6, 8, 1, 0}},
         "at=0 atu=1 au=2",
         "3.333000e+03\n"},
        {"one of three, two blocks",
         {{5, 7, 9, 0}},
         {{5, 7, 4, 0}, {5, 8, 2, 0}, {6, 8, 2, 0}},
         "at=1 atu=0 au=2at=1 atu=1 au=2",
         "3.333000e+03\n"},
        // 2 x 3 blocks: first A1 {(1,1),(1,2)} A2 {(5,5)}; reference B1 {(1,1)}
        // B2 {(1,2),(9,9)} B3 {(5,5),(6,6),(7,7)}.  Pairs (unmatched, matched,
        // rest): A1B1 (1,1,0) A1B2 (1,1,1) A1B3 (2,0,3) A2B1 (1,0,1) A2B2 (1,0,2)
        // A2B3 (0,1,2).  Score 10000 * 3 / (3 + 6 - 3) = 5000.
        {"2 x 3 blocks",
         {{5, 5, 8, 0}, {1, 1, 3, 0}, {1, 2, 3, 0}},
         {{7, 7, 30, 0}, {1, 1, 10, 0}, {1, 2, 20, 0}, {5, 5, 30, 0}, {9, 9, 20, 0}, {6, 6, 30, 0}},
         "at=1 atu=1 au=0at=2 atu=2 au=1at=4 atu=2 au=4at=5 atu=2 au=5at=6 atu=2 au=7"
         "at=6 atu=3 au=9",
         "5.000000e+03\n"},
        // A reference pixel under two numbers is matched once for each:
        // atu 2, divisor 1 + 2 - 2 = 1.
        {"reference pixel under two numbers",
         {{2, 2, 1, 0}},
         {{2, 2, 1, 0}, {2, 2, 2, 0}},
         "at=0 atu=1 au=0at=0 atu=2 au=0",
         "2.000000e+04\n"},
        // A first-list pixel listed twice in one block is matched twice; the
        // rest goes below zero.  atu 2, divisor 2 + 1 - 2 = 1.
        {"first pixel twice",
         {{2, 2, 1, 0}, {2, 2, 1, 0}},
         {{2, 2, 7, 0}},
         "at=0 atu=2 au=-1",
         "2.000000e+04\n"},
        // The rest below zero and back: A1 {(2,2),(2,2)} against B1 {(2,2)}
        // (0,2,-1), then B2 {(5,5),(6,6)} (2,0,2); divisor 2 + 3 - 2 = 3.
        {"rest below zero and back",
         {{2, 2, 1, 0}, {2, 2, 1, 0}},
         {{2, 2, 1, 0}, {5, 5, 2, 0}, {6, 6, 2, 0}},
         "at=0 atu=2 au=-1at=2 atu=2 au=1",
         "6.666000e+03\n"},
        // Reference pixel (2,2) twice in one block: one match; divisor
        // 1 + 2 - 1 = 2.
        {"reference pixel twice in a block",
         {{2, 2, 1, 0}},
         {{2, 2, 7, 0}, {2, 2, 7, 0}},
         "at=0 atu=1 au=1",
         "5.000000e+03\n"},
        // Negative and large defect numbers sort as numbers.
        {"negative numbers",
         {{1, 1, -5, 0}, {2, 2, 100, 0}},
         {{2, 2, -7, 0}},
         "at=1 atu=0 au=1at=1 atu=1 au=1",
         "5.000000e+03\n"},
        // No entries: no trace; one list empty scores 0, both empty 10000.
        {"first empty", {}, {{1, 1, 1, 0}}, "", "0.000000e+00\n"},
        {"second empty", {{1, 1, 1, 0}}, {}, "", "0.000000e+00\n"},
        {"both empty", {}, {}, "", "1.000000e+04\n"},
    };
    for (const Worked &w : cases) {
        std::string value;
        Outcome o = EvalTexts(ListOf(w.first), ListOf(w.second), &value);
        EXPECT_EQ(o.rc, 0) << w.name;
        EXPECT_EQ(o.trace, w.trace) << w.name;
        EXPECT_EQ(value, w.value) << w.name;
        std::string trace, line;
        EXPECT_EQ(PlainTexts(ListOf(w.first), ListOf(w.second), &trace, &line), 0) << w.name;
        EXPECT_EQ(trace, w.trace) << w.name << " (plain)";
        EXPECT_EQ(line, w.value) << w.name << " (plain)";
    }
}

// The reader: texts that must be read as the list (1,1,1,0) (2,2,1,0) (3,3,2,0).
TEST(Eval, TolerantReading)
{
    const std::string numbers = "1 1 1 0\n2 2 1 0\n3 3 2 0";
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"as written", ListOf({{1, 1, 1, 0}, {2, 2, 1, 0}, {3, 3, 2, 0}})},
        {"other header words", "a b c d e f\n" + numbers},
        {"header of digits", "1 2 3 4 5 6 " + numbers},
        {"header words run on", "w1\tw2\r\nw3\fw4\vw5 w6" + std::string("\n\n") + numbers},
        {"junk before the first digit", "h h h h h h ---xyz,;" + numbers},
        {"minus before the first number is skipped", "h h h h h h -" + numbers},
        {"words with trailing letters", "h h h h h h 1 1xyz 1 0 2 2 1 0 3abc 3 2q 0.5"},
        {"signs", "h h h h h h 1 +1 1 -0 2 +2 1 0 +3 3 2 0"},
        {"letters read as 0", "h h h h h h 1 1 1 abc 2 2 1 - 3 3 2 +"},
        {"one incomplete entry", "h h h h h h " + numbers + " 4"},
        {"two numbers left", "h h h h h h " + numbers + " 4 4\n"},
        {"three numbers left", "h h h h h h " + numbers + "\n4 4 9"},
        {"numbers on any lines", "h h h h h h\n1\n1\n1\n0 2 2\t1 0\n\n3 3 2 0\n\n"},
        {"no final line end", "h h h h h h 1 1 1 0 2 2 1 0 3 3 2 0"},
    };
    // Reference: one block (1,1) (2,2) (3,3); the list's blocks 1 {(1,1),(2,2)}, 2 {(3,3)}.
    const std::string ref = ListOf({{1, 1, 5, 0}, {2, 2, 5, 0}, {3, 3, 5, 0}});
    for (const auto &c : cases) {
        std::string value;
        Outcome o = EvalTexts(c.text, ref, &value);
        EXPECT_EQ(o.rc, 0) << c.name;
        EXPECT_EQ(o.trace, "at=0 atu=2 au=1at=0 atu=3 au=3") << c.name;
        EXPECT_EQ(value, "1.000000e+04\n") << c.name;
        std::string trace, line;
        EXPECT_EQ(PlainTexts(c.text, ref, &trace, &line), 0) << c.name;
        EXPECT_EQ(trace, "at=0 atu=2 au=1at=0 atu=3 au=3") << c.name << " (plain)";
        EXPECT_EQ(line, "1.000000e+04\n") << c.name << " (plain)";
    }
    // "-" in the middle of the list is part of a number.
    std::string value;
    Outcome o = EvalTexts("h h h h h h 1 1 -1 0 2 2 1 0 3 3 2 0", ref, &value);
    EXPECT_EQ(o.trace, "at=0 atu=1 au=2at=0 atu=2 au=4at=0 atu=3 au=6");
}

TEST(Eval, ListsWithoutEntries)
{
    // A single line end, fewer than six words, six words only, digits only
    // in the header, and three numbers: none holds an entry.
    const std::string ref = ListOf({{1, 1, 1, 0}});
    for (const std::string &text :
         {std::string("\n"), std::string(""), std::string("a b c"), std::string("a b c d e f"),
          std::string("1 1 1 0 1 1"), std::string(kHeader) + "\n1 1 1"}) {
        std::string value;
        Outcome o = EvalTexts(text, ref, &value);
        EXPECT_EQ(o.rc, 0);
        EXPECT_EQ(o.trace, "") << "[" << text << "]";
        EXPECT_EQ(value, "0.000000e+00\n") << "[" << text << "]";
        o = EvalTexts(text, "\n", &value);
        EXPECT_EQ(o.trace, "");
        EXPECT_EQ(value, "1.000000e+04\n") << "[" << text << "]";
    }
}

TEST(Eval, NumbersBeyondAnIntSaturate)
{
    // Words beyond an int are read as INT_MAX and INT_MIN: three entries in
    // one block, two of them matching the reference's (INT_MAX, 1), (INT_MIN, 2).
    std::string value;
    char ref[200];
    snprintf(ref, sizeof ref, "h h h h h h %d 1 1 0 %d 2 1 0", INT_MAX, INT_MIN);
    Outcome o = EvalTexts("h h h h h h 99999999999999999999999999 1 1 0 "
                          "1 1 1 0 -99999999999 2 1 0",
                          ref, &value);
    EXPECT_EQ(o.trace, "at=1 atu=2 au=0");
    EXPECT_EQ(value, "6.666000e+03\n");  // 10000 * 2 / (3 + 2 - 2)
}

TEST(Eval, ValueFileCollectsOneLinePerEvaluation)
{
    TempDir dir;
    WriteFile(dir / "a", ListOf({{5, 7, 1, 0}}));
    WriteFile(dir / "b", ListOf({{5, 7, 1, 0}, {5, 8, 1, 0}, {6, 8, 1, 0}}));
    WriteFile(dir / "v", "old line\n");
    EXPECT_EQ(RunEval(dir / "a", dir / "b", dir / "v").rc, 0);
    EXPECT_EQ(RunEval(dir / "a", dir / "a", dir / "v").rc, 0);
    EXPECT_EQ(RunEval(dir / "b", dir / "a", dir / "v").rc, 0);
    EXPECT_EQ(ReadFile(dir / "v"), "old line\n3.333000e+03\n1.000000e+04\n3.333000e+03\n");
}

TEST(Eval, FilesThatDoNotOpen)
{
    TempDir dir;
    WriteFile(dir / "a", ListOf({{5, 7, 1, 0}}));
    mkdir((dir / "d").c_str(), 0700);
    const struct {
        std::string first, second, value;
        int rc;
        bool value_created;
    } cases[] = {
        {dir / "none", dir / "a", dir / "v", EVAL_NOFIRST, false},
        {dir / "none", dir / "none", dir / "missing/v", EVAL_NOFIRST, false},
        {dir / "a", dir / "none", dir / "v", EVAL_NOSECOND, false},
        {dir / "a", dir / "none", dir / "missing/v", EVAL_NOSECOND, false},
        {dir / "a", dir / "a", dir / "missing/v", EVAL_NOVALUE, false},
        {dir / "a", dir / "a", dir / "d", EVAL_NOVALUE, false},
        // A directory is no regular file: no list, refused before the value
        // file is opened.
        {dir / "d", dir / "a", dir / "v", EVAL_NOFIRST, false},
        {dir / "a", dir / "d", dir / "v", EVAL_NOSECOND, false},
    };
    for (const auto &c : cases) {
        unlink((dir / "v").c_str());
        Outcome o = RunEval(c.first, c.second, c.value);
        EXPECT_EQ(o.rc, c.rc) << c.first << " " << c.second << " " << c.value;
        EXPECT_EQ(o.trace, "");
        if (c.value_created)
            EXPECT_EQ(ReadFile(dir / "v"), "");  // opened for appending, nothing appended
        else
            EXPECT_FALSE(FileExists(dir / "v"));
    }
}

TEST(Eval, PlainEvaluationOfListsThatDoNotOpen)
{
    TempDir dir;
    WriteFile(dir / "a", ListOf({{5, 7, 1, 0}}));
    mkdir((dir / "d").c_str(), 0700);
    const struct {
        std::string first, second;
        int rc;
    } cases[] = {
        {dir / "none", dir / "a", EVAL_NOFIRST},
        {dir / "none", dir / "none", EVAL_NOFIRST},
        {dir / "a", dir / "none", EVAL_NOSECOND},
        {dir / "d", dir / "a", EVAL_NOFIRST},  // no regular file
        {dir / "a", dir / "d", EVAL_NOSECOND},
        {dir / "a", dir / "a", 0},
    };
    for (const auto &c : cases) {
        std::string trace = "x", line = "x";
        EXPECT_EQ(eval_plain(c.first.c_str(), c.second.c_str(), &trace, &line), c.rc)
            << c.first << " " << c.second;
        EXPECT_EQ(trace, c.rc ? "" : "at=0 atu=1 au=0") << c.first << " " << c.second;
        EXPECT_EQ(line, c.rc ? "" : "1.000000e+04\n") << c.first << " " << c.second;
    }
}

// Runs f in a child process with standard output sent to /dev/null and an
// alarm as a guard (a run that blocks is ended, rather than the test); the
// child's exit status, or -1 when it did not exit.
int InGuardedChild(const std::function<int()> &f)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0)
            _exit(100);
        alarm(60);
        int rc = f();
        fflush(stdout);
        _exit(rc);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A list that is a FIFO (with no writer, or with a writer that never writes)
// or a device is no regular file: both evaluations refuse it at once, as a
// list that does not open, and the value file is not made.
TEST(Eval, ListsThatAreFifosOrDevicesAreRefusedAtOnce)
{
    TempDir dir;
    WriteFile(dir / "a", ListOf({{5, 7, 1, 0}}));
    ASSERT_EQ(mkfifo((dir / "p").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "w").c_str(), 0600), 0);
    // A writer that holds w open and writes nothing: a reader that got past the
    // open would wait for its bytes.
    int writer = open((dir / "w").c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    const struct {
        std::string first, second;
        int rc;
    } cases[] = {
        {dir / "p", dir / "a", EVAL_NOFIRST},   {dir / "a", dir / "p", EVAL_NOSECOND},
        {dir / "w", dir / "a", EVAL_NOFIRST},   {dir / "a", dir / "w", EVAL_NOSECOND},
        {"/dev/null", dir / "a", EVAL_NOFIRST}, {dir / "a", "/dev/null", EVAL_NOSECOND},
    };
    for (const auto &c : cases) {
        unlink((dir / "v").c_str());
        std::string v = dir / "v";
        EXPECT_EQ(InGuardedChild(
                      [&] { return eval(c.first.c_str(), c.second.c_str(), v.c_str()); }),
                  c.rc)
            << c.first << " " << c.second;
        EXPECT_FALSE(FileExists(v)) << c.first << " " << c.second;
        EXPECT_EQ(InGuardedChild([&] {
                      std::string trace, line;
                      return eval_plain(c.first.c_str(), c.second.c_str(), &trace, &line);
                  }),
                  c.rc)
            << c.first << " " << c.second;
    }
    close(writer);
}

// The reader alone: the entries in file order, the measure dropped, a short
// last group dropped; a file that cannot be read is said.
TEST(Eval, ReadDefectListGivesTheEntriesInFileOrder)
{
    TempDir dir;
    WriteFile(dir / "a", "h h h h h h x 7 8 -3 1 2 1 5 9 4 4 4 4 6 6");
    mkdir((dir / "d").c_str(), 0700);
    FILE *f = fopen((dir / "a").c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::vector<Tentry> list{{1, 2, 3}};  // the entries are appended
    EXPECT_EQ(ReadDefectList(f, &list), PIC_OK);
    fclose(f);
    ASSERT_EQ(list.size(), 4u);
    const int want[4][3] = {{1, 2, 3}, {7, 8, -3}, {2, 1, 5}, {4, 4, 4}};
    for (size_t k = 0; k < 4; k++) {
        EXPECT_EQ(list[k].row, want[k][0]) << k;
        EXPECT_EQ(list[k].col, want[k][1]) << k;
        EXPECT_EQ(list[k].def, want[k][2]) << k;
    }
    f = fopen((dir / "d").c_str(), "r");
    ASSERT_NE(f, nullptr);
    list.clear();
    EXPECT_EQ(ReadDefectList(f, &list), PIC_BADROW);
    EXPECT_TRUE(list.empty());
    fclose(f);
}

// Runs eval in a child process whose files may not grow beyond `limit` bytes
// (SIGXFSZ ignored, so that a write beyond it fails with EFBIG); its result.
int EvalWithFileSizeLimit(const std::string &a, const std::string &b, const std::string &v,
                          rlim_t limit)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0)
            _exit(100);
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
            _exit(101);
        int rc = eval(a.c_str(), b.c_str(), v.c_str());
        fflush(stdout);
        _exit(rc);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(Eval, ScoreLineBeyondTheFileSizeLimitLeavesTheValueFileAsItWas)
{
    // The score 3333 is the line "3.333000e+03\n", 13 bytes.  With room for
    // fewer, the write fails (room 0) or stops short and is cut back: the file
    // keeps its old bytes, and the next score starts on a line of its own.
    TempDir dir;
    WriteFile(dir / "a", ListOf({{5, 7, 1, 0}}));
    WriteFile(dir / "b", ListOf({{5, 7, 1, 0}, {5, 8, 1, 0}, {6, 8, 1, 0}}));
    const std::string old = "old line\n1.000000e+04\n";
    const std::string line = "3.333000e+03\n";
    const struct {
        rlim_t room;
        int rc;
        std::string value;
    } cases[] = {
        {0, EVAL_WRITEFAIL, old},  {1, EVAL_WRITEFAIL, old}, {6, EVAL_WRITEFAIL, old},
        {12, EVAL_WRITEFAIL, old}, {13, 0, old + line},      {1000, 0, old + line},
    };
    for (const auto &c : cases) {
        WriteFile(dir / "v", old);
        EXPECT_EQ(EvalWithFileSizeLimit(dir / "a", dir / "b", dir / "v", old.size() + c.room), c.rc)
            << "room " << c.room;
        EXPECT_EQ(ReadFile(dir / "v"), c.value) << "room " << c.room;
        EXPECT_EQ(RunEval(dir / "a", dir / "b", dir / "v").rc, 0);
        EXPECT_EQ(ReadFile(dir / "v"), c.value + line) << "room " << c.room;
    }
    // A new value file that may not grow at all is created, and stays empty.
    unlink((dir / "v").c_str());
    EXPECT_EQ(EvalWithFileSizeLimit(dir / "a", dir / "b", dir / "v", 0), EVAL_WRITEFAIL);
    EXPECT_TRUE(FileExists(dir / "v"));
    EXPECT_EQ(ReadFile(dir / "v"), "");
}

// ---- Random lists against the plain evaluation (eval_plain) ----------------------

// A random list text: random header words, separators, entries over a small
// grid (so that pixels repeat within and across lists), a short tail.
std::string RandomList(std::mt19937 &rng)
{
    static const char *const seps[] = {" ", "\n", "\t", "  ", "\r\n", " \n "};
    static const char *const words[] = {"Row", "x", "12", "-3", "Defect", "No", "a1", "9z"};
    std::string s = (rng() % 2) ? "\n" : "";
    for (int k = 0; k < 6; k++)
        s += std::string(words[rng() % 8]) + seps[rng() % 6];
    if (rng() % 3 == 0)
        s += "--;x ";
    int n = (int)(rng() % 40);
    int grid = 1 + (int)(rng() % 6), numbers = 1 + (int)(rng() % 5);
    for (int k = 0; k < n; k++) {
        int v[4] = {(int)(rng() % grid), (int)(rng() % grid), (int)(rng() % numbers) - 1,
                    (int)(rng() % 256)};
        for (int x : v) {
            std::string w = std::to_string(x);
            if (rng() % 20 == 0)
                w += "q";
            s += w + seps[rng() % 6];
        }
    }
    for (int k = (int)(rng() % 4); k > 0; k--)
        s += std::to_string(rng() % 9) + " ";
    return s;
}

TEST(Eval, RandomListsMatchThePlainEvaluation)
{
    std::mt19937 rng(7771);
    TempDir dir;
    for (int round = 0; round < 500; round++) {
        std::string a = RandomList(rng), b = RandomList(rng);
        WriteFile(dir / "a", a);
        WriteFile(dir / "b", b);
        std::string trace, value;
        ASSERT_EQ(eval_plain((dir / "a").c_str(), (dir / "b").c_str(), &trace, &value), 0);
        unlink((dir / "v").c_str());
        Outcome o = RunEval(dir / "a", dir / "b", dir / "v");
        ASSERT_EQ(o.rc, 0);
        ASSERT_EQ(o.trace, trace) << "round " << round << "\n[" << a << "]\n[" << b << "]";
        ASSERT_EQ(ReadFile(dir / "v"), value) << "round " << round;
    }
}

// A random list over very few pixels, so that a pixel stands many times in a
// block and in many blocks of both lists.
std::string RepeatList(std::mt19937 &rng)
{
    int n = (int)(rng() % 160), side = 1 + (int)(rng() % 2), numbers = 1 + (int)(rng() % 24);
    bool one_block = rng() % 4 == 0;
    std::vector<Ent> entries;
    for (int k = 0; k < n; k++)
        entries.push_back(
            {(int)(rng() % side), (int)(rng() % side), one_block ? 3 : (int)(rng() % numbers), 0});
    return ListOf(entries);
}

TEST(Eval, RandomListsWithManyRepeatsMatchThePlainEvaluation)
{
    std::mt19937 rng(90417);
    TempDir dir;
    for (int round = 0; round < 300; round++) {
        std::string a = RepeatList(rng), b = RepeatList(rng);
        WriteFile(dir / "a", a);
        WriteFile(dir / "b", b);
        std::string trace, value;
        ASSERT_EQ(eval_plain((dir / "a").c_str(), (dir / "b").c_str(), &trace, &value), 0);
        unlink((dir / "v").c_str());
        Outcome o = RunEval(dir / "a", dir / "b", dir / "v");
        ASSERT_EQ(o.rc, 0);
        ASSERT_EQ(o.trace, trace) << "round " << round << "\n[" << a << "]\n[" << b << "]";
        ASSERT_EQ(ReadFile(dir / "v"), value) << "round " << round;
    }
}

TEST(Eval, SharedAmongThreadsAsOnOne)
{
    // Lists long enough to be sorted in pieces (65536 entries and more) and
    // traces of enough pairs to be made in pieces, with pixels repeated in
    // and across blocks: every thread count prints the trace and appends the
    // value of one thread, and of the plain evaluation where it is quick.
    std::mt19937 rng(6061);
    struct Shape {
        int n1, n2, side, numbers;
    };
    const Shape shapes[] = {{3000, 2500, 3, 200},
                            {2000, 4000, 40, 250},
                            {70000, 66000, 5, 40},
                            {80000, 10, 300, 9000}};
    for (const Shape &sh : shapes) {
        std::vector<Ent> e1, e2;
        for (int k = 0; k < sh.n1; k++)
            e1.push_back(
                {(int)(rng() % sh.side), (int)(rng() % sh.side), (int)(rng() % sh.numbers), 0});
        for (int k = 0; k < sh.n2; k++)
            e2.push_back(
                {(int)(rng() % sh.side), (int)(rng() % sh.side), (int)(rng() % sh.numbers), 0});
        TempDir dir;
        WriteFile(dir / "a", ListOf(e1));
        WriteFile(dir / "b", ListOf(e2));
        Outcome one = RunEval(dir / "a", dir / "b", dir / "v1");
        ASSERT_EQ(one.rc, 0);
        const std::string value = ReadFile(dir / "v1");
        if (sh.n1 + sh.n2 < 10000) {
            std::string trace, line;
            ASSERT_EQ(eval_plain((dir / "a").c_str(), (dir / "b").c_str(), &trace, &line), 0);
            ASSERT_EQ(one.trace, trace);
            ASSERT_EQ(value, line);
        }
        for (int t : {2, 3, 7, 16}) {
            Tthreads th;
            th.count = t;
            const std::string v = dir / ("v" + std::to_string(t));
            Outcome o = RunEval(dir / "a", dir / "b", v, th);
            EXPECT_EQ(o.rc, 0);
            EXPECT_TRUE(o.trace == one.trace) << sh.n1 << " " << sh.n2 << ", threads " << t;
            EXPECT_EQ(ReadFile(v), value) << sh.n1 << " " << sh.n2 << ", threads " << t;
        }
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define ZOV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOV_ASAN 1
#endif
#endif

TEST(Eval, RepeatedPixelsNeedMemoryLinearInTheLists)
{
#ifdef ZOV_ASAN
    GTEST_SKIP() << "address-space limits do not work under the address sanitizer";
#else
    // The first list: pixel (1, 1) n times in defect 1; the reference: the same
    // pixel under m defect numbers.  Every pair matches all n entries, so the
    // matches number n x m = 400 million, while the lists hold 40000 entries:
    // in a child whose address space leaves 64 MB, eval must still succeed.
    const int n = 20000, m = 20000;
    std::vector<Ent> first(n, Ent{1, 1, 1, 0}), second;
    for (int k = 1; k <= m; k++)
        second.push_back({1, 1, k, 0});
    TempDir dir;
    WriteFile(dir / "a", ListOf(first));
    WriteFile(dir / "b", ListOf(second));
    std::string out = dir / "stdout";
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 1) < 0)
            _exit(100);
        long pages = 0;
        FILE *f = fopen("/proc/self/statm", "r");
        if (!f || fscanf(f, "%ld", &pages) != 1)
            _exit(101);
        fclose(f);
        rlim_t limit = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + (64u << 20);
        struct rlimit rl = {limit, limit};
        if (setrlimit(RLIMIT_AS, &rl) != 0)
            _exit(102);
        int rc = eval((dir / "a").c_str(), (dir / "b").c_str(), (dir / "v").c_str());
        fflush(stdout);
        _exit(rc);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Pair (1, k): unmatched 0, matched n, rest 1 - n.
    std::string trace;
    for (long long k = 1; k <= m; k++)
        trace += "at=0 atu=" + std::to_string(k * n) + " au=" + std::to_string(k * (1 - n));
    EXPECT_TRUE(ReadFile(out) == trace)
        << "traces differ; lengths " << ReadFile(out).size() << " and " << trace.size();
    // The divisor n + m - n x m is below 1.
    EXPECT_EQ(ReadFile(dir / "v"), "1.000000e+04\n");
#endif
}

TEST(Eval, MillionEntries)
{
    // First list: pixels (r, c), r, c in 0..999, numbered r+1 (1000 blocks of
    // 1000).  Reference: pixels (r, c), c in 500..1499, numbered 1000-r, so
    // that reference block j (numbered j+1) holds row 999-j.  The pair
    // (first block i, reference block j) matches 500 entries when j = 999-i.
    const int n = 1000;
    std::string a = kHeader, b = kHeader;
    char line[96];
    for (int r = 0; r < n; r++)
        for (int c = 0; c < n; c++) {
            snprintf(line, sizeof line, "\n%d        %d               %d                  %d", r, c,
                     r + 1, 3);
            a += line;
            snprintf(line, sizeof line, "\n%d        %d               %d                  %d", r,
                     c + 500, n - r, 4);
            b += line;
        }
    a += "\n";
    b += "\n";
    std::string trace;
    trace.reserve(40u << 20);
    long long at = 0, atu = 0, au = 0;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            long long m = j == n - 1 - i ? 500 : 0;
            at += 1000 - m;
            atu += m;
            au += 1000 - m;
            trace += "at=" + std::to_string(at) + " atu=" + std::to_string(atu) +
                     " au=" + std::to_string(au);
        }
    std::string value;
    Outcome o = EvalTexts(a, b, &value);
    EXPECT_EQ(o.rc, 0);
    EXPECT_TRUE(o.trace == trace) << "traces differ; lengths " << o.trace.size() << " and "
                                  << trace.size();
    // 10000 * 500000 / (1000000 + 1000000 - 500000) = 3333.
    EXPECT_EQ(value, "3.333000e+03\n");
}

}  // namespace
