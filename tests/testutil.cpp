// testutil.cpp - see testutil.h.
#include "testutil.h"

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <link.h>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/file.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

// Gives tests throwaway directories, child processes run under chosen conditions, and small files
// and TIFF pictures to feed or check them. The program runners share one fork-and-exec step: a
// caller's hook runs in the child after its output is redirected and before the program replaces
// it, so limits, signals, ids and environment changes never touch the test process. Captured runs
// read both pipes to their end and only then collect the exit status. Helpers that probe
// permissions or signals, or hold locks, also fork, because those changes could not be undone or
// would disturb the test itself.
TempDir::TempDir()
{
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zovtest.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    path = buf.data();
}

// Works depth first, since rmdir takes only an empty directory. Failures are ignored throughout: a
// directory that cannot be opened goes straight to the final rmdir, which then removes it only if
// it is empty.
static void RemoveTree(const std::string &path)
{
    DIR *d = opendir(path.c_str());
    if (d) {
        while (dirent *e = readdir(d)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
                continue;
            std::string p = path + "/" + e->d_name;
            struct stat st;
            // lstat does not follow links, so a symbolic link to a directory is unlinked like a
            // file and the tree it points to is left alone.
            if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                // A test may have taken permissions away from a subdirectory; without read, write
                // and search permission its entries could be neither listed nor removed.
                chmod(p.c_str(), 0700);
                RemoveTree(p);
            } else {
                unlink(p.c_str());
            }
        }
        closedir(d);
    }
    rmdir(path.c_str());
}

TempDir::~TempDir()
{
    // RemoveTree restores the mode of subdirectories only, so the top directory gets its
    // permissions back here.
    chmod(path.c_str(), 0700);
    RemoveTree(path);
}

// Forwards to the overload below with a hook that does nothing.
RunResult RunProgram(const std::string &exe, const std::vector<std::string> &args,
                     const std::string &cwd)
{
    return RunProgram(exe, args, cwd, [] {});
}

// Forks a child that goes to cwd, takes out and err as its standard output and
// standard error, calls in_child and starts exe.  Every descriptor the caller
// made for it is close-on-exec, so the program keeps only its own three.
static pid_t Start(const std::string &exe, const std::vector<std::string> &args,
                   const std::string &cwd, int out, int err, const std::function<void()> &in_child)
{
    pid_t pid = fork();
    // The parent returns here with the child's id, or with -1 when fork failed; everything below
    // runs in the child.
    if (pid != 0)
        return pid;
    // The child leaves through _exit, so the test's inherited stdio buffers and exit handlers are
    // not run a second time. The directory changes before execv, so a relative exe is looked up
    // from cwd.
    if (chdir(cwd.c_str()) != 0)
        _exit(127);
    // Descriptors made by dup2 do not inherit close-on-exec, so 1 and 2 stay open in the program
    // while the originals close at execv.
    dup2(out, 1);
    dup2(err, 2);
    // Runs after the redirection, so a hook may replace standard output again, as RunLimited does.
    in_child();
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(exe.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    // Reached only when execv failed; the caller sees status 127, the same as for a failed chdir.
    _exit(127);
}

// Reads both pipes as data arrives instead of one after the other: a program that filled the
// unread pipe would block, and the test would wait for it forever.
RunResult RunProgram(const std::string &exe, const std::vector<std::string> &args,
                     const std::string &cwd, const std::function<void()> &in_child)
{
    int outp[2], errp[2];
    if (pipe2(outp, O_CLOEXEC) != 0 || pipe2(errp, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = Start(exe, args, cwd, outp[1], errp[1], in_child);
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // The parent must give up its write ends, or the reads below would never see end of file, even
    // after the program has ended.
    close(outp[1]);
    close(errp[1]);
    RunResult res{-1, "", ""};
    pollfd fds[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0)
            break;
        for (int i = 0; i < 2; i++) {
            // poll skips negative descriptors, so a finished pipe keeps its place in the array.
            // POLLHUP is accepted as well because it may be the only event once the writer is
            // gone, and the read is what finds the end.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            // End of file and a read error both retire the pipe; the loop ends when both are
            // retired.
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_fds--;
            } else {
                (i == 0 ? res.out : res.err).append(buf, (size_t)n);
            }
        }
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // A run stopped by a signal has no exit code: one ended by its alarm gives status -1 and
    // signal SIGALRM, while a plain exit 3 gives status 3 and signal 0.
    res.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    res.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    return res;
}

// Turns the limits into a hook for RunProgram, which waits for the child, so capturing limits by
// reference is sound. A setup step that fails ends the child with 127 for the output redirections
// or 126 for the resource limits.
RunResult RunLimited(const std::string &exe, const std::vector<std::string> &args,
                     const std::string &cwd, const RunLimits &limits)
{
    return RunProgram(exe, args, cwd, [&limits] {
        if (!limits.stdout_to.empty()) {
            int fd = open(limits.stdout_to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0)
                _exit(127);
            close(fd);
        }
        // Comes after stdout_to and so replaces that file when both are set.
        if (limits.no_reader) {
            int p[2];
            if (pipe(p) != 0 || dup2(p[1], 1) < 0)
                _exit(127);
            close(p[0]);  // no reader from the start: every write fails with EPIPE
            close(p[1]);
            if (!limits.default_signals)
                signal(SIGPIPE, SIG_IGN);
        }
        // Ignored signals stay ignored across exec, so a disposition inherited from the test's own
        // parent has to be reset explicitly.
        if (limits.default_signals) {
            signal(SIGPIPE, SIG_DFL);
            signal(SIGXFSZ, SIG_DFL);
        }
        if (limits.fsize >= 0) {
            // With the signal ignored, a write past the limit returns an error that the program
            // can handle; otherwise the signal would end it.
            if (!limits.default_signals)
                signal(SIGXFSZ, SIG_IGN);
            // The hard limit is lowered along with the soft one, so an unprivileged program cannot
            // raise it again.
            struct rlimit rl = {(rlim_t)limits.fsize, (rlim_t)limits.fsize};
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
                _exit(126);
        }
        if (limits.as >= 0) {
            // The limits count the pictures a request holds; every further
            // thread reserves address space of its own (its stack, and an arena
            // of malloc's), so these runs take one thread.
            setenv("ZOV_THREADS", "1", 1);
            struct rlimit rl = {(rlim_t)limits.as, (rlim_t)limits.as};
            if (setrlimit(RLIMIT_AS, &rl) != 0)
                _exit(126);
        }
        if (limits.seconds > 0)
            alarm((unsigned)limits.seconds);  // kept across exec
    });
}

// Unlike RunProgram this does not wait. A program that fails to start still yields a valid id, and
// the failure shows only as exit status 127 when the caller waits.
pid_t SpawnProgram(const std::string &exe, const std::vector<std::string> &args,
                   const std::string &cwd, const std::function<void()> &in_child)
{
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0)
        return -1;
    pid_t pid = Start(exe, args, cwd, null, null, in_child);
    close(null);
    return pid;
}

bool BecomeOrdinaryUser()
{
    // The user id goes last: once it is given up, the process no longer has the right to change
    // its groups.
    return setgroups(0, nullptr) == 0 && setgid(kOrdinaryUser) == 0 && setuid(kOrdinaryUser) == 0;
}

// The child sends its reason through a pipe and nothing when the path is reachable. Dropping ids
// cannot be reversed, which is why the test does not try this in its own process.
std::string OrdinaryUserCannotReach(const std::string &path)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(p[0]);
        std::string why;
        if (geteuid() == 0 && !BecomeOrdinaryUser()) {
            why = "the ids of nobody (65534) cannot be taken";
        } else {
            // Every directory on the way, then the directory itself.
            for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
                std::string dir = at == std::string::npos ? path : path.substr(0, at);
                // access checks the real ids, which setuid has also changed when called by root.
                if (access(dir.c_str(), X_OK) != 0) {
                    why = "nobody (uid 65534) may not search " + dir + ": " + strerror(errno);
                    break;
                }
                if (at == std::string::npos)
                    break;
            }
        }
        ssize_t n = write(p[1], why.data(), why.size());
        // Exit status 0 means the answer was fully written, whether or not it names an obstacle;
        // writing an empty answer returns 0 and counts as complete.
        _exit(n == (ssize_t)why.size() ? 0 : 1);
    }
    close(p[1]);
    std::string why;
    char buf[512];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        why.append(buf, (size_t)n);
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    // An unfinished check yields a non-empty text, so callers treat the directory as out of reach.
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
        return "the check as nobody of " + path + " did not finish";
    return why;
}

// Copies the file from into to, mode 0755.
static void CopyFile(const std::string &from, const std::string &to)
{
    const std::string bytes = ReadFile(from);
    WriteFile(to, bytes);
    // ReadFile and WriteFile report no errors, so an empty source counts as unreadable and the
    // copy is read back to catch an incomplete write.
    if (bytes.empty() || ReadFile(to) != bytes || chmod(to.c_str(), 0755) != 0)
        throw std::runtime_error("cannot copy " + from + " to " + to);
}

// Callback of dl_iterate_phdr. Names without a slash, such as the main program's empty one, give
// no file to copy; returning 0 continues the iteration.
static int AddLoaded(dl_phdr_info *info, size_t, void *data)
{
    if (info->dlpi_name && strchr(info->dlpi_name, '/'))
        static_cast<std::vector<std::string> *>(data)->push_back(info->dlpi_name);
    return 0;
}

std::string CopyProgram(const std::string &exe, const std::string &dir)
{
    // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole name is used.
    std::string copy = dir + "/" + exe.substr(exe.rfind('/') + 1);
    CopyFile(exe, copy);
    // The shared libraries this test loaded from directories out of the
    // ordinary user's reach: the programs load the same ones (libtiff and what
    // it needs, on the RPATH into a cross build's sysroot in the build tree).
    std::vector<std::string> loaded;
    dl_iterate_phdr(AddLoaded, &loaded);
    // Each check forks a child, so the answer is kept for the other libraries of the same
    // directory.
    std::map<std::string, bool> unreachable;  // by directory
    for (const std::string &lib : loaded) {
        std::string libdir = lib.substr(0, lib.rfind('/'));
        if (!unreachable.count(libdir))
            unreachable[libdir] = !libdir.empty() && !OrdinaryUserCannotReach(libdir).empty();
        if (unreachable[libdir])
            CopyFile(lib, dir + "/" + lib.substr(lib.rfind('/') + 1));
    }
    return copy;
}

void AsOrdinaryUserWithCopies(const std::string &dir)
{
    if (geteuid() == 0 && !BecomeOrdinaryUser())
        _exit(126);
    // Changes only the calling process's environment, which execv then hands to the program.
    setenv("LD_LIBRARY_PATH", dir.c_str(), 1);
}

// A missing or unreadable file gives an empty string, the same as an empty file.
std::string ReadFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void WriteFile(const std::string &path, const std::string &content)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
}

// Two pipes tie the processes together: the child sends a byte on ready once it holds every lock,
// so the constructor returns only then, and it waits on go until the destructor closes the other
// end.
LockHolder::LockHolder(const std::vector<std::string> &paths)
{
    int ready[2], go[2];
    if (pipe(ready) != 0)
        return;
    if (pipe(go) != 0) {
        close(ready[0]);
        close(ready[1]);
        return;
    }
    pid = fork();
    if (pid == 0) {
        // The child must drop its own copy of the write end, or its read on go would never see end
        // of file.
        close(go[1]);
        struct rlimit rl;
        // One descriptor stays open per path, since closing it would release the lock, so the soft
        // limit is raised to the hard one for long lists.
        if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
            rl.rlim_cur = rl.rlim_max;
            setrlimit(RLIMIT_NOFILE, &rl);
        }
        for (const std::string &p : paths) {
            // O_EXCL makes an existing file, or a path listed twice, fail and end the child with
            // all its locks released.
            int fd = open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0)
                _exit(1);
        }
        char ch;
        if (write(ready[1], "r", 1) != 1 || read(go[0], &ch, 1) < 0)
            _exit(2);
        _exit(0);
    }
    // With this copy closed, a child that dies early gives the read below an end of file instead
    // of leaving it blocked.
    close(ready[1]);
    close(go[0]);
    release = go[1];
    char ch;
    if (pid < 0 || read(ready[0], &ch, 1) != 1) {
        // Reaps the child that gave up; pid becomes -1 so that the destructor does not wait for it
        // again.
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        pid = -1;
    }
    close(ready[0]);
}

LockHolder::~LockHolder()
{
    // Closing must come before the wait, because the child exits only when its read on go returns.
    if (release >= 0)
        close(release);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
}

bool FileExists(const std::string &path)
{
    struct stat st;
    // stat follows links, so a dangling symbolic link counts as absent.
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string &path)
{
    std::vector<std::string> names;
    DIR *d = opendir(path.c_str());
    // A directory that cannot be opened looks the same as an empty one.
    if (!d)
        return names;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

static void Silent(const char *, const char *, va_list) {}

void WriteGrayTiff(const std::string &path, uint32_t cols, uint32_t rows,
                   const std::vector<uint8_t> &pixels, uint32_t rows_per_strip)
{
    WriteRawTiff(path, cols, rows, 8, 1, PHOTOMETRIC_MINISBLACK, pixels, COMPRESSION_LZW,
                 rows_per_strip);
}

void WriteRawTiff(const std::string &path, uint32_t cols, uint32_t rows, uint16_t bits,
                  uint16_t spp, uint16_t photometric, const std::vector<uint8_t> &raw,
                  uint16_t compression, uint32_t rows_per_strip)
{
    // libtiff's handlers are global to the process, so its messages stay off for later calls too.
    TIFFSetErrorHandler(Silent);
    TIFFSetWarningHandler(Silent);
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (!t)
        throw std::runtime_error("cannot create " + path);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, cols);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip ? rows_per_strip : rows);
    // Asked only after the fields are set, since the size follows from them: 10 columns of one
    // 1-bit sample take 2 bytes, and 10 columns of three 8-bit samples take 30.
    size_t line = (size_t)TIFFScanlineSize(t);
    // Surplus bytes are accepted and ignored; too few would make the copy below run past the end
    // of raw.
    if (raw.size() < line * rows) {
        TIFFClose(t);
        throw std::runtime_error("too few bytes for " + path);
    }
    std::vector<uint8_t> row(line);
    for (uint32_t r = 0; r < rows; r++) {
        // TIFFWriteScanline takes a non-const buffer, so each row goes through a scratch copy and
        // raw stays untouched.
        std::copy(raw.begin() + r * line, raw.begin() + (r + 1) * line, row.begin());
        TIFFWriteScanline(t, row.data(), r, 0);
    }
    TIFFClose(t);
}

bool ReadGrayTiff(const std::string &path, uint32_t *cols, uint32_t *rows,
                  std::vector<uint8_t> *pixels)
{
    TIFFSetErrorHandler(Silent);
    TIFFSetWarningHandler(Silent);
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return false;
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, spp = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    // Both tags may be absent from a file; the defaulted call then supplies the TIFF default of 1,
    // so a file without a bit depth is refused below.
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    if (bits != 8 || spp != 1 || TIFFIsTiled(t)) {
        TIFFClose(t);
        return false;
    }
    pixels->assign((size_t)w * h, 0);
    for (uint32_t r = 0; r < h; r++) {
        // One 8-bit sample per pixel makes a scanline w bytes long, so rows decode straight into
        // place: with w = 5, row 2 starts at byte 10. On failure *cols and *rows keep their old
        // values, but *pixels has already been overwritten.
        if (TIFFReadScanline(t, pixels->data() + (size_t)r * w, r, 0) < 0) {
            TIFFClose(t);
            return false;
        }
    }
    TIFFClose(t);
    *cols = w;
    *rows = h;
    return true;
}

// Set by the handler in the forked child, so the test process's own copy stays 0 and each probe
// starts afresh.
static volatile sig_atomic_t g_delivered = 0;

static void NoteDelivery(int)
{
    g_delivered = 1;
}

// Raises the signal in a child with a handler installed and reports through the exit status
// whether the handler ran. A signal that accepts no handler gives false.
bool SignalDeliverable(int sig)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = NoteDelivery;
        sigemptyset(&sa.sa_mask);
        if (sigaction(sig, &sa, nullptr) != 0)
            _exit(1);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        // The child inherits the caller's signal mask; a blocked signal would stay pending and
        // look undeliverable.
        sigprocmask(SIG_UNBLOCK, &one, nullptr);
        raise(sig);
        _exit(g_delivered ? 0 : 1);
    }
    int st = 0;
    return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

std::vector<int> TerminatingSignals(bool every_realtime)
{
    std::vector<int> s = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                          SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE, SIGXFSZ, SIGIO};
#ifdef SIGPWR
    s.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
    s.push_back(SIGSTKFLT);
#endif
    std::vector<int> rt;
    if (every_realtime)
        for (int r = SIGRTMIN; r <= SIGRTMAX; r++)
            rt.push_back(r);
    else
        rt = {SIGRTMIN, SIGRTMIN + 1, (SIGRTMIN + SIGRTMAX) / 2, SIGRTMAX};
    for (int r : rt)
        if (SignalDeliverable(r))  // not those an emulator keeps for itself
            s.push_back(r);
    return s;
}

std::vector<std::string> TempNames(const std::string &dir)
{
    std::vector<std::string> t;
    for (const std::string &n : ListDir(dir))
        if (n.find(".tmp.") != std::string::npos)
            t.push_back(n);
    return t;
}
