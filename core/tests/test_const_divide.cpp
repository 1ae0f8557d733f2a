#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "utils/const_divide.hpp"
#include "utils/numeric.hpp"

using tessaline::utils::ConstDivisor;

namespace {

// Divisors: small periods, powers of two and their neighbours, large whole
// numbers, the edge of the multiply path and beyond, and non-whole values.
const std::vector<double> kDivisors = {1,     2,     3,        5,        7,         9,          10,        13,
                                       14,    20,    25,       26,       30,        49,         63,        64,
                                       65,    99,    100,      127,      1000,      4095,       65537,     1e6,
                                       0x1p40, 0x1p40 - 1, 0x1p40 + 2, 1e15, 0.5, 2.5, 0.0, -3.0};

void expect_exact(const ConstDivisor& d, double a) {
  const double want = a / d.divisor();
  const double got = d.divide(a);
  ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
      << "a=" << a << " (bits " << std::hex << std::bit_cast<std::uint64_t>(a) << ") n=" << d.divisor();
}

}  // namespace

TEST(ConstDivisor, MultiplyPathIsUsedWhereThePreconditionsHold) {
  if (!tessaline::detail::cpu_has_fma) GTEST_SKIP() << "no fused multiply-add on this processor";
  for (double n : {1.0, 3.0, 14.0, 64.0, 0x1p40}) EXPECT_TRUE(ConstDivisor(n).fast()) << n;
  for (double n : {0.0, 0.5, 2.5, -3.0, 0x1p40 + 2}) EXPECT_FALSE(ConstDivisor(n).fast()) << n;
}

// Random bit patterns over every exponent, including subnormals, infinities and NaN.
TEST(ConstDivisor, SameBitsAsDivisionOnRandomBitPatterns) {
  std::mt19937_64 rng(7);
  for (double n : kDivisors) {
    const ConstDivisor d(n);
    for (int i = 0; i < 200000; ++i) expect_exact(d, std::bit_cast<double>(rng()));
  }
}

// Prices and smoothed sums of ordinary size, and the specials at the range edges.
TEST(ConstDivisor, SameBitsAsDivisionOnTypicalAndSpecialValues) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(0.0, 1000.0);
  const double specials[] = {0.0, -0.0, std::numeric_limits<double>::denorm_min(), 0x1p-1022, 0x1p-900,
                             std::nextafter(0x1p-900, 0.0), std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), 1.0,
                             3.0, 14.0};
  for (double n : kDivisors) {
    const ConstDivisor d(n);
    for (double s : specials) {
      expect_exact(d, s);
      expect_exact(d, -s);
    }
    for (int i = 0; i < 200000; ++i) expect_exact(d, u(rng));
  }
}

// Dividends whose exact quotient sits next to a rounding midpoint: n times
// (q + half an ulp), rounded, and its neighbours. The product is exact in the
// 64-bit extended format for n below 2^10.
TEST(ConstDivisor, SameBitsAsDivisionNextToRoundingMidpoints) {
  std::mt19937_64 rng(13);
  std::uniform_real_distribution<double> u(1.0, 2.0);
  for (double n : {3.0, 7.0, 13.0, 14.0, 25.0, 26.0, 99.0, 1000.0}) {
    const ConstDivisor d(n);
    for (int i = 0; i < 20000; ++i) {
      const double q = std::ldexp(u(rng), static_cast<int>(rng() % 200) - 100);
      const long double mid = static_cast<long double>(q) + (static_cast<long double>(std::nextafter(q, 4e300)) - q) / 2;
      double a = static_cast<double>(mid * static_cast<long double>(n));
      for (int k = 0; k < 3; ++k) a = std::nextafter(a, 0.0);
      for (int k = 0; k < 7; ++k, a = std::nextafter(a, 4e300)) expect_exact(d, a);
    }
  }
}
