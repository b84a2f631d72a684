// zov_common.cpp - the shared part of the Python module zov: the toolkit lock,
// PicFromArray, AllocOrRaise, ArrayFromPic, SameSize and Format.
#include "zov_common.h"

#include "safefile.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Moves 8-bit gray pixels between NumPy arrays and the toolkit's pictures, and turns failures into
// Python exceptions. Inputs pass one check of shape and dtype before any pixel is touched, then
// are either copied row by row or handed over in place; results are arrays whose own memory serves
// as the picture. Text outputs go through the locked temporary files of safefile, under one
// process-wide mutex and without the GIL.
std::mutex &ToolkitLock()
{
    // Constructed on the first call, which C++11 makes safe even when threads race to it.
    static std::mutex lock;
    return lock;
}

std::string Format(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // Longer text is cut to 511 characters plus the terminating null.
    char buf[512];
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

void Raise(PyObject *type, const std::string &msg)
{
    // Needs the GIL; the exception thrown next picks up the error set here.
    PyErr_SetString(type, msg.c_str());
    throw py::error_already_set();
}

void AllocOrRaise(OwnedPic *p, int ncols, int nrows)
{
    if (AllocPic(&p->pic, PIC_GRE, ncols, nrows) != 0)
        throw std::bad_alloc();
}

// The size of a, checked: 2-D uint8, 1 to 65535 columns and rows.
static void CheckArray(const py::array &a, const char *what)
{
    if (a.ndim() != 2)
        throw py::value_error(
            Format("The %s is not a 2-D array (it has %d dimensions)", what, (int)a.ndim()));
    // No conversion is tried: even bool or int8 arrays, also one byte per element, are refused.
    if (!a.dtype().is(py::dtype::of<uint8_t>()))
        throw py::value_error(Format("The %s is not an 8-bit gray picture (dtype %s, not uint8)",
                                     what, std::string(py::str(a.dtype())).c_str()));
    py::ssize_t nrows = a.shape(0), ncols = a.shape(1);
    // These bounds also make the callers' casts of the shape to int lossless.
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
    py::ssize_t s0 = a.strides(0), s1 = a.strides(1);
    for (py::ssize_t r = 0; r < nrows; r++) {
        unsigned char *dst = pic->row[r];
        // Strides are in bytes and may be negative: for a 3 x 4 array flipped vertically, s0 is -4
        // and base points at the last row in memory.
        const char *src = base + r * s0;
        if (s1 == 1)
            memcpy(dst, src, (size_t)ncols);
        else
            for (py::ssize_t c = 0; c < ncols; c++)
                dst[c] = (unsigned char)src[c * s1];
    }
}

void PicFromArray(const py::array &a, const char *what, OwnedPic *p)
{
    CheckArray(a, what);
    AllocOrRaise(p, (int)a.shape(1), (int)a.shape(0));
    CopyArray(a, &p->pic);
}

void PicViewArray(const py::array &a, const char *what, OwnedPic *p)
{
    CheckArray(a, what);
    // Only gapless rows can be used in place. A 100-column slice of a 640-column array has a row
    // stride of 640, not 100, so it is copied.
    if (a.strides(1) != 1 || a.strides(0) != a.shape(1)) {
        PicFromArray(a, what, p);
        return;
    }
    // Only read: the operators take their inputs const.
    unsigned char *data = static_cast<unsigned char *>(const_cast<void *>(a.data()));
    if (AssignPic(&p->pic, data, PIC_GRE, (int)a.shape(1), (int)a.shape(0)) != 0)
        throw std::bad_alloc();
}

py::array_t<uint8_t> NewResult(int ncols, int nrows, OwnedPic *p)
{
    // NumPy does not clear this memory, so the caller must write every pixel through p.
    py::array_t<uint8_t> out({(py::ssize_t)nrows, (py::ssize_t)ncols});
    if (AssignPic(&p->pic, out.mutable_data(), PIC_GRE, ncols, nrows) != 0)
        throw std::bad_alloc();
    return out;
}

py::array_t<uint8_t> CopyResult(const py::array &a, const char *what, OwnedPic *p)
{
    CheckArray(a, what);
    py::array_t<uint8_t> out = NewResult((int)a.shape(1), (int)a.shape(0), p);
    CopyArray(a, &p->pic);
    return out;
}

py::array_t<uint8_t> ArrayFromPic(const Tpic *pic)
{
    py::array_t<uint8_t> out({(py::ssize_t)pic->nrows, (py::ssize_t)pic->ncols});
    uint8_t *dst = out.mutable_data();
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

void WriteTextOutput(const std::string &path, const std::string &s)
{
    int rc;
    {
        // The GIL goes before the mutex is awaited, so a waiting thread cannot stall a holder that
        // needs the GIL. At the end of the block the mutex is released first, then the GIL is
        // taken back, which Raise needs.
        py::gil_scoped_release nogil;
        std::lock_guard<std::mutex> hold(ToolkitLock());
        Toutput o;
        FILE *out = FopenOutput(path.c_str(), &o);
        if (!out) {
            // FopenOutput returns only null, so the name is checked again to find the reason; a
            // name that passes leaves the general PIC_NOFILE.
            rc = CheckOutputFile(path.c_str());
            if (rc == 0)
                rc = PIC_NOFILE;
        } else if (fwrite(s.data(), 1, s.size(), out) != s.size()) {
            DropStream(out, &o);
            rc = PIC_NOFILE;
        } else {
            rc = CommitStream(out, &o);
        }
    }
    if (rc == 0)
        return;
    // PIC_NOFILE has no words here and falls through to the general message.
    if (const char *why = OutputProblem(rc))
        Raise(PyExc_OSError, Format("The output %s %s", path.c_str(), why));
    Raise(PyExc_OSError, Format("Error writing the output %s file", path.c_str()));
}
