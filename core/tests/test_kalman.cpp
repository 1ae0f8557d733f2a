// Scalar Kalman smoother.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "indicators/filters/kalman.hpp"
#include "support.hpp"
#include "traits.hpp"

namespace {

using tessaline::indicators::kalman::KalmanFilter;
using Series = std::vector<double>;
using namespace tessaline::test;

static_assert(tessaline::Next<KalmanFilter, double>);

TEST(Kalman, FirstInputAndConstantSeries) {
  EXPECT_EQ(run(KalmanFilter(0.01, 1.0), {10, 10, 10}), (Series{10, 10, 10}));
  EXPECT_EQ(run(KalmanFilter(5.0, 0.1), {-3.5})[0], -3.5);
}

// The gain of bar 3 reflects the error variance after bar 2, (1 - k2) * 1.01
// with k2 = 1.01 / 2.01: a step of 10 on bar 3 moves the estimate by 10 * k3.
TEST(Kalman, ErrorVarianceAfterTheSecondBar) {
  const double k2 = 1.01 / 2.01;
  const double p2 = (1 - k2) * 1.01;
  const double k3 = (p2 + 0.01) / (1.0 + p2 + 0.01);
  const Series out = run(KalmanFilter(0.01, 1.0), {10, 10, 20});
  EXPECT_NEAR(out[2], 10 + 10 * k3, 1e-12);
}

// After many bars the gain settles at the fixed point of the variance
// recursion: prior variance P = (q + sqrt(q^2 + 4 q r)) / 2, gain P / (P + r).
// The observed gain of a bar is (x_t - x_{t-1}) / (z_t - x_{t-1}).
TEST(Kalman, SteadyStateGainMatchesClosedForm) {
  struct Case {
    double q, r;
  };
  std::mt19937_64 rng(5);
  std::normal_distribution<double> noise(0.0, 1.0);
  for (const Case& c : {Case{0.01, 1.0}, Case{1.0, 1.0}, Case{0.5, 0.02}, Case{1e-4, 3.0}, Case{2.0, 0.0}}) {
    KalmanFilter k(c.q, c.r);
    double prev = k.next(0.0);
    double gain = 0.0;
    for (int i = 0; i < 5000; ++i) {
      const double z = 100.0 + noise(rng);
      const double x = k.next(z);
      gain = (x - prev) / (z - prev);
      prev = x;
    }
    const double p = (c.q + std::sqrt(c.q * c.q + 4 * c.q * c.r)) / 2;
    EXPECT_NEAR(gain, p / (p + c.r), 1e-9) << "q " << c.q << " r " << c.r;
  }
}

TEST(Kalman, DegenerateNoiseAndNaN) {
  // q = r = 0: the estimate follows the input, then the variance is 0, the
  // gain 0/0, and the estimate turns NaN on the third bar.
  const Series out = run(KalmanFilter(0.0, 0.0), {1, 2, 3, 4});
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[1], 2.0);
  EXPECT_TRUE(std::isnan(out[2]));
  EXPECT_TRUE(std::isnan(out[3]));
  const Series holed = run(KalmanFilter(0.1, 1.0), {1, NAN, 3, 4});
  for (std::size_t i = 1; i < holed.size(); ++i) EXPECT_TRUE(std::isnan(holed[i]));
}

}  // namespace
