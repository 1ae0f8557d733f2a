#pragma once
// Record fields from the step values of the cycle, spectral, predictor, band
// and channel cores, the SwissMode mapping and the two-length cycle/trend core,
// shared by the batch functions and the streaming objects.
#include <stdexcept>
#include <string>
#include <vector>

#include "indicators/averages/adaptive_offset_averages.hpp"
#include "indicators/bands/ultimate_bands.hpp"
#include "indicators/cycles/bandpass_cycles.hpp"
#include "indicators/cycles/fourier_cycles.hpp"
#include "indicators/cycles/hilbert_cycles.hpp"
#include "indicators/filters/fir_filters.hpp"
#include "indicators/filters/swiss_army_knife.hpp"
#include "indicators/oscillators/cycle_trend_oscillators.hpp"
#include "indicators/oscillators/normalised_oscillators.hpp"
#include "indicators/patterns/trend_state.hpp"
#include "indicators/patterns/window_profiles.hpp"
#include "interface.hpp"

namespace tessaline_python::cycle_band {

namespace ind = tessaline::indicators;

constexpr auto alligator = [](ind::alligator::AlligatorOutput o) { return AlligatorResult{o.jaw, o.teeth, o.lips}; };
constexpr auto channel_cycle = [](ind::channel_cycle::ChannelCycleOutput o) {
  return CyberCycleResult{o.value, o.trigger};
};
// The phasor; the step's angle is not returned.
constexpr auto correlation_cycle = [](ind::correlation_cycle::CorrelationCycleOutput o) {
  return PhasorResult{o.real, o.imaginary};
};
constexpr auto cyber_cycle = [](ind::cyber_cycle::CyberCycleOutput o) { return CyberCycleResult{o.cycle, o.trigger}; };
constexpr auto ehlers_loops = [](ind::ehlers_loops::EhlersLoopsOutput o) {
  return EhlersLoopsResult{o.price_rms, o.vol_rms};
};
constexpr auto emd = [](ind::emd::EmdOutput o) { return EmdResult{o.trend, o.upper, o.lower}; };
constexpr auto pairs_rotation = [](ind::pairs_rotation::PairsRotationOutput o) {
  return PairsRotationResult{o.ratio, o.angle};
};
constexpr auto phasor = [](ind::phasor::PhasorOutput o) { return PhasorResult{o.in_phase, o.quadrature}; };
constexpr auto pma = [](ind::pma::PmaOutput o) { return PmaResult{o.pma, o.predict}; };
constexpr auto precision_trend = [](ind::precision_trend::TrendRoc o) { return TrendRocResult{o.trend, o.roc}; };
constexpr auto sine_wave = [](ind::sine_wave::SineWaveOutput o) { return PhasorResult{o.sine, o.lead_sine}; };
constexpr auto udma = [](ind::just_ignore_them::UdmaOutput o) { return UdmaResult{o.fast, o.slow}; };
constexpr auto ultimate_bands = [](ind::ultimate_bands::UltimateBandsOutput o) {
  return UltimateBandsResult{o.upper, o.middle, o.lower};
};
constexpr auto ultimate_channel = [](ind::ultimate_channel::UltimateChannelOutput o) {
  return UltimateChannelResult{o.upper, o.center, o.lower};
};
// Point of control only: the value area is not computed.
constexpr auto volume_profile = [](double poc) { return VolumeProfileResult{poc, 0.0, 0.0}; };
constexpr auto voss = [](ind::voss_predictor::VossOutput o) { return VossPredictorResult{o.filt, o.voss}; };

// A vector result: the step's vector whole, in its order.
constexpr auto whole = [](std::vector<double> v) { return v; };

// The values of the first two lengths; fewer than two fail as reading the
// missing one would.
constexpr auto cycle_trend = [](const std::vector<double>& v) {
  if (v.size() < 2) {
    const std::string n = std::to_string(v.size());
    throw std::out_of_range("index out of bounds: the len is " + n + " but the index is " + n);
  }
  return CycleTrendAnalyticsResult{v[0], v[1]};
};

// Only the lengths min_length and min_length + 1 are returned, and the values
// of a length do not depend on the longer ones: the core holds those two (or
// fewer), so a huge max_length costs nothing.
inline ind::cycle_trend_analytics::CycleTrendAnalytics cycle_trend_core(u64 min_length, u64 max_length) {
  return {min_length, max_length > min_length ? min_length + 1 : max_length};
}

// Each variant selects the core's mode of the same name (the same position).
inline ind::swiss_army_knife::SwissMode swiss_mode(SwissMode mode) {
  using M = ind::swiss_army_knife::SwissMode;
  switch (mode) {
    case SwissMode::EMA: return M::EMA;
    case SwissMode::SMA: return M::SMA;
    case SwissMode::Gauss: return M::Gauss;
    case SwissMode::Butterworth: return M::Butterworth;
    case SwissMode::Smooth: return M::Smooth;
    case SwissMode::HighPass: return M::HighPass;
    case SwissMode::TwoPoleHighPass: return M::TwoPoleHighPass;
    case SwissMode::BandPass: return M::BandPass;
    case SwissMode::BandStop: return M::BandStop;
  }
  throw tessaline::CoreError("invalid SwissMode");  // the lifting admits only the nine variants
}

}  // namespace tessaline_python::cycle_band
