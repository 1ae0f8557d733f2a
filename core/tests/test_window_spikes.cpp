// A value that has left every window holding it leaves nothing behind: the
// custom indicators whose windows keep running sums (their own, or a simple
// average's), given one huge or infinite value, give afterwards what they give
// over the series without it. Where a recursive stage (an exponential average,
// a filter) also holds the value, a huge finite one decays there; 1e300 and the
// infinities may stay in such a stage for good, so those are compared only for
// indicators without one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "indicators/averages/adaptive_offset_averages.hpp"
#include "indicators/bands/deviation_bands.hpp"
#include "indicators/cycles/bandpass_cycles.hpp"
#include "indicators/cycles/fourier_cycles.hpp"
#include "indicators/filters/swiss_army_knife.hpp"
#include "indicators/oscillators/rsi_oscillators.hpp"
#include "indicators/oscillators/swing_gap_adx.hpp"
#include "indicators/oscillators/volume_weighted.hpp"
#include "indicators/oscillators/vortex_oscillators.hpp"
#include "indicators/patterns/trend_state.hpp"
#include "support.hpp"

namespace {

namespace ind = tessaline::indicators;
using tessaline::HLC;
using tessaline::HLCV;
using tessaline::Pair;

struct Bar {
  double open, high, low, close, volume;
};
using Bars = std::vector<Bar>;
using Rows = std::vector<std::vector<double>>;  // the outputs of each bar

constexpr std::size_t kBars = 6000;
constexpr std::size_t kSpikeAt = 200;

// 6,000 bars around a walk near 100, volumes near 1,000.
Bars walk_bars() {
  const auto hlc = tessaline::test::hlc_walk(kBars, 31);
  const auto volume = tessaline::test::uniform_walk(kBars, 33);
  Bars bars;
  for (std::size_t i = 0; i < kBars; ++i) {
    bars.push_back({(hlc[i].high + hlc[i].low) * 0.5, hlc[i].high, hlc[i].low, hlc[i].close, volume[i] * 10.0});
  }
  return bars;
}

// Steps a fresh indicator over the bars; `step` gives a bar's outputs.
template <class Make, class Step>
std::function<Rows(const Bars&)> steps(Make make, Step step) {
  return [make, step](const Bars& bars) {
    auto ind = make();
    Rows rows;
    for (const Bar& b : bars) rows.push_back(step(ind, b));
    return rows;
  };
}

std::vector<double> bands(const tessaline::BandsOutput& o) { return {o.upper, o.middle, o.lower}; }

struct Case {
  std::string name;
  std::function<Rows(const Bars&)> run;
  double Bar::*spiked;
  std::size_t settle;  // bars after the spike before the bars compared
  bool recursive;      // a recursive stage holds the value too
};

std::vector<Case> cases() {
  using namespace ind;
  const auto close = [](const Bar& b) { return b.close; };
  const auto hlc = [](const Bar& b) { return HLC{b.high, b.low, b.close}; };
  const auto hlcv = [](const Bar& b) { return HLCV{b.high, b.low, b.close, b.volume}; };
  auto on_close = [close](auto& i, const Bar& b) { return std::vector<double>{i.next(close(b))}; };
  return {
      {"sve_volatility_bands",
       steps([] { return sve_volatility_bands::SVEVolatilityBands({20, 2.0, 0.5, 10}); },
             [hlc](auto& i, const Bar& b) { return bands(i.next(hlc(b))); }),
       &Bar::close, 40, false},
      {"fourier_series",
       steps([] { return fourier_series::FourierSeriesModel(20); }, on_close), &Bar::close, 5000, true},
      {"cycle_trend_analytics",
       steps([] { return cycle_trend_analytics::CycleTrendAnalytics(5, 40); },
             [](auto& i, const Bar& b) { return i.next(b.close); }),
       &Bar::close, 41, false},
      {"swiss_army_knife sma",
       steps([] { return swiss_army_knife::SwissArmyKnife(swiss_army_knife::SwissMode::SMA, 20, 0.1); }, on_close),
       &Bar::close, 21, false},
      {"ttm_squeeze histogram",
       steps([] { return ttm_squeeze::TTMSqueeze(20, 2.0, 1.5); },
             [hlc](auto& i, const Bar& b) { return std::vector<double>{i.next(hlc(b)).histogram}; }),
       &Bar::close, 40, false},
      {"ttm_squeeze",  // the flag holds the exponential true range
       steps([] { return ttm_squeeze::TTMSqueeze(20, 2.0, 1.5); },
             [hlc](auto& i, const Bar& b) {
               const auto o = i.next(hlc(b));
               return std::vector<double>{o.histogram, o.is_squeezed ? 1.0 : 0.0};
             }),
       &Bar::close, 1500, true},
      {"wavetrend",
       steps([] { return wavetrend::WaveTrend(10, 21, 4); },
             [hlc](auto& i, const Bar& b) {
               const auto o = i.next(hlc(b));
               return std::vector<double>{o.wt1, o.wt2};
             }),
       &Bar::close, 1500, true},
      {"exp_dev_bands sma",
       steps([] { return exp_dev_bands::ExpDevBands(20, 2.0, true); },
             [](auto& i, const Bar& b) { return bands(i.next(b.close)); }),
       &Bar::close, 1500, true},
      {"vpn close",
       steps([] { return vpn::VPNIndicator(30, 3); },
             [hlcv](auto& i, const Bar& b) { return std::vector<double>{i.next(hlcv(b))}; }),
       &Bar::close, 1500, true},
      {"vpn volume",
       steps([] { return vpn::VPNIndicator(30, 3); },
             [hlcv](auto& i, const Bar& b) { return std::vector<double>{i.next(hlcv(b))}; }),
       &Bar::volume, 1500, true},
      {"rodc", steps([] { return rodc::RODC(10, 0.5, 5); }, on_close), &Bar::close, 16, false},
      {"harrington_adx",
       steps([] { return harrington_adx::HarringtonADXOscillator(14, 3); },
             [hlc](auto& i, const Bar& b) { return std::vector<double>{i.next(hlc(b))}; }),
       &Bar::close, 1500, true},
      {"mad", steps([] { return mad::MAD(10, 30); }, on_close), &Bar::close, 30, false},
      {"usi", steps([] { return usi::USI(14); }, on_close), &Bar::close, 1500, true},
      {"emd",
       steps([] { return emd::EMD(20, 0.5, 0.1); },
             [](auto& i, const Bar& b) {
               const auto o = i.next(b.close);
               return std::vector<double>{o.trend, o.upper, o.lower};
             }),
       &Bar::close, 1500, true},
      {"amdetector",
       steps([] { return amfm::AMDetector(4, 8); },
             [](auto& i, const Bar& b) { return std::vector<double>{i.next(Pair{b.close, b.open})}; }),
       &Bar::close, 12, false},
  };
}

TEST(WindowSpikes, LeaveNothingOnceTheyHaveLeft) {
  const Bars bars = walk_bars();
  Bars without = bars;
  without.erase(without.begin() + kSpikeAt);
  for (const Case& c : cases()) {
    const Rows want = c.run(without);
    for (const double spike : {1e20, -1e20, 1e300, HUGE_VAL, -HUGE_VAL}) {
      if (c.recursive && !(std::fabs(spike) < 1e100)) continue;
      Bars spiked = bars;
      spiked[kSpikeAt].*c.spiked = spike;
      const Rows got = c.run(spiked);
      // The first bar compared that differs, with its output and both values.
      std::string first;
      for (std::size_t i = kSpikeAt + c.settle; i < kBars && first.empty(); ++i) {
        const std::vector<double>& w = want[i - 1];
        for (std::size_t f = 0; f < w.size() && first.empty(); ++f) {
          if (!(std::fabs(got[i][f] - w[f]) <= 1e-9 * (1.0 + std::fabs(w[f])))) {
            first = "bar " + std::to_string(i) + " output " + std::to_string(f) + ": " + std::to_string(got[i][f]) +
                    " vs " + std::to_string(w[f]);
          }
        }
      }
      EXPECT_TRUE(first.empty()) << c.name << " after " << spike << ", " << first;
    }
  }
}

}  // namespace
