// The ultimate oscillator's weighing (see ultosc.hpp), once per processor target.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "indicators/kernels/ultosc.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include <cstddef>

#include "indicators/kernels/ultosc.hpp"

HWY_BEFORE_NAMESPACE();
namespace tessaline::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void UltoscWeigh(const double* s, std::size_t stride, double* out, std::size_t m) {
  const hn::ScalableTag<double> d;
  const std::size_t N = hn::Lanes(d);
  const auto zero = hn::Zero(d);
  const auto four = hn::Set(d, 4.0), two = hn::Set(d, 2.0), hundred = hn::Set(d, 100.0), seven = hn::Set(d, 7.0);
  std::size_t k = 0;
  for (; k + N <= m; k += N) {
    hn::Vec<decltype(d)> a[3];
    for (std::size_t j = 0; j < 3; ++j) {
      const auto bp = hn::LoadU(d, s + j * stride + k);
      const auto tr = hn::LoadU(d, s + (3 + j) * stride + k);
      a[j] = hn::IfThenElseZero(hn::Gt(tr, zero), hn::Div(bp, tr));
    }
    const auto sum = hn::Add(hn::Add(hn::Mul(four, a[0]), hn::Mul(two, a[1])), a[2]);
    hn::StoreU(hn::Div(hn::Mul(sum, hundred), seven), d, out + k);
  }
  for (; k < m; ++k) {
    double a[3];
    for (std::size_t j = 0; j < 3; ++j) {
      const double bp = s[j * stride + k], tr = s[(3 + j) * stride + k];
      a[j] = tr > 0 ? bp / tr : 0.0;
    }
    out[k] = (4.0 * a[0] + 2.0 * a[1] + a[2]) * 100.0 / 7.0;
  }
}

}  // namespace tessaline::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessaline::kernels {

HWY_EXPORT(UltoscWeigh);

void ultosc_weigh(const double* s, std::size_t stride, double* out, std::size_t m) {
  HWY_DYNAMIC_DISPATCH(UltoscWeigh)(s, stride, out, m);
}

}  // namespace tessaline::kernels
#endif
