#pragma once
// MACDFIX: MACD with the fixed 12/26 periods and factors 0.15 / 0.075.
// MACDEXT: MACD whose three averages are each chosen by an MA-type code; with
// all three codes EMA it is exactly MACD, otherwise each line is a TA-Lib-style
// stage (code 1 the seeded exponential stage, any other code the simple average).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "indicators/talib/macd.hpp"
#include "indicators/talib/talib_sma.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::incremental::macd_ext {

class MACDFIX {
 public:
  // next_block takes NaN rows itself: NaN out, no step.
  static constexpr bool kBlockTakesNaN = true;

  explicit MACDFIX(std::size_t signalperiod) : engine_(12, 26, 0.15, 0.075, signalperiod) {}

  MacdOutput next(double x) { return engine_.next(x); }
  void next_block(const double* x, double* const* out, std::size_t n) { engine_.next_block(x, out, n); }

 private:
  macd::detail::MacdEngine engine_;
};

class MACDEXT {
 public:
  // next_block takes NaN rows itself: NaN out, no step.
  static constexpr bool kBlockTakesNaN = true;

  // The periods are used as passed: a fast period above the slow one gives
  // slow-minus-fast-ordered lines, not swapped ones.
  MACDEXT(std::size_t fastperiod, std::uint8_t fastmatype, std::size_t slowperiod, std::uint8_t slowmatype,
          std::size_t signalperiod, std::uint8_t signalmatype)
      : all_ema_(fastmatype == 1 && slowmatype == 1 && signalmatype == 1),
        macd_(all_ema_ ? fastperiod : 0, all_ema_ ? slowperiod : 0, all_ema_ ? signalperiod : 0),
        fast_(all_ema_ ? 0 : fastperiod, fastmatype),
        slow_(all_ema_ ? 0 : slowperiod, slowmatype),
        signal_(all_ema_ ? 0 : signalperiod, signalmatype) {}

  MacdOutput next(double x) {
    if (all_ema_) return macd_.next(x);
    const double f = fast_.next(x);
    const double s = slow_.next(x);
    const double m = f - s;
    if (!started(m)) return {kNaN, kNaN, kNaN};
    const double g = signal_.next(m);
    if (std::isnan(g)) return {kNaN, kNaN, kNaN};
    return {m, g, m - g};
  }

  // Exactly `for i < n: (out[0][i], out[1][i], out[2][i]) = next(x[i])`, except
  // that a NaN input gives NaN outputs and steps nothing. Stretches without a
  // NaN input go in pieces (see piece()).
  void next_block(const double* x, double* const* out, std::size_t n) {
    if (all_ema_) return macd_.next_block(x, out, n);
    for (std::size_t i = 0; i < n;) {
      if (std::isnan(x[i])) {
        out[0][i] = kNaN, out[1][i] = kNaN, out[2][i] = kNaN;
        ++i;
        continue;
      }
      std::size_t e = i + 1;
      while (e < n && e - i < kPiece && !std::isnan(x[e])) ++e;
      piece(x + i, out[0] + i, out[1] + i, out[2] + i, e - i);
      i = e;
    }
  }

 private:
  // Rows a piece: its four lines stay within the first-level cache.
  static constexpr std::size_t kPiece = 1024;

  // Whether the MACD line has had its first value, m being the newest: from
  // then on every MACD value steps the signal stage, a NaN one included (both
  // infinities in the window of the fast or slow average, or +inf - +inf),
  // which a simple average counts as a value of its window.
  bool started(double m) {
    started_ = started_ || !std::isnan(m);
    return started_;
  }

  // next over m rows: the fast and slow stages over the rows (two simple
  // averages side by side, else each by its block form), the signal
  // stage over the MACD values from the line's first value on, then the
  // outputs.
  void piece(const double* x, double* macd, double* signal, double* hist, std::size_t m) {
    if (line_.size() < 4 * m) line_.resize(4 * m);
    double* const f = line_.data();
    double* const s = f + m;
    double* const v = s + m;
    double* const g = v + m;
    if (!fast_.is_ema() && !slow_.is_ema()) {
      sma_pair_block(fast_.sma(), slow_.sma(), x, m, [v](std::size_t k, double a, double b) { v[k] = a - b; });
    } else {
      fast_.next_block(x, f, m);
      slow_.next_block(x, s, m);
      for (std::size_t k = 0; k < m; ++k) v[k] = f[k] - s[k];
    }
    std::size_t first = 0;
    while (first < m && !started(v[first])) macd[first] = signal[first] = hist[first] = kNaN, ++first;
    signal_.next_block(v + first, g + first, m - first);
    for (std::size_t k = first; k < m; ++k) {
      double a = kNaN, b = kNaN, c = kNaN;
      const double w = g[k];
      if (!std::isnan(w)) a = v[k], b = w, c = v[k] - w;
      macd[k] = a, signal[k] = b, hist[k] = c;
    }
  }

  bool all_ema_;
  macd::MACD macd_;
  MaStage fast_;
  MaStage slow_;
  MaStage signal_;
  bool started_ = false;      // the MACD line has had its first value
  std::vector<double> line_;  // piece's fast, slow, MACD and signal values
};

}  // namespace tessaline::indicators::incremental::macd_ext
