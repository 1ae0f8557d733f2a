// Chande momentum oscillator (CmoState).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "indicators/talib/cmo.hpp"
#include "support.hpp"

namespace {

using tessaline::indicators::incremental::cmo::CmoState;
using Series = std::vector<double>;
using namespace tessaline::test;

constexpr double N = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// The two smoothed sums after 1, 2, 3, 2, 4 with period 3, in the documented order:
// plain sums of the first three differences, then (sum - sum / 3) + value.
const double kGain4 = (2.0 - 2.0 / 3.0) + 2.0;
const double kLoss4 = (1.0 - 1.0 / 3.0) + 0.0;

struct Case {
  const char* what;
  std::uint64_t period;
  Series in;
  Series out;
};

TEST(Cmo, EdgeCases) {
  const std::vector<Case> cases = {
      {"first value from plain sums, then smoothed", 3, {1, 2, 3, 2, 4},
       {N, N, N, (1.0 * 100.0) / 3.0, ((kGain4 - kLoss4) * 100.0) / (kGain4 + kLoss4)}},
      {"constant series gives 0", 2, {5, 5, 5, 5, 5}, {N, N, 0.0, 0.0, 0.0}},
      {"rising series gives 100", 2, {1, 2, 3, 4, 5}, {N, N, 100.0, 100.0, 100.0}},
      {"falling series gives -100", 2, {5, 4, 3, 2, 1}, {N, N, -100.0, -100.0, -100.0}},
      {"period 1: NaN everywhere", 1, {1, 2, 3, 4}, {N, N, N, N}},
      {"period 0: NaN everywhere", 0, {1, 2, 3, 4}, {N, N, N, N}},
      // inf - inf is a NaN difference: it lands in the loss sum and the NaN total gives 0.
      {"NaN total gives 0", 2, {1, Inf, Inf, Inf}, {N, N, 0.0, 0.0}},
      {"huge period allocates nothing and stays NaN", std::numeric_limits<std::uint64_t>::max(), {1, 2, 3},
       {N, N, N}},
  };
  for (const auto& c : cases) {
    const Series got = run(CmoState(c.period), c.in);
    ASSERT_EQ(got.size(), c.out.size()) << c.what;
    bool ok = true;
    for (std::size_t i = 0; i < got.size(); ++i) ok = ok && same_bits(got[i], c.out[i]);
    EXPECT_TRUE(ok) << c.what << "\n  got:      " << show(got) << "\n  expected: " << show(c.out);
  }
}

TEST(Cmo, MultipliesBeforeDividing) {
  // For this series ((g - l) * 100) / t and (g - l) / t * 100 differ in the last bit.
  const Series in = {1.13, 1.85, 1.76, 1.26};
  const double gs = (0.0 + (1.85 - 1.13)) + 0.0 + 0.0;
  const double ls = (0.0 + 0.0) + -(1.76 - 1.85) + -(1.26 - 1.76);
  const double want = ((gs - ls) * 100.0) / (gs + ls);
  ASSERT_NE(want, (gs - ls) / (gs + ls) * 100.0);
  const Series got = run(CmoState(3), in);
  EXPECT_TRUE(same_bits(got[3], want)) << got[3] << " vs " << want;
}

}  // namespace
