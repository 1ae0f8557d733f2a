#pragma once
// The conversion of the interface's HMM record into the core's model, shared by
// the HMM functions and the HMM object.
#include "interface.hpp"
#include "regimes/gaussian_hmm.hpp"

namespace tessaline_python {

// n = n_states; transition (i, j) = gamma_flat[i n + j], further elements
// ignored; empty lambdas become n ones. A gamma_flat shorter than n x n fails
// with the index message before anything is allocated; an invalid model fails
// with "invalid HMM params: " and the error's debug form, and so does an n_states
// other than the length of delta (the model's size), before gamma_flat is read.
// Failures throw.
tessaline::regimes::gaussian_hmm::GaussianHmmParams core_params_from_py(const GaussianHmmParamsPy& py);

}  // namespace tessaline_python
