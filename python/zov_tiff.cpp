// zov_tiff.cpp - TIFF files from Python through the toolkit's own reader and
// writer: read_tiff (8-bit gray pictures only) and write_tiff (LZW, black is
// zero, written whole under a temporary name and renamed, as the programs do),
// each through RunCall (threads=, Ctrl-C).
#include <Python.h>

#include <string>

#include "io_tif.h"
#include "safefile.h"
#include "zov_common.h"

// Both calls run in the same three steps: the Python arguments become C++ values, the file work
// runs inside a RunCall callback that only returns a status code, and that code is turned into a
// Python exception once RunCall is back. Reading ends by making an array from the decoded picture,
// writing starts by viewing the caller's array as one. DefineTiff binds the two functions to the
// module.
static py::array_t<uint8_t> ReadTiffPy(const py::object &name, const py::object &threads)
{
    std::string path = PathArg(name);
    int n = ThreadsArg(threads);
    OwnedPic p;
    int rc, ncols = 0, nrows = 0;
    bool other_type = false;
    // The callback captures by reference, so other_type, ncols and nrows carry its findings out to
    // the checks below. The declared size is also looked up in here, which keeps all file access
    // in the callback.
    rc = RunCall(n, kFileWork, [&](const Tthreads &th) {
        GilProbe("read_tiff");
        int got = ReadTiffShort(&p.pic, path.c_str(), th);
        if (got == PIC_NOMEM && TiffDeclaredSize(path.c_str(), &ncols, &nrows) != 0)
            ncols = nrows = 0;
        // A variant the reader does not take (16-bit, float, 2 or 4 samples)
        // of a file that opens as a TIFF and declares its size: a picture, of
        // another type.
        if (got == PIC_NOTTIFF)
            other_type = TiffDeclaredSize(path.c_str(), &ncols, &nrows) == 0;
        return got;
    });
    // Must come before the general rc test, which would report the same PIC_NOTTIFF as an OSError.
    // A 16-bit file declaring 640 x 480 gives PIC_NOTTIFF, then a size lookup of 0, and so ends
    // here as a ValueError.
    if (other_type)
        throw py::value_error(
            Format("The input %s file is not an 8-bit gray picture", path.c_str()));
    // ncols is above 0 here only if the size lookup after PIC_NOMEM succeeded; otherwise it was
    // reset to 0 and the plain bad_alloc below is thrown.
    if (rc == PIC_NOMEM && ncols > 0)
        Raise(PyExc_MemoryError, Format("No memory for the input %s picture of %d x %d pixels",
                                        path.c_str(), ncols, nrows));
    // pybind11 translates std::bad_alloc to MemoryError.
    if (rc == PIC_NOMEM)
        throw std::bad_alloc();
    if (rc != 0)
        Raise(PyExc_OSError, Format("Error reading the input %s file", path.c_str()));
    // A read can succeed and still give a picture of another type, so the type is tested apart
    // from rc, with the same message as above.
    if (p.pic.type != PIC_GRE)
        throw py::value_error(
            Format("The input %s file is not an 8-bit gray picture", path.c_str()));
    return ArrayFromPic(&p.pic);
}

static void WriteTiffPy(const py::object &name, const py::object &a, bool durable,
                        const py::object &threads)
{
    std::string path = PathArg(name);
    int n = ThreadsArg(threads);
    // p is declared outside the callback so that the picture lasts until RunCall has returned.
    OwnedPic p;
    PicViewArray(a, "picture", &p);
    int rc = RunCall(n, kFileWork, [&](const Tthreads &th) {
        GilProbe("write_tiff");
        return WriteTiff(path.c_str(), &p.pic, nullptr, 1, 2, nullptr, durable, th);
    });
    if (rc == 0)
        return;
    if (rc == PIC_NOMEM)
        throw std::bad_alloc();
    // A null answer means there is no specific wording for rc, and the general message below is
    // used.
    if (const char *why = OutputProblem(rc))
        Raise(PyExc_OSError, Format("The output %s %s", path.c_str(), why));
    Raise(PyExc_OSError, Format("Error writing the output %s file", path.c_str()));
}

void DefineTiff(py::module_ &m)
{
    m.def("read_tiff", &ReadTiffPy, py::arg("path"), py::kw_only(), py::arg("threads") = py::none(),
          R"(read_tiff(path, *, threads=None) -> numpy.ndarray

Reads the first image of the TIFF file `path` with the toolkit's reader (the
programs' reader: any strip or tile layout, LZW or not) and returns it as a new
2-D uint8 array, row 0 at the top.  Only 8-bit gray pictures are returned; a
colour, 1-, 2- or 4-bit picture, and any other TIFF picture the reader does
not take (16 or 32 bits, floats, two or four samples), raises ValueError ("The
input NAME file is not an 8-bit gray picture", as zentak says).  A file that is
missing, not a regular file, not a TIFF or cut short raises OSError ("Error
reading the input NAME file"); a picture without memory MemoryError.  `path` is a str, bytes or
os.PathLike, as open() takes it; one holding a NUL raises ValueError
("embedded null byte").  The GIL is released while the file is read.
threads: the threads that decode it, 1..1024, None for the default (the
module's doc); the picture is the same for every count.  Ctrl-C stops the
call (KeyboardInterrupt).

Example: a = zov.read_tiff("start.tif"); a.shape  # (rows, columns))");
    // noconvert makes pybind11 refuse non-bool values for durable: with conversion allowed, None
    // would count as false and silently skip the syncs.
    m.def("write_tiff", &WriteTiffPy, py::arg("path"), py::arg("picture"), py::kw_only(),
          py::arg("durable").noconvert() = true, py::arg("threads") = py::none(),
          R"(write_tiff(path, picture, *, durable=True, threads=None) -> None

Writes the 2-D uint8 array `picture` (any strides) to `path` exactly as the
programs write their outputs: one LZW-compressed little-endian 8-bit gray
image, black is zero, written under a temporary name beside the target, synced
and renamed over it, so that the file is whole or unchanged.  durable=False
(a bool) skips the syncs (fsync of the file and of its directory), for scratch
outputs: the bytes are the same and the file is still whole or absent after
the write, but a crash of the machine soon after may lose it.  Raises OSError
naming the file ("Error writing the output NAME file", or "The output NAME ..."
when it may not be replaced), ValueError for an array that is not 2-D uint8
(a list of rows of integers 0..255 is taken) or a path holding a NUL.  The
GIL is released while the file is written.  threads: the threads that encode
it, 1..1024, None for the default (the module's doc); the file is the same,
byte for byte, for every count.  Ctrl-C stops the call (KeyboardInterrupt; a
write that had ended by then is kept).

Example: zov.write_tiff("out.tif", numpy.zeros((4, 5), numpy.uint8)))");
}
