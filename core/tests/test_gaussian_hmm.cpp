// Gaussian HMM: validation, densities, the forward pass and its underflow
// recovery, smoothing, Viterbi, the online filter, the EM fit with its shape
// search, forecasts and diagnostics.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "regimes/gaussian_hmm.hpp"
#include "regimes/gaussian_hmm_fit.hpp"
#include "regimes/hmm_forecast.hpp"
#include "support.hpp"

namespace {

using namespace tessaline::regimes::gaussian_hmm;
using namespace tessaline::regimes::hmm_forecast;
using tessaline::test::limit_address_space;
using tessaline::test::same_bits;
using V = std::vector<double>;
using Rows = std::vector<std::vector<double>>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

GaussianHmmParams make(V delta, Rows gamma, V means, V stds, V lambdas = {}) {
  auto r = GaussianHmmParams::new_with_lambdas(std::move(delta), std::move(gamma), std::move(means),
                                               std::move(stds), std::move(lambdas));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().debug());
  return std::move(r).value();
}

GaussianHmmParams two_state(V lambdas = {}) {
  return make({0.5, 0.5}, {{0.9, 0.1}, {0.2, 0.8}}, {-1.0, 1.0}, {1.0, 1.0}, std::move(lambdas));
}

// A fixture of make_hmm.py: `key values...` lines.
std::map<std::string, V> fixture(const std::string& name) {
  std::ifstream in(TESSALINE_TEST_DIR "/fixtures/" + name + ".txt");
  EXPECT_TRUE(in.good()) << name;
  std::map<std::string, V> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string key;
    s >> key;
    V& v = out[key];
    std::string tok;
    while (s >> tok) v.push_back(std::strtod(tok.c_str(), nullptr));
  }
  return out;
}

GaussianHmmParams fixture_params(std::map<std::string, V>& f) {
  const std::size_t n = f["delta"].size();
  Rows gamma(n);
  for (std::size_t i = 0; i < n; ++i) gamma[i].assign(f["gamma"].begin() + i * n, f["gamma"].begin() + (i + 1) * n);
  return make(f["delta"], gamma, f["means"], f["stds"], f["lambdas"]);
}

// ---- validation ----------------------------------------------------------------

TEST(GaussianHmm, ValidationMessagesInCheckOrder) {
  const Rows g2 = {{0.9, 0.1}, {0.2, 0.8}};
  struct Case {
    const char* what;
    V delta;
    Rows gamma;
    V means, stds, lambdas;
    const char* message;  // nullptr: valid
  } cases[] = {
      {"no states", {}, {}, {}, {}, {}, "n_states must be > 0"},
      {"lambdas of length 1", {0.5, 0.5}, g2, {0, 0}, {1, 1}, {1.0}, "parameter vector lengths must match n_states"},
      {"gamma rows", {0.5, 0.5}, {{1.0}}, {0, 0}, {1, 1}, {}, "parameter vector lengths must match n_states"},
      {"lambda before delta", {0.5, 0.6}, g2, {0, 0}, {1, 1}, {1.0, 0.0}, "lambdas[1] must be positive and finite"},
      {"negative zero lambda", {0.5, 0.5}, g2, {0, 0}, {1, 1}, {-0.0, 1.0}, "lambdas[0] must be positive and finite"},
      {"infinite lambda", {0.5, 0.5}, g2, {0, 0}, {1, 1}, {1.0, kInf}, "lambdas[1] must be positive and finite"},
      {"delta within 1e-8", {0.5, 0.5000000001}, g2, {0, 0}, {1, 1}, {}, nullptr},
      {"delta 1.1", {0.5, 0.6}, g2, {0, 0}, {1, 1}, {}, "delta must sum to 1, got 1.1"},
      {"delta 0", {0.0, 0.0}, g2, {0, 0}, {1, 1}, {}, "delta must sum to 1, got 0"},
      {"delta NaN", {kNaN, 0.5}, g2, {0, 0}, {1, 1}, {}, "delta must sum to 1, got NaN"},
      {"delta inf", {kInf, 0.5}, g2, {0, 0}, {1, 1}, {}, "delta must sum to 1, got inf"},
      {"delta just off", {1.0, 1e-7}, g2, {0, 0}, {1, 1}, {}, "delta must sum to 1, got 1.0000001"},
      {"no exponent form", {1e-10, 0.0}, g2, {0, 0}, {1, 1}, {}, "delta must sum to 1, got 0.0000000001"},
      {"row 0 sum before row 1 length", {0.5, 0.5}, {{0.9, 0.2}, {1.0}}, {0, 0}, {1, 1}, {},
       "gamma row 0 must sum to 1, got 1.1"},
      {"row 1 length", {0.5, 0.5}, {{0.9, 0.1}, {1.0}}, {0, 0}, {1, 1}, {}, "gamma row 1 length mismatch"},
      {"row NaN", {0.5, 0.5}, {{0.9, 0.1}, {kNaN, 1.0}}, {0, 0}, {1, 1}, {}, "gamma row 1 must sum to 1, got NaN"},
      {"std inf", {0.5, 0.5}, g2, {0, 0}, {1.0, kInf}, {}, "stds[1] must be positive and finite"},
      {"std 0", {0.5, 0.5}, g2, {0, 0}, {0.0, 1.0}, {}, "stds[0] must be positive and finite"},
      {"std negative", {0.5, 0.5}, g2, {0, 0}, {1.0, -2.0}, {}, "stds[1] must be positive and finite"},
      // Entries below 0 and means that are not finite fail after every other check.
      {"negative delta entry", {1.5, -0.5}, g2, {0, 0}, {1, 1}, {}, "delta[1] must be non-negative"},
      {"negative gamma entry", {0.5, 0.5}, {{0.9, 0.1}, {1.2, -0.2}}, {0, 0}, {1, 1}, {},
       "gamma[1][1] must be non-negative"},
      {"infinite mean", {0.5, 0.5}, g2, {0.0, -kInf}, {1, 1}, {}, "means[1] must be finite"},
      {"NaN mean", {0.5, 0.5}, g2, {kNaN, 0.0}, {1, 1}, {}, "means[0] must be finite"},
      {"negative zeros pass", {1.0, -0.0}, {{1.0, -0.0}, {-0.0, 1.0}}, {0, 0}, {1, 1}, {}, nullptr},
      {"a sum before a negative entry", {1.5, -0.6}, g2, {0, 0}, {1, 1}, {}, "delta must sum to 1, got 0.9"},
      {"a std before a negative entry", {0.5, 0.5}, {{1.2, -0.2}, {0.2, 0.8}}, {kInf, 0}, {0.0, 1.0}, {},
       "stds[0] must be positive and finite"},
  };
  for (const Case& c : cases) {
    auto r = GaussianHmmParams::new_with_lambdas(c.delta, c.gamma, c.means, c.stds, c.lambdas);
    if (c.message == nullptr) {
      EXPECT_TRUE(r.ok()) << c.what;
      if (r.ok()) {
        EXPECT_TRUE(r.value().validate().ok()) << c.what;
      }
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().debug(), GaussianHmmError::invalid_params(c.message).debug()) << c.what;
    }
  }
}

TEST(GaussianHmm, ErrorDebugForms) {
  EXPECT_EQ(GaussianHmmError::invalid_params("n_states must be > 0").debug(), R"(InvalidParams("n_states must be > 0"))");
  EXPECT_EQ(GaussianHmmError::invalid_params("a \"q\" \\ b\n").debug(), R"(InvalidParams("a \"q\" \\ b\n"))");
  EXPECT_EQ(GaussianHmmError::insufficient_data(1, 0).debug(), "InsufficientData { min: 1, got: 0 }");
  EXPECT_EQ(GaussianHmmError::em_not_converged(100).debug(), "EmNotConverged { max_iter: 100 }");
}

// ---- densities and the information criterion -------------------------------------

// Expected values from scipy.stats.norm.pdf and scipy.stats.gennorm.pdf(x, 2 / lambda,
// loc, scale = sigma); the generalised branch starts as soon as |lambda - 1| >= 1e-12,
// so lambda 1.0000000001 is the shape-2 density of scale 1, about 1 / sqrt(pi).
TEST(GaussianHmm, EmissionDensityMatchesScipy) {
  struct Case {
    double x, mean, sd, lambda, want;
  } cases[] = {
      {0.0, 0.0, 1.0, 1.0, 0.3989422804014327},       {0.0, 0.0, 1.0, 2.0, 0.5},
      {0.0, 0.0, 1.0, 1.0000000001, 0.564189583546727}, {1.3, 0.2, 0.7, 1.0, 0.1658025814372239},
      {-2.5, 0.5, 1.5, 1.7, 0.03677562407658646},      {0.4, -0.1, 0.3, 0.6, 0.0076731163370739285},
      {3.0, 0.0, 2.0, 4.5, 0.029612427334573976},
  };
  for (const Case& c : cases) {
    const auto p = make({1.0}, {{1.0}}, {c.mean}, {c.sd}, {c.lambda});
    EXPECT_NEAR(p.emission_pdf(0, c.x), c.want, 1e-14 * c.want) << c.x << " " << c.lambda;
    EXPECT_NEAR(p.log_emission_pdf(0, c.x), std::log(c.want), 1e-13) << c.x << " " << c.lambda;
  }
  EXPECT_EQ(make({1.0}, {{1.0}}, {0.0}, {1.0}).emission_pdf(0, 0.0), 0.3989422804014327);
}

TEST(GaussianHmm, BicCountsParameters) {
  const auto p = two_state();
  const V x = {0.3, -1.2, 0.8, 2.0, -0.1};
  const double nll = scaled_forward(p, x).neg_log_likelihood;
  EXPECT_TRUE(same_bits(p.bic_with_options(x, false).value(), 2.0 * nll + 8.0 * std::log(5.0)));
  EXPECT_TRUE(same_bits(p.bic_with_options(x, true).value(), 2.0 * nll + 10.0 * std::log(5.0)));
  EXPECT_EQ(p.bic_with_options({}, false).error(), GaussianHmmError::insufficient_data(1, 0));
}

// ---- inference -----------------------------------------------------------------

// The forward step as the definition writes it, from the previous probabilities.
V plain_step(const GaussianHmmParams& p, const V* prev, double x) {
  const std::size_t n = p.n_states();
  V a(n);
  double c = -0.0;
  for (std::size_t j = 0; j < n; ++j) {
    double s = 0.0;
    if (prev)
      for (std::size_t i = 0; i < n; ++i) s = s + (*prev)[i] * p.gamma()[i][j];
    a[j] = (prev ? s : p.delta()[j]) * p.emission_pdf(j, x);
    c = c + a[j];
  }
  for (double& v : a) v = v / c;
  return a;
}

V column(const ProbArray& a, std::size_t t) {
  V out(a.rows());
  for (std::size_t i = 0; i < a.rows(); ++i) out[i] = a(i, t);
  return out;
}

// One observation 50 standard deviations from both means: every density of that
// step underflows. That step is formed from log-densities; every other step is
// the plain arithmetic, bit for bit, and the likelihood stays finite.
TEST(GaussianHmm, UnderflowingStepRecoversFromLogDensities) {
  const auto p = two_state();
  V x = {0.2, -0.7, 1.1, 0.4, -1.5, 0.9, 0.0, 1.3};
  x[3] = 51.0;
  const ForwardPass fp = scaled_forward(p, x);
  ASSERT_EQ(p.emission_pdf(0, 51.0) + p.emission_pdf(1, 51.0), 0.0);
  EXPECT_TRUE(std::isfinite(fp.neg_log_likelihood));
  for (std::size_t t = 0; t < x.size(); ++t) {
    const V got = column(fp.forward, t);
    for (double v : got) EXPECT_TRUE(std::isfinite(v)) << t;
    if (t == 3) {
      // State 1 (mean 1) is closer by e^{-(50^2 - 52^2) / 2}: state 0 is e^{-102} times as likely.
      EXPECT_NEAR(got[0], 0.0, 1e-40);
      EXPECT_EQ(got[1], 1.0);
      continue;
    }
    const V prev = t ? column(fp.forward, t - 1) : V{};
    const V want = plain_step(p, t ? &prev : nullptr, x[t]);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(same_bits(got[i], want[i])) << t;
  }
  // The smoothing recovers too: every column is a distribution.
  const ProbArray sm = forward_backward_smooth(p, x);
  for (std::size_t t = 0; t < x.size(); ++t) {
    EXPECT_TRUE(std::isfinite(sm(0, t)) && std::isfinite(sm(1, t))) << t;
    EXPECT_NEAR(sm(0, t) + sm(1, t), 1.0, 1e-15) << t;
  }
  // The online filter takes the same steps.
  GaussianHmmFilter f(p);
  for (std::size_t t = 0; t < x.size(); ++t) {
    const V got = f.next(x[t]);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(same_bits(got[i], fp.forward(i, t))) << t;
  }
}

// Observations whose squared deviation overflows in every state (no state has a
// log-density for them) are passed over as if they had not come: at every other
// observation the forward pass, the filter and the smoothing give, bit for bit,
// what they give for the series without them; at such an observation the
// probabilities before it stay (delta before any). A state with heavier tails
// still weighs 1e155, so it is not passed over then.
TEST(GaussianHmm, ObservationsBeyondEveryStateArePassedOver) {
  const double big = std::numeric_limits<double>::max();
  const struct {
    const char* what;
    GaussianHmmParams p;
    V x;
    std::vector<bool> far;
  } cases[] = {
      {"inside", two_state(), {0.2, -0.7, 1.1, 1e155, 0.4, -1.5, 0.9}, {0, 0, 0, 1, 0, 0, 0}},
      {"two in a row", two_state(), {0.2, -1e200, big, 1.1, 0.4}, {0, 1, 1, 0, 0}},
      {"first", two_state(), {1e155, 0.2, -0.7, 1.1}, {1, 0, 0, 0}},
      // The first observation weighed underflows in both states: a log-density step.
      {"first two, then 50 deviations out", two_state(), {1e155, -1e155, 51.0, 0.3, -0.4}, {1, 1, 0, 0, 0}},
      {"last", two_state(), {0.2, -0.7, 1.1, 1e155}, {0, 0, 0, 1}},
      {"a heavy tail weighs it", two_state({1.5, 1.0}), {0.2, 1e155, -0.7}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    V kept;
    for (std::size_t t = 0; t < c.x.size(); ++t)
      if (!c.far[t]) kept.push_back(c.x[t]);
    const ForwardPass fp = scaled_forward(c.p, c.x), want = scaled_forward(c.p, kept);
    const ProbArray sm = forward_backward_smooth(c.p, c.x), want_sm = forward_backward_smooth(c.p, kept);
    EXPECT_TRUE(same_bits(fp.neg_log_likelihood, want.neg_log_likelihood)) << c.what;
    GaussianHmmFilter filter(c.p);
    std::size_t k = 0;  // the next kept observation
    for (std::size_t t = 0; t < c.x.size(); ++t) {
      const V before = filter.state_probabilities();
      const V stepped = filter.next(c.x[t]);
      const V got = column(fp.forward, t), got_sm = column(sm, t);
      EXPECT_EQ(stepped, got) << c.what << " " << t;
      for (double v : got_sm) EXPECT_TRUE(std::isfinite(v)) << c.what << " " << t;
      if (!c.far[t]) {
        EXPECT_EQ(got, column(want.forward, k)) << c.what << " " << t;
        EXPECT_EQ(got_sm, column(want_sm, k)) << c.what << " " << t;
        ++k;
        continue;
      }
      EXPECT_EQ(got, before) << c.what << " " << t;
      // The smoothed probabilities of the observation weighed last, or of the
      // first one weighed where none came before.
      const V near = column(want_sm, k == 0 ? 0 : k - 1);
      for (std::size_t i = 0; i < near.size(); ++i) EXPECT_NEAR(got_sm[i], near[i], 1e-15) << c.what << " " << t;
    }
    if (c.far == std::vector<bool>(c.x.size(), false)) {
      EXPECT_EQ(column(fp.forward, 1), (V{1.0, 0.0})) << c.what;
    }
    // The decoding and the diagnostics carry on too.
    const auto d = decode(c.p, c.x).value();
    EXPECT_EQ(d.filter_probs, fp.forward) << c.what;
    EXPECT_EQ(d.smooth_probs, sm) << c.what;
    const auto g = diagnostics(c.p, d, c.x).value();
    for (double v : g.pseudo_residuals) EXPECT_TRUE(std::isfinite(v)) << c.what;
    for (const WeightedStats& w : g.decode_weighted)
      EXPECT_TRUE(std::isfinite(w.mean) && std::isfinite(w.vol) && w.vol > 0.0) << c.what;
    EXPECT_TRUE(std::isfinite(g.forecast_vol_h1) && g.forecast_vol_h1 > 0.0) << c.what;
    EXPECT_TRUE(std::isfinite(g.forecast_mean_h1)) << c.what;
  }
  // Nothing weighed: every column is delta and the likelihood is that of no data.
  const auto p = two_state();
  const ForwardPass none = scaled_forward(p, V{1e155, -1e300});
  EXPECT_EQ(none.neg_log_likelihood, 0.0);
  EXPECT_EQ(column(none.forward, 1), p.delta());
  EXPECT_EQ(column(forward_backward_smooth(p, V{1e155, -1e300}), 0), p.delta());
}

TEST(GaussianHmm, FilterEqualsDecodeBitForBit) {
  for (const char* name : {"hmm_n2", "hmm_n3", "hmm_n2_shape"}) {
    auto f = fixture(name);
    const auto p = fixture_params(f);
    const V& x = f["obs"];
    const auto d = decode(p, x);
    ASSERT_TRUE(d.ok());
    GaussianHmmFilter filt(p);
    EXPECT_EQ(filt.state_probabilities(), p.delta());
    for (std::size_t t = 0; t < x.size(); ++t) {
      const V got = filt.next(x[t]);
      EXPECT_EQ(filt.state_probabilities(), got);
      for (std::size_t i = 0; i < p.n_states(); ++i)
        ASSERT_TRUE(same_bits(got[i], d.value().filter_probs(i, t))) << name << " " << t;
    }
    EXPECT_TRUE(same_bits(d.value().neg_log_likelihood, scaled_forward(p, x).neg_log_likelihood));
    EXPECT_EQ(d.value().smooth_probs, forward_backward_smooth(p, x)) << name;
  }
}

TEST(GaussianHmm, ViterbiEqualsHmmlearn) {
  for (const char* name : {"hmm_n2", "hmm_n3"}) {
    auto f = fixture(name);
    const auto d = decode(fixture_params(f), f["obs"]);
    ASSERT_TRUE(d.ok());
    const V& want = f["viterbi"];
    ASSERT_EQ(d.value().viterbi_path.size(), want.size());
    for (std::size_t t = 0; t < want.size(); ++t)
      ASSERT_EQ(static_cast<double>(d.value().viterbi_path[t]), want[t]) << name << " " << t;
  }
}

// Identical states: every probability is 0.5; each state's best predecessor is
// itself and the final tie goes to the higher index.
TEST(GaussianHmm, TiesAndShortSeries) {
  const auto p = make({0.5, 0.5}, {{0.9, 0.1}, {0.1, 0.9}}, {0.0, 0.0}, {1.0, 1.0});
  const V x = {0.3, -2.0, 1.0, 0.5};
  const auto d = decode(p, x).value();
  EXPECT_EQ(d.viterbi_path, (std::vector<std::size_t>{1, 1, 1, 1}));
  for (std::size_t t = 0; t < x.size(); ++t)
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(d.filter_probs(i, t), 0.5);
      EXPECT_EQ(d.smooth_probs(i, t), 0.5);
    }
  // Equal scores from both predecessors: the lower index wins.
  const auto q = make({0.5, 0.5}, {{0.5, 0.5}, {0.5, 0.5}}, {0.0, 0.0}, {1.0, 1.0});
  EXPECT_EQ(decode(q, x).value().viterbi_path, (std::vector<std::size_t>{0, 0, 0, 1}));

  const auto one = decode(two_state(), V{0.7}).value();
  EXPECT_EQ(one.smooth_probs, one.filter_probs);
  EXPECT_EQ(decode(two_state(), V{}).error(), GaussianHmmError::insufficient_data(1, 0));
}

// ---- fitting -------------------------------------------------------------------

GaussianHmmEmConfig em(std::size_t n, std::size_t max_iter, double tol = 1e-6, bool shape = false) {
  return {n, max_iter, tol, shape, shape};
}

TEST(GaussianHmmFit, FailuresBeforeAndAtTheStart) {
  const V five = {0.1, -0.3, 0.2, 0.5, -0.1};
  struct Case {
    const char* what;
    V x;
    std::size_t n;
    GaussianHmmError want;
  } cases[] = {
      {"T = n", {0.1, 0.2}, 2, GaussianHmmError::insufficient_data(3, 2)},
      {"T = n, three states", {0.1, 0.2, 0.3}, 3, GaussianHmmError::insufficient_data(4, 3)},
      {"nothing, no states", {}, 0, GaussianHmmError::insufficient_data(1, 0)},
      {"far too many states", five, ~std::size_t{0} >> 1, GaussianHmmError::insufficient_data(~std::size_t{0} / 2 + 1, 5)},
      {"no states", five, 0, GaussianHmmError::invalid_params("n_states must be > 0")},
      // One state's row holds only the diagonal 0.9.
      {"one state", five, 1, GaussianHmmError::invalid_params("gamma row 0 must sum to 1, got 0.9")},
      {"states past the bound", V(300, 0.5), 65, GaussianHmmError::invalid_params("n_states must be at most 64, got 65")},
  };
  for (const Case& c : cases)
    for (std::size_t max_iter : {0, 5}) {
      const auto r = fit_em(c.x, em(c.n, max_iter));
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().debug(), c.want.debug()) << c.what;
    }
}

// At most 64 states: 64 are fitted; 20,000 states over 20,001 observations
// (9 GiB of working storage) are refused before any of it is reserved, here in a
// child whose address space is far smaller.
TEST(GaussianHmmFit, StateCountBound) {
  V x(300);
  for (std::size_t t = 0; t < x.size(); ++t) x[t] = std::sin(0.37 * static_cast<double>(t));
  const auto fit = fit_em(x, em(64, 1));
  ASSERT_TRUE(fit.ok()) << fit.error().debug();
  EXPECT_EQ(fit.value().params.n_states(), 64u);
  EXPECT_EXIT(
      {
        limit_address_space(std::size_t{1} << 30);
        const auto r = fit_em(V(20001, 0.25), em(20000, 1));
        std::exit(!r.ok() && r.error().debug() == R"(InvalidParams("n_states must be at most 64, got 20000"))" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

void expect_criteria(const GaussianHmmFit& fit, std::span<const double> x, bool shape) {
  const double nll = scaled_forward(fit.params, x).neg_log_likelihood;
  const std::size_t n = fit.params.n_states();
  const double k = static_cast<double>(n * n + 3 * n - 2 + (shape ? n : 0));
  EXPECT_TRUE(same_bits(fit.log_likelihood, -nll));
  EXPECT_TRUE(same_bits(fit.aic, 2.0 * nll + 2.0 * k));
  EXPECT_TRUE(same_bits(fit.bic, fit.params.bic_with_options(x, shape).value()));
}

// max_iter 0 returns the start: the scale s = max(population std, 1e-4), the
// means half an s apart around the mean, 1 - 0.9 in f64 off the diagonal.
TEST(GaussianHmmFit, StartValues) {
  const V constant(10, 3.0);
  const auto c = fit_em(constant, em(2, 0)).value();
  EXPECT_EQ(c.iterations, 0u);
  EXPECT_EQ(c.params.means(), (V{3.0 - 2.5e-5, 3.0 + 2.5e-5}));
  EXPECT_EQ(c.params.stds(), (V{1e-4, 1e-4}));
  EXPECT_EQ(c.params.gamma(), (Rows{{0.9, 0.09999999999999998}, {0.09999999999999998, 0.9}}));
  EXPECT_EQ(c.params.delta(), (V{0.5, 0.5}));
  EXPECT_EQ(c.params.lambdas(), (V{1.0, 1.0}));
  expect_criteria(c, constant, false);

  const V x = {1.0, 2.0, 4.0, 7.0};  // mean 3.5, population variance 5.25
  const auto three = fit_em(x, em(3, 0, 1e-6, true)).value();
  const double s = std::sqrt(5.25);
  EXPECT_EQ(three.params.means(), (V{-1.0 * s * 0.5 + 3.5, 3.5, 1.0 * s * 0.5 + 3.5}));
  EXPECT_EQ(three.params.stds(), (V{s, s, s}));
  const double off = 0.09999999999999998 / 2.0;
  EXPECT_EQ(three.params.gamma(), (Rows{{0.9, off, off}, {off, 0.9, off}, {off, off, 0.9}}));
  EXPECT_EQ(three.params.delta(), (V{1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0}));
  expect_criteria(three, x, true);
}

// The pairwise posterior carries the backward factor of the later state, so each
// iteration is an expectation-maximisation step: the likelihood never falls.
// Tolerance 0 never converges; every fit stops at its max_iter, so the fit with
// limit k is the k-th iterate.
TEST(GaussianHmmFit, LikelihoodNeverFalls) {
  for (const char* name : {"hmm_n2", "hmm_n3", "hmm_fit_n2"}) {
    auto f = fixture(name);
    const V& x = f["obs"];
    double prev = -kInf;
    for (std::size_t k = 1; k <= 50; ++k) {
      const auto fit = fit_em(x, em(f["delta"].size(), k, 0.0)).value();
      ASSERT_EQ(fit.iterations, k);
      ASSERT_GE(fit.log_likelihood, prev - 1e-12 * std::fabs(prev)) << name << " " << k;
      prev = fit.log_likelihood;
    }
  }
}

TEST(GaussianHmmFit, ConvergenceAndCriteria) {
  auto f = fixture("hmm_n2");
  const V& x = f["obs"];
  // The first comparison is against +infinity: the earliest stop is the second iteration.
  EXPECT_EQ(fit_em(x, em(2, 100, 1e300)).value().iterations, 2u);
  // NaN never converges; the limit is success.
  EXPECT_EQ(fit_em(x, em(2, 7, kNaN)).value().iterations, 7u);
  const auto plain = fit_em(x, em(2, 300)).value();
  EXPECT_LT(plain.iterations, 300u);
  EXPECT_EQ(plain.params.lambdas(), (V{1.0, 1.0}));
  expect_criteria(plain, x, false);
  // One flag alone fits no shapes.
  const auto one_flag = fit_em(x, GaussianHmmEmConfig{2, 300, 1e-6, true, false}).value();
  EXPECT_EQ(one_flag.params.means(), plain.params.means());
  EXPECT_TRUE(same_bits(one_flag.bic, plain.bic));

  const auto shaped = fit_em(x, em(2, 20, 1e-6, true)).value();
  for (double l : shaped.params.lambdas()) {
    EXPECT_GE(l, 1.0);
    EXPECT_LE(l, 5.0);
  }
  expect_criteria(shaped, x, true);
}

TEST(GaussianHmmFit, GoldenSectionSearch) {
  V points;
  const double u = golden_section_min(
      [&](double v) {
        points.push_back(v);
        return (v - 1.2) * (v - 1.2);
      },
      0.0, std::log(5.0));
  ASSERT_GE(points.size(), 2u);
  EXPECT_TRUE(same_bits(points[0], 0.6147505797671493));
  EXPECT_TRUE(same_bits(points[1], 0.994687332666951));
  EXPECT_NEAR(u, 1.2, 1e-4);
  // Ties cut the lower side: the search climbs to the upper end and returns d.
  points.clear();
  const double top = golden_section_min([&](double v) { points.push_back(v); return 0.0; }, 0.0, 1.0);
  EXPECT_EQ(top, points.back());
  EXPECT_GT(top, 1.0 - 1e-4);
  // A bracket too wide to narrow below 1e-4 stops after 80 points beyond the first two.
  std::size_t calls = 0;
  golden_section_min([&](double v) { ++calls; return v * v; }, -1e30, 1e30);
  EXPECT_EQ(calls, 82u);
}

TEST(GaussianHmmFit, ShapeSearch) {
  // Without weight every objective value is 0: both searches climb to their upper
  // ends, the scale's bracket growing fourfold per cycle from 0.05 (0.05, 0.2, 0.8).
  const V x = {0.3, -1.0, 2.0};
  const auto none = fit_shape(x, V{0.0, 0.0, 0.0}, 0.0, 0.001);
  EXPECT_NEAR(none.lambda, 4.99987, 1e-5);
  EXPECT_LT(none.lambda, 5.0);
  EXPECT_NEAR(none.sigma, 0.8, 1e-4);
  EXPECT_LT(none.sigma, 0.8);
  // Laplace quantiles (lambda 2, scale 1): from the true scale the cycles stay near
  // the truth; from the sample std (sqrt 2) three cycles of coordinate search end
  // where the same search over scipy's gennorm.logpdf ends.
  V q, w;
  for (int k = 0; k < 2000; ++k) {
    const double p = (k + 0.5) / 2000.0;
    q.push_back(p < 0.5 ? std::log(2.0 * p) : -std::log(2.0 - 2.0 * p));
    w.push_back(1.0);
  }
  const auto near = fit_shape(q, w, 0.0, 1.0);
  EXPECT_NEAR(near.lambda, 2.0, 0.002);
  EXPECT_NEAR(near.sigma, 1.0, 0.001);
  const auto from_std = fit_shape(q, w, 0.0, std::sqrt(2.0));
  EXPECT_NEAR(from_std.lambda, 1.6947768306233175, 1e-9);
  EXPECT_NEAR(from_std.sigma, 1.2372766026097073, 1e-9);
}

// ---- forecasts -----------------------------------------------------------------

TEST(HmmForecast, StateForecasts) {
  const auto p = two_state();
  EXPECT_EQ(forecast_state(p, V{0.3, 0.3}, 0).value(), (V{0.3, 0.3}));
  EXPECT_EQ(forecast_state(p, V{1.0, 0.0}, 1).value(), (V{0.9, 0.1}));
  const V h2 = forecast_state(p, V{1.0, 0.0}, 2).value();
  EXPECT_NEAR(h2[0], 0.83, 1e-15);
  EXPECT_NEAR(h2[1], 0.17, 1e-15);
  // Near the stationary distribution (2/3, 1/3) after 32 squarings; rounding
  // drifts as it does in any repeated squaring (numpy's matrix_power drifts alike).
  const V s = forecast_state(p, V{0.0, 1.0}, 4294967295).value();
  EXPECT_NEAR(s[0], 2.0 / 3.0, 1e-6);
  EXPECT_NEAR(s[1], 1.0 / 3.0, 1e-6);
  EXPECT_TRUE(forecast_state(p, V{0.0, 1.0}, ~std::uint64_t{0}).ok());
  const auto e = GaussianHmmError::invalid_params("current_probs length must match n_states");
  EXPECT_EQ(forecast_state(p, V{}, 1).error(), e);
  EXPECT_EQ(forecast_volatility(p, V{1.0, 0.0, 0.0}, 1).error(), e);
  EXPECT_EQ(forecast_observation_mean(p, V{1.0}, 0).error(), e);
  EXPECT_EQ(forecast_observation_mean(p, V{1.0, 0.0}, 1).value(), 0.9 * -1.0 + 0.1 * 1.0);
}

// A uniform model of n states.
GaussianHmmParams uniform_model(std::size_t n) {
  const double u = 1.0 / static_cast<double>(n);
  return make(V(n, u), Rows(n, V(n, u)), V(n, 0.0), V(n, 1.0));
}

// Far horizons keep every forecast a distribution: the rows of gamma^h sum to 1
// within 2^-46 and one product's rounding, also for rows that sum to 1 only within
// the model's 1e-8, and for a chain whose squares never settle (period 3).
TEST(HmmForecast, FarForecastsStayDistributions) {
  Rows cycle(6, V(6, 0.0));
  for (std::size_t a : {0, 2, 4}) {
    const std::size_t b = (a + 2) % 6;
    cycle[a][b] = 1.0 / 3.0, cycle[a][b + 1] = 2.0 / 3.0;
    cycle[a + 1][b] = 0.7, cycle[a + 1][b + 1] = 0.3;
  }
  const struct {
    const char* what;
    GaussianHmmParams p;
    V stationary;  // empty: none (periodic)
  } cases[] = {
      {"two states", two_state(), {2.0 / 3.0, 1.0 / 3.0}},
      {"rows 5e-9 above 1", make({0.5, 0.5}, {{0.9, 0.1 + 5e-9}, {0.2, 0.8}}, {-1.0, 1.0}, {1.0, 1.0}), {}},
      {"sticky", make({0.5, 0.5}, {{1.0 - 1e-6, 1e-6}, {3e-7, 1.0 - 3e-7}}, {-1.0, 1.0}, {1.0, 1.0}),
       {3.0 / 13.0, 10.0 / 13.0}},
      {"period 3", make(V(6, 1.0 / 6.0), cycle, V(6, 0.0), V(6, 1.0)), {}},
  };
  for (const auto& c : cases) {
    const std::size_t n = c.p.n_states();
    for (std::uint64_t h : {std::uint64_t{12345}, std::uint64_t{1} << 31, std::uint64_t{4294967295}, ~std::uint64_t{0}})
      for (std::size_t i = 0; i < n; ++i) {
        V start(n, 0.0);
        start[i] = 1.0;
        const V row = forecast_state(c.p, start, h).value();
        double sum = 0.0;
        for (double v : row) sum += v;
        EXPECT_NEAR(sum, 1.0, 0x1p-46 + static_cast<double>(n + 1) * 0x1p-53) << c.what << " " << h << " row " << i;
        for (std::size_t j = 0; j < c.stationary.size() && h > 12345; ++j)
          EXPECT_NEAR(row[j], c.stationary[j], 1e-14) << c.what << " " << h << " row " << i;
      }
  }
}

// current_probs must hold finite values >= 0 (not necessarily a distribution);
// a power of more than 2048 states is refused, horizon 0 (no power) is not.
TEST(HmmForecast, StateForecastChecks) {
  const auto p = two_state();
  const struct {
    V current;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {{kNaN, 1.0}, "current_probs[0] must be non-negative and finite"},
      {{1.0, -0.5}, "current_probs[1] must be non-negative and finite"},
      {{kInf, 0.0}, "current_probs[0] must be non-negative and finite"},
      {{-0.0, 1.0}, nullptr},
      {{3.0, 4.0}, nullptr},
  };
  for (const auto& c : cases)
    for (std::uint64_t h : {0, 1, 5}) {
      const auto r = forecast_state(p, c.current, h);
      if (c.message == nullptr) {
        EXPECT_TRUE(r.ok()) << c.current[0] << " " << h;
      } else {
        ASSERT_FALSE(r.ok()) << c.current[0] << " " << h;
        EXPECT_EQ(r.error(), GaussianHmmError::invalid_params(c.message)) << c.current[0] << " " << h;
        EXPECT_EQ(forecast_volatility(p, c.current, h).error(), r.error());
      }
    }
  const auto wide = uniform_model(2049);
  const V current(2049, 1.0 / 2049.0);
  EXPECT_EQ(forecast_state(wide, current, 1).error(),
            GaussianHmmError::invalid_params("n_states must be at most 2048, got 2049"));
  EXPECT_EQ(forecast_state(wide, current, 0).value(), current);
  const V widest = forecast_state(uniform_model(2048), V(2048, 1.0 / 2048.0), 1).value();
  EXPECT_NEAR(widest[2047], 1.0 / 2048.0, 1e-18);
}

TEST(HmmForecast, MixtureVolatility) {
  const auto p = make({0.5, 0.5}, {{0.5, 0.5}, {0.5, 0.5}}, {-1.0, 1.0}, {1.0, 1.0});
  EXPECT_EQ(mixture_vol(V{0.5, 0.5}, p.means(), p), 1.4142135623730951);
  EXPECT_EQ(mixture_vol(V{}, p.means(), p), 0.0);
  EXPECT_EQ(mixture_vol(V{0.0, 0.0}, p.means(), p), 0.0);
  EXPECT_THROW(mixture_vol(V{0.2, 0.3, 0.5}, p.means(), p), tessaline::CoreError);
  // Lambda 2: the Laplace density of scale 1 has variance 2.
  const auto q = make({1.0}, {{1.0}}, {0.0}, {1.0}, {2.0});
  EXPECT_NEAR(mixture_vol(V{1.0}, q.means(), q), std::sqrt(2.0), 1e-15);
  EXPECT_EQ(forecast_volatility(p, V{1.0, 0.0}, 7).value(), mixture_vol(V{0.5, 0.5}, p.means(), p));
}

// ---- residuals and weighted statistics ---------------------------------------------

TEST(HmmForecast, PseudoResidualEdges) {
  // scipy.stats.norm.ppf of the clamps 1 - 1e-12 and 1e-12.
  const double top = 7.0344869100478356, bottom = -7.034483825301131;
  ProbArray one(1, 1, 1.0);
  struct Case {
    double mean, lambda, x, want;
  } cases[] = {
      {0.0, 1.0, 0.0, 0.0},  {0.0, 1.0, 1e6, top},     {0.0, 1.0, -1e6, bottom}, {0.0, 1.0, kNaN, kNaN},
      {0.0, 1.7, 0.0, 0.0},  {0.0, 1.7, 1e300, top},   {0.0, 0.5, -1e300, bottom},
      {0.0, 1.7, kInf, top}, {0.0, 1.7, kNaN, kNaN},
  };
  for (const Case& c : cases) {
    const auto p = make({1.0}, {{1.0}}, {c.mean}, {1.0}, {c.lambda});
    const double got = pseudo_residuals(p, one, V{c.x}).value()[0];
    if (std::isnan(c.want)) EXPECT_TRUE(std::isnan(got)) << c.mean << " " << c.lambda << " " << c.x;
    else EXPECT_NEAR(got, c.want, 1e-9) << c.mean << " " << c.lambda << " " << c.x;
  }
  const auto p = two_state();
  EXPECT_EQ(pseudo_residuals(p, one, V{0.0}).error(),
            GaussianHmmError::invalid_params("forward_filter rows must match n_states"));
  EXPECT_EQ(pseudo_residuals(p, ProbArray(2, 3), V{0.0, 1.0}).error(),
            GaussianHmmError::invalid_params("forward_filter length must match observations"));
}

TEST(HmmForecast, WeightedStatistics) {
  const auto p = two_state({1.0, 2.0});
  ProbArray w(2, 3);
  for (std::size_t t = 0; t < 3; ++t) w(0, t) = 1.0;  // state 1 never
  const V x = {1.0, 2.0, 6.0};
  const auto s = calc_stats_from_obs(p, x, w).value();
  EXPECT_EQ(s[0].weight, 3.0);
  EXPECT_EQ(s[0].mean, 3.0);
  EXPECT_EQ(s[0].vol, std::sqrt(14.0 / 3.0));
  EXPECT_EQ(s[1].state, 1u);
  EXPECT_EQ(s[1].weight, 0.0);
  EXPECT_EQ(s[1].mean, 0.0);
  EXPECT_EQ(s[1].vol, 0.0);
  EXPECT_EQ(s[1].lambda, 2.0);
  const auto shape = GaussianHmmError::invalid_params("state_probs shape must be [n_states][n_obs]");
  EXPECT_EQ(calc_stats_from_obs(p, V{1.0}, w).error(), shape);
  EXPECT_EQ(calc_stats_from_obs(p, x, ProbArray(1, 3)).error(), shape);

  const auto h = decode_stats_history(p, w).value();
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0].mean, -1.0);
  EXPECT_EQ(h[0].vol, 1.0);
  EXPECT_EQ(h[0].lambda, 1.0);
  EXPECT_EQ(decode_stats_history(p, ProbArray(3, 3)).error(),
            GaussianHmmError::invalid_params("state_probs rows must match n_states"));
}

TEST(HmmForecast, DiagnosticsGatherEveryResult) {
  auto f = fixture("hmm_n3");
  const auto p = fixture_params(f);
  const V& x = f["obs"];
  const auto d = decode(p, x).value();
  const auto g = diagnostics(p, d, x).value();
  const V last = column(d.filter_probs, x.size() - 1);
  EXPECT_EQ(g.pseudo_residuals, pseudo_residuals(p, d.filter_probs, x).value());
  EXPECT_EQ(g.forecast_state_h1, forecast_state(p, last, 1).value());
  EXPECT_EQ(g.forecast_state_h2, forecast_state(p, last, 2).value());
  EXPECT_EQ(g.forecast_vol_h2, forecast_volatility(p, last, 2).value());
  EXPECT_EQ(g.forecast_mean_h1, forecast_observation_mean(p, last, 1).value());
  EXPECT_EQ(g.state_stats.size(), 3u);
  EXPECT_EQ(g.decode_weighted.size(), x.size());
  const V shorter(x.begin(), x.end() - 1);
  EXPECT_EQ(diagnostics(p, d, shorter).error(),
            GaussianHmmError::invalid_params("observations length must match decode"));
}

}  // namespace
