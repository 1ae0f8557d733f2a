// Core ns per bar of the price-channel, fractal and bar-transform plug-ins. The
// Donchian rows at periods 20 and 1,000 beside a channel that rescans its window
// on every bar show what the O(1) window extremes save.
#include <algorithm>

#include "bench_common.hpp"
#include "indicators/bands/price_channels.hpp"
#include "indicators/patterns/bar_transforms.hpp"
#include "utils/ring_buffer.hpp"

using namespace tessaline::indicators;

namespace {

// The channel by its definition: both windows scanned on every bar.
class DonchianRescan {
 public:
  explicit DonchianRescan(std::uint64_t period) : highs_(period), lows_(period), period_(period) {}
  tessaline::BandsOutput next(tessaline::Pair bar) {
    highs_.push_back(bar.first);
    lows_.push_back(bar.second);
    if (highs_.len() > period_) {
      highs_.pop_front();
      lows_.pop_front();
    }
    double upper = donchian::kLowest, lower = donchian::kHighest;
    for (double h : highs_) upper = h > upper ? h : upper;
    for (double l : lows_) lower = l < lower ? l : lower;
    return {upper, (upper + lower) * 0.5, lower};
  }

 private:
  tessaline::utils::RingBuffer<double> highs_, lows_;
  std::uint64_t period_;
};

}  // namespace

BENCH_ROW(donchian_channels, bench::hl, donchian::DonchianChannels(20));
BENCH_ROW(donchian_channels_rescan, bench::hl, DonchianRescan(20));
BENCH_ROW(donchian_channels_1000, bench::hl, donchian::DonchianChannels(1000));
BENCH_ROW(donchian_channels_1000_rescan, bench::hl, DonchianRescan(1000));
BENCH_ROW(ichimoku_cloud, bench::hl, ichimoku::IchimokuCloud(9, 26, 52));
BENCH_ROW(bill_williams_fractals, bench::hl, fractals::BillWilliamsFractals());
BENCH_ROW(heikin_ashi, bench::ohlc, heikin_ashi::HeikinAshi());
BENCH_ROW(pivot_points, bench::hlc, pivot_points::PivotPoints());
