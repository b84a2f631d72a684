// safefile.cpp - temporary files beside a target and their renaming over it.
// Defines OpenTempBeside, FopenTempBeside, CommitTemp and DropTemp (safefile.h).
#include "safefile.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int OpenTempBeside(const char *target, std::string *tmpname)
{
    std::string pattern = std::string(target) + ".tmp.XXXXXX";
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
