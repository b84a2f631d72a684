// The output files' library: CheckOutputFile on every kind of name, the slots
// of the temporary files (a slot whose lock another writer holds, in another
// process or in this one, is passed over and left alone), and the check at the
// rename (a target that has meanwhile become what may not be replaced is kept).
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "picture.h"
#include "safefile.h"
#include "testutil.h"

namespace {

void Put(int fd, const std::string &s)
{
    ASSERT_EQ(write(fd, s.data(), s.size()), (ssize_t)s.size());
}

ino_t Inode(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(CheckOutputFile, EveryKindOfName)
{
    TempDir dir;
    WriteFile(dir / "f", "x");
    mkdir((dir / "d").c_str(), 0755);
    mkfifo((dir / "p").c_str(), 0644);
    symlink("f", (dir / "lf").c_str());
    symlink("d", (dir / "ld").c_str());
    symlink("p", (dir / "lp").c_str());
    symlink("nothing", (dir / "dangling").c_str());
    symlink("loop2", (dir / "loop1").c_str());
    symlink("loop1", (dir / "loop2").c_str());
    // Chains of 40 links (followed, as the kernel follows them) and of 41.
    for (int i = 1; i <= 41; i++)
        symlink(i == 1 ? "f" : ("c" + std::to_string(i - 1)).c_str(),
                (dir / ("c" + std::to_string(i))).c_str());
    const struct {
        std::string name;
        int rc;
    } cases[] = {
        {"f", 0},
        {"new", 0},
        {"nodir/new", 0},
        {"lf", 0},
        {"dangling", 0},
        {"c40", 0},
        {"d", OUT_NOTREGULAR},
        {"p", OUT_NOTREGULAR},
        {"ld", OUT_NOTREGULAR},
        {"lp", OUT_NOTREGULAR},
        {"/dev/null", OUT_NOTREGULAR},
        {"d/", OUT_NOTREGULAR},
        {"loop1", OUT_LINKLOOP},
        {"c41", OUT_LINKLOOP},
    };
    for (const auto &c : cases) {
        std::string name = c.name[0] == '/' ? c.name : dir / c.name;
        EXPECT_EQ(CheckOutputFile(name.c_str()), c.rc) << c.name;
    }
    EXPECT_STREQ(OutputProblem(OUT_NOTREGULAR), "is not a regular file");
    EXPECT_STREQ(OutputProblem(OUT_NOTWRITABLE), "file is not writable");
    EXPECT_STREQ(OutputProblem(OUT_LINKLOOP), "is a loop or a chain of too many symbolic links");
    EXPECT_EQ(OutputProblem(PIC_NOFILE), nullptr);
}

TEST(CheckOutputFile, ReadOnlyFileByTheEffectiveIds)
{
    TempDir dir;
    chmod(dir.path.c_str(), 0755);
    WriteFile(dir / "r", "x");
    chmod((dir / "r").c_str(), 0444);
    WriteFile(dir / "w", "x");
    chmod((dir / "w").c_str(), 0666);
    // Root may write a read-only file; an ordinary user may not.
    EXPECT_EQ(CheckOutputFile((dir / "r").c_str()), geteuid() == 0 ? 0 : OUT_NOTWRITABLE);
    if (geteuid() != 0)
        return;
    std::string why = OrdinaryUserCannotReach(dir.path);
    if (!why.empty())
        GTEST_SKIP() << "the temporary directory is out of nobody's reach (TMPDIR?): " << why;
    pid_t pid = fork();
    if (pid == 0) {
        // Effective ids of nobody, real ids still root's.
        if (setgroups(0, nullptr) != 0 || setegid(kOrdinaryUser) != 0 ||
            seteuid(kOrdinaryUser) != 0)
            _exit(100);
        int r = CheckOutputFile((dir / "r").c_str()), w = CheckOutputFile((dir / "w").c_str());
        _exit(r == OUT_NOTWRITABLE && w == 0 ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << WEXITSTATUS(st);
}

TEST(TempSlots, ASlotHeldByAnotherProcessIsPassedOverAndKept)
{
    TempDir dir;
    const std::string target = dir / "o";
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    if (pid == 0) {
        Toutput out;
        if (OpenOutput(target.c_str(), &out) != 0 || out.slot != "o.tmp.0")
            _exit(1);
        if (write(out.fd, "child", 5) != 5 || write(ready[1], "r", 1) != 1)
            _exit(2);
        char ch;
        if (read(go[0], &ch, 1) != 1)
            _exit(3);
        _exit(CommitOutput(&out) == 0 ? 0 : 4);
    }
    char ch;
    ASSERT_EQ(read(ready[0], &ch, 1), 1);
    ino_t held = Inode(dir / "o.tmp.0");
    ASSERT_NE(held, 0u);

    Toutput out;
    ASSERT_EQ(OpenOutput(target.c_str(), &out), 0);
    EXPECT_EQ(out.slot, "o.tmp.1");
    EXPECT_EQ(Inode(dir / "o.tmp.0"), held);
    EXPECT_EQ(ReadFile(dir / "o.tmp.0"), "child");
    Put(out.fd, "parent");
    ASSERT_EQ(CommitOutput(&out), 0);
    EXPECT_EQ(ReadFile(target), "parent");
    EXPECT_EQ(Inode(dir / "o.tmp.0"), held);

    ASSERT_EQ(write(go[1], "g", 1), 1);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << WEXITSTATUS(st);
    EXPECT_EQ(ReadFile(target), "child");
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"o"});
}

TEST(TempSlots, TwoWritersInOneProcessAndLeftoversAfterThem)
{
    TempDir dir;
    const std::string target = dir / "o";
    Toutput a, b;
    ASSERT_EQ(OpenOutput(target.c_str(), &a), 0);
    ASSERT_EQ(OpenOutput(target.c_str(), &b), 0);
    EXPECT_EQ(a.slot, "o.tmp.0");
    EXPECT_EQ(b.slot, "o.tmp.1");
    DropOutput(&a);
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"o.tmp.1"});

    // Leftovers (files nobody holds) after the slot taken are removed, also
    // past a few missing slots; b's slot is held and stays.
    for (const char *n : {"o.tmp.2", "o.tmp.6", "o.tmp.9"})
        WriteFile(dir / n, "left");
    Toutput c;
    ASSERT_EQ(OpenOutput(target.c_str(), &c), 0);
    EXPECT_EQ(c.slot, "o.tmp.0");
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>({"o.tmp.0", "o.tmp.1"}));
    Put(c.fd, "c");
    Put(b.fd, "b");
    ASSERT_EQ(CommitOutput(&c), 0);
    ASSERT_EQ(CommitOutput(&b), 0);
    EXPECT_EQ(ReadFile(target), "b");
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"o"});
}

TEST(TempSlots, TheTargetIsCheckedAgainAtTheRename)
{
    TempDir dir;
    const std::string target = dir / "o";
    // The target became a FIFO, a directory, a link.
    for (int k = 0; k < 3; k++) {
        Toutput out;
        ASSERT_EQ(OpenOutput(target.c_str(), &out), 0);
        Put(out.fd, "new");
        if (k == 0) {
            ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
        } else if (k == 1) {
            ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        } else {
            WriteFile(dir / "elsewhere", "old");
            ASSERT_EQ(symlink("elsewhere", target.c_str()), 0);
        }
        ino_t was = Inode(target);
        EXPECT_EQ(CommitOutput(&out), OUT_NOTREGULAR) << k;
        EXPECT_EQ(Inode(target), was);
        EXPECT_EQ(out.lockfd, -1);
        std::vector<std::string> names = ListDir(dir.path);
        for (const std::string &n : names)
            EXPECT_EQ(n.find(".tmp."), std::string::npos) << n;
        if (k == 1)
            rmdir(target.c_str());
        else
            unlink(target.c_str());
    }
    EXPECT_EQ(ReadFile(dir / "elsewhere"), "old");
}

TEST(TempSlots, AStreamIsSyncedAndRenamed)
{
    TempDir dir;
    const std::string target = dir / "list";
    WriteFile(target, "old");
    chmod(target.c_str(), 0640);
    Toutput out;
    FILE *f = FopenOutput(target.c_str(), &out);
    ASSERT_NE(f, nullptr);
    fputs("new list\n", f);
    EXPECT_EQ(ReadFile(target), "old");
    ASSERT_EQ(CommitStream(f, &out), 0);
    EXPECT_EQ(ReadFile(target), "new list\n");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    f = FopenOutput(target.c_str(), &out);
    ASSERT_NE(f, nullptr);
    fputs("dropped", f);
    DropStream(f, &out);
    EXPECT_EQ(ReadFile(target), "new list\n");
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"list"});
}

}  // namespace
