#pragma once
// Wilder's smoothing steps with a short row-to-row chain, bit for bit:
//
//   WilderAverage:  x' = ((n - 1) * x + v) / n      (each operation rounded)
//   WilderSum:      s' = (s - s / n) + v
//
// for a whole n. The quotient by n is ConstDivisor's multiply pair,
// RN(a * hi + c) with c close to a * lo, but c is formed from values that are
// ready before the dividend a, so only one fused multiply-add follows a on the
// chain:
//   average: a = RN(RN((n - 1) * x) + v), c = RN(x * RN((n - 1) * lo) + RN(v * lo))
//   sum:     c for the next row's dividend RN(RN(s - s / n) + v) is
//            RN(s * RN((1 - hi) * lo) + RN(v * lo))
// Why the bits agree: with x, s and v not negative nothing cancels, so every
// rounding above moves c by at most 2^-53 |a lo| and c is within 2^-50 |a lo|
// of a * lo; as |lo| <= 2^-52 / n, a * hi + c is within 2^-101 |a / n| of a / n.
// ConstDivisor's argument needs 2^-94 |a / n| (a / n is at least 2^-54 |a / n| / n
// from a rounding midpoint, n <= 2^40), so RN(a * hi + c) = RN(a / n). Outside
// 2^-900 <= a <= DBL_MAX (and without the instruction, or for an n it does not
// cover) the divide runs, as in ConstDivisor. Underflow in c costs at most
// 2^-1074, far below that margin for a >= 2^-900.
//
// Callers guarantee x, s >= 0 and v >= 0 (-0 allowed) whenever the result can
// be finite; a NaN or an infinity anywhere makes the dividend leave the range
// and take the divide.
//
// Either step tests once per call whether the multiply path is in use; a block
// loop can instead test fast() once and call step_as<true> or step_as<false>.
#include <cmath>
#include <limits>

#include "utils/const_divide.hpp"
#include "utils/numeric.hpp"

namespace tessaline::utils {

namespace detail {

// The constants both steps share.
struct WilderConstants {
  explicit WilderConstants(double n) : n(n) {
    const ConstDivisor d(n);
    if (d.fast()) {
      fast = true;
      hi = 1.0 / n;
      lo = fused_multiply_add(-hi, n, 1.0) / n;
      min = 0x1p-900;
    }
  }
  // a / n for a dividend a built as described above, c its low term; with
  // Fast false (no multiply path) c is not read.
  template <bool Fast>
  double quotient(double a, double c) const {
    if constexpr (Fast) {
      if (a >= min && a <= std::numeric_limits<double>::max()) [[likely]] return fma_instruction(a, hi, c);
    }
    return a / n;
  }
  double n;
  bool fast = false;  // the multiply path is in use (implies the instruction)
  double hi = 0.0;
  double lo = 0.0;
  // Smallest dividend of the multiply path; +inf sends every dividend to the divide.
  double min = std::numeric_limits<double>::infinity();
};

}  // namespace detail

// x' = ((n - 1) * x + v) / n, for x >= 0 and v >= 0.
class WilderAverage {
 public:
  explicit WilderAverage(double n) : k_(n), decay_(n - 1.0), decay_lo_(decay_ * k_.lo) {}

  double step(double x, double v) const { return fast() ? step_as<true>(x, v) : step_as<false>(x, v); }

  // step with the multiply path decided by the caller: Fast must equal fast().
  // A block loop tests fast() once and runs a copy of itself for each answer.
  template <bool Fast>
  double step_as(double x, double v) const {
    const double a = decay_ * x + v;
    if constexpr (Fast) return k_.quotient<true>(a, fma_instruction(x, decay_lo_, v * k_.lo));
    else return k_.quotient<false>(a, 0.0);
  }

  bool fast() const { return k_.fast; }

 private:
  detail::WilderConstants k_;
  double decay_;
  double decay_lo_;
};

// s' = (s - s / n) + v, for s >= 0 and v >= 0. The step carries c, the low
// term of s / n: start it with low(s) and feed each step's c to the next.
class WilderSum {
 public:
  explicit WilderSum(double n) : k_(n), keep_lo_((1.0 - k_.hi) * k_.lo) {}

  // The low term of a sum that was not made by step.
  double low(double s) const { return s * k_.lo; }

  // The next sum; c becomes the next sum's low term.
  double step(double s, double v, double& c) const {
    return fast() ? step_as<true>(s, v, c) : step_as<false>(s, v, c);
  }

  // step with the multiply path decided by the caller: Fast must equal fast().
  template <bool Fast>
  double step_as(double s, double v, double& c) const {
    const double q = k_.quotient<Fast>(s, c);
    if constexpr (Fast) c = fma_instruction(s, keep_lo_, v * k_.lo);
    return (s - q) + v;
  }

  bool fast() const { return k_.fast; }

 private:
  detail::WilderConstants k_;
  double keep_lo_;
};

}  // namespace tessaline::utils
