// The auto-tuning band-pass filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "indicators/blocks/two_pole.hpp"
#include "indicators/filters/autotune.hpp"
#include "support.hpp"
#include "traits.hpp"
#include "utils/error.hpp"

TESSALINE_TEST_COUNT_ALLOCATIONS();

namespace {

using tessaline::indicators::autotune::AutoTuneFilter;
using namespace tessaline::test;
using Series = std::vector<double>;

static_assert(tessaline::Next<AutoTuneFilter, double>);

struct Reference {
  Series out;
  Series cycle;  // the estimate after each bar
  std::size_t flat_windows = 0;  // bars whose newest window has no variance
};

// The filter as written, over plain vectors: every lag's five sums from
// scratch, the whole high-passed history kept.
Reference reference(const Series& x, std::uint64_t window, double bandwidth) {
  using namespace tessaline;
  indicators::two_pole::HighPass hp(indicators::two_pole::TwoPoleCoefficients::of(window));
  const std::size_t w = window;
  const double n = static_cast<double>(window);
  Series h;  // oldest first
  double d = n, x1 = 0, x2 = 0, bp1 = 0, bp2 = 0;
  Reference r;
  for (double v : x) {
    h.push_back(hp.next(v));
    if (h.size() < 2 * w) {
      x2 = x1, x1 = v;
      r.out.push_back(0.0);
      r.cycle.push_back(d);
      continue;
    }
    auto back = [&](std::size_t j) { return h[h.size() - 1 - j]; };
    double best = 1.0, candidate = d;
    bool flat = true;
    for (std::size_t j = 1; j < w; ++j) flat = flat && back(j) == back(0);
    r.flat_windows += flat ? 1 : 0;
    for (std::size_t lag = 1; lag <= w; ++lag) {
      double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
      for (std::size_t j = 0; j < w; ++j) {
        const double a = back(j), b = back(j + lag);
        sx = sx + a, sy = sy + b, sxx = sxx + a * a, syy = syy + b * b, sxy = sxy + a * b;
      }
      const double vx = n * sxx - sx * sx, vy = n * syy - sy * sy;
      if (vx > 0 && vy > 0) {
        const double c = (n * sxy - sx * sy) / std::sqrt(vy * vx);
        if (c < best) best = c, candidate = 2.0 * static_cast<double>(lag);
      }
    }
    const double p = std::max(2.0, std::max(d - 2.0, std::min(d + 2.0, candidate)));
    d = p;
    const double beta = std::cos(6.283185307179586 / p), gamma = std::cos(6.283185307179586 * bandwidth / p);
    const double sigma =
        std::fabs(gamma) > 1e-10 ? 1.0 / gamma - std::sqrt(std::max(1.0 / (gamma * gamma) - 1.0, 0.0)) : 1.0;
    const double bp = (v - x2) * ((1.0 - sigma) * 0.5) + (beta * (1.0 + sigma)) * bp1 - sigma * bp2;
    bp2 = bp1, bp1 = bp, x2 = x1, x1 = v;
    r.out.push_back(bp);
    r.cycle.push_back(d);
  }
  return r;
}

// A noisy sine whose period drifts from 12 to 40 bars, on a trend.
Series drifting_sine(std::size_t n, std::uint64_t seed) {
  const Series noise = normal_walk(n, seed, 0.0);
  Series x;
  double phase = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double period = 12.0 + 28.0 * static_cast<double>(i) / static_cast<double>(n);
    phase += 6.283185307179586 / period;
    x.push_back(100.0 + 0.01 * static_cast<double>(i) + 5.0 * std::sin(phase) + 0.3 * (noise[i] - (i ? noise[i - 1] : 0)));
  }
  return x;
}

// Every target's cross products against the definition: windows on both sides of
// the kernel's blocks of lags, and a series that starts flat, so that the first
// full histories have no variance (no lag qualifies) and the early lags constant
// windows (skipped), before the cycle moves.
TEST(AutoTuneFilter, MatchesTheWrittenDefinition) {
  const Series x = drifting_sine(1500, 7);
  Series flat_start(400, 100.0);
  for (double v : drifting_sine(900, 8)) flat_start.push_back(v);
  struct Case {
    const Series* x;
    std::uint64_t window;
    double bandwidth;
  };
  std::vector<Case> cases;
  for (std::uint64_t window : {0u, 1u, 2u, 3u, 10u, 20u, 33u})
    for (double bandwidth : {0.1, 0.3, 1.0}) cases.push_back({&x, window, bandwidth});
  for (std::uint64_t window : {64u, 71u, 130u}) cases.push_back({&x, window, 0.3});
  for (std::uint64_t window : {5u, 40u, 150u}) cases.push_back({&flat_start, window, 0.3});
  std::vector<Reference> refs;
  for (const Case& c : cases) {
    refs.push_back(reference(*c.x, c.window, c.bandwidth));
    const Reference& r = refs.back();
    for (std::size_t i = 1; i < r.cycle.size(); ++i) {
      ASSERT_LE(std::fabs(r.cycle[i] - r.cycle[i - 1]), 2.0) << c.window << " bar " << i;
      if (i >= 2 * c.window) {
        ASSERT_GE(r.cycle[i], 2.0) << c.window << " bar " << i;
      }
    }
  }
  for_each_target([&](const std::string& target) {
    for (std::size_t k = 0; k < cases.size(); ++k) {
      const Case& c = cases[k];
      const std::string what = target + " window " + std::to_string(c.window) + " bandwidth " +
                               std::to_string(c.bandwidth) + (c.x == &x ? "" : " flat start");
      expect_same_bits(run(AutoTuneFilter(c.window, c.bandwidth), *c.x), refs[k].out, what.c_str());
    }
  });
  // The estimate does move: on this series it leaves the starting window.
  const Reference r = reference(x, 20, 0.3);
  EXPECT_GT(std::count_if(r.cycle.begin(), r.cycle.end(), [](double c) { return c != 20.0; }), 1000);
  const Reference f = reference(flat_start, 40, 0.3);
  EXPECT_GT(f.flat_windows, 100u);
  EXPECT_GT(std::count_if(f.cycle.begin(), f.cycle.end(), [](double c) { return c != 40.0; }), 500);
}

TEST(AutoTuneFilter, WarmUp) {
  const Series x = drifting_sine(40, 3);
  struct Case {
    std::uint64_t window;
    std::size_t zeros;  // bars of 0.0 before the first band-pass value
  };
  for (const Case c : {Case{10, 19}, Case{3, 5}, Case{1, 1}, Case{0, 0}}) {
    const Series out = run(AutoTuneFilter(c.window, 0.3), x);
    for (std::size_t i = 0; i < c.zeros; ++i) EXPECT_EQ(out[i], 0.0) << c.window << " bar " << i + 1;
    EXPECT_NE(out[c.zeros], 0.0) << c.window;
    EXPECT_TRUE(std::isfinite(out[c.zeros])) << c.window;
  }
}

TEST(AutoTuneFilter, ConstantPriceGivesExactlyZero) {
  for (std::uint64_t window : {2u, 5u, 10u}) {
    for (double level : {0.0, 100.0, -3.5}) {
      for (double v : run(AutoTuneFilter(window, 0.3), Series(300, level))) ASSERT_EQ(v, 0.0) << window << " " << level;
    }
  }
}

// An infinite price is reported on its bar and leaves the filter as it was:
// every other bar is what the series without it gives.
TEST(AutoTuneFilter, NonFinitePriceLeavesTheFilter) {
  const Series x = drifting_sine(300, 9);
  for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    for (std::size_t at : {5u, 150u}) {
      Series with = x;
      with.insert(with.begin() + static_cast<std::ptrdiff_t>(at), bad);
      const Series got = run(AutoTuneFilter(10, 0.3), with);
      Series others = got;
      others.erase(others.begin() + static_cast<std::ptrdiff_t>(at));
      expect_same_bits(others, run(AutoTuneFilter(10, 0.3), x), "other bars");
      if (at < 19) {
        EXPECT_EQ(got[at], 0.0);
      } else {
        EXPECT_FALSE(std::isfinite(got[at]));
      }
    }
  }
}

TEST(AutoTuneFilter, HistoryFollowsTheData) {
  EXPECT_THROW(AutoTuneFilter(std::uint64_t{1} << 62, 0.3), tessaline::CoreError);
  EXPECT_THROW(AutoTuneFilter(std::numeric_limits<std::uint64_t>::max(), 0.3), tessaline::CoreError);
  const std::size_t before = g_bytes.load();
  AutoTuneFilter f(std::uint64_t{1} << 40, 0.3);
  for (double v : drifting_sine(50, 1)) ASSERT_EQ(f.next(v), 0.0);
  EXPECT_LT(g_bytes.load() - before, 4096u);
}

}  // namespace
