// zov_common.cpp - the shared part of the Python module zov: PictureArray, PicFromArray, AllocOrRaise, ArrayFromPic, SameSize, Format,
// the argument conversions PathArg and IntArg, and the GIL probe of the tests.
#include "zov_common.h"

#include "safefile.h"

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

// Builds the message in a buffer of 512 bytes: vsnprintf cuts a longer text, such as one with a
// long path, after 511 bytes and still ends it with a NUL.
std::string Format(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char buf[512];
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Sets the Python error, then throws the C++ exception that picks it up, so the calling thread
// must hold the GIL.
void Raise(PyObject *type, const std::string &msg)
{
    PyErr_SetString(type, msg.c_str());
    throw py::error_already_set();
}

void AllocOrRaise(OwnedPic *p, int ncols, int nrows)
{
    if (AllocPic(&p->pic, PIC_GRE, ncols, nrows) != 0)
        throw std::bad_alloc();
}

// An existing array passes through whatever its dtype, so an int64 array is left for CheckArray to
// refuse even when its values would fit; only other objects, such as lists, are converted.
py::array PictureArray(const py::handle &o, const char *what)
{
    if (py::isinstance<py::array>(o))
        return py::reinterpret_borrow<py::array>(o);
    py::module_ np = py::module_::import("numpy");
    py::array a = np.attr("asarray")(o);
    std::string kind = py::str(a.dtype().attr("kind"));
    if (kind != "i" && kind != "u" && kind != "b")
        return a;  // refused by CheckArray, naming its dtype
    // numpy's min and max raise on an empty array, so one skips the range test here and is refused
    // by CheckArray for its size.
    if (a.size() > 0) {
        py::object lo = np.attr("min")(a), hi = np.attr("max")(a);
        // A null object means that all values fit. The test comes before the cast to uint8, which
        // would wrap: for [[0, 300]] lo is 0 and hi 300, so the error names 300 instead of the
        // cast storing 44.
        py::object bad = lo < py::int_(0) ? lo : hi > py::int_(255) ? hi : py::object();
        if (bad)
            throw py::value_error(Format("The %s has the value %s: a picture's values are 0 to 255",
                                         what, std::string(py::str(bad)).c_str()));
    }
    return a.attr("astype")(np.attr("uint8"));
}

// The size of a, checked: 2-D uint8, 1 to 65535 columns and rows.
static void CheckArray(const py::array &a, const char *what)
{
    // The dimensions come first, since shape(1) below exists only for an array that has a second
    // axis.
    if (a.ndim() != 2)
        throw py::value_error(
            Format("The %s is not a 2-D array (it has %d dimensions)", what, (int)a.ndim()));
    // equal, not the same object: an array unpickled in a worker has a dtype of its own
    if (!a.dtype().equal(py::dtype::of<uint8_t>()))
        throw py::value_error(Format("The %s is not an 8-bit gray picture (dtype %s, not uint8)",
                                     what, std::string(py::str(a.dtype())).c_str()));
    // The bound of 65535 also lets the callers cast both sizes to int without loss.
    py::ssize_t nrows = a.shape(0), ncols = a.shape(1);
    if (nrows < 1 || ncols < 1 || nrows > 65535 || ncols > 65535)
        throw py::value_error(Format("The %s has %zd x %zd pixels: a picture has 1 to 65535 "
                                     "columns and rows",
                                     what, (ssize_t)ncols, (ssize_t)nrows));
}

// Copies the pixels of a (checked) into the picture pic of its size.
static void CopyArray(const py::array &a, Tpic *pic)
{
    py::ssize_t nrows = a.shape(0), ncols = a.shape(1);
    const char *base = static_cast<const char *>(a.data());
    // Strides are signed byte steps, so views need no special case: a 3 x 4 array flipped top to
    // bottom has s0 = -4, and its row 2 starts at base - 8.
    py::ssize_t s0 = a.strides(0), s1 = a.strides(1);
    for (py::ssize_t r = 0; r < nrows; r++) {
        unsigned char *dst = pic->row[r];
        const char *src = base + r * s0;
        // Adjacent pixels are copied a row at a time. Otherwise each is fetched by its stride: in
        // one channel of an interleaved RGB array s1 is 3, so column 2 lies at src + 6.
        if (s1 == 1)
            memcpy(dst, src, (size_t)ncols);
        else
            for (py::ssize_t c = 0; c < ncols; c++)
                dst[c] = (unsigned char)src[c * s1];
    }
}

void PicFromArray(const py::handle &o, const char *what, OwnedPic *p)
{
    py::array a = PictureArray(o, what);
    CheckArray(a, what);
    // numpy's shape is (rows, columns) while the picture takes columns first, hence the swapped
    // indices.
    AllocOrRaise(p, (int)a.shape(1), (int)a.shape(0));
    CopyArray(a, &p->pic);
}

void PicViewArray(const py::handle &o, const char *what, OwnedPic *p)
{
    py::array a = PictureArray(o, what);
    CheckArray(a, what);
    // The view needs rows that follow each other without gaps. The first 5 columns of a 4 x 6
    // array have strides (6, 1) but shape(1) = 5, so they are copied instead.
    if (a.strides(1) != 1 || a.strides(0) != a.shape(1)) {
        PicFromArray(a, what, p);
        return;
    }
    // Only read: the operators take their inputs const.
    unsigned char *data = static_cast<unsigned char *>(const_cast<void *>(a.data()));
    if (AssignPic(&p->pic, data, PIC_GRE, (int)a.shape(1), (int)a.shape(0)) != 0)
        throw std::bad_alloc();
    // Without this reference an array made here from a list would be freed on return, leaving p
    // with a dangling pointer.
    p->keep = a;
}

// p gets the array's memory but no reference to it (keep stays unset), so the caller must hold the
// returned array for as long as it uses p.
py::array_t<uint8_t> NewResult(int ncols, int nrows, OwnedPic *p)
{
    py::array_t<uint8_t> out({(py::ssize_t)nrows, (py::ssize_t)ncols});
    if (AssignPic(&p->pic, out.mutable_data(), PIC_GRE, ncols, nrows) != 0)
        throw std::bad_alloc();
    return out;
}

py::array_t<uint8_t> CopyResult(const py::handle &o, const char *what, OwnedPic *p)
{
    py::array a = PictureArray(o, what);
    CheckArray(a, what);
    py::array_t<uint8_t> out = NewResult((int)a.shape(1), (int)a.shape(0), p);
    // Writing through p's rows fills the result array itself, as p shows its memory.
    CopyArray(a, &p->pic);
    return out;
}

py::array_t<uint8_t> ArrayFromPic(const Tpic *pic)
{
    py::array_t<uint8_t> out({(py::ssize_t)pic->nrows, (py::ssize_t)pic->ncols});
    uint8_t *dst = out.mutable_data();
    // The offset is computed in size_t: at 65535 x 65535 pixels it passes the range of int.
    for (int r = 0; r < pic->nrows; r++)
        memcpy(dst + (size_t)r * pic->ncols, pic->row[r], (size_t)pic->ncols);
    return out;
}

void SameSize(const Tpic *a, const Tpic *b)
{
    if (a->ncols != b->ncols || a->nrows != b->nrows)
        throw py::value_error(Format("The second input (%d x %d) differs in size from the first "
                                     "input (%d x %d)",
                                     (int)b->ncols, (int)b->nrows, (int)a->ncols, (int)a->nrows));
}

std::string PathArg(const py::handle &path)
{
    py::module_ os = py::module_::import("os");
    py::object name = os.attr("fspath")(path);  // TypeError as open() raises it
    py::bytes raw = py::isinstance<py::bytes>(name) ? py::reinterpret_borrow<py::bytes>(name)
                                                    : py::bytes(os.attr("fsencode")(name));
    // The conversion keeps the full length of the bytes, so a NUL inside the name survives to be
    // found below.
    std::string s = raw;
    if (s.find('\0') != std::string::npos)
        throw py::value_error("embedded null byte");
    return s;
}

// A Python bool passes, being a kind of int; ThreadsArg therefore refuses bools before it calls
// IntArg.
bool IsInteger(const py::handle &v)
{
    return !PyFloat_Check(v.ptr()) && PyIndex_Check(v.ptr());
}

bool IntValue(const py::handle &v, long long *x)
{
    py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(v.ptr()));
    if (!i)
        throw py::error_already_set();
    int overflow = 0;
    *x = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
    // -1 is a valid value as well as the error return, so only a pending exception marks a
    // failure. An overflow also returns -1, but sets the overflow flag and no exception.
    if (*x == -1 && PyErr_Occurred())
        throw py::error_already_set();
    return overflow == 0;
}

long long IntArg(const py::handle &v, const char *what, long long lo, long long hi)
{
    if (!IsInteger(v))
        throw py::value_error(
            Format("The %s %s is not an integer", what, std::string(py::repr(v)).c_str()));
    long long x;
    // IntValue must be tested first, because x is no real value after an overflow: 2**70 leaves -1
    // there, which a range including -1 would accept.
    if (!IntValue(v, &x) || x < lo || x > hi)
        throw py::value_error(Format("The %s %s is outside the range %lld to %lld", what,
                                     std::string(py::str(v)).c_str(), lo, hi));
    return x;
}

// The probe's state: on or off, and the records since it was started.
static std::atomic<bool> probe_on{false};
static std::mutex probe_lock;
// Guarded by probe_lock and made of plain C++ values, so threads without the GIL can append to it.
static std::vector<std::pair<std::string, bool>> probe_log;

void GilProbe(const char *where)
{
    if (!probe_on.load(std::memory_order_relaxed))
        return;
    bool held = PyGILState_Check() != 0;
    std::lock_guard<std::mutex> hold(probe_lock);
    probe_log.emplace_back(where, held);
}

void DefineTesting(py::module_ &m)
{
    m.def(
        "_gil_probe_start",
        [] {
            std::lock_guard<std::mutex> hold(probe_lock);
            probe_log.clear();
            probe_on = true;
        },
        "Test seam: starts recording, at every file access and operator run of the\n"
        "module, its place and whether the GIL is held there.");
    m.def(
        "_gil_probe_stop",
        [] {
            std::vector<std::pair<std::string, bool>> log;
            {
                std::lock_guard<std::mutex> hold(probe_lock);
                probe_on = false;
                // The records are taken out under the lock and turned into Python objects after
                // its release, so recording threads wait only for the swap.
                log.swap(probe_log);
            }
            py::list out;
            for (auto &e : log)
                out.append(py::make_tuple(e.first, e.second));
            return out;
        },
        "Test seam: stops recording and returns the records, a list of (place,\n"
        "GIL held) in the order met.");
    m.def(
        "_gil_probe_here", [] { GilProbe("here"); },
        "Test seam: records the place 'here' with the GIL held, as a called\n"
        "function holds it (the probe's own check).");
}

// rc carries the outcome out of the block without the GIL; exceptions are raised only after that
// block ends, since setting a Python error needs the GIL.
void WriteTextOutput(const std::string &path, const std::string &s)
{
    int rc;
    {
        py::gil_scoped_release nogil;
        GilProbe("write");
        Toutput o;
        FILE *out = FopenOutput(path.c_str(), &o);
        if (!out) {
            // The check looks for a specific reason why the output did not open; if it finds none,
            // PIC_NOFILE keeps the failure from passing as success.
            rc = CheckOutputFile(path.c_str());
            if (rc == 0)
                rc = PIC_NOFILE;
        } else if (fwrite(s.data(), 1, s.size(), out) != s.size()) {
            // A short write drops the stream instead of committing it. An empty text writes 0 of 0
            // bytes, which counts as complete and is committed.
            DropStream(out, &o);
            rc = PIC_NOFILE;
        } else {
            rc = CommitStream(out, &o);
        }
    }
    if (rc == 0)
        return;
    // A code that has its own explanation gives a specific message; the others fall through to the
    // general one.
    if (const char *why = OutputProblem(rc))
        Raise(PyExc_OSError, Format("The output %s %s", path.c_str(), why));
    Raise(PyExc_OSError, Format("Error writing the output %s file", path.c_str()));
}
