#pragma once
// The interface of tessaline_python as C++: the records and the enumeration with
// their codecs, and the internal batch function behind each plain function, all
// generated from item_table.hpp.
#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "codec.hpp"
#include "guard.hpp"
#include "item_macros.hpp"
#include "meta.hpp"

namespace tessaline_python {

using namespace types;

namespace detail {
template <class R, class... A>
using FnType = R(A...);
}  // namespace detail

// Types pass: record structs and the enumeration, with the reflection their
// codecs and descriptions read.
#define TL_RECORD(Name, NAME, ...)                                          \
  struct Name {                                                             \
    TL_FOR_EACH(TL_FIELD_DECL, ~, __VA_ARGS__)                              \
    bool operator==(const Name&) const = default;                           \
  };                                                                        \
  template <>                                                               \
  struct RecordInfo<Name> {                                                 \
    static constexpr std::string_view name = #Name;                         \
    static constexpr std::tuple fields{TL_FOR_EACH(TL_FIELD_INFO, Name, __VA_ARGS__)}; \
  };
#define TL_ENUM(Name, NAME, ...)                                            \
  enum class Name : std::int32_t { TL_ENUM_NUMBERED(__VA_ARGS__) };        \
  template <>                                                               \
  struct EnumInfo<Name> {                                                   \
    static constexpr std::string_view name = #Name;                         \
    static constexpr std::string_view variants[] = {TL_FOR_EACH(TL_ENUM_NAME_STR, ~, __VA_ARGS__)}; \
  };
#include "item_table.hpp"

// Decls pass: `FnType<R, A...> name;` declares `R name(A...)`.
#define TL_FUNCTION(name, NAME, Ret, ...) detail::FnType<Ret TL_FOR_EACH(TL_ARG_TYPE, ~, __VA_ARGS__)> name;
#define TL_FUNCTION_UNGUARDED(name, NAME, Ret, ...) TL_FUNCTION(name, NAME, Ret, __VA_ARGS__)
#include "item_table.hpp"

}  // namespace tessaline_python
