#pragma once
// The batch frame of the plain functions: one core indicator stepped over whole
// vectors in lockstep, one result element per step.
//
//   return batch(core, output, inputs...);
//
//   core     the core indicator, built by the caller from the scalar arguments
//            exactly as passed: a constructor failure thus fails the call before
//            any input is looked at, an empty one too
//   output   turns one step's value into one result element: `as_is` for a
//            result element that is the step's value itself, a lambda that fills
//            a record's fields otherwise; `skipping_with(&Core::nan_...)` is
//            `as_is` whose skipped element comes from the core (a NaN per lag or
//            period, where the empty value would be an empty sequence)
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
//
// A core with a block form (core/src/block.hpp) runs by blocks where that form's
// rule is the one above: when every input is `nan_skipped` (a NaN in any input
// then gives NaN and no step, which is the block rule) or when no input holds a
// NaN at all. The block form gives next's bits, and its state after, exactly.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "block.hpp"
#include "codec.hpp"
#include "traits.hpp"
#include "utils/nan_scan.hpp"
#include "utils/numeric.hpp"

namespace tessaline_python {

// An input whose NaN elements are not stepped.
struct NanSkipped {
  const std::vector<double>& values;
};
inline NanSkipped nan_skipped(const std::vector<double>& v) { return {v}; }

// The step's value itself.
inline constexpr auto as_is = [](auto v) { return v; };

// `as_is` whose element for a step not taken is `skipped(core)`.
template <class F>
struct SkippingWith {
  F skipped;
  template <class V>
  V operator()(V v) const {
    return v;
  }
};
template <class F>
constexpr SkippingWith<F> skipping_with(F skipped) {
  return {skipped};
}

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

template <class In>
inline constexpr bool is_nan_skipped = std::is_same_v<In, NanSkipped>;
template <class In>
inline constexpr bool is_f64_input = std::is_same_v<In, NanSkipped> || std::is_same_v<In, std::vector<double>>;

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

// Whether T is exactly M doubles, field after field: its size, and braced
// initialisation from M doubles that narrows nothing and takes no more.
template <class T, std::size_t... I>
constexpr bool made_of_doubles(std::index_sequence<I...>) {
  if constexpr (sizeof(T) != sizeof...(I) * sizeof(double) || !std::is_trivially_copyable_v<T>) {
    return false;
  } else {
    return requires { T{((void)I, std::declval<double>())...}; } &&
           !requires { T{((void)I, std::declval<double>())..., std::declval<double>()}; };
  }
}
template <class T>
constexpr std::size_t doubles_in() {
  if constexpr (std::is_aggregate_v<T> && sizeof(T) % sizeof(double) == 0 && sizeof(T) <= 8 * sizeof(double)) {
    if constexpr (made_of_doubles<T>(std::make_index_sequence<sizeof(T) / sizeof(double)>{})) {
      return sizeof(T) / sizeof(double);
    }
  }
  return 0;
}

// Rows the block form writes at a time before they join the result: small
// enough to stay in cache.
inline constexpr std::size_t kResultChunk = 8192;
// Rows the multi-output block form writes into columns before they become
// result elements.
inline constexpr std::size_t kColumnChunk = 1024;

// True when some element below n of some input is NaN.
template <class... V>
bool any_nan(std::size_t n, const V*... in) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (tessaline::utils::any_nan8(i, in...)) return true;
  }
  for (; i < n; ++i) {
    if (((in[i] != in[i]) || ...)) return true;
  }
  return false;
}

// The step's value type for rows of doubles.
template <class Core, class... V>
using StepOf = std::remove_cvref_t<decltype(step(std::declval<Core&>(), std::declval<V>()...))>;

// Steps `core` over n rows by its block form into `out`, one element per row:
// a double as it is; a result of several doubles through columns, each row's
// doubles then forming the core's own result, which `output` turns into the
// element. Only called where the block rule is the frame's (see above).
template <class Element, class Core, class Output, class... V>
void run_by_blocks(Core& core, const Output& output, std::vector<Element>& out, std::size_t n, const V*... in) {
  using Step = StepOf<Core, V...>;
  if constexpr (std::is_same_v<Step, double>) {
    // Through a chunk that stays in cache, so the result is written once.
    out.reserve(n);
    prefer_huge_pages(out.data(), n * sizeof(double));
    std::vector<double> chunk(std::min(n, kResultChunk));
    for (std::size_t from = 0; from < n; from += kResultChunk) {
      const std::size_t len = std::min(kResultChunk, n - from);
      tessaline::block::run_blocks(core, chunk.data(), len, (in + from)...);
      out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(len));
    }
  } else {
    constexpr std::size_t M = doubles_in<Step>();
    out.reserve(n);
    prefer_huge_pages(out.data(), n * sizeof(Element));
    std::array<std::array<double, kColumnChunk>, M> columns;
    std::array<double*, M> outs;
    for (std::size_t m = 0; m < M; ++m) outs[m] = columns[m].data();
    for (std::size_t from = 0; from < n; from += kColumnChunk) {
      const std::size_t len = std::min(kColumnChunk, n - from);
      tessaline::block::run_blocks_multi<M>(core, outs, len, (in + from)...);
      for (std::size_t i = 0; i < len; ++i) {
        out.push_back([&]<std::size_t... J>(std::index_sequence<J...>) {
          return output(Step{columns[J][i]...});
        }(std::make_index_sequence<M>{}));
      }
    }
  }
}

// Whether the core's block form can compute this batch: f64 inputs only, a
// block form for them, and a result element that is the step's double, or that
// `output` makes from a step result of doubles only.
template <class Core, class Output, class... In>
constexpr bool has_blocks() {
  if constexpr (!(is_f64_input<In> && ...)) {
    return false;
  } else {
    using Step = StepOf<Core, std::conditional_t<true, double, In>...>;
    if constexpr (std::is_same_v<Step, double>) {
      using Element = std::remove_cvref_t<decltype(std::declval<const Output&>()(std::declval<double>()))>;
      return std::is_same_v<Element, double> &&
             tessaline::block::has_next_block<Core, std::conditional_t<true, double, In>...>;
    } else {
      return doubles_in<Step>() > 0 &&
             tessaline::block::has_next_block_multi<Core, std::conditional_t<true, double, In>...>;
    }
  }
}

}  // namespace detail

namespace detail {

// Element i of a batch: the step's result, or the element of a step not taken.
template <class Element, class Core, class Output, class... In>
Element element_at(Core& core, const Output& output, std::size_t i, const In&... inputs) {
  if ((skips(inputs, i) || ...)) {
    if constexpr (requires { std::invoke(output.skipped, std::as_const(core)); }) {
      return std::invoke(output.skipped, std::as_const(core));
    } else {
      return empty_value<Element>();
    }
  }
  return output(step(core, values_of(inputs)[i]...));
}

// Elements [from, from + len) into `at`, by a loop that calls nothing. The core
// runs as a local copy: its address never escapes, so its state stays in
// registers instead of being reloaded after every store to the output (which
// could otherwise alias it).
template <class Element, class Core, class Output, class... In>
[[gnu::flatten, gnu::noinline]] void run_chunk(Core& core, const Output& output, Element* __restrict at, std::size_t from,
                                std::size_t len, const In&... inputs) {
  if constexpr (std::is_move_constructible_v<Core> && std::is_move_assignable_v<Core>) {
    Core local(std::move(core));
    for (std::size_t i = 0; i < len; ++i) at[i] = element_at<Element>(local, output, from + i, inputs...);
    core = std::move(local);
  } else {
    for (std::size_t i = 0; i < len; ++i) at[i] = element_at<Element>(core, output, from + i, inputs...);
  }
}

}  // namespace detail

template <class Core, class Output, class... In>
auto batch(Core core, Output output, const In&... inputs) {
  static_assert(sizeof...(In) >= 1 && sizeof...(In) <= 4, "one to four input vectors");
  using Element = std::remove_cvref_t<decltype(output(detail::step(core, detail::values_of(inputs)[0]...)))>;
  const std::size_t n = std::min({detail::values_of(inputs).size()...});
  std::vector<Element> out;
  if constexpr (detail::has_blocks<Core, Output, In...>()) {
    if ((detail::is_nan_skipped<In> && ...) || !detail::any_nan(n, detail::values_of(inputs).data()...)) {
      detail::run_by_blocks(core, output, out, n, detail::values_of(inputs).data()...);
      return out;
    }
  }
  out.reserve(n);
  prefer_huge_pages(out.data(), n * sizeof(Element));
  if constexpr (std::is_trivially_copyable_v<Element> && std::is_default_constructible_v<Element>) {
    // Through a chunk in cache, then appended: the result is written once.
    std::vector<Element> chunk(std::min(n, detail::kResultChunk));
    for (std::size_t from = 0; from < n; from += detail::kResultChunk) {
      const std::size_t len = std::min(detail::kResultChunk, n - from);
      detail::run_chunk(core, output, chunk.data(), from, len, inputs...);
      out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(len));
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) out.push_back(detail::element_at<Element>(core, output, i, inputs...));
  }
  return out;
}

}  // namespace tessaline_python
