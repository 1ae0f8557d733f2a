// Core ns per bar of the math and reference plug-ins' work: element-wise math,
// arithmetic, balance of power and the rolling windows.
#include <cmath>
#include <tuple>
#include <vector>

#include "bench_common.hpp"
#include "indicators/averages/smoothing.hpp"
#include "indicators/talib/math.hpp"
#include "indicators/talib/rolling.hpp"

using namespace tessaline::indicators;
using bench::op;
using tessaline::OHLC;
using tessaline::Pair;

namespace {

const auto close_col = [](const bench::Data& d) { return std::tuple{d.close.data()}; };
// The close with a NaN every 64 rows, which the rolling extremes' hooks take
// themselves instead of stepping the runs between them one by one.
const auto holed_col = [](const bench::Data& d) {
  static const std::vector<double> holed = [&] {
    std::vector<double> v(d.close.begin(), d.close.end());
    for (std::size_t i = 63; i < v.size(); i += 64) v[i] = NAN;
    return v;
  }();
  return std::tuple{holed.data()};
};

#define BLOCK_ROW(name, ins, ...) \
  [[maybe_unused]] const int block_row_##name = bench::reg_block(#name, [] { return __VA_ARGS__; }, ins)

}  // namespace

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
// ceil and floor through their block form (the vector rounding), as the
// plug-ins step them, and through next for the gain.
[[maybe_unused]] const int block_row_ceil =
    bench::reg_block("ceil", [] { return math::CEIL(); }, [](const bench::Data& d) { return std::tuple{d.close.data()}; });
[[maybe_unused]] const int block_row_floor =
    bench::reg_block("floor", [] { return math::FLOOR(); }, [](const bench::Data& d) { return std::tuple{d.close.data()}; });
BENCH_ROW(ceil_next, bench::close, math::CEIL());
BENCH_ROW(floor_next, bench::close, math::FLOOR());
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
// The rolling extremes through next_block, as the plug-ins step them on rows
// without missing values or NaN (the window kernel), and row by row through
// next (the deque) beside them.
BLOCK_ROW(max, close_col, incremental::rolling::MAX(30));
BLOCK_ROW(min, close_col, incremental::rolling::MIN(30));
BLOCK_ROW(maxindex, close_col, incremental::rolling::MAXINDEX(30));
BLOCK_ROW(minindex, close_col, incremental::rolling::MININDEX(30));
BLOCK_ROW(max_holed, holed_col, incremental::rolling::MAX(30));
BLOCK_ROW(max_long, close_col, incremental::rolling::MAX(1000));
BLOCK_ROW(maxindex_long, close_col, incremental::rolling::MAXINDEX(1500));
BENCH_ROW(max_next, bench::close, incremental::rolling::MAX(30));
BENCH_ROW(maxindex_next, bench::close, incremental::rolling::MAXINDEX(30));
BENCH_ROW(sum, bench::close, incremental::rolling::SUM(30));
[[maybe_unused]] const int block_row_wma = bench::reg_block(
    "wma", [] { return smoothing::WMA(30); }, [](const bench::Data& d) { return std::tuple{d.close.data()}; });
NEXT_ROW(wma, bench::close, smoothing::WMA(30));
