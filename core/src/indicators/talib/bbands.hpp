#pragma once
// Bollinger bands: a middle band averaging the last `timeperiod` prices and
// bands `nbdevup` and `nbdevdn` population standard deviations above and below
// it; next returns (upper, middle, lower), NaN during warm-up.
//
// Code 0 (simple average) runs on its own running sums; every other code gives
// what the TA-Lib-compatible Bollinger routine gives on the whole history up to
// the bar. That routine is causal, so its stream form produces the same last
// element bar by bar from state bounded by the period: no history is kept and a
// bar costs the same however many bars came before. Codes above 8 and periods
// below 2 are outside the routine's range and give NaN bands.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "block.hpp"
#include "indicators/kernels/statistics.hpp"
#include "indicators/talib/routines/bbands.hpp"
#include "indicators/talib/talib_sma.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::incremental::bbands {

class BBANDS {
 public:
  BBANDS(std::uint64_t timeperiod, double nbdevup, double nbdevdn, MaType matype)
      : window_(timeperiod == 0 ? 1 : timeperiod),
        n_(timeperiod),
        nbdevup_(nbdevup),
        nbdevdn_(nbdevdn),
        matype_(matype),
        routine_(timeperiod, static_cast<int>(matype), nbdevup, nbdevdn) {}

  BandsOutput next(double x) {
    if (matype_ != MaType::SMA) return routine_.next(x);
    if (n_ == 0 || !window_.push(x)) return {kNaN, kNaN, kNaN};
    return bands(window_.mean(), window_.deviation());
  }

  // next_block takes NaN rows itself: NaN bands, no step.
  static constexpr bool kBlockTakesNaN = true;

  // Exactly `for i < n: (out[0][i], out[1][i], out[2][i]) = x[i] is NaN ? NaN
  // : next(x[i])`. With code 0, once the window is full the rows of a stretch
  // without NaN go to the window's block form, kPiece at a time (the value
  // leaving read from the input, or from a copy of the window for the
  // stretch's first `timeperiod` rows; the sums stepped in registers, the bands
  // from the kernel). Other codes go to the routine's block form run by run.
  void next_block(const double* x, double* const* out, std::size_t n) {
    if (matype_ != MaType::SMA) {
      return block::for_each_nan_free_run(
          n,
          [&](std::size_t a, std::size_t b) {
            double* const at[3] = {out[0] + a, out[1] + a, out[2] + a};
            routine_.next_block(x + a, at, b - a);
          },
          [&](std::size_t j) { out[0][j] = out[1][j] = out[2][j] = kNaN; }, x);
    }
    std::size_t i = 0;
    std::size_t s = 0;  // the first row of the stretch without NaN that holds row i
    while (i < n) {
      if (std::isnan(x[i])) {
        out[0][i] = out[1][i] = out[2][i] = kNaN;
        s = ++i;
        continue;
      }
      const std::size_t end = i + kernels::nan_free_length(x + i, std::min(n - i, kPiece));
      for (; i < end && (n_ == 0 || !window_.full()); ++i) {
        const BandsOutput r = next(x[i]);
        out[0][i] = r.upper, out[1][i] = r.middle, out[2][i] = r.lower;
      }
      if (i == end) continue;
      double* const at[3] = {out[0] + s, out[1] + s, out[2] + s};
      window_.push_block(x + s, i - s, end - s, nbdevup_, nbdevdn_, at);
      i = end;
    }
  }

 private:
  // Rows looked at for NaN ahead of the block form: the block kernels ask for
  // the rows one piece ahead (utils/prefetch.hpp), so the scan finds them cached.
  static constexpr std::size_t kPiece = block::kRunPiece;

  // The bands around the window mean, code 0.
  BandsOutput bands(double mean, double deviation) const {
    return {nbdevup_ * deviation + mean, mean, mean - deviation * nbdevdn_};
  }

  ta_routines::BollingerWindow window_;  // code 0
  std::uint64_t n_;
  double nbdevup_;
  double nbdevdn_;
  MaType matype_;
  ta_routines::BbandsStream routine_;  // used for every code but 0
};

}  // namespace tessaline::indicators::incremental::bbands
