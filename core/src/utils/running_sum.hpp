#pragma once
// A window's running sum (terms added on entry, subtracted on exit) that knows
// when its rounding may have grown past a fixed share of it.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "utils/numeric.hpp"
#include "utils/simd.hpp"

namespace tessaline::utils {

inline double magnitude(double x) { return std::fabs(x); }
inline F64x2 magnitude(F64x2 x) {
  constexpr std::int64_t kNoSign = 0x7fffffffffffffff;
  return reinterpret_cast<F64x2>(reinterpret_cast<I64x2>(x) & I64x2{kNoSign, kNoSign});
}

// The sum and `drift`, the sum of the magnitudes the sum has held since it was
// last added up from the window (those of that adding-up included). Each
// addition or subtraction rounds by at most 2^-53 of its result, so the sum is
// within 2^-53 x drift of the window's.
//
// Without a bound, a term that dwarfs the others leaves its rounding in the sum
// when it leaves the window, and that leftover swamps every later window; a sum
// past the largest double stays infinite after its terms have gone. The owner
// therefore adds the window up again when `stale` says so: drift has reached
// `limit` (2^24 + period) times the sum, so the rounding may pass 2^-29 of the
// sum beyond what adding up the window leaves itself (up to period x 2^-53 of
// the sum for terms of one sign). On ordinary data drift grows by about twice
// the sum per step, so that takes some 8 million steps at a steady level.
//
// T is double, or F64x2 for two sums side by side (each lane the operations of
// one double; the test then gives a mask per lane).
template <class T = double>
struct BoundedRunningSum {
  T sum{};
  T drift{};

  static double limit(std::size_t period) { return 0x1p24 + to_f64(period); }

  // Before the window is added up again: the sum from -0.0, nothing held yet.
  void restart() {
    sum = -T{};
    drift = T{};
  }

  // The sum after one addition or subtraction.
  void update(T s) {
    sum = s;
    drift = drift + magnitude(s);
  }

  // True when drift reaches `limit` times `scale`, the magnitude the rounding is
  // measured against: the sum's own, or a larger one where the owner uses the sum
  // on a larger scale. A sum that is not finite (drift is then not finite either)
  // and drift past the largest double are stale too. A sum that has held nothing
  // but zeros since it was added up (drift 0) is exact, so never stale: an
  // all-zero window is not added up again and again.
  auto stale(double limit, T scale) const { return !(drift < scale * limit) && drift != 0.0; }
  auto stale(double limit) const { return stale(limit, magnitude(sum)); }
};

}  // namespace tessaline::utils
