#pragma once
// Wilder's smoothed directional movement, TA-Lib style: PLUS_DM and MINUS_DM
// over (high, low) bars. The first value is the plain sum of the first
// timeperiod - 1 movements (bar timeperiod); later bars apply Wilder's step
// sum - sum / timeperiod + movement.
#include <cstddef>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "traits.hpp"
#include "utils/branchless.hpp"
#include "utils/numeric.hpp"
#include "utils/wilder.hpp"

namespace tessaline::indicators::incremental::dm {

struct DirectionalMoves {
  double plus;
  double minus;
};

// +DM is the up move when it beats the down move and is positive, -DM the
// down move likewise; anything else (ties, NaN differences) is 0. Chosen by
// mask, since which move wins follows the data.
inline DirectionalMoves directional_moves(double high, double low, double prev_high, double prev_low) {
  const double up = high - prev_high;
  const double down = prev_low - low;
  return {utils::select((up > down) & (up > 0), up, 0.0), utils::select((down > up) & (down > 0), down, 0.0)};
}

// directional_moves by float masks, both moves side by side (the same bits).
inline DirectionalMoves directional_moves_masked(double high, double low, double prev_high, double prev_low) {
#if defined(__SSE2__)
  const __m128d moves = _mm_sub_pd(_mm_set_pd(prev_low, high), _mm_set_pd(low, prev_high));  // (up, down)
  const __m128d other = _mm_shuffle_pd(moves, moves, 1);                                     // (down, up)
  const __m128d wins = _mm_and_pd(_mm_cmpgt_pd(moves, other), _mm_cmpgt_pd(moves, _mm_setzero_pd()));
  const __m128d r = _mm_and_pd(wins, moves);
  return {_mm_cvtsd_f64(r), _mm_cvtsd_f64(_mm_unpackhi_pd(r, r))};
#else
  return directional_moves(high, low, prev_high, prev_low);
#endif
}

namespace detail {

// Layout and step shared by PLUS_DM and MINUS_DM; `Plus` picks the movement.
template <bool Plus>
class SmoothedDm {
 public:
  explicit SmoothedDm(std::size_t timeperiod)
      : timeperiod_(timeperiod), period_f_(to_f64(timeperiod)), wilder_(period_f_) {}

  // bar = (high, low)
  double next(Pair bar) {
    const double high = bar.first;
    const double low = bar.second;
    if (timeperiod_ == 0) return kNaN;
    if (count_ == 0) {
      prev_high_ = high;
      prev_low_ = low;
      count_ = 1;
      return kNaN;
    }
    const DirectionalMoves mv = directional_moves(high, low, prev_high_, prev_low_);
    const double dm = Plus ? mv.plus : mv.minus;
    prev_high_ = high;
    prev_low_ = low;
    const std::size_t k = count_;
    ++count_;
    if (!seeded_) {
      if (k < timeperiod_ - 1) {
        sum_ = sum_ + dm;
        return kNaN;
      }
      if (k == timeperiod_ - 1) {
        sum_ = sum_ + dm;
        return sum_;
      }
      seeded_ = true;
      low_ = wilder_.low(sum_);
    }
    sum_ = wilder_.step(sum_, dm, low_);
    return sum_;
  }

  // Steps over the bars (x[i], y[i]) for i < n into out: the warm-up bar by
  // bar, then the smoothing with the state in locals and the moves chosen by
  // float masks.
  void next_block(const double* x, const double* y, double* out, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && !seeded_; ++i) out[i] = next(Pair{x[i], y[i]});
    if (i == n) return;
    count_ += n - i;
    const utils::WilderSum w = wilder_;
    double sum = sum_, low_term = low_, ph = prev_high_, pl = prev_low_;
    auto run = [&](auto fast) {
      for (; i < n; ++i) {
        const DirectionalMoves mv = directional_moves_masked(x[i], y[i], ph, pl);
        ph = x[i], pl = y[i];
        sum = w.step_as<decltype(fast)::value>(sum, Plus ? mv.plus : mv.minus, low_term);
        out[i] = sum;
      }
    };
    if (w.fast()) run(std::true_type{});
    else run(std::false_type{});
    sum_ = sum, low_ = low_term, prev_high_ = ph, prev_low_ = pl;
  }

 private:
  double prev_high_ = 0.0;  // valid once count_ > 0
  double prev_low_ = 0.0;
  std::size_t timeperiod_;
  double period_f_;
  utils::WilderSum wilder_;  // s - s / timeperiod + v
  std::size_t count_ = 0;
  double sum_ = 0.0;
  double low_ = 0.0;  // the sum's low term, once seeded
  bool seeded_ = false;
};

}  // namespace detail

class PLUS_DM : public detail::SmoothedDm<true> {
 public:
  using detail::SmoothedDm<true>::SmoothedDm;
};

class MINUS_DM : public detail::SmoothedDm<false> {
 public:
  using detail::SmoothedDm<false>::SmoothedDm;
};

}  // namespace tessaline::indicators::incremental::dm
