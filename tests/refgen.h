// refgen.h - the samplers' random numbers for the tests, from their definition:
// three congruential generators as plain products modulo m (valid for states
// in 0 .. m-1), each draw the fractional part of the sum of the three ratios
// rounded to single precision.
#ifndef ZOV_REFGEN_H
#define ZOV_REFGEN_H

#include <cstdint>

struct RefGen {
    int64_t a, b, c;
    double Next()
    {
        a = a * 171 % 30269;
        b = b * 172 % 30307;
        c = c * 170 % 30323;
        double s = (double)a / 30269 + (double)b / 30307 + (double)c / 30323;
        float f = (float)s;
        return (double)(f - (float)(int)f);
    }
};

#endif
