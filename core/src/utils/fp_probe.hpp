#pragma once

namespace tessaline::utils {

// a * b + c with two roundings, out of line so the compiler cannot fold it.
double plain_multiply_add(double a, double b, double c);

}  // namespace tessaline::utils
