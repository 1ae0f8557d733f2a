#pragma once
// Block stepping of a RunningMoments (and a RunningSum beside it, the side
// sum) over a run of rows of a full window read from the input: what the rows'
// exchange and settle give, bit for bit, with the sums in registers. The rule's
// test runs once per stretch of rows, on the stretch's largest sum of squares
// and least spread; a stretch that fails it is stepped again row by row.
#include <emmintrin.h>

#include <cmath>
#include <cstddef>
#include <type_traits>

#include "utils/numeric.hpp"
#include "utils/prefetch.hpp"
#include "utils/running_sum.hpp"
#include "utils/simd.hpp"

namespace tessaline::utils {

namespace detail {

// True when none of x[0, n) is below 0 or NaN.
inline bool none_negative(const double* x, std::size_t n) {
  __m128d bad = _mm_setzero_pd();
  const __m128d zero = _mm_setzero_pd();
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) bad = _mm_or_pd(bad, _mm_cmpnge_pd(_mm_loadu_pd(x + i), zero));
  bool ok = _mm_movemask_pd(bad) == 0;
  for (; i < n; ++i) ok = ok && x[i] >= 0.0;
  return ok;
}

// What a stretch of rows leaves: the moments' sums, their largest sum of
// squares and least spread, and the side sum's run.
template <class SideRun>
struct Stretch {
  double s0, s1, peak, least;
  SideRun side;
};

// The side sum's state in a stretch: none, a Plain or a Signed run.
struct NoSideRun {};

// Rows i < n (x[i - len] leaving, x[i] entering) from sums (s0, s1) about k0,
// as RunningMoments::exchange steps them, the sums after row i to sum[i] and
// sum_sq[i]; the side sum as RunningSum's run r steps it (remove, then add),
// its value to side[i]. Out of line, so that the sums stay in registers
// whatever the caller keeps live around it.
template <class SideRun>
[[gnu::noinline]] Stretch<SideRun> lean_rows(const double* x, std::size_t n, std::size_t len, double k0, double inv,
                                             double s0, double s1, SideRun r, double* sum, double* sum_sq,
                                             double* side) {
  double peak = 0.0, least = HUGE_VAL;
  const double* const gone = x - len;
  for (std::size_t i = 0; i < n; ++i) {
    prefetch_ahead(x + i);
    const double old = gone[i], v = x[i];
    const double a = v - k0, b = old - k0;
    s0 = (a - b) + s0;
    s1 = (a * a - b * b) + s1;
    sum[i] = s0;
    sum_sq[i] = s1;
    const double spread = s1 - s0 * (s0 * inv);
    peak = peak > s1 ? peak : s1;  // NaN taken
    least = spread < least ? spread : least;
    if constexpr (!std::is_same_v<SideRun, NoSideRun>) {
      r.remove(old);
      r.add(v);
      r.template mark<0>();
      side[i] = r.s;
    }
  }
  return {s0, s1, peak, least, r};
}

}  // namespace detail

// Steps k in [from, to) as m.exchange(x[k], x[k - len]) then m.settle(window,
// len, inv) for a full window of `len` values read from x (x holds the `len`
// values before `from`), storing m.value() after row k in sum[k - from] and
// sum_sq[k - from]. With a side sum, each row also steps side->remove(x[k -
// len]), side->add(x[k]) and side->settle(window, len), its value() going to
// side_sum[k - from].
//
// The rows go in stretches that end on a kRows-th row of the moments, each
// stepped in registers (detail::lean_rows) while the sums are clean. Rows and
// peak never fall, so when the rule holds at the whole limit with the rows at
// the stretch's end, its largest Q and least spread, no row of it was stale;
// its last row, a kRows-th one, is then tested at half the limit as settle
// tests it, and added up if it fails. A stretch that fails the first test is
// stepped again row by row; the side sum is tested (RunningSum::fresh) and
// stepped again on its own.
inline void step_moments(RunningMoments& m, RunningSum* side, const double* x, std::size_t from, std::size_t to,
                         std::size_t len, double inv, double* sum, double* sum_sq, double* side_sum) {
  auto by_rows = [&](std::size_t a, std::size_t b, bool moments, bool with_side) {
    for (std::size_t k = a; k < b; ++k) {
      const double* w = x + (k + 1 - len);
      if (moments) {
        m.exchange(x[k], x[k - len]);
        m.settle(w, len, inv);
        const F64x2 s = m.value();
        sum[k - from] = s[0];
        sum_sq[k - from] = s[1];
      }
      if (with_side) {
        side->remove(x[k - len]);
        side->add(x[k]);
        side->settle(w, len);
        side_sum[k - from] = side->value();
      }
    }
  };
  if (len == 1) return by_rows(from, to, true, side != nullptr);
  for (std::size_t k = from; k < to;) {
    const std::size_t end = std::min(to, k + (RunningMoments::kRows - m.rows() % RunningMoments::kRows));
    const std::size_t rows = end - k;
    const bool side_runs = side != nullptr && side->clean();
    if (!m.clean()) {
      by_rows(k, end, true, side != nullptr);
      k = end;
      continue;
    }
    // The stretch in registers, with the side sum's Plain or Signed run (or none).
    auto go = [&](auto run) {
      const F64x2 s = m.sums();
      const auto st = detail::lean_rows(x + k, rows, len, m.origin(), inv, s[0], s[1], run, sum + (k - from),
                                        sum_sq + (k - from), side_sum == nullptr ? nullptr : side_sum + (k - from));
      const double peak = m.peak() > st.peak ? m.peak() : st.peak;  // NaN taken
      const double r = to_f64(m.rows() + rows);
      if (peak < RunningMoments::kHigh && !stale(r, peak, st.least, RunningMoments::kLimit)) [[likely]] {
        m.commit(F64x2{st.s0, st.s1}, rows, st.peak);
        if (m.rows() % RunningMoments::kRows == 0 &&
            RunningMoments::stale_row(m.rows(), m.peak(), m.sums(), inv)) {
          m.add_up(x + (end - len), len);
          const F64x2 v = m.value();
          sum[end - 1 - from] = v[0];
          sum_sq[end - 1 - from] = v[1];
        }
      } else {
        by_rows(k, end, true, false);
      }
      if constexpr (!std::is_same_v<decltype(run), detail::NoSideRun>) {
        if (side->fresh(st.side, rows)) [[likely]] {
          side->commit(st.side, rows);
        } else {
          by_rows(k, end, false, true);
        }
      }
    };
    if (!side_runs) {
      go(detail::NoSideRun{});
      if (side != nullptr) by_rows(k, end, false, true);
    } else if (side->plain() && detail::none_negative(x + k, rows)) {
      go(side->plain_run());
    } else {
      go(side->signed_run());
    }
    k = end;
  }
}

}  // namespace tessaline::utils
