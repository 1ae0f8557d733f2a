// Core ns per bar of the base plug-ins' indicators (sma, ema, rsi, macd, bbands).
#include "bench_common.hpp"
#include "indicators/averages/smoothing.hpp"
#include "indicators/talib/bbands.hpp"
#include "indicators/talib/macd.hpp"
#include "indicators/talib/rsi.hpp"

using namespace tessaline::indicators;
using tessaline::indicators::incremental::MaType;

BENCH_ROW(sma, bench::close, smoothing::SMA(30));
BENCH_ROW(ema, bench::close, smoothing::EMA(30));
BENCH_ROW(rsi, bench::close, rsi::RSI(14));
BENCH_ROW(macd, bench::close, incremental::macd::MACD(12, 26, 9));
BENCH_ROW(bbands, bench::close, incremental::bbands::BBANDS(20, 2.0, 2.0, MaType::SMA));
