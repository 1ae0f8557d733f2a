#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "indicators/averages/smoothing.hpp"
#include "indicators/talib/talib_sma.hpp"
#include "support.hpp"
#include "traits.hpp"
#include "utils/fp_probe.hpp"
#include "utils/numeric.hpp"

using namespace tessaline;
using namespace tessaline::indicators::smoothing;
using namespace tessaline::indicators::incremental;
using namespace tessaline::test;

// Allocation accounting for the memory tests below.
TESSALINE_TEST_COUNT_ALLOCATIONS();

static_assert(Next<SMA, double> && Next<WMA, double> && Next<EMA, double>);
static_assert(Next<TalibSma, double> && Next<SeededEma, double> && Next<MaStage, double>);

TEST(Smoothing, ValueTables) {
  const double N = kNaN;
  expect_same_values(run(SMA(3), {1, 2, 3, 4}), {1, 1.5, 2, 3});
  expect_same_values(run(TalibSma(3), {1, 2, 3, 4}), {N, N, 2, 3});
  expect_same_values(run(WMA(3), {1, 2, 3, 4}), {1, 5.0 / 3, 14.0 / 6, 20.0 / 6});
  expect_same_values(run(EMA(3), {2, 4}), {2, 3});
  expect_same_values(run(SeededEma(3), {1, 2, 3, 4}), {N, N, 2, 3});
  expect_same_values(run(SeededEma(3), {1, 2, N, 3, 4}), {N, N, N, 2, 3});
}

TEST(Smoothing, PeriodZero) {
  for (double v : run(SMA(0), {1, 2, 3})) EXPECT_TRUE(std::isnan(v));
  for (double v : run(WMA(0), {1, 2, 3})) EXPECT_EQ(v, 0.0);
  expect_same_values(run(EMA(0), {1, 2, 3}), {1, 3, 3});  // alpha 2: 2x - p
  for (double v : run(TalibSma(0), {1, 2, 3})) EXPECT_TRUE(std::isnan(v));
  for (double v : run(SeededEma(0), {1, 2, 3})) EXPECT_TRUE(std::isnan(v));
}

TEST(Smoothing, NanRules) {
  const double N = kNaN;
  // A NaN given to a running sum leaves with its bar; WMA recovers alike.
  expect_same_values(run(SMA(2), {1, N, 2, 3, 4}), {1, N, N, 2.5, 3.5});
  expect_same_values(run(TalibSma(2), {1, N, 2, 3, 4}), {N, N, N, 2.5, 3.5});
  expect_same_values(run(WMA(2), {1, N, 2, 3, 4}), {1, N, N, 8.0 / 3, 11.0 / 3});
  auto e = run(EMA(2), {1, N, 2});
  EXPECT_TRUE(std::isnan(e[1]) && std::isnan(e[2]));
}

TEST(Smoothing, SeededEmaPeriodOneFollowsInput) {
  std::vector<double> xs = {3.5, -1.25, 7.0, 1e10, 2.0};
  auto out = run(SeededEma(1), xs);
  for (std::size_t i = 0; i < xs.size(); ++i) EXPECT_EQ(out[i], xs[i]);
}

// Sum orders: SMA adds the new value before subtracting; TalibSma subtracts
// first. The two orders round differently on 9 of these rows.
TEST(Smoothing, SumOrderIsPartOfTheResult) {
  const std::vector<double> xs = {0.134, 0.847, 0.764, 0.255, 0.495, 0.449, 0.652, 0.789, 0.094, 0.028, 0.836, 0.433};
  SMA sma(2);
  TalibSma ta(2);
  double s_sum = 0.0, t_sum = 0.0;
  std::vector<double> win;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double x = xs[i];
    win.push_back(x);
    s_sum = x + s_sum;
    double evicted = 0.0;
    bool ev = win.size() > 2;
    if (ev) {
      evicted = win.front();
      win.erase(win.begin());
      s_sum = s_sum - evicted;
    }
    if (ev) t_sum = t_sum - evicted;
    t_sum = x + t_sum;
    EXPECT_EQ(sma.next(x), s_sum / double(win.size())) << i;
    const double tv = ta.next(x);
    if (i >= 1) {
      EXPECT_EQ(tv, t_sum / 2.0) << i;
    }
  }
}

TEST(Smoothing, SeededEmaUsesFusedStep) {
  SeededEma e(2);  // alpha 2/3
  e.next(1.0);
  double v = e.next(2.0);  // seed 1.5
  const double alpha = 2.0 / 3.0;
  for (double x : {0.1, 7.3, -2.2, 1e-9, 123.456}) {
    v = std::fma(alpha, x - v, v);
    EXPECT_EQ(e.next(x), v);
  }
}

TEST(Smoothing, MaStageSelectsByCode) {
  std::vector<double> xs;
  for (int i = 0; i < 40; ++i) xs.push_back(100 + std::sin(i * 0.7) * 5 + i * 0.1);
  for (std::uint8_t code : {0, 2, 3, 5, 8, 200}) expect_same_values(run(MaStage(5, code), xs), run(TalibSma(5), xs));
  expect_same_values(run(MaStage(5, 1), xs), run(SeededEma(5), xs));
}

// The build must keep a*b+c as two roundings: with a fused operation the product
// 1 - 2^-60 would survive; rounded first it becomes 1 and the sum 0.
TEST(Arithmetic, CompilerDoesNotFuseMultiplyAdd) {
  const double a = 1.0 + std::ldexp(1.0, -30);
  const double b = 1.0 - std::ldexp(1.0, -30);
  EXPECT_EQ(utils::plain_multiply_add(a, b, -1.0), 0.0);
  volatile double va = a, vb = b, vc = -1.0;
  const double x = va, y = vb, z = vc;
  EXPECT_EQ(x * y + z, 0.0);
  EXPECT_EQ(std::fma(x, y, z), -std::ldexp(1.0, -60));
}

// The inline fused multiply-add gives std::fma's single rounding everywhere,
// including the cases where two roundings differ, signed zeros and specials.
TEST(Arithmetic, FusedMultiplyAddMatchesStdFma) {
  const double e = std::ldexp(1.0, -30), inf = std::numeric_limits<double>::infinity();
  const double cases[][3] = {
      {1.0 + e, 1.0 - e, -1.0}, {0.1, 10.0, -1.0}, {-0.0, 1.0, -0.0}, {0.0, -1.0, 0.0},
      {1e308, 10.0, -inf},      {inf, 0.0, 1.0},   {kNaN, 1.0, 2.0},  {std::ldexp(1.0, -1074), 0.5, 0.0},
      {3.0, 1.0 / 3.0, -1.0},   {-2.5, 4.0, 10.0},
  };
  for (const auto& c : cases) {
    volatile double a = c[0], b = c[1], z = c[2];
    const double got = fused_multiply_add(a, b, z), want = std::fma(a, b, z);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << c[0] << " " << c[1] << " " << c[2];
  }
}

// The block sums of WMA under every vector target, short and wide: each lane
// folds its window exactly as next does.
TEST(Smoothing, WmaWindowSumsMatchTheFoldUnderEveryTarget) {
  namespace k = tessaline::kernels;
  std::vector<double> w;
  for (int i = 0; i < 300; ++i) w.push_back(i % 17 == 3 ? 0.0 : std::sin(i * 1.3) * std::ldexp(1.0, i % 40 - 20));
  const std::pair<std::size_t, void (*)(const double*, std::size_t, double*)> kernels[] = {
      {k::kWmaBars, k::wma_window_sums}, {k::kWmaWideBars, k::wma_window_sums_wide}};
  for_each_target([&](const std::string& target) {
    for (std::size_t len : {1, 2, 14, 30, 150}) {
      for (const auto& [bars, sums] : kernels) {
        double s[k::kWmaWideBars];
        sums(w.data(), len, s);
        for (std::size_t b = 0; b < bars; ++b) {
          double want = 0.0;
          for (std::size_t i = 0; i < len; ++i) want = want + to_f64(i + 1) * w[b + i];
          EXPECT_EQ(std::bit_cast<std::uint64_t>(s[b]), std::bit_cast<std::uint64_t>(want))
              << target << " " << bars << " bars, len " << len << " bar " << b;
        }
      }
    }
  });
}

// A huge period costs nothing up front; memory follows the bars actually held.
TEST(Memory, HugePeriodAllocatesWithTheData) {
  const std::size_t before = g_bytes.load();
  {
    SMA sma(std::size_t{1} << 40);
    double last = 0;
    for (int i = 1; i <= 100; ++i) last = sma.next(i);
    EXPECT_EQ(last, 50.5);
  }
  EXPECT_LT(g_bytes.load() - before, 4096u);
  try {
    SMA sma(std::size_t{1} << 62);
    FAIL() << "expected capacity overflow";
  } catch (const CoreError& e) {
    EXPECT_STREQ(e.what(), "capacity overflow");
  }
}

// A WMA fed in blocks of every length around its vector widths (64 and 16 bars)
// keeps the window next would keep: the block after each one still matches,
// under every vector target. Periods longer than a block (the first bars of a
// block reach back into the kept window) and longer than the column (the window
// never fills) take the same paths; every third piece steps through next.
TEST(Smoothing, WmaBlocksKeepTheWindow) {
  std::vector<double> x(1200);
  double c = 100.0;
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = c += std::ldexp(double((i * 7919) % 101) - 50.0, -9);
  for_each_target([&](const std::string& target) {
    for (const std::size_t p : {2u, 5u, 30u, 300u, 5000u}) {
      for (const std::size_t len : {1u, 15u, 16u, 17u, 63u, 64u, 65u, 128u}) {
        tessaline::indicators::smoothing::WMA rows(p), blocks(p);
        std::vector<double> out(x.size());
        for (std::size_t i = 0; i < x.size(); i += len) {
          const std::size_t m = std::min(len, x.size() - i);
          if ((i / len) % 3 == 2) {
            for (std::size_t k = i; k < i + m; ++k) out[k] = blocks.next(x[k]);
          } else {
            blocks.next_block(x.data() + i, out.data() + i, m);
          }
        }
        for (std::size_t i = 0; i < x.size(); ++i) {
          ASSERT_EQ(std::bit_cast<std::uint64_t>(rows.next(x[i])), std::bit_cast<std::uint64_t>(out[i]))
              << target << " period " << p << ", blocks of " << len << ", row " << i;
        }
      }
    }
  });
}
