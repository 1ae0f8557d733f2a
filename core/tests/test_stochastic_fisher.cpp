// The stochastic and Fisher-transform oscillators, the one-euro filter and the
// trading-system evaluators: window extremes against a rescan, window lengths
// of 0, and the evaluators (RobustnessEvaluator has no plain function). Their
// recursions are checked through the binding functions
// (python/tests/test_oscillator_functions.py) against numpy, scipy and pandas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "indicators/blocks/window_range.hpp"
#include "indicators/evaluation/system_evaluator.hpp"
#include "indicators/filters/one_euro_filter.hpp"
#include "indicators/oscillators/fisher.hpp"
#include "indicators/oscillators/stochastic_oscillators.hpp"
#include "support.hpp"
#include "traits.hpp"

namespace {

namespace ind = tessaline::indicators;
using tessaline::test::run;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

static_assert(tessaline::Next<ind::ehlers_stochastic::EhlersStochastic, double>);
static_assert(tessaline::Next<ind::mesa_stochastic::MESAStochastic, double>);
static_assert(tessaline::Next<ind::stc::SchaffTrendCycle, double>);
static_assert(tessaline::Next<ind::fisher_high_pass::FisherHighPass, double>);
static_assert(tessaline::Next<ind::one_euro_filter::OneEuroFilter, double>);

TEST(WindowRange, MatchesARescanAndNeverTakesNaN) {
  std::mt19937_64 rng(3);
  std::vector<double> x(2000);
  for (double& v : x) v = rng() % 9 == 0 ? kNaN : static_cast<double>(rng() % 50);
  for (std::uint64_t len : {1u, 2u, 7u, 64u, 5000u}) {
    ind::window_range::WindowRange w(len);
    for (std::size_t i = 0; i < x.size(); ++i) {
      w.push(x[i]);
      double hi = -kInf, lo = kInf;
      for (std::size_t k = i + 1 - std::min<std::size_t>(i + 1, len); k <= i; ++k) {
        if (x[k] > hi) hi = x[k];
        if (x[k] < lo) lo = x[k];
      }
      ASSERT_EQ(w.highest(), hi) << len << " " << i;
      ASSERT_EQ(w.lowest(), lo) << len << " " << i;
      ASSERT_EQ(w.full(), i + 1 >= len);
    }
  }
}

// A window length of 0 holds nothing: each type's flat-window value.
TEST(StochasticFisher, EmptyWindowsGiveTheFlatValue) {
  const std::vector<double> walk = tessaline::test::normal_walk(60, 5);
  for (double v : run(ind::ehlers_stochastic::EhlersStochastic(48, 10, 0), walk)) EXPECT_EQ(v, 50.0);
  // A stochastic of 0 through the smoother stays 0.
  for (double v : run(ind::mesa_stochastic::MESAStochastic(0, 48, 10), walk)) EXPECT_EQ(v, 0.0);
  for (double v : run(ind::stc::SchaffTrendCycle(0, 23, 50), walk)) EXPECT_EQ(v, 0.0);
  for (double v : run(ind::stc::StochasticEma(0), walk)) EXPECT_EQ(v, 0.0);
  for (double v : run(ind::fisher_high_pass::FisherHighPass(10, 0), walk)) EXPECT_EQ(v, 0.0);
  // norm_len 1: every window is flat.
  for (double v : run(ind::fisher_high_pass::FisherHighPass(10, 1), walk)) EXPECT_EQ(v, 0.0);
}

TEST(StochasticFisher, FirstBarsAndTransforms) {
  EXPECT_EQ(ind::ehlers_stochastic::EhlersStochastic(48, 10, 20).next(101.5), 50.0);
  EXPECT_EQ(ind::mesa_stochastic::MESAStochastic(20, 48, 10).next(101.5), 0.0);
  EXPECT_EQ(ind::stc::SchaffTrendCycle(10, 23, 50).next(101.5), 0.0);
  const ind::fisher::FisherTransform f;
  const double edge = 0.5 * std::log(1.999 / 0.001);
  EXPECT_EQ(f.next(1.0), edge);
  EXPECT_EQ(f.next(5.0), edge);
  EXPECT_EQ(f.next(-5.0), -edge);
  EXPECT_EQ(f.next(0.0), 0.0);
  EXPECT_TRUE(std::isnan(f.next(kNaN)));
  EXPECT_EQ(ind::inverse_fisher::InverseFisherTransform().next(0.0), 0.0);
  EXPECT_EQ(ind::inverse_fisher::InverseFisherTransform().next(40.0), 1.0);
}

TEST(OneEuroFilter, PassesTheFirstInputAndKeepsAConstant) {
  ind::one_euro_filter::OneEuroFilter f(10, 0.5);
  EXPECT_EQ(f.next(7.25), 7.25);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(f.next(7.25), 7.25);
}

TEST(SystemEvaluator, Statistics) {
  using ind::system_evaluator::SystemEvaluator;
  SystemEvaluator e;
  e.next(10.0);
  const auto s = e.next(-5.0);
  EXPECT_EQ(s.average_win_loss_ratio, 2.0);
  EXPECT_EQ(s.average_trade, 2.5);
  EXPECT_EQ(s.profit_factor, 2.0);
  EXPECT_EQ(s.percent_winners, 0.5);
  EXPECT_EQ(s.breakeven_profit_factor, 1.0);
  EXPECT_EQ(s.weighted_average_trade, 5.0);
  EXPECT_EQ(s.theoretical_consecutive_losers, SystemEvaluator::kLn0027 / std::log(0.5));
  // NaN and 0 count as neither: the statistics stand.
  const auto same = e.next(kNaN);
  EXPECT_EQ(same.average_trade, 2.5);
  EXPECT_EQ(e.next(0.0).percent_winners, 0.5);

  SystemEvaluator zeros;
  for (int i = 0; i < 3; ++i) {
    const auto z = zeros.next(0.0);
    for (double v : {z.average_win_loss_ratio, z.average_trade, z.profit_factor, z.percent_winners,
                     z.breakeven_profit_factor, z.weighted_average_trade, z.theoretical_consecutive_losers})
      EXPECT_TRUE(tessaline::test::identical_bits(v, 0.0));
  }
  // Only losses: the streak length is unbounded, never negative.
  SystemEvaluator losses;
  losses.next(-1.0);
  const auto l = losses.next(-3.0);
  EXPECT_EQ(l.theoretical_consecutive_losers, kInf);
  EXPECT_EQ(l.breakeven_profit_factor, 100.0);
  EXPECT_EQ(l.profit_factor, 0.0);
  // Only wins: no losing streak, a breakeven factor of 0.
  SystemEvaluator wins;
  const auto w = wins.next(4.0);
  EXPECT_EQ(w.theoretical_consecutive_losers, 0.0);
  EXPECT_EQ(w.breakeven_profit_factor, 0.0);
  EXPECT_EQ(w.profit_factor, 100.0);
}

TEST(RobustnessEvaluator, Scores) {
  struct Case {
    std::vector<double> results;
    double score;
  };
  const std::vector<Case> cases = {
      {{}, 0.0},
      {{5, 10, 8}, 0.8},
      {{10, 8, 5, 2}, 0.5},
      {{-1, -4, -2}, 0.0},
      {{0, 0}, 0.0},
      // NaN sorts after every number: 10, 8, 5, NaN, NaN -> 5 / 10.
      {{kNaN, 10, kNaN, 5, 8}, 0.5},
  };
  for (const Case& c : cases) {
    ind::robustness::RobustnessEvaluator e;
    for (double r : c.results) e.add_test_result(r);
    EXPECT_EQ(e.calculate_score(), c.score);
    EXPECT_EQ(e.calculate_score(), c.score);  // scoring changes nothing
  }
  // Only NaN: no number to score against.
  ind::robustness::RobustnessEvaluator nan;
  nan.add_test_result(kNaN);
  EXPECT_TRUE(std::isnan(nan.calculate_score()));
  // Beyond 20 results (the merge sort's range), against a plain sort.
  std::mt19937_64 rng(8);
  ind::robustness::RobustnessEvaluator many;
  std::vector<double> v;
  for (int i = 0; i < 101; ++i) v.push_back(static_cast<double>(rng() % 1000) - 100.0), many.add_test_result(v.back());
  std::sort(v.begin(), v.end(), std::greater<>());
  EXPECT_EQ(many.calculate_score(), v[50] / v[0]);
}

}  // namespace
