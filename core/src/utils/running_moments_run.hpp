#pragma once
// Block stepping of a RunningMoments (and a RunningSum beside it, the side
// sum) over a run of rows of a full window read from the input: what the rows'
// exchange and settle give, bit for bit: a vector kernel steps the rows up to
// the first whose settle adds the window up, which goes by exchange and
// settle, and the rows after it go to the kernel again.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "indicators/kernels/statistics.hpp"
#include "utils/numeric.hpp"
#include "utils/running_sum.hpp"
#include "utils/simd.hpp"

namespace tessaline::utils {

// Steps k in [from, to) as m.exchange(x[k], x[k - len]) then m.settle(window,
// len, inv) for a full window of `len` values read from x (x holds the `len`
// values before `from`), storing m.value() after row k in sum[k - from] and
// sum_sq[k - from] and writing row k's outputs `out` (kernels::MomentOut,
// whose pointers are at row `from`). With a side sum, each row also steps
// side->remove(x[k - len]), side->add(x[k]) and side->settle(window, len), its
// value() going to side_sum[k - from].
//
// While the moments hold only finite values, kernels::moment_rows steps the
// rows up to the first whose settle adds the window up, which goes by exchange
// and settle. The side sum takes the same rows as a Plain run where it may (in
// the kernel, by its rows where that run is not fresh), or by RunningSum::run.
inline void step_moments(RunningMoments& m, RunningSum* side, const double* x, std::size_t from, std::size_t to,
                         std::size_t len, double inv, double* sum, double* sum_sq, double* side_sum,
                         const kernels::MomentOut& out = {}) {
  using Kind = kernels::MomentOut::Kind;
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
  // The outputs of rows [a, b) from their sums.
  auto outputs = [&](std::size_t a, std::size_t b) {
    if (out.kind != Kind::kSums && b > a) {
      kernels::moment_outputs(out.from(a - from), sum + (a - from), sum_sq + (a - from),
                              side_sum ? side_sum + (a - from) : nullptr, b - a);
    }
  };
  if (len == 1) {
    by_rows(from, to, true, side != nullptr);
    return outputs(from, to);
  }
  // Rows from `clear` on take no value below 0 or NaN (a Plain run's rows).
  std::size_t clear = to;
  if (side != nullptr && kernels::all_nonnegative(x + from, to - from)) clear = from;
  while (side != nullptr && clear > from && x[clear - 1] >= 0.0) --clear;
  for (std::size_t k = from; k < to;) {
    if (!m.clean()) {
      std::size_t j = k;
      do {
        by_rows(j, j + 1, true, side != nullptr);
      } while (++j < to && !m.clean());
      outputs(k, j);
      k = j;
      continue;
    }
    const std::size_t at = k - from;
    const bool plain = side != nullptr && side->clean() && side->plain() && k >= clear;
    // Bands need the side sum: where the kernel does not step it, they are
    // written once it has been stepped.
    const bool in_kernel = out.kind != Kind::kBands || plain;
    const F64x2 s = m.sums();
    kernels::MomentRows r{m.scaled_origin(), m.down(), m.tiny(), m.lo(), m.hi(), m.up(), m.rows(), inv,
                          s[0], s[1], m.peak(), plain ? side->plain_run().s : 0.0, 0.0, 0.0, 0};
    kernels::MomentOut o = in_kernel ? out.from(at) : kernels::MomentOut{};
    kernels::moment_rows(x + k, len, to - k, r, sum + at, sum_sq + at, plain ? side_sum + at : nullptr, o);
    const std::size_t t = r.taken;
    if (t > 0) m.commit(F64x2{r.s0, r.s1}, t, r.peak);
    // A side sum that was ever infinite or NaN ends so: its extremes, which
    // need not say so, are then not used.
    bool side_again = false;
    if (t > 0 && plain && std::isfinite(r.side)) {
      RunningSum::Plain run = side->plain_run();
      run.s = r.side;
      run.peak0 = run.peak1 = run.peak0 > r.side_peak ? run.peak0 : r.side_peak;  // NaN taken
      run.least0 = run.least1 = r.side_least;
      if (side->fresh(run, t)) [[likely]] {
        side->commit(run, t);
      } else {
        by_rows(k, k + t, false, true);
        side_again = true;
      }
    } else if (t > 0 && plain) {
      by_rows(k, k + t, false, true);
      side_again = true;
    } else if (t > 0 && side != nullptr) {
      side->run<RunningSum::Order::kRemoveFirst>(
          x, k, k + t, [x, len](std::size_t j) { return x[j - len]; },
          [side_sum, from](std::size_t j, double v) { side_sum[j - from] = v; }, [](std::size_t, std::size_t) {},
          [&](std::size_t a, std::size_t b) { by_rows(a, b, false, true); });
      side_again = true;
    }
    if (side_again && out.kind == Kind::kBands) outputs(k, k + t);
    k += t;
    if (k < to) {
      by_rows(k, k + 1, true, side != nullptr);
      outputs(k, k + 1);
      ++k;
    }
  }
}

}  // namespace tessaline::utils
