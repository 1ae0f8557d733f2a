/*
 * Tests the APO, PPO and MAVP price oscillators by feeding them one value per bar and comparing
 * every output bit for bit with worked expectations or with series built from the simple and
 * seeded exponential stages. APO is checked for period order, zero periods, NaN inputs and each
 * stage code. PPO is checked as APO over the slow stage times 100. MAVP is checked for period
 * rounding and clamping, warm-up, its min > max error, agreement with sums over the full history,
 * and a million-bar run that must not allocate.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "indicators/talib/apo.hpp"
#include "indicators/talib/mavp.hpp"
#include "indicators/talib/talib_sma.hpp"
#include "support.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"

// Counts heap allocations so the memory test can show that a long run allocates
// nothing once the window is full.
TESSALINE_TEST_COUNT_ALLOCATIONS();

using tessaline::kNaN;
using tessaline::Pair;
using tessaline::indicators::incremental::SeededEma;
using tessaline::indicators::incremental::TalibSma;
using tessaline::indicators::incremental::apo::APO;
using tessaline::indicators::incremental::apo::PPO;
using tessaline::indicators::incremental::mavp::MAVP;
using namespace tessaline::test;

// Compile-time checks that each indicator meets the Next trait for the input type named: a double
// for APO and PPO, a Pair of value and period for MAVP.
static_assert(tessaline::Next<APO, double>);
static_assert(tessaline::Next<PPO, double>);
static_assert(tessaline::Next<MAVP, Pair>);

TEST(Apo, Cases) {
  const double n = kNaN;
  struct Case {
    const char* name;
    std::size_t fast, slow;
    std::uint8_t code;
    std::vector<double> in, out;
  };
  // Worked example, "simple": on bar 5 the fast average of 3, 4, 5 is 4 and the slow average of
  // 1..5 is 3, giving 1. In the NaN case, bar 7 gives 6.5 - 6 = 0.5 once the NaN has left the
  // 3-bar slow window, so bars 4 to 6 are NaN.
  const Case cases[] = {
      {"simple", 3, 5, 0, {1, 2, 3, 4, 5}, {n, n, n, n, 1.0}},
      {"not swapped", 5, 3, 0, {1, 2, 3, 4, 5}, {n, n, n, n, -1.0}},
      {"fast period 0", 0, 3, 0, {1, 2, 3, 4}, {n, n, n, n}},
      {"slow period 0", 3, 0, 1, {1, 2, 3, 4}, {n, n, n, n}},
      {"a NaN leaves simple stages", 2, 3, 0, {1, 2, 3, kNaN, 5, 6, 7}, {n, n, 0.5, n, n, n, 0.5}},
  };
  for (const auto& c : cases) expect_same_bits(run(APO(c.fast, c.slow, c.code), c.in), c.out, c.name);
}

TEST(Apo, CodesSelectSimpleOrSeededStages) {
  const auto xs = uniform_walk(200, 41);
  // Every code other than 1 is the simple average.
  const auto simple = run(APO(4, 9, 0), xs);
  // Any code other than 1, including 200, must give exactly the bits of code 0.
  for (std::uint8_t code : {2, 3, 4, 5, 6, 7, 8, 9, 200})
    expect_same_bits(run(APO(4, 9, code), xs), simple, "code");
  // Code 1: two seeded exponential stages, first value on bar max(fast, slow).
  SeededEma f(4), s(9);
  std::vector<double> want;
  // The expected series is NaN while either exponential stage is still warming up, so the slow
  // period of 9 makes index 8 (bar 9) the first value.
  for (double x : xs) {
    const double a = f.next(x), b = s.next(x);
    want.push_back(std::isnan(a) || std::isnan(b) ? kNaN : a - b);
  }
  expect_same_bits(run(APO(4, 9, 1), xs), want, "code 1");
  EXPECT_TRUE(std::isnan(want[7]));
  EXPECT_FALSE(std::isnan(want[8]));
}

TEST(Apo, ExponentialStagesSkipNaN) {
  const auto xs = uniform_walk(40, 43);
  auto ys = xs;
  // A NaN is inserted at index 15. The exponential stages must give NaN there and otherwise
  // continue as if that bar were absent.
  ys.insert(ys.begin() + 15, kNaN);
  auto clean = run(APO(3, 7, 1), xs);
  auto dirty = run(APO(3, 7, 1), ys);
  EXPECT_TRUE(std::isnan(dirty[15]));
  dirty.erase(dirty.begin() + 15);
  expect_same_bits(dirty, clean, "NaN skipped");
}

TEST(Ppo, Cases) {
  const double n = kNaN;
  struct Case {
    const char* name;
    std::size_t fast, slow;
    std::vector<double> in, out;
  };
  const Case cases[] = {
      {"percent of slow", 2, 3, {1, 2, 3}, {n, n, 25.0}},
      {"not swapped", 3, 2, {1, 2, 3}, {n, n, -20.0}},
      // Slow average exactly 0 on bar 3 (fast 0.5): NaN, then values again.
      {"zero slow average", 2, 3, {-1, 0, 1, 2}, {n, n, n, 50.0}},
      {"period 0", 0, 3, {1, 2, 3}, {n, n, n}},
  };
  for (const auto& c : cases) expect_same_bits(run(PPO(c.fast, c.slow, 0), c.in), c.out, c.name);

  // The same stages as APO: PPO = APO / slow * 100 bar for bar.
  const auto xs = uniform_walk(100, 47);
  // For each code the slow stage is rebuilt on its own. PPO must equal APO / slow * 100 bit for
  // bit, and NaN wherever APO is NaN.
  for (std::uint8_t code : {0, 1}) {
    TalibSma slow_sma(9);
    SeededEma slow_ema(9);
    const auto apo = run(APO(4, 9, code), xs);
    const auto ppo = run(PPO(4, 9, code), xs);
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const double s = code == 1 ? slow_ema.next(xs[i]) : slow_sma.next(xs[i]);
      EXPECT_TRUE(same_bits(ppo[i], std::isnan(apo[i]) ? kNaN : (apo[i] / s) * 100.0)) << "bar " << i + 1;
    }
  }
}

namespace {

// Pairs the value and period at each index, so periods must be at least as long as values. The
// indicator is taken by value, so every call starts from a fresh state.
std::vector<double> run_mavp(MAVP m, const std::vector<double>& values, const std::vector<double>& periods) {
  std::vector<double> out;
  for (std::size_t i = 0; i < values.size(); ++i) out.push_back(m.next({values[i], periods[i]}));
  return out;
}

}  // namespace

TEST(Mavp, Cases) {
  const double n = kNaN;
  const std::vector<double> pow2 = {1, 2, 4, 8, 16, 32, 64, 128};
  struct Case {
    const char* name;
    std::size_t minp, maxp;
    std::vector<double> values, periods, out;
  };
  // Outputs are NaN for the first maxperiod - 1 bars. In the first case bar 4 rounds 3.5 to 4 and
  // averages 1, 2, 4, 8 to 15/4.
  const Case cases[] = {
      // p = 4, 3, 2, 2, 4: 3.5 -> 4, 2.5 -> 3 (half away from zero), -1 and
      // NaN -> 0 -> clamped to 2, 100 -> clamped to 4.
      {"rounding and clamp", 2, 4, pow2, {9, 9, 9, 3.5, 2.5, -1, n, 100},
       {n, n, n, 15.0 / 4, 28.0 / 3, 24, 48, 60}},
      {"huge and tiny periods", 1, 3, {1, 2, 4, 8, 16}, {0, 0, 1e300, -1e300, 0.49}, {n, n, 7.0 / 3, 8, 16}},
      {"maxperiod 0", 0, 0, {1, 2, 3}, {1, 1, 1}, {n, n, n}},
      {"p = 0 divides by zero", 0, 2, {1, 2, 3}, {0, 0, 0.4}, {n, n, n}},
      // minperiod > maxperiod: NaN while fewer than maxperiod values exist.
      {"minperiod above maxperiod, warm-up", 5, 3, {1, 2}, {4, 4}, {n, n}},
      // A NaN value counts only while it is among the last p values.
      {"NaN value", 1, 3, {1, n, 3, 4, 5, 6}, {1, 1, 1, 3, 3, 1}, {n, n, 3, n, 4, 6}},
  };
  for (const auto& c : cases) expect_same_bits(run_mavp(MAVP(c.minp, c.maxp, 0), c.values, c.periods), c.out, c.name);
}

TEST(Mavp, MinperiodAboveMaxperiodThrowsAtTheFirstValue) {
  MAVP m(5, 3, 0);
  EXPECT_TRUE(std::isnan(m.next({1, 4})));
  EXPECT_TRUE(std::isnan(m.next({2, 4})));
  // The error surfaces only on the third value, when the maxperiod of 3 ends the warm-up; the two
  // earlier calls return NaN.
  try {
    m.next({3, 4});
    FAIL() << "no throw";
  } catch (const tessaline::CoreError& e) {
    EXPECT_STREQ(e.what(), "min > max. min = 5, max = 3");
  }
}

TEST(Mavp, MatchesFullHistoryAndIgnoresCode) {
  // The window keeps only the last maxperiod values; outputs equal the sums
  // over the full history, and every code averages simply.
  const auto xs = uniform_walk(500, 53);
  std::mt19937_64 rng(59);
  // Periods from -2 to 14 cover negative rounding, results below minp and results above maxp.
  std::uniform_real_distribution<double> per(-2.0, 14.0);
  std::vector<double> ps;
  for (std::size_t i = 0; i < xs.size(); ++i) ps.push_back(per(rng));
  const std::size_t minp = 2, maxp = 9;
  std::vector<double> want;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i + 1 < maxp) {
      want.push_back(kNaN);
      continue;
    }
    const double r = std::round(ps[i]);
    // A negative rounded period is mapped to 0 before the cast, because converting a negative
    // double to size_t is undefined.
    std::size_t p = r < 0 ? 0 : static_cast<std::size_t>(r);
    p = p < minp ? minp : (p > maxp ? maxp : p);
    // Starting at -0.0 leaves the first added value unchanged, sign of zero included, so the
    // reference sum can match the indicator's bits.
    double sum = -0.0;
    // Because p <= maxp <= i + 1 here, i + 1 - p cannot wrap below zero.
    for (std::size_t j = i + 1 - p; j <= i; ++j) sum = sum + xs[j];
    want.push_back(sum / double(p));
  }
  for (std::uint8_t code : {0, 1, 2, 8})
    expect_same_bits(run_mavp(MAVP(minp, maxp, code), xs, ps), want, "code");
}

TEST(Mavp, LongRunsKeepConstantMemory) {
  constexpr std::size_t kBars = 1'000'000;
  MAVP m(2, 30, 0);
  double x = 100.0, acc = 0.0;
  // A hundred bars at period 10 fill the 30-value window before allocations are counted.
  for (int i = 0; i < 100; ++i) m.next({x += (i % 5) - 2, 10.0});
  const std::size_t before = g_allocations.load();
  // Periods i % 40 run from 0 to 39, so both clamps are hit. Summing into acc keeps every result
  // in use, and the sum must stay finite.
  for (std::size_t i = 0; i < kBars; ++i) acc += m.next({x += double(i % 5) - 2.0, double(i % 40)});
  EXPECT_EQ(g_allocations.load(), before);
  EXPECT_TRUE(std::isfinite(acc));
}
