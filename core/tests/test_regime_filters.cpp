// The regime value and the streaming regime filters: HMM, HSMM, HMMGAS, MSGarch.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "regimes/hmm.hpp"
#include "regimes/hmm_gas.hpp"
#include "regimes/hsmm.hpp"
#include "regimes/ms_garch.hpp"
#include "regimes/regime.hpp"
#include "support.hpp"
#include "traits.hpp"
#include "utils/angles.hpp"
#include "utils/error.hpp"

TESSALINE_TEST_COUNT_ALLOCATIONS();

namespace {

using tessaline::CoreError;
using tessaline::kTwoPi;
using tessaline::regimes::Regime;
using tessaline::regimes::RegimeTag;
using tessaline::regimes::hmm::HMM;
using tessaline::regimes::hmm_gas::GasParams;
using tessaline::regimes::hmm_gas::HMMGAS;
using tessaline::regimes::hsmm::duration_probability;
using tessaline::regimes::hsmm::Fixed;
using tessaline::regimes::hsmm::HSMM;
using tessaline::regimes::hsmm::Poisson;
using tessaline::regimes::hsmm::poisson_probability;
using tessaline::regimes::ms_garch::GarchParams;
using tessaline::regimes::ms_garch::MSGarch;
using Matrix = std::vector<std::vector<double>>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const Regime kBull = Regime::bull(), kBear = Regime::bear(), kLow = Regime::low_vol(), kHigh = Regime::high_vol();

static_assert(tessaline::Next<HMM, double>);
static_assert(tessaline::Next<HSMM, double>);
static_assert(tessaline::Next<HMMGAS, double>);
static_assert(tessaline::Next<MSGarch, double>);

// Class R of the oracle notes: only rounding differs.
void expect_close(double got, double want, double scale, const std::string& what) {
  EXPECT_LE(std::abs(got - want), 1e-9 * (std::abs(want) + scale)) << what << ": " << got << " vs " << want;
}

// The normal density as the filters write it.
double normal_pdf(double x, double mean, double sd) {
  const double d = x - mean;
  const double var = sd * sd;
  return std::exp(-(d * d) / (2.0 * var)) / std::sqrt(kTwoPi * var);
}

std::vector<double> returns(std::size_t n, std::uint64_t seed, double sd = 0.015) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z(0.0, sd);
  std::vector<double> x(n);
  for (double& v : x) v = z(rng);
  return x;
}

// n positive weights summing to 1.
std::vector<double> random_weights(std::size_t n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0.05, 1.0);
  std::vector<double> w(n);
  double s = 0;
  for (double& v : w) s += v = u(rng);
  for (double& v : w) v /= s;
  return w;
}

// A random stochastic matrix of n rows.
Matrix random_transition(std::size_t n, std::mt19937_64& rng) {
  Matrix t;
  for (std::size_t i = 0; i < n; ++i) t.push_back(random_weights(n, rng));
  return t;
}

// Calls f(path) for every path of `len` states below n.
void for_each_path(std::size_t n, std::size_t len, const std::function<void(const std::vector<std::size_t>&)>& f) {
  std::vector<std::size_t> path(len, 0);
  while (true) {
    f(path);
    std::size_t k = 0;
    while (k < len && ++path[k] == n) path[k++] = 0;
    if (k == len) return;
  }
}

// ---- Regime -------------------------------------------------------------------------

TEST(Regime, EqualityAndHashIgnoreThePayloadExceptForOther) {
  struct Case {
    Regime a, b;
    bool equal;
  };
  const Case cases[] = {
      {Regime::other(3), Regime::other(3), true},
      {Regime::other(3), Regime::other(4), false},
      {Regime::other(3), Regime::other(259), true},  // k travels modulo 256
      {{RegimeTag::LowVol, 0}, {RegimeTag::LowVol, 200}, true},
      {{RegimeTag::Bull, 7}, {RegimeTag::Bull, 9}, true},
      {kBull, kBear, false},
      {kHigh, kLow, false},
      {{RegimeTag::Bull, 2}, Regime::other(2), false},
  };
  const std::hash<Regime> hash;
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << int(c.a.tag) << "/" << int(c.a.payload);
    if (c.equal) {
      EXPECT_EQ(hash(c.a), hash(c.b));
    }
  }
  EXPECT_NE(hash(Regime::other(3)), hash(Regime::other(4)));
  EXPECT_EQ(sizeof(Regime), 2u);
  EXPECT_EQ(Regime::of_bull_bear_state(2), Regime::other(2));
  EXPECT_EQ(Regime::of_vol_state(0), kLow);
  EXPECT_EQ(Regime::of_vol_state(1), kHigh);
  EXPECT_EQ(Regime::of_vol_state(300), Regime::other(44));
}

// ---- HMM ----------------------------------------------------------------------------

TEST(HMM, FirstObservationOfTheBullBearPreset) {
  // Densities about 39.695 and 19.848 at 0.0; scores ln(density * 0.5).
  HMM m = HMM::bull_bear();
  EXPECT_EQ(m.next(0.0), kBull);
  expect_close(m.log_delta()[0], std::log(normal_pdf(0.0, 0.001, 0.01) * 0.5), 0, "score 0");
  EXPECT_NEAR(m.log_delta()[0], 2.988, 5e-4);
  EXPECT_NEAR(m.log_delta()[1], 2.295, 5e-4);
  EXPECT_NEAR(normal_pdf(0.0, 0.001, 0.01), 39.695, 5e-4);
  EXPECT_NEAR(normal_pdf(0.0, -0.002, 0.02), 19.848, 5e-4);

  struct Case {
    double x;
    Regime want;
  };
  // State 1's deviation is twice state 0's: it takes the larger moves.
  for (const Case& c : {Case{-0.05, kBear}, Case{0.02, kBear}, Case{-0.01, kBull}, Case{0.001, kBull}})
    EXPECT_EQ(HMM::bull_bear().next(c.x), c.want) << c.x;
}

TEST(HMM, RunsAndTies) {
  HMM calm = HMM::bull_bear();
  for (int i = 0; i < 200; ++i) ASSERT_EQ(calm.next(0.001), kBull) << i;
  // Large falls: the label moves to Bear once state 1's path overtakes, and stays.
  int first_bear = -1;
  for (int i = 0; i < 20; ++i)
    if (calm.next(-0.04) == kBear && first_bear < 0) first_bear = i;
  EXPECT_GE(first_bear, 0);
  EXPECT_EQ(calm.next(-0.04), kBear);

  // Two identical states, symmetric transitions: every score ties, the lower index wins.
  HMM twins({{0.7, 0.3}, {0.3, 0.7}}, {0.0, 0.0}, {0.01, 0.01}, {0.5, 0.5});
  for (double x : returns(50, 3)) ASSERT_EQ(twins.next(x), kBull);

  // No state: Bull on every call.
  HMM none({}, {}, {}, {});
  for (double x : {0.0, 1.0, kNaN}) EXPECT_EQ(none.next(x), kBull);

  // A third state is Other(2).
  HMM three({{0.8, 0.1, 0.1}, {0.1, 0.8, 0.1}, {0.1, 0.1, 0.8}}, {0.0, 0.0, 5.0}, {1.0, 1.0, 0.1},
            {0.3, 0.3, 0.4});
  EXPECT_EQ(three.next(5.0), Regime::other(2));
}

TEST(HMM, UnexplainedObservationsRepeatTheLabelAndLeaveTheScores) {
  // NaN, an infinity or a square that overflows: the scores stay, the label repeats
  // (Bull before any), and the rest is what the series without them gives.
  const std::vector<double> x = returns(60, 5, 0.03);
  std::vector<Regime> want;
  HMM clean = HMM::bull_bear();
  for (double v : x) want.push_back(clean.next(v));
  for (double bad : {kNaN, kInf, -kInf, 1e200}) {
    HMM m = HMM::bull_bear();
    EXPECT_EQ(m.next(bad), kBull) << bad;  // before any observation
    std::size_t k = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      ASSERT_EQ(m.next(x[i]), want[i]) << bad << " row " << i;
      if (i % 7 == 3) {
        const std::vector<double> before = m.log_delta();
        ASSERT_EQ(m.next(bad), want[i]) << bad << " row " << i;
        for (std::size_t j = 0; j < 2; ++j) ASSERT_TRUE(tessaline::test::identical_bits(m.log_delta()[j], before[j]));
        ++k;
      }
    }
    EXPECT_GT(k, 5u);
    for (std::size_t j = 0; j < 2; ++j) EXPECT_TRUE(tessaline::test::identical_bits(m.log_delta()[j], clean.log_delta()[j]));
  }
}

TEST(HMM, UnderflowingDensitiesUseTheLogDensity) {
  // A price level (100) underflows every density; state 1, twice as wide, explains it
  // far better. Later returns are labelled again instead of a lasting Bull.
  HMM m = HMM::bull_bear();
  EXPECT_EQ(m.next(100.0), kBear);
  const double log_pdf1 = -(100.002 * 100.002) / (2.0 * 0.0004) - std::log(std::sqrt(kTwoPi * 0.0004));
  expect_close(m.log_delta()[1], log_pdf1 + std::log(0.5), 0, "log score 1");
  EXPECT_EQ(m.next(101.0), kBear);
  std::vector<Regime> later;
  for (int i = 0; i < 5; ++i) later.push_back(m.next(0.001));
  EXPECT_EQ(later.back(), kBull);
  // Ordinary data keeps ln(pdf): bits as before the fallback existed.
  HMM a = HMM::bull_bear();
  a.next(0.01);
  expect_close(a.log_delta()[0], std::log(normal_pdf(0.01, 0.001, 0.01) * 0.5), 0, "ordinary");
  EXPECT_EQ(a.log_delta()[0], std::log(normal_pdf(0.01, 0.001, 0.01) * 0.5));
}

TEST(HMM, LabelIsTheEndStateOfTheBestEnumeratedPath) {
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> u(0.005, 0.03);
  for (std::size_t n : {2u, 3u}) {
    for (int trial = 0; trial < 4; ++trial) {
      const Matrix t = random_transition(n, rng);
      std::vector<double> means(n), stds(n);
      for (std::size_t j = 0; j < n; ++j) means[j] = u(rng) - 0.0175, stds[j] = u(rng);
      const std::vector<double> initial = random_weights(n, rng);
      HMM m(t, means, stds, initial);
      const std::vector<double> x = returns(n == 2 ? 12 : 9, 100 + trial);
      for (std::size_t len = 1; len <= x.size(); ++len) {
        const Regime got = m.next(x[len - 1]);
        double best = -kInf;
        std::size_t end = 0;
        for_each_path(n, len, [&](const std::vector<std::size_t>& z) {
          double score = std::log(initial[z[0]]) + std::log(normal_pdf(x[0], means[z[0]], stds[z[0]]));
          for (std::size_t k = 1; k < len; ++k)
            score += std::log(t[z[k - 1]][z[k]]) + std::log(normal_pdf(x[k], means[z[k]], stds[z[k]]));
          if (score > best) best = score, end = z[len - 1];
        });
        ASSERT_EQ(got, Regime::of_bull_bear_state(end)) << "n " << n << " trial " << trial << " bar " << len;
      }
    }
  }
}

TEST(HMM, ShortVectorsAreTheCoresError) {
  const Matrix t2 = {{0.9, 0.1}, {0.2, 0.8}};
  const std::vector<double> two = {0.5, 0.5}, one = {1.0};
  EXPECT_THROW(HMM({{0.9, 0.1}, {0.2}}, two, two, two), CoreError);
  EXPECT_THROW(HMM(t2, one, two, two), CoreError);
  EXPECT_THROW(HMM(t2, two, one, two), CoreError);
  EXPECT_THROW(HMM(t2, two, two, one), CoreError);
  EXPECT_NO_THROW(HMM(t2, {0, 0, 0}, two, two));  // longer is fine
}

// ---- HSMM ---------------------------------------------------------------------------

std::string letters(const std::vector<Regime>& r) {
  std::string s;
  for (Regime v : r) s += v == kLow ? 'L' : v == kHigh ? 'H' : '?';
  return s;
}

TEST(HSMM, Sequences) {
  struct Case {
    const char* what;
    HSMM model;
    double first, x;  // the first value, then every later one
    const char* want;
  };
  HSMM fixed3 = {{{0.0, 1.0}, {1.0, 0.0}}, {0.0, 0.0}, {1.0, 1.0}, {Fixed{3}, Fixed{1}}, 2, 0, 0, false};
  HSMM one = {{{1.0}}, {0.0}, {1.0}, {Poisson{5.0}}, 1, 0, 0, false};
  const Case cases[] = {
      // State 1 is left when P(d; 2) has fallen far enough, state 0 at its second bar.
      {"host preset on 0.0", HSMM::low_high_vol(), 0.0, 0.0, "LHHHHLHHHHLHHHH"},
      {"the first value is not looked at", HSMM::low_high_vol(), kNaN, 0.0, "LHHHHLHHHHLHHHH"},
      // Fixed(3): the stay score is 0 on the first bar in state 0, so the positive switch
      // wins at once; state 1 then stays, since P_0(1) = 0 makes every way back 0.
      {"fixed durations", fixed3, 0.0, 0.0, "LHHHHH"},
      {"one state", one, 0.0, 0.3, "LLLLL"},
  };
  for (const Case& c : cases) {
    HSMM m = c.model;
    std::vector<Regime> got;
    for (std::size_t i = 0; i < std::string(c.want).size(); ++i) got.push_back(m.next(i == 0 ? c.first : c.x));
    EXPECT_EQ(letters(got), c.want) << c.what;
  }
  for (std::uint64_t d = 0; d < 6; ++d) EXPECT_EQ(duration_probability(Fixed{3}, d), d == 3 ? 1.0 : 0.0) << d;
}

TEST(HSMM, NaNKeepsTheStateAndAdvancesTheRun) {
  HSMM m = HSMM::low_high_vol();
  m.next(0.0);
  EXPECT_EQ(m.next(0.0), kHigh);
  EXPECT_EQ(m.time_in_state, 1u);
  EXPECT_EQ(m.next(kNaN), kHigh);
  EXPECT_EQ(m.time_in_state, 2u);
  EXPECT_EQ(m.next(kInf), kHigh);  // every density 0: nothing beats the stay score
  EXPECT_EQ(m.time_in_state, 3u);
}

TEST(HSMM, BadConfigurationsAreTheCoresError) {
  struct Case {
    const char* what;
    HSMM model;
  };
  HSMM base = HSMM::low_high_vol();
  std::vector<Case> cases;
  for (double rate : {0.0, -1.0, kNaN}) {
    HSMM m = base;
    m.durations[1] = Poisson{rate};  // reached through P_1(1) at the first decision
    cases.push_back({"rate", m});
  }
  HSMM m = base;
  m.means.pop_back();
  cases.push_back({"short means", m});
  m = base;
  m.stds.pop_back();
  cases.push_back({"short stds", m});
  m = base;
  m.durations.pop_back();
  cases.push_back({"short durations", m});
  m = base;
  m.transition[0].pop_back();
  cases.push_back({"short transition row", m});
  m = base;
  m.transition.pop_back();
  m.current_state = 1;
  cases.push_back({"no row for the current state", m});
  m = base;
  m.current_state = 2;
  cases.push_back({"current state out of range", m});
  m = base;
  m.n_states = 0;
  cases.push_back({"no state", m});
  for (Case& c : cases) {
    EXPECT_EQ(c.model.next(0.0), kLow) << c.what;  // the first call looks at nothing
    EXPECT_THROW(c.model.next(0.0), CoreError) << c.what;
  }
}

TEST(HSMM, PoissonProbabilityAgainstTheDirectFormula) {
  for (double rate : {0.5, 1.0, 2.0, 3.7, 5.0, 10.0, 20.0}) {
    double factorial = 1.0;
    for (std::uint64_t d = 0; d <= 20; ++d) {
      if (d > 0) factorial *= static_cast<double>(d);
      const double direct = std::pow(rate, static_cast<double>(d)) * std::exp(-rate) / factorial;
      expect_close(poisson_probability(rate, d), direct, 0, "P(" + std::to_string(d) + "; " + std::to_string(rate) + ")");
    }
  }
}

// ---- HMMGAS -------------------------------------------------------------------------

TEST(HMMGAS, FirstObservationOfTheHostPreset) {
  HMMGAS m = HMMGAS::low_high_vol();
  EXPECT_EQ(m.next(0.0), kLow);
  expect_close(m.probs[0], 2.0 / 3.0, 1, "p0");
  expect_close(m.probs[1], 1.0 / 3.0, 1, "p1");
  EXPECT_NEAR(m.logits[0], 1.908333, 1e-6);
  EXPECT_NEAR(m.logits[1], 1.891667, 1e-6);
  // Equal probabilities give HighVol.
  HMMGAS twins = HMMGAS::low_high_vol();
  twins.means = {0.0, 0.0};
  twins.stds = {0.01, 0.01};
  EXPECT_EQ(twins.next(0.003), kHigh);
}

TEST(HMMGAS, NaNKeepsTheProbabilitiesWhileTheLogitsMove) {
  for (double bad : {kNaN, kInf}) {
    HMMGAS m = HMMGAS::low_high_vol();
    m.next(0.0);
    const auto probs = m.probs;
    const auto logits = m.logits;
    EXPECT_EQ(m.next(bad), kLow);
    EXPECT_EQ(m.probs, probs);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(m.logits[i], 0.9 * logits[i] + (0.05 * 0.0 + 0.1));
  }
}

TEST(HMMGAS, UnderflowingDensitiesStepFromLogDensities) {
  // Equal densities cancel: the new probabilities are the predicted ones, also where
  // both densities underflow (x far from both means).
  for (double x : {0.0, 1.0}) {
    HMMGAS m = HMMGAS::low_high_vol();
    m.means = {0.0, 0.0};
    m.stds = {0.001, 0.001};
    m.probs = {0.8, 0.2};
    const double s0 = 1.0 / (std::exp(-2.0) + 1.0), s1 = s0;
    const double q0 = s0 * 0.8 + (1.0 - s1) * 0.2;
    m.next(x);
    expect_close(m.probs[0], q0, 1, "p0 at " + std::to_string(x));
    expect_close(m.probs[1], 1.0 - q0, 1, "p1 at " + std::to_string(x));
  }
  // The preset at 1.0: both densities underflow, state 1 is e^3700 times likelier.
  HMMGAS m = HMMGAS::low_high_vol();
  EXPECT_EQ(m.next(1.0), kHigh);
  EXPECT_EQ(m.probs[1], 1.0);
  EXPECT_EQ(m.next(0.0), kHigh);  // recovers, not frozen
  EXPECT_LT(m.probs[1], 1.0);
}

TEST(HMMGAS, FixedLogitsGiveTheFilteredProbabilitiesOfAllPaths) {
  // alpha 0 and omega = (1 - beta) f keep the logits at f: a forward filter with a
  // fixed transition matrix, which the sum over all state paths reproduces.
  std::mt19937_64 rng(23);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int trial = 0; trial < 5; ++trial) {
    HMMGAS m;
    const double f0 = 3.0 * u(rng) - 1.0, f1 = 3.0 * u(rng) - 1.0;
    m.gas = {GasParams{(1.0 - 0.9) * f0, 0.0, 0.9}, GasParams{(1.0 - 0.8) * f1, 0.0, 0.8}};
    m.logits = {f0, f1};
    m.means = {0.002 * u(rng), -0.003 * u(rng)};
    m.stds = {0.008 + 0.01 * u(rng), 0.015 + 0.02 * u(rng)};
    const double p0 = 0.2 + 0.6 * u(rng);
    m.probs = {p0, 1.0 - p0};
    const double s0 = 1.0 / (std::exp(-f0) + 1.0), s1 = 1.0 / (std::exp(-f1) + 1.0);
    const double a[2][2] = {{s0, 1.0 - s0}, {1.0 - s1, s1}};
    const std::array<double, 2> prior = m.probs;
    const std::vector<double> x = returns(12, 200 + trial, 0.02);
    for (std::size_t t = 1; t <= x.size(); ++t) {
      m.next(x[t - 1]);
      std::array<double, 2> mass{0.0, 0.0};
      for_each_path(2, t + 1, [&](const std::vector<std::size_t>& z) {
        double w = prior[z[0]];
        for (std::size_t k = 1; k <= t; ++k) w *= a[z[k - 1]][z[k]] * normal_pdf(x[k - 1], m.means[z[k]], m.stds[z[k]]);
        mass[z[t]] += w;
      });
      for (int i = 0; i < 2; ++i)
        expect_close(m.probs[i], mass[i] / (mass[0] + mass[1]), 1, "trial " + std::to_string(trial) + " bar " + std::to_string(t));
    }
  }
}

// ---- MSGarch ------------------------------------------------------------------------

TEST(MSGarch, PresetSequence) {
  MSGarch m = MSGarch::low_high_vol();
  auto r = m.next(0.3);  // the first value is not used
  EXPECT_EQ(r.regime, kLow);
  EXPECT_EQ(r.estimated_vol, 0.01);
  r = m.next(0.0);
  EXPECT_EQ(r.regime, kLow);
  expect_close(m.probs()[0], 0.887, 1, "p0");
  expect_close(m.probs()[1], 0.113, 1, "p1");
  expect_close(m.variances()[0], 0.000091, 1e-4, "h0");
  expect_close(m.variances()[1], 0.00018, 1e-4, "h1");
  EXPECT_NEAR(r.estimated_vol, 0.0100527, 1e-7);
  r = m.next(0.0);
  EXPECT_EQ(r.regime, kLow);
  EXPECT_NEAR(r.estimated_vol, 0.0098877, 1e-7);
  r = m.next(-0.05);
  EXPECT_EQ(r.regime, kHigh);
  EXPECT_NEAR(r.estimated_vol, 0.025882, 1e-6);
  EXPECT_NEAR(m.probs()[0], 0.00069, 1e-5);
  EXPECT_NEAR(m.probs()[1], 0.99931, 1e-5);

  // Equal probabilities: the lower index.
  MSGarch even({{0.5, 0.5}, {0.5, 0.5}}, {{1e-6, 0.1, 0.8}, {1e-6, 0.1, 0.8}}, {0.5, 0.5});
  for (double x : {0.0, 0.0, 0.01, -0.02}) EXPECT_EQ(even.next(x).regime, kLow);
}

TEST(MSGarch, ReturnsWithoutAFiniteSquareAreSkipped) {
  const std::vector<double> x = returns(40, 9, 0.02);
  std::vector<tessaline::regimes::ms_garch::MsGarchOutput> want;
  MSGarch clean = MSGarch::low_high_vol();
  for (double v : x) want.push_back(clean.next(v));
  for (double bad : {kNaN, kInf, -kInf, 1e200}) {
    MSGarch m = MSGarch::low_high_vol();
    auto r = m.next(bad);  // before the first value: the warm-up output, not started
    EXPECT_EQ(r.regime, kLow);
    EXPECT_EQ(r.estimated_vol, 0.01);
    for (std::size_t i = 0; i < x.size(); ++i) {
      r = m.next(x[i]);
      ASSERT_EQ(r.regime, want[i].regime) << i;
      ASSERT_TRUE(tessaline::test::identical_bits(r.estimated_vol, want[i].estimated_vol)) << bad << " row " << i;
      if (i % 5 == 2) {
        r = m.next(bad);
        ASSERT_EQ(r.regime, want[i].regime) << i;
        ASSERT_TRUE(tessaline::test::identical_bits(r.estimated_vol, want[i].estimated_vol)) << bad << " row " << i;
      }
    }
  }
}

TEST(MSGarch, UnderflowingLikelihoodsStepFromLogLikelihoods) {
  // A return of 1.0 underflows both likelihoods at variance 0.0001; both variances are
  // still equal on the second call, so the new probabilities are the predicted ones.
  MSGarch m = MSGarch::low_high_vol();
  m.next(0.0);
  auto r = m.next(1.0);
  expect_close(m.probs()[0], 0.887, 1, "p0");
  expect_close(m.probs()[1], 0.113, 1, "p1");
  EXPECT_EQ(r.regime, kLow);
  expect_close(m.variances()[0], 0.9 * 0.0001 + (1e-6 + 0.05), 1, "h0");
  // Then a return that only state 1's variance explains moves the filter.
  r = m.next(0.9);
  EXPECT_EQ(r.regime, kHigh);
  EXPECT_TRUE(std::isfinite(r.estimated_vol));
}

TEST(MSGarch, FilteredProbabilitiesOfAllPaths) {
  // The variances do not depend on the path: the filter is a forward pass whose
  // emissions change with time, which the sum over all state paths reproduces.
  std::mt19937_64 rng(31);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (std::size_t n : {2u, 3u}) {
    for (int trial = 0; trial < 3; ++trial) {
      const Matrix t = random_transition(n, rng);
      std::vector<GarchParams> params;
      for (std::size_t j = 0; j < n; ++j) params.push_back({1e-6 + 1e-4 * u(rng), 0.02 + 0.2 * u(rng), 0.5 + 0.4 * u(rng)});
      const std::vector<double> prior = random_weights(n, rng);
      MSGarch m(t, params, prior);
      const std::vector<double> x = returns(n == 2 ? 13 : 9, 300 + trial, 0.02);
      std::vector<double> h(n, 0.0001);
      std::vector<std::vector<double>> lik;  // lik[k][j]: bar k's likelihood in state j
      m.next(x[0]);
      for (std::size_t k = 1; k < x.size(); ++k) {
        m.next(x[k]);
        std::vector<double> l(n);
        for (std::size_t j = 0; j < n; ++j) {
          l[j] = normal_pdf(x[k], 0.0, std::sqrt(h[j]));
          h[j] = params[j].beta * h[j] + (params[j].omega + params[j].alpha * x[k] * x[k]);
        }
        lik.push_back(l);
        const std::size_t steps = lik.size();
        std::vector<double> mass(n, 0.0);
        for_each_path(n, steps + 1, [&](const std::vector<std::size_t>& z) {
          double w = prior[z[0]];
          for (std::size_t q = 1; q <= steps; ++q) w *= t[z[q - 1]][z[q]] * lik[q - 1][z[q]];
          mass[z[steps]] += w;
        });
        double total = 0;
        for (double v : mass) total += v;
        for (std::size_t j = 0; j < n; ++j)
          expect_close(m.probs()[j], mass[j] / total, 1, "n " + std::to_string(n) + " bar " + std::to_string(k));
      }
    }
  }
}

TEST(MSGarch, ShortVectorsAreTheCoresError) {
  const std::vector<GarchParams> p2 = {{1e-6, 0.05, 0.9}, {1e-4, 0.15, 0.8}};
  EXPECT_THROW(MSGarch({}, {}, {}), CoreError);
  EXPECT_THROW(MSGarch({{0.98, 0.02}, {0.05}}, p2, {0.9, 0.1}), CoreError);
  EXPECT_THROW(MSGarch({{0.98, 0.02}, {0.05, 0.95}}, {p2[0]}, {0.9, 0.1}), CoreError);
  EXPECT_THROW(MSGarch({{0.98, 0.02}, {0.05, 0.95}}, p2, {0.9}), CoreError);
}

// ---- all ----------------------------------------------------------------------------

TEST(RegimeFilters, StepsDoNotAllocate) {
  HMM hmm = HMM::bull_bear();
  HSMM hsmm = HSMM::low_high_vol();
  HMMGAS gas = HMMGAS::low_high_vol();
  MSGarch garch = MSGarch::low_high_vol();
  const std::vector<double> x = returns(500, 41, 0.3);  // underflows included
  const std::size_t before = tessaline::test::g_allocations.load();
  for (double v : x) {
    hmm.next(v);
    hsmm.next(v);
    gas.next(v);
    garch.next(v);
  }
  EXPECT_EQ(tessaline::test::g_allocations.load(), before);
}

}  // namespace
