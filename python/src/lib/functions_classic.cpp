// Batch forms of the classic indicators. Each function builds a fresh core
// indicator from its scalar arguments exactly as passed and runs it through the
// batch frame (batch.hpp) over its vectors, in the order the core's step takes
// them.
//
// `nan_skipped` marks the inputs whose NaN the core would keep for good: the
// running totals of AD, ADOSC and OBV (a NaN volume, or a NaN close inside a
// positive range), CCI's window total (after which its guard would report 0.0
// for ever), the smoothed states of EMA, TEMA, KAMA, RSI, MACD, the Hilbert
// filters, SMA's running sum and the smoothing stages behind STOCH's close.
// A NaN high or low of ADOSC, a NaN price of OBV and any NaN of ADX show no
// NaN but would still be taken in for good (a bar without a move or range, or
// one the next bar compares against, in a running total or smoothed sum), so
// they are skipped too, as are AD's high and low with its close and volume.
// Everything else is stepped as given: DEMA and T3 pass over a NaN themselves;
// the windows of WMA, MOM, ROC, WILLR, AROON and STOCH's range let it go after
// `period` bars; SAR keeps no NaN from it (no comparison with a NaN holds, so
// it counts as a bar without a move, and its state returns to clean data's).
#include <cstdint>
#include <vector>

#include "batch.hpp"
#include "classic_fields.hpp"
#include "indicators/averages/smoothing.hpp"
#include "indicators/averages/tema.hpp"
#include "indicators/talib/aroon.hpp"
#include "indicators/talib/cci.hpp"
#include "indicators/talib/dema.hpp"
#include "indicators/talib/dmi.hpp"
#include "indicators/talib/hilbert_ta.hpp"
#include "indicators/talib/macd.hpp"
#include "indicators/talib/mom.hpp"
#include "indicators/talib/overlap_ta.hpp"
#include "indicators/talib/rsi.hpp"
#include "indicators/talib/sar.hpp"
#include "indicators/talib/simple.hpp"
#include "indicators/talib/stoch.hpp"
#include "indicators/talib/volume_ta.hpp"
#include "indicators/talib/willr.hpp"
#include "interface.hpp"

namespace tessaline_python {

namespace ind = tessaline::indicators;
namespace inc = tessaline::indicators::incremental;
namespace ht = tessaline::indicators::incremental::hilbert_ta;
using inc::aroon::AROON, inc::cci::CCI, inc::dema::DEMA, inc::dmi::ADX, inc::macd::MACD, inc::mom::MOM,
    inc::mom::ROC, inc::overlap_ta::KAMA, inc::overlap_ta::T3, inc::sar::SAR, inc::simple::OBV, inc::stoch::STOCH,
    inc::volume_ta::AD, inc::volume_ta::ADOSC, inc::willr::WILLR, ind::rsi::RSI, ind::smoothing::EMA,
    ind::smoothing::SMA, ind::smoothing::WMA, ind::tema::TEMA;
using V = seq<f64>;

V ad(V high, V low, V close, V volume) {
  return batch(AD(), as_is, nan_skipped(high), nan_skipped(low), nan_skipped(close), nan_skipped(volume));
}
V adosc(V high, V low, V close, V volume, u64 fast, u64 slow) {
  return batch(ADOSC(fast, slow), as_is, nan_skipped(high), nan_skipped(low), nan_skipped(close),
               nan_skipped(volume));
}
V adx(u64 period, V high, V low, V close) {
  return batch(ADX(period), as_is, nan_skipped(high), nan_skipped(low), nan_skipped(close));
}
seq<AroonResult> aroon(u64 period, V high, V low) { return batch(AROON(period), aroon_fields, high, low); }
V cci(u64 period, V high, V low, V close) {
  return batch(CCI(period), as_is, nan_skipped(high), nan_skipped(low), nan_skipped(close));
}
V dema(u64 period, V series) { return batch(DEMA(period), as_is, series); }
V ema(u64 period, V series) { return batch(EMA(period), as_is, nan_skipped(series)); }
V htdcperiod(V series) { return batch(ht::HT_DCPERIOD(), as_is, nan_skipped(series)); }
V htdcphase(V series) { return batch(ht::HT_DCPHASE(), as_is, nan_skipped(series)); }
seq<PhasorResult> htphasor(V series) { return batch(ht::HT_PHASOR(), phasor_fields, nan_skipped(series)); }
seq<HtSineResult> htsine(V series) { return batch(ht::HT_SINE(), sine_fields, nan_skipped(series)); }
V httrendmode(V series) { return batch(ht::HT_TRENDMODE(), as_is, nan_skipped(series)); }
V kama(u64 period, V series) { return batch(KAMA(period), as_is, nan_skipped(series)); }
seq<MacdResult> macd(u64 fast, u64 slow, u64 signal, V series) {
  return batch(MACD(fast, slow, signal), macd_fields, nan_skipped(series));
}
V mom(u64 period, V series) { return batch(MOM(period), as_is, series); }
V obv(V price, V volume) { return batch(OBV(), as_is, nan_skipped(price), nan_skipped(volume)); }
V roc(u64 period, V series) { return batch(ROC(period), as_is, series); }
V rsi(u64 period, V series) { return batch(RSI(period), as_is, nan_skipped(series)); }
V sar(f64 acceleration, f64 maximum, V high, V low) { return batch(SAR(acceleration, maximum), as_is, high, low); }
V sma(u64 period, V series) { return batch(SMA(period), as_is, nan_skipped(series)); }
seq<StochResult> stoch(V high, V low, V close, u64 fastk, u64 slowk, u64 slowd) {
  return batch(STOCH(fastk, slowk, 0, slowd, 0), stoch_fields, high, low, nan_skipped(close));
}
V t3(u64 period, f64 v_factor, V series) { return batch(T3(period, v_factor), as_is, series); }
V tema(u64 period, V series) { return batch(TEMA(period), as_is, nan_skipped(series)); }
V willr(u64 period, V high, V low, V close) { return batch(WILLR(period), as_is, high, low, close); }
V wma(u64 period, V series) { return batch(WMA(period), as_is, series); }

}  // namespace tessaline_python
