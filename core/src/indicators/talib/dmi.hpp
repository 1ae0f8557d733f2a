#pragma once
// Wilder's directional indicators over (high, low, close) bars, TA-Lib style:
// PLUS_DI, MINUS_DI, DX, ADX and ADXR on one smoothing engine, DmiCore.
//
// Warm-up (bars counted from 1): DI and DX from bar timeperiod + 1, ADX from
// bar 2 * timeperiod, ADXR from bar 3 * timeperiod - 1; NaN before.
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <type_traits>

#include "indicators/talib/dm.hpp"
#include "indicators/talib/ta_atr.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"
#include "utils/scalar_barrier.hpp"
#include "utils/wilder.hpp"

namespace tessaline::indicators::incremental::dmi {

struct DmiValues {
  double plus_di;
  double minus_di;
  double dx;
};

namespace detail {

// k * n - sub, or SIZE_MAX when it does not fit: a warm-up that long is never
// completed, which is what such a period means.
inline std::size_t saturating_warmup(std::size_t n, std::size_t k, std::size_t sub) {
  std::size_t r;
  if (__builtin_mul_overflow(n, k, &r)) return std::numeric_limits<std::size_t>::max();
  return r - sub;
}

}  // namespace detail

// Smoothed true range and directional movements. The first timeperiod - 1
// bars that have a previous bar are summed; from bar timeperiod + 1 on each
// sum takes Wilder's step s - s / timeperiod + value and a triple is returned
// unless the smoothed true range is not positive.
//
// With KeepPlus or KeepMinus false the engine does not smooth that movement:
// its sum stays 0 and the matching fields of the triple (and DX) are then
// meaningless. PLUS_DI and MINUS_DI read one field and leave the other sum out.
template <bool KeepPlus = true, bool KeepMinus = true>
class DmiCore {
 public:
  explicit DmiCore(std::size_t timeperiod)
      : timeperiod_(timeperiod), period_f_(to_f64(timeperiod)), wilder_(period_f_) {}

  std::optional<DmiValues> step(double high, double low, double close) {
    if (timeperiod_ == 0) return std::nullopt;
    if (count_ == 0) {
      prev_high_ = high;
      prev_low_ = low;
      prev_close_ = close;
      count_ = 1;
      return std::nullopt;
    }
    const dm::DirectionalMoves mv = dm::directional_moves(high, low, prev_high_, prev_low_);
    const double tr = ta_atr::true_range(high, low, prev_close_);
    prev_high_ = high;
    prev_low_ = low;
    prev_close_ = close;
    const std::size_t k = count_;
    ++count_;
    if (!seeded_ && k < timeperiod_) {
      tr_ = tr_ + tr;
      if constexpr (KeepPlus) plus_ = plus_ + mv.plus;
      if constexpr (KeepMinus) minus_ = minus_ + mv.minus;
      return std::nullopt;
    }
    if (!seeded_) {
      seeded_ = true;
      tr_low_ = wilder_.low(tr_);
      if constexpr (KeepPlus) plus_low_ = wilder_.low(plus_);
      if constexpr (KeepMinus) minus_low_ = wilder_.low(minus_);
    }
    tr_ = wilder_.step(tr_, tr, tr_low_);
    if constexpr (KeepPlus) plus_ = wilder_.step(plus_, mv.plus, plus_low_);
    if constexpr (KeepMinus) minus_ = wilder_.step(minus_, mv.minus, minus_low_);
    return values(tr_, plus_, minus_);
  }

  // The triple from the smoothed sums. A range of 0 (flat prices) has no
  // direction; NaN passes and yields NaN.
  static std::optional<DmiValues> values(double tr, double plus, double minus) {
    if (tr <= 0) return std::nullopt;
    const double plus_di = (plus * 100) / tr;
    const double minus_di = (minus * 100) / tr;
    const double s = plus_di + minus_di;
    const double dx = s > 0 ? (std::fabs(plus_di - minus_di) * 100) / s : 0.0;
    return DmiValues{plus_di, minus_di, dx};
  }

  // Past the warm-up: every further bar takes the smoothing step.
  bool smoothing() const { return seeded_; }

  // Steps over the bars (high[i], low[i], close[i]) for i < n: through step
  // until the sums are seeded, calling on_step(i, result); then with the state
  // in locals, calling
  // on_sums(i, tr, plus, minus) with the smoothed sums (values() turns them
  // into step's result).
  template <class OnStep, class OnSums>
  void run_block(const double* high, const double* low, const double* close, std::size_t n, OnStep&& on_step,
                 OnSums&& on_sums) {
    std::size_t i = 0;
    for (; i < n && !smoothing(); ++i) on_step(i, step(high[i], low[i], close[i]));
    if (i == n) return;
    count_ += n - i;
    const utils::WilderSum w = wilder_;
    double tr = tr_, plus = plus_, minus = minus_;
    double tr_low = tr_low_, plus_low = plus_low_, minus_low = minus_low_;
    double ph = prev_high_, pl = prev_low_, pc = prev_close_;
    auto run = [&](auto fast) {
      constexpr bool kFast = decltype(fast)::value;
      for (; i < n; ++i) {
        const double h = high[i], l = low[i];
        const dm::DirectionalMoves mv = dm::directional_moves_masked(h, l, ph, pl);
        const double t = ta_atr::true_range(h, l, pc);
        tr = w.step_as<kFast>(tr, t, tr_low);
        if constexpr (KeepPlus) plus = w.step_as<kFast>(plus, mv.plus, plus_low);
        if constexpr (KeepMinus) minus = w.step_as<kFast>(minus, mv.minus, minus_low);
        on_sums(i, tr, plus, minus);
        ph = h, pl = l, pc = close[i];
        utils::keep_scalar(tr, plus, minus, tr_low, plus_low, minus_low);
      }
    };
    if (w.fast()) run(std::true_type{});
    else run(std::false_type{});
    prev_high_ = ph, prev_low_ = pl, prev_close_ = pc;
    tr_ = tr, plus_ = plus, minus_ = minus;
    tr_low_ = tr_low, plus_low_ = plus_low, minus_low_ = minus_low;
  }

  // Bars given so far.
  std::size_t bar_count() const { return count_; }

 private:
  double prev_high_ = 0.0;  // valid once count_ > 0
  double prev_low_ = 0.0;
  double prev_close_ = 0.0;
  std::size_t timeperiod_;
  double period_f_;
  utils::WilderSum wilder_;  // s - s / timeperiod + v
  std::size_t count_ = 0;
  double tr_ = 0.0;
  double plus_ = 0.0;
  double minus_ = 0.0;
  double tr_low_ = 0.0;  // the sums' low terms, once seeded
  double plus_low_ = 0.0;
  double minus_low_ = 0.0;
  bool seeded_ = false;
};

namespace detail {

// One value of the engine's triple, `Field`, on every bar; NaN while the engine
// has none.
template <double DmiValues::*Field>
class DmiLine {
 public:
  explicit DmiLine(std::size_t timeperiod) : core_(timeperiod) {}
  double next(HLC bar) {
    const auto r = core_.step(bar.high, bar.low, bar.close);
    return r ? (*r).*Field : kNaN;
  }

  // Steps over the bars (high[i], low[i], close[i]) for i < n into out.
  void next_block(const double* high, const double* low, const double* close, double* out, std::size_t n) {
    core_.run_block(
        high, low, close, n, [out](std::size_t i, const std::optional<DmiValues>& r) { out[i] = r ? (*r).*Field : kNaN; },
        [out](std::size_t i, double tr, double plus, double minus) {
          const auto r = Core::values(tr, plus, minus);
          out[i] = r ? (*r).*Field : kNaN;
        });
  }

 private:
  // A DI line smooths only its own movement.
  using Core = DmiCore<Field != &DmiValues::minus_di, Field != &DmiValues::plus_di>;
  Core core_;
};

}  // namespace detail

class PLUS_DI : public detail::DmiLine<&DmiValues::plus_di> {
 public:
  using detail::DmiLine<&DmiValues::plus_di>::DmiLine;
};

class MINUS_DI : public detail::DmiLine<&DmiValues::minus_di> {
 public:
  using detail::DmiLine<&DmiValues::minus_di>::DmiLine;
};

class DX : public detail::DmiLine<&DmiValues::dx> {
 public:
  using detail::DmiLine<&DmiValues::dx>::DmiLine;
};

// Average DX. Seeded with the sum of the warm-up DX values divided by
// timeperiod, then ADX <- (DX + (timeperiod - 1) * ADX) / timeperiod.
// The seed is taken on bar 2 * timeperiod, or, when the engine has no value
// there (prices flat since the start), on the first later bar that has one,
// so a flat start delays the ADX instead of disabling it for good.
class ADX {
 public:
  explicit ADX(std::size_t timeperiod)
      : core_(timeperiod),
        timeperiod_(timeperiod),
        period_f_(to_f64(timeperiod)),
        wilder_(period_f_),
        seed_count_(timeperiod < 2 ? 0 : detail::saturating_warmup(timeperiod, 2, 1)) {}

  double next(HLC bar) {
    if (timeperiod_ < 2) return kNaN;
    const std::size_t m = core_.bar_count();
    const auto r = core_.step(bar.high, bar.low, bar.close);
    if (!r) return kNaN;
    if (seeded_) {
      adx_ = wilder_.step(adx_, r->dx);  // (dx + (timeperiod - 1) * adx) / timeperiod
      return adx_;
    }
    // Running sum of the warm-up DX values in arrival order (from -0.0, the
    // same bits as summing the list afterwards); at most timeperiod values.
    dx_sum_ = dx_sum_ + r->dx;
    if (m < seed_count_) return kNaN;
    adx_ = dx_sum_ / period_f_;
    seeded_ = true;
    return adx_;
  }

  // Steps over the bars (high[i], low[i], close[i]) for i < n into out: bar by
  // bar until the ADX is seeded, then the engine's block with the ADX in a local
  // (the engine is smoothing by then, so every bar reaches on_sums).
  void next_block(const double* high, const double* low, const double* close, double* out, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && !(seeded_ && core_.smoothing()); ++i) out[i] = next(HLC{high[i], low[i], close[i]});
    if (i == n) return;
    const utils::WilderAverage w = wilder_;
    double adx = adx_;
    double* const o = out + i;
    core_.run_block(
        high + i, low + i, close + i, n - i, [](std::size_t, const std::optional<DmiValues>&) {},
        [&](std::size_t k, double tr, double plus, double minus) {
          const auto r = DmiCore<>::values(tr, plus, minus);
          if (r) adx = w.step(adx, r->dx);
          o[k] = r ? adx : kNaN;
        });
    adx_ = adx;
  }

 private:
  DmiCore<> core_;
  std::size_t timeperiod_;
  double period_f_;
  utils::WilderAverage wilder_;  // (x * (timeperiod - 1) + v) / timeperiod
  std::size_t seed_count_;  // engine bar count before the seed bar
  double dx_sum_ = -0.0;
  double adx_ = kNaN;
  bool seeded_ = false;
};

// Mean of the current ADX and the ADX timeperiod - 1 bars back. Only the last
// timeperiod ADX outputs are kept, and only from the first bar that can carry
// an ADX value (earlier outputs are NaN and never read).
class ADXR {
 public:
  explicit ADXR(std::size_t timeperiod)
      : adx_(timeperiod),
        timeperiod_(timeperiod),
        keep_from_(timeperiod < 2 ? 0 : detail::saturating_warmup(timeperiod, 2, 1)),
        first_out_(timeperiod < 2 ? 0 : detail::saturating_warmup(timeperiod, 3, 2)) {}

  double next(HLC bar) { return from_adx(adx_.next(bar)); }

  // Steps over the bars (high[i], low[i], close[i]) for i < n into out: the
  // ADX in a block of its own, then each value paired with the one back.
  void next_block(const double* high, const double* low, const double* close, double* out, std::size_t n) {
    adx_.next_block(high, low, close, out, n);
    for (std::size_t i = 0; i < n; ++i) out[i] = from_adx(out[i]);
  }

 private:
  // The output for a bar whose ADX is a.
  double from_adx(double a) {
    if (timeperiod_ < 2) return kNaN;  // the ADX never has a value
    const std::size_t i = pos_;
    ++pos_;
    if (i >= keep_from_) {
      // Built on first use: a period too long to ever complete allocates nothing.
      if (!history_) history_.emplace(timeperiod_);
      if (history_->len() >= timeperiod_) history_->pop_front();
      history_->push_back(a);
    }
    if (std::isnan(a) || i < first_out_) return kNaN;
    const double b = *history_->front();  // the ADX timeperiod - 1 bars back
    if (std::isnan(b)) return kNaN;
    return (a + b) * 0.5;
  }

  ADX adx_;
  std::size_t timeperiod_;
  std::size_t keep_from_;  // position of the first ADX output that can be read
  std::size_t first_out_;  // position of the first ADXR output
  std::size_t pos_ = 0;
  std::optional<utils::RingBuffer<double>> history_;
};

}  // namespace tessaline::indicators::incremental::dmi
