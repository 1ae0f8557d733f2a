// Market structure: swing points, bias and structure flips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "indicators/patterns/market_structure.hpp"
#include "support.hpp"
#include "traits.hpp"

TESSALINE_TEST_COUNT_ALLOCATIONS();

namespace {

using tessaline::Pair;
using namespace tessaline::indicators::market_structure;
using namespace tessaline::test;

static_assert(tessaline::Next<MarketStructure, Pair>);

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Point {
  std::uint64_t bar;
  double price;
};

std::vector<MarketStructureState> states(std::size_t s, const std::vector<double>& highs,
                                         std::vector<double> lows = {}) {
  lows.resize(highs.size(), 0.0);
  MarketStructure m(s);
  std::vector<MarketStructureState> out;
  for (std::size_t i = 0; i < highs.size(); ++i) out.push_back(m.next({highs[i], lows[i]}));
  return out;
}

void expect_point(const std::optional<SwingPoint>& got, const std::optional<Point>& want, bool is_high,
                  const char* what) {
  ASSERT_EQ(got.has_value(), want.has_value()) << what;
  if (!want) return;
  EXPECT_EQ(got->bar, want->bar) << what;
  EXPECT_EQ(got->price, want->price) << what;
  EXPECT_EQ(got->is_high, is_high) << what;
}

void expect_same_state(const MarketStructureState& a, const MarketStructureState& b, std::size_t bar) {
  EXPECT_EQ(a.bias, b.bias) << "bar " << bar;
  EXPECT_EQ(a.swing_depth_used, b.swing_depth_used) << "bar " << bar;
  EXPECT_EQ(a.bar_index, b.bar_index) << "bar " << bar;
  for (const auto& [x, y] : {std::pair{a.last_swing_high, b.last_swing_high}, {a.last_swing_low, b.last_swing_low}}) {
    ASSERT_EQ(x.has_value(), y.has_value()) << "bar " << bar;
    if (x) {
      EXPECT_EQ(x->bar, y->bar) << "bar " << bar;
      EXPECT_TRUE(same_bits(x->price, y->price)) << "bar " << bar;
      EXPECT_EQ(x->is_high, y->is_high) << "bar " << bar;
    }
  }
  ASSERT_EQ(a.current_flip.has_value(), b.current_flip.has_value()) << "bar " << bar;
  if (a.current_flip) {
    EXPECT_EQ(a.current_flip->is_bearish, b.current_flip->is_bearish) << "bar " << bar;
    EXPECT_EQ(a.current_flip->price, b.current_flip->price) << "bar " << bar;
    EXPECT_EQ(a.current_flip->bar, b.current_flip->bar) << "bar " << bar;
    EXPECT_EQ(a.current_flip->structure_strength, b.current_flip->structure_strength) << "bar " << bar;
  }
}

// Bars around a random walk, with swing points of both kinds and flips.
std::vector<Pair> walk_bars(std::size_t n, std::uint64_t seed) {
  const std::vector<double> mid = normal_walk(n, seed);
  const std::vector<double> width = uniform_walk(n, seed + 1);
  std::vector<Pair> bars;
  for (std::size_t i = 0; i < n; ++i) {
    const double half = 0.2 + std::fabs(width[i] - 100.0) * 0.05;
    bars.push_back({mid[i] + half, mid[i] - half});
  }
  return bars;
}

std::vector<MarketStructureState> run_bars(std::size_t s, const std::vector<Pair>& bars) {
  return run(MarketStructure(s), bars);
}

TEST(MarketStructure, LastSwingPoint) {
  struct Case {
    const char* what;
    std::size_t s;
    std::vector<double> values;  // highs (lows all 0), or lows (highs all 0) when !high
    bool high;
    std::optional<Point> last;   // after the last bar
  };
  const std::optional<Point> none;
  const Case cases[] = {
      {"1, 3, 2", 1, {1, 3, 2}, true, Point{1, 3}},
      {"not before 2s + 1 bars", 1, {1, 3}, true, none},
      {"strength 0 as 1", 0, {1, 3, 2}, true, Point{1, 3}},
      {"lows mirror", 1, {3, 1, 2}, false, Point{1, 1}},
      {"a greater neighbour disqualifies", 1, {1, 3, 4}, true, none},
      {"equal neighbours: the second is within the spacing", 1, {1, 3, 3, 1}, true, Point{1, 3}},
      {"spacing exactly 2s", 2, {1, 2, 5, 2, 1, 2, 6, 2, 1}, true, Point{6, 6}},
      {"spacing 2s - 1", 2, {1, 2, 5, 2, 3, 6, 2, 1, 0}, true, Point{2, 5}},
      {"a lower high while neutral is recorded", 1, {1, 5, 1, 4, 1}, true, Point{3, 4}},
      {"a higher low while neutral is recorded", 1, {5, 1, 5, 2, 5}, false, Point{3, 2}},
      {"a NaN candidate is no swing point", 1, {1, kNaN, 1, 5, 1}, true, Point{3, 5}},
      {"a NaN low candidate neither", 1, {5, kNaN, 5, 1, 5}, false, Point{3, 1}},
      {"a NaN in the window disqualifies nothing", 1, {kNaN, 3, 1}, true, Point{1, 3}},
      {"equal prices are ignored", 1, {1, 5, 1, 5, 0}, true, Point{1, 5}},
      {"infinities are prices", 1, {1, kInf, 1, 5, 1}, true, Point{3, 5}},
  };
  for (const Case& c : cases) {
    const std::vector<double> zeros(c.values.size(), 0.0);
    const auto out = c.high ? states(c.s, c.values, zeros) : states(c.s, zeros, c.values);
    expect_point(c.high ? out.back().last_swing_high : out.back().last_swing_low, c.last, c.high, c.what);
    EXPECT_EQ(out.back().bias, MarketBias::Neutral) << c.what;
    EXPECT_EQ(out.back().bar_index, c.values.size()) << c.what;
    EXPECT_EQ(out.back().swing_depth_used, c.s == 0 ? 1u : c.s) << c.what;
  }
}

TEST(MarketStructure, BiasAndFlips) {
  // Strength 1. Higher highs 6 and 7 after the first swing high 5 make the bias
  // bullish; the lower high 6.5 flips it bearish (strength 2) and is not recorded;
  // the flip sets the lower-low count to 1, so one lower low (-1) brings it to 2
  // and the higher low -0.5 flips the structure bullish (strength 2), setting the
  // higher-high count to 1; one higher high (2) makes it 2, and the lower high 1.5
  // flips bearish again with strength 2.
  const std::vector<double> highs = {1, 5, 1, 6, 1, 7, 1, 6.5, 1, 1, 1, 1, 1, 2, 1, 1.5, 1};
  const std::vector<double> lows = {0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, -0.5, 0, 0, 0, 0, 0};
  const auto out = states(1, highs, lows);
  const int bias[] = {0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2};
  struct Expect {
    std::size_t bar;  // bar index (1-based)
    std::optional<Point> high, low;
  };
  const std::optional<Point> none;
  const Expect points[] = {
      {2, none, none},        {3, Point{1, 5}, Point{1, 0}},   {5, Point{3, 6}, Point{1, 0}},
      {7, Point{5, 7}, Point{1, 0}},   {9, Point{5, 7}, Point{1, 0}},   {11, Point{9, 1}, Point{9, -1}},
      {13, Point{9, 1}, Point{9, -1}}, {15, Point{13, 2}, Point{13, 0}}, {17, Point{13, 2}, Point{13, 0}},
  };
  struct Flip {
    std::size_t bar;
    bool is_bearish;
    double price;
    std::uint64_t swing_bar;
  };
  const Flip flips[] = {{9, true, 6.5, 7}, {13, false, -0.5, 11}, {17, true, 1.5, 15}};
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(static_cast<int>(out[i].bias), bias[i]) << "bar " << i + 1;
    const Flip* f = nullptr;
    for (const Flip& g : flips)
      if (g.bar == i + 1) f = &g;
    ASSERT_EQ(out[i].current_flip.has_value(), f != nullptr) << "bar " << i + 1;
    if (f) {
      EXPECT_EQ(out[i].current_flip->is_bearish, f->is_bearish) << "bar " << i + 1;
      EXPECT_EQ(out[i].current_flip->price, f->price) << "bar " << i + 1;
      EXPECT_EQ(out[i].current_flip->bar, f->swing_bar) << "bar " << i + 1;
      EXPECT_EQ(out[i].current_flip->structure_strength, 2u) << "bar " << i + 1;
    }
  }
  for (const Expect& e : points) {
    expect_point(out[e.bar - 1].last_swing_high, e.high, true, "high");
    expect_point(out[e.bar - 1].last_swing_low, e.low, false, "low");
  }
}

TEST(MarketStructure, FlipAndSwingLowOnOneBar) {
  // Bar 7 is both the lower high that flips the structure bearish and a lower
  // low: the low is examined after the flip and recorded.
  const auto out = states(1, {1, 5, 1, 6, 1, 7, 1, 6.5, 1}, {0, 0, 0, 0, 0, 0, 0, -1, 0});
  ASSERT_TRUE(out[8].current_flip.has_value());
  EXPECT_TRUE(out[8].current_flip->is_bearish);
  EXPECT_EQ(out[8].bias, MarketBias::Bearish);
  expect_point(out[8].last_swing_low, Point{7, -1}, false, "low");
  expect_point(out[8].last_swing_high, Point{5, 7}, true, "high");
}

TEST(MarketStructure, CountsAreNeverReset) {
  // After the bearish flip at bar 9 the next higher high (8 over 7) takes the
  // higher-high count from 2 to 3: bullish at once.
  const auto out = states(1, {1, 5, 1, 6, 1, 7, 1, 6.5, 1, 8, 1});
  EXPECT_EQ(out[8].bias, MarketBias::Bearish);
  EXPECT_EQ(out[10].bias, MarketBias::Bullish);
  expect_point(out[10].last_swing_high, Point{9, 8}, true, "high");
  // The mirror: lower lows 4, 3 after 5, the higher low 3.5 flips, the lower low 2 turns bearish.
  const std::vector<double> flat(11, 10.0);
  const auto low = states(1, flat, {9, 5, 9, 4, 9, 3, 9, 3.5, 9, 2, 9});
  const int bias[] = {0, 0, 0, 0, 0, 0, 2, 2, 1, 1, 2};
  for (std::size_t i = 0; i < low.size(); ++i) EXPECT_EQ(static_cast<int>(low[i].bias), bias[i]) << i + 1;
  ASSERT_TRUE(low[8].current_flip.has_value());
  EXPECT_FALSE(low[8].current_flip->is_bearish);
  EXPECT_EQ(low[8].current_flip->price, 3.5);
  expect_point(low[8].last_swing_low, Point{5, 3}, false, "low kept");
}

TEST(MarketStructure, WalkInvariants) {
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    const std::vector<Pair> bars = walk_bars(3000, seed);
    const auto zero = run_bars(0, bars), one = run_bars(1, bars);
    for (std::size_t i = 0; i < bars.size(); ++i) expect_same_state(zero[i], one[i], i + 1);
    for (std::size_t s = 1; s <= 5; ++s) {
      const auto out = run_bars(s, bars);
      std::size_t flips = 0;
      bool biased = false;
      for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].bar_index, i + 1);
        EXPECT_EQ(out[i].swing_depth_used, s);
        if (i < 2 * s) {
          EXPECT_FALSE(out[i].last_swing_high || out[i].last_swing_low || out[i].current_flip) << i;
        }
        if (biased) {
          EXPECT_NE(out[i].bias, MarketBias::Neutral) << i;
        }
        biased = out[i].bias != MarketBias::Neutral;
        if (out[i].current_flip) {
          ++flips;
          EXPECT_GE(out[i].current_flip->structure_strength, 2u);
          EXPECT_EQ(out[i].bias, out[i].current_flip->is_bearish ? MarketBias::Bearish : MarketBias::Bullish);
          EXPECT_EQ(out[i - 1].bias, out[i].current_flip->is_bearish ? MarketBias::Bullish : MarketBias::Bearish);
        }
      }
      EXPECT_GT(flips, 0u) << "seed " << seed << " s " << s;
    }
  }
}

TEST(MarketStructure, NanBarActsAsWidestBar) {
  // A bar (NaN, NaN) gives every bar the states of a bar (-inf, +inf), which is
  // never a swing point, wherever it lies: also before the first swing points.
  // A NaN on one side alone acts as that side's infinity.
  const std::vector<Pair> bars = walk_bars(800, 7);
  for (std::size_t s : {1, 2, 3}) {
    for (std::size_t at : {std::size_t{0}, std::size_t{1}, s, 2 * s, std::size_t{40}, std::size_t{400}}) {
      for (const auto& [nan_bar, inf_bar] : {std::pair{Pair{kNaN, kNaN}, Pair{-kInf, kInf}},
                                             {Pair{kNaN, bars[at].second}, Pair{-kInf, bars[at].second}},
                                             {Pair{bars[at].first, kNaN}, Pair{bars[at].first, kInf}}}) {
        std::vector<Pair> a = bars, b = bars;
        a[at] = nan_bar;
        b[at] = inf_bar;
        const auto got = run_bars(s, a), want = run_bars(s, b);
        for (std::size_t i = 0; i < got.size(); ++i) expect_same_state(got[i], want[i], i + 1);
        EXPECT_TRUE(got.back().last_swing_high && std::isfinite(got.back().last_swing_high->price));
        EXPECT_TRUE(got.back().last_swing_low && std::isfinite(got.back().last_swing_low->price));
      }
    }
  }
}

TEST(MarketStructure, SizesFollowTheBars) {
  // A strength far beyond the bars allocates only for the bars given.
  const std::vector<Pair> bars = walk_bars(100, 3);
  const std::size_t before = g_bytes.load();
  MarketStructure m(std::size_t{1} << 62);
  MarketStructureState last{};
  for (const Pair& b : bars) last = m.next(b);
  EXPECT_LT(g_bytes.load() - before, 8192u);
  EXPECT_FALSE(last.last_swing_high || last.last_swing_low);
  EXPECT_EQ(last.bar_index, 100u);
  // 2s + 4 must be representable.
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  const std::size_t largest = (kMax - 4) / 2;
  EXPECT_NO_THROW(MarketStructure(largest).next({1, 0}));
  EXPECT_THROW(MarketStructure{largest + 1}, tessaline::CoreError);
  EXPECT_THROW(MarketStructure{kMax}, tessaline::CoreError);
}

}  // namespace
