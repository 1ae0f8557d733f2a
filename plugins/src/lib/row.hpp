#pragma once
// Declaring a plug-in: one table row gives both of its exports and every fact the
// documents tell about it.
//
//   TESSALINE_ROW(id, inputs, policy, result, about, make)
//
//   id       the plug-in; the row defines `_polars_plugin_<id>` and
//            `_polars_plugin_field_<id>`
//   inputs   inputs(k1, k2, ...): the inputs the plug-in reads, by position, each
//            with its name; further inputs are imported and released unread.
//              f64("close")             a Float64 measurement; missing: NaN where
//                                       the row steps anyway (`step_every_row`)
//              f64_or_zero("volume")    the same, missing: 0.0
//              boolean_or_false("anchor")
//                                       a Boolean flag, not a measurement: a
//                                       missing value is false and never skips
//              u32("codes")             UInt32 regime codes (whole-series rows)
//              every(u32("codes"))      this input and every later one, one at least
//              any_type("series")       a column of any type, of which only the
//                                       length is read (with `length_only`)
//            Modifiers: `.presence_first()` tests that every input is there before
//            any type (default: input by input, presence then type);
//            `.rows_from(k)` takes the row count from input k (default 0), and a
//            shorter other input fails the call with "PANIC" before any row;
//            `.rows_from_shortest()` from the shortest input (a struct result then
//            declares the first input's length); `.rows_of_its_own()`: a body's
//            result has a row count of its own (one row per state, say).
//   policy   what a row with a missing value or NaN does: skip_missing_rows,
//            skip_nan_rows, skip_missing_and_infinite_rows, step_every_row and
//            length_only (no value is read; the step, called with nothing, gives
//            every one of the row count's rows) are the row engine's policies
//            (lib/stream.hpp); a body over the whole columns declares
//              whole_series     the columns are analysed whole (`make` is a body)
//              codes_present    the regime codes present are summarised whole
//                               (`make` is a body)
//   result   the delivered column, which also gives the reported field:
//              float64_column()                   Float64 column "", reported under
//                                                 the first input's name
//              float64_column("name")             Float64 column "name"
//              int32_column()                     Int32 column "" (a NaN row is
//                                                 missing), the first input's name
//              uint32_column("name")              UInt32 column (a skipped row is
//                                                 missing)
//              list_float64_column("name")        List(Float64) column (bodies only)
//              float64_struct("name", "a", ...)   a Struct of Float64 fields
//              boolean_struct("name", "a", ...)   a Struct of Boolean fields; a
//                                                 skipped row is missing in them
//              typed_struct("name", float64_field("a"), boolean_field("b"),
//                           uint32_field("c"), uint64_field("d"), ...)
//                                                 a Struct whose fields have their
//                                                 own types; a skipped row is NaN in
//                                                 Float64 fields, missing in others
//                                                 (also in those of a nested
//                                                 struct_field("name", fields...),
//                                                 whose value is a tuple)
//            Modifiers: `.reported_as("other")` reports a fixed field of another
//            name; `.named_after_first()` reports the first input's name with the
//            delivered type; `.delivered_as_first()` delivers the column under the
//            first input's name instead of its own.
//   about    what the documents say of it: its topic, then
//            `.warm_up("2*timeperiod - 1")` (rows before the first value on clean
//            data, an expression of the keywords, or a number),
//            `.warm_up_as_zero(...)` (those rows hold 0 rather than NaN) and
//            `.talib("SMA", "period=timeperiod")` (the TA-Lib function of the same
//            behaviour, with the keywords named otherwise there).
//   make     a captureless lambda that builds the step of one call from the
//            keyword record it takes (its parameter type names the record, whose
//            bytes are then decoded), or from nothing for a plug-in that reads no
//            keywords (the bytes are then never read). The step is a core
//            indicator (bar shape by input count: value, Pair, HLC, OHLC/HLCV) or a
//            callable; its result gives the outputs in order (an integer direction
//            becomes its float value; a flag fills a Boolean field). Under
//            `whole_series` and `codes_present`, and for inputs that repeat, `make`
//            is the body instead: it takes the record (if any) and the input views
//            and returns the result column (named by the row).
//
// For example:
//
//   TESSALINE_ROW(supertrend, inputs(f64("high"), f64("low"), f64("close")), skip_nan_rows,
//                 float64_struct("supertrend", "supertrend", "direction"), topic::volatility_bands.warm_up(0),
//                 [](const SupertrendKwargs& kw) { return SuperTrend(kw.period, kw.multiplier); })
//
// A second export name with the behaviour of a row (same body, field and facts):
//
//   TESSALINE_ROW_ALIAS(ta_atr, atr)      after the row, in the same file
//
// A call runs: import every input; decode the keywords (failure: "could not parse
// kwargs: '{}'\n\nCheck: registration of kwargs in the plugin."); take the inputs in
// the declared check order (missing: "PANIC"; wrong type: the type message); build
// the step; if an input other than the row-count input is shorter than it,
// "PANIC" (tested once, before any row); the rows through the row engine; export
// the result. After any failure *out is exactly what the caller passed.
//
// Rows are declared in namespace tessaline::plugins::rows, so the cells see this
// vocabulary, the names of tessaline::plugins (keyword records) and of tessaline
// (indicators::...).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/plugin.hpp"
#include "lib/row_facts.hpp"
#include "lib/sinks.hpp"
#include "lib/stream.hpp"
#include "utils/numeric.hpp"

namespace tessaline::plugins::rows {

// ---- inputs ---------------------------------------------------------------------

// A column of any type (strings, lists and structs too) seen by its length alone.
class LengthOnly {
 public:
  explicit LengthOnly(const Column& c) : name_(c.name()), length_(c.length()) {}
  std::string_view name() const { return name_; }
  std::size_t length() const { return length_; }

 private:
  std::string_view name_;
  std::size_t length_;
};

struct Float64Kind {
  using view = Float64Input;
  const char* name;
  double substitute;
};
struct BooleanKind {
  using view = BooleanInput;
  const char* name;
  bool substitute;
};
struct UInt32Kind {
  using view = UInt32Input;
  const char* name;
  std::uint32_t substitute;
};
struct AnyKind {
  using view = LengthOnly;
  const char* name;
  double substitute = 0.0;  // never read
};
template <class K>
struct EveryKind {
  using view = EveryInput<typename K::view>;
  K kind;
  const char* name;
  double substitute = 0.0;  // never read: the body reads the columns
};

constexpr Float64Kind f64(const char* name) { return {name, kNaN}; }
constexpr Float64Kind f64_or_zero(const char* name) { return {name, 0.0}; }
constexpr BooleanKind boolean_or_false(const char* name) { return {name, false}; }
constexpr UInt32Kind u32(const char* name) { return {name, 0}; }
constexpr AnyKind any_type(const char* name) { return {name}; }
template <class K>
constexpr EveryKind<K> every(K kind) {
  return {kind, kind.name};
}

enum class CheckOrder : std::uint8_t { each_in_turn, presence_first };

template <class... Kinds>
struct InputList {
  static_assert(sizeof...(Kinds) >= 1 && sizeof...(Kinds) <= 4, "one to four inputs");
  static constexpr std::size_t count = sizeof...(Kinds);
  std::tuple<Kinds...> kinds;
  CheckOrder order = CheckOrder::each_in_turn;
  std::size_t row_input = 0;
  bool shortest = false;
  bool own_rows = false;

  constexpr InputList presence_first() const {
    InputList r = *this;
    r.order = CheckOrder::presence_first;
    return r;
  }
  constexpr InputList rows_from(std::size_t k) const {
    InputList r = *this;
    r.row_input = k;
    return r;
  }
  constexpr InputList rows_from_shortest() const {
    InputList r = *this;
    r.shortest = true;
    return r;
  }
  constexpr InputList rows_of_its_own() const {
    InputList r = *this;
    r.own_rows = true;
    return r;
  }
};
template <class... Kinds>
constexpr InputList<Kinds...> inputs(Kinds... kinds) {
  return {{kinds...}};
}

// ---- the policies of whole-series bodies ---------------------------------------------

struct WholeSeries {
  static constexpr const char* name = "whole_series";
};
struct CodesPresent {
  static constexpr const char* name = "codes_present";
};
inline constexpr WholeSeries whole_series{};
inline constexpr CodesPresent codes_present{};

// ---- results ------------------------------------------------------------------

enum class FieldReport : std::uint8_t { delivered, renamed, first_input_name };

// Element types of a result besides double (Float64) and bool (Boolean flags).
struct Int32Values {};
struct ListValues {};

template <class E>
TypeSpec elem_type() {
  if constexpr (std::is_same_v<E, bool>) return boolean_type();
  else if constexpr (std::is_same_v<E, std::uint32_t>) return uint32_type();
  else if constexpr (std::is_same_v<E, std::uint64_t>) return uint64_type();
  else if constexpr (std::is_same_v<E, Int32Values>) return int32_type();
  else if constexpr (std::is_same_v<E, ListValues>) return list_float64_type();
  else {
    static_assert(std::is_same_v<E, double>, "Float64, Boolean, UInt32, UInt64, Int32 or List(Float64)");
    return float64_type();
  }
}

template <class E>
TypeSpec typed_field_type(const TypedField<E>&) {
  return elem_type<E>();
}
template <class... E>
TypeSpec typed_field_type(const TypedField<Nested<E...>>& f) {
  std::vector<ResultField> inner;
  std::apply([&](const auto&... g) { (inner.push_back({g.name, typed_field_type(g)}), ...); }, f.fields);
  return struct_type(std::move(inner));
}

// The field descriptors a typed result keeps (their names and nested fields).
template <class Elem>
struct typed_descriptors {
  struct type {};
};
template <class... E>
struct typed_descriptors<std::tuple<E...>> {
  using type = std::tuple<TypedField<E>...>;
};

// Elem: double for Float64 values, bool for Boolean ones, Int32Values, ListValues,
// or std::tuple of one element type per field (typed_struct, uint32_column).
template <std::size_t M, class Elem, bool Struct>
struct Output {
  static constexpr std::size_t fields_count = M;
  static constexpr bool is_struct = Struct;
  const char* name;                   // the delivered column's name
  std::array<const char*, M> fields;  // the struct's field names (a plain column: its name)
  typename typed_descriptors<Elem>::type typed{};
  FieldReport report = FieldReport::delivered;
  const char* reported_name = nullptr;
  bool delivered_as_first_name = false;

  constexpr Output delivered_as_first() const {
    Output r = *this;
    r.delivered_as_first_name = true;
    return r;
  }
  constexpr Output reported_as(const char* other) const {
    Output r = *this;
    r.report = FieldReport::renamed;
    r.reported_name = other;
    return r;
  }
  constexpr Output named_after_first() const {
    Output r = *this;
    r.report = FieldReport::first_input_name;
    return r;
  }
  TypeSpec type() const {
    std::array<TypeSpec, M> types;
    if constexpr (requires { std::tuple_size<decltype(typed)>::value; }) {
      [&]<std::size_t... J>(std::index_sequence<J...>) {
        ((types[J] = typed_field_type(std::get<J>(typed))), ...);
      }(std::make_index_sequence<M>{});
    } else {
      types.fill(elem_type<Elem>());
    }
    if constexpr (!Struct) {
      return types[0];
    } else {
      std::vector<ResultField> f;
      for (std::size_t j = 0; j < M; ++j) f.push_back({fields[j], types[j]});
      return struct_type(std::move(f));
    }
  }
};

constexpr Output<1, double, false> float64_column() { return {"", {""}, {}, FieldReport::first_input_name}; }
constexpr Output<1, double, false> float64_column(const char* name) { return {name, {name}}; }
constexpr Output<1, Int32Values, false> int32_column() { return {"", {""}, {}, FieldReport::first_input_name}; }
constexpr Output<1, ListValues, false> list_float64_column(const char* name) { return {name, {name}}; }
constexpr Output<1, std::tuple<std::uint32_t>, false> uint32_column(const char* name) {
  return {name, {name}, std::tuple{TypedField<std::uint32_t>{name}}};
}
template <class... Names>
constexpr Output<sizeof...(Names), double, true> float64_struct(const char* name, Names... fields) {
  static_assert(sizeof...(Names) >= 1, "a struct has a field or more");
  return {name, {fields...}};
}
template <class... Names>
constexpr Output<sizeof...(Names), bool, true> boolean_struct(const char* name, Names... fields) {
  static_assert(sizeof...(Names) >= 1, "a struct has a field or more");
  return {name, {fields...}};
}
constexpr TypedField<double> float64_field(const char* name) { return {name}; }
constexpr TypedField<std::uint32_t> uint32_field(const char* name) { return {name}; }
constexpr TypedField<std::uint64_t> uint64_field(const char* name) { return {name}; }
constexpr TypedField<bool> boolean_field(const char* name) { return {name}; }
template <class... E>
constexpr TypedField<Nested<E...>> struct_field(const char* name, TypedField<E>... fields) {
  static_assert(sizeof...(E) >= 1, "a struct has a field or more");
  return {name, {fields...}};
}
template <class... E>
constexpr Output<sizeof...(E), std::tuple<E...>, true> typed_struct(const char* name, TypedField<E>... fields) {
  static_assert(sizeof...(E) >= 1, "a struct has a field or more");
  return {name, {fields.name...}, std::tuple{fields...}};
}

// The sink (lib/sinks.hpp) that writes a result of this declaration.
template <class Result>
struct SinkFor;
template <>
struct SinkFor<Output<1, double, false>> {
  using type = Float64Sink;
};
template <>
struct SinkFor<Output<1, Int32Values, false>> {
  using type = Int32Sink;
};
template <std::size_t M>
struct SinkFor<Output<M, double, true>> {
  using type = MultiSink<M>;
};
template <std::size_t M>
struct SinkFor<Output<M, bool, true>> {
  using type = FlagSink<M>;
};
template <std::size_t M, class... E, bool S>
struct SinkFor<Output<M, std::tuple<E...>, S>> {
  using type = TypedSink<E...>;
};

// ---- what the documents say ------------------------------------------------------

namespace topic {
inline constexpr About averages{Topic::averages};
inline constexpr About momentum{Topic::momentum};
inline constexpr About volatility_bands{Topic::volatility_bands};
inline constexpr About volume{Topic::volume};
inline constexpr About statistics{Topic::statistics};
inline constexpr About cycles_filters{Topic::cycles_filters};
inline constexpr About candlestick_patterns{Topic::candlestick_patterns};
inline constexpr About regimes_change_points{Topic::regimes_change_points};
inline constexpr About market_structure_patterns{Topic::market_structure_patterns};
inline constexpr About price_math{Topic::price_math};
}  // namespace topic

// ---- one row ------------------------------------------------------------------------

template <class... A>
struct first_of {
  using type = void;
};
template <class A0, class... A>
struct first_of<A0, A...> {
  using type = A0;
};

// The keyword record a make lambda takes (void when it takes none): its first
// parameter, unless that is an input view.
template <class F>
struct make_traits : make_traits<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct make_traits<R (C::*)(A...) const> {
  using first = typename first_of<std::remove_cvref_t<A>...>::type;
  using kwargs = std::conditional_t<is_input_v<first> || std::is_same_v<first, LengthOnly>, void, first>;
};

// The views of an input list's kinds.
template <class Inputs>
struct views_of;
template <class... K>
struct views_of<InputList<K...>> {
  using type = std::tuple<typename K::view...>;
};

// Whether `make` is a body over the views (rather than a step factory).
template <class Make, class Kw, class Views>
struct is_body;
template <class Make, class Kw, class... V>
struct is_body<Make, Kw, std::tuple<V...>> {
  static constexpr bool value = std::is_invocable_r_v<OutColumn, const Make&, const Kw&, const V&...>;
};
template <class Make, class... V>
struct is_body<Make, void, std::tuple<V...>> {
  static constexpr bool value = std::is_invocable_r_v<OutColumn, const Make&, const V&...>;
};

// The name and length of an input view (of the first column of a repeated input).
template <class V>
std::string_view name_of(const V& v) {
  if constexpr (requires { v.name(); }) return v.name();
  else return v.all.front().name();
}
template <class V>
std::size_t length_of(const V& v) {
  if constexpr (requires { v.length(); }) return v.length();
  else return v.all.front().length();
}

// A kind's cell: its name, type name, role and substitute.
constexpr InputCell input_cell(const Float64Kind& k) {
  return {k.name, "Float64", "measurement", false, k.substitute == 0.0 ? "0.0" : "NaN"};
}
constexpr InputCell input_cell(const BooleanKind& k) {
  return {k.name, "Boolean", "flag", false, k.substitute ? "true" : "false"};
}
constexpr InputCell input_cell(const UInt32Kind& k) { return {k.name, "UInt32", "code", false, "0"}; }
constexpr InputCell input_cell(const AnyKind& k) { return {k.name, "any", "length", false, ""}; }
template <class K>
constexpr InputCell input_cell(const EveryKind<K>& k) {
  InputCell c = input_cell(k.kind);
  c.repeats = true;
  return c;
}

template <class Entry>
struct Row {
  using Inputs = std::remove_cvref_t<decltype(Entry::kInputs)>;
  using Policy = std::remove_cvref_t<decltype(Entry::kPolicy)>;
  using Result = std::remove_cvref_t<decltype(Entry::kResult)>;
  using Make = std::remove_cvref_t<decltype(Entry::make)>;
  using Kwargs = typename make_traits<Make>::kwargs;
  static constexpr std::size_t N = Inputs::count;
  static constexpr auto result = Entry::kResult;
  using Views = typename views_of<Inputs>::type;
  static constexpr bool kBody = is_body<Make, Kwargs, Views>::value;
  static constexpr bool kLengthOnly = std::is_same_v<Policy, LengthOnlyRows>;
  static constexpr bool kWhole = std::is_same_v<Policy, WholeSeries> || std::is_same_v<Policy, CodesPresent>;
  static_assert(Entry::kInputs.row_input < N, "the row count comes from an input");
  static_assert(kLengthOnly == std::apply([](auto... k) { return (std::is_same_v<decltype(k), AnyKind> && ...); },
                                          Entry::kInputs.kinds),
                "inputs of any type go with length_only rows, and only they");
  static_assert(kWhole <= kBody, "whole_series and codes_present rows take a body");
  static_assert(kBody || !Entry::kInputs.own_rows, "only a body gives a row count of its own");
  static_assert(!kBody || kWhole || std::is_same_v<Policy, StepEveryRow>,
                "a body goes with whole_series, codes_present or step_every_row rows");

  static auto field() {
    if constexpr (result.report == FieldReport::first_input_name) {
      return first_input(result.type());
    } else {
      const char* name = result.report == FieldReport::renamed ? result.reported_name : result.name;
      return fixed_field(name, result.type());
    }
  }

  static void call(const ColumnExport* in, std::size_t n, const std::uint8_t* kw, std::size_t kw_len,
                   ColumnExport* out) noexcept {
    guarded([&] {
      const std::vector<Column> cols = import_columns(in, n);
      if constexpr (std::is_void_v<Kwargs>) {
        export_column(compute(cols), out);
      } else {
        const Kwargs record = decode_call_kwargs<Kwargs>(kw, kw_len);
        export_column(compute(cols, record), out);
      }
    });
  }

  static TypeSpec result_type() { return result.type(); }

  static constexpr std::array<InputCell, N> input_cells =
      std::apply([](const auto&... k) { return std::array<InputCell, N>{input_cell(k)...}; }, Entry::kInputs.kinds);

  // The facts of export `export_name` with this row's behaviour.
  static constexpr RowCells cells(const char* export_name) {
    RowCells c{export_name, Entry::name, Entry::source, Entry::kAbout, input_cells.data(), N, Policy::name,
               Entry::kInputs.row_input, Entry::kInputs.shortest, Entry::kInputs.own_rows,
               Entry::kInputs.order == CheckOrder::presence_first, nullptr, nullptr, 0, result.name,
               result.delivered_as_first_name, nullptr, &result_type};
    if constexpr (!std::is_void_v<Kwargs>) {
      c.record = Kwargs::kwargs_name.data();
      c.keywords = Kwargs::kwargs_fields;
      c.keyword_count = std::size(Kwargs::kwargs_fields);
    }
    if (result.report == FieldReport::renamed) c.reported = result.reported_name;
    if (result.report == FieldReport::delivered) c.reported = result.name;
    return c;
  }

 private:
  template <std::size_t... I>
  static Views take(const std::vector<Column>& cols, std::index_sequence<I...>) {
    if constexpr (Entry::kInputs.order == CheckOrder::presence_first)
      if (cols.size() < N) throw Fault("input " + std::to_string(cols.size()) + " missing");
    // Braced initialisation evaluates left to right: presence and type input by input.
    return Views{take_one<std::tuple_element_t<I, Views>>(cols, I)...};
  }

  template <class View>
  static View take_one(const std::vector<Column>& cols, std::size_t i) {
    if constexpr (std::is_same_v<View, LengthOnly>) {
      if (i >= cols.size()) throw Fault("input " + std::to_string(i) + " missing");
      return LengthOnly(cols[i]);
    } else {
      return ::tessaline::plugins::detail::take_input<View>(cols, i);
    }
  }

  template <class... Kw>
  static OutColumn compute(const std::vector<Column>& cols, const Kw&... kw) {
    Views views = take(cols, std::make_index_sequence<N>{});
    const std::string_view first = name_of(std::get<0>(views));
    if constexpr (kBody) {
      OutColumn c = std::apply([&](const auto&... v) { return Entry::make(kw..., v...); }, views);
      if (!Entry::kInputs.own_rows && c.length() != length_of(std::get<Entry::kInputs.row_input>(views)))
        throw Fault("a body's result does not have the row count of its row-count input");
      c.name = delivered_name(first);
      return c;
    } else {
      auto step = Entry::make(kw...);
      return std::apply([&](const auto&... v) { return run(step, first, v...); }, views);
    }
  }

  static std::string delivered_name(std::string_view first) {
    return result.delivered_as_first_name ? std::string(first) : std::string(result.name);
  }

  template <class Step, class... V>
  static OutColumn run(Step& step, std::string_view first, const V&... v) {
    using Sink = typename SinkFor<Result>::type;
    const std::size_t rows = Entry::kInputs.shortest ? std::min({v.length()...})
                                                      : std::get<Entry::kInputs.row_input>(std::tie(v...)).length();
    Sink sink(rows);
    if constexpr (kLengthOnly) {
      drive<Policy>(rows, step, sink, std::tuple<>{});
    } else {
      // A later input shorter than the row count would be read past its end.
      for (std::size_t len : {v.length()...})
        if (len < rows) raise_row_out_of_bounds(len, len);
      const auto substitutes =
          std::apply([](const auto&... k) { return std::tuple{k.substitute...}; }, Entry::kInputs.kinds);
      drive<Policy>(rows, step, sink, substitutes, v...);
    }
    std::string name = delivered_name(first);
    if constexpr (Result::is_struct) {
      // A struct over the shortest input declares the first input's length.
      const std::size_t declared = Entry::kInputs.shortest ? std::get<0>(std::tie(v...)).length() : rows;
      if constexpr (requires { std::tuple_size<decltype(result.typed)>::value; }) {
        return struct_column(std::move(name), declared, sink.fields(result.typed));
      } else {
        return struct_column(std::move(name), declared, sink.fields(result.fields));
      }
    } else {
      return sink.column(std::move(name));
    }
  }
};

}  // namespace tessaline::plugins::rows

// The row's cells, its behaviour `<id>_row`, and its exports.
#define TESSALINE_ROW(id, inputs_, policy_, result_, about_, ...)    \
  namespace tessaline::plugins::rows {                               \
  struct id##_entry {                                                \
    static constexpr const char* name = #id;                         \
    static constexpr const char* source = __FILE__;                  \
    static constexpr auto kInputs = inputs_;                         \
    static constexpr auto kPolicy = policy_;                         \
    static constexpr auto kResult = result_;                         \
    static constexpr auto kAbout = about_;                           \
    static constexpr auto make = __VA_ARGS__;                        \
  };                                                                 \
  using id##_row = ::tessaline::plugins::rows::Row<id##_entry>;      \
  }                                                                  \
  TESSALINE_ROW_ALIAS(id, id)

// The two exports of `export_id` with the behaviour of row `row`, and its entry in
// the rows' facts (lib/row_facts.hpp).
#define TESSALINE_ROW_ALIAS(export_id, row)                                                                     \
  namespace tessaline::plugins::rows {                                                                          \
  static constexpr RowCells export_id##_cells = row##_row::cells(#export_id);                                   \
  [[gnu::used, gnu::section("tessaline_plugin_rows")]] static constexpr const RowCells* export_id##_cells_entry = \
      &export_id##_cells;                                                                                       \
  }                                                                                                             \
  extern "C" TESSALINE_EXPORT void _polars_plugin_##export_id(                                                  \
      const ::tessaline::plugins::ColumnExport* inputs, std::size_t n_inputs, const std::uint8_t* kwargs,       \
      std::size_t kwargs_len, ::tessaline::plugins::ColumnExport* out) {                                        \
    ::tessaline::plugins::rows::row##_row::call(inputs, n_inputs, kwargs, kwargs_len, out);                     \
  }                                                                                                             \
  extern "C" TESSALINE_EXPORT void _polars_plugin_field_##export_id(                                            \
      const ::tessaline::plugins::ArrowSchema* fields, std::size_t n_fields,                                    \
      ::tessaline::plugins::ArrowSchema* out) {                                                                 \
    ::tessaline::plugins::report_output_field(fields, n_fields, out,                                           \
                                              [] { return ::tessaline::plugins::rows::row##_row::field(); }); \
  }
