#pragma once
// TA-Lib-compatible Bollinger bands: a middle band that is the moving average
// of kind `matype` (see moving_average.hpp) and bands at `nbdevup` and
// `nbdevdn` population standard deviations of the last `period` prices:
//   upper = nbdevup * dev + middle,   lower = middle - dev * nbdevdn.
// All three are NaN until both the average and a full window of `period`
// prices exist, that is up to index max(average's lookback, period - 1).
//
// The mean comes from a running sum of the window (the oldest price leaves
// before the newest enters; utils::RunningSum), mean = (1/period) * sum; for
// kind 0 it is the middle band. The deviation comes from running sums of the
// window and its squares about a price of the window (utils::RunningMoments):
// with d = (1/period) * sum about it, variance = sumsq * (1/period) - d^2, and a
// variance that is not above 0 (rounding, or NaN: the window holds an infinity
// or NaN) gives a deviation of 0. Infinities and NaN are counted apart from the
// sums, and each is added up again from the window when its rounding may have
// grown past a fixed share of what it gives (for the deviation, 4.7e-10 of the
// window's spread): a price whose square dwarfs the others' leaves nothing
// behind once it has left, and a small spread at a high price level keeps its
// digits. A window of up to kernels::kFreshRows prices has the sums for its
// deviation added up afresh on every row instead, about its newest price
// (kernels::fresh_moments).
//
// Parameters outside TA-Lib's range (period below 2, a kind above 8) are an
// error: the batch routine returns nothing and the stream gives NaN bands.
//
// `bbands` runs over a whole series; `BbandsStream` gives, bar by bar, exactly
// the last element that `bbands` would return for the series seen so far, with
// state bounded by the period.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "indicators/kernels/statistics.hpp"
#include "indicators/talib/routines/moving_average.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"
#include "utils/running_moments_run.hpp"
#include "utils/running_sum.hpp"

namespace tessaline::indicators::ta_routines {

// The last `period` prices (period >= 1) with their running sums, and the mean
// and deviation read from them (as described above).
class BollingerWindow {
 public:
  explicit BollingerWindow(std::uint64_t period)
      : window_(period), n_(period), inv_(1.0 / to_f64(period)), fresh_(period <= kernels::kFreshRows) {}

  // Takes the newest price, the oldest leaving first once the window is full;
  // true when the window is full.
  bool push(double x) {
    if (window_.len() == n_) {
      const double v = *window_.pop_front();
      window_.push_back(x);
      sum_.remove(v);
      sum_.add(x);
      if (!fresh_) moments_.exchange(x, v);
    } else {
      window_.push_back(x);
      sum_.add(x);
      if (!fresh_) moments_.add(x);
    }
    sum_.settle(window_, window_.len());
    if (!fresh_) moments_.settle(window_, window_.len(), inv_);
    return window_.len() == n_;
  }

  bool full() const { return window_.len() == n_; }
  double mean() const { return inv_ * sum_.value(); }
  double deviation() const {
    const utils::F64x2 m = moments();
    return deviation(m[0], m[1]);
  }

  // push(x[k]) for each k in [from, n), writing row k's bands (upper = up *
  // deviation + mean, the mean, lower = mean - deviation * dn) to out[0][k],
  // out[1][k] and out[2][k]: kRun rows at a time, the sums stepped by
  // utils::step_moments (the plain sum as its side sum) and the bands by the
  // kernel; where the deviation's sums are added up afresh, the plain sum and
  // the bands in one kernel (kernels::fresh_bands) while the plain sum's run
  // may go as a Plain run. The window must be full. The value leaving at row k is x[k -
  // period] from row `period` on, and a value of the window before: those
  // rows run over a copy of the window followed by their inputs (row by row
  // for a period above kHead). Afterwards the window holds the newest `period`
  // values, as push leaves it.
  [[gnu::noinline]] void push_block(const double* x, std::size_t from, std::size_t n, double up, double dn,
                                    double* const* out) {
    kernels::MomentOut bands;
    bands.kind = kernels::MomentOut::Kind::kBands;
    bands.inv = inv_, bands.up = up, bands.dn = dn, bands.upper = out[0], bands.middle = out[1], bands.lower = out[2];
    push_rows(
        x, from, n, bands,
        [&, inv = inv_](std::size_t k, const double* sum, const double* dsum, const double* dsum_sq, std::size_t m) {
          kernels::bollinger_bands(sum, dsum, dsum_sq, m, inv, up, dn, out[0] + k, out[1] + k, out[2] + k);
        },
        [&](const double* xs, std::size_t k0, std::size_t k1, std::size_t k) {
          return fused_bands(xs, k0, k1, up, dn, out[0] + k, out[1] + k, out[2] + k);
        });
  }

  // As push_block, with the bands around middle[k] (up * deviation +
  // middle[k], middle[k], middle[k] - deviation * dn) instead of the mean.
  [[gnu::noinline]] void push_block_around(const double* x, std::size_t from, std::size_t n, const double* middle,
                                           double up, double dn, double* const* out) {
    push_rows(x, from, n, kernels::MomentOut{}, [&](std::size_t k, const double*, const double* dsum,
                                                    const double* dsum_sq, std::size_t m) {
      for (std::size_t j = 0; j < m; ++j) {
        const double dev = deviation(dsum[j], dsum_sq[j]), mid = middle[k + j];
        out[0][k + j] = up * dev + mid, out[1][k + j] = mid, out[2][k + j] = mid - dev * dn;
      }
    });
  }

 private:
  static constexpr std::size_t kRun = 1024;
  static constexpr std::size_t kHead = 256;
  static_assert(kRun <= kernels::kFreshBandRows);

  // push(x[k]) for each k in [from, n) (see push_block), calling emit(k, sum,
  // dsum, dsum_sq, m) with the sums after rows k .. k + m - 1: the plain sum
  // and the sum and sum of squares about the origin; where the moments are
  // running sums and `out` names outputs (its pointers at row 0), the kernel
  // writes them instead (utils::step_moments). Where the moments are added up
  // afresh, fused(x, k0, k1, k) may step the rows [k0, k1) of x itself, their
  // results going to row k on (true where it did).
  template <class Emit, class Fused = bool (*)(const double*, std::size_t, std::size_t, std::size_t)>
  void push_rows(const double* x, std::size_t from, std::size_t n, const kernels::MomentOut& out, Emit&& emit,
                 Fused fused = [](const double*, std::size_t, std::size_t, std::size_t) { return false; }) {
    std::size_t k = from;
    std::size_t held = from;  // the window holds the `period` values before row `held`
    if (k < n_ && k < n) {
      const std::size_t h = std::min<std::size_t>(n, n_);
      if (n_ <= kHead) {
        double head[2 * kHead];
        for (std::size_t j = 0; j < n_; ++j) head[j] = window_[j];
        std::copy(x + from, x + h, head + n_);
        step_block(head, n_, n_ + (h - from), from, out, emit, fused);
      } else {
        for (; k < h; ++k) {
          push(x[k]);
          const utils::F64x2 m = moments();
          const double s = sum_.value(), a = m[0], q = m[1];
          if (out.kind == kernels::MomentOut::Kind::kSums) {
            emit(k, &s, &a, &q, 1);
          } else {
            kernels::moment_outputs(out.from(k), &a, &q, &s, 1);
          }
        }
        held = h;
      }
      k = h;
    }
    if (k < n) step_block(x, k, n, k, out, emit, fused);
    if (n - held >= n_) {
      while (!window_.empty()) (void)window_.pop_front();
      for (std::size_t j = n - n_; j < n; ++j) window_.push_back(x[j]);
    } else {
      for (std::size_t j = held; j < n; ++j) {
        (void)window_.pop_front();
        window_.push_back(x[j]);
      }
    }
  }

  // Rows [from, to) of x, the value leaving at row k being x[k - period]
  // (from >= period): the sums stepped, and row k's sums emitted (or its
  // outputs `out` written) as row k - from + at. The window itself is not
  // touched. Where the moments are added up afresh on every row, the plain sum
  // goes by RunningSum::run (a row it cannot take, by remove, add and settle).
  template <class Emit, class Fused>
  void step_block(const double* x, std::size_t from, std::size_t to, std::size_t at, const kernels::MomentOut& out,
                  Emit& emit, Fused& fused) {
    double sum[kRun], dsum[kRun], dsum_sq[kRun];
    for (std::size_t k0 = from; k0 < to; k0 += kRun) {
      const std::size_t k1 = std::min(to, k0 + kRun);
      if (fresh_ && fused(x, k0, k1, k0 - from + at)) continue;
      if (!fresh_) {
        utils::step_moments(moments_, &sum_, x, k0, k1, n_, inv_, dsum, dsum_sq, sum, out.from(k0 - from + at));
        if (out.kind != kernels::MomentOut::Kind::kSums) continue;
      } else {
        const std::size_t n = n_;
        auto by_row = [&](std::size_t k) {
          sum_.remove(x[k - n]);
          sum_.add(x[k]);
          sum_.settle(x + (k + 1 - n), n);
          sum[k - k0] = sum_.value();
        };
        for (std::size_t k = k0; k < k1;) {
          k = sum_.run<utils::RunningSum::Order::kRemoveFirst>(
              x, k, k1, [x, n](std::size_t j) { return x[j - n]; },
              [&sum, k0](std::size_t j, double v) { sum[j - k0] = v; }, [](std::size_t, std::size_t) {},
              [&](std::size_t a, std::size_t b) {
                for (std::size_t j = a; j < b; ++j) by_row(j);
              });
          if (k < k1) by_row(k++);
        }
        kernels::fresh_sums(x + k0, n_, k1 - k0, inv_, dsum, dsum_sq);
      }
      emit(k0 - from + at, sum, dsum, dsum_sq, k1 - k0);
    }
  }

  // Rows [k0, k1) of x (see step_block) stepped by kernels::fresh_bands, the
  // bands to upper, middle and lower, where the plain sum may go as a Plain
  // run and that run is fresh; false, having changed nothing, otherwise.
  bool fused_bands(const double* x, std::size_t k0, std::size_t k1, double up, double dn, double* upper,
                   double* middle, double* lower) {
    if (!sum_.clean() || !sum_.plain()) return false;
    kernels::SideRun r{sum_.plain_run().s, 0.0, 0.0};
    if (!kernels::fresh_bands(x + k0, n_, k1 - k0, inv_, up, dn, r, upper, middle, lower)) return false;
    // A plain sum that was ever infinite or NaN ends so (an infinity that left
    // leaves NaN): its extremes, which need not say so, are then not used.
    if (!std::isfinite(r.s)) return false;
    utils::RunningSum::Plain run = sum_.plain_run();
    run.s = r.s;
    run.peak0 = run.peak1 = run.peak0 > r.peak ? run.peak0 : r.peak;
    run.least0 = run.least1 = r.least;
    if (!sum_.fresh(run, k1 - k0)) return false;
    sum_.commit(run, k1 - k0);
    return true;
  }

  // The sums of the window about the origin, or about its newest value.
  utils::F64x2 moments() const {
    return fresh_ ? kernels::fresh_moments(window_, window_.len(), inv_) : moments_.value();
  }

  // From the sums about the origin.
  double deviation(double dsum, double dsum_sq) const {
    const double d = inv_ * dsum;
    const double variance = dsum_sq * inv_ - d * d;
    return std::sqrt(variance > 0.0 ? variance : 0.0);
  }

  utils::RingBuffer<double> window_;
  std::uint64_t n_;
  double inv_;
  bool fresh_;  // the moments added up afresh on every row
  utils::RunningSum sum_;
  utils::RunningMoments moments_;  // unused where fresh_
};

struct BbandsSeries {
  std::vector<double> upper;
  std::vector<double> middle;
  std::vector<double> lower;
};

std::optional<BbandsSeries> bbands(std::span<const double> x, std::uint64_t period, int matype, double nbdevup,
                                   double nbdevdn);

class BbandsStream {
 public:
  BbandsStream(std::uint64_t period, int matype, double nbdevup, double nbdevdn)
      : valid_(ma_params_valid(period, matype)),
        window_(valid_ ? period : 1),
        nbdevup_(nbdevup),
        nbdevdn_(nbdevdn) {
    if (valid_ && matype != kSma) average_.emplace(period, matype);
  }

  BandsOutput next(double x) {
    if (!valid_) return {kNaN, kNaN, kNaN};
    const bool full = window_.push(x);
    double middle = kNaN;
    const bool has_average = !average_ || average_->next(x, middle);  // stepped on every bar
    if (!full || !has_average) return {kNaN, kNaN, kNaN};
    const double dev = window_.deviation();
    if (!average_) middle = window_.mean();
    return {nbdevup_ * dev + middle, middle, middle - dev * nbdevdn_};
  }

  // (out[0][i], out[1][i], out[2][i]) = next(x[i]) for i < n: the average a
  // block at a time (MovingAverageStage::next_block), the window by its block
  // form once it is full.
  void next_block(const double* x, double* const* out, std::size_t n) {
    if (!valid_ || !average_) {
      for (std::size_t i = 0; i < n; ++i) put(out, i, next(x[i]));
      return;
    }
    middle_.resize(stages::kBlockRows);
    double* const middle = middle_.data();
    for (std::size_t i = 0; i < n; i += stages::kBlockRows) {
      const std::size_t m = std::min(n - i, stages::kBlockRows);
      const std::size_t first = average_->next_block(x + i, middle, m);
      // Row by row until the window is full and the average has begun, then
      // the rest of the piece by the window's block form.
      std::size_t k = 0;
      for (; k < m && !(window_.full() && k >= first); ++k) {
        const bool full = window_.push(x[i + k]);
        if (!full || k < first) {
          put(out, i + k, {kNaN, kNaN, kNaN});
          continue;
        }
        const double dev = window_.deviation();
        put(out, i + k, {nbdevup_ * dev + middle[k], middle[k], middle[k] - dev * nbdevdn_});
      }
      if (k < m) {
        double* const rows[3] = {out[0] + i, out[1] + i, out[2] + i};
        window_.push_block_around(x + i, k, m, middle, nbdevup_, nbdevdn_, rows);
      }
    }
  }

 private:
  static void put(double* const* out, std::size_t i, const BandsOutput& r) {
    out[0][i] = r.upper, out[1][i] = r.middle, out[2][i] = r.lower;
  }

  bool valid_;
  BollingerWindow window_;
  double nbdevup_;
  double nbdevdn_;
  std::optional<MovingAverageStage> average_;  // absent for kind 0
  std::vector<double> middle_;                 // next_block's averages (not state)
};

}  // namespace tessaline::indicators::ta_routines
