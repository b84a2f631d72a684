// fastfield.cpp - one record of the samplers by the fast path.
//
// Defines FloatThreshold, BuildSamplerTable and sample_fast_c.
// The picture is done in strips of columns: the draws of a strip are made
// first, in their column-major order, then its rows are passed over with five
// rows of level masks, the counts of all levels of a pixel come out of the
// masks as packed fields, and the pixel's thresholds are read from a table
// made once per run.  Pictures under 3 x 3 are counted placement by placement.
// The size of the record and the generator state are the caller's; the
// tables are only read.
#include <cstdlib>

#include "exactexp.h"
#include "sampler.h"

float FloatThreshold(double C)
{
    float f = (float)C;
    if ((double)f < C)
        f = std::nextafter(f, INFINITY);
    return f;
}

// Field l (three bits) of packed counts.
static int Field(int packed, int l)
{
    return (packed >> (3 * l)) & 7;
}

// True when the packed counts of nlevels levels each lie in 0..most and sum to at most most.
static bool ValidCounts(int packed, int nlevels, int most)
{
    int sum = 0;
    for (int l = 0; l < nlevels; l++) {
        int f = Field(packed, l);
        if (f > most)
            return false;
        sum += f;
    }
    return (packed >> (3 * nlevels)) == 0 && sum <= most;
}

int BuildSamplerTable(const SamplerParams *par, SamplerTable *tab)
{
    const int L = par->nlevels;
    if (L != 2 && L != 4)
        return PIC_BADARG;
    tab->nlevels = L;
    tab->all = 0;
    for (int l = 0; l < L; l++) {
        tab->all = (uint16_t)(tab->all | (1u << (3 * l)));
        tab->value[l] = (uint8_t)ValueOfLevel(L, l);
        for (int n5 = 0; n5 <= 5; n5++) {
            for (int n3 = 0; n3 <= 3; n3++) {
                double w;
                if (L == 2 && l == 0) {
                    w = 1;  // black: the fixed weight
                } else {
                    double E = par->beta[l][0] * n5 + par->alpha[l] + par->beta[l][1] * n3;
                    w = ExactExp(E);
                }
                tab->weight[l][n5 * 4 + n3] = w;
            }
        }
    }
    for (int v = 0; v < 256; v++)
        tab->mask[v] = (uint16_t)(1u << (3 * LevelOfValue(L, v)));

    // Ranks of the packed counts that can occur.
    int keys5[SAMPLER_MAXCOMB], keys3[SAMPLER_MAXCOMB];
    int count5 = 0, count3 = 0;
    for (int key = 0; key < 4096; key++) {
        if (ValidCounts(key, L, 3))
            keys3[count3++] = key;
    }
    for (int key = 0; key < 4096; key++) {
        tab->rank5[key] = 0;
        tab->rank3[key] = 0;
        if (ValidCounts(key, L, 5)) {
            tab->rank5[key] = (uint16_t)(count5 * count3);
            keys5[count5++] = key;
        }
    }
    for (int r3 = 0; r3 < count3; r3++)
        tab->rank3[keys3[r3]] = (uint16_t)r3;
    tab->ncomb = count5 * count3;

    for (int r5 = 0; r5 < count5; r5++) {
        for (int r3 = 0; r3 < count3; r3++) {
            double w[SAMPLER_MAXLEVELS], C[SAMPLER_MAXLEVELS - 1];
            for (int l = 0; l < L; l++)
                w[l] = tab->weight[l][Field(keys5[r5], l) * 4 + Field(keys3[r3], l)];
            LevelThresholds(L, w, C);
            const int idx = r5 * count3 + r3;
            for (int i = 0; i < 4; i++)
                tab->fthr[idx][i] = i < L - 1 ? FloatThreshold(C[i]) : -INFINITY;
        }
    }
    // The first level whose bit is set, else the last level.
    for (int bits = 0; bits < 8; bits++) {
        int l = 0;
        while (l < L - 1 && !(bits >> l & 1))
            l++;
        tab->pick[bits] = tab->value[l];
    }
    return PIC_OK;
}

// Pictures of fewer than three columns or rows: every placement is looked at
// pixel by pixel, the counted pixel standing for every level wherever the
// wrap-around brings a placement back onto it.
static void SampleNarrow(Tsize size, const Tpic *in, Tpic *out, const SamplerTable *tab,
                         Trandom *gen)
{
    const int UC = size.ncols, UR = size.nrows;
    const int L = tab->nlevels;
    int32_t a = gen->z1, b = gen->z2, c3 = gen->z3;
    for (int c = 0; c < UC; c++) {
        for (int r = 0; r < UR; r++) {
            int n5[SAMPLER_MAXLEVELS] = {}, n3[SAMPLER_MAXLEVELS] = {};
            for (int i = 0; i < 5; i++) {
                int cc = c - struct_el0[i][0], rr = r + struct_el0[i][1];
                unsigned m = tab->all;
                for (int e = 0; e < 5; e++) {
                    int x = Wrap(cc + struct_el0[e][0], UC), y = Wrap(rr - struct_el0[e][1], UR);
                    m &= (x == c && y == r) ? tab->all : tab->mask[in->row[y][x]];
                }
                for (int l = 0; l < L; l++)
                    n5[l] += (m >> (3 * l)) & 1;
            }
            for (int i = 0; i < 3; i++) {
                int cc = c - struct_el1[i][0], rr = r + struct_el1[i][1];
                unsigned m = tab->all;
                for (int e = 0; e < 3; e++) {
                    int x = Wrap(cc + struct_el1[e][0], UC), y = Wrap(rr - struct_el1[e][1], UR);
                    m &= (x == c && y == r) ? tab->all : tab->mask[in->row[y][x]];
                }
                for (int l = 0; l < L; l++)
                    n3[l] += (m >> (3 * l)) & 1;
            }
            double w[SAMPLER_MAXLEVELS], C[SAMPLER_MAXLEVELS];
            for (int l = 0; l < L; l++)
                w[l] = tab->weight[l][n5[l] * 4 + n3[l]];
            LevelThresholds(L, w, C);
            double u = UniformStep(&a, &b, &c3);
            out->row[r][c] = tab->value[DecideLevel(L, C, u)];
        }
    }
    gen->z1 = a;
    gen->z2 = b;
    gen->z3 = c3;
}

// A column at most two beyond a border, brought back into 0 .. UC-1 (UC >= 3).
static int Near(int x, int UC)
{
    return x < 0 ? x + UC : (x >= UC ? x - UC : x);
}

// Masks of row q of a picture of UC columns for the columns c0 - 2 .. c0 + nb + 1
// (wrapped) into seg[-2 .. nb + 1].
static void FillSegment(const Tpic *in, int UC, const SamplerTable *tab, int q, int c0, int nb,
                        uint16_t *seg)
{
    const unsigned char *row = in->row[q];
    const uint16_t *mask = tab->mask;
    seg[-2] = mask[row[Near(c0 - 2, UC)]];
    seg[-1] = mask[row[Near(c0 - 1, UC)]];
    for (int j = 0; j < nb; j++)
        seg[j] = mask[row[c0 + j]];
    seg[nb] = mask[row[Near(c0 + nb, UC)]];
    seg[nb + 1] = mask[row[Near(c0 + nb + 1, UC)]];
}

// Packed cross and segment counts of the nb pixels of the middle row of the
// five mask rows seg[0..4] (rows r-2 .. r+2).  The placements that cover a
// pixel fit a level when all their pixels but the counted one have it, so each
// is the AND of those pixels' masks.
static void CountRow(uint16_t *const *seg, int nb, uint16_t *n5, uint16_t *n3)
{
    const uint16_t *U2 = seg[0], *U1 = seg[1], *M = seg[2], *D1 = seg[3], *D2 = seg[4];
    for (int j = 0; j < nb; j++) {
        uint16_t left = M[j - 1], right = M[j + 1];
        uint16_t s0 = left & right;      // segment centred on the pixel
        uint16_t s1 = left & M[j - 2];   // segment centred on its left neighbour
        uint16_t s2 = right & M[j + 2];  // segment centred on its right neighbour
        n3[j] = (uint16_t)(s0 + s1 + s2);
        uint16_t below = D1[j - 1] & D1[j] & D1[j + 1] & D2[j];
        uint16_t above = U1[j - 1] & U1[j] & U1[j + 1] & U2[j];
        n5[j] = (uint16_t)((s0 & U1[j] & D1[j]) + (s1 & U1[j - 1] & D1[j - 1]) +
                           (s2 & U1[j + 1] & D1[j + 1]) + below + above);
    }
}

// ---- Draws -------------------------------------------------------------------------------
// In range (0 .. modulus-1) a step of a component is z -> multiplier z mod
// modulus, and the moduli are primes with the multipliers as primitive roots:
// the states repeat with the period modulus-1.  So the quotients z / modulus
// of one record are tabled along each component's orbit once, and the draw k
// of the record is the sum of three table entries at k modulo each period,
// which runs in long vectorisable stretches.  A state out of range (odd seeds)
// is stepped as defined until it is in range, which takes a few steps.

static const int32_t kModulus[3] = {30269, 30307, 30323};
static const int32_t kMultiplier[3] = {171, 172, 170};

// The draws of one record.
struct DrawSource {
    float *pre;  // draws 0 .. npre-1, stepped as defined
    size_t npre;
    double *orbit[3];  // orbit[j][i]: quotient of component j after npre + i + 1 steps
};

// True when every component of the state lies in 0 .. modulus-1.
static bool StateInRange(const int32_t *s)
{
    for (int j = 0; j < 3; j++)
        if (s[j] < 0 || s[j] >= kModulus[j])
            return false;
    return true;
}

// multiplier^n z modulo m, for 0 <= z < m.
static int32_t PowerTimes(int32_t multiplier, size_t n, int32_t z, int32_t m)
{
    uint64_t result = (uint64_t)z, base = (uint64_t)multiplier;
    for (; n; n >>= 1) {
        if (n & 1)
            result = result * base % (uint64_t)m;
        base = base * base % (uint64_t)m;
    }
    return (int32_t)result;
}

static void FreeDraws(DrawSource *src)
{
    free(src->pre);
    for (int j = 0; j < 3; j++)
        free(src->orbit[j]);
}

// Prepares the n draws of a record from the state *gen and leaves the state
// after them there, as n calls of randomfunction would: 0 or -3.
static int PrepareDraws(DrawSource *src, size_t n, Trandom *gen)
{
    *src = DrawSource{};
    int32_t s[3] = {gen->z1, gen->z2, gen->z3};
    size_t cap = 0;
    while (src->npre < n && !StateInRange(s)) {
        if (src->npre == cap) {
            cap = cap ? 2 * cap : 32;
            float *grown = (float *)realloc(src->pre, sizeof(float) * cap);
            if (!grown)
                return PIC_NOMEM;
            src->pre = grown;
        }
        src->pre[src->npre++] = UniformStep(&s[0], &s[1], &s[2]);
    }
    const size_t rest = n - src->npre;
    for (int j = 0; j < 3; j++) {
        const size_t period = (size_t)kModulus[j] - 1;
        const size_t len = rest < period ? rest : period;
        src->orbit[j] = (double *)malloc(sizeof(double) * (len ? len : 1));
        if (!src->orbit[j])
            return PIC_NOMEM;
        uint32_t z = (uint32_t)s[j];
        for (size_t i = 0; i < len; i++) {
            z = (uint32_t)kMultiplier[j] * z % (uint32_t)kModulus[j];
            src->orbit[j][i] = (double)(int32_t)z / (double)kModulus[j];
        }
        s[j] = PowerTimes(kMultiplier[j], rest % period, s[j], kModulus[j]);
    }
    gen->z1 = s[0];
    gen->z2 = s[1];
    gen->z3 = s[2];
    return PIC_OK;
}

// Draws k0 .. k0+n-1 of the record into out.
static void MakeDraws(const DrawSource *src, size_t k0, size_t n, float *out)
{
    size_t t = 0, k = k0;
    for (; t < n && k < src->npre; t++, k++)
        out[t] = src->pre[k];
    size_t idx[3], period[3];
    for (int j = 0; j < 3; j++) {
        period[j] = (size_t)kModulus[j] - 1;
        idx[j] = (k - src->npre) % period[j];
    }
    while (t < n) {
        size_t len = n - t;
        for (int j = 0; j < 3; j++)
            if (period[j] - idx[j] < len)
                len = period[j] - idx[j];
        const double *q1 = src->orbit[0] + idx[0], *q2 = src->orbit[1] + idx[1],
                     *q3 = src->orbit[2] + idx[2];
        float *dst = out + t;
        for (size_t e = 0; e < len; e++) {
            float f = (float)(q1[e] + q2[e] + q3[e]);
            // 0 <= f < 3: the part after the integer part, exactly.
            dst[e] = f - (float)((f >= 1.0f) + (f >= 2.0f));
        }
        t += len;
        for (int j = 0; j < 3; j++) {
            idx[j] += len;
            if (idx[j] == period[j])
                idx[j] = 0;
        }
    }
}

#ifndef STRIP_DRAWS
#define STRIP_DRAWS 65536
#endif

int sample_fast_c(Tsize size, const Tpic *in, Tpic *out, const SamplerTable *tab, Trandom *gen)
{
    const int L = tab->nlevels;
    if (L != 2 && L != 4)
        return PIC_BADARG;
    if (!SamplerPicturesFit(size, in, out))
        return PIC_BADARG;
    const int UC = size.ncols, UR = size.nrows;
    if (UC < 3 || UR < 3) {
        SampleNarrow(size, in, out, tab, gen);
        return PIC_OK;
    }

    // Strip width: the draws of a strip fill about 256 KiB.  Their columns lie
    // ld floats apart, ld not a multiple of 1024, so that reading across the
    // columns of a strip does not fall on one cache set.
    int B = STRIP_DRAWS / UR;
    if (B < 8)
        B = 8;
    if (B > UC)
        B = UC;
    const size_t ld = (size_t)UR + 16;
    float *draws = (float *)malloc(sizeof(float) * (size_t)B * ld);
    uint16_t *slots = (uint16_t *)malloc(sizeof(uint16_t) * 5 * (size_t)(B + 4));
    uint16_t *n5 = (uint16_t *)malloc(sizeof(uint16_t) * (size_t)B);
    uint16_t *n3 = (uint16_t *)malloc(sizeof(uint16_t) * (size_t)B);
    DrawSource src;
    int rc = PrepareDraws(&src, (size_t)UC * (size_t)UR, gen);
    if (rc != PIC_OK || !draws || !slots || !n5 || !n3) {
        FreeDraws(&src);
        free(draws);
        free(slots);
        free(n5);
        free(n3);
        return PIC_NOMEM;
    }

    for (int c0 = 0; c0 < UC; c0 += B) {
        const int nb = UC - c0 < B ? UC - c0 : B;
        for (int j = 0; j < nb; j++)
            MakeDraws(&src, (size_t)(c0 + j) * (size_t)UR, (size_t)UR, draws + (size_t)j * ld);

        uint16_t *seg[5];
        for (int i = 0; i < 5; i++) {
            seg[i] = slots + (size_t)i * (size_t)(B + 4) + 2;
            FillSegment(in, UC, tab, Wrap(i - 2, UR), c0, nb, seg[i]);
        }
        for (int r = 0; r < UR; r++) {
            if (r > 0) {
                uint16_t *oldest = seg[0];
                for (int i = 0; i < 4; i++)
                    seg[i] = seg[i + 1];
                seg[4] = oldest;
                FillSegment(in, UC, tab, (r + 2) % UR, c0, nb, seg[4]);
            }
            CountRow(seg, nb, n5, n3);
            unsigned char *orow = out->row[r] + c0;
            const float *u = draws + r;
            if (L == 4) {
                for (int j = 0; j < nb; j++) {
                    // The chain u < C_0, u < C_1, u < C_2 of the definition as
                    // three bits, without branches (the draws are random).
                    const float *T = tab->fthr[tab->rank5[n5[j]] + tab->rank3[n3[j]]];
                    const float x = u[(size_t)j * ld];
                    const unsigned bits = (unsigned)(x < T[0]) | (unsigned)(x < T[1]) << 1 |
                                          (unsigned)(x < T[2]) << 2;
                    orow[j] = tab->pick[bits];
                }
            } else {
                for (int j = 0; j < nb; j++) {
                    const float *T = tab->fthr[tab->rank5[n5[j]] + tab->rank3[n3[j]]];
                    orow[j] = tab->pick[u[(size_t)j * ld] < T[0]];
                }
            }
        }
    }
    FreeDraws(&src);
    free(draws);
    free(slots);
    free(n5);
    free(n3);
    return PIC_OK;
}
