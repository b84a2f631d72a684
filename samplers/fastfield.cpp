// fastfield.cpp - one record of the samplers by the fast path.
//
// Defines LevelThresholds, BuildSamplerTable and sample_fast_c.  The picture is
// done in strips of columns: the draws of a strip are made first, in their
// column-major order, then its rows are passed over with five rows of level
// masks, the counts of all levels of a pixel come out of the masks as packed
// fields, and the pixel's thresholds are read from a table made once per run.
#include <cstdlib>

#include "cursize.h"
#include "sampler.h"

void LevelThresholds(int nlevels, const double *w, double *C)
{
    double S = w[0];
    for (int l = 1; l < nlevels; l++)
        S = S + w[l];
    C[0] = w[0] / S;
    for (int l = 1; l < nlevels - 1; l++)
        C[l] = w[l] / S + C[l - 1];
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
                    w = exp(E);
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
            double w[SAMPLER_MAXLEVELS];
            for (int l = 0; l < L; l++)
                w[l] = tab->weight[l][Field(keys5[r5], l) * 4 + Field(keys3[r3], l)];
            LevelThresholds(L, w, tab->thr[r5 * count3 + r3]);
        }
    }
    return PIC_OK;
}

// True when pic is an 8-bit gray picture of the current size.
static bool FitsCurrentSize(const Tpic *pic)
{
    return pic->row && pic->type == PIC_GRE && pic->ncols == UC && pic->nrows == UR;
}

// x modulo n, in 0 .. n-1 for every x.
static int Wrap(int x, int n)
{
    int m = x % n;
    return m < 0 ? m + n : m;
}

// Pictures of fewer than three columns or rows: every placement is looked at
// pixel by pixel, the counted pixel standing for every level wherever the
// wrap-around brings a placement back onto it.
static void SampleNarrow(const Tpic *in, Tpic *out, const SamplerTable *tab)
{
    const int L = tab->nlevels;
    int32_t a = z1, b = z2, c3 = z3;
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
    z1 = a;
    z2 = b;
    z3 = c3;
}

// A column at most two beyond a border, brought back into 0 .. UC-1 (UC >= 3).
static int Near(int x)
{
    return x < 0 ? x + UC : (x >= UC ? x - UC : x);
}

// Masks of row q for the columns c0 - 2 .. c0 + nb + 1 (wrapped) into seg[-2 .. nb + 1].
static void FillSegment(const Tpic *in, const SamplerTable *tab, int q, int c0, int nb,
                        uint16_t *seg)
{
    const unsigned char *row = in->row[q];
    const uint16_t *mask = tab->mask;
    seg[-2] = mask[row[Near(c0 - 2)]];
    seg[-1] = mask[row[Near(c0 - 1)]];
    for (int j = 0; j < nb; j++)
        seg[j] = mask[row[c0 + j]];
    seg[nb] = mask[row[Near(c0 + nb)]];
    seg[nb + 1] = mask[row[Near(c0 + nb + 1)]];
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
        uint16_t s0 = left & right;        // segment centred on the pixel
        uint16_t s1 = left & M[j - 2];     // segment centred on its left neighbour
        uint16_t s2 = right & M[j + 2];    // segment centred on its right neighbour
        n3[j] = (uint16_t)(s0 + s1 + s2);
        uint16_t below = D1[j - 1] & D1[j] & D1[j + 1] & D2[j];
        uint16_t above = U1[j - 1] & U1[j] & U1[j + 1] & U2[j];
        n5[j] = (uint16_t)((s0 & U1[j] & D1[j]) + (s1 & U1[j - 1] & D1[j - 1]) +
                           (s2 & U1[j + 1] & D1[j + 1]) + below + above);
    }
}

int sample_fast_c(const Tpic *in, Tpic *out, const SamplerTable *tab)
{
    const int L = tab->nlevels;
    if (L != 2 && L != 4)
        return PIC_BADARG;
    if (UC <= 0 || UR <= 0)
        return PIC_BADARG;
    if (!FitsCurrentSize(in) || !FitsCurrentSize(out))
        return PIC_BADARG;
    if (UC < 3 || UR < 3) {
        SampleNarrow(in, out, tab);
        return PIC_OK;
    }

    // Strip width: the draws of a strip fill about 256 KiB.
    int B = 65536 / UR;
    if (B < 8)
        B = 8;
    if (B > UC)
        B = UC;
    float *draws = (float *)malloc(sizeof(float) * (size_t)B * (size_t)UR);
    uint16_t *slots = (uint16_t *)malloc(sizeof(uint16_t) * 5 * (size_t)(B + 4));
    uint16_t *n5 = (uint16_t *)malloc(sizeof(uint16_t) * (size_t)B);
    uint16_t *n3 = (uint16_t *)malloc(sizeof(uint16_t) * (size_t)B);
    if (!draws || !slots || !n5 || !n3) {
        free(draws);
        free(slots);
        free(n5);
        free(n3);
        return PIC_NOMEM;
    }

    int32_t a = z1, b = z2, c = z3;
    const uint8_t *value = tab->value;
    for (int c0 = 0; c0 < UC; c0 += B) {
        const int nb = UC - c0 < B ? UC - c0 : B;
        const size_t ndraws = (size_t)nb * (size_t)UR;
        for (size_t k = 0; k < ndraws; k++)
            draws[k] = UniformStep(&a, &b, &c);

        uint16_t *seg[5];
        for (int i = 0; i < 5; i++) {
            seg[i] = slots + (size_t)i * (size_t)(B + 4) + 2;
            FillSegment(in, tab, Wrap(i - 2, UR), c0, nb, seg[i]);
        }
        for (int r = 0; r < UR; r++) {
            if (r > 0) {
                uint16_t *oldest = seg[0];
                for (int i = 0; i < 4; i++)
                    seg[i] = seg[i + 1];
                seg[4] = oldest;
                FillSegment(in, tab, (r + 2) % UR, c0, nb, seg[4]);
            }
            CountRow(seg, nb, n5, n3);
            unsigned char *orow = out->row[r] + c0;
            const float *u = draws + r;
            if (L == 4) {
                for (int j = 0; j < nb; j++) {
                    const double *C = tab->thr[tab->rank5[n5[j]] + tab->rank3[n3[j]]];
                    double x = u[(size_t)j * UR];
                    orow[j] = x < C[0] ? value[0] : x < C[1] ? value[1] : x < C[2] ? value[2] : value[3];
                }
            } else {
                for (int j = 0; j < nb; j++) {
                    const double *C = tab->thr[tab->rank5[n5[j]] + tab->rank3[n3[j]]];
                    double x = u[(size_t)j * UR];
                    orow[j] = x < C[0] ? value[0] : value[1];
                }
            }
        }
    }
    z1 = a;
    z2 = b;
    z3 = c;
    free(draws);
    free(slots);
    free(n5);
    free(n3);
    return PIC_OK;
}
