// Hilbert-transform cycle plug-ins: dominant cycle period and phase, phasor
// components, sine wave, instantaneous trendline and trend mode over one price
// column. None reads keywords; each call steps a fresh core indicator.
#include "indicators/incremental/hilbert_ta.hpp"
#include "lib/family.hpp"

namespace tessaline::plugins::family_rows {
namespace hilbert_ta = indicators::incremental::hilbert_ta;
}  // namespace tessaline::plugins::family_rows

// plug-in          inputs  result                                 core indicator
TESSALINE_FAMILY_ROW(ht_dcperiod, 1, float64_result, [] { return hilbert_ta::HT_DCPERIOD(); })  // in: real; warm-up: 32; TA-Lib: HT_DCPERIOD
TESSALINE_FAMILY_ROW(ht_dcphase, 1, float64_result, [] { return hilbert_ta::HT_DCPHASE(); })  // in: real; warm-up: 63; TA-Lib: HT_DCPHASE
TESSALINE_FAMILY_ROW(ht_phasor, 1, struct_result("inphase", "quadrature"), [] { return hilbert_ta::HT_PHASOR(); })  // in: real; warm-up: 32; TA-Lib: HT_PHASOR
TESSALINE_FAMILY_ROW(ht_sine, 1, struct_result("sine", "leadsine"), [] { return hilbert_ta::HT_SINE(); })  // in: real; warm-up: 63; TA-Lib: HT_SINE
TESSALINE_FAMILY_ROW(ht_trendline, 1, float64_result, [] { return hilbert_ta::HT_TRENDLINE(); })  // in: real; warm-up: 63; TA-Lib: HT_TRENDLINE
// 1 in trend mode, 0 in cycle mode; the warm-up's NaN becomes 0 and a NaN price a missing row.
TESSALINE_FAMILY_ROW(ht_trendmode, 1, int32_result, [] { return hilbert_ta::HT_TRENDMODE(); })  // in: real; warm-up: 63 as 0; TA-Lib: HT_TRENDMODE
