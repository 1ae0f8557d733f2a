// Bollinger bands: the running-sum mode (code 0) and the TA-Lib-routine mode
// (every other code), which must give on each bar exactly what the routine
// gives on the whole history up to that bar.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "indicators/talib/bbands.hpp"
#include "indicators/talib/routines/bbands.hpp"
#include "indicators/talib/statistics_ta.hpp"
#include "support.hpp"
#include "traits.hpp"

// Allocation accounting for the memory tests.
TESSALINE_TEST_COUNT_ALLOCATIONS();

namespace {

using tessaline::BandsOutput;
using tessaline::indicators::incremental::MaType;
using tessaline::indicators::incremental::bbands::BBANDS;
namespace ta = tessaline::indicators::ta_routines;
using Series = std::vector<double>;
using namespace tessaline::test;

static_assert(tessaline::Next<BBANDS, double>);

constexpr double kInf = std::numeric_limits<double>::infinity();

MaType code(int c) { return static_cast<MaType>(c); }

bool all_nan(const BandsOutput& o) { return std::isnan(o.upper) && std::isnan(o.middle) && std::isnan(o.lower); }

TEST(Bbands, RunningSumModeByHand) {
  const auto out = run(BBANDS(3, 2.0, 2.0, MaType::SMA), {1, 2, 3});
  EXPECT_TRUE(all_nan(out[0]));
  EXPECT_TRUE(all_nan(out[1]));
  const double dev = std::sqrt(2.0 / 3);
  EXPECT_NEAR(out[2].middle, 2.0, 1e-15);
  EXPECT_NEAR(out[2].upper, 2.0 + 2 * dev, 1e-12);
  EXPECT_NEAR(out[2].lower, 2.0 - 2 * dev, 1e-12);

  // Asymmetric multipliers.
  const Series xs = log_walk(60, 4);
  for (const BandsOutput& o : run(BBANDS(10, 2.5, 0.5, MaType::SMA), xs)) {
    if (std::isnan(o.middle)) continue;
    EXPECT_NEAR((o.upper - o.middle) / (o.middle - o.lower), 5.0, 1e-9);
  }
}

// A constant series: the variance is 0 or rounds below 0, the deviation is
// exactly 0 and the three bands coincide.
TEST(Bbands, ConstantSeriesHasZeroWidth) {
  for (double c : {2.5, 0.1, -7.0}) {
    const auto out = run(BBANDS(3, 2.0, 2.0, MaType::SMA), Series(10, c));
    for (std::size_t i = 2; i < out.size(); ++i) {
      EXPECT_NEAR(out[i].middle, c, 1e-15 * std::fabs(c)) << c;
      EXPECT_EQ(out[i].upper, out[i].middle) << c;
      EXPECT_EQ(out[i].lower, out[i].middle) << c;
    }
  }
}

TEST(Bbands, DegenerateParameters) {
  const Series xs = log_walk(40, 5);
  struct Case {
    std::uint64_t n;
    int code;
  };
  // Period 0 in either mode, period 1 outside code 0 (below the routine's
  // range), codes above 8 (outside it).
  for (const Case& c : {Case{0, 0}, Case{0, 1}, Case{0, 7}, Case{1, 1}, Case{1, 8}, Case{5, 9}, Case{5, 255}})
    for (const BandsOutput& o : run(BBANDS(c.n, 2.0, 2.0, code(c.code)), xs))
      EXPECT_TRUE(all_nan(o)) << "n " << c.n << " code " << c.code;
  // Code 0 with period 1: the price with zero width.
  const auto one = run(BBANDS(1, 2.0, 2.0, MaType::SMA), xs);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    EXPECT_NEAR(one[i].middle, xs[i], 1e-13 * xs[i]);
    EXPECT_EQ(one[i].upper, one[i].middle);
  }
}

// Code 0: once a NaN, an infinite price or one whose square overflows has left
// the window, the running sums are added up from the window again, so every
// later triple is that of a run started after it (they stayed NaN for good):
// the middle band bit for bit, the deviation within the sums' bound (the two
// take their sums about different prices of the window).
TEST(Bbands, NonFinitePriceCountsWhileInTheWindow) {
  for (double bad : {double(NAN), kInf, -kInf, 1e300}) {
    Series xs = log_walk(30, 6);
    xs[8] = bad;
    const auto out = run(BBANDS(4, 2.0, 2.0, MaType::SMA), xs);
    const auto after = run(BBANDS(4, 2.0, 2.0, MaType::SMA), Series(xs.begin() + 9, xs.end()));
    for (std::size_t i = 12; i < out.size(); ++i) {
      const BandsOutput& a = after[i - 9];
      EXPECT_TRUE(same_bits(out[i].middle, a.middle)) << bad << " bar " << i;
      EXPECT_NEAR(out[i].upper - out[i].middle, a.upper - a.middle, 1e-9 * (a.upper - a.middle)) << bad << " bar " << i;
      EXPECT_NEAR(out[i].middle - out[i].lower, a.middle - a.lower, 1e-9 * (a.middle - a.lower)) << bad << " bar " << i;
    }
  }
}

// A price whose square dwarfs the rest of its window (a spike of either sign
// among prices near 10 or 1e4), or squares that add up past the largest double,
// leaves nothing in the running sums once it has left (one 1e10 among prices
// near 10 once collapsed the bands onto the middle on every later bar): the
// window's deviation, which every code's bands use, has its square within 1e-12
// of the window's mean square of the two-pass variance on every bar whose
// squares are finite. The bands of code 0 follow it.
TEST(Bbands, SpikesLeaveNothingBehind) {
  for (double level : {10.0, 1e4}) {
    for (double spike : {1e8, 1e10, 1e20, -1e10, 1e154}) {
      for (std::uint64_t n : {2u, 3u, 14u}) {
        const Series xs = spiked_walk(level, spike);
        ta::BollingerWindow window(n);
        BBANDS bands(n, 2.0, 1.5, MaType::SMA);
        for (std::size_t i = 0; i < xs.size(); ++i) {
          const bool full = window.push(xs[i]);
          const BandsOutput b = bands.next(xs[i]);
          if (!full) continue;
          const Series w(xs.begin() + (i + 1 - n), xs.begin() + (i + 1));
          long double sum = 0, sq = 0;
          for (double v : w) sum += v, sq += (long double)v * v;
          if (!std::isfinite(double(sq))) continue;
          const long double mean = sum / n;
          long double dev = 0;
          for (double v : w) dev += (v - mean) * (v - mean);
          const double want = double(dev / n), bound = 1e-12 * double(sq / n);
          const double d = window.deviation();
          const std::string at = "level " + std::to_string(level) + " spike " + std::to_string(spike) + " n " +
                                 std::to_string(n) + " bar " + std::to_string(i);
          ASSERT_LE(std::fabs(d * d - want), bound) << at;
          ASSERT_EQ(b.middle, window.mean()) << at;
          ASSERT_EQ(b.upper, 2.0 * d + b.middle) << at;
        }
      }
    }
  }
}

// Where the window's squares pass 2^1000 (its sums then held scaled down) or
// hold values near the largest double, the bands stay nbdev times the
// deviation that the rolling standard deviation gives for the window, to 1e-9
// of it, by next and in one block: +inf and -inf where that deviation is
// infinite (its window's length times its variance passes the largest double),
// never a zero width (a middle band is infinite where the window's sum is). A rise and fall through 2^1000 once gave upper == middle
// == lower on some 200 rows of one block.
TEST(Bbands, WidthHoldsWhereSquaresPassTheRange) {
  Series rising, falling;
  for (std::size_t i = 0; i < 2000; ++i) {
    rising.push_back(1e-100 * std::pow(1.9, double(i % 1000)));
    falling.push_back(1e160 * std::pow(0.1, double(i % 200)));
  }
  Series largest = log_walk(600, 48);
  for (std::size_t k = 0; k < 6; ++k) largest[300 + k] = std::array{1e307, 1e308, 1.2e308, 1.4e308, 1.6e308, 1.7e308}[k];
  for (const Series& xs : {rising, falling, largest}) {
    for (std::uint64_t n : {5u, 21u, 40u}) {
      tessaline::indicators::incremental::statistics_ta::TaSTDDEV sd(n, 1.0);
      BBANDS stepped(n, 2.0, 1.5, MaType::SMA), blocked(n, 2.0, 1.5, MaType::SMA);
      Series out[3];
      for (auto& o : out) o.resize(xs.size());
      double* const at[3] = {out[0].data(), out[1].data(), out[2].data()};
      blocked.next_block(xs.data(), at, xs.size());
      for (std::size_t i = 0; i < xs.size(); ++i) {
        const double d = sd.next(xs[i]);
        const BandsOutput b = stepped.next(xs[i]);
        if (i + 1 < n) continue;
        for (const BandsOutput& o : {b, BandsOutput{out[0][i], out[1][i], out[2][i]}}) {
          const std::string where = "n " + std::to_string(n) + " bar " + std::to_string(i);
          if (std::isinf(o.middle)) continue;  // the window's sum passes the largest double
          if (std::isinf(d)) {
            ASSERT_TRUE(o.upper == kInf && o.lower == -kInf) << where << ": " << o.upper << " " << o.lower;
          } else {
            ASSERT_GT(d, 0.0) << where;
            ASSERT_NEAR((o.upper - o.middle) / 2.0, d, 1e-9 * d) << where;
            ASSERT_NEAR((o.middle - o.lower) / 1.5, d, 1e-9 * d) << where;
          }
        }
      }
    }
  }
}

// The literal definition: append the price to the history and take the last
// element of the routine run over the whole history. The stream must agree to
// the bit on every bar, for every code, also after NaN and infinite prices.
TEST(Bbands, EqualsRoutineRerunOnWholeHistory) {
  std::vector<Series> series;
  for (unsigned seed = 0; seed < 3; ++seed) series.push_back(log_walk(300, seed + 20, 10.0 + 50 * seed));
  Series spiked = log_walk(300, 30);
  spiked[150] = NAN;
  spiked[200] = kInf;
  spiked[201] = -kInf;
  series.push_back(spiked);
  Series huge = log_walk(300, 31);  // squares that dwarf the rest, or overflow
  huge[40] = 1e10, huge[120] = -1e20, huge[121] = 1e154, huge[122] = 1.3e154, huge[230] = 1e300;
  series.push_back(huge);

  for (int c = 0; c <= 8; ++c) {
    for (std::uint64_t n : {2u, 3u, 5u, 14u, 40u}) {
      for (std::size_t s = 0; s < series.size(); ++s) {
        const Series& xs = series[s];
        BBANDS stream(n, 2.0, 1.5, code(c));
        for (std::size_t i = 0; i < xs.size(); ++i) {
          const BandsOutput got = stream.next(xs[i]);
          const auto whole = ta::bbands(std::span<const double>(xs.data(), i + 1), n, c, 2.0, 1.5);
          ASSERT_TRUE(whole.has_value());
          const bool ok = same_bits(got.upper, whole->upper.back()) && same_bits(got.middle, whole->middle.back()) &&
                          same_bits(got.lower, whole->lower.back());
          ASSERT_TRUE(ok) << "code " << c << " n " << n << " series " << s << " bar " << i << ": " << got.upper
                          << " " << got.middle << " " << got.lower << " vs " << whole->upper.back() << " "
                          << whole->middle.back() << " " << whole->lower.back();
        }
      }
    }
  }
}

// The block form gives next's bits and leaves next's state, under every vector
// target, on both sides of the window length up to which the deviation's sums
// are added up afresh (20): a walk, one with a negative stretch (the plain sum
// then holds negative terms), integer prices with flat runs and infinities, a
// walk with spikes whose squares overflow, one with lone +inf and one with a
// value whose square overflows every 37 rows (a window of 40 is held scaled
// down throughout), and a walk with NaN rows (lone ones, and a run of them),
// which give NaN and do not step; columns whose squares rise and fall through
// 2^1000 (the moments scaled and back) and through the subnormals, and a walk
// with a run of values near the largest double; blocks of the plug-ins' 2048
// rows, of random lengths and of the whole series.
TEST(Bbands, BlockFormMatchesNext) {
  std::vector<Series> series = block_series(5000, 41, 300, 997, 1999);
  Series negative = log_walk(5000, 42);
  for (std::size_t i = 2000; i < 2600; ++i) negative[i] -= 150.0;
  series.push_back(negative);
  Series spikes = log_walk(5000, 43);
  spikes[700] = 1e154, spikes[701] = 1.3e154, spikes[2500] = -1e200, spikes[4100] = 1e300;
  series.push_back(spikes);
  Series infinities = log_walk(5000, 44);  // the plain sum infinite, then NaN as the infinity leaves
  for (std::size_t i = 300; i < infinities.size(); i += 1100) infinities[i] = kInf;
  series.push_back(infinities);
  Series overflowing = log_walk(5000, 45);
  for (std::size_t i = 0; i < overflowing.size(); i += 37) overflowing[i] = i % 74 ? 1.5e301 : 1e300;
  series.push_back(overflowing);
  Series gaps = log_walk(5000, 46);
  for (std::size_t i = 11; i < gaps.size(); i += 613) gaps[i] = NAN;
  for (std::size_t i = 3000; i < 3030; ++i) gaps[i] = NAN;
  series.push_back(gaps);
  Series rising(5000), falling(5000), subnormal(5000);
  for (std::size_t i = 0; i < rising.size(); ++i) {
    rising[i] = 1e-100 * std::pow(1.9, double(i % 1000));
    falling[i] = 1e160 * std::pow(0.1, double(i % 200));
    subnormal[i] = 1e-280 * std::pow(0.5, double(i % 200)) * (i % 3 ? 1.0 : 1.7);
  }
  series.push_back(rising), series.push_back(falling), series.push_back(subnormal);
  Series largest = log_walk(5000, 47);
  for (std::size_t i = 300; i < largest.size(); i += 1300) {
    for (std::size_t k = 0; k < 6; ++k) largest[i + k] = std::array{1e307, 1e308, 1.2e308, 1.4e308, 1.6e308, 1.7e308}[k];
  }
  series.push_back(largest);
  for_each_target([&](const std::string& target) {
    for (std::uint64_t n : {2u, 5u, 20u, 21u, 33u, 40u, 300u}) {
      for (int c : {0, 1}) {
        for (std::size_t s = 0; s < series.size(); ++s) {
          const Series& xs = series[s];
          BBANDS one(n, 2.0, 1.5, code(c)), block(n, 2.0, 1.5, code(c));
          std::vector<double> out[3];
          for (auto& o : out) o.resize(xs.size());
          std::mt19937_64 rng(s + n);
          for (std::size_t i = 0; i < xs.size();) {
            const std::size_t pick = rng() % 4;
            const std::size_t len = std::min<std::size_t>(xs.size() - i, pick == 0 ? xs.size() : pick == 1 ? 1 + rng() % 300 : 2048);
            double* const at[3] = {out[0].data() + i, out[1].data() + i, out[2].data() + i};
            block.next_block(xs.data() + i, at, len);
            i += len;
          }
          for (std::size_t i = 0; i <= xs.size(); ++i) {
            // Past the end: ten more bars by next show the state left.
            const bool after = i == xs.size();
            for (std::size_t k = 0; k < (after ? 10u : 1u); ++k) {
              const double x = after ? 50.0 + double(k) : xs[i];
              const BandsOutput want = std::isnan(x) ? BandsOutput{NAN, NAN, NAN} : one.next(x);
              const BandsOutput got = after ? block.next(x) : BandsOutput{out[0][i], out[1][i], out[2][i]};
              ASSERT_TRUE(identical_bits(got.upper, want.upper) && identical_bits(got.middle, want.middle) &&
                          identical_bits(got.lower, want.lower))
                  << target << " code " << c << " n " << n << " series " << s << " bar " << i << " after " << k;
            }
          }
        }
      }
    }
  });
}

// No history: once the windows have grown to their size, stepping allocates
// nothing, however many bars follow.
TEST(Bbands, StateDoesNotGrowWithBars) {
  const Series xs = log_walk(20000, 8);
  for (int c = 0; c <= 8; ++c) {
    BBANDS b(20, 2.0, 2.0, code(c));
    for (std::size_t i = 0; i < 200; ++i) b.next(xs[i]);
    const std::size_t before = g_bytes.load();
    double sink = 0;
    for (std::size_t i = 200; i < xs.size(); ++i) sink += b.next(xs[i]).middle;
    EXPECT_EQ(g_bytes.load(), before) << "code " << c;
    EXPECT_FALSE(std::isnan(sink)) << "code " << c;
  }
}

// Memory follows the data: a huge period on a short series allocates for the
// data only, and every triple stays in warm-up.
TEST(Bbands, HugePeriodOnShortSeries) {
  const Series xs = log_walk(1000, 9);
  for (int c = 0; c <= 8; ++c) {
    const std::size_t before = g_bytes.load();
    BBANDS b(std::uint64_t{1} << 40, 2.0, 2.0, code(c));
    for (double x : xs) {
      const BandsOutput o = b.next(x);
      ASSERT_TRUE(all_nan(o)) << "code " << c;
    }
    EXPECT_LT(g_bytes.load() - before, std::size_t{1} << 20) << "code " << c;
  }
}

}  // namespace
