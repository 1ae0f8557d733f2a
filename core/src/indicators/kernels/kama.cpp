// KAMA's block step. Each bar's sum of changes is its own chain of adds, so
// the sums of kKamaBars bars run side by side (each in the same order as next, so
// with the same roundings) before the serial average. In a long stretch whose
// sums of changes are all exact (see PricesSumExactly), one running total has
// the same bits and runs straight over x beside the average, with no copy.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "indicators/kernels/kama.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "indicators/kernels/kama.hpp"
#include "utils/numeric.hpp"
#include "utils/prefetch.hpp"

HWY_BEFORE_NAMESPACE();
namespace tessaline::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace {

using D = hn::ScalableTag<double>;

// out[l] = c[l] + c[l - 1] + ... + c[l - n + 1], added newest first from +0.0,
// for l < kKamaBars.
void ChangeSums(const double* c, std::uint64_t n, double* out) {
  using V = hn::Vec<D>;
  const D d;
  constexpr std::size_t kAcc = kKamaBars / HWY_LANES(double);
  const std::size_t N = hn::Lanes(d);
  V acc[kAcc];
  for (std::size_t j = 0; j < kAcc; ++j) acc[j] = hn::Zero(d);
  for (std::uint64_t k = 0; k < n; ++k) {
#pragma GCC unroll 8
    for (std::size_t j = 0; j < kAcc; ++j) acc[j] = hn::Add(acc[j], hn::LoadU(d, c + N * j - k));
  }
  for (std::size_t j = 0; j < kAcc; ++j) hn::StoreU(acc[j], d, out + N * j);
}

// Whether every sum of up to n + 1 consecutive one-bar changes of the prices
// p[0 .. len) is exact: the prices are positive and finite, the lowest in
// [2^(e-1), 2^e), so all are whole multiples of 2^(e-53); so are their
// differences, and when (n + 2) times the largest change stays within 2^e (a
// margin for the rounding of the product), every partial sum is such a
// multiple below 2^53 of them, which a double holds exactly.
bool PricesSumExactly(const double* p, std::size_t len, std::uint64_t n) {
  const D d;
  const std::size_t N = hn::Lanes(d);
  const auto zero = hn::Zero(d);
  const auto first = hn::Set(d, p[0]);
  auto lo = first, hi = first, top = zero;
  auto ok = hn::Gt(first, zero);  // false for NaN too
  std::size_t q = 1;
  for (; q + N <= len; q += N) {
    const auto a = hn::LoadU(d, p + q);
    ok = hn::And(ok, hn::Gt(a, zero));
    lo = hn::Min(lo, a);
    hi = hn::Max(hi, a);
    top = hn::Max(top, hn::Abs(hn::Sub(a, hn::LoadU(d, p + q - 1))));
  }
  // (A NaN price fails `positive` whatever the minimum and maximum make of it.)
  bool positive = hn::AllTrue(d, ok);
  double low = hn::GetLane(hn::MinOfLanes(d, lo)), high = hn::GetLane(hn::MaxOfLanes(d, hi));
  double big = hn::GetLane(hn::MaxOfLanes(d, top));
  for (; q < len; ++q) {
    const double c = std::fabs(p[q] - p[q - 1]);
    positive = positive && p[q] > 0.0;
    low = p[q] < low ? p[q] : low;
    high = p[q] > high ? p[q] : high;
    big = c > big ? c : big;
  }
  if (!positive || !(high <= std::numeric_limits<double>::max())) return false;
  int e = 0;
  (void)std::frexp(low, &e);
  return big * (to_f64(n) + 2.0) <= std::ldexp(1.0, e);
}

}  // namespace
}  // namespace tessaline::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessaline::kernels {

HWY_EXPORT(ChangeSums);
HWY_EXPORT(PricesSumExactly);

namespace {

constexpr std::size_t kStretch = 2048;
constexpr std::size_t kTile = 1024;

bool prices_sum_exactly(const double* p, std::size_t len, std::uint64_t n) {
  return HWY_DYNAMIC_DISPATCH(PricesSumExactly)(p, len, n);
}

// The state a block step advances.
struct Block {
  std::uint64_t n;
  utils::RingBuffer<double>& window;
  bool& seeded;
  double& prev;
  std::vector<double>& scratch;

  // m rows without NaN: copies the window's prices and the rows into scratch,
  // with their changes, and steps each bar from its sum of changes.
  void tile(const double* x, double* out, std::size_t m) {
    // a: the window's prices, then the tile's; c[q] = |a[q] - a[q - 1]|.
    const std::size_t h = window.len();
    scratch.resize(2 * (h + m));
    double* a = scratch.data();
    double* c = a + h + m;
    for (std::size_t k = 0; k < h; ++k) a[k] = window[k];
    std::copy(x, x + m, a + h);
    c[0] = 0.0;
    for (std::size_t q = 1; q < h + m; ++q) c[q] = std::fabs(a[q] - a[q - 1]);

    // Bar j of the tile sits at a[h + j]; it has a value once n prices precede it.
    std::size_t j = 0;
    for (; j < m && h + j < n; ++j) out[j] = kNaN;
    const std::size_t first = j;
    if (first < m && !seeded) {
      prev = a[h + first - 1];
      seeded = true;
    }
    // The average's running value in a local: a member could alias out.
    double avg = prev;
    auto average = [&](std::size_t p, double volatility) { return avg = kama_step(avg, a[p], a[p - n], volatility); };
    if (first < m && prices_sum_exactly(a, h + m, n)) {
      // The running total (the newest change added, the one leaving
      // subtracted) in the same loop as the average, the two chains side by side.
      const std::size_t p0 = h + first;
      double volatility = 0.0;
      for (std::uint64_t k = 0; k < n; ++k) volatility = volatility + c[p0 - k];
      out[first] = average(p0, volatility);
      for (j = first + 1; j < m; ++j) {
        volatility = (volatility + c[h + j]) - c[h + j - n];
        out[j] = average(h + j, volatility);
      }
    } else {
      // The sums of changes, newest change first, from 0.0, into out.
      for (; j + kKamaBars <= m; j += kKamaBars) HWY_DYNAMIC_DISPATCH(ChangeSums)(c + h + j, n, out + j);
      for (; j < m; ++j) {
        double acc = 0.0;
        for (std::uint64_t k = 0; k < n; ++k) acc = acc + c[h + j - k];
        out[j] = acc;
      }
      for (j = first; j < m; ++j) out[j] = average(h + j, out[j]);
    }
    prev = avg;
    // The window after the tile, as next leaves it: the newest n + 1 prices
    // (only the last n + 1 of the tile can remain).
    const std::size_t keep = n + 1 < m ? static_cast<std::size_t>(n + 1) : m;
    if (keep == n + 1) {
      while (!window.empty()) (void)window.pop_front();
    }
    for (std::size_t i = m - keep; i < m; ++i) {
      window.push_back(x[i]);
      if (window.len() > n + 1) (void)window.pop_front();
    }
  }

  // Bars j0 <= j < len of x (j0 > n), every sum of changes exact: a running
  // total over x itself.
  void direct(const double* x, double* out, std::size_t j0, std::size_t len) {
    const std::size_t p = static_cast<std::size_t>(n);
    double avg = prev;
    auto average = [&](std::size_t j, double volatility) { return avg = kama_step(avg, x[j], x[j - p], volatility); };
    double volatility = 0.0;
    for (std::size_t k = 0; k < p; ++k) volatility = volatility + std::fabs(x[j0 - k] - x[j0 - k - 1]);
    out[j0] = average(j0, volatility);
    for (std::size_t j = j0 + 1; j < len; ++j) {
      utils::prefetch_ahead(x + j);
      volatility = (volatility + std::fabs(x[j] - x[j - 1])) - std::fabs(x[j - p] - x[j - p - 1]);
      out[j] = average(j, volatility);
    }
    prev = avg;
    while (!window.empty()) (void)window.pop_front();
    for (std::size_t i = len - (p + 1); i < len; ++i) window.push_back(x[i]);
  }

  // At most kStretch rows. In a long stretch the bars from n + 1 on read all their
  // prices from x: when its sums are exact they run directly over x; else the
  // runs between NaN rows go in tiles.
  void stretch(const double* x, double* out, std::size_t len) {
    const std::size_t head = static_cast<std::size_t>(n) + 1;
    if (len >= 2 && n < len - 1 && prices_sum_exactly(x, len, n)) {
      for (std::size_t t = 0; t < head; t += kTile) tile(x + t, out + t, std::min(head - t, kTile));
      return direct(x, out, head, len);
    }
    std::size_t i = 0;
    while (i < len) {
      if (std::isnan(x[i])) {
        out[i++] = kNaN;
        continue;
      }
      std::size_t j = i + 1;
      while (j < len && !std::isnan(x[j])) ++j;
      for (std::size_t t = i; t < j; t += kTile) tile(x + t, out + t, std::min(j - t, kTile));
      i = j;
    }
  }
};

}  // namespace

void kama_block(const double* x, double* out, std::size_t len, std::uint64_t n, utils::RingBuffer<double>& window,
                bool& seeded, double& prev, std::vector<double>& scratch) {
  Block k{n, window, seeded, prev, scratch};
  for (std::size_t i = 0; i < len; i += kStretch) k.stretch(x + i, out + i, std::min(len - i, kStretch));
}

}  // namespace tessaline::kernels
#endif
