#pragma once
// The frame's side of a plug-in call, shared by every row (lib/row.hpp): the
// output-field rules and the field export, taking an input by position and type,
// and decoding the keyword record.
//
// Field rules: `first_input(type)` (the first input's name with a fixed type) or
// `fixed_field(name, type)` / `fixed_struct(name, {"a", "b"})` (a fixed field, for
// a struct of Float64 fields in order). Both rules run under the fault guard.
//
// Input views: `Float64Input`, `UInt32Input` or `BooleanInput` (lib/column.hpp),
// and `EveryInput<...Input>`: that input and all later ones, one at least, each of
// that type, tested in input order. To fail with a message for the host a body
// calls `raise_error(text)`; any other exception ends the call with "PANIC".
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

// ---- input views ------------------------------------------------------------------

// `EveryInput<In>`: this input and every later one, each of type In, one at least.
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

}  // namespace tessaline::plugins
