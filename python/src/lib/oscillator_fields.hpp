#pragma once
// Record fields from the oscillator cores' step values, shared by the batch
// functions and the streaming objects.
#include "indicators/oscillators/cycle_trend_oscillators.hpp"
#include "interface.hpp"

namespace tessaline_python {

constexpr auto trend_roc_fields = [](tessaline::indicators::reversion_index::TrendRoc o) {
  return TrendRocResult{o.trend, o.roc};
};

}  // namespace tessaline_python
