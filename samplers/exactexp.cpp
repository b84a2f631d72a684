// exactexp.cpp - ExactExp, the exponential function of the samplers' weights,
// rounded correctly to the nearest double, so that a record draws the same
// pixels on every machine whatever its C library's exp gives.
//
// exp(x) = 2^k * 2^(j/64) * exp(r), x = (64k + j) ln2/64 + r, |r| <= ln2/128;
// exp(r) by its Taylor series and 2^(j/64) from a table, both in double-double
// arithmetic (about 100 correct bits), then one rounding to a double.
#include "exactexp.h"

#include <cmath>

namespace {

// A value hi + lo with |lo| <= ulp(hi) / 2.
struct DD {
    double hi, lo;
};

DD TwoSum(double a, double b)
{
    double s = a + b;
    double bb = s - a;
    double e = (a - (s - bb)) + (b - bb);
    return {s, e};
}

DD FastTwoSum(double a, double b)  // |a| >= |b|
{
    double s = a + b;
    return {s, b - (s - a)};
}

// Dekker's splitting and exact product (no fused multiply-add needed).
void Split(double a, double *h, double *l)
{
    const double c = 134217729.0 * a;  // 2^27 + 1
    *h = c - (c - a);
    *l = a - *h;
}

DD TwoProd(double a, double b)
{
    double p = a * b;
    double ah, al, bh, bl;
    Split(a, &ah, &al);
    Split(b, &bh, &bl);
    double e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
    return {p, e};
}

DD Add(DD a, DD b)
{
    DD s = TwoSum(a.hi, b.hi);
    DD t = TwoSum(a.lo, b.lo);
    s.lo += t.hi;
    s = FastTwoSum(s.hi, s.lo);
    s.lo += t.lo;
    return FastTwoSum(s.hi, s.lo);
}

DD Mul(DD a, DD b)
{
    DD p = TwoProd(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return FastTwoSum(p.hi, p.lo);
}

DD MulD(DD a, double b)
{
    DD p = TwoProd(a.hi, b);
    p.lo += a.lo * b;
    return FastTwoSum(p.hi, p.lo);
}

// 1/n! for n = 0..14 in double-double, made once.
struct Coefficients {
    DD c[15];
    Coefficients()
    {
        c[0] = {1.0, 0.0};
        for (int n = 1; n < 15; n++) {
            // c[n] = c[n-1] / n, the division in double-double with one correction
            double q1 = c[n - 1].hi / n;
            DD back = TwoProd(q1, (double)n);
            double q2 = ((c[n - 1].hi - back.hi) - back.lo + c[n - 1].lo) / n;
            c[n] = FastTwoSum(q1, q2);
        }
    }
};

const Coefficients &InverseFactorials()
{
    static const Coefficients coefficients;
    return coefficients;
}

// exp(r) - 1 by Horner's rule on the Taylor series to r^degree: degree 10
// for |r| <= 0.0055 and 14 for |r| <= 0.043 leave out less than 2^-107.
DD ExpM1Small(DD r, int degree)
{
    const DD *c = InverseFactorials().c;
    DD s = c[degree];
    for (int n = degree - 1; n >= 1; n--)
        s = Add(c[n], Mul(r, s));
    return Mul(r, s);
}

// ln2 / 64 in three parts (their sum within 2^-128 of it): the first two of 33
// bits, so that their products with any |N| < 2^17 are exact.
const double kLn2By64A = 0x1.62e42ffp-7;
const double kLn2By64B = -0x1.718432a2p-41;
const double kLn2By64C = 0x1.3c7673007e5edp-75;
// ln2 in double-double, for the table.
const DD kLn2 = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};

struct Table {
    DD t[64];
    Table()
    {
        t[0] = {1.0, 0.0};
        // 2^(j/64) = exp(j ln2 / 64): j ln2 / 64 reaches 0.69, so take a
        // sixteenth of it (at most 0.043) and square the result four times.
        for (int j = 1; j < 64; j++) {
            DD x = MulD(kLn2, j / 1024.0);  // (j ln2 / 64) / 16, exact scaling
            DD e = Add({1.0, 0.0}, ExpM1Small(x, 14));
            for (int s = 0; s < 4; s++)
                e = Mul(e, e);
            t[j] = e;
        }
    }
};

const Table &Powers()
{
    static const Table table;
    return table;
}

// hi + lo (|lo| <= ulp(hi) / 2, hi in [0.5, 4)) times 2^k, rounded once to a
// subnormal or zero: the integer nearest (hi + lo) 2^(k + 1074), ties to even.
double RoundSubnormal(DD v, int k)
{
    double scale = std::ldexp(1.0, k + 1074);
    double a = v.hi * scale, b = v.lo * scale;  // exact: powers of two, normal range
    double n = std::nearbyint(a);
    double d = a - n;  // exact
    // Away from a half, b (at most half an ulp of a) cannot move a + b past
    // it; at a half, b decides, and without b the tie went to even.
    if (d == 0.5 && b > 0)
        n += 1;
    else if (d == -0.5 && b < 0)
        n -= 1;
    return std::ldexp(n, -1074);
}

}  // namespace

double ExactExp(double x)
{
    if (std::isnan(x))
        return x + x;
    if (x > 709.8)
        return HUGE_VAL;
    if (x < -745.2)
        return 0.0;
    if (x == 0.0)
        return 1.0;
    double N = std::nearbyint(x * (64 / 0.6931471805599453));
    int n = (int)N;
    int j = n & 63;
    int k = (n - j) / 64;
    // r = x - N ln2/64 in double-double.
    double r1 = x - N * kLn2By64A;  // exact (N kLn2By64A exact, Sterbenz)
    DD r = TwoSum(r1, -(N * kLn2By64B));
    r = Add(r, TwoProd(-N, kLn2By64C));
    DD e = Mul(Powers().t[j], Add({1.0, 0.0}, ExpM1Small(r, 10)));
    if (k + 1022 >= 0 && !(k + 1022 == 0 && e.hi < 1.0)) {
        double y = e.hi + e.lo;  // the one rounding (e is normalised: y == e.hi)
        return std::ldexp(y, k);
    }
    return RoundSubnormal(e, k);
}
