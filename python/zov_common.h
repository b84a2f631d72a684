// zov_common.h - what the parts of the Python module zov share: the one lock
// that serialises the operators (they use the program-wide current size and
// scratch pictures), the conversions between numpy uint8 arrays and Tpic
// records, and the raising of the toolkit's failures as Python exceptions.
#ifndef ZOV_PY_COMMON_H
#define ZOV_PY_COMMON_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <mutex>
#include <string>
#include <vector>

#include "picture.h"

namespace py = pybind11;

// A 2-D uint8 array of any strides (numpy converts other dtypes only when asked).
using U8Array = py::array_t<uint8_t, py::array::forcecast>;

// Held by every call that touches the toolkit's program-wide state.
std::mutex &ToolkitLock();

// An owned 8-bit picture, freed when it goes out of scope.
struct OwnedPic {
    Tpic pic;
    OwnedPic() { InitPic(&pic); }
    ~OwnedPic() { FreePic(&pic); }
    OwnedPic(const OwnedPic &) = delete;
    OwnedPic &operator=(const OwnedPic &) = delete;
};

// Checks that a is 2-D, non-empty and at most 65535 x 65535, and copies it
// into p (row 0 of the array is row 0 of the picture); `what` names the
// argument in the messages.  Raises ValueError or MemoryError.
void PicFromArray(const py::array &a, const char *what, OwnedPic *p);
// The same without a copy when a is C-contiguous: p then shows a's pixels,
// for an input that is only read (a must outlive p).
void PicViewArray(const py::array &a, const char *what, OwnedPic *p);
// A new C-contiguous result array of ncols x nrows that p shows.
py::array_t<uint8_t> NewResult(int ncols, int nrows, OwnedPic *p);
// A new result array holding a copy of a (checked as PicFromArray does), shown by p.
py::array_t<uint8_t> CopyResult(const py::array &a, const char *what, OwnedPic *p);
// Allocates p as an 8-bit picture of ncols x nrows (MemoryError when it cannot).
void AllocOrRaise(OwnedPic *p, int ncols, int nrows);
// A new C-contiguous uint8 array of the picture's pixels.
py::array_t<uint8_t> ArrayFromPic(const Tpic *pic);
// Raises ValueError unless a and b have the same size.
void SameSize(const Tpic *a, const Tpic *b);

// Writes a text output whole or not at all (safefile), under the lock (the
// writer's table of temporary files is the process's); OSError naming the file.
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

#endif
