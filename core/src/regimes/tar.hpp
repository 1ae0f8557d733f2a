#pragma once
// TAR: threshold regimes. Each value is placed among ascending thresholds
// t_0 <= ... <= t_(n-1) on its own (no state between calls):
//   no thresholds                      LowVol
//   k = the number of thresholds <= x
//   x equal to a threshold             Other(k)  (also the highest: Other(n))
//   else k = 0                         LowVol
//        k = n                         HighVol
//        otherwise                     Other(k)  (k modulo 256, as Regime keeps it)
// NaN cannot be ordered: two or more thresholds holding a NaN fail at
// construction; a single NaN threshold, or a NaN value, fails at the comparison
// (with no thresholds nothing is compared).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "regimes/regime.hpp"
#include "utils/error.hpp"

namespace tessaline::regimes::tar {

class TAR {
 public:
  // Sorts the thresholds ascending (stable: equal thresholds keep their order).
  static TAR multi(std::vector<double> thresholds) {
    const bool any_nan = std::any_of(thresholds.begin(), thresholds.end(), [](double t) { return std::isnan(t); });
    if (any_nan && thresholds.size() >= 2) throw CoreError("TAR: a NaN threshold cannot be ordered");
    std::stable_sort(thresholds.begin(), thresholds.end());
    return TAR(std::move(thresholds), any_nan);
  }

  Regime next(double x) const {
    const std::size_t n = thresholds_.size();
    if (n == 0) return Regime::low_vol();
    if (nan_threshold_ || std::isnan(x)) throw CoreError("TAR: a NaN cannot be compared with the thresholds");
    // Binary search: moves right while the probed threshold is <= x.
    const std::size_t k =
        static_cast<std::size_t>(std::upper_bound(thresholds_.begin(), thresholds_.end(), x) - thresholds_.begin());
    if (k > 0 && thresholds_[k - 1] == x) return Regime::other(k);
    if (k == 0) return Regime::low_vol();
    if (k == n) return Regime::high_vol();
    return Regime::other(k);
  }

  const std::vector<double>& thresholds() const { return thresholds_; }

 private:
  TAR(std::vector<double> thresholds, bool nan_threshold)
      : thresholds_(std::move(thresholds)), nan_threshold_(nan_threshold) {}

  std::vector<double> thresholds_;  // ascending
  bool nan_threshold_;              // the one threshold is NaN
};

}  // namespace tessaline::regimes::tar
