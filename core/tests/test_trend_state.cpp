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
#include <random>
#include <string>
#include <vector>

#include "indicators/averages/smoothing.hpp"
#include "indicators/cycles/griffiths.hpp"
#include "indicators/patterns/trend_state.hpp"
#include "support.hpp"
#include "utils/error.hpp"

TESSALINE_TEST_COUNT_ALLOCATIONS();

namespace {

namespace ind = tessaline::indicators;
using tessaline::test::g_bytes;
using tessaline::test::identical_bits;
using tessaline::test::overflows;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Over a walk, and over one with spikes that the sums add up again after.
TEST(CycleTrendAnalytics, EachLengthIsTheSimpleAverageBitForBit) {
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges = {{0, 3}, {1, 40}, {10, 12}, {100, 130}};
  for (const auto& x : {tessaline::test::normal_walk(120, 6), tessaline::test::spiked_walk(100.0, 1e20)}) {
    for (auto [lo, hi] : ranges) {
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
  }
  ind::cycle_trend_analytics::CycleTrendAnalytics none(12, 10);
  EXPECT_TRUE(none.next(1.0).empty());
}

// Lengths 1 to 10,000 hold one window and one running sum and one result per
// length (some 64 bytes a length).
TEST(CycleTrendAnalytics, MemoryFollowsTheLongestLength) {
  const std::size_t before = g_bytes.load();
  ind::cycle_trend_analytics::CycleTrendAnalytics cta(1, 10000);
  for (const double v : tessaline::test::normal_walk(20000, 7)) cta.next(v);
  EXPECT_LT(g_bytes.load() - before, std::size_t{2} << 20);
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

// The correlation trend and the two correlations of the correlation cycle of
// the window ending at each bar (newest last in `x`), and the market state.
struct Correlations {
  std::vector<double> trend, real, imaginary, state;
};
Correlations correlations(const std::vector<double>& x, std::uint64_t n) {
  ind::correlation_trend::CorrelationTrend trend(n);
  ind::correlation_cycle::CorrelationCycle cycle(n);
  ind::market_state::MarketState state(n, 9.0);
  Correlations out;
  for (const double v : x) {
    const auto c = cycle.next(v);
    out.trend.push_back(trend.next(v));
    out.real.push_back(c.real);
    out.imaginary.push_back(c.imaginary);
    out.state.push_back(state.next(v));
  }
  return out;
}

// Multiples of 2^-24 below 1/2 in size: every sum of them and of their squares
// over a window of 20 is exact, and so is every level + value below. Equal
// values (which can put a correlation at exactly 0, where the market state's
// angle turns on the sign of a rounding) are improbable.
std::vector<double> dyadic_noise(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<double> x(n);
  for (double& v : x) v = static_cast<double>(static_cast<std::int64_t>(rng() % (1u << 24)) - (1 << 23)) * 0x1p-24;
  return x;
}

// Price levels far above the window's spread, where n Sxx - Sx^2 cancels and the
// one-pass sums gave correlations of -1.0011 (two bars), 1.08 (near 1e4), 1.57
// (near 1e6) and 2.2 (near 1e8). Each case names what every full window gives:
// exact ends (a line, two bars, a flat window, one cosine period), or what the
// same windows give moved to price 0 (a correlation does not change when every
// value moves by one amount), where the one-pass sums are exact.
TEST(WindowCorrelations, StayPossibleAtEveryPriceLevel) {
  struct Case {
    std::string what;
    std::vector<double> x;
    std::uint64_t n;
    std::vector<double> level0;  // x moved to price 0 (empty: use `want`)
    double trend, real, imaginary, tolerance;
  };
  const double kAny = std::numeric_limits<double>::quiet_NaN();  // not checked
  std::vector<Case> cases = {
      {"two bars", {9998.926, 9998.920}, 2, {}, -1.0, -1.0, -1.0, 1e-15},
      {"flat", std::vector<double>(6, 9998.926), 3, {}, 0.0, 0.0, 0.0, 0.0},
  };
  for (const double level : {1e4, 1e6, 1e8}) {
    const std::string at = " at " + std::to_string(level);
    for (const std::uint64_t n : {5u, 20u}) {
      std::vector<double> up, down, wave;
      for (std::uint64_t i = 0; i < 2 * n; ++i) {
        up.push_back(level + static_cast<double>(i) / 64.0);
        down.push_back(level - static_cast<double>(i) / 64.0);
      }
      // One period of a cosine, newest last: x at age i is level + A cos(2 pi i / n).
      const double amplitude = level * 0x1p-20;
      for (std::uint64_t age = n; age-- > 0;)
        wave.push_back(level + amplitude * std::cos(static_cast<double>(age) * 6.283185307179586 / static_cast<double>(n)));
      cases.push_back({"rising line" + at, up, n, {}, 1.0, kAny, kAny, 1e-14});
      cases.push_back({"falling line" + at, down, n, {}, -1.0, kAny, kAny, 1e-14});
      // The input's rounding (2^-53 of the level, 2^-33 of the amplitude) is
      // what moves the correlations from 1 and 0.
      cases.push_back({"cosine" + at, wave, n, {}, kAny, 1.0, 0.0, 1e-9});
      const auto d = dyadic_noise(300, n);
      std::vector<double> moved;
      for (const double v : d) moved.push_back(level + v);
      cases.push_back({"noise" + at, moved, n, d, 0.0, 0.0, 0.0, 1e-13});
    }
  }
  for (const auto& c : cases) {
    const auto got = correlations(c.x, c.n);
    const auto ref = c.level0.empty() ? Correlations{} : correlations(c.level0, c.n);
    for (std::size_t i = c.n - 1; i < c.x.size(); ++i) {
      const std::string where = c.what + " n " + std::to_string(c.n) + " bar " + std::to_string(i);
      const double got3[] = {got.trend[i], got.real[i], got.imaginary[i]};
      const double want3[] = {c.trend, c.real, c.imaginary};
      for (int k = 0; k < 3; ++k) {
        ASSERT_LE(std::fabs(got3[k]), 1.0) << where << " output " << k;
        const double want = c.level0.empty() ? want3[k] : (k == 0 ? ref.trend : k == 1 ? ref.real : ref.imaginary)[i];
        if (std::isnan(want)) continue;
        EXPECT_LE(std::fabs(got3[k] - want), c.tolerance) << where << " output " << k << ": " << got3[k];
      }
      if (!c.level0.empty()) {
        EXPECT_EQ(got.state[i], ref.state[i]) << where << " market state";
      }
    }
  }
}

// The one-pass formula, in its order, where its sums are well conditioned.
double one_pass_trend(const std::vector<double>& w) {  // newest first
  const double n = static_cast<double>(w.size());
  double sx = 0.0, sxx = 0.0, sxy = 0.0, sy = 0.0, syy = 0.0;
  for (std::size_t i = 0; i < w.size(); ++i) {
    sx = sx + w[i];
    sxx = sxx + w[i] * w[i];
    sxy = sxy - static_cast<double>(i) * w[i];
    sy = sy + static_cast<double>(i);
    syy = syy + static_cast<double>(i) * static_cast<double>(i);
  }
  sy = -sy;
  return (n * sxy - sx * sy) / std::sqrt((n * sxx - sx * sx) * (n * syy - sy * sy));
}
double one_pass_cycle(const std::vector<double>& w, bool sine) {  // newest first
  const double n = static_cast<double>(w.size());
  double sx = -0.0, sy = -0.0, sxx = -0.0, syy = -0.0, sxy = -0.0;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const double a = static_cast<double>(i) * 6.283185307179586 / n;
    const double y = sine ? -std::sin(a) : std::cos(a);
    sx = sx + w[i];
    sy = sy + y;
    sxx = sxx + w[i] * w[i];
    syy = syy + y * y;
    sxy = sxy + w[i] * y;
  }
  return (sxy * n - sx * sy) / std::sqrt((n * sxx - sx * sx) * (n * syy - sy * sy));
}

// Where the sums do not cancel (noise around 0, and a walk near 100 over 20
// bars), every bar keeps the one-pass formula's bits.
TEST(WindowCorrelations, WellConditionedWindowsKeepTheOnePassBits) {
  std::vector<double> noise(400);
  std::mt19937_64 rng(8);
  std::normal_distribution<double> z(0.0, 1.0);
  for (double& v : noise) v = z(rng);
  const std::pair<std::vector<double>, std::vector<std::uint64_t>> fixtures[] = {
      {noise, {3, 5, 20}}, {tessaline::test::normal_walk(400, 3), {20}}};
  for (const auto& [x, lengths] : fixtures) {
    for (const std::uint64_t n : lengths) {
      const auto got = correlations(x, n);
      for (std::size_t i = n - 1; i < x.size(); ++i) {
        std::vector<double> w;  // newest first
        for (std::size_t k = 0; k < n; ++k) w.push_back(x[i - k]);
        EXPECT_TRUE(identical_bits(got.trend[i], one_pass_trend(w))) << n << " bar " << i;
        EXPECT_TRUE(identical_bits(got.real[i], one_pass_cycle(w, false))) << n << " bar " << i;
        EXPECT_TRUE(identical_bits(got.imaginary[i], one_pass_cycle(w, true))) << n << " bar " << i;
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
