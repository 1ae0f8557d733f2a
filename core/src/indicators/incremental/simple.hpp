#pragma once
// On-balance volume and the money flow index.
#include <cstddef>
#include <optional>
#include <utility>

#include "traits.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators::incremental::simple {

// On-balance volume: the volume is added on a rising price, subtracted on a
// falling one; the first bar returns its own volume.
class OBV {
 public:
  OBV() = default;

  // Input: (price, volume).
  double next(Pair bar) {
    const double price = bar.first;
    const double volume = bar.second;
    if (!started_) {
      started_ = true;
      total_ = volume;
      prev_price_ = price;
      return volume;
    }
    if (price > *prev_price_) {
      total_ = volume + total_;
    } else if (price < *prev_price_) {
      total_ = total_ - volume;
    }
    prev_price_ = price;
    return total_;
  }

  // Steps over the bars (x[i], y[i]) for i < n into out: the state runs in a
  // local, so it stays in registers instead of going through memory around
  // every output store.
  void next_block(const double* x, const double* y, double* out, std::size_t n) {
    OBV s(*this);
    for (std::size_t i = 0; i < n; ++i) out[i] = s.next(Pair{x[i], y[i]});
    *this = s;
  }

 private:
  std::optional<double> prev_price_;
  double total_ = 0.0;
  bool started_ = false;
};

// Money flow index over `period` typical-price changes. A window without
// negative flow gives 100. Periods below 2 give NaN on every bar.
class MFI {
 public:
  explicit MFI(std::size_t period) : window_(period), period_(period) {}

  double next(HLCV bar) {
    if (period_ < 2) return kNaN;
    const double tp = (bar.high + bar.low + bar.close) / 3.0;
    if (!prev_tp_) {
      prev_tp_ = tp;
      return kNaN;
    }
    ++count_;
    const double raw = bar.volume * tp;
    const double positive = tp > *prev_tp_ ? raw : 0.0;
    const double negative = tp < *prev_tp_ ? raw : 0.0;
    if (window_.len() >= period_) {
      const auto old = *window_.pop_front();
      pos_sum_ = pos_sum_ - old.first;
      neg_sum_ = neg_sum_ - old.second;
    }
    window_.push_back({positive, negative});
    pos_sum_ = positive + pos_sum_;
    neg_sum_ = negative + neg_sum_;
    prev_tp_ = tp;
    if (count_ < period_) return kNaN;
    if (neg_sum_ > 0.0) return 100.0 - 100.0 / (pos_sum_ / neg_sum_ + 1.0);
    return 100.0;
  }

 private:
  std::optional<double> prev_tp_;
  utils::RingBuffer<std::pair<double, double>> window_;  // (positive, negative)
  std::size_t period_;
  double pos_sum_ = 0.0;
  double neg_sum_ = 0.0;
  std::size_t count_ = 0;
};

}  // namespace tessaline::indicators::incremental::simple
