#pragma once
// Cycle estimators that correlate or transform a window of filtered values.
//
// FourierDominantCycle: a discrete Fourier transform of the last `window_len`
//   values of a high-passed (period 40), 1-2-3-3-2-1 smoothed price over the
//   periods 8 to 50, turned into a dominant period by a decibel-weighted centre
//   of gravity (within [8, 50]); 0.0 until the window is full and where no
//   power is positive.
// FourierSeriesModel: the price modelled by band-passes at the fundamental
//   period and its second and third harmonics (periods P, P/2, P/3 by integer
//   division), the harmonics scaled by their power relative to the
//   fundamental's over the last P bars.
// EhlersAutocorrelation: the Pearson correlation of an ultimate-smoothed price
//   (period 20) with itself 0 to `num_lags` - 1 bars back, over `length` bars;
//   the window starts full of zeros. Lag 0 is 1.0; the others are 0.0 where a
//   window has no spread (a `length` below 2 included).
// CorrelationCycle: the correlations of the last `period` prices with one
//   period of a cosine and of a negative sine (a phasor), and its angle, which
//   does not run backwards except across the wrap-around.
//
// Angles are always (i 6.283185307179586) / P; the sines and cosines come from
// tables built once, when the window first fills (the same bits as computing
// them each bar, and no memory for a window the data never fills).
//
// A NaN input stays in the filters for good; where the guards would then show
// 0.0 (the dominant cycle) or 1.0 and zeros (the autocorrelations) for ever,
// the result is NaN. In CorrelationCycle a NaN only matters while it is in the
// window: both correlations are 0.0 there. The correlations of both stay in
// [-1, 1] at any price level (see EhlersAutocorrelation::correlation and
// CorrelationCycle::pearson_correlation).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "indicators/averages/smoothing.hpp"
#include "indicators/blocks/two_pole.hpp"
#include "indicators/filters/bandpass.hpp"
#include "utils/angles.hpp"
#include "utils/centred_correlation.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators {

namespace cycle_detail {

// The angle of term i of a period p.
inline double angle(std::uint64_t i, double p) { return to_f64(i) * kTwoPi / p; }

}  // namespace cycle_detail

namespace fourier_transform {

class FourierDominantCycle {
 public:
  static constexpr std::uint64_t kShortest = 8;
  static constexpr std::uint64_t kLongest = 50;

  explicit FourierDominantCycle(std::uint64_t window_len)
      : high_pass_(two_pole::TwoPoleCoefficients{0.8948949316383814, 1.7787529390473422, -0.8008267875061836}),
        window_(window_len),
        window_len_(window_len) {
    check_allocation(checked_mul(window_len, 2 * (kLongest - kShortest + 1)), sizeof(double));
  }

  double next(double x) {
    const double hp = high_pass_.next(x);
    const double f = (h5_ + ((((hp + 2.0 * h1_) + 3.0 * h2_) + 3.0 * h3_) + 2.0 * h4_)) / 12.0;
    h5_ = h4_, h4_ = h3_, h3_ = h2_, h2_ = h1_, h1_ = hp;
    window_.push_back(f);
    if (window_.len() > window_len_) window_.pop_front();
    if (window_.len() < window_len_) return 0.0;
    if (tables_.empty()) build_tables();

    // power(P) for P = 8 .. 50; w_i, i bars old, is window_[newest - i].
    const std::size_t newest = window_.len() - 1;
    double power[kLongest - kShortest + 1];
    double m = 0.0;
    for (std::uint64_t k = 0; k <= kLongest - kShortest; ++k) {
      const double* cosines = tables_.data() + 2 * k * window_len_;
      const double* sines = cosines + window_len_;
      double re = -0.0, im = -0.0;
      for (std::uint64_t i = 0; i < window_len_; ++i) {
        const double w = window_[newest - i];
        re = re + w * cosines[i];
        im = im + w * sines[i];
      }
      power[k] = re * re + im * im;
      if (std::isnan(power[k])) return kNaN;  // a NaN in the filter: no ordinary-looking 0.0
      m = std::max(m, power[k]);
    }
    if (!(m > 0.0)) return 0.0;
    double num = 0.0, den = 0.0;
    for (std::uint64_t k = 0; k <= kLongest - kShortest; ++k) {
      const double p = power[k];
      if (!(p > 0.0)) continue;
      double db = std::log10(0.01 / (p * -0.99 / m + 1.0)) * -10.0;
      db = std::min(db, 20.0);
      if (db < 3.0) {
        num = num + to_f64(k + kShortest) * (3.0 - db);
        den = den + (3.0 - db);
      }
    }
    if (den == 0.0) return 0.0;
    // A centre of gravity of periods 8 to 50; the division may round it an ulp
    // past either end.
    return std::clamp(num / den, to_f64(kShortest), to_f64(kLongest));
  }

 private:
  // Per period, cos then sin of each angle, for i < window_len.
  void build_tables() {
    tables_.resize(2 * (kLongest - kShortest + 1) * window_len_);
    for (std::uint64_t k = 0; k <= kLongest - kShortest; ++k) {
      double* cosines = tables_.data() + 2 * k * window_len_;
      double* sines = cosines + window_len_;
      const double p = to_f64(k + kShortest);
      for (std::uint64_t i = 0; i < window_len_; ++i) {
        const double a = cycle_detail::angle(i, p);
        cosines[i] = std::cos(a);
        sines[i] = std::sin(a);
      }
    }
  }

  two_pole::HighPass high_pass_;  // 0.0 on bars 1 to 3
  double h1_ = 0.0, h2_ = 0.0, h3_ = 0.0, h4_ = 0.0, h5_ = 0.0;
  utils::RingBuffer<double> window_;  // oldest first
  std::uint64_t window_len_;
  std::vector<double> tables_;
};

}  // namespace fourier_transform

namespace fourier_series {

class FourierSeriesModel {
 public:
  explicit FourierSeriesModel(std::uint64_t fundamental)
      : bands_{bandpass::BandPass(fundamental, 0.1), bandpass::BandPass(fundamental / 2, 0.1),
               bandpass::BandPass(fundamental / 3, 0.1)},
        means_{smoothing::SMA(fundamental), smoothing::SMA(fundamental), smoothing::SMA(fundamental)},
        fundamental_(fundamental),
        scale_(to_f64(fundamental) / kTwoPi) {}

  double next(double x) {
    double bp[3], mean[3];
    for (int k = 0; k < 3; ++k) {
      bp[k] = bands_[k].next(x);
      mean[k] = means_[k].next(power(k, bp[k]));
    }
    return model(bp, mean);
  }

  // Exactly `for i < n: out[i] = next(x[i])`, in pieces that stay in cache:
  // each band-pass row by row into its powers, their averages by the average's
  // block form (a NaN power, which it would pass over, by its next), then the
  // model.
  void next_block(const double* x, double* out, std::size_t n) {
    constexpr std::size_t kPiece = 256;
    double bp[3][kPiece], mean[3][kPiece], powers[kPiece];
    for (std::size_t from = 0; from < n; from += kPiece) {
      const std::size_t len = std::min(kPiece, n - from);
      for (int k = 0; k < 3; ++k) {
        for (std::size_t i = 0; i < len; ++i) {
          bp[k][i] = bands_[k].next(x[from + i]);
          powers[i] = power(k, bp[k][i]);
        }
        for (std::size_t i = 0; i < len;) {
          std::size_t j = i;
          while (j < len && !std::isnan(powers[j])) ++j;
          if (j > i) means_[k].next_block(powers + i, mean[k] + i, j - i);
          if (j < len) {
            mean[k][j] = means_[k].next(powers[j]);
            ++j;
          }
          i = j;
        }
      }
      for (std::size_t i = 0; i < len; ++i) {
        const double b[3] = {bp[0][i], bp[1][i], bp[2][i]};
        const double m[3] = {mean[0][i], mean[1][i], mean[2][i]};
        out[from + i] = model(b, m);
      }
    }
  }

 private:
  // The power of band k's value bp: q^2 + bp^2, q its change times the scale.
  double power(int k, double bp) {
    const double q = (bp - previous_[k]) * scale_;
    previous_[k] = bp;
    return q * q + bp * bp;
  }

  // The canonical NaN where the model is NaN: which operand's NaN a product of
  // two passes on depends on the order the compiler gives them.
  double model(const double* bp, const double* mean) const {
    const double f = to_f64(fundamental_);
    const double w = f * mean[0];
    if (!(w > 0.0)) return std::isnan(bp[0]) ? kNaN : bp[0];
    const double r2 = f * mean[1] / w;
    const double r3 = f * mean[2] / w;
    const double y = bp[0] + bp[1] * std::sqrt(r2) + bp[2] * std::sqrt(r3);
    return std::isnan(y) ? kNaN : y;
  }

  bandpass::BandPass bands_[3];
  // The mean power of each band over the last `fundamental` bars, from a
  // running sum that forgets a power once it has left.
  smoothing::SMA means_[3];
  double previous_[3] = {0.0, 0.0, 0.0};
  std::uint64_t fundamental_;
  double scale_;  // fundamental / 2 pi, for all three bands
};

}  // namespace fourier_series

namespace ehlers_autocorrelation {

class EhlersAutocorrelation {
 public:
  EhlersAutocorrelation(std::uint64_t length, std::uint64_t num_lags)
      : smoother_(two_pole::TwoPoleCoefficients{0.8009079966861663, 1.562308443157191, -0.6413235435874742}),
        window_(checked_add(length, num_lags)),
        span_(checked_add(length, num_lags)),
        length_(length),
        num_lags_(num_lags) {
    check_allocation(num_lags, sizeof(double));
  }

  // What a bar that is not stepped gives: a NaN for every lag.
  std::vector<double> nan_correlations() const { return std::vector<double>(num_lags_, kNaN); }

  std::vector<double> next(double x) {
    const double f = smoother_.next(x);
    window_.push_back(f);
    if (window_.len() > span_) window_.pop_front();
    const std::size_t held = window_.len();
    // The value j bars old; the window starts full of zeros.
    auto at = [&](std::uint64_t j) { return j < held ? window_[held - 1 - j] : 0.0; };
    // Terms j >= held are all 0.0: adding them leaves a sum as it is, or turns
    // -0.0 into +0.0, which one addition of 0.0 does as well. So a length far
    // beyond the bars seen costs what the bars seen cost.
    const std::uint64_t stored = std::min<std::uint64_t>(length_, held);
    std::vector<double> r(num_lags_);
    for (std::uint64_t lag = 0; lag < num_lags_; ++lag) {
      r[lag] = correlation(stored, at, [&](std::uint64_t j) { return at(j + lag); }, lag == 0);
    }
    return r;
  }

 private:
  // The correlation of a(j) with b(j) over j < `length`, where only j < stored
  // is read (the rest are the window's starting zeros). NaN where the sums are
  // NaN (a NaN in the smoother: not the guard's 1.0 or 0.0 for ever). At lag 0
  // the one-pass numerator is the variance term itself, so the quotient is 1.0
  // however the sums cancel, as is the guard: lag 0 is 1.0. At the other lags
  // the one-pass sums give the value wherever both variance terms keep about 32
  // correct bits and the quotient lies in [-1, 1] (bit for bit the one-pass
  // formula there); elsewhere (a price level far above the window's spread,
  // where n Saa - Sa^2 cancels) the window is recomputed from centred sums
  // (utils::centred_correlation), which stays in [-1, 1] at any price level. A
  // window without spread (every value equal, the starting zeros included)
  // gives the guard's 0.0; one whose squares pass the largest double gives NaN.
  template <class A, class B>
  double correlation(std::uint64_t stored, A&& a, B&& b, bool lag_zero) const {
    double sa = -0.0, sb = -0.0, saa = -0.0, sbb = -0.0, sab = -0.0;
    for (std::uint64_t j = 0; j < stored; ++j) {
      const double u = a(j);
      const double v = b(j);
      sa = sa + u;
      sb = sb + v;
      saa = saa + u * u;
      sbb = sbb + v * v;
      sab = sab + u * v;
    }
    if (stored < length_) {
      sa = sa + 0.0, sb = sb + 0.0, saa = saa + 0.0, sbb = sbb + 0.0, sab = sab + 0.0;
    }
    const double n = to_f64(length_);
    const double va = n * saa - sa * sa;
    const double vb = n * sbb - sb * sb;
    if (std::isnan(va) || std::isnan(vb)) return kNaN;
    if (lag_zero) return 1.0;
    const double terms = to_f64(stored);
    if (utils::raw_variance_kept(va, n, saa, terms) && utils::raw_variance_kept(vb, n, sbb, terms)) {
      const double r = (sab * n - sb * sa) / std::sqrt(vb * va);
      if (std::fabs(r) <= 1.0) return r;
    }
    const double r = stored > 0 ? utils::centred_correlation(stored, a, b, length_ - stored) : kNaN;
    if (!std::isnan(r)) return r;
    return std::isinf(va) || std::isinf(vb) ? kNaN : 0.0;
  }

  two_pole::UltimateSmoother smoother_;  // the input itself on bars 1 to 3
  utils::RingBuffer<double> window_;     // oldest first; missing older values are 0.0
  std::uint64_t span_;
  std::uint64_t length_;
  std::uint64_t num_lags_;
};

}  // namespace ehlers_autocorrelation

namespace correlation_cycle {

struct CorrelationCycleOutput {
  double real;
  double imaginary;
  double angle;
};

class CorrelationCycle {
 public:
  explicit CorrelationCycle(std::uint64_t period) : window_(period), period_(period) {
    check_allocation(checked_mul(period, 2), sizeof(double));
  }

  // Pearson correlation of the window's first n values (0 the newest, read
  // through at(i)) with table[0 .. n); 0.0 for n below 2, a flat window and
  // where the sums give a NaN variance term (a NaN or an infinity in the
  // window). The one-pass sums give the value wherever
  // both variance terms keep about 32 correct bits and the quotient lies in
  // [-1, 1] (bit for bit the one-pass formula there); elsewhere the window is
  // recomputed from centred sums (utils::centred_correlation), which stays in
  // [-1, 1] at any price level.
  template <class At>
  static double pearson_correlation(std::uint64_t n, At&& at, const double* table) {
    if (n < 2) return 0.0;
    double sx = -0.0, sy = -0.0, sxx = -0.0, syy = -0.0, sxy = -0.0;
    for (std::uint64_t i = 0; i < n; ++i) {
      const double x = at(i);
      const double y = table[i];
      sx = sx + x;
      sy = sy + y;
      sxx = sxx + x * x;
      syy = syy + y * y;
      sxy = sxy + x * y;
    }
    const double fn = to_f64(n);
    const double gx = fn * sxx - sx * sx;
    const double gy = fn * syy - sy * sy;
    if (std::isnan(gx * gy)) return 0.0;  // a NaN or an infinity in the window (or an overflow)
    if (utils::raw_variance_kept(gx, fn, sxx) && utils::raw_variance_kept(gy, fn, syy)) {
      const double r = (sxy * fn - sx * sy) / std::sqrt(gx * gy);
      if (std::fabs(r) <= 1.0) return r;
    }
    const double r = utils::centred_correlation(n, at, [&](std::uint64_t i) { return table[i]; });
    return std::isnan(r) ? 0.0 : r;
  }

  // The angle after `previous`: held at `previous` when it would run back by
  // less than 270 degrees (a larger step back is the wrap-around).
  static double held_angle(double previous, double angle) {
    return previous > angle && previous - angle < 270.0 ? previous : angle;
  }

  CorrelationCycleOutput next(double x) {
    count_ += 1;
    window_.push_back(x);
    if (window_.len() > period_) window_.pop_front();
    if (window_.len() < period_) return {0.0, 0.0, 0.0};
    if (cosines_.empty() && period_ > 0) build_tables();
    const std::size_t newest = window_.len() - 1;
    auto at = [&](std::uint64_t i) { return window_[newest - i]; };
    const double real = pearson_correlation(period_, at, cosines_.data());
    const double imaginary = pearson_correlation(period_, at, negative_sines_.data());
    double angle = imaginary == 0.0 ? 90.0 : std::atan(real / imaginary) * 57.29577951308232 + 90.0;
    if (imaginary > 0.0) angle = angle + -180.0;
    if (count_ > period_ + 1) angle = held_angle(previous_angle_, angle);
    previous_angle_ = angle;
    return {real, imaginary, angle};
  }

 private:
  void build_tables() {
    cosines_.resize(period_);
    negative_sines_.resize(period_);
    const double p = to_f64(period_);
    for (std::uint64_t i = 0; i < period_; ++i) {
      const double a = cycle_detail::angle(i, p);
      cosines_[i] = std::cos(a);
      negative_sines_[i] = -std::sin(a);
    }
  }

  utils::RingBuffer<double> window_;  // oldest first
  std::uint64_t period_;
  std::vector<double> cosines_;
  std::vector<double> negative_sines_;
  double previous_angle_ = 0.0;
  std::uint64_t count_ = 0;
};

}  // namespace correlation_cycle

}  // namespace tessaline::indicators
