#pragma once
// The normal density of the regime models' emissions, written once so that every
// model rounds it alike: the variance is sd * sd and 2 pi is kTwoPi (6.283185307179586).
#include <cmath>

#include "utils/angles.hpp"

namespace tessaline::regimes {

// exp(-(x - mean)^2 / (2 var)) / sqrt(2 pi var), var = sd * sd.
inline double normal_density(double x, double mean, double sd) {
  const double d = x - mean;
  const double var = sd * sd;
  return std::exp(-(d * d) / (2.0 * var)) / std::sqrt(kTwoPi * var);
}

// Its logarithm computed directly, -(x - mean)^2 / (2 var) - ln sqrt(2 pi var):
// finite where the density underflows to 0.
inline double normal_log_density(double x, double mean, double sd) {
  const double d = x - mean;
  const double var = sd * sd;
  return -(d * d) / (2.0 * var) - std::log(std::sqrt(kTwoPi * var));
}

}  // namespace tessaline::regimes
