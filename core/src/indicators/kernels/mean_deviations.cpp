// Sums of absolute deviations over a window of slots (see
// mean_deviations.hpp), once per processor target. A lane is a bar: for slot
// i the lanes take the value the slot held before the vector's bars, up to
// the bar that overwrites it, and that bar's value from it on.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "indicators/kernels/mean_deviations.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include <cmath>
#include <cstddef>

#include "indicators/kernels/mean_deviations.hpp"

HWY_BEFORE_NAMESPACE();
namespace tessaline::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Bar k's sum as a loop over the slots gives it.
inline double OneDeviation(const double* w, std::size_t p, std::size_t first, double mean, std::size_t k) {
  const std::size_t newest = p - 1 + k, slot = (first + k) % p;
  double dev = -0.0;
  for (std::size_t i = 0; i < p; ++i) {
    const std::size_t back = slot >= i ? slot - i : slot + p - i;  // bars since slot i was written
    dev = dev + std::fabs(w[newest - back] - mean);
  }
  return dev;
}

void MeanDeviations(const double* w, std::size_t p, std::size_t first, const double* mean, std::size_t m,
                    double* dev) {
  const hn::ScalableTag<double> d;
  const std::size_t N = hn::Lanes(d);
  std::size_t k = 0;
  if (p >= N) {
    // slot: the one bar k's value enters.
    for (std::size_t slot = first; k + N <= m; k += N, slot = slot + N < p ? slot + N : slot + N - p) {
      const std::size_t newest = p - 1 + k;
      const auto mu = hn::LoadU(d, mean + k);
      auto acc = hn::Set(d, -0.0);
      for (std::size_t i = 0; i < p; ++i) {
        const std::size_t back = slot >= i ? slot - i : slot + p - i;
        // The bar p - back after k overwrites slot i; from it on its value.
        const std::size_t over = p - back;
        auto v = hn::Set(d, w[newest - back]);
        if (over < N) v = hn::IfThenElse(hn::FirstN(d, over), v, hn::Set(d, w[newest - back + p]));
        acc = hn::Add(acc, hn::Abs(hn::Sub(v, mu)));
      }
      hn::StoreU(acc, d, dev + k);
    }
  }
  for (; k < m; ++k) dev[k] = OneDeviation(w, p, first, mean[k], k);
}

}  // namespace tessaline::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessaline::kernels {

HWY_EXPORT(MeanDeviations);

void mean_deviations(const double* w, std::size_t p, std::size_t first, const double* mean, std::size_t m,
                     double* dev) {
  HWY_DYNAMIC_DISPATCH(MeanDeviations)(w, p, first, mean, m, dev);
}

}  // namespace tessaline::kernels
#endif
