// failsync.cpp - a library the output tests preload into a program: fsync or
// close of a descriptor open on an output's temporary file (a name containing
// ".tmp.") fails with EIO, as ZOV_FAIL chooses ("fsync" or "close"; the
// descriptor is closed all the same), or, with ZOV_FAIL "signal", the process
// sends itself the signal numbered ZOV_SIGNAL at that fsync: a signal that
// comes while the temporary file is there, every time.  Every other call goes
// to the C library.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <dlfcn.h>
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
    return strstr(to, ".tmp.") != nullptr && strstr(to, " (deleted)") == nullptr;
}

static bool Chosen(const char *what)
{
    const char *v = getenv("ZOV_FAIL");
    return v && strcmp(v, what) == 0;
}

extern "C" int fsync(int fd)
{
    static int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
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
