// Core ns per bar of the price transforms, volatility and volume indicators.
#include "bench_common.hpp"
#include "indicators/talib/simple.hpp"
#include "indicators/talib/ta_atr.hpp"
#include "indicators/talib/trange.hpp"
#include "indicators/talib/volume_ta.hpp"

using namespace tessaline::indicators::incremental;
using bench::op;
using tessaline::HLC;
using tessaline::OHLC;
using tessaline::Pair;

// The parentheses fix the order of the additions, so the floating-point rounding is the same on
// every bar; multiplying by 0.25 gives the mean of the four prices.
BENCH_ROW(avgprice, bench::ohlc, op([](OHLC b) { return (((b.open + b.high) + b.low) + b.close) * 0.25; }));
BENCH_ROW(medprice, bench::hl, op([](Pair b) { return (b.first + b.second) * 0.5; }));
BENCH_ROW(typprice, bench::hlc, op([](HLC b) { return ((b.high + b.low) + b.close) / 3.0; }));
// The close is added twice, so it carries half the weight and high and low a quarter each.
BENCH_ROW(wclprice, bench::hlc, op([](HLC b) { return ((b.close + b.close) + (b.high + b.low)) * 0.25; }));
BENCH_ROW(atr, bench::hlc, ta_atr::TaATR(14));
BENCH_ROW(natr, bench::hlc, trange::TaNATR(14));
BENCH_ROW(trange, bench::hlc, trange::TaTRANGE());
BENCH_ROW(ad, bench::hlcv, volume_ta::AD());
BENCH_ROW(adosc, bench::hlcv, volume_ta::ADOSC(3, 10));
// OBV takes only the close and volume columns.
BENCH_ROW(obv, bench::cv, simple::OBV());
BENCH_ROW(mfi, bench::hlcv, simple::MFI(14));
