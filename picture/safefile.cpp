// safefile.cpp - temporary files beside a target and their renaming over it.
// Defines OpenTempBeside, FopenTempBeside, CommitTemp, DropTemp and
// RemoveStaleTemps (safefile.h).
#include "safefile.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

// The process id of a temporary-file name "<base>.tmp.<pid>.XXXXXX" of the
// target base (six letters or digits at the end, as mkstemp makes them), or 0
// when the name has another form.
static pid_t TempOwner(const char *entry, const std::string &base)
{
    size_t n = base.size();
    if (strncmp(entry, base.c_str(), n) != 0 || strncmp(entry + n, ".tmp.", 5) != 0)
        return 0;
    const char *p = entry + n + 5;
    long long pid = 0;
    const char *digits = p;
    while (isdigit((unsigned char)*p)) {
        pid = pid * 10 + (*p - '0');
        if (pid > 0x7FFFFFFF)
            return 0;
        p++;
    }
    if (p == digits || *p != '.')
        return 0;
    p++;
    for (int i = 0; i < 6; i++)
        if (!isalnum((unsigned char)p[i]))
            return 0;
    if (p[6] != '\0')
        return 0;
    return (pid_t)pid;
}

int RemoveStaleTemps(const char *target)
{
    const char *slash = strrchr(target, '/');
    std::string dir = slash ? std::string(target, (size_t)(slash - target) + 1) : std::string();
    std::string base = slash ? std::string(slash + 1) : std::string(target);
    if (base.empty())
        return 0;
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return 0;
    std::vector<std::string> stale;
    while (dirent *e = readdir(d)) {
        pid_t pid = TempOwner(e->d_name, base);
        if (pid > 0 && kill(pid, 0) == -1 && errno == ESRCH)
            stale.push_back(dir + e->d_name);
    }
    closedir(d);
    int removed = 0;
    for (const std::string &name : stale)
        if (unlink(name.c_str()) == 0)
            removed++;
    return removed;
}

int OpenTempBeside(const char *target, std::string *tmpname)
{
    RemoveStaleTemps(target);
    std::string pattern = std::string(target) + ".tmp." + std::to_string((long)getpid()) + ".XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0)
        return -1;
    // mkstemp makes the file private; give it what a plain creation would.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    *tmpname = buf.data();
    return fd;
}

FILE *FopenTempBeside(const char *target, std::string *tmpname)
{
    int fd = OpenTempBeside(target, tmpname);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        DropTemp(*tmpname);
    }
    return f;
}

int CommitTemp(const std::string &tmpname, const char *target)
{
    if (rename(tmpname.c_str(), target) != 0) {
        DropTemp(tmpname);
        return -1;
    }
    return 0;
}

void DropTemp(const std::string &tmpname)
{
    unlink(tmpname.c_str());
}
