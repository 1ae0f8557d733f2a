#pragma once
// Block kernel of Tillson's T3 past its warm-up: the six exponential stages
// stepped row after row with their values in registers.
#include <cstddef>

namespace tessaline::kernels {

// The smoothing factor and the weights of stages 3 to 6 in the output
// e3 * c4 + (e4 * c3 + (e5 * c2 - e6 * a)).
struct T3Weights {
  double alpha, c4, c3, c2, a;
};

// For each row i < n: a NaN x[i] gives NaN and steps nothing; otherwise every
// stage k steps e[k] = fma(alpha, in - e[k], e[k]) with `in` the stage before
// (x[i] for the first), and the output is NaN where e[5] is NaN, else the
// weighted sum. e holds the six stage values and is left as the rows left it.
void t3_steady(double* e, const T3Weights& w, const double* x, double* out, std::size_t n);

}  // namespace tessaline::kernels
