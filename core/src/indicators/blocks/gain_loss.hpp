#pragma once
// A price change split into a gain and a loss, as the oscillators that smooth
// the two apart (RSI, CMO) count them: a rise d > 0 is a gain of d and a loss
// of 0; anything else (a fall, no change, NaN) a gain of 0 and a loss of -d, so
// a NaN change lands in the loss. Chosen by float masks: the sign of a price
// change is a coin toss for a branch predictor.
#if defined(__SSE2__)
#include <emmintrin.h>
#else
#include "utils/branchless.hpp"
#endif

namespace tessaline::indicators {

struct GainLoss {
  double gain;
  double loss;
};

inline GainLoss split_change(double d) {
#if defined(__SSE2__)
  const __m128d v = _mm_set_sd(d);
  const __m128d neg = _mm_xor_pd(v, _mm_set_sd(-0.0));
  const __m128d up = _mm_cmpgt_sd(v, _mm_setzero_pd());
  return {_mm_cvtsd_f64(_mm_and_pd(up, v)), _mm_cvtsd_f64(_mm_andnot_pd(up, neg))};
#else
  const bool up = d > 0.0;
  return {utils::select(up, d, 0.0), utils::select(up, 0.0, -d)};
#endif
}

}  // namespace tessaline::indicators
