#pragma once
// Bands and channels on the two-pole stages, reporting from the first bar.
//
// UltimateBands: an ultimate smoother u of the price, with bands at `num_sds`
//   times the root-mean-square deviation of the price from u over the last
//   `length` bars (0.0 while the sum of squares is not positive), from a running
//   sum added up again when its rounding may have grown past 7e-10 of it
//   (utils::RunningWindowSum).
// UltimateChannel: an ultimate smoother of the close (period `length`), with a
//   channel at `num_strs` times the ultimate-smoothed (period `str_length`)
//   true range max(high, pc) - min(low, pc) (high - low on the first bar).
// PairsRotation: the close and the open, each high-passed (`hp_len`),
//   super-smoothed (`lp_len`) and divided by the square root of its running
//   power; (0.0, 0.0) on bars 1 to 3.
//
// A NaN input stays in the stages for good. PairsRotation then gives NaN for
// that channel, not the 0.0 of a power that is not positive.
#include <cmath>
#include <cstdint>
#include <optional>

#include "indicators/blocks/two_pole.hpp"
#include "indicators/filters/super_smoother.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"
#include "utils/running_sum.hpp"

namespace tessaline::indicators {

namespace ultimate_bands {

struct UltimateBandsOutput {
  double upper;
  double middle;
  double lower;
};

class UltimateBands {
 public:
  UltimateBands(std::uint64_t length, double num_sds)
      : squares_(length), smoother_(two_pole::TwoPoleCoefficients::of(length)), num_sds_(num_sds) {}

  UltimateBandsOutput next(double x) {
    const double u = smoother_.next(x);
    const double d = x - u;
    squares_.push(d * d);
    const double sum_squares = squares_.sum();
    const double sd = sum_squares > 0.0 ? std::sqrt(sum_squares / to_f64(squares_.held())) : 0.0;
    const double w = sd * num_sds_;
    return {u + w, u, u - w};
  }

 private:
  utils::RunningWindowSum squares_;  // the last `length` squared deviations
  two_pole::UltimateSmoother smoother_;
  double num_sds_;
};

}  // namespace ultimate_bands

namespace ultimate_channel {

struct UltimateChannelOutput {
  double upper;
  double center;
  double lower;
};

class UltimateChannel {
 public:
  UltimateChannel(std::uint64_t length, std::uint64_t str_length, double num_strs)
      : center_(two_pole::TwoPoleCoefficients::of(length)),
        range_(two_pole::TwoPoleCoefficients::of(str_length)),
        num_strs_(num_strs) {}

  UltimateChannelOutput next(HLC bar) {
    const double tr =
        prev_close_ ? fmax_nan(bar.high, *prev_close_) - fmin_nan(bar.low, *prev_close_) : bar.high - bar.low;
    prev_close_ = bar.close;
    const double r = range_.next(tr);
    const double c = center_.next(bar.close);
    const double w = r * num_strs_;
    return {c + w, c, c - w};
  }

 private:
  std::optional<double> prev_close_;
  two_pole::UltimateSmoother center_;
  two_pole::UltimateSmoother range_;
  double num_strs_;
};

}  // namespace ultimate_channel

namespace pairs_rotation {

struct PairsRotationOutput {
  double ratio;  // the close's channel
  double angle;  // the open's channel
};

class PairsRotation {
 public:
  PairsRotation(std::uint64_t hp_len, std::uint64_t lp_len)
      : channels_{Channel(hp_len, lp_len), Channel(hp_len, lp_len)} {}

  // (close, open).
  PairsRotationOutput next(Pair bar) {
    const bool first = count_ == 0;
    count_ += 1;
    return {channels_[0].next(bar.first, first), channels_[1].next(bar.second, first)};
  }

 private:
  class Channel {
   public:
    Channel(std::uint64_t hp_len, std::uint64_t lp_len)
        : high_pass_(two_pole::TwoPoleCoefficients::of(hp_len)), smoother_(lp_len) {}

    double next(double x, bool first) {
      const double s = smoother_.next(high_pass_.next(x));
      power_ = first ? s * s : 0.9758 * power_ + 0.0242 * s * s;
      if (std::isnan(power_)) return kNaN;
      return power_ > 0.0 ? s / std::sqrt(power_) : 0.0;
    }

   private:
    two_pole::HighPass high_pass_;            // 0.0 on bars 1 to 3
    super_smoother::SuperSmoother smoother_;  // smooths the current and the previous high-pass value
    double power_ = 0.0;
  };

  Channel channels_[2];
  std::uint64_t count_ = 0;
};

}  // namespace pairs_rotation

}  // namespace tessaline::indicators
