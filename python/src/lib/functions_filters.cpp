// Batch forms of the recursive filters. Each builds a fresh filter from its
// scalar arguments exactly as passed and runs it through the batch frame
// (batch.hpp). Every filter keeps a NaN input in its history for good, so the
// series is `nan_skipped`: a NaN element gives NaN and the filter is not
// stepped.
#include <vector>

#include "batch.hpp"
#include "indicators/filters/bandpass.hpp"
#include "indicators/filters/butterworth.hpp"
#include "indicators/filters/gaussian.hpp"
#include "indicators/filters/high_pass.hpp"
#include "indicators/filters/roofing_filter.hpp"
#include "indicators/filters/super_smoother.hpp"
#include "indicators/filters/ultimate_smoother.hpp"
#include "interface.hpp"

namespace tessaline_python {

namespace ind = tessaline::indicators;
using V = seq<f64>;

V bandpass(u64 period, f64 bandwidth, V series) {
  return batch(ind::bandpass::BandPass(period, bandwidth), as_is, nan_skipped(series));
}
V butterworth2(u64 period, V series) {
  return batch(ind::butterworth::Butterworth2(period), as_is, nan_skipped(series));
}
V butterworth3(u64 period, V series) {
  return batch(ind::butterworth::Butterworth3(period), as_is, nan_skipped(series));
}
V gaussian(u64 period, u64 poles, V series) {
  return batch(ind::gaussian::GaussianFilter(period, poles), as_is, nan_skipped(series));
}
V highpass(u64 period, V series) { return batch(ind::high_pass::HighPass(period), as_is, nan_skipped(series)); }
V roofingfilter(u64 hp_period, u64 ss_period, V series) {
  return batch(ind::roofing_filter::RoofingFilter(hp_period, ss_period), as_is, nan_skipped(series));
}
V supersmoother(u64 period, V series) {
  return batch(ind::super_smoother::SuperSmoother(period), as_is, nan_skipped(series));
}
V ultimatesmoother(u64 period, V series) {
  return batch(ind::ultimate_smoother::UltimateSmoother(period), as_is, nan_skipped(series));
}

}  // namespace tessaline_python
