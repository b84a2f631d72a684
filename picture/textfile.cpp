// textfile.cpp - options, control files, words and appended records.
// Defines ProgramOption, OpenTextFile, ReadBoundedWord and AppendWhole (textfile.h).
#include "textfile.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

const char *ProgramOption(int argc, char **argv)
{
    for (int k = 1; k < argc; k++)
        if (!strcmp(argv[k], "-h") || !strcmp(argv[k], "--help") || !strcmp(argv[k], "--version"))
            return argv[k];
    return nullptr;
}

FILE *OpenTextFile(const char *name)
{
    FILE *f = fopen(name, "r");
    struct stat st;
    if (f && (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode))) {
        fclose(f);
        f = nullptr;
    }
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
