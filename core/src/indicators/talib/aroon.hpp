#pragma once
// Aroon over (high, low) bars: how many bars ago, within the last
// `timeperiod` + 1 bars, the highest high (up) and the lowest low (down) came,
// mapped onto 0..100; the latest of equal extremes counts. AROON returns
// (down, up), AROONOSC up - down. First value on bar `timeperiod` + 1; periods
// below 2 never give one.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "indicators/talib/willr.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::incremental::aroon {

struct AroonOutput {
  double down;
  double up;
};

namespace detail {

// Both trackers, lows first; the window spans timeperiod + 1 bars.
class AroonPair {
 public:
  explicit AroonPair(std::size_t timeperiod) : window_(span(timeperiod)), span_(span(timeperiod)), timeperiod_(timeperiod) {}

  bool degenerate() const { return timeperiod_ <= 1; }

  // False during the warm-up.
  bool push(double high, double low) {
    window_.push(high, low);
    return window_.full();
  }

  // push(high[i], low[i]) for i < n, calling f(i, full, down_count, up_count)
  // after each.
  template <class F>
  void run(const double* high, const double* low, std::size_t n, F&& f) {
    const std::uint64_t span = span_;
    const std::uint64_t timeperiod = timeperiod_;
    auto by_tracker = [&](std::size_t from, std::size_t to) {
      window_.run(high + from, low + from, to - from,
                  [&](std::size_t i, std::uint64_t hi, std::uint64_t lo, std::uint64_t last) {
                    f(from + i, last + 1 >= span, to_f64(timeperiod - (last - lo)), to_f64(timeperiod - (last - hi)));
                  });
    };
    // Until the window is full, then the whole-run path where it pays. The
    // counts are small integers: the same in doubles.
    const std::size_t warm = window_.bars() < span ? static_cast<std::size_t>(std::min<std::uint64_t>(span - window_.bars(), n)) : 0;
    if (warm > 0) by_tracker(0, warm);
    if (warm == n) return;
    const double tp = to_f64(timeperiod);
    if (!window_.run_ages(high + warm, low + warm, n - warm,
                          [&](std::size_t from, const double* high_age, const double* low_age, std::size_t m) {
                            for (std::size_t k = 0; k < m; ++k)
                              f(warm + from + k, true, tp - low_age[k], tp - high_age[k]);
                          }))
      by_tracker(warm, n);
  }

  // timeperiod - (bars since the extreme), in 0..timeperiod.
  double down_count() const { return to_f64(timeperiod_ - (window_.last() - window_.low_index())); }
  double up_count() const { return to_f64(timeperiod_ - (window_.last() - window_.high_index())); }

 private:
  static std::size_t span(std::size_t timeperiod) { return timeperiod <= 1 ? 1 : checked_add(timeperiod, 1); }

  willr::LatestHiLo<true> window_;
  std::uint64_t span_;
  std::uint64_t timeperiod_;
};

}  // namespace detail

class AROON {
 public:
  explicit AROON(std::size_t timeperiod) : pair_(timeperiod), factor_(100.0 / to_f64(timeperiod)) {}

  // bar = (high, low)
  AroonOutput next(Pair bar) {
    if (pair_.degenerate() || !pair_.push(bar.first, bar.second)) return {kNaN, kNaN};
    return {pair_.down_count() * factor_, pair_.up_count() * factor_};
  }

  // (outs[0][i], outs[1][i]) = next(Pair{high[i], low[i]}) for i < n.
  void next_block(const double* high, const double* low, double* const* outs, std::size_t n) {
    double* const down_out = outs[0];
    double* const up_out = outs[1];
    if (pair_.degenerate()) {
      for (std::size_t i = 0; i < n; ++i) down_out[i] = up_out[i] = kNaN;
      return;
    }
    const double factor = factor_;
    pair_.run(high, low, n, [&](std::size_t i, bool full, double down, double up) {
      down_out[i] = full ? down * factor : kNaN;
      up_out[i] = full ? up * factor : kNaN;
    });
  }

 private:
  detail::AroonPair pair_;
  double factor_;
};

class AROONOSC {
 public:
  explicit AROONOSC(std::size_t timeperiod) : pair_(timeperiod), factor_(100.0 / to_f64(timeperiod)) {}

  // bar = (high, low)
  double next(Pair bar) {
    if (pair_.degenerate() || !pair_.push(bar.first, bar.second)) return kNaN;
    return factor_ * pair_.up_count() - pair_.down_count() * factor_;
  }

  // out[i] = next(Pair{high[i], low[i]}) for i < n.
  void next_block(const double* high, const double* low, double* out, std::size_t n) {
    if (pair_.degenerate()) {
      for (std::size_t i = 0; i < n; ++i) out[i] = kNaN;
      return;
    }
    const double factor = factor_;
    pair_.run(high, low, n, [&](std::size_t i, bool full, double down, double up) {
      out[i] = full ? factor * up - down * factor : kNaN;
    });
  }

 private:
  detail::AroonPair pair_;
  double factor_;
};

}  // namespace tessaline::indicators::incremental::aroon
