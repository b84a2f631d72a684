// zov_samplers.cpp - the random-field samplers from Python: Sampler (the
// parameters, their tables and the generator state, for a chain of records),
// tetran and dualan (one record each), drawing as the programs do
// (BuildSamplerTable once, sample_fast_c per record from the seeds z1 z2 z3,
// which each Sampler keeps as its own generator state).  A Sampler's seeds
// change with every draw: its own lock makes each draw (and each read or
// setting of the seeds) whole, so that draws on one Sampler from several
// threads take turns and form one chain; different Samplers run at once.
#include <array>
#include <cstdint>
#include <mutex>

#include "sampler.h"
#include <pybind11/stl.h>

#include "zov_common.h"

using Seeds = std::array<int32_t, 3>;

// A lock that belongs to the object holding it: a copy (the Sampler made by
// MakeSampler, moved into its Python object) gets a new one.
struct OwnLock {
    std::mutex m;
    OwnLock() = default;
    OwnLock(const OwnLock &) {}
    OwnLock &operator=(const OwnLock &) { return *this; }
};

// par and tab are set once, when it is made; z is the generator state, read
// and written only under lock (which is never held while waiting for the GIL).
struct PySampler {
    SamplerParams par{};
    SamplerTable tab{};
    Seeds z{};
    OwnLock lock;
};

// The seeds of s, read under its lock (the GIL released while waiting for it).
static Seeds GetSeeds(PySampler &s)
{
    py::gil_scoped_release nogil;
    std::lock_guard<std::mutex> hold(s.lock.m);
    return s.z;
}

static void SetSeeds(PySampler &s, const Seeds &z)
{
    py::gil_scoped_release nogil;
    std::lock_guard<std::mutex> hold(s.lock.m);
    s.z = z;
}

// Seeds given as three integers of the int32 range (ValueError otherwise).
static Seeds SeedsArg(const py::object &given)
{
    if (!py::isinstance<py::sequence>(given) || py::isinstance<py::str>(given) ||
        py::len(given) != 3)
        throw py::value_error("The seeds are three integers (z1, z2, z3)");
    py::sequence s = py::reinterpret_borrow<py::sequence>(given);
    Seeds z;
    for (int k = 0; k < 3; k++)
        z[k] = (int32_t)IntArg(s[k], "seed", INT32_MIN, INT32_MAX);
    return z;
}

static PySampler MakeSampler(int levels, const py::object &params, const py::object &seeds)
{
    if (levels != 2 && levels != 4)
        throw py::value_error(Format("A sampler has 2 or 4 levels, not %d", levels));
    std::vector<std::vector<double>> p;
    try {
        if (levels == 2)
            p.push_back(params.cast<std::vector<double>>());
        else
            p = params.cast<std::vector<std::vector<double>>>();
    } catch (const py::cast_error &) {
        throw py::value_error(Format("The parameters %s are not %s (alpha, beta_cross, "
                                     "beta_segment) of numbers",
                                     std::string(py::repr(params)).c_str(),
                                     levels == 2 ? "one triple" : "four triples"));
    }
    if (p.size() != (levels == 2 ? 1u : 4u))
        throw py::value_error("tetran takes four triples (alpha, beta_cross, beta_segment)");
    for (auto &t : p)
        if (t.size() != 3)
            throw py::value_error("The parameters of a level are (alpha, beta_cross, "
                                  "beta_segment)");
    PySampler s;
    s.par.nlevels = levels;
    for (size_t k = 0; k < p.size(); k++) {
        int l = levels == 2 ? 1 : (int)k;
        s.par.alpha[l] = p[k][0];
        s.par.beta[l][0] = p[k][1];
        s.par.beta[l][1] = p[k][2];
    }
    if (BuildSamplerTable(&s.par, &s.tab) != 0)
        throw py::value_error("The sampler's parameters are refused");
    s.z = SeedsArg(seeds);
    return s;
}

// One record: from the given seeds (taken only when the record is drawn),
// else from s's state; the state after it is left in s.  The GIL is released
// before s's lock is taken and taken again after it is let go.
static py::array_t<uint8_t> Draw(PySampler &s, const py::object &picture, const py::object &seeds)
{
    bool given = !seeds.is_none();
    Seeds start = given ? SeedsArg(seeds) : Seeds{};
    OwnedPic in, out;
    PicViewArray(picture, "input", &in);
    py::array_t<uint8_t> r = NewResult(in.pic.ncols, in.pic.nrows, &out);
    int rc;
    {
        py::gil_scoped_release nogil;
        std::lock_guard<std::mutex> hold(s.lock.m);
        GilProbe("sampler");
        if (given)
            s.z = start;
        Trandom gen = {s.z[0], s.z[1], s.z[2]};
        rc = sample_fast_c(Tsize{in.pic.ncols, in.pic.nrows}, &in.pic, &out.pic, &s.tab, &gen);
        s.z = {gen.z1, gen.z2, gen.z3};
    }
    if (rc == PIC_NOMEM)
        Raise(PyExc_MemoryError, "Not enough memory for sampling the input");
    if (rc != 0)
        throw py::value_error("The sampler refuses the picture or its parameters");
    return r;
}

static py::tuple OneRecord(int levels, const py::object &picture, const py::object &params,
                           const py::object &seeds)
{
    PySampler s = MakeSampler(levels, params, seeds);
    py::array_t<uint8_t> out = Draw(s, picture, py::none());
    return py::make_tuple(out, py::make_tuple(s.z[0], s.z[1], s.z[2]));  // s is this call's own
}

// A Sampler's state for pickle: (levels, params, seeds), params as the
// constructor takes them (floats carry the doubles exactly) and the seeds
// read under the lock, so that a Sampler pickled while it draws is shipped
// with the seeds that draw leaves.  The tables are built again from params.
static py::tuple SamplerState(PySampler &s)
{
    Seeds z = GetSeeds(s);
    const SamplerParams &p = s.par;
    py::object params;
    if (p.nlevels == 2) {
        params = py::make_tuple(p.alpha[1], p.beta[1][0], p.beta[1][1]);
    } else {
        py::list l;
        for (int k = 0; k < p.nlevels; k++)
            l.append(py::make_tuple(p.alpha[k], p.beta[k][0], p.beta[k][1]));
        params = py::tuple(l);
    }
    return py::make_tuple(p.nlevels, params, py::make_tuple(z[0], z[1], z[2]));
}

static PySampler SamplerFromState(const py::tuple &t)
{
    if (t.size() != 3)
        throw py::value_error("A Sampler's state is (levels, params, seeds)");
    return MakeSampler((int)IntArg(t[0], "number of levels", 2, 4), t[1], t[2]);
}

// Equal Samplers: the same levels, parameters and seeds (so the same draws).
static bool SameSampler(PySampler &a, PySampler &b)
{
    if (&a == &b)
        return true;
    Seeds za = GetSeeds(a), zb = GetSeeds(b);
    const SamplerParams &p = a.par, &q = b.par;
    bool same = za == zb && p.nlevels == q.nlevels;
    for (int k = 0; same && k < SAMPLER_MAXLEVELS; k++)
        same = p.alpha[k] == q.alpha[k] && p.beta[k][0] == q.beta[k][0] &&
               p.beta[k][1] == q.beta[k][1];
    return same;
}

static void DefineSamplerPickling(py::module_ &m)
{
    auto cls = py::reinterpret_borrow<py::class_<PySampler>>(m.attr("Sampler"));
    cls.def(py::pickle(&SamplerState, &SamplerFromState));
    cls.def("__eq__", &SameSampler, py::is_operator());
}

void DefineSamplers(py::module_ &m)
{
    // MakeSampler is the constructor itself, so its ValueErrors come straight out of Sampler(...).
    py::class_<PySampler>(m, "Sampler",
                          R"(Sampler(levels, params, seeds): a chain of sampler records.

levels 4 (tetran: params are four triples (alpha, beta_cross, beta_segment), of
the levels 0, 85, 170, 255) or 2 (dualan: params one triple, of white).  The
tables are built once; draw(picture) samples one record from the current
seeds and leaves the generator's state after it in seeds, so that a chain of
records is one loop; draw(picture, seeds) starts from the given seeds, as a
record of the programs' control files does.  Runs without the GIL.

Draws on different Samplers run at once.  Draws on one Sampler from several
threads take turns on the Sampler's own lock: each is a whole record from the
state the previous one left, so n draws of one picture are the chain of n
records (in the order the threads happened to take their turns) and leave the
seeds the chain ends with.  Reading or setting seeds waits for a draw going on.

Example:
    s = zov.Sampler(2, (-1.2, 0, 2), (712, 1308, 1714))
    for k in range(8):
        a = s.draw(a))")
        .def(py::init(&MakeSampler), py::arg("levels"), py::arg("params"), py::arg("seeds"))
        .def("draw", &Draw, py::arg("picture"), py::arg("seeds") = py::none(),
             "draw(picture, seeds=None) -> array: one record, from `seeds` when given,\n"
             "else from the state the last record left.")
        .def_property(
            "seeds",
            [](PySampler &s) {
                Seeds z = GetSeeds(s);
                return py::make_tuple(z[0], z[1], z[2]);
            },
            [](PySampler &s, const py::object &z) { SetSeeds(s, SeedsArg(z)); },
            "The generator state (z1, z2, z3).");
    m.def(
        "tetran",
        [](const py::object &a, const py::object &p, const py::object &z) {
            return OneRecord(4, a, p, z);
        },
        py::arg("picture"), py::arg("params"), py::arg("seeds"),
        R"(tetran(picture, params, seeds) -> (picture, seeds): one tetran record.

params: four triples (alpha, beta_cross, beta_segment) of the levels 0..3;
seeds: (z1, z2, z3).  Returns the drawn four-level picture (0, 85, 170, 255),
bit-identical to tetran's output, and the seeds after the record.

Example: out, seeds = zov.tetran(a, [(0, 1, 1)] * 4, (1, 2, 3)))");
    m.def(
        "dualan",
        [](const py::object &a, const py::object &p, const py::object &z) {
            return OneRecord(2, a, p, z);
        },
        py::arg("picture"), py::arg("params"), py::arg("seeds"),
        R"(dualan(picture, params, seeds) -> (picture, seeds): one dualan record.

params: (alpha, beta_cross, beta_segment) of white; seeds: (z1, z2, z3).
Returns the drawn two-level picture (0, 255), bit-identical to dualan's
output, and the seeds after the record.

Example: out, seeds = zov.dualan(a, (-1.2, 0, 2), (712, 1308, 1714)))");
    DefineSamplerPickling(m);
}
