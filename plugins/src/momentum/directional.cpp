// Directional-movement plug-ins: (high, low) or (high, low, close) Float64
// inputs, one Float64 output named after the first input. Every period inside
// the indicator (its own, its DmiCore's, the ADX inside ADXR) is `timeperiod`.
#include "indicators/incremental/dm.hpp"
#include "indicators/incremental/dmi.hpp"
#include "momentum/momentum.hpp"

using namespace tessaline::plugins;
using namespace tessaline::plugins::momentum;
namespace ind = tessaline::indicators::incremental;

// clang-format off
TESSALINE_PLUGIN(plus_dm,  first_input(float64_type()), period_high_low<ind::dm::PLUS_DM>)
TESSALINE_PLUGIN(minus_dm, first_input(float64_type()), period_high_low<ind::dm::MINUS_DM>)
TESSALINE_PLUGIN(plus_di,  first_input(float64_type()), period_high_low_close<ind::dmi::PLUS_DI>)
TESSALINE_PLUGIN(minus_di, first_input(float64_type()), period_high_low_close<ind::dmi::MINUS_DI>)
TESSALINE_PLUGIN(dx,       first_input(float64_type()), period_high_low_close<ind::dmi::DX>)
TESSALINE_PLUGIN(adx,      first_input(float64_type()), period_high_low_close<ind::dmi::ADX>)
TESSALINE_PLUGIN(adxr,     first_input(float64_type()), period_high_low_close<ind::dmi::ADXR>)
// clang-format on
