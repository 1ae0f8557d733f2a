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
//   result   the delivered column, which also gives the reported field:
//              float64_column("name")             one Float64 column
//              float64_struct("name", "a", ...)   a Struct of Float64 fields
//              boolean_struct("name", "a", ...)   a Struct of Boolean fields; a
//                                                 skipped row is missing in them
//              typed_struct("name", field<T>("a"), ...)
//                                                 a Struct of fields of their own
//                                                 types (T: double, bool,
//                                                 std::uint32_t, std::uint64_t);
//                                                 the step returns a std::tuple of
//                                                 them; a row skipped for NaN is
//                                                 NaN in the Float64 fields and
//                                                 missing in the others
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
  double substitute;
};
inline constexpr Float64Kind f64{kNaN};
inline constexpr Float64Kind f64_or_zero{0.0};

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
inline constexpr SkipNanRows skip_nan_rows{};
inline constexpr SkipMissingRows skip_missing_rows{};
inline constexpr SkipMissingAndInfiniteRows skip_missing_and_infinite_rows{};
inline constexpr StepEveryRow step_every_row{};

// ---- results ------------------------------------------------------------------

enum class FieldReport : std::uint8_t { delivered, renamed, first_input_name };

// Elem: double for Float64 fields, bool for Boolean ones.
template <std::size_t M, class Elem = double>
struct Output {
  using elem_type = Elem;
  const char* name;                   // the delivered column's name
  std::array<const char*, M> fields;  // the Struct's field names (a plain column: its name)
  bool is_struct = true;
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
    const TypeSpec elem = std::is_same_v<Elem, bool> ? boolean_type() : float64_type();
    if (!is_struct) return elem;
    std::vector<ResultField> f;
    for (const char* n : fields) f.push_back({n, elem});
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

// A Struct whose fields have types of their own.
template <class Elem>
struct TypedField {
  const char* name;
};
template <class Elem>
constexpr TypedField<Elem> field(const char* name) {
  static_assert(std::is_same_v<Elem, double> || std::is_same_v<Elem, bool> || std::is_same_v<Elem, std::uint32_t> ||
                    std::is_same_v<Elem, std::uint64_t>,
                "a Float64, Boolean, UInt32 or UInt64 field");
  return {name};
}

template <class... Elems>
struct TypedStruct {
  const char* name;
  std::array<const char*, sizeof...(Elems)> fields;
  static constexpr bool is_struct = true;
  static constexpr FieldReport report = FieldReport::delivered;
  static constexpr const char* reported_name = nullptr;
  static constexpr bool delivered_as_first_name = false;

  TypeSpec type() const {
    const std::array<TypeSpec, sizeof...(Elems)> types = {elem_type<Elems>()...};
    std::vector<ResultField> f;
    for (std::size_t j = 0; j < fields.size(); ++j) f.push_back({fields[j], types[j]});
    return struct_type(std::move(f));
  }

 private:
  template <class E>
  static TypeSpec elem_type() {
    if constexpr (std::is_same_v<E, double>) return float64_type();
    else if constexpr (std::is_same_v<E, bool>) return boolean_type();
    else if constexpr (std::is_same_v<E, std::uint32_t>) return uint32_type();
    else return uint64_type();
  }
};
template <class... Elems>
constexpr TypedStruct<Elems...> typed_struct(const char* name, TypedField<Elems>... fields) {
  static_assert(sizeof...(Elems) >= 1, "a struct has a field or more");
  return {name, {fields.name...}};
}

template <class Elem>
struct WriterOf {
  using type = Float64Writer;
};
template <>
struct WriterOf<bool> {
  using type = BooleanWriter;
};
template <>
struct WriterOf<std::uint32_t> {
  using type = UInt32Writer;
};
template <>
struct WriterOf<std::uint64_t> {
  using type = UInt64Writer;
};

// The outputs of a typed struct, row by row.
template <class... Elems>
class TypedOutputRows {
 public:
  explicit TypedOutputRows(std::size_t rows) : writers_(typename WriterOf<Elems>::type(rows)...) {}
  template <class R>
  void value(std::size_t i, const R& r) {
    each([&]<std::size_t J>(auto& w) { w.set(i, std::get<J>(r)); });
  }
  void missing(std::size_t i) {
    each([&]<std::size_t J>(auto& w) { w.set_missing(i); });
  }
  void nan(std::size_t i) {
    each([&]<std::size_t J>(auto& w) {
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(w)>, Float64Writer>) w.set(i, kNaN);
      else w.set_missing(i);
    });
  }
  template <class Result>
  OutColumn finish(const Result& result, std::size_t rows, std::string_view) {
    std::vector<OutColumn> fields;
    fields.reserve(sizeof...(Elems));
    each([&]<std::size_t J>(auto& w) { fields.push_back(w.finish(result.fields[J])); });
    return struct_column(result.name, rows, std::move(fields));
  }

 private:
  template <class F>
  void each(F&& f) {
    [&]<std::size_t... J>(std::index_sequence<J...>) {
      (f.template operator()<J>(std::get<J>(writers_)), ...);
    }(std::index_sequence_for<Elems...>{});
  }
  std::tuple<typename WriterOf<Elems>::type...> writers_;
};

template <class Result>
struct RowsOf {
  using type = OutputRows<std::tuple_size_v<decltype(Result::fields)>, typename Result::elem_type>;
};
template <class... Elems>
struct RowsOf<TypedStruct<Elems...>> {
  using type = TypedOutputRows<Elems...>;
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
  using Rows = typename RowsOf<std::remove_cvref_t<decltype(result)>>::type;
  static_assert(Entry::kInputs.row_input < N, "the row count comes from an input");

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
    return Views{::tessaline::plugins::detail::take_input<std::tuple_element_t<I, Views>>(cols, I)...};
  }

  template <class Make>
  static OutColumn compute(const std::vector<Column>& cols, Make make) {
    auto views = take(cols, std::make_index_sequence<N>{});
    auto step = make();
    return std::apply([&](const auto&... v) { return run(step, v...); }, views);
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
      if ((!std::isfinite(x) || ...)) return outs.nan(i);
    } else if constexpr (!std::is_same_v<Policy, StepEveryRow>) {
      if ((std::isnan(x) || ...)) return outs.nan(i);
    }
    outs.value(i, call_step(step, x...));
  }

  template <class Step, std::size_t... I, class... X>
  static void row(Step& step, Rows& outs, std::size_t i, std::index_sequence<I...>, const X&... x) {
    if constexpr (std::is_same_v<Policy, StepEveryRow>) {
      outs.value(i, call_step(step, x.value_or(std::get<I>(Entry::kInputs.kinds).substitute)...));
    } else {
      if constexpr (std::is_same_v<Policy, SkipMissingRows> || std::is_same_v<Policy, SkipMissingAndInfiniteRows>) {
        if ((!x.has_value() || ...)) return outs.missing(i);
      } else {
        static_assert(std::is_same_v<Policy, SkipNanRows>);
        if ((!x.has_value() || ...)) return outs.nan(i);
      }
      present_row(step, outs, i, *x...);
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
