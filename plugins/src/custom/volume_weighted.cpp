// Volume-weighted tools: `vfi` and `vpn` over (high, low, close, volume) and
// `anchored_vwap` over (price, volume, anchor). A row with a missing price or
// volume is missing; one with NaN is NaN; neither steps the indicator. In `vfi`
// and `vpn` an infinite value counts as NaN, since it would turn their running
// sums and averages NaN for good; in `anchored_vwap` it stays in the sums until
// the next anchor restarts them. A missing anchor is false.
#include "indicators/volume_weighted.hpp"
#include "lib/custom_family.hpp"

namespace tessaline::plugins {
TESSALINE_KWARGS(VfiKwargs, (std::size_t, period), (double, coef), (double, vcoef), (std::size_t, smoothing_period));
TESSALINE_KWARGS(VpnKwargs, (std::size_t, period), (std::size_t, smooth_period));
}  // namespace tessaline::plugins

// plug-in      inputs                                rows                             delivered column
TESSALINE_CUSTOM_ROW(vfi, inputs(f64, f64, f64, f64), skip_missing_and_infinite_rows,  // in: high, low, close, volume; warm-up: 0
                     float64_column("vfi").named_after_first(),
                     [](const VfiKwargs& kw) { return indicators::vfi::Vfi(kw.period, kw.coef, kw.vcoef, kw.smoothing_period); })
TESSALINE_CUSTOM_ROW(vpn, inputs(f64, f64, f64, f64), skip_missing_and_infinite_rows,  // in: high, low, close, volume; warm-up: 0
                     float64_column("vpn"),
                     [](const VpnKwargs& kw) { return indicators::vpn::VPNIndicator(kw.period, kw.smooth_period); })
TESSALINE_CUSTOM_ROW(anchored_vwap, inputs(f64, f64, boolean_or_false).presence_first(), skip_missing_rows,  // in: price, volume, anchor; warm-up: 0
                     float64_column("anchored_vwap").named_after_first(),
                     [] {
                       return [vwap = indicators::vwap::AnchoredVWAP()](double price, double volume, bool anchor) mutable {
                         return vwap.next({price, volume, anchor});
                       };
                     })
