// Batch moving averages over a whole series, written as plain array passes.
// The streaming stages of moving_average.hpp compute the same values bar by
// bar; both follow the same order of operations, so they agree to the bit.
#include "indicators/talib/routines/moving_average.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaline::indicators::ta_routines {

namespace {

using Series = std::vector<double>;
using View = std::span<const double>;

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// True when in[begin ..] holds at least n values.
bool has(std::size_t size, std::size_t begin, std::uint64_t n) { return begin < size && n <= size - begin; }

// Simple average of in[begin ..] into out, first value at begin + n - 1; the
// sum settled as stages::Sma settles it.
void sma_pass(View in, std::size_t begin, std::uint64_t n, Series& out) {
  if (!has(in.size(), begin, n)) return;
  const double nf = to_f64(n);
  utils::RunningSum sum;
  const std::size_t first = begin + n - 1;
  for (std::size_t i = begin; i < first; ++i) {
    sum.add(in[i]);
    sum.settle(in.data() + begin, i + 1 - begin);
  }
  for (std::size_t i = first; i < in.size(); ++i) {
    sum.add(in[i]);
    sum.settle(in.data() + (i + 1 - n), n);
    out[i] = sum.value() / nf;
    sum.remove(in[i + 1 - n]);
  }
}

// Exponential average of in[begin ..], seeded by the mean of its first n values.
void ema_pass(View in, std::size_t begin, std::uint64_t n, Series& out) {
  if (!has(in.size(), begin, n)) return;
  const double k = 2.0 / (to_f64(n) + 1.0);
  const std::size_t first = begin + n - 1;
  double seed = 0.0;
  for (std::size_t i = begin; i <= first; ++i) seed = seed + in[i];
  double value = seed / to_f64(n);
  out[first] = value;
  for (std::size_t i = first + 1; i < in.size(); ++i) {
    value = (in[i] - value) * k + value;
    out[i] = value;
  }
}

void wma_pass(View in, std::uint64_t n, Series& out) {
  if (!has(in.size(), 0, n)) return;
  const double divisor = to_f64(n) * (to_f64(n) + 1.0) * 0.5;
  for (std::size_t i = n - 1; i < in.size(); ++i) {
    double weighted = 0.0;
    for (std::size_t j = 0; j < n; ++j) weighted = weighted + to_f64(j + 1) * in[i + 1 - n + j];
    out[i] = weighted / divisor;
  }
}

// The sum of changes settled as stages::Kama settles it.
void kama_pass(View in, std::uint64_t n, Series& out) {
  if (!has(in.size(), 0, checked_add(n, 1))) return;
  utils::RunningSum changes;
  // The change into in[t] enters; the window of changes then starts at in[from].
  auto enter = [&](std::size_t t, std::size_t from) {
    const double* const prices = in.data() + from;
    changes.add(std::fabs(in[t] - in[t - 1]));
    changes.settle(stages::AbsoluteChanges<const double*>{prices}, t - from);
  };
  for (std::size_t t = 1; t <= n; ++t) enter(t, 0);
  double value = in[n - 1];
  value = stages::Kama::step(value, in[n], in[n] - in[0], changes.value());
  out[n] = value;
  for (std::size_t t = n + 1; t < in.size(); ++t) {
    changes.remove(std::fabs(in[t - n] - in[t - n - 1]));
    enter(t, t - n);
    value = stages::Kama::step(value, in[t], in[t] - in[t - n], changes.value());
    out[t] = value;
  }
}

}  // namespace

std::uint64_t ma_lookback(std::uint64_t period, int matype) {
  const std::uint64_t m = period - 1;
  switch (matype) {
    case kDema: return saturating_mul(m, 2);
    case kTema: return saturating_mul(m, 3);
    case kT3: return saturating_mul(m, 6);
    case kKama: return period;
    case kMama: return kMamaLookback;
    default: return m;
  }
}

void mama(std::span<const double> x, double fastlimit, double slowlimit, std::vector<double>& out_mama,
          std::vector<double>& out_fama) {
  out_mama.assign(x.size(), kNaN);
  out_fama.assign(x.size(), kNaN);
  TaMama kernel(fastlimit, slowlimit);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const MamaPair m = kernel.next(x[i]);
    out_mama[i] = m.mama;
    out_fama[i] = m.fama;
  }
}

std::optional<Series> moving_average(std::span<const double> x, std::uint64_t period, int matype) {
  if (!ma_params_valid(period, matype)) return std::nullopt;
  const std::uint64_t n = period;
  const View in = x;
  const std::size_t size = in.size();
  Series out(size, kNaN);
  switch (matype) {
    case kSma: sma_pass(in, 0, n, out); break;
    case kEma: ema_pass(in, 0, n, out); break;
    case kWma: wma_pass(in, n, out); break;
    case kDema:
    case kTema:
    case kT3: {
      // Chained exponential passes, each starting where the previous one has
      // its first value.
      const int depth = matype == kDema ? 2 : matype == kTema ? 3 : 6;
      std::vector<Series> e(depth, Series(size, kNaN));
      ema_pass(in, 0, n, e[0]);
      for (int d = 1; d < depth; ++d) {
        const std::uint64_t begin = saturating_mul(n - 1, static_cast<std::uint64_t>(d));
        if (begin >= size) break;
        ema_pass(e[d - 1], begin, n, e[d]);
      }
      const std::uint64_t first = ma_lookback(n, matype);
      const stages::T3Coefficients c(kT3VolumeFactor);
      for (std::size_t i = first; i < size; ++i) {
        if (matype == kDema) {
          out[i] = (e[0][i] + e[0][i]) - e[1][i];
        } else if (matype == kTema) {
          out[i] = (3.0 * e[0][i] - 3.0 * e[1][i]) + e[2][i];
        } else {
          out[i] = c.combine(e[2][i], e[3][i], e[4][i], e[5][i]);
        }
      }
      break;
    }
    case kTrima: {
      const std::uint64_t p1 = n % 2 == 1 ? n / 2 + 1 : n / 2;
      Series first(size, kNaN);
      sma_pass(in, 0, p1, first);
      sma_pass(first, p1 - 1, n / 2 + 1, out);
      break;
    }
    case kKama: kama_pass(in, n, out); break;
    case kMama: {
      Series fama;
      mama(x, kMamaFastLimit, kMamaSlowLimit, out, fama);
      break;
    }
  }
  return out;
}

}  // namespace tessaline::indicators::ta_routines
