#pragma once
// The front end that TA-Lib's Hilbert-transform indicators share (the HT_*
// group and MAMA), with its steps and constants:
//
// - the price smoothed 4-3-2-1 over the last four bars, with a running plain
//   sum and a running weighted sum, from bar 4 on;
// - after a warm-up countdown, on every bar: four Hilbert transforms (the
//   detrender of the smoothed price, Q1 of the detrender, jI of I1 and jQ of
//   Q1), where I1 is the detrender three bars back;
// - the homodyne period estimate from I1, Q1, jI and jQ (blocks/homodyne.hpp), whose
//   period sets the gain of the next bar's transforms.
//
// A bar whose components the period update cannot carry (homodyne::carries: a
// huge or infinite price, or NaN where infinities meet in a transform) leaves
// the period as it is and makes no Hilbert step, so its indicators give NaN:
// stepped, the period would overflow and stay NaN for good. The transforms
// forget a price 22 bars after it (the smoothing, then three transforms in
// series), and the steps resume.
//
// A transform of u with gain g is
//   (0.0962 u(t) + 0.5769 u(t-2) - 0.5769 u(t-4) - 0.0962 u(t-6)) g
// computed as (((a u(t) - a u(t-6)) - b u(t-4)) + b u(t-2)) g from terms kept
// per bar parity: odd and even bars have separate buffers, and a three-slot
// ring shared by both parities advances after every even bar.
//
// All state is fixed-size: the price history is a ring of the newest prices.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "indicators/blocks/homodyne.hpp"
#include "utils/running_sum.hpp"

namespace tessaline::indicators::ta_routines::hilbert {

// The four-bar weighted smoothing. `History` (a power of two, at least 4)
// newest prices are kept; `Countdown` bars after the first full smoothing
// window yield nothing.
//
// The plain sum of the newest four prices is a running sum that forgets a
// price once it has left (utils::RunningSum); the weighted sum is moved by it
// (4 p(t) in, the plain sum out), so when the plain sum is added up again, or
// the weighted sum is not finite, the weighted sum of the three prices before
// p(t) is taken from them, as on bar 3.
template <std::size_t History, std::uint8_t Countdown>
class PriceSmoother {
  static_assert(History >= 4 && (History & (History - 1)) == 0);

 public:
  // Appends the price; returns the smoothed price
  // (4 p(t) + 3 p(t-1) + 2 p(t-2) + p(t-3)) / 10 once the countdown has run out.
  std::optional<double> step(double p) {
    // p(t-4), read before p may take its slot; on bar 4 a slot no price has
    // taken yet, 0.0, which leaves the sum as it is.
    const double leaving = price_at(count_ - 3);
    prices_[count_ & kMask] = p;
    ++count_;
    if (count_ < 3) return std::nullopt;
    if (count_ == 3) {
      plain_sum_.start(Newest{*this, 3}, 3);
      weighted_sum_ = weighted_before(3);
      return std::nullopt;
    }
    double w = p * 4.0 + weighted_sum_;
    plain_sum_.add(p);
    plain_sum_.remove(leaving);
    // Moved by a sum added up again, or by one that was not finite (an infinite
    // price, counted apart), the weighted sum is taken from the prices.
    if (plain_sum_.settle(Newest{*this, 4}, 4) || !std::isfinite(weighted_sum_)) [[unlikely]] {
      w = p * 4.0 + weighted_before(count_ - 1);
    }
    const double smoothed = 0.1 * w;
    weighted_sum_ = w - plain_sum_.value();
    if (countdown_ > 0) {
      --countdown_;
      return std::nullopt;
    }
    return smoothed;
  }

  // Bars received so far.
  std::uint64_t count() const { return count_; }
  // Price of bar number b (counted from 1); b must be among the newest History bars.
  double price_at(std::uint64_t b) const { return prices_[(b - 1) & kMask]; }

 private:
  static constexpr std::size_t kMask = History - 1;

  // The newest n prices, oldest first.
  struct Newest {
    const PriceSmoother& s;
    std::uint64_t n;
    double operator[](std::size_t i) const { return s.price_at(s.count_ - n + 1 + i); }
  };

  // p(b-2) + 2 p(b-1) + 3 p(b), from bar b on.
  double weighted_before(std::uint64_t b) const { return price_at(b - 2) + 2.0 * price_at(b - 1) + 3.0 * price_at(b); }

  std::array<double, History> prices_{};
  std::uint64_t count_ = 0;
  utils::RunningSum plain_sum_;
  double weighted_sum_ = 0.0;
  std::uint8_t countdown_ = Countdown;
};

// I1 and Q1 of one bar.
struct Phasor {
  double in_phase;
  double quadrature;
};

// The four transforms on their parity buffers, and the homodyne step.
class HilbertTransforms {
 public:
  // One bar with index t and smoothed price s; the parity of t selects the
  // odd or even buffers. Nothing when the components are beyond what the
  // period update carries (the transforms have taken s all the same).
  std::optional<Phasor> step(std::uint64_t t, double s) {
    const double gain = homodyne_.transform_gain();
    const bool odd = (t & 1) != 0;
    Parity& set = odd ? odd_ : even_;
    const double i1 = set.i1_prev3;
    const double detrender = set.detrender.apply(s, index_, gain);
    const double q1 = set.q1.apply(detrender, index_, gain);
    const double ji = set.ji.apply(i1, index_, gain);
    const double jq = set.jq.apply(q1, index_, gain);
    if (!odd) index_ = index_ == 2 ? 0 : index_ + 1;

    // The detrender of this bar is read as I1 three bars later, on the other parity.
    Parity& other = odd ? even_ : odd_;
    other.i1_prev3 = other.i1_prev2;
    other.i1_prev2 = detrender;

    if (!homodyne::carries(i1, q1, ji, jq)) return std::nullopt;
    homodyne_.step(i1, q1, ji, jq);
    return Phasor{i1, q1};
  }

  double period() const { return homodyne_.period(); }

 private:
  static constexpr double kA = 0.0962;
  static constexpr double kB = 0.5769;

  struct Transform {
    std::array<double, 3> buffer{};
    double prev_term = 0.0;
    double prev_input = 0.0;
    double apply(double u, std::size_t index, double gain) {
      const double term = kA * u;
      const double value = (term - buffer[index] - prev_term + kB * prev_input) * gain;
      buffer[index] = term;
      prev_term = kB * prev_input;
      prev_input = u;
      return value;
    }
  };
  struct Parity {
    Transform detrender, q1, ji, jq;
    double i1_prev2 = 0.0;
    double i1_prev3 = 0.0;
  };

  Parity odd_, even_;
  std::size_t index_ = 0;
  homodyne::Homodyne homodyne_;
};

// The whole front end: smoothing, then (past the countdown) the transforms and
// the period update. The first step comes on bar Countdown + 4.
template <std::size_t History, std::uint8_t Countdown>
class FrontEnd {
 public:
  // Takes the newest price; true when the bar made a Hilbert step.
  bool step(double x) {
    const std::optional<double> s = smoother_.step(x);
    if (!s) return false;
    smoothed_price_ = *s;
    const std::optional<Phasor> phasor = transforms_.step(smoother_.count() - 1, *s);
    if (!phasor) return false;
    phasor_ = *phasor;
    return true;
  }

  // Index (bar number - 1) of the newest bar.
  std::uint64_t index() const { return smoother_.count() - 1; }
  // Bars received so far, and the price of bar number b (see PriceSmoother).
  std::uint64_t count() const { return smoother_.count(); }
  double price_at(std::uint64_t b) const { return smoother_.price_at(b); }
  // Values of the newest Hilbert step.
  double smoothed_price() const { return smoothed_price_; }
  double in_phase() const { return phasor_.in_phase; }
  double quadrature() const { return phasor_.quadrature; }
  double period() const { return transforms_.period(); }

 private:
  PriceSmoother<History, Countdown> smoother_;
  HilbertTransforms transforms_;
  double smoothed_price_ = 0.0;
  Phasor phasor_{0.0, 0.0};
};

}  // namespace tessaline::indicators::ta_routines::hilbert
