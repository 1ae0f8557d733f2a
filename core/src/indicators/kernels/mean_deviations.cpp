// Sums over a window of slots, of absolute deviations or of the values (see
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

// The sums of bars [k, k + lanes), slot the one bar k's value enters: of
// |slot i - mean[k]| (kDeviations), else of slot i. At most p lanes, so that
// no slot is overwritten twice within them. Returns the sums.
template <bool kDeviations, class Tag>
HWY_INLINE hn::Vec<Tag> SumsAt(Tag d, const double* w, std::size_t p, std::size_t slot, const double* mean,
                               std::size_t k, double* out) {
  const std::size_t N = hn::Lanes(d), newest = p - 1 + k;
  const auto mu = kDeviations ? hn::LoadU(d, mean + k) : hn::Zero(d);
  auto acc = hn::Set(d, -0.0);
  for (std::size_t i = 0; i < p; ++i) {
    const std::size_t back = slot >= i ? slot - i : slot + p - i;  // bars since slot i was written
    // The bar p - back after k overwrites slot i; from it on its value.
    const std::size_t over = p - back;
    auto v = hn::Set(d, w[newest - back]);
    if (over < N) v = hn::IfThenElse(hn::FirstN(d, over), v, hn::Set(d, w[newest - back + p]));
    if constexpr (kDeviations) {
      acc = hn::Add(acc, hn::Abs(hn::Sub(v, mu)));
    } else {
      acc = hn::Add(acc, v);
    }
  }
  hn::StoreU(acc, d, out + k);
  return acc;
}

// The sums of bars [0, m); true when every one is finite.
template <bool kDeviations>
HWY_INLINE bool Sums(const double* w, std::size_t p, std::size_t first, const double* mean, std::size_t m,
                     double* out) {
  const hn::ScalableTag<double> d;
  const hn::CappedTag<double, 1> d1;
  const std::size_t N = hn::Lanes(d);
  const auto most = hn::Set(d, HUGE_VAL);
  const auto most1 = hn::Set(d1, HUGE_VAL);
  auto finite = hn::Lt(hn::Zero(d), most);
  auto finite1 = hn::Lt(hn::Zero(d1), most1);
  std::size_t k = 0, slot = first;
  if (p >= N) {
    for (; k + N <= m; k += N, slot = slot + N < p ? slot + N : slot + N - p) {
      finite = hn::And(finite, hn::Lt(hn::Abs(SumsAt<kDeviations>(d, w, p, slot, mean, k, out)), most));
    }
  }
  for (; k < m; ++k, slot = slot + 1 < p ? slot + 1 : 0) {
    finite1 = hn::And(finite1, hn::Lt(hn::Abs(SumsAt<kDeviations>(d1, w, p, slot, mean, k, out)), most1));
  }
  return hn::AllTrue(d, finite) && hn::AllTrue(d1, finite1);
}

bool MeanDeviations(const double* w, std::size_t p, std::size_t first, const double* mean, std::size_t m,
                    double* dev) {
  return Sums<true>(w, p, first, mean, m, dev);
}

void SlotSums(const double* w, std::size_t p, std::size_t first, std::size_t m, double* sum) {
  Sums<false>(w, p, first, nullptr, m, sum);
}

}  // namespace tessaline::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessaline::kernels {

HWY_EXPORT(MeanDeviations);
HWY_EXPORT(SlotSums);

bool mean_deviations(const double* w, std::size_t p, std::size_t first, const double* mean, std::size_t m,
                     double* dev) {
  return HWY_DYNAMIC_DISPATCH(MeanDeviations)(w, p, first, mean, m, dev);
}

void slot_sums(const double* w, std::size_t p, std::size_t first, std::size_t m, double* sum) {
  HWY_DYNAMIC_DISPATCH(SlotSums)(w, p, first, m, sum);
}

}  // namespace tessaline::kernels
#endif
