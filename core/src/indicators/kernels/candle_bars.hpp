#pragma once
// The per-candle values that the candlestick rules read, for a run of candles
// at once.
#include <array>
#include <cstddef>
#include <cstdint>

namespace tessaline::kernels {

// Where candle_bars writes, each array indexed like the candles.
struct CandleBars {
  double* body;       // |close - open|
  double* high_low;   // high - low
  double* shadows;    // (high - top) + (bottom - low)
  double* top;        // close >= open ? close : open
  double* bottom;     // close >= open ? open : close
  std::uint8_t* white;  // close >= open
  // ((body or 0) + (|high_low| or 0)) + (|shadows| or 0), each term present
  // where `totalled` names its range (body, high-low, shadows); +inf when
  // beyond 2^1000 or NaN.
  double* magnitude;
};

// The values of candles [0, n), each computed exactly as written above.
void candle_bars(const double* open, const double* high, const double* low, const double* close, std::size_t n,
                 const std::array<bool, 3>& totalled, const CandleBars& out);

}  // namespace tessaline::kernels
