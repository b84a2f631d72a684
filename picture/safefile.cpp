// safefile.cpp - outputs written into locked temporary files beside their
// targets and renamed over them (or, where no rename can replace a target that
// may be written, written into it in place at the end).  Defines OutputProblem,
// CheckOutputFile, CheckAppendedFile, OpenOutput, FopenOutput, CommitOutput,
// CommitStream, DropOutput and DropStream (safefile.h).  Names are resolved
// component by component from directory descriptors (Resolve).  A writer takes
// the first slot whose flock it gets and that still names the locked file;
// every step on a slot file happens only while holding its lock and after that
// identity check.
#include "safefile.h"

#include "picture.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <atomic>
#include <mutex>
#include <vector>

// ---- Names -------------------------------------------------------------------
enum {
    kMaxLinks = 40,     // symbolic links followed in a resolution, as the kernel does
    kSlotTries = 4,     // attempts on one slot that keeps changing under us
    kMissesToStop = 8,  // missing slots in a row that end the removal of leftovers
    kNameMax = 255      // the longest name a slot may have (NAME_MAX of Linux's file systems)
};

const char *OutputProblem(int code)
{
    switch (code) {
    case OUT_NOTREGULAR: return "is not a regular file";
    case OUT_NOTWRITABLE: return "file is not writable";
    case OUT_LINKLOOP: return "is a loop or a chain of too many symbolic links";
    case OUT_LINKFORBIDDEN: return "is a symbolic link that may not be followed";
    case OUT_NOSLOT: return "cannot be written: no temporary file can be made beside it";
    default: return nullptr;
    }
}

// What an output name leads to: the directory holding the name finally written
// (dirfd, opened with O_PATH) and that name in it (base), with fstatat's result
// for it (st, when err is 0).  err is fstatat's errno when nothing is there, or
// the errno of a directory on the way that cannot be reached (dirfd is then -1:
// the write itself meets the error).
struct Resolved {
    int dirfd = -1;
    std::string base;
    struct stat st {};
    int err = 0;
    Resolved() = default;
    Resolved(const Resolved &) = delete;
    Resolved &operator=(const Resolved &) = delete;
    ~Resolved()
    {
        if (dirfd >= 0)
            close(dirfd);
    }
};

// Whether the symbolic link whose lstat is link, in the directory dirfd, may be
// followed: as the kernel's protected_symlinks rule has it, whatever the sysctl
// says, a link in a sticky world-writable directory only when it is the
// writer's own (effective uid) or the directory owner's.
static bool MayFollow(int dirfd, const struct stat &link)
{
    struct stat dir;
    if (fstat(dirfd, &dir) != 0)
        return false;
    if (!(dir.st_mode & S_ISVTX) || !(dir.st_mode & S_IWOTH))
        return true;
    return link.st_uid == geteuid() || link.st_uid == dir.st_uid;
}

// Pushes the components of path onto the stack rest, so that its first
// component is on top.
static void PushComponents(const std::string &path, std::vector<std::string> *rest)
{
    size_t end = path.size();
    while (end > 0) {
        size_t begin = path.rfind('/', end - 1);
        begin = begin == std::string::npos ? 0 : begin + 1;
        if (begin < end)
            rest->push_back(path.substr(begin, end - begin));
        end = begin > 0 ? begin - 1 : 0;
    }
}

// Walks name one component at a time from a directory descriptor, following
// symbolic links itself (at most kMaxLinks, each one only where MayFollow
// allows), so that what is checked is what is written: 0 with *r filled, or
// OUT_LINKLOOP or OUT_LINKFORBIDDEN.
static int Resolve(const char *name, Resolved *r)
{
    std::string path = name;
    if (path.empty()) {
        r->err = ENOENT;
        return 0;
    }
    // A name ending in '/' names a directory: what is there must be one.
    bool mustdir = path.back() == '/';
    std::vector<std::string> rest;
    PushComponents(path, &rest);
    // In the root directory a component is looked up by its absolute name
    // ("/tmp", not "tmp" from a descriptor of "/"): the same file, and what an
    // emulator that maps absolute names onto a tree of its own also finds.
    bool atroot = path[0] == '/';
    int dirfd = open(atroot ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) {
        r->err = errno;
        return 0;
    }
    if (rest.empty())
        rest.push_back(".");  // "/" itself
    for (int hops = 0;;) {
        std::string c = rest.back();
        rest.pop_back();
        const int at = atroot ? AT_FDCWD : dirfd;
        const std::string cname = atroot ? "/" + c : c;
        struct stat st;
        if (fstatat(at, cname.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            r->err = errno;
            if (rest.empty() && !mustdir && errno == ENOENT) {
                r->dirfd = dirfd;  // a new file
                r->base = c;
            } else {
                close(dirfd);
            }
            return 0;
        }
        if (S_ISLNK(st.st_mode)) {
            int rc = hops == kMaxLinks      ? OUT_LINKLOOP
                     : MayFollow(dirfd, st) ? 0
                                            : OUT_LINKFORBIDDEN;
            std::string to(st.st_size > 0 ? (size_t)st.st_size + 1 : 4096, '\0');
            ssize_t n = rc != 0 ? 0 : readlinkat(at, cname.c_str(), &to[0], to.size());
            if (rc == 0 && (n <= 0 || (size_t)n == to.size())) {
                r->err = n < 0 ? errno : n == 0 ? ENOENT : ENAMETOOLONG;
                close(dirfd);
                return 0;
            }
            if (rc != 0) {
                close(dirfd);
                return rc;
            }
            hops++;
            to.resize((size_t)n);
            if (to[0] == '/') {
                close(dirfd);
                dirfd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (dirfd < 0) {
                    r->err = errno;
                    return 0;
                }
                atroot = true;
            }
            size_t had = rest.size();
            PushComponents(to, &rest);
            if (rest.size() == had)
                rest.push_back(".");  // a link to "/"
            continue;
        }
        if (rest.empty()) {
            if (mustdir && !S_ISDIR(st.st_mode)) {
                r->err = ENOTDIR;
                close(dirfd);
                return 0;
            }
            r->dirfd = dirfd;
            r->base = c;
            r->st = st;
            return 0;
        }
        int next = S_ISDIR(st.st_mode)
                       ? openat(at, cname.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                       : -1;
        r->err = next >= 0 ? 0 : S_ISDIR(st.st_mode) ? errno : ENOTDIR;
        close(dirfd);
        if (next < 0)
            return 0;
        dirfd = next;
        atroot = false;
    }
}

// The check of what Resolve found: 0, OUT_NOTREGULAR or OUT_NOTWRITABLE.
static int CheckResolved(const Resolved &r)
{
    if (r.err != 0)
        return 0;  // nothing there (or nothing to see): the write itself decides
    if (!S_ISREG(r.st.st_mode))
        return OUT_NOTREGULAR;
    if (faccessat(r.dirfd, r.base.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
        return OUT_NOTWRITABLE;
    return 0;
}

static int ProbeSlots(const Resolved &r);

int CheckOutputFile(const char *name)
{
    Resolved r;
    int rc = Resolve(name, &r);
    if (rc == 0)
        rc = CheckResolved(r);
    if (rc == 0 && r.dirfd >= 0)
        rc = ProbeSlots(r);
    return rc;
}

int CheckAppendedFile(const char *name)
{
    Resolved r;
    int rc = Resolve(name, &r);
    if (rc != 0 || r.err != 0)
        return rc;
    if (S_ISCHR(r.st.st_mode) || S_ISBLK(r.st.st_mode))
        return 0;  // appended to as any program appends to a device
    return CheckResolved(r);
}

// ---- Interrupts ------------------------------------------------------------------
// The temporary files that a signal must remove: each entry names one by its
// directory and its name there, and the process that made it.  A child forked
// while a write goes on inherits the table with the handlers; it removes only
// the files it made itself, never its parent's, and reuses the parent's
// entries as free ones.  Entries are filled and cleared with the signals
// blocked.  Writers in several threads share the table: a writer claims a
// free entry by moving its state from 0 (free) to 2 (being filled), fills it
// and publishes it as 1 (in use); the lock-free atomics keep that safe in the
// signal handler too.
enum { kEntries = 16, kEntryName = 512 };
struct TempEntry {
    std::atomic<int> used;   // 0 free, 2 being filled by its writer, 1 in use
    std::atomic<pid_t> pid;  // the process whose temporary file this is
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
static std::once_flag handlers_set;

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
        if (e.used.load(std::memory_order_acquire) == 1 &&
            e.pid.load(std::memory_order_relaxed) == me)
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
// one; while it runs, the other handled signals wait.  Once in a process; a
// writer in another thread meanwhile waits until it is done.
static void InstallHandlers()
{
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

static void SetHandlers()
{
    std::call_once(handlers_set, InstallHandlers);
}

// An entry for the slot, or -1 when the name does not fit or the table is full
// (the file is then left by a signal, and reused by the next writer).  An
// entry in use by another process (the parent of a fork) is free here.
static int Register(int dirfd, const std::string &slot)
{
    if (slot.size() >= kEntryName)
        return -1;
    pid_t me = getpid();
    for (int i = 0; i < kEntries; i++) {
        TempEntry &e = entries[i];
        int state = e.used.load(std::memory_order_acquire);
        if (state == 2 || (state == 1 && e.pid.load(std::memory_order_relaxed) == me))
            continue;
        if (!e.used.compare_exchange_strong(state, 2, std::memory_order_acq_rel))
            continue;  // taken by another writer meanwhile
        e.pid.store(me, std::memory_order_relaxed);
        e.dirfd = dirfd;
        memcpy(e.name, slot.c_str(), slot.size() + 1);
        e.used.store(1, std::memory_order_release);
        return i;
    }
    return -1;
}

static void Unregister(int *entry)
{
    if (*entry >= 0)
        entries[*entry].used.store(0, std::memory_order_release);
    *entry = -1;
}

// ---- Slots ------------------------------------------------------------------------
// The name of slot k of the target base: "<base>.tmp.<k>", or, where that could
// pass kNameMax bytes, the first bytes of base (not splitting a UTF-8
// character), "." and 16 hexadecimal digits of the FNV-1a hash of the whole
// name, before ".tmp.<k>": the same name on every machine, so that a leftover is
// found again by its name.
static std::string SlotName(const std::string &base, int k)
{
    const std::string tail = ".tmp." + std::to_string(k);
    const size_t widest = sizeof ".tmp.999" - 1;
    if (base.size() + widest <= kNameMax)
        return base + tail;
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : base) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", (unsigned long long)h);
    size_t keep = kNameMax - widest - 17;
    while (keep > 0 && ((unsigned char)base[keep] & 0xC0) == 0x80)
        keep--;
    return base.substr(0, keep) + "." + hex + tail;
}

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
        std::string name = SlotName(base, j);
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

// Takes the first slot of base that can be had, as TakeSlot does: 1 with its
// descriptor in *fd and its name in *slot, 0 when every slot is held, -1 when
// this user may make no file beside the target (EACCES, EPERM), -2 when the
// file cannot be made for another reason (a full disk, say).  Signals blocked
// by the caller.
static int TakeFirstSlot(int dirfd, const std::string &base, int *fd, std::string *slot, int *k)
{
    int got = 0;
    for (*k = 0; *k < kTempSlots; ++*k) {
        *slot = SlotName(base, *k);
        if ((got = TakeSlot(dirfd, *slot, fd)) != 0)
            break;
    }
    if (got < 0 && errno != EACCES && errno != EPERM)
        got = -2;
    return got;
}

// Whether the output that r names can be written, found when its name is read
// rather than after the work: a slot is taken and given back at once.  0 also
// where no file may be made beside a target that is there (it is then written
// in place), and where the file system refuses any new file for another reason
// (read-only, full): the write then fails as any write there fails, "Error
// writing the output".  OUT_NOSLOT when every slot is held, or when this user
// may make no file beside a target that is not there.
static int ProbeSlots(const Resolved &r)
{
    sigset_t old;
    Block(&old);
    int fd = -1, k = 0;
    std::string slot;
    int got = TakeFirstSlot(r.dirfd, r.base, &fd, &slot, &k);
    if (got == 1) {
        unlinkat(r.dirfd, slot.c_str(), 0);
        close(fd);
    }
    Unblock(&old);
    return got == 1 || got == -2 || (got == -1 && r.err == 0) ? 0 : OUT_NOSLOT;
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
    Resolved r;
    int rc = Resolve(name, &r);
    if (rc == 0)
        rc = CheckResolved(r);
    if (rc == 0 && (r.dirfd < 0 || r.base.empty()))
        rc = PIC_NOFILE;  // a directory on the way that cannot be reached
    if (rc != 0)
        return rc;
    // The directory is kept as the one descriptor every later step works in.
    int dirfd = openat(r.dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool syncdir = dirfd >= 0;
    if (dirfd < 0)  // a directory that may be written but not read
        dirfd = fcntl(r.dirfd, F_DUPFD_CLOEXEC, 0);
    if (dirfd < 0)
        return PIC_NOFILE;

    SetHandlers();
    sigset_t old;
    Block(&old);
    int fd = -1, k = 0;
    std::string slot;
    int got = TakeFirstSlot(dirfd, r.base, &fd, &slot, &k);
    int entry = -1;
    if (got == 1) {
        entry = Register(dirfd, slot);
        RemoveLeftovers(dirfd, r.base, k);
    }
    Unblock(&old);
    if (got == -1 && r.err == 0) {
        // No file may be made beside the target, which may be written: the
        // result is gathered in memory and written into the target at the end.
        fd = memfd_create("output", MFD_CLOEXEC);
        got = fd >= 0 ? 1 : -2;
        slot.clear();
    }
    if (got != 1) {
        close(dirfd);
        return got == 0 || got == -1 ? (int)OUT_NOSLOT : (int)PIC_NOFILE;
    }
    out->lockfd = fd;
    out->dirfd = dirfd;
    out->entry = entry;
    out->syncdir = syncdir;
    out->inplace = slot.empty();
    out->base = r.base;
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

// Writes the finished result (out->lockfd, read from its start) into the
// target itself, as cp does, where no rename can replace it (a mount point, a
// directory in which no file can be made, another user's file in a sticky
// directory): opened without following a link, truncated, written, synced,
// with the handled signals held meanwhile.  Not atomic: a failure on the way
// leaves the target torn.  0, OUT_NOTREGULAR or PIC_NOFILE.
static int WriteInPlace(const Toutput *out)
{
    int t = openat(out->dirfd, out->base.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (t < 0)
        return errno == ELOOP || errno == ENXIO || errno == EISDIR ? (int)OUT_NOTREGULAR
                                                                   : (int)PIC_NOFILE;
    struct stat st;
    if (fstat(t, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(t);
        return OUT_NOTREGULAR;
    }
    sigset_t old;
    Block(&old);
    static thread_local char buf[1 << 16];
    bool ok = ftruncate(t, 0) == 0;
    for (off_t at = 0; ok;) {
        ssize_t n = pread(out->lockfd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = write(t, buf + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            done += w > 0 ? w : 0;
        }
        at += n;
    }
    ok = ok && (!out->durable || Sync(t));
    Unblock(&old);
    if (close(t) != 0)
        ok = false;
    return ok ? 0 : PIC_NOFILE;
}

int CommitOutput(Toutput *out)
{
    int rc = PIC_OK;
    if (out->fd >= 0) {
        if (out->durable && !Sync(out->fd))
            rc = PIC_NOFILE;
        if (close(out->fd) != 0)
            rc = PIC_NOFILE;
        out->fd = -1;
    }
    if (rc == PIC_OK && out->inplace)
        rc = WriteInPlace(out);
    if (out->inplace || rc != PIC_OK) {
        DropOutput(out);
        return rc;
    }
    rc = TakeOverTarget(out);
    // The slot must still name the file written: a file put in its place by
    // someone else is never renamed over the target (nor removed).
    if (rc == PIC_OK && !StillNamed(out->dirfd, out->slot, out->lockfd))
        rc = PIC_NOFILE;
    if (rc != PIC_OK) {
        DropOutput(out);
        return rc;
    }
    // Blocked signals: once renamed, the slot's name is free for another writer,
    // so the entry must go with the rename.
    sigset_t old;
    Block(&old);
    int moved = renameat(out->dirfd, out->slot.c_str(), out->dirfd, out->base.c_str());
    int why = moved == 0 ? 0 : errno;
    if (moved == 0)
        Unregister(&out->entry);
    Unblock(&old);
    if (moved != 0) {
        // A target that no rename may replace (a mount point; another user's
        // file in a sticky directory) but that may be written is written in place.
        rc = why == EBUSY || why == EPERM ? WriteInPlace(out) : PIC_NOFILE;
        DropOutput(out);
        return rc;
    }
    if (out->durable && out->syncdir && !Sync(out->dirfd))
        rc = PIC_NOFILE;
    Release(out);  // the lock goes last, after the rename
    return rc;
}

int CommitStream(FILE *f, Toutput *out)
{
    bool ok = fflush(f) == 0 && !ferror(f) && (!out->durable || Sync(fileno(f)));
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
    if (out->lockfd >= 0 && !out->inplace) {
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
