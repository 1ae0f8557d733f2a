#pragma once
// The special functions the core takes from Boost.Math, under one policy: a
// domain, pole, overflow or evaluation failure returns its quiet value (NaN,
// infinity) instead of throwing, and errno is never touched.
#include <boost/math/distributions/normal.hpp>
#include <boost/math/special_functions/gamma.hpp>

namespace tessaline::special {

namespace bmp = boost::math::policies;
using Quiet = bmp::policy<bmp::domain_error<bmp::ignore_error>, bmp::pole_error<bmp::ignore_error>,
                          bmp::overflow_error<bmp::ignore_error>, bmp::underflow_error<bmp::ignore_error>,
                          bmp::denorm_error<bmp::ignore_error>, bmp::evaluation_error<bmp::ignore_error>,
                          bmp::rounding_error<bmp::ignore_error>,
                          bmp::indeterminate_result_error<bmp::ignore_error>>;

// The gamma function.
inline double gamma(double x) { return boost::math::tgamma(x, Quiet{}); }

// ln |gamma(x)|, without the global sign variable of std::lgamma.
inline double log_gamma(double x) { return boost::math::lgamma(x, Quiet{}); }

// The regularised lower incomplete gamma function P(a, x).
inline double gamma_p(double a, double x) { return boost::math::gamma_p(a, x, Quiet{}); }

// The normal distribution function with the given mean and standard deviation.
inline double normal_cdf(double x, double mean, double sd) {
  return boost::math::cdf(boost::math::normal_distribution<double, Quiet>(mean, sd), x);
}

// The standard normal quantile of p in [0, 1].
inline double normal_quantile(double p) {
  return boost::math::quantile(boost::math::normal_distribution<double, Quiet>(0.0, 1.0), p);
}

}  // namespace tessaline::special
