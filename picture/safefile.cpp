// safefile.cpp - outputs written into locked temporary files beside their
// targets and renamed over them.  Defines OutputProblem, CheckOutputFile,
// CheckAppendedFile, OpenOutput, FopenOutput, CommitOutput, CommitStream, DropOutput and DropStream
// (safefile.h).  A writer takes the first slot "<target>.tmp.<k>" whose flock it
// gets and that still names the locked file; every step on a slot file happens
// only while holding its lock and after that identity check.
#include "safefile.h"

#include "picture.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// ---- Names -------------------------------------------------------------------
enum {
    kMaxLinks = 40,    // symbolic links followed in a chain, as the kernel does
    kSlotTries = 4,    // attempts on one slot that keeps changing under us
    kMissesToStop = 8  // missing slots in a row that end the removal of leftovers
};

const char *OutputProblem(int code)
{
    switch (code) {
    case OUT_NOTREGULAR: return "is not a regular file";
    case OUT_NOTWRITABLE: return "file is not writable";
    case OUT_LINKLOOP: return "is a loop or a chain of too many symbolic links";
    default: return nullptr;
    }
}

// Follows the symbolic links of name (at most kMaxLinks in a chain) to the name
// of what is finally written: 0 with that name in *path, or OUT_LINKLOOP.  *st
// gets lstat's result for that name and *err 0, or *err is lstat's errno (then
// nothing is there, or nothing that can be seen).
static int Resolve(const char *name, std::string *path, struct stat *st, int *err)
{
    *path = name;
    for (int hops = 0;; hops++) {
        if (lstat(path->c_str(), st) != 0) {
            *err = errno;
            return 0;
        }
        *err = 0;
        if (!S_ISLNK(st->st_mode))
            return 0;
        if (hops == kMaxLinks)
            return OUT_LINKLOOP;
        std::string to(st->st_size > 0 ? (size_t)st->st_size + 1 : 4096, '\0');
        ssize_t n = readlink(path->c_str(), &to[0], to.size());
        if (n < 0 || (size_t)n == to.size()) {
            *err = n < 0 ? errno : ENAMETOOLONG;
            return 0;
        }
        to.resize((size_t)n);
        size_t slash = path->rfind('/');
        if (to[0] == '/' || slash == std::string::npos)
            *path = to;
        else
            *path = path->substr(0, slash + 1) + to;
    }
}

// The check of what Resolve found: 0, OUT_NOTREGULAR or OUT_NOTWRITABLE.
static int CheckResolved(const std::string &path, const struct stat &st, int err)
{
    if (err != 0)
        return 0;  // nothing there (or nothing to see): the write itself decides
    if (!S_ISREG(st.st_mode))
        return OUT_NOTREGULAR;
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
        return OUT_NOTWRITABLE;
    return 0;
}

int CheckOutputFile(const char *name)
{
    std::string path;
    struct stat st;
    int err = 0;
    int rc = Resolve(name, &path, &st, &err);
    return rc != 0 ? rc : CheckResolved(path, st, err);
}

int CheckAppendedFile(const char *name)
{
    std::string path;
    struct stat st;
    int err = 0;
    int rc = Resolve(name, &path, &st, &err);
    if (rc != 0 || err != 0)
        return rc;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return 0;  // appended to as any program appends to a device
    return CheckResolved(path, st, err);
}

// ---- Interrupts ------------------------------------------------------------------
// The temporary files that a signal must remove: each entry names one by its
// directory and its name there, and the process that made it.  A child forked
// while a write goes on inherits the table with the handlers; it removes only
// the files it made itself, never its parent's, and reuses the parent's
// entries as free ones.  Entries are filled and cleared with the signals
// blocked.
enum { kEntries = 16, kEntryName = 512 };
struct TempEntry {
    volatile sig_atomic_t used;
    pid_t pid;  // the process whose temporary file this is
    int dirfd;
    char name[kEntryName];
};
static TempEntry entries[kEntries];

// The signals whose default action ends the process and that may come at any
// moment from outside it (kill, a terminal, a timer, a resource limit), beside
// the real-time ones, SIGRTMIN to SIGRTMAX.  SIGPIPE and SIGXFSZ are among them
// for a library user that leaves them at their default action; the programs
// ignore both, so that a write fails instead.  The fault signals (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) and SIGABRT are left alone: they say
// that the process itself went wrong, its memory (this table with it) is no
// longer to be trusted, debuggers and sanitizers install their own handlers for
// them, and the core dump should show the process as it failed; the unlocked
// leftover is removed by the next writer of the target.
static const int kSignals[] = {
    SIGHUP,    SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
    SIGALRM,   SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE, SIGXFSZ,
#if defined(SIGPOLL)
    SIGPOLL,
#elif defined(SIGIO)
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
static bool handlers_set = false;

// The set of the handled signals: kSignals and the real-time signals.
static void HandledSignals(sigset_t *set)
{
    sigemptyset(set);
    for (int s : kSignals)
        sigaddset(set, s);
#ifdef SIGRTMIN
    for (int s = SIGRTMIN; s <= SIGRTMAX; s++)
        sigaddset(set, s);
#endif
}

static void OnSignal(int sig)
{
    pid_t me = getpid();
    for (TempEntry &e : entries)
        if (e.used && e.pid == me)
            unlinkat(e.dirfd, e.name, 0);
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
}

// Installs OnSignal for every handled signal whose action is still the default
// one; while it runs, the other handled signals wait.
static void SetHandlers()
{
    if (handlers_set)
        return;
    handlers_set = true;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    HandledSignals(&sa.sa_mask);
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction old;
        if (sigismember(&sa.sa_mask, sig) != 1 || sigaction(sig, nullptr, &old) != 0 ||
            (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
            continue;  // not ours, ignored (nohup) or handled by the program: left alone
        sigaction(sig, &sa, nullptr);
    }
}

// Blocks the handled signals (*old: the mask before) and restores them.
static void Block(sigset_t *old)
{
    sigset_t set;
    HandledSignals(&set);
    sigprocmask(SIG_BLOCK, &set, old);
}

static void Unblock(const sigset_t *old)
{
    sigprocmask(SIG_SETMASK, old, nullptr);
}

// An entry for the slot, or -1 when the name does not fit or the table is full
// (the file is then left by a signal, and reused by the next writer).  An
// entry of another process (the parent of a fork) is free here.
static int Register(int dirfd, const std::string &slot)
{
    if (slot.size() >= kEntryName)
        return -1;
    pid_t me = getpid();
    for (int i = 0; i < kEntries; i++)
        if (!entries[i].used || entries[i].pid != me) {
            entries[i].used = 0;
            entries[i].pid = me;
            entries[i].dirfd = dirfd;
            memcpy(entries[i].name, slot.c_str(), slot.size() + 1);
            entries[i].used = 1;
            return i;
        }
    return -1;
}

static void Unregister(int *entry)
{
    if (*entry >= 0)
        entries[*entry].used = 0;
    *entry = -1;
}

// ---- Slots ------------------------------------------------------------------------
// Whether fd (locked) is the file that name names in dirfd now.
static bool StillNamed(int dirfd, const std::string &name, int fd)
{
    struct stat a, b;
    return fstat(fd, &a) == 0 && fstatat(dirfd, name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino && S_ISREG(b.st_mode);
}

// Opens the existing slot file name and takes its lock: its descriptor, or -1
// when it is not there (*missing set), not a regular file, or held by a live
// writer.
static int LockExisting(int dirfd, const std::string &name, bool *missing)
{
    int fd = openat(dirfd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    *missing = fd < 0 && errno == ENOENT;
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Takes slot k: 1 with the locked new file's descriptor in *fd, 0 when the slot
// is held or not ours to touch, -1 when no file can be made there at all.
static int TakeSlot(int dirfd, const std::string &name, int *fd)
{
    for (int attempt = 0; attempt < kSlotTries; attempt++) {
        int f = openat(dirfd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0666);
        if (f >= 0) {
            if (flock(f, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
                close(f);  // taken by a writer that found it first: its slot now
                return 0;
            }
            // (Without lock support the file stays unlocked: nobody else can
            // then lock it either, so nobody removes it.)
            if (StillNamed(dirfd, name, f)) {
                *fd = f;
                return 1;
            }
            close(f);  // removed as a leftover before we locked it: again
            continue;
        }
        if (errno != EEXIST)
            return -1;
        // A file is there: a live writer's (its lock is held), or a killed
        // writer's leftover, which is removed so that the slot is made anew
        // with this process's owner and mode.
        bool missing;
        f = LockExisting(dirfd, name, &missing);
        if (f < 0) {
            if (missing)
                continue;  // gone meanwhile
            return 0;
        }
        if (!StillNamed(dirfd, name, f)) {
            close(f);  // replaced or removed meanwhile: again
            continue;
        }
        int gone = unlinkat(dirfd, name.c_str(), 0);
        close(f);
        if (gone != 0)
            return 0;  // a leftover that this user may not remove
    }
    return 0;
}

// Removes the leftovers of killed writers in the slots after k: files whose
// lock can be taken.  Ends after kMissesToStop missing slots in a row.
static void RemoveLeftovers(int dirfd, const std::string &base, int k)
{
    int misses = 0;
    for (int j = k + 1; j < kTempSlots && misses < kMissesToStop; j++) {
        std::string name = base + ".tmp." + std::to_string(j);
        bool missing;
        int f = LockExisting(dirfd, name, &missing);
        misses = missing ? misses + 1 : 0;
        if (f < 0)
            continue;
        if (StillNamed(dirfd, name, f))
            unlinkat(dirfd, name.c_str(), 0);
        close(f);
    }
}

// Closes what out holds and clears it.
static void Release(Toutput *out)
{
    if (out->fd >= 0)
        close(out->fd);
    if (out->lockfd >= 0)
        close(out->lockfd);
    if (out->dirfd >= 0)
        close(out->dirfd);
    *out = Toutput();
}

// fsync, where the file system offers it.
static bool Sync(int fd)
{
    return fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
}

// ---- Writing ----------------------------------------------------------------------
int OpenOutput(const char *name, Toutput *out)
{
    *out = Toutput();
    std::string path;
    struct stat st;
    int err = 0;
    int rc = Resolve(name, &path, &st, &err);
    if (rc == 0)
        rc = CheckResolved(path, st, err);
    if (rc != 0)
        return rc;
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty())
        return PIC_NOFILE;
    int dirfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool syncdir = dirfd >= 0;
    if (dirfd < 0)  // a directory that may be written but not read
        dirfd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0)
        return PIC_NOFILE;

    SetHandlers();
    sigset_t old;
    Block(&old);
    int got = 0, fd = -1, k = 0;
    std::string slot;
    for (; k < kTempSlots && got == 0; k++) {
        slot = base + ".tmp." + std::to_string(k);
        got = TakeSlot(dirfd, slot, &fd);
    }
    int entry = -1;
    if (got == 1) {
        entry = Register(dirfd, slot);
        RemoveLeftovers(dirfd, base, k - 1);
    }
    Unblock(&old);
    if (got != 1) {
        close(dirfd);
        return PIC_NOFILE;
    }
    out->lockfd = fd;
    out->dirfd = dirfd;
    out->entry = entry;
    out->syncdir = syncdir;
    out->base = base;
    out->slot = slot;
    out->fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (out->fd < 0) {
        DropOutput(out);
        return PIC_NOFILE;
    }
    return 0;
}

FILE *FopenOutput(const char *name, Toutput *out)
{
    if (OpenOutput(name, out) != 0)
        return nullptr;
    FILE *f = fdopen(out->fd, "w");
    if (!f)
        DropOutput(out);
    return f;
}

// What the target is now, at the rename: 0 (absent, or a regular file this user
// may write, whose mode, owner and group the new file then takes), or a code.
static int TakeOverTarget(const Toutput *out)
{
    struct stat st, mine;
    if (fstatat(out->dirfd, out->base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : PIC_NOFILE;
    if (!S_ISREG(st.st_mode))
        return OUT_NOTREGULAR;
    if (faccessat(out->dirfd, out->base.c_str(), W_OK, AT_EACCESS) != 0)
        return OUT_NOTWRITABLE;
    if (fstat(out->lockfd, &mine) != 0)
        return PIC_NOFILE;
    // The owner where the process may give it (root), else at least the group
    // (one of the user's); otherwise the file stays the user's own.
    if ((mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) &&
        fchown(out->lockfd, st.st_uid, st.st_gid) != 0 && mine.st_gid != st.st_gid)
        (void)!fchown(out->lockfd, (uid_t)-1, st.st_gid);
    if (fchmod(out->lockfd, st.st_mode & 07777) != 0)
        return PIC_NOFILE;
    return 0;
}

int CommitOutput(Toutput *out)
{
    int rc = PIC_OK;
    if (out->fd >= 0) {
        if (!Sync(out->fd))
            rc = PIC_NOFILE;
        if (close(out->fd) != 0)
            rc = PIC_NOFILE;
        out->fd = -1;
    }
    if (rc == PIC_OK)
        rc = TakeOverTarget(out);
    if (rc != PIC_OK) {
        DropOutput(out);
        return rc;
    }
    // Blocked signals: once renamed, the slot's name is free for another writer,
    // so the entry must go with the rename.
    sigset_t old;
    Block(&old);
    int moved = renameat(out->dirfd, out->slot.c_str(), out->dirfd, out->base.c_str());
    if (moved == 0)
        Unregister(&out->entry);
    Unblock(&old);
    if (moved != 0) {
        DropOutput(out);
        return PIC_NOFILE;
    }
    if (out->syncdir && !Sync(out->dirfd))
        rc = PIC_NOFILE;
    Release(out);  // the lock goes last, after the rename
    return rc;
}

int CommitStream(FILE *f, Toutput *out)
{
    bool ok = fflush(f) == 0 && !ferror(f) && Sync(fileno(f));
    if (fclose(f) != 0)
        ok = false;
    out->fd = -1;
    if (!ok) {
        DropOutput(out);
        return PIC_NOFILE;
    }
    return CommitOutput(out);
}

void DropOutput(Toutput *out)
{
    if (out->fd >= 0)
        close(out->fd);
    out->fd = -1;
    if (out->lockfd >= 0) {
        sigset_t old;
        Block(&old);
        if (StillNamed(out->dirfd, out->slot, out->lockfd))
            unlinkat(out->dirfd, out->slot.c_str(), 0);
        Unregister(&out->entry);
        Unblock(&old);
    }
    Release(out);
}

void DropStream(FILE *f, Toutput *out)
{
    fclose(f);
    out->fd = -1;
    DropOutput(out);
}
