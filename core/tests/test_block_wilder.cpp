// The short-chain Wilder steps against the plain formulas, and the block hooks
// of the Wilder-smoothed and momentum indicators against their next.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "indicators/talib/dmi.hpp"
#include "indicators/talib/ta_atr.hpp"
#include "indicators/talib/trange.hpp"
#include "support.hpp"
#include "traits.hpp"
#include "utils/wilder.hpp"

namespace inc = tessaline::indicators::incremental;
using tessaline::HLC;
using tessaline::test::identical_bits;
using tessaline::test::same_bits;

namespace {

// Not-negative values over the whole range: ordinary magnitudes, values near
// the subnormals and near the top, zeros of both signs, whole numbers (exact
// quotients), and (with `special`) an infinity or NaN now and then.
double wild_value(std::mt19937_64& rng, bool special = true) {
  std::uniform_real_distribution<double> u(1.0, 2.0);
  switch (rng() % (special ? 16 : 5)) {
    case 0:
      return 0.0;
    case 1:
      return -0.0;
    case 2:
      return std::ldexp(u(rng), -1074 + static_cast<int>(rng() % 200));  // subnormal to 2^-875
    case 3:
      return std::ldexp(u(rng), 960 + static_cast<int>(rng() % 64));
    case 4:
      return static_cast<double>(rng() % 1000);
    case 5:
      return rng() % 8 == 0 ? HUGE_VAL : std::numeric_limits<double>::quiet_NaN();
    default:
      return std::ldexp(u(rng), static_cast<int>(rng() % 80) - 40);
  }
}

const double kPeriods[] = {1, 2, 3, 5, 7, 14, 30, 97, 1000, 12345, 0x1p40, 0x1p40 - 1, 0x1p40 + 1, 2.5};

TEST(WilderSteps, SameBitsAsTheFormulas) {
  std::mt19937_64 rng(11);
  for (const double n : kPeriods) {
    const tessaline::utils::WilderAverage avg(n);
    const tessaline::utils::WilderSum sum(n);
    for (int i = 0; i < 200000; ++i) {
      const double x = wild_value(rng);
      const double v = wild_value(rng);
      const double want = ((n - 1.0) * x + v) / n;
      // Any NaN matches any NaN: its sign follows the compiler's operand order.
      ASSERT_TRUE(same_bits(avg.step(x, v), want)) << "average n " << n << " x " << x << " v " << v;
    }
    // A sum carries its low term from step to step: run chains, restarting
    // now and then from a value the step did not make.
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    double s = 0.0, lit = 0.0, c = sum.low(s);
    for (int i = 0; i < 200000; ++i) {
      if (i % 500 == 0 || !std::isfinite(lit)) {
        s = lit = wild_value(rng);
        c = sum.low(s);
      }
      const double v = i % 50 == 0 ? wild_value(rng) : i % 7 == 0 ? wild_value(rng, false) : std::ldexp(0.5 + 0.5 * u01(rng), -3);
      s = sum.step(s, v, c);
      lit = (lit - lit / n) + v;
      ASSERT_TRUE(same_bits(s, lit)) << "sum n " << n << " step " << i << " v " << v;
    }
  }
}

// Series the block hooks can receive (never NaN): random walks, integer prices
// with ties and flat runs, zeros and infinities, tiny values near the subnormals.
std::vector<std::vector<double>> series() {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<std::vector<double>> out(8);
  double p = 100.0, q = 50.0, r = 60.0;
  for (int i = 0; i < 700; ++i) {
    p *= std::exp(0.01 * z(rng));
    r *= std::exp(0.01 * z(rng));
    out[0].push_back(p * (1.0 + std::fabs(0.003 * z(rng))));
    out[1].push_back(p * (1.0 - std::fabs(0.003 * z(rng))));
    out[2].push_back(p);
    q += static_cast<double>(static_cast<int>(rng() % 3) - 1);
    out[3].push_back((i / 40) % 3 == 1 ? 7.0 : q + static_cast<double>(rng() % 2));
    out[4].push_back((i / 40) % 3 == 1 ? 7.0 : q);
    out[5].push_back(i % 97 == 5 ? HUGE_VAL : i % 89 == 3 ? -HUGE_VAL : i % 13 == 0 ? 0.0 : z(rng));
    out[6].push_back(std::ldexp(z(rng), -1000 + static_cast<int>(rng() % 200)));
    out[7].push_back(r);
  }
  return out;
}

// (high, low, close) triples from the series: bars around a walk, integer bars
// with ties, and mixed series.
const int kTriples[][3] = {{0, 1, 2}, {3, 4, 4}, {3, 4, 3}, {5, 2, 6}, {6, 6, 5}, {7, 2, 0}, {5, 5, 5}};

struct Case {
  std::string name;
  // (inputs, blocks?, seed) -> every bar's output, then ten more bars by next
  std::function<std::vector<double>(const std::vector<std::vector<double>>&, bool, std::uint64_t)> run;
};

// Steps `make()` over the inputs, bar by bar through next or in random blocks
// through next_block, then ten more bars by next to compare the state left.
template <std::size_t N, class Make>
Case block_case(std::string name, Make make) {
  return {name, [make](const std::vector<std::vector<double>>& in, bool blocks, std::uint64_t seed) {
            auto ind = make();
            const std::size_t rows = in[0].size();
            std::vector<double> out(rows);
            auto one = [&](std::size_t k) {
              if constexpr (N == 1) return ind.next(in[0][k]);
              else if constexpr (N == 2) return ind.next(tessaline::Pair{in[0][k], in[1][k]});
              else return ind.next(HLC{in[0][k], in[1][k], in[2][k]});
            };
            std::mt19937_64 rng(seed);
            for (std::size_t i = 0; i < rows;) {
              const std::size_t len = std::min<std::size_t>(1 + rng() % 70, rows - i);
              if (blocks) {
                if constexpr (N == 1) ind.next_block(in[0].data() + i, out.data() + i, len);
                else if constexpr (N == 2) ind.next_block(in[0].data() + i, in[1].data() + i, out.data() + i, len);
                else ind.next_block(in[0].data() + i, in[1].data() + i, in[2].data() + i, out.data() + i, len);
              } else {
                for (std::size_t k = 0; k < len; ++k) out[i + k] = one(i + k);
              }
              i += len;
            }
            for (std::size_t k = 0; k < 10; ++k) out.push_back(one(k));
            return out;
          }};
}

std::vector<Case> cases(std::uint64_t p) {
  return {
      block_case<3>("ATR", [p] { return inc::ta_atr::TaATR(p); }),
      block_case<3>("NATR", [p] { return inc::trange::TaNATR(p); }),
      block_case<3>("TRANGE", [] { return inc::trange::TaTRANGE(); }),
      block_case<3>("PLUS_DI", [p] { return inc::dmi::PLUS_DI(p); }),
      block_case<3>("MINUS_DI", [p] { return inc::dmi::MINUS_DI(p); }),
      block_case<3>("DX", [p] { return inc::dmi::DX(p); }),
      block_case<3>("ADX", [p] { return inc::dmi::ADX(p); }),
      block_case<3>("ADXR", [p] { return inc::dmi::ADXR(p); }),
  };
}

// next_block against next over every input triple, by random blocks.
void expect_blocks_as_next(const Case& c, const std::string& what) {
  const auto all = series();
  for (const auto& t : kTriples) {
    const std::vector<std::vector<double>> in = {all[t[0]], all[t[1]], all[t[2]]};
    for (std::uint64_t seed : {1, 2}) {
      const auto want = c.run(in, false, seed);
      const auto got = c.run(in, true, seed);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_TRUE(identical_bits(got[i], want[i])) << c.name << " " << what << " inputs " << t[0] << t[1] << t[2]
                                                     << " bar " << i << ": " << got[i] << " vs " << want[i];
      }
    }
  }
}

TEST(BlockWilder, SameBitsAndStateAsNext) {
  for (std::uint64_t p : {0, 1, 2, 3, 14, 64, 1000}) {
    for (const Case& c : cases(p)) expect_blocks_as_next(c, "period " + std::to_string(p));
  }
}

// The true-range kernel under every vector target this processor runs: the
// series above, and rows where the NaN-ignoring maximum decides between signed
// zeros, NaNs of different payloads and equal ranges.
TEST(BlockWilder, TrueRangeKernelUnderEveryTarget) {
  const Case c = block_case<3>("TRANGE", [] { return inc::trange::TaTRANGE(); });
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double other_nan = -std::numeric_limits<double>::signaling_NaN();
  // (high, low, close) rows; each range is taken against the previous row's close.
  const std::vector<std::array<double, 3>> rows = {
      {0.0, 0.0, 0.0},   {-0.0, 0.0, 0.0},  {-0.0, 0.0, -0.0},  {0.0, -0.0, 0.0},      {nan, 1.0, 2.0},
      {1.0, nan, 2.0},   {3.0, 1.0, nan},   {3.0, 1.0, 2.0},    {nan, other_nan, 1.0}, {inf, inf, inf},
      {inf, 1.0, -inf},  {5.0, 4.0, 4.5},   {6.0, 4.0, 4.0},    {other_nan, nan, 3.0}, {2.0, 2.0, 2.0},
  };
  std::vector<std::vector<double>> in(3);
  for (int repeat = 0; repeat < 5; ++repeat) {
    for (const auto& r : rows) {
      for (int k = 0; k < 3; ++k) in[k].push_back(r[k]);
    }
  }
  tessaline::test::for_each_target([&](const std::string& target) {
    expect_blocks_as_next(c, "target " + target);
    for (std::uint64_t seed : {1, 2, 3}) {
      const auto want = c.run(in, false, seed);
      const auto got = c.run(in, true, seed);
      for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_TRUE(identical_bits(got[i], want[i])) << "fixture, target " << target << " row " << i;
      }
    }
  });
}

// ATR by the plain formulas (divide and all), against the indicator.
TEST(BlockWilder, AtrFollowsThePlainFormulas) {
  const auto all = series();
  for (std::uint64_t p : {1, 2, 14, 100}) {
    for (const auto& t : kTriples) {
      const auto &h = all[t[0]], &l = all[t[1]], &c = all[t[2]];
      inc::ta_atr::TaATR atr(p);
      std::vector<double> got(h.size());
      atr.next_block(h.data(), l.data(), c.data(), got.data(), h.size());
      const double n = static_cast<double>(p);
      double seed = 0.0, x = 0.0;
      for (std::size_t i = 1; i < h.size(); ++i) {
        const double tr = inc::ta_atr::true_range(h[i], l[i], c[i - 1]);
        if (i < p) {
          seed = tr + seed;
          continue;
        }
        x = i == p ? (tr + seed) / n : ((n - 1.0) * x + tr) / n;
        ASSERT_TRUE(identical_bits(got[i], x)) << "period " << p << " bar " << i;
      }
    }
  }
}

}  // namespace
