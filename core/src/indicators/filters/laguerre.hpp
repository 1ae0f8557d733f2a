#pragma once
// The Laguerre family: filters and oscillators built on a cascade of first-order
// stages that share one damping factor g (gamma, not validated). A primed value
// (L1') is the one stored on the previous bar.
//
// - ClassicLaguerre(gamma): the four-element Laguerre smoother,
//   L0 = (1 - g) x + g L0', Lk = -g L(k-1) + L(k-1)' + g Lk' (k = 1..3),
//   result (L0 + 2 L1 + 2 L2 + L3) / 6; the first bar seeds all four with x.
// - LaguerreRSI(gamma): the same four elements as an RSI-like fraction in [0, 1]:
//   the rises CU and falls CD between neighbouring elements, CU / (CU + CD).
// - LaguerreFilter(length, gamma): an ultimate smoother of `length` feeding a
//   cascade of delayed stages Lk = L(k-1)' - g L(k-1)' + g Lk' (k = 1..5),
//   result (L0 + 4 L1 + 6 L2 + 4 L3 + L5) / 16 (L4 only feeds L5).
// - GeneralizedLaguerre(length, gamma, order): the same delayed cascade of
//   `order` elements (1 to 10; 0 counts as 1, more than 10 as 10) after an
//   ultimate smoother of `length`, averaged.
// - LaguerreOscillator(length, gamma, rms_period): the ultimate smoother minus
//   its all-pass stage, divided by the RMS of that difference over the last
//   `rms_period` bars.
// - ContinuationIndex(gamma, order, length): tanh(2 d / m), d the ultimate
//   smoother of length / 2 minus the GeneralizedLaguerre(length, gamma, order)
//   of the price, m the mean |d| over the last `length` bars.
//
// The ultimate-smoother stage is the one of blocks/two_pole.hpp, with its own three-bar
// pass-through. NaN inputs stay in the recursive state. The windows of the last
// two keep a running sum (utils::RunningWindowSum), added up again when its
// rounding may have grown past 7e-10 of the window's magnitude.
#include <array>
#include <cmath>
#include <cstdint>

#include "indicators/blocks/two_pole.hpp"
#include "utils/numeric.hpp"
#include "utils/running_sum.hpp"

namespace tessaline::indicators {

namespace laguerre_detail {

inline two_pole::UltimateSmoother ultimate_smoother(std::uint64_t period) {
  return two_pole::UltimateSmoother(two_pole::TwoPoleCoefficients::of(period));
}

// The four elements L0..L3 of the classic cascade and the first-bar flag.
struct FourElements {
  double g;
  double l0 = 0.0, l1 = 0.0, l2 = 0.0, l3 = 0.0;
  std::uint64_t count = 0;

  // Advances the cascade by x; false on the first bar, which seeds it.
  bool step(double x) {
    count += 1;
    if (count == 1) {
      l0 = l1 = l2 = l3 = x;
      return false;
    }
    const double p0 = l0, p1 = l1, p2 = l2;
    l0 = (1.0 - g) * x + g * p0;
    l1 = -g * l0 + p0 + g * l1;
    l2 = -g * l1 + p1 + g * l2;
    l3 = -g * l2 + p2 + g * l3;
    return true;
  }
};

// The delayed stage p - g p + g q of the previous-bar values p (the stage
// before) and q (this stage).
inline double delayed(double g, double p, double q) { return p - g * p + g * q; }

}  // namespace laguerre_detail

namespace classic_laguerre {

class ClassicLaguerre {
 public:
  explicit ClassicLaguerre(double gamma) : e_{gamma} {}

  double next(double x) {
    if (!e_.step(x)) return x;
    return (e_.l0 + 2.0 * e_.l1 + 2.0 * e_.l2 + e_.l3) / 6.0;
  }

 private:
  laguerre_detail::FourElements e_;
};

}  // namespace classic_laguerre

namespace laguerre_rsi {

class LaguerreRSI {
 public:
  explicit LaguerreRSI(double gamma) : e_{gamma} {}

  double next(double x) {
    if (!e_.step(x)) return 0.0;
    double cu = 0.0, cd = 0.0;
    const auto pair = [&](double a, double b) {
      if (a >= b) {
        cu = cu + (a - b);
      } else {
        cd = cd + (b - a);
      }
    };
    pair(e_.l0, e_.l1);
    pair(e_.l1, e_.l2);
    pair(e_.l2, e_.l3);
    const double sum = cu + cd;
    const double r = sum != 0.0 ? cu / sum : 0.0;
    // Clamped to [0, 1]; NaN passes through.
    return r < 0.0 ? 0.0 : (r > 1.0 ? 1.0 : r);
  }

 private:
  laguerre_detail::FourElements e_;
};

}  // namespace laguerre_rsi

namespace laguerre_filter {

class LaguerreFilter {
 public:
  LaguerreFilter(std::uint64_t length, double gamma) : us_(laguerre_detail::ultimate_smoother(length)), g_(gamma) {}

  double next(double x) {
    const double l0 = us_.next(x);
    count_ += 1;
    if (count_ == 1) {
      l_.fill(l0);
      l0p_ = l0;
      return l0;
    }
    using laguerre_detail::delayed;
    const std::array<double, 5> p = l_;  // L1'..L5'
    l_[0] = delayed(g_, l0p_, p[0]);
    for (std::size_t k = 1; k < 5; ++k) l_[k] = delayed(g_, p[k - 1], p[k]);
    l0p_ = l0;
    return (l0 + 4.0 * l_[0] + 6.0 * l_[1] + 4.0 * l_[2] + l_[4]) / 16.0;
  }

 private:
  two_pole::UltimateSmoother us_;
  double g_;
  std::array<double, 5> l_{};  // L1..L5
  double l0p_ = 0.0;
  std::uint64_t count_ = 0;
};

}  // namespace laguerre_filter

namespace generalized_laguerre {

class GeneralizedLaguerre {
 public:
  static constexpr std::uint64_t kMaxOrder = 10;

  GeneralizedLaguerre(std::uint64_t length, double gamma, std::uint64_t order)
      : us_(laguerre_detail::ultimate_smoother(length)),
        g_(gamma),
        order_(order < 1 ? 1 : (order > kMaxOrder ? kMaxOrder : order)) {}

  double next(double x) {
    count_ += 1;
    const std::array<double, kMaxOrder> p = l_;
    l_[0] = us_.next(x);
    for (std::size_t k = 1; k < order_; ++k) l_[k] = laguerre_detail::delayed(g_, p[k - 1], p[k]);
    if (count_ == 1) {
      for (std::size_t k = 1; k < order_; ++k) l_[k] = l_[0];
      return l_[0];
    }
    double sum = -0.0;
    for (std::size_t k = 0; k < order_; ++k) sum = sum + l_[k];
    return sum / to_f64(order_);
  }

 private:
  two_pole::UltimateSmoother us_;
  double g_;
  std::uint64_t order_;
  std::array<double, kMaxOrder> l_{};
  std::uint64_t count_ = 0;
};

}  // namespace generalized_laguerre

namespace laguerre_oscillator {

class LaguerreOscillator {
 public:
  LaguerreOscillator(std::uint64_t length, double gamma, std::uint64_t rms_period)
      : us_(laguerre_detail::ultimate_smoother(length)), g_(gamma), squares_(rms_period) {}

  double next(double x) {
    const double l0 = us_.next(x);
    count_ += 1;
    if (count_ == 1) {
      l1_ = l0;
      l0p_ = l0;
      squares_.push(0.0);  // the sum stays +0.0
      return 0.0;
    }
    const double l1 = g_ * l1_ + (l0p_ - g_ * l0);
    const double d = l0 - l1;
    squares_.push(d * d);
    const std::size_t n = squares_.held();
    const double rms = n == 0 ? 0.0 : std::sqrt(squares_.sum() / to_f64(n));
    l1_ = l1;
    l0p_ = l0;
    return rms != 0.0 ? d / rms : 0.0;
  }

 private:
  two_pole::UltimateSmoother us_;
  double g_;
  double l1_ = 0.0, l0p_ = 0.0;
  utils::RunningWindowSum squares_;  // d^2 of the last rms_period bars
  std::uint64_t count_ = 0;
};

}  // namespace laguerre_oscillator

namespace continuation_index {

class ContinuationIndex {
 public:
  ContinuationIndex(double gamma, std::uint64_t order, std::uint64_t length)
      : us_(laguerre_detail::ultimate_smoother(length / 2)), laguerre_(length, gamma, order), spreads_(length) {}

  double next(double x) {
    const double u = us_.next(x);
    const double l = laguerre_.next(x);
    const double d = u - l;
    spreads_.push(std::fabs(d));
    const double m = spreads_.sum() / to_f64(spreads_.held());
    return m != 0.0 ? std::tanh(2.0 * d / m) : 0.0;
  }

 private:
  two_pole::UltimateSmoother us_;
  generalized_laguerre::GeneralizedLaguerre laguerre_;
  utils::RunningWindowSum spreads_;  // |d| of the last `length` bars
};

}  // namespace continuation_index

}  // namespace tessaline::indicators
