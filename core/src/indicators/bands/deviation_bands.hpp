#pragma once
// Band indicators built from the basic averages, the windowed statistics, the
// exponential average true range and the Donchian channel:
//
//   ExpDevBands         a simple or exponential average with bands at a multiple
//                       of the exponentially smoothed absolute deviation from it
//   SVEVolatilityBands  bands around a weighted average of the close, at the
//                       mean true range relative to the close, and a midline
//                       that weights the typical price
//   TTMSqueeze          a momentum histogram (the regression value of the close
//                       against the channel-and-mean midpoint) and a flag set
//                       while the Bollinger band lies inside the Keltner channel
//
// All three report from the first bar on; no parameter is validated.
#include <cmath>
#include <cstdint>
#include <optional>
#include <variant>

#include "indicators/averages/smoothing.hpp"
#include "indicators/bands/price_channels.hpp"
#include "indicators/blocks/statistics.hpp"
#include "indicators/blocks/volatility.hpp"
#include "traits.hpp"
#include "utils/const_divide.hpp"
#include "utils/error.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"
#include "utils/running_sum.hpp"

namespace tessaline::indicators {

namespace exp_dev_bands {

class ExpDevBands {
 public:
  // The middle line is an SMA of `period` with use_sma, else an EMA with factor
  // alpha = 2 / (period + 1); the deviation is always smoothed with alpha.
  ExpDevBands(std::uint64_t period, double multiplier, bool use_sma)
      : alpha_(2.0 / (to_f64(period) + 1.0)),
        middle_(use_sma ? Middle(smoothing::SMA(period)) : Middle(smoothing::EMA(period))),
        multiplier_(multiplier) {}

  // x -> (middle + w, middle, middle - w), w = multiplier x the deviation
  // smoothed as d on the first bar, then d x alpha + (1 - alpha) x previous,
  // with d = |middle - x|.
  BandsOutput next(double x) {
    const double m = std::visit([x](auto& avg) { return avg.next(x); }, middle_);
    const double d = std::fabs(m - x);
    deviation_ = deviation_ ? d * alpha_ + (1.0 - alpha_) * *deviation_ : d;
    const double w = *deviation_ * multiplier_;
    return {m + w, m, m - w};
  }

 private:
  using Middle = std::variant<smoothing::SMA, smoothing::EMA>;

  std::optional<double> deviation_;
  double alpha_;
  Middle middle_;
  double multiplier_;
};

}  // namespace exp_dev_bands

namespace sve_volatility_bands {

// The constructor's arguments by name: the sizes and the floats are easily swapped.
struct Params {
  std::uint64_t bands_period;   // the close average; the true-range mean covers 2 x bands_period - 1 bars
  double bands_deviation;       // multiplier of the mean true range
  double low_band_adjust;       // extra factor on the lower band's distance
  std::uint64_t mid_line_length;  // the typical-price average (the midline)
};

class SVEVolatilityBands {
 public:
  explicit SVEVolatilityBands(const Params& p)
      : close_wma_(p.bands_period),
        window_(range_window(p.bands_period)),
        ranges_(window_),
        window_div_(to_f64(window_)),
        typical_wma_(p.mid_line_length),
        bands_deviation_(p.bands_deviation),
        low_band_adjust_(p.low_band_adjust) {
    utils::RingBuffer<double>::check_capacity(window_);
  }

  // (high, low, close) -> (upper, middle, lower):
  //   tr    high - low on the first bar, then max(high, pc) - min(low, pc) with
  //         pc the previous close (a NaN operand of max or min ignored)
  //   avg   the mean of the last 2 x bands_period - 1 true ranges (of every one
  //         so far with bands_period 0), from a running sum that takes tr first
  //         and then loses the value leaving the window (utils::RunningSum: it
  //         forgets a range once it has left)
  //   w     the close's WMA; middle the WMA of (high + low + close) / 3
  //   s     avg x bands_deviation
  //   upper (s / close) x w + w; lower w - ((s x low_band_adjust) / close) x w,
  //         unguarded: a close of 0 gives non-finite bands on that bar only.
  BandsOutput next(HLC bar) {
    const double tr = prev_close_ ? fmax_nan(bar.high, *prev_close_) - fmin_nan(bar.low, *prev_close_)
                                  : bar.high - bar.low;
    prev_close_ = bar.close;
    sum_.add(tr);
    double avg;
    if (window_ == 0) {
      ++held_;
      avg = sum_.value() / to_f64(held_);
    } else if (ranges_.full()) {
      sum_.remove(ranges_.exchange(tr));
      sum_.settle(ranges_, ranges_.size());
      avg = window_div_.divide(sum_.value());
    } else {
      ranges_.fill(tr);
      sum_.settle(ranges_, ranges_.size());
      avg = sum_.value() / to_f64(ranges_.size());
    }
    const double w = close_wma_.next(bar.close);
    const double mid = typical_wma_.next((bar.high + bar.low + bar.close) / 3.0);
    const double s = avg * bands_deviation_;
    const double upper = (s / bar.close) * w + w;
    const double lower = w - ((s * low_band_adjust_) / bar.close) * w;
    return {upper, mid, lower};
  }

 private:
  // 2 x bands_period - 1 true ranges; 0 stands for "all of them" (bands_period 0).
  static std::uint64_t range_window(std::uint64_t bands_period) {
    if (bands_period == 0) return 0;
    return checked_add(bands_period, bands_period - 1);
  }

  std::optional<double> prev_close_;
  smoothing::WMA close_wma_;
  std::uint64_t window_;
  utils::DelayLine<double> ranges_;  // the window's true ranges (storage grows with the bars seen)
  utils::RunningSum sum_;  // of the true ranges held (of all so far with window 0)
  utils::ConstDivisor window_div_;  // x / window, once the window is full
  std::uint64_t held_ = 0;          // true ranges so far, with window 0
  smoothing::WMA typical_wma_;
  double bands_deviation_;
  double low_band_adjust_;
};

}  // namespace sve_volatility_bands

namespace ttm_squeeze {

struct SqueezeOutput {
  double histogram;
  bool is_squeezed;
};

class TTMSqueeze {
 public:
  // Every window is `period` bars long; the true range is smoothed with factor
  // 2 / (period + 1).
  TTMSqueeze(std::uint64_t period, double mult_bb, double mult_kc)
      : atr_(period), mean_(period), deviation_(period), channel_(period), momentum_(period),
        mult_bb_(mult_bb), mult_kc_(mult_kc) {}

  // (high, low, close) -> (histogram, is_squeezed):
  //   histogram    the regression value at the newest bar of
  //                close + (channel middle + mean) x (-0.5)
  //   is_squeezed  the Bollinger band mean -/+ mult_bb x sd lies strictly inside
  //                the Keltner channel mean -/+ mult_kc x atr (false on NaN)
  SqueezeOutput next(HLC bar) {
    const double mean = mean_.next(bar.close);
    const double sd = deviation_.next(bar.close);
    const double atr = atr_.next(bar);
    const double dm = channel_.next({bar.high, bar.low}).middle;
    const double delta = bar.close + (dm + mean) * (-0.5);
    const double histogram = momentum_.next(delta);
    const bool squeezed = (mean - mult_kc_ * atr < mean - mult_bb_ * sd) && (mean + mult_bb_ * sd < mean + mult_kc_ * atr);
    return {histogram, squeezed};
  }

 private:
  volatility::ATR atr_;
  smoothing::SMA mean_;                      // of the close
  statistics::StandardDeviation deviation_;  // of the close, population
  donchian::DonchianChannels channel_;
  statistics::LinearRegression momentum_;
  double mult_bb_;
  double mult_kc_;
};

}  // namespace ttm_squeeze

}  // namespace tessaline::indicators
