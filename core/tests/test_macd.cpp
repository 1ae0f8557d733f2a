#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "indicators/talib/macd.hpp"
#include "indicators/talib/macd_ext.hpp"
#include "indicators/talib/talib_sma.hpp"
#include "support.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"

// Counts heap allocations so the memory test can show that a long run allocates
// nothing once the warm-up is over.
TESSALINE_TEST_COUNT_ALLOCATIONS();

using tessaline::kNaN;
using tessaline::MacdOutput;
using tessaline::indicators::incremental::MaStage;
using tessaline::indicators::incremental::TalibSma;
using tessaline::indicators::incremental::macd::MACD;
using tessaline::indicators::incremental::macd_ext::MACDEXT;
using tessaline::indicators::incremental::macd_ext::MACDFIX;

static_assert(tessaline::Next<MACD, double>);
static_assert(tessaline::Next<MACDFIX, double>);
static_assert(tessaline::Next<MACDEXT, double>);

namespace {

using namespace tessaline::test;

::testing::AssertionResult same_triple(const MacdOutput& a, const MacdOutput& b) {
  if (same_bits(a.macd, b.macd) && same_bits(a.signal, b.signal) && same_bits(a.histogram, b.histogram))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.macd << ", " << a.signal << ", " << a.histogram << ") vs ("
                                       << b.macd << ", " << b.signal << ", " << b.histogram << ")";
}

bool all_nan(const MacdOutput& o) { return std::isnan(o.macd) && std::isnan(o.signal) && std::isnan(o.histogram); }

// The MACD step with its full histories: every warm-up price and every MACD
// value is kept in a vector, and both seeds are summed from those vectors.
struct HistoryMacd {
  std::size_t f, s, g;
  double af, as, ag;
  std::uint64_t last;  // g + s - 2, wrapping
  std::uint64_t count = 0;
  std::vector<double> prices, macds;
  double slow = 0.0, fast = 0.0, signal = 0.0;

  HistoryMacd(std::size_t f_, std::size_t s_, double af_, double as_, std::size_t g_)
      : f(f_), s(s_), g(g_), af(af_), as(as_), ag(2.0 / (double(g_) + 1.0)), last(std::uint64_t{g_} + s_ - 2) {}

  static double sum(std::vector<double>::const_iterator b, std::vector<double>::const_iterator e) {
    double acc = -0.0;
    for (; b != e; ++b) acc = acc + *b;
    return acc;
  }

  MacdOutput next(double x) {
    const std::uint64_t c = count++;
    if (c < std::uint64_t{s} - 1) {
      prices.push_back(x);
      return {kNaN, kNaN, kNaN};
    }
    if (c == std::uint64_t{s} - 1) {
      prices.push_back(x);
      slow = sum(prices.begin(), prices.end()) / double(s);
      fast = sum(prices.end() - static_cast<std::ptrdiff_t>(f), prices.end()) / double(f);
      macds.push_back(fast - slow);
      if (last == std::uint64_t{s} - 1) {
        signal = macds.back();
        return {signal, signal, 0.0};
      }
      return {kNaN, kNaN, kNaN};
    }
    slow = std::fma(as, x - slow, slow);
    fast = std::fma(af, x - fast, fast);
    const double m = fast - slow;
    macds.push_back(m);
    if (c < last) return {kNaN, kNaN, kNaN};
    if (c == last) signal = sum(macds.begin(), macds.begin() + static_cast<std::ptrdiff_t>(g)) / double(g);
    else signal = std::fma(ag, m - signal, signal);
    return {m, signal, m - signal};
  }
};

HistoryMacd history_macd(std::size_t fast, std::size_t slow, std::size_t signal) {
  const std::size_t f = std::min(fast, slow), s = std::max(fast, slow);
  return HistoryMacd(f, s, 2.0 / (double(f) + 1.0), 2.0 / (double(s) + 1.0), signal);
}

template <class A, class B>
void expect_same_run(A a, B b, const std::vector<double>& xs, const char* what) {
  for (std::size_t i = 0; i < xs.size(); ++i)
    ASSERT_TRUE(same_triple(a.next(xs[i]), b.next(xs[i]))) << what << " bar " << i + 1;
}

}  // namespace

TEST(Macd, MatchesTheFullHistoryStep) {
  // Bounded state (running sums instead of the price and MACD histories) must
  // not change a single bit, including the degenerate period combinations.
  struct P { std::size_t fast, slow, signal; };
  const P params[] = {{12, 26, 9}, {26, 12, 9}, {2, 3, 2}, {3, 3, 4}, {1, 5, 3}, {12, 26, 1},
                      {12, 26, 0}, {2, 2, 0}, {0, 5, 3}, {5, 0, 2}, {0, 0, 0}, {1, 1, 0}, {1, 1, 1}};
  const auto xs = uniform_walk(300, 7);
  for (const auto& p : params) {
    SCOPED_TRACE(::testing::Message() << "(" << p.fast << ", " << p.slow << ", " << p.signal << ")");
    expect_same_run(MACD(p.fast, p.slow, p.signal), history_macd(p.fast, p.slow, p.signal), xs, "MACD");
  }
  for (std::size_t g : {9u, 2u, 1u, 0u}) {
    SCOPED_TRACE(::testing::Message() << "MACDFIX(" << g << ")");
    expect_same_run(MACDFIX(g), HistoryMacd(12, 26, 0.15, 0.075, g), xs, "MACDFIX");
  }
}

// next_block gives next's bits bar for bar and leaves the same state, over
// blocks of every length up to 70 and every parameter set above.
TEST(Macd, NextBlockMatchesNext) {
  struct P { std::size_t fast, slow, signal; };
  const P params[] = {{12, 26, 9}, {26, 12, 9}, {2, 3, 2}, {3, 3, 4}, {1, 5, 3}, {12, 26, 1},
                      {12, 26, 0}, {2, 2, 0}, {0, 5, 3}, {5, 0, 2}, {0, 0, 0}, {1, 1, 0}, {1, 1, 1}};
  auto xs = uniform_walk(400, 11);
  xs[150] = HUGE_VAL;  // an infinity passes through the block path as through next
  auto check = [&](auto a, auto b, const char* what) {
    std::vector<double> o0(xs.size()), o1(xs.size()), o2(xs.size());
    for (std::size_t i = 0, len = 1; i < xs.size(); i += len, len = len % 70 + 7) {
      len = std::min(len, xs.size() - i);
      double* outs[3] = {o0.data() + i, o1.data() + i, o2.data() + i};
      b.next_block(xs.data() + i, outs, len);
    }
    for (std::size_t i = 0; i < xs.size() + 5; ++i) {
      const MacdOutput want = a.next(xs[i % xs.size()]);
      const MacdOutput got = i < xs.size() ? MacdOutput{o0[i], o1[i], o2[i]} : b.next(xs[i % xs.size()]);
      ASSERT_TRUE(same_triple(got, want)) << what << " bar " << i + 1;
    }
  };
  for (const auto& p : params) {
    SCOPED_TRACE(::testing::Message() << "(" << p.fast << ", " << p.slow << ", " << p.signal << ")");
    check(MACD(p.fast, p.slow, p.signal), MACD(p.fast, p.slow, p.signal), "MACD");
  }
  for (std::size_t g : {9u, 1u, 0u}) check(MACDFIX(g), MACDFIX(g), "MACDFIX");
}

TEST(Macd, SmallExampleByHand) {
  MACD m(2, 3, 2);
  EXPECT_TRUE(all_nan(m.next(1)));
  EXPECT_TRUE(all_nan(m.next(2)));
  EXPECT_TRUE(all_nan(m.next(3)));  // seeds: slow 2, fast 2.5, first MACD 0.5
  EXPECT_TRUE(same_triple(m.next(4), {0.5, 0.5, 0.0}));
}

TEST(Macd, WarmupAndSignalPeriods) {
  const auto xs = uniform_walk(60, 11);
  struct Case { std::size_t fast, slow, signal, first_bar; };
  const Case cases[] = {{12, 26, 9, 34}, {26, 12, 9, 34}, {12, 26, 1, 26}, {2, 3, 2, 4}, {12, 26, 0, 27}};
  for (const auto& c : cases) {
    MACD m(c.fast, c.slow, c.signal);
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const auto o = m.next(xs[i]);
      EXPECT_EQ(all_nan(o), i + 1 < c.first_bar)
          << "(" << c.fast << ", " << c.slow << ", " << c.signal << ") bar " << i + 1;
    }
  }
  MACDFIX fix(9);
  for (std::size_t i = 0; i < xs.size(); ++i) EXPECT_EQ(all_nan(fix.next(xs[i])), i + 1 < 34) << "bar " << i + 1;
}

TEST(Macd, SwappedPeriodsAreOrdered) {
  const auto xs = uniform_walk(200, 3);
  expect_same_run(MACD(26, 12, 9), MACD(12, 26, 9), xs, "swapped");
}

TEST(Macd, SignalPeriodOne) {
  // First triple on bar 26 with signal = MACD and histogram 0; then factor 1.
  const auto xs = uniform_walk(30, 5);
  MACD m(12, 26, 1);
  MacdOutput o{};
  for (std::size_t i = 0; i < 26; ++i) o = m.next(xs[i]);
  ASSERT_FALSE(std::isnan(o.macd));
  EXPECT_TRUE(same_triple(o, {o.macd, o.macd, 0.0}));
  const double prev_signal = o.signal;
  o = m.next(xs[26]);
  EXPECT_TRUE(same_bits(o.signal, std::fma(1.0, o.macd - prev_signal, prev_signal)));
}

TEST(Macd, SignalPeriodZeroStartsFromZeroWithFactorTwo) {
  const auto xs = uniform_walk(10, 9);
  MACD m(2, 3, 0);
  EXPECT_TRUE(all_nan(m.next(xs[0])));
  EXPECT_TRUE(all_nan(m.next(xs[1])));
  EXPECT_TRUE(all_nan(m.next(xs[2])));  // bar S: the averages are seeded, no signal yet
  const auto o4 = m.next(xs[3]);
  ASSERT_FALSE(std::isnan(o4.macd));
  EXPECT_TRUE(same_bits(o4.signal, std::fma(2.0, o4.macd - 0.0, 0.0)));
  EXPECT_TRUE(same_bits(o4.histogram, o4.macd - o4.signal));
  const auto o5 = m.next(xs[4]);
  EXPECT_TRUE(same_bits(o5.signal, std::fma(2.0, o5.macd - o4.signal, o4.signal)));
}

TEST(Macd, DegenerateParametersGiveNaN) {
  // F = 0 (0/0 fast seed), S = 0 (never leaves the collecting phase), S = 1 with
  // signal 0 (warm-up length wraps), a signal period so large that the warm-up
  // length overflows (never seeded), and NaN prices.
  const auto xs = uniform_walk(200, 13);
  const std::size_t huge = std::numeric_limits<std::size_t>::max();
  struct P { std::size_t fast, slow, signal; };
  const P params[] = {{0, 5, 3}, {5, 0, 1}, {0, 0, 0}, {0, 0, 9}, {1, 1, 0}, {3, 5, huge}, {3, 5, huge - 5}};
  for (const auto& p : params) {
    MACD m(p.fast, p.slow, p.signal);
    for (std::size_t i = 0; i < xs.size(); ++i)
      ASSERT_TRUE(all_nan(m.next(xs[i]))) << "(" << p.fast << ", " << p.slow << ", " << p.signal << ") bar " << i + 1;
  }
  MACDFIX fix(huge - 10);
  for (double x : xs) ASSERT_TRUE(all_nan(fix.next(x)));
}

TEST(Macd, NaNPricePropagates) {
  auto xs = uniform_walk(80, 17);
  for (std::size_t nan_bar : {3u, 30u, 50u}) {
    auto ys = xs;
    ys[nan_bar - 1] = kNaN;
    MACD m(12, 26, 9);
    MACDFIX fix(9);
    for (std::size_t i = 0; i < ys.size(); ++i) {
      const auto o = m.next(ys[i]);
      const auto f = fix.next(ys[i]);
      if (i + 1 >= nan_bar) {
        EXPECT_TRUE(all_nan(o)) << "NaN at " << nan_bar << ", bar " << i + 1;
        EXPECT_TRUE(all_nan(f)) << "MACDFIX NaN at " << nan_bar << ", bar " << i + 1;
      }
    }
  }
}

TEST(MacdExt, AllExponentialCodesAreMacd) {
  const auto xs = uniform_walk(200, 19);
  struct P { std::size_t fast, slow, signal; };
  for (const P& p : {P{12, 26, 9}, P{26, 12, 9}, P{2, 3, 1}, P{0, 5, 3}, P{4, 4, 0}}) {
    SCOPED_TRACE(::testing::Message() << "(" << p.fast << ", " << p.slow << ", " << p.signal << ")");
    expect_same_run(MACDEXT(p.fast, 1, p.slow, 1, p.signal, 1), MACD(p.fast, p.slow, p.signal), xs, "MACDEXT");
  }
}

TEST(MacdExt, SimpleStages) {
  // Codes (0, 0, 0), periods (3, 5, 2): first triple on bar 6; the MACD line is
  // the 3-period simple average minus the 5-period one; swapped periods are not
  // reordered; every code but 1 selects the simple average.
  const auto xs = uniform_walk(120, 23);
  for (auto [fp, sp] : {std::pair<std::size_t, std::size_t>{3, 5}, {5, 3}}) {
    MACDEXT ext(fp, 0, sp, 0, 2, 0);
    TalibSma fast(fp), slow(sp), sig(2);
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const auto o = ext.next(xs[i]);
      const double m = fast.next(xs[i]) - slow.next(xs[i]);
      const double g = std::isnan(m) ? kNaN : sig.next(m);
      EXPECT_EQ(all_nan(o), i + 1 < 6) << "bar " << i + 1;
      if (!all_nan(o)) {
        EXPECT_TRUE(same_triple(o, {m, g, m - g})) << "(" << fp << ", " << sp << ") bar " << i + 1;
      }
    }
  }
  for (std::uint8_t code : {2, 3, 4, 5, 6, 7, 8, 9, 255}) {
    SCOPED_TRACE(::testing::Message() << "code " << int(code));
    expect_same_run(MACDEXT(3, code, 5, code, 2, code), MACDEXT(3, 0, 5, 0, 2, 0), xs, "code");
  }
}

// The simple stage's block form (the stages of MACDEXT and the stochastics)
// gives next's bits and leaves next's state: over a walk, values in [0, 100]
// with runs of zeros (windows of zeros after larger terms are added up again
// row after row), positive values whose window sums pass 2^1020 (the sums are
// scaled down), a lone infinity and a NaN, and a stretch of negative values;
// blocks of random lengths up to the plug-ins' 2048 rows.
TEST(MacdExt, SimpleStageBlocksMatchNext) {
  std::vector<std::vector<double>> series;
  series.push_back(uniform_walk(6000, 37));
  std::vector<double> percent(6000);
  std::mt19937_64 rng(38);
  for (std::size_t i = 0; i < percent.size(); ++i) {
    percent[i] = (i / 7) % 3 == 0 ? 0.0 : static_cast<double>(rng() % 10001) / 100.0;
  }
  series.push_back(percent);
  std::vector<double> large = uniform_walk(6000, 39);
  for (std::size_t i = 1000; i < 3000; ++i) large[i] = 0x1p1018 * (1.5 + 0.25 * std::sin(0.01 * double(i)));
  series.push_back(large);
  std::vector<double> marked = uniform_walk(6000, 40);
  marked[700] = HUGE_VAL, marked[2100] = kNaN;
  for (std::size_t i = 4000; i < 4300; ++i) marked[i] -= 150.0;
  series.push_back(marked);
  for (std::size_t p : {1u, 2u, 3u, 9u, 30u}) {
    for (std::size_t s = 0; s < series.size(); ++s) {
      const auto& xs = series[s];
      TalibSma one(p), block(p);
      std::vector<double> got(xs.size());
      std::mt19937_64 lens(s + 100 * p);
      for (std::size_t i = 0; i < xs.size();) {
        const std::size_t len = std::min<std::size_t>(xs.size() - i, lens() % 2 ? 2048 : 1 + lens() % 70);
        block.next_block(xs.data() + i, got.data() + i, len);
        i += len;
      }
      for (std::size_t i = 0; i < xs.size() + 40; ++i) {
        const double x = i < xs.size() ? xs[i] : 50.0 + double(i % 7);
        const double want = one.next(x);
        ASSERT_TRUE(identical_bits(i < xs.size() ? got[i] : block.next(x), want))
            << "period " << p << " series " << s << " row " << i;
      }
    }
  }
}

TEST(MacdExt, MixedCodesSeedEachStageFromItsOwnBars) {
  // Fast and signal exponential, slow simple: the exponential stages are
  // seeded by the plain means of their own first inputs.
  const auto xs = uniform_walk(60, 29);
  MACDEXT ext(3, 1, 6, 0, 4, 1);
  MaStage fast(3, 1), slow(6, 0), sig(4, 1);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const auto o = ext.next(xs[i]);
    const double f = fast.next(xs[i]);
    const double s = slow.next(xs[i]);
    if (std::isnan(f) || std::isnan(s)) {
      EXPECT_TRUE(all_nan(o)) << "bar " << i + 1;
      continue;
    }
    const double g = sig.next(f - s);
    EXPECT_EQ(all_nan(o), i + 1 < 9) << "bar " << i + 1;
    if (!std::isnan(g)) {
      EXPECT_TRUE(same_triple(o, {f - s, g, (f - s) - g})) << "bar " << i + 1;
    }
  }
}

TEST(MacdExt, NaNPrice) {
  // Exponential stages skip a NaN price, so that bar's MACD line is NaN; the
  // simple signal stage takes it as a value of its window of 4: that bar and
  // the 3 after give NaN, and the later ones are those without it (the
  // signal's sum stepped in another order, so to its rounding).
  const auto xs = uniform_walk(60, 31);
  auto ys = xs;
  ys.insert(ys.begin() + 20, kNaN);
  MACDEXT clean(3, 1, 6, 1, 4, 0), dirty(3, 1, 6, 1, 4, 0);
  for (std::size_t i = 0; i < 20; ++i) ASSERT_TRUE(same_triple(dirty.next(ys[i]), clean.next(xs[i])));
  EXPECT_TRUE(all_nan(dirty.next(kNaN)));
  for (std::size_t i = 20; i < xs.size(); ++i) {
    const auto o = dirty.next(xs[i]), want = clean.next(xs[i]);
    EXPECT_EQ(all_nan(o), i < 23) << "bar " << i + 1;
    if (i >= 23) {
      EXPECT_TRUE(same_bits(o.macd, want.macd)) << "bar " << i + 1;
      EXPECT_NEAR(o.signal, want.signal, 1e-12) << "bar " << i + 1;
    }
  }

  // Simple stages hold it while it is in their windows: the MACD line is NaN
  // up to bar 26 (the slow window of 6), the signal while its window of 4
  // holds a NaN line, up to bar 29; then the bars are those without it
  // (their sums added up apart, so to their rounding).
  MACDEXT simple(3, 0, 6, 0, 4, 0);
  const auto without = run(MACDEXT(3, 0, 6, 0, 4, 0), xs);
  for (std::size_t i = 0; i < ys.size(); ++i) {
    const auto o = simple.next(ys[i]);
    if (i >= 20) {
      EXPECT_EQ(all_nan(o), i < 29) << "bar " << i + 1;
    }
    if (i >= 29) {
      EXPECT_NEAR(o.macd, without[i - 1].macd, 1e-12) << "bar " << i + 1;
      EXPECT_NEAR(o.signal, without[i - 1].signal, 1e-12) << "bar " << i + 1;
    }
  }
}

TEST(MacdExt, NaNLineStepsTheSignal) {
  // Infinities that make the fast or slow average NaN after the warm-up
  // (+inf, then -inf and +inf four and five bars on): every triple is the
  // definition over its windows, the line of the simple averages and its
  // simple average summed afresh (NaN where the signal is), with NaN and
  // infinities in the same places and finite values to the rounding of the
  // running sums. A signal that went past the NaN lines reached back to the
  // -inf lines before them: -inf on bar 33 where the definition gives NaN.
  auto xs = uniform_walk(60, 33);
  xs[20] = HUGE_VAL, xs[24] = -HUGE_VAL, xs[25] = HUGE_VAL;
  auto mean = [&](std::size_t i, std::size_t p) {
    double s = 0;
    for (std::size_t k = i + 1 - p; k <= i; ++k) s += xs[k];
    return s / double(p);
  };
  auto line = [&](std::size_t i) { return mean(i, 3) - mean(i, 6); };
  auto near = [](double got, double want) {
    return std::isfinite(want) ? std::fabs(got - want) <= 1e-12 : same_bits(got, want);
  };
  for (std::uint8_t code : {0, 2}) {
    MACDEXT ext(3, code, 6, code, 4, code);
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const auto o = ext.next(xs[i]);
      if (i < 8) {
        EXPECT_TRUE(all_nan(o)) << "bar " << i + 1;
        continue;
      }
      const double m = line(i);
      const double g = (((line(i - 3) + line(i - 2)) + line(i - 1)) + m) / 4;
      const MacdOutput want = std::isnan(g) ? MacdOutput{kNaN, kNaN, kNaN} : MacdOutput{m, g, m - g};
      EXPECT_TRUE(near(o.macd, want.macd) && near(o.signal, want.signal) && near(o.histogram, want.histogram))
          << "bar " << i + 1 << ": " << o.macd << " " << o.signal << " vs " << want.macd << " " << want.signal;
    }
  }
}

TEST(MacdExt, DegenerateParametersGiveNaN) {
  const auto xs = uniform_walk(100, 37);
  struct P { std::size_t fast, slow, signal; std::uint8_t code; };
  for (const P& p : {P{0, 5, 3, 0}, P{3, 0, 3, 1}, P{3, 5, 0, 0}, P{3, 5, 0, 1}, P{0, 0, 0, 0}}) {
    MACDEXT ext(p.fast, p.code, p.slow, 0, p.signal, p.code);
    for (double x : xs) ASSERT_TRUE(all_nan(ext.next(x))) << p.fast << " " << p.slow << " " << p.signal;
  }
}

TEST(Macd, LongRunsKeepConstantMemory) {
  // A million bars after the warm-up allocate nothing: no history grows.
  constexpr std::size_t kBars = 1'000'000;
  MACD m(12, 26, 9);
  MACD swapped(26, 12, 0);
  MACD never_warm(0, 0, 0);
  MACDFIX fix(9);
  MACDEXT ext(12, 0, 26, 1, 9, 0);
  MACDEXT ext_ema(12, 1, 26, 1, 9, 1);
  double x = 100.0;
  auto step_all = [&](double v) {
    double acc = m.next(v).histogram;
    acc += swapped.next(v).histogram;
    acc += never_warm.next(v).histogram;
    acc += fix.next(v).histogram;
    acc += ext.next(v).histogram;
    acc += ext_ema.next(v).histogram;
    return acc;
  };
  for (int i = 0; i < 100; ++i) step_all(x += (i % 7) - 3);
  const std::size_t before = g_allocations.load();
  double acc = 0.0;
  for (std::size_t i = 0; i < kBars; ++i) acc += step_all(x += double(i % 7) - 3.0);
  EXPECT_EQ(g_allocations.load(), before);
  EXPECT_TRUE(std::isnan(acc));  // never_warm contributes NaN; the loop is not optimised away
}
