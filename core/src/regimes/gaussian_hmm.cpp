/*
 * Builds and checks the parameters of a hidden Markov model with one emission density per state,
 * then runs the scaled forward and backward passes, posterior smoothing, Viterbi decoding and a
 * one-step online filter. Each density is normal when its lambda is 1 within 1e-12, else the
 * power-exponential form with exponent 2 / lambda. The forward pass feeds the filtered
 * probabilities and the negative log-likelihood, the backward pass is combined with it by smooth,
 * and decode runs all three plus Viterbi. A finite observation whose densities all underflow is
 * redone in log space. One whose log-density is -infinity in every state is passed over, leaving
 * the probabilities where they were.
 */
#include "regimes/gaussian_hmm.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "utils/angles.hpp"
#include "utils/numeric.hpp"
#include "utils/special.hpp"

namespace tessaline::regimes::gaussian_hmm {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The shortest decimal that reads back to v, never in exponent form: "1.1", "0",
// "1.00000002", "NaN", "inf".
std::string shortest_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[400];
  // With no precision given, to_chars writes the shortest digits that read back to v in fixed
  // notation; 400 characters hold both the 309 integer digits of the largest double and the long
  // zero run of the smallest subnormal.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// A message as a quoted text: quotation marks and backslashes get a backslash,
// control characters their escape.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Comparisons with NaN are false, so NaN fails the first test.
bool positive_finite(double v) { return v > 0.0 && std::isfinite(v); }

// |s - 1| > 1e-8, with a NaN or infinite sum failing too.
bool off_one(double s) { return !(std::fabs(s - 1.0) <= 1e-8); }

// Lengths are checked before any element is read, so the later loops index safely. The first rule
// that fails decides the message, so a delta whose sum is off reports that before any negative
// entry it holds.
HmmStatus check(std::size_t n, const std::vector<double>& delta, const std::vector<std::vector<double>>& gamma,
                const std::vector<double>& means, const std::vector<double>& stds,
                const std::vector<double>& lambdas) {
  using E = GaussianHmmError;
  // new_with_lambdas takes n from delta's length, so an empty delta lands here.
  if (n == 0) return E::invalid_params("n_states must be > 0");
  if (gamma.size() != n || means.size() != n || stds.size() != n || delta.size() != n ||
      (!lambdas.empty() && lambdas.size() != n))
    return E::invalid_params("parameter vector lengths must match n_states");
  for (std::size_t i = 0; i < lambdas.size(); ++i)
    if (!positive_finite(lambdas[i]))
      return E::invalid_params("lambdas[" + std::to_string(i) + "] must be positive and finite");
  // A NaN in delta makes the sum NaN, which off_one rejects, reporting "got NaN".
  const double s = sum_from_scratch(delta);
  if (off_one(s)) return E::invalid_params("delta must sum to 1, got " + shortest_text(s));
  for (std::size_t i = 0; i < n; ++i) {
    if (gamma[i].size() != n) return E::invalid_params("gamma row " + std::to_string(i) + " length mismatch");
    const double r = sum_from_scratch(gamma[i]);
    if (off_one(r))
      return E::invalid_params("gamma row " + std::to_string(i) + " must sum to 1, got " + shortest_text(r));
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!positive_finite(stds[i]))
      return E::invalid_params("stds[" + std::to_string(i) + "] must be positive and finite");
  for (std::size_t i = 0; i < n; ++i)
    if (!(delta[i] >= 0.0)) return E::invalid_params("delta[" + std::to_string(i) + "] must be non-negative");
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      if (!(gamma[i][j] >= 0.0))
        return E::invalid_params("gamma[" + std::to_string(i) + "][" + std::to_string(j) + "] must be non-negative");
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(means[i])) return E::invalid_params("means[" + std::to_string(i) + "] must be finite");
  return std::monostate{};
}

}  // namespace

std::string GaussianHmmError::debug() const {
  switch (kind_) {
    case Kind::InvalidParams: return "InvalidParams(" + quoted(message_) + ")";
    case Kind::InsufficientData:
      // For example, InsufficientData { min: 1, got: 0 }.
      return "InsufficientData { min: " + std::to_string(a_) + ", got: " + std::to_string(b_) + " }";
    case Kind::EmNotConverged: return "EmNotConverged { max_iter: " + std::to_string(a_) + " }";
  }
  return {};
}

ProbArray::ProbArray(std::size_t rows, std::size_t cols, double fill) : rows_(rows), cols_(cols) {
  // Checked by division before rows * cols is formed, so a product that would wrap is refused
  // rather than giving a small buffer.
  if (cols != 0 && rows > data_.max_size() / cols) throw CoreError("capacity overflow");
  data_.assign(rows * cols, fill);
}

HmmResult<GaussianHmmParams> GaussianHmmParams::new_with_lambdas(std::vector<double> delta,
                                                                 std::vector<std::vector<double>> gamma,
                                                                 std::vector<double> means,
                                                                 std::vector<double> stds,
                                                                 std::vector<double> lambdas) {
  const std::size_t n = delta.size();
  // Nothing is moved until every rule passes, so a refusal hands back only the error.
  if (HmmStatus s = check(n, delta, gamma, means, stds, lambdas); !s.ok()) return s.error();
  GaussianHmmParams p;
  p.n_ = n;
  p.delta_ = std::move(delta);
  p.gamma_ = std::move(gamma);
  p.means_ = std::move(means);
  p.stds_ = std::move(stds);
  p.lambdas_ = std::move(lambdas);
  p.dens_.reserve(n);
  // The densities are built from the members already moved into p, one per state in state order.
  for (std::size_t i = 0; i < n; ++i) p.dens_.emplace_back(p.means_[i], p.stds_[i], p.lambda(i));
  return p;
}

HmmStatus GaussianHmmParams::validate() const { return check(n_, delta_, gamma_, means_, stds_, lambdas_); }

EmissionDensity::EmissionDensity(double mean, double sigma, double lambda)
    : mean_(mean), sigma_(sigma), normal_(std::fabs(lambda - 1.0) < 1e-12), beta_(2.0 / lambda) {
  const double var = sigma * sigma;
  two_var_ = 2.0 * var;
  norm_ = std::sqrt(kTwoPi * var);
  if (normal_) {
    variance_ = var;
  } else {
    // For beta = 1: g1 = Gamma(1) = 1, coef_ = 1 / (2 sigma), and variance_ = sigma^2 Gamma(3) / 1
    // = 2 sigma^2.
    const double g1 = special::gamma(1.0 / beta_);
    coef_ = beta_ / (g1 * 2.0 * sigma);
    variance_ = (var * special::gamma(3.0 / beta_)) / g1;
  }
}

double EmissionDensity::log_pdf(double x) const {
  const double d = x - mean_;
  // For an extreme d, d * d overflows to infinity and the log-density becomes -infinity, which is
  // what beyond_every_state looks for.
  if (normal_) return -(d * d) / two_var_ - std::log(norm_);
  return std::log(coef_) - std::pow(std::fabs(d / sigma_), beta_);
}

HmmResult<double> GaussianHmmParams::bic_with_options(std::span<const double> observations,
                                                      bool count_lambdas) const {
  if (observations.empty()) return GaussianHmmError::insufficient_data(1, 0);
  const std::uint64_t n = n_;
  // Parameter count for the BIC penalty. For n = 2 it is 2 * 5 - 2 = 8, or 10 with the lambdas
  // counted, so 100 observations add 8 ln 100, about 36.8.
  const std::uint64_t k = n * (n + 3) - 2 + (count_lambdas ? n : 0);
  const double nll = scaled_forward(*this, observations).neg_log_likelihood;
  return 2.0 * nll + to_f64(k) * std::log(to_f64(observations.size()));
}

namespace {

// Whether no state gives the finite observation x a log-density above -infinity:
// its squared deviation overflows in every state (|x - mean| / std beyond about
// 1.3e154). Such an observation cannot weigh one state against another; the
// passes and the filter pass over it as the binding passes over a non-finite one.
bool beyond_every_state(const GaussianHmmParams& p, double x) {
  // A non-finite observation is not passed over here; the callers' zero-sum branches require a
  // finite x.
  if (!std::isfinite(x)) return false;
  for (std::size_t j = 0; j < p.n_states(); ++j)
    if (p.log_emission_pdf(j, x) > -kInf) return false;
  return true;
}

// One forward step from log-space, for a step whose densities all underflow:
// out_j = prior_j f_j(x) / sum, with every product formed as a logarithm.
// Returns ln of the step's normaliser.
double log_domain_step(const GaussianHmmParams& p, const double* prior, double x, double* out) {
  const std::size_t n = p.n_states();
  double m = -kInf;
  for (std::size_t j = 0; j < n; ++j) {
    // A zero prior gives ln 0 = -infinity, which later exponentiates to an exact 0 weight.
    out[j] = std::log(prior[j]) + p.log_emission_pdf(j, x);
    m = fmax_nan(m, out[j]);
  }
  // The sum starts at -0.0, the exact additive identity, so a lone term comes back bit for bit,
  // even -0.0.
  double c = -0.0;
  for (std::size_t j = 0; j < n; ++j) {
    out[j] = std::exp(out[j] - m);
    c = c + out[j];
  }
  for (std::size_t j = 0; j < n; ++j) out[j] = out[j] / c;
  // Subtracting the largest term m before exponentiating keeps at least one term at 1. Adding m
  // back gives ln(sum over j of prior_j f_j(x)), the amount the forward pass adds to its
  // log-likelihood.
  return m + std::log(c);
}

// The propagated probability of state j: sum over i of prev_i gamma[i][j], from 0.0.
template <class Prev>
double propagate(const GaussianHmmParams& p, Prev prev, std::size_t j) {
  double s = 0.0;
  for (std::size_t i = 0; i < p.n_states(); ++i) s = s + prev(i) * p.gamma()[i][j];
  return s;
}

// The backward step from t to t - 1 from log-space, for a step whose densities
// all underflow: b(i, t - 1) proportional to sum over j of gamma[i][j] f_j(x) b(j, t)
// (f_i(x) b(i, t) when the step into t does not pass through gamma), normalised
// to sum 1. Leaves zeros if no term is possible.
void log_domain_backward(const GaussianHmmParams& p, double x, ProbArray& b, std::size_t t, bool moved,
                         double* s) {
  const std::size_t n = p.n_states();
  const auto term = [&](std::size_t i, std::size_t j) {
    // Any zero factor contributes ln 0 = -infinity, so that path drops out of the sum.
    if (moved) return std::log(p.gamma()[i][j]) + p.log_emission_pdf(j, x) + std::log(b(j, t));
    return i == j ? p.log_emission_pdf(j, x) + std::log(b(j, t)) : -kInf;
  };
  double m = -kInf;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) m = fmax_nan(m, term(i, j));
  double S = -0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double si = 0.0;
    for (std::size_t j = 0; j < n; ++j) si = si + std::exp(term(i, j) - m);
    s[i] = si;
    S = S + si;
  }
  // If S is not positive, for example when no path is possible, every entry of column t - 1 is
  // left at 0.
  for (std::size_t i = 0; i < n; ++i) b(i, t - 1) = S > 0.0 ? s[i] / S : 0.0;
}

}  // namespace

ForwardPass scaled_forward(const GaussianHmmParams& p, std::span<const double> x) {
  const std::size_t n = p.n_states(), T = x.size();
  ForwardPass r{ProbArray(n, T), 0.0};
  if (n == 0) {
    r.neg_log_likelihood = kInf;
    return r;
  }
  if (T == 0) return r;
  std::vector<double> a(n), prior(n);
  double L = 0.0;
  // Until the first weighed observation, the prior is delta, and L is assigned rather than added
  // to.
  bool started = false;  // whether an observation has been weighed
  for (std::size_t t = 0; t < T; ++t) {
    for (std::size_t j = 0; j < n; ++j) {
      // Column t - 1 is always written by the step before, whether it weighed or passed over that
      // observation, so the propagation reads a filled column.
      prior[j] = started ? propagate(p, [&](std::size_t i) { return r.forward(i, t - 1); }, j) : p.delta()[j];
      a[j] = prior[j] * p.emission_pdf(j, x[t]);
    }
    double c = -0.0;
    for (std::size_t j = 0; j < n; ++j) c = c + a[j];
    // A zero sum at a finite x means every product underflowed, which splits into two cases: no
    // state can weigh x at all, or the log-domain step can recover the ratios.
    if (c == 0.0 && std::isfinite(x[t])) {
      if (beyond_every_state(p, x[t])) {  // passed over: the probabilities stay
        // A passed-over column repeats the one before it, or delta before any weighing, and L is
        // unchanged.
        for (std::size_t j = 0; j < n; ++j) r.forward(j, t) = started ? r.forward(j, t - 1) : p.delta()[j];
        continue;
      }
      const double log_c = log_domain_step(p, prior.data(), x[t], a.data());
      L = started ? L + log_c : log_c;
      started = true;
      for (std::size_t j = 0; j < n; ++j) r.forward(j, t) = a[j];
      continue;
    }
    // L accumulates ln c_t. For example, c = 0.5 then 0.25 gives L = ln 0.125, so the negative
    // log-likelihood is about 2.079.
    L = started ? L + std::log(c) : std::log(c);
    started = true;
    for (std::size_t j = 0; j < n; ++j) r.forward(j, t) = a[j] / c;
  }
  r.neg_log_likelihood = -L;
  return r;
}

ProbArray scaled_backward(const GaussianHmmParams& p, std::span<const double> x) {
  const std::size_t n = p.n_states(), T = x.size();
  ProbArray b(n, T);
  if (T == 0) return b;
  // The last column is all ones. When T = 1, the loop below does not run.
  for (std::size_t i = 0; i < n; ++i) b(i, T - 1) = 1.0;
  // The observations before the first weighed one are passed over, and the
  // forward pass weighs that one from delta, without a step through gamma.
  std::size_t first = 0;
  while (first < T && beyond_every_state(p, x[first])) ++first;
  std::vector<double> s(n), f(n);
  for (std::size_t t = T - 1; t >= 1; --t) {
    // For t <= first, the forward pass weighed x[first] from delta, so the step back from first
    // does not go through gamma; it uses only f_i b(i, t), mirroring that pass.
    const bool moved = t > first;
    for (std::size_t j = 0; j < n; ++j) f[j] = p.emission_pdf(j, x[t]);
    double S = -0.0;
    for (std::size_t i = 0; i < n; ++i) {
      double si = 0.0;
      if (moved) {
        for (std::size_t j = 0; j < n; ++j) si = si + (p.gamma()[i][j] * f[j]) * b(j, t);
      } else {
        si = f[i] * b(i, t);
      }
      s[i] = si;
      S = S + si;
    }
    // A zero sum at a finite x either passes the observation over by copying column t, or rebuilds
    // column t - 1 in log space.
    if (S == 0.0 && std::isfinite(x[t])) {
      if (beyond_every_state(p, x[t])) {  // passed over: the values stay
        for (std::size_t i = 0; i < n; ++i) b(i, t - 1) = b(i, t);
      } else {
        log_domain_backward(p, x[t], b, t, moved, s.data());
      }
      continue;
    }
    // A zero or NaN sum (for instance from a NaN observation) leaves column t - 1 all 0.
    for (std::size_t i = 0; i < n; ++i) b(i, t - 1) = S > 0.0 ? s[i] / S : 0.0;
  }
  return b;
}

// Each column's posterior is forward times backward, normalised to sum 1. A column whose products
// sum to zero or NaN comes out all 0.
ProbArray smooth(const ProbArray& fwd, const ProbArray& b) {
  const std::size_t n = fwd.rows(), T = fwd.cols();
  ProbArray out(n, T);
  std::vector<double> u(n);
  for (std::size_t t = 0; t < T; ++t) {
    double U = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      u[i] = fwd(i, t) * b(i, t);
      U = U + u[i];
    }
    for (std::size_t i = 0; i < n; ++i) out(i, t) = U > 0.0 ? u[i] / U : 0.0;
  }
  return out;
}

ProbArray forward_backward_smooth(const GaussianHmmParams& p, std::span<const double> x) {
  return smooth(scaled_forward(p, x).forward, scaled_backward(p, x));
}

HmmResult<GaussianHmmDecode> decode(const GaussianHmmParams& p, std::span<const double> x) {
  const std::size_t n = p.n_states(), T = x.size();
  if (T == 0) return GaussianHmmError::insufficient_data(1, 0);
  ForwardPass fp = scaled_forward(p, x);
  GaussianHmmDecode d;
  // Smoothing reads fp.forward, so it must run before fp.forward is moved out on the next line.
  d.smooth_probs = smooth(fp.forward, scaled_backward(p, x));
  d.filter_probs = std::move(fp.forward);
  d.neg_log_likelihood = fp.neg_log_likelihood;

  // Viterbi: scores V and back-pointers P, n rows of T.
  ProbArray V(n, T);
  std::vector<std::size_t> P(n * T, 0);
  // The 1e-300 floor keeps the start finite when delta_i times the density is 0, scoring it about
  // -690.8 instead of -infinity.
  for (std::size_t i = 0; i < n; ++i) V(i, 0) = std::log(p.delta()[i] * p.emission_pdf(i, x[0]) + 1e-300);
  for (std::size_t t = 1; t < T; ++t) {
    for (std::size_t j = 0; j < n; ++j) {
      // The density itself gets no floor, so a zero density makes every score into j -infinity.
      const double log_f = std::log(p.emission_pdf(j, x[t]));
      double best = -kInf;
      std::size_t arg = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const double v = (V(i, t - 1) + std::log(p.gamma()[i][j] + 1e-300)) + log_f;
        // The strict comparison keeps the lowest i among ties. If every candidate is -infinity or
        // NaN, arg stays 0.
        if (v > best) {
          best = v;
          arg = i;
        }
      }
      V(j, t) = best;
      P[j * T + t] = arg;
    }
  }
  std::size_t k = 0;
  for (std::size_t m = 1; m < n; ++m)
    if (!(V(k, T - 1) > V(m, T - 1))) k = m;
  d.viterbi_path.assign(T, 0);
  d.viterbi_path[T - 1] = k;
  // Entry P[j * T + t] holds the best predecessor at t - 1 of state j at t.
  for (std::size_t t = T - 1; t >= 1; --t) d.viterbi_path[t - 1] = P[d.viterbi_path[t] * T + t];
  return d;
}

// Advances the filter by one observation, keeping probs_ and started_ between calls; the first
// call weighs x from delta.
const std::vector<double>& GaussianHmmFilter::next(double x) {
  const std::size_t n = params_.n_states();
  for (std::size_t j = 0; j < n; ++j)
    prior_[j] = started_ ? propagate(params_, [&](std::size_t i) { return probs_[i]; }, j) : params_.delta()[j];
  double S = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    weighed_[j] = prior_[j] * params_.emission_pdf(j, x);
    S = S + weighed_[j];
  }
  if (S > 0.0) {
    for (std::size_t j = 0; j < n; ++j) weighed_[j] = weighed_[j] / S;
  } else if (S == 0.0 && std::isfinite(x)) {
    // This returns before probs_ or started_ change, so a passed-over observation does not count
    // as the first weighed one.
    if (beyond_every_state(params_, x)) return state_probabilities();
    log_domain_step(params_, prior_.data(), x, weighed_.data());
  }
  // Swapping hands the new probabilities to probs_ and keeps the old buffer as next call's
  // scratch, with no allocation.
  probs_.swap(weighed_);
  started_ = true;
  return probs_;
}

}  // namespace tessaline::regimes::gaussian_hmm
