// The Griffiths tools and the trend and state estimators: what the binding
// tests (python/tests/test_trend_functions.py, against numpy, scipy, pandas and
// a transcription of the Griffiths front end) cannot see: the cycle/trend sums
// pinned bit for bit to the simple average, the predictor's early stop pinned
// to the plain repeats, memory that follows the bars seen, and sizes that do
// not fit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "indicators/griffiths.hpp"
#include "indicators/smoothing.hpp"
#include "indicators/trend_state.hpp"
#include "support.hpp"
#include "utils/error.hpp"

TESSALINE_TEST_COUNT_ALLOCATIONS();

namespace {

namespace ind = tessaline::indicators;
using tessaline::test::g_bytes;
using tessaline::test::identical_bits;
using tessaline::test::overflows;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(CycleTrendAnalytics, EachLengthIsTheSimpleAverageBitForBit) {
  const auto x = tessaline::test::normal_walk(120, 6);
  for (auto [lo, hi] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 3}, {1, 40}, {10, 12}, {100, 130}}) {
    ind::cycle_trend_analytics::CycleTrendAnalytics cta(lo, hi);
    std::vector<ind::smoothing::SMA> smas;
    for (std::uint64_t n = lo; n <= hi; ++n) smas.emplace_back(n);
    const double* buffer = nullptr;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const auto& got = cta.next(x[i]);
      ASSERT_EQ(got.size(), hi - lo + 1);
      if (i == 0) buffer = got.data();
      ASSERT_EQ(got.data(), buffer) << "the result buffer is reused";
      for (std::size_t s = 0; s < got.size(); ++s)
        ASSERT_TRUE(identical_bits(got[s], x[i] - smas[s].next(x[i]))) << lo + s << " bar " << i;
    }
  }
  ind::cycle_trend_analytics::CycleTrendAnalytics none(12, 10);
  EXPECT_TRUE(none.next(1.0).empty());
}

// Lengths 1 to 10,000 hold one window and one sum and one result per length.
TEST(CycleTrendAnalytics, MemoryFollowsTheLongestLength) {
  const std::size_t before = g_bytes.load();
  ind::cycle_trend_analytics::CycleTrendAnalytics cta(1, 10000);
  for (const double v : tessaline::test::normal_walk(20000, 7)) cta.next(v);
  EXPECT_LT(g_bytes.load() - before, std::size_t{1} << 20);
}

// The repeats a plain loop makes, without the early stop.
double plain_prediction(const std::vector<double>& coef, std::vector<double> s, std::uint64_t bars_fwd) {
  const std::uint64_t n = s.size() - 1;
  double pred = 0.0;
  for (std::uint64_t step = 0; step < bars_fwd; ++step) {
    pred = -0.0;
    for (std::uint64_t k = 1; k <= n; ++k) pred = pred + s[n + 1 - k] * coef[k];
    for (std::uint64_t i = 2; i <= n; ++i) s[i - 1] = s[i];
    s[n] = pred;
  }
  return pred;
}

// The predictor's coefficients and training vector after each bar, read from a
// spectrum-free front end stepped alongside.
TEST(GriffithsPredictor, EarlyStopMatchesThePlainRepeats) {
  struct Case {
    std::vector<double> x;
    std::uint64_t length;
  };
  const auto walk = tessaline::test::normal_walk(150, 8);
  std::vector<double> constant(40, 100.0);
  std::vector<double> sine;
  for (int i = 0; i < 150; ++i) sine.push_back(100.0 + std::sin(i * 6.283185307179586 / 20.0));
  for (const Case& c : std::vector<Case>{{walk, 10}, {walk, 1}, {walk, 0}, {constant, 8}, {sine, 12}}) {
    for (std::uint64_t bars_fwd : {1u, 2u, 7u, 300u, 5000u}) {
      ind::griffiths_predictor::GriffithsPredictor p(10, 48, c.length, bars_fwd);
      ind::griffiths_detail::FrontEnd front(10, 48, c.length);
      for (std::size_t i = 0; i < c.x.size(); ++i) {
        const double got = p.next(c.x[i]);
        const double want = front.next(c.x[i]) ? plain_prediction(front.coefficients(), front.training(), bars_fwd) : 0.0;
        ASSERT_TRUE(identical_bits(got, want)) << c.length << " " << bars_fwd << " bar " << i;
      }
    }
  }
}

// Windows far longer than the data allocate for the data only, and finish.
TEST(TrendState, HugeLengthsFollowTheData) {
  const auto x = tessaline::test::normal_walk(200, 9);
  const std::uint64_t big = std::uint64_t{1} << 40;
  const std::size_t before = g_bytes.load();
  ind::hurst::HurstExponent h(big);
  ind::correlation_trend::CorrelationTrend ct(big);
  ind::market_state::MarketState ms(big, 9.0);
  ind::griffiths_predictor::GriffithsPredictor gp(10, 48, big, 5);
  ind::griffiths_spectrum::GriffithsSpectrum gs(10, 48, big);
  ind::griffiths_dominant_cycle::GriffithsDominantCycle gd(10, 48, big);
  ind::cycle_trend_analytics::CycleTrendAnalytics cta(big, big + 1);
  for (const double v : x) {
    EXPECT_TRUE(std::isnan(h.next(v)));
    EXPECT_EQ(ct.next(v), 0.0);
    EXPECT_EQ(ms.next(v), 1.0);
    EXPECT_EQ(gp.next(v), 0.0);
    EXPECT_EQ(gs.next(v), std::vector<double>(39, 0.0));
    EXPECT_EQ(gd.next(v), 29.0);
    cta.next(v);
  }
  EXPECT_LT(g_bytes.load() - before, std::size_t{1} << 20);
}

TEST(Griffiths, SizesThatDoNotFitFail) {
  const std::uint64_t many = std::uint64_t{1} << 28;
  EXPECT_TRUE(overflows([&] { ind::griffiths_dominant_cycle::GriffithsDominantCycle(1, many + 1, 5); }));
  EXPECT_FALSE(overflows([&] { ind::griffiths_dominant_cycle::GriffithsDominantCycle(1, many, 5); }));
  EXPECT_TRUE(overflows([&] { ind::griffiths_spectrum::GriffithsSpectrum(0, kMax, 5); }));
  EXPECT_TRUE(overflows([&] { ind::griffiths_dominant_cycle::GriffithsDominantCycle(kMax, 1, 5); }));  // lower + upper
  EXPECT_TRUE(overflows([&] { ind::griffiths_predictor::GriffithsPredictor(10, 48, 5, many + 1); }));
  EXPECT_TRUE(overflows([&] { ind::hurst::HurstExponent h(kMax); }));
  // A spectrum whose size would be negative fails at its steps, not when built.
  ind::griffiths_spectrum::GriffithsSpectrum negative(50, 10, 5);
  EXPECT_TRUE(overflows([&] { negative.next(1.0); }));
  // A table of length x periods cosines and sines above 2^28 fails when the window fills.
  ind::griffiths_dominant_cycle::GriffithsDominantCycle wide(1, many / 4, 3);
  wide.next(1.0);
  wide.next(2.0);
  EXPECT_TRUE(overflows([&] { wide.next(3.0); }));
}

TEST(Griffiths, NanStaysAndShowsAsNan) {
  ind::griffiths_spectrum::GriffithsSpectrum gs(10, 20, 5);
  ind::griffiths_dominant_cycle::GriffithsDominantCycle gd(10, 20, 5);
  const auto x = tessaline::test::normal_walk(60, 10);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double v = i == 30 ? tessaline::kNaN : x[i];
    const auto s = gs.next(v);
    const double d = gd.next(v);
    if (i > 40) {
      EXPECT_TRUE(std::isnan(s[0]) && std::isnan(d)) << i;
    }
  }
}

}  // namespace
