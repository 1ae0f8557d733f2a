#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "indicators/talib/dm.hpp"
#include "indicators/talib/dmi.hpp"
#include "support.hpp"
#include "traits.hpp"

using tessaline::HLC;
using tessaline::kNaN;
using tessaline::Pair;
using tessaline::indicators::incremental::dm::MINUS_DM;
using tessaline::indicators::incremental::dm::PLUS_DM;
using tessaline::indicators::incremental::dmi::ADX;
using tessaline::indicators::incremental::dmi::ADXR;
using tessaline::indicators::incremental::dmi::DX;
using tessaline::indicators::incremental::dmi::MINUS_DI;
using tessaline::indicators::incremental::dmi::PLUS_DI;

static_assert(tessaline::Next<PLUS_DM, Pair> && tessaline::Next<MINUS_DM, Pair>);
static_assert(tessaline::Next<PLUS_DI, HLC> && tessaline::Next<ADXR, HLC>);

namespace {

using namespace tessaline::test;

constexpr double kHalf = 0.5;

// A random walk of bars around 100 with a positive range; no flat stretches.
std::vector<HLC> random_bars(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  auto unit = [&] { return static_cast<double>(gen() >> 11) * 0x1p-53; };
  std::vector<HLC> bars;
  double c = 100.0;
  for (std::size_t i = 0; i < n; ++i) {
    c += unit() * 2.0 - 1.0;
    const double high = c + 0.1 + unit();
    const double low = c - 0.1 - unit();
    bars.push_back({high, low, low + (high - low) * unit()});
  }
  return bars;
}

template <class Ind>
std::vector<double> run_hl(Ind ind, const std::vector<HLC>& bars) {
  std::vector<double> out;
  for (const HLC& b : bars) out.push_back(ind.next(Pair{b.high, b.low}));
  return out;
}

}  // namespace

// A small series worked by hand with period 2 (all steps exact or written out).
TEST(Directional, HandWorkedPeriodTwo) {
  const std::vector<HLC> bars = {{10, 8, 9}, {12, 9, 11}, {13, 10, 10}, {11, 7, 8}, {12, 9, 11}};
  // Bar 2: +DM 2, TR 3.  Bar 3: +DM 1, TR 3.  Bar 4: -DM 3, TR 4.  Bar 5: +DM 1, TR 4.
  const double str3 = 3.0 - 3.0 / 2 + 3.0, str4 = str3 - str3 / 2 + 4.0, str5 = str4 - str4 / 2 + 4.0;
  const double sp3 = 2.0 - 2.0 / 2 + 1.0, sp4 = sp3 - sp3 / 2 + 0.0, sp5 = sp4 - sp4 / 2 + 1.0;
  const double sm3 = 0.0, sm4 = sm3 - sm3 / 2 + 3.0, sm5 = sm4 - sm4 / 2 + 0.0;
  const double pdi[] = {kNaN, kNaN, (sp3 * 100) / str3, (sp4 * 100) / str4, (sp5 * 100) / str5};
  const double mdi[] = {kNaN, kNaN, (sm3 * 100) / str3, (sm4 * 100) / str4, (sm5 * 100) / str5};
  double dx[5];
  for (int i = 0; i < 5; ++i) dx[i] = (std::fabs(pdi[i] - mdi[i]) * 100) / (pdi[i] + mdi[i]);
  const double adx4 = ((-0.0 + dx[2]) + dx[3]) / 2;
  const double adx5 = (dx[4] + 1.0 * adx4) / 2;

  const struct {
    const char* name;
    std::vector<double> got;
    std::vector<double> want;
  } cases[] = {
      {"PLUS_DM", run_hl(PLUS_DM(2), bars), {kNaN, 2, 2 - 2.0 / 2 + 1, 2 - 2.0 / 2 + 0, 1 - 1.0 / 2 + 1}},
      {"MINUS_DM", run_hl(MINUS_DM(2), bars), {kNaN, 0, 0, 3, 3 - 3.0 / 2}},
      {"PLUS_DI", run(PLUS_DI(2), bars), std::vector<double>(pdi, pdi + 5)},
      {"MINUS_DI", run(MINUS_DI(2), bars), std::vector<double>(mdi, mdi + 5)},
      {"DX", run(DX(2), bars), {kNaN, kNaN, dx[2], dx[3], dx[4]}},
      {"ADX", run(ADX(2), bars), {kNaN, kNaN, kNaN, adx4, adx5}},
      {"ADXR", run(ADXR(2), bars), {kNaN, kNaN, kNaN, kNaN, (adx5 + adx4) * kHalf}},
  };
  EXPECT_EQ(dx[4], 0.0);  // equal DIs
  for (const auto& c : cases) {
    ASSERT_EQ(c.got.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < c.got.size(); ++i)
      EXPECT_TRUE(same_bits(c.got[i], c.want[i])) << c.name << " bar " << i + 1 << ": " << c.got[i] << " vs " << c.want[i];
  }
}

TEST(Directional, MovementRules) {
  // (previous high, previous low, high, low) -> (+DM, -DM), period 1 gives the raw movement.
  const struct {
    double ph, pl, h, l, plus, minus;
  } cases[] = {
      {10, 8, 12, 6, 0, 0},    // equal up and down moves
      {10, 8, 12, 7, 2, 0},    // up move wins
      {10, 8, 11, 5, 0, 3},    // down move wins
      {10, 8, 9, 9, 0, 0},     // both negative (inside bar)
      {10, 8, kNaN, 7, 0, 0},  // a NaN move fails every comparison: both 0
      {10, 8, 11, kNaN, 0, 0},
  };
  for (const auto& c : cases) {
    PLUS_DM p(1);
    MINUS_DM m(1);
    EXPECT_TRUE(std::isnan(p.next({c.ph, c.pl})));
    EXPECT_TRUE(std::isnan(m.next({c.ph, c.pl})));
    EXPECT_EQ(p.next({c.h, c.l}), c.plus) << c.h << "," << c.l;
    EXPECT_EQ(m.next({c.h, c.l}), c.minus) << c.h << "," << c.l;
  }
}

TEST(Directional, FirstValueBars) {
  const auto bars = random_bars(200, 7);
  // period -> first bar (from 1) of PLUS_DM, DI/DX, ADX, ADXR
  const struct {
    std::size_t p, dm, di, adx, adxr;
  } cases[] = {{2, 2, 3, 4, 5}, {3, 3, 4, 6, 8}, {5, 5, 6, 10, 14}, {14, 14, 15, 28, 41}};
  for (const auto& c : cases) {
    EXPECT_EQ(first_value(run_hl(PLUS_DM(c.p), bars)) + 1, c.dm) << c.p;
    EXPECT_EQ(first_value(run_hl(MINUS_DM(c.p), bars)) + 1, c.dm) << c.p;
    EXPECT_EQ(first_value(run(PLUS_DI(c.p), bars)) + 1, c.di) << c.p;
    EXPECT_EQ(first_value(run(MINUS_DI(c.p), bars)) + 1, c.di) << c.p;
    EXPECT_EQ(first_value(run(DX(c.p), bars)) + 1, c.di) << c.p;
    EXPECT_EQ(first_value(run(ADX(c.p), bars)) + 1, c.adx) << c.p;
    const auto adxr = run(ADXR(c.p), bars);
    EXPECT_EQ(first_value(adxr) + 1, c.adxr) << c.p;
    for (std::size_t i = first_value(adxr); i < adxr.size(); ++i) ASSERT_FALSE(std::isnan(adxr[i])) << c.p << " bar " << i + 1;
  }
}

// ADX from the DX series by the warm-up list rule, and ADXR from the full list
// of ADX outputs; the streaming types must match bit for bit.
TEST(Directional, AdxAndAdxrMatchFullHistoryRules) {
  const auto bars = random_bars(600, 11);
  for (std::size_t p : {2u, 3u, 7u, 14u, 30u}) {
    const auto dx = run(DX(p), bars);
    std::vector<double> want_adx(bars.size(), kNaN), warm;
    double adx = kNaN;
    for (std::size_t bar = 0; bar < bars.size(); ++bar) {
      const std::size_t m = bar;  // engine bars before this one
      if (std::isnan(dx[bar])) continue;
      if (m < 2 * p - 1) {
        warm.push_back(dx[bar]);
      } else if (m == 2 * p - 1) {
        warm.push_back(dx[bar]);
        double s = -0.0;
        for (double v : warm) s = s + v;
        adx = s / static_cast<double>(p);
        want_adx[bar] = adx;
      } else {
        adx = (dx[bar] + static_cast<double>(p - 1) * adx) / static_cast<double>(p);
        want_adx[bar] = adx;
      }
    }
    const auto got_adx = run(ADX(p), bars);
    const auto got_adxr = run(ADXR(p), bars);
    for (std::size_t i = 0; i < bars.size(); ++i) {
      ASSERT_TRUE(same_bits(got_adx[i], want_adx[i])) << "ADX p=" << p << " bar " << i + 1;
      double want = kNaN;
      if (!std::isnan(got_adx[i]) && i >= 3 * p - 2 && !std::isnan(got_adx[i - p + 1]))
        want = (got_adx[i] + got_adx[i - p + 1]) * kHalf;
      ASSERT_TRUE(same_bits(got_adxr[i], want)) << "ADXR p=" << p << " bar " << i + 1;
    }
  }
}

// Flat prices at the start leave the smoothed true range at 0, so the engine has
// no value on the usual seed bar; the ADX is then seeded on the first bar that
// has one (warm-up DX values summed and divided by the period, as usual).
TEST(Directional, FlatStartSeedsAdxOnFirstBarWithValue) {
  const std::size_t p = 3;  // usual seed on bar 6, first ADXR on bar 8
  const auto moving = random_bars(60, 3);
  for (std::size_t flat : {1u, 2u, 4u, 5u, 6u, 9u, 25u}) {
    std::vector<HLC> bars(flat, HLC{100, 100, 100});
    bars.insert(bars.end(), moving.begin(), moving.end() - flat);
    const auto dx = run(DX(p), bars);
    const auto pdi = run(PLUS_DI(p), bars);
    const auto adx = run(ADX(p), bars);
    const auto adxr = run(ADXR(p), bars);

    // The engine has values from bar max(p + 1, flat + 1) on.
    const std::size_t first_dx = std::max(p + 1, flat + 1);
    EXPECT_EQ(first_value(dx) + 1, first_dx) << "flat " << flat;
    EXPECT_EQ(first_value(pdi) + 1, first_dx) << "flat " << flat;

    const std::size_t seed_bar = std::max(2 * p, first_dx);
    ASSERT_EQ(first_value(adx) + 1, seed_bar) << "flat " << flat;
    double s = -0.0;
    for (std::size_t b = first_dx; b <= seed_bar; ++b) s = s + dx[b - 1];
    EXPECT_TRUE(same_bits(adx[seed_bar - 1], s / 3.0)) << "flat " << flat;
    const double next_adx = (dx[seed_bar] + 2.0 * adx[seed_bar - 1]) / 3.0;
    EXPECT_TRUE(same_bits(adx[seed_bar], next_adx)) << "flat " << flat;
    for (std::size_t i = seed_bar - 1; i < adx.size(); ++i) ASSERT_FALSE(std::isnan(adx[i])) << "flat " << flat;

    // ADXR keeps its own rules: p - 1 bars after the first ADX, never before bar 3p - 1.
    const std::size_t first_adxr = std::max(seed_bar + p - 1, 3 * p - 1);
    ASSERT_EQ(first_value(adxr) + 1, first_adxr) << "flat " << flat;
    EXPECT_TRUE(same_bits(adxr[first_adxr - 1], (adx[first_adxr - 1] + adx[first_adxr - p]) * kHalf));
  }
}

TEST(Directional, FlatPricesGiveNoDirectionalValues) {
  const std::vector<HLC> bars(40, HLC{5, 5, 5});
  for (std::size_t p : {1u, 2u, 14u}) {
    for (double v : run(PLUS_DI(p), bars)) EXPECT_TRUE(std::isnan(v));
    for (double v : run(DX(p), bars)) EXPECT_TRUE(std::isnan(v));
    for (double v : run(ADX(p), bars)) EXPECT_TRUE(std::isnan(v));
    for (double v : run(ADXR(p), bars)) EXPECT_TRUE(std::isnan(v));
    // The movements themselves are 0, not missing.
    const auto dm = run_hl(PLUS_DM(p), bars);
    EXPECT_EQ(dm.back(), 0.0);
  }
}

// A NaN smoothed range is not a zero range: the engine still answers, the DIs
// are NaN and the zero-sum guard of DX sends the NaN sum to 0.
TEST(Directional, NanRangeContinues) {
  std::vector<HLC> bars = random_bars(10, 5);
  bars[3] = {kNaN, kNaN, kNaN};  // NaN true range enters the sums for good
  const auto pdi = run(PLUS_DI(2), bars);
  const auto dx = run(DX(2), bars);
  for (std::size_t i = 3; i < bars.size(); ++i) {
    EXPECT_TRUE(std::isnan(pdi[i])) << i;
    EXPECT_EQ(dx[i], 0.0) << i;
  }
}

// Degenerate periods: 0 gives NaN everywhere; 1 gives raw movements and DIs
// from bar 2 but no ADX/ADXR; periods too long to ever warm up stay NaN and
// allocate nothing for the period.
TEST(Directional, DegeneratePeriods) {
  const auto bars = random_bars(120, 9);
  const std::size_t kMax = std::numeric_limits<std::size_t>::max();
  const struct {
    std::size_t p;
    std::size_t dm_first, di_first;  // 0 = never
  } cases[] = {{0, 0, 0}, {1, 2, 2}, {std::size_t{1} << 62, 0, 0}, {std::size_t{1} << 63, 0, 0}, {kMax, 0, 0}};
  for (const auto& c : cases) {
    auto expect_first = [&](const std::vector<double>& v, std::size_t first, const char* name) {
      const std::size_t want = first == 0 ? v.size() : first - 1;
      EXPECT_EQ(first_value(v), want) << name << " p=" << c.p;
      for (std::size_t i = want; i < v.size(); ++i) ASSERT_FALSE(std::isnan(v[i])) << name << " p=" << c.p;
    };
    expect_first(run_hl(PLUS_DM(c.p), bars), c.dm_first, "PLUS_DM");
    expect_first(run_hl(MINUS_DM(c.p), bars), c.dm_first, "MINUS_DM");
    expect_first(run(PLUS_DI(c.p), bars), c.di_first, "PLUS_DI");
    expect_first(run(MINUS_DI(c.p), bars), c.di_first, "MINUS_DI");
    expect_first(run(DX(c.p), bars), c.di_first, "DX");
    expect_first(run(ADX(c.p), bars), 0, "ADX");
    expect_first(run(ADXR(c.p), bars), 0, "ADXR");
  }
  // Period 1: the raw movement and DI = 100 * DM / TR of the bar.
  PLUS_DM dm(1);
  PLUS_DI di(1);
  dm.next({10, 8});
  di.next({10, 8, 9});
  EXPECT_EQ(dm.next({13, 9}), 3.0);
  EXPECT_EQ(di.next({13, 9, 12}), (3.0 * 100) / 4.0);
}
