#pragma once
// Absolute and percentage price oscillators: a fast and a slow TA-Lib-style
// stage of the same MA-type code (1 the seeded exponential stage, any other code
// the simple average). The periods are used as passed, never swapped.
#include <cmath>
#include <cstddef>
#include <utility>
#include <cstdint>

#include "indicators/incremental/talib_sma.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::incremental::apo {

namespace detail {

struct OscillatorStages {
  OscillatorStages(std::size_t fastperiod, std::size_t slowperiod, std::uint8_t matype)
      : fast(fastperiod, matype), slow(slowperiod, matype) {}
  MaStage fast;
  MaStage slow;
};

}  // namespace detail

// Fast average minus slow average.
class APO {
 public:
  APO(std::size_t fastperiod, std::size_t slowperiod, std::uint8_t matype) : st_(fastperiod, slowperiod, matype) {}

  template <bool kFmaInstruction = false>
  double next(double x) {
    const double f = st_.fast.template next<kFmaInstruction>(x);
    const double s = st_.slow.template next<kFmaInstruction>(x);
    if (std::isnan(f) || std::isnan(s)) return kNaN;
    return f - s;
  }

  // Steps over x[0..n) into out: the state runs in a local, so it stays in
  // registers instead of going through memory around every output store; the
  // fused steps are issued as the instruction where the processor has it.
  void next_block(const double* x, double* out, std::size_t n) {
    APO s(std::move(*this));
    if (::tessaline::detail::cpu_has_fma) {
      for (std::size_t i = 0; i < n; ++i) out[i] = s.template next<true>(x[i]);
    } else {
      for (std::size_t i = 0; i < n; ++i) out[i] = s.next(x[i]);
    }
    *this = std::move(s);
  }

 private:
  detail::OscillatorStages st_;
};

// (fast - slow) / slow in percent; a slow average of exactly zero gives NaN.
class PPO {
 public:
  PPO(std::size_t fastperiod, std::size_t slowperiod, std::uint8_t matype) : st_(fastperiod, slowperiod, matype) {}

  template <bool kFmaInstruction = false>
  double next(double x) {
    const double f = st_.fast.template next<kFmaInstruction>(x);
    const double s = st_.slow.template next<kFmaInstruction>(x);
    if (std::isnan(f) || std::isnan(s) || s == 0.0) return kNaN;
    return ((f - s) / s) * 100.0;
  }

  // Steps over x[0..n) into out: the state runs in a local, so it stays in
  // registers instead of going through memory around every output store; the
  // fused steps are issued as the instruction where the processor has it.
  void next_block(const double* x, double* out, std::size_t n) {
    PPO s(std::move(*this));
    if (::tessaline::detail::cpu_has_fma) {
      for (std::size_t i = 0; i < n; ++i) out[i] = s.template next<true>(x[i]);
    } else {
      for (std::size_t i = 0; i < n; ++i) out[i] = s.next(x[i]);
    }
    *this = std::move(s);
  }

 private:
  detail::OscillatorStages st_;
};

}  // namespace tessaline::indicators::incremental::apo
