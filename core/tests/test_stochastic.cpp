#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <deque>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "indicators/talib/rsi.hpp"
#include "indicators/talib/stoch.hpp"
#include "indicators/talib/talib_sma.hpp"
#include "support.hpp"
#include "traits.hpp"

// Every allocation in this program is counted, so a test can show that an
// indicator stops allocating once its windows have filled.
TESSALINE_TEST_COUNT_ALLOCATIONS();

using tessaline::HLC;
using tessaline::kNaN;
using tessaline::StochOutput;
using tessaline::indicators::incremental::MaStage;
using tessaline::indicators::incremental::stoch::HlRange;
using tessaline::indicators::incremental::stoch::HlWindow;
using tessaline::indicators::incremental::stoch::STOCH;
using tessaline::indicators::incremental::stoch::STOCHF;
using tessaline::indicators::incremental::stoch::STOCHRSI;
using namespace tessaline::test;

static_assert(tessaline::Next<STOCH, HLC> && tessaline::Next<STOCHF, HLC> && tessaline::Next<STOCHRSI, double>);

namespace {

// Bars on a half-unit grid, so equal highs, equal lows and flat windows are
// common; with `nan_rate` > 0 a component is NaN now and then.
std::vector<HLC> grid_bars(std::size_t n, std::uint64_t seed, double nan_rate) {
  std::mt19937_64 gen(seed);
  std::uniform_int_distribution<int> step(-2, 2), wick(0, 2);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<HLC> bars;
  double c = 100.0;
  for (std::size_t i = 0; i < n; ++i) {
    c += 0.5 * step(gen);
    HLC b{c + 0.5 * wick(gen), c - 0.5 * wick(gen), c};
    if (u(gen) < nan_rate) (u(gen) < 0.5 ? b.close : u(gen) < 0.5 ? b.high : b.low) = kNaN;
    bars.push_back(b);
  }
  return bars;
}

// Reference models that follow the published steps literally, with the full,
// ever-growing histories, to check the bounded state against.
struct RefHlWindow {
  std::deque<double> highs, lows;
  std::size_t p;
  std::optional<HlRange> push(double high, double low) {
    if (highs.size() >= p && !highs.empty()) {
      highs.pop_front();
      lows.pop_front();
    }
    highs.push_back(high);
    lows.push_back(low);
    if (highs.size() < p) return std::nullopt;
    double h = -INFINITY, l = INFINITY;
    for (std::size_t i = 0; i < highs.size(); ++i) {
      if (highs[i] > h) h = highs[i];
      if (lows[i] < l) l = lows[i];
    }
    return HlRange{h, l, h - l};
  }
};

double ref_fast_k(double x, double lowest, double range) { return range > 0 ? ((x - lowest) * 100) / range : 50.0; }

double element_or_nan(const std::vector<double>& v, std::uint64_t j) { return j < v.size() ? v[j] : kNaN; }

struct RefStoch {
  RefHlWindow w;
  std::vector<double> hist;
  MaStage sk_stage, sd_stage;
  std::uint64_t slowk, slowd, L, count = 0, inputs = 0;
  RefStoch(std::size_t fk, std::size_t sk, std::uint8_t skt, std::size_t sd, std::uint8_t sdt)
      : w{{}, {}, fk}, sk_stage(sk, skt), sd_stage(sd, sdt), slowk(sk), slowd(sd), L(fk + sk + sd - 3) {}
  StochOutput next(HLC b) {
    const std::uint64_t c = count++;
    auto r = w.push(b.high, b.low);
    if (!r) return {kNaN, kNaN};
    const double sk = sk_stage.next(ref_fast_k(b.close, r->lowest, r->range));
    double sd = kNaN;
    // The slow-K stage's first slowk - 1 values are its warm-up, dropped; every
    // later one is kept and averaged, NaN included.
    if (slowk > 0 && ++inputs >= slowk) {
      hist.push_back(sk);
      sd = sd_stage.next(sk);
    }
    if (c < L) return {kNaN, kNaN};
    return {element_or_nan(hist, c - L - 1 + slowd), sd};
  }
};

struct RefStochF {
  RefHlWindow w;
  std::vector<double> hist;
  MaStage fd_stage;
  std::uint64_t fastd, L, count = 0;
  RefStochF(std::size_t fk, std::size_t fd, std::uint8_t fdt) : w{{}, {}, fk}, fd_stage(fd, fdt), fastd(fd), L(fk + fd - 2) {}
  StochOutput next(HLC b) {
    const std::uint64_t c = count++;
    auto r = w.push(b.high, b.low);
    if (!r) return {kNaN, kNaN};
    const double fk = ref_fast_k(b.close, r->lowest, r->range);
    hist.push_back(fk);
    const double fd = fd_stage.next(fk);
    if (c < L) return {kNaN, kNaN};
    return {element_or_nan(hist, c - L - 1 + fastd), fd};
  }
};

// Includes the choice for fastk_period 0: nothing until the first RSI value.
struct RefStochRsi {
  tessaline::indicators::rsi::RSI rsi;
  std::vector<double> rsi_hist, hist;
  MaStage fd_stage;
  std::uint64_t fastk, fastd, L, count = 0;
  RefStochRsi(std::size_t tp, std::size_t fk, std::size_t fd, std::uint8_t fdt)
      : rsi(tp), fd_stage(fd, fdt), fastk(fk), fastd(fd), L(tp + fk + fd - 2) {}
  StochOutput next(double x) {
    const std::uint64_t c = count++;
    const double r = rsi.next(x);
    // From the first RSI value on every value is collected, NaN included.
    if (!std::isnan(r) || !rsi_hist.empty()) rsi_hist.push_back(r);
    if (rsi_hist.size() < fastk || rsi_hist.empty()) return {kNaN, kNaN};
    double h = -INFINITY, l = INFINITY;
    bool nan = false;
    for (std::size_t i = rsi_hist.size() - fastk; i < rsi_hist.size(); ++i) {
      if (rsi_hist[i] > h) h = rsi_hist[i];
      if (rsi_hist[i] < l) l = rsi_hist[i];
      nan = nan || std::isnan(rsi_hist[i]);
    }
    const double fk = nan ? kNaN : ref_fast_k(rsi_hist.back(), l, h - l);
    hist.push_back(fk);
    const double fd = fd_stage.next(fk);
    if (c < L) return {kNaN, kNaN};
    return {element_or_nan(hist, c - L - 1 + fastd), fd};
  }
};

std::vector<double> closes(const std::vector<HLC>& bars) {
  std::vector<double> v;
  for (const HLC& b : bars) v.push_back(b.close);
  return v;
}

// 1-based bar of the first pair whose k is not NaN (0 when there is none).
std::size_t first_k_bar(const std::vector<StochOutput>& v) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (!std::isnan(v[i].k)) return i + 1;
  return 0;
}

void expect_same(const std::vector<StochOutput>& got, const std::vector<StochOutput>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(same_bits(got[i].k, want[i].k)) << what << " k, bar " << i + 1 << ": " << got[i].k << " vs " << want[i].k;
    EXPECT_TRUE(same_bits(got[i].d, want[i].d)) << what << " d, bar " << i + 1 << ": " << got[i].d << " vs " << want[i].d;
  }
}

}  // namespace

TEST(Stochastic, HlWindowExtremes) {
  HlWindow w(3);
  EXPECT_FALSE(w.push(5, 1));
  EXPECT_FALSE(w.push(6, 2));
  const auto r = w.push(4, 3);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->highest, 6);
  EXPECT_EQ(r->lowest, 1);
  EXPECT_EQ(r->range, 5);
  // Oldest bars leave; a NaN never becomes an extreme.
  w.push(kNaN, 2.5);
  const auto s = w.push(3.5, kNaN);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->highest, 4);
  EXPECT_EQ(s->lowest, 2.5);

  // Period 0 is a one-bar window, like period 1.
  for (std::size_t p : {0, 1}) {
    HlWindow one(p);
    const auto a = one.push(7, 3);
    ASSERT_TRUE(a) << p;
    EXPECT_EQ(a->range, 4) << p;
    const auto b = one.push(5, 4);
    EXPECT_EQ(b->highest, 5) << p;
    EXPECT_EQ(b->lowest, 4) << p;
  }
}

// The window against a scan of the last p bars, bit for bit, on data full of
// ties, signed zeros, infinities and NaN in either series.
TEST(Stochastic, HlWindowMatchesScan) {
  const double inf = std::numeric_limits<double>::infinity();
  const double pool[] = {-2, -1, -0.0, 0.0, 1, 2, inf, -inf, 1, kNaN};
  std::mt19937_64 rng(8);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) - 1);
  for (std::size_t p = 0; p < 12; ++p) {
    HlWindow w(p);
    std::vector<double> highs, lows;
    for (std::size_t i = 0; i < 400; ++i) {
      highs.push_back(pool[pick(rng)]);
      lows.push_back(pool[pick(rng)]);
      const auto got = w.push(highs.back(), lows.back());
      ASSERT_EQ(got.has_value(), i + 1 >= p) << p << " bar " << i;
      if (!got) continue;
      double h = -inf, l = inf;  // the oldest of equal extremes wins; NaN never does
      for (std::size_t k = i + 1 - std::max<std::size_t>(p, 1); k <= i; ++k) {
        if (highs[k] > h) h = highs[k];
        if (lows[k] < l) l = lows[k];
      }
      ASSERT_TRUE(same_bits(got->highest, h) && same_bits(got->lowest, l)) << p << " bar " << i;
    }
  }
}

TEST(Stochastic, WorkedValues) {
  // Fast stochastic (3, 1, SMA): k = ((4 - 1) * 100) / 5 on the third bar.
  const std::vector<HLC> bars = {{5, 1, 2}, {6, 2, 3}, {4, 3, 4}};
  const auto f = run(STOCHF(3, 1, 0), bars);
  EXPECT_TRUE(std::isnan(f[0].k) && std::isnan(f[0].d) && std::isnan(f[1].k) && std::isnan(f[1].d));
  EXPECT_EQ(f[2].k, 60.0);
  EXPECT_EQ(f[2].d, 60.0);

  // Flat windows give 50 (not 0) for every stochastic once warmed up.
  const std::vector<HLC> flat(40, HLC{7, 7, 7});
  std::vector<double> rising;
  for (int i = 0; i < 40; ++i) rising.push_back(10.0 + i);
  const struct {
    const char* name;
    std::vector<StochOutput> out;
    std::size_t first_bar;
  } cases[] = {
      {"STOCH 5,3,3 flat", run(STOCH(5, 3, 0, 3, 0), flat), 9},
      {"STOCH 5,3,3 EMA flat", run(STOCH(5, 3, 1, 3, 1), flat), 9},
      {"STOCHF 5,3 flat", run(STOCHF(5, 3, 0), flat), 7},
      {"STOCHRSI 14,5,3 rising", run(STOCHRSI(14, 5, 3, 0), rising), 21},  // every RSI is 100
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_k_bar(c.out), c.first_bar) << c.name;
    for (std::size_t i = c.first_bar - 1; i < c.out.size(); ++i) {
      EXPECT_EQ(c.out[i].k, 50.0) << c.name << " bar " << i + 1;
      EXPECT_EQ(c.out[i].d, 50.0) << c.name << " bar " << i + 1;
    }
  }
}

TEST(Stochastic, FirstValueBars) {
  const auto bars = grid_bars(120, 3, 0.0);
  const auto px = closes(bars);
  // (parameters, first bar with k and d): slow types do not move the start.
  const struct {
    const char* name;
    std::vector<StochOutput> out;
    std::size_t first_bar;
  } cases[] = {
      {"STOCH 5,3,3", run(STOCH(5, 3, 0, 3, 0), bars), 9},
      {"STOCH 5,3e,3e", run(STOCH(5, 3, 1, 3, 1), bars), 9},
      {"STOCH 14,3e,5", run(STOCH(14, 3, 1, 5, 0), bars), 20},
      {"STOCH 1,1,1", run(STOCH(1, 1, 0, 1, 0), bars), 1},
      {"STOCHF 5,3", run(STOCHF(5, 3, 0), bars), 7},
      {"STOCHF 5,3e", run(STOCHF(5, 3, 1), bars), 7},
      {"STOCHRSI 14,5,3", run(STOCHRSI(14, 5, 3, 0), px), 21},
      {"STOCHRSI 14,5,3e", run(STOCHRSI(14, 5, 3, 1), px), 21},
      {"STOCHRSI 2,1,1", run(STOCHRSI(2, 1, 1, 0), px), 3},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(first_k_bar(c.out), c.first_bar) << c.name;
    if (c.first_bar > 1) {
      EXPECT_TRUE(std::isnan(c.out[c.first_bar - 2].d)) << c.name;
    }
    EXPECT_FALSE(std::isnan(c.out[c.first_bar - 1].d)) << c.name;
  }
}

// The bounded state gives bit-identical pairs to the literal model with full
// histories, over data with ties, flat windows and NaN inputs, and bars of
// infinities whose %K is NaN (+inf and -inf in one bar, in the warm-up and
// after; +inf bars and a -inf bar three bars on), for ordinary and degenerate
// periods (0 and 1 included).
TEST(Stochastic, MatchesFullHistoryModel) {
  auto infinite = grid_bars(400, 14, 0.0);
  infinite[2] = {INFINITY, -INFINITY, infinite[2].close};
  infinite[75] = infinite[81] = {INFINITY, INFINITY, INFINITY};
  infinite[78] = {-INFINITY, -INFINITY, -INFINITY};
  infinite[200] = {INFINITY, -INFINITY, infinite[200].close};
  const std::vector<HLC> data[] = {grid_bars(400, 11, 0.0), grid_bars(400, 12, 0.01), grid_bars(400, 13, 0.05),
                                   infinite};
  const struct {
    std::size_t a, b, c;
    std::uint8_t t1, t2;
  } stoch_params[] = {{5, 3, 3, 0, 0}, {5, 3, 3, 1, 1}, {14, 3, 5, 1, 0}, {3, 4, 2, 0, 1}, {1, 1, 1, 0, 0},
                      {1, 1, 1, 1, 1}, {0, 3, 3, 0, 0}, {0, 3, 3, 1, 1}, {3, 0, 3, 0, 0}, {3, 0, 3, 1, 1},
                      {3, 3, 0, 0, 0}, {3, 3, 0, 1, 1}, {0, 1, 1, 0, 0}, {0, 0, 0, 0, 0}, {2, 1, 1, 7, 8}};
  const struct {
    std::size_t a, b;
    std::uint8_t t;
  } stochf_params[] = {{5, 3, 0}, {5, 3, 1}, {3, 1, 0}, {1, 1, 1}, {0, 3, 0}, {0, 3, 1},
                       {3, 0, 0}, {3, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {14, 1, 1}};
  const struct {
    std::size_t a, b, c;
    std::uint8_t t;
  } rsi_params[] = {{14, 5, 3, 0}, {14, 5, 3, 1}, {2, 1, 1, 0}, {5, 0, 3, 0}, {5, 0, 3, 1}, {5, 0, 0, 0},
                    {1, 3, 3, 0}, {0, 0, 1, 0}, {1, 0, 3, 1}, {4, 3, 0, 1}, {3, 9, 2, 1}, {2, 2, 1, 5}};
  for (const auto& bars : data) {
    const auto px = closes(bars);
    for (const auto& p : stoch_params)
      expect_same(run(STOCH(p.a, p.b, p.t1, p.c, p.t2), bars), run(RefStoch(p.a, p.b, p.t1, p.c, p.t2), bars), "STOCH");
    for (const auto& p : stochf_params)
      expect_same(run(STOCHF(p.a, p.b, p.t), bars), run(RefStochF(p.a, p.b, p.t), bars), "STOCHF");
    for (const auto& p : rsi_params)
      expect_same(run(STOCHRSI(p.a, p.b, p.c, p.t), px), run(RefStochRsi(p.a, p.b, p.c, p.t), px), "STOCHRSI");
  }
}

TEST(Stochastic, NanInputs) {
  auto bars = grid_bars(80, 5, 0.0);
  // A NaN close after warm-up with an exponential slow-K stage: the stage
  // skips it, so that bar's k and d are NaN and every later bar has values.
  bars[30].close = kNaN;
  const auto s = run(STOCH(5, 3, 1, 3, 1), bars);
  for (std::size_t i = 29; i < s.size(); ++i) {
    EXPECT_EQ(std::isnan(s[i].k), i == 30) << i + 1;
    EXPECT_EQ(std::isnan(s[i].d), i == 30) << i + 1;
  }
  // With simple stages k is NaN while slow-K's window of 3 holds it, and d
  // while slow-D's window of 3 holds a NaN k.
  const auto t = run(STOCH(5, 3, 0, 3, 0), bars);
  for (std::size_t i = 29; i < t.size(); ++i) {
    EXPECT_EQ(std::isnan(t[i].k), i >= 30 && i < 33) << i + 1;
    EXPECT_EQ(std::isnan(t[i].d), i >= 30 && i < 35) << i + 1;
  }
  // A bar of infinities (a %K of inf / inf): with simple stages both lines
  // are those of the series without it once it has left every window (5 + 3
  // + 3 bars); an exponential slow-K stage skips that %K (k NaN on that bar
  // alone, which the simple slow-D stage holds for 3 bars), and the gap fades
  // by its factor 1/2 a bar.
  const auto clean = grid_bars(80, 5, 0.0);
  auto spiked = clean;
  spiked[30] = HLC{INFINITY, clean[30].low, INFINITY};
  for (std::uint8_t kind : {0, 1}) {
    const auto want = run(STOCH(5, 3, kind, 3, 0), clean);
    const auto got = run(STOCH(5, 3, kind, 3, 0), spiked);
    for (std::size_t i = kind == 0 ? 30 + 11 : 79; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].k, want[i].k, 1e-9) << int(kind) << " " << i + 1;
      EXPECT_NEAR(got[i].d, want[i].d, 1e-9) << int(kind) << " " << i + 1;
    }
    const std::size_t k_back = kind == 0 ? 33 : 31;
    for (std::size_t i = 30; i < got.size(); ++i) {
      EXPECT_EQ(std::isnan(got[i].k), i < k_back) << int(kind) << " " << i + 1;
      EXPECT_EQ(std::isnan(got[i].d), i < k_back + 2) << int(kind) << " " << i + 1;
    }
  }

  // STOCHRSI: a NaN price makes the RSI NaN for good; the window of RSI
  // values holds a NaN one from then on, so every later k and d is NaN.
  auto px = closes(grid_bars(80, 6, 0.0));
  px[40] = kNaN;
  const auto r = run(STOCHRSI(6, 4, 3, 1), px);
  ASSERT_FALSE(std::isnan(r[39].k) || std::isnan(r[39].d));
  for (std::size_t i = 40; i < r.size(); ++i) EXPECT_TRUE(std::isnan(r[i].k) && std::isnan(r[i].d)) << i + 1;
}

TEST(Stochastic, DegeneratePeriods) {
  const auto bars = grid_bars(60, 9, 0.0);
  const auto px = closes(bars);
  // fastk 0: the window acts as one bar but the reported K index runs one past
  // the newest value, so k stays NaN; d is that of fastk 1.
  const auto s0 = run(STOCH(0, 3, 0, 3, 0), bars), s1 = run(STOCH(1, 3, 0, 3, 0), bars);
  const auto f0 = run(STOCHF(0, 3, 0), bars), f1 = run(STOCHF(1, 3, 0), bars);
  for (std::size_t i = 0; i < bars.size(); ++i) {
    EXPECT_TRUE(std::isnan(s0[i].k) && std::isnan(f0[i].k)) << i + 1;
    EXPECT_TRUE(same_bits(s0[i].d, s1[i].d)) << i + 1;
    EXPECT_TRUE(same_bits(f0[i].d, f1[i].d)) << i + 1;
  }
  EXPECT_FALSE(std::isnan(s1.back().d));
  EXPECT_FALSE(std::isnan(f1.back().d));

  // STOCHRSI with fastk 0: nothing before the first RSI value (bar 6 for a
  // period of 5); from then on an empty window whose fast %K is 50.
  const auto r0 = run(STOCHRSI(5, 0, 2, 0), px);
  for (std::size_t i = 0; i < r0.size(); ++i) {
    EXPECT_TRUE(std::isnan(r0[i].k)) << i + 1;
    if (i < 6) {
      EXPECT_TRUE(std::isnan(r0[i].d)) << i + 1;
    } else {
      EXPECT_EQ(r0[i].d, 50.0) << i + 1;
    }
  }

  // No value at all: an RSI period below 2, or a zero smoothing period.
  const struct {
    const char* name;
    std::vector<StochOutput> out;
  } none[] = {
      {"STOCHRSI tp 1", run(STOCHRSI(1, 3, 3, 0), px)},
      {"STOCHRSI tp 0", run(STOCHRSI(0, 1, 1, 1), px)},
      {"STOCH slowk 0", run(STOCH(3, 0, 0, 3, 0), bars)},
      {"STOCH slowk 0 EMA", run(STOCH(3, 0, 1, 3, 1), bars)},
  };
  for (const auto& c : none)
    for (std::size_t i = 0; i < c.out.size(); ++i)
      EXPECT_TRUE(std::isnan(c.out[i].k) && std::isnan(c.out[i].d)) << c.name << " bar " << i + 1;
}

// Memory after a million bars equals memory after a thousand: once the windows
// have filled (the data has long monotone runs early on), no bar allocates.
TEST(Stochastic, BoundedMemory) {
  auto bar = [](std::uint64_t i) {
    const double x = static_cast<double>(i);
    const double c = 100.0 + 20.0 * std::sin(x * 0.02) + 0.1 * std::sin(x * 1.3);
    return HLC{c + 1.0 + 0.1 * std::sin(x * 0.7), c - 1.0 - 0.1 * std::cos(x * 0.9), c};
  };
  STOCH stoch(14, 3, 1, 3, 0);
  STOCHF stochf(50, 3, 0);
  STOCHRSI stochrsi(14, 20, 3, 1);
  std::uint64_t values = 0;
  auto step = [&](std::uint64_t i) {
    const HLC b = bar(i);
    const StochOutput out[] = {stoch.next(b), stochf.next(b), stochrsi.next(b.close)};
    for (const StochOutput& o : out) values += !std::isnan(o.k) && !std::isnan(o.d);
  };
  std::uint64_t i = 0;
  for (; i < 1000; ++i) step(i);
  const std::uint64_t before = g_allocations.load();
  for (; i < 1000000; ++i) step(i);
  EXPECT_EQ(g_allocations.load(), before);
  EXPECT_GT(values, 3 * (1000000 - 100));
}
