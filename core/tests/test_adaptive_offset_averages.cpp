// The zero-lag average's gain search against the literal scan over every
// candidate gain (identical bits), and the windows of the adaptive averages and
// oscillators against plain evaluations over the whole history. Their warm-ups,
// edge cases and formulas are checked through the binding functions
// (python/tests/test_average_oscillator_functions.py) against numpy, pandas and
// TA-Lib.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "indicators/averages/adaptive_offset_averages.hpp"
#include "indicators/oscillators/rsi_oscillators.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"

namespace {

namespace ind = tessaline::indicators;
using tessaline::HLC;
using tessaline::Pair;

// Each indicator must satisfy Next for its input type, so a mismatch fails the build before any
// test runs.
static_assert(tessaline::Next<ind::mad::MAD, double>);
static_assert(tessaline::Next<ind::dsma::DSMA, double>);
static_assert(tessaline::Next<ind::zero_lag::ZeroLag, double>);
static_assert(tessaline::Next<ind::alligator::Alligator, double>);
static_assert(tessaline::Next<ind::pma::ProjectedMovingAverage, double>);
static_assert(tessaline::Next<ind::frama::FRAMA, HLC>);
static_assert(tessaline::Next<ind::rocket_rsi::RocketRSI, double>);
static_assert(tessaline::Next<ind::rsih::RSIH, double>);
static_assert(tessaline::Next<ind::oc_price_rsi::OCPriceRSI, Pair>);
static_assert(tessaline::Next<ind::usi::USI, double>);
static_assert(tessaline::Next<ind::dmh::DMH, Pair>);

// A generator whose output depends only on the seed and 64-bit integer arithmetic, so every walk
// below is the same on each run.
struct Rng {
  std::uint64_t s;
  double uniform() {  // [0, 1)
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits of the state, scaled so the result lies in [0, 1).
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  }
};

// A walk from 100 whose steps are uniform in [-0.5, 0.5).
std::vector<double> walk(std::size_t n, std::uint64_t seed) {
  Rng r{seed};
  std::vector<double> x(n);
  double v = 100.0;
  for (double& e : x) {
    v += r.uniform() - 0.5;
    e = v;
  }
  return x;
}

// Compares raw bits: 0 and -0 differ, and two NaNs match only with the same sign and payload.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// ---- the zero-lag gain: the literal scan ----------------------------------------------------

double scanned_gain(double alpha, double ema, double x, double ec, std::int32_t e) {
  // Starting at the largest double, an infinite or NaN error never replaces the best, and neither
  // does an error equal to the largest double, so such a scan returns gain 0.
  double least = std::numeric_limits<double>::max();
  double best = 0.0;
  // e is negated in 64 bits, so no int32 value overflows; a negative e leaves the loop empty and
  // returns 0.0.
  for (std::int64_t i = -static_cast<std::int64_t>(e); i <= e; ++i) {
    // Candidates run in tenths from -e/10 to e/10. For example, e = 5 gives eleven gains, -0.5 to
    // 0.5.
    const double gain = static_cast<double>(i) / 10.0;
    const double error = std::fabs(x - (alpha * (ema + gain * (x - ec)) + (1.0 - alpha) * ec));
    // The strict < keeps the first, most negative gain among equal errors.
    if (error < least) {
      least = error;
      best = gain;
    }
  }
  return best;
}

// The literal indicator: an EMA and the scanned gain on every bar.
class ScannedZeroLag {
 public:
  // The EMA's factor. For example, length 9 gives alpha 0.2.
  ScannedZeroLag(std::uint64_t length, double gain_limit) : ema_(length), gain_limit_(gain_limit) {
    alpha_ = 2.0 / (static_cast<double>(length) + 1.0);
  }
  std::pair<double, double> next(double x) {
    const double ema = ema_.next(x);
    // The first bar seeds ec with x and returns x with the EMA, without scanning.
    if (!started_) {
      started_ = true;
      ec_ = x;
      return {x, ema};
    }
    const double g = scanned_gain(alpha_, ema, x, ec_, tessaline::saturating_cast<std::int32_t>(gain_limit_));
    // Both terms use the old ec_, which is overwritten only after the whole expression is
    // evaluated.
    ec_ = alpha_ * (ema + g * (x - ec_)) + (1.0 - alpha_) * ec_;
    return {ec_, ema};
  }

 private:
  ind::smoothing::EMA ema_;
  double alpha_;
  double gain_limit_;
  bool started_ = false;
  double ec_ = 0.0;
};

TEST(ZeroLag, TheSearchPicksTheScansGain) {
  const double inf = std::numeric_limits<double>::infinity();
  const double big = std::numeric_limits<double>::max();
  const double nan = tessaline::kNaN;
  Rng r{7};
  for (int trial = 0; trial < 20000; ++trial) {
    // Alpha = 2 / (k + 1) for k from 0 to 59, so it ranges from 2 down to 2/60.
    const double alpha = 2.0 / (std::floor(r.uniform() * 60.0) + 1.0);
    const double ema = (r.uniform() - 0.5) * std::pow(10.0, std::floor(r.uniform() * 8.0) - 2.0);
    const double ec = ema + (r.uniform() - 0.5) * std::pow(10.0, std::floor(r.uniform() * 6.0) - 3.0);
    // x far from ec, near it (wide plateaus of equal errors), on it, or tied at the ends.
    double x = ec + (r.uniform() - 0.5) * std::pow(10.0, std::floor(r.uniform() * 30.0) - 18.0);
    // Setting x equal to ec, or one step above it, makes every candidate's error nearly equal,
    // which tests the tie rule.
    if (trial % 7 == 0) x = ec;
    if (trial % 11 == 0) x = std::nextafter(ec, inf);
    // e runs from -1 to 1000; at -1 both functions must return 0 from an empty scan.
    const std::int32_t e = static_cast<std::int32_t>(std::floor(r.uniform() * 1002.0)) - 1;
    ASSERT_TRUE(same_bits(ind::zero_lag::best_gain(alpha, ema, x, ec, e), scanned_gain(alpha, ema, x, ec, e)))
        << "alpha " << alpha << " ema " << ema << " x " << x << " ec " << ec << " E " << e;
  }
  // Equal errors either side of the sign change (gains 0 and 0.1 here: the first
  // wins), signed zeros, overflow to infinity, errors at the largest double,
  // non-finite values.
  const double cases[][4] = {
      {1.0, 0.95, 1.0, 0.0},       {1.0, 0.45, 1.0, 0.0},
      {1.0, -0.0, -0.0, 0.0},      {0.5, 1e308, -1e308, 1e308}, {0.5, big, big, -big},   {2.0, 1.0, big, -big},
      {0.1, 0.0, big, 0.0},        {0.5, 1.0, inf, 1.0},        {0.5, 1.0, 2.0, -inf},   {0.5, inf, 1.0, 2.0},
      {0.5, nan, 1.0, 2.0},   {0.5, 1.0, nan, 2.0},  {1.0, 3.0, 3.0, 3.0},    {2.0, -1.0, 1.0, -1.0},
  };
  for (const auto& c : cases) {
    // Each fixed case is tried with a negative, a zero and several positive limits.
    for (std::int32_t e : {-5, 0, 1, 50, 1000}) {
      ASSERT_TRUE(same_bits(ind::zero_lag::best_gain(c[0], c[1], c[2], c[3], e), scanned_gain(c[0], c[1], c[2], c[3], e)))
          << "alpha " << c[0] << " ema " << c[1] << " x " << c[2] << " ec " << c[3] << " E " << e;
    }
  }
}

TEST(ZeroLag, EqualsTheLiteralScanBitForBit) {
  auto x = walk(600, 3);
  x[100] = x[99];  // x = ec is possible only by chance; a flat stretch makes it likely
  // Twenty equal inputs hold x = ec over many bars.
  for (std::size_t i = 300; i < 320; ++i) x[i] = 101.25;
  for (std::uint64_t length : {1u, 2u, 9u, 40u}) {
    for (double gain_limit : {-1000.0, -5.0, 0.0, 0.7, 50.0, 333.9, 1000.0}) {
      ind::zero_lag::ZeroLag fast(length, gain_limit);
      ScannedZeroLag scan(length, gain_limit);
      for (std::size_t t = 0; t < x.size(); ++t) {
        const auto got = fast.next(x[t]);
        const auto want = scan.next(x[t]);
        // Both outputs must match: the value (ec) and the trigger (the plain EMA).
        ASSERT_TRUE(same_bits(got.value, want.first) && same_bits(got.trigger, want.second))
            << "length " << length << " gain_limit " << gain_limit << " bar " << t;
      }
    }
  }
}

TEST(ZeroLag, AHugeOrNaNGainLimitNeedsNoScan) {
  // 1e12 saturates to 2^31 - 1 candidates either side; NaN converts to 0.
  const auto x = walk(2000, 4);
  // Each pair must give identical outputs, so a limit of 1e12 must behave like 2^31 - 1
  // candidates, and NaN like 0.
  ind::zero_lag::ZeroLag huge(10, 1e12), saturated(10, 2147483647.0);
  ind::zero_lag::ZeroLag nan(10, tessaline::kNaN), zero(10, 0.0);
  for (double v : x) {
    const auto a = huge.next(v), b = saturated.next(v);
    const auto c = nan.next(v), d = zero.next(v);
    ASSERT_TRUE(same_bits(a.value, b.value) && same_bits(c.value, d.value));
    ASSERT_TRUE(std::isfinite(a.value));
  }
}

// ---- windows against the whole history ------------------------------------------------------

TEST(AdaptiveAverages, WindowsEqualTheirSumsOverTheHistory) {
  const auto x = walk(700, 5);
  for (std::uint64_t n : {1u, 2u, 7u, 30u}) {
    ind::dsma::DSMA dsma(n);
    ind::pma::ProjectedMovingAverage pma(n);
    std::vector<double> filts;  // DSMA's smoothed momentum, recomputed here
    // The smoother of DSMA's momentum uses half the period.
    const auto c = ind::super_smoother::SuperSmootherCoefficients::of(static_cast<double>(n) / 2.0);
    // out is the previous DSMA value; z1 is the previous momentum, and f1 and f2 are the last two
    // filter outputs.
    double out = 0.0, z1 = 0.0, f1 = 0.0, f2 = 0.0;
    std::vector<double> slopes;
    for (std::size_t t = 0; t < x.size(); ++t) {
      // DSMA: the mean square over the last n smoothed values, n - t of them 0.0 at first.
      double want = x[t];
      if (t > 0) {
        // The momentum is the change over two bars, with 0 standing in before bar 2. For example,
        // at t = 1, z = x[1].
        const double z = x[t] - (t >= 2 ? x[t - 2] : 0.0);
        const double f = ind::super_smoother::super_smooth(c, z, z1, f1, f2);
        z1 = z;
        f2 = f1;
        f1 = f;
        filts.push_back(f);
        double sq = 0.0;
        // Only the smoothed values that exist are summed, but the sum is still divided by n, so
        // missing values count as zero.
        for (std::size_t k = 0; k < n && k < filts.size(); ++k) sq = sq + filts[filts.size() - 1 - k] * filts[filts.size() - 1 - k];
        const double ms = sq / static_cast<double>(n);
        // The factor is |f| over the RMS, times 5 / n, capped at 1.
        double a = std::fabs(f / std::sqrt(ms)) * 5.0 / static_cast<double>(n);
        if (a > 1.0) a = 1.0;
        want = a * x[t] + (1.0 - a) * out;
      }
      out = want;
      ASSERT_TRUE(same_bits(dsma.next(x[t]), want)) << "dsma n " << n << " bar " << t;

      // The projected average's regression sums over the last n inputs about the
      // newest, newest index 1; the mean adds the newest back.
      const auto p = pma.next(x[t]);
      // Until n inputs have arrived, both outputs equal the input.
      if (t + 1 < n) {
        ASSERT_TRUE(same_bits(p.pma, x[t]) && same_bits(p.predict, x[t]));
        continue;
      }
      double sx = 0.0, sxx = 0.0, sxy = 0.0, sy = 0.0;
      for (std::uint64_t i = 1; i <= n; ++i) {
        // Each value is measured from the newest input (index 1), so the newest y is 0.
        const double y = x[t + 1 - i] - x[t];
        sx = sx + static_cast<double>(i);
        sxx = sxx + static_cast<double>(i) * static_cast<double>(i);
        sxy = sxy + static_cast<double>(i) * y;
        sy = sy + y;
      }
      const double dn = static_cast<double>(n);
      const double h = dn * sxx - sx * sx;
      // h is zero for n = 1 (sx = sxx = 1, so h = 1 - 1), and the slope is then 0. The sign flips
      // because the index grows into the past.
      const double slope = h != 0.0 ? -(dn * sxy - sx * sy) / h : 0.0;
      slopes.push_back(slope);
      // The slope from two bars earlier, or 0 until three slopes exist.
      const double slope2 = slopes.size() >= 3 ? slopes[slopes.size() - 3] : 0.0;
      const double pm = slope * dn * 0.5 + (sy / dn + x[t]);
      ASSERT_TRUE(same_bits(p.pma, pm) && same_bits(p.predict, (slope - slope2) * 0.5 * dn + pm))
          << "pma n " << n << " bar " << t;
    }
  }
}

TEST(RsiOscillators, HannWeightedWindowsEqualTheirSumsOverTheHistory) {
  const auto x = walk(500, 6);
  for (std::uint64_t n : {1u, 4u, 14u}) {
    std::vector<double> w;
    for (std::uint64_t k = 0; k < n; ++k)
      w.push_back(1.0 - std::cos(2.0 * 3.141592653589793 * static_cast<double>(k + 1) / (static_cast<double>(n) + 1.0)));
    ind::rsih::RSIH rsih(n);
    ind::dmh::DMH dmh(n);
    std::vector<double> emas;
    for (std::size_t t = 0; t < x.size(); ++t) {
      double want = 0.0;
      // The value stays 0 until n differences exist, that is, until t >= n.
      if (t >= n) {
        double cu = 0.0, cd = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
          const double d = x[t - k] - x[t - k - 1];
          if (d > 0.0) cu = cu + d * w[k];
          if (d < 0.0) cd = cd + std::fabs(d) * w[k];
        }
        // A total below 1e-10 gives 0 instead of a ratio.
        want = std::fabs(cu + cd) > 1e-10 ? (cu - cd) / (cu + cd) : 0.0;
      }
      ASSERT_TRUE(same_bits(rsih.next(x[t]), want)) << "rsih n " << n << " bar " << t;

      // DMH over highs x + 1 and lows x - 0.5.
      double dm = 0.0;
      if (t > 0) {
        // With highs x + 1 and lows x - 0.5, both moves equal the change of x with opposite signs.
        const double up = (x[t] + 1.0) - (x[t - 1] + 1.0), down = (x[t - 1] - 0.5) - (x[t] - 0.5);
        // A rise that beats the fall and is positive gives +up; a fall that beats the rise gives
        // -down; otherwise 0.
        dm = up > down && up > 0.0 ? up : (down > 0.0 && up < down ? -down : 0.0);
      }
      const double alpha = 1.0 / static_cast<double>(n);
      // The EMA of dm starts from the first bar's dm, which is 0.
      emas.push_back(t == 0 ? dm : alpha * dm + (1.0 - alpha) * emas.back());
      // Only the available EMAs are weighted, and the weights used are normalised by their own
      // sum.
      const std::size_t m = std::min<std::size_t>(n, emas.size());
      double s = 0.0, ws = 0.0;
      for (std::size_t k = 0; k < m; ++k) {
        s = s + w[k] * emas[emas.size() - 1 - k];
        ws = ws + w[k];
      }
      ASSERT_TRUE(same_bits(dmh.next(Pair{x[t] + 1.0, x[t] - 0.5}), ws != 0.0 ? s / ws : 0.0))
          << "dmh n " << n << " bar " << t;
    }
  }
}

TEST(AdaptiveAverages, HugePeriodsCostWhatTheDataHolds) {
  // Sums and weights that grow with the period are computed as the data reaches them.
  const std::uint64_t huge = std::uint64_t{1} << 40;
  ind::pma::ProjectedMovingAverage pma(huge);
  ind::rsih::RSIH rsih(huge);
  ind::dmh::DMH dmh(huge);
  ind::mad::MAD mad(huge, huge);
  ind::dsma::DSMA dsma(huge);
  for (double v : walk(100, 8)) {
    EXPECT_TRUE(std::isfinite(dsma.next(v)));
    // With fewer inputs than the period, the projected average returns the input.
    EXPECT_EQ(pma.next(v).pma, v);
    EXPECT_EQ(rsih.next(v), 0.0);
    EXPECT_TRUE(std::isfinite(dmh.next(Pair{v + 1.0, v - 1.0})));
    EXPECT_EQ(mad.next(v), 0.0);
  }
  // A period equal to the largest uint64 must throw at construction.
  EXPECT_THROW(ind::frama::FRAMA(~std::uint64_t{0}), tessaline::CoreError);
}

}  // namespace
