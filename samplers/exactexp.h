// exactexp.h - ExactExp: e to the power x rounded correctly to the nearest
// double (ties to even), computed by the toolkit itself in double-double
// arithmetic, so that the samplers' weights are the same doubles on every
// machine and with every C library.
#ifndef ZOV_EXACTEXP_H
#define ZOV_EXACTEXP_H

// exp(x) rounded to nearest: +inf above 709.8, 0 below -745.2, NaN for NaN;
// subnormal results rounded once.  (It could round wrongly only where exp(x)
// lies within a relative 2^-100 of a point halfway between two doubles.)
double ExactExp(double x);

#endif
