#pragma once
// A window's running sum (terms added on entry, subtracted on exit) that knows
// when its rounding may have grown past a fixed share of it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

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

// The sum and `drift`, the sum of the magnitudes the sum has held since it was
// last added up from the window (those of that adding-up included). Each
// addition or subtraction rounds by at most 2^-53 of its result, so the sum is
// within 2^-53 x drift of the window's.
//
// Without a bound, a term that dwarfs the others leaves its rounding in the sum
// when it leaves the window, and that leftover swamps every later window; a sum
// past the largest double stays infinite after its terms have gone. The owner
// therefore adds the window up again when `stale` says so: drift has reached
// `limit` (2^24 + period) times the sum, so the rounding may pass 2^-29 of the
// sum beyond what adding up the window leaves itself (up to period x 2^-53 of
// the sum for terms of one sign). On ordinary data drift grows by about twice
// the sum per step, so that takes some 8 million steps at a steady level.
//
// T is double, or F64x2 for two sums side by side (each lane the operations of
// one double; the test then gives a mask per lane).
template <class T = double>
struct BoundedRunningSum {
  T sum{};
  T drift{};

  static double limit(std::size_t period) { return 0x1p24 + to_f64(period); }

  // Before the window is added up again: the sum from -0.0, nothing held yet.
  void restart() {
    sum = -T{};
    drift = T{};
  }

  // The sum after one addition or subtraction.
  void update(T s) {
    sum = s;
    drift = drift + magnitude(s);
  }

  // True when drift reaches `limit` times `scale`, the magnitude the rounding is
  // measured against: the sum's own, or a larger one where the owner uses the sum
  // on a larger scale. A sum that is not finite (drift is then not finite either)
  // and drift past the largest double are stale too. A sum that has held nothing
  // but zeros since it was added up (drift 0) is exact, so never stale: an
  // all-zero window is not added up again and again.
  auto stale(double limit, T scale) const { return !(drift < scale * limit) && drift != 0.0; }
  auto stale(double limit) const { return stale(limit, magnitude(sum)); }
};

// A window's running sum (terms added on entry, subtracted on exit) that
// forgets a term once it has left. The owner keeps the window and the order of
// its operations (`x + sum` then `sum - old`, or the other way round), and
// calls `settle` with the window after each row.
//
// Beside the sum s it keeps the sum of the terms' magnitudes m (the window's
// magnitude), the rows stepped since the window was last added up, and the
// largest m after any of them, `peak` (m after the adding-up included). A
// row's additions and subtractions round by at most 2^-53 of results no larger
// than 2 x peak, so both sums are within 3 x 2^-53 x rows x peak of the
// window's. `settle` adds the window up again, oldest first, when rows x peak
// reaches 2^21 x m: the rounding may then pass 7e-10 of the window's
// magnitude. Measured against the magnitude, not the sum, a window whose terms
// cancel (returns, changes) is not added up again and again; on a steady
// series that takes 2 million rows.
//
// A spike thus leaves nothing behind: while the window holds it m is as large
// as the spike, and once it has left the peak dwarfs m. A window that holds a
// term of magnitude 2^1000 or more (an infinity, NaN, or a finite value a
// window of which could pass the largest double) cannot be added up exactly:
// adding it up finds the oldest such term, and the sums are not added up again
// until it has left (they are then stale: the peak is not finite, or past
// 2^1000), so each such term costs one adding-up while it stays.
//
// Block loops step the rows on a copy of the sums, in registers: a `Plain` run
// while the window holds no negative term and m equals s (then m is s, so
// only s is stepped), a `Signed` run otherwise, and `commit` the run when it
// is `fresh` (no row would have been added up); otherwise they step the rows
// again one by one. Peak and least magnitude are kept in two accumulators,
// rows of even and odd parity, so that no chain of maxima binds the loop.
class RunningSum {
 public:
  static constexpr double kBig = 0x1p1000;
  static constexpr double kLimit = 0x1p21;
  static constexpr std::size_t kRunRows = 2048;

  RunningSum() = default;

  double value() const { return sm_[0]; }
  // The sum of the magnitudes of the terms held.
  double magnitude() const { return sm_[1]; }

  // x enters (x + sum).
  void add(double x) {
    sm_ = terms(x) + sm_;
    negatives_ += std::ptrdiff_t{x < 0.0};
  }
  // v leaves (sum - v).
  void remove(double v) {
    sm_ = sm_ - terms(v);
    negatives_ -= std::ptrdiff_t{v < 0.0};
  }
  // x enters as v leaves, in one step ((x - v) + sum).
  void exchange(double x, double v) {
    sm_ = (terms(x) - terms(v)) + sm_;
    negatives_ += std::ptrdiff_t{x < 0.0} - std::ptrdiff_t{v < 0.0};
  }

  // After a row: w[0, n) is the window, oldest first. Adds it up again when
  // the sums are stale, unless the last adding-up found a term it could not
  // add exactly that is still in the window; says whether it added them up.
  template <class W>
  bool settle(const W& w, std::size_t n) {
    rows_ = rows_ + 1.0;
    // A NaN magnitude is taken too: after a window of zeros (peak 0) a NaN
    // term must still be added away once it has left.
    const double m = sm_[1];
    peak_ = peak_ > m ? peak_ : m;
    if (!(rows_ * peak_ < kLimit * m)) [[unlikely]] {
      if (peak_ != 0.0 && rows_ >= quiet_) {
        add_up(w, n);
        return true;
      }
    }
    return false;
  }

  // Adds w[0, n) up, oldest first. When the oldest term of magnitude 2^1000
  // or more is w[j], the sums are not added up again for the j + 1 rows it
  // stays (they are then added up again, to what the other terms give).
  template <class W>
  void add_up(const W& w, std::size_t n) {
    double s = -0.0, m = -0.0;
    double quiet = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double a = std::fabs(w[i]);
      s = w[i] + s;
      m = a + m;
      if (!(a < kBig) && quiet == 0.0) [[unlikely]] quiet = to_f64(i + 1);
    }
    sm_ = F64x2{s, m};
    rows_ = 0.0;
    peak_ = m;
    quiet_ = quiet;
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
      p = p > s ? p : s;  // NaN taken, as settle takes it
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
      p = p > m ? p : m;  // NaN taken, as settle takes it
      l = m < l ? m : l;
    }
  };

  // Whether a block may step Plain rows: no negative term is held and m is s
  // (its rows must then take in no negative term).
  bool plain() const { return negatives_ == 0 && sm_[1] == sm_[0]; }
  Plain plain_run() const { return {sm_[0], peak_, peak_, HUGE_VAL, HUGE_VAL}; }
  Signed signed_run() const { return {sm_[0], sm_[1], peak_, peak_, HUGE_VAL, HUGE_VAL, 0}; }

  // Whether none of the `rows` rows of a run would have been added up: rows
  // and peak never fall, so rows x peak at the end below the limit times the
  // least magnitude (and a peak below 2^1000: no term counted apart entered or
  // left) means it was below after every row. A run that is not fresh is
  // stepped again one row at a time, from the sums before it.
  template <class Run>
  bool fresh(const Run& r, std::size_t rows) const {
    const double peak = peak_of(r);
    const double least = r.least0 < r.least1 ? r.least0 : r.least1;
    return ((rows_ + to_f64(rows)) * peak < kLimit * least && peak < kBig) || peak == 0.0;
  }
  // The rows [from, to) of a block of one sum whose terms are x[k] entering
  // and old(k) leaving at row k (add first with kAddFirst, else remove
  // first), up to the first NaN x[k]; returns where it stopped. Calls row(k, s)
  // after each row with the sum, then, for the rows of each run, either
  // stepped(from, to) after committing it or again(from, to), which steps them
  // again one by one (by the owner's next, from the sums before them).
  template <bool kAddFirst, class Old, class Row, class Stepped, class Again>
  std::size_t run(const double* x, std::size_t from, std::size_t to, Old&& old, Row&& row, Stepped&& stepped,
                  Again&& again) {
    std::size_t k = from;
    while (k < to && !std::isnan(x[k])) {
      const std::size_t start = k;
      // At most kRunRows rows a run: a run that is not fresh costs its rows
      // again, and its peak and least over a long series grow apart.
      const std::size_t end = to - k > kRunRows ? k + kRunRows : to;
      if (plain() && x[k] >= 0.0) {
        Plain r = plain_run();
        // Two rows a turn, one peak and least accumulator each, while no
        // negative term enters.
        for (; k + 2 <= end && x[k] >= 0.0 && x[k + 1] >= 0.0; k += 2) {
          prefetch_ahead(x + k);
          step<kAddFirst>(r, x[k], old(k));
          r.template mark<0>();
          row(k, r.s);
          step<kAddFirst>(r, x[k + 1], old(k + 1));
          r.template mark<1>();
          row(k + 1, r.s);
        }
        for (; k < end && x[k] >= 0.0; ++k) {
          step<kAddFirst>(r, x[k], old(k));
          r.template mark<0>();
          row(k, r.s);
        }
        finish(r, start, k, stepped, again);
      } else {
        Signed r = signed_run();
        for (; k + 2 <= end && !std::isnan(x[k]) && !std::isnan(x[k + 1]); k += 2) {
          prefetch_ahead(x + k);
          step<kAddFirst>(r, x[k], old(k));
          r.template mark<0>();
          row(k, r.s);
          step<kAddFirst>(r, x[k + 1], old(k + 1));
          r.template mark<1>();
          row(k + 1, r.s);
        }
        for (; k < end && !std::isnan(x[k]); ++k) {
          step<kAddFirst>(r, x[k], old(k));
          r.template mark<0>();
          row(k, r.s);
        }
        finish(r, start, k, stepped, again);
      }
    }
    return k;
  }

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

 private:
  // The larger of a run's two peaks; NaN when either is.
  template <class Run>
  static double peak_of(const Run& r) {
    return std::isnan(r.peak0) || r.peak0 > r.peak1 ? r.peak0 : r.peak1;
  }

  template <bool kAddFirst, class Run>
  static void step(Run& r, double x, double v) {
    if constexpr (kAddFirst) {
      r.add(x);
      r.remove(v);
    } else {
      r.remove(v);
      r.add(x);
    }
  }

  template <class Run, class Stepped, class Again>
  void finish(const Run& r, std::size_t from, std::size_t to, Stepped& stepped, Again& again) {
    if (from == to) return;
    if (fresh(r, to - from)) [[likely]] {
      commit(r, to - from);
      stepped(from, to);
    } else {
      again(from, to);
    }
  }

  void step_rows(double p, std::size_t rows) {
    rows_ = rows_ + to_f64(rows);
    peak_ = peak_ < p ? p : peak_;
  }

  // (x, |x|): x in both lanes, the sign bit cleared in the second.
  static F64x2 terms(double x) {
    constexpr std::int64_t kNoSign = 0x7fffffffffffffff;
    return reinterpret_cast<F64x2>(reinterpret_cast<I64x2>(F64x2{x, x}) & I64x2{-1, kNoSign});
  }

  F64x2 sm_{};  // (s, m): the sum and the sum of magnitudes, side by side
  double rows_ = 0.0;
  double peak_ = 0.0;
  double quiet_ = 0.0;  // rows before which the sums are not added up again
  std::ptrdiff_t negatives_ = 0;  // terms held below 0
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
  std::size_t i = sum.run<true>(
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
  i = sum.run<true>(
      t, i, n, [t, lag](std::size_t k) { return t[k - lag]; }, row, [](std::size_t, std::size_t) {},
      [&](std::size_t a, std::size_t b) {
        sync(a);
        again(a, b);
        synced = b;
      });
  sync(i);
  return i;
}

// A window's plain running sum (the value leaving subtracted, then the value
// entering added: sum - v, then x + sum) that a RunningMoments run can step
// alongside its own sums, for an owner that needs the sum's own bits (a mean
// that must round as a simple average does). Each row rounds it by at most
// 2^-53 of about twice the largest magnitude it has held since it was added up
// (`peak`), so after `rows` rows it is within 2^-52 x rows x peak of the
// window's. It is added up again, oldest first, when rows x (peak / |sum|)^2
// reaches 2^21, while the window holds no value that is not finite, and when a
// value that is not finite leaves: at a steady level after some 2 million rows
// (the rounding may then pass 2^-31 of the sum), and as soon as a value that
// dwarfed the others has left (squared, the ratio makes a spike of a few
// thousand times the level's share stale within the rows it was held).
class SideSum {
 public:
  static constexpr double kLimit = 0x1p21;

  double value() const { return sum_; }

  // `v` has left; w[0, n) is the window without it.
  template <class W>
  void leave(double v, const W& w, std::size_t n) {
    if (std::isfinite(v)) [[likely]] {
      sum_ = sum_ - v;
    } else {
      --non_finite_;
      add_up(w, n);
    }
  }
  // `x` has entered as the newest value of w[0, n).
  template <class W>
  void enter(double x, const W& w, std::size_t n) {
    sum_ = x + sum_;
    non_finite_ += std::size_t{!std::isfinite(x)};
    rows_ = rows_ + 1.0;
    peak_ = peak_ < std::fabs(sum_) ? std::fabs(sum_) : peak_;
    if (stale(rows_, peak_, std::fabs(sum_)) && non_finite_ == 0) [[unlikely]] add_up(w, n);
  }

  // A run's copy: the sum, the rows, the largest and least magnitude.
  struct Run {
    double sum, rows, peak, least;
    void step(double old, double x) {
      sum = sum - old;
      sum = x + sum;
      rows = rows + 1.0;
      const double m = std::fabs(sum);
      peak = peak < m ? m : peak;
      least = m < least ? m : least;
    }
  };
  Run run() const { return {sum_, rows_, peak_, HUGE_VAL}; }
  // Takes a run's sum when no row of it was stale (rows and peak never fall),
  // else false.
  bool commit(const Run& r) {
    if (!(std::isfinite(r.sum) && non_finite_ == 0 && !stale(r.rows, r.peak, r.least))) return false;
    sum_ = r.sum;
    rows_ = r.rows;
    peak_ = r.peak;
    return true;
  }

 private:
  // Never for a sum that has held nothing but zeros (peak 0).
  static bool stale(double rows, double peak, double magnitude) {
    const double ratio = peak / magnitude;
    return !(rows * ratio * ratio < kLimit) && peak != 0.0;
  }

  template <class W>
  void add_up(const W& w, std::size_t n) {
    double s = -0.0;
    for (std::size_t i = 0; i < n; ++i) s = s + w[i];
    sum_ = s;
    rows_ = 0.0;
    peak_ = std::fabs(s);
  }

  double sum_ = 0.0;
  double rows_ = 0.0;
  double peak_ = 0.0;
  std::size_t non_finite_ = 0;  // values held that are not finite
};

// With no side sum.
struct NoSideRow {
  void operator()(std::size_t, double) const {}
};
struct NoSide {
  struct Run {
    void step(double, double) {}
    double sum = 0.0;
  };
  Run run() const { return {}; }
  bool commit(const Run&) { return true; }
  template <class W>
  void leave(double, const W&, std::size_t) {}
  template <class W>
  void enter(double, const W&, std::size_t) {}
  double value() const { return 0.0; }
};

// A window's running sum and sum of squares about an origin K, the value of the
// window nearest its mean when it was last added up: the sums of v - K and
// (v - K)^2 over its values v. A variance is len x the sum of squares - the
// sum^2, over len^2 (any origin gives it); about an origin within the window's
// spread the two terms are of the variance's own size, so a small spread at a
// high price level does not cancel away as it does in sums of v and v^2.
//
// Since the window was last added up, `rows` rows have been stepped and `drift`
// holds the sum of squares' magnitude after each of them (and after the
// adding-up). A
// row's two additions and two subtractions round the sum of squares by at most
// 2^-53 of results no larger than its value before and after the row, and the
// sum by 2^-53 of results no larger than sqrt(len x the sum of squares), so the
// spread, len x the variance, drifts from the window's (beyond what adding it up
// leaves) by at most 2^-53 (4 drift + 2 rows x sum of squares); reading the
// variance off the sums rounds by 2^-53 (3 x sum of squares + spread) more.
// The window is added up again when that bound reaches 2^-31 (4.7e-10) of the
// spread, and at every kRows-th row where it has reached half that. Measured
// against the spread, one test covers the rounding that builds up, a price
// level that wanders from the origin (the sum of squares grows with the squared
// distance, the spread does not) and a value whose square dwarfs the others'
// (it leaves nothing behind once it has left: the spread falls, the drift does
// not); the test every kRows rows adds the window up before a wandering level
// makes a row stale.
//
// Values whose square about the origin is not finite (infinities, NaN, and
// values too far apart) are counted: the sums cannot be finite while the window
// holds one, so it is not added up then; once one has left (subtracting it
// would leave the sums NaN or infinite for good) the window is added up again.
// Sums that were 0 after every row since the adding-up are exact: a window of
// one repeated value is not added up again and again.
//
// The owner keeps the window; each step names it as w[0, n), oldest first, and
// gives the reciprocal of the count its variance divides by.
struct RunningMoments {
  static constexpr double kScale = 0x1p-22;  // 2^-53 over the share of the spread allowed
  static constexpr std::size_t kRows = 16;

  double origin = 0.0;
  F64x2 sums{};  // (sum of v - origin, sum of (v - origin)^2)
  std::size_t rows = 0;
  double drift = 0.0;
  std::size_t non_finite = 0;

  F64x2 terms(double v) const {
    const double d = v - origin;
    return F64x2{d, d * d};
  }

  // The sums about the origin.
  double sum() const { return sums[0]; }
  double sum_sq() const { return sums[1]; }

  // The sum of squares less sum^2 x inv (len x the variance for inv = 1 / len):
  // what the rounding is measured against.
  static double spread(F64x2 s, double inv) { return s[1] - s[0] * (s[0] * inv); }

  // Whether the bound after `rows` rows with `drift`, a sum of squares `sq` and
  // `spread` passes the share of the spread that `scale` allows (both scaled:
  // the bound may pass the largest double where the spread does not), or the
  // sums are not finite. Never for sums that were all 0 (drift 0).
  static bool stale(std::size_t rows, double drift, double sq, double spread, double scale) {
    const double bound = 4.0 * (drift * scale) + (2.0 * to_f64(rows) + 3.0) * (sq * scale);
    return !(bound < spread && spread < HUGE_VAL) && drift != 0.0;
  }
  // The test after a row: the whole share, or half of it on every kRows-th row.
  static bool stale_row(std::size_t rows, double drift, F64x2 s, double inv) {
    return stale(rows, drift, s[1], spread(s, inv), rows % kRows == 0 ? 2.0 * kScale : kScale);
  }

  // `v` has left; w[0, n) is the window without it.
  template <class W>
  void leave(double v, const W& w, std::size_t n) {
    const F64x2 t = terms(v);
    if (std::isfinite(t[1])) [[likely]] {
      sums = sums - t;
    } else {
      add_up(w, n);
    }
  }

  // `x` enters.
  void add(double x) {
    const F64x2 t = terms(x);
    sums = t + sums;
    non_finite += std::size_t{!std::isfinite(t[1])};
  }

  // After a row (`x` entered, and a value may have left): w[0, n) is the window.
  template <class W>
  void settle(const W& w, std::size_t n, double inv) {
    rows = rows + 1;
    drift = drift + std::fabs(sums[1]);
    // A first value is its own origin.
    if ((n == 1 || stale_row(rows, drift, sums, inv)) && non_finite == 0) [[unlikely]] add_up(w, n);
  }

  // `x` has entered as the newest value of w[0, n).
  template <class W>
  void enter(double x, const W& w, std::size_t n, double inv) {
    add(x);
    settle(w, n, inv);
  }

  // Both sums of w[0, n), oldest first, about the value nearest its mean (the
  // oldest of equals; the origin stays where the mean is not finite), and the
  // values counted again. About a value of the window, a window of one repeated
  // value has sums of exactly 0; about one nearest the mean, the squares add up
  // past the largest double only where len x the variance does.
  template <class W>
  void add_up(const W& w, std::size_t n) {
    double total = -0.0;
    for (std::size_t i = 0; i < n; ++i) total = total + w[i];
    const double mean = total / to_f64(n);
    if (std::isfinite(mean)) {
      double best = HUGE_VAL;
      for (std::size_t i = 0; i < n; ++i) {
        const double d = std::fabs(w[i] - mean);
        if (d < best) best = d, origin = w[i];
      }
    }
    F64x2 s = -F64x2{};
    std::size_t bad = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const F64x2 t = terms(w[i]);
      s = s + t;
      bad += std::size_t{!std::isfinite(t[1])};
    }
    sums = s;
    non_finite = bad;
    rows = 0;
    drift = s[1];
  }

  // Steps k in [from, to) as leave(x[k - len]) then enter(x[k]) over a full
  // window of `len` values read from x (x holds the `len` values before
  // `from`), calling row(k, sums) after each step.
  //
  // The rows go in runs that end on a kRows-th row, each first stepped with the
  // arithmetic of leave and enter alone, on a local copy, keeping the drift, the
  // least spread and the largest sum of squares of any row. The bound never
  // falls with the rows or the drift and grows with the sum of squares, so when
  // it is below the share of the least spread at the end (and the sums are
  // finite: a value whose square is not finite leaves them infinite or NaN for
  // good), no row was stale: the run is what leave and enter give, up to the
  // test of its last row. Otherwise its rows are stepped again by leave and
  // enter, and row called again.
  //
  // A side sum (SideSum) is stepped in the same loop, tested and stepped again
  // on its own; side_row(k, sum) gets its value after each row.
  template <class Row, class Side = NoSide, class SideRow = NoSideRow>
  void step_run(const double* x, std::size_t from, std::size_t to, std::size_t len, double inv, Row&& row,
                Side&& side = Side{}, SideRow&& side_row = SideRow{}) {
    if (len == 1) {  // every row is added up (a first value is its own origin)
      for (std::size_t k = from; k < to; ++k) {
        leave(x[k - 1], x + k, 0);
        enter(x[k], x + k, 1, inv);
        row(k, sums);
        side.leave(x[k - 1], x + k, 0);
        side.enter(x[k], x + k, 1);
        side_row(k, side.value());
      }
      return;
    }
    for (std::size_t k = from; k < to;) {
      const std::size_t end = std::min(to, k + (kRows - rows % kRows));
      step_rows(x, k, end, len, inv, row, side, side_row);
      k = end;
    }
  }

 private:
  template <class Row, class Side, class SideRow>
  void step_rows(const double* x, std::size_t from, std::size_t to, std::size_t len, double inv, Row& row, Side& side,
                 SideRow& side_row) {
    auto m = side.run();
    double s0 = sums[0], s1 = sums[1];
    const double k0 = origin;
    double least0 = HUGE_VAL, least1 = HUGE_VAL, top0 = 0.0, top1 = 0.0, d = drift;
    // The lanes of leave and enter as two scalars (each the same operations).
    auto step = [k0, inv](double& s0, double& s1, double old, double x, double& least, double& top, double& d) {
      const double b = old - k0;
      const double a = x - k0;
      s0 = s0 - b;
      s1 = s1 - b * b;
      s0 = a + s0;
      s1 = a * a + s1;
      const double v = s1 - s0 * (s0 * inv);
      least = v < least ? v : least;
      top = top < s1 ? s1 : top;
      d = d + std::fabs(s1);
    };
    std::size_t k = from;
    // Two rows a turn, one least and largest accumulator per row (the drift
    // adds up as settle adds it).
    for (; k + 2 <= to; k += 2) {
      step(s0, s1, x[k - len], x[k], least0, top0, d);
      m.step(x[k - len], x[k]);
      row(k, F64x2{s0, s1});
      side_row(k, m.sum);
      step(s0, s1, x[k + 1 - len], x[k + 1], least1, top1, d);
      m.step(x[k + 1 - len], x[k + 1]);
      row(k + 1, F64x2{s0, s1});
      side_row(k + 1, m.sum);
    }
    if (k < to) {
      step(s0, s1, x[k - len], x[k], least0, top0, d);
      m.step(x[k - len], x[k]);
      row(k, F64x2{s0, s1});
      side_row(k, m.sum);
    }
    const F64x2 s{s0, s1};
    if (!side.commit(m)) [[unlikely]] {
      for (std::size_t j = from; j < to; ++j) {
        const double* w = x + (j + 1 - len);
        side.leave(x[j - len], w, len - 1);
        side.enter(x[j], w, len);
        side_row(j, side.value());
      }
    }
    const double top = top0 < top1 ? top1 : top0;
    const double least = least0 < least1 ? least0 : least1;
    const std::size_t r = rows + (to - from);
    if (std::isfinite(s[0]) && std::isfinite(s[1]) && !stale(r, d, top, least, kScale)) [[likely]] {
      sums = s;
      rows = r;
      drift = d;
      if (r % kRows == 0 && stale_row(r, d, s, inv)) {
        add_up(x + (to - len), len);
        row(to - 1, sums);
      }
      return;
    }
    for (k = from; k < to; ++k) {
      // The window after the eviction is x[k - len + 1 .. k), after the push x[k - len + 1 .. k].
      const double* w = x + (k + 1 - len);
      leave(x[k - len], w, len - 1);
      enter(x[k], w, len, inv);
      row(k, sums);
    }
  }
};

// The last `n` terms of a series with their running sum: each new term is added,
// then the one beyond the n newest subtracted. The sum is added up again from
// the terms, oldest first, when a term that is not finite leaves (subtracting
// it would leave the sum NaN for good) and when it is stale (see
// BoundedRunningSum), except while the window holds a term that is not finite:
// the sum cannot be finite then. A term that dwarfs the others (the square of a
// spike) so leaves nothing behind once it has left.
class RunningWindowSum {
 public:
  explicit RunningWindowSum(std::uint64_t n) : terms_(n), n_(n), limit_(BoundedRunningSum<>::limit(n)) {}

  void push(double t) {
    terms_.push_back(t);
    sum_.update(sum_.sum + t);
    non_finite_ += std::size_t{!std::isfinite(t)};
    if (terms_.len() > n_) {
      const double old = *terms_.pop_front();
      if (std::isfinite(old)) [[likely]] {
        sum_.update(sum_.sum - old);
      } else {
        --non_finite_;
        add_up();
      }
    }
    if (sum_.stale(limit_) && non_finite_ == 0) [[unlikely]] add_up();
  }

  // Sets a negative sum (rounding) to 0.0.
  void floor_at_zero() {
    if (sum_.sum < 0.0) sum_.sum = 0.0;
  }

  double sum() const { return sum_.sum; }
  // The number of terms held: min(terms pushed, n).
  std::size_t held() const { return terms_.len(); }

 private:
  void add_up() {
    sum_.restart();
    for (std::size_t i = 0; i < terms_.len(); ++i) sum_.update(sum_.sum + terms_[i]);
  }

  RingBuffer<double> terms_;
  std::uint64_t n_;
  double limit_;
  BoundedRunningSum<> sum_;
  std::size_t non_finite_ = 0;  // terms held that are not finite
};

}  // namespace tessaline::utils
