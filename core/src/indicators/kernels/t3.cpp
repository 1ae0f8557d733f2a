// T3's six stages over a run. A serial chain: the gain of a target with the
// fused multiply-add is the instruction itself (std::fma compiles to it there,
// where otherwise it is a call that would force the stage values to memory)
// and the three-operand encodings, which spare a copy before each subtraction.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "indicators/kernels/t3.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include <cmath>

#include "indicators/kernels/t3.hpp"
#include "utils/numeric.hpp"
#include "utils/prefetch.hpp"

HWY_BEFORE_NAMESPACE();
namespace tessaline::kernels::HWY_NAMESPACE {
namespace {

// The stages are stepped without testing each for NaN: a NaN stage stays NaN on
// every later row (it is an operand of its own step), and so does every stage
// after it here, where T3's next leaves those unchanged instead. Either way the
// sixth stage and the output are NaN from that row on, so the outputs are the
// same, and next over the values left here gives NaN as well.
void T3Steady(double* e, const T3Weights& w, const double* x, double* out, std::size_t n) {
  double e0 = e[0], e1 = e[1], e2 = e[2], e3 = e[3], e4 = e[4], e5 = e[5];
  const double alpha = w.alpha, c4 = w.c4, c3 = w.c3, c2 = w.c2, a = w.a;
  for (std::size_t i = 0; i < n; ++i) {
    utils::prefetch_ahead(x + i);
    double r = kNaN;
    const double in = x[i];
    if (!std::isnan(in)) [[likely]] {
      e0 = std::fma(alpha, in - e0, e0);
      e1 = std::fma(alpha, e0 - e1, e1);
      e2 = std::fma(alpha, e1 - e2, e2);
      e3 = std::fma(alpha, e2 - e3, e3);
      e4 = std::fma(alpha, e3 - e4, e4);
      e5 = std::fma(alpha, e4 - e5, e5);
      if (!std::isnan(e5)) [[likely]] r = e2 * c4 + (e3 * c3 + (e4 * c2 - e5 * a));
    }
    out[i] = r;
  }
  e[0] = e0, e[1] = e1, e[2] = e2, e[3] = e3, e[4] = e4, e[5] = e5;
}

}  // namespace
}  // namespace tessaline::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessaline::kernels {

HWY_EXPORT(T3Steady);

void t3_steady(double* e, const T3Weights& w, const double* x, double* out, std::size_t n) {
  HWY_DYNAMIC_DISPATCH(T3Steady)(e, w, x, out, n);
}

}  // namespace tessaline::kernels
#endif
