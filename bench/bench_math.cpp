// Core ns per bar of the math and reference plug-ins' work: element-wise math,
// arithmetic, balance of power and the rolling windows.
#include <cmath>
#include <tuple>

#include "bench_common.hpp"
#include "indicators/incremental/rolling.hpp"
#include "indicators/math.hpp"
#include "indicators/smoothing.hpp"

using namespace tessaline::indicators;
using bench::op;
using tessaline::OHLC;
using tessaline::Pair;

BENCH_ROW(acos, bench::unit, math::ACOS());
BENCH_ROW(asin, bench::unit, math::ASIN());
BENCH_ROW(atan, bench::unit, math::ATAN());
BENCH_ROW(cosh, bench::unit, math::COSH());
BENCH_ROW(sinh, bench::unit, math::SINH());
BENCH_ROW(tan, bench::unit, math::TAN());
BENCH_ROW(tanh, bench::unit, math::TANH());
BENCH_ROW(cos, bench::unit, op([](double x) { return std::cos(x); }));
BENCH_ROW(sin, bench::unit, op([](double x) { return std::sin(x); }));
BENCH_ROW(exp, bench::unit, op([](double x) { return std::exp(x); }));
BENCH_ROW(ceil, bench::close, op([](double x) { return std::ceil(x); }));
BENCH_ROW(floor, bench::close, op([](double x) { return std::floor(x); }));
BENCH_ROW(ln, bench::close, op([](double x) { return std::log(x); }));
BENCH_ROW(log10, bench::close, op([](double x) { return std::log10(x); }));
BENCH_ROW(sqrt, bench::close, op([](double x) { return std::sqrt(x); }));
BENCH_ROW(add, bench::xy, op([](Pair p) { return p.first + p.second; }));
BENCH_ROW(sub, bench::xy, op([](Pair p) { return p.first - p.second; }));
BENCH_ROW(mult, bench::xy, op([](Pair p) { return p.first * p.second; }));
BENCH_ROW(div, bench::xy, op([](Pair p) { return p.first / p.second; }));
BENCH_ROW(bop, bench::ohlc, op([](OHLC b) {
            const double range = b.high - b.low;
            return range > 0.0 ? (b.close - b.open) / range : 0.0;
          }));
BENCH_ROW(max, bench::close, incremental::rolling::MAX(30));
BENCH_ROW(min, bench::close, incremental::rolling::MIN(30));
BENCH_ROW(sum, bench::close, incremental::rolling::SUM(30));
BENCH_ROW(maxindex, bench::close, incremental::rolling::MAXINDEX(30));
BENCH_ROW(minindex, bench::close, incremental::rolling::MININDEX(30));
[[maybe_unused]] const int block_row_wma = bench::reg_block(
    "wma", [] { return smoothing::WMA(30); }, [](const bench::Data& d) { return std::tuple{d.close.data()}; });
NEXT_ROW(wma, bench::close, smoothing::WMA(30));
