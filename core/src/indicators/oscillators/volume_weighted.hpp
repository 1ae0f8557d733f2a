#pragma once
// Indicators that weigh price moves by volume:
//
//   Vfi           the volume flow indicator: volume counted as inflow or
//                 outflow when the typical price moves past a volatility
//                 cut-off, capped at a multiple of the average volume; the flow
//                 sum over the period, relative to the average volume, smoothed
//                 exponentially
//   VPNIndicator  the volume positive-negative indicator: volume counted as
//                 positive or negative when the typical price moves past a tenth
//                 of the exponential true range; the difference of their means in
//                 percent of the mean volume, through an ultimate smoother
//   AnchoredVWAP  the volume-weighted average price since the last anchor bar
//
// All three report from the first bar on; no parameter is validated.
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

#include "indicators/averages/smoothing.hpp"
#include "indicators/blocks/statistics.hpp"
#include "indicators/blocks/two_pole.hpp"
#include "indicators/blocks/volatility.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"
#include "utils/running_sum.hpp"

namespace tessaline::indicators {

namespace vfi {

class Vfi {
 public:
  Vfi(std::uint64_t period, double coef, double vcoef, std::uint64_t smoothing_period)
      : smoothed_(smoothing_period), log_deviation_(kLogWindow), volumes_(period), flows_(period), coef_(coef),
        vcoef_(vcoef) {
    utils::RingBuffer<double>::check_capacity(period);
  }

  // (high, low, close, volume) -> the smoothed flow ratio:
  //   tp    (high + low + close) / 3
  //   r     ln(tp) - ln(previous tp), or 0.0 without a previous tp or when
  //         either tp is not positive
  //   c     close x (sd x coef), sd the population deviation of the last 30 r
  //   vave  the mean volume of the window before this bar, or, when that is
  //         exactly 0.0 (first bar, a run of zero volumes), after it; the
  //         volume enters the window once either way
  //   flow  min(volume, vcoef x vave) (a NaN operand ignored), signed by a
  //         typical-price move above c (+) or below -c (-), else 0.0
  //   raw   (sum of the last `period` flows) / vave, or 0.0 when vave is 0.0
  // and returns the EMA of raw (raw itself on the first bar).
  double next(HLCV bar) {
    const double tp = (bar.high + bar.low + bar.close) / 3.0;
    // ln(tp) is kept for the next bar's r: one logarithm a bar.
    const double log_tp = tp > 0.0 ? std::log(tp) : 0.0;
    const double r = (tp > 0.0 && prev_typical_ && *prev_typical_ > 0.0) ? log_tp - prev_log_ : 0.0;
    const double sd = log_deviation_.next(r);
    const double cutoff = bar.close * (sd * coef_);

    const double before = volume_average_;
    volume_average_ = mean_volume(bar.volume);
    const double vave = before != 0.0 ? before : volume_average_;

    const double capped = fmin_nan(bar.volume, vcoef_ * vave);
    const double move = prev_typical_ ? tp - *prev_typical_ : 0.0;
    // capped, -capped or 0.0 by bit masks: which side of the cut-off a move
    // falls is a coin toss, so a branch would be mispredicted half the time.
    const std::uint64_t up = -std::uint64_t{move > cutoff};
    const std::uint64_t down = -std::uint64_t{move < -cutoff} & ~up;
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(capped);
    const double flow = std::bit_cast<double>((bits & up) | ((bits ^ kSignBit) & down));
    flow_sum_.add(flow);
    if (!flows_.full()) {
      flows_.fill(flow);
    } else {
      flow_sum_.remove(flows_.exchange(flow));  // period 0: the flow itself
    }
    flow_sum_.settle(flows_, flows_.size());
    const double raw = vave != 0.0 ? flow_sum_.value() / vave : 0.0;
    prev_typical_ = tp;
    prev_log_ = log_tp;
    return smoothed_.next(raw);
  }

 private:
  static constexpr std::uint64_t kLogWindow = 30;
  static constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

  // The mean of the last `period` volumes (of those seen while fewer), the
  // volume entered: what smoothing::SMA gives, stepped here beside the flows.
  double mean_volume(double volume) {
    volume_sum_.add(volume);
    if (!volumes_.full()) {
      volumes_.fill(volume);
    } else {
      volume_sum_.remove(volumes_.exchange(volume));
    }
    volume_sum_.settle(volumes_, volumes_.size());
    return volume_sum_.value() / to_f64(volumes_.size());
  }

  std::optional<double> prev_typical_;
  double prev_log_ = 0.0;  // ln(previous tp) where that is positive
  smoothing::EMA smoothed_;
  statistics::StandardDeviation log_deviation_;
  // The last `period` volumes and flows, each with its running sum, which
  // forgets a value once it has left. The sums are 16-byte aligned, as the
  // compiler moves their fields in pairs: a pair across a cache line would
  // split a store on every row.
  utils::DelayLine<double> volumes_;
  utils::DelayLine<double> flows_;
  alignas(16) utils::RunningSum volume_sum_;
  alignas(16) utils::RunningSum flow_sum_;
  double coef_;
  double vcoef_;
  double volume_average_ = 0.0;           // the volume window's mean after the previous bar
};

}  // namespace vfi

namespace vpn {

class VPNIndicator {
 public:
  VPNIndicator(std::uint64_t period, std::uint64_t smooth_period)
      : atr_(period), volumes_(period), period_(to_f64(period)),
        smoother_(two_pole::TwoPoleCoefficients::of(smooth_period)) {
    utils::RingBuffer<double>::check_capacity(period);
  }

  // (high, low, close, volume) -> the smoothed ratio:
  //   the volume counts as positive when the typical price rose by more than
  //   0.1 x atr since the previous bar, as negative when it fell by more (the
  //   first bar counts neither); each of positive, negative and all volume is
  //   averaged over the last `period` bars; raw = (mean positive - mean
  //   negative) / mean volume x 100, a mean volume <= 0 replaced by 1.0; the
  //   result is raw through the ultimate smoother (raw itself for three bars).
  double next(HLCV bar) {
    const double atr = atr_.next(HLC{bar.high, bar.low, bar.close});
    const double tp = (bar.high + bar.low + bar.close) / 3.0;
    double vp = 0.0;
    double vn = 0.0;
    if (prev_typical_) {
      const double d = tp - *prev_typical_;
      const double t = 0.1 * atr;
      // The volume or 0.0 by bit masks: which way the price moves is a coin
      // toss, so a branch would be mispredicted half the time.
      const std::uint64_t rise = -std::uint64_t{d > t};
      const std::uint64_t fall = -std::uint64_t{d < -t} & ~rise;
      const std::uint64_t bits = std::bit_cast<std::uint64_t>(bar.volume);
      vp = std::bit_cast<double>(bits & rise);
      vn = std::bit_cast<double>(bits & fall);
    }
    prev_typical_ = tp;
    // The three means as smoothing::SMA gives them, over one line of bars.
    positive_sum_.add(vp);
    negative_sum_.add(vn);
    volume_sum_.add(bar.volume);
    double mp, mn, mv;
    if (!volumes_.full()) [[unlikely]] {
      volumes_.fill({vp, vn, bar.volume});
      settle();
      const double held = to_f64(volumes_.size());
      mp = positive_sum_.value() / held;
      mn = negative_sum_.value() / held;
      mv = volume_sum_.value() / held;
    } else {
      // The bar `period` bars back leaves (this bar itself for period 0). It
      // is read in place before the line takes this bar: a copy returned by
      // exchange goes through the stack.
      const Volumes now{vp, vn, bar.volume};
      const Volumes old = volumes_.delay() == 0 ? now : volumes_[0];
      volumes_.exchange(now);
      positive_sum_.remove(old.positive);
      negative_sum_.remove(old.negative);
      volume_sum_.remove(old.all);
      settle();
      // Plain divides, the same bits as smoothing::SMA's multiply-add
      // division (utils::ConstDivisor): here its range tests cost more
      // than the divider's time.
      mp = positive_sum_.value() / period_;
      mn = negative_sum_.value() / period_;
      mv = volume_sum_.value() / period_;
    }
    if (mv <= 0.0) mv = 1.0;
    const double raw = (mp - mn) / mv * 100.0;
    return smoother_.next(raw);
  }

 private:
  struct Volumes {
    double positive, negative, all;
  };
  // One kind of the line's volumes, oldest first.
  template <double Volumes::*F>
  struct Kind {
    const utils::DelayLine<Volumes>& bars;
    double operator[](std::size_t i) const { return bars[i].*F; }
  };

  [[gnu::always_inline]] void settle() {
    const std::size_t n = volumes_.size();
    positive_sum_.settle(Kind<&Volumes::positive>{volumes_}, n);
    negative_sum_.settle(Kind<&Volumes::negative>{volumes_}, n);
    volume_sum_.settle(Kind<&Volumes::all>{volumes_}, n);
  }

  volatility::ATR atr_;
  std::optional<double> prev_typical_;
  // The last `period` bars' volumes, each kind with its running sum, which
  // forgets a volume once it has left; a mean is the sum over the volumes
  // held. The sums are 16-byte aligned, as the compiler moves their fields in
  // pairs: a pair across a cache line would split a store on every row.
  utils::DelayLine<Volumes> volumes_;
  alignas(16) utils::RunningSum positive_sum_;
  alignas(16) utils::RunningSum negative_sum_;
  alignas(16) utils::RunningSum volume_sum_;
  double period_;
  two_pole::UltimateSmoother smoother_;
};

}  // namespace vpn

namespace vwap {

class AnchoredVWAP {
 public:
  AnchoredVWAP() = default;

  // (price, volume, anchor) -> sum(price x volume) / sum(volume) since the
  // latest anchor bar (which restarts both sums with itself) or since the
  // first bar; 0.0 while the volume sum is exactly 0.0.
  double next(PriceVolumeAnchor bar) {
    const double pv = bar.price * bar.volume;
    if (bar.anchor) {
      sum_pv_ = pv;
      sum_v_ = bar.volume;
    } else {
      sum_pv_ = sum_pv_ + pv;
      sum_v_ = sum_v_ + bar.volume;
    }
    return sum_v_ == 0.0 ? 0.0 : sum_pv_ / sum_v_;
  }

 private:
  double sum_pv_ = 0.0;
  double sum_v_ = 0.0;
};

}  // namespace vwap

}  // namespace tessaline::indicators
