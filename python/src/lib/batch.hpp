#pragma once
// The batch frame of the plain functions: one core indicator stepped over whole
// vectors in lockstep, one result element per step.
//
//   return batch(core, output, inputs...);
//
//   core     the core indicator, built by the caller from the scalar arguments
//            exactly as passed: a constructor failure thus fails the call before
//            any input is looked at, an empty one too
//   output   turns one step's value into one result element: `as_is` for an f64
//            result, a lambda that fills a record's fields otherwise
//   inputs   the vector arguments in the order the core's step takes them: one
//            gives next(x), two next(Pair), three next(HLC), four next(HLCV)
//            or, for a core that takes candles, next(OHLC); two f64 vectors
//            and a bool vector give next(PriceVolumeAnchor).
//            An input written `nan_skipped(v)` is one whose NaN the core would
//            keep for good (a running sum, a smoothed value, a filter state): a
//            NaN element there gives the empty result (NaN in every float field;
//            zero, false or absent elsewhere) and the core is not stepped, so
//            every other element is what a call without that element gives. NaN
//            in a plain input is stepped like any number; so are infinities
//            everywhere.
//
// The step count is the length of the shortest input; elements beyond it are
// never read. The result is reserved at its final size before the first step and
// each element is written once; nothing is allocated per element. The inputs
// belong to the caller's by-value parameters, so every path releases them.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <vector>

#include "codec.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"

namespace tessaline_python {

// An input whose NaN elements are not stepped.
struct NanSkipped {
  const std::vector<double>& values;
};
inline NanSkipped nan_skipped(const std::vector<double>& v) { return {v}; }

// The step's value itself, for an f64 result.
inline constexpr auto as_is = [](double v) { return v; };

// The result element of a step that was not taken.
template <class T>
T empty_value() {
  if constexpr (std::is_floating_point_v<T>) {
    return tessaline::kNaN;
  } else if constexpr (is_record<T>::value) {
    T out{};
    auto fill = [](auto& field) { field = empty_value<std::remove_cvref_t<decltype(field)>>(); };
    std::apply([&](auto... f) { (fill(out.*(decltype(f)::member)), ...); }, RecordInfo<T>::fields);
    return out;
  } else {
    return T{};  // zero, false, absent
  }
}

namespace detail {

inline const std::vector<double>& values_of(const std::vector<double>& v) { return v; }
inline const std::vector<double>& values_of(const NanSkipped& v) { return v.values; }
inline const std::vector<bool>& values_of(const std::vector<bool>& v) { return v; }

// Whether element i of this input keeps the core from stepping.
inline bool skips(const std::vector<double>&, std::size_t) { return false; }
inline bool skips(const NanSkipped& v, std::size_t i) { return std::isnan(v.values[i]); }
inline bool skips(const std::vector<bool>&, std::size_t) { return false; }

template <class Core>
decltype(auto) step(Core& core, double x) {
  return core.next(x);
}
template <class Core>
decltype(auto) step(Core& core, double a, double b) {
  return core.next(tessaline::Pair{a, b});
}
template <class Core>
decltype(auto) step(Core& core, double h, double l, double c) {
  return core.next(tessaline::HLC{h, l, c});
}
template <class Core>
decltype(auto) step(Core& core, double price, double volume, bool anchor) {
  return core.next(tessaline::PriceVolumeAnchor{price, volume, anchor});
}
template <class Core>
decltype(auto) step(Core& core, double a, double b, double c, double d) {
  if constexpr (requires { core.next(tessaline::OHLC{a, b, c, d}); }) {
    return core.next(tessaline::OHLC{a, b, c, d});
  } else {
    return core.next(tessaline::HLCV{a, b, c, d});
  }
}

}  // namespace detail

template <class Core, class Output, class... In>
auto batch(Core core, Output output, const In&... inputs) {
  static_assert(sizeof...(In) >= 1 && sizeof...(In) <= 4, "one to four input vectors");
  using Element = std::remove_cvref_t<decltype(output(detail::step(core, detail::values_of(inputs)[0]...)))>;
  const std::size_t n = std::min({detail::values_of(inputs).size()...});
  std::vector<Element> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if ((detail::skips(inputs, i) || ...)) {
      out.push_back(empty_value<Element>());
    } else {
      out.push_back(output(detail::step(core, detail::values_of(inputs)[i]...)));
    }
  }
  return out;
}

}  // namespace tessaline_python
