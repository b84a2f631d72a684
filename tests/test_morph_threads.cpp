// test_morph_threads.cpp - the morphology operators on several threads: every
// whole-picture operator gives, for 1, 2, 3, 7 and 16 threads, the bytes and
// the answer of one thread, and on small pictures those of the single-pixel
// definitions (random pictures and functions, flat and not, functions taller
// than a band, bands that do not divide the picture, 1 x 1, 1 x N, N x 1); the
// band form (PrepareMorphBands / RunMorphBand) over random splits of the rows,
// run by several workers on several threads, gives the whole-picture call's
// rows; a stop flag set before a call gives PIC_STOPPED.  In both builds of
// the row loops (Native, Baseline), and under ThreadSanitizer (run-tests.sh).
#include "morphology_testing.h"
#include "picture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Fn = std::vector<int>;
using Bytes = std::vector<uint8_t>;

enum Op {
    DIL,
    ERO,
    FDIL,
    FERO,
    OPEN,
    CLOSE,
    FOPEN,
    FCLOSE,
    FOPEN8,
    FCLOSE8,
    MAX,
    MIN,
    MFSUB,
    THR,
    COMPL,
    SAMPLE,
    RECONS,
    BLOCK,
    NOPS
};

const char *const kNames[NOPS] = {"dilation_c",    "erosion_c",    "f_dilation_c", "f_erosion_c",
                                  "opening_c",     "closing_c",    "f_opening_c",  "f_closing_c",
                                  "f_opening8_c",  "f_closing8_c", "maximum",      "minimum",
                                  "mfsubtraction", "threshold",    "complement",   "sample",
                                  "recons",        "block"};

const int kThreads[] = {1, 2, 3, 7, 16};

int Uniform(std::mt19937 &g, int lo, int hi)
{
    return std::uniform_int_distribution<int>(lo, hi)(g);
}

// A structuring function of one of seven kinds: a flat disk, a spherical cap
// (the origin holds its largest weight), a rectangle of weights that vary by
// column (classes of equal rows), a tall column (taller than the bands),
// scattered points of small weights, the same around the origin (openings
// that may stay in bytes), and scattered points with weights beyond the byte
// range (the extended passes' 32-bit and definition forms).
Fn RandomFunction(std::mt19937 &g, int max_radius)
{
    Fn fs;
    const int kind = Uniform(g, 0, 6), radius = Uniform(g, 1, max_radius);
    if (kind < 2) {
        const int w = Uniform(g, -20, 20);
        for (int y = -radius; y <= radius; y++)
            for (int x = -radius; x <= radius; x++) {
                int d = x * x + y * y;
                if (d > radius * radius)
                    continue;
                int v = kind == 1 ? (int)std::lround(3.0 * std::sqrt(radius * radius - d)) : w;
                fs.insert(fs.end(), {x, y, v});
            }
    } else if (kind == 2) {
        const int h = Uniform(g, 0, radius), wd = Uniform(g, 0, radius);
        std::vector<int> col((size_t)(2 * wd + 1));
        for (int &v : col)
            v = Uniform(g, -30, 30);
        for (int y = -h; y <= h; y++)
            for (int x = -wd; x <= wd; x++)
                fs.insert(fs.end(), {x, y, col[(size_t)(x + wd)]});
    } else if (kind == 3) {
        const int h = Uniform(g, 10, 45), y0 = Uniform(g, -h, 0), v = Uniform(g, -5, 40);
        for (int y = y0; y <= y0 + h; y++)
            fs.insert(fs.end(), {Uniform(g, -1, 1), y, v});
    } else {
        const int n = Uniform(g, 1, 14);
        if (kind == 5)
            fs.insert(fs.end(), {0, 0, Uniform(g, 0, 20)});
        for (int i = 0; i < n; i++) {
            int x = Uniform(g, -7, 7), y = Uniform(g, -6, 6);
            int v = kind == 6 ? Uniform(g, -2000, 2000) : Uniform(g, -10, 30);
            if (kind == 6 && i == 0)
                v = 70000;  // beyond the 16-bit accumulators
            fs.insert(fs.end(), {x, y, v});
        }
    }
    fs.insert(fs.end(), {FNSTR_END, FNSTR_END, FNSTR_END});
    return fs;
}

// An 8-bit picture: random bytes, within lo .. hi.
struct Pic {
    Tpic p;
    Pic(int ncols, int nrows, std::mt19937 &g, int lo = 0, int hi = 255)
    {
        InitPic(&p);
        EXPECT_EQ(AllocPic(&p, PIC_GRE, ncols, nrows), PIC_OK);
        for (int64_t i = 0; i < p.size; i++)
            p.row[0][i] = (uint8_t)Uniform(g, lo, hi);
    }
    Pic(const Pic &) = delete;
    Pic &operator=(const Pic &) = delete;
    ~Pic() { FreePic(&p); }
    Bytes All() const { return Bytes(p.row[0], p.row[0] + p.size); }
    void Set(const Bytes &b) { std::copy(b.begin(), b.end(), p.row[0]); }
};

void StoreValue(Tpic *x, int r, int c, long long a)
{
    if (a <= 0) {
        x[XBASE].row[r][c] = 0;
        x[XLOW].row[r][c] = (uint8_t)(((-a) % 256 + 256) % 256);
    } else if (a >= 255) {
        x[XBASE].row[r][c] = 255;
        x[XHIGH].row[r][c] = (uint8_t)((a - 255) % 256);
    } else {
        x[XBASE].row[r][c] = (uint8_t)a;
    }
}

// One call: its operator, the size it scans (the reduced one for the
// resampling operators), its pictures (three planes each, a few columns and
// rows larger than the size) and function; the pixelwise ones may compute
// into their first input.
struct Call {
    Op op;
    Tsize size;
    std::vector<std::unique_ptr<Pic>> in, in2, out;
    Fn fs;
    int arg;
    bool inplace;

    Call(Op o, std::mt19937 &g, int ncols, int nrows, int max_radius) : op(o)
    {
        size = Tsize{ncols, nrows};
        int ic = ncols + Uniform(g, 0, 3), ir = nrows + Uniform(g, 0, 3);
        int oc = ic, orows = ir;
        if (op == SAMPLE) {
            ic = 2 * ncols + Uniform(g, 0, 2);
            ir = 2 * nrows + Uniform(g, 0, 2);
        } else if (op == RECONS || op == BLOCK) {
            oc = 2 * ncols + Uniform(g, 0, 2);
            orows = 2 * nrows + Uniform(g, 0, 2);
        }
        const bool ext = op == FDIL || op == FERO || op == FOPEN || op == FCLOSE;
        // Now and then a narrow range of values, where the openings may stay
        // in bytes without the lowered function.
        const bool narrow = Uniform(g, 0, 2) == 0;
        for (int k = 0; k < 3; k++) {
            const bool zero = !ext && k != XBASE;
            in.emplace_back(
                new Pic(ic, ir, g, zero ? 0 : (narrow ? 70 : 0), zero ? 0 : (narrow ? 180 : 255)));
            in2.emplace_back(new Pic(ic, ir, g));
            out.emplace_back(new Pic(oc, orows, g));
        }
        if (op == MFSUB) {  // b mostly below a, so that many rows succeed
            Tpic &a = in[XBASE]->p, &b = in2[XBASE]->p;
            const int every = Uniform(g, 1, 4000);
            for (int64_t i = 0; i < a.size; i++)
                b.row[0][i] = (uint8_t)(a.row[0][i] / 2 + (Uniform(g, 0, every) == 0 ? 200 : 0));
        }
        fs = RandomFunction(g, max_radius);
        arg = op == MFSUB ? Uniform(g, 1, 3) : Uniform(g, 0, 255);
        inplace = (op >= MAX && op <= COMPL) && Uniform(g, 0, 1) == 0;
    }

    // The call on th's threads; its answer.
    int Run(const Tthreads &th)
    {
        Tpic x[3] = {in[0]->p, in[1]->p, in[2]->p}, y[3] = {out[0]->p, out[1]->p, out[2]->p};
        Tpic *a = &x[XBASE], *b = &in2[XBASE]->p, *o = inplace ? a : &y[XBASE];
        const int *f = fs.data();
        switch (op) {
        case DIL: return dilation_c(size, a, o, f, th);
        case ERO: return erosion_c(size, a, o, f, th);
        case FDIL: return f_dilation_c(size, x, y, f, th);
        case FERO: return f_erosion_c(size, x, y, f, th);
        case OPEN: return opening_c(size, a, o, f, th);
        case CLOSE: return closing_c(size, a, o, f, th);
        case FOPEN: return f_opening_c(size, x, y, f, th);
        case FCLOSE: return f_closing_c(size, x, y, f, th);
        case FOPEN8: return f_opening8_c(size, a, o, f, th);
        case FCLOSE8: return f_closing8_c(size, a, o, f, th);
        case MAX: return maximum(size, a, b, o, th);
        case MIN: return minimum(size, a, b, o, th);
        case MFSUB: return mfsubtraction(size, a, b, o, arg, th);
        case THR: return threshold(size, a, o, arg, th);
        case COMPL: return complement(size, a, o, th);
        case SAMPLE: return sample(size, a, o, th);
        case RECONS: return recons(size, a, o, th);
        case BLOCK: return block(size, a, o, th);
        default: return -100;
        }
    }

    // Every picture's bytes (the inputs too: the pixelwise ones may write there).
    Bytes State() const
    {
        Bytes v;
        for (const auto *set : {&in, &out})
            for (const auto &pl : *set) {
                Bytes b = pl->All();
                v.insert(v.end(), b.begin(), b.end());
            }
        return v;
    }
    std::vector<Bytes> Saved() const
    {
        std::vector<Bytes> s;
        for (const auto *set : {&in, &out})
            for (const auto &pl : *set)
                s.push_back(pl->All());
        return s;
    }
    void Restore(const std::vector<Bytes> &s)
    {
        size_t i = 0;
        for (const auto *set : {&in, &out})
            for (const auto &pl : *set)
                pl->Set(s[i++]);
    }

    // The definitions, into the output pictures' copies (in place: the input).
    void Definition(int *rc)
    {
        *rc = 0;
        Tpic x[3] = {in[0]->p, in[1]->p, in[2]->p}, y[3] = {out[0]->p, out[1]->p, out[2]->p};
        Tpic *a = &x[XBASE], *b = &in2[XBASE]->p, *o = inplace ? a : &y[XBASE];
        const int *f = fs.data();
        const int C = size.ncols, R = size.nrows;
        auto each = [&](auto fn) {
            for (int r = 0; r < R; r++)
                for (int c = 0; c < C; c++)
                    fn(r, c);
        };
        if (op == DIL || op == ERO) {
            each([&](int r, int c) {
                o->row[r][c] = (uint8_t)(op == DIL ? one_pixel_dil(size, c, r, a, f)
                                                   : one_pixel_ero(size, c, r, a, f));
            });
        } else if (op == FDIL || op == FERO) {
            std::vector<int> v((size_t)C * R);
            each([&](int r, int c) {
                v[(size_t)r * C + c] = op == FDIL ? f_one_pixel_dil(size, c, r, x, f)
                                                  : f_one_pixel_ero(size, c, r, x, f);
            });
            each([&](int r, int c) { StoreValue(y, r, c, v[(size_t)r * C + c]); });
        } else if (op == OPEN || op == CLOSE) {
            std::mt19937 g2(1);
            Pic mid(C, R, g2);
            each([&](int r, int c) {
                mid.p.row[r][c] = (uint8_t)(op == OPEN ? one_pixel_ero(size, c, r, a, f)
                                                       : one_pixel_dil(size, c, r, a, f));
            });
            each([&](int r, int c) {
                o->row[r][c] = (uint8_t)(op == OPEN ? one_pixel_dil(size, c, r, &mid.p, f)
                                                    : one_pixel_ero(size, c, r, &mid.p, f));
            });
        } else if (op >= FOPEN && op <= FCLOSE8) {
            const bool open = op == FOPEN || op == FOPEN8, eight = op >= FOPEN8;
            std::mt19937 g2(2);
            Pic m0(C, R, g2), m1(C, R, g2), m2(C, R, g2), z(C, R, g2, 0, 0);
            Tpic mid[3] = {m0.p, m1.p, m2.p}, src[3] = {x[0], x[1], x[2]};
            if (eight)
                src[XLOW] = src[XHIGH] = z.p;
            each([&](int r, int c) {
                StoreValue(mid, r, c,
                           open ? f_one_pixel_ero(size, c, r, src, f)
                                : f_one_pixel_dil(size, c, r, src, f));
            });
            std::vector<int> v((size_t)C * R);
            each([&](int r, int c) {
                v[(size_t)r * C + c] = open ? f_one_pixel_dil(size, c, r, mid, f)
                                            : f_one_pixel_ero(size, c, r, mid, f);
            });
            Pic l(C, R, g2), h(C, R, g2);
            Tpic dst[3] = {l.p, y[XBASE], h.p};
            if (!eight)
                dst[XLOW] = y[XLOW], dst[XHIGH] = y[XHIGH];
            each([&](int r, int c) { StoreValue(dst, r, c, v[(size_t)r * C + c]); });
        } else if (op == MFSUB) {
            for (int r = 0; r < R && *rc == 0; r++)
                for (int c = 0; c < C; c++) {
                    int pa = a->row[r][c], pb = b->row[r][c];
                    int d = arg * (pa - pb);
                    if (pa < pb || d > 255) {
                        *rc = pa < pb ? MFSUB_NEGATIVE : MFSUB_OVERFLOW;
                        break;
                    }
                    o->row[r][c] = (uint8_t)d;
                }
        } else if (op >= MAX && op <= COMPL) {
            each([&](int r, int c) {
                int pa = a->row[r][c], pb = b->row[r][c];
                o->row[r][c] = (uint8_t)(op == MAX   ? std::max(pa, pb)
                                         : op == MIN ? std::min(pa, pb)
                                         : op == THR ? (pa > arg ? 255 : 0)
                                                     : 255 - pa);
            });
        } else if (op == SAMPLE) {
            each([&](int r, int c) { o->row[r][c] = a->row[2 * r][2 * c]; });
        } else {
            std::fill(o->row[0], o->row[0] + o->size, (uint8_t)0);
            each([&](int r, int c) {
                for (int k = 0; k < 4; k++)
                    if (op == BLOCK || k == 0)
                        o->row[2 * r + k / 2][2 * c + k % 2] = a->row[r][c];
            });
        }
    }
};

class Builds : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { RowKernelsBaseline(GetParam()); }
    void TearDown() override
    {
        RowKernelsBaseline(false);
        MorphBandsForTests(0, 0);
    }
};

std::string BuildName(const testing::TestParamInfo<bool> &info)
{
    return info.param ? "Baseline" : "Native";
}

class MorphThreads : public Builds {};
INSTANTIATE_TEST_SUITE_P(Builds, MorphThreads, testing::Bool(), BuildName);

// Every count against one thread and the definitions, on a call of that size.
void CompareCall(Call &call, bool definitions, const std::string &what)
{
    const std::vector<Bytes> before = call.Saved();
    int want_rc = 0;
    Bytes want;
    if (definitions) {
        call.Definition(&want_rc);
        want = call.State();
        call.Restore(before);
    }
    Bytes one;
    int one_rc = 0;
    for (int n : kThreads) {
        Tthreads th;
        th.count = n;
        const int rc = call.Run(th);
        const Bytes got = call.State();
        call.Restore(before);
        if (n == 1) {
            one = got;
            one_rc = rc;
            if (definitions) {
                ASSERT_EQ(rc, want_rc) << what << " against the definitions";
                ASSERT_TRUE(got == want) << what << " against the definitions";
            }
            continue;
        }
        ASSERT_EQ(rc, one_rc) << what << ", " << n << " threads";
        ASSERT_TRUE(got == one) << what << ", " << n << " threads";
    }
    // One thread that may be asked to stop (never here) goes by bands of its
    // own, large calls and calls with the tests' band heights: the same bytes.
    std::atomic<bool> never{false};
    Tthreads stoppable{1, &never};
    const int rc = call.Run(stoppable);
    const Bytes got = call.State();
    call.Restore(before);
    ASSERT_EQ(rc, one_rc) << what << ", one thread with a stop flag";
    ASSERT_TRUE(got == one) << what << ", one thread with a stop flag";
}

// Small pictures, with a thread for every pixel and bands of random rows
// (often fewer than the function's height, seldom dividing the picture):
// every count gives one thread's bytes, and those are the definitions'.
TEST_P(MorphThreads, EveryOperatorEveryCountSmallPictures)
{
    std::mt19937 g(GetParam() ? 881 : 880);
    for (int trial = 0; trial < 40; trial++) {
        int C, R;
        switch (trial % 5) {
        case 0: C = R = 1; break;
        case 1: C = 1, R = Uniform(g, 2, 60); break;
        case 2: C = Uniform(g, 2, 60), R = 1; break;
        default: C = Uniform(g, 2, 45), R = Uniform(g, 2, 45); break;
        }
        // Now and then row caches too small for the cached forms (the bands
        // then price them, and go by classes, directly or point by point).
        const int band = trial % 4 == 0 ? 0 : Uniform(g, 1, 9);
        const long long cache = trial % 3 == 0 ? 0 : Uniform(g, 64, 8192);
        MorphBandsForTests(1, band, cache);
        for (int op = 0; op < NOPS; op++) {
            Call call((Op)op, g, C, R, 9);
            CompareCall(call, true,
                        std::string(kNames[op]) + " " + std::to_string(C) + " x " +
                            std::to_string(R) + ", bands of " + std::to_string(band) + ", trial " +
                            std::to_string(trial));
            if (HasFatalFailure())
                return;
        }
    }
}

// Pictures large enough for several threads at the default sharing (and the
// passes' strips of columns and read-ahead), against one thread.
TEST_P(MorphThreads, EveryOperatorEveryCountLargerPictures)
{
    std::mt19937 g(GetParam() ? 991 : 990);
    PlainReadAheadFrom(200 * 200);
    for (int trial = 0; trial < 2; trial++) {
        const int C = Uniform(g, 600, 1400), R = Uniform(g, 300, 700);
        for (int op = 0; op < NOPS; op++) {
            Call call((Op)op, g, C, R, 14);
            CompareCall(call, false,
                        std::string(kNames[op]) + " " + std::to_string(C) + " x " +
                            std::to_string(R));
            if (HasFatalFailure())
                break;
        }
    }
    PlainReadAheadFrom(PREFETCH_PIXELS);
}

// The band form over random splits of the rows, each band run by one of the
// workers, the workers on threads of their own: the whole-picture call's rows.
// The function may be gone once the bands are prepared.
TEST_P(MorphThreads, BandsOverRandomSplitsGiveTheWholePicture)
{
    std::mt19937 g(GetParam() ? 77 : 76);
    const MorphOp ops[] = {MORPH_DILATION, MORPH_EROSION, MORPH_OPENING8, MORPH_CLOSING8};
    for (int trial = 0; trial < 48; trial++) {
        const MorphOp op = ops[trial % 4];
        int C = Uniform(g, 1, 300), R = Uniform(g, 1, 200);
        if (trial % 12 == 4)
            C = 1;
        if (trial % 12 == 8)
            R = 1;
        const Tsize size{C, R};
        Pic in(C + Uniform(g, 0, 2), R + Uniform(g, 0, 2), g, trial % 3 == 0 ? 60 : 0,
               trial % 3 == 0 ? 200 : 255);
        Pic whole(C, R, g);
        Fn fs = RandomFunction(g, 12);
        int rc = 0;
        switch (op) {
        case MORPH_DILATION: rc = dilation_c(size, &in.p, &whole.p, fs.data()); break;
        case MORPH_EROSION: rc = erosion_c(size, &in.p, &whole.p, fs.data()); break;
        case MORPH_OPENING8: rc = f_opening8_c(size, &in.p, &whole.p, fs.data()); break;
        case MORPH_CLOSING8: rc = f_closing8_c(size, &in.p, &whole.p, fs.data()); break;
        }
        ASSERT_EQ(rc, 0);
        const int workers = Uniform(g, 1, 5);
        const int32_t band_rows = Uniform(g, 1, 40);
        Tmorphbands *b = PrepareMorphBands(op, size, &in.p, fs.data(), workers, band_rows);
        ASSERT_NE(b, nullptr);
        std::fill(fs.begin(), fs.end(), 0);  // the caller's function is gone
        fs.clear();
        // Random bands of at most band_rows rows, dealt to the workers.
        std::vector<std::vector<std::array<int32_t, 2>>> deal((size_t)workers);
        for (int32_t r0 = 0; r0 < R;) {
            const int32_t r1 = std::min(R, r0 + Uniform(g, 1, band_rows));
            deal[(size_t)Uniform(g, 0, workers - 1)].push_back({r0, r1});
            r0 = r1;
        }
        std::vector<Bytes> rows((size_t)R, Bytes((size_t)C, 0xA5));
        std::vector<std::thread> pool;
        for (int w = 0; w < workers; w++) {
            std::shuffle(deal[(size_t)w].begin(), deal[(size_t)w].end(), g);
            pool.emplace_back([&, w] {
                for (const auto &band : deal[(size_t)w]) {
                    std::vector<unsigned char *> ptrs;
                    for (int32_t r = band[0]; r < band[1]; r++)
                        ptrs.push_back(rows[(size_t)r].data());
                    RunMorphBand(b, w, band[0], band[1], ptrs.data());
                }
            });
        }
        for (auto &t : pool)
            t.join();
        FreeMorphBands(b);
        for (int r = 0; r < R; r++)
            ASSERT_TRUE(std::equal(rows[(size_t)r].begin(), rows[(size_t)r].end(), whole.p.row[r]))
                << "op " << op << ", " << C << " x " << R << ", row " << r << ", " << workers
                << " workers, bands of at most " << band_rows;
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TEST_WITH_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TEST_WITH_SANITIZER 1
#endif
#endif

// The band form holds no picture of the result: in a child whose address
// space has room for 48 MiB beyond its 64 MiB input, every operator is
// prepared for four workers of 64 rows (a 21 x 21 cap) and runs bands.
TEST(MorphBands, PreparationHoldsBuffersOfTheBandsNotThePicture)
{
#ifdef TEST_WITH_SANITIZER
    GTEST_SKIP() << "the sanitizers' shadow memory takes the address space";
#else
    if (getenv("ZOV_TEST_EMULATED"))
        GTEST_SKIP() << "an emulator's address space is bound by the limit too";
    const int N = 8192;
    Fn fs;
    for (int y = -10; y <= 10; y++)
        for (int x = -10; x <= 10; x++)
            if (x * x + y * y <= 100)
                fs.insert(fs.end(), {x, y, (int)std::lround(3.0 * std::sqrt(100 - x * x - y * y))});
    fs.insert(fs.end(), {FNSTR_END, FNSTR_END, FNSTR_END});
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Tpic in;
        InitPic(&in);
        if (AllocPic(&in, PIC_GRE, N, N) != PIC_OK)
            _exit(90);
        uint32_t v = 12345;
        for (int64_t i = 0; i < in.size; i++) {
            v = v * 1664525u + 1013904223u;
            in.row[0][i] = (uint8_t)(v >> 24);
        }
        std::vector<Bytes> rows(64, Bytes((size_t)N));
        std::vector<unsigned char *> ptrs;
        for (auto &r : rows)
            ptrs.push_back(r.data());
        long pages = 0;
        FILE *f = fopen("/proc/self/statm", "r");
        if (!f || fscanf(f, "%ld", &pages) != 1)
            _exit(91);
        fclose(f);
        struct rlimit lim;
        lim.rlim_cur = lim.rlim_max = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + (48u << 20);
        if (setrlimit(RLIMIT_AS, &lim) != 0)
            _exit(92);
        const MorphOp ops[] = {MORPH_DILATION, MORPH_EROSION, MORPH_OPENING8, MORPH_CLOSING8};
        for (int k = 0; k < 4; k++) {
            Tmorphbands *b = PrepareMorphBands(ops[k], Tsize{N, N}, &in, fs.data(), 4, 64);
            if (!b)
                _exit(1 + k);
            for (int w = 0; w < 4; w++)
                RunMorphBand(b, w, w * 2000, w * 2000 + 64, ptrs.data());
            FreeMorphBands(b);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 .. 4: the preparation of that operator failed";
#endif
}

// A stop flag set before the call: no band runs (no byte written), the answer
// is PIC_STOPPED.
TEST_P(MorphThreads, StopFlagSetBeforeTheCall)
{
    std::mt19937 g(5);
    std::atomic<bool> stop{true};
    MorphBandsForTests(1, 3);
    for (int n : kThreads)
        for (int op = 0; op < NOPS; op++) {
            Call call((Op)op, g, 20, 15, 3);
            Tthreads th;
            th.count = n;
            th.stop = &stop;
            const Bytes before = call.State();
            EXPECT_EQ(call.Run(th), PIC_STOPPED) << kNames[op] << ", " << n << " threads";
            EXPECT_TRUE(call.State() == before) << kNames[op] << ", " << n << " threads";
        }
}

}  // namespace
