// RODC, GapMomentum and the Harrington ADX oscillator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "indicators/oscillators/swing_gap_adx.hpp"
#include "support.hpp"
#include "traits.hpp"
#include "utils/error.hpp"

namespace {

using tessaline::HLC;
using tessaline::Pair;
using tessaline::indicators::gap_momentum::GapMomentum;
using tessaline::indicators::harrington_adx::HarringtonADXOscillator;
using tessaline::indicators::rodc::RODC;
using namespace tessaline::test;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

static_assert(tessaline::Next<RODC, double>);
static_assert(tessaline::Next<GapMomentum, Pair>);
static_assert(tessaline::Next<HarringtonADXOscillator, HLC>);

std::vector<double> rodc(std::uint64_t window, double threshold, std::uint64_t smooth, const std::vector<double>& xs) {
  RODC r(window, threshold, smooth);
  std::vector<double> out;
  for (double x : xs) out.push_back(r.next(x));
  return out;
}

TEST(RODC, Cases) {
  struct Case {
    const char* what;
    std::uint64_t window;
    double threshold;
    std::uint64_t smooth;
    std::vector<double> xs;
    std::vector<double> want;
  };
  const Case cases[] = {
      {"0.0 until the window is full, then one swing of a monotonic window", 4, 1.0, 3, {1, 2, 3, 4, 5, 6},
       {0, 0, 0, 0, 25, 25}},
      {"the drop 11 -> 8 turns, the rise 8 -> 9 is too small", 4, 2.0, 1, {10, 11, 10.5, 8, 9}, {0, 0, 0, 0, 50}},
      {"1, 3, 2, 4 with smooth 1", 2, 1.0, 1, {1, 3, 2, 4}, {0, 0, 100, 150}},
      {"1, 3, 2, 4 with smooth 2", 2, 1.0, 2, {1, 3, 2, 4}, {0, 0, 100, 125}},
      {"window 0: 100 / 0 on every row, whose average is infinite", 0, 1.0, 2, {1, 2, 3, 4},
       {kInf, kInf, kInf, kInf}},
      {"smooth 0: NaN once the window is full", 2, 1.0, 0, {1, 2, 3, 4}, {0, 0, kNaN, kNaN}},
      {"threshold 0: a repeat of the extreme turns", 1, 0.0, 1, {5, 5, 5}, {0, 200, 200}},
      {"a negative threshold: any value not extending the leg turns", 2, -1.0, 1, {5, 5, 4, 4}, {0, 0, 100, 150}},
      {"a NaN inside the window is passed over; as the oldest value it leaves one swing", 2, 0.5, 1,
       {1, kNaN, 3, 1}, {0, 0, 50, 50}},
  };
  for (const Case& c : cases) expect_same_values(rodc(c.window, c.threshold, c.smooth, c.xs), c.want, c.what);
}

TEST(RODC, WindowSizes) {
  // window_size + 1 has no successor: refused before any allocation.
  EXPECT_THROW(RODC(std::numeric_limits<std::uint64_t>::max(), 1.0, 3), tessaline::CoreError);
  // A huge window on a short series holds only what the series gave.
  const std::size_t before = g_bytes.load();
  RODC r(std::uint64_t{1} << 40, 1.0, std::uint64_t{1} << 40);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(r.next(i), 0.0);
  EXPECT_LT(g_bytes.load() - before, 64 * 1024u);
}

std::vector<std::pair<double, double>> gaps(std::uint64_t period, std::uint64_t signal,
                                            const std::vector<Pair>& bars) {
  GapMomentum g(period, signal);
  std::vector<std::pair<double, double>> out;
  for (Pair b : bars) {
    const auto [ratio, sig] = g.next(b);
    out.emplace_back(ratio, sig);
  }
  return out;
}

TEST(GapMomentum, Cases) {
  struct Case {
    const char* what;
    std::uint64_t period, signal;
    std::vector<Pair> bars;  // (open, close)
    std::vector<double> ratio, sig;
  };
  const Case cases[] = {
      {"an up-gap of 1 against a down-gap of 0.5", 3, 2, {{10, 10}, {11, 11}, {10.5, 10.5}}, {1, 1, 200},
       {1, 1, 100.5}},
      {"up-gaps only: 1.0", 3, 1, {{10, 10}, {11, 11}, {12, 12}}, {1, 1, 1}, {1, 1, 1}},
      {"the down-gap leaves the window", 2, 1, {{10, 10}, {9, 9}, {10, 10}, {11, 11}}, {1, 0, 100, 1},
       {1, 0, 100, 1}},
      {"period 0: 1.0 on every row", 0, 1, {{10, 10}, {9, 9}, {11, 11}}, {1, 1, 1}, {1, 1, 1}},
      // Adding and subtracting the down-gaps 0.3 and 0.4 leaves -5.6e-17, which
      // would turn the last ratio into -3.6e17.
      {"no down-gap left in the window: exactly 1.0, no rounding residue", 2, 1,
       {{1, 1}, {0.7, 0.7}, {0.3, 0.3}, {0.3, 0.3}, {0.5, 0.5}}, {1, 0, 0, 0, 1}, {1, 0, 0, 0, 1}},
      // The infinite up-gap counts while in the window and then leaves no NaN
      // behind (inf - inf), in the gap sums and in the signal alike.
      {"an infinite open", 2, 2, {{10, 10}, {kInf, 10}, {9, 9}, {10, 10}, {11, 11}}, {1, 1, kInf, 100, 1},
       {1, 1, kInf, kInf, 50.5}},
      // The up-gap sum stays infinite until the second infinite gap has left.
      {"two infinite opens", 2, 1, {{10, 10}, {kInf, 10}, {kInf, 10}, {9, 9}, {8, 8}, {10, 10}},
       {1, 1, 1, kInf, 0, 200}, {1, 1, 1, kInf, 0, 200}},
      {"period 0: an infinite close leaves 1.0", 0, 1, {{10, 10}, {9, kInf}, {11, 11}, {12, -kInf}, {13, 13}},
       {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}},
      {"signal 0: NaN signal", 3, 0, {{10, 10}, {9, 9}}, {1, 0}, {kNaN, kNaN}},
      {"a NaN open is no gap; a NaN close spoils the next gap only", 3, 1,
       {{10, 10}, {kNaN, 9}, {8, kNaN}, {7, 7}, {8, 8}}, {1, 1, 0, 0, 100}, {1, 1, 0, 0, 100}},
  };
  for (const Case& c : cases) {
    const auto out = gaps(c.period, c.signal, c.bars);
    std::vector<double> ratio, sig;
    for (const auto& [r, s] : out) ratio.push_back(r), sig.push_back(s);
    expect_same_values(ratio, c.ratio, c.what);
    expect_same_values(sig, c.sig, c.what);
  }
}

// One close of a walk replaced by a spike or an infinity (two gaps): once both
// gaps have left the gap windows and their ratios the signal's, every row is
// what the walk gives, up to the sums' rounding.
TEST(GapMomentum, SpikeInACloseLeavesNothingBehind) {
  const std::vector<double> closes = normal_walk(3000, 7);
  const std::vector<double> noise = uniform_walk(3000, 8);
  std::vector<Pair> walk;
  for (std::size_t i = 0; i < closes.size(); ++i) walk.push_back({closes[i] + (noise[i] - 100.0) * 0.5, closes[i]});
  const std::size_t at = 200;
  for (const std::uint64_t period : {3u, 14u}) {
    const std::uint64_t signal = 9;
    const auto want = gaps(period, signal, walk);
    for (const double spike : {1e20, -1e20, 1e300, kInf, -kInf}) {
      std::vector<Pair> bars = walk;
      bars[at].second = spike;
      const auto got = gaps(period, signal, bars);
      for (std::size_t i = at + 1 + period + signal; i < bars.size(); ++i) {
        ASSERT_NEAR(got[i].first, want[i].first, 1e-9 * std::fabs(want[i].first)) << spike << " row " << i;
        ASSERT_NEAR(got[i].second, want[i].second, 1e-9 * std::fabs(want[i].second)) << spike << " row " << i;
      }
    }
  }
}

// next_block against next: the same bits on every bar and the same state after
// (ten more bars by next), over random splits into blocks of a walk with a
// flat stretch (windows of zero gaps), spikes and infinities.
TEST(GapMomentum, BlocksAreNext) {
  // Opens near the previous close: gaps of either sign, a small share of the price.
  const std::vector<double> closes = log_walk(4000, 17);
  const std::vector<double> noise = log_walk(4001, 18, 1.0);
  std::vector<double> open, close;
  for (std::size_t i = 0; i < closes.size(); ++i) {
    close.push_back(i >= 300 && i < 600 ? 50.0 : closes[i]);
    open.push_back(i >= 300 && i < 600 ? 50.0 : (i ? closes[i - 1] : 100.0) * std::pow(noise[i + 1] / noise[i], 0.2));
  }
  open[900] = 1e300;
  close[1300] = -1e20;
  open[2100] = kInf;
  close[2101] = kInf;
  close[2600] = -kInf;
  for (const auto& [period, signal] : {std::pair<std::uint64_t, std::uint64_t>{14, 9}, {1, 3}, {600, 700}, {0, 2}}) {
    for (const std::uint64_t seed : {1u, 2u}) {
      GapMomentum a(period, signal), b(period, signal);
      std::vector<double> want, got, ratio(open.size()), sig(open.size());
      for (std::size_t i = 0; i < open.size(); ++i) {
        const auto o = a.next({open[i], close[i]});
        want.insert(want.end(), {o.gap_ratio, o.gap_signal});
      }
      std::mt19937_64 rng(seed);
      for (std::size_t i = 0; i < open.size();) {
        const std::size_t len = std::min<std::size_t>(1 + rng() % 1500, open.size() - i);
        double* outs[2] = {ratio.data() + i, sig.data() + i};
        b.next_block(open.data() + i, close.data() + i, outs, len);
        i += len;
      }
      for (std::size_t i = 0; i < open.size(); ++i) got.insert(got.end(), {ratio[i], sig[i]});
      for (std::size_t k = 0; k < 10; ++k) {
        const auto oa = a.next({open[k], close[k]}), ob = b.next({open[k], close[k]});
        want.insert(want.end(), {oa.gap_ratio, oa.gap_signal});
        got.insert(got.end(), {ob.gap_ratio, ob.gap_signal});
      }
      for (std::size_t i = 0; i < want.size(); ++i)
        ASSERT_TRUE(identical_bits(got[i], want[i])) << period << "/" << signal << " seed " << seed << " value " << i;
    }
  }
}

std::vector<double> harrington(std::uint64_t length, std::uint64_t smooth, const std::vector<HLC>& bars) {
  HarringtonADXOscillator h(length, smooth);
  std::vector<double> out;
  for (HLC b : bars) out.push_back(h.next(b));
  return out;
}

TEST(HarringtonADX, Cases) {
  // adx_length 2 (factor 0.5). Bar 2: tr 3, +DM 2: averages 2.5 and 1, +DI 40,
  // -DI 0, DX 100, ADX 50. Bar 3: tr 4, -DM 2: averages 3.25, 0.5 and 1, +DI
  // 100 / 6.5, -DI 200 / 6.5, DX 100 / 3, ADX 25 + 50 / 3; the last DIs alone
  // favour -DI, their two-bar means +DI.
  const std::vector<HLC> bars = {{10, 8, 9}, {12, 9, 11}, {11, 7, 8}};
  const double adx3 = 41.66666666666667;
  struct Case {
    const char* what;
    std::uint64_t length, smooth;
    std::vector<HLC> bars;
    std::vector<double> want;
  };
  const Case cases[] = {
      {"sign from the last DIs", 2, 1, bars, {0, 50, -adx3}},
      {"sign from two-bar DI means", 2, 2, bars, {0, 50, adx3}},
      {"smooth 0: a NaN spread gives -ADX", 2, 0, bars, {0, -50, -adx3}},
      {"equal highs and lows add no DM", 3, 2, {{10, 8, 9}, {10, 8, 9}, {10, 8, 8.5}}, {0, 0, 0}},
      {"a first bar of any shape gives 0.0", 14, 3, {{kNaN, 1, 2}}, {0}},
  };
  for (const Case& c : cases) expect_same_values(harrington(c.length, c.smooth, c.bars), c.want, c.what);
}

TEST(HarringtonADX, DownMovesAndSeed) {
  // A falling market: -DM every bar, so the oscillator is negative and its size
  // grows from 0.0 towards 100 (DX is 100 on every bar, the ADX starts at 0.0).
  std::vector<HLC> bars;
  for (int i = 0; i < 60; ++i) bars.push_back({100.0 - i, 98.0 - i, 99.0 - i});
  const auto out = harrington(5, 3, bars);
  for (std::size_t i = 1; i < out.size(); ++i) {
    EXPECT_LT(out[i], out[i - 1]) << i;
    EXPECT_NEAR(out[i], -100.0 * (1.0 - std::pow(0.8, double(i))), 1e-9) << i;
  }
}

// next_block against next: the same bits on every bar and the same state after
// (ten more bars by next), over random splits into blocks of a walk with a
// flat stretch (no true range: DIs of 0), spikes (the DI means' sums are then
// added up again) and, near the end, an infinite high and close followed by a
// bar whose true range is NaN: one NaN +DI, which the means step as next does
// (the averages are NaN from there on, so the DIs are 0).
TEST(HarringtonADX, BlocksAreNext) {
  std::vector<HLC> bars = hlc_walk(4000, 29);
  for (std::size_t k = 300; k < 600; ++k) bars[k] = {50, 50, 50};
  bars[900].high = 1e300;
  bars[1300].low = -1e20;
  bars[1700].close = 1e20;
  bars[3800] = {kInf, 50, kInf};
  bars[3801] = {kInf, kInf, 50};
  for (const auto& [length, smooth] : {std::pair<std::uint64_t, std::uint64_t>{14, 3}, {1, 1}, {5, 0}, {14, 700}}) {
    for (const std::uint64_t seed : {1u, 2u, 3u}) {
      HarringtonADXOscillator a(length, smooth), b(length, smooth);
      std::vector<double> want, got(bars.size()), h, l, c;
      for (const HLC& bar : bars) {
        want.push_back(a.next(bar));
        h.push_back(bar.high), l.push_back(bar.low), c.push_back(bar.close);
      }
      std::mt19937_64 rng(seed);
      for (std::size_t i = 0; i < bars.size();) {
        const std::size_t len = std::min<std::size_t>(1 + rng() % 1500, bars.size() - i);
        b.next_block(h.data() + i, l.data() + i, c.data() + i, got.data() + i, len);
        i += len;
      }
      for (std::size_t k = 0; k < 10; ++k) want.push_back(a.next(bars[k])), got.push_back(b.next(bars[k]));
      for (std::size_t i = 0; i < want.size(); ++i)
        ASSERT_TRUE(identical_bits(got[i], want[i])) << length << "/" << smooth << " seed " << seed << " row " << i;
    }
  }
}

}  // namespace

TESSALINE_TEST_COUNT_ALLOCATIONS();
