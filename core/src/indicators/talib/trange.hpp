#pragma once
// TA-Lib-style true range and normalised average true range.
#include <cmath>
#include <cstddef>
#include <optional>

#include "indicators/kernels/true_range.hpp"
#include "indicators/talib/ta_atr.hpp"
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

  // Steps over the bars (high[i], low[i], close[i]) for i < n into out: after
  // the first bar the previous close is read from the input, many rows at a time.
  void next_block(const double* high, const double* low, const double* close, double* out, std::size_t n) {
    out[0] = next(HLC{high[0], low[0], close[0]});
    kernels::true_range_rows(high, low, close, out, 1, n);
    if (n > 1) {
      bars_ += n - 1;
      prev_close_ = close[n - 1];
    }
  }

 private:
  std::optional<double> prev_close_;
  std::size_t bars_ = 0;
};

// Average true range as a percentage of the current close; 0 for a close of 0.
class TaNATR {
 public:
  explicit TaNATR(std::size_t timeperiod) : atr_(timeperiod) {}

  double next(HLC bar) { return from_atr(atr_.next(bar), bar.close); }

  // Steps over the bars (high[i], low[i], close[i]) for i < n into out.
  void next_block(const double* high, const double* low, const double* close, double* out, std::size_t n) {
    atr_.next_block_with(high, low, close, n,
                         [out, close](std::size_t i, double atr) { out[i] = from_atr(atr, close[i]); });
  }

 private:
  static double from_atr(double atr, double close) {
    if (std::isnan(atr)) return kNaN;
    if (close == 0.0) return 0.0;
    return atr / close * 100.0;
  }

  ta_atr::TaATR atr_;
};

}  // namespace tessaline::indicators::incremental::trange
