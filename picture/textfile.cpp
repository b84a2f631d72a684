// textfile.cpp - options, control files, input files, words and appended records.
// Defines ProgramOption, OpenControlFile, OpenInputFd, OpenTextFile,
// ReadBoundedWord and AppendWhole (textfile.h).
#include "textfile.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char *ProgramOption(int argc, char **argv)
{
    for (int k = 1; k < argc; k++)
        if (!strcmp(argv[k], "-h") || !strcmp(argv[k], "--help") || !strcmp(argv[k], "--version"))
            return argv[k];
    return nullptr;
}

FILE *OpenControlFile(const char *name)
{
    FILE *f = fopen(name, "r");
    struct stat st;
    if (f && (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode))) {
        fclose(f);
        f = nullptr;
    }
    return f;
}

int OpenInputFd(const char *name, int *fd)
{
    // O_NONBLOCK: opening a FIFO for reading then returns at once (with no
    // writer as with one), and a device does not wait for its line.  What was
    // opened is checked, not the name, so nothing can be swapped in between.
    int f;
    do
        f = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (f < 0 && errno == EINTR);
    if (f < 0)
        return INPUT_NOFILE;
    struct stat st;
    if (fstat(f, &st) != 0) {
        close(f);
        return INPUT_NOFILE;
    }
    if (!S_ISREG(st.st_mode)) {
        close(f);
        return INPUT_NOTREGULAR;
    }
    int flags = fcntl(f, F_GETFL);
    if (flags == -1 || fcntl(f, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        close(f);
        return INPUT_NOFILE;
    }
    *fd = f;
    return 0;
}

FILE *OpenTextFile(const char *name, int *why)
{
    int fd = -1;
    int rc = OpenInputFd(name, &fd);
    FILE *f = rc == 0 ? fdopen(fd, "r") : nullptr;
    if (rc == 0 && !f) {
        close(fd);
        rc = INPUT_NOFILE;
    }
    if (why)
        *why = rc;
    return f;
}

int ReadBoundedWord(FILE *f, std::string *word, size_t maxlen)
{
    word->clear();
    int ch;
    do
        ch = getc(f);
    while (ch != EOF && isspace(ch));
    while (ch != EOF && !isspace(ch)) {
        word->push_back((char)ch);
        if (word->size() > maxlen)
            return WORD_TOOLONG;
        ch = getc(f);
    }
    if (ferror(f))
        return WORD_ERROR;
    return word->empty() ? WORD_END : WORD_OK;
}

int AppendWhole(int fd, const char *data, size_t n)
{
    if (n == 0)
        return 0;
    ssize_t w;
    do
        w = write(fd, data, n);
    while (w < 0 && errno == EINTR);
    if (w == (ssize_t)n)
        return 0;
    if (w > 0) {
        // With O_APPEND the offset is the end of what this write added.
        off_t end = lseek(fd, 0, SEEK_CUR);
        struct stat st;
        if (end >= w && fstat(fd, &st) == 0 && st.st_size == end && ftruncate(fd, end - w) != 0) {
            // The piece stays; the caller reports the failed write all the same.
        }
    }
    return -1;
}
