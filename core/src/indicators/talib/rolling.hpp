#pragma once
// Rolling-window family over the newest `timeperiod` inputs (one input for a
// period of 0): MAX, MIN, SUM and the bar index of the extreme, MAXINDEX and
// MININDEX. NaN until the window is full, a value from bar `timeperiod` on.
//
// The extremes are defined by a scan from the oldest value to the newest that
// starts from -inf (+inf for the minimum) and takes a value only when it is
// strictly better: NaN values are skipped, the oldest of equal extremes wins,
// and a window without a value better than the start reports the start value
// at the window's oldest position.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "indicators/kernels/extremes.hpp"
#include "indicators/talib/rolling_block.hpp"  // BlockHiLo, which MIDPOINT and MIDPRICE reach through here
#include "utils/nan_scan.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"
#include "utils/running_sum.hpp"

namespace tessaline::indicators::incremental::rolling {

namespace detail {

// The scan's extreme of the newest `span` values, kept as a monotonic deque:
// the values that may still become a window's extreme, oldest first, each
// strictly worse than every older one. A new value drops the newer candidates
// it is strictly better than (a window that holds them also holds it, and it
// comes later); an equal one stays, as the older of equal values wins. A value
// that does not beat the start value (NaN among them) never wins and is never
// a candidate. The front is the window's extreme until its bar leaves.
template <bool IsMax>
class ExtremeDeque {
 public:
  static constexpr double kStart =
      IsMax ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

  // span >= 1; fails as a ring of span values would.
  explicit ExtremeDeque(std::uint64_t span) : queue_(8), span_(span) { utils::RingBuffer<double>::check_capacity(span); }

  void push(double x) {
    const std::uint64_t bar = bars_++;
    if (front_ != back_ && bar - at(front_).bar >= span_) ++front_;  // the oldest leaves with its bar
    if (better(x, kStart)) {
      back_ = kept(x);
      if (back_ - front_ == queue_.size()) [[unlikely]] grow();
      at(back_++) = {x, bar};
    }
  }

  // Slots for every candidate a full window can hold, so that no later push
  // allocates. For owners that call it once their window has filled: until
  // then the slots follow the values seen.
  void reserve_window() {
    const std::size_t slots = std::bit_ceil(static_cast<std::size_t>(span_) + 1);
    if (queue_.size() < slots) widen(slots);
  }

  // The window's extreme; kStart when no value beats it.
  double value() const { return front_ != back_ ? at(front_).value : kStart; }
  // Its bar (from 0); the window's oldest when no value beats the start.
  std::uint64_t index() const { return front_ != back_ ? at(front_).bar : bars_ - std::min(bars_, span_); }
  std::uint64_t bars() const { return bars_; }
  std::uint64_t span() const { return span_; }
  bool full() const { return bars_ >= span_; }

  // The newest `count` (< span) values of a full window, oldest first, with
  // kStart for every value that is not a candidate: it has a strictly better
  // one after it, which every later window holding it also holds, so for those
  // windows the start value in its place gives the same extreme and winner.
  void tail(double* dst, std::uint64_t count) const {
    std::fill(dst, dst + count, kStart);
    const std::uint64_t first = bars_ - count;
    for (std::uint64_t k = back_; k != front_ && at(k - 1).bar >= first; --k) dst[at(k - 1).bar - first] = at(k - 1).value;
  }

  // The state after `pushed` (>= 1) more values that leave the window full,
  // from w, the newest span values (kStart in place of any value
  // that is not a candidate, as tail gives them). Their candidates are the
  // values that beat the start value and that no newer one beats, found
  // newest to oldest without a branch on the data: each value is written
  // below the candidates so far, and kept there only if it is one.
  void rebuild(const double* w, std::uint64_t pushed) {
    const std::size_t span = static_cast<std::size_t>(span_);
    if (queue_.size() <= span) queue_.assign(std::bit_ceil(span + 1), Candidate{});
    const std::uint64_t first = bars_ + pushed - span_;  // bar of w[0]
    bars_ += pushed;
    front_ = back_;
    double best = kStart;
    for (std::size_t j = span; j-- > 0;) {
      const double v = w[j];
      at(front_ - 1) = {v, first + j};
      front_ -= static_cast<std::uint64_t>(!better(best, v)) & static_cast<std::uint64_t>(better(v, kStart));
      best = better(v, best) ? v : best;
    }
  }

 private:
  struct Candidate {
    double value;
    std::uint64_t bar;
  };

  // a strictly better than b (false when either is NaN).
  static bool better(double a, double b) { return IsMax ? a > b : a < b; }

  // The end of the candidates x does not drop: they are ordered, the better
  // first, so the ones x is strictly better than are the newest few. The
  // newest four are tested at once, without a branch (a loop popping one by
  // one mispredicts its exit on most bars); more than that is rare.
  std::uint64_t kept(double x) const {
    const std::uint64_t len = back_ - front_;
    std::uint64_t drop = 0;
    for (std::uint64_t j = 0; j < 4; ++j)
      drop += static_cast<std::uint64_t>(j < len) & static_cast<std::uint64_t>(better(x, at(back_ - 1 - j).value));
    std::uint64_t back = back_ - drop;
    if (drop == 4) [[unlikely]] {
      while (back != front_ && better(x, at(back - 1).value)) --back;
    }
    return back;
  }

  // The candidate numbered k (front_ <= k < back_) in a ring of a power of two
  // slots.
  Candidate& at(std::uint64_t k) { return queue_[k & (queue_.size() - 1)]; }
  const Candidate& at(std::uint64_t k) const { return queue_[k & (queue_.size() - 1)]; }

  // Twice the slots: the ring follows the candidates held, at most span of
  // them (8 slots at first, which kept() may read beyond the candidates).
  [[gnu::noinline]] void grow() { widen(2 * queue_.size()); }

  void widen(std::size_t slots) {
    std::vector<Candidate> wider(slots);
    for (std::uint64_t k = front_; k != back_; ++k) wider[k & (wider.size() - 1)] = at(k);
    queue_ = std::move(wider);
  }

  std::vector<Candidate> queue_;  // the candidates front_ .. back_, oldest first
  std::uint64_t front_ = 0, back_ = 0;
  std::uint64_t span_;
  std::uint64_t bars_ = 0;
};

// Whether the window kernel pays over n rows of a full window of span p: a
// few vector passes per row, and p values to hand over in each direction
// between it and the deque, against one push per row.
inline bool kernel_pays(std::uint64_t p, std::size_t n) { return n >= 2 * p; }

// The end of the run of values without NaN from x[from], at most `to`.
inline std::size_t nan_free_end(const double* x, std::size_t from, std::size_t to) {
  while (from + 8 <= to && !utils::any_nan8(from, x)) from += 8;
  while (from < to && x[from] == x[from]) ++from;
  return from;
}

// out[i] for the rows of x[0..n) a full window steps over, by the window
// kernels: a NaN row gives kNaN and is not stepped (next_block's rule); the
// other rows' values, gathered piece by piece behind the window's older
// values, are one run for the kernel. The result is the window's extreme
// (the start value when none beats it), or, Indexed, the bar of the winner +
// span - timeperiod (bar + 1 - timeperiod without a winner), summed in
// doubles: exact, as every bar count is below 2^53. The deque is then rebuilt
// from the newest values.
template <bool IsMax, bool Indexed>
void window_block(ExtremeDeque<IsMax>& w, std::uint64_t timeperiod, const double* x, double* out, std::size_t n,
                  std::vector<double>& scratch) {
  const std::size_t p = static_cast<std::size_t>(w.span());
  // Pieces of at least two windows: the long-window scans take two blocks
  // side by side.
  const std::size_t piece = std::max(kernels::kWindowPiece, checked_mul(p, 2));
  const std::size_t room = checked_add(piece, p);
  const std::size_t need = checked_add(checked_mul(room, Indexed ? 5 : 3), checked_mul(piece, Indexed ? 2 : 1));
  if (scratch.size() < need) scratch.resize(need);
  // hist: the window's p values before the piece (the oldest of them, about to
  // leave, never read), then the piece's gathered values.
  double* const hist = scratch.data();
  double* const a = hist + room;
  double* const t = a + room;
  double* const vals = t + room;
  // With positions: theirs beside the values.
  double* const ai = Indexed ? vals + piece : nullptr;
  double* const ti = Indexed ? ai + room : nullptr;
  double* const pos = Indexed ? ti + room : nullptr;
  hist[0] = ExtremeDeque<IsMax>::kStart;
  w.tail(hist + 1, p - 1);
  double* const xs = hist + p;
  std::uint64_t bar = w.bars();  // bar of the next value stepped
  std::uint64_t pushed = 0;
  for (std::size_t i = 0; i < n;) {
    // The values of the piece, copied run by run between NaN rows; the
    // short-window kernels read a piece without NaN where it is.
    const std::size_t end = std::min(n, i + piece);
    const bool in_place = p <= kernels::kLongWindow && nan_free_end(x, i, end) == end;
    const double* const src = in_place ? x + i : xs;
    std::size_t m = in_place ? end - i : 0, j = in_place ? end : i;
    while (j < n && m < piece) {
      if (x[j] != x[j]) {
        ++j;
        continue;
      }
      const std::size_t e = nan_free_end(x, j, std::min(n, j + (piece - m)));
      std::copy(x + j, x + e, xs + m);
      m += e - j;
      j = e;
    }
    const bool dense = m == j - i;
    // Without NaN the extremes go straight to out.
    double* const ext = dense && !Indexed ? out + i : vals;
    if (m > 0 && p > kernels::kLongWindow) {
      kernels::long_windows(IsMax, hist + 1, m, p, a, ai, t, ti, ext, Indexed ? pos : nullptr);
    } else if (m > 0) {
      if constexpr (Indexed) kernels::window_positions(IsMax, false, hist + 1, src, m, p, a, ai, t, ti, ext, pos);
      else kernels::window_extremes(IsMax, false, hist + 1, src, m, p, a, t, ext);
    }
    if constexpr (Indexed) {
      // Position q is bar + 1 - p + q; the result of the row of bar g is that
      // + span - timeperiod, else g + 1 - timeperiod.
      const double winner = to_f64(bar + 1 - p) + (to_f64(p) - to_f64(timeperiod));
      const double none = to_f64(bar + 1) - to_f64(timeperiod);
      for (std::size_t k = 0; k < m; ++k)
        vals[k] = vals[k] != ExtremeDeque<IsMax>::kStart ? winner + pos[k] : none + static_cast<double>(k);
      if (dense) std::copy(vals, vals + m, out + i);
    }
    if (!dense) {
      for (std::size_t r = i, k = 0; r < j;) {
        if (x[r] != x[r]) {
          out[r++] = kNaN;
          continue;
        }
        const std::size_t e = nan_free_end(x, r, j);
        std::copy(vals + k, vals + k + (e - r), out + r);
        k += e - r;
        r = e;
      }
    }
    // The window's values for the next piece.
    if (in_place && m >= p) {
      std::copy(src + (m - p), src + m, hist);
    } else if (in_place) {
      std::copy(hist + m, hist + p, hist);
      std::copy(src, src + m, hist + (p - m));
    } else if (m > 0) {
      std::copy(hist + m, hist + m + p, hist);
    }
    bar += m;
    pushed += m;
    i = j;
  }
  if (pushed > 0) w.rebuild(hist, pushed);
}

}  // namespace detail

// Rolling maximum (IsMax) or minimum of the window, NaN values skipped.
template <bool IsMax>
class Extreme {
 public:
  // next_block takes NaN rows itself: kNaN out, no step.
  static constexpr bool kBlockTakesNaN = true;

  explicit Extreme(std::uint64_t timeperiod) : window_(timeperiod == 0 ? 1 : timeperiod), timeperiod_(timeperiod) {}

  double next(double x) {
    window_.push(x);
    return window_.bars() >= timeperiod_ ? window_.value() : kNaN;
  }

  // The extreme of the values in the window so far (the start value when none
  // beats it), also before the window is full.
  double value() const { return window_.value(); }

  // out[i] = next(x[i]) for i < n, a NaN row kNaN and not stepped: once the
  // window is full, the window kernel over a run long enough to pay.
  void next_block(const double* x, double* out, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && !window_.full(); ++i) out[i] = x[i] != x[i] ? kNaN : next(x[i]);
    if (i < n && detail::kernel_pays(window_.span(), n - i))
      return detail::window_block<IsMax, false>(window_, timeperiod_, x + i, out + i, n - i, scratch_);
    for (; i < n; ++i) out[i] = x[i] != x[i] ? kNaN : next(x[i]);
  }

 private:
  detail::ExtremeDeque<IsMax> window_;
  std::uint64_t timeperiod_;
  std::vector<double> scratch_;  // window_block's
};

// Bar index (from 0 at the first bar given) of the rolling maximum or minimum:
// bars seen - timeperiod + the winner's position in the window.
template <bool IsMax>
class ExtremeIndex {
 public:
  // next_block takes NaN rows itself: kNaN out, no step.
  static constexpr bool kBlockTakesNaN = true;

  explicit ExtremeIndex(std::uint64_t timeperiod)
      : window_(timeperiod == 0 ? 1 : timeperiod), timeperiod_(timeperiod) {}

  double next(double x) {
    window_.push(x);
    const std::uint64_t seen = window_.bars();
    if (seen < timeperiod_) return kNaN;
    const std::uint64_t oldest = seen - std::min(seen, window_.span());
    return to_f64(seen - timeperiod_ + (window_.index() - oldest));
  }

  // out[i] = next(x[i]) for i < n, a NaN row kNaN and not stepped: once the
  // window is full, the winners' positions from the window kernel over a run
  // long enough to pay.
  void next_block(const double* x, double* out, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && !window_.full(); ++i) out[i] = x[i] != x[i] ? kNaN : next(x[i]);
    if (i < n && detail::kernel_pays(window_.span(), n - i))
      return detail::window_block<IsMax, true>(window_, timeperiod_, x + i, out + i, n - i, scratch_);
    for (; i < n; ++i) out[i] = x[i] != x[i] ? kNaN : next(x[i]);
  }

 private:
  detail::ExtremeDeque<IsMax> window_;
  std::uint64_t timeperiod_;
  std::vector<double> scratch_;  // window_block's
};

using MAX = Extreme<true>;
using MIN = Extreme<false>;
using MAXINDEX = ExtremeIndex<true>;
using MININDEX = ExtremeIndex<false>;
// Rolling sum kept as a running total: the oldest value is subtracted before the
// new one is added, and the total is never rebuilt, so a NaN input keeps every
// later output NaN.
class SUM {
 public:
  explicit SUM(std::uint64_t timeperiod) : window_(timeperiod), timeperiod_(timeperiod) {}
  double next(double x) {
    if (window_.len() >= timeperiod_ && !window_.empty()) sum_.remove(*window_.pop_front());
    window_.push_back(x);
    sum_.add(x);
    sum_.settle(window_, window_.len());
    return window_.len() < timeperiod_ ? kNaN : sum_.value();
  }

  // Exactly `for i < n: out[i] = next(x[i])`. Once the window is full the value
  // leaving at each row is the window's oldest, then the input timeperiod rows
  // back, so the sums run in registers (RunningSum::run) without the window in
  // between; the window then takes the newest rows.
  void next_block(const double* x, double* out, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && (timeperiod_ == 0 || window_.len() < timeperiod_); ++i) out[i] = next(x[i]);
    if (i == n) return;
    const std::size_t p = static_cast<std::size_t>(timeperiod_);
    auto row = [out](std::size_t k, double sum) { out[k] = sum; };
    std::size_t synced = i;  // rows before it are in the window
    // The window takes the newest p rows stepped since `synced`.
    auto sync = [&](std::size_t to) {
      for (std::size_t j = to - std::min(to - synced, p); j < to; ++j) {
        window_.pop_front();
        window_.push_back(x[j]);
      }
      synced = to;
    };
    auto again = [&](std::size_t a, std::size_t b) {
      sync(a);
      for (std::size_t k = a; k < b; ++k) out[k] = next(x[k]);
      synced = b;
    };
    // Rows whose leaving value is in the window (read before any row of this
    // block has entered it), then rows whose leaving value is in x.
    const std::size_t head_end = std::min(n, i + p);
    i = sum_.run<utils::RunningSum::Order::kRemoveFirst>(
        x, i, head_end, [&](std::size_t k) { return window_[k - synced]; }, row,
        [](std::size_t, std::size_t) {}, again);
    i = sum_.run<utils::RunningSum::Order::kRemoveFirst>(
        x, i, n, [x, p](std::size_t k) { return x[k - p]; }, row, [](std::size_t, std::size_t) {}, again);
    sync(n);
  }

 private:
  utils::RingBuffer<double> window_;
  std::uint64_t timeperiod_;
  utils::RunningSum sum_;
};

}  // namespace tessaline::indicators::incremental::rolling
