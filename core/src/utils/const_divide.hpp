#pragma once
// Division by a fixed whole number n, correctly rounded (the same bits as a / n),
// without the divide instruction where the processor has the fused multiply-add.
//
// A divide takes about 14 cycles and one divider serves the whole core, so a
// recurrence that divides on every row (Wilder smoothing) waits for it row after
// row. With 1/n split into hi = RN(1/n) and lo = RN(1/n - hi), the quotient is
// RN(a * hi + RN(a * lo)): a multiply and a fused multiply-add.
//
// Why the bits agree: a * hi + RN(a * lo) is within 2^-104 |a/n| of a/n. For a
// whole n below 2^49 with an odd factor, a/n is never a rounding midpoint (that
// would need n times a 54-bit odd significand to fit in 53 bits) and is at least
// 2^-54 |a/n| / n away from one, since a - n * midpoint is a nonzero multiple of
// the midpoint grid. Both numbers therefore round to the same double. For n a
// power of two, lo is 0 and a * hi is a/n exactly. The argument needs a, a/n and
// a * lo clear of the subnormal range and finite, and it breaks the sign of a
// zero quotient: outside 2^-900 <= |a| <= DBL_MAX the divide runs instead.
#include <cmath>
#include <limits>

#include "utils/numeric.hpp"

namespace tessaline::utils {

// a * b + c by the instruction itself, for callers that have checked
// detail::cpu_has_fma. Unlike fused_multiply_add it has no library call on a
// fallback path: a call anywhere in a row loop makes the compiler keep the
// loop's values in memory around it.
inline double fma_instruction(double a, double b, double c) {
#if defined(__x86_64__) && !defined(__FMA__) && (defined(__GNUC__) || defined(__clang__))
  __asm__("vfmadd231sd %[b], %[a], %[c]" : [c] "+x"(c) : [a] "x"(a), [b] "x"(b));  // c += a * b
  return c;
#else
  return fused_multiply_add(a, b, c);
#endif
}

class ConstDivisor {
 public:
  explicit ConstDivisor(double n) : n_(n) {
    fast_ = detail::cpu_has_fma && n >= 1.0 && n <= kMaxFast && n == std::floor(n);
    if (fast_) {
      hi_ = 1.0 / n;
      // 1 - n * hi is exact, so this is RN(1/n - hi).
      lo_ = fused_multiply_add(-hi_, n, 1.0) / n;
    }
  }

  // a / n, bit for bit.
  double divide(double a) const {
    const double m = std::fabs(a);
    if (fast_ && m >= kMinFast && m <= std::numeric_limits<double>::max()) [[likely]] {
      return fma_instruction(a, hi_, a * lo_);  // `fast_` implies the instruction
    }
    return a / n_;
  }

  double divisor() const { return n_; }
  // Whether the multiply path is in use (else every call divides).
  bool fast() const { return fast_; }
  // The two parts of 1/n and the magnitude range of the multiply path, for
  // callers running it on several values at once; meaningful when `fast()`.
  double hi() const { return hi_; }
  double lo() const { return lo_; }
  static constexpr double min_fast() { return kMinFast; }

 private:
  static constexpr double kMaxFast = 0x1p40;
  static constexpr double kMinFast = 0x1p-900;

  double n_;
  double hi_ = 0.0;
  double lo_ = 0.0;
  bool fast_ = false;
};

}  // namespace tessaline::utils
