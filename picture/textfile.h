// textfile.h - options, control and input files, words and appended records (textfile.cpp).
//
// The pieces every program starts with, reads its control file and its text
// inputs with and appends its logs and value files with: the option of a
// command line, a control file opened for reading (never a directory), an input
// file opened for reading (regular files only, without waiting on it), a
// white-space-separated word read with a bound on its length, and a record
// appended in one write that is taken back when it cannot be written whole.
#ifndef ZOV_TEXTFILE_H
#define ZOV_TEXTFILE_H

#include <cstddef>
#include <cstdio>
#include <string>

// The first of -h, --help and --version among the program's arguments, or
// null: an option counts wherever it stands, and the run then does nothing else.
const char *ProgramOption(int argc, char **argv);

// Opens a control file for reading; null when it does not open or is a
// directory (which opens, but holds no text).  Anything else that opens is
// read, as a user may pipe a control file in (a FIFO, /dev/stdin); opening a
// FIFO waits for its writer.
FILE *OpenControlFile(const char *name);

// Results of OpenInputFd and OpenTextFile besides 0.
enum {
    INPUT_NOFILE = 1,     // the name does not open
    INPUT_NOTREGULAR = 2  // it opens, but is a directory, a FIFO or a device (a socket
                          // does not open)
};

// Opens the input file `name` for reading, once: *fd, with the result 0, or
// INPUT_NOFILE or INPUT_NOTREGULAR.  The open does not wait (a FIFO without a
// writer, a device), and what it opened must be a regular file: any other
// would block the reader or give no end.  The descriptor is then blocking
// again, and closed on exec.
int OpenInputFd(const char *name, int *fd);

// The input file `name` opened as OpenInputFd opens it, as a stream: null when
// it is refused, with the reason in *why when why is given.  Every text input
// but a control file (a structuring function, a defect list) is opened so.
FILE *OpenTextFile(const char *name, int *why = nullptr);

// Results of ReadBoundedWord.
enum {
    WORD_OK = 0,   // a word was read
    WORD_END = 1,  // the file ends before a word
    WORD_TOOLONG =
        2,          // the word is longer than maxlen: *word holds its first maxlen + 1 characters
    WORD_ERROR = 3  // the file could not be read (*word holds what was read)
};

// Reads the next word (bytes other than white space) of f into *word.  Reading
// stops at the first character past maxlen, so that no input can grow a word
// without bound.
int ReadBoundedWord(FILE *f, std::string *word, size_t maxlen);

// Appends n bytes to the file fd (opened with O_APPEND) in one write, so that
// processes sharing the file never mix their records.  A write that fails or
// falls short is cut off again (unless the file has grown past it since), so
// that the file keeps its old bytes.  0, or -1 when the bytes could not be
// appended whole.
int AppendWhole(int fd, const char *data, size_t n);

#endif
