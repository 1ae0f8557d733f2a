#pragma once
// The terms of a window that its running sum (RunningSum) is not given: +inf,
// -inf and NaN are counted here and the sum takes 0.0 in their place. The
// window's sum is then +inf, -inf or NaN (both infinities, or a NaN) while it
// holds such a term and the running sum's once the last has left. A running
// sum given two infinities would be NaN from the first one's leaving until the
// second's, where the window's sum is infinite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "utils/numeric.hpp"

namespace tessaline::utils {

class NonFiniteTerms {
 public:
  // x enters; returns the term the running sum takes for it.
  double enter(double x) {
    if (!std::isfinite(x)) [[unlikely]] {
      count(x, 1);
      return 0.0;
    }
    return x;
  }
  // x leaves; returns the term the running sum gives back for it.
  double leave(double x) {
    if (!std::isfinite(x)) [[unlikely]] {
      count(x, -1);
      return 0.0;
    }
    return x;
  }

  // Whether the window holds none of them.
  bool none() const { return held_ == 0; }

  // The window's sum, from the running sum of its finite terms.
  double sum(double finite) const {
    if (held_ == 0) [[likely]] return finite;
    if (nan_ > 0 || (pos_ > 0 && neg_ > 0)) return kNaN;
    return pos_ > 0 ? kInf : -kInf;
  }

  // The window w[0, n) as its running sum was given it, for settling it.
  template <class W>
  struct Finite {
    const W& w;
    double operator[](std::size_t i) const {
      const double x = w[i];
      return std::isfinite(x) ? x : 0.0;
    }
  };

 private:
  static constexpr double kInf = std::numeric_limits<double>::infinity();

  void count(double x, std::int64_t sign) {
    held_ += sign;
    (std::isnan(x) ? nan_ : x > 0.0 ? pos_ : neg_) += sign;
  }

  std::int64_t held_ = 0;  // all three
  std::int64_t pos_ = 0, neg_ = 0, nan_ = 0;
};

}  // namespace tessaline::utils
