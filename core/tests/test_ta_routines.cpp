// The TA-Lib-compatible moving-average kinds and Bollinger routine (batch form).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "indicators/talib/routines/bbands.hpp"
#include "indicators/talib/routines/moving_average.hpp"
#include "support.hpp"

namespace {

namespace ta = tessaline::indicators::ta_routines;
using Series = std::vector<double>;
using namespace tessaline::test;

// ---- references written directly from the definitions ----------------------

// Weighted mean of x[i - w.size() + 1 .. i] with weights w (oldest first).
double weighted(const Series& x, std::size_t i, const Series& w) {
  long double num = 0, den = 0;
  for (std::size_t j = 0; j < w.size(); ++j) {
    num += w[j] * (long double)x[i + 1 - w.size() + j];
    den += w[j];
  }
  return double(num / den);
}

Series by_weights(const Series& x, const Series& w) {
  Series out(x.size(), NAN);
  for (std::size_t i = w.size() - 1; i < x.size(); ++i) out[i] = weighted(x, i, w);
  return out;
}

// EMA of x from its first non-NaN element, seeded by the mean of n values.
Series ref_ema(const Series& x, std::size_t n) {
  Series out(x.size(), NAN);
  const std::size_t b = first_value(x);
  if (b + n > x.size()) return out;
  long double s = 0;
  for (std::size_t i = b; i < b + n; ++i) s += x[i];
  double v = double(s / n);
  out[b + n - 1] = v;
  const double k = 2.0 / (n + 1.0);
  for (std::size_t i = b + n; i < x.size(); ++i) out[i] = v = v + k * (x[i] - v);
  return out;
}

Series ref_kama(const Series& x, std::size_t n) {
  Series out(x.size(), NAN);
  double prev = x[n - 1];
  for (std::size_t t = n; t < x.size(); ++t) {
    double vol = 0;
    for (std::size_t j = t - n + 1; j <= t; ++j) vol += std::fabs(x[j] - x[j - 1]);
    const double net = std::fabs(x[t] - x[t - n]);
    const double er = vol <= net ? 1.0 : net / vol;
    const double sc = std::pow(er * (2.0 / 3 - 2.0 / 31) + 2.0 / 31, 2);
    out[t] = prev = prev + sc * (x[t] - prev);
  }
  return out;
}

Series reference(const Series& x, std::size_t n, int kind) {
  Series flat(n, 1.0), rising;
  for (std::size_t j = 1; j <= n; ++j) rising.push_back(double(j));
  switch (kind) {
    case ta::kSma: return by_weights(x, flat);
    case ta::kEma: return ref_ema(x, n);
    case ta::kWma: return by_weights(x, rising);
    case ta::kTrima: {  // triangular weights 1, 2, .., peak, .., 2, 1
      Series w;
      const std::size_t half = (n + 1) / 2;
      for (std::size_t j = 1; j <= half; ++j) w.push_back(double(j));
      for (std::size_t j = n / 2; j >= 1; --j) w.push_back(double(j));
      return by_weights(x, w);
    }
    case ta::kKama: return ref_kama(x, n);
    default: {  // DEMA, TEMA, T3 from an EMA chain
      std::vector<Series> e{ref_ema(x, n)};
      for (int d = 1; d < 6; ++d) e.push_back(ref_ema(e.back(), n));
      Series out(x.size(), NAN);
      const double v = 0.7;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (kind == ta::kDema) out[i] = 2 * e[0][i] - e[1][i];
        if (kind == ta::kTema) out[i] = 3 * e[0][i] - 3 * e[1][i] + e[2][i];
        if (kind == ta::kT3)
          out[i] = -v * v * v * e[5][i] + (3 * v * v + 3 * v * v * v) * e[4][i] +
                   (-6 * v * v - 3 * v - 3 * v * v * v) * e[3][i] + (1 + 3 * v + v * v * v + 3 * v * v) * e[2][i];
      }
      return out;
    }
  }
}

const char* kind_name(int k) {
  static const char* names[] = {"SMA", "EMA", "WMA", "DEMA", "TEMA", "TRIMA", "KAMA", "MAMA", "T3"};
  return names[k];
}

// ---- tests -------------------------------------------------------------------

// First value at the kind's lookback; the bands need a full deviation window too.
TEST(TaRoutines, Lookbacks) {
  const Series xs = log_walk(400, 1);
  for (int kind = 0; kind <= 8; ++kind) {
    for (std::uint64_t n : {2u, 3u, 4u, 5u, 10u, 33u, 40u}) {
      const std::uint64_t want = kind == ta::kDema   ? 2 * (n - 1)
                                 : kind == ta::kTema ? 3 * (n - 1)
                                 : kind == ta::kT3   ? 6 * (n - 1)
                                 : kind == ta::kKama ? n
                                 : kind == ta::kMama ? 32
                                                     : n - 1;
      EXPECT_EQ(ta::ma_lookback(n, kind), want) << kind_name(kind) << " " << n;
      const Series ma = *ta::moving_average(xs, n, kind);
      EXPECT_EQ(first_value(ma), want) << kind_name(kind) << " " << n;
      const auto bands = *ta::bbands(xs, n, kind, 2.0, 2.0);
      for (const Series* s : {&bands.upper, &bands.middle, &bands.lower})
        EXPECT_EQ(first_value(*s), std::max(want, n - 1)) << kind_name(kind) << " " << n;
    }
  }
}

// Every kind but MAMA against its definition written out directly.
TEST(TaRoutines, KindsMatchTheirDefinitions) {
  for (unsigned seed = 0; seed < 3; ++seed) {
    const Series xs = log_walk(300, seed + 2, 20.0 + 40 * seed);
    for (int kind : {0, 1, 2, 3, 4, 5, 6, 8}) {
      for (std::size_t n : {2u, 3u, 4u, 5u, 8u, 13u, 30u}) {
        const Series got = *ta::moving_average(xs, n, kind);
        const Series want = reference(xs, n, kind);
        for (std::size_t i = 0; i < xs.size(); ++i) {
          ASSERT_EQ(std::isnan(got[i]), std::isnan(want[i])) << kind_name(kind) << " n " << n << " i " << i;
          if (!std::isnan(want[i])) {
            ASSERT_NEAR(got[i], want[i], 1e-10 * std::fabs(want[i])) << kind_name(kind) << " n " << n << " i " << i;
          }
        }
      }
    }
  }
}

// Over a long series the averages stay as accurate as on a short one: the
// running sums must not drift (a running weighted sum would, by absorbing the
// plain sum's rounding on every bar).
TEST(TaRoutines, NoDriftOverLongSeries) {
  const Series xs = log_walk(200000, 11);
  for (int kind : {0, 2, 5, 6}) {
    const std::size_t n = 7;
    const Series got = *ta::moving_average(xs, n, kind);
    const Series want = reference(xs, n, kind);
    for (std::size_t i = xs.size() - 300; i < xs.size(); ++i)
      ASSERT_NEAR(got[i], want[i], 1e-13 * std::fabs(want[i])) << kind_name(kind) << " row " << i;
  }
}

// KAMA takes an efficiency ratio of 1 when the window's changes do not exceed
// its net change, a flat window included. n = 2 on 1, 2, 3, 3, 3.
TEST(TaRoutines, KamaFlatWindowMovesFast) {
  const double sc = (2.0 / 3) * (2.0 / 3);
  const Series got = *ta::moving_average(Series{1, 2, 3, 3, 3}, 2, ta::kKama);
  double k = 2 + (3 - 2) * sc;  // er = |3 - 1| / 2 = 1
  EXPECT_NEAR(got[2], k, 1e-15);
  k = k + (3 - k) * sc;  // changes 1, net 1
  EXPECT_NEAR(got[3], k, 1e-15);
  k = k + (3 - k) * sc;  // flat window: changes 0, net 0
  EXPECT_NEAR(got[4], k, 1e-15);
}

TEST(TaRoutines, BandsByHand) {
  // Kind 0, n = 3 on 1, 2, 3: mean 2, population variance 2/3.
  auto b = *ta::bbands(Series{1, 2, 3}, 3, ta::kSma, 2.0, 1.0);
  EXPECT_TRUE(std::isnan(b.middle[1]));
  EXPECT_NEAR(b.middle[2], 2.0, 1e-15);
  EXPECT_NEAR(b.upper[2], 2.0 + 2 * std::sqrt(2.0 / 3), 1e-12);
  EXPECT_NEAR(b.lower[2], 2.0 - std::sqrt(2.0 / 3), 1e-12);
  // Kind 1, n = 2 on 1, 3, 6: EMA seed (1 + 3) / 2 = 2, then 2 + (6 - 2) * 2/3;
  // deviations 1 and 1.5 around the window's own mean.
  b = *ta::bbands(Series{1, 3, 6}, 2, ta::kEma, 2.0, 3.0);
  EXPECT_EQ(b.middle[1], 2.0);
  EXPECT_EQ(b.upper[1], 4.0);
  EXPECT_EQ(b.lower[1], -1.0);
  EXPECT_NEAR(b.middle[2], 2 + 4 * 2.0 / 3, 1e-14);
  EXPECT_NEAR(b.upper[2], b.middle[2] + 3.0, 1e-14);
  EXPECT_NEAR(b.lower[2], b.middle[2] - 4.5, 1e-14);
}

// Periods below 2 and kinds outside 0..8 are errors; an empty series is not.
TEST(TaRoutines, ParameterErrors) {
  const Series xs = log_walk(50, 3);
  for (int kind = 0; kind <= 8; ++kind) {
    for (std::uint64_t n : {0u, 1u}) {
      EXPECT_FALSE(ta::moving_average(xs, n, kind).has_value()) << kind;
      EXPECT_FALSE(ta::bbands(xs, n, kind, 2.0, 2.0).has_value()) << kind;
    }
    EXPECT_TRUE(ta::bbands(Series{}, 2, kind, 2.0, 2.0).has_value());
  }
  for (int kind : {-1, 9, 200}) EXPECT_FALSE(ta::bbands(xs, 5, kind, 2.0, 2.0).has_value()) << kind;
}

// The stage of a kind stepped over x, NaN where it has no value yet.
Series by_stage(const Series& x, std::size_t n, int kind) {
  ta::MovingAverageStage stage(n, kind);
  Series out;
  for (double v : x) {
    double o = NAN;
    out.push_back(stage.next(v, o) ? o : NAN);
  }
  return out;
}

// The same by the stage's block form, in blocks of 1 to 3000 values.
Series by_stage_blocks(const Series& x, std::size_t n, int kind) {
  ta::MovingAverageStage stage(n, kind);
  Series out(x.size(), NAN);
  std::mt19937_64 rng(n);
  for (std::size_t i = 0; i < x.size();) {
    const std::size_t len = std::min<std::size_t>(1 + rng() % 3000, x.size() - i);
    const std::size_t first = stage.next_block(x.data() + i, out.data() + i, len);
    std::fill(out.begin() + i, out.begin() + i + first, NAN);
    i += len;
  }
  return out;
}

// A price that dwarfs the others (a spike of either sign, or past 2^1000) or an
// infinity leaves nothing in the running sums of the simple and triangular
// averages or in KAMA's sum of changes: once it has left every window, each
// value is, within 1e-9 of its magnitude, what the series without that price
// gives, in the batch routine, the stage and its block form alike (which agree
// to the bit).
// KAMA's average itself is recursive: a spike fades from it by the smoothing
// constant each bar, as from an exponential average, so it is compared once
// that has taken it below the tolerance (on a trending walk, whose smoothing
// constants are not the slowest), and an infinity leaves it NaN for good.
TEST(TaRoutines, ASpikeLeavesTheRunningSums) {
  const double inf = INFINITY;
  const Series walk = tessaline::test::walk(12000, 7, 100.0, std::normal_distribution<double>(0.5, 1.0),
                                            [](double x, double d) { return x + d; });
  const std::size_t at = 300;
  Series without = walk;
  without.erase(without.begin() + at);
  struct Case {
    int kind;
    std::vector<double> spikes;
    std::size_t fade;  // bars after the windows before the recursion has let go
  };
  const Case cases[] = {{ta::kSma, {1e20, -1e20, 1e300, inf, -inf}, 0},
                        {ta::kTrima, {1e20, -1e20, 1e300, inf, -inf}, 0},
                        {ta::kKama, {1e20, -1e20, 1e300}, 8000}};
  for (const Case& c : cases) {
    for (std::size_t n : {2u, 3u, 8u, 30u}) {
      const Series want = *ta::moving_average(without, n, c.kind);
      for (double spike : c.spikes) {
        Series xs = walk;
        xs[at] = spike;
        const Series batch = *ta::moving_average(xs, n, c.kind), stage = by_stage(xs, n, c.kind),
                     blocks = by_stage_blocks(xs, n, c.kind);
        for (std::size_t i = 0; i < xs.size(); ++i) {
          ASSERT_TRUE(same_bits(stage[i], batch[i]) && same_bits(blocks[i], batch[i]))
              << kind_name(c.kind) << " n " << n << " spike " << spike << " i " << i;
          if (i < at + n + c.fade) continue;
          ASSERT_NEAR(batch[i], want[i - 1], 1e-9 * std::fabs(want[i - 1]))
              << kind_name(c.kind) << " n " << n << " spike " << spike << " i " << i;
        }
      }
    }
  }
}

}  // namespace
