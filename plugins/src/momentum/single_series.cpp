// Single-series momentum plug-ins: one Float64 input, one Float64 output named
// after that input.
#include "indicators/incremental/cmo.hpp"
#include "indicators/incremental/mom.hpp"
#include "indicators/incremental/trix.hpp"
#include "momentum/momentum.hpp"

using namespace tessaline::plugins;
using namespace tessaline::plugins::momentum;
namespace ind = tessaline::indicators::incremental;

// clang-format off
TESSALINE_PLUGIN(cmo,     first_input(float64_type()), period_series<ind::cmo::CmoState>)
TESSALINE_PLUGIN(mom,     first_input(float64_type()), period_series<ind::mom::MOM>)
TESSALINE_PLUGIN(roc,     first_input(float64_type()), period_series<ind::mom::ROC>)
TESSALINE_PLUGIN(rocp,    first_input(float64_type()), period_series<ind::mom::ROCP>)
TESSALINE_PLUGIN(rocr,    first_input(float64_type()), period_series<ind::mom::ROCR>)
TESSALINE_PLUGIN(rocr100, first_input(float64_type()), period_series<ind::mom::ROCR100>)
TESSALINE_PLUGIN(trix,    first_input(float64_type()), period_series<ind::trix::TRIX>)
// clang-format on
