#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "indicators/talib/sar.hpp"
#include "support.hpp"
#include "traits.hpp"

using tessaline::kNaN;
using tessaline::Pair;
using tessaline::indicators::incremental::sar::SAR;
using tessaline::indicators::incremental::sar::SAREXT;
using namespace tessaline::test;

static_assert(tessaline::Next<SAR, Pair> && tessaline::Next<SAREXT, Pair>);

namespace {

SAREXT ext(double start, double offset, double init_l, double step_l, double max_l, double init_s, double step_s,
           double max_s) {
  return SAREXT(start, offset, init_l, step_l, max_l, init_s, step_s, max_s);
}

// Up-trend, a long reversal at bar 5, a short run, a touch reversal back to
// long at bar 7 and a touch reversal to short at bar 8 (acceleration 0.25,
// maximum 0.5: all steps are exact).
//   bar 2: long, output first low 8, stop min(8 + 0.25*4, 9) = 9
//   bar 3: output 9, new high: factor 0.5, stop min(11.5, pl 9, 11) = 9
//   bar 4: output 9, factor stays 0.5, stop min(12, 11, 13) = 11
//   bar 5: low 10 <= 11: short at max(ep 15, ph 15, 14) = 15, stop max(13.75, 15, 14) = 15
//   bar 6: output 15, new low: factor 0.5, stop max(12, 14, 12) = 14
//   bar 7: high 14 >= 14: long at min(ep 9, pl 9, 12) = 9, stop min(10.25, 9, 12) = 9
//   bar 8: low 9 <= 9: short at max(ep 14, ph 14, 13) = 14
const std::vector<Pair> kTrend = {{10, 8}, {12, 9}, {14, 11}, {15, 13}, {14, 10}, {12, 9}, {14, 12}, {13, 9}};

std::vector<Pair> random_bars(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  auto unit = [&] { return static_cast<double>(gen() >> 11) * 0x1p-53; };
  std::vector<Pair> bars;
  double c = 100.0;
  for (std::size_t i = 0; i < n; ++i) {
    c += unit() * 2.0 - 1.0;
    bars.push_back({c + unit(), c - unit()});
  }
  return bars;
}

}  // namespace

TEST(Sar, HandWorkedSeries) {
  const struct {
    const char* name;
    double acceleration, maximum;
    std::vector<Pair> bars;
    std::vector<double> want;
  } cases[] = {
      {"trend and touch reversals", 0.25, 0.5, kTrend, {kNaN, 8, 9, 9, 15, 15, 9, 14}},
      // Factor 0.5 above maximum 0.25 is used as given on bar 2 (stop 8 + 0.5*4 = 10),
      // and the first increase sets it to the maximum (stop 10 + 0.25*4 = 11).
      {"acceleration above maximum", 0.5, 0.25, {{10, 8}, {12, 11.5}, {14, 13}, {15, 14}}, {kNaN, 8, 10, 11}},
      // Equal moves start long; bar 2's low reaches the first low: short at bar 2's
      // high, stop clamped to that same high: max(11 + 0.25*(7 - 11), 11) = 11.
      {"bar-2 reversal to short", 0.25, 0.5, {{10, 8}, {11, 7}, {10.5, 9}, {10.75, 9}}, {kNaN, 11, 11, 11}},
      // Down move wins: short; bar 2's high reaches the first high: long at bar 2's
      // low, stop clamped to that low: min(5 + 0.25*7, 5) = 5.
      {"bar-2 reversal to long", 0.25, 0.5, {{10, 8}, {12, 5}, {13, 6}}, {kNaN, 5, 5}},
      // Short start without reversal: output the first high, stop max(10 - 1, 9) = 9.
      {"short start", 0.25, 0.5, {{10, 8}, {9, 6}, {8.5, 5}}, {kNaN, 10, 9}},
  };
  for (const auto& c : cases) expect_same_bits(run(SAR(c.acceleration, c.maximum), c.bars), c.want, c.name);
}

TEST(Sar, ExtHandWorkedSeries) {
  const struct {
    const char* name;
    SAREXT ind;
    std::vector<Pair> bars;
    std::vector<double> want;
  } cases[] = {
      // Same schedule both ways and no offset: SAR's values, signed by position.
      {"trend", ext(0, 0, 0.25, 0.25, 0.5, 0.25, 0.25, 0.5), kTrend, {kNaN, 8, 9, 9, -15, -15, 9, -14}},
      // Long schedule 0.25/0.25/0.5, short 0.125/0.125/0.25, long bars as in kTrend:
      //   bar 5: short at 15 with factor 0.125: stop max(14.375, 15, 14) = 15
      //   bar 6: new low 5, factor 0.25: stop max(12.5, ph 14, 11) = 14
      //   bar 7: new low 4, factor stays 0.25: stop max(14 - 2.5, 11, 10) = 11.5
      //   bar 8: new low 3: stop max(11.5 - 2.125, 10, 9) = 10
      //   bar 9: high 12 >= 10: long at min(3, 3, 8) = 3, long factor back to 0.25
      //   bar 10: new high 13, factor 0.5: stop min(3 + 5, 8, 9) = 8
      {"separate schedules",
       ext(0, 0, 0.25, 0.25, 0.5, 0.125, 0.125, 0.25),
       {{10, 8}, {12, 9}, {14, 11}, {15, 13}, {14, 10}, {11, 5}, {10, 4}, {9, 3}, {12, 8}, {13, 9}, {14, 10}},
       {kNaN, 8, 9, 9, -15, -15, -14, -11.5, 3, 3, 8}},
      // Negative start value: short from a stop of |start|.
      {"start -5, no reach", ext(-5, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2), {{4, 3}, {4.5, 3.5}}, {kNaN, -5}},
      {"start -5, bar 2 reaches 5", ext(-5, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2), {{4, 3}, {6, 3.5}}, {kNaN, 3.5}},
      // Positive start value: long from that stop, whatever the first bars say.
      {"start 2", ext(2, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2), {{4, 3}, {3.5, 2.5}}, {kNaN, 2}},
      // Offset: leaving long moves the override up, leaving short moves it down.
      {"offset, bar-2 leave long", ext(0, 0.1, 0.25, 0.25, 0.5, 0.25, 0.25, 0.5), {{10, 8}, {11, 7}},
       {kNaN, -(11 + 11 * 0.1)}},
      {"offset, bar-2 leave short", ext(0, 0.1, 0.25, 0.25, 0.5, 0.25, 0.25, 0.5), {{10, 8}, {12, 5}},
       {kNaN, 5 - 5 * 0.1}},
      {"offset, later leave long", ext(0, 0.1, 0.25, 0.25, 0.5, 0.25, 0.25, 0.5),
       std::vector<Pair>(kTrend.begin(), kTrend.begin() + 5), {kNaN, 8, 9, 9, -(15 + 15 * 0.1)}},
  };
  for (const auto& c : cases) expect_same_bits(run(c.ind, c.bars), c.want, c.name);

  // After an offset reversal the next stop starts from the moved override and
  // the short schedule: bar 2 leaves long at o = 12.1, stop o + 0.125*(7 - o)
  // (above the clamp at 11, which an unmoved override would hit).
  SAREXT s = ext(0, 0.1, 0.25, 0.25, 0.5, 0.125, 0.125, 0.25);
  s.next({10, 8});
  const double o = 11 + 11 * 0.1;
  EXPECT_EQ(s.next({11, 7}), -o);
  EXPECT_EQ(s.next({9, 6}), -(o + 0.125 * (7 - o)));
}

// With equal schedules, a zero start and no offset SAREXT is SAR with a sign.
TEST(Sar, ExtMatchesSarUpToSign) {
  const auto bars = random_bars(2000, 21);
  for (auto [acc, max] : {std::pair{0.02, 0.2}, std::pair{0.1, 0.1}, std::pair{0.3, 0.2}}) {
    const auto a = run(SAR(acc, max), bars);
    const auto b = run(SAREXT(0, 0, acc, acc, max, acc, acc, max), bars);
    EXPECT_TRUE(std::isnan(a[0]) && std::isnan(b[0]));
    int flips = 0;
    for (std::size_t i = 1; i < bars.size(); ++i) {
      ASSERT_TRUE(same_bits(a[i], std::fabs(b[i]))) << "acc " << acc << " bar " << i + 1;
      if (i > 1 && (b[i] > 0) != (b[i - 1] > 0)) ++flips;
    }
    EXPECT_GT(flips, 10);  // the series exercises both directions
  }
}
