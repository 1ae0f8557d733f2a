#pragma once
// Running sums of a window (terms added on entry, subtracted on exit) that
// forget a term once it has left, and the one rule that says when such sums are
// added up again from their window.
//
// - `stale`: when a window's running sums are added up again (every running
//   window here asks it, and nothing else adds a window up again).
// - `NonFinite`: +inf, -inf and NaN are counted apart from the finite terms, so
//   an infinity entering or leaving costs one row's work.
// - `RunningSum`: a window's sum, with its block runs (`run`, `run_over_line`).
// - `RunningMoments`: a window's sum and sum of squares about an origin, for
//   variances (its block runs: running_moments_run.hpp).
// - `RunningWindowSum`: the last n terms of a series with their RunningSum.
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "utils/numeric.hpp"
#include "utils/prefetch.hpp"
#include "utils/ring_buffer.hpp"
#include "utils/simd.hpp"

namespace tessaline::utils {

inline double magnitude(double x) { return std::fabs(x); }
inline F64x2 magnitude(F64x2 x) {
  constexpr std::int64_t kNoSign = 0x7fffffffffffffff;
  return reinterpret_cast<F64x2>(reinterpret_cast<I64x2>(x) & I64x2{kNoSign, kNoSign});
}

// The sum of term(w[i]) over i < n (a double or an F64x2 of two sums) in four
// partial sums over every fourth term, then (0 + 1) + (2 + 3): adding up a
// long window is not one chain of additions. Each starts from -0.0.
template <class T, class W, class Term>
T four_sums(const W& w, std::size_t n, Term term) {
  T a0 = -T{}, a1 = a0, a2 = a0, a3 = a0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    a0 = term(w[i]) + a0;
    a1 = term(w[i + 1]) + a1;
    a2 = term(w[i + 2]) + a2;
    a3 = term(w[i + 3]) + a3;
  }
  for (; i < n; ++i) a0 = term(w[i]) + a0;
  return (a0 + a1) + (a2 + a3);
}

// four_sums of (x, |x|) over a window whose terms come two at a time:
// partial sums 0 and 1 side by side in one pair of vectors, 2 and 3 in
// another, so that four terms are two pairs and four additions; the same sums
// as four_sums. pair(i) gives terms i and i + 1 (i even), w[i] term i: for a
// window in memory, and for one whose terms lie a fixed stride apart
// (w.pair(i), w[i]).
template <class W>
F64x2 four_sums_with_magnitudes(const W& w, std::size_t n) {
  auto pair = [&w](std::size_t i) {
    if constexpr (std::is_convertible_v<W, const double*>) {
      F64x2 v;
      __builtin_memcpy(&v, static_cast<const double*>(w) + i, sizeof v);
      return v;
    } else {
      return w.pair(i);
    }
  };
  F64x2 s01 = -F64x2{}, s23 = -F64x2{}, m01 = -F64x2{}, m23 = -F64x2{};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const F64x2 v01 = pair(i), v23 = pair(i + 2);
    s01 = v01 + s01;
    s23 = v23 + s23;
    m01 = magnitude(v01) + m01;
    m23 = magnitude(v23) + m23;
  }
  F64x2 a0{s01[0], m01[0]};
  const F64x2 a1{s01[1], m01[1]}, a2{s23[0], m23[0]}, a3{s23[1], m23[1]};
  for (; i < n; ++i) a0 = F64x2{w[i], std::fabs(w[i])} + a0;
  return (a0 + a1) + (a2 + a3);
}

// A window's sums added up at the scale they ask for: `sum(finite, f)` gives
// them (of every term, or with `finite` of the finite terms times f); they are
// added up again over the finite terms where their load (lane 1) reaches the
// bound (`high`, or `low` where they were scaled: the gap between the two
// keeps a window from changing scale back and forth), and over those times
// `down` where it still does. Returns the sums and whether they are scaled.
template <class Sum>
std::pair<F64x2, bool> sums_at_scale(bool was_scaled, double high, double low, double down, Sum sum) {
  const double bound = was_scaled ? low : high;
  const F64x2 all = sum(std::false_type{}, 1.0);
  if (all[1] < bound) [[likely]] return {all, false};
  const F64x2 finite = sum(std::true_type{}, 1.0);  // a term that is not finite, or a large window
  if (finite[1] < bound) return {finite, false};
  return {sum(std::true_type{}, down), true};
}

// When a window's running sums are added up again from the window.
//
// A running sum rounds each row by at most 2^-53 of what it holds, so `rows`
// rows after it was last added up it is within c x 2^-53 x rows x `peak` of
// the window's, `peak` being the most it has held since (its load: the sum of
// its terms' magnitudes, or of their squares; c a small constant of the sums).
// It is stale once rows x peak reaches `limit` x `measure`, the magnitude its
// result is measured against: the rounding could then pass c x 2^-53 x limit
// of it. `limit` is a power of two, so peak / limit is exact (but in the
// subnormal range), and where rows x (peak / limit) overflows it passes every
// measure, as rows x peak does: the test cannot go wrong by overflowing. A sum
// that has held only zeros since (peak 0, measure 0) is exact and never stale;
// a NaN or negative measure (rounding) is stale.
//
// Measured against the peak, a term that dwarfs the others leaves nothing
// behind: once it has left, the peak dwarfs the measure and the window is
// added up again at once. On a steady series that takes some `limit` rows.
inline bool stale(double rows, double peak, double measure, double limit) {
  return !(rows * (peak / limit) <= measure);
}

// The terms of a window that its running sums are not given: +inf, -inf and
// NaN, counted. While the window holds one, its sum is +inf, -inf or NaN (both
// infinities, or a NaN) whatever its finite terms; the running sums hold the
// finite terms alone, so an infinity entering or leaving costs one row's work.
class NonFinite {
 public:
  friend class RunningSum;
  // x (not finite) enters or leaves.
  void enter(double x) { count(x, 1); }
  void leave(double x) { count(x, -1); }
  // Whether the window holds none.
  bool none() const { return (pos_ | neg_ | nan_) == 0; }
  // The window's sum while it holds one.
  double sum() const {
    if (nan_ > 0 || (pos_ > 0 && neg_ > 0)) return kNaN;
    return pos_ > 0 ? kInf : -kInf;
  }

 private:
  static constexpr double kInf = std::numeric_limits<double>::infinity();
  // x is +inf, -inf or NaN. Each count stepped by a select, not through a
  // reference to one of them: block loops keep the counts in registers.
  void count(double x, std::int64_t sign) {
    nan_ += std::isnan(x) ? sign : 0;
    pos_ += x > 0.0 ? sign : 0;
    neg_ += x < 0.0 ? sign : 0;
  }
  std::int64_t pos_ = 0, neg_ = 0, nan_ = 0;
};

// A RunningSum's block run while its sums hold a term counted apart or are
// scaled down (RunningSum::Counted): a copy of the sums, stepped by add and
// remove as next steps them, and their magnitude's peak and least by the row's
// parity, as the other runs keep theirs.
template <class Sum>
struct CountedRun {
  Sum sums;
  double peak0, peak1, least0, least1;
  void add(double x) { sums.add(x); }
  void remove(double v) { sums.remove(v); }
  void exchange(double x, double v) { sums.exchange(x, v); }
  double value() const { return sums.value(); }
  template <int A>
  void mark() {
    double& p = A == 0 ? peak0 : peak1;
    double& l = A == 0 ? least0 : least1;
    const double m = sums.sm_[1];
    p = p > m ? p : m;
    l = m < l ? m : l;
  }
};

// A window's running sum that forgets a term once it has left. The owner
// keeps the window and the order of its operations (`x + sum` then
// `sum - old`, or the other way round, or `(x - old) + sum`), and calls
// `settle` with the window after each row.
//
// Beside the sum s it keeps the sum of the terms' magnitudes m (the window's
// magnitude), the rows stepped since the window was last added up and the
// largest m after any of them, `peak`. A row's operations round by at most
// 2^-53 of results no larger than 2 x peak, so both sums are within 3 x 2^-53
// x rows x peak of the window's; `settle` adds the window up again when they
// are stale (see `stale`, with limit 2^21 against m): the
// rounding could then pass 7e-10 of the window's magnitude. Measured against
// the magnitude, not the sum, a window whose terms cancel (returns, changes) is
// not added up again and again.
//
// Terms that are not finite are counted apart (NonFinite): the sums take 0.0
// in their place. A window whose magnitude reaches 2^1020 (finite terms a
// window of which could pass the largest double) has its sums scaled down by
// 2^-64 until it falls below 2^1000 again, so a sum past the largest double is
// +inf or -inf by its sign, and is finite again once its terms have left. The
// gap between the two makes each change of scale, an adding-up, wait for a
// window's worth of terms to enter or leave.
//
// Block loops step the rows on a copy of the sums, in registers: a `Plain` run
// while the window holds no negative term and m equals s (then m is s, so
// only s is stepped), a `Signed` run otherwise, and `commit` the run when it
// is `fresh` (no row would have been added up, no term counted apart entered
// or left, the sums were not scaled); otherwise they step the rows again one
// by one. Peak and least magnitude are kept in two accumulators, rows of even
// and odd parity, so that no chain of maxima binds the loop.
class RunningSum {
 public:
  static constexpr double kLimit = 0x1p21;
  static constexpr double kHigh = 0x1p1020;  // m at which the sums are scaled down
  static constexpr double kLow = 0x1p1000;   // and below which they are not
  static constexpr double kDown = 0x1p-64, kUp = 0x1p64;
  static constexpr std::size_t kRunRows = 2048;
  static constexpr std::size_t kMinRunRows = 16;
  static constexpr std::uint64_t kInfBits = 0x7ff0000000000000;  // +inf's

  RunningSum() = default;

  // The window's sum.
  double value() const {
    if (!unusual_) [[likely]] return sm_[0];
    return apart_.none() ? sm_[0] * kUp : apart_.sum();
  }
  // The sum of the magnitudes of the finite terms held.
  double magnitude() const { return scaled_ ? sm_[1] * kUp : sm_[1]; }

  // x enters (x + sum).
  void add(double x) {
    if (std::isfinite(x)) [[likely]] {
      sm_ = terms(x * down_) + sm_;
      negatives_ += std::ptrdiff_t{x < 0.0};
    } else {
      apart_.enter(x);
      unusual_ = true;
    }
  }
  // v leaves (sum - v).
  void remove(double v) {
    if (std::isfinite(v)) [[likely]] {
      sm_ = sm_ - terms(v * down_);
      negatives_ -= std::ptrdiff_t{v < 0.0};
    } else {
      apart_.leave(v);
      unusual_ = scaled_ || !apart_.none();
    }
  }
  // x enters as v leaves, in one step ((x - v) + sum).
  void exchange(double x, double v) {
    if (std::isfinite(x) && std::isfinite(v)) [[likely]] {
      sm_ = (terms(x * down_) - terms(v * down_)) + sm_;
      negatives_ += std::ptrdiff_t{x < 0.0} - std::ptrdiff_t{v < 0.0};
    } else {
      remove(v);
      add(x);
    }
  }

  // After a row: w[0, n) is the window, oldest first. Adds it up again when
  // the sums are stale or their scale must change; says whether it did.
  template <class W>
  bool settle(const W& w, std::size_t n) {
    rows_ = rows_ + 1.0;
    const double m = sm_[1];
    peak_ = peak_ > m ? peak_ : m;
    if (stale(rows_, peak_, m, kLimit) || !(peak_ < hi_ && m >= lo_)) [[unlikely]] {
      add_up(w, n);
      return true;
    }
    return false;
  }

  // Sets the sums to w[0, n) added up oldest first from -0.0 (the finite
  // terms; the others counted), one term after another: a window's first sum
  // where the definition fixes it.
  template <class W>
  void start(const W& w, std::size_t n) {
    F64x2 sm = -F64x2{};
    negatives_ = 0;
    apart_ = NonFinite{};
    for (std::size_t i = 0; i < n; ++i) {
      const double x = w[i];
      if (std::isfinite(x)) [[likely]] {
        sm = terms(x) + sm;
        negatives_ += std::ptrdiff_t{x < 0.0};
      } else {
        apart_.enter(x);
      }
    }
    sm_ = sm;
    set_scale(false);
    if (!(sm[1] < kHigh)) add_up(w, n);
  }

  // Adds w[0, n), the window, up again at the scale its magnitude asks for
  // (the finite terms: those counted apart stay counted). The order of the
  // additions is its own: four partial sums over every fourth term, then
  // (0 + 1) + (2 + 3), so that adding up a long window is not one chain.
  template <class W>
  void add_up(const W& w, std::size_t n) {
    const auto [sm, scale] = sums_at_scale(scaled_, kHigh, kLow, kDown, [&](auto finite, double f) {
      return sum_up<decltype(finite)::value>(w, n, f);
    });
    sm_ = sm;
    set_scale(scale);
  }

  // Rows of a block with no negative term entering or held: m is s. Peak and
  // least magnitude go to one of two accumulators by the row's parity
  // (mark<0>, mark<1>), so that no chain of maxima binds the loop.
  struct Plain {
    double s;
    double peak0, peak1, least0, least1;
    void add(double x) { s = x + s; }
    void remove(double v) { s = s - v; }
    void exchange(double x, double v) { s = (x - v) + s; }
    double value() const { return s; }
    template <int A>
    void mark() {
      double& p = A == 0 ? peak0 : peak1;
      double& l = A == 0 ? least0 : least1;
      p = p > s ? p : s;  // NaN taken
      l = s < l ? s : l;
    }
  };
  // Rows of a block that may hold negative terms.
  struct Signed {
    double s, m;
    double peak0, peak1, least0, least1;
    std::ptrdiff_t negatives;  // entered less left
    void add(double x) {
      s = x + s;
      m = std::fabs(x) + m;
      negatives += std::ptrdiff_t{x < 0.0};
    }
    void remove(double v) {
      s = s - v;
      m = m - std::fabs(v);
      negatives -= std::ptrdiff_t{v < 0.0};
    }
    void exchange(double x, double v) {
      s = (x - v) + s;
      m = (std::fabs(x) - std::fabs(v)) + m;
      negatives += std::ptrdiff_t{x < 0.0} - std::ptrdiff_t{v < 0.0};
    }
    double value() const { return s; }
    template <int A>
    void mark() {
      double& p = A == 0 ? peak0 : peak1;
      double& l = A == 0 ? least0 : least1;
      p = p > m ? p : m;  // NaN taken
      l = m < l ? m : l;
    }
  };

  // Whether x is a zero or positive, and finite.
  static bool finite_nonnegative(double x) { return x >= 0.0 && x < HUGE_VAL; }
  // Whether x is finite and its sign bit clear (+0.0 up to the largest
  // double), by its bits: a term settled_rows steps as a Plain row.
  static bool plain_term(double x) { return std::bit_cast<std::uint64_t>(x) < kInfBits; }

  // The rows a block run takes at most: kRunRows (a run that is not fresh
  // costs its rows again, and its peak and least over a long series grow
  // apart), a quarter after each run that was not fresh and twice as many
  // after each that was, from kMinRunRows: where the window is added up again
  // every few rows (a level falling steeply) most rows go by next at once.
  // Kept from block to block; it only sets the pace.
  void pace(bool fresh_run, std::size_t rows) {
    if (fresh_run) {
      if (rows == run_rows_) run_rows_ = run_rows_ < kRunRows ? 2 * run_rows_ : kRunRows;
    } else {
      run_rows_ = run_rows_ / 4 > kMinRunRows ? run_rows_ / 4 : std::uint32_t{kMinRunRows};
    }
  }
  std::size_t run_rows() const { return run_rows_; }

  // Rows of a block while the sums hold a term counted apart or are scaled
  // down: a copy of the sums, stepped by add and remove as next steps them.
  using Counted = CountedRun<RunningSum>;
  template <class>
  friend struct CountedRun;

  // Whether a block may step Plain or Signed runs: no term counted apart is
  // held and the sums are not scaled. Otherwise it steps Counted runs.
  bool clean() const { return !unusual_; }
  // Whether the sums are scaled down.
  bool scaled() const { return scaled_; }
  // Whether a block may step Plain rows: no negative term is held and m is s
  // (its rows must then take in no negative term).
  bool plain() const { return negatives_ == 0 && sm_[1] == sm_[0]; }
  Plain plain_run() const { return {sm_[0], peak_, peak_, HUGE_VAL, HUGE_VAL}; }
  Signed signed_run() const { return {sm_[0], sm_[1], peak_, peak_, HUGE_VAL, HUGE_VAL, 0}; }
  Counted counted_run() const { return {*this, peak_, peak_, HUGE_VAL, HUGE_VAL}; }

  // Whether none of the `rows` rows of a run would have been added up, and no
  // term counted apart entered or left: the sums were clean, and rows and peak
  // never fall, so the rule with the rows at the end, the peak and the least
  // magnitude (a peak below 2^1020, which an infinity or NaN is not) holds for
  // every row. A run that is not fresh is stepped again one row at a time,
  // from the sums before it.
  template <class Run>
  bool fresh(const Run& r, std::size_t rows) const {
    const double peak = peak_of(r);
    const double least = r.least0 < r.least1 ? r.least0 : r.least1;
    if constexpr (std::is_same_v<Run, Counted>) {
      // No row would have changed the scale either.
      return peak < hi_ && least >= lo_ && !stale(rows_ + to_f64(rows), peak, least, kLimit);
    } else {
      return clean() && peak < kHigh && !stale(rows_ + to_f64(rows), peak, least, kLimit);
    }
  }

  // The order of a row's operations in a block run, as the owner's next has
  // them: remove then add, add then remove, or one exchange ((x - v) + sum).
  enum class Order { kRemoveFirst, kAddFirst, kExchange };

  // The rows [from, to) of a block of one sum whose terms are x[k] entering
  // and old(k) leaving at row k (in the order kOrder), up to the first NaN
  // x[k]; returns where it stopped. Calls row(k, s)
  // after each row with the sum, then, for the rows of each run, either
  // stepped(from, to) after committing it or again(from, to), which steps them
  // again one by one (by the owner's next, from the sums before them). Runs
  // are Plain or Signed while the sums are clean and the terms finite, else
  // Counted.
  template <Order kOrder, class Old, class Row, class Stepped, class Again>
  std::size_t run(const double* x, std::size_t from, std::size_t to, Old&& old, Row&& row, Stepped&& stepped,
                  Again&& again) {
    // Two rows a turn, one peak and least accumulator each, while `more`.
    // The loop works on copies of the callables (their captures then stay in
    // registers: the rows' stores cannot be taken to change them).
    auto rows = [&](auto r, std::size_t k, std::size_t end, auto more) {
      const std::size_t start = k;
      const double* const xs = x;
      const std::decay_t<Old> old_of = old;
      std::decay_t<Row> put = row;
      for (; k + 2 <= end && more(k) && more(k + 1); k += 2) {
        prefetch_ahead(xs + k);
        step<kOrder>(r, xs[k], old_of(k));
        r.template mark<0>();
        put(k, r.value());
        step<kOrder>(r, xs[k + 1], old_of(k + 1));
        r.template mark<1>();
        put(k + 1, r.value());
      }
      for (; k < end && more(k); ++k) {
        step<kOrder>(r, xs[k], old_of(k));
        r.template mark<0>();
        put(k, r.value());
      }
      finish(r, start, k, stepped, again);
      return k;
    };
    // Plain and Signed runs stop before a term that is not finite, which a
    // Counted run takes.
    auto finite = [x](std::size_t j) { return std::fabs(x[j]) <= DBL_MAX; };
    std::size_t k = from;
    while (k < to && !std::isnan(x[k])) {
      // At most run_rows_ rows a run (see pace).
      const std::size_t end = to - k > run_rows_ ? k + run_rows_ : to;
      if (!clean() || !finite(k)) [[unlikely]] {
        k = rows(counted_run(), k, end, [x](std::size_t j) { return !std::isnan(x[j]); });
      } else if (plain() && x[k] >= 0.0) {
        k = rows(plain_run(), k, end, [x](std::size_t j) { return finite_nonnegative(x[j]); });
      } else {
        k = rows(signed_run(), k, end, finite);
      }
    }
    return k;
  }

  // next's rows [from, to) of a block for an owner whose row is its two
  // operations in the order kOrder (x[k] entering, old(k) leaving), then
  // settle with row k's window (window(k), oldest first, of n terms); row(k,
  // sum) after each. While the sums are clean and the terms finite the rows
  // step in registers (Plain while the sums are plain and the terms not below
  // 0, else Signed), settle's rule tested on each row and the window added up
  // where settle adds it up; any other row goes as next steps it. x is the
  // terms, or a callable giving term k (it may be called more than once for a
  // row, and only for rows in order: a caller may compute the terms as the
  // rows go, and keep them where old and window read them).
  template <Order kOrder, class X, class Old, class Window, class Row>
  void settled_rows(const X& x, std::size_t from, std::size_t to, std::size_t n, Old old, Window window, Row row) {
    auto in = [&x](std::size_t k) -> double {
      if constexpr (std::is_invocable_r_v<double, const X&, std::size_t>) {
        return x(k);
      } else {
        return x[k];
      }
    };
    std::size_t k = from;
    while (k < to) {
      const double xk = in(k);
      if (clean() && std::fabs(xk) <= DBL_MAX) [[likely]] {
        k = plain() && plain_term(xk) ? tested_rows<kOrder>(plain_run(), in, k, to, n, old, window, row)
                                      : tested_rows<kOrder>(signed_run(), in, k, to, n, old, window, row);
      } else {
        step<kOrder>(*this, xk, old(k));
        settle(window(k), n);
        row(k, value());
        ++k;
      }
    }
  }

  // Rows of a block while the sums are not scaled down, terms counted apart
  // or not: x[k stride] enters as v[k stride] leaves, as exchange steps them,
  // in registers; put(k, value, magnitude) after each (the window's sum and
  // the magnitude of its finite terms). Settle's rule is the caller's: it
  // tests the magnitudes (fresh, with a Counted run of their peak and
  // least) and hands the rows to `stepped`, or puts the sums back as they
  // were and steps fewer rows.
  template <class Put>
  void exchange_rows(const double* x, const double* v, std::size_t stride, std::size_t rows, Put put) {
    double s = sm_[0], m = sm_[1];
    std::ptrdiff_t negatives = 0;
    std::int64_t pos = apart_.pos_, neg = apart_.neg_, nan = apart_.nan_;
    for (std::size_t k = 0; k < rows; ++k) {
      const double a = x[k * stride], b = v[k * stride];
      const bool fa = std::fabs(a) <= DBL_MAX, fb = std::fabs(b) <= DBL_MAX;
      if (fa && fb) [[likely]] {
        s = (a - b) + s;
        m = (std::fabs(a) - std::fabs(b)) + m;
        negatives += std::ptrdiff_t{a < 0.0} - std::ptrdiff_t{b < 0.0};
      } else if (std::bit_cast<std::uint64_t>(a) != std::bit_cast<std::uint64_t>(b)) {
        // (A term counted apart leaving as its like enters changes nothing.)
        if (fb) {
          s = s - b;
          m = m - std::fabs(b);
          negatives -= std::ptrdiff_t{b < 0.0};
        } else {
          nan -= std::isnan(b) ? 1 : 0;
          pos -= b > 0.0 ? 1 : 0;
          neg -= b < 0.0 ? 1 : 0;
        }
        if (fa) {
          s = a + s;
          m = std::fabs(a) + m;
          negatives += std::ptrdiff_t{a < 0.0};
        } else {
          nan += std::isnan(a) ? 1 : 0;
          pos += a > 0.0 ? 1 : 0;
          neg += a < 0.0 ? 1 : 0;
        }
      }
      double value = s;
      if ((pos | neg | nan) != 0) [[unlikely]] {
        value = nan > 0 || (pos > 0 && neg > 0) ? kNaN : pos > 0 ? HUGE_VAL : -HUGE_VAL;
      }
      put(k, value, m);
    }
    sm_ = F64x2{s, m};
    negatives_ += negatives;
    apart_.pos_ = pos, apart_.neg_ = neg, apart_.nan_ = nan;
    unusual_ = !apart_.none();
  }
  // exchange_rows' rows, their magnitudes' peak being `peak`.
  void stepped(double peak, std::size_t rows) { step_rows(peak, rows); }

  // Takes a fresh run's sums.
  void commit(const Plain& r, std::size_t rows) {
    sm_ = F64x2{r.s, r.s};
    step_rows(peak_of(r), rows);
  }
  void commit(const Signed& r, std::size_t rows) {
    sm_ = F64x2{r.s, r.m};
    negatives_ += r.negatives;
    step_rows(peak_of(r), rows);
  }
  void commit(const Counted& r, std::size_t rows) {
    const std::uint32_t pace = run_rows_;
    *this = r.sums;
    run_rows_ = pace;
    step_rows(peak_of(r), rows);
  }

 private:
  // The larger of a run's two peaks; NaN when either is.
  template <class Run>
  static double peak_of(const Run& r) {
    return std::isnan(r.peak0) || r.peak0 > r.peak1 ? r.peak0 : r.peak1;
  }

  template <Order kOrder, class Run>
  static void step(Run& r, double x, double v) {
    if constexpr (kOrder == Order::kExchange) {
      r.exchange(x, v);
    } else if constexpr (kOrder == Order::kAddFirst) {
      r.add(x);
      r.remove(v);
    } else {
      r.remove(v);
      r.add(x);
    }
  }

  // settled_rows' rows from k in registers while the run takes their terms
  // (Plain: finite and not below 0; Signed: finite): returns where it stopped,
  // a term it does not take or the row after one that settle added up. Clean
  // sums are not scaled (the range of m is [0, kHigh)), and a magnitude that
  // passes the rule is not below 0, so the rule and the peak's bound are the
  // whole of settle's test.
  template <Order kOrder, class Run, class In, class Old, class Window, class Row>
  std::size_t tested_rows(Run r, In& in, std::size_t k, std::size_t to, std::size_t n, Old& old, Window& window,
                          Row& row) {
    constexpr bool kPlain = std::is_same_v<Run, Plain>;
    // The rows stepped since the adding-up, after row j: base + j (whole
    // numbers below 2^53, exact). A magnitude of at least `floor` passes the
    // rule on every row up to `to` while the peak is `top` (the rows are at
    // most `most` there, and rounding is monotone); none does once the peak
    // has reached kHigh (NaN). Only a row below it is tested as settle tests.
    const double base = rows_ + 1.0 - to_f64(k);
    const double most = base + to_f64(to - 1);
    double top = peak_;
    auto keep = [&](double rows) {
      if constexpr (kPlain) {
        sm_ = F64x2{r.s, r.s};
      } else {
        sm_ = F64x2{r.s, r.m};
        negatives_ += r.negatives;
      }
      peak_ = top;
      rows_ = rows;
    };
    for (; k < to; ++k) {
      const double xk = in(k);
      if constexpr (kPlain) {
        if (!plain_term(xk)) break;
      } else {
        if (!(std::fabs(xk) <= DBL_MAX)) break;
      }
      step<kOrder>(r, xk, old(k));
      double m;
      if constexpr (kPlain) {
        m = r.s;
      } else {
        m = r.m;
      }
      top = top > m ? top : m;
      const double floor = top < kHigh ? most * (top / kLimit) : kNaN;
      if (!(m >= floor)) [[unlikely]] {
        const double rows = base + to_f64(k);
        if (stale(rows, top, m, kLimit) || !(top < kHigh)) {
          keep(rows);
          add_up(window(k), n);
          row(k, value());
          return k + 1;
        }
      }
      row(k, r.s);
    }
    keep(base + to_f64(k) - 1.0);
    return k;
  }

  template <class Run, class Stepped, class Again>
  void finish(const Run& r, std::size_t from, std::size_t to, Stepped& stepped, Again& again) {
    if (from == to) return;
    const bool ok = fresh(r, to - from);
    pace(ok, to - from);
    if (ok) [[likely]] {
      commit(r, to - from);
      stepped(from, to);
    } else {
      again(from, to);
    }
  }

  // After an adding-up: the scale of the sums, and no rows since.
  void set_scale(bool scaled) {
    scaled_ = scaled;
    unusual_ = scaled || !apart_.none();
    down_ = scaled ? kDown : 1.0;
    lo_ = scaled ? kLow * kDown : 0.0;
    hi_ = scaled ? HUGE_VAL : kHigh;
    rows_ = 0.0;
    peak_ = sm_[1];
  }

  void step_rows(double p, std::size_t rows) {
    rows_ = rows_ + to_f64(rows);
    peak_ = peak_ < p ? p : peak_;
  }

  // The sums of w[0, n) (see add_up): of every term, or with kFinite of the
  // finite terms times f.
  template <bool kFinite, class W>
  static F64x2 sum_up(const W& w, std::size_t n, double f) {
    if constexpr (kFinite) {
      return four_sums<F64x2>(w, n, [f](double x) { return terms(std::fabs(x) <= DBL_MAX ? x * f : 0.0); });
    } else if constexpr (std::is_convertible_v<W, const double*> || requires { w.pair(std::size_t{0}); }) {
      return four_sums_with_magnitudes(w, n);
    } else {
      return four_sums<F64x2>(w, n, [](double x) { return terms(x); });
    }
  }

  // (x, |x|): x in both lanes, the sign bit cleared in the second.
  static F64x2 terms(double x) {
    constexpr std::int64_t kNoSign = 0x7fffffffffffffff;
    return reinterpret_cast<F64x2>(reinterpret_cast<I64x2>(F64x2{x, x}) & I64x2{-1, kNoSign});
  }

  F64x2 sm_{};  // (s, m): the sum and the sum of magnitudes of the finite terms, times their scale
  double rows_ = 0.0;
  double peak_ = 0.0;
  std::ptrdiff_t negatives_ = 0;  // finite terms held below 0
  NonFinite apart_;
  double down_ = 1.0;             // the terms' scale (kDown scaled)
  double lo_ = 0.0, hi_ = kHigh;  // the range of m and its peak at this scale
  std::uint32_t run_rows_ = kRunRows;
  bool scaled_ = false;
  bool unusual_ = false;  // scaled, or holding a term counted apart
};


// The rows [from, n) of a block of a windowed sum whose line holds its last
// `line.delay()` inputs: x[k] enters the line and its term t[k] the sum (add
// first) at row k, and the term leaving is head(input) for an input the line
// still holds, then t[k - delay]. Runs as RunningSum::run, calling row(k, sum)
// after each row; the line takes a fresh run's rows (took(rows) after each)
// and the rows before a run that is not fresh, which go to again(a, b) to be
// stepped by the owner's next. Returns where it stopped (a NaN term).
template <class Line, class Head, class Row, class Again, class Took>
std::size_t run_over_line(RunningSum& sum, Line& line, const double* x, const double* t, std::size_t from,
                          std::size_t n, Head head, Row row, Again again, Took took) {
  const std::size_t lag = line.delay();
  auto none = [](std::size_t, double, double) {};
  // Rows whose leaving input is still in the line: it takes each run's rows
  // once they are committed.
  const std::size_t head_end = n - from < lag ? n : from + lag;
  std::size_t taken = 0;
  std::size_t i = sum.run<RunningSum::Order::kAddFirst>(
      t, from, head_end, [&](std::size_t k) { return head(line[k - from - taken]); }, row,
      [&](std::size_t a, std::size_t b) {
        line.exchange_block(x + a, b - a, none);
        taken += b - a;
        took(b - a);
      },
      [&](std::size_t a, std::size_t b) {
        again(a, b);
        taken += b - a;
      });
  if (i < head_end || i == n) return i;
  // Rows whose leaving term is in t: the line takes the newest `lag` rows
  // committed before next steps again, and at the end.
  std::size_t synced = i;
  auto sync = [&](std::size_t to) {
    const std::size_t keep = std::min(to - synced, lag);
    line.exchange_block(x + (to - keep), keep, none);
    took(to - synced);
    synced = to;
  };
  i = sum.run<RunningSum::Order::kAddFirst>(
      t, i, n, [t, lag](std::size_t k) { return t[k - lag]; }, row, [](std::size_t, std::size_t) {},
      [&](std::size_t a, std::size_t b) {
        sync(a);
        again(a, b);
        synced = b;
      });
  sync(i);
  return i;
}

// The origin of sums taken about a value of their window: the finite value of
// w[0, n) nearest the mean of the finite values (of their copies times 2^-64
// where their sum is not finite), the oldest of equals; `origin` where there
// is none. The mean's sum is added up by four_sums.
template <class W>
double nearest_mean(const W& w, std::size_t n, double origin) {
  auto sum_of = [&w, n](auto finite, double f) {
    if constexpr (decltype(finite)::value) {
      return four_sums<double>(w, n, [f](double v) { return std::fabs(v) <= DBL_MAX ? v * f : 0.0; });
    } else {
      return four_sums<double>(w, n, [](double v) { return v; });
    }
  };
  double f = 1.0;
  double total = sum_of(std::false_type{}, f);
  std::size_t count = n;
  if (!std::isfinite(total)) [[unlikely]] {
    count = 0;
    for (std::size_t i = 0; i < n; ++i) count += std::size_t{std::isfinite(w[i])};
    if (count == 0) return origin;
    total = sum_of(std::true_type{}, f);
    if (!std::isfinite(total)) total = sum_of(std::true_type{}, f = 0x1p-64);
  }
  const double mean = total / to_f64(count);
  double best = HUGE_VAL;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = std::fabs(w[i] * f - mean);
    if (d < best) best = d, origin = w[i];
  }
  return origin;
}

// A window's running sum and sum of squares about an origin K, a value of the
// window nearest its mean when it was last added up: the sums of a = v - K and
// a^2 over its values v. A variance is the sum of squares x inv - (the sum x
// inv)^2 (inv = 1 / len; any origin gives it); about an origin within the
// window's spread the two terms are of the variance's own size, so a small
// spread at a high price level does not cancel away as it does in sums of v and
// v^2. A row where x enters as v leaves adds (a - b) and (a^2 - b^2), b = v -
// K, to the sums in one step each.
//
// Since the window was last added up, `rows` rows have been stepped and `peak`
// is the largest sum of squares Q after any of them. A row rounds Q by 2^-53 of
// results no larger than 2 x peak, and the sum A by 2^-53 of results no larger
// than sqrt(len x peak), which moves the spread (len x the variance, Q - A^2 x
// inv) by at most 2^-52 x sqrt(Q x peak) a row; reading the variance off the
// sums rounds by 2^-53 (3 Q + spread) more. So the spread is within some 12 x
// 2^-53 x rows x peak of the window's: the rule (`stale`) with limit 2^18
// against the spread keeps that below 2^-31 (4.7e-10) of it, in a window that
// falls steeply too (the peak remembers the squares that have left). Measured
// against the spread, a price level that wanders from the origin (Q grows with
// the squared distance, the spread does not) makes the sums stale too, and the
// origin moves with the level. Every kRows-th row is tested against half the
// limit, so that a wandering level is added up at such a row, where a block
// run would fail its test.
//
// Values that are not finite are counted apart (NonFinite): the sums are then
// NaN. A window whose Q reaches 2^1000 (values whose squares about the origin
// could pass the largest double) has its terms scaled by 2^-530 until Q falls
// below 2^960 again; its sums are read back at full scale about the mean (see
// value), so its variance is +inf only where it passes the largest double
// (times the window's length). A scaled term below 2^-511 in magnitude has its
// square taken as 0: it would be subnormal (an assist on every operation that
// makes one), and squares below 2^-1022 cannot move a Q of at least 2^-100.
// Sums that were 0 after every row since the adding-up are exact: a window of
// one repeated value is not added up again and again.
//
// The owner keeps the window; `settle` names it as w[0, n), oldest first, and
// gives the reciprocal of the count its variance divides by. Block runs:
// utils::step_moments (running_moments_run.hpp).
class RunningMoments {
 public:
  static constexpr double kLimit = 0x1p18;
  static constexpr std::size_t kRows = 64;
  static constexpr double kHigh = 0x1p1000;  // Q at which the terms are scaled down
  static constexpr double kLow = 0x1p960;    // and below which they are not
  static constexpr double kDown = 0x1p-530, kUp = 0x1p530;
  static constexpr double kTiny = 0x1p-511;  // scaled terms whose square is taken as 0 below it

  // The sums about the origin as the window's: NaN while it holds a value
  // that is not finite. Scaled, they are read back as sums about the mean (0
  // and the spread, at full scale): the variance from them is within the bound
  // of the window's wherever its length times the variance is below the
  // largest double, and +inf beyond.
  F64x2 value() const {
    if (!bad_.none()) [[unlikely]] return F64x2{kNaN, kNaN};
    if (up_ == 1.0) [[likely]] return sums_;
    return F64x2{0.0, (spread(sums_, inv_) * kUp) * kUp};
  }
  double sum() const { return value()[0]; }
  double sum_sq() const { return value()[1]; }
  double origin() const { return origin_; }

  // The spread, Q - A x (A x inv): what the rounding is measured against.
  static double spread(F64x2 s, double inv) { return s[1] - s[0] * (s[0] * inv); }
  // a^2, or 0 where |a| is below tiny (kTiny for a scaled term).
  static double square(double a, double tiny) {
    const double f = std::fabs(a) < tiny ? 0.0 : a;
    return f * f;
  }
  // The rule on a row: the whole limit, half of it on every kRows-th row
  // (stale's test, with peak / limit taken as peak x (1 / limit), the same
  // number: the limit is a power of two; a divide would wait on the divider).
  static bool stale_row(std::size_t rows, double peak, F64x2 s, double inv) {
    const double per = rows % kRows == 0 ? 2.0 / kLimit : 1.0 / kLimit;
    return !(to_f64(rows) * (peak * per) <= spread(s, inv));
  }

  // x enters (the window was not full).
  void add(double x) {
    if (std::isfinite(x)) [[likely]] {
      sums_ = terms(x) + sums_;
    } else {
      bad_.enter(x);
    }
  }
  // v leaves.
  void remove(double v) {
    if (std::isfinite(v)) [[likely]] {
      sums_ = sums_ - terms(v);
    } else {
      bad_.leave(v);
    }
  }
  // x enters as v leaves, in one step: (a - b) + A, (a^2 - b^2) + Q.
  void exchange(double x, double v) {
    if (std::isfinite(x) && std::isfinite(v)) [[likely]] {
      if (tiny_ == 0.0) [[likely]] {  // not scaled: x times 1 is x
        const double a = x - scaled_origin_, b = v - scaled_origin_;
        sums_ = F64x2{a - b, a * a - b * b} + sums_;
      } else {
        const double a = x * down_ - scaled_origin_, b = v * down_ - scaled_origin_;
        sums_ = F64x2{a - b, square(a, tiny_) - square(b, tiny_)} + sums_;
      }
    } else {
      remove(v);
      add(x);
    }
  }

  // After a row: w[0, n) is the window (n >= 1). Adds it up again when the
  // sums are stale or their scale must change (a window of one value is its own
  // origin); says whether it did.
  template <class W>
  bool settle(const W& w, std::size_t n, double inv) {
    inv_ = inv;
    rows_ = rows_ + 1;
    const double q = sums_[1];
    peak_ = peak_ > q ? peak_ : q;
    if (n == 1 || stale_row(rows_, peak_, sums_, inv) || !(lo_ <= q && q < hi_)) [[unlikely]] {
      add_up(w, n);
      return true;
    }
    return false;
  }

  // Both sums of w[0, n) (as RunningSum adds up) about the finite value nearest the
  // mean of the finite values (the oldest of equals; the origin stays where
  // there is none), at the scale their Q asks for, and the values that are not
  // finite counted. About a value of the window, a window of one repeated value
  // has sums of exactly 0.
  template <class W>
  void add_up(const W& w, std::size_t n) {
    origin_ = nearest_mean(w, n, origin_);
    const auto [sums, scale] = sums_at_scale(up_ != 1.0, kHigh, kLow, kDown, [&](auto finite, double f) {
      return sum_up<decltype(finite)::value>(w, n, f);
    });
    sums_ = sums;
    down_ = scale ? kDown : 1.0;
    up_ = scale ? kUp : 1.0;
    tiny_ = scale ? kTiny : 0.0;
    scaled_origin_ = origin_ * down_;
    lo_ = scale ? kLow * kDown * kDown : 0.0;
    hi_ = scale ? HUGE_VAL : kHigh;
    rows_ = 0;
    peak_ = sums_[1];
  }

  // For block runs (step_moments): whether they may step the rows (no value
  // that is not finite held), the sums as stepped, the terms' scale (a = v x
  // down - scaled_origin, squared as 0 below tiny), the range [lo, hi) of Q at
  // that scale and the factor the spread is read back with (see value), the
  // rows since the adding-up and the peak; `commit` takes a run's.
  bool clean() const { return bad_.none(); }
  F64x2 sums() const { return sums_; }
  double down() const { return down_; }
  double scaled_origin() const { return scaled_origin_; }
  double tiny() const { return tiny_; }
  double lo() const { return lo_; }
  double hi() const { return hi_; }
  double up() const { return up_; }
  std::size_t rows() const { return rows_; }
  double peak() const { return peak_; }
  void commit(F64x2 sums, std::size_t rows, double peak) {
    sums_ = sums;
    rows_ = rows_ + rows;
    peak_ = peak_ < peak ? peak : peak_;
  }

 private:
  F64x2 terms(double v) const {
    const double a = v * down_ - scaled_origin_;
    return F64x2{a, tiny_ == 0.0 ? a * a : square(a, tiny_)};
  }

  // Both sums of w[0, n) about the origin (see four_sums): of every value, or
  // with kFinite of the finite values times f.
  template <bool kFinite, class W>
  F64x2 sum_up(const W& w, std::size_t n, double f) const {
    const double k = origin_ * f;
    if constexpr (kFinite) {
      const double tiny = f == 1.0 ? 0.0 : kTiny;
      return four_sums<F64x2>(w, n, [f, k, tiny](double v) {
        const double a = std::fabs(v) <= DBL_MAX ? v * f - k : 0.0;
        return F64x2{a, square(a, tiny)};
      });
    } else {
      return four_sums<F64x2>(w, n, [k](double v) { return F64x2{v - k, (v - k) * (v - k)}; });
    }
  }

  double origin_ = 0.0;
  double scaled_origin_ = 0.0;  // origin_ x down_
  F64x2 sums_{};                 // (A, Q) of the finite values, their terms times down_
  std::size_t rows_ = 0;
  double peak_ = 0.0;
  NonFinite bad_;
  double down_ = 1.0, up_ = 1.0;  // the terms' scale and its inverse
  double tiny_ = 0.0;             // scaled terms squared as 0 below it (kTiny scaled)
  double lo_ = 0.0, hi_ = kHigh;  // the range of Q at this scale
  double inv_ = 1.0;              // the last settle's
};

// The last `n` terms of a series with their running sum: each new term is
// added, then the one beyond the n newest subtracted (RunningSum).
class RunningWindowSum {
 public:
  explicit RunningWindowSum(std::uint64_t n) : terms_(n), n_(n) {}

  void push(double t) {
    terms_.push_back(t);
    sum_.add(t);
    if (terms_.len() > n_) sum_.remove(*terms_.pop_front());
    sum_.settle(terms_, terms_.len());
  }

  double sum() const { return sum_.value(); }
  // The number of terms held: min(terms pushed, n).
  std::size_t held() const { return terms_.len(); }

 private:
  RingBuffer<double> terms_;
  std::uint64_t n_;
  RunningSum sum_;
};

}  // namespace tessaline::utils
