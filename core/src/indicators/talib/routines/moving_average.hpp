#pragma once
// TA-Lib-compatible moving averages of every kind of TA-Lib's MA type
// (0 SMA, 1 EMA, 2 WMA, 3 DEMA, 4 TEMA, 5 TRIMA, 6 KAMA, 7 MAMA, 8 T3), in
// TA-Lib's definitions and seeding, as a batch routine over a whole series and
// as a streaming stage that gives the same numbers bar by bar with bounded
// state. A value is NaN until the kind's lookback is reached:
//
//   kind   first value at index (n = period)
//   SMA, EMA, WMA, TRIMA   n - 1
//   DEMA   2 (n - 1)        TEMA   3 (n - 1)        T3   6 (n - 1)
//   KAMA   n                MAMA   32 (the period is not used)
//
// Seeding: every exponential stage starts from the plain mean of its first n
// inputs; KAMA starts from the price one bar before its first value; MAMA
// (fast limit 0.5, slow limit 0.05) and T3 (volume factor 0.7) use TA-Lib's
// defaults. NaN and infinite prices are not skipped: they flow into the
// running state like any other value.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "indicators/talib/routines/mama.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"
#include "utils/running_sum.hpp"

namespace tessaline::indicators::ta_routines {

enum MaKind : int { kSma = 0, kEma = 1, kWma = 2, kDema = 3, kTema = 4, kTrima = 5, kKama = 6, kMama = 7, kT3 = 8 };

// Periods from 2 and the kinds 0 to 8 are TA-Lib's valid range.
inline bool ma_params_valid(std::uint64_t period, int matype) { return period >= 2 && matype >= 0 && matype <= 8; }

// Index of the first value (saturating); for valid parameters only.
std::uint64_t ma_lookback(std::uint64_t period, int matype);

// The moving average of kind `matype` over x, NaN before the lookback; absent
// for parameters outside the valid range.
std::optional<std::vector<double>> moving_average(std::span<const double> x, std::uint64_t period, int matype);

// MAMA and FAMA over x with the given limits, NaN before index 32.
void mama(std::span<const double> x, double fastlimit, double slowlimit, std::vector<double>& out_mama,
          std::vector<double>& out_fama);

inline constexpr double kT3VolumeFactor = 0.7;
inline constexpr double kMamaFastLimit = 0.5;
inline constexpr double kMamaSlowLimit = 0.05;

namespace stages {

// Each stage's next(x, out) returns true and sets out once the stage has a
// value, false during its warm-up. A stage with a block form,
//
//   std::size_t next_block(const double* x, double* out, std::size_t n)
//
// does `for i < n: next(x[i], out[i])` and returns the rows before the first
// with a value (a stage has one on every bar from its lookback on).

// Rows a block step takes at once past its warm-up: at least kBlockRows, and
// at least its window, which it copies in front of them.
inline constexpr std::size_t kBlockRows = 2048;
inline std::size_t block_rows(std::size_t n, std::size_t window) {
  return std::min(n, std::max(kBlockRows, window));
}

// A window replaced by v[0, count), oldest first.
inline void reload(utils::RingBuffer<double>& window, const double* v, std::size_t count) {
  while (!window.empty()) (void)window.pop_front();
  for (std::size_t i = 0; i < count; ++i) window.push_back(v[i]);
}

// Rows of a Plain run (see utils::RunningSum): terms from +0 to +inf, sign bit
// clear and not NaN, tested on their bits.
inline bool plain_term(double x) { return std::bit_cast<std::uint64_t>(x) <= 0x7ff0000000000000; }

// Simple average: sum of the window plus the new value, divided by n, then the
// oldest value leaves the sum. The sum forgets a value once it has left
// (utils::RunningSum, settled on the window of the values it averages).
class Sma {
 public:
  explicit Sma(std::uint64_t n) : window_(n), n_(n), nf_(to_f64(n)) {}
  bool next(double x, double& out) {
    sum_.add(x);  // x + sum: the bits of sum + x
    window_.push_back(x);
    sum_.settle(window_, window_.len());
    if (window_.len() < n_) return false;
    out = sum_.value() / nf_;
    sum_.remove(*window_.pop_front());
    return true;
  }

 private:
  friend class Trima;  // its block form steps two of these

  utils::RingBuffer<double> window_;  // the n - 1 newest values between bars, once it has a value
  std::uint64_t n_;
  double nf_;
  utils::RunningSum sum_;
};

// Exponential average with factor 2 / (n + 1), seeded by the mean of its first
// n inputs; value = (x - value) * factor + value.
class Ema {
 public:
  explicit Ema(std::uint64_t n) : n_(n), k_(2.0 / (to_f64(n) + 1.0)) {}
  bool next(double x, double& out) {
    if (count_ < n_) {
      seed_ = seed_ + x;
      if (++count_ < n_) return false;
      value_ = seed_ / to_f64(n_);
    } else {
      value_ = (x - value_) * k_ + value_;
    }
    out = value_;
    return true;
  }

 private:
  std::uint64_t n_;
  double k_;
  std::uint64_t count_ = 0;
  double seed_ = 0.0;
  double value_ = 0.0;
};

// Linearly weighted average (weights 1 .. n, oldest lightest). The weighted
// sum is taken afresh over the window on every bar, oldest first: a running
// weighted sum absorbs the rounding of the running plain sum on every bar and
// drifts without bound over a long series.
class Wma {
 public:
  explicit Wma(std::uint64_t n) : window_(n), n_(n), divisor_(to_f64(n) * (to_f64(n) + 1.0) * 0.5) {}
  bool next(double x, double& out) {
    window_.push_back(x);
    if (window_.len() > n_) window_.pop_front();
    if (window_.len() < n_) return false;
    double weighted = 0.0;
    for (std::size_t j = 0; j < n_; ++j) weighted = weighted + to_f64(j + 1) * window_[j];
    out = weighted / divisor_;
    return true;
  }

 private:
  utils::RingBuffer<double> window_;
  std::uint64_t n_;
  double divisor_;
};

// The absolute one-bar changes of a window of prices, oldest first: change j
// is |p[j + 1] - p[j]|, the bits of the term that entered for p[j + 1].
template <class Prices>
struct AbsoluteChanges {
  const Prices& p;
  double operator[](std::size_t j) const { return std::fabs(p[j + 1] - p[j]); }
};

// Kaufman's adaptive average: efficiency ratio |x(t) - x(t-n)| / sum of the n
// absolute one-bar changes (1 when the sum does not exceed the net change,
// which covers a flat window), smoothing constant (er * (2/3 - 2/31) + 2/31)^2.
// The sum of changes forgets a change once it has left (utils::RunningSum,
// settled on the changes of the window after each change enters).
class Kama {
 public:
  static constexpr double kSlowest = 2.0 / 31.0;
  static constexpr double kSpread = 2.0 / 3.0 - 2.0 / 31.0;

  explicit Kama(std::uint64_t n) : window_(checked_add(n, 1)), n_(n) {}
  bool next(double x, double& out) {
    const std::size_t held = window_.len();
    if (held < n_) {  // warm-up: the first n prices
      window_.push_back(x);
      if (held > 0) enter(window_.len() - 1);
      return false;
    }
    if (held > n_) {  // window holds x(t-n-1) .. x(t-1)
      changes_.remove(std::fabs(window_[1] - window_[0]));
      window_.pop_front();
    } else {  // first value: seeded by the previous price
      value_ = *window_.back();
    }
    window_.push_back(x);
    enter(n_);
    value_ = step(value_, x, x - window_[0], changes_.value());
    out = value_;
    return true;
  }

  static double step(double prev, double x, double net_change, double changes) {
    const double net = std::fabs(net_change);
    const double er = changes <= net ? 1.0 : std::fabs(net_change / changes);
    double sc = er * kSpread + kSlowest;
    sc = sc * sc;
    return (x - prev) * sc + prev;
  }

  std::size_t next_block(const double* x, double* out, std::size_t n) {
    std::size_t first = steady() ? 0 : n, i = 0;
    for (; i < n && !steady(); ++i)
      if (next(x[i], out[i])) first = i;
    while (i < n) i += piece(x + i, out + i, n - i);
    return first;
  }

 private:
  // Once it has a value the window holds the n + 1 newest prices.
  bool steady() const { return window_.len() == n_ + 1; }

  // Rows [0, m) of a steady stage, up to the end of a run stepped again by
  // next; returns the rows taken. The window goes in front of the prices on a
  // scratch line p, and their changes to a line c (c[j] = |p[j + 1] - p[j]|),
  // so that at row k the change c[k] leaves the sum, c[k + n] enters and the
  // price n bars back is p[k + 1]. The sum steps in registers run by run (see
  // RunningSum::run), the average with it; the window then takes the newest
  // prices from the line.
  std::size_t piece(const double* x, double* out, std::size_t m) {
    const std::size_t n = n_, held = n + 1;
    const std::size_t len = block_rows(m, held);
    prices_.resize(held + len);
    line_.resize(n + len);
    double* const p = prices_.data();
    double* const c = line_.data();
    for (std::size_t j = 0; j < held; ++j) p[j] = window_[j];
    std::copy(x, x + len, p + held);
    for (std::size_t j = 0; j < n + len; ++j) c[j] = std::fabs(p[j + 1] - p[j]);
    std::size_t k = 0;
    bool again = false;
    auto rows = [&](auto run, auto more) {
      const std::size_t start = k;
      double v = value_;
      auto one = [&run, &v, p, c, out, n, held](std::size_t j, auto parity) __attribute__((always_inline)) {
        run.remove(c[j]);
        run.add(c[j + n]);
        run.template mark<decltype(parity)::value>();
        const double xj = p[held + j];
        v = step(v, xj, xj - p[j + 1], run.value());
        out[j] = v;
      };
      std::size_t j = k;
      for (; j + 2 <= len && more(j) && more(j + 1); j += 2) {
        one(j, std::integral_constant<int, 0>{});
        one(j + 1, std::integral_constant<int, 1>{});
      }
      for (; j < len && more(j); ++j) one(j, std::integral_constant<int, 0>{});
      k = j;
      if (changes_.fresh(run, j - start)) [[likely]] {
        changes_.commit(run, j - start);
        value_ = v;
        return;
      }
      reload(window_, p + start, held);
      for (j = start; j < k; ++j) next(x[j], out[j]);
      again = true;
    };
    auto plain = [c, n](std::size_t j) { return plain_term(c[j + n]); };
    while (!again && k < len) {
      if (changes_.plain() && plain(k)) {
        rows(changes_.plain_run(), plain);
      } else {
        rows(changes_.signed_run(), [](std::size_t) { return true; });
      }
    }
    if (!again) reload(window_, p + k, held);
    return k;
  }

  // The newest price's change enters (changes + |x - previous|); the window
  // then holds `count` changes.
  void enter(std::size_t count) {
    const std::size_t last = window_.len() - 1;
    changes_.add(std::fabs(window_[last] - window_[last - 1]));
    changes_.settle(AbsoluteChanges<utils::RingBuffer<double>>{window_}, count);
  }

  utils::RingBuffer<double> window_;
  std::uint64_t n_;
  utils::RunningSum changes_;
  double value_ = 0.0;
  std::vector<double> prices_, line_;  // the block step's (not state)
};

// TRIMA: a simple average of a simple average; odd n uses two windows of
// (n + 1) / 2, even n windows of n / 2 and n / 2 + 1.
class Trima {
 public:
  explicit Trima(std::uint64_t n) : first_(n % 2 == 1 ? n / 2 + 1 : n / 2), second_(n / 2 + 1) {}
  bool next(double x, double& out) {
    double t;
    steady_ = first_.next(x, t) && second_.next(t, out);
    return steady_;
  }

  std::size_t next_block(const double* x, double* out, std::size_t n) {
    std::size_t first = steady_ ? 0 : n, i = 0;
    for (; i < n && !steady_; ++i)
      if (next(x[i], out[i])) first = i;
    while (i < n) i += piece(x + i, out + i, n - i);
    return first;
  }

 private:
  // Rows [0, m) once both stages have values, up to the end of a run stepped
  // again by next; returns the rows taken. Each stage's window (its n - 1
  // newest values) goes in front of its inputs on a scratch line, the first
  // stage's averages being the second's inputs, so that at row k the value
  // line[k] leaves a sum and line[k + n - 1] enters it. The sums step in
  // registers run by run (see RunningSum::run: add, average, remove); the
  // windows then take the newest values from the lines.
  //
  // Within a fresh Plain run no first-stage sum is below 0 (its least
  // magnitude is its least sum), so no average entering the second stage is.
  std::size_t piece(const double* x, double* out, std::size_t m) {
    const std::size_t a = first_.window_.len(), b = second_.window_.len();
    const std::size_t len = block_rows(m, std::max(a, b));
    line1_.resize(a + len);
    line2_.resize(b + len);
    double* const e1 = line1_.data();
    double* const e2 = line2_.data();
    for (std::size_t j = 0; j < a; ++j) e1[j] = first_.window_[j];
    std::copy(x, x + len, e1 + a);
    for (std::size_t j = 0; j < b; ++j) e2[j] = second_.window_[j];
    utils::RunningSum& r1 = first_.sum_;
    utils::RunningSum& r2 = second_.sum_;
    const double n1 = first_.nf_, n2 = second_.nf_;
    std::size_t k = 0;
    bool again = false;
    auto rows = [&](auto fr, auto sr, auto more) {
      const std::size_t start = k;
      auto one = [&fr, &sr, e1, e2, out, a, b, n1, n2](std::size_t j, auto parity) __attribute__((always_inline)) {
        constexpr int q = decltype(parity)::value;
        fr.add(e1[j + a]);
        fr.template mark<q>();
        const double t = fr.value() / n1;
        fr.remove(e1[j]);
        e2[j + b] = t;
        sr.add(t);
        sr.template mark<q>();
        out[j] = sr.value() / n2;
        sr.remove(e2[j]);
      };
      std::size_t j = k;
      for (; j + 2 <= len && more(j) && more(j + 1); j += 2) {
        one(j, std::integral_constant<int, 0>{});
        one(j + 1, std::integral_constant<int, 1>{});
      }
      for (; j < len && more(j); ++j) one(j, std::integral_constant<int, 0>{});
      k = j;
      if (r1.fresh(fr, j - start) && r2.fresh(sr, j - start)) [[likely]] {
        r1.commit(fr, j - start);
        r2.commit(sr, j - start);
        return;
      }
      take(e1, e2, start);
      for (j = start; j < k; ++j) next(x[j], out[j]);
      again = true;
    };
    auto plain = [e1, a](std::size_t j) { return plain_term(e1[j + a]); };
    while (!again && k < len) {
      if (r1.plain() && r2.plain() && plain(k)) {
        rows(r1.plain_run(), r2.plain_run(), plain);
      } else {
        rows(r1.signed_run(), r2.signed_run(), [](std::size_t) { return true; });
      }
    }
    if (!again) take(e1, e2, k);
    return k;
  }

  // The windows take the lines' values up to row `to`.
  void take(const double* e1, const double* e2, std::size_t to) {
    reload(first_.window_, e1 + to, first_.window_.len());
    reload(second_.window_, e2 + to, second_.window_.len());
  }

  Sma first_;
  Sma second_;
  bool steady_ = false;
  std::vector<double> line1_, line2_;  // the block step's (not state)
};

class Dema {
 public:
  explicit Dema(std::uint64_t n) : e1_(n), e2_(n) {}
  bool next(double x, double& out) {
    double e1, e2;
    if (!e1_.next(x, e1) || !e2_.next(e1, e2)) return false;
    out = (e1 + e1) - e2;
    return true;
  }

 private:
  Ema e1_, e2_;
};

class Tema {
 public:
  explicit Tema(std::uint64_t n) : e1_(n), e2_(n), e3_(n) {}
  bool next(double x, double& out) {
    double e1, e2, e3;
    if (!e1_.next(x, e1) || !e2_.next(e1, e2) || !e3_.next(e2, e3)) return false;
    out = (3.0 * e1 - 3.0 * e2) + e3;
    return true;
  }

 private:
  Ema e1_, e2_, e3_;
};

// Tillson's T3 coefficients for a volume factor v.
struct T3Coefficients {
  double c1, c2, c3, c4;
  explicit T3Coefficients(double v) {
    const double v2 = v * v;
    const double v3 = v2 * v;
    c1 = -v3;
    c2 = 3.0 * v2 + 3.0 * v3;
    c3 = (-6.0 * v2 - 3.0 * v) - 3.0 * v3;
    c4 = ((1.0 + 3.0 * v) + v3) + 3.0 * v2;
  }
  double combine(double e3, double e4, double e5, double e6) const {
    return ((c1 * e6 + c2 * e5) + c3 * e4) + c4 * e3;
  }
};

class T3 {
 public:
  explicit T3(std::uint64_t n) : e_{Ema(n), Ema(n), Ema(n), Ema(n), Ema(n), Ema(n)}, c_(kT3VolumeFactor) {}
  bool next(double x, double& out) {
    double v[6];
    double in = x;
    for (int k = 0; k < 6; ++k) {
      if (!e_[k].next(in, v[k])) return false;
      in = v[k];
    }
    out = c_.combine(v[2], v[3], v[4], v[5]);
    return true;
  }

 private:
  Ema e_[6];
  T3Coefficients c_;
};

class Mama {
 public:
  Mama() : kernel_(kMamaFastLimit, kMamaSlowLimit) {}
  bool next(double x, double& out) {
    const std::uint64_t t = count_++;
    const MamaPair m = kernel_.next(x);
    if (t < kMamaLookback) return false;
    out = m.mama;
    return true;
  }

 private:
  TaMama kernel_;
  std::uint64_t count_ = 0;
};

}  // namespace stages

// The streaming stage of one kind, chosen at construction (valid parameters).
class MovingAverageStage {
 public:
  MovingAverageStage(std::uint64_t period, int matype) : stage_(make(period, matype)) {}
  bool next(double x, double& out) {
    return std::visit([&](auto& s) { return s.next(x, out); }, stage_);
  }

  // For i < n: next(x[i], out[i]); returns the rows before the first with a
  // value (every later row has one). Kinds with a block form step it at once.
  std::size_t next_block(const double* x, double* out, std::size_t n) {
    return std::visit(
        [&](auto& s) -> std::size_t {
          if constexpr (requires { s.next_block(x, out, n); }) {
            return s.next_block(x, out, n);
          } else {
            std::size_t first = n;
            for (std::size_t i = 0; i < n; ++i)
              if (s.next(x[i], out[i]) && first == n) first = i;
            return first;
          }
        },
        stage_);
  }

 private:
  using Any = std::variant<stages::Sma, stages::Ema, stages::Wma, stages::Dema, stages::Tema, stages::Trima,
                           stages::Kama, stages::Mama, stages::T3>;
  static Any make(std::uint64_t n, int matype) {
    switch (matype) {
      case kEma: return stages::Ema(n);
      case kWma: return stages::Wma(n);
      case kDema: return stages::Dema(n);
      case kTema: return stages::Tema(n);
      case kTrima: return stages::Trima(n);
      case kKama: return stages::Kama(n);
      case kMama: return stages::Mama();
      case kT3: return stages::T3(n);
      default: return stages::Sma(n);
    }
  }
  Any stage_;
};

}  // namespace tessaline::indicators::ta_routines
