#pragma once
// Element-wise math transforms: each applies one function of the C math
// library to the value, in double precision. No state, no warm-up.
#include <cmath>
#include <cstddef>

#include "indicators/kernels/rounding.hpp"

namespace tessaline::indicators::math {

struct ACOS {
  double next(double x) const { return std::acos(x); }
};
struct ASIN {
  double next(double x) const { return std::asin(x); }
};
struct ATAN {
  double next(double x) const { return std::atan(x); }
};
struct COSH {
  double next(double x) const { return std::cosh(x); }
};
struct SINH {
  double next(double x) const { return std::sinh(x); }
};
struct TAN {
  double next(double x) const { return std::tan(x); }
};
struct TANH {
  double next(double x) const { return std::tanh(x); }
};

// Rounding up / down to a whole number. The block form rounds a whole run in
// vector registers, NaN rows included (they give the canonical NaN).
struct CEIL {
  double next(double x) const { return std::ceil(x); }

  static constexpr bool kBlockTakesNaN = true;
  void next_block(const double* x, double* out, std::size_t n) const { kernels::ceil_rows(x, out, n); }
};
struct FLOOR {
  double next(double x) const { return std::floor(x); }

  static constexpr bool kBlockTakesNaN = true;
  void next_block(const double* x, double* out, std::size_t n) const { kernels::floor_rows(x, out, n); }
};

}  // namespace tessaline::indicators::math
