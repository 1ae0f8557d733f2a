#pragma once
// A window's running sum (terms added on entry, subtracted on exit) that knows
// when its rounding may have grown past a fixed share of it.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "utils/numeric.hpp"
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
