// zov_fnstr.cpp - StructuringFunction of the Python module zov: made from
// triples, from the toolkit's text file (ReadFnstr), from a picture by the
// toolkit's conversion rule (WriteFnstr, then ReadFnstr) or from a footprint
// in the scipy.ndimage / scikit-image convention; printed and written as the
// text file, and turned back into a centred footprint and weights for scipy.
// Also the shapes disk, square, rectangle, diamond and cap, and FnstrArg, the
// structuring-function argument of the operators (a function or a footprint).
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "fnstr.h"
#include "safefile.h"
#include "textfile.h"
#include "zov_common.h"
#include "zov_fnstr.h"
#include "morphology.h"

// Turns input of several kinds into one flat vector, x, y and value in turn, held by a PyFnstr,
// and turns that vector back into text, tuples or arrays. Triples and footprints are checked value
// by value and appended here, files and pictures both go through ReadOpen, and the shapes are
// generated by Shape from a bounding box and two callbacks. Readers walk the vector in steps of
// three, so it must hold whole triples and no terminator. The order of the points is kept and
// counts in comparisons. Python objects and errors are handled with the GIL held; only opening and
// parsing a file run without it.
static void AddPoint(PyFnstr *f, long long x, long long y, long long v)
{
    // The test is made in long long, before the casts below narrow the values. A footprint's
    // centre may lie far outside its array: column 5 with centre column -2147483648 gives x =
    // 2147483653, which is refused here instead of wrapping round to a negative offset.
    if (x < INT_MIN || x > INT_MAX || y < INT_MIN || y > INT_MAX || v < INT_MIN || v > INT_MAX)
        throw py::value_error(
            Format("The point (%lld, %lld, %lld) is outside the int range", x, y, v));
    // Only x is reserved, since the x offset is what closes the operators' table; a y or a value
    // of 255 passes.
    if (x == FNSTR_END)
        throw py::value_error("The x offset 255 ends a structuring function's table and is no "
                              "point's");
    // The three numbers go in together, so the size stays a multiple of three.
    f->points.insert(f->points.end(), {(int)x, (int)y, (int)v});
}

// A point given as Python values: integers (not floats), in the int range.
static void AddGivenPoint(PyFnstr *f, const py::handle &x, const py::handle &y, const py::handle &v)
{
    const py::handle given[3] = {x, y, v};
    long long c[3];
    bool fits = true;
    // All three types are checked before any range, so a point such as (1.5, 2**40, 0) is reported
    // as not being integers rather than as too large.
    for (int k = 0; k < 3; k++)
        if (!IsInteger(given[k]))
            throw py::value_error(Format("The point (%s, %s, %s) is not three integers",
                                         std::string(py::repr(x)).c_str(),
                                         std::string(py::repr(y)).c_str(),
                                         std::string(py::repr(v)).c_str()));
    // c[k] is read only once IntValue has succeeded, so an unset element is never compared. `fits`
    // stands last so that it carries an earlier failure forward.
    for (int k = 0; k < 3; k++)
        fits = IntValue(given[k], &c[k]) && c[k] >= INT_MIN && c[k] <= INT_MAX && fits;
    // The message prints the Python objects, because a number that failed the conversion has no
    // usable long long to print.
    if (!fits)
        throw py::value_error(Format("The point (%s, %s, %s) is outside the int range",
                                     std::string(py::str(x)).c_str(),
                                     std::string(py::str(y)).c_str(),
                                     std::string(py::str(v)).c_str()));
    AddPoint(f, c[0], c[1], c[2]);
}

// Any iterable will do, a generator included, as it is walked once. An empty one gives a function
// with no points, and an error at any triple discards the points gathered so far.
static PyFnstr FromTriples(const py::object &triples)
{
    if (!py::isinstance<py::iterable>(triples))
        throw py::value_error("The points of a structuring function are triples (x, y, value)");
    PyFnstr f;
    for (py::handle t : triples) {
        // The sequence test comes first because len() and the indexing below depend on it.
        if (!py::isinstance<py::sequence>(t) || py::len(t) != 3)
            throw py::value_error("A point of a structuring function is a triple (x, y, value)");
        py::sequence s = py::reinterpret_borrow<py::sequence>(t);
        AddGivenPoint(&f, s[0], s[1], s[2]);
    }
    return f;
}

// Reads an open text file of triples; `name` for the messages.
static PyFnstr ReadOpen(FILE *in, const std::string &name)
{
    std::vector<int> table;
    const char *why = "";
    // The sign carries the outcome of ReadFnstr: 0 for success, negative for a read error,
    // positive for the number of the bad line, which `why` then describes.
    long long bad = 0;
    bool nomem = false;
    {
        // Creating a Python exception needs the GIL, so inside this block a failure is only
        // recorded; it is raised further down, once the block's end has taken the GIL back.
        py::gil_scoped_release nogil;
        GilProbe("read structuring function");
        try {
            bad = ReadFnstr(in, &table, &why);
        } catch (const std::bad_alloc &) {
            nomem = true;
        }
    }
    if (nomem)
        Raise(PyExc_MemoryError, Format("No memory for the structuring function %s", name.c_str()));
    if (bad < 0)
        Raise(PyExc_OSError, Format("Error reading the structuring function %s", name.c_str()));
    if (bad > 0)
        throw py::value_error(
            Format("The structuring function %s: line %lld %s", name.c_str(), bad, why));
    // Points are stored without the closing triple, which Table() appends again for the operators:
    // a table of two points shrinks from 9 ints to 6. The table must hold at least that triple
    // here, or the unsigned subtraction would wrap.
    table.resize(table.size() - 3);  // the terminator
    PyFnstr f;
    // The swap hands over the buffer without copying the points.
    f.points.swap(table);
    return f;
}

static PyFnstr FromFile(const py::object &name)
{
    // The path is converted to a C++ string while the GIL is still held, since the block below
    // must not touch Python objects.
    std::string path = PathArg(name);
    FILE *in;
    {
        py::gil_scoped_release nogil;
        GilProbe("open structuring function");
        in = OpenTextFile(path.c_str());
    }
    if (!in)
        Raise(PyExc_OSError, Format("The structuring function %s does not exist", path.c_str()));
    return ReadOpen(in, path);
}

// The picture is written as text into memory and parsed again by ReadOpen, so it obeys the same
// reading rules as a file. The text buffer comes from malloc, and each way out after the stream is
// closed has to free it.
static PyFnstr FromPicture(const py::object &a)
{
    OwnedPic p;
    PicViewArray(a, "structuring function picture", &p);
    int width = FnstrBoxWidth(&p.pic);
    // Counted from the left edge of the box, 255 columns give x offsets 0 to 254. One column more
    // would produce 255, the offset that ends the table.
    if (width > 255)
        throw py::value_error(Format("The structuring function picture is too wide: its points "
                                     "span %d columns, at most 255 are allowed",
                                     width));
    char *text = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&text, &len);
    if (!out)
        throw std::bad_alloc();
    WriteFnstr(&p.pic, out);
    // The error flag has to be read before fclose destroys the stream, while `text` and `len` are
    // final only after fclose. A failed write to a memory stream is treated as lack of memory.
    bool bad = ferror(out) != 0;
    fclose(out);
    if (bad) {
        free(text);
        throw std::bad_alloc();
    }
    // An empty picture is answered here because fmemopen may refuse a buffer of length 0.
    if (len == 0) {  // no point
        free(text);
        return PyFnstr();
    }
    // This stream reads directly from `text`, so the buffer must stay allocated until ReadOpen has
    // returned.
    FILE *in = fmemopen(text, len, "r");
    if (!in) {
        free(text);
        throw std::bad_alloc();
    }
    try {
        PyFnstr f = ReadOpen(in, "picture");
        free(text);
        return f;
    } catch (...) {
        // A C buffer has no destructor to release it, so it is freed by hand before the error
        // travels on unchanged.
        free(text);
        throw;
    }
}

// The weight of a footprint element: an integer, or a float of integral value
// (footprints and weights are often float arrays), in the int range.
static long long Weight(const py::array &w, py::ssize_t i, py::ssize_t j)
{
    // item() gives a plain Python number for the usual numpy types, so a float32 element also
    // arrives as a Python float and takes the branch below.
    py::object v = w.attr("item")(i, j);
    std::string where = Format("at (%zd, %zd)", (ssize_t)i, (ssize_t)j);
    if (PyFloat_Check(v.ptr())) {
        double d = PyFloat_AsDouble(v.ptr());
        std::string given = py::repr(v);
        // Written as a negated "inside" test so that NaN, for which both comparisons are false, is
        // refused too. It must precede the casts below, as converting a double that long long
        // cannot hold is undefined.
        if (!(d >= INT_MIN && d <= INT_MAX))
            throw py::value_error(
                Format("The weight %s %s is outside the int range", given.c_str(), where.c_str()));
        // The cast drops the fraction, so 2.0 equals its truncated self and passes, while 2.5 is
        // compared with 2 and refused.
        if (d != (double)(long long)d)
            throw py::value_error(
                Format("The weight %s %s is not an integer", given.c_str(), where.c_str()));
        return (long long)d;
    }
    long long x;
    if (!IsInteger(v))
        throw py::value_error(Format("The weight %s %s is not an integer",
                                     std::string(py::repr(v)).c_str(), where.c_str()));
    if (!IntValue(v, &x) || x < INT_MIN || x > INT_MAX)
        throw py::value_error(Format("The weight %s %s is outside the int range",
                                     std::string(py::str(v)).c_str(), where.c_str()));
    return x;
}

static PyFnstr FromFootprint(const py::object &footprint, const py::object &weights,
                             const py::object &center)
{
    // forcecast converts other element types to bool, so any nonzero element, such as 255 or 1.0,
    // marks a point.
    py::array fp = py::array_t<bool, py::array::forcecast>::ensure(footprint);
    if (!fp || fp.ndim() != 2) {
        PyErr_Clear();
        throw py::value_error("The footprint is not a 2-D array");
    }
    py::ssize_t nr = fp.shape(0), nc = fp.shape(1);
    // The halves round down: 5 rows and 4 rows both have their centre at row 2, so 4 rows cover y
    // from 2 down to -1.
    long long ci = nr / 2, cj = nc / 2;
    // A given centre may lie outside the array, and a negative index is taken literally, not from
    // the end as in Python: with centre row -1, row 0 is at y = -1.
    if (!center.is_none()) {
        if (!py::isinstance<py::sequence>(center) || py::len(center) != 2)
            throw py::value_error("The centre of a footprint is a pair (row, column)");
        py::sequence c = py::reinterpret_borrow<py::sequence>(center);
        ci = IntArg(c[0], "centre row", INT_MIN, INT_MAX);
        cj = IntArg(c[1], "centre column", INT_MIN, INT_MAX);
    }
    py::array w;
    if (!weights.is_none()) {
        // The weights keep their own element type here. A cast of the whole array to integers
        // would silently cut 2.5 to 2 before Weight could refuse it.
        w = py::module_::import("numpy").attr("asarray")(weights);
        // The shapes must match exactly, with no broadcasting. The number of dimensions is tested
        // first because the shape(0) and shape(1) calls rely on it.
        if (w.ndim() != 2 || w.shape(0) != nr || w.shape(1) != nc)
            throw py::value_error(
                Format("The weights %s are not an array of the footprint's "
                       "shape (%zd, %zd)",
                       w.ndim() == 0 ? std::string(py::repr(weights)).c_str() : "given",
                       (ssize_t)nr, (ssize_t)nc));
    }
    auto f = fp.unchecked<bool, 2>();
    PyFnstr out;
    // Rows run downward and y upward, hence ci - i: in a 3 x 3 footprint centred at (1, 1),
    // element (0, 2) becomes x = 1, y = 1. Weights are examined only where the footprint is
    // nonzero, so a NaN elsewhere raises no error.
    for (py::ssize_t i = 0; i < nr; i++)
        for (py::ssize_t j = 0; j < nc; j++)
            if (f(i, j))
                AddPoint(&out, j - cj, ci - i, weights.is_none() ? 0 : Weight(w, i, j));
    return out;
}

PyFnstr FnstrArg(const py::object &footprint, const py::object &fs, const py::object &weights,
                 const char *fn)
{
    if (!footprint.is_none() && !fs.is_none())
        throw py::type_error(Format("%s() got the structuring function twice: as footprint and "
                                    "as fs",
                                    fn));
    // After the test above at most one of the two is given, so this picks that one, or None when
    // both are absent.
    const py::object &given = footprint.is_none() ? fs : footprint;
    if (given.is_none())
        throw py::type_error(Format("%s() missing the structuring function (footprint)", fn));
    if (py::isinstance<PyFnstr>(given)) {
        if (!weights.is_none())
            throw py::value_error("The weights go with a footprint array; a "
                                  "StructuringFunction has its values");
        // The cast returns a copy of the points, so the operator works on its own data.
        return given.cast<PyFnstr>();
    }
    // Only real numpy arrays are taken here; a nested list, which from_footprint would convert,
    // raises TypeError.
    if (!py::isinstance<py::array>(given))
        throw py::type_error(
            Format("The structuring function of %s() is a StructuringFunction "
                   "or a 2-D numpy footprint array, not %s",
                   fn, std::string(py::str(given.get_type().attr("__name__"))).c_str()));
    return FromFootprint(given, weights, py::none());
}

// ---- Shapes ------------------------------------------------------------------------
// Every shape lists its points row by row from the top (y from the largest
// down), x ascending in a row: the order from_footprint gives the same
// footprint, so that disk(r) == from_footprint(skimage.morphology.disk(r)).

// A size argument of a shape: an integer lo..hi.
static int ShapeArg(const py::handle &v, const char *what, int lo, int hi)
{
    return (int)IntArg(v, what, lo, hi);
}

// The points (x, y) with lo_y <= y <= hi_y, lo_x <= x <= hi_x (rows from the
// top) for which keep(x, y), of value value(x, y).
template <class Keep, class Value>
static PyFnstr Shape(int lo_x, int hi_x, int lo_y, int hi_y, Keep keep, Value value)
{
    PyFnstr f;
    // The whole bounding box is reserved as an upper bound: a disk of radius 1 reserves 27 ints
    // for 9 cells and uses 15 for its 5 points. The product is formed in size_t because 3 * 65535
    // * 65535 is beyond int.
    f.points.reserve((size_t)3 * (size_t)(hi_x - lo_x + 1) * (size_t)(hi_y - lo_y + 1));
    for (long long y = hi_y; y >= lo_y; y--)
        for (long long x = lo_x; x <= hi_x; x++)
            if (keep(x, y))
                f.points.insert(f.points.end(), {(int)x, (int)y, (int)value(x, y)});
    return f;
}

static const int kMaxRadius = 32767;  // a side of at most 65535, a picture's largest

// Distances are compared as squared integers, so no rounding decides whether a rim point belongs.
// Radius 0 gives the origin alone; radius 1 leaves out the corners, as 1 + 1 > 1.
static PyFnstr Disk(const py::object &radius)
{
    long long r = ShapeArg(radius, "radius", 0, kMaxRadius);
    return Shape(
        -r, r, -r, r, [&](long long x, long long y) { return x * x + y * y <= r * r; },
        [](long long, long long) { return 0; });
}

// With radius 2, (1, 1) belongs since its sum is 2, while (2, 1) with sum 3 does not; 13 points
// remain.
static PyFnstr Diamond(const py::object &radius)
{
    long long r = ShapeArg(radius, "radius", 0, kMaxRadius);
    return Shape(
        -r, r, -r, r, [&](long long x, long long y) { return std::llabs(x) + std::llabs(y) <= r; },
        [](long long, long long) { return 0; });
}

// rows x columns, centred as from_footprint centres the array np.ones((rows,
// columns)): the origin at row rows // 2 and column columns // 2 from the top left.
static PyFnstr Rectangle(const py::object &rows, const py::object &columns)
{
    int nr = ShapeArg(rows, "number of rows", 1, 2 * kMaxRadius + 1);
    int nc = ShapeArg(columns, "number of columns", 1, 2 * kMaxRadius + 1);
    // For an even side the extra point falls on the left and on the top: 4 columns give cj = 2 and
    // x from -2 to 1, and 4 rows give y from 2 down to 2 - 3 = -1.
    int ci = nr / 2, cj = nc / 2;
    return Shape(
        -cj, nc - 1 - cj, ci - (nr - 1), ci, [](long long, long long) { return true; },
        [](long long, long long) { return 0; });
}

// a * b as a 128-bit number (high and low halves), in 64-bit arithmetic alone,
// so that 32-bit machines (which have no 128-bit integers) compute it too.
struct Wide128 {
    uint64_t hi, lo;
    // The high halves decide, and the low halves count only when the high ones are equal.
    bool operator<=(const Wide128 &o) const { return hi < o.hi || (hi == o.hi && lo <= o.lo); }
};

// Long multiplication with 32-bit digits: the product is p11 * 2^64 + (p01 + p10) * 2^32 + p00,
// and each partial product fits in 64 bits. For a = b = 2^32 only p11 = 1 is nonzero, giving hi =
// 1 and lo = 0.
static Wide128 Mul64(uint64_t a, uint64_t b)
{
    uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
    uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    // Three terms below 2^32 cannot overflow 64 bits. The low half of the sum becomes bits 32 to
    // 63 of the product, and its high half is the carry into `hi`.
    uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
    return Wide128{p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xffffffffu)};
}

// The value of the cap at squared distance d from the centre: the nearest
// integer to height * sqrt(r^2 - d) / r (a half rounded up), in integers: the
// v with (2v - 1)^2 r^2 <= 4 height^2 (r^2 - d) < (2v + 1)^2 r^2 (both sides
// below 2^95 for r <= 32767 and height < 2^31).
static long long CapValue(long long r, long long height, long long d)
{
    // The formula divides by r, so the single point of radius 0 takes the height directly.
    if (r == 0)
        return height;
    // Both factors fit in 64 bits: height squared stays below 2^62 and 4 * r^2 below 2^32. The
    // caller must keep d <= r^2, or the negative difference would turn into a huge unsigned
    // number.
    const Wide128 q = Mul64((uint64_t)height * (uint64_t)height, 4 * (uint64_t)(r * r - d));
    // Tests whether v - 1/2 is at most the exact value, multiplied by 2r and squared to avoid the
    // root. Squaring loses the sign, so v <= 0 is answered separately. The <= makes a half round
    // up: r = 2, height 1, d = 3 gives q = 4 and (1 * 2)^2 = 4, so 0.5 becomes 1.
    auto below = [&](long long v) {  // (2v - 1)^2 r^2 <= q, for v >= 1
        if (v <= 0)
            return true;
        uint64_t t = (uint64_t)(2 * v - 1) * (uint64_t)r;
        return Mul64(t, t) <= q;
    };
    // The floating-point result is only a first guess, which may be off near a half; the two loops
    // settle on the largest v that passes the exact test. For r = 2, height 4, d = 1 the guess is
    // 3 (from 3.46): q = 192, 3 passes with 100 and 4 fails with 196.
    long long v = std::llround((double)height * std::sqrt((double)(r * r - d)) / (double)r);
    while (v > 0 && !below(v))
        v--;
    while (below(v + 1))
        v++;
    return v;
}

static PyFnstr Cap(const py::object &radius, const py::object &given)
{
    long long r = ShapeArg(radius, "radius", 0, kMaxRadius);
    long long h = given.is_none() ? 2 * r : ShapeArg(given, "height", 0, INT_MAX);
    // Shape calls the first function before the second, so CapValue only sees distances with d <=
    // r^2. Its result does not exceed the height, so it fits the int that Shape stores.
    return Shape(
        -r, r, -r, r, [&](long long x, long long y) { return x * x + y * y <= r * r; },
        [&](long long x, long long y) { return CapValue(r, h, x * x + y * y); });
}

static std::string Text(const PyFnstr &f)
{
    std::string s;
    // Adding to k instead of subtracting from the size keeps the unsigned arithmetic from wrapping
    // when there are no points. An empty function gives an empty string.
    for (size_t k = 0; k + 2 < f.points.size(); k += 3)
        s += Format("%d %d %d\n", f.points[k], f.points[k + 1], f.points[k + 2]);
    return s;
}

// The text is complete before WriteTextOutput is called, and it has no terminator line.
static void WriteText(const PyFnstr &f, const py::object &path)
{
    WriteTextOutput(PathArg(path), Text(f));
}

// A square footprint of side 2k + 1 centred on the origin and its weights
// (the largest value of the points at one offset).
static py::tuple ToFootprint(const PyFnstr &f)
{
    // Starting from 0 gives a function without points a 1 x 1 footprint holding false.
    long long k = 0;
    // llabs works on the widened value, so even INT_MIN has an absolute value here.
    for (size_t p = 0; p + 2 < f.points.size(); p += 3)
        k = std::max({k, std::llabs(f.points[p]), std::llabs(f.points[p + 1])});
    // The farthest point sets the size in both directions, so memory grows with the square of its
    // distance: a lone point at x = 1000 needs 2001 x 2001 elements in each array.
    py::ssize_t n = 2 * k + 1;
    py::array_t<bool> fp({n, n});
    py::array_t<long long> w({n, n});
    auto F = fp.mutable_unchecked<2>();
    auto W = w.mutable_unchecked<2>();
    // New numpy arrays hold arbitrary memory, and the loop below relies on F being false wherever
    // no point has been placed yet.
    for (py::ssize_t i = 0; i < n; i++)
        for (py::ssize_t j = 0; j < n; j++) {
            F(i, j) = false;
            W(i, j) = 0;
        }
    for (size_t p = 0; p + 2 < f.points.size(); p += 3) {
        // The reverse of from_footprint's mapping: with k = 1, the point x = 1, y = 1 goes to row
        // 0, column 2.
        py::ssize_t i = k - f.points[p + 1], j = k + f.points[p];
        // The first point at an offset is stored whatever its value, since a negative one would
        // lose against the initial 0. Of -5 and -3 at one offset, -3 remains.
        if (!F(i, j) || W(i, j) < f.points[p + 2])
            W(i, j) = f.points[p + 2];
        F(i, j) = true;
    }
    return py::make_tuple(fp, w);
}

// Binds the functions above to the module. Comparison is between the point vectors, so the same
// points in another order, or with a duplicate added, are unequal.
void DefineFnstr(py::module_ &m)
{
    py::class_<PyFnstr>(m, "StructuringFunction",
                        R"(A structuring function: a list of points (x, y, value).

x counts columns to the right of the origin, y rows upward (y = 1 is the row
above), value is added (dilation) or subtracted (erosion).  Of several points
at one offset the largest value counts, as in the programs.

Made from triples, StructuringFunction([(0, 0, 2), (1, 0, 1)]); from the
toolkit's text file, StructuringFunction.from_file("disk.s"); from a picture by
the toolkit's conversion rule, StructuringFunction.from_picture(a); from a
scipy/scikit-image footprint, StructuringFunction.from_footprint(fp, weights);
the shapes zov.disk, zov.square, zov.rectangle, zov.diamond and zov.cap.  The
operators also take a numpy footprint itself in its place.
str() gives the text file's lines "x y value"; write(path) writes that file.)")
        .def(py::init(&FromTriples), py::arg("triples"),
             "StructuringFunction(triples): the points (x, y, value) in this order,\n"
             "integers (not floats) of the int range, else ValueError naming the point.\n\n"
             "Example: zov.StructuringFunction([(-1, 0, 0), (0, 0, 0), (1, 0, 0)])")
        .def_static(
            "from_file", &FromFile, py::arg("path"),
            "The points of a structuring-function text file (lines \"x y value\"),\n"
            "read as zentak reads it: ValueError names the first bad line, OSError a\n"
            "file that does not exist.\n\nExample: zov.StructuringFunction.from_file('disk.s')")
        .def_static("from_picture", &FromPicture, py::arg("picture"),
                    "The points of a 2-D uint8 picture by zentak's conversion of a .tif\n"
                    "structuring function: every nonzero pixel is a point of its value, the\n"
                    "origin at the bottom-left corner of the nonzero pixels' bounding box (an\n"
                    "edge of the box with no point counts 0), rows from the bottom up.  A span\n"
                    "of more than 255 columns raises ValueError.\n\n"
                    "Example: zov.StructuringFunction.from_picture(zov.read_tiff('disk.tif'))")
        .def_static("from_footprint", &FromFootprint, py::arg("footprint"),
                    py::arg("weights") = py::none(), py::arg("center") = py::none(),
                    "The points of a footprint in the scipy.ndimage / scikit-image convention:\n"
                    "the nonzero element (i, j) of a footprint centred at (ci, cj) is the point\n"
                    "x = j - cj, y = ci - i, with value weights[i, j] (0 without weights).  The\n"
                    "centre defaults to (rows // 2, columns // 2), scipy's origin 0.  Weights\n"
                    "are integers, or floats of integral value, of the int range; any other\n"
                    "raises ValueError naming the value and its element.\n\n"
                    "Example: zov.StructuringFunction.from_footprint(numpy.ones((3, 3)))")
        .def_property_readonly(
            "triples",
            [](const PyFnstr &f) {
                // A new list is built at each access, so changing it in Python leaves the function
                // as it was.
                py::list l;
                for (size_t k = 0; k + 2 < f.points.size(); k += 3)
                    l.append(py::make_tuple(f.points[k], f.points[k + 1], f.points[k + 2]));
                return l;
            },
            "The points as a list of (x, y, value) tuples, in order.")
        .def("to_footprint", &ToFootprint,
             "(footprint, weights): a centred (2k+1)-square bool footprint and int64 weights\n"
             "for scipy.ndimage's footprint= and structure= (k the largest |x| or |y|).")
        .def("write", &WriteText, py::arg("path"),
             "Writes the toolkit's text file (one line \"x y value\" per point), whole or\n"
             "not at all, as the programs write their outputs.")
        .def("__len__", [](const PyFnstr &f) { return f.points.size() / 3; })
        .def("__eq__", [](const PyFnstr &a, const PyFnstr &b) { return a.points == b.points; })
        .def("__str__", &Text)
        .def("__repr__", [](const PyFnstr &f) {
            std::string s = "StructuringFunction([";
            // k counts ints, so it is zero only for the first triple, which gets no separator
            // before it.
            for (size_t k = 0; k + 2 < f.points.size(); k += 3)
                s += Format("%s(%d, %d, %d)", k ? ", " : "", f.points[k], f.points[k + 1],
                            f.points[k + 2]);
            return s + "])";
        });

    // The shapes are bound after the class, so that pybind11 can show its Python name as the
    // return type in their signatures.
    m.def("disk", &Disk, py::arg("radius"),
          "disk(radius) -> StructuringFunction: the flat disk, every point (x, y) with\n"
          "x*x + y*y <= radius*radius, of value 0; the points of\n"
          "from_footprint(skimage.morphology.disk(radius)), in that order.  radius is an\n"
          "integer 0..32767.\n\nExample: zov.closing(a, zov.disk(3))");
    // One argument serves as both sides, so square(n) equals rectangle(n, n) point for point.
    m.def(
        "square", [](const py::object &n) { return Rectangle(n, n); }, py::arg("width"),
        "square(width) -> StructuringFunction: the flat width x width square, of value 0,\n"
        "centred as from_footprint centres numpy.ones((width, width)): the origin at\n"
        "row and column width // 2 from the top left (for an even width, one more\n"
        "point above and to the left of the origin than below and to the right).\n"
        "width is an integer 1..65535.\n\nExample: zov.dilation(a, zov.square(3))");
    m.def("rectangle", &Rectangle, py::arg("rows"), py::arg("columns"),
          "rectangle(rows, columns) -> StructuringFunction: the flat rectangle of `rows`\n"
          "rows and `columns` columns (scikit-image's rectangle(nrows, ncols)), of value 0,\n"
          "centred as from_footprint centres numpy.ones((rows, columns)): the origin at\n"
          "row rows // 2 and column columns // 2 from the top left.  Sides 1..65535.\n\n"
          "Example: zov.opening(a, zov.rectangle(1, 15))  # a horizontal segment");
    m.def("diamond", &Diamond, py::arg("radius"),
          "diamond(radius) -> StructuringFunction: the flat diamond, every point with\n"
          "|x| + |y| <= radius, of value 0 (skimage.morphology.diamond(radius)'s\n"
          "points).  radius is an integer 0..32767.\n\nExample: zov.erosion(a, zov.diamond(2))");
    // The default height depends on the radius, so None is passed through and Cap replaces it with
    // 2 * radius; an explicit 0 is kept and gives a flat cap.
    m.def("cap", &Cap, py::arg("radius"), py::arg("height") = py::none(),
          "cap(radius, height=None) -> StructuringFunction: the toolkit's non-flat\n"
          "spherical cap over the disk of `radius` (the points of disk(radius), in its\n"
          "order): the value at (x, y) is the integer nearest to\n"
          "height * sqrt(radius^2 - x^2 - y^2) / radius (a half rounded up), `height` at\n"
          "the centre and 0 at the rim.  height defaults to 2 * radius, the cap of the\n"
          "benchmarks (round(2 sqrt(r^2 - x^2 - y^2)), 20 at the centre of cap(10)).\n"
          "radius 0..32767, height 0..2147483647; cap(0, h) is the one point (0, 0, h).\n\n"
          "Example: zov.opening(a, zov.cap(10))");
}
