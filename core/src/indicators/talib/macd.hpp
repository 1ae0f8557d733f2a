#pragma once
// MACD: fast exponential average minus slow exponential average, with an
// exponential signal line over that difference. Both price averages are seeded
// on the slow period's last warm-up bar by plain means (the slow one over all of
// the first S prices, the fast one over the last F of them); the signal line is
// seeded by the mean of its first G MACD values. Updates use one fused
// multiply-add each.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "traits.hpp"
#include "utils/const_divide.hpp"
#include "utils/numeric.hpp"
#include "utils/prefetch.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators::incremental::macd {

namespace detail {

// The step shared by MACD and MACDFIX, built from the periods actually used
// (fast F <= slow S, signal G) and the two price factors.
class MacdEngine {
 public:
  MacdEngine(std::size_t f, std::size_t s, double alpha_fast, double alpha_slow, std::size_t g)
      : f_(f), s_(s), g_(g), alpha_fast_(alpha_fast), alpha_slow_(alpha_slow),
        alpha_signal_(2.0 / (to_f64(g) + 1.0)), last_(warmup_end(s, g)), window_(f) {}

  MacdOutput next(double x) {
    const std::uint64_t c = count_++;
    // s_ - 1 wraps for s_ = 0: that indicator stays in the collecting phase.
    if (c < s_ - 1) {
      collect(x);
      return {kNaN, kNaN, kNaN};
    }
    if (c == s_ - 1) {
      collect(x);
      slow_ = slow_sum_ / to_f64(s_);
      fast_ = sum_from_scratch(window_) / to_f64(f_);  // -0.0 / 0.0 = NaN for F = 0
      window_ = utils::RingBuffer<double>();            // not read again
      const double m = fast_ - slow_;
      macd_sum_ = -0.0 + m;
      if (last_ == s_ - 1) {  // signal period 1: the signal starts at the MACD
        signal_ = m;
        return {m, m, std::isnan(m) ? kNaN : 0.0};
      }
      return {kNaN, kNaN, kNaN};
    }
    slow_ = fused_step(alpha_slow_, x, slow_);
    fast_ = fused_step(alpha_fast_, x, fast_);
    const double m = fast_ - slow_;
    if (c < last_) {
      macd_sum_ = macd_sum_ + m;
      return {kNaN, kNaN, kNaN};
    }
    if (c == last_) {
      // The first G MACD values, oldest first, are exactly what macd_sum_ holds.
      macd_sum_ = macd_sum_ + m;
      signal_ = macd_sum_ / to_f64(g_);
      return {m, signal_, m - signal_};
    }
    signal_ = fused_step(alpha_signal_, m, signal_);
    return {m, signal_, m - signal_};
  }

  // Exactly `for i < n: (out[0][i], out[1][i], out[2][i]) = next(x[i])`, except
  // that a NaN input gives NaN outputs and steps nothing (the block rule for a
  // NaN row). The warm-up steps through next; after it the three
  // averages run in registers.
  void next_block(const double* x, double* const* out, std::size_t n) {
    std::size_t k = 0;
    for (; k < n && !(s_ != 0 && count_ >= s_ && count_ > last_); ++k) {
      if (std::isnan(x[k])) {
        out[0][k] = kNaN, out[1][k] = kNaN, out[2][k] = kNaN;
        continue;
      }
      const MacdOutput r = next(x[k]);
      out[0][k] = r.macd, out[1][k] = r.signal, out[2][k] = r.histogram;
    }
    if (k == n) return;
    std::size_t skipped = 0;  // NaN rows, which do not count
    double slow = slow_, fast = fast_, signal = signal_;
    // The factors in locals: stores through out could alias the members.
    const double as = alpha_slow_, af = alpha_fast_, ag = alpha_signal_;
    auto run = [&](auto fma) {
      for (std::size_t i = k; i < n; ++i) {
        utils::prefetch_ahead(x + i);
        const double v = x[i];
        if (std::isnan(v)) [[unlikely]] {
          out[0][i] = kNaN, out[1][i] = kNaN, out[2][i] = kNaN;
          ++skipped;
          continue;
        }
        slow = fma(as, v - slow, slow);
        fast = fma(af, v - fast, fast);
        const double m = fast - slow;
        signal = fma(ag, m - signal, signal);
        out[0][i] = m, out[1][i] = signal, out[2][i] = m - signal;
      }
    };
    // With the instruction known to be there, no call sits in the loop.
    if (tessaline::detail::cpu_has_fma) {
      run([](double a, double b, double c) { return utils::fma_instruction(a, b, c); });
    } else {
      run([](double a, double b, double c) { return fused_multiply_add(a, b, c); });
    }
    slow_ = slow, fast_ = fast, signal_ = signal;
    count_ += (n - k) - skipped;
  }

 private:
  // Index of the bar that seeds the signal line: G + S - 2, wrapping below
  // zero; a sum beyond the counter range means the warm-up never ends.
  static std::uint64_t warmup_end(std::size_t s, std::size_t g) {
    std::uint64_t sum;
    if (__builtin_add_overflow(std::uint64_t{g}, std::uint64_t{s}, &sum))
      return std::numeric_limits<std::uint64_t>::max();
    return sum - 2;
  }

  // Warm-up prices: a running sum of all of them and the last F in a window.
  void collect(double x) {
    slow_sum_ = slow_sum_ + x;
    if (f_ == 0) return;
    if (window_.len() >= f_) window_.pop_front();
    window_.push_back(x);
  }

  std::uint64_t f_;
  std::uint64_t s_;
  std::uint64_t g_;
  double alpha_fast_;
  double alpha_slow_;
  double alpha_signal_;
  std::uint64_t last_;
  std::uint64_t count_ = 0;
  double slow_sum_ = -0.0;
  utils::RingBuffer<double> window_;
  double macd_sum_ = -0.0;
  double slow_ = 0.0;
  double fast_ = 0.0;
  double signal_ = 0.0;
};

}  // namespace detail

class MACD {
 public:
  // next_block takes NaN rows itself: NaN out, no step.
  static constexpr bool kBlockTakesNaN = true;

  // The smaller period drives the fast average, the larger one the slow average.
  MACD(std::size_t fast, std::size_t slow, std::size_t signal)
      : engine_(std::min(fast, slow), std::max(fast, slow),
                2.0 / (to_f64(std::min(fast, slow)) + 1.0), 2.0 / (to_f64(std::max(fast, slow)) + 1.0),
                signal) {}

  MacdOutput next(double x) { return engine_.next(x); }
  void next_block(const double* x, double* const* out, std::size_t n) { engine_.next_block(x, out, n); }

 private:
  detail::MacdEngine engine_;
};

}  // namespace tessaline::indicators::incremental::macd
