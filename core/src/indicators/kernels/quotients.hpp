#pragma once
// Quotients of a line by a whole number, as a divide gives them.
#include <cstddef>

#include "utils/const_divide.hpp"

namespace tessaline::kernels {

// out[k] = a[k] / d.divisor() for k < n, bit for bit: by ConstDivisor's
// multiply path where the processor fuses and a vector's values all lie in
// its range (or are +0.0), else by the divide. a may be out.
void quotients(const double* a, std::size_t n, const utils::ConstDivisor& d, double* out);

}  // namespace tessaline::kernels
