// fuzzutil.h - helpers of the fuzz targets (fuzzutil.cpp): a private working
// directory and the files in it, standard output discarded or captured, and
// the declared size of a TIFF file.
#ifndef ZOV_FUZZUTIL_H
#define ZOV_FUZZUTIL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Stops the fuzzer with a report when a property of the code under test fails.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            FuzzFail(__FILE__, __LINE__, #cond);                                                   \
    } while (0)
[[noreturn]] void FuzzFail(const char *file, int line, const char *what);

// Makes a fresh directory under $TMPDIR (or /tmp) and makes it the working
// directory of the process; it is removed with its contents when the process
// exits normally.  Call once.
void EnterWorkDir(const char *tag);

// Writes a file of the working directory (or of any path) whole.
void PutFile(const char *name, const void *data, size_t n);
// The bytes of a file, empty when it does not open.
std::string GetFile(const char *name);
// Removes every entry of the working directory whose name is not in keep.
void ClearWorkDir(const std::vector<std::string> &keep);
// Names in the working directory, sorted.
std::vector<std::string> ListWorkDir();

// Sends standard output to /dev/null from now on (the programs' transcripts).
void SilenceStdout();

// Gives back to libFuzzer the signals it handles itself (its -timeout alarm,
// SIGINT, SIGTERM, SIGUSR1/2, SIGXFSZ) where the output writer took them
// while LLVMFuzzerInitialize wrote the fixtures: libFuzzer installs no handler
// over one that is already there, so without this its alarm would end the
// process through the writer's handler.  Call at the end of the initialisation.
void LeaveSignalsToTheFuzzer();
// Standard output goes to the file `name` until EndCapture, which returns
// what was written and sends it to /dev/null again.
void BeginCapture(const char *name);
std::string EndCapture(const char *name);

// Bytes that the first image of a TIFF file declares (width x height x
// samples x bits / 8, or its tile's bytes when a tile is larger: the reader
// holds one tile whole), 0 when libtiff does not open it.
uint64_t DeclaredTiffBytes(const char *name);

// Whether name has the form of an output's temporary file ("<target>.tmp.<k>",
// k from 0 to 999 without leading zeros, safefile.h).  (An output may be named
// so on purpose: the targets let names that occur in the control text pass.)
bool IsOwnTemp(const std::string &name);

// How often the word occurs in the text (as a substring).
int CountOf(const std::string &text, const char *word);

#endif
