// sampler.h - the module shared by the random-field samplers tetran and dualan.
//
// Neighbour counting on two-valued pictures (the cross and segment tables,
// one_pixel_ero0/1, erosion_c0/1, count_ones, count_picture_c: counting.cpp),
// the uniform generator (Trandom, randomfunction: random.cpp), and the sampling
// of one record: by the plain definitions (sample_plain_c: field.cpp) and by the
// fast whole-picture path that gives the same bytes (sample_fast_c:
// fastfield.cpp).  Every function works on its arguments only: the size it
// scans and the generator state are given by the caller, so calls on
// different pictures and generators may run at once.
#ifndef ZOV_SAMPLER_H
#define ZOV_SAMPLER_H

#include <cmath>
#include <cstdint>

#include "picture.h"

// ---- Neighbourhood tables ----------------------------------------------------------
// Offset pairs (dx, dy): applied at column c, row r they designate column c + dx
// and row r - dy (dx to the right, dy upwards while row numbers grow downwards).
extern const int struct_el0[5][2];  // the cross: (0,0) (1,0) (-1,0) (0,1) (0,-1)
extern const int struct_el1[3][2];  // the horizontal segment: (0,0) (1,0) (-1,0)

// ---- Counting (plain definitions) ---------------------------------------------------
// Pictures are 8-bit gray of at least size.ncols x size.nrows; the counts take
// them as that size (size: the picture's size, as the samplers pass it).
// Column and row indices wrap around with a true modulo: the picture is a
// torus, also when it has one or two columns or rows.

// x modulo n (n > 0), in 0 .. n-1 for every x: an index on the torus.
static inline int Wrap(int x, int n)
{
    int m = x % n;
    return m < 0 ? m + n : m;
}

// Smallest value over the five pixels of the cross placed at (c, r).
int one_pixel_ero0(Tsize size, Tpic *pic, int c, int r);
// Smallest value over the three pixels of the segment placed at (c, r).
int one_pixel_ero1(Tsize size, Tpic *pic, int c, int r);
// minimum[i] = one_pixel_ero0 at (c - dx_i, r + dy_i): the five cross
// placements that cover (c, r), into the caller's minimum[0..4].  Always 0.
int erosion_c0(Tsize size, Tpic *pic, int c, int r, int *minimum);
// minimum[i] = one_pixel_ero1 at (c - dx_i, r + dy_i), i = 0..2.  Always 0.
int erosion_c1(Tsize size, Tpic *pic, int c, int r, int *minimum);
// How many of minimum[0..n-1] equal 255.
int count_ones(const int *minimum, int n);
// Cross counts (0..5) and segment counts (0..3) of every pixel of pic, each
// taken with the pixel itself set to 255, into cross[k] and segment[k] with
// k = c * size.nrows + r (column-major).  The call sets each pixel to 255
// while it counts it and leaves the picture as it was: no other call may use
// pic meanwhile.  Always 0.
int count_picture_c(Tsize size, Tpic *pic, int *cross, int *segment);

// ---- Uniform draws -------------------------------------------------------------------
// Generator state, loaded from each record's seeds and advanced by every draw;
// each caller owns its own (the samplers' run, a Python sampler, a test).
// Seeds are used as read: from 1 to 30268, 30306 and 30322 a component stays
// in that range; a component seeded with 0 stays 0 for ever (it then adds
// nothing to the sum); other values follow the same integer formulas, and a
// negative state can give a draw below 0.
struct Trandom {
    int32_t z1, z2, z3;
};

// One step of the generator on the state (*a, *b, *c): the three congruential
// steps in their overflow-free form, the sum of the quotients in double
// precision rounded to single precision, and its part after the integer part
// (truncated toward zero).  Shared by randomfunction and the fast path.
static inline float UniformStep(int32_t *a, int32_t *b, int32_t *c)
{
    int32_t x = 171 * (*a % 177) - 2 * (*a / 177);
    if (x < 0)
        x += 30269;
    int32_t y = 172 * (*b % 176) - 35 * (*b / 176);
    if (y < 0)
        y += 30307;
    int32_t z = 170 * (*c % 178) - 63 * (*c / 178);
    if (z < 0)
        z += 30323;
    *a = x;
    *b = y;
    *c = z;
    double s = (double)x / 30269.0 + (double)y / 30307.0 + (double)z / 30323.0;
    float f = (float)s;
    return f - std::trunc(f);  // exact in single precision
}

// The next uniform draw from the state *gen, which it advances; in [0, 1) for
// seeds in range.
double randomfunction(Trandom *gen);

// ---- The field of one record -----------------------------------------------------------
enum { SAMPLER_MAXLEVELS = 4 };

// Parameters of a run.  Four levels (tetran): level l is the gray value 85 l,
// the input values 0, 85 and 170 are levels 0, 1, 2 and every other value is
// level 3.  Two levels (dualan): level 1 is white (exactly 255, the output 255),
// every other value is level 0 (black, output 0), whose weight is 1: only
// alpha[1] and beta[1] are used.
struct SamplerParams {
    int nlevels;                      // 4 or 2
    double alpha[SAMPLER_MAXLEVELS];  // site parameter of each level
    double beta[SAMPLER_MAXLEVELS]
               [2];  // [l][0]: weight of the cross count, [l][1]: of the segment count
};

// The level of an input value, and the output value of a level.
int LevelOfValue(int nlevels, int value);
int ValueOfLevel(int nlevels, int level);

// Thresholds of one pixel from the weights w[0..nlevels-1] of its levels:
// S = w0 + w1 (+ w2 + w3) added in this order, C_0 = w0 / S,
// C_l = w_l / S + C_(l-1).  Fills C[0..nlevels-2].
void LevelThresholds(int nlevels, const double *w, double *C);
// The output value for the draw u: the first level l with u < C_l, else the last.
static inline int DecideLevel(int nlevels, const double *C, double u)
{
    int l = 0;
    while (l < nlevels - 1 && !(u < C[l]))
        l++;
    return l;
}

// True when size is not empty and in and out are 8-bit gray pictures of
// exactly that size: the pictures both sampling paths accept.
bool SamplerPicturesFit(Tsize size, const Tpic *in, const Tpic *out);

// Samples one record by the plain definitions: indicator pictures (four
// levels) or a working copy (two levels), count_picture_c into count buffers,
// then one draw per pixel in column-major order from *gen, which is left after
// the record's draws.  size: the size of the record, which in and out, 8-bit
// gray pictures, must have (SamplerPicturesFit); out is filled.  0, -2 (bad
// parameters or pictures; *gen untouched) or -3 (out of memory).
int sample_plain_c(Tsize size, const Tpic *in, Tpic *out, const SamplerParams *par, Trandom *gen);

// ---- Fast path ----------------------------------------------------------------------
// Tables built once per run from the parameters.  A pixel's counts of all
// levels are gathered as packed fields (three bits per level) from per-level
// bit masks; since every placement that covers a pixel fits at most one level
// (for pictures of at least 3 x 3), the counts of all levels sum to at most 5
// (cross) and 3 (segment), and the pair of packed counts has one of at most
// 126 x 35 ranks, each with its thresholds computed once by LevelThresholds.
enum { SAMPLER_MAXCOMB = 126 * 35 };
struct SamplerTable {
    int nlevels;
    uint16_t mask[256];                // bit 3 l set for the level l of each input value
    uint16_t all;                      // every level's bit
    uint8_t value[SAMPLER_MAXLEVELS];  // output value of each level
    double weight[SAMPLER_MAXLEVELS]
                 [24];     // exp(E) for cross count n5, segment count n3 at [n5 * 4 + n3]
    uint16_t rank5[4096];  // packed cross counts -> rank * number of segment ranks
    uint16_t rank3[4096];  // packed segment counts -> rank
    int ncomb;             // ranks in use
    alignas(16) float fthr[SAMPLER_MAXCOMB]
                          [4];  // thresholds of each rank for float draws (FloatThreshold)
    uint8_t pick[8];  // output value for the bits (u < C_0) | (u < C_1) << 1 | (u < C_2) << 2
};

// The smallest float not below C (NaN for NaN): for every float u,
// u < C exactly when u < FloatThreshold(C).  The draws are floats, so the
// fast path compares them with these.
float FloatThreshold(double C);

// Fills the tables for the parameters: 0, or -2 for a level count other than 2 or 4.
int BuildSamplerTable(const SamplerParams *par, SamplerTable *tab);

// Samples one record like sample_plain_c (the same arguments, with the tables
// tab made from the parameters), with the same draws, the same state left in
// *gen and the same output bytes, in strips of columns with row passes and no
// per-pixel count buffers.  tab is only read: calls may share it.  0, -2 or -3.
int sample_fast_c(Tsize size, const Tpic *in, Tpic *out, const SamplerTable *tab, Trandom *gen);

#endif
