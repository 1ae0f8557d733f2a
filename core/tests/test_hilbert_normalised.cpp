// The Hilbert-transform cycle tools and the band-limited normalised oscillators:
// what the binding tests (python/tests/test_hilbert_oscillator_functions.py)
// cannot see: the clamped period of the phasor, the float-to-integer periods
// (saturating, and run under the sanitizers with NaN and huge inputs), and the
// trendline after its period has become NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "indicators/cycles/hilbert_cycles.hpp"
#include "indicators/oscillators/normalised_oscillators.hpp"
#include "support.hpp"

namespace {

namespace ind = tessaline::indicators;
using tessaline::test::same_value;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::vector<double> wave(std::size_t n) {
  std::vector<double> x;
  for (std::size_t i = 0; i < n; ++i) x.push_back(100.0 + 7.0 * std::sin(0.37 * double(i)) + 0.01 * double(i % 5));
  return x;
}

// Two cores stepped over the same inputs give the same value at every step.
template <class A, class B, class Step>
void expect_same(A a, B b, Step step, const std::vector<double>& x) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double u = step(a, x[i]), v = step(b, x[i]);
    ASSERT_TRUE(same_value(u, v)) << "bar " << i + 1 << ": " << u << " vs " << v;
  }
}

TEST(Phasor, PeriodIsClampedAndKept) {
  struct Case {
    double given, used;
  };
  for (const Case c : {Case{3.0, 6.0}, Case{80.0, 50.0}, Case{17.5, 17.5}}) {
    ind::phasor::Phasor clamped, plain;
    for (double v : wave(60)) {
      const auto a = clamped.next_with_period(v, c.given);
      const auto b = plain.next_with_period(v, c.used);
      ASSERT_EQ(a.in_phase, b.in_phase);
      ASSERT_EQ(a.quadrature, b.quadrature);
    }
    EXPECT_EQ(clamped.period(), c.used) << c.given;
    // next() goes on with the stored period.
    EXPECT_EQ(clamped.next(101.0).quadrature, plain.next_with_period(101.0, c.used).quadrature);
  }
  ind::phasor::Phasor p;
  p.next_with_period(1.0, std::nan(""));
  EXPECT_TRUE(std::isnan(p.period()));
}

TEST(EhlersUltimateOscillator, FastPeriodIsTheTruncatedProduct) {
  const auto x = wave(300);
  auto step = [](auto& o, double v) { return o.next(v); };
  using O = ind::ehlers_ultimate_oscillator::EhlersUltimateOscillator;
  // 0.5 x 5 = 2.5 uses 2, as 0.4 x 5 = 2 does.
  expect_same(O(5, 0.5), O(5, 0.4), step, x);
  // Negative and NaN products give 0; products of 2^64 and beyond saturate to
  // 2^64 - 1, as the band edge 2^64 - 1 times 1 does.
  expect_same(O(5, -3.0), O(5, 0.0), step, x);
  expect_same(O(5, std::nan("")), O(5, 0.0), step, x);
  expect_same(O(5, 1e300), O(5, 4e18), step, x);
  expect_same(O(kMax, kInf), O(kMax, 1.0), step, x);
}

TEST(SyntheticOscillator, BandPeriodOfTheWrappedProduct) {
  using S = ind::synthetic_oscillator::SyntheticOscillator;
  struct Case {
    std::uint64_t lower, upper, m;
  };
  const std::uint64_t two32 = std::uint64_t{1} << 32;
  for (const Case c : {Case{10, 40, 20}, Case{10, 10, 10}, Case{0, 40, 0}, Case{two32, two32, 0},
                       Case{two32 + 1, two32 + 1, 92681}, Case{kMax, 1, two32}}) {
    EXPECT_EQ(S::band_period(c.lower, c.upper), c.m) << c.lower << " x " << c.upper;
  }
}

TEST(SyntheticOscillator, PeriodAndOutputStayInBounds) {
  ind::synthetic_oscillator::SyntheticOscillator s(10, 40);
  for (double v : wave(2000)) {
    const double out = s.next(v);
    ASSERT_LE(std::fabs(out), 1.0);
  }
}

TEST(InstantaneousTrendline, NaNPeriodAveragesNothing) {
  ind::instantaneous_trendline::InstantaneousTrendline t;
  for (double v : wave(40)) t.next(v);
  t.next(std::nan(""));
  double last = 0.0;
  for (double v : wave(60)) last = t.next(v);
  // The NaN has left the input line long ago, but the period stays NaN: n = 0,
  // and the trendline smoother has seen only zeros for more than four bars.
  EXPECT_EQ(last, 0.0);
}

// NaN, infinite and huge inputs, and every parameter extreme, run through every
// type (the sanitizer builds check the conversions on the way).
TEST(HilbertAndNormalised, HostileInputsRunClean) {
  std::vector<double> x = wave(80);
  for (std::size_t i = 10; i < x.size(); i += 9) x[i] = (i % 2) ? 1e300 : -1e300;
  x[30] = std::nan("");
  x[50] = kInf;
  for (const std::uint64_t p : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1} << 32, kMax}) {
    ind::universal_oscillator::UniversalOscillator u(p);
    ind::ehlers_ultimate_oscillator::EhlersUltimateOscillator e(p, 1e300);
    ind::cybernetic_oscillator::CyberneticOscillator c(p, p, 16);
    ind::ehlers_loops::EhlersLoops l(p, p);
    ind::synthetic_oscillator::SyntheticOscillator s(p, kMax);
    ind::homodyne_discriminator::HomodyneDiscriminator h;
    ind::instantaneous_trendline::InstantaneousTrendline t;
    ind::sine_wave::SineWave w;
    for (double v : x) {
      u.next(v);
      e.next(v);
      c.next(v);
      l.next({v, v});
      s.next(v);
      const double period = h.next(v);
      EXPECT_TRUE(std::isnan(period) || (period == 0.0) || (period >= 6.0 && period <= 50.0)) << period;
      t.next(v);
      w.next(v);
    }
  }
}

}  // namespace
