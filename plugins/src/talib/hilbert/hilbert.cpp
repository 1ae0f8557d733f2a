// Hilbert-transform cycle plug-ins: dominant cycle period and phase, phasor
// components, sine wave, instantaneous trendline and trend mode over one price
// column. None reads keywords; each call steps a fresh core indicator.
#include "indicators/talib/hilbert_ta.hpp"
#include "lib/family.hpp"

namespace tessaline::plugins::rows {
namespace hilbert_ta = indicators::incremental::hilbert_ta;
}  // namespace tessaline::plugins::rows

TESSALINE_FAMILY_ROW(ht_dcperiod, real, float64_column(), topic::cycles_filters.warm_up(32).talib("HT_DCPERIOD"),
                     [] { return hilbert_ta::HT_DCPERIOD(); })
TESSALINE_FAMILY_ROW(ht_dcphase, real, float64_column(), topic::cycles_filters.warm_up(63).talib("HT_DCPHASE"),
                     [] { return hilbert_ta::HT_DCPHASE(); })
TESSALINE_FAMILY_ROW(ht_phasor, real, float64_struct("ht_phasor", "inphase", "quadrature"),
                     topic::cycles_filters.warm_up(32).talib("HT_PHASOR"), [] { return hilbert_ta::HT_PHASOR(); })
TESSALINE_FAMILY_ROW(ht_sine, real, float64_struct("ht_sine", "sine", "leadsine"),
                     topic::cycles_filters.warm_up(63).talib("HT_SINE"), [] { return hilbert_ta::HT_SINE(); })
TESSALINE_FAMILY_ROW(ht_trendline, real, float64_column(), topic::cycles_filters.warm_up(63).talib("HT_TRENDLINE"),
                     [] { return hilbert_ta::HT_TRENDLINE(); })
// 1 in trend mode, 0 in cycle mode; the warm-up's NaN becomes 0 and a NaN price a missing row.
TESSALINE_FAMILY_ROW(ht_trendmode, real, int32_column(),
                     topic::cycles_filters.warm_up_as_zero(63).talib("HT_TRENDMODE"),
                     [] { return hilbert_ta::HT_TRENDMODE(); })
