// The Laguerre and windowed FIR filters: the windows against a plain evaluation
// over the whole history (bit for bit: the same sums in the same order), long
// enough for the rings to wrap many times. Their recursions, warm-ups and edge
// cases are checked through the binding functions
// (python/tests/test_laguerre_fir_functions.py) against numpy and scipy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "indicators/filters/fir_filters.hpp"
#include "indicators/filters/laguerre.hpp"
#include "traits.hpp"
#include "utils/error.hpp"

namespace {

namespace ind = tessaline::indicators;

// Each filter must satisfy tessaline::Next over double at compile time, so a type that loses its
// stepping interface stops the build instead of failing a test.
static_assert(tessaline::Next<ind::classic_laguerre::ClassicLaguerre, double>);
static_assert(tessaline::Next<ind::laguerre_rsi::LaguerreRSI, double>);
static_assert(tessaline::Next<ind::laguerre_filter::LaguerreFilter, double>);
static_assert(tessaline::Next<ind::generalized_laguerre::GeneralizedLaguerre, double>);
static_assert(tessaline::Next<ind::laguerre_oscillator::LaguerreOscillator, double>);
static_assert(tessaline::Next<ind::continuation_index::ContinuationIndex, double>);
static_assert(tessaline::Next<ind::hann::HannFilter, double>);
static_assert(tessaline::Next<ind::hamming::HammingFilter, double>);
static_assert(tessaline::Next<ind::triangle::TriangleFilter, double>);
static_assert(tessaline::Next<ind::ehlers_filter::EhlersFilter, double>);
static_assert(tessaline::Next<ind::madh::MADH, double>);

// A deterministic random walk starting at 100. Each bar advances a 64-bit linear congruential
// state with wrapping unsigned arithmetic, keeps its top 53 bits, scales them into [0, 1) and
// subtracts 0.5, so every step lies in [-0.5, 0.5).
std::vector<double> walk(std::size_t n) {
  std::vector<double> x(n);
  double v = 100.0;
  std::uint64_t s = 12345;
  for (double& e : x) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    v += (static_cast<double>(s >> 11) / 9007199254740992.0 - 0.5);
    e = v;
  }
  return x;
}

// The fixed-window filters as written: every weight and the weight sum (from
// -0.0, in index order) computed before the first bar.
struct FixedWindow {
  const char* name;
  // make builds a fresh filter of window n behind a std::function. weight gives the reference
  // weight. divides decides whether the reference divides by the weight sum or passes the price
  // through.
  std::function<double(double)> (*make)(std::uint64_t n);
  double (*weight)(std::uint64_t j, std::uint64_t n);  // of the price j - 1 bars back, j = 1 .. n
  bool (*divides)(double weight_sum);
};

// The filter is captured by value in a mutable lambda, so each std::function owns its own state
// and next() may change it.
template <class Filter, class... Args>
std::function<double(double)> stepper(Args... args) {
  return [f = Filter(args...)](double x) mutable { return f.next(x); };
}

const FixedWindow kFixedWindows[] = {
    {"hann", [](std::uint64_t n) { return stepper<ind::hann::HannFilter>(n); },
     [](std::uint64_t j, std::uint64_t n) {
       // For n = 4 and j = 1 this is 1 - cos(0.4 pi), about 0.691.
       return 1.0 - std::cos(2.0 * 3.141592653589793 * static_cast<double>(j) / (static_cast<double>(n) + 1.0));
     },
     [](double s) { return s != 0.0; }},
    {"hamming", [](std::uint64_t n) { return stepper<ind::hamming::HammingFilter>(n, 10.0); },
     [](std::uint64_t j, std::uint64_t n) {
       // The span is floored at 1 so that n = 1 does not divide by zero. The angle runs from 10
       // degrees at j = 1 to 170 degrees at j = n.
       const double span = std::max(static_cast<double>(n) - 1.0, 1.0);
       return std::sin((static_cast<double>(j - 1) * (180.0 - 2.0 * 10.0) / span + 10.0) * 3.141592653589793 / 180.0);
     },
     [](double s) { return std::fabs(s) > 1e-10; }},
    {"triangle", [](std::uint64_t n) { return stepper<ind::triangle::TriangleFilter>(n); },
     [](std::uint64_t j, std::uint64_t n) {
       // The weights rise to the middle and fall back: n = 5 gives 1, 2, 3, 2, 1 and n = 4 gives
       // 1, 2, 2, 1.
       return static_cast<double>(j) <= static_cast<double>(n) / 2.0 ? static_cast<double>(j)
                                                                    : static_cast<double>(n + 1 - j);
     },
     [](double s) { return std::fabs(s) > 1e-10; }},
};

TEST(FirFilters, FixedWindowsEqualTheirSumOverTheHistory) {
  const auto x = walk(1000);
  for (const FixedWindow& c : kFixedWindows) {
    for (std::uint64_t n : {0u, 1u, 4u, 5u, 9u, 40u}) {
      auto f = c.make(n);
      std::vector<double> w;
      // With n = 0 the loop is empty and the sum stays a zero. Every divides test then fails, so
      // each bar expects the price itself.
      double wsum = -0.0;
      for (std::uint64_t j = 1; j <= n; ++j) {
        w.push_back(c.weight(j, n));
        wsum = wsum + w.back();
      }
      for (std::size_t t = 0; t < x.size(); ++t) {
        double want = x[t];
        // Until the window is full (t + 1 < n), or when divides rejects the sum, the expected
        // value is the raw price.
        if (t + 1 >= n && c.divides(wsum)) {
          double s = 0.0;
          // w[i] holds weight j = i + 1, which belongs to the price i bars back. The sum keeps
          // this order so that ASSERT_EQ can demand equality bit for bit.
          for (std::size_t i = 0; i < n; ++i) s = s + w[i] * x[t - i];
          want = s / wsum;
        }
        ASSERT_EQ(f(x[t]), want) << c.name << " n " << n << " bar " << t;
      }
    }
  }
}

// Set-up follows the data: a weight is computed when the window first reaches
// it, once, so a huge window over a few bars computes a few weights.
TEST(FirFilters, WeightsAreComputedAsTheWindowReachesThem) {
  std::uint64_t computed = 0;
  const auto weight = [&computed](std::uint64_t i) {
    ++computed;
    return static_cast<double>(i + 1);
  };
  // A 2^28 window never fills in three bars, so each output is the price itself and only three
  // weights are fetched.
  ind::fir_detail::WeightedWindow<ind::fir_detail::NonZero> big(std::uint64_t{1} << 28, weight);
  EXPECT_EQ(computed, 0u);
  for (double v : {1.0, 2.0, 3.0}) EXPECT_EQ(big.next(v), v);
  EXPECT_EQ(computed, 3u);
  // Five bars through a window of 3 add exactly three calls, so weights are reused once the ring
  // wraps.
  ind::fir_detail::WeightedWindow<ind::fir_detail::NonZero> small(3, weight);
  for (double v : {1.0, 2.0, 3.0, 4.0, 5.0}) small.next(v);
  EXPECT_EQ(computed, 6u);
}

TEST(FirFilters, EhlersWindowEqualsItsSumOverTheHistory) {
  const auto x = walk(400);
  const std::size_t n = 6;
  ind::ehlers_filter::EhlersFilter f(n);
  for (std::size_t t = 0; t < x.size(); ++t) {
    double want = x[t];
    // The oldest price used lies 2n - 2 bars back (i = j = n - 1), so with n = 6 the first
    // weighted output is at t = 10.
    if (t + 2 >= 2 * n) {
      double num = 0.0, den = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        double coef = 0.0;
        // The coefficient sums the squared differences between the price i bars back and each of
        // the n - 1 prices before it.
        for (std::size_t j = 1; j < n; ++j) coef = coef + (x[t - i] - x[t - i - j]) * (x[t - i] - x[t - i - j]);
        num = num + coef * x[t - i];
        den = den + coef;
      }
      want = num / den;
    }
    ASSERT_EQ(f.next(x[t]), want) << "bar " << t;
  }
}

TEST(FirFilters, AWindowTooLargeToWeighIsRefused) {
  // Construction throws CoreError for a Hann window of 2^28 + 1 and for an Ehlers window of 2^63.
  EXPECT_THROW(ind::hann::HannFilter((std::uint64_t{1} << 28) + 1), tessaline::CoreError);
  EXPECT_THROW(ind::ehlers_filter::EhlersFilter(std::uint64_t{1} << 63), tessaline::CoreError);
}

TEST(Laguerre, ACopyCarriesOnLikeTheOriginal) {
  const auto x = walk(300);
  ind::continuation_index::ContinuationIndex a(0.7, 4, 20);
  ind::hann::HannFilter h(12);
  for (std::size_t t = 0; t < 150; ++t) {
    a.next(x[t]);
    h.next(x[t]);
  }
  // The copies are taken after 150 bars, mid-history, so they must carry the ring positions and
  // the recursion state to match the originals on every later bar.
  auto b = a;
  auto g = h;
  for (std::size_t t = 150; t < x.size(); ++t) {
    ASSERT_EQ(a.next(x[t]), b.next(x[t]));
    ASSERT_EQ(h.next(x[t]), g.next(x[t]));
  }
}

}  // namespace
