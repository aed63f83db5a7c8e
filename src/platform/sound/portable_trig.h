#pragma once

#include <cstdint>

namespace foxtone::portable_trig {

// Sine and cosine that every machine and every C library computes alike: only additions,
// subtractions, multiplications and divisions of doubles, each rounded on its own as IEEE 754
// fixes (the build turns contraction into fused multiply-adds off), in an order that is written
// down here. The C library's sin and cos are allowed to differ in the last bit from one library,
// version or processor to another. Worked in double-double arithmetic (about 106 bits) and
// rounded once to a double, the result is the double nearest to the true value for all but
// astronomically rare arguments, which is what glibc gives for the arguments the synthesis uses
// (the band-limited step's table and the fades are bit for bit what they were made from sin and
// cos before). For |x| up to a few hundred; the synthesis asks for at most about 70.

// A value as the unevaluated sum hi + lo, |lo| at most half an ulp of hi.
struct DoubleDouble {
  double hi;
  double lo;
};

// a + b exactly, |a| >= |b| or a == 0.
inline DoubleDouble QuickTwoSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// a + b exactly.
inline DoubleDouble TwoSum(double a, double b) {
  const double s = a + b;
  const double bPart = s - a;
  return {s, (a - (s - bPart)) + (b - bPart)};
}

// a x b exactly, by Dekker's splitting into halves of 26 bits (no fused multiply-add needed).
inline DoubleDouble TwoProduct(double a, double b) {
  constexpr double kSplitter = 134217729.0;  // 2^27 + 1
  const double p = a * b;
  const double ca = kSplitter * a;
  const double aHi = ca - (ca - a);
  const double aLo = a - aHi;
  const double cb = kSplitter * b;
  const double bHi = cb - (cb - b);
  const double bLo = b - bHi;
  return {p, ((aHi * bHi - p) + aHi * bLo + aLo * bHi) + aLo * bLo};
}

inline DoubleDouble Add(DoubleDouble a, DoubleDouble b) {
  const DoubleDouble s = TwoSum(a.hi, b.hi);
  const DoubleDouble t = TwoSum(a.lo, b.lo);
  DoubleDouble r = QuickTwoSum(s.hi, s.lo + t.hi);
  return QuickTwoSum(r.hi, r.lo + t.lo);
}

inline DoubleDouble Multiply(DoubleDouble a, DoubleDouble b) {
  const DoubleDouble p = TwoProduct(a.hi, b.hi);
  return QuickTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

inline DoubleDouble Divide(DoubleDouble a, double b) {
  const double q1 = a.hi / b;
  const DoubleDouble p = TwoProduct(q1, b);
  const double rest = ((a.hi - p.hi) - p.lo) + a.lo;
  return QuickTwoSum(q1, rest / b);
}

inline DoubleDouble Negate(DoubleDouble a) { return {-a.hi, -a.lo}; }

// sin r and cos r for |r| up to about pi/4, by their Taylor series to the term below 2^-110.
struct SinCos {
  DoubleDouble sin;
  DoubleDouble cos;
};

inline SinCos SeriesSinCos(DoubleDouble r) {
  const DoubleDouble square = Multiply(r, r);
  DoubleDouble sinTerm = r;
  DoubleDouble cosTerm = {1.0, 0.0};
  DoubleDouble sinSum = r;
  DoubleDouble cosSum = cosTerm;
  for (int n = 1; n <= 14; ++n) {
    // cos: r^2n / (2n)!; sin: r^(2n+1) / (2n+1)!, each from the one before.
    cosTerm = Negate(Divide(Multiply(cosTerm, square), (2.0 * n - 1.0) * (2.0 * n)));
    sinTerm = Negate(Divide(Multiply(sinTerm, square), (2.0 * n) * (2.0 * n + 1.0)));
    cosSum = Add(cosSum, cosTerm);
    sinSum = Add(sinSum, sinTerm);
  }
  return {sinSum, cosSum};
}

// x = k pi/2 + r: the quadrant k (mod 4) and r with |r| <= pi/4 and a little, to about 2^-150 of
// x absolutely (pi/2 in three parts; each product of k with a part is exact).
struct Reduced {
  int quadrant;
  DoubleDouble r;
};

inline Reduced Reduce(double x) {
  constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
  constexpr double kHalfPi1 = 0x1.921fb54442d18p+0;
  constexpr double kHalfPi2 = 0x1.1a62633145c07p-54;
  constexpr double kHalfPi3 = -0x1.f1976b7ed8fbcp-110;
  // The nearest whole number, in a way with no library call: exact below 2^51.
  const double scaled = x * kTwoOverPi;
  const double k = scaled >= 0.0 ? static_cast<double>(static_cast<std::int64_t>(scaled + 0.5))
                                 : -static_cast<double>(static_cast<std::int64_t>(0.5 - scaled));
  DoubleDouble r = {x, 0.0};
  r = Add(r, Negate(TwoProduct(k, kHalfPi1)));
  r = Add(r, Negate(TwoProduct(k, kHalfPi2)));
  r = Add(r, Negate(TwoProduct(k, kHalfPi3)));
  const auto whole = static_cast<std::int64_t>(k);
  return {static_cast<int>(((whole % 4) + 4) % 4), r};
}

inline double Sin(double x) {
  if (x == 0.0) return x;
  const Reduced reduced = Reduce(x);
  const SinCos sc = SeriesSinCos(reduced.r);
  switch (reduced.quadrant) {
    case 0:
      return sc.sin.hi;
    case 1:
      return sc.cos.hi;
    case 2:
      return -sc.sin.hi;
    default:
      return -sc.cos.hi;
  }
}

inline double Cos(double x) {
  const Reduced reduced = Reduce(x);
  const SinCos sc = SeriesSinCos(reduced.r);
  switch (reduced.quadrant) {
    case 0:
      return sc.cos.hi;
    case 1:
      return -sc.sin.hi;
    case 2:
      return -sc.cos.hi;
    default:
      return sc.sin.hi;
  }
}

}  // namespace foxtone::portable_trig
