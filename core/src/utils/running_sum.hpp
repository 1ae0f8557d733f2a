#pragma once
// A window's running sum (terms added on entry, subtracted on exit) that knows
// when its rounding may have grown past a fixed share of it.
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
// as the spike, and once it has left the peak dwarfs m. Terms of magnitude
// 2^1000 or more (infinities, NaN, and finite values a window of which could
// pass the largest double) are counted apart: while the window holds one the
// sums cannot be exact anyway, so they are not added up; once the last has
// left, the peak (not finite, or past 2^1000) makes them stale.
//
// Block loops step the rows on a copy of the sums, in registers: a `Plain` run
// while the window holds no negative term and m equals s (then m is s, so only
// s is stepped), a `Signed` run otherwise, and `commit` the run when it is
// `fresh` (no row would have been added up); otherwise they step the rows
// again one by one. Peak and least magnitude are kept in two accumulators,
// rows of even and odd parity, so that no chain of maxima binds the loop.
class RunningSum {
 public:
  static constexpr double kBig = 0x1p1000;
  static constexpr double kLimit = 0x1p21;

  RunningSum() = default;

  double value() const { return s_; }
  // The sum of the magnitudes of the terms held.
  double magnitude() const { return m_; }

  // x enters (x + sum).
  void add(double x) {
    s_ = x + s_;
    m_ = std::fabs(x) + m_;
    count(x, 1);
  }
  // v leaves (sum - v).
  void remove(double v) {
    s_ = s_ - v;
    m_ = m_ - std::fabs(v);
    count(v, -1);
  }
  // x enters as v leaves ((x - v) + sum).
  void move(double x, double v) {
    s_ = (x - v) + s_;
    m_ = (std::fabs(x) - std::fabs(v)) + m_;
    count(x, 1);
    count(v, -1);
  }

  // After a row: w[0, n) is the window, oldest first. Adds it up again when
  // the sums are stale and it holds no term counted apart; says whether it did.
  template <class W>
  bool settle(const W& w, std::size_t n) {
    rows_ = rows_ + 1.0;
    // A NaN magnitude is taken too: after a window of zeros (peak 0) a NaN
    // term must still be added away once it has left.
    peak_ = peak_ > m_ ? peak_ : m_;
    if (!(rows_ * peak_ < kLimit * m_)) [[unlikely]] {
      if (peak_ != 0.0 && held_ == 0) {
        add_up(w, n);
        return true;
      }
    }
    return false;
  }

  template <class W>
  void add_up(const W& w, std::size_t n) {
    double s = -0.0, m = -0.0;
    for (std::size_t i = 0; i < n; ++i) {
      s = w[i] + s;
      m = std::fabs(w[i]) + m;
    }
    s_ = s;
    m_ = m;
    rows_ = 0.0;
    peak_ = m;
  }

  // Rows of a block with no negative term entering or held: m is s. Peak and
  // least magnitude go to one of two accumulators by the row's parity
  // (mark<0>, mark<1>), so that no chain of maxima binds the loop.
  struct Plain {
    double s;
    double peak0, peak1, least0, least1;
    void add(double x) { s = x + s; }
    void remove(double v) { s = s - v; }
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
  // (its rows must then take no negative term either).
  bool plain() const { return negatives_ == 0 && m_ == s_; }
  Plain plain_run() const { return {s_, peak_, peak_, HUGE_VAL, HUGE_VAL}; }
  Signed signed_run() const { return {s_, m_, peak_, peak_, HUGE_VAL, HUGE_VAL, 0}; }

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
      if (plain() && x[k] >= 0.0) {
        Plain r = plain_run();
        // Two rows a turn, one peak and least accumulator each.
        for (; k + 2 <= to && x[k] >= 0.0 && x[k + 1] >= 0.0; k += 2) {
          prefetch_ahead(x + k);
          step<kAddFirst>(r, x[k], old(k));
          r.template mark<0>();
          row(k, r.s);
          step<kAddFirst>(r, x[k + 1], old(k + 1));
          r.template mark<1>();
          row(k + 1, r.s);
        }
        for (; k < to && x[k] >= 0.0; ++k) {
          step<kAddFirst>(r, x[k], old(k));
          r.template mark<0>();
          row(k, r.s);
        }
        finish(r, start, k, stepped, again);
      } else {
        Signed r = signed_run();
        for (; k + 2 <= to && !std::isnan(x[k]) && !std::isnan(x[k + 1]); k += 2) {
          prefetch_ahead(x + k);
          step<kAddFirst>(r, x[k], old(k));
          r.template mark<0>();
          row(k, r.s);
          step<kAddFirst>(r, x[k + 1], old(k + 1));
          r.template mark<1>();
          row(k + 1, r.s);
        }
        for (; k < to && !std::isnan(x[k]); ++k) {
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
    s_ = r.s;
    m_ = r.s;
    step_rows(peak_of(r), rows);
  }
  void commit(const Signed& r, std::size_t rows) {
    s_ = r.s;
    m_ = r.m;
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

  void count(double x, std::ptrdiff_t sign) {
    held_ += sign * std::ptrdiff_t{!(std::fabs(x) < kBig)};
    negatives_ += sign * std::ptrdiff_t{x < 0.0};
  }
  void step_rows(double p, std::size_t rows) {
    rows_ = rows_ + to_f64(rows);
    peak_ = peak_ < p ? p : peak_;
  }

  double s_ = 0.0;
  double m_ = 0.0;
  double rows_ = 0.0;
  double peak_ = 0.0;
  std::ptrdiff_t held_ = 0;       // terms held of magnitude 2^1000 or more (or NaN)
  std::ptrdiff_t negatives_ = 0;  // terms held below 0
};

// A window's running sum and sum of squares side by side (see BoundedRunningSum),
// and the number of values in the window whose square is not finite. Both sums
// are added up again from the window, oldest first, when such a value leaves
// (subtracting it would leave them NaN or infinite for good), and when either is
// stale: a value whose square dwarfs the others' leaves its rounding in the sum
// of squares, and squares that add up past the largest double leave it
// infinite. Staleness is not acted on while the window holds such a value: the
// sums cannot be finite then.
//
// The owner keeps the window; each step names it as w[0, n), oldest first.
struct RunningMoments {
  using Lanes = BoundedRunningSum<F64x2>;
  Lanes lanes;  // (sum, sum of squares)
  std::size_t non_finite = 0;

  static F64x2 terms(double v) { return F64x2{v, v * v}; }

  double sum() const { return lanes.sum[0]; }
  double sum_sq() const { return lanes.sum[1]; }

  // The scales the two sums' rounding is measured against, from their
  // magnitudes m: the sum of squares' own, and for the sum the larger of its
  // own and sqrt(len x the sum of squares), len the window's length. A variance
  // takes the sum as len x sum of squares - sum^2, where an error e in the sum
  // moves it by about 2 |sum| e <= 2 sqrt(len x sum of squares) e: the sum needs
  // no more accuracy than that, and measured against itself a window whose
  // values cancel (changes of a price around 0) would be added up on almost
  // every row.
  static F64x2 scale(F64x2 m, double len) {
    const double spread = std::sqrt(len * m[1]);
    return F64x2{m[0] < spread ? spread : m[0], m[1]};
  }

  // `v` has left; w[0, n) is the window without it.
  template <class W>
  void leave(double v, const W& w, std::size_t n) {
    const F64x2 t = terms(v);
    if (std::isfinite(t[0]) && std::isfinite(t[1])) [[likely]] {
      lanes.update(lanes.sum - t);
    } else {
      --non_finite;
      add_up(w, n);
    }
  }

  // `x` enters.
  void add(double x) { lanes.update(terms(x) + lanes.sum); }

  // After `x` has entered (and a value may have left since): w[0, n) is the
  // window. A value whose square is not finite makes the sum of squares stale,
  // so it is counted here.
  template <class W>
  void settle(double x, const W& w, std::size_t n, double limit, double len) {
    // Against the sums' own magnitudes first: the scales are no smaller.
    if (any(lanes.stale(limit))) [[unlikely]] {
      if (any(lanes.stale(limit, scale(magnitude(lanes.sum), len)))) {
        non_finite += std::size_t{!std::isfinite(x * x)};
        if (non_finite == 0) add_up(w, n);
      }
    }
  }

  // `x` has entered as the newest value of w[0, n).
  template <class W>
  void enter(double x, const W& w, std::size_t n, double limit, double len) {
    add(x);
    settle(x, w, n, limit, len);
  }

  // Both sums of w[0, n), oldest first.
  template <class W>
  void add_up(const W& w, std::size_t n) {
    lanes.restart();
    for (std::size_t i = 0; i < n; ++i) lanes.update(lanes.sum + terms(w[i]));
  }

  // Steps k in [from, to) as leave(x[k - len]) then enter(x[k]) over a full
  // window of `len` values read from x (x holds the `len` values before
  // `from`), calling row(k, sums) after each step.
  //
  // The rows are first stepped with the arithmetic of leave and enter alone, on
  // a local copy, keeping the smallest magnitude each sum held. Drift never falls
  // and the scales grow with those magnitudes, so when the sums at the end are
  // not stale against the scales of the smallest magnitudes, no row was stale:
  // the run is what leave and enter give. (A departing value whose square is
  // not finite leaves the drift non-finite: the test fails then too.) Otherwise
  // every row is stepped again by leave and enter, and row called again.
  template <class Row>
  void step_run(const double* x, std::size_t from, std::size_t to, std::size_t len, double limit, double n,
                Row&& row) {
    Lanes l = lanes;
    __m128d least = _mm_set1_pd(HUGE_VAL);
    for (std::size_t k = from; k < to; ++k) {
      l.update(l.sum - terms(x[k - len]));
      l.update(terms(x[k]) + l.sum);
      least = _mm_min_pd(least, reinterpret_cast<__m128d>(magnitude(l.sum)));
      row(k, l.sum);
    }
    if (!any(l.stale(limit, scale(reinterpret_cast<F64x2>(least), n)))) [[likely]] {
      lanes = l;
      return;
    }
    for (std::size_t k = from; k < to; ++k) {
      // The window after the eviction is x[k - len + 1 .. k), after the push x[k - len + 1 .. k].
      const double* w = x + (k + 1 - len);
      leave(x[k - len], w, len - 1);
      enter(x[k], w, len, limit, n);
      row(k, lanes.sum);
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
