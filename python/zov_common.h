// zov_common.h - what the parts of the Python module zov share: the
// conversions between numpy uint8 arrays and Tpic records, and the raising of
// the toolkit's failures as Python exceptions.  The toolkit's entries are
// functions of their arguments (the size passed, scratch owned by the call),
// so calls from several Python threads run at once, without the GIL and
// without a lock of the module's; an object that a call changes (a Sampler's
// generator state) holds a lock of its own.
#ifndef ZOV_PY_COMMON_H
#define ZOV_PY_COMMON_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "picture.h"
#include "threads.h"

namespace py = pybind11;

// A 2-D uint8 array of any strides (numpy converts other dtypes only when asked).
using U8Array = py::array_t<uint8_t, py::array::forcecast>;

// An owned 8-bit picture, freed when it goes out of scope; `keep` holds the
// array a view shows (an array made from a list by the module).
struct OwnedPic {
    Tpic pic;
    py::object keep;
    OwnedPic() { InitPic(&pic); }
    ~OwnedPic() { FreePic(&pic); }
    OwnedPic(const OwnedPic &) = delete;
    OwnedPic &operator=(const OwnedPic &) = delete;
};

// A picture argument: a numpy array as given (PicFromArray checks it), or
// anything else numpy.asarray takes whose values are integers 0..255 (a list
// of rows), as a new uint8 array; ValueError naming `what` otherwise.
py::array PictureArray(const py::handle &a, const char *what);
// Checks that the picture argument a (PictureArray) is 2-D uint8, non-empty
// and at most 65535 x 65535, and copies it into p (row 0 of the array is row 0
// of the picture); `what` names the argument in the messages.  Raises
// ValueError or MemoryError.
void PicFromArray(const py::handle &a, const char *what, OwnedPic *p);
// The same without a copy when the array is C-contiguous: p then shows its
// pixels, for an input that is only read (p keeps the array; a caller's own
// array must outlive p).
void PicViewArray(const py::handle &a, const char *what, OwnedPic *p);
// A new C-contiguous result array of ncols x nrows that p shows.
py::array_t<uint8_t> NewResult(int ncols, int nrows, OwnedPic *p);
// A new result array holding a copy of a (checked as PicFromArray does), shown by p.
py::array_t<uint8_t> CopyResult(const py::handle &a, const char *what, OwnedPic *p);
// Allocates p as an 8-bit picture of ncols x nrows (MemoryError when it cannot).
void AllocOrRaise(OwnedPic *p, int ncols, int nrows);
// A new C-contiguous uint8 array of the picture's pixels.
py::array_t<uint8_t> ArrayFromPic(const Tpic *pic);
// Raises ValueError unless a and b have the same size.
void SameSize(const Tpic *a, const Tpic *b);

// A path argument as open() takes it: str, bytes or os.PathLike (os.fspath,
// a str encoded by os.fsencode).  TypeError for anything else, and
// ValueError "embedded null byte" (open()'s words) for a name holding a NUL,
// which the C library would silently cut there.
std::string PathArg(const py::handle &path);

// An integer argument (an int, or what has __index__ such as numpy's
// integers; not a float): its value.  ValueError naming `what` and the value
// given when it is no integer or lies outside lo..hi.
long long IntArg(const py::handle &v, const char *what, long long lo, long long hi);
// Whether v is an integer as IntArg takes one; IntValue gives its value in *x
// (false when it does not fit a long long).
bool IsInteger(const py::handle &v);
bool IntValue(const py::handle &v, long long *x);

// The threads= argument of a call: None for DefaultThreads() (ZOV_THREADS
// when it parses, else the CPUs of the affinity mask), or an integer 1 ..
// THREADS_MOST; ValueError as IntArg's for anything else (a bool too).
int ThreadsArg(const py::handle &v);

// Runs body(th) without the GIL, th.count = threads, and answers its result
// (or rethrows what it threw).  From the main thread, a call whose work is at
// least kDirectWork runs on a worker thread while the caller looks at signals
// every 50 ms: when a handler raises (Ctrl-C: KeyboardInterrupt), th.stop is
// set, the work is waited for and the handler's exception raised, the result
// dropped.  Smaller calls, and calls from other threads (which receive no
// signals), run on the calling thread with th.stop null.  body must not touch
// Python objects.
// work: an estimate of the call's time in units of about 0.05 ns (what a
// pixel of complement costs): pixels weighed by the operator (zov_ops.cpp).
// The worker costs about 50 us a call (measured on 16 x 16 pictures: 48 us
// against 0.7 us for a complement, 3 us for a 3 x 3 dilation, on a loaded
// machine); below kDirectWork (about 5 ms of work) a call runs directly, so
// that the worker adds at most about 1% and a Ctrl-C waits at most a few ms.
enum : long long { kDirectWork = 1LL << 27 };
int RunCall(int threads, long long work, const std::function<int(const Tthreads &)> &body);
// The work of a call that touches a file: always on the worker from the main
// thread (a file may be slow).
enum : long long { kFileWork = 1LL << 62 };

// Test seam: while the probe is on (zov._gil_probe_start(), ended by
// zov._gil_probe_stop(), which answers the records), every place where the
// module touches a file or runs an operator records `where` and whether this
// thread holds the GIL (PyGILState_Check), so that the tests prove that none
// of them holds it.  Costs one relaxed atomic load while off.
void GilProbe(const char *where);
void DefineTesting(py::module_ &m);

// Writes a text output whole or not at all (safefile: its table of temporary
// files is the process's, shared by writers in several threads through atomic
// claims of its entries); OSError naming the file.
void WriteTextOutput(const std::string &path, const std::string &text);

// Raises the Python exception `type` (PyExc_OSError, ...) with the message.
[[noreturn]] void Raise(PyObject *type, const std::string &msg);
// printf-style formatting of a message.
std::string Format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The parts of the module.
void DefineTiff(py::module_ &m);
void DefineFnstr(py::module_ &m);
void DefineOperators(py::module_ &m);
void DefineLists(py::module_ &m);
void DefineSamplers(py::module_ &m);
void DefineCalls(py::module_ &m);
void DefineChunks(py::module_ &m);  // zov_chunks.cpp: after DefineFnstr

#endif
