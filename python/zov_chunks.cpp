// zov_chunks.cpp - what the module gives for work by chunks (zov.dask and
// the schedulers that ship objects between processes): pickling of
// StructuringFunction (its state the flat tuple of its points, checked again
// when set) and of zov's functions (by name), StructuringFunction.reach(),
// _read_tiff_rows (a band of rows of an 8-bit gray TIFF, the bytes read_tiff
// returns for those rows), and the module's __path__, the folder zov/ beside
// the extension, where the submodule zov.dask lives.  DefineChunks adds them.
#include <climits>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include "zov_common.h"
#include "zov_fnstr.h"

static py::tuple FnstrState(const PyFnstr &f)
{
    py::tuple t(f.points.size());
    for (size_t k = 0; k < f.points.size(); k++)
        t[k] = py::int_(f.points[k]);
    return t;
}

// The points of a state: a tuple of 3n integers of the int range, no x 255.
static PyFnstr FnstrFromState(const py::tuple &t)
{
    if (t.size() % 3 != 0)
        throw py::value_error("A structuring function's state is a tuple of 3n integers");
    PyFnstr f;
    f.points.reserve(t.size());
    for (size_t k = 0; k < t.size(); k++) {
        int v = (int)IntArg(t[k], "state value", INT_MIN, INT_MAX);
        if (k % 3 == 0 && v == 255)
            throw py::value_error("A structuring function's state holds the x offset 255");
        f.points.push_back(v);
    }
    return f;
}

// (up, down, left, right): the most rows above and below, and columns to the
// left and right, of an output pixel that the dilation reads (the point
// (x, y) reads the pixel y rows below and x columns to the left); 0 where none.
static py::tuple Reach(const PyFnstr &f)
{
    long long up = 0, down = 0, left = 0, right = 0;
    for (size_t k = 0; k + 2 < f.points.size(); k += 3) {
        long long x = f.points[k], y = f.points[k + 1];
        up = std::max(up, -y);
        down = std::max(down, y);
        left = std::max(left, x);
        right = std::max(right, -x);
    }
    return py::make_tuple(up, down, left, right);
}

// Opens `path` as read.cpp opens an input (a regular file, never waited on)
// and hands it to libtiff; null when it does not open.
static TIFF *OpenTiff(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    int flags;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (flags = fcntl(fd, F_GETFL)) == -1 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        close(fd);
        return nullptr;
    }
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandlerExt(nullptr);
    TIFFSetWarningHandlerExt(nullptr);
    TIFF *tif = TIFFFdOpen(fd, path.c_str(), "rm");
    if (!tif)
        close(fd);
    return tif;
}

enum RowsResult { ROWS_OK, ROWS_NOFILE, ROWS_OTHERTYPE, ROWS_BAD, ROWS_NOMEM };

// Rows r0 .. r1-1 (clipped to the picture) of the first image of an 8-bit,
// one-sample TIFF into out (resized to rows x width); *height the image's.
// Strips are read by libtiff's scanlines from the first row of the strip
// that holds r0, tiles whole, as read.cpp reads them.
static int ReadRows(const std::string &path, long long r0, long long r1, std::vector<uint8_t> *out,
                    uint32_t *width, uint32_t *height)
{
    TIFF *tif = OpenTiff(path);
    if (!tif)
        return ROWS_NOFILE;
    int rc = ROWS_OK;
    uint32_t w = 0, h = 0;
    uint16_t spp = 1, bits = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    if (w == 0 || h == 0 || w > 65535 || h > 65535)
        rc = ROWS_BAD;
    else if (spp != 1 || bits != 8)
        rc = ROWS_OTHERTYPE;
    *width = w;
    *height = h;
    r0 = std::max(0LL, std::min(r0, (long long)h));
    r1 = std::max(r0, std::min(r1, (long long)h));
    if (rc == ROWS_OK) {
        try {
            out->assign((size_t)(r1 - r0) * w, 0);
        } catch (const std::bad_alloc &) {
            rc = ROWS_NOMEM;
        }
    }
    if (rc == ROWS_OK && r1 > r0 && TIFFIsTiled(tif)) {
        uint32_t tw = 0, tl = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
        uint64_t tilerow = (uint64_t)TIFFTileRowSize64(tif);
        if (tw == 0 || tl == 0 || tilerow < tw) {
            rc = ROWS_BAD;
        } else {
            std::vector<uint8_t> buf(
                (size_t)std::max<uint64_t>(TIFFTileSize64(tif), (tl - 1) * tilerow + tw));
            for (uint32_t y0 = (uint32_t)(r0 / tl) * tl; y0 < r1 && rc == ROWS_OK; y0 += tl)
                for (uint32_t x0 = 0; x0 < w && rc == ROWS_OK; x0 += tw) {
                    if (TIFFReadTile(tif, buf.data(), x0, y0, 0, 0) < 0) {
                        rc = ROWS_BAD;
                        break;
                    }
                    uint32_t cols = std::min(tw, w - x0);
                    for (long long r = std::max<long long>(y0, r0);
                         r < std::min<long long>(y0 + tl, r1); r++)
                        memcpy(out->data() + (size_t)(r - r0) * w + x0,
                               buf.data() + (size_t)(r - y0) * tilerow, cols);
                }
        }
    } else if (rc == ROWS_OK && r1 > r0) {
        // One strip holds the whole height when only the first strip is
        // stored, whatever RowsPerStrip says (as read.cpp takes it).
        uint32_t rps = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        uint32_t nstrips = TIFFNumberOfStrips(tif);
        bool one = nstrips == 1;
        if (nstrips > 1 && rps < h && TIFFGetStrileOffset(tif, 0) != 0) {
            one = true;
            for (uint32_t s = 1; s < nstrips && one; s++)
                if (TIFFGetStrileOffset(tif, s) != 0 || TIFFGetStrileByteCount(tif, s) != 0)
                    one = false;
        }
        if (one && rps != h)
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
        uint64_t scan = (uint64_t)TIFFScanlineSize64(tif);
        if (scan < w) {
            rc = ROWS_BAD;
        } else {
            // Most codecs cannot seek inside a strip: its rows are decoded
            // from the strip's first, those above r0 dropped.
            TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
            long long from = rps == 0 ? 0 : r0 - r0 % (long long)rps;
            std::vector<uint8_t> buf((size_t)scan);
            for (long long r = from; r < r1; r++) {
                if (TIFFReadScanline(tif, buf.data(), (uint32_t)r, 0) < 0) {
                    rc = ROWS_BAD;
                    break;
                }
                if (r >= r0)
                    memcpy(out->data() + (size_t)(r - r0) * w, buf.data(), w);
            }
        }
    }
    TIFFClose(tif);
    return rc;
}

// _read_tiff_rows(path, r0, r1) -> (rows, height): rows r0 .. r1-1 (clipped)
// of the picture read_tiff reads, whole width, and its number of rows.
static py::tuple ReadRowsPy(const py::object &name, const py::object &first, const py::object &end)
{
    std::string path = PathArg(name);
    long long r0 = IntArg(first, "first row", 0, LLONG_MAX);
    long long r1 = IntArg(end, "end row", 0, LLONG_MAX);
    std::vector<uint8_t> rows;
    uint32_t w = 0, h = 0;
    int rc;
    {
        py::gil_scoped_release nogil;
        GilProbe("read_tiff rows");
        rc = ReadRows(path, r0, r1, &rows, &w, &h);
    }
    if (rc == ROWS_OTHERTYPE)
        throw py::value_error(
            Format("The input %s file is not an 8-bit gray picture", path.c_str()));
    if (rc == ROWS_NOMEM)
        throw std::bad_alloc();
    if (rc != ROWS_OK)
        Raise(PyExc_OSError, Format("Error reading the input %s file", path.c_str()));
    py::ssize_t n = (py::ssize_t)(rows.size() / w);
    py::array_t<uint8_t> a({n, (py::ssize_t)w});
    if (!rows.empty())
        memcpy(a.mutable_data(), rows.data(), rows.size());
    return py::make_tuple(a, (long long)h);
}

// The pickle reduction of the builtin functions: zov's own (pybind11's,
// whose __self__ is a capsule that does not pickle) by their names, a
// module function as zov.NAME and a static method as getattr(CLASS, NAME);
// every other builtin as it reduces itself.
static py::object ReduceBuiltin(const py::object &f)
{
    if (py::hasattr(f, "__self__") && PyCapsule_CheckExact(f.attr("__self__").ptr()) &&
        py::hasattr(f, "__module__") &&
        py::str(f.attr("__module__")).cast<std::string>() == "zov") {
        py::module_ zov = py::module_::import("zov");
        std::string name = py::str(f.attr("__name__"));
        if (py::hasattr(zov, name.c_str()) && py::object(zov.attr(name.c_str())).is(f))
            return py::str(name);
        for (auto item : zov.attr("__dict__").cast<py::dict>()) {
            py::handle cls = item.second;
            if (PyType_Check(cls.ptr()) && py::hasattr(cls, name.c_str()) &&
                py::object(cls.attr(name.c_str())).is(f))
                return py::make_tuple(py::module_::import("builtins").attr("getattr"),
                                      py::make_tuple(cls, name));
        }
    }
    return f.attr("__reduce__")();
}

void DefineChunks(py::module_ &m)
{
    auto cls = py::reinterpret_borrow<py::class_<PyFnstr>>(m.attr("StructuringFunction"));
    cls.def(py::pickle(&FnstrState, &FnstrFromState));
    cls.def("reach", &Reach,
            "reach() -> (up, down, left, right): the most rows above and below, and\n"
            "columns to the left and right, of an output pixel that dilation reads\n"
            "(the point (x, y) reads the pixel y rows below and x columns to the left;\n"
            "erosion reads the mirrored pixels).  An opening or closing reads up + down\n"
            "rows and left + right columns either way (one pass's reach after the\n"
            "other's).  zov.dask sizes its overlaps from it.\n\nExample: zov.disk(3).reach()  # "
            "(3, 3, 3, 3)");
    m.def("_read_tiff_rows", &ReadRowsPy, py::arg("path"), py::arg("r0"), py::arg("r1"),
          "_read_tiff_rows(path, r0, r1) -> (rows, height): the rows r0 .. r1-1 (clipped\n"
          "to the picture) of the 8-bit gray picture read_tiff(path) reads, whole width,\n"
          "and the picture's number of rows; read_tiff's errors.  For zov.dask.read_tiff.");
    // zov's functions pickle by name (Dask and multiprocessing ship them to
    // workers): a reduction for the builtin functions' type, unless one is set.
    m.def("_reduce_builtin", &ReduceBuiltin);
    py::dict table = py::module_::import("copyreg").attr("dispatch_table");
    py::handle kind = (PyObject *)Py_TYPE(m.attr("read_tiff").ptr());
    if (!table.contains(kind))
        table[kind] = m.attr("_reduce_builtin");
    // The submodules (zov.dask) are in the folder zov/ beside the extension:
    // a __path__ makes the import system look for them there.
    Dl_info info;
    if (dladdr((void *)&ReadRows, &info) && info.dli_fname) {
        std::string so = info.dli_fname;
        size_t slash = so.rfind('/');
        std::string dir = slash == std::string::npos ? "." : so.substr(0, slash);
        py::list path;
        path.append(dir + "/zov");
        m.attr("__path__") = path;
    }
}
