// The recursive filters: the published coefficients of the shared recipes, and
// GaussianFilter's alpha^p by repeated multiplication. Their warm-ups, constant
// inputs and the difference equations are checked through the binding functions
// (python/tests/test_filter_functions.py) against scipy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "indicators/blocks/two_pole.hpp"
#include "indicators/filters/bandpass.hpp"
#include "indicators/filters/butterworth.hpp"
#include "indicators/filters/gaussian.hpp"
#include "indicators/filters/high_pass.hpp"
#include "indicators/filters/roofing_filter.hpp"
#include "indicators/filters/super_smoother.hpp"
#include "indicators/filters/ultimate_smoother.hpp"
#include "support.hpp"
#include "traits.hpp"

namespace {

namespace ind = tessaline::indicators;
using ind::super_smoother::SuperSmootherCoefficients;
using ind::two_pole::TwoPoleCoefficients;
using namespace tessaline::test;

static_assert(tessaline::Next<ind::high_pass::HighPass, double>);
static_assert(tessaline::Next<ind::ultimate_smoother::UltimateSmoother, double>);
static_assert(tessaline::Next<ind::super_smoother::SuperSmoother, double>);
static_assert(tessaline::Next<ind::butterworth::Butterworth2, double>);
static_assert(tessaline::Next<ind::butterworth::Butterworth3, double>);
static_assert(tessaline::Next<ind::bandpass::BandPass, double>);
static_assert(tessaline::Next<ind::roofing_filter::RoofingFilter, double>);
static_assert(tessaline::Next<ind::gaussian::GaussianFilter, double>);

TEST(RecursiveFilters, CoefficientsEqualThePublishedConstants) {
  // Shortest round-trip forms: equal literals are equal bits.
  struct Case {
    double c1, c2, c3;
    double want1, want2, want3;
  };
  const TwoPoleCoefficients hp40 = TwoPoleCoefficients::of(40), hp20 = TwoPoleCoefficients::of(20);
  const SuperSmootherCoefficients ss8 = SuperSmootherCoefficients::of(8.0);
  const SuperSmootherCoefficients ss4 = SuperSmootherCoefficients::of(4.0);
  const Case cases[] = {
      {hp40.c1, hp40.c2, hp40.c3, 0.8948949316383814, 1.7787529390473422, -0.8008267875061836},
      {hp20.c1, hp20.c2, hp20.c3, 0.8009079966861663, 1.562308443157191, -0.6413235435874742},
      {ss8.c1, ss8.c2, ss8.c3, 0.35400528093555245, 0.9753714834133025, -0.32937676434885493},
      {ss4.c1, ss4.c2, ss4.c3, 0.815893050934765, 0.29259600195815616, -0.10848905289292116},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(identical_bits(c.c1, c.want1)) << c.c1;
    EXPECT_TRUE(identical_bits(c.c2, c.want2)) << c.c2;
    EXPECT_TRUE(identical_bits(c.c3, c.want3)) << c.c3;
  }
  // The recipe takes a real period and another k.
  const SuperSmootherCoefficients half = SuperSmootherCoefficients::of(7.5, 4.442882938158366);
  const double a = std::exp(-4.442882938158366 / 7.5);
  EXPECT_TRUE(identical_bits(half.c3, -a * a));
  EXPECT_TRUE(identical_bits(half.c1, 1.0 - half.c2 - half.c3));
}

// With x = 1 after the warm-up and a zero history, the first computed output is A
// alone: it shows alpha^p formed as a, a a, a (a a), (a a)(a a).
TEST(RecursiveFilters, GaussianPowerByRepeatedMultiplication) {
  for (std::uint64_t p = 1; p <= 4; ++p) {
    // Warm-up inputs 0 leave the history at 0.
    ind::gaussian::GaussianFilter g(10, p);
    for (std::uint64_t i = 0; i < p; ++i) ASSERT_EQ(g.next(0.0), 0.0);
    const double y = g.next(1.0);
    const double beta = (1.0 - std::cos(6.283185307179586 / 10.0)) / (std::pow(2.0, 1.0 / (2.0 * p)) - 1.0);
    const double a = std::sqrt(beta * beta + 2.0 * beta) - beta;
    const double want[] = {a, a * a, a * (a * a), (a * a) * (a * a)};
    EXPECT_TRUE(identical_bits(y, want[p - 1])) << p;
  }
}

}  // namespace
