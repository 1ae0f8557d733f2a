#pragma once
// Record fields from the filter cores' step values, shared by the batch
// functions and the streaming objects.
#include "indicators/averages/adaptive_offset_averages.hpp"
#include "interface.hpp"

namespace tessaline_python {

constexpr auto zero_lag_fields = [](tessaline::indicators::zero_lag::ZeroLagOutput o) {
  return ZeroLagResult{o.value, o.trigger};
};

}  // namespace tessaline_python
