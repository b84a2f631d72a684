// zov_lists.cpp - defect lists from Python: segment (zentak's SEGMENTATION,
// giving the list as a structured array of native int32 fields and a label picture),
// write_defect_list (the file SEGMENTATION writes), read_defect_list (as
// EVALUATION reads one) and evaluate (EVALUATION's score and trace, and with
// detail=True the per-defect counts of the same matching, read from the trace).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "eval.h"
#include "safefile.h"
#include "segm.h"
#include "textfile.h"
#include "zov_common.h"

// Moves defect lists between the text file, flat int32 vectors of three or four values an entry,
// and numpy arrays. Segment has segm write its list into a temporary directory, reads the text
// back and parses it into the array and the labels. Evaluate brings either kind of argument to
// Tentry vectors and collects the trace in memory. Segment skips exactly the length of this
// header, so it must match what segm writes, and ListText begins with it. Results of work done
// without the GIL are carried out in codes, and exceptions are raised once it is held again.
static const char kHeader[] = "\nRow    Column           Defect No     Defectiveness Measure\n\n";

// The fields are native int32, the byte order of the values copied into them.
static py::dtype ListType(bool measure)
{
    py::list fields;
    for (const char *f : {"row", "column", "number", "measure"})
        if (measure || strcmp(f, "measure") != 0)
            fields.append(py::make_tuple(f, py::dtype::of<int32_t>()));
    return py::dtype::from_args(fields);
}

// A structured array of n entries of k int32 fields from the flat values v.
static py::array ListArray(const std::vector<int32_t> &v, int k)
{
    // v must hold whole entries, since the copy below takes all of it: 8 values with k = 4 make 2
    // entries.
    std::vector<py::ssize_t> shape{(py::ssize_t)(v.size() / k)};
    py::array a(ListType(k == 4), shape);
    // The data pointer of an empty vector may be null, which memcpy does not allow even for 0
    // bytes.
    if (!v.empty())
        memcpy(a.mutable_data(), v.data(), v.size() * sizeof(int32_t));
    return a;
}

// One column of a list as int64 values: a column of integers as it is; of any
// other dtype (floats, Python objects) only when every value is an integer
// (a float of integral value) in the int32 range, else ValueError naming it.
static py::array_t<long long, py::array::forcecast> Column(const py::object &c)
{
    py::array col = py::array(c).attr("ravel")();
    std::string kind = py::str(col.dtype().attr("kind"));
    if (kind != "i" && kind != "u" && kind != "b")
        for (py::ssize_t i = 0; i < col.size(); i++) {
            py::object v = col.attr("item")(i);
            long long x = 0;
            bool integral, fits;
            if (PyFloat_Check(v.ptr())) {
                double d = PyFloat_AsDouble(v.ptr());
                fits = d >= INT32_MIN && d <= INT32_MAX;
                integral = !fits || d == (double)(long long)d;
            } else {
                integral = IsInteger(v);
                fits = integral && IntValue(v, &x) && x >= INT32_MIN && x <= INT32_MAX;
            }
            if (!integral)
                throw py::value_error(Format("The defect list's value %s is not an integer",
                                             std::string(py::repr(v)).c_str()));
            if (!fits)
                throw py::value_error(Format("The defect list's value %s is outside int32",
                                             std::string(py::repr(v)).c_str()));
        }
    return col.cast<py::array_t<long long, py::array::forcecast>>();
}

// The entries of a list given as a structured array with the fields row,
// column, number (and measure, when `measure`) or as an (n, 3 or 4) array.
static std::vector<int32_t> ListValues(const py::object &list, bool measure)
{
    int k = measure ? 4 : 3;
    py::module_ np = py::module_::import("numpy");
    py::array a = np.attr("asarray")(list);
    std::vector<py::array_t<long long, py::array::forcecast>> cols;
    if (a.dtype().attr("names").is_none()) {
        if (a.ndim() != 2 || a.shape(1) < k)
            throw py::value_error(Format("A defect list is a structured array (row, column, "
                                         "number%s) or an array of %d columns",
                                         measure ? ", measure" : "", k));
        for (int j = 0; j < k; j++)
            cols.push_back(
                Column(a[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)]));
    } else {
        for (const char *f : {"row", "column", "number", "measure"}) {
            if (cols.size() == (size_t)k)
                break;
            py::object field;
            try {
                field = a[f];
            } catch (const py::error_already_set &) {
                throw py::value_error(Format("The defect list has no field %s", f));
            }
            cols.push_back(Column(field));
        }
    }
    py::ssize_t n = cols[0].size();
    std::vector<int32_t> v;
    v.reserve((size_t)(n * k));
    for (py::ssize_t i = 0; i < n; i++)
        for (int j = 0; j < k; j++) {
            long long x = cols[j].at(i);
            if (x < INT32_MIN || x > INT32_MAX)
                throw py::value_error(Format("The defect list's value %lld is outside int32", x));
            v.push_back((int32_t)x);
        }
    return v;
}

static std::string ListText(const std::vector<int32_t> &v)
{
    std::string s = kHeader;
    // Four ints of at most 11 characters and the fixed spaces stay under 100 characters, so
    // snprintf cannot cut an entry and n is its true length.
    char buf[128];
    for (size_t i = 0; i + 3 < v.size(); i += 4) {
        int n = snprintf(buf, sizeof buf, "\n%d        %d               %d                  %d",
                         v[i], v[i + 1], v[i + 2], v[i + 3]);
        s.append(buf, (size_t)n);
    }
    // Entries begin with a newline instead of ending with one, so the last is closed here. An
    // empty list gives the header and this newline.
    return s + "\n";
}

// The defect picture argument of segment: a boolean mask (a bool array, or
// what numpy.asarray makes a bool array, such as a list of rows of True and
// False) as the picture SEGMENTATION reads, True (a defect) 0 and False
// (background) 255; anything else as it is.
static py::object DefectArg(const py::object &defect)
{
    py::module_ np = py::module_::import("numpy");
    py::object a = defect;
    if (!py::isinstance<py::array>(defect)) {
        try {
            a = np.attr("asarray")(defect);
        } catch (const py::error_already_set &) {
            return defect;  // refused by PicFromArray, in its words
        }
    }
    if (!py::isinstance<py::array>(a) ||
        py::str(a.attr("dtype").attr("kind")).cast<std::string>() != "b")
        return defect;
    return np.attr("where")(a, 0, 255).attr("astype")(np.attr("uint8"));
}

// SEGMENTATION in memory (segm_entries): the list, and with `labels` the
// int32 picture of the defect numbers (0 elsewhere); the list alone without.
static py::object Segment(const py::object &defect, const py::object &measure, bool labels,
                          const py::object &threads)
{
    int nth = ThreadsArg(threads);
    OwnedPic d, m;
    PicFromArray(DefectArg(defect), "defect picture", &d);
    PicViewArray(measure, "measure picture", &m);
    SameSize(&d.pic, &m.pic);
    std::vector<Tdefectpixel> list;
    py::array_t<int32_t> numbers;
    int32_t *l = nullptr;
    if (labels) {
        numbers = py::array_t<int32_t>({(py::ssize_t)d.pic.nrows, (py::ssize_t)d.pic.ncols});
        l = numbers.mutable_data();
    }
    // About 5 ns a pixel on one thread (units of the work estimate: 0.05 ns).
    long long work = 100LL * d.pic.ncols * d.pic.nrows;
    int rc = RunCall(nth, work, [&](const Tthreads &th) {
        GilProbe("segment");
        try {
            return segm_entries(Tsize{d.pic.ncols, d.pic.nrows}, &d.pic, &m.pic, &list, l, th);
        } catch (const std::bad_alloc &) {
            return (int)PIC_NOMEM;
        }
    });
    if (rc == PIC_NOMEM)
        Raise(PyExc_MemoryError, "No memory for the labels of the defect picture");
    if (rc != 0)
        throw std::logic_error("zov: segm_entries refused the pictures");
    static_assert(sizeof(Tdefectpixel) == 4 * sizeof(int32_t), "four int32 fields");
    std::vector<py::ssize_t> shape{(py::ssize_t)list.size()};
    py::array entries(ListType(true), shape);
    if (!list.empty())
        memcpy(entries.mutable_data(), list.data(), list.size() * sizeof(Tdefectpixel));
    if (!labels)
        return std::move(entries);
    return py::make_tuple(entries, numbers);
}

static void WriteList(const py::object &path, const py::object &list)
{
    std::string name = PathArg(path);
    WriteTextOutput(name, ListText(ListValues(list, true)));
}

static std::vector<Tentry> ReadList(const std::string &path, const char *which)
{
    std::vector<Tentry> list;
    bool opened = false;
    int rc = RunCall(1, kFileWork, [&](const Tthreads &) {
        GilProbe("read defect list");
        FILE *f = OpenTextFile(path.c_str());  // a regular file, never waited on
        opened = f != nullptr;
        int got = 0;
        if (f) {
            got = ReadDefectList(f, &list);
            fclose(f);
        }
        return got;
    });
    if (!opened)
        Raise(PyExc_OSError, Format("No %s input list %s", which, path.c_str()));
    if (rc == PIC_NOMEM)
        Raise(PyExc_MemoryError, Format("No memory for the defect list %s", path.c_str()));
    if (rc != 0)
        Raise(PyExc_OSError, Format("Error reading the defect list %s", path.c_str()));
    return list;
}

static py::array ReadListPy(const py::object &path)
{
    std::vector<Tentry> list = ReadList(PathArg(path), "such");
    std::vector<int32_t> v;
    for (const Tentry &e : list)
        v.insert(v.end(), {e.row, e.col, e.def});
    return ListArray(v, 3);
}

// A list argument of evaluate: a file name or entries.
static std::vector<Tentry> ListArg(const py::object &o, const char *which)
{
    if (py::isinstance<py::str>(o) || py::isinstance<py::bytes>(o) || py::hasattr(o, "__fspath__"))
        return ReadList(PathArg(o), which);
    std::vector<int32_t> v = ListValues(o, false);
    std::vector<Tentry> list;
    for (size_t i = 0; i + 2 < v.size(); i += 3)
        list.push_back(Tentry{v[i], v[i + 1], v[i + 2]});
    return list;
}

// The distinct defect numbers of a list that eval_lists has sorted into its
// blocks (ascending), and the entries of each.
static void Numbers(const std::vector<Tentry> &l, std::vector<int32_t> *num,
                    std::vector<long long> *size)
{
    for (size_t k = 0; k < l.size(); k++) {
        if (k == 0 || l[k].def != l[k - 1].def) {
            num->push_back(l[k].def);
            size->push_back(0);
        }
        size->back()++;
    }
}

// A structured array of the given int64 columns (int32 for "number", "found",
// "reference"), named as given.
static py::object Table(const std::vector<const char *> &names,
                        const std::vector<const std::vector<long long> *> &cols)
{
    py::module_ np = py::module_::import("numpy");
    py::list fields;
    for (const char *n : names) {
        bool small = strcmp(n, "number") == 0 || strcmp(n, "found") == 0 ||
                     strcmp(n, "reference") == 0;
        fields.append(
            py::make_tuple(n, small ? py::dtype::of<int32_t>() : py::dtype::of<int64_t>()));
    }
    size_t n = cols[0]->size();
    py::array a(py::dtype::from_args(fields), std::vector<py::ssize_t>{(py::ssize_t)n});
    for (size_t j = 0; j < names.size(); j++) {
        py::array col = a[py::str(names[j])];
        col.attr("__setitem__")(py::ellipsis(),
                                py::array_t<long long>((py::ssize_t)n, cols[j]->data()));
    }
    return std::move(a);
}

// The detail of an evaluation from the lists as eval_lists left them (sorted
// into blocks) and its trace: the trace holds, for every pair of a found
// defect A and a reference defect B in eval's order (A ascending, then B),
// the running total atu, whose step is common(A, B), the entries of A whose
// pixel B lists: the very counts the score adds up.
static py::dict Detail(const std::vector<Tentry> &l1, const std::vector<Tentry> &l2,
                       const std::string &trace, long long score)
{
    std::vector<int32_t> n1, n2;
    std::vector<long long> s1, s2;
    Numbers(l1, &n1, &s1);
    Numbers(l2, &n2, &s2);
    std::vector<long long> c1(n1.size(), 0), c2(n2.size(), 0), pf, pr, pc;
    long long last = 0;
    size_t at = 0, items = 0, pairs = n1.size() * n2.size();
    for (;; items++) {
        size_t k = trace.find("atu=", at);
        if (k == std::string::npos)
            break;
        long long total = strtoll(trace.c_str() + k + 4, nullptr, 10);
        at = k + 4;
        if (items >= pairs)
            continue;
        long long m = total - last;
        last = total;
        if (m != 0) {
            size_t a = items / n2.size(), b = items % n2.size();
            c1[a] += m;
            c2[b] += m;
            pf.push_back(n1[a]);
            pr.push_back(n2[b]);
            pc.push_back(m);
        }
    }
    if (items != pairs)
        throw std::logic_error("zov: the evaluation's trace does not list every pair");
    long long met1 = 0, met2 = 0;
    for (long long c : c1)
        met1 += c > 0;
    for (long long c : c2)
        met2 += c > 0;
    std::vector<long long> f1(n1.begin(), n1.end()), f2(n2.begin(), n2.end());
    py::dict d;
    d["pairs"] = Table({"found", "reference", "common"}, {&pf, &pr, &pc});
    d["found"] = Table({"number", "entries", "common"}, {&f1, &s1, &c1});
    d["reference"] = Table({"number", "entries", "common"}, {&f2, &s2, &c2});
    d["common"] = last;
    d["found_entries"] = (long long)l1.size();
    d["reference_entries"] = (long long)l2.size();
    d["found_defects"] = (long long)n1.size();
    d["found_matching"] = met1;
    d["reference_defects"] = (long long)n2.size();
    d["reference_met"] = met2;
    d["score"] = score;
    return d;
}

static py::tuple Evaluate(const py::object &found, const py::object &reference, bool detail,
                          const py::object &threads)
{
    int nth = ThreadsArg(threads);
    std::vector<Tentry> l1 = ListArg(found, "first"), l2 = ListArg(reference, "second");
    char *text = nullptr;
    size_t len = 0;
    long long score = 0;
    // the entries, and at most a trace line for every two of them
    long long n1 = (long long)l1.size(), n2 = (long long)l2.size();
    int rc = RunCall(nth, (n1 + n2) * 256 + n1 * n2 * 16, [&](const Tthreads &th) {
        GilProbe("evaluate");
        int got = EVAL_NOMEM;
        FILE *trace = open_memstream(&text, &len);
        if (trace) {
            got = eval_lists(&l1, &l2, trace, &score, th);
            if (fclose(trace) != 0)
                got = EVAL_NOMEM;
        }
        return got;
    });
    std::string t = text ? std::string(text, len) : std::string();
    free(text);
    if (rc != 0)
        Raise(PyExc_MemoryError, "No memory for the evaluation");
    if (detail)
        return py::make_tuple((int)score, t, Detail(l1, l2, t, score));
    return py::make_tuple((int)score, t);
}

void DefineLists(py::module_ &m)
{
    m.def(
        "segment", &Segment, py::arg("defect"), py::arg("measure"), py::kw_only(),
        py::arg("labels").noconvert() = true, py::arg("threads") = py::none(),
        R"(segment(defect, measure, *, labels=True, threads=None) -> (list, labels): zentak's SEGMENTATION.

The defect pixels (values 0..254; 255 is background) of the inner part of
`defect` (rows and columns 1 .. size-2) grouped into 8-connected defects, each numbered with the
smallest provisional label of its pixels (labels in raster order), listed in
row-major order with the value of `measure` at the pixel.  `list` is a
structured array with the native int32 fields row, column, number, measure;
`labels` an int32 picture of the defect numbers, 0 elsewhere.  `defect` may
also be a boolean mask (a bool array, or a list of rows of True and False):
True is a defect (taken as 0), False background (255); a mask's pixels on the
outer rows and columns are not looked at, as a picture's are not.
write_defect_list(path, list) writes the very file SEGMENTATION writes.
labels=False (a bool) returns the list alone, without making the label
picture (4 bytes a pixel).  Computed in memory, no file is written.  Runs
without the GIL (calls from several threads run at once).  threads: the
threads of the labelling, 1..1024, None for the default (the module's doc);
the list is the same for every count.  Ctrl-C stops the call.

Example: lst, labels = zov.segment(found, closed); lst["number"].max())");
    m.def("write_defect_list", &WriteList, py::arg("path"), py::arg("list"),
          R"(write_defect_list(path, list) -> None

Writes a defect list (from segment, or an (n, 4) array of row, column, number,
measure, integers of the int32 range) in SEGMENTATION's format, byte for byte,
whole or not at all.

Example: zov.write_defect_list("found.lst", lst))");
    m.def("read_defect_list", &ReadListPy, py::arg("path"),
          R"(read_defect_list(path) -> array: the entries of a list file as EVALUATION
reads them (six header words, then groups of four numbers; a short last group
is dropped; the measure plays no part), as a structured array with the native
int32 fields row, column, number.  OSError for a file that does not open.

Example: zov.read_defect_list("reference.lst")["number"])");
    m.def("evaluate", &Evaluate, py::arg("found"), py::arg("reference"), py::kw_only(),
          py::arg("detail").noconvert() = false, py::arg("threads") = py::none(),
          R"(evaluate(found, reference, *, detail=False, threads=None) -> (score, trace):
EVALUATION's score.

found and reference are list files (read as EVALUATION reads them) or lists
(structured arrays with row, column, number, or (n, 3) arrays).  score is the
int 10000 * matched / (entries of both - matched), truncated (10000 for two
empty lists); EVALUATION appends it as "%e\n" % score.  trace is the text
EVALUATION prints, "at=.. atu=.. au=.." for every pair of defect numbers.
Nothing is printed.

detail=True returns (score, trace, detail), score and trace as above and
detail a dict of the same matching.  For a found defect number A and a
reference defect number B, common(A, B) is the number of entries of A whose
pixel (row, column) is listed by an entry of B: the count EVALUATION adds up
(the score's matched is the sum of common(A, B) over all pairs), read from the
trace's running totals.  A defect's entries are the list's entries of its
number (a pixel listed twice counts twice).
  "pairs": structured array (found int32, reference int32, common int64) of
      every pair with common > 0, found ascending, then reference;
  "found", "reference": structured arrays (number int32, entries int64,
      common int64), one per defect number of that list, ascending; common is
      the sum of common(A, B) over the other list's defects (for a reference
      defect: the found entries that fall on its pixels);
  "common": the sum of every common(A, B) (the score's matched);
  "found_entries", "reference_entries": the entries of each list;
  "found_defects", "reference_defects": the defect numbers of each list;
  "found_matching": the found defects with common > 0 (true positives for
      precision = found_matching / found_defects);
  "reference_met": the reference defects with common > 0 (recall =
      reference_met / reference_defects);
  "score": the score again.
detail=False (the default) returns exactly (score, trace).

threads: the threads of the matching, 1..1024, None for the default (the
module's doc); score, trace and detail are the same for every count.  Ctrl-C
stops the call (KeyboardInterrupt), also while a list file is read.

Example: score, trace = zov.evaluate("found.lst", "reference.lst")
         d = zov.evaluate(found, reference, detail=True)[2]; d["reference_met"])");
}
