// The output files' library: CheckOutputFile on every kind of name, the slots
// of the temporary files (a slot whose lock another writer holds, in another
// process or in this one, is passed over and left alone), and the check at the
// rename (a target that has meanwhile become what may not be replaced is kept,
// a slot whose file was replaced is not renamed).  Symbolic links are followed
// only as the kernel's protected_symlinks rule allows; slots that cannot be had
// are found when the name is checked; a target no file can be made beside is
// written in place; names of any legal length get slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "picture.h"
#include "safefile.h"
#include "testutil.h"

namespace {

// Exercises how the name of an output file is checked, and how the output is written under a
// temporary name beside its target and then renamed over it. The first two tests call
// CheckOutputFile alone; the others open with OpenOutput or FopenOutput, which fill a Toutput, and
// end with a commit or drop call on that same object. The slot tests depend on the order of the
// opens, since a writer gets the lowest slot that nobody holds, o.tmp.0 before o.tmp.1. The
// helpers insist on a complete write and tell whether a path still names the same file.
void Put(int fd, const std::string &s)
{
    ASSERT_EQ(write(fd, s.data(), s.size()), (ssize_t)s.size());
}

// Uses lstat, so a symbolic link gives its own inode and not that of the file it leads to. A
// missing path gives 0.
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
    // The end of the links decides: lf reaches a file and passes, ld reaches a directory and does
    // not. A name that does not exist yet passes, even in a missing directory. As c1 points to f
    // and each later link to the one before it, c40 takes 40 links to reach f and c41 takes 41.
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
    close(ready[1]);  // a child that fails before it is ready ends the read
    close(go[0]);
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
    // The search starts again at slot 0, which a gave back, although b still holds slot 1.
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
        // The link is refused too, though it leads to a regular file and CheckOutputFile passes
        // such a name: at the rename the name itself counts, since a rename would replace the
        // link.
        EXPECT_EQ(CommitOutput(&out), OUT_NOTREGULAR) << k;
        EXPECT_EQ(Inode(target), was);
        // A refused commit must also give up the lock and remove its temporary file, or the next
        // round would not start afresh.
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
    // The rename puts a new file in the place of the old one, so the mode survives only if it is
    // carried over; 0640 is checked after the commit.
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

// ---- Symbolic links in sticky world-writable directories --------------------------
const uid_t kNobody = 65534;

// A victim that a planted link could aim at: v/victim (0600) in v (0700), and a
// sticky world-writable directory st, beside a plain one pl, all root's.
struct LinkFixture {
    TempDir dir;
    LinkFixture()
    {
        mkdir((dir / "v").c_str(), 0700);
        WriteFile(dir / "v/victim", "secret");
        chmod((dir / "v/victim").c_str(), 0600);
        mkdir((dir / "st").c_str(), 0755);
        chmod((dir / "st").c_str(), 01777);
        mkdir((dir / "pl").c_str(), 0755);
    }
    // Makes the link at (in dir) to `to`, owned by uid.
    void Link(const std::string &to, const std::string &at, uid_t uid) const
    {
        ASSERT_EQ(symlink(to.c_str(), (dir / at).c_str()), 0) << at;
        ASSERT_EQ(lchown((dir / at).c_str(), uid, (gid_t)-1), 0) << at;
    }
};

// Writes "written" to name through OpenOutput and CommitOutput: the result of
// the first step that fails, or 0.
int WriteThrough(const std::string &name, const std::string &data = "written")
{
    Toutput out;
    if (int rc = OpenOutput(name.c_str(), &out))
        return rc;
    if (write(out.fd, data.data(), data.size()) != (ssize_t)data.size()) {
        DropOutput(&out);
        return -1;
    }
    return CommitOutput(&out);
}

TEST(Links, AnotherUsersLinkInAStickyWorldWritableDirectoryIsNotFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "links of another user need root (lchown)";
    const struct {
        const char *label;
        std::function<void(LinkFixture &)> make;
        std::string name;
        int rc;             // of CheckOutputFile and OpenOutput
        std::string wrote;  // the file then written, for rc 0
    } cases[] = {
        {"nobody's link to the victim",
         [](LinkFixture &f) { f.Link(f.dir / "v/victim", "st/l", kNobody); }, "st/l",
         OUT_LINKFORBIDDEN, ""},
        {"nobody's dangling link", [](LinkFixture &f) { f.Link(f.dir / "v/new", "st/l", kNobody); },
         "st/l", OUT_LINKFORBIDDEN, ""},
        {"nobody's relative link", [](LinkFixture &f) { f.Link("../v/victim", "st/l", kNobody); },
         "st/l", OUT_LINKFORBIDDEN, ""},
        {"a chain whose second link is nobody's",
         [](LinkFixture &f) {
             f.Link("../st/l2", "pl/l1", 0);
             f.Link("../v/victim", "st/l2", kNobody);
         },
         "pl/l1", OUT_LINKFORBIDDEN, ""},
        {"nobody's link to a directory on the way",
         [](LinkFixture &f) { f.Link(f.dir / "v", "st/ld", kNobody); }, "st/ld/victim",
         OUT_LINKFORBIDDEN, ""},
        {"the writer's own link", [](LinkFixture &f) { f.Link("../v/victim", "st/l", 0); }, "st/l",
         0, "v/victim"},
        {"a link of the directory's owner",
         [](LinkFixture &f) {
             ASSERT_EQ(chown((f.dir / "st").c_str(), kNobody, kNobody), 0);
             f.Link("../v/victim", "st/l", kNobody);
         },
         "st/l", 0, "v/victim"},
        {"nobody's link in a directory that is not sticky",
         [](LinkFixture &f) {
             ASSERT_EQ(chmod((f.dir / "pl").c_str(), 0777), 0);
             f.Link("../v/victim", "pl/l", kNobody);
         },
         "pl/l", 0, "v/victim"},
        {"nobody's link in a sticky directory not world-writable",
         [](LinkFixture &f) {
             ASSERT_EQ(chmod((f.dir / "pl").c_str(), 01775), 0);
             f.Link("../v/victim", "pl/l", kNobody);
         },
         "pl/l", 0, "v/victim"},
        {"a chain of allowed links",
         [](LinkFixture &f) {
             f.Link("../st/l2", "pl/l1", kNobody);
             f.Link("../v/victim", "st/l2", 0);
         },
         "pl/l1", 0, "v/victim"},
    };
    for (const auto &c : cases) {
        LinkFixture f;
        c.make(f);
        const std::vector<std::string> v = ListDir(f.dir / "v"), st = ListDir(f.dir / "st"),
                                       pl = ListDir(f.dir / "pl");
        const std::string name = f.dir / c.name;
        EXPECT_EQ(CheckOutputFile(name.c_str()), c.rc) << c.label;
        EXPECT_EQ(CheckAppendedFile(name.c_str()), c.rc) << c.label;
        EXPECT_EQ(WriteThrough(name), c.rc) << c.label;
        if (c.rc != 0) {
            EXPECT_EQ(ReadFile(f.dir / "v/victim"), "secret") << c.label;
            EXPECT_EQ(ListDir(f.dir / "v"), v) << c.label;
        } else {
            EXPECT_EQ(ReadFile(f.dir / c.wrote), "written") << c.label;
        }
        EXPECT_EQ(ListDir(f.dir / "st"), st) << c.label;
        EXPECT_EQ(ListDir(f.dir / "pl"), pl) << c.label;
    }
    EXPECT_STREQ(OutputProblem(OUT_LINKFORBIDDEN), "is a symbolic link that may not be followed");
}

// Files that look like a killed writer's leftovers beside the victim are not
// the writer's to remove through a link it may not follow.
TEST(Links, LeftoversBesideAVictimBehindAForbiddenLinkStay)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "links of another user need root (lchown)";
    LinkFixture f;
    f.Link(f.dir / "v/victim", "st/l", kNobody);
    for (int k = 0; k <= 5; k++)
        WriteFile(f.dir / ("v/victim.tmp." + std::to_string(k)),
                  "root's file " + std::to_string(k));
    const std::vector<std::string> before = ListDir(f.dir / "v");
    ASSERT_EQ(before.size(), 7u);
    EXPECT_EQ(CheckOutputFile((f.dir / "st/l").c_str()), OUT_LINKFORBIDDEN);
    Toutput out;
    EXPECT_EQ(OpenOutput((f.dir / "st/l").c_str(), &out), OUT_LINKFORBIDDEN);
    EXPECT_EQ(out.lockfd, -1);
    EXPECT_EQ(ListDir(f.dir / "v"), before);
    for (int k = 0; k <= 5; k++)
        EXPECT_EQ(ReadFile(f.dir / ("v/victim.tmp." + std::to_string(k))),
                  "root's file " + std::to_string(k));
    EXPECT_EQ(ReadFile(f.dir / "v/victim"), "secret");
}

// Another user swaps a name in the sticky directory between its own file and a
// link to the victim as fast as it can, while root writes that name 200 times:
// whatever the moment of the swap, the victim is never written and nothing is
// made beside it (a write goes to the name in the sticky directory, or is refused).
TEST(Links, ALinkSwappedInDuringTheWriteCannotRedirectIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "links of another user need root (lchown)";
    LinkFixture f;
    const std::string name = f.dir / "st/x";
    WriteFile(name, "nobody's");
    ASSERT_EQ(chown(name.c_str(), kNobody, kNobody), 0);
    pid_t pid = fork();
    if (pid == 0) {
        const std::string link = f.dir / "st/.link", file = f.dir / "st/.file";
        for (;;) {
            unlink(link.c_str());
            if (symlink((f.dir / "v/victim").c_str(), link.c_str()) == 0 &&
                lchown(link.c_str(), kNobody, kNobody) == 0)
                rename(link.c_str(), name.c_str());
            int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                (void)!fchown(fd, kNobody, kNobody);
                close(fd);
                rename(file.c_str(), name.c_str());
            }
        }
    }
    ASSERT_GT(pid, 0);
    int refused = 0, written = 0, other = 0;
    for (int i = 0; i < 200; i++) {
        int rc = WriteThrough(name);
        (rc == 0 ? written : rc == OUT_LINKFORBIDDEN || rc == OUT_NOTREGULAR ? refused : other)++;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    RecordProperty("written", written);
    RecordProperty("refused", refused);
    EXPECT_EQ(ReadFile(f.dir / "v/victim"), "secret");
    EXPECT_EQ(ListDir(f.dir / "v"), std::vector<std::string>{"victim"});
    EXPECT_EQ(other, 0);
}

// ---- Slots that cannot be had --------------------------------------------------------------
// Every slot of dir/o, for a LockHolder.
std::vector<std::string> SlotsOf(const TempDir &dir)
{
    std::vector<std::string> paths;
    for (int k = 0; k < kTempSlots; k++)
        paths.push_back(dir / ("o.tmp." + std::to_string(k)));
    return paths;
}

TEST(TempSlots, EverySlotHeldIsFoundWhenTheNameIsChecked)
{
    TempDir dir;
    WriteFile(dir / "o", "old");
    LockHolder holder(SlotsOf(dir));
    ASSERT_GT(holder.pid, 0) << "the slots could not be held";
    const std::vector<std::string> before = ListDir(dir.path);
    EXPECT_EQ(CheckOutputFile((dir / "o").c_str()), OUT_NOSLOT);
    EXPECT_EQ(WriteThrough(dir / "o"), OUT_NOSLOT);
    EXPECT_EQ(ListDir(dir.path), before);
    EXPECT_EQ(ReadFile(dir / "o"), "old");
    EXPECT_STREQ(OutputProblem(OUT_NOSLOT),
                 "cannot be written: no temporary file can be made beside it");
    // Another target in the same directory has slots of its own.
    EXPECT_EQ(CheckOutputFile((dir / "p").c_str()), 0);
    EXPECT_EQ(ListDir(dir.path), before) << "the probe left its slot";
}

// ---- Writing in place -------------------------------------------------------------------
// Where no rename can replace the target (no file may be made in its directory;
// another user's file in a sticky directory) but the user may write it, the
// finished result is written into it; a dropped write leaves it as it was;
// with no target there the name is refused when it is checked.
TEST(InPlace, AFileThatNoRenameMayReplaceIsWrittenInPlace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make the directories and to drop to nobody";
    TempDir dir;
    chmod(dir.path.c_str(), 0755);
    mkdir((dir / "ro").c_str(), 0755);
    WriteFile(dir / "ro/o", "the old contents, longer than the new");
    ASSERT_EQ(chown((dir / "ro/o").c_str(), kNobody, kNobody), 0);
    chmod((dir / "ro").c_str(), 0555);
    mkdir((dir / "st").c_str(), 0755);
    chmod((dir / "st").c_str(), 01777);
    WriteFile(dir / "st/o", "root's old contents, longer than the new");
    chmod((dir / "st/o").c_str(), 0666);
    const ino_t ro = Inode(dir / "ro/o"), st = Inode(dir / "st/o");
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setegid(kNobody) != 0 || seteuid(kNobody) != 0)
            _exit(100);
        int fails = 0;
        for (const char *n : {"ro/o", "st/o"}) {
            const std::string name = dir / n, was = ReadFile(name);
            Toutput out;
            if (CheckOutputFile(name.c_str()) != 0)
                fails |= 1;
            // A dropped write leaves the target as it was.
            if (OpenOutput(name.c_str(), &out) != 0 || write(out.fd, "dropped", 7) != 7)
                fails |= 2;
            DropOutput(&out);
            if (ReadFile(name) != was)
                fails |= 4;
            if (WriteThrough(name, "new") != 0 || ReadFile(name) != "new")
                fails |= 8;
        }
        // No target and no file may be made: refused when the name is checked.
        if (CheckOutputFile((dir / "ro/absent").c_str()) != OUT_NOSLOT ||
            WriteThrough(dir / "ro/absent") != OUT_NOSLOT)
            fails |= 16;
        _exit(fails);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(dir / "ro/o"), "new");
    EXPECT_EQ(ReadFile(dir / "st/o"), "new");
    EXPECT_EQ(Inode(dir / "ro/o"), ro);
    EXPECT_EQ(Inode(dir / "st/o"), st);
    EXPECT_EQ(ListDir(dir / "ro"), std::vector<std::string>{"o"});
    EXPECT_EQ(ListDir(dir / "st"), std::vector<std::string>{"o"});
    chmod((dir / "ro").c_str(), 0755);
}

// ---- Long names --------------------------------------------------------------------------
// Names of 250 and 255 bytes (the longest a name may be) get slots that fit:
// the first bytes of the name, whole characters, and a hash of the whole name;
// a killed writer's leftovers of such names are found again and taken over.
TEST(TempSlots, LongNamesGetSlotsThatFitAndTheirLeftoversAreReused)
{
    // 'x' and 127 two-byte characters: the cut falls inside a character.
    std::string accents = "x";
    for (int i = 0; i < 127; i++)
        accents += "\xc3\xa9";
    const std::string names[] = {std::string(250, 'a'), std::string(255, 'b'), accents,
                                 std::string(247, 'c')};
    for (const std::string &n : names) {
        TempDir dir;
        const std::string target = dir / n;
        ASSERT_EQ(CheckOutputFile(target.c_str()), 0) << n.size();
        ASSERT_EQ(WriteThrough(target, "first"), 0) << n.size();
        EXPECT_EQ(ReadFile(target), "first");
        EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{n});

        // A writer killed with two writes open leaves two slots.
        pid_t pid = fork();
        if (pid == 0) {
            Toutput a, b;
            _exit(OpenOutput(target.c_str(), &a) == 0 && OpenOutput(target.c_str(), &b) == 0 ? 0
                                                                                             : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << n.size();
        std::vector<std::string> left = ListDir(dir.path);
        ASSERT_EQ(left.size(), 3u) << n.size();
        Toutput out;
        ASSERT_EQ(OpenOutput(target.c_str(), &out), 0);
        EXPECT_LE(out.slot.size(), 255u);
        EXPECT_NE(std::find(left.begin(), left.end(), out.slot), left.end()) << "slot 0 not reused";
        std::vector<std::string> want = {n, out.slot};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(ListDir(dir.path), want) << "a leftover was kept";
        ASSERT_EQ(write(out.fd, "second", 6), 6);
        ASSERT_EQ(CommitOutput(&out), 0);
        EXPECT_EQ(ReadFile(target), "second");
        EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{n});
    }
    // The slots' names are the same on every machine: shortened names keep 230
    // bytes (229 where the 231st byte is inside a character) and add the FNV-1a
    // hash of the whole name; a name with room for ".tmp.999" is kept whole.
    TempDir dir;
    Toutput out;
    ASSERT_EQ(OpenOutput((dir / names[0]).c_str(), &out), 0);
    EXPECT_EQ(out.slot, std::string(230, 'a') + ".924785600b73a84f.tmp.0");
    DropOutput(&out);
    ASSERT_EQ(OpenOutput((dir / names[2]).c_str(), &out), 0);
    EXPECT_EQ(out.slot.substr(0, 230), accents.substr(0, 229) + ".");
    DropOutput(&out);
    ASSERT_EQ(OpenOutput((dir / names[3]).c_str(), &out), 0);
    EXPECT_EQ(out.slot, names[3] + ".tmp.0");
    DropOutput(&out);
}

// ---- The slot at the commit ------------------------------------------------------------
// A file put under the slot's name by someone else after the write is never
// renamed over the target, nor removed.
TEST(TempSlots, ASlotReplacedBeforeTheCommitIsNotRenamed)
{
    TempDir dir;
    const std::string target = dir / "o";
    WriteFile(target, "old");
    Toutput out;
    ASSERT_EQ(OpenOutput(target.c_str(), &out), 0);
    Put(out.fd, "mine");
    const std::string slot = dir / out.slot;
    ASSERT_EQ(unlink(slot.c_str()), 0);
    WriteFile(slot, "someone else's");
    EXPECT_EQ(CommitOutput(&out), PIC_NOFILE);
    EXPECT_EQ(out.lockfd, -1);
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(ReadFile(slot), "someone else's");
}

}  // namespace
