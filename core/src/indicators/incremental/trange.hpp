#pragma once
// TA-Lib-style true range and normalised average true range.
#include <cmath>
#include <cstddef>
#include <optional>

#include "indicators/incremental/ta_atr.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::incremental::trange {

// True range against the previous close; NaN on the first bar.
class TaTRANGE {
 public:
  TaTRANGE() = default;

  double next(HLC bar) {
    if (bars_ == 0) {
      prev_close_ = bar.close;
      bars_ = 1;
      return kNaN;
    }
    ++bars_;
    const double tr = ta_atr::true_range(bar.high, bar.low, *prev_close_);
    prev_close_ = bar.close;
    return tr;
  }

 private:
  std::optional<double> prev_close_;
  std::size_t bars_ = 0;
};

// Average true range as a percentage of the current close; 0 for a close of 0.
class TaNATR {
 public:
  explicit TaNATR(std::size_t timeperiod) : atr_(timeperiod) {}

  double next(HLC bar) {
    const double atr = atr_.next(bar);
    if (std::isnan(atr)) return kNaN;
    if (bar.close == 0.0) return 0.0;
    return atr / bar.close * 100.0;
  }

 private:
  ta_atr::TaATR atr_;
};

}  // namespace tessaline::indicators::incremental::trange
