// Threshold regimes, the volatility clusterer and the regime ensemble vote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

#include "indicators/blocks/volatility.hpp"
#include "regimes/ensemble.hpp"
#include "regimes/regime.hpp"
#include "regimes/tar.hpp"
#include "regimes/volatility_clustering.hpp"
#include "support.hpp"
#include "traits.hpp"
#include "utils/error.hpp"

TESSALINE_TEST_COUNT_ALLOCATIONS();

namespace {

using tessaline::CoreError;
using tessaline::HLC;
using tessaline::regimes::Regime;
using tessaline::regimes::ensemble::RegimeEnsemble;
using tessaline::regimes::tar::TAR;
using tessaline::regimes::volatility_clustering::VolatilityClusterer;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const Regime kBull = Regime::bull(), kBear = Regime::bear(), kLow = Regime::low_vol(), kHigh = Regime::high_vol();

static_assert(tessaline::Next<TAR, double>);
static_assert(tessaline::Next<VolatilityClusterer, HLC>);

// ---- TAR ----------------------------------------------------------------------------

TEST(TAR, Bands) {
  std::vector<double> hundreds(300);
  std::iota(hundreds.begin(), hundreds.end(), 1.0);
  struct Case {
    std::vector<double> thresholds;
    double x;
    Regime want;
  };
  const Case cases[] = {
      {{}, 5.0, kLow},
      {{}, kNaN, kLow},  // nothing to compare with
      {{2.0, 1.0}, 0.5, kLow},
      {{2.0, 1.0}, 1.0, Regime::other(1)},
      {{2.0, 1.0}, 1.5, Regime::other(1)},
      {{2.0, 1.0}, 2.0, Regime::other(2)},  // equal to the highest: Other(n), not HighVol
      {{2.0, 1.0}, 2.5, kHigh},
      {{1.0, 1.0, 2.0}, 1.0, Regime::other(2)},  // equal thresholds all count
      {{1.0, 1.0, 2.0}, 1.5, Regime::other(2)},
      {{1.0, 1.0, 2.0}, 0.9, kLow},
      {{1.0, 2.0}, kInf, kHigh},
      {{1.0, 2.0}, -kInf, kLow},
      {{1.0, kInf}, kInf, Regime::other(2)},
      {{1.0}, 1.0, Regime::other(1)},
      {{1.0}, 1.5, kHigh},
      {hundreds, 260.5, Regime::other(260)},  // band 260 travels as 4
      {hundreds, 260.5, Regime::other(4)},
      {hundreds, 300.0, Regime::other(300)},
  };
  for (const Case& c : cases) {
    const Regime got = TAR::multi(c.thresholds).next(c.x);
    EXPECT_EQ(got, c.want) << c.thresholds.size() << " thresholds, x " << c.x;
  }
  EXPECT_EQ(TAR::multi({3.0, -1.0, 2.0, -1.0}).thresholds(), (std::vector<double>{-1.0, -1.0, 2.0, 3.0}));
}

TEST(TAR, NaNFailsWhereItMustBeOrdered) {
  EXPECT_THROW(TAR::multi({1.0, kNaN}), CoreError);
  EXPECT_THROW(TAR::multi({kNaN, kNaN}), CoreError);
  const TAR one_nan = TAR::multi({kNaN});  // nothing ordered yet
  EXPECT_THROW(one_nan.next(1.0), CoreError);
  EXPECT_THROW(TAR::multi({1.0, 2.0}).next(kNaN), CoreError);
  EXPECT_THROW(TAR::multi({1.0}).next(kNaN), CoreError);
}

// ---- RegimeEnsemble -----------------------------------------------------------------

TEST(RegimeEnsemble, Votes) {
  struct Case {
    std::vector<double> weights;
    std::vector<Regime> regimes;
    Regime want;
  };
  const Case cases[] = {
      {{1.0, 1.0, 1.0}, {kBull, kBear, kBull}, kBull},
      {{0.5, 2.0}, {kBull, kBear}, kBear},
      {{}, {kHigh, Regime::other(2), Regime::other(2)}, Regime::other(2)},
      {{3.0}, {kLow, kHigh, kHigh}, kLow},
      {{1.0, 1.0, 1.5}, {Regime::other(1), Regime::other(2), kBull}, kBull},  // Other(1), Other(2) never pool
      {{1.0, 1.0, 1.5}, {Regime::other(258), Regime::other(2), kBull}, Regime::other(2)},  // 258 is 2
      {{}, {}, kLow},
      {{1.0, 1.0}, {kBear, kBull}, kBear},  // a tie: the one seen first
      {{1.0, 1.0, 2.0}, {kBull, kBear, kBear}, kBear},
      {{2.0, 1.0, 1.0}, {kBull, kBear, kBear}, kBull},  // a tie between totals of 2
      {{kNaN, 1.0}, {kBull, kBear}, kBear},  // a NaN total never beats a number
      {{1.0, kNaN}, {kBull, kBear}, kBull},
      {{kNaN, kNaN}, {kHigh, kBear}, kHigh},  // all NaN: the one seen first
      {{-1.0, -2.0, 0.5}, {kBull, kBear, kBear}, kBull},  // negative weights count as they are
      {{1.0, 9.0}, {{tessaline::regimes::RegimeTag::LowVol, 1}, {tessaline::regimes::RegimeTag::LowVol, 2}}, kLow},
  };
  for (const Case& c : cases) {
    const RegimeEnsemble e{c.weights};
    EXPECT_EQ(e.vote(c.regimes), c.want) << c.regimes.size() << " voters";
  }
}

// ---- VolatilityClusterer ------------------------------------------------------------

// The clusterer as defined: k centres held in full, the order taken by a stable
// sort of the indices.
class ReferenceClusterer {
 public:
  ReferenceClusterer(std::uint64_t atr_period, std::size_t window_size, std::size_t k)
      : atr_(atr_period), window_size_(window_size), k_(k), centres_(k, 0.0), counts_(k, 0),
        min_samples_(std::max(window_size, 10 * k)) {}
  Regime next(HLC bar) {
    const double v = atr_.next(bar);
    if (window_.size() >= window_size_ && !window_.empty()) window_.erase(window_.begin());
    window_.push_back(v);
    if (std::all_of(centres_.begin(), centres_.end(), [](double c) { return c == 0.0; }) && window_.size() >= k_) {
      std::vector<double> s = window_;
      std::stable_sort(s.begin(), s.end());
      for (std::size_t i = 0; i < k_; ++i) centres_[i] = s[i * (s.size() - 1) / (k_ - 1)], counts_[i] = 1;
    }
    std::size_t t = 0;
    double best = std::numeric_limits<double>::max();
    for (std::size_t i = 0; i < k_; ++i)
      if (std::abs(v - centres_[i]) < best) best = std::abs(v - centres_[i]), t = i;
    counts_[t] += 1;
    centres_[t] = (v - centres_[t]) * (1.0 / std::sqrt(static_cast<double>(counts_[t]))) + centres_[t];
    if (window_.size() < min_samples_) return kLow;
    std::vector<std::size_t> order(k_);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return centres_[a] < centres_[b]; });
    const std::size_t p = static_cast<std::size_t>(std::find(order.begin(), order.end(), t) - order.begin());
    return p == 0 ? kLow : p == k_ - 1 ? kHigh : Regime::other(p);
  }

 private:
  tessaline::indicators::volatility::ATR atr_;
  std::size_t window_size_, k_;
  std::vector<double> window_, centres_;
  std::vector<std::uint64_t> counts_;
  std::size_t min_samples_;
};

// A random walk of bars with flat stretches (high = low = close, unchanged).
std::vector<HLC> walk_with_flats(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<HLC> bars;
  double close = 100.0;
  for (std::size_t i = 0; i < n; ++i) {
    if ((i / 40) % 4 == 0) {
      bars.push_back({close, close, close});
      continue;
    }
    const double vol = (i / 150) % 2 == 0 ? 0.5 : 3.0;
    const double next = close + vol * z(rng);
    const double hi = std::max(close, next) + std::abs(vol * z(rng)) * 0.3;
    const double lo = std::min(close, next) - std::abs(vol * z(rng)) * 0.3;
    bars.push_back({hi, lo, next});
    close = next;
  }
  return bars;
}

TEST(VolatilityClusterer, EqualsTheDefinition) {
  struct Case {
    std::uint64_t atr_period, window_size, k;
  };
  const Case cases[] = {{14, 100, 3}, {14, 20, 2}, {5, 30, 3}, {3, 50, 5}, {1, 70, 7}, {14, 0, 2}, {0, 40, 4}};
  for (const Case& c : cases) {
    VolatilityClusterer got(c.atr_period, c.window_size, c.k);
    ReferenceClusterer want(c.atr_period, c.window_size, c.k);
    std::size_t classified = 0;
    for (const HLC& bar : walk_with_flats(3000, c.k * 7 + c.window_size)) {
      const Regime r = got.next(bar);
      ASSERT_EQ(r, want.next(bar)) << c.atr_period << "/" << c.window_size << "/" << c.k;
      classified += r != kLow;
    }
    if (c.window_size >= 10 * c.k) {
      EXPECT_GT(classified, 100u) << c.window_size << "/" << c.k;
    }
  }
}

TEST(VolatilityClusterer, WarmUp) {
  // (14, 100, 3): LowVol for the first 99 bars, classified from bar 100 on.
  const std::vector<HLC> bars = walk_with_flats(2000, 5);
  VolatilityClusterer a(14, 100, 3);
  std::vector<Regime> out;
  for (const HLC& b : bars) out.push_back(a.next(b));
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 99, [](Regime r) { return r == kLow; }));
  EXPECT_TRUE(std::any_of(out.begin() + 99, out.end(), [](Regime r) { return r == kHigh; }));
  EXPECT_TRUE(std::any_of(out.begin() + 99, out.end(), [](Regime r) { return r == Regime::other(1); }));
  // (14, 20, 3): min_samples 30 but a window of 20: LowVol for ever.
  VolatilityClusterer b(14, 20, 3);
  for (const HLC& bar : bars) ASSERT_EQ(b.next(bar), kLow);
  // A huge k: no centre is held beyond those reached, and 10 k does not wrap.
  for (std::uint64_t k : {std::uint64_t{1} << 40, std::numeric_limits<std::uint64_t>::max()}) {
    VolatilityClusterer huge(14, 20, k);
    for (std::size_t i = 0; i < 200; ++i) ASSERT_EQ(huge.next(bars[i]), kLow);
  }
}

TEST(VolatilityClusterer, FlatBarsThenOneMoveSeedFromTheWindow) {
  // Flat bars: every smoothed value is 0.0 and every centre stays 0.0. The first
  // move seeds the centres from the window's quantiles (zeros, the move last) and
  // lands in the last centre: the highest.
  for (std::uint64_t k : {2u, 3u}) {
    VolatilityClusterer c(14, 10 * k, k);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(c.next({100, 100, 100}), kLow);
    const double v = 2.0 * (2.0 / 15.0);  // true range 2 smoothed from 0.0
    EXPECT_EQ(c.next({101, 99, 100}), kHigh) << k;
    for (std::uint64_t i = 0; i + 1 < k; ++i) EXPECT_EQ(c.centre(i), 0.0) << k;
    EXPECT_DOUBLE_EQ(c.centre(k - 1), v);
    EXPECT_EQ(c.count(k - 1), 2u);
    // The next flat bar smooths to 13/15 v, still nearest the last centre.
    EXPECT_EQ(c.next({100, 100, 100}), kHigh) << k;
    EXPECT_EQ(c.count(k - 1), 3u);
  }
}

TEST(VolatilityClusterer, BadKAndNaNAreTheCoresError) {
  for (std::uint64_t k : {0u, 1u}) {
    VolatilityClusterer c(14, 20, k);
    EXPECT_THROW(c.next({101, 99, 100}), CoreError) << k;
  }
  // A NaN true range on the first bar makes every smoothed value NaN: centre 0 turns
  // NaN, and the first classification cannot order the centres.
  VolatilityClusterer c(3, 20, 2);
  EXPECT_EQ(c.next({kNaN, 99, 100}), kLow);
  for (int i = 1; i < 19; ++i) ASSERT_EQ(c.next({101, 99, 100}), kLow) << i;
  EXPECT_THROW(c.next({101, 99, 100}), CoreError);
}

TEST(VolatilityClusterer, StepsDoNotAllocateOnceTheWindowIsFull) {
  const std::vector<HLC> bars = walk_with_flats(3000, 9);
  VolatilityClusterer c(14, 100, 4);
  for (std::size_t i = 0; i < 1000; ++i) c.next(bars[i]);
  const std::size_t before = tessaline::test::g_allocations.load();
  for (std::size_t i = 1000; i < bars.size(); ++i) c.next(bars[i]);
  EXPECT_EQ(tessaline::test::g_allocations.load(), before);
  // Flat bars seed the centres on every bar.
  VolatilityClusterer flat(14, 50, 3);
  for (int i = 0; i < 60; ++i) flat.next({100, 100, 100});
  const std::size_t seeded = tessaline::test::g_allocations.load();
  for (int i = 0; i < 500; ++i) flat.next({100, 100, 100});
  EXPECT_EQ(tessaline::test::g_allocations.load(), seeded);
}

}  // namespace
