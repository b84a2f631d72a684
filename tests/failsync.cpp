// failsync.cpp - a library the output tests preload into a program: fsync or
// close of a descriptor open on an output's temporary file (a name containing
// ".tmp.") fails with EIO, as ZOV_FAIL chooses ("fsync" or "close"; the
// descriptor is closed all the same), or, with ZOV_FAIL "signal", the process
// sends itself the signal numbered ZOV_SIGNAL at that fsync: a signal that
// comes while the temporary file is there, every time.  With ZOV_SYNC_LOG
// naming a file, every fsync and fdatasync call (of any descriptor) first
// appends one line "fsync" or "fdatasync" there, so that a test counts the
// syncs of a run.  With ZOV_FAIL_ONLY set, only temporary files whose path
// contains that text count (the others sync and close as usual), so that a
// run is stopped at the write of one chosen output.  Every other call goes to
// the C library.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

// Whether fd is open on a temporary file that still has its name.
static bool OnTemp(int fd)
{
    char link[64], to[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, to, sizeof to - 1);
    if (n <= 0)
        return false;
    to[n] = '\0';
    const char *only = getenv("ZOV_FAIL_ONLY");
    if (only && *only && strstr(to, only) == nullptr)
        return false;
    return strstr(to, ".tmp.") != nullptr && strstr(to, " (deleted)") == nullptr;
}

static bool Chosen(const char *what)
{
    const char *v = getenv("ZOV_FAIL");
    return v && strcmp(v, what) == 0;
}

// Appends "what\n" to the file ZOV_SYNC_LOG names, when it names one.
static void LogSync(const char *what)
{
    const char *log = getenv("ZOV_SYNC_LOG");
    if (!log || !*log)
        return;
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char line[32];
    int n = snprintf(line, sizeof line, "%s\n", what);
    (void)!write(fd, line, (size_t)n);
    static int (*real_close)(int) = (int (*)(int))dlsym(RTLD_NEXT, "close");
    real_close(fd);
}

extern "C" int fdatasync(int fd)
{
    static int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    LogSync("fdatasync");
    return real(fd);
}

extern "C" int fsync(int fd)
{
    static int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    LogSync("fsync");
    if (Chosen("fsync") && OnTemp(fd)) {
        errno = EIO;
        return -1;
    }
    if (Chosen("signal") && OnTemp(fd)) {
        const char *n = getenv("ZOV_SIGNAL");
        kill(getpid(), n ? atoi(n) : SIGTERM);  // handled before kill returns
    }
    return real(fd);
}

extern "C" int close(int fd)
{
    static int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "close");
    if (Chosen("close") && OnTemp(fd)) {
        real(fd);
        errno = EIO;
        return -1;
    }
    return real(fd);
}
