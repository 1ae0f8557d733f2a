#pragma once
// TA-Lib-style averaging stages: NaN until the period is complete, the
// exponential stage seeded by the plain mean of its first `period` inputs.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "indicators/kernels/quotients.hpp"
#include "utils/const_divide.hpp"
#include "utils/numeric.hpp"
#include "utils/prefetch.hpp"
#include "utils/ring_buffer.hpp"
#include "utils/running_sum.hpp"
#include "utils/simd.hpp"

namespace tessaline::indicators::incremental {

// Moving-average kind codes in TA-Lib's numbering.
enum class MaType : std::uint8_t {
  SMA = 0, EMA = 1, WMA = 2, DEMA = 3, TEMA = 4, TRIMA = 5, KAMA = 6, MAMA = 7, T3 = 8,
};

// Simple average with a NaN warm-up; evict, then push. The window's sum is a
// running sum that forgets a value once it has left (utils::RunningSum).
class TalibSma {
 public:
  explicit TalibSma(std::size_t period) : window_(period), period_(period), div_(to_f64(period)) {
    utils::RingBuffer<double>::check_capacity(period);
  }
  double next(double x) {
    if (period_ == 0) return kNaN;
    if (window_.full()) [[likely]] {
      sum_.remove(window_.exchange(x));
      sum_.add(x);
      sum_.settle(window_, period_);
      return div_.divide(sum_.value());
    }
    window_.fill(x);
    sum_.add(x);
    sum_.settle(window_, window_.size());
    if (window_.full()) return div_.divide(sum_.value());
    return kNaN;
  }

  // out[i] = next(x[i]) for i < n. By next until the window is full; from
  // then on the sums step by next's rule in registers and hand their sums to
  // out, whose quotients (kernels::quotients) are the averages; the line
  // takes the rows at the end. For the block's first `period()` rows past
  // that the value leaving is in the line (see head); after them it is x[k -
  // period], and the sums step run by run (RunningSum::run, remove then add)
  // over stretches of at most `stretch` rows; a run next would have added up
  // again is stepped again by step(), and so are a NaN row and the `period()`
  // rows after it (the NaN leaves with the last). Where the sums are added up
  // again often (windows of zeros after larger terms), runs would fail again
  // and again: after each failure the stretches shorten and a growing number
  // of rows go by step() straight away (kept from block to block: they only
  // set the pace).
  void next_block(const double* x, double* out, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && !full(); ++i) out[i] = next(x[i]);
    if (i == n) return;
    const std::size_t first = i;
    const std::size_t p = period_;
    i = head(x + first, x + first, n - first, out + first) + first;
    std::size_t stretch = pace_.stretch, direct = pace_.direct, burst = pace_.burst;
    while (i < n) {
      if (direct > 0) {
        const std::size_t to = n - i < direct ? n : i + direct;
        step(x, out, i, to);
        direct -= to - i;
        i = to;
        continue;
      }
      const std::size_t end = n - i < stretch ? n : i + stretch;
      bool failed = false;
      const std::size_t k = sum_.run<utils::RunningSum::Order::kRemoveFirst>(
          x, i, end, [x, p](std::size_t j) { return x[j - p]; }, [out](std::size_t j, double s) { out[j] = s; },
          [](std::size_t, std::size_t) {},
          [this, x, out, &failed](std::size_t from, std::size_t to) {
            step(x, out, from, to);
            failed = true;
          });
      if (failed) {
        stretch = std::max(stretch / 2, kMinStretch);
        direct = burst;
        burst = std::min(burst * 2, kMaxBurst);
      } else if (k == end) {
        stretch = std::min(stretch * 2, kMaxStretch);
        burst = std::max(burst / 2, kMinBurst);
      }
      i = k;
      if (k < end) direct = std::max(direct, p + 1);  // a NaN row
    }
    kernels::quotients(out + first, n - first, div_, out + first);
    take(x, n, n - first);
    pace_ = {stretch, direct, burst};
  }

  // out[k] = next(x_k) for k < n, once the window is full, where in(k) gives
  // x_k and keeps it at line[k]: for a block loop whose inputs are made as
  // the rows go (a stage after another), so that a row's input and its
  // average are one pass. By next's rule in registers (RunningSum::
  // settled_rows), the value leaving at row k the line's k-th oldest for k <
  // period() and line[k - period] after; the averages the sums' quotients.
  // The line takes the rows at the end.
  template <class In>
  void next_block_from(In in, double* line, double* out, std::size_t n) {
    const std::size_t p = period_;
    const std::size_t k = head(in, line, n, out);
    sum_.settled_rows<utils::RunningSum::Order::kRemoveFirst>(
        in, k, n, p, [line, p](std::size_t j) { return line[j - p]; },
        [line, p](std::size_t j) { return line + (j + 1 - p); }, [out](std::size_t j, double s) { out[j] = s; });
    kernels::quotients(out, n, div_, out);
    take(line, n, n);
  }

  // A block loop past the warm-up may step the sums itself (RunningSum's
  // runs, remove then add), reading the input leaving the window `period()`
  // rows back from its own input (or, for its first rows, from `window()`,
  // oldest first); `take` then hands the line the rows it stepped before next
  // runs again.
  bool full() const { return period_ != 0 && window_.full(); }
  std::size_t period() const { return period_; }
  double divisor() const { return div_.divisor(); }
  utils::RunningSum& sums() { return sum_; }
  const utils::DelayLine<double>& window() const { return window_; }
  // The line takes the newest of the `count` rows before x[to].
  void take(const double* x, std::size_t to, std::size_t count) {
    const std::size_t keep = std::min(count, period_);
    window_.exchange_block(x + (to - keep), keep, [](std::size_t, double, double) {});
  }

 private:
  static constexpr std::size_t kMinStretch = 32, kMaxStretch = 4096, kMinBurst = 64, kMaxBurst = 16384;

  // A window whose older values are the line's newest `from_line` and whose
  // newer ones follow in x, oldest first.
  struct Joined {
    const utils::DelayLine<double>& line;
    const double* x;
    std::size_t from_line;
    double operator[](std::size_t i) const {
      return i < from_line ? line[line.size() - from_line + i] : x[i - from_line];
    }
  };

  // The first min(n, period()) rows past the warm-up of a block whose rows
  // are x (an array, or a callable as settled_rows takes it) and lie in xs:
  // the value leaving at row k is the line's k-th oldest. Sums to sums[k];
  // returns the rows stepped.
  template <class X>
  std::size_t head(const X& x, const double* xs, std::size_t n, double* sums) {
    const std::size_t p = period_, m = n < p ? n : p;
    const utils::DelayLine<double>& line = window_;
    sum_.settled_rows<utils::RunningSum::Order::kRemoveFirst>(
        [&x](std::size_t k) -> double {
          if constexpr (std::is_invocable_r_v<double, const X&, std::size_t>) {
            return x(k);
          } else {
            return x[k];
          }
        },
        0, m, p, [&line](std::size_t k) { return line[k]; },
        [&line, xs, p](std::size_t k) { return Joined{line, xs, p - (k + 1)}; },
        [sums](std::size_t k, double s) { sums[k] = s; });
    return m;
  }

  // next for rows [from, to) of a block whose window lies in x (from >=
  // period), without the line (it takes the rows at the end), by next's rule
  // in registers (RunningSum::settled_rows): their sums to out.
  [[gnu::noinline]] void step(const double* x, double* out, std::size_t from, std::size_t to) {
    const std::size_t p = period_;
    sum_.settled_rows<utils::RunningSum::Order::kRemoveFirst>(
        x, from, to, p, [x, p](std::size_t j) { return x[j - p]; }, [x, p](std::size_t j) { return x + (j + 1 - p); },
        [out](std::size_t j, double s) { out[j] = s; });
  }

  utils::DelayLine<double> window_;
  std::size_t period_;
  utils::ConstDivisor div_;  // x / period
  utils::RunningSum sum_;
  struct Pace {
    std::size_t stretch = kMaxStretch, direct = 0, burst = kMinBurst;
  } pace_;  // next_block's run lengths
};

namespace detail {

// sma_pair_block's rows: two Signed runs (or, while a window holds a term
// counted apart or its sums are scaled, two Counted runs), each sum's term
// leaving and v entering as next steps them; a row gives the two averages.
template <class Run>
struct RunPair {
  Run a, b;
  template <int A>
  std::pair<double, double> step(double va, double vb, double v, double da, double db) {
    a.remove(va);
    a.add(v);
    a.template mark<A>();
    b.remove(vb);
    b.add(v);
    b.template mark<A>();
    return {a.value() / da, b.value() / db};
  }
  Run first() const { return a; }
  Run second() const { return b; }
};

// sma_pair_block's rows: two Plain runs in the lanes of vectors (lane 0 the
// first sum's, lane 1 the second's), each lane stepped, marked and divided as
// Plain and next do it: one vector operation for both sums.
struct PlainPair {
  using Plain = utils::RunningSum::Plain;
  utils::F64x2 sum, peak0, peak1, least0, least1;
  PlainPair(const Plain& a, const Plain& b)
      : sum{a.s, b.s}, peak0{a.peak0, b.peak0}, peak1{a.peak1, b.peak1}, least0{a.least0, b.least0},
        least1{a.least1, b.least1} {}
  template <int A>
  std::pair<double, double> step(double va, double vb, double v, double da, double db) {
    sum = sum - utils::F64x2{va, vb};
    sum = utils::F64x2{v, v} + sum;
    utils::F64x2& p = A == 0 ? peak0 : peak1;
    utils::F64x2& l = A == 0 ? least0 : least1;
    p = p > sum ? p : sum;  // NaN taken
    l = sum < l ? sum : l;
    const utils::F64x2 q = sum / utils::F64x2{da, db};
    return {q[0], q[1]};
  }
  Plain lane(int j) const { return {sum[j], peak0[j], peak1[j], least0[j], least1[j]}; }
  Plain first() const { return lane(0); }
  Plain second() const { return lane(1); }
};

}  // namespace detail

// Two simple averages over one input without NaN: row(k, f.next(x[k]),
// s.next(x[k])) for k < n. By next until both windows are full and every
// value leaving them lies in the block (the longer period's rows), then both
// sums step in registers, run by run (RunningSum's runs, remove then add), the
// value leaving at row k being x[k - period]: two Plain runs side by side in
// the lanes of a vector while both sums and the rows allow, else two Signed
// runs. A run stops before an infinite term; rows whose windows hold one, or
// whose sums are scaled, go by two Counted runs (next's arithmetic on copies
// of the sums) until both sums are clean again. The rows of a run that next
// would have added up again are stepped again by next, after the lines have
// taken the rows before; the lines take the rows at the end.
template <class Row>
void sma_pair_block(TalibSma& f, TalibSma& s, const double* x, std::size_t n, Row row) {
  auto both = [&f, &s, &row](std::size_t k, double v) { row(k, f.next(v), s.next(v)); };
  std::size_t i = 0;
  const std::size_t lf = f.period(), ls = s.period();
  const std::size_t lag = lf > ls ? lf : ls;
  for (; i < n && (i < lag || !(f.full() && s.full())); ++i) both(i, x[i]);
  if (i == n) return;
  utils::RunningSum& fsum = f.sums();
  utils::RunningSum& ssum = s.sums();
  const double fd = f.divisor(), sd = s.divisor();
  std::size_t synced = i;
  auto sync = [&](std::size_t to) {
    f.take(x, to, to - synced);
    s.take(x, to, to - synced);
    synced = to;
  };
  auto rows = [&](auto r, std::size_t k, auto more) {
    const std::size_t start = k;
    // At most RunningSum::kRunRows rows a run, as RunningSum::run takes.
    const std::size_t end = n - k > utils::RunningSum::kRunRows ? k + utils::RunningSum::kRunRows : n;
    auto one = [&r, &row, x, lf, ls, fd, sd](std::size_t j, auto parity) {
      utils::prefetch_ahead(x + j);
      const auto [a, b] = r.template step<decltype(parity)::value>(x[j - lf], x[j - ls], x[j], fd, sd);
      row(j, a, b);
    };
    for (; k + 2 <= end && more(r, k) && more(r, k + 1); k += 2) {
      one(k, std::integral_constant<int, 0>{});
      one(k + 1, std::integral_constant<int, 1>{});
    }
    for (; k < end && more(r, k); ++k) one(k, std::integral_constant<int, 0>{});
    const auto fr = r.first(), sr = r.second();
    if (fsum.fresh(fr, k - start) && ssum.fresh(sr, k - start)) [[likely]] {
      fsum.commit(fr, k - start);
      ssum.commit(sr, k - start);
    } else {
      sync(start);
      for (std::size_t j = start; j < k; ++j) both(j, x[j]);
      synced = k;
    }
    return k;
  };
  auto finite = [x](const auto&, std::size_t j) { return std::fabs(x[j]) <= DBL_MAX; };
  for (std::size_t k = i; k < n;) {
    if (!(fsum.clean() && ssum.clean() && std::fabs(x[k]) <= DBL_MAX)) {
      // Counted runs until both sums are clean again and the term entering
      // is finite (a row or two past it at most).
      k = rows(detail::RunPair<utils::RunningSum::Counted>{fsum.counted_run(), ssum.counted_run()}, k,
               [x](const auto& r, std::size_t j) {
                 return !(r.a.sums.clean() && r.b.sums.clean() && std::fabs(x[j]) <= DBL_MAX);
               });
    } else if (fsum.plain() && ssum.plain() && x[k] >= 0.0) {
      k = rows(detail::PlainPair(fsum.plain_run(), ssum.plain_run()), k,
               [x](const auto&, std::size_t j) { return x[j] >= 0.0 && x[j] <= DBL_MAX; });
    } else {
      k = rows(detail::RunPair<utils::RunningSum::Signed>{fsum.signed_run(), ssum.signed_run()}, k, finite);
    }
  }
  sync(n);
}

// Exponential stage seeded by the mean of its first `period` non-NaN inputs;
// NaN inputs are skipped. Updates use one fused multiply-add; with
// kFmaInstruction (for callers that have checked the processor) it is issued
// as the instruction with no fallback call, so block loops keep their state in
// registers.
class SeededEma {
 public:
  explicit SeededEma(std::size_t period)
      : period_(period), alpha_(2.0 / (to_f64(period) + 1.0)), seed_len_(period == 0 ? 0 : period - 1) {}
  template <bool kFmaInstruction = false>
  double next(double x) {
    if (period_ == 0 || std::isnan(x)) return kNaN;
    const std::size_t k = count_;
    ++count_;
    if (k < seed_len_) {
      seed_sum_ = x + seed_sum_;
      return kNaN;
    }
    if (k == seed_len_) {
      seed_sum_ = x + seed_sum_;
      value_ = seed_sum_ / to_f64(period_);
      return value_;
    }
    value_ = kFmaInstruction ? utils::fma_instruction(alpha_, x - value_, value_) : fused_step(alpha_, x, value_);
    return value_;
  }

  // After the seed every non-NaN value steps value = value + alpha * (x - value),
  // fused; a caller running that step itself (in a block loop) reads the factor
  // and the value here and hands back the value and the number of bars stepped.
  bool seeded() const { return period_ != 0 && count_ > seed_len_; }
  double alpha() const { return alpha_; }
  double value() const { return value_; }
  void stepped(double value, std::size_t bars) {
    value_ = value;
    count_ += bars;
  }

 private:
  std::size_t period_;
  double alpha_;
  std::size_t seed_len_;
  std::size_t count_ = 0;
  double seed_sum_ = 0.0;
  double value_ = kNaN;
};

// SeededEma's step past its seed, value + alpha * (x - value) fused; with Fma
// (the caller has checked the processor) issued as the instruction, so a block
// loop holds no call that would force its state to memory.
template <bool Fma>
inline double seeded_ema_step(double alpha, double x, double value) {
  if constexpr (Fma) {
    return utils::fma_instruction(alpha, x - value, value);
  } else {
    return fused_step(alpha, x, value);
  }
}

// f(std::true_type{}) where the processor has the fused multiply-add
// instruction, else f(std::false_type{}): the flag for seeded_ema_step.
template <class F>
inline void with_fma_flag(F&& f) {
  if (::tessaline::detail::cpu_has_fma) {
    f(std::true_type{});
  } else {
    f(std::false_type{});
  }
}

// The stage an MA-type code selects: code 1 the seeded exponential stage,
// every other code the simple average.
class MaStage {
 public:
  MaStage(std::size_t period, std::uint8_t code) : is_ema_(code == 1), ema_(is_ema_ ? period : 0), sma_(is_ema_ ? 0 : period) {}
  template <bool kFmaInstruction = false>
  double next(double x) {
    return is_ema_ ? ema_.template next<kFmaInstruction>(x) : sma_.next(x);
  }
  // out[i] = next(x[i]) for i < n. Past its seed the exponential stage steps
  // in registers (a NaN row gives NaN and steps nothing, as in next).
  void next_block(const double* x, double* out, std::size_t n) {
    if (!is_ema_) return sma_.next_block(x, out, n);
    std::size_t i = 0;
    for (; i < n && !ema_.seeded(); ++i) out[i] = ema_.next(x[i]);
    if (i == n) return;
    // Captures by value: by reference, the loop would reload them on every row.
    with_fma_flag([this, x, out, n, i](auto fma) {
      constexpr bool kFma = decltype(fma)::value;
      double v = ema_.value();
      const double a = ema_.alpha();
      for (std::size_t k = i; k < n; ++k) {
        double r = kNaN;
        if (!std::isnan(x[k])) [[likely]] {
          v = seeded_ema_step<kFma>(a, x[k], v);
          r = v;
        }
        out[k] = r;
      }
      // The count only tells whether the stage is past its seed.
      ema_.stepped(v, n - i);
    });
  }
  bool is_ema() const { return is_ema_; }
  SeededEma& ema() { return ema_; }
  TalibSma& sma() { return sma_; }

 private:
  bool is_ema_;
  SeededEma ema_;
  TalibSma sma_;
};

}  // namespace tessaline::indicators::incremental
