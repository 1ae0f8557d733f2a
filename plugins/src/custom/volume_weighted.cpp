// Volume-weighted tools: `vfi` and `vpn` over (high, low, close, volume) and
// `anchored_vwap` over (price, volume, anchor). A row with a missing price or
// volume is missing; one with NaN is NaN; neither steps the indicator. In `vfi`
// and `vpn` an infinite value counts as NaN, since it would turn their running
// sums and averages NaN for good; in `anchored_vwap` it stays in the sums until
// the next anchor restarts them. A missing anchor is false.
#include "indicators/oscillators/volume_weighted.hpp"
#include "lib/row.hpp"

namespace tessaline::plugins {
TESSALINE_KWARGS(VfiKwargs, (std::size_t, period), (double, coef), (double, vcoef), (std::size_t, smoothing_period));
TESSALINE_KWARGS(VpnKwargs, (std::size_t, period), (std::size_t, smooth_period));
}  // namespace tessaline::plugins

TESSALINE_ROW(vfi, inputs(f64("high"), f64("low"), f64("close"), f64("volume")), skip_missing_and_infinite_rows,
              float64_column("vfi").named_after_first(), topic::volume.warm_up(0),
              [](const VfiKwargs& kw) {
                return indicators::vfi::Vfi(kw.period, kw.coef, kw.vcoef, kw.smoothing_period);
              })
TESSALINE_ROW(vpn, inputs(f64("high"), f64("low"), f64("close"), f64("volume")), skip_missing_and_infinite_rows,
              float64_column("vpn"), topic::volume.warm_up(0),
              [](const VpnKwargs& kw) { return indicators::vpn::VPNIndicator(kw.period, kw.smooth_period); })
TESSALINE_ROW(anchored_vwap, inputs(f64("price"), f64("volume"), boolean_or_false("anchor")).presence_first(),
              skip_missing_rows, float64_column("anchored_vwap").named_after_first(), topic::volume.warm_up(0), [] {
                return [vwap = indicators::vwap::AnchoredVWAP()](double price, double volume, bool anchor) mutable {
                  return vwap.next({price, volume, anchor});
                };
              })
