// testutil.h - helpers shared by the tests: temporary directories, files,
// running a program and capturing its console, and TIFF files made and read
// with libtiff's own calls (independent of the toolkit's reader and writer).
#ifndef ZOV_TESTUTIL_H
#define ZOV_TESTUTIL_H

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// A fresh directory under $TMPDIR (or /tmp), removed with its contents at the end.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// What a program run left: its exit status (-1 if it did not exit normally),
// its standard output and its standard error, and the signal that ended it
// (0 when it exited).
struct RunResult {
    int status;
    std::string out;
    std::string err;
    int signal = 0;
};

// Runs exe with the arguments in the directory cwd.
RunResult RunProgram(const std::string &exe, const std::vector<std::string> &args,
                     const std::string &cwd);
// The same, calling in_child in the new process just before the program starts
// (to change its ids, limits, signals or environment).
RunResult RunProgram(const std::string &exe, const std::vector<std::string> &args,
                     const std::string &cwd, const std::function<void()> &in_child);

// Limits set in the child just before the program starts.
struct RunLimits {
    long long fsize = -1;   // RLIMIT_FSIZE in bytes, SIGXFSZ ignored (a write past it fails
                            // with EFBIG), or none
    long long as = -1;      // RLIMIT_AS in bytes, or none
    std::string stdout_to;  // a file (such as /dev/full) for standard output instead of out
    bool no_reader = false; // standard output a pipe whose reader is gone, SIGPIPE ignored
    int seconds = 0;        // the run is ended by SIGALRM after this time (status -1), or none
    // SIGPIPE and SIGXFSZ at their default actions, as a shell leaves them (fsize and
    // no_reader then ignore neither).
    bool default_signals = false;
};
// Runs exe as RunProgram does, under the limits.
RunResult RunLimited(const std::string &exe, const std::vector<std::string> &args,
                     const std::string &cwd, const RunLimits &limits);

// Starts exe with the arguments in cwd, its standard output and standard error
// going to /dev/null, calling in_child in the new process just before the
// program starts; the new process's id (-1 if none could be made), for the
// caller to wait for.
pid_t SpawnProgram(
    const std::string &exe, const std::vector<std::string> &args, const std::string &cwd,
    const std::function<void()> &in_child = [] {});

// The ordinary user that tests drop to when they run as root: nobody.
const uid_t kOrdinaryUser = 65534;
// Makes the calling process (a child) the ordinary user: no supplementary
// groups, real and effective ids of nobody; false if that failed.
bool BecomeOrdinaryUser();
// Why the ordinary user cannot reach the directory path (search every directory
// on the way to it and the directory itself), naming the first that it may not
// search; "" when it can.  Found by a child that drops to that user and tries,
// so it needs root; as another user it tries with the caller's own ids.
std::string OrdinaryUserCannotReach(const std::string &path);
// Copies the program exe into the directory dir under its own name, mode 0755,
// and returns the copy's path: a program the ordinary user may run when it
// cannot reach the build tree (a clone under /root, mode 0700).  The shared
// libraries that the calling test loaded from directories out of that user's
// reach (a cross build's sysroot in the build tree, on the RPATH) are copied
// beside it; those from the system are not.  Run the copy with
// AsOrdinaryUserWithCopies(dir) in the child.
std::string CopyProgram(const std::string &exe, const std::string &dir);
// In the child: becomes the ordinary user when root (ends the child with status
// 126 if that fails) and takes the libraries copied into dir before those on
// the program's RPATH, which that user may not reach (LD_LIBRARY_PATH).
void AsOrdinaryUserWithCopies(const std::string &dir);

// Whether a signal sent to a process reaches it here: false for the few
// real-time signals that an emulator such as qemu-user keeps for itself.
bool SignalDeliverable(int sig);

// The signals whose default action ends a process and that may come from
// outside it (SIGPIPE and SIGXFSZ among them), those the output writer's
// handler is to take: every real-time one that reaches a process here, or,
// without every_realtime, those at both ends of their range and one inside.
std::vector<int> TerminatingSignals(bool every_realtime);

// The names in dir that hold ".tmp." (temporary files of outputs).
std::vector<std::string> TempNames(const std::string &dir);

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &content);
bool FileExists(const std::string &path);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string &path);

// A child process that creates the files (none may exist) and holds an
// exclusive flock on each until the object goes (pid -1 when it could not).
struct LockHolder {
    pid_t pid = -1;
    int release = -1;  // closed to let the child go
    explicit LockHolder(const std::vector<std::string> &paths);
    ~LockHolder();
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
};

// An image as libtiff sees it: its size, sample layout and rows of samples as
// stored (packed, first column in the most significant bits).
struct TiffImage {
    uint32_t width = 0, height = 0;
    uint16_t bits = 8, samples = 1, planar = 1, photometric = 1, compression = 1;
    std::vector<uint8_t> data;  // height rows of the scanline size (per plane for planar 2)
};

// Writes an 8-bit gray picture (row-major pixels) with libtiff, LZW, one strip
// of `rows_per_strip` rows (0: the whole image).
void WriteGrayTiff(const std::string &path, uint32_t cols, uint32_t rows,
                   const std::vector<uint8_t> &pixels, uint32_t rows_per_strip = 0);
// Writes an image of `bits` bits and `spp` samples per pixel (chunky) with
// libtiff from raw rows as stored, TIFFScanlineSize bytes each, compressed by
// `compression`, in strips of `rows_per_strip` rows (0: the whole image).
void WriteRawTiff(const std::string &path, uint32_t cols, uint32_t rows, uint16_t bits,
                  uint16_t spp, uint16_t photometric, const std::vector<uint8_t> &raw,
                  uint16_t compression = 1, uint32_t rows_per_strip = 0);
// Reads an 8-bit gray TIFF with libtiff into row-major pixels; false if it is
// not one.
bool ReadGrayTiff(const std::string &path, uint32_t *cols, uint32_t *rows,
                  std::vector<uint8_t> *pixels);

#ifdef ZENTAK_EXE
#include <gtest/gtest.h>

// The fixture of the zentak end-to-end tests: a fresh directory in which
// zentak works through the control file "ctl" and keeps its log zentak.res.
class ZentakDir : public ::testing::Test {
protected:
    TempDir dir;
    // Writes the control file and runs zentak on it in the directory.
    RunResult Run(const std::string &control)
    {
        WriteFile(dir / "ctl", control);
        return RunProgram(ZENTAK_EXE, {"ctl"}, dir.path);
    }
    std::string Log() { return ReadFile(dir / "zentak.res"); }
};
#endif

#endif
