// The band-pass, Fourier and correlation cycle tools: what the binding tests
// (python/tests/test_cycle_functions.py, against numpy and scipy) cannot see:
// the angle hold-back, the shortcuts past the bars seen pinned bit for bit to
// the plain sums, autocorrelations that stay possible at any price level against
// exact references, memory that follows the bars seen, and sizes that do not fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "indicators/cycles/bandpass_cycles.hpp"
#include "indicators/cycles/fourier_cycles.hpp"
#include "support.hpp"
#include "utils/centred_correlation.hpp"
#include "utils/error.hpp"

TESSALINE_TEST_COUNT_ALLOCATIONS();

namespace {

namespace ind = tessaline::indicators;
using tessaline::test::g_bytes;
using tessaline::test::identical_bits;
using tessaline::test::overflows;
using tessaline::utils::centred_correlation;
using tessaline::utils::raw_variance_kept;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(CorrelationCycle, AngleHoldBack) {
  struct Case {
    double previous, angle, held;
  };
  for (const Case& c : std::vector<Case>{{100, 95, 100}, {350, 10, 10}, {10, 350, 350}, {95, 100, 100},
                                         {300, 30.5, 300}, {300, 30, 30}}) {
    EXPECT_EQ(ind::correlation_cycle::CorrelationCycle::held_angle(c.previous, c.angle), c.held)
        << c.previous << " -> " << c.angle;
  }
}

const ind::two_pole::TwoPoleCoefficients kSmoothing{0.8009079966861663, 1.562308443157191, -0.6413235435874742};

// The autocorrelations' smoothed values, oldest first.
std::vector<double> smoothed(const std::vector<double>& x) {
  ind::two_pole::UltimateSmoother s(kSmoothing);
  std::vector<double> f;
  for (double v : x) f.push_back(s.next(v));
  return f;
}

// The value j bars old after the first `bars` smoothed values; the window starts
// full of zeros.
double aged(const std::vector<double>& f, std::size_t bars, std::uint64_t j) { return j < bars ? f[bars - 1 - j] : 0.0; }

// The autocorrelations with every term of the window summed, the missing older
// values read as the zeros the window starts with, by one of two rules:
// one_pass: the one-pass formula alone, as it was before a correlation had to
// stay in [-1, 1]. possible: lag 0 1.0, the one-pass value where both variance
// terms keep about 25 bits (over the values held besides the starting zeros)
// and it lies in [-1, 1], elsewhere the centred sums over the values held and
// the starting zeros.
enum class Rule { one_pass, possible };
std::vector<std::vector<double>> autocorrelations(const std::vector<double>& x, std::uint64_t length,
                                                  std::uint64_t lags, Rule rule = Rule::possible) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto f = smoothed(x);
  std::vector<std::vector<double>> out;
  for (std::size_t bars = 1; bars <= f.size(); ++bars) {
    auto at = [&](std::uint64_t j) { return aged(f, bars, j); };
    const double n = double(length);
    std::vector<double> r;
    for (std::uint64_t lag = 0; lag < lags; ++lag) {
      double sa = -0.0, sb = -0.0, saa = -0.0, sbb = -0.0, sab = -0.0;
      for (std::uint64_t j = 0; j < length; ++j) {
        const double a = at(j), b = at(j + lag);
        sa = sa + a, sb = sb + b, saa = saa + a * a, sbb = sbb + b * b, sab = sab + a * b;
      }
      const double va = n * saa - sa * sa, vb = n * sbb - sb * sb;
      const double q = (sab * n - sb * sa) / std::sqrt(vb * va);
      const std::uint64_t held = std::min<std::uint64_t>(length, bars);
      if (std::isnan(va) || std::isnan(vb)) {
        r.push_back(nan);
      } else if (rule == Rule::one_pass) {
        r.push_back(va > 0.0 && vb > 0.0 ? q : lag == 0 ? 1.0 : 0.0);
      } else if (lag == 0) {
        r.push_back(1.0);
      } else if (raw_variance_kept(va, n, saa, double(held)) && raw_variance_kept(vb, n, sbb, double(held)) &&
                 std::fabs(q) <= 1.0) {
        r.push_back(q);
      } else {
        const double c =
            held > 0 ? centred_correlation(held, at, [&](std::uint64_t j) { return at(j + lag); }, length - held) : nan;
        r.push_back(!std::isnan(c) ? c : std::isinf(va) || std::isinf(vb) ? nan : 0.0);
      }
    }
    out.push_back(r);
  }
  return out;
}

std::vector<std::vector<double>> run(const std::vector<double>& x, std::uint64_t length, std::uint64_t lags) {
  ind::ehlers_autocorrelation::EhlersAutocorrelation a(length, lags);
  std::vector<std::vector<double>> out;
  for (double v : x) out.push_back(a.next(v));
  return out;
}

TEST(EhlersAutocorrelation, LongWindowsMatchThePlainSums) {
  const auto x = tessaline::test::normal_walk(80, 3);
  for (std::uint64_t length : {1u, 5u, 79u, 80u, 300u}) {
    for (std::uint64_t lags : {1u, 4u, 90u}) {
      const auto got = run(x, length, lags);
      const auto want = autocorrelations(x, length, lags);
      for (std::size_t i = 0; i < x.size(); ++i) {
        ASSERT_EQ(got[i].size(), lags);
        for (std::size_t k = 0; k < lags; ++k)
          ASSERT_TRUE(identical_bits(got[i][k], want[i][k])) << length << " " << lags << " bar " << i << " lag " << k;
      }
    }
  }
}

// Where the one-pass sums do not cancel (noise around 0, a walk near 10 over
// 20 and 48 bars), every value keeps the one-pass formula's bits.
TEST(EhlersAutocorrelation, WellConditionedWindowsKeepTheOnePassBits) {
  std::vector<double> noise(400);
  std::mt19937_64 rng(8);
  std::normal_distribution<double> z(0.0, 1.0);
  for (double& v : noise) v = z(rng);
  const std::pair<std::vector<double>, std::vector<std::uint64_t>> fixtures[] = {
      {noise, {3, 5, 20, 48}}, {tessaline::test::normal_walk(400, 3, 10.0), {20, 48}}};
  for (const auto& [x, lengths] : fixtures) {
    for (const std::uint64_t n : lengths) {
      const auto got = run(x, n, 12);
      const auto want = autocorrelations(x, n, 12, Rule::one_pass);
      for (std::size_t i = 0; i < x.size(); ++i)
        for (std::size_t k = 0; k < 12; ++k)
          EXPECT_TRUE(identical_bits(got[i][k], want[i][k])) << n << " bar " << i << " lag " << k;
    }
  }
}

// The correlation of a with b, each followed by `zeros` zeros, from the values
// moved by -c (exact where c is within a factor of 2 of each value, or 0), in
// long double: 11 bits beyond double, far below the tolerances it is held to.
double shifted_correlation(const std::vector<double>& a, const std::vector<double>& b, std::uint64_t zeros, double c) {
  std::vector<long double> x, y;
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ((a[i] - c) + c, a[i]);
    EXPECT_EQ((b[i] - c) + c, b[i]);
    x.push_back(static_cast<long double>(a[i] - c));
    y.push_back(static_cast<long double>(b[i] - c));
  }
  const long double z = static_cast<long double>(zeros), n = static_cast<long double>(a.size()) + z;
  long double mx = -z * c, my = -z * c;
  for (std::size_t i = 0; i < x.size(); ++i) mx += x[i], my += y[i];
  mx /= n, my /= n;
  long double sxx = z * (c + mx) * (c + mx), syy = z * (c + my) * (c + my), sxy = z * (c + mx) * (c + my);
  for (std::size_t i = 0; i < x.size(); ++i) {
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
    sxy += (x[i] - mx) * (y[i] - my);
  }
  return static_cast<double>(sxy / std::sqrt(sxx * syy));
}

// Price levels far above the window's spread, where n Saa - Sa^2 cancels, and an
// exponentially growing price in windows far longer than the bars seen (the
// newest values nearly proportional to the older ones): the one-pass formula
// leaves [-1, 1] on each (checked where its plain sums can be read). Every value
// lies in [-1, 1], lag 0 is 1.0, and each other lag is its window's exact
// correlation (0.0 for a flat window): within about n units of 2^-53 for a full
// window (recomputed from centred sums), within the one-pass bound 4 m n / zeros
// units for a window holding m values and its starting zeros (the variance
// terms lose up to log2(n / zeros) bits there).
TEST(EhlersAutocorrelation, StaysPossibleAtEveryPriceLevel) {
  struct Case {
    std::string what;
    std::vector<double> x;
    std::uint64_t length;
    bool at_level;  // the reference moves the windows by their newest value
  };
  std::vector<Case> cases;
  for (const auto& [what, level, step] : {std::tuple{"walk at 1e4", 1e4, 0.003}, {"walk at 1e6", 1e6, 0.3},
                                          {"walk at 1e8", 1e8, 10.0}}) {
    std::vector<double> x;
    std::mt19937_64 rng(static_cast<std::uint64_t>(level));
    std::normal_distribution<double> z(0.0, 1.0);
    double p = level;
    for (int i = 0; i < 300; ++i) x.push_back(p = p + step * z(rng));
    for (const std::uint64_t n : {2u, 5u, 20u, 48u}) cases.push_back({what, x, n, true});
  }
  cases.push_back({"two values", {9998.926, 9998.920, 9998.926, 9998.920}, 2, true});
  std::vector<double> growing;
  for (double p = 1.0; growing.size() < 200;) growing.push_back(p = p * 1.5);
  for (const std::uint64_t n : {std::uint64_t{1000}, std::uint64_t{1} << 40})
    cases.push_back({"growing 1.5 a bar", growing, n, false});
  std::map<std::string, bool> out_of_range;
  for (const auto& c : cases) {
    const std::uint64_t lags = 12;
    const auto got = run(c.x, c.length, lags);
    const bool plain = c.length <= 1000;  // the plain one-pass sums read every term
    const auto old = plain ? autocorrelations(c.x, c.length, lags, Rule::one_pass) : got;
    const auto f = smoothed(c.x);
    for (std::size_t bars = 1; bars <= f.size(); ++bars) {
      const std::uint64_t m = std::min<std::uint64_t>(c.length, bars), zeros = c.length - m;
      const double n = double(c.length);
      const double tolerance = (zeros == 0 ? n + 8.0 : 4.0 * double(m) * n / double(zeros) + 8.0) * 0x1p-53;
      ASSERT_EQ(got[bars - 1][0], 1.0) << c.what << " bar " << bars;
      for (std::uint64_t lag = 1; lag < lags; ++lag) {
        const std::string where = c.what + " length " + std::to_string(c.length) + " bar " + std::to_string(bars) +
                                  " lag " + std::to_string(lag);
        std::vector<double> a, b;
        for (std::uint64_t j = 0; j < m; ++j) a.push_back(aged(f, bars, j)), b.push_back(aged(f, bars, j + lag));
        auto flat = [&](const std::vector<double>& v) {  // the starting zeros included
          return std::all_of(v.begin(), v.end(), [&](double e) { return e == v[0]; }) && (zeros == 0 || v[0] == 0.0);
        };
        const double want =
            flat(a) || flat(b) ? 0.0 : shifted_correlation(a, b, zeros, c.at_level ? f[bars - 1] : 0.0);
        const double r = got[bars - 1][lag];
        ASSERT_LE(std::fabs(r), 1.0) << where;
        EXPECT_LE(std::fabs(r - want), tolerance) << where << ": " << r << " want " << want;
        if (plain) out_of_range[c.what] = out_of_range[c.what] || std::fabs(old[bars - 1][lag]) > 1.0;
      }
    }
  }
  for (const auto& [what, out] : out_of_range) EXPECT_TRUE(out) << what << ": the one-pass formula stays in [-1, 1]";
}

// What the window gives where it has no spread, holds a NaN or overflows.
TEST(EhlersAutocorrelation, Guards) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> walk = tessaline::test::normal_walk(30, 6);
  std::vector<double> with_nan = walk;
  with_nan[10] = nan;
  struct Case {
    std::string what;
    std::vector<double> x;
    std::uint64_t length;
    std::size_t from;  // the first bar (from 0) that gives `want`
    std::vector<double> want;
  };
  const std::vector<Case> cases = {
      {"length 0", walk, 0, 0, {1.0, 0.0, 0.0}},
      {"length 1", walk, 1, 0, {1.0, 0.0, 0.0}},
      {"bar 1: the older values are the starting zeros", {7.0}, 5, 0, {1.0, 0.0, 0.0}},
      // The smoother keeps 0.1 exactly, and the one-pass variance terms of its
      // flat windows round to 5.6e-17: they gave 1.0 at every lag.
      {"flat 0.1", std::vector<double>(20, 0.1), 5, 7, {1.0, 0.0, 0.0}},
      {"a NaN stays in the smoother", with_nan, 5, 10, {nan, nan, nan}},
      // Bars 1 to 3 are the input itself; lag 1's squares pass the largest double.
      {"squares beyond the largest double", {1e155, -1e155, 1e155}, 2, 2, {1.0, nan}},
  };
  for (const auto& c : cases) {
    const auto got = run(c.x, c.length, c.want.size());
    for (std::size_t i = c.from; i < c.x.size(); ++i)
      for (std::size_t k = 0; k < c.want.size(); ++k)
        EXPECT_TRUE(identical_bits(got[i][k], c.want[k])) << c.what << " bar " << i << " lag " << k << ": " << got[i][k];
  }
  EXPECT_EQ(autocorrelations(std::vector<double>(20, 0.1), 5, 3, Rule::one_pass)[19], (std::vector<double>{1.0, 1.0, 1.0}));
}

TEST(VossPredictor, LongOrdersMatchThePlainSum) {
  const auto x = tessaline::test::normal_walk(60, 4);
  for (std::uint64_t predict : {1u, 7u, 30u}) {
    ind::voss_predictor::VossPredictor fast(20, predict), plain_filter(20, 0);
    const std::uint64_t order = 3 * predict;
    std::vector<double> voss;
    for (double v : x) {
      const auto got = fast.next(v);
      const double filt = plain_filter.next(v).filt;
      double sumc = 0.0;
      for (std::uint64_t i = order; i >= 1; --i)
        sumc = sumc + double(order - i + 1) / double(order) * (i <= voss.size() ? voss[voss.size() - i] : 0.0);
      voss.push_back((double(order) + 3.0) * 0.5 * filt - sumc);
      ASSERT_TRUE(identical_bits(got.filt, filt));
      ASSERT_TRUE(identical_bits(got.voss, voss.back())) << predict;
    }
  }
}

// Windows far longer than the data allocate for the data only, and finish.
TEST(CycleTools, HugeWindowsFollowTheData) {
  const auto x = tessaline::test::normal_walk(200, 5);
  const std::size_t before = g_bytes.load();
  ind::correlation_cycle::CorrelationCycle cc(std::uint64_t{1} << 40);
  ind::fourier_transform::FourierDominantCycle fd(std::uint64_t{1} << 40);
  ind::fourier_series::FourierSeriesModel fs(std::uint64_t{1} << 40);
  ind::ehlers_autocorrelation::EhlersAutocorrelation ac(std::uint64_t{1} << 40, 3);
  ind::truncated_bandpass::TruncatedBandpass tb(20, 0.1, std::uint64_t{1} << 40);
  ind::voss_predictor::VossPredictor vp(20, std::uint64_t{1} << 40);
  ind::channel_cycle::ChannelCycle ch(std::uint64_t{1} << 40);
  for (double v : x) {
    EXPECT_EQ(cc.next(v).real, 0.0);
    EXPECT_EQ(fd.next(v), 0.0);
    fs.next(v);
    ac.next(v);
    EXPECT_EQ(tb.next(v), 0.0);
    vp.next(v);
    EXPECT_EQ(ch.next(v).value, 0.0);
  }
  EXPECT_LT(g_bytes.load() - before, std::size_t{1} << 20);
}

TEST(CycleTools, SizesThatDoNotFitFail) {
  EXPECT_TRUE(overflows([] { ind::truncated_bandpass::TruncatedBandpass(20, 0.1, kMax - 1); }));
  EXPECT_TRUE(overflows([] { ind::voss_predictor::VossPredictor(20, kMax / 3 + 1); }));
  EXPECT_TRUE(overflows([] { ind::voss_predictor::VossPredictor(20, kMax / 3); }));  // 3 predict + 1
  EXPECT_TRUE(overflows([] { ind::ehlers_autocorrelation::EhlersAutocorrelation(kMax, 1); }));
  EXPECT_TRUE(overflows([] { ind::emd::EMD(kMax / 2 + 1, 0.5, 0.1); }));
  EXPECT_TRUE(overflows([] { ind::fourier_transform::FourierDominantCycle(kMax / 8); }));
}

}  // namespace
