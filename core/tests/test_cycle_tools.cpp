// The band-pass, Fourier and correlation cycle tools: what the binding tests
// (python/tests/test_cycle_functions.py, against numpy and scipy) cannot see:
// the angle hold-back, the shortcuts past the bars seen pinned bit for bit to
// the plain sums, memory that follows the bars seen, and sizes that do not fit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "indicators/bandpass_cycles.hpp"
#include "indicators/fourier_cycles.hpp"
#include "support.hpp"
#include "utils/error.hpp"

TESSALINE_TEST_COUNT_ALLOCATIONS();

namespace {

namespace ind = tessaline::indicators;
using tessaline::test::g_bytes;
using tessaline::test::identical_bits;
using tessaline::test::overflows;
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

// The autocorrelations with every term of the window summed, the missing older
// values as the zeros the window starts with.
std::vector<std::vector<double>> autocorrelations(const std::vector<double>& x, std::uint64_t length,
                                                  std::uint64_t lags) {
  std::vector<double> f;
  tessaline::indicators::two_pole::UltimateSmoother s(
      tessaline::indicators::two_pole::TwoPoleCoefficients{0.8009079966861663, 1.562308443157191, -0.6413235435874742});
  std::vector<std::vector<double>> out;
  for (double v : x) {
    f.push_back(s.next(v));
    auto at = [&](std::uint64_t j) { return j < f.size() ? f[f.size() - 1 - j] : 0.0; };
    const double n = double(length);
    std::vector<double> r;
    for (std::uint64_t lag = 0; lag < lags; ++lag) {
      double sa = -0.0, sb = -0.0, saa = -0.0, sbb = -0.0, sab = -0.0;
      for (std::uint64_t j = 0; j < length; ++j) {
        const double a = at(j), b = at(j + lag);
        sa = sa + a, sb = sb + b, saa = saa + a * a, sbb = sbb + b * b, sab = sab + a * b;
      }
      const double va = n * saa - sa * sa, vb = n * sbb - sb * sb;
      r.push_back(va > 0.0 && vb > 0.0 ? (sab * n - sb * sa) / std::sqrt(vb * va) : lag == 0 ? 1.0 : 0.0);
    }
    out.push_back(r);
  }
  return out;
}

TEST(EhlersAutocorrelation, LongWindowsMatchThePlainSums) {
  const auto x = tessaline::test::normal_walk(80, 3);
  for (std::uint64_t length : {1u, 5u, 79u, 80u, 300u}) {
    for (std::uint64_t lags : {1u, 4u, 90u}) {
      ind::ehlers_autocorrelation::EhlersAutocorrelation a(length, lags);
      const auto want = autocorrelations(x, length, lags);
      for (std::size_t i = 0; i < x.size(); ++i) {
        const auto got = a.next(x[i]);
        ASSERT_EQ(got.size(), lags);
        for (std::size_t k = 0; k < lags; ++k)
          ASSERT_TRUE(identical_bits(got[k], want[i][k])) << length << " " << lags << " bar " << i << " lag " << k;
      }
    }
  }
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
