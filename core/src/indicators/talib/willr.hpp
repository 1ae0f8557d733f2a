#pragma once
// Williams' %R over (high, low, close) bars: where the close sits below the
// highest high of the last `timeperiod` bars, as a share of that range times
// -100. First value on bar `timeperiod`; periods below 2 never give one.
//
// `LatestHiLo` is the window tracker shared with AROON and AROONOSC: it keeps
// the highest high and lowest low of the last `span` bars and their bar
// indices, the latest of equal values winning, defined as a tracker that
// rescans the window only when the extreme leaves it.
// Without NaN that is the newest value equal to the window's extreme, which a
// branch-free block reduction gives directly; from the first NaN on, the
// tracker runs the rescanning form itself.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "indicators/kernels/extremes.hpp"
#include "indicators/talib/rolling_block.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators::incremental::willr {

namespace detail {

// The rescanning tracker. Comparisons with NaN are false, so a NaN extreme
// holds until it leaves.
template <bool IsMax>
class ScanLatestExtreme {
 public:
  explicit ScanLatestExtreme(std::size_t span) : values_(span), span_(span) {}

  // Takes over a tracker's state: `count` values seen, the window's values
  // pushed with `keep`, and the extreme's value and bar.
  void resume(std::uint64_t count, double value, std::uint64_t index) {
    count_ = count;
    value_ = value;
    index_ = index;
  }
  void keep(double v) { values_.push_back(v); }

  // Takes the value of the next bar (index = number of values before it).
  void push(double v) {
    const std::uint64_t i = count_++;
    // Evict, then push: the window holds the last `span` values.
    if (values_.len() >= span_) values_.pop_front();
    values_.push_back(v);
    if (i == 0) {
      take(v, 0);
    } else if (i >= span_ && index_ < i + 1 - span_) {
      rescan(i + 1 - span_);
    } else if (at_least_as_good(v, value_)) {
      take(v, i);
    }
  }

  double value() const { return value_; }
  std::uint64_t index() const { return index_; }

 private:
  static bool at_least_as_good(double v, double best) { return IsMax ? v >= best : v <= best; }

  void take(double v, std::uint64_t i) {
    value_ = v;
    index_ = i;
  }

  // Scans the window from its oldest bar `start`, starting from that bar's value.
  void rescan(std::uint64_t start) {
    take(values_[0], start);
    for (std::size_t k = 1; k < values_.len(); ++k)
      if (at_least_as_good(values_[k], value_)) take(values_[k], start + k);
  }

  utils::RingBuffer<double> values_;
  std::uint64_t span_;
  std::uint64_t count_ = 0;
  double value_ = kNaN;
  std::uint64_t index_ = 0;
};

}  // namespace detail

// The highest of the highs (ties by >=, the latest wins) and the lowest of the
// lows (<=) over the last `span` bars, with their bar indices. Indexed: the
// indices are needed (else they are worked out only on the first NaN).
template <bool Indexed>
class LatestHiLo {
 public:
  // span >= 1: the number of bars in the window.
  explicit LatestHiLo(std::size_t span) : block_(span) {}

  LatestHiLo(const LatestHiLo& o)
      : block_(o.block_), scans_(o.scans_ ? std::make_unique<Scans>(*o.scans_) : nullptr) {}
  LatestHiLo(LatestHiLo&&) noexcept = default;
  LatestHiLo& operator=(const LatestHiLo& o) {
    if (this != &o) *this = LatestHiLo(o);
    return *this;
  }
  LatestHiLo& operator=(LatestHiLo&&) noexcept = default;
  ~LatestHiLo() = default;

  // Takes the next bar (index = number of bars before it).
  void push(double high, double low) {
    if (scans_ != nullptr || high != high || low != low) [[unlikely]] {
      if (scans_ == nullptr) scans_ = take_over(block_.snapshot());
      scans_->hi.push(high);
      scans_->lo.push(low);
    }
    // After the switch the block only counts bars; its extremes are unused.
    block_.push(high, low);
  }

  // push(high[i], low[i]) for i < n, calling f(i, high_index(), low_index(),
  // last()) after each; runs without NaN go through the block's own loop.
  template <class F>
  void run(const double* high, const double* low, std::size_t n, F&& f) {
    std::size_t i = 0;
    while (i < n) {
      std::size_t j = i;
      if (scans_ == nullptr) {
        while (j < n && high[j] == high[j] && low[j] == low[j]) ++j;
        block_.run(high + i, low + i, j - i, [&](std::size_t k, const typename Block::State& s) {
          f(i + k, s.hi.index, s.lo.index, s.bars - 1);
        });
      }
      if (j < n) {
        push(high[j], low[j]);
        f(j, high_index(), low_index(), last());
        ++j;
      }
      i = j;
    }
  }

  // For a full window, no NaN so far and a run long enough to pay: pushes the
  // n bars, calling f(from, highest, lowest, m) for the window extremes after
  // bars from..from+m (chunk by chunk), and returns true. Otherwise, or on a
  // NaN input, returns false with the state untouched (f may have run).
  template <class F>
  bool run_extremes(const double* high, const double* low, std::size_t n, F&& f) {
    if (scans_ != nullptr || !full() || !kernels::window_run_pays(block_.span(), n)) return false;
    return rolling::detail::hilo_window_run(block_, high, low, n, scratch_, extremes_, f);
  }

  // As run_extremes, for the extremes' ages (bars from each extreme to the
  // newest bar; the latest of equal values counts): f(from, high_age,
  // low_age, m) as doubles.
  template <class F>
  bool run_ages(const double* high, const double* low, std::size_t n, F&& f) {
    if (scans_ != nullptr || !full() || !kernels::window_run_pays(block_.span(), n)) return false;
    const std::size_t p = static_cast<std::size_t>(block_.span());
    if (extremes_.size() < 2 * kernels::kWindowPiece) extremes_.resize(2 * kernels::kWindowPiece);
    double* const high_age = extremes_.data();
    double* const low_age = high_age + kernels::kWindowPiece;
    for (std::size_t i = 0; i < n; i += kernels::kWindowPiece) {
      const std::size_t m = std::min(kernels::kWindowPiece, n - i);
      auto head = [&](const double* x, bool highs) {
        return [&, x, highs](double* to) {
          if (i == 0) block_.tail(to, p - 1, highs);
          else std::copy(x + i - (p - 1), x + i, to);
        };
      };
      // Row k sits at position k + p - 1.
      if (!kernels::window_positions_run<true, true>(head(high, true), high + i, m, p, scratch_,
                                                [&](std::size_t, const double*, const double* q, std::size_t) {
                                                  for (std::size_t k = 0; k < m; ++k)
                                                    high_age[k] = static_cast<double>(k + p - 1) - q[k];
                                                }))
        return false;
      if (!kernels::window_positions_run<false, true>(head(low, false), low + i, m, p, scratch_,
                                                 [&](std::size_t, const double*, const double* q, std::size_t) {
                                                   for (std::size_t k = 0; k < m; ++k)
                                                     low_age[k] = static_cast<double>(k + p - 1) - q[k];
                                                 }))
        return false;
      f(i, static_cast<const double*>(high_age), static_cast<const double*>(low_age), m);
    }
    block_.skip(high, low, n);
    return true;
  }

  // Bars pushed so far.
  std::uint64_t bars() const { return block_.bars(); }

  // Whether the window holds `span` bars.
  bool full() const { return block_.bars() >= block_.span(); }
  double high() const { return scans_ ? scans_->hi.value() : block_.high(); }
  double low() const { return scans_ ? scans_->lo.value() : block_.low(); }
  std::uint64_t high_index() const { return scans_ ? scans_->hi.index() : block_.high_index(); }
  std::uint64_t low_index() const { return scans_ ? scans_->lo.index() : block_.low_index(); }
  // Index of the newest bar.
  std::uint64_t last() const { return block_.bars() - 1; }

 private:
  using Block = rolling::detail::BlockHiLo<true, Indexed>;
  struct Scans {
    detail::ScanLatestExtreme<true> hi;
    detail::ScanLatestExtreme<false> lo;
  };

  // The rescanning forms in the state the block has reached (no NaN so far).
  // Takes plain values, so the tracker's address never reaches a call.
  [[gnu::cold]] [[gnu::noinline]] static std::unique_ptr<Scans> take_over(typename Block::Snapshot b) {
    const auto& s = b.s;
    auto scans = std::make_unique<Scans>(Scans{detail::ScanLatestExtreme<true>(s.span), detail::ScanLatestExtreme<false>(s.span)});
    b.for_each([&](double h, double l) {
      scans->hi.keep(h);
      scans->lo.keep(l);
    });
    if (s.bars > 0) {
      std::uint64_t hi_index = s.hi.index, lo_index = s.lo.index;
      if constexpr (!Indexed) {
        // The newest values equal to the extremes.
        const std::uint64_t first = s.bars - (s.bars < s.span ? s.bars : s.span);
        std::uint64_t k = first;
        b.for_each([&](double h, double l) {
          if (h == s.hi.value) hi_index = k;
          if (l == s.lo.value) lo_index = k;
          ++k;
        });
      }
      scans->hi.resume(s.bars, s.hi.value, hi_index);
      scans->lo.resume(s.bars, s.lo.value, lo_index);
    }
    return scans;
  }

  Block block_;
  std::unique_ptr<Scans> scans_;  // set from the first NaN on
  std::vector<double> scratch_, extremes_;  // for run_extremes, run_ages
};

class WILLR {
 public:
  explicit WILLR(std::size_t timeperiod) : window_(timeperiod < 2 ? 1 : timeperiod), timeperiod_(timeperiod) {}

  double next(HLC bar) {
    if (timeperiod_ < 2) return kNaN;
    window_.push(bar.high, bar.low);
    if (!window_.full()) return kNaN;
    return value(window_.high(), window_.low(), bar.close);
  }

  // out[i] = next(HLC{high[i], low[i], close[i]}) for i < n.
  void next_block(const double* high, const double* low, const double* close, double* out, std::size_t n) {
    std::size_t i = 0;
    if (timeperiod_ >= 2) {
      for (; i < n && !window_.full(); ++i) out[i] = next(HLC{high[i], low[i], close[i]});
      if (i < n && window_.run_extremes(high + i, low + i, n - i,
                                        [&](std::size_t from, const double* hi, const double* lo, std::size_t m) {
                                          const double* c = close + i + from;
                                          double* o = out + i + from;
                                          for (std::size_t k = 0; k < m; ++k) o[k] = value(hi[k], lo[k], c[k]);
                                        }))
        return;
    }
    for (; i < n; ++i) out[i] = next(HLC{high[i], low[i], close[i]});
  }

 private:
  static double value(double h, double l, double close) {
    return h - l > 0 ? (h - close) * (-100.0) / (h - l) : 0.0;
  }

  LatestHiLo<false> window_;
  std::size_t timeperiod_;
};

}  // namespace tessaline::indicators::incremental::willr
