#pragma once
// VolatilityClusterer: volatility regimes by online clustering. The true range of
// (high, low, close) bars is smoothed by the exponential average true range
// (indicators::volatility::ATR), the smoothed values v are kept in a window of
// `window_size`, and each v is assigned to the nearest of k cluster centres (a
// one-dimensional k-means with a shrinking step). The answer is the position of
// that centre among all centres ordered by value: the lowest LowVol, the highest
// HighVol, position p between them Other(p).
//
// State: the ATR, the window (one value when window_size is 0), k centres (0.0)
// with k counts (0), min_samples = max(window_size, 10 k).
//
// `next(bar)`:
//   1. v = the ATR's next value; the window drops its oldest value when it holds
//      window_size values, then takes v.
//   2. Seeding, while every centre is exactly 0.0 and the window holds at least k
//      values: the window's values sorted ascending (m of them) give centre i =
//      sorted[i (m - 1) / (k - 1)] (integer division), count i = 1.
//   3. Assignment: the first centre with the strictly smallest |v - centre|
//      (index 0 when no distance is below the largest double); its count rises
//      by 1 and centre += (v - centre) * (1 / sqrt(count)).
//   4. LowVol while the window holds fewer than min_samples values (always when
//      window_size < 10 k); else the assigned centre's position in the stable
//      ascending order of the centres.
// k must be at least 2 and nothing NaN may reach an ordering (the seeding's sort,
// the centres' order): both are the core's error at the step. The centres that no
// value has reached yet are all 0.0 and are held implicitly, so memory follows
// the bars seen, not k.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "indicators/blocks/volatility.hpp"
#include "regimes/regime.hpp"
#include "traits.hpp"
#include "utils/error.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::regimes::volatility_clustering {

class VolatilityClusterer {
 public:
  VolatilityClusterer(std::uint64_t atr_period, std::uint64_t window_size, std::uint64_t k)
      : atr_(atr_period),
        window_(static_cast<std::size_t>(window_size)),
        window_size_(window_size),
        k_(k),
        // 10 k saturates: a window never holds that many values anyway.
        min_samples_(std::max(window_size, k > kMaxU64 / 10 ? kMaxU64 : 10 * k)) {}

  Regime next(HLC bar) {
    if (k_ < 2) throw CoreError("VolatilityClusterer: k must be at least 2");
    const double v = atr_.next(bar);
    if (window_.len() >= window_size_ && !window_.empty()) window_.pop_front();
    window_.push_back(v);

    if (window_.len() >= k_ && all_centres_zero()) seed();

    // Centres from index `touched` on are 0.0 and unassigned: of them only the
    // first can be the nearest.
    const std::size_t touched = centres_.size();
    std::size_t best_i = 0;
    double best = std::numeric_limits<double>::max();
    for (std::size_t i = 0; i < touched; ++i) {
      const double d = std::abs(v - centres_[i]);
      if (d < best) best = d, best_i = i;
    }
    if (touched < k_ && std::abs(v - 0.0) < best) best_i = touched;
    if (best_i == touched) {
      centres_.push_back(0.0);
      counts_.push_back(0);
    }
    const double c = centres_[best_i];
    counts_[best_i] += 1;
    centres_[best_i] = (v - c) * (1.0 / std::sqrt(static_cast<double>(counts_[best_i]))) + c;

    if (window_.len() < min_samples_) return Regime::low_vol();
    const std::uint64_t p = position(best_i);
    if (p == 0) return Regime::low_vol();
    if (p == k_ - 1) return Regime::high_vol();
    return Regime::other(p);
  }

  std::uint64_t k() const { return k_; }
  // The centres (those no value has reached yet are 0.0) and their counts.
  double centre(std::size_t i) const { return i < centres_.size() ? centres_[i] : 0.0; }
  std::uint64_t count(std::size_t i) const { return i < counts_.size() ? counts_[i] : 0; }

 private:
  static constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

  bool all_centres_zero() const {
    return std::all_of(centres_.begin(), centres_.end(), [](double c) { return c == 0.0; });
  }

  void seed() {
    sorted_.assign(window_.begin(), window_.end());
    if (std::any_of(sorted_.begin(), sorted_.end(), [](double x) { return std::isnan(x); }))
      throw CoreError("VolatilityClusterer: a NaN volatility cannot be ordered");
    // Insertion sort: stable and without a temporary buffer. Seeding runs only
    // while every value so far has been 0.0, so at most the newest value moves.
    for (std::size_t i = 1; i < sorted_.size(); ++i) {
      const double x = sorted_[i];
      std::size_t j = i;
      for (; j > 0 && x < sorted_[j - 1]; --j) sorted_[j] = sorted_[j - 1];
      sorted_[j] = x;
    }
    const std::size_t m = sorted_.size();  // k <= m, so k centres follow the data
    centres_.resize(static_cast<std::size_t>(k_));
    counts_.resize(static_cast<std::size_t>(k_));
    for (std::size_t i = 0; i < k_; ++i) {
      const unsigned __int128 at = static_cast<unsigned __int128>(i) * (m - 1) / (k_ - 1);
      centres_[i] = sorted_[static_cast<std::size_t>(at)];
      counts_[i] = 1;
    }
  }

  // The position of centre i in the stable ascending order of all k centres:
  // those below it, and those equal to it at a lower index.
  std::uint64_t position(std::size_t i) const {
    const double c = centres_[i];
    std::uint64_t p = 0;
    for (std::size_t j = 0; j < centres_.size(); ++j) {
      if (std::isnan(centres_[j])) throw CoreError("VolatilityClusterer: a NaN centre cannot be ordered");
      if (centres_[j] < c || (centres_[j] == c && j < i)) ++p;
    }
    // The untouched centres are 0.0 at indices above every touched one.
    if (0.0 < c) p += k_ - centres_.size();
    return p;
  }

  indicators::volatility::ATR atr_;
  utils::RingBuffer<double> window_;
  std::uint64_t window_size_;
  std::uint64_t k_;
  std::uint64_t min_samples_;
  std::vector<double> centres_;  // the first centres_.size() of the k; the rest are 0.0
  std::vector<std::uint64_t> counts_;
  std::vector<double> sorted_;  // the seeding's copy of the window, kept for reuse
};

}  // namespace tessaline::regimes::volatility_clustering
