#pragma once
// Family tables of the streaming plug-ins: one row per plug-in gives both of its
// exports.
//
//   TESSALINE_FAMILY_ROW(id, n_inputs, shape, make)
//
//   id        the plug-in; the row defines `_polars_plugin_<id>` and
//             `_polars_plugin_field_<id>`
//   n_inputs  how many Float64 inputs the plug-in reads, by position (1 to 4);
//             further inputs are imported and released unread
//   shape     the result, which also fixes the reported output field:
//               float64_result   Float64 column "" from `stream_apply`;
//                                field: the first input's name, Float64
//               int32_result     Int32 column "" from `stream_apply_i32` (one input);
//                                field: the first input's name, Int32
//               struct_result("a", "b", ...)
//                                Struct named <id> of Float64 fields a, b, ... from
//                                `stream_apply_multi`; field: that fixed struct
//   make      a captureless lambda that builds the step of one call: from the
//             keyword record it takes (its parameter type names the record, whose
//             bytes are then decoded), or from nothing for a plug-in that reads no
//             keywords. The step is a core indicator or a callable row formula
//             (which may keep state of its own, e.g. a running total).
//             `from_timeperiod<Indicator>` is the make lambda that builds
//             `Indicator(timeperiod)` from `SinglePeriodKwargs`; `ma_kind(code)`
//             maps an MA-type code to its kind in the form the core takes.
//
// For example:
//
//   TESSALINE_FAMILY_ROW(midprice, 2, float64_result, from_timeperiod<MIDPRICE>)
//   TESSALINE_FAMILY_ROW(t3, 1, float64_result,
//                        [](const T3Kwargs& kw) { return T3(kw.timeperiod, kw.vfactor); })
//   TESSALINE_FAMILY_ROW(avgprice, 4, float64_result,
//                        [] { return [](double o, double h, double l, double c) { ... }; })
//
// A row (this kind or a TESSALINE_PLUGIN row) states what its cells do not in a
// comment on its first line, which `make reference` reads into docs/reference.md:
//
//   TESSALINE_FAMILY_ROW(adx, 3, ...)  // in: high, low, close; warm-up: 2*timeperiod - 1; TA-Lib: ADX
//
// the inputs' names, the rows before the first value (an expression of the
// keywords; "as 0" when those rows hold 0), and the TA-Lib function with the
// keywords named otherwise there: SMA(period=timeperiod).
//
// Twins, two export names with one behaviour:
//
//   TESSALINE_FAMILY_ALIAS(ta_atr, atr)
//
// gives `_polars_plugin_ta_atr` and `_polars_plugin_field_ta_atr` the code of row
// `atr`: the same body function, field rule and struct name. The row must be
// visible where the alias stands: put the alias after the row in the same file,
// or declare the row with TESSALINE_FAMILY_DECLARE in a header, define its exports
// with TESSALINE_FAMILY_EXPORTS(atr, atr) in one source file and the alias in
// another.
//
// Rows are declared in namespace tessaline::plugins::family_rows, so the make
// lambdas see its helpers (`from_timeperiod`, `ma_kind`), the names of
// tessaline::plugins (keyword records) and of tessaline (indicators::...). The decoded record reaches `make` unchanged,
// and the step is built only after every used input has passed its type test.
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/ma_type.hpp"
#include "lib/plugin.hpp"

namespace tessaline::plugins::family {

// ---- result shapes ----------------------------------------------------------------

struct Float64Result {};
struct Int32Result {};
template <std::size_t M>
struct StructResult {
  const char* fields[M];
};

inline constexpr Float64Result float64_result{};
inline constexpr Int32Result int32_result{};
template <class... Names>
constexpr StructResult<sizeof...(Names)> struct_result(Names... names) {
  static_assert(sizeof...(Names) >= 2, "a struct result has two fields or more");
  return {{names...}};
}

inline FirstInputRule field_rule(const char*, Float64Result) { return first_input(float64_type()); }
inline FirstInputRule field_rule(const char*, Int32Result) { return first_input(int32_type()); }
template <std::size_t M>
FixedFieldRule field_rule(const char* name, const StructResult<M>& r) {
  std::vector<ResultField> fields;
  fields.reserve(M);
  for (const char* f : r.fields) fields.push_back({f, float64_type()});
  return {{name, struct_type(std::move(fields))}};
}

// ---- rows -----------------------------------------------------------------------------

// The keyword record a make lambda takes (void when it takes none).
template <class F>
struct make_traits : make_traits<decltype(&F::operator())> {};
template <class C, class R>
struct make_traits<R (C::*)() const> {
  using kwargs = void;
};
template <class C, class R, class K>
struct make_traits<R (C::*)(K) const> {
  using kwargs = std::remove_cvref_t<K>;
};

template <std::size_t>
using Float64At = Float64Input;
template <class Seq>
struct float64_inputs;
template <std::size_t... I>
struct float64_inputs<std::index_sequence<I...>> {
  using type = std::tuple<Float64At<I>...>;
};

// Runs the step over the inputs in the row's result shape.
template <class Entry, class Step, class... In>
OutColumn apply_result(Step step, const In&... in) {
  using Shape = std::remove_cvref_t<decltype(Entry::result)>;
  if constexpr (std::is_same_v<Shape, Float64Result>) {
    return stream_apply(std::move(step), in...);
  } else if constexpr (std::is_same_v<Shape, Int32Result>) {
    static_assert(sizeof...(In) == 1, "the Int32 result reads one input");
    return stream_apply_i32(std::move(step), in...);
  } else {
    return stream_apply_multi(std::move(step), Entry::name, Entry::result.fields, in...);
  }
}

template <class Entry, class Kw, class Inputs>
struct RowBody;
template <class Entry, class Kw, class... In>
struct RowBody<Entry, Kw, std::tuple<In...>> {
  static OutColumn run(const Kw& kw, const In&... in) { return apply_result<Entry>(Entry::make(kw), in...); }
};
template <class Entry, class... In>
struct RowBody<Entry, void, std::tuple<In...>> {
  static OutColumn run(const In&... in) { return apply_result<Entry>(Entry::make(), in...); }
};

// One plug-in's behaviour: `run` is the body handed to the frame (its parameters
// declare the keyword record and the inputs), `field` the output-field rule.
template <class Entry, std::size_t Inputs>
struct Row : RowBody<Entry, typename make_traits<std::remove_cvref_t<decltype(Entry::make)>>::kwargs,
                     typename float64_inputs<std::make_index_sequence<Inputs>>::type> {
  static_assert(Inputs >= 1 && Inputs <= 4, "one to four inputs");
  static auto field() { return field_rule(Entry::name, Entry::result); }
};

}  // namespace tessaline::plugins::family

namespace tessaline::plugins::family_rows {

// The make lambda of a row whose step is built from `SinglePeriodKwargs` alone.
template <class Indicator>
inline constexpr auto from_timeperiod = [](const SinglePeriodKwargs& kw) { return Indicator(kw.timeperiod); };

// The kind of an MA-type code, in the code form the core constructors take.
inline std::uint8_t ma_kind(std::uint8_t code) { return static_cast<std::uint8_t>(ma_type_from_code(code)); }

}  // namespace tessaline::plugins::family_rows

// Declares the behaviour of plug-in `id` (no exports); usable in a header:
// `<id>_entry` holds the row's cells, `<id>_row` the behaviour built from them.
#define TESSALINE_FAMILY_DECLARE(id, n_inputs, shape, ...)                   \
  namespace tessaline::plugins::family_rows {                                \
  struct id##_entry {                                                        \
    static constexpr const char* name = #id;                                 \
    static constexpr auto result = ::tessaline::plugins::family::shape;      \
    static constexpr auto make = __VA_ARGS__;                                \
  };                                                                         \
  using id##_row = ::tessaline::plugins::family::Row<id##_entry, n_inputs>;  \
  }

// Defines the two exports of `export_id` with the behaviour of row `row`.
#define TESSALINE_FAMILY_EXPORTS(export_id, row)                                       \
  TESSALINE_PLUGIN(export_id, ::tessaline::plugins::family_rows::row##_row::field(),   \
                   &::tessaline::plugins::family_rows::row##_row::run)

#define TESSALINE_FAMILY_ROW(id, n_inputs, shape, ...)       \
  TESSALINE_FAMILY_DECLARE(id, n_inputs, shape, __VA_ARGS__) \
  TESSALINE_FAMILY_EXPORTS(id, id)

#define TESSALINE_FAMILY_ALIAS(alias, row) TESSALINE_FAMILY_EXPORTS(alias, row)
