// Core ns per bar of the Hilbert-transform cycle indicators.
#include "bench_common.hpp"
#include "indicators/talib/hilbert_ta.hpp"

using namespace tessaline::indicators::incremental::hilbert_ta;

BENCH_ROW(ht_dcperiod, bench::close, HT_DCPERIOD());
BENCH_ROW(ht_dcphase, bench::close, HT_DCPHASE());
BENCH_ROW(ht_phasor, bench::close, HT_PHASOR());
BENCH_ROW(ht_sine, bench::close, HT_SINE());
BENCH_ROW(ht_trendline, bench::close, HT_TRENDLINE());
BENCH_ROW(ht_trendmode, bench::close, HT_TRENDMODE());
