#pragma once
// Finite-impulse-response smoothers over a sliding window of the last n prices.
//
// - HannFilter(period), HammingFilter(period, pedestal), TriangleFilter(length):
//   a fixed weight vector w[0..n-1] (w[0] for the newest price), each weight
//   computed once, when the window first reaches it:
//     Hann      w[i] = 1 - cos(2 pi j / (n + 1)),                    j = i + 1
//     Hamming   w[i] = sin((i (180 - 2 pedestal) / max(n - 1, 1) + pedestal) pi / 180)
//     Triangle  w[i] = j for j <= n / 2 (as a real), else n + 1 - j
//   While fewer than n prices have come the price itself is returned; then the
//   weighted sum, newest to oldest from 0.0, over the weight sum (the price
//   itself when the weight sum fails the type's guard).
// - EhlersFilter(length): a data-weighted average of the last n prices, each
//   weighted by the sum of its squared distances to the n - 1 prices before it
//   (O(n^2) per bar, inherent); the price itself before 2n - 1 prices.
// - MADH(short_length, dominant_cycle): 100 (f - s) / s of a fast Hann filter of
//   short_length and a slow one of short_length + dominant_cycle / 2.
// - UndersampledDoubleMA(fast_len, slow_len, samp_per): fast and slow Hann
//   filters of the price sampled every samp_per bars (and on the first bar) and
//   held in between.
//
// A NaN price stays in a window, and makes the output NaN, until it leaves.
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "utils/angles.hpp"
#include "utils/error.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators {

namespace fir_detail {

// Larger windows are refused: the weights alone are one pass and one
// allocation over the window.
inline constexpr std::uint64_t kMaxWindow = std::uint64_t{1} << 28;

inline std::uint64_t checked_window(std::uint64_t n) {
  if (n > kMaxWindow) throw CoreError("capacity overflow");
  return n;
}

// The window, newest first, and the weights of a fixed-window filter.
// `Guard` tells whether the weight sum may divide. Each weight is computed, stored
// and added to the sum (from -0.0, in index order) as the window first reaches
// it: the sum is only used once the window is full, so memory and set-up follow
// the data even for a huge window.
template <class Guard>
class WeightedWindow {
 public:
  template <class Weight>
  WeightedWindow(std::uint64_t n, Weight weight) : window_(checked_window(n)), n_(n), weight_(std::move(weight)) {}

  double next(double x) {
    window_.push_front(x);
    if (window_.len() > n_) window_.pop_back();
    while (weights_.size() < window_.len()) {
      const double w = weight_(weights_.size());
      weights_.push_back(w);
      weight_sum_ = weight_sum_ + w;
    }
    if (window_.len() < n_) return x;
    double s = 0.0;
    for (std::size_t i = 0; i < n_; ++i) s = s + weights_[i] * window_[i];
    return Guard{}(weight_sum_) ? s / weight_sum_ : x;
  }

 private:
  utils::RingBuffer<double> window_;  // newest first
  std::uint64_t n_;
  std::function<double(std::uint64_t)> weight_;
  std::vector<double> weights_;  // w[0] .. the oldest the window has reached
  double weight_sum_ = -0.0;     // of weights_
};

// A weight sum that is not 0 divides (NaN included).
struct NonZero {
  bool operator()(double s) const { return s != 0.0; }
};
// A weight sum divides when its magnitude exceeds 1e-10.
struct AboveTiny {
  bool operator()(double s) const { return std::fabs(s) > 1e-10; }
};

}  // namespace fir_detail

namespace hann {

class HannFilter {
 public:
  explicit HannFilter(std::uint64_t period)
      : w_(period, [m = to_f64(period) + 1.0](std::uint64_t i) {
          return 1.0 - std::cos(2.0 * kPi * to_f64(i + 1) / m);
        }) {}

  double next(double x) { return w_.next(x); }

 private:
  fir_detail::WeightedWindow<fir_detail::NonZero> w_;
};

}  // namespace hann

namespace hamming {

class HammingFilter {
 public:
  HammingFilter(std::uint64_t period, double pedestal)
      : w_(period, [pedestal, span = span_of(period)](std::uint64_t i) {
          return std::sin((to_f64(i) * (180.0 - 2.0 * pedestal) / span + pedestal) * kPi / 180.0);
        }) {}

  double next(double x) { return w_.next(x); }

 private:
  // max(n - 1, 1) in floating point.
  static double span_of(std::uint64_t n) {
    const double s = to_f64(n) - 1.0;
    return s > 1.0 ? s : 1.0;
  }

  fir_detail::WeightedWindow<fir_detail::AboveTiny> w_;
};

}  // namespace hamming

namespace triangle {

class TriangleFilter {
 public:
  explicit TriangleFilter(std::uint64_t length)
      : w_(length, [length](std::uint64_t i) {
          const double j = to_f64(i + 1);
          return j <= to_f64(length) / 2.0 ? j : to_f64(length) + 1.0 - j;
        }) {}

  double next(double x) { return w_.next(x); }

 private:
  fir_detail::WeightedWindow<fir_detail::AboveTiny> w_;
};

}  // namespace triangle

namespace ehlers_filter {

class EhlersFilter {
 public:
  explicit EhlersFilter(std::uint64_t length)
      : window_(checked_mul(2, length)), n_(length) {}

  double next(double x) {
    window_.push_front(x);
    if (window_.len() > 2 * n_) window_.pop_back();
    if (n_ <= 1 || window_.len() < 2 * n_ - 1) return x;
    double num = 0.0, den = 0.0;
    for (std::size_t i = 0; i < n_; ++i) {
      const double v = window_[i];
      double coef = 0.0;
      for (std::size_t j = 1; j < n_; ++j) {
        const double e = v - window_[i + j];
        coef = coef + e * e;
      }
      num = num + coef * v;
      den = den + coef;
    }
    return den != 0.0 ? num / den : x;
  }

 private:
  utils::RingBuffer<double> window_;  // newest first, at most 2n
  std::uint64_t n_;
};

}  // namespace ehlers_filter

namespace madh {

class MADH {
 public:
  MADH(std::uint64_t short_length, std::uint64_t dominant_cycle)
      : fast_(short_length), slow_(short_length + dominant_cycle / 2) {}

  double next(double x) {
    const double f = fast_.next(x);
    const double s = slow_.next(x);
    return std::fabs(s) > 1e-10 ? 100.0 * (f - s) / s : 0.0;
  }

 private:
  hann::HannFilter fast_, slow_;
};

}  // namespace madh

namespace just_ignore_them {

struct UdmaOutput {
  double fast;
  double slow;
};

class UndersampledDoubleMA {
 public:
  UndersampledDoubleMA(std::uint64_t fast_len, std::uint64_t slow_len, std::uint64_t samp_per)
      : fast_(fast_len), slow_(slow_len), samp_per_(samp_per) {}

  UdmaOutput next(double x) {
    count_ += 1;
    const std::uint64_t k = samp_per_ != 0 ? count_ % samp_per_ : count_;
    if (count_ == 1 || k == 0) held_ = x;
    return {fast_.next(held_), slow_.next(held_)};
  }

 private:
  hann::HannFilter fast_, slow_;
  double held_ = 0.0;
  std::uint64_t samp_per_;
  std::uint64_t count_ = 0;
};

}  // namespace just_ignore_them

}  // namespace tessaline::indicators
