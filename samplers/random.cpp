// random.cpp - the samplers' uniform generator.
//
// Defines randomfunction: one draw from the caller's state (Trandom) by the
// three congruential generators of Wichmann and Hill (multipliers 171, 172,
// 170; moduli 30269, 30307, 30323), whose summed quotients are rounded to
// single precision before the fractional part is taken (UniformStep,
// sampler.h).
#include "sampler.h"

double randomfunction(Trandom *gen)
{
    return (double)UniformStep(&gen->z1, &gen->z2, &gen->z3);
}
