// random.cpp - the samplers' uniform generator.
//
// Defines the state z1, z2, z3 and randomfunction: the three congruential
// generators of Wichmann and Hill (multipliers 171, 172, 170; moduli 30269,
// 30307, 30323), whose summed quotients are rounded to single precision before
// the fractional part is taken (UniformStep, sampler.h).
#include "sampler.h"

int32_t z1, z2, z3;

double randomfunction()
{
    return (double)UniformStep(&z1, &z2, &z3);
}
