#pragma once
// Declaring a plug-in: one table row gives both of its exports.
//
//   TESSALINE_PLUGIN(name, field_rule, body)
//
// defines `_polars_plugin_<name>` (the computing export) and
// `_polars_plugin_field_<name>` (the output-field export). Use it at file scope in
// a .cpp file of the plug-in library, one line per plug-in:
//
//   TESSALINE_PLUGIN(sma, first_input(float64_type()),
//                    [](const SmaKwargs& kw, const Float64Input& x) {
//                      return stream_apply(indicators::smoothing::SMA(kw.period), x);
//                    })
//
//   TESSALINE_PLUGIN(macd, fixed_struct("macd", {"macd", "signal", "hist"}),
//                    [](const MacdKwargs& kw, const Float64Input& x) {
//                      return stream_apply_multi(MACD(kw.fast, kw.slow, kw.signal), "macd",
//                                                {"macd", "signal", "hist"}, x);
//                    })
//
// The body's parameters declare the plug-in:
//   - an optional first parameter of a keyword record type (declared with
//     TESSALINE_KWARGS): the keyword bytes are decoded into it; a body without one
//     never reads the keyword bytes;
//   - then one parameter per input the plug-in uses, in input order, each
//     `Float64Input`, `UInt32Input` or `BooleanInput`: the expected type of that
//     input. Inputs after the last one are imported and released unread. A last
//     parameter `EveryInput<...Input>` takes that input and all later ones, one at
//     least, each of that type, tested in input order.
// The body builds its core indicator and returns the result column (`OutColumn`),
// usually from a body shape of lib/stream.hpp. To fail with a message for the host
// it calls `raise_error(text)`; any other exception ends the call with "PANIC".
//
// Field rules: `first_input(type)` (the first input's name with a fixed type) or
// `fixed_field(name, type)` / `fixed_struct(name, {"a", "b"})` (a fixed field, for
// a struct of Float64 fields in order). Both rules run under the fault guard.
//
// The computing export runs, in order: import every input; decode the keywords
// (failure: "could not parse kwargs: '{}'\n\nCheck: registration of kwargs in the
// plugin."); take the used inputs one by one (missing: "PANIC"; wrong type: the
// type message); the body; export the result into *out; release the inputs. After
// any failure *out is exactly what the caller passed.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/arrow_abi.hpp"
#include "lib/column.hpp"
#include "lib/errors.hpp"
#include "lib/kwargs.hpp"
#include "lib/out_column.hpp"
#include "lib/stream.hpp"

namespace tessaline::plugins {

// ---- field rules -----------------------------------------------------------------

struct FirstInputRule {
  TypeSpec type;
};
struct FixedFieldRule {
  ResultField field;
};

inline FirstInputRule first_input(TypeSpec type) { return {std::move(type)}; }
inline FixedFieldRule fixed_field(std::string name, TypeSpec type) { return {{std::move(name), std::move(type)}}; }
inline FixedFieldRule fixed_struct(std::string name, std::initializer_list<const char*> float64_fields) {
  std::vector<ResultField> fields;
  for (const char* f : float64_fields) fields.push_back({f, float64_type()});
  return {{std::move(name), struct_type(std::move(fields))}};
}

ResultField output_field(const FirstInputRule& rule, const std::vector<Field>& inputs);
ResultField output_field(const FixedFieldRule& rule, const std::vector<Field>& inputs);

// Reads the input fields (without taking them over), computes the output field and
// writes it into *out after releasing what *out held. Under the fault guard: a
// failure stores "PANIC" and leaves *out untouched.
template <class MakeRule>
void report_output_field(const ArrowSchema* fields, std::size_t n, ArrowSchema* out, MakeRule make_rule) noexcept {
  guarded([&] {
    if (n > 0 && fields == nullptr) throw Fault("input fields missing");
    std::vector<Field> inputs;
    inputs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) inputs.push_back(read_field(&fields[i]));
    export_field(output_field(make_rule(), inputs), out);
  });
}

// ---- the computing export -------------------------------------------------------

// The last body parameter `EveryInput<In>`: this input and every later one, each
// of type In, one at least.
template <class In>
struct EveryInput {
  std::vector<In> all;
};
template <class T>
inline constexpr bool is_every_input_v = false;
template <class In>
inline constexpr bool is_every_input_v<EveryInput<In>> = true;

template <class T>
inline constexpr bool is_input_v = std::is_same_v<T, Float64Input> || std::is_same_v<T, UInt32Input> ||
                                   std::is_same_v<T, BooleanInput> || is_every_input_v<T>;

namespace detail {

template <class F>
struct body_traits : body_traits<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct body_traits<R (C::*)(A...) const> {
  using args = std::tuple<std::remove_cvref_t<A>...>;
};
template <class R, class... A>
struct body_traits<R (*)(A...)> {
  using args = std::tuple<std::remove_cvref_t<A>...>;
};

template <class Input>
Input take_input(const std::vector<Column>& cols, std::size_t pos) {
  if (pos >= cols.size()) throw Fault("input " + std::to_string(pos) + " missing");
  if constexpr (is_every_input_v<Input>) {
    Input every;
    every.all.reserve(cols.size() - pos);
    for (std::size_t k = pos; k < cols.size(); ++k)
      every.all.push_back(expect_column_type<typename decltype(every.all)::value_type>(cols[k]));
    return every;
  } else {
    return expect_column_type<Input>(cols[pos]);
  }
}

// Takes inputs 0.. in order; braced initialisation evaluates left to right, so the
// index test and the type test alternate input by input.
template <class... Inputs, std::size_t... I>
std::tuple<Inputs...> take_inputs(const std::vector<Column>& cols, std::index_sequence<I...>) {
  return std::tuple<Inputs...>{take_input<Inputs>(cols, I)...};
}

template <class Tuple>
struct split_args;
template <class First, class... Rest>
struct split_args<std::tuple<First, Rest...>> {
  static constexpr bool has_kwargs = !is_input_v<First>;
  using kwargs = std::conditional_t<has_kwargs, First, void>;
};
template <>
struct split_args<std::tuple<>> {
  static constexpr bool has_kwargs = false;
  using kwargs = void;
};

template <class Kw, class... Inputs>
struct Invoke {
  template <class Body>
  static OutColumn run(Body& body, const Kw& kw, const std::vector<Column>& cols) {
    auto ins = take_inputs<Inputs...>(cols, std::index_sequence_for<Inputs...>{});
    return std::apply([&](const Inputs&... in) { return body(kw, in...); }, ins);
  }
};

template <class Tuple>
struct InvokeFor;
template <class Kw, class... Inputs>
struct InvokeFor<std::tuple<Kw, Inputs...>> {
  using type = Invoke<Kw, Inputs...>;
};

template <class... Inputs>
struct InvokeNoKwargs {
  template <class Body>
  static OutColumn run(Body& body, const std::vector<Column>& cols) {
    auto ins = take_inputs<Inputs...>(cols, std::index_sequence_for<Inputs...>{});
    return std::apply([&](const Inputs&... in) { return body(in...); }, ins);
  }
};
template <class Tuple>
struct InvokeNoKwargsFor;
template <class... Inputs>
struct InvokeNoKwargsFor<std::tuple<Inputs...>> {
  using type = InvokeNoKwargs<Inputs...>;
};

}  // namespace detail

// Decodes the keyword record; a decoder failure becomes the host error
// "could not parse kwargs: '{}'\n\nCheck: registration of kwargs in the plugin.".
template <class Kw>
Kw decode_call_kwargs(const std::uint8_t* data, std::size_t len) {
  if (data == nullptr && len != 0) throw Fault("keyword bytes missing");
  try {
    return decode_kwargs<Kw>(data, len);
  } catch (const KwargsError& e) {
    // The decoder's text is itself an error of its own, then wrapped.
    const HostError inner = make_error(e.what());
    raise_error("could not parse kwargs: '" + inner.text() + "'\n\nCheck: registration of kwargs in the plugin.");
  }
}

template <class Body>
void run_plugin(const ColumnExport* inputs, std::size_t n_inputs, const std::uint8_t* kwargs, std::size_t kwargs_len,
                ColumnExport* out, Body body) noexcept {
  guarded([&] {
    const std::vector<Column> cols = import_columns(inputs, n_inputs);
    using Args = typename detail::body_traits<Body>::args;
    using Split = detail::split_args<Args>;
    if constexpr (Split::has_kwargs) {
      const auto kw = decode_call_kwargs<typename Split::kwargs>(kwargs, kwargs_len);
      export_column(detail::InvokeFor<Args>::type::run(body, kw, cols), out);
    } else {
      export_column(detail::InvokeNoKwargsFor<Args>::type::run(body, cols), out);
    }
  });
}

}  // namespace tessaline::plugins

#define TESSALINE_PLUGIN(name, field_rule, ...)                                                           \
  extern "C" TESSALINE_EXPORT void _polars_plugin_##name(                                                 \
      const ::tessaline::plugins::ColumnExport* inputs, std::size_t n_inputs, const std::uint8_t* kwargs, \
      std::size_t kwargs_len, ::tessaline::plugins::ColumnExport* out) {                                  \
    ::tessaline::plugins::run_plugin(inputs, n_inputs, kwargs, kwargs_len, out, __VA_ARGS__);             \
  }                                                                                                       \
  extern "C" TESSALINE_EXPORT void _polars_plugin_field_##name(                                           \
      const ::tessaline::plugins::ArrowSchema* fields, std::size_t n_fields,                              \
      ::tessaline::plugins::ArrowSchema* out) {                                                           \
    using namespace ::tessaline::plugins;                                                                 \
    report_output_field(fields, n_fields, out, [] { return field_rule; });                                \
  }
