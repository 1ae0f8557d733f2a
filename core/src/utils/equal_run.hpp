#pragma once
// The number of trailing values that equal the newest one, for an exact test
// of a flat window: the last `len` values pushed are all equal exactly when
// the run covers `len`. A NaN never equals anything, so it starts a run of one
// that the next value ends.
#include <cmath>
#include <cstddef>
#include <limits>

namespace tessaline::utils {

struct EqualRun {
  double last = std::numeric_limits<double>::quiet_NaN();
  std::size_t run = 0;

  void push(double x) {
    run = x == last ? run + 1 : 1;
    last = x;
  }

  // True when the last `len` values pushed are one finite value (len >= 1).
  bool flat(std::size_t len) const { return run >= len && std::isfinite(last); }
};

}  // namespace tessaline::utils
