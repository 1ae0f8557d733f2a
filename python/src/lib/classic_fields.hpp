#pragma once
// Record fields from the classic cores' step values, shared by the batch
// functions and the streaming objects. AROON steps (down, up).
#include "indicators/talib/aroon.hpp"
#include "indicators/talib/hilbert_ta.hpp"
#include "interface.hpp"
#include "traits.hpp"

namespace tessaline_python {

constexpr auto aroon_fields = [](tessaline::indicators::incremental::aroon::AroonOutput o) {
  return AroonResult{o.up, o.down};
};
constexpr auto phasor_fields = [](tessaline::indicators::incremental::hilbert_ta::PhasorOutput o) {
  return PhasorResult{o.in_phase, o.quadrature};
};
constexpr auto sine_fields = [](tessaline::indicators::incremental::hilbert_ta::SineOutput o) {
  return HtSineResult{o.sine, o.leadsine};
};
constexpr auto macd_fields = [](tessaline::MacdOutput o) { return MacdResult{o.macd, o.signal, o.histogram}; };
constexpr auto stoch_fields = [](tessaline::StochOutput o) { return StochResult{o.k, o.d}; };

}  // namespace tessaline_python
