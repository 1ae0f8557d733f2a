#pragma once
// Element-wise math transforms: each applies one function of the C math
// library to the value, in double precision. No state, no warm-up.
#include <cmath>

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

}  // namespace tessaline::indicators::math
