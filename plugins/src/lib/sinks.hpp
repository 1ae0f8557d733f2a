#pragma once
// The result writers of the row engine (lib/stream.hpp): one per kind of result.
// A sink is told, row by row,
//
//   on_missing(i)     a row the policy leaves missing
//   on_nan(i)         a row the policy gives NaN (missing in integer and flag fields)
//   on_value(i, r)    the step's result r: a number, or a tuple, pair or plain
//                     struct of one value per field, in field order
//
// and then hands over its columns: `column(name)` for a single column, `fields(result)`
// for the fields of a struct. A sink whose columns are all Float64 may also take a
// dense run of rows through the step's block form (`blocks`, see block.hpp).
//
//   Float64Sink      one Float64 column
//   Int32Sink        one Int32 column: the step's value truncated and saturated
//   MultiSink<M>     M Float64 fields
//   FlagSink<M>      M Boolean fields
//   TypedSink<E...>  fields of their own types: double, bool, std::uint32_t,
//                    std::uint64_t, or Nested<E...> (a struct field set from a tuple)
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "block.hpp"
#include "lib/out_column.hpp"
#include "utils/numeric.hpp"

namespace tessaline::plugins {

// A struct field that is itself a struct of typed fields (TypedSink).
template <class... E>
struct Nested {};

namespace detail {

// Copies the M values of a step result into row i of the Float64 outputs.
template <std::size_t M, class R>
inline void unpack(const R& r, double* const* outs, std::size_t i) {
  if constexpr (std::is_arithmetic_v<R>) {
    static_assert(M == 1);
    outs[0][i] = static_cast<double>(r);
  } else if constexpr (M == 1) {
    const auto& [a] = r;
    outs[0][i] = static_cast<double>(a);
  } else if constexpr (M == 2) {
    const auto& [a, b] = r;
    outs[0][i] = static_cast<double>(a), outs[1][i] = static_cast<double>(b);
  } else if constexpr (M == 3) {
    const auto& [a, b, c] = r;
    outs[0][i] = static_cast<double>(a), outs[1][i] = static_cast<double>(b), outs[2][i] = static_cast<double>(c);
  } else if constexpr (M == 4) {
    const auto& [a, b, c, d] = r;
    outs[0][i] = static_cast<double>(a), outs[1][i] = static_cast<double>(b), outs[2][i] = static_cast<double>(c);
    outs[3][i] = static_cast<double>(d);
  } else if constexpr (M == 5) {
    const auto& [a, b, c, d, e] = r;
    outs[0][i] = static_cast<double>(a), outs[1][i] = static_cast<double>(b), outs[2][i] = static_cast<double>(c);
    outs[3][i] = static_cast<double>(d), outs[4][i] = static_cast<double>(e);
  } else {
    static_assert(M == 6, "up to six outputs");
    const auto& [a, b, c, d, e, f] = r;
    outs[0][i] = static_cast<double>(a), outs[1][i] = static_cast<double>(b), outs[2][i] = static_cast<double>(c);
    outs[3][i] = static_cast<double>(d), outs[4][i] = static_cast<double>(e), outs[5][i] = static_cast<double>(f);
  }
}

template <class R, class = void>
struct is_tuple_like : std::false_type {};
template <class R>
struct is_tuple_like<R, std::void_t<decltype(std::tuple_size<R>::value)>> : std::true_type {};

// Calls set(j, value j) for each of the M values of a step result: a plain value
// (one field), a tuple or pair (any number), or a plain struct (up to three).
template <std::size_t M, class R, class Set>
inline void for_each_value(const R& r, Set&& set) {
  if constexpr (std::is_arithmetic_v<R>) {
    static_assert(M == 1);
    set(std::integral_constant<std::size_t, 0>{}, r);
  } else if constexpr (is_tuple_like<R>::value) {
    static_assert(std::tuple_size_v<R> == M, "one value per field");
    [&]<std::size_t... J>(std::index_sequence<J...>) {
      (set(std::integral_constant<std::size_t, J>{}, std::get<J>(r)), ...);
    }(std::make_index_sequence<M>{});
  } else if constexpr (M == 1) {
    const auto& [a] = r;
    set(std::integral_constant<std::size_t, 0>{}, a);
  } else if constexpr (M == 2) {
    const auto& [a, b] = r;
    set(std::integral_constant<std::size_t, 0>{}, a);
    set(std::integral_constant<std::size_t, 1>{}, b);
  } else {
    static_assert(M == 3, "up to three fields from a plain struct");
    const auto& [a, b, c] = r;
    set(std::integral_constant<std::size_t, 0>{}, a);
    set(std::integral_constant<std::size_t, 1>{}, b);
    set(std::integral_constant<std::size_t, 2>{}, c);
  }
}

}  // namespace detail

// ---- Float64 -------------------------------------------------------------------------

struct Float64Sink {
  explicit Float64Sink(std::size_t rows) : w(rows), out(w.data()) {}
  void on_missing(std::size_t i) { w.set_missing(i); }
  void on_nan(std::size_t i) { out[i] = kNaN; }
  template <class R>
  void on_value(std::size_t i, const R& r) {
    if constexpr (std::is_arithmetic_v<R>) {
      out[i] = static_cast<double>(r);
    } else {
      double* outs[1] = {out};
      detail::unpack<1>(r, outs, i);
    }
  }
  template <class Step, class... V>
  static constexpr bool takes_blocks = block::has_next_block<Step, V...>;
  template <class Step, class... V>
  void blocks(Step& s, std::size_t start, std::size_t len, const V*... in) {
    block::run_blocks(s, out + start, len, in...);
  }
  OutColumn column(std::string name) { return w.finish(std::move(name)); }

  Float64Writer w;
  double* out;
};

// ---- Int32: a NaN row is missing -------------------------------------------------------

struct Int32Sink {
  explicit Int32Sink(std::size_t rows) : w(rows), out(w.data()) {}
  void on_missing(std::size_t i) { w.set_missing(i); }
  void on_nan(std::size_t i) { w.set_missing(i); }
  void on_value(std::size_t i, double v) { out[i] = saturating_cast<std::int32_t>(v); }
  OutColumn column(std::string name) { return w.finish(std::move(name)); }

  Int32Writer w;
  std::int32_t* out;
};

// ---- M Float64 fields, one validity shared while writing ---------------------------------

template <std::size_t M>
struct MultiSink {
  explicit MultiSink(std::size_t rows) : rows(rows), validity(rows) {
    for (std::size_t j = 0; j < M; ++j) {
      values[j] = allocate_array(rows, sizeof(double));
      outs[j] = static_cast<double*>(values[j].get());
    }
  }
  void on_missing(std::size_t i) {
    for (std::size_t j = 0; j < M; ++j) outs[j][i] = 0.0;
    validity.clear(i);
  }
  void on_nan(std::size_t i) {
    for (std::size_t j = 0; j < M; ++j) outs[j][i] = kNaN;
  }
  template <class R>
  void on_value(std::size_t i, const R& r) {
    detail::unpack<M>(r, outs.data(), i);
  }
  template <class Step, class... V>
  static constexpr bool takes_blocks = block::has_next_block_multi<Step, V...>;
  template <class Step, class... V>
  void blocks(Step& s, std::size_t start, std::size_t len, const V*... in) {
    std::array<double*, M> at;
    for (std::size_t m = 0; m < M; ++m) at[m] = outs[m] + start;
    block::run_blocks_multi(s, at, len, in...);
  }
  // The fields named `names[j]`; each carries its own copy of the shared validity.
  std::vector<OutColumn> fields(const std::array<const char*, M>& names) {
    const std::size_t nulls = validity.null_count();
    std::vector<OutColumn> f;
    f.reserve(M);
    for (std::size_t j = 0; j < M; ++j) {
      OutColumn c;
      c.name = names[j];
      c.array.kind = OutKind::Float64;
      c.array.length = static_cast<std::int64_t>(rows);
      c.array.values = std::move(values[j]);
      if (nulls != 0) {
        c.array.null_count = static_cast<std::int64_t>(nulls);
        c.array.validity = allocate_buffer(rows / 8 + 1);
        std::copy_n(validity.bits(), rows / 8 + 1, static_cast<std::uint8_t*>(c.array.validity.get()));
      }
      f.push_back(std::move(c));
    }
    return f;
  }

  std::size_t rows;
  std::array<Buffer, M> values;
  std::array<double*, M> outs{};
  ValidityWriter validity;
};

// ---- M Boolean fields: a NaN row is missing --------------------------------------------

template <std::size_t M>
struct FlagSink {
  explicit FlagSink(std::size_t rows) : writers(make(rows, std::make_index_sequence<M>{})) {}
  void on_missing(std::size_t i) {
    for (BooleanWriter& w : writers) w.set_missing(i);
  }
  void on_nan(std::size_t i) { on_missing(i); }
  template <class R>
  void on_value(std::size_t i, const R& r) {
    detail::for_each_value<M>(r, [&](auto j, bool v) { writers[j].set(i, v); });
  }
  std::vector<OutColumn> fields(const std::array<const char*, M>& names) {
    std::vector<OutColumn> f;
    f.reserve(M);
    for (std::size_t j = 0; j < M; ++j) f.push_back(writers[j].finish(names[j]));
    return f;
  }

  std::array<BooleanWriter, M> writers;

 private:
  template <std::size_t... J>
  static std::array<BooleanWriter, M> make(std::size_t rows, std::index_sequence<J...>) {
    return {((void)J, BooleanWriter(rows))...};
  }
};

// ---- fields of their own types -------------------------------------------------------------

// A typed field's declaration: its name, and for a nested struct its fields.
template <class E>
struct TypedField {
  const char* name;
};
template <class... E>
struct TypedField<Nested<E...>> {
  const char* name;
  std::tuple<TypedField<E>...> fields;
};

namespace detail {

// One field of element type E: its writer, and what a row skipped for NaN writes in
// it (NaN in a Float64 field, missing in any other).
template <class E>
struct FieldSink {
  static_assert(std::is_same_v<E, std::uint32_t> || std::is_same_v<E, std::uint64_t>,
                "typed fields: Float64, Boolean, UInt32, UInt64 or a nested struct");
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
// A nested struct: its fields' sinks, set from a tuple of their values; a skipped
// row is skipped in each field (the struct's own rows are all valid).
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

}  // namespace detail

template <class... E>
struct TypedSink {
  static constexpr std::size_t M = sizeof...(E);
  explicit TypedSink(std::size_t rows) : sinks(detail::FieldSink<E>(rows)...) {}
  void on_missing(std::size_t i) {
    std::apply([i](auto&... s) { (s.missing(i), ...); }, sinks);
  }
  void on_nan(std::size_t i) {
    std::apply([i](auto&... s) { (s.nan(i), ...); }, sinks);
  }
  template <class R>
  void on_value(std::size_t i, const R& r) {
    detail::for_each_value<M>(r, [&](auto j, const auto& v) { std::get<j>(sinks).set(i, v); });
  }
  // One field: the column of the first field's type under `name`.
  OutColumn column(std::string name) {
    static_assert(M == 1);
    auto plain = TypedField<std::tuple_element_t<0, std::tuple<E...>>>{};
    plain.name = name.c_str();
    return std::get<0>(sinks).finish(plain);
  }
  std::vector<OutColumn> fields(const std::tuple<TypedField<E>...>& decl) {
    std::vector<OutColumn> f;
    f.reserve(M);
    [&]<std::size_t... J>(std::index_sequence<J...>) {
      (f.push_back(std::get<J>(sinks).finish(std::get<J>(decl))), ...);
    }(std::make_index_sequence<M>{});
    return f;
  }

  std::tuple<detail::FieldSink<E>...> sinks;
};

// True when sink S hands a dense run of rows to the step's block form.
template <class S, class Step, class... V>
inline constexpr bool sink_takes_blocks = [] {
  if constexpr (requires { S::template takes_blocks<Step, V...>; }) {
    return bool{S::template takes_blocks<Step, V...>};
  } else {
    return false;
  }
}();

}  // namespace tessaline::plugins
