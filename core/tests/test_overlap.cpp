// TA-Lib-style overlap averages: DEMA, TRIX, T3, KAMA, TRIMA, MIDPOINT, MIDPRICE.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "indicators/talib/dema.hpp"
#include "indicators/talib/overlap_ta.hpp"
#include "indicators/talib/talib_sma.hpp"
#include "indicators/talib/trix.hpp"
#include "support.hpp"

namespace {

using namespace tessaline::indicators::incremental;
using tessaline::Pair;
using tessaline::test::same_bits;
using Series = std::vector<double>;
using Runner = std::function<Series(std::uint64_t, const Series&)>;

constexpr double N = std::numeric_limits<double>::quiet_NaN();

template <class T, class... Extra>
Runner runner(Extra... extra) {
  return [=](std::uint64_t n, const Series& xs) { return tessaline::test::run(T(n, extra...), xs); };
}

// MIDPRICE fed with high = x + 1 and low = x - 1.
Series run_midprice(std::uint64_t n, const Series& xs) {
  overlap_ta::MIDPRICE ind(n);
  Series out;
  for (double x : xs) out.push_back(ind.next(Pair{x + 1, x - 1}));
  return out;
}

Series wavy(std::size_t len) {
  Series xs;
  for (std::size_t i = 0; i < len; ++i) xs.push_back(100.0 + 10.0 * std::sin(0.3 * double(i)) + 0.05 * double(i));
  return xs;
}

struct WarmUp {
  const char* name;
  Runner run;
  std::function<std::uint64_t(std::uint64_t)> first_bar;  // 0: never
};

std::vector<WarmUp> warm_ups() {
  return {
      {"DEMA", runner<dema::DEMA>(), [](std::uint64_t n) { return 2 * n - 1; }},
      {"T3", runner<overlap_ta::T3>(0.7), [](std::uint64_t n) { return 6 * n - 5; }},
      {"TRIX", runner<trix::TRIX>(), [](std::uint64_t n) { return n < 2 ? 0 : 3 * n - 1; }},
      {"KAMA", runner<overlap_ta::KAMA>(), [](std::uint64_t n) { return n + 1; }},
      {"TRIMA", runner<overlap_ta::TRIMA>(), [](std::uint64_t n) { return n; }},
      {"MIDPOINT", runner<overlap_ta::MIDPOINT>(), [](std::uint64_t n) { return n; }},
      {"MIDPRICE", run_midprice, [](std::uint64_t n) { return n; }},
  };
}

TEST(Overlap, FirstValueBar) {
  const Series xs = wavy(80);
  for (const auto& w : warm_ups()) {
    for (std::uint64_t n : {1u, 2u, 3u, 4u, 5u, 10u}) {
      const Series out = w.run(n, xs);
      const std::uint64_t first = w.first_bar(n);
      for (std::size_t i = 0; i < out.size(); ++i) {
        const bool warm = first == 0 || i + 1 < first;
        ASSERT_EQ(std::isnan(out[i]), warm) << w.name << " n " << n << " bar " << i + 1;
      }
    }
  }
}

TEST(Overlap, DegeneratePeriodsGiveNaN) {
  const Series xs = wavy(40);
  const std::pair<const char*, Runner> always_nan[] = {
      {"DEMA 0", runner<dema::DEMA>()},        {"T3 0", runner<overlap_ta::T3>(0.7)},
      {"TRIMA 0", runner<overlap_ta::TRIMA>()}, {"KAMA 0", runner<overlap_ta::KAMA>()},
      {"TRIX 0", runner<trix::TRIX>()},
  };
  for (const auto& [name, run] : always_nan)
    for (double v : run(0, xs)) ASSERT_TRUE(std::isnan(v)) << name;
  for (double v : runner<trix::TRIX>()(1, xs)) ASSERT_TRUE(std::isnan(v)) << "TRIX 1";
}

// Memory follows the data: a period far beyond the series allocates nothing
// for the period, and every output stays in warm-up.
TEST(Overlap, HugePeriodOnShortSeries) {
  const std::uint64_t huge = std::uint64_t{1} << 40;
  const Series xs = wavy(1000);
  for (const auto& w : warm_ups())
    for (double v : w.run(huge, xs)) ASSERT_TRUE(std::isnan(v)) << w.name;
}

// The exponential stages skip a NaN price: the real prices give the same
// outputs as without it, and the NaN bar itself gives NaN.
TEST(Overlap, NaNPriceIsSkippedByExponentialStages) {
  const Series xs = wavy(60);
  Series with_nan = xs;
  const std::size_t at = 20;
  with_nan.insert(with_nan.begin() + at, N);
  const std::pair<const char*, Runner> cases[] = {
      {"DEMA", runner<dema::DEMA>()}, {"TRIX", runner<trix::TRIX>()}, {"T3", runner<overlap_ta::T3>(0.7)}};
  for (const auto& [name, run] : cases) {
    const Series plain = run(3, xs);
    const Series skipped = run(3, with_nan);
    EXPECT_TRUE(std::isnan(skipped[at])) << name;
    for (std::size_t i = 0; i < xs.size(); ++i)
      ASSERT_TRUE(same_bits(plain[i], skipped[i < at ? i : i + 1])) << name << " bar " << i;
  }
}

// ---------------------------------------------------------------------- DEMA

TEST(Dema, RemovesTheLagOfARamp) {
  // n = 2 on a ramp: e1 = 1.5, 2.5, 3.5 from bar 2, e2 = 2, 3 from bar 3, so
  // 2 * e1 - e2 is back on the ramp.
  const Series out = runner<dema::DEMA>()(2, {1, 2, 3, 4, 5});
  EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]));
  for (std::size_t i = 2; i < out.size(); ++i) EXPECT_NEAR(out[i], double(i + 1), 1e-12) << i;
}

// ---------------------------------------------------------------------- TRIX

TEST(Trix, PreviousZeroGivesZero) {
  trix::TRIX t(2);
  Series out;
  for (int i = 0; i < 7; ++i) out.push_back(t.next(0.0));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isnan(out[i])) << i;
  for (int i = 4; i < 7; ++i) EXPECT_TRUE(same_bits(out[i], 0.0)) << i;
}

TEST(Trix, RateOfChangeOfTripleAverage) {
  const Series xs = wavy(30);
  trix::TRIX t(3);
  SeededEma s1(3), s2(3), s3(3);
  double prev = N;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double e3 = s3.next(s2.next(s1.next(xs[i])));
    const double got = t.next(xs[i]);
    if (!std::isnan(prev)) {
      EXPECT_NEAR(got, (e3 / prev - 1.0) * 100.0, 1e-12) << i;
    }
    prev = e3;
  }
}

// ------------------------------------------------------------------------ T3

TEST(T3, ZeroVolumeFactorIsThirdStage) {
  const Series xs = wavy(60);
  const std::uint64_t n = 3;
  const Series got = runner<overlap_ta::T3>(0.0)(n, xs);
  SeededEma s1(n), s2(n), s3(n);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double e3 = s3.next(s2.next(s1.next(xs[i])));
    const bool warm = i + 1 < 6 * n - 5;
    ASSERT_TRUE(same_bits(got[i], warm ? N : e3)) << i;
  }
}

TEST(T3, TillsonCoefficients) {
  for (double v : {0.0, 0.3, 0.7, 1.0}) {
    // Coefficients sum to 1: a constant stays (nearly) constant.
    const Series flat = runner<overlap_ta::T3>(v)(2, Series(20, 42.0));
    EXPECT_NEAR(flat.back(), 42.0, 1e-12) << v;
    // Against the polynomial form over the six chained stages.
    const Series xs = wavy(60);
    const std::uint64_t n = 4;
    const Series got = runner<overlap_ta::T3>(v)(n, xs);
    SeededEma s[6] = {SeededEma(n), SeededEma(n), SeededEma(n), SeededEma(n), SeededEma(n), SeededEma(n)};
    for (std::size_t i = 0; i < xs.size(); ++i) {
      double e[6], in = xs[i];
      for (int k = 0; k < 6; ++k) in = e[k] = s[k].next(in);
      if (std::isnan(e[5])) continue;
      const double want = (1 + 3 * v + 3 * v * v + v * v * v) * e[2] - (6 * v * v + 3 * v + 3 * v * v * v) * e[3] +
                          (3 * v * v + 3 * v * v * v) * e[4] - v * v * v * e[5];
      EXPECT_NEAR(got[i], want, 1e-9) << "v " << v << " bar " << i;
    }
  }
}

// ---------------------------------------------------------------------- KAMA

TEST(Kama, SmallCases) {
  // n = 2 on 1, 2, 3: seed 2, er = 1, sc = (2/3)^2.
  const Series out = runner<overlap_ta::KAMA>()(2, {1, 2, 3});
  EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]));
  EXPECT_NEAR(out[2], 2.0 + 4.0 / 9.0, 1e-15);
  // A constant series: er = 0, and the average stays on the constant.
  const Series flat = runner<overlap_ta::KAMA>()(5, Series(30, 7.25));
  for (std::size_t i = 5; i < flat.size(); ++i) EXPECT_EQ(flat[i], 7.25) << i;
  // A NaN price makes that output and every later one NaN.
  Series xs = wavy(40);
  xs[15] = N;
  const Series poisoned = runner<overlap_ta::KAMA>()(4, xs);
  for (std::size_t i = 4; i < xs.size(); ++i) EXPECT_EQ(std::isnan(poisoned[i]), i >= 15) << i;
}

// KAMA as written out over the full, ever-growing history.
struct KamaWithHistory {
  std::uint64_t n;
  Series history;
  double prev = 0.0;
  double next(double x) {
    history.push_back(x);
    const std::size_t i = history.size() - 1;
    if (history.size() <= n) return N;
    if (i == n) prev = history[i - 1];
    double vol = 0.0;
    for (std::uint64_t k = 1; k <= n; ++k) vol = vol + std::fabs(history[i - k + 1] - history[i - k]);
    const double er = vol == 0.0 ? 0.0 : std::fabs(history[i] - history[i - n]) / vol;
    const double f = (2.0 / 3.0 - 2.0 / 31.0) * er + 2.0 / 31.0;
    prev = (x - prev) * (f * f) + prev;
    return prev;
  }
};

// The bounded window gives the same bits as the full history.
TEST(Kama, BoundedWindowMatchesFullHistory) {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> step(-1, 1);
  for (int trial = 0; trial < 60; ++trial) {
    const std::uint64_t n = 1 + trial % 15;
    Series xs;
    double p = 50;
    for (int i = 0; i < 400; ++i) {
      // Flat stretches (zero volatility) and, in some trials, one NaN late on.
      if (step(rng) > -0.7) p += std::round(step(rng) * 800) / 100;
      xs.push_back(trial % 4 == 0 && i == 300 ? N : p);
    }
    overlap_ta::KAMA k(n);
    KamaWithHistory ref{n, {}};
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const double want = ref.next(xs[i]);
      ASSERT_TRUE(same_bits(k.next(xs[i]), want)) << "n " << n << " bar " << i;
    }
  }
}

// --------------------------------------------------------------------- TRIMA

TEST(Trima, TriangularWeights) {
  const Series xs = {1, 2, 3, 4, 5, 6};
  // n = 4: stages of 2 and 3, weights 1 2 2 1; n = 5: stages of 3 and 3, weights 1 2 3 2 1.
  const Series four = runner<overlap_ta::TRIMA>()(4, xs);
  const Series five = runner<overlap_ta::TRIMA>()(5, xs);
  const Series want4 = {N, N, N, 2.5, 3.5, 4.5};
  const Series want5 = {N, N, N, N, 3.0, 4.0};
  for (std::size_t i = 0; i < xs.size(); ++i) {
    EXPECT_TRUE(same_bits(four[i], want4[i])) << i;
    EXPECT_TRUE(same_bits(five[i], want5[i])) << i;
  }
  // Equivalent to the two simple-average stages it is made of, the second
  // taking every average of the first from the first on, NaN included.
  const auto stages = [](TalibSma& first, TalibSma& second, double x) {
    const double t = first.next(x);
    return first.full() ? second.next(t) : N;
  };
  TalibSma a(2), b(3);
  const Series ws = wavy(30);
  const Series got = runner<overlap_ta::TRIMA>()(4, ws);
  for (std::size_t i = 0; i < ws.size(); ++i) ASSERT_TRUE(same_bits(got[i], stages(a, b, ws[i]))) << i;
  // The same on long random walks for odd and even periods, an infinity or a
  // NaN entering and leaving the windows on some of them, +inf and -inf both
  // in the first window (a NaN average between infinities of one sign) on
  // others.
  std::mt19937_64 rng(31);
  std::normal_distribution<double> step(0.0, 1.0);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (std::uint64_t n : {0, 1, 2, 3, 5, 10, 31}) {
    for (int trial = 0; trial < 5; ++trial) {
      Series walk;
      double p = 100;
      for (int i = 0; i < 3000; ++i) {
        p += step(rng);
        walk.push_back(p);
      }
      if (trial == 2) walk[1500] = kInf;
      if (trial == 3) walk[1500] = N;
      if (trial == 4) walk[1500] = kInf, walk[1502] = -kInf, walk[1503] = kInf;
      TalibSma s1(n % 2 == 1 ? n / 2 + 1 : n / 2), s2(n / 2 + 1);
      const Series trima = runner<overlap_ta::TRIMA>()(n, walk);
      for (std::size_t i = 0; i < walk.size(); ++i)
        ASSERT_TRUE(same_bits(trima[i], stages(s1, s2, walk[i]))) << "n " << n << " trial " << trial << " bar " << i;
    }
  }
  // A NaN price gives NaN while the first window (2 bars for n = 3) holds it,
  // and while the second (2 bars) holds a NaN average; then it leaves the sums.
  Series bad = wavy(20);
  bad[8] = N;
  const Series poisoned = runner<overlap_ta::TRIMA>()(3, bad);
  for (std::size_t i = 8; i < bad.size(); ++i) EXPECT_EQ(std::isnan(poisoned[i]), i < 11) << i;
  // +inf, then -inf and +inf two and three bars on, n = 10 (windows of 5 and
  // 6): the first-stage averages are +inf, NaN while the window holds both
  // signs, then +inf; the second window holds a NaN average up to row 41, so
  // rows 32 to 41 are NaN (a second stage that passed over the NaN averages
  // gave +inf on rows 37 to 41), and row 42 is +inf.
  Series three = wavy(60);
  three[30] = kInf, three[32] = -kInf, three[33] = kInf;
  const Series tri = runner<overlap_ta::TRIMA>()(10, three);
  for (std::size_t i = 28; i < 44; ++i)
    EXPECT_TRUE(same_bits(tri[i], i < 30 || i == 43 ? tri[i] : i < 32 || i == 42 ? kInf : N)) << i << ": " << tri[i];
  EXPECT_TRUE(std::isfinite(tri[29]) && std::isfinite(tri[43]));
}

// ------------------------------------------------------------ MIDPOINT/PRICE

TEST(Midpoint, Cases) {
  const Series mp = runner<overlap_ta::MIDPOINT>()(3, {1, N, 3, 8, N, N, N});
  const Series want = {N, N, 2, 5.5, 5.5, 8, N};  // a window of NaN only: -inf + inf
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(same_bits(mp[i], want[i])) << i;

  overlap_ta::MIDPRICE one(1);
  EXPECT_EQ(one.next(Pair{10, 4}), 7.0);
  EXPECT_EQ(one.next(Pair{3, 2}), 2.5);

  // High and low use their own windows.
  overlap_ta::MIDPRICE two(2);
  EXPECT_TRUE(std::isnan(two.next(Pair{10, 4})));
  EXPECT_EQ(two.next(Pair{8, 6}), (10.0 + 4.0) * 0.5);
  EXPECT_EQ(two.next(Pair{9, 1}), (9.0 + 1.0) * 0.5);
}

}  // namespace

// The block step of each averaging type against its row step: the same bits on
// every bar, and the same state after (the two halves of the series go through
// blocks of varying length and single rows alternately), on data with ties,
// signed zeros, infinities and NaN.
template <class T, class... Extra>
Series run_mixed(std::uint64_t n, const Series& xs, Extra... extra) {
  T ind(n, extra...);
  Series out(xs.size());
  std::size_t i = 0, len = 1;
  while (i < xs.size()) {
    const std::size_t m = std::min(len, xs.size() - i);
    if (len % 3 == 0) {
      for (std::size_t k = i; k < i + m; ++k) {
        if constexpr (requires { ind.next(Pair{}); }) out[k] = ind.next(Pair{xs[k] + 1, xs[k] - 1});
        else out[k] = ind.next(xs[k]);
      }
    } else if constexpr (requires { ind.next(Pair{}); }) {
      Series hi(xs.begin() + i, xs.begin() + i + m), lo = hi;
      for (double& v : hi) v += 1;
      for (double& v : lo) v -= 1;
      ind.next_block(hi.data(), lo.data(), out.data() + i, m);
    } else {
      ind.next_block(xs.data() + i, out.data() + i, m);
    }
    i += m;
    len = len * 7 % 1500 + 1;
  }
  return out;
}

// The midpoints as defined: (MAX + MIN) / 2 of the window, NaN while either is;
// with Pair the highs are x + 1 and the lows x - 1.
template <bool Pair>
Series literal_midpoint(std::uint64_t n, const Series& xs) {
  rolling::MAX hi(n);
  rolling::MIN lo(n);
  Series out;
  for (double x : xs) {
    const double h = hi.next(Pair ? x + 1 : x), l = lo.next(Pair ? x - 1 : x);
    out.push_back(std::isnan(h) || std::isnan(l) ? N : (h + l) * 0.5);
  }
  return out;
}

// An indicator whose next_block takes NaN rows, with next following the same
// rule: a NaN row gives NaN and is not stepped.
template <class T>
struct BlockRule : T {
  using T::T;
  double next(double x) { return std::isnan(x) ? N : T::next(x); }
};


// Every block step gives the row step's bits, under every vector target.
TEST(Overlap, BlockStepMatchesRowStep) {
  const struct {
    const char* name;
    Runner rows, blocks;
  } cases[] = {
      {"MAX", runner<BlockRule<rolling::MAX>>(),
       [](std::uint64_t n, const Series& xs) { return run_mixed<BlockRule<rolling::MAX>>(n, xs); }},
      {"MIN", runner<BlockRule<rolling::MIN>>(),
       [](std::uint64_t n, const Series& xs) { return run_mixed<BlockRule<rolling::MIN>>(n, xs); }},
      {"MIDPOINT", literal_midpoint<false>,
       [](std::uint64_t n, const Series& xs) { return run_mixed<overlap_ta::MIDPOINT>(n, xs); }},
      {"KAMA", runner<overlap_ta::KAMA>(),
       [](std::uint64_t n, const Series& xs) { return run_mixed<overlap_ta::KAMA>(n, xs); }},
      {"T3", runner<overlap_ta::T3>(0.7),
       [](std::uint64_t n, const Series& xs) { return run_mixed<overlap_ta::T3>(n, xs, 0.7); }},
      {"TRIMA", runner<BlockRule<overlap_ta::TRIMA>>(),
       [](std::uint64_t n, const Series& xs) { return run_mixed<BlockRule<overlap_ta::TRIMA>>(n, xs); }},
      {"MIDPRICE", literal_midpoint<true>,
       [](std::uint64_t n, const Series& xs) { return run_mixed<overlap_ta::MIDPRICE>(n, xs); }},
  };
  tessaline::test::for_each_target([&](const std::string& target) {
    std::mt19937_64 rng(4242);
    const double pool[] = {-2, -1, -0.0, 0.0, 1, 2, 1, 1, std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) - 1);
    std::normal_distribution<double> step(0.0, 1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 24; ++trial) {
      Series xs;
      double walk = 100;
      for (int i = 0; i < 4000; ++i) {
        walk += step(rng);
        double v = trial % 3 == 0 ? walk : trial % 3 == 1 ? std::round(walk) : pool[pick(rng)];
        if (trial % 8 == 3) v = std::exp(3.0 * step(rng));  // many magnitudes: sums round
        if (trial % 8 == 7) v = (i % 2 == 0 ? 64.0 : 70.9) + unit(rng);  // one binade, sums of changes past 2^7
        if (trial % 8 == 6) v = std::fabs(walk) * 0x1p-1040;  // subnormal: no divide by multiplies
        xs.push_back(trial % 2 == 1 && i % 97 == 13 ? N : v);
      }
      for (std::uint64_t n : {0, 1, 2, 3, 14, 30, 700}) {
        for (const auto& c : cases) {
          const Series want = c.rows(n, xs), got = c.blocks(n, xs);
          for (std::size_t i = 0; i < xs.size(); ++i)
            ASSERT_TRUE(same_bits(got[i], want[i])) << target << " " << c.name << " n " << n << " trial " << trial << " bar " << i;
        }
      }
    }
  });
}

// A price that dwarfs the others (a spike of either sign, or past 2^1000) or
// an infinity leaves nothing in the running sums: once it has left both
// windows (n bars), every output is, within 1e-9 of its magnitude, what the
// series without that price gives, through next and through next_block. The
// sums kept its rounding (or NaN) for good: trima(8) after 1e20 gave 7.29 for
// 91.53 some 2,800 bars later.
TEST(Trima, ASpikeLeavesNothingBehind) {
  const double inf = std::numeric_limits<double>::infinity();
  const Series walk = tessaline::test::normal_walk(6000, 5);
  const std::size_t at = 200;
  Series without = walk;
  without.erase(without.begin() + at);
  const std::pair<const char*, Runner> paths[] = {
      {"next", runner<overlap_ta::TRIMA>()},
      {"blocks", [](std::uint64_t n, const Series& xs) { return run_mixed<overlap_ta::TRIMA>(n, xs); }},
      {"one block",
       [](std::uint64_t n, const Series& xs) {
         overlap_ta::TRIMA t(n);
         Series out(xs.size());
         t.next_block(xs.data(), out.data(), xs.size());
         return out;
       }},
  };
  for (double spike : {1e20, -1e20, 1e300, inf, -inf}) {
    Series xs = walk;
    xs[at] = spike;
    for (std::uint64_t n : {2u, 3u, 8u, 30u, 4200u}) {  // 4200: windows longer than a block's piece
      for (const auto& [path, run] : paths) {
        const Series got = run(n, xs), want = run(n, without);
        for (std::size_t i = at + n; i < xs.size(); ++i)
          ASSERT_NEAR(got[i], want[i - 1], 1e-9 * std::fabs(want[i - 1]))
              << path << " spike " << spike << " n " << n << " bar " << i;
      }
    }
  }
}
