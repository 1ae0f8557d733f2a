// Running sums that forget: a value that has left the window leaves nothing
// behind, through next and through the block paths, which stay next's bits.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "indicators/averages/smoothing.hpp"
#include "indicators/talib/apo.hpp"
#include "indicators/talib/rolling.hpp"
#include "indicators/talib/talib_sma.hpp"
#include "block.hpp"
#include "support.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"
#include "utils/running_sum.hpp"

using namespace tessaline;
using namespace tessaline::indicators;
using namespace tessaline::test;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// One indicator of one input: stepped by next, and by next_block in pieces of
// `piece` rows (NaN rows handed over only where the block form takes them).
struct Subject {
  std::string name;
  std::size_t window;  // rows a value stays in
  double scale;        // the output's magnitude over the input's
  std::function<std::vector<double>(const std::vector<double>&)> by_next;
  std::function<std::vector<double>(const std::vector<double>&, std::size_t)> by_block;
};

template <class I, class Make>
Subject subject(std::string name, std::size_t window, double scale, Make make) {
  return {std::move(name), window, scale,
          [make](const std::vector<double>& xs) {
            I ind = make();
            std::vector<double> out;
            for (double x : xs) out.push_back(ind.next(x));
            return out;
          },
          [make](const std::vector<double>& xs, std::size_t piece) {
            I ind = make();
            std::vector<double> out(xs.size());
            for (std::size_t i = 0; i < xs.size(); i += piece) {
              const std::size_t n = std::min(piece, xs.size() - i);
              if constexpr (block::has_next_block<I, double>) {
                ind.next_block(xs.data() + i, out.data() + i, n);
              } else {
                for (std::size_t k = i; k < i + n; ++k) out[k] = ind.next(xs[k]);
              }
            }
            return out;
          }};
}

std::vector<Subject> subjects() {
  std::vector<Subject> s;
  for (std::size_t p : {1, 2, 14, 50}) {
    const std::string at = "(" + std::to_string(p) + ")";
    s.push_back(subject<smoothing::SMA>("SMA" + at, p, 1.0, [p] { return smoothing::SMA(p); }));
    s.push_back(subject<incremental::rolling::SUM>("SUM" + at, p, double(p), [p] { return incremental::rolling::SUM(p); }));
    s.push_back(subject<incremental::MaStage>("TalibSma" + at, p, 1.0, [p] { return incremental::MaStage(p, 0); }));
  }
  s.push_back(subject<incremental::apo::APO>("APO(3,20)", 20, 1.0, [] { return incremental::apo::APO(3, 20, 0); }));
  return s;
}

}  // namespace

// One bad value at row 300 of a walk near 100 (and of returns near 0, whose
// windows cancel): every row after it has left the window equals the clean
// series' within 1e-9 of the window's magnitude, by next and by blocks, and the
// blocks give next's bits on the clean and the bad series alike.
TEST(RunningSum, ABadValueLeavesNothingBehind) {
  const std::vector<double> prices = log_walk(3000, 7);
  std::vector<double> returns;
  for (std::size_t i = 0; i < prices.size(); ++i) returns.push_back(i == 0 ? 0.0 : prices[i] / prices[i - 1] - 1.0);
  constexpr std::size_t kAt = 300;
  for (const auto& series : {prices, returns}) {
    double level = 0.0;
    for (double x : series) level = std::max(level, std::fabs(x));
    for (const Subject& s : subjects()) {
      const std::vector<double> clean = s.by_next(series);
      for (double bad : {1e20, -1e20, 1e300, -1e300, kInf, -kInf}) {
        std::vector<double> xs = series;
        xs[kAt] = bad;
        const std::vector<double> got = s.by_next(xs);
        for (std::size_t piece : {1, 7, 64, 3000}) {
          const std::vector<double> blocks = s.by_block(xs, piece);
          for (std::size_t i = 0; i < xs.size(); ++i)
            ASSERT_TRUE(same_bits(blocks[i], got[i])) << s.name << " bad " << bad << " piece " << piece << " row " << i;
        }
        for (std::size_t i = kAt + s.window; i < xs.size(); ++i)
          ASSERT_NEAR(got[i], clean[i], 1e-9 * s.scale * level) << s.name << " bad " << bad << " row " << i;
      }
    }
  }
}

// A long positive series whose level falls a millionfold: the sums are added
// up again as the level falls, so every row stays within 1e-9 of its window's
// sum from scratch, and blocks stay next's bits through the adding-up.
TEST(RunningSum, AFallingLevelIsAddedUpAgain) {
  std::vector<double> xs = log_walk(20000, 3, 1e6);
  for (std::size_t i = 0; i < xs.size(); ++i) xs[i] *= std::exp(-13.8 * double(i) / double(xs.size()));
  const std::size_t p = 30;
  const Subject s = subject<incremental::rolling::SUM>("SUM", p, double(p), [p] { return incremental::rolling::SUM(p); });
  const std::vector<double> got = s.by_next(xs);
  const std::vector<double> blocks = s.by_block(xs, 2048);
  const Subject a = subject<incremental::MaStage>("TalibSma", p, 1.0, [p] { return incremental::MaStage(p, 0); });
  const std::vector<double> averages = a.by_next(xs);
  const std::vector<double> average_blocks = a.by_block(xs, 2048);
  for (std::size_t i = p - 1; i < xs.size(); ++i) {
    double exact = 0.0;
    for (std::size_t j = i + 1 - p; j <= i; ++j) exact += xs[j];
    ASSERT_NEAR(got[i], exact, 1e-9 * exact) << i;
    ASSERT_TRUE(same_bits(blocks[i], got[i])) << i;
    ASSERT_TRUE(same_bits(average_blocks[i], averages[i])) << i;
  }
}

// Terms that leave windows of zeros behind larger ones (a stochastic's %K of 0
// and 100), so that the sums are added up again every few rows, with -0.0,
// negative terms, infinities and stretches of huge terms (sums scaled down,
// and past the largest double) among them: every block form gives next's bits
// (two averages side by side in the oscillators' too), and so does
// TalibSma's form that takes its inputs as the rows go (next_block_from).
TEST(RunningSum, WindowsAddedUpEveryFewRowsStayNextsBits) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (const std::string kind : {"zeros", "signed zeros", "signed", "infinities", "huge"}) {
    std::vector<double> xs(6000);
    for (std::size_t i = 0; i < xs.size(); ++i) {
      double& x = xs[i];
      const double r = u(rng);
      x = r < 0.45 ? 0.0 : r < 0.6 ? 100.0 : 100.0 * u(rng);
      if (kind != "zeros" && u(rng) < 0.2) x = -x;  // -0.0 among the zeros
      if (kind == "signed" && u(rng) < 0.1) x = -3.0 * x - 1e-3;
      // Runs of rows whose windows hold an infinity, and stretches between.
      if (kind == "infinities" && u(rng) < 0.02) x = u(rng) < 0.5 ? kInf : -kInf;
      if (kind == "huge" && (i / 400) % 2 == 1) x *= 1e305;
    }
    for (std::size_t p : {1, 2, 3, 5, 30}) {
      std::vector<Subject> subjects = {
          subject<incremental::MaStage>("TalibSma", p, 1.0, [p] { return incremental::MaStage(p, 0); }),
          subject<smoothing::SMA>("SMA", p, 1.0, [p] { return smoothing::SMA(p); }),
          subject<incremental::rolling::SUM>("SUM", p, double(p), [p] { return incremental::rolling::SUM(p); }),
          subject<incremental::apo::APO>("APO", 2 * p + 1, 1.0, [p] { return incremental::apo::APO(p, 2 * p + 1, 0); }),
          subject<incremental::apo::PPO>("PPO", p + 3, 1.0, [p] { return incremental::apo::PPO(p + 3, p, 0); })};
      for (const Subject& s : subjects) {
        const std::vector<double> want = s.by_next(xs);
        for (std::size_t piece : {1, 7, 64, 2048}) {
          const std::vector<double> got = s.by_block(xs, piece);
          for (std::size_t i = 0; i < xs.size(); ++i)
            ASSERT_TRUE(same_bits(got[i], want[i])) << s.name << " " << kind << " p " << p << " piece " << piece << " row " << i;
        }
      }
      // From the first full window on, the inputs made as the rows go.
      const std::vector<double> want = subjects[0].by_next(xs);
      for (std::size_t piece : {5, 64, 2048}) {
        incremental::TalibSma sma(p);
        std::vector<double> line(xs.size()), got(xs.size());
        std::size_t i = 0;
        for (; !sma.full(); ++i) got[i] = sma.next(xs[i]);
        for (; i < xs.size(); i += piece) {
          const std::size_t n = std::min(piece, xs.size() - i);
          const double* const x = xs.data() + i;
          double* const l = line.data() + i;
          sma.next_block_from([x, l](std::size_t k) { return l[k] = x[k]; }, l, got.data() + i, n);
        }
        for (std::size_t k = 0; k < xs.size(); ++k)
          ASSERT_TRUE(same_bits(got[k], want[k])) << kind << " p " << p << " piece " << piece << " row " << k;
      }
    }
  }
}

namespace {

// A window of `p` terms stepped through a RunningSum as an owner steps it (add,
// then remove once full, then settle), recording the value after each row and
// how many rows added the window up again.
struct Stepped {
  std::vector<double> values;
  std::size_t added_up = 0;
};

Stepped step_window(const std::vector<double>& xs, std::size_t p) {
  utils::RunningSum sum;
  utils::DelayLine<double> window(p);
  Stepped out;
  for (double x : xs) {
    sum.add(x);
    if (window.full()) {
      sum.remove(window.exchange(x));
    } else {
      window.fill(x);
    }
    out.added_up += sum.settle(window, window.size()) ? 1 : 0;
    out.values.push_back(sum.value());
  }
  return out;
}

// The window's sum as IEEE arithmetic gives it for its terms taken exactly:
// +inf or -inf when it holds only infinities of that sign, NaN when it holds
// both or a NaN, else the finite terms' sum (long double, then rounded).
double exact_window_sum(const std::vector<double>& xs, std::size_t end, std::size_t p) {
  bool pos = false, neg = false, nan = false;
  long double s = 0.0L;
  for (std::size_t i = end + 1 - std::min(p, end + 1); i <= end; ++i) {
    const double x = xs[i];
    if (std::isnan(x)) nan = true;
    else if (x == kInf) pos = true;
    else if (x == -kInf) neg = true;
    else s += x;
  }
  if (nan || (pos && neg)) return std::numeric_limits<double>::quiet_NaN();
  if (pos) return kInf;
  if (neg) return -kInf;
  return static_cast<double>(s);
}

}  // namespace

// Infinities and NaN are counted apart from the finite terms: a window holding
// them sums to +inf, -inf or NaN as its counts say, the finite terms' sum is
// the window's once they have left, and none of them makes the window be
// added up again, entering or leaving (an infinity costs one row's work): only
// a window whose finite terms have all left is (their leftover rounding), at
// most once a window's length of rows.
TEST(RunningSum, InfinitiesAreCountedApart) {
  const std::vector<double> walk = log_walk(400, 11);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t p : {1, 3, 25}) {
    for (const std::vector<double>& bad : {std::vector<double>{kInf}, {-kInf}, {kInf, -kInf}, {nan}, {kInf, nan}}) {
      std::vector<double> xs = walk;
      for (std::size_t i = 10; i < xs.size(); i += 4) xs[i] = bad[(i / 4) % bad.size()];
      const Stepped got = step_window(xs, p);
      EXPECT_LE(got.added_up, xs.size() / p + 1) << "p " << p;
      for (std::size_t i = 0; i < xs.size(); ++i) {
        const double want = exact_window_sum(xs, i, p);
        if (std::isnan(want)) {
          ASSERT_TRUE(std::isnan(got.values[i])) << "p " << p << " row " << i;
        } else if (std::isinf(want)) {
          ASSERT_EQ(got.values[i], want) << "p " << p << " row " << i;
        } else {
          ASSERT_NEAR(got.values[i], want, 1e-12 * p * 200.0) << "p " << p << " row " << i;
        }
      }
    }
  }
}

// Finite terms a window of which passes the largest double: the sums are
// scaled down while the window's magnitude is that large, so the window's sum
// is +inf only while its exact sum passes the largest double, and exact again
// after; a column of such terms is not added up on every row, and the rule's
// own test does not overflow (rows x peak would, near 1.5e301 over 10,000 rows).
TEST(RunningSum, HugeFiniteTermsScaleTheSumsDown) {
  std::vector<double> xs;
  for (int i = 0; i < 3000; ++i) xs.push_back((i / 200) % 2 == 0 ? 100.0 + i % 7 : 1.5e308 * (1.0 - 0.001 * (i % 5)));
  const std::size_t p = 8;
  const Stepped got = step_window(xs, p);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    long double s = 0.0L;
    for (std::size_t j = i + 1 - std::min(p, i + 1); j <= i; ++j) s += xs[j];
    if (s > static_cast<long double>(DBL_MAX)) {
      ASSERT_EQ(got.values[i], kInf) << i;
    } else {
      ASSERT_NEAR(got.values[i], static_cast<double>(s), 1e-12 * std::fabs(static_cast<double>(s))) << i;
    }
  }
  EXPECT_LE(got.added_up, 2 * xs.size() / 200 + 2);  // a change of scale each way where the level changes
  std::vector<double> huge(20000);
  for (std::size_t i = 0; i < huge.size(); ++i) huge[i] = 1.5e301 * (1.0 + 0.01 * std::sin(0.1 * double(i)));
  EXPECT_LE(step_window(huge, 10000).added_up, 2u);
  EXPECT_FALSE(utils::stale(1000.0, 1.5e306, 1.4e306, utils::RunningSum::kLimit));
  EXPECT_TRUE(utils::stale(1e7, 1.5e306, 1.4e306, utils::RunningSum::kLimit));
}
