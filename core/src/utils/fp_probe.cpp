#include "utils/fp_probe.hpp"

namespace tessaline::utils {

// Compiled with the library's own flags; a build that contracts a*b+c into one
// fused operation changes this result, which the tests check.
double plain_multiply_add(double a, double b, double c) { return a * b + c; }

}  // namespace tessaline::utils
