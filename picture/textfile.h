// textfile.h - options, control files, words and appended records (textfile.cpp).
//
// The pieces every program starts with, reads its control file with and
// appends its logs and value files with: the option of a command line, a text
// file opened for reading (never a directory), a white-space-separated word read
// with a bound on its length, and a record appended in one write that is taken
// back when it cannot be written whole.
#ifndef ZOV_TEXTFILE_H
#define ZOV_TEXTFILE_H

#include <cstddef>
#include <cstdio>
#include <string>

// The first of -h, --help and --version among the program's arguments, or
// null: an option counts wherever it stands, and the run then does nothing else.
const char *ProgramOption(int argc, char **argv);

// Opens a text file for reading; null when it does not open or is a directory
// (which opens, but holds no text).
FILE *OpenTextFile(const char *name);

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
