#include "regimes/gaussian_hmm_fit.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "utils/numeric.hpp"

namespace tessaline::regimes::gaussian_hmm {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The deterministic start: means centred on the sample mean m, half a scale s
// apart; every std s; 0.9 on the diagonal (1 - 0.9 in f64 spread over the rest
// of the row); delta uniform; every lambda 1. Validated like any other set.
HmmResult<GaussianHmmParams> start_set(std::span<const double> x, std::size_t n) {
  const double T = to_f64(x.size());
  const double m = sum_from_scratch(x) / T;
  double v = -0.0;
  for (double xt : x) v = v + (xt - m) * (xt - m);
  const double s = fmax_nan(std::sqrt(v / T), 1e-4);
  const double h = (to_f64(n) - 1.0) * 0.5;
  const double off = 0.09999999999999998 / to_f64(n > 1 ? n - 1 : 1);
  std::vector<double> means(n), stds(n, s), delta(n, 1.0 / to_f64(n)), lambdas(n, 1.0);
  std::vector<std::vector<double>> gamma(n, std::vector<double>(n, off));
  for (std::size_t j = 0; j < n; ++j) {
    means[j] = (to_f64(j) - h) * s * 0.5 + m;
    gamma[j][j] = 0.9;
  }
  return GaussianHmmParams::new_with_lambdas(std::move(delta), std::move(gamma), std::move(means), std::move(stds),
                                             std::move(lambdas));
}

// The transition counts: the sum over t of the pairwise posteriors
// forward(i, t) gamma[i][j] f_j(x_{t+1}) backward(j, t + 1) / Z_t, Z_t being the
// sum of the n^2 products at t (a step with Z_t not positive adds nothing).
// Row i holds the counts of leaving state i.
std::vector<std::vector<double>> transition_counts(const GaussianHmmParams& p, std::span<const double> x,
                                                   const ProbArray& fwd, const ProbArray& b) {
  const std::size_t n = p.n_states(), T = x.size();
  std::vector<std::vector<double>> counts(n, std::vector<double>(n, 0.0));
  std::vector<double> f(n), z(n * n);
  for (std::size_t t = 0; t + 1 < T; ++t) {
    for (std::size_t j = 0; j < n; ++j) f[j] = p.emission_pdf(j, x[t + 1]);
    double Z = 0.0;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) {
        z[i * n + j] = ((fwd(i, t) * p.gamma()[i][j]) * f[j]) * b(j, t + 1);
        Z = Z + z[i * n + j];
      }
    if (!(Z > 0.0)) continue;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) counts[i][j] = counts[i][j] + z[i * n + j] / Z;
  }
  return counts;
}

// The weighted negative log-density of the observations in one state: the sum
// over the t with w_t > 0 of -w_t ln f(x_t), from 0.0; +infinity as soon as one
// density is not positive.
double weighted_nll(std::span<const double> x, std::span<const double> w, double mean, double sigma,
                    double lambda) {
  const EmissionDensity f(mean, sigma, lambda);
  double sum = 0.0;
  for (std::size_t t = 0; t < x.size(); ++t) {
    if (!(w[t] > 0.0)) continue;
    const double ft = f.pdf(x[t]);
    if (!(ft > 0.0)) return kInf;
    sum = sum + -w[t] * std::log(ft);
  }
  return sum;
}

// The model's parameter count, with the n tail shapes when they are fitted.
double parameter_count(std::size_t n, bool shape) {
  const std::uint64_t un = n;
  return to_f64(un * (un + 3) - 2 + (shape ? un : 0));
}

GaussianHmmFit result(GaussianHmmParams params, double nll, std::size_t T, bool shape, std::size_t iterations) {
  const double k = parameter_count(params.n_states(), shape);
  const double aic = 2.0 * nll + 2.0 * k;
  const double bic = 2.0 * nll + k * std::log(to_f64(T));
  return GaussianHmmFit{std::move(params), -nll, aic, bic, iterations};
}

}  // namespace

ShapeFit fit_shape(std::span<const double> x, std::span<const double> w, double mean, double sigma) {
  double lambda = 1.0;
  for (int cycle = 0; cycle < 3; ++cycle) {
    const double u_lambda = golden_section_min(
        [&](double u) {
          const double l = std::exp(u);
          if (sigma <= 1e-8 || l < 1.0 || l > 8.0) return kInf;
          return weighted_nll(x, w, mean, sigma, l);
        },
        0.0, std::log(5.0));
    lambda = fmin_nan(fmax_nan(std::exp(u_lambda), 1.0), 5.0);
    const double upper = std::log(fmax_nan(4.0 * fmax_nan(sigma, 1e-4), 0.05));
    const double u_sigma = golden_section_min(
        [&](double u) {
          const double s = std::exp(u);
          if (lambda > 8.0 || s <= 1e-8) return kInf;
          return weighted_nll(x, w, mean, s, lambda);
        },
        std::log(1e-5), upper);
    sigma = fmax_nan(std::exp(u_sigma), 1e-6);
  }
  return {lambda, sigma};
}

HmmResult<GaussianHmmFit> fit_em(std::span<const double> x, const GaussianHmmEmConfig& config) {
  const std::size_t n = config.n_states, T = x.size();
  if (T <= n) return GaussianHmmError::insufficient_data(std::uint64_t{n} + 1, T);
  if (n > kMaxFitStates)
    return GaussianHmmError::invalid_params("n_states must be at most " + std::to_string(kMaxFitStates) + ", got " +
                                            std::to_string(n));
  const bool shape = config.fit_lambdas && config.lambdas_enabled;
  // The smoothed probabilities come first: an n whose working storage cannot be
  // allocated fails here, before anything else of size n x n or n x T exists.
  ProbArray P(n, T);
  HmmResult<GaussianHmmParams> start = start_set(x, n);
  if (!start.ok()) return start.error();
  GaussianHmmParams cur = std::move(start).value();
  ForwardPass fp = scaled_forward(cur, x);
  if (config.max_iter == 0) return result(std::move(cur), fp.neg_log_likelihood, T, shape, 0);

  double prev = kInf;
  for (std::size_t c = 1;; ++c) {
    // Expectation.
    const ProbArray b = scaled_backward(cur, x);
    P = smooth(fp.forward, b);
    std::vector<std::vector<double>> gamma = transition_counts(cur, x, fp.forward, b);

    // Maximisation.
    std::vector<double> delta(n);
    for (std::size_t i = 0; i < n; ++i) delta[i] = P(i, 0);
    if (const double D = sum_from_scratch(delta); D > 0.0)
      for (double& d : delta) d = d / D;
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<double>& row = gamma[i];
      double R = 0.0;
      for (double g : row) R = R + g;
      if (R > 0.0) {
        for (double& g : row) g = g / R;
      } else {
        row.assign(n, 0.0);
        row[i] = 1.0;
      }
    }
    std::vector<double> means(n), stds(n), lambdas = cur.lambdas();
    for (std::size_t i = 0; i < n; ++i) {
      const std::span<const double> w = P.row(i);
      double W = 0.0, A = 0.0;
      for (std::size_t t = 0; t < T; ++t) {
        W = W + w[t];
        A = A + w[t] * x[t];
      }
      const double mean = W > 0.0 ? A / W : 0.0;
      double V = 0.0;
      for (std::size_t t = 0; t < T; ++t) V = V + (x[t] - mean) * (x[t] - mean) * w[t];
      double sd = W > 0.0 ? fmax_nan(std::sqrt(V / W), 1e-6) : 0.001;
      if (shape) {
        const ShapeFit s = fit_shape(x, w, mean, sd);
        lambdas[i] = s.lambda;
        sd = s.sigma;
      }
      means[i] = mean;
      stds[i] = sd;
    }
    HmmResult<GaussianHmmParams> next = GaussianHmmParams::new_with_lambdas(
        std::move(delta), std::move(gamma), std::move(means), std::move(stds), std::move(lambdas));
    if (!next.ok()) return next.error();
    cur = std::move(next).value();

    // Convergence on the new set's log-likelihood; its forward pass serves the
    // next expectation step.
    fp = scaled_forward(cur, x);
    const double nll = fp.neg_log_likelihood;
    if (config.tol > std::fabs(prev - nll)) return result(std::move(cur), nll, T, shape, c);
    prev = nll;
    if (c == config.max_iter) return result(std::move(cur), nll, T, shape, c);
  }
}

}  // namespace tessaline::regimes::gaussian_hmm
