// Donchian channels, the Ichimoku cloud, Bill Williams fractals, Heikin-Ashi
// candles and pivot points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "indicators/bands/price_channels.hpp"
#include "indicators/patterns/bar_transforms.hpp"
#include "support.hpp"
#include "traits.hpp"
#include "utils/error.hpp"

namespace {

using tessaline::HLC;
using tessaline::OHLC;
using tessaline::Pair;
using tessaline::indicators::donchian::DonchianChannels;
using tessaline::indicators::fractals::BillWilliamsFractals;
using tessaline::indicators::heikin_ashi::HeikinAshi;
using tessaline::indicators::ichimoku::IchimokuCloud;
using tessaline::indicators::pivot_points::PivotPoints;
using namespace tessaline::test;

static_assert(tessaline::Next<DonchianChannels, Pair>);
static_assert(tessaline::Next<IchimokuCloud, Pair>);
static_assert(tessaline::Next<BillWilliamsFractals, Pair>);
static_assert(tessaline::Next<HeikinAshi, OHLC>);
static_assert(tessaline::Next<PivotPoints, HLC>);

constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::nan("");

// ---- Donchian channels ------------------------------------------------------------

TEST(DonchianChannels, Cases) {
  struct Case {
    const char* what;
    std::uint64_t period;
    std::vector<Pair> bars;
    std::vector<double> upper, middle, lower;
  };
  const Case cases[] = {
      {"period 3, fourth bar", 3, {{5, 1}, {6, 2}, {4, 0}, {3, 1}}, {5, 6, 6, 6}, {3, 3.5, 3, 3}, {1, 1, 0, 0}},
      {"period 2", 2, {{3, 1}, {5, 2}, {4, 0}}, {3, 5, 5}, {2, 3, 2.5}, {1, 1, 0}},
      {"period 1: the bar itself", 1, {{3, 1}, {5, 2}}, {3, 5}, {2, 3.5}, {1, 2}},
      {"period 0: the start values", 0, {{3, 1}, {5, 2}}, {-kMax, -kMax}, {0, 0}, {kMax, kMax}},
      {"NaN skipped", 3, {{kNan, 1}, {4, kNan}, {kNan, kNan}}, {-kMax, 4, 4}, {(-kMax + 1.0) * 0.5, 2.5, 2.5}, {1, 1, 1}},
      {"a window of NaN only", 2, {{4, 2}, {kNan, kNan}, {kNan, kNan}}, {4, 4, -kMax}, {3, 3, 0}, {2, 2, kMax}},
      {"-inf never taken, +inf is", 2, {{-kInf, kInf}, {kInf, -kInf}}, {-kMax, kInf}, {0, kNan}, {kMax, -kInf}},
  };
  for (const Case& c : cases) {
    const auto out = run(DonchianChannels(c.period), c.bars);
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_TRUE(same_bits(out[i].upper, c.upper[i])) << c.what << " upper " << i;
      EXPECT_TRUE(same_bits(out[i].lower, c.lower[i])) << c.what << " lower " << i;
      EXPECT_TRUE(same_bits(out[i].middle, c.middle[i])) << c.what << " middle " << i;
    }
  }
}

// The channel as its definition says: a scan over the last `period` values from
// the oldest, from the start value, taking strictly better values only.
std::vector<tessaline::BandsOutput> scanned(std::uint64_t period, const std::vector<Pair>& bars) {
  std::vector<tessaline::BandsOutput> out;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const std::size_t held = std::min<std::uint64_t>(period, i + 1);
    double upper = -kMax, lower = kMax;
    for (std::size_t j = i + 1 - held; j <= i && held > 0; ++j) {
      if (bars[j].first > upper) upper = bars[j].first;
      if (bars[j].second < lower) lower = bars[j].second;
    }
    out.push_back({upper, (upper + lower) * 0.5, lower});
  }
  return out;
}

// Bars drawn from few values, so that ties are common: signed zeros, NaN,
// infinities and the extreme finite values among them.
std::vector<Pair> awkward_bars(std::size_t n, std::uint64_t seed) {
  const double pool[] = {0.0, -0.0, 1.0, 2.0, 2.0, -1.0, 3.5, kNan, kInf, -kInf, kMax, -kMax, 7.0};
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) - 1);
  std::vector<Pair> bars;
  for (std::size_t i = 0; i < n; ++i) bars.push_back({pool[pick(rng)], pool[pick(rng)]});
  return bars;
}

// The O(1) window extremes give the scan's bits, the sign of a zero extreme and
// every NaN, start value and infinity included.
TEST(DonchianChannels, SameBitsAsTheScan) {
  const std::vector<Pair> walk = [] {
    const std::vector<double> h = normal_walk(3000, 5), l = normal_walk(3000, 6);
    std::vector<Pair> b;
    for (std::size_t i = 0; i < h.size(); ++i) b.push_back({h[i], l[i] - 3.0});
    return b;
  }();
  for (const auto& bars : {awkward_bars(3000, 1), awkward_bars(3000, 2), walk}) {
    for (std::uint64_t period : {0, 1, 2, 3, 5, 8, 16, 17, 52, 600, 5000}) {
      const auto got = run(DonchianChannels(period), bars);
      const auto want = scanned(period, bars);
      for (std::size_t i = 0; i < bars.size(); ++i) {
        ASSERT_TRUE(identical_bits(got[i].upper, want[i].upper)) << period << " upper " << i;
        ASSERT_TRUE(identical_bits(got[i].lower, want[i].lower)) << period << " lower " << i;
        ASSERT_TRUE(same_bits(got[i].middle, want[i].middle)) << period << " middle " << i;
      }
    }
  }
}

TEST(DonchianChannels, PeriodBeyondTheData) {
  // A huge window on a short series holds what the series gave.
  const std::vector<Pair> bars = awkward_bars(200, 3);
  const auto got = run(DonchianChannels(std::uint64_t{1} << 40), bars);
  const auto want = scanned(1000, bars);
  for (std::size_t i = 0; i < bars.size(); ++i) {
    EXPECT_TRUE(identical_bits(got[i].upper, want[i].upper)) << i;
    EXPECT_TRUE(identical_bits(got[i].lower, want[i].lower)) << i;
  }
  // A window that no ring can index is refused when built.
  EXPECT_THROW(DonchianChannels(std::uint64_t{1} << 63), tessaline::CoreError);
}

// ---- Ichimoku cloud -------------------------------------------------------------------

TEST(IchimokuCloud, Cases) {
  struct Case {
    const char* what;
    std::uint64_t p1, p2, p3;
    std::vector<Pair> bars;
    std::vector<std::array<double, 4>> want;  // tenkan, kijun, senkou_a, senkou_b
  };
  const Case cases[] = {
      {"first bar", 9, 26, 52, {{10, 8}}, {{9, 9, 9, 9}}},
      {"windows 2, 3, 4",
       2, 3, 4,
       {{10, 8}, {12, 9}, {11, 10}, {9, 7}},
       {{9, 9, 9, 9}, {10, 10, 10, 10}, {10.5, 10, 10.25, 10}, {9, 9.5, 9.25, 9.5}}},
      {"tenkan 0", 0, 2, 1, {{10, 8}, {14, 9}}, {{0, 9, 4.5, 9}, {0, 11, 5.5, 11.5}}},
      {"kijun and senkou B 0", 1, 0, 0, {{10, 8}, {14, 9}}, {{9, 0, 4.5, 0}, {11.5, 0, 5.75, 0}}},
  };
  for (const Case& c : cases) {
    const auto out = run(IchimokuCloud(c.p1, c.p2, c.p3), c.bars);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto [t, k, a, b] = out[i];
      EXPECT_EQ(t, c.want[i][0]) << c.what << " " << i;
      EXPECT_EQ(k, c.want[i][1]) << c.what << " " << i;
      EXPECT_EQ(a, c.want[i][2]) << c.what << " " << i;
      EXPECT_EQ(b, c.want[i][3]) << c.what << " " << i;
    }
  }
}

// ---- Bill Williams fractals ---------------------------------------------------------

TEST(BillWilliamsFractals, Cases) {
  struct Case {
    const char* what;
    std::vector<double> highs, lows;
    std::vector<int> bearish, bullish;  // the flags row by row
  };
  const Case cases[] = {
      {"a peak", {1, 2, 5, 2, 1}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 0}},
      {"a trough", {9, 9, 9, 9, 9}, {5, 4, 1, 4, 5}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 1}},
      {"both on one bar", {1, 2, 5, 2, 1, 0}, {5, 4, 1, 4, 5, 6}, {0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 1, 0}},
      {"a tie after", {1, 2, 5, 5, 1}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {"a tie before", {1, 5, 5, 2, 1}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {"fewer than five bars", {1, 2, 5, 2}, {5, 4, 1, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"NaN as a neighbour", {1, kNan, 5, 2, 1}, {5, 4, 1, 4, kNan}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {"NaN in the middle", {1, 2, kNan, 2, 1}, {5, 4, kNan, 4, 5}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      // The peak of row 4 is known on row 6; the NaN high of row 3 clears it.
      {"a later peak", {1, 2, 3, kNan, 9, 2, 1, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0, 0, 0}},
      {"a later peak, no NaN", {1, 2, 3, 4, 9, 2, 1, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 1, 0},
       {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    BillWilliamsFractals f;
    for (std::size_t i = 0; i < c.highs.size(); ++i) {
      const auto [bearish, bullish] = f.next({c.highs[i], c.lows[i]});
      EXPECT_EQ(bearish, c.bearish[i] != 0) << c.what << " " << i;
      EXPECT_EQ(bullish, c.bullish[i] != 0) << c.what << " " << i;
    }
  }
}

// Over a long series with many ties, each flag is the strict five-bar comparison.
TEST(BillWilliamsFractals, StrictFiveBarWindows) {
  const std::vector<Pair> bars = awkward_bars(5000, 9);
  const auto out = run(BillWilliamsFractals(), bars);
  for (std::size_t i = 0; i < bars.size(); ++i) {
    bool bearish = i >= 4, bullish = i >= 4;
    for (std::size_t j = 0; i >= 4 && j < 5; ++j) {
      if (j == 2) continue;
      bearish = bearish && bars[i - 2].first > bars[i - 4 + j].first;
      bullish = bullish && bars[i - 2].second < bars[i - 4 + j].second;
    }
    ASSERT_EQ(out[i].bearish, bearish) << i;
    ASSERT_EQ(out[i].bullish, bullish) << i;
  }
}

// ---- Heikin-Ashi --------------------------------------------------------------------

TEST(HeikinAshi, Cases) {
  struct Case {
    const char* what;
    std::vector<OHLC> bars;
    std::vector<std::array<double, 4>> want;  // open, high, low, close
  };
  const Case cases[] = {
      {"two candles", {{10, 12, 9, 11}, {9, 10, 8, 9}}, {{10.5, 12, 9, 10.5}, {10.5, 10.5, 8, 9}}},
      {"one candle", {{4, 7, 1, 2}}, {{3, 7, 1, 3.5}}},
      // The close adds open, high, low and close in that order: ((1e16 + 0.5) - 1e16) + 0.5.
      {"summation order", {{1e16, 0.5, -1e16, 0.5}}, {{5e15, 5e15, -1e16, 0.125}}},
      // A NaN close: that close is NaN and every later open; high and low pass over it.
      {"a NaN close", {{10, 12, 9, 11}, {9, 10, 8, kNan}, {9, 10, 8, 9}},
       {{10.5, 12, 9, 10.5}, {10.5, 10.5, 8, kNan}, {kNan, 10, 8, 9}}},
      {"a NaN open on the first bar", {{kNan, 12, 9, 11}, {9, 10, 8, 9}}, {{kNan, 12, 9, kNan}, {kNan, 10, 8, 9}}},
  };
  for (const Case& c : cases) {
    const auto out = run(HeikinAshi(), c.bars);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto [o, h, l, cl] = out[i];
      EXPECT_TRUE(same_bits(o, c.want[i][0])) << c.what << " open " << i;
      EXPECT_TRUE(same_bits(h, c.want[i][1])) << c.what << " high " << i;
      EXPECT_TRUE(same_bits(l, c.want[i][2])) << c.what << " low " << i;
      EXPECT_TRUE(same_bits(cl, c.want[i][3])) << c.what << " close " << i;
    }
  }
}

// ---- pivot points -------------------------------------------------------------------

TEST(PivotPoints, Cases) {
  struct Case {
    const char* what;
    std::vector<HLC> bars;
    std::vector<std::array<double, 5>> want;  // p, r1, s1, r2, s2
  };
  const Case cases[] = {
      {"after (12, 8, 10)", {{12, 8, 10}, {1, 2, 3}}, {{0, 0, 0, 0, 0}, {10, 12, 8, 14, 6}}},
      {"two bars", {{10, 8, 9}, {12, 9, 11}, {0, 0, 0}}, {{0, 0, 0, 0, 0}, {9, 10, 8, 11, 7}, {32.0 / 3, 64.0 / 3 - 9, 64.0 / 3 - 12, 3 + 32.0 / 3, 32.0 / 3 - 3}}},
      // p adds the close to (high + low): 1 + (1e16 - 1e16).
      {"summation order", {{1e16, -1e16, 1}, {0, 0, 0}},
       {{0, 0, 0, 0, 0}, {1.0 / 3, 2.0 / 3 + 1e16, 2.0 / 3 - 1e16, 2e16 + 1.0 / 3, 1.0 / 3 - 2e16}}},
      // A NaN bar spoils the next bar's levels only.
      {"a NaN bar", {{10, 8, kNan}, {12, 8, 10}, {1, 1, 1}},
       {{0, 0, 0, 0, 0}, {kNan, kNan, kNan, kNan, kNan}, {10, 12, 8, 14, 6}}},
  };
  for (const Case& c : cases) {
    const auto out = run(PivotPoints(), c.bars);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto [p, r1, s1, r2, s2] = out[i];
      const double got[] = {p, r1, s1, r2, s2};
      for (std::size_t j = 0; j < 5; ++j) EXPECT_TRUE(same_bits(got[j], c.want[i][j])) << c.what << " " << i << " " << j;
    }
  }
}

}  // namespace
