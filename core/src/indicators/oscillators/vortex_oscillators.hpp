#pragma once
// Vortex, WaveTrend and relative-momentum oscillators over price bars. All four
// report from the first bar; RSMK and SDO give 0.0 until their period is
// complete.
//
//   VortexIndicator  the positive and negative vortex movements over `period`
//                    bars, each divided by the true-range sum of those bars
//   WaveTrend        a channel index of the typical price, smoothed
//                    exponentially (wt1), with a simple-average signal (wt2)
//   RSMK             100 x the exponential average of the `length`-bar change
//                    of ln(series / benchmark)
//   SDO              100 x the exponential average of the signed `period`-bar
//                    move, scaled into the range of the recent moves
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "indicators/averages/smoothing.hpp"
#include "indicators/blocks/volatility.hpp"
#include "indicators/talib/rolling.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"
#include "utils/running_sum.hpp"

namespace tessaline::indicators {

namespace vortex {

struct VortexOutput {
  double plus;
  double minus;
};

// Running sums over the last `period` bars (push, then evict: a sum adds the
// new value, then subtracts the one that leaves; utils::RunningSum). An
// infinite or NaN movement or range is counted apart: the sum is infinite or
// NaN while its bar is in the window and finite again once it has left. The
// sums forget a bar once it has left, a spike's rounding included. The first
// bar's movements and true range are 0.
class VortexIndicator {
 public:
  explicit VortexIndicator(std::uint64_t period) : moves_(period) {
    utils::RingBuffer<Movement>::check_capacity(period);
  }

  VortexOutput next(HLC bar) {
    const Movement m = has_prev_ ? movement(bar.high, bar.low, prev_) : Movement{0.0, 0.0, 0.0};
    plus_sum_.add(m.plus);
    minus_sum_.add(m.minus);
    range_sum_.add(m.range);
    if (!moves_.full()) {
      moves_.fill(m);
    } else {
      // The bar `period` bars back leaves (this bar itself for period 0).
      const Movement old = moves_.exchange(m);
      plus_sum_.remove(old.plus);
      minus_sum_.remove(old.minus);
      range_sum_.remove(old.range);
    }
    const std::size_t n = moves_.size();
    plus_sum_.settle(Terms<&Movement::plus>{moves_}, n);
    minus_sum_.settle(Terms<&Movement::minus>{moves_}, n);
    range_sum_.settle(Terms<&Movement::range>{moves_}, n);
    prev_ = bar;
    has_prev_ = true;
    const double range = range_sum_.value();
    if (range == 0.0) return {1.0, 1.0};
    return {plus_sum_.value() / range, minus_sum_.value() / range};
  }

  // outs[0][k], outs[1][k] = next(bar k) for k < n (no input NaN). Bar by bar
  // while the window fills (and for period 0) and while it holds a movement
  // that is not finite; otherwise piece by piece: the piece's movements are
  // worked out first, up to the first bar with one that is not finite (which
  // goes by next), and the three sums stepped in registers as plain runs
  // (RunningSum::Plain: every movement is >= 0), the movement leaving at a bar
  // read from the line for the piece's first `period` bars and from the piece
  // after. A fresh run is committed and the line takes the piece's newest
  // movements; any other is stepped again by next.
  void next_block(const double* high, const double* low, const double* close, double* const* outs, std::size_t n) {
    double* const vp = outs[0];
    double* const vm = outs[1];
    std::size_t k = 0;
    for (; k < n && (moves_.delay() == 0 || !has_prev_ || !moves_.full()); ++k) by_next(high, low, close, vp, vm, k);
    while (k < n) {
      const std::size_t end = plain() ? piece(high, low, close, vp, vm, k, std::min(n, k + kPiece)) : k;
      if (end == k) {
        by_next(high, low, close, vp, vm, k++);
      } else {
        k = end;
      }
    }
  }

 private:
  struct Movement {
    double plus;   // |high - previous low|
    double minus;  // |low - previous high|
    double range;  // true range with the previous close
  };
  // One field of the window's bars, oldest first.
  template <double Movement::*F>
  struct Terms {
    const utils::DelayLine<Movement>& bars;
    double operator[](std::size_t i) const { return bars[i].*F; }
  };

  // Bars a block steps in registers at a time.
  static constexpr std::size_t kPiece = 512;

  static Movement movement(double high, double low, const HLC& prev) {
    return {std::fabs(high - prev.low), std::fabs(low - prev.high), volatility::true_range(high, low, prev.close)};
  }

  bool plain() const {
    return plus_sum_.clean() && minus_sum_.clean() && range_sum_.clean() && plus_sum_.plain() &&
           minus_sum_.plain() && range_sum_.plain();
  }
  // Neither NaN nor infinite nor below 0.
  static bool finite_nonnegative(double x) { return x >= 0.0 && x <= DBL_MAX; }

  void by_next(const double* high, const double* low, const double* close, double* vp, double* vm, std::size_t k) {
    const VortexOutput o = next({high[k], low[k], close[k]});
    vp[k] = o.plus;
    vm[k] = o.minus;
  }

  // Bars [a, b) of a block past the warm-up, from plain sums; returns the end
  // of the bars stepped (a when bar a has a movement that is not finite).
  std::size_t piece(const double* high, const double* low, const double* close, double* vp, double* vm,
                    std::size_t a, std::size_t b) {
    if (piece_.size() < kPiece) piece_.resize(kPiece);
    Movement* const mv = piece_.data();
    HLC prev = prev_;
    std::size_t e = a;
    for (; e < b; ++e) {
      const Movement m = movement(high[e], low[e], prev);
      if (!(finite_nonnegative(m.plus) && finite_nonnegative(m.minus) && finite_nonnegative(m.range))) break;
      // Field by field: a whole Movement copied through the stack and
      // reloaded as one would stall the store's forwarding on every bar.
      mv[e - a].plus = m.plus;
      mv[e - a].minus = m.minus;
      mv[e - a].range = m.range;
      prev = {high[e], low[e], close[e]};
    }
    if (e == a) return a;
    const std::size_t len = e - a;
    const std::size_t head = std::min(len, moves_.delay());
    utils::RunningSum::Plain rp = plus_sum_.plain_run(), rm = minus_sum_.plain_run(), rr = range_sum_.plain_run();
    auto step = [&rp, &rm, &rr, mv, vp = vp + a, vm = vm + a](std::size_t i, const Movement& old, auto parity) {
      constexpr int kParity = decltype(parity)::value;
      const Movement& m = mv[i];
      rp.add(m.plus);
      rp.remove(old.plus);
      rp.template mark<kParity>();
      rm.add(m.minus);
      rm.remove(old.minus);
      rm.template mark<kParity>();
      rr.add(m.range);
      rr.remove(old.range);
      rr.template mark<kParity>();
      const double range = rr.s;
      vp[i] = range == 0.0 ? 1.0 : rp.s / range;
      vm[i] = range == 0.0 ? 1.0 : rm.s / range;
    };
    auto rows = [&step](std::size_t from, std::size_t to, auto old) {
      std::size_t i = from;
      for (; i + 2 <= to; i += 2) {
        step(i, old(i), std::integral_constant<int, 0>{});
        step(i + 1, old(i + 1), std::integral_constant<int, 1>{});
      }
      if (i < to) step(i, old(i), std::integral_constant<int, 0>{});
    };
    rows(0, head, [this](std::size_t i) -> const Movement& { return moves_[i]; });
    rows(head, len, [mv, p = moves_.delay()](std::size_t i) -> const Movement& { return mv[i - p]; });
    if (plus_sum_.fresh(rp, len) && minus_sum_.fresh(rm, len) && range_sum_.fresh(rr, len)) [[likely]] {
      plus_sum_.commit(rp, len);
      minus_sum_.commit(rm, len);
      range_sum_.commit(rr, len);
      moves_.exchange_block(mv + (len - head), head, [](std::size_t, const Movement&, const Movement&) {});
      prev_ = prev;
      has_prev_ = true;
    } else {
      for (std::size_t k = a; k < e; ++k) by_next(high, low, close, vp, vm, k);
    }
    return e;
  }

  HLC prev_{};
  bool has_prev_ = false;
  utils::DelayLine<Movement> moves_;  // the window's bars (storage grows with the bars seen)
  // 16-byte aligned, as the compiler moves their fields
  // in pairs: a pair across a cache line would split a store on every row.
  alignas(16) utils::RunningSum plus_sum_;
  alignas(16) utils::RunningSum minus_sum_;
  alignas(16) utils::RunningSum range_sum_;
  std::vector<Movement> piece_;  // the block step's movements of a piece (not state)
};

}  // namespace vortex

namespace wavetrend {

struct WaveTrendOutput {
  double wt1;
  double wt2;
};

// ap = (high + low + close) / 3; e = EMA_n1(ap); d = EMA_n1(|ap - e|);
// ci = (ap - e) / (0.015 d), 0.0 where d is 0; wt1 = EMA_n2(ci); wt2 = SMA_n3(wt1).
// The first bar gives (0, 0): the deviation average starts at 0.
class WaveTrend {
 public:
  WaveTrend(std::uint64_t n1, std::uint64_t n2, std::uint64_t n3) : line_{n1, n2}, signal_(n3) {}

  WaveTrendOutput next(HLC bar) {
    const double wt1 = line_.next(bar);
    return {wt1, signal_.next(wt1)};
  }

  // outs[0][k], outs[1][k] = next(bar k) for k < n (no input NaN): the wt1
  // line row by row into outs[0] (on a copy, in registers), then its average
  // by the average's block form (a NaN wt1, which that would pass over, by
  // its next).
  void next_block(const double* high, const double* low, const double* close, double* const* outs, std::size_t n) {
    double* const wt1 = outs[0];
    double* const wt2 = outs[1];
    Line line = line_;
    for (std::size_t k = 0; k < n; ++k) wt1[k] = line.next({high[k], low[k], close[k]});
    line_ = line;
    smoothing::sma_line(signal_, wt1, wt2, n);
  }

 private:
  // The wt1 line: three exponential averages.
  struct Line {
    Line(std::uint64_t n1, std::uint64_t n2) : esa(n1), deviation(n1), tci(n2) {}
    double next(HLC bar) {
      const double ap = (bar.high + bar.low + bar.close) / 3.0;
      const double e = esa.next(ap);
      const double d = deviation.next(std::fabs(ap - e));
      const double ci = d != 0.0 ? (ap - e) / (0.015 * d) : 0.0;  // a NaN d divides
      return tci.next(ci);
    }
    smoothing::EMA esa;
    smoothing::EMA deviation;
    smoothing::EMA tci;
  };

  Line line_;
  smoothing::SMA signal_;  // mean of the last min(bars, n3) wt1 values; NaN for n3 = 0
};

}  // namespace wavetrend

namespace rsmk {

// A bar with x <= 0 or y <= 0 gives 0.0 and changes nothing. Otherwise
// r = ln(x / y) enters the window of the last `length` ratios; while it held
// fewer, 0.0 (the average is not stepped); then 100 x EMA(r - the ratio
// `length` accepted bars back), the average starting at its first difference.
class RSMK {
 public:
  RSMK(std::uint64_t length, std::uint64_t ema_length) : smoothed_(ema_length), ratios_(length) {
    utils::RingBuffer<double>::check_capacity(checked_add(length, 1));
  }

  // (x, y): the series and its benchmark.
  double next(Pair bar) {
    if (bar.first <= 0.0 || bar.second <= 0.0) return 0.0;
    const double r = std::log(bar.first / bar.second);
    if (!ratios_.full()) {
      ratios_.fill(r);
      return 0.0;
    }
    const double m = r - ratios_.exchange(r);  // r itself for length 0
    return 100.0 * smoothed_.next(m);
  }

 private:
  smoothing::EMA smoothed_;
  utils::DelayLine<double> ratios_;  // the last `length` accepted ratios
};

}  // namespace rsmk

namespace sdo {

// f = the price `period` bars back (0.0 is returned until there is one);
// m = |x - f| joins the last `lookback_period` moves, whose highest hi and lowest
// lo (NaN skipped; -DBL_MAX and DBL_MAX when there is none) scale it:
// r = (m - lo) / (hi - lo) where hi - lo > 0, else 0; s = r, -r or 0.0 as x is
// above, below or neither of f; the result is 100 x EMA(s).
class SDO {
 public:
  SDO(std::uint64_t lookback_period, std::uint64_t period, std::uint64_t ema_pds)
      : smoothed_(ema_pds), prices_(period), moves_(lookback_period == 0 ? 1 : lookback_period),
        lookback_period_(lookback_period) {
    utils::RingBuffer<double>::check_capacity(checked_add(period, 1));
  }

  double next(double x) {
    if (!prices_.full()) {
      prices_.fill(x);
      return 0.0;
    }
    const double f = prices_.exchange(x);  // x itself for period 0
    const double m = std::fabs(x - f);
    double hi = -DBL_MAX;
    double lo = DBL_MAX;
    if (lookback_period_ > 0) {
      moves_.push(m, m);
      // The window's extremes keep the scan's start where no move beats it.
      if (moves_.high() > hi) hi = moves_.high();
      if (moves_.low() < lo) lo = moves_.low();
    }
    const double r = hi - lo > 0.0 ? (m - lo) / (hi - lo) : 0.0;
    const double s = x > f ? r : x < f ? -r : 0.0;
    return 100.0 * smoothed_.next(s);
  }

 private:
  smoothing::EMA smoothed_;
  utils::DelayLine<double> prices_;  // the last `period` prices
  // Highest and lowest of the last `lookback_period` moves, in constant time a
  // bar; the same values a scan of the window gives.
  incremental::rolling::detail::BlockHiLo<false, false> moves_;
  std::uint64_t lookback_period_;
};

}  // namespace sdo

}  // namespace tessaline::indicators
