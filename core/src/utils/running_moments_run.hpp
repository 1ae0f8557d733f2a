#pragma once
// Block stepping of a RunningMoments and a SideSum beside it over a run of
// rows in one go: what RunningMoments::step_run gives, bit for bit, with less
// work per row (the loop carries only the sums and the drift; the tests run
// over the stored sums afterwards, most of them in a vector kernel).
#include <emmintrin.h>

#include <cmath>
#include <cstddef>

#include "utils/numeric.hpp"
#include "utils/prefetch.hpp"
#include "utils/running_sum.hpp"
#include "utils/simd.hpp"

namespace tessaline::utils {

namespace detail {

// The least of b[i] - a[i] * (a[i] * inv) and the largest of b[i] (from 0.0)
// over i < m: the least spread and the largest sum of squares of a run.
inline void spread_extremes(const double* a, const double* b, std::size_t m, double inv, double& least,
                            double& top) {
  __m128d lo = _mm_set1_pd(HUGE_VAL), hi = _mm_setzero_pd();
  const __m128d f = _mm_set1_pd(inv);
  std::size_t i = 0;
  for (; i + 2 <= m; i += 2) {
    const __m128d s = _mm_loadu_pd(a + i), q = _mm_loadu_pd(b + i);
    lo = _mm_min_pd(_mm_sub_pd(q, _mm_mul_pd(s, _mm_mul_pd(s, f))), lo);
    hi = _mm_max_pd(q, hi);
  }
  const F64x2 l = reinterpret_cast<F64x2>(lo), h = reinterpret_cast<F64x2>(hi);
  least = l[1] < l[0] ? l[1] : l[0];
  top = h[0] < h[1] ? h[1] : h[0];
  for (; i < m; ++i) {
    const double v = b[i] - a[i] * (a[i] * inv);
    least = v < least ? v : least;
    top = top < b[i] ? b[i] : top;
  }
}

// Whether none of the `n` rows stepped from m (sums sum[i] and sum_sq[i], the
// last (s0, s1) with drift d, their least spread `least` and largest sum of
// squares `top`) is stale: the bound after the last row against the least
// spread at the whole share, and on each kRows-th row against its own spread
// at half the share (with the last row's drift, no less than its own).
inline bool clear_run(const RunningMoments& m, const double* sum, const double* sum_sq, std::size_t n, double inv,
                      double s0, double s1, double d, double least, double top) {
  if (!(std::isfinite(s0) && std::isfinite(s1) &&
        !RunningMoments::stale(m.rows + n, d, top, least, RunningMoments::kScale))) {
    return false;
  }
  constexpr std::size_t kRows = RunningMoments::kRows;
  for (std::size_t i = kRows - 1 - m.rows % kRows; i < n; i += kRows) {
    const F64x2 s{sum[i], sum_sq[i]};
    if (RunningMoments::stale(m.rows + i + 1, d, s[1], RunningMoments::spread(s, inv), 2.0 * RunningMoments::kScale)) {
      return false;
    }
  }
  return true;
}

// The sums, the drift and the side sum after a row.
struct LeanSums {
  double s0, s1, drift, side;
};

// Rows i < n (x[i - len] leaving, x[i] entering) from `at`, about the
// origin k0, with the arithmetic of leave and enter alone (and of the side
// sum's leave and enter with kWithSide); the sums after row i go to sum[i],
// sum_sq[i] and side_sum[i]. Out of line, so that the sums stay in registers
// whatever the caller keeps live around it.
template <bool kWithSide>
[[gnu::noinline]] LeanSums lean_rows(const double* x, std::size_t n, std::size_t len, double k0, LeanSums at,
                                     double* sum, double* sum_sq, double* side_sum) {
  double s0 = at.s0, s1 = at.s1, d = at.drift, t = at.side;
  const double* const gone = x - len;
  for (std::size_t i = 0; i < n; ++i) {
    prefetch_ahead(x + i);
    const double old = gone[i], v = x[i];
    const double b = old - k0;
    const double a = v - k0;
    s0 = s0 - b;
    s1 = s1 - b * b;
    s0 = a + s0;
    s1 = a * a + s1;
    d = d + std::fabs(s1);
    sum[i] = s0;
    sum_sq[i] = s1;
    if constexpr (kWithSide) {
      t = t - old;
      t = v + t;
      side_sum[i] = t;
    }
  }
  return {s0, s1, d, t};
}

}  // namespace detail

// Steps k in [from, to) (at most kMaxRun rows) as m.step_run(x, from, to,
// len, inv, row, side, side_row) does (leave x[k - len], enter x[k], over a
// full window of `len` values read from x, the side sum alongside), storing
// the sums after row k in sum[k - from] and sum_sq[k - from] and the side
// sum's value in side_sum[k - from].
//
// The rows are stepped with the arithmetic of leave and enter alone, the drift
// added up as settle adds it up; then extremes(sum, sum_sq,
// side_sum, rows, e) gives e[0] the least spread sum_sq[i] - sum[i] * (sum[i]
// * inv), e[1] the largest sum_sq[i] (from 0.0), e[2] the least and e[3] the
// largest |side_sum[i]| over the rows. The bound RunningMoments tests never
// falls with the rows or the drift and grows with the sum of squares, so when
// the bound after the last row, with the largest sum of squares, is below half
// the share of the least spread (the stricter test of a kRows-th row), no row
// was stale. Otherwise the rows are tested the same way kRows at a time (the
// rows up to the next kRows-th one, with their drift added up again), and
// each row of those that fail as settle tests it; at the first stale row the window is added up, as settle
// adds it up, and the rows after it stepped again from there. Sums that are
// not finite (a value whose square is not finite entered or left) go to
// step_run from the row before. The side sum is tested alike
// (SideSum::commit) and stepped again row by row, as step_run steps it, when a
// row of it was stale.
inline constexpr std::size_t kMaxRun = 256;

template <class Extremes>
void step_moments(RunningMoments& m, const double* x, std::size_t from, std::size_t to, std::size_t len, double inv,
                  double* sum, double* sum_sq, SideSum& side, double* side_sum, Extremes&& extremes) {
  auto row = [sum, sum_sq, from](std::size_t k, F64x2 s) {
    sum[k - from] = s[0];
    sum_sq[k - from] = s[1];
  };
  auto side_row = [side_sum, from](std::size_t k, double s) { side_sum[k - from] = s; };
  if (len == 1 || m.non_finite != 0 || to - from > kMaxRun) return m.step_run(x, from, to, len, inv, row, side, side_row);
  if (from == to) return;
  double t = side.value();
  double s0, s1, d;
  // Rows [k, to) from the sums after row k - 1; the side sum's too with
  // kWithSide.
  auto lean = [&]<bool kWithSide>(std::size_t k) {
    const detail::LeanSums r = detail::lean_rows<kWithSide>(x + k, to - k, len, m.origin, {m.sums[0], m.sums[1], m.drift, t},
                                                          sum + (k - from), sum_sq + (k - from), side_sum + (k - from));
    s0 = r.s0, s1 = r.s1, d = r.drift;
    if constexpr (kWithSide) t = r.side;
  };
  lean.template operator()<true>(from);
  double e[4];
  extremes(sum, sum_sq, side_sum, to - from, e);
  const double side_least = e[2], side_peak = e[3];
  constexpr double kHalf = 2.0 * RunningMoments::kScale;
  std::size_t k = from;  // m holds the sums after row k - 1, sum and sum_sq the rows [k, to) stepped from them
  if (!detail::clear_run(m, sum, sum_sq, to - from, inv, s0, s1, d, e[0], e[1])) {
    for (;;) {
      // The first row of [k, to) that settle adds up (to: none), or that
      // leaves the sums not finite (`bad`).
      const std::size_t rows0 = m.rows;
      std::size_t stop = to;
      bool bad = false;
      double dj = m.drift;  // the drift after row ds - 1, added up as the loop added it
      std::size_t ds = k;
      for (std::size_t j = k; j < to && stop == to;) {
        const std::size_t end = std::min(to, j + (RunningMoments::kRows - (rows0 + (j - k)) % RunningMoments::kRows));
        double least, top;
        detail::spread_extremes(sum + (j - from), sum_sq + (j - from), end - j, inv, least, top);
        // Against the drift after the last row of the run, no less than theirs.
        const double a = sum[end - 1 - from], q = sum_sq[end - 1 - from];
        if (!(std::isfinite(a) && std::isfinite(q) && !RunningMoments::stale(rows0 + (end - k), d, top, least, kHalf))) {
          for (; ds < j; ++ds) dj = dj + std::fabs(sum_sq[ds - from]);
          for (std::size_t r = j; r < end; ++r) {
            const F64x2 sr{sum[r - from], sum_sq[r - from]};
            dj = dj + std::fabs(sr[1]);
            ds = r + 1;
            if (!std::isfinite(sr[0]) || !std::isfinite(sr[1])) {
              stop = r, bad = true;
              break;
            }
            if (RunningMoments::stale_row(rows0 + (r - k + 1), dj, sr, inv)) {
              stop = r;
              break;
            }
          }
        }
        j = end;
      }
      if (stop == to) break;
      if (bad) {
        // The sums after row stop - 1.
        if (stop > k) {
          double ds = m.drift;
          for (std::size_t r = k; r < stop; ++r) ds = ds + std::fabs(sum_sq[r - from]);
          m.sums = F64x2{sum[stop - 1 - from], sum_sq[stop - 1 - from]};
          m.rows = rows0 + (stop - k);
          m.drift = ds;
        }
        m.step_run(x, stop, to, len, inv, row);
        k = to;
        break;
      }
      // Row `stop` is added up, as settle adds it up.
      m.sums = F64x2{sum[stop - from], sum_sq[stop - from]};
      m.rows = rows0 + (stop - k + 1);
      m.drift = dj;
      m.add_up(x + (stop + 1 - len), len);
      row(stop, m.sums);
      k = stop + 1;
      if (k == to) break;
      lean.template operator()<false>(k);
    }
  }
  if (k < to) {
    m.sums = F64x2{s0, s1};
    m.rows = m.rows + (to - k);
    m.drift = d;
  }
  SideSum::Run r = side.run();
  r.sum = t;
  r.rows = r.rows + to_f64(to - from);
  r.least = side_least;
  r.peak = r.peak < side_peak ? side_peak : r.peak;
  if (!side.commit(r)) [[unlikely]] {
    for (std::size_t j = from; j < to; ++j) {
      const double* w = x + (j + 1 - len);
      side.leave(x[j - len], w, len - 1);
      side.enter(x[j], w, len);
      side_sum[j - from] = side.value();
    }
  }
}

}  // namespace tessaline::utils
