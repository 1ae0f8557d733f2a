#pragma once
// Declaration table of the custom plug-ins: one row per plug-in gives both of
// its exports.
//
//   TESSALINE_CUSTOM_ROW(id, inputs, policy, result, make)
//
//   id       the plug-in; the row defines `_polars_plugin_<id>` and
//            `_polars_plugin_field_<id>`
//   inputs   inputs(k1, k2, ...): the inputs the plug-in reads, by position, each
//            a Float64 column taken without conversion; further inputs are imported
//            and released unread. The kind says what a missing value becomes where
//            the row is stepped anyway (`step_every_row`):
//              f64           NaN
//              f64_or_zero   0.0
//              any_type      a column of any type, of which only the length is
//                            read (with `length_only`)
//            and `boolean_or_false` takes a Boolean column (a flag, not a
//            measurement): a missing value is false under every policy and
//            never skips the row.
//            Modifiers: `.presence_first()` tests that every input is there before
//            any type (default: input by input, presence then type);
//            `.rows_from(k)` takes the row count from input k (default 0);
//            `.rows_from_shortest()` from the shortest input (no length fault).
//   policy   what a row with a missing value or NaN does:
//              skip_nan_rows      missing or NaN in any input: NaN in every output,
//                                 no step; the outputs hold no missing value
//              skip_missing_rows  missing in any input: missing in every output;
//                                 else NaN in any input: NaN in every output;
//                                 neither steps
//              skip_missing_and_infinite_rows
//                                 as skip_missing_rows, an infinity counting as
//                                 NaN: for a recursive step that one infinite
//                                 value would turn NaN for good
//              step_every_row     every row steps, missing values substituted
//                                 per input kind; NaN and infinities pass
//              length_only        no value is read: the step, called with
//                                 nothing, gives every one of the row count's rows
//   result   the delivered column, which also gives the reported field:
//              float64_column("name")             one Float64 column
//              float64_struct("name", "a", ...)   a Struct of Float64 fields
//              boolean_struct("name", "a", ...)   a Struct of Boolean fields; a
//                                                 skipped row is missing in them
//              uint32_column("name")              one UInt32 column; a skipped row
//                                                 is missing in it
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
//            delivered type. Default: the delivered field itself, fixed.
//            `.delivered_as_first()` delivers the column under the first input's
//            name instead of its own.
//   make     a captureless lambda that builds the step of one call from the
//            keyword record it takes (its parameter type names the record, whose
//            bytes are then decoded), or from nothing for a plug-in that reads no
//            keywords (the bytes are then never read). The step is a core
//            indicator (bar shape by input count: value, Pair, HLC, OHLC/HLCV) or a
//            callable; its result gives the outputs in order (an integer direction
//            becomes its float value; a flag fills a Boolean field).
//
// For example:
//
//   TESSALINE_CUSTOM_ROW(supertrend, inputs(f64, f64, f64), skip_nan_rows,
//                        float64_struct("supertrend", "supertrend", "direction"),
//                        [](const SupertrendKwargs& kw) { return SuperTrend(kw.period, kw.multiplier); })
//
// A call runs: import every input; decode the keywords; take the inputs in the
// declared check order (missing: "PANIC"; wrong type: the type message); build
// the step; if an input other than the row-count input is shorter than it,
// "PANIC" (tested once, before any row); the rows; export the result. After any
// failure *out is exactly what the caller passed.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/family.hpp"
#include "lib/plugin.hpp"
#include "utils/numeric.hpp"

namespace tessaline::plugins::custom {

// ---- inputs ---------------------------------------------------------------------

struct Float64Kind {
  using view = Float64Input;
  static constexpr bool measurement = true;  // a missing value may skip the row
  double substitute;
};
inline constexpr Float64Kind f64{kNaN};
inline constexpr Float64Kind f64_or_zero{0.0};

struct BooleanKind {
  using view = BooleanInput;
  static constexpr bool measurement = false;
  bool substitute;
};
inline constexpr BooleanKind boolean_or_false{false};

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
struct AnyKind {
  using view = LengthOnly;
};
inline constexpr AnyKind any_type{};

enum class CheckOrder : std::uint8_t { each_in_turn, presence_first };

template <class... Kinds>
struct InputList {
  static_assert(sizeof...(Kinds) >= 1 && sizeof...(Kinds) <= 4, "one to four inputs");
  static constexpr std::size_t count = sizeof...(Kinds);
  std::tuple<Kinds...> kinds;
  CheckOrder order = CheckOrder::each_in_turn;
  std::size_t row_input = 0;
  bool shortest = false;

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
};
template <class... Kinds>
constexpr InputList<Kinds...> inputs(Kinds... kinds) {
  return {{kinds...}};
}

// ---- row policies ---------------------------------------------------------------

struct SkipNanRows {};
struct SkipMissingRows {};
struct SkipMissingAndInfiniteRows {};
struct StepEveryRow {};
struct LengthOnlyRows {};
inline constexpr SkipNanRows skip_nan_rows{};
inline constexpr SkipMissingRows skip_missing_rows{};
inline constexpr SkipMissingAndInfiniteRows skip_missing_and_infinite_rows{};
inline constexpr StepEveryRow step_every_row{};
inline constexpr LengthOnlyRows length_only{};

// ---- results ------------------------------------------------------------------

enum class FieldReport : std::uint8_t { delivered, renamed, first_input_name };

template <class E>
TypeSpec elem_type() {
  if constexpr (std::is_same_v<E, bool>) return boolean_type();
  else if constexpr (std::is_same_v<E, std::uint32_t>) return uint32_type();
  else if constexpr (std::is_same_v<E, std::uint64_t>) return uint64_type();
  else {
    static_assert(std::is_same_v<E, double>, "Float64, Boolean, UInt32 or UInt64 fields");
    return float64_type();
  }
}
// The M fields' types: one element type for all, or a tuple of one per field.
template <class Elem, std::size_t M>
struct field_types {
  static std::array<TypeSpec, M> get() {
    std::array<TypeSpec, M> t;
    t.fill(elem_type<Elem>());
    return t;
  }
};
template <class... E, std::size_t M>
struct field_types<std::tuple<E...>, M> {
  static_assert(sizeof...(E) == M, "one element type per field");
  static std::array<TypeSpec, M> get() { return {}; }  // from the descriptors (Output::type)
};

template <class E>
struct TypedField {
  const char* name;
};
// A field that is itself a Struct of typed fields.
template <class... E>
struct Nested {};
template <class... E>
struct TypedField<Nested<E...>> {
  const char* name;
  std::tuple<TypedField<E>...> fields;
};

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

// Elem: double for Float64 fields, bool for Boolean ones, or std::tuple of one
// element type per field (typed_struct, uint32_column).
template <std::size_t M, class Elem = double>
struct Output {
  using elem_type = Elem;
  const char* name;                   // the delivered column's name
  std::array<const char*, M> fields;  // the Struct's field names (a plain column: its name)
  bool is_struct = true;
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
    std::array<TypeSpec, M> types = field_types<Elem, M>::get();
    if constexpr (requires { std::tuple_size<decltype(typed)>::value; })
      [&]<std::size_t... J>(std::index_sequence<J...>) {
        ((types[J] = typed_field_type(std::get<J>(typed))), ...);
      }(std::make_index_sequence<M>{});
    if (!is_struct) return types[0];
    std::vector<ResultField> f;
    for (std::size_t j = 0; j < M; ++j) f.push_back({fields[j], types[j]});
    return struct_type(std::move(f));
  }
};
template <std::size_t M>
using Float64Output = Output<M, double>;

constexpr Float64Output<1> float64_column(const char* name) { return {name, {name}, false}; }
template <class... Names>
constexpr Float64Output<sizeof...(Names)> float64_struct(const char* name, Names... fields) {
  static_assert(sizeof...(Names) >= 1, "a struct has a field or more");
  return {name, {fields...}};
}
template <class... Names>
constexpr Output<sizeof...(Names), bool> boolean_struct(const char* name, Names... fields) {
  static_assert(sizeof...(Names) >= 1, "a struct has a field or more");
  return {name, {fields...}};
}
constexpr Output<1, std::tuple<std::uint32_t>> uint32_column(const char* name) {
  Output<1, std::tuple<std::uint32_t>> r{name, {name}, false};
  r.typed = std::tuple{TypedField<std::uint32_t>{name}};
  return r;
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
constexpr Output<sizeof...(E), std::tuple<E...>> typed_struct(const char* name, TypedField<E>... fields) {
  static_assert(sizeof...(E) >= 1, "a struct has a field or more");
  Output<sizeof...(E), std::tuple<E...>> r{name, {fields.name...}};
  r.typed = std::tuple{fields...};
  return r;
}

// The M column writers of a call and the delivered column made from them.
template <class Writer, std::size_t M>
class OutputWriters {
 public:
  explicit OutputWriters(std::size_t rows) : writers_(make(rows, std::make_index_sequence<M>{})) {}
  void missing(std::size_t i) {
    for (Writer& w : writers_) w.set_missing(i);
  }
  template <class Result>
  OutColumn finish(const Result& result, std::size_t rows, std::string_view first_input) {
    const std::string name = result.delivered_as_first_name ? std::string(first_input) : result.name;
    if (!result.is_struct) return writers_[0].finish(name);
    std::vector<OutColumn> fields;
    fields.reserve(M);
    for (std::size_t j = 0; j < M; ++j) fields.push_back(writers_[j].finish(result.fields[j]));
    return struct_column(name, rows, std::move(fields));
  }

 protected:
  std::array<Writer, M> writers_;

 private:
  template <std::size_t... J>
  static std::array<Writer, M> make(std::size_t rows, std::index_sequence<J...>) {
    return {((void)J, Writer(rows))...};
  }
};

// The M outputs of a call, row by row.
template <std::size_t M, class Elem = double>
class OutputRows : public OutputWriters<Float64Writer, M> {
 public:
  explicit OutputRows(std::size_t rows) : OutputWriters<Float64Writer, M>(rows) {
    for (std::size_t j = 0; j < M; ++j) outs_[j] = this->writers_[j].data();
  }
  template <class R>
  void value(std::size_t i, const R& r) {
    detail::unpack<M>(r, outs_.data(), i);
  }
  void nan(std::size_t i) {
    for (double* o : outs_) o[i] = kNaN;
  }

 private:
  std::array<double*, M> outs_{};
};

// Boolean outputs: a row skipped for NaN is missing, as for a missing value.
template <std::size_t M>
class OutputRows<M, bool> : public OutputWriters<BooleanWriter, M> {
 public:
  using OutputWriters<BooleanWriter, M>::OutputWriters;
  template <class R>
  void value(std::size_t i, const R& r) {
    if constexpr (M == 1) {
      const auto& [a] = r;
      this->writers_[0].set(i, a);
    } else {
      static_assert(M == 2, "one or two flags");
      const auto& [a, b] = r;
      this->writers_[0].set(i, a);
      this->writers_[1].set(i, b);
    }
  }
  void nan(std::size_t i) { this->missing(i); }
};

// One field of its own element type: its writer, and what a row skipped for NaN
// writes in it (NaN in a float, missing in an integer).
template <class E>
struct FieldSink {
  static_assert(std::is_same_v<E, std::uint32_t> || std::is_same_v<E, std::uint64_t>,
                "typed fields: Float64, Boolean, UInt32 or UInt64");
  std::conditional_t<std::is_same_v<E, std::uint32_t>, UInt32Writer, UInt64Writer> w;
  explicit FieldSink(std::size_t rows) : w(rows) {}
  template <class V>
  void set(std::size_t i, V v) {
    static_assert(std::is_same_v<V, E>, "the step gives this field's own type (no float converted)");
    w.set(i, v);
  }
  void nan(std::size_t i) { w.set_missing(i); }
  void missing(std::size_t i) { w.set_missing(i); }
  OutColumn finish(const TypedField<E>& f) { return w.finish(f.name); }
};
template <>
struct FieldSink<bool> {
  BooleanWriter w;
  explicit FieldSink(std::size_t rows) : w(rows) {}
  void set(std::size_t i, bool v) { w.set(i, v); }
  void nan(std::size_t i) { w.set_missing(i); }
  void missing(std::size_t i) { w.set_missing(i); }
  OutColumn finish(const TypedField<bool>& f) { return w.finish(f.name); }
};
template <>
struct FieldSink<double> {
  Float64Writer w;
  explicit FieldSink(std::size_t rows) : w(rows) {}
  void set(std::size_t i, double v) { w.set(i, v); }
  void nan(std::size_t i) { w.set(i, kNaN); }
  void missing(std::size_t i) { w.set_missing(i); }
  OutColumn finish(const TypedField<double>& f) { return w.finish(f.name); }
};
// A nested Struct: its fields' sinks, set from a tuple of their values; a
// skipped row is skipped in each field (the Struct's own rows are all valid).
template <class... E>
struct FieldSink<Nested<E...>> {
  std::tuple<FieldSink<E>...> sinks;
  std::size_t rows;
  explicit FieldSink(std::size_t n) : sinks(FieldSink<E>(n)...), rows(n) {}
  template <class V>
  void set(std::size_t i, const V& v) {
    static_assert(std::tuple_size_v<V> == sizeof...(E), "one value per nested field");
    [&]<std::size_t... J>(std::index_sequence<J...>) {
      (std::get<J>(sinks).set(i, std::get<J>(v)), ...);
    }(std::make_index_sequence<sizeof...(E)>{});
  }
  void nan(std::size_t i) {
    std::apply([i](auto&... s) { (s.nan(i), ...); }, sinks);
  }
  void missing(std::size_t i) {
    std::apply([i](auto&... s) { (s.missing(i), ...); }, sinks);
  }
  OutColumn finish(const TypedField<Nested<E...>>& f) {
    std::vector<OutColumn> fields;
    fields.reserve(sizeof...(E));
    [&]<std::size_t... J>(std::index_sequence<J...>) {
      (fields.push_back(std::get<J>(sinks).finish(std::get<J>(f.fields))), ...);
    }(std::make_index_sequence<sizeof...(E)>{});
    return struct_column(f.name, rows, std::move(fields));
  }
};

template <class R, class = void>
struct is_tuple_like : std::false_type {};
template <class R>
struct is_tuple_like<R, std::void_t<decltype(std::tuple_size<R>::value)>> : std::true_type {};

// Fields of their own types: the step's result gives them in order (a plain value
// for one field; a std::pair or std::tuple for any number; a plain struct for up
// to three).
template <std::size_t M, class... E>
class OutputRows<M, std::tuple<E...>> {
 public:
  explicit OutputRows(std::size_t rows) : sinks_(FieldSink<E>(rows)...) {}
  template <class R>
  void value(std::size_t i, const R& r) {
    if constexpr (std::is_arithmetic_v<R>) {
      static_assert(M == 1);
      std::get<0>(sinks_).set(i, r);
    } else if constexpr (is_tuple_like<R>::value) {
      static_assert(std::tuple_size_v<R> == M, "one value per field");
      [&]<std::size_t... J>(std::index_sequence<J...>) {
        (std::get<J>(sinks_).set(i, std::get<J>(r)), ...);
      }(std::make_index_sequence<M>{});
    } else if constexpr (M == 1) {
      const auto& [a] = r;
      std::get<0>(sinks_).set(i, a);
    } else if constexpr (M == 2) {
      const auto& [a, b] = r;
      std::get<0>(sinks_).set(i, a);
      std::get<1>(sinks_).set(i, b);
    } else {
      static_assert(M == 3, "up to three fields from a plain struct");
      const auto& [a, b, c] = r;
      std::get<0>(sinks_).set(i, a);
      std::get<1>(sinks_).set(i, b);
      std::get<2>(sinks_).set(i, c);
    }
  }
  void nan(std::size_t i) {
    std::apply([i](auto&... s) { (s.nan(i), ...); }, sinks_);
  }
  void missing(std::size_t i) {
    std::apply([i](auto&... s) { (s.missing(i), ...); }, sinks_);
  }
  template <class Result>
  OutColumn finish(const Result& result, std::size_t rows, std::string_view first_input) {
    const std::string name = result.delivered_as_first_name ? std::string(first_input) : result.name;
    if (!result.is_struct) {
      auto plain = std::get<0>(result.typed);
      plain.name = name.c_str();
      return std::get<0>(sinks_).finish(plain);
    }
    std::vector<OutColumn> fields;
    fields.reserve(M);
    [&]<std::size_t... J>(std::index_sequence<J...>) {
      (fields.push_back(std::get<J>(sinks_).finish(std::get<J>(result.typed))), ...);
    }(std::make_index_sequence<M>{});
    return struct_column(name, rows, std::move(fields));
  }

 private:
  std::tuple<FieldSink<E>...> sinks_;
};

// ---- one row of the table -------------------------------------------------------

template <class Entry>
struct Row {
  using Inputs = std::remove_cvref_t<decltype(Entry::kInputs)>;
  using Policy = std::remove_cvref_t<decltype(Entry::kPolicy)>;
  using Kwargs = typename family::make_traits<std::remove_cvref_t<decltype(Entry::make)>>::kwargs;
  static constexpr std::size_t N = Inputs::count;
  static constexpr auto result = Entry::kResult;
  static constexpr std::size_t M = std::tuple_size_v<decltype(result.fields)>;
  using Rows = OutputRows<M, typename std::remove_cvref_t<decltype(result)>::elem_type>;
  static_assert(Entry::kInputs.row_input < N, "the row count comes from an input");
  static_assert(std::is_same_v<Policy, LengthOnlyRows> ==
                    std::apply([](auto... k) { return (std::is_same_v<decltype(k), AnyKind> && ...); },
                               Entry::kInputs.kinds),
                "inputs of any type go with length_only rows, and only they");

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
        export_column(compute(cols, [] { return Entry::make(); }), out);
      } else {
        const Kwargs record = decode_call_kwargs<Kwargs>(kw, kw_len);
        export_column(compute(cols, [&] { return Entry::make(record); }), out);
      }
    });
  }

 private:
  template <std::size_t... I>
  static auto take(const std::vector<Column>& cols, std::index_sequence<I...>) {
    if constexpr (Entry::kInputs.order == CheckOrder::presence_first)
      if (cols.size() < N) throw Fault("input " + std::to_string(cols.size()) + " missing");
    // Braced initialisation evaluates left to right: presence and type input by input.
    using Views = std::tuple<typename std::tuple_element_t<I, decltype(Inputs::kinds)>::view...>;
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

  template <class Make>
  static OutColumn compute(const std::vector<Column>& cols, Make make) {
    auto views = take(cols, std::make_index_sequence<N>{});
    auto step = make();
    if constexpr (std::is_same_v<Policy, LengthOnlyRows>) {
      const std::size_t rows = std::get<Entry::kInputs.row_input>(views).length();
      Rows outs(rows);
      for (std::size_t i = 0; i < rows; ++i) outs.value(i, call_step(step));
      return outs.finish(result, rows, std::get<0>(views).name());
    } else {
      return std::apply([&](const auto&... v) { return run(step, v...); }, views);
    }
  }

  template <class Step, class... V>
  static OutColumn run(Step& step, const V&... v) {
    const std::size_t rows = Entry::kInputs.shortest ? std::min({v.length()...})
                                                      : std::get<Entry::kInputs.row_input>(std::tie(v...)).length();
    // A later input shorter than the row count would be read past its end.
    for (std::size_t len : {v.length()...})
      if (len < rows) raise_row_out_of_bounds(len, len);
    Rows outs(rows);
    ::tessaline::plugins::detail::walk_segments(
        rows,
        [&](std::size_t start, std::size_t len, bool dense, const auto&... lanes) {
          auto segment = [&](Step& s) {
            if (dense) {
              for (std::size_t i = 0; i < len; ++i) present_row(s, outs, start + i, lanes.value(i)...);
            } else {
              for (std::size_t i = 0; i < len; ++i)
                row(s, outs, start + i, std::make_index_sequence<N>{},
                    (lanes.present(i) ? std::optional(lanes.value(i)) : std::nullopt)...);
            }
          };
          // A local copy keeps the step's state in registers across the stores.
          if constexpr (std::is_move_constructible_v<Step> && std::is_move_assignable_v<Step>) {
            Step local(std::move(step));
            segment(local);
            step = std::move(local);
          } else {
            segment(step);
          }
        },
        v...);
    return outs.finish(result, rows, std::get<0>(std::tie(v...)).name());
  }

  // A row whose inputs are all present.
  template <class Step, class... X>
  static void present_row(Step& step, Rows& outs, std::size_t i, X... x) {
    if constexpr (std::is_same_v<Policy, SkipMissingAndInfiniteRows>) {
      if ((non_finite(x) || ...)) return outs.nan(i);
    } else if constexpr (!std::is_same_v<Policy, StepEveryRow>) {
      if ((is_nan(x) || ...)) return outs.nan(i);
    }
    outs.value(i, call_step(step, x...));
  }

  // Only floating-point values can be NaN or infinite; a flag never skips a row.
  template <class T>
  static bool is_nan(T x) {
    if constexpr (std::is_floating_point_v<T>) return std::isnan(x);
    else return false;
  }
  template <class T>
  static bool non_finite(T x) {
    if constexpr (std::is_floating_point_v<T>) return !std::isfinite(x);
    else return false;
  }
  template <std::size_t I>
  using KindOf = std::tuple_element_t<I, decltype(Inputs::kinds)>;

  template <class Step, std::size_t... I, class... X>
  static void row(Step& step, Rows& outs, std::size_t i, std::index_sequence<I...>, const X&... x) {
    if constexpr (std::is_same_v<Policy, StepEveryRow>) {
      outs.value(i, call_step(step, x.value_or(std::get<I>(Entry::kInputs.kinds).substitute)...));
    } else {
      // A missing flag takes its substitute; a missing measurement skips the row.
      if constexpr (std::is_same_v<Policy, SkipMissingRows> || std::is_same_v<Policy, SkipMissingAndInfiniteRows>) {
        if (((KindOf<I>::measurement && !x.has_value()) || ...)) return outs.missing(i);
      } else {
        static_assert(std::is_same_v<Policy, SkipNanRows>);
        if (((KindOf<I>::measurement && !x.has_value()) || ...)) return outs.nan(i);
      }
      present_row(step, outs, i, x.value_or(std::get<I>(Entry::kInputs.kinds).substitute)...);
    }
  }
};

}  // namespace tessaline::plugins::custom

// Rows are declared in namespace tessaline::plugins::custom_rows, so the cells see
// the names of tessaline::plugins::custom (inputs, policies, results), of
// tessaline::plugins (keyword records) and of tessaline (indicators::...).
#define TESSALINE_CUSTOM_ROW(id, inputs_, policy_, result_, ...)                                        \
  namespace tessaline::plugins::custom_rows {                                                            \
  using namespace ::tessaline::plugins::custom;                                                          \
  struct id##_entry {                                                                                     \
    static constexpr auto kInputs = inputs_;                                                              \
    static constexpr auto kPolicy = policy_;                                                              \
    static constexpr auto kResult = result_;                                                              \
    static constexpr auto make = __VA_ARGS__;                                                             \
  };                                                                                                      \
  using id##_row = ::tessaline::plugins::custom::Row<id##_entry>;                                         \
  }                                                                                                       \
  extern "C" TESSALINE_EXPORT void _polars_plugin_##id(                                                   \
      const ::tessaline::plugins::ColumnExport* inputs, std::size_t n_inputs, const std::uint8_t* kwargs, \
      std::size_t kwargs_len, ::tessaline::plugins::ColumnExport* out) {                                  \
    ::tessaline::plugins::custom_rows::id##_row::call(inputs, n_inputs, kwargs, kwargs_len, out);         \
  }                                                                                                       \
  extern "C" TESSALINE_EXPORT void _polars_plugin_field_##id(                                             \
      const ::tessaline::plugins::ArrowSchema* fields, std::size_t n_fields,                              \
      ::tessaline::plugins::ArrowSchema* out) {                                                           \
    ::tessaline::plugins::report_output_field(fields, n_fields, out,                                     \
                                              [] { return ::tessaline::plugins::custom_rows::id##_row::field(); }); \
  }
