#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "indicators/talib/cdl_doji.hpp"
#include "indicators/talib/math.hpp"
#include "support.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"

using namespace tessaline;
using tessaline::indicators::incremental::cdl_doji::CDLDOJI;
namespace m = tessaline::indicators::math;
using namespace tessaline::test;

static_assert(Next<CDLDOJI, OHLC>);
static_assert(Next<m::ACOS, double> && Next<m::ASIN, double> && Next<m::ATAN, double> && Next<m::COSH, double>);
static_assert(Next<m::SINH, double> && Next<m::TAN, double> && Next<m::TANH, double>);

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A candle with the given body (close - open) and high - low range; the prices
// are chosen so that both differences are exact.
OHLC candle(double body, double range) { return {0.0, -1.0 + range, -1.0, body}; }

}  // namespace

TEST(CdlDoji, FirstTenBarsGiveZeroWhateverTheCandles) {
  std::vector<OHLC> bars;
  for (int i = 0; i < 10; ++i) bars.push_back(candle(0.0, 2.0));  // perfect dojis
  for (double v : run(CDLDOJI(), bars)) EXPECT_EQ(v, 0.0);
}

TEST(CdlDoji, BodyAgainstATenthOfTheAverageRangeOfThePreviousTenBars) {
  // Ten bars of range 2 (total 20, threshold 0.01 x 20 = 0.2), then the tested bar.
  struct Case {
    const char* name;
    double body;
    double range;
    double want;
  };
  const Case cases[] = {
      {"open == close", 0.0, 2.0, 100.0},
      {"body exactly a tenth", 0.2, 2.0, 100.0},
      {"negative body exactly a tenth", -0.2, 2.0, 100.0},
      {"body above a tenth", 0.25, 2.0, 0.0},
      {"own huge range does not count", 0.25, 1000.0, 0.0},
      {"own small range does not count", 0.2, 0.5, 100.0},
  };
  for (const Case& k : cases) {
    std::vector<OHLC> bars(10, candle(1.0, 2.0));
    bars.push_back(candle(k.body, k.range));
    EXPECT_EQ(run(CDLDOJI(), bars).back(), k.want) << k.name;
  }
}

TEST(CdlDoji, RangeEntersTheTotalForTheNextBarAndLeavesAfterTen) {
  // Bar 11 has range 12: not counted for itself, counted for bars 12 to 21.
  std::vector<OHLC> bars(10, candle(1.0, 2.0));
  bars.push_back(candle(0.25, 12.0));                    // T = 20: 0.2 < 0.25
  for (int i = 0; i < 10; ++i) bars.push_back(candle(0.25, 2.0));  // T = 30: 0.3 >= 0.25
  bars.push_back(candle(0.25, 2.0));                    // range 12 has left: T = 20
  const std::vector<double> out = run(CDLDOJI(), bars);
  EXPECT_EQ(out[10], 0.0);
  for (int i = 11; i <= 20; ++i) EXPECT_EQ(out[i], 100.0) << i;
  EXPECT_EQ(out[21], 0.0);
}

TEST(CdlDoji, NonFiniteRangeCountsOnlyWhileInTheTotal) {
  // A NaN range makes the running total NaN and an infinite one infinite while
  // it is held (the ten bars after it): no doji then, whichever sign bit the
  // NaN carries, or every small body one. Once it has left, the total is
  // added up from the ten ranges again, and the bars of range 2 and body 0 are
  // dojis as before (the total stayed NaN for good).
  struct Case {
    const char* name;
    OHLC bad;
    std::size_t at;
    double held;  // what the ten bars after `at` give
  };
  const Case cases[] = {
      {"NaN high in warm-up", {0.0, kNaN, -1.0, 0.0}, 3, 0.0},
      {"negative NaN high", {0.0, -kNaN, -1.0, 0.0}, 12, 0.0},
      {"NaN close (range finite)", {0.0, 1.0, -1.0, kNaN}, 12, 100.0},
      {"infinite high", {0.0, kInf, -1.0, 0.0}, 12, 100.0},
      {"infinite low", {0.0, 1.0, -kInf, 0.0}, 12, 100.0},
      {"range -inf", {0.0, 1.0, kInf, 0.0}, 12, 0.0},
  };
  for (const Case& k : cases) {
    std::vector<OHLC> bars(40, candle(0.0, 2.0));
    bars[k.at] = k.bad;
    const std::vector<double> out = run(CDLDOJI(), bars);
    if (k.at >= 10) {
      EXPECT_EQ(out[k.at], std::isnan(k.bad.close) ? 0.0 : 100.0) << k.name;
    }
    for (std::size_t i = std::max<std::size_t>(k.at + 1, 10); i < out.size(); ++i)
      EXPECT_EQ(out[i], i <= k.at + 10 ? k.held : 100.0) << k.name << " bar " << i;
  }
}

// A range that dwarfs the others (of either sign, or past 2^1000) or an
// infinite one leaves nothing in the total: once it has left, every bar is
// decided as in the series without that bar, by next and by next_block. The bars straddle the threshold
// (ranges 9 to 11, bodies 0 to 2), so a total off by the rounding the spike
// left behind (as it stayed) decides many of them otherwise.
TEST(CdlDoji, ASpikeRangeLeavesNothingBehind) {
  std::mt19937_64 rng(17);
  std::vector<OHLC> bars;
  for (int i = 0; i < 3000; ++i) bars.push_back(candle(double(rng() % 3), double(9 + rng() % 3)));
  const std::size_t at = 200;
  std::vector<OHLC> without = bars;
  without.erase(without.begin() + at);
  const std::vector<double> want = run(CDLDOJI(), without);
  std::size_t dojis = 0;
  for (std::size_t i = at + 10; i < want.size(); ++i) dojis += want[i] != 0.0;
  ASSERT_GT(dojis, 100u);
  ASSERT_LT(dojis, want.size() - at - 110);
  const OHLC spikes[] = {candle(0.0, 1e20), {0.0, -1.0, 1e20, 0.0}, candle(0.0, 1e300), candle(0.0, kInf),
                         {0.0, 1.0, kInf, 0.0}};
  for (const OHLC& spike : spikes) {
    std::vector<OHLC> xs = bars;
    xs[at] = spike;
    // By next, and by next_block in blocks of 1 to 300 bars.
    const std::vector<double> by_next = run(CDLDOJI(), xs);
    std::vector<double> o, h, l, c, by_blocks(xs.size());
    for (const OHLC& b : xs) o.push_back(b.open), h.push_back(b.high), l.push_back(b.low), c.push_back(b.close);
    CDLDOJI blocks;
    for (std::size_t i = 0; i < xs.size();) {
      const std::size_t len = std::min<std::size_t>(1 + rng() % 300, xs.size() - i);
      blocks.next_block(o.data() + i, h.data() + i, l.data() + i, c.data() + i, by_blocks.data() + i, len);
      i += len;
    }
    for (std::size_t i = at + 11; i < xs.size(); ++i) {
      ASSERT_EQ(by_next[i], want[i - 1]) << "next, range " << spike.high - spike.low << " bar " << i;
      ASSERT_EQ(by_blocks[i], want[i - 1]) << "blocks, range " << spike.high - spike.low << " bar " << i;
    }
  }
}

TEST(MathTransforms, EachTypeIsItsLibraryFunction) {
  struct Case {
    const char* name;
    std::function<double(double)> step;
    double (*fn)(double);
  };
  const Case cases[] = {
      {"ACOS", [](double x) { return m::ACOS{}.next(x); }, std::acos},
      {"ASIN", [](double x) { return m::ASIN{}.next(x); }, std::asin},
      {"ATAN", [](double x) { return m::ATAN{}.next(x); }, std::atan},
      {"COSH", [](double x) { return m::COSH{}.next(x); }, std::cosh},
      {"SINH", [](double x) { return m::SINH{}.next(x); }, std::sinh},
      {"TAN", [](double x) { return m::TAN{}.next(x); }, std::tan},
      {"TANH", [](double x) { return m::TANH{}.next(x); }, std::tanh},
  };
  const double inputs[] = {0.0, -0.0, 0.5, -0.75, 1.0, -1.0, 2.0, 1e-300, 3.0, 710.0, -710.0, 1e22, kInf, -kInf, kNaN};
  for (const Case& k : cases) {
    for (volatile double x : inputs) {
      const double want = k.fn(x);  // run-time library call (x is volatile)
      EXPECT_TRUE(same_bits(k.step(x), want)) << k.name << "(" << x << ")";
    }
  }
}

TEST(MathTransforms, DomainEdges) {
  struct Case {
    const char* name;
    double got;
    double want;  // NaN: expect NaN
  };
  const Case cases[] = {
      {"acos(2)", m::ACOS{}.next(2.0), kNaN},
      {"asin(-1.5)", m::ASIN{}.next(-1.5), kNaN},
      {"acos(inf)", m::ACOS{}.next(kInf), kNaN},
      {"acos(-1)", m::ACOS{}.next(-1.0), std::acos(-1.0)},
      {"atan(inf)", m::ATAN{}.next(kInf), std::atan(1.0) * 2.0},
      {"atan(-inf)", m::ATAN{}.next(-kInf), -std::atan(1.0) * 2.0},
      {"cosh overflow", m::COSH{}.next(-1000.0), kInf},
      {"sinh overflow", m::SINH{}.next(-1000.0), -kInf},
      {"tan(inf)", m::TAN{}.next(kInf), kNaN},
      {"tanh(inf)", m::TANH{}.next(kInf), 1.0},
      {"tanh(-inf)", m::TANH{}.next(-kInf), -1.0},
      {"tanh(NaN)", m::TANH{}.next(kNaN), kNaN},
  };
  for (const Case& k : cases) {
    if (std::isnan(k.want)) {
      EXPECT_TRUE(std::isnan(k.got)) << k.name;
    } else {
      EXPECT_EQ(k.got, k.want) << k.name;
    }
  }
}
