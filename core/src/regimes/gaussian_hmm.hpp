#pragma once
// A Gaussian hidden Markov model: n hidden states, a transition matrix between
// them, and one real observation per step drawn from the current state's density.
// A state's density is normal, or, when its tail shape lambda differs from 1, a
// generalised normal of shape 2 / lambda and scale equal to the state's std.
//
//   EmissionDensity     one state's density
//   GaussianHmmParams   the model, built only through new_with_lambdas, which
//                       validates it: every index below n_states is then valid
//   scaled_forward      filtered state probabilities and the log-likelihood
//   scaled_backward, forward_backward_smooth, decode (smoothing and Viterbi),
//   GaussianHmmFilter; the fit is in gaussian_hmm_fit.hpp
//
// Probability arrays are n rows (states) of T values (time), one contiguous block.
// Failures are values (GaussianHmmError); nothing here throws for bad input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "utils/error.hpp"

namespace tessaline::regimes::gaussian_hmm {

// ---- Errors and results ------------------------------------------------------

class GaussianHmmError {
 public:
  enum class Kind { InvalidParams, InsufficientData, EmNotConverged };

  static GaussianHmmError invalid_params(std::string message) {
    return GaussianHmmError(Kind::InvalidParams, std::move(message), 0, 0);
  }
  static GaussianHmmError insufficient_data(std::uint64_t min, std::uint64_t got) {
    return GaussianHmmError(Kind::InsufficientData, {}, min, got);
  }
  static GaussianHmmError em_not_converged(std::uint64_t max_iter) {
    return GaussianHmmError(Kind::EmNotConverged, {}, max_iter, 0);
  }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // The one text form: `InvalidParams("...")` with the message escaped,
  // `InsufficientData { min: 1, got: 0 }`, `EmNotConverged { max_iter: 100 }`.
  std::string debug() const;

  bool operator==(const GaussianHmmError&) const = default;

 private:
  GaussianHmmError(Kind kind, std::string message, std::uint64_t a, std::uint64_t b)
      : kind_(kind), message_(std::move(message)), a_(a), b_(b) {}
  Kind kind_;
  std::string message_;
  std::uint64_t a_;  // min, or max_iter
  std::uint64_t b_;  // got
};

// A value or the error that prevented it.
template <class T>
class HmmResult {
 public:
  HmmResult(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  HmmResult(GaussianHmmError error) : v_(std::move(error)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  const T& value() const& {
    if (!ok()) throw CoreError("HmmResult::value on an error: " + error().debug());
    return std::get<0>(v_);
  }
  T&& value() && {
    if (!ok()) throw CoreError("HmmResult::value on an error: " + error().debug());
    return std::get<0>(std::move(v_));
  }
  const GaussianHmmError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, GaussianHmmError> v_;
};

// Success or the error of a check.
using HmmStatus = HmmResult<std::monostate>;

// ---- Probability arrays ------------------------------------------------------

// n rows of T values in one block; (i, t) is state i at time t.
class ProbArray {
 public:
  ProbArray() = default;
  ProbArray(std::size_t rows, std::size_t cols, double fill = 0.0);
  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  double& operator()(std::size_t i, std::size_t t) { return data_[i * cols_ + t]; }
  double operator()(std::size_t i, std::size_t t) const { return data_[i * cols_ + t]; }
  std::span<const double> row(std::size_t i) const { return {data_.data() + i * cols_, cols_}; }
  bool operator==(const ProbArray&) const = default;

 private:
  std::size_t rows_ = 0, cols_ = 0;
  std::vector<double> data_;
};

// ---- The model ---------------------------------------------------------------

// The density of one state at location `mean`, scale sigma and tail shape lambda:
//   normal (|lambda - 1| < 1e-12):  exp(-(d d) / (2 sigma^2)) / sqrt(2 pi sigma^2),  d = x - mean
//   generalised:  beta / (Gamma(1 / beta) 2 sigma) exp(-|d / sigma|^beta),  beta = 2 / lambda
// The constants that depend on sigma and lambda (the gamma function among them)
// are computed once, here.
class EmissionDensity {
 public:
  EmissionDensity(double mean, double sigma, double lambda);
  bool normal() const { return normal_; }
  double pdf(double x) const {
    const double d = x - mean_;
    if (normal_) return std::exp(-(d * d) / two_var_) / norm_;
    return coef_ * std::exp(-std::pow(std::fabs(d / sigma_), beta_));
  }
  // The natural logarithm of the same density, formed from its terms (for steps
  // where every density underflows).
  double log_pdf(double x) const;
  // sigma^2, or sigma^2 Gamma(3 / beta) / Gamma(1 / beta).
  double variance() const { return variance_; }

 private:
  double mean_, sigma_;
  bool normal_;
  double beta_;     // 2 / lambda
  double two_var_;  // 2 sigma^2 (normal)
  double norm_;     // sqrt(2 pi sigma^2) (normal)
  double coef_ = 0.0;  // beta / (Gamma(1 / beta) 2 sigma) (generalised)
  double variance_;
};

class GaussianHmmParams {
 public:
  // Takes the five vectors (gamma as rows); n_states is the length of delta.
  // Returns the model, or the first failed check of validate.
  static HmmResult<GaussianHmmParams> new_with_lambdas(std::vector<double> delta,
                                                       std::vector<std::vector<double>> gamma,
                                                       std::vector<double> means, std::vector<double> stds,
                                                       std::vector<double> lambdas);

  // The checks, in order: n_states > 0; every vector of length n_states (lambdas
  // may be empty); each lambda positive and finite; delta sums to 1 within 1e-8;
  // each gamma row of length n_states and summing to 1 within 1e-8; each std
  // positive and finite; each delta and gamma entry >= 0; each mean finite. A NaN
  // or infinite sum fails. Sums run from -0.0. (The last three come last, so a
  // set that fails an earlier check keeps that check's message.)
  HmmStatus validate() const;

  std::size_t n_states() const { return n_; }
  const std::vector<double>& delta() const { return delta_; }
  const std::vector<std::vector<double>>& gamma() const { return gamma_; }
  const std::vector<double>& means() const { return means_; }
  const std::vector<double>& stds() const { return stds_; }
  const std::vector<double>& lambdas() const { return lambdas_; }
  // lambdas[i], or 1.0 where lambdas holds no value for i.
  double lambda(std::size_t i) const { return i < lambdas_.size() ? lambdas_[i] : 1.0; }
  // Whether state i uses the normal density: |lambda - 1| < 1e-12.
  bool is_normal(std::size_t i) const { return dens_[i].normal(); }

  // The emission density of state i at x, its logarithm and its variance (EmissionDensity).
  double emission_pdf(std::size_t i, double x) const { return dens_[i].pdf(x); }
  double log_emission_pdf(std::size_t i, double x) const { return dens_[i].log_pdf(x); }
  double variance(std::size_t i) const { return dens_[i].variance(); }

  // Bayesian information criterion 2 nll + k ln T, k = n (n + 3) - 2 (+ n with
  // lambdas counted).
  HmmResult<double> bic_with_options(std::span<const double> observations, bool count_lambdas) const;

 private:
  GaussianHmmParams() = default;
  std::vector<double> delta_;
  std::vector<std::vector<double>> gamma_;
  std::vector<double> means_;
  std::vector<double> stds_;
  std::vector<double> lambdas_;
  std::size_t n_ = 0;
  std::vector<EmissionDensity> dens_;
};

// ---- Inference ---------------------------------------------------------------

struct ForwardPass {
  ProbArray forward;  // P(state i at t | x_0..x_t)
  double neg_log_likelihood;
};

// The scaled forward pass. Each step multiplies the propagated probabilities by
// the densities and divides by their sum c_t; -sum ln c_t is returned. A step
// whose densities all underflow for a finite observation (c_t = 0) is formed
// from log-densities instead, so the series recovers rather than turning NaN.
// A finite observation whose log-density is -infinity in every state (its
// squared deviation overflows everywhere, beyond about 1.3e154 standard
// deviations) weighs nothing: it is passed over as if it had not come, its
// column repeating the probabilities before it (delta before any) and the
// likelihood leaving it out.
ForwardPass scaled_forward(const GaussianHmmParams& params, std::span<const double> observations);

// The backward values: b(i, T - 1) = 1, and b(i, t - 1) = sum over j of
// gamma[i][j] f_j(x_t) b(j, t), normalised by its own sum at each step (all zeros
// where that sum is not positive). A step whose densities all underflow for a
// finite observation is formed from log-densities, as in the forward pass,
// instead of zeroing every earlier step. An observation the forward pass passes
// over leaves the values as they are (b(., t - 1) = b(., t)), and the step into
// the first observation it weighs goes without gamma, as in the forward pass.
ProbArray scaled_backward(const GaussianHmmParams& params, std::span<const double> observations);

// Smoothed probabilities from the forward rows and the backward values:
// forward(i, t) b(i, t) normalised over i at each t (all zeros where the sum is
// not positive).
ProbArray smooth(const ProbArray& forward, const ProbArray& backward);

// Smoothed probabilities P(state i at t | all observations): smooth of the
// scaled forward and backward passes.
ProbArray forward_backward_smooth(const GaussianHmmParams& params, std::span<const double> observations);

struct GaussianHmmDecode {
  ProbArray smooth_probs;
  ProbArray filter_probs;
  std::vector<std::size_t> viterbi_path;
  double neg_log_likelihood;
};

// One forward pass shared by filter_probs and the smoothing, then Viterbi in
// logarithms: among equal scores the lowest predecessor wins, among equal final
// scores the highest state. An empty series is InsufficientData { min: 1, got: 0 }.
HmmResult<GaussianHmmDecode> decode(const GaussianHmmParams& params, std::span<const double> observations);

// The forward pass one observation at a time: the first step weighs the
// densities by delta, every later one by the previous probabilities moved
// through gamma. Equals scaled_forward's rows bit for bit; an observation it
// passes over returns state_probabilities() and moves nothing.
class GaussianHmmFilter {
 public:
  explicit GaussianHmmFilter(GaussianHmmParams params)
      : params_(std::move(params)),
        probs_(params_.n_states(), 0.0),
        prior_(params_.n_states(), 0.0),
        weighed_(params_.n_states(), 0.0) {}

  const std::vector<double>& next(double x);

  // delta before the first observation, then the last result.
  const std::vector<double>& state_probabilities() const { return started_ ? probs_ : params_.delta(); }

 private:
  GaussianHmmParams params_;
  std::vector<double> probs_;
  std::vector<double> prior_;    // the step's propagated probabilities
  std::vector<double> weighed_;  // the step's result, until it is kept
  bool started_ = false;
};

}  // namespace tessaline::regimes::gaussian_hmm
