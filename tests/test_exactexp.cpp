// Tests of ExactExp, the samplers' exponential function: the boundaries where
// the result overflows, turns subnormal and underflows to zero, special values,
// and random arguments over the whole range against exp computed in quadruple
// precision and rounded to a double (the correctly rounded value).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "exactexp.h"

#if defined(ZOV_HAVE_QUADMATH)
#include <quadmath.h>
#define ZOV_QUAD_REFERENCE 1
static double Reference(double x)
{
    return (double)expq((__float128)x);
}
#elif LDBL_MANT_DIG == 113
#define ZOV_QUAD_REFERENCE 1
static double Reference(double x)
{
    return (double)expl((long double)x);
}
#endif

namespace {

uint64_t Bits(double v)
{
    uint64_t b;
    memcpy(&b, &v, sizeof b);
    return b;
}

struct Case {
    double x, want;
    const char *what;
};

TEST(ExactExp, BoundariesAndSpecialValues)
{
    const Case cases[] = {
        {0.0, 1.0, "zero"},
        {-0.0, 1.0, "negative zero"},
        {1.0, 0x1.5bf0a8b145769p+1, "e"},
        {-1.0, 0x1.78b56362cef38p-2, "1/e"},
        {0x1p-60, 1.0, "tiny positive: 1"},
        {-0x1p-54, 1.0, "just above the halfway point below 1: 1"},
        {-0x1.0000000000001p-54, 0x1.fffffffffffffp-1, "just past the tie"},
        {0x1.62e42fefa39efp+9, 0x1.fffffffffff2ap+1023, "the largest finite result"},
        {0x1.62e42fefa39f0p+9, HUGE_VAL, "the next argument overflows"},
        {1000.0, HUGE_VAL, "far above"},
        {-0x1.6232bdd7abcd2p+9, 0x1.000000000007cp-1022, "just above the smallest normal"},
        {-0x1.6233333333333p+9, 0x0.ff15b469edf89p-1022, "subnormal"},
        {-0x1.74385446d71c4p+9, 0x0.0000000000001p-1022, "near the smallest subnormal"},
        {-0x1.74910d52d3051p+9, 0x0.0000000000001p-1022, "the smallest subnormal"},
        {-0x1.74910d52d3052p+9, 0.0, "the next argument underflows to zero"},
        {-1000.0, 0.0, "far below"},
        {HUGE_VAL, HUGE_VAL, "+inf"},
        {-HUGE_VAL, 0.0, "-inf"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Bits(ExactExp(c.x)), Bits(c.want))
            << c.what << ": exp(" << std::hexfloat << c.x << ") gave " << ExactExp(c.x) << ", want "
            << c.want;
    EXPECT_TRUE(std::isnan(ExactExp(NAN)));
}

TEST(ExactExp, RandomArgumentsAreRoundedCorrectly)
{
#ifndef ZOV_QUAD_REFERENCE
    GTEST_SKIP() << "no quadruple-precision exp on this machine to compare with";
#else
    // Ranges: the samplers' usual weights, the whole finite range, the
    // subnormal results, the edge of overflow, and arguments near zero.
    const double ranges[][2] = {
        {-60, 60}, {-745.2, 709.8}, {-745.2, -708}, {700, 709.78}, {-0.02, 0.02}};
    uint64_t s = 88172645463325252ull;
    for (const auto &range : ranges) {
        int wrong = 0;
        for (int i = 0; i < 100000; i++) {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            double x = range[0] + (double)(s >> 11) * 0x1p-53 * (range[1] - range[0]);
            double got = ExactExp(x), want = Reference(x);
            if (Bits(got) != Bits(want) && wrong++ < 5)
                ADD_FAILURE() << "exp(" << std::hexfloat << x << ") gave " << got << ", want "
                              << want;
        }
        EXPECT_EQ(wrong, 0) << "in [" << range[0] << ", " << range[1] << "]";
    }
    // Every weight a record with parameters of one decimal in -5..5 can ask
    // for: beta5 n5 + alpha + beta3 n3, n5 <= 5, n3 <= 3.
    int wrong = 0;
    for (int a = -50; a <= 50; a++)
        for (int b5 = -50; b5 <= 50; b5 += 5)
            for (int b3 = -50; b3 <= 50; b3 += 5)
                for (int n5 = 0; n5 <= 5; n5++)
                    for (int n3 = 0; n3 <= 3; n3++) {
                        double E = (b5 / 10.0) * n5 + a / 10.0 + (b3 / 10.0) * n3;
                        wrong += Bits(ExactExp(E)) != Bits(Reference(E));
                    }
    EXPECT_EQ(wrong, 0);
#endif
}

}  // namespace
