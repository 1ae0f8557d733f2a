#pragma once
// TA-Lib-style stochastic oscillators: the slow stochastic STOCH and the fast
// stochastic STOCHF over (high, low, close) bars, and the stochastic RSI
// STOCHRSI over one price series. Each returns (k, d). A flat window (or any
// range that is not positive) gives a fast %K of 50.
//
// The K value reported for a bar is the history element at index
// j = c - L - 1 + d_period (c = bars before this one, L = the warm-up length),
// NaN once j is at or beyond the end of the history. Only the newest element
// can ever be designated: the number of K values produced by bar c + 1 is at
// most c - L + d_period (fewer with fastk 0), so j never lies below the
// newest index. The histories are therefore kept as their length and newest
// element (`KHistory`), and the RSI history of STOCHRSI as the extremes of its
// last `fastk_period` values.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "indicators/kernels/extremes.hpp"
#include "indicators/talib/rolling.hpp"
#include "indicators/talib/rolling_block.hpp"
#include "indicators/talib/rsi.hpp"
#include "indicators/talib/talib_sma.hpp"
#include "traits.hpp"
#include "utils/error.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::incremental::stoch {

struct HlRange {
  double highest;
  double lowest;
  double range;  // highest - lowest
};

// Highest high and lowest low of the last p bars (evict, then push; p = 0
// behaves as p = 1). NaN values never become an extreme; a window without any
// other value reports -inf / +inf.
class HlWindow {
 public:
  explicit HlWindow(std::size_t p) : window_(p == 0 ? 1 : p), p_(p) {}

  // Absent until the window holds p bars.
  std::optional<HlRange> push(double high, double low) {
    window_.push(high, low);
    if (window_.bars() < p_) return std::nullopt;
    const double h = window_.high();
    const double l = window_.low();
    return HlRange{h, l, h - l};
  }

  // For a window that holds p bars and a run long enough to pay: pushes the n
  // bars, calling f(from, highest, lowest, m) for the pieces of bars in turn
  // (highest[k] and lowest[k] what push would give for bar from + k), and
  // returns true; otherwise returns false having done nothing.
  template <class F>
  bool run(const double* high, const double* low, std::size_t n, F&& f) {
    if (window_.bars() < window_.span() || window_.bars() < p_ || !kernels::window_run_pays(window_.span(), n))
      return false;
    rolling::detail::hilo_window_run(window_, high, low, n, scratch_, extremes_, f);
    return true;
  }

 private:
  rolling::detail::BlockHiLo<false, false> window_;
  std::uint64_t p_;
  std::vector<double> scratch_, extremes_;  // for run
};

// Fast %K of `x` against a window; 50 when the range is not positive (flat, NaN).
inline double fast_k(double x, double lowest, double range) {
  return range > 0 ? ((x - lowest) * 100.0) / range : 50.0;
}

// The list of K values an indicator has produced, reduced to what is ever read:
// its length and its newest element.
class KHistory {
 public:
  void append(double v) {
    newest_ = v;
    ++len_;
  }

  // Element j of the full list; NaN at or beyond its end.
  double at(std::uint64_t j) const {
    if (j >= len_) return kNaN;
    if (j + 1 == len_) return newest_;
    // Unreachable by the warm-up arithmetic above; never answer with a guess.
    throw CoreError("stochastic history read below its newest element");
  }

 private:
  std::uint64_t len_ = 0;
  double newest_ = kNaN;
};

// What STOCH and STOCHF share: the window of highs and lows, the fast %K of the
// close against it, the K history and the D stage. They differ only in the
// `KStage` between the fast %K and the K they report: the slow stochastic
// smooths it, the fast one takes it as it is. Every K from the K stage's
// warm-up on goes into the history and into the D stage, NaN included (the %K
// of an infinite bar): a simple D average is NaN while its window holds one.
template <class KStage>
class HlcStochastic {
 public:
  StochOutput next(HLC bar) {
    const std::uint64_t c = count_++;
    const std::optional<HlRange> w = window_.push(bar.high, bar.low);
    if (!w) return {kNaN, kNaN};
    return after_window(c, bar.close, *w);
  }

  // (outs[0][i], outs[1][i]) = next(HLC{high[i], low[i], close[i]}) for i < n:
  // the window extremes for a whole run at once where that pays, then, piece
  // by piece, each stage over the piece's values (see piece()) where one is a
  // simple average, else the rest of each bar as next does it.
  void next_block(const double* high, const double* low, const double* close, double* const* outs,
                  std::size_t n) {
    std::size_t i = 0;
    // Stages of seeded averages alone step as well bar by bar, in one pass.
    const bool simple = !d_.is_ema() || k_.simple();
    // Rows by next until the window is full (or the rest of a short run).
    while (i < n) {
      if (window_.run(high + i, low + i, n - i,
                      [&](std::size_t from, const double* hi, const double* lo, std::size_t m) {
                        const std::size_t at = i + from;
                        if (simple) return piece(close + at, hi, lo, m, outs[0] + at, outs[1] + at);
                        for (std::size_t k = 0; k < m; ++k) {
                          const StochOutput r = after_window(count_++, close[at + k], HlRange{hi[k], lo[k], hi[k] - lo[k]});
                          outs[0][at + k] = r.k;
                          outs[1][at + k] = r.d;
                        }
                      }))
        return;
      const StochOutput r = next(HLC{high[i], low[i], close[i]});
      outs[0][i] = r.k;
      outs[1][i] = r.d;
      ++i;
    }
  }

 protected:
  HlcStochastic(std::size_t fastk_period, KStage k_stage, MaStage d_stage, std::size_t d_period,
                std::uint64_t warmup)
      : window_(fastk_period), k_(std::move(k_stage)), d_(std::move(d_stage)), d_period_(d_period), warmup_(warmup) {}

 private:
  // after_window for m bars whose windows gave highest[k] and lowest[k]: the
  // fast %K of every bar, the K stage over them, the D stage over the K values
  // kept (those from the end of the K stage's warm-up on), then the history
  // and the outputs bar by bar.
  void piece(const double* close, const double* highest, const double* lowest, std::size_t m, double* k_out,
             double* d_out) {
    if (line_.size() < 3 * m) line_.resize(3 * m);
    double* const fk = line_.data();
    double* const kv = fk + m;
    double* const dv = kv + m;
    for (std::size_t k = 0; k < m; ++k) fk[k] = fast_k(close[k], lowest[k], highest[k] - lowest[k]);
    const double* const kk = k_.next_block(fk, kv, m);
    const std::size_t first = k_.first_kept(m);
    d_.next_block(kk + first, dv + first, m - first);
    // The count and the history in locals: the stores to the outputs could
    // otherwise alias them and keep them in memory.
    std::uint64_t count = count_;
    KHistory history = history_;
    const std::uint64_t warmup = warmup_, d_period = d_period_;
    for (std::size_t k = 0; k < m; ++k) {
      const std::uint64_t c = count++;
      double d = kNaN;
      if (k >= first) {
        history.append(kk[k]);
        d = dv[k];
      }
      if (c < warmup) {
        k_out[k] = kNaN;
        d_out[k] = kNaN;
      } else {
        k_out[k] = history.at(c - warmup - 1 + d_period);
        d_out[k] = d;
      }
    }
    count_ = count;
    history_ = history;
  }

  // next's work once the window has given its range; c: bars before this one.
  StochOutput after_window(std::uint64_t c, double close, const HlRange& w) {
    const std::optional<double> k = k_.next(fast_k(close, w.lowest, w.range));
    double d = kNaN;
    if (k) {
      history_.append(*k);
      d = d_.next(*k);
    }
    if (c < warmup_) return {kNaN, kNaN};
    return {history_.at(c - warmup_ - 1 + d_period_), d};
  }

  HlWindow window_;
  KStage k_;
  MaStage d_;
  std::uint64_t d_period_;
  std::uint64_t warmup_;  // wraps for degenerate periods, as unsigned arithmetic does
  std::uint64_t count_ = 0;
  KHistory history_;
  std::vector<double> line_;  // piece's fast %K, K, K kept and D values
};

// The slow stochastic's K: the fast %K smoothed by the slow-K stage; absent
// for the stage's first `period` - 1 inputs (its warm-up), and from then on the
// stage's value, NaN where it gives none (a window holding the NaN %K of an
// infinite bar, an exponential stage whose seed skipped one): dropping one
// would move the reported K past the end of the history for good.
struct SlowK {
  static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
  MaStage stage;
  std::uint64_t warmup;  // inputs still to come before the first K kept; kNever for period 0 (no value)
  SlowK(std::size_t period, std::uint8_t code) : stage(period, code), warmup(period == 0 ? kNever : period - 1) {}
  std::optional<double> next(double fast_k) {
    const double k = stage.next(fast_k);
    if (first_kept(1) != 0) return std::nullopt;
    return k;
  }
  // out[i] = the stage's value for fast_k[i], i < n.
  const double* next_block(const double* fast_k, double* out, std::size_t n) {
    stage.next_block(fast_k, out, n);
    return out;
  }
  // Of the next n inputs, the index of the first whose K is kept (n when none).
  std::size_t first_kept(std::size_t n) {
    const std::size_t f = warmup < n ? warmup : n;
    if (warmup != kNever) warmup -= f;
    return f;
  }
  bool simple() const { return !stage.is_ema(); }
};

// The fast stochastic's K: the fast %K itself, NaN included.
struct FastK {
  std::optional<double> next(double fast_k) const { return fast_k; }
  const double* next_block(const double* fast_k, double*, std::size_t) const { return fast_k; }
  static std::size_t first_kept(std::size_t) { return 0; }
  bool simple() const { return false; }
};

// Slow stochastic: fast %K smoothed by the slow-K stage, which the slow-D stage
// smooths again. First value on bar fastk + slowk + slowd - 2.
class STOCH : public HlcStochastic<SlowK> {
 public:
  STOCH(std::size_t fastk_period, std::size_t slowk_period, std::uint8_t slowk_matype, std::size_t slowd_period,
        std::uint8_t slowd_matype)
      : HlcStochastic(fastk_period, SlowK(slowk_period, slowk_matype), MaStage(slowd_period, slowd_matype),
                      slowd_period, fastk_period + slowk_period + slowd_period - 3) {}
};

// Fast stochastic: fast %K and its fast-D average. First value on bar
// fastk + fastd - 1.
class STOCHF : public HlcStochastic<FastK> {
 public:
  STOCHF(std::size_t fastk_period, std::size_t fastd_period, std::uint8_t fastd_matype)
      : HlcStochastic(fastk_period, FastK{}, MaStage(fastd_period, fastd_matype), fastd_period,
                      fastk_period + fastd_period - 2) {}
};

// Fast stochastic of the RSI over the last `fastk_period` RSI values. First
// value on bar timeperiod + fastk + fastd - 1. The RSI values are collected
// from the first on; a NaN one after it (the RSI stays NaN once an infinite or
// NaN price has made it so) is a value of the window too, never an extreme,
// and a window holding one gives a NaN fast %K, which the fast-D stage takes
// as any other. Nothing is produced before the first RSI value, also with
// fastk_period 0, whose empty window has range -inf and so gives a fast %K of
// 50.
class STOCHRSI {
 public:
  STOCHRSI(std::size_t timeperiod, std::size_t fastk_period, std::size_t fastd_period, std::uint8_t fastd_matype)
      : rsi_(timeperiod),
        extremes_(fastk_period == 0 ? 1 : fastk_period),
        fastd_(fastd_period, fastd_matype),
        fastk_period_(fastk_period),
        fastd_period_(fastd_period),
        warmup_(timeperiod + fastk_period + fastd_period - 2) {}

  StochOutput next(double x) { return after_rsi(count_++, rsi_.next(x)); }

  // (outs[0][i], outs[1][i]) = next(x[i]) for i < n: the RSI by its own block
  // hook, then, for a stretch of RSI values without NaN whose window holds
  // none either, their window extremes for the whole stretch at once, the
  // fast %K of each row that has one, and the fast-D stage over those.
  void next_block(const double* x, double* const* outs, std::size_t n) {
    constexpr std::size_t kPiece = kernels::kWindowPiece;
    if (block_.size() < 3 * kPiece) block_.resize(3 * kPiece);
    double* const r = block_.data();
    for (std::size_t i = 0; i < n; i += kPiece) {
      const std::size_t m = std::min(kPiece, n - i);
      rsi_.next_block(x + i, r, m);
      bool nan = rsi_count_ < nan_until_;
      for (std::size_t k = 0; k < m; ++k) nan |= std::isnan(r[k]);
      if (nan || fastk_period_ == 0) {
        for (std::size_t k = 0; k < m; ++k) put(outs, i + k, after_rsi(count_++, r[k]));
        continue;
      }
      // Every value goes into the window, as after_rsi pushes it; the
      // extremes for the whole stretch at once where that pays. The rows
      // with a fast %K are the stretch's last ones, from `first` on.
      double* const fk = r + kPiece;
      std::size_t first = m;
      auto emit = [&](std::size_t k, double highest, double lowest) {
        ++rsi_count_;
        if (rsi_count_ < fastk_period_) {
          put(outs, i + k, StochOutput{kNaN, kNaN});
          return;
        }
        if (first == m) first = k;
        fk[k] = fast_k(r[k], lowest, highest - lowest);
      };
      double* const fd = fk + kPiece;
      // Where every row of the piece has a fast %K and the fast-D stage is a
      // full simple average, it steps as the fast %K of each row is made.
      const bool fused = rsi_count_ + 1 >= fastk_period_ && !fastd_.is_ema() && fastd_.sma().full();
      bool stepped = false;
      if (extremes_.bars() >= extremes_.span() && kernels::window_run_pays(extremes_.span(), m)) {
        rolling::detail::hilo_window_run(
            extremes_, r, r, m, scratch_, hilo_, [&](std::size_t from, const double* h, const double* l, std::size_t len) {
              if (!fused) {
                for (std::size_t k = 0; k < len; ++k) emit(from + k, h[k], l[k]);
                return;
              }
              rsi_count_ += len;
              stepped = true;
              if (first == m) first = from;
              const double* const rr = r + from;
              double* const f = fk + from;
              fastd_.sma().next_block_from(
                  [rr, f, h, l](std::size_t k) { return f[k] = fast_k(rr[k], l[k], h[k] - l[k]); }, f, fd + from, len);
            });
      } else {
        extremes_.run(r, r, m, [&](std::size_t k, const auto& s) { emit(k, s.hi.value, s.lo.value); });
      }
      newest_rsi_ = r[m - 1];
      if (!stepped) fastd_.next_block(fk + first, fd + first, m - first);
      // The history and the counts in locals, as the stores to the outputs
      // could alias them.
      const std::uint64_t c0 = count_, warmup = warmup_, d_period = fastd_period_;
      count_ += m;
      KHistory history = history_;
      double* const ko = outs[0] + i;
      double* const dout = outs[1] + i;
      for (std::size_t k = first; k < m; ++k) {
        const std::uint64_t c = c0 + k;
        history.append(fk[k]);
        const bool warm = c < warmup;
        ko[k] = warm ? kNaN : history.at(c - warmup - 1 + d_period);
        dout[k] = warm ? kNaN : fd[k];
      }
      history_ = history;
    }
  }

 private:
  static void put(double* const* outs, std::size_t i, const StochOutput& v) {
    outs[0][i] = v.k;
    outs[1][i] = v.d;
  }

  // next's work once the RSI of bar c (bars before it) is known.
  StochOutput after_rsi(std::uint64_t c, double r) {
    if (!std::isnan(r) || rsi_count_ > 0) {
      ++rsi_count_;
      newest_rsi_ = r;
      if (fastk_period_ > 0) extremes_.push(r, r);
      if (std::isnan(r)) nan_until_ = rsi_count_ + fastk_period_;
    }
    if (rsi_count_ == 0 || rsi_count_ < fastk_period_) return {kNaN, kNaN};
    return after_extremes(c, extremes_.high(), extremes_.low());
  }

  // The rest, from the window's extremes.
  StochOutput after_extremes(std::uint64_t c, double highest, double lowest) {
    const double fk = rsi_count_ < nan_until_ ? kNaN : fast_k(newest_rsi_, lowest, highest - lowest);
    history_.append(fk);
    const double fd = fastd_.next(fk);
    if (c < warmup_) return {kNaN, kNaN};
    return {history_.at(c - warmup_ - 1 + fastd_period_), fd};
  }

  rsi::RSI rsi_;
  // Highest and lowest of the last fastk_period RSI values (the scan's, as
  // MAX and MIN define them); never fed when fastk is 0.
  rolling::detail::BlockHiLo<false, false> extremes_;
  MaStage fastd_;
  std::uint64_t fastk_period_;
  std::uint64_t fastd_period_;
  std::uint64_t warmup_;
  std::uint64_t count_ = 0;
  std::uint64_t rsi_count_ = 0;  // RSI values collected
  std::uint64_t nan_until_ = 0;  // the window holds a NaN RSI value while rsi_count_ is below this
  double newest_rsi_ = kNaN;
  KHistory history_;
  std::vector<double> block_;           // next_block's RSI, fast %K and fast-D values
  std::vector<double> scratch_, hilo_;  // the window kernel's
};

}  // namespace tessaline::indicators::incremental::stoch
