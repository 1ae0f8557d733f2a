#pragma once
// The interface description: the compact binary description of every item,
// built at compile time from the item's declared types and names, and its
// checksum (FNV-1a 64 folded to 16 bits).
//
// Layout building blocks: u8; u16 little-endian; short string (u8 length +
// UTF-8); long string (u16 length in bytes + UTF-8); the module path (the short
// string "tessaline_python"); type codes (below).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "codec.hpp"
#include "fixed_string.hpp"

namespace tessaline_python::meta {

inline constexpr std::string_view kModulePath = "tessaline_python";

// The documentation shared by most streaming objects.
inline constexpr std::string_view kObjectDoc =
    "Boundary Conditions & Error Behavior:\n"
    "- Period > Length: If a period parameter exceeds the input length, outputs will be NaN until the warmup is "
    "satisfied.\n"
    "- NaN Inputs: NaN values in inputs propagate as NaN in the output for the duration of the rolling window.\n"
    "- Negative Params: Negative period/length parameters will raise a ValueError.";

enum Kind : std::uint8_t {
  kFunction = 0,
  kMethod = 1,
  kRecord = 2,
  kEnum = 3,
  kObject = 4,
  kNamespace = 6,
  kConstructor = 7,
};

enum TypeCode : std::uint8_t {
  kU32 = 2,
  kU64 = 3,
  kI8 = 4,
  kI32 = 6,
  kF64 = 9,
  kBool = 10,
  kText = 11,
  kOptional = 12,
  kRecordRef = 13,
  kEnumRef = 14,
  kObjectRef = 16,
  kSequence = 17,
  kNothing = 255,
};

// Two sinks share one emitter: the first counts, the second fills an array of
// exactly the counted size.
struct CountSink {
  std::size_t n = 0;
  constexpr void put(std::uint8_t) { ++n; }
};
template <std::size_t N>
struct ArraySink {
  std::array<std::uint8_t, N> a{};
  std::size_t n = 0;
  constexpr void put(std::uint8_t b) { a[n++] = b; }
};

template <class S>
constexpr void put_short(S& s, std::string_view str) {
  if (str.size() > 255) throw std::length_error("name longer than 255 bytes");
  s.put(static_cast<std::uint8_t>(str.size()));
  for (char c : str) s.put(static_cast<std::uint8_t>(c));
}
template <class S>
constexpr void put_long(S& s, std::string_view str) {
  if (str.size() > 0xFFFF) throw std::length_error("documentation longer than 65535 bytes");
  s.put(static_cast<std::uint8_t>(str.size() & 0xFF));
  s.put(static_cast<std::uint8_t>(str.size() >> 8));
  for (char c : str) s.put(static_cast<std::uint8_t>(c));
}
template <class S>
constexpr void put_module(S& s) {
  put_short(s, kModulePath);
}

// A streaming object as a type: a reference to it by name (code 16).
template <FixedString Name>
struct ObjectRef {
  static constexpr std::string_view name = Name.view();
};

template <class T>
struct TypeDesc;
template <class T>
struct TypeDesc<const T> : TypeDesc<T> {};
template <>
struct TypeDesc<std::uint32_t> {
  template <class S>
  static constexpr void emit(S& s) { s.put(kU32); }
};
template <>
struct TypeDesc<std::uint64_t> {
  template <class S>
  static constexpr void emit(S& s) { s.put(kU64); }
};
template <>
struct TypeDesc<std::int8_t> {
  template <class S>
  static constexpr void emit(S& s) { s.put(kI8); }
};
template <>
struct TypeDesc<std::int32_t> {
  template <class S>
  static constexpr void emit(S& s) { s.put(kI32); }
};
template <>
struct TypeDesc<double> {
  template <class S>
  static constexpr void emit(S& s) { s.put(kF64); }
};
template <>
struct TypeDesc<bool> {
  template <class S>
  static constexpr void emit(S& s) { s.put(kBool); }
};
template <>
struct TypeDesc<std::string> {
  template <class S>
  static constexpr void emit(S& s) { s.put(kText); }
};
template <>
struct TypeDesc<void> {
  template <class S>
  static constexpr void emit(S& s) { s.put(kNothing); }
};
template <class T>
struct TypeDesc<std::optional<T>> {
  template <class S>
  static constexpr void emit(S& s) {
    s.put(kOptional);
    TypeDesc<T>::emit(s);
  }
};
template <class T>
struct TypeDesc<std::vector<T>> {
  template <class S>
  static constexpr void emit(S& s) {
    s.put(kSequence);
    TypeDesc<T>::emit(s);
  }
};
template <FixedString Name>
struct TypeDesc<ObjectRef<Name>> {
  template <class S>
  static constexpr void emit(S& s) {
    s.put(kObjectRef);
    put_module(s);
    put_short(s, Name.view());
  }
};
template <class T>
  requires is_record<T>::value
struct TypeDesc<T> {
  template <class S>
  static constexpr void emit(S& s) {
    s.put(kRecordRef);
    put_module(s);
    put_short(s, RecordInfo<T>::name);
  }
};
template <class T>
  requires is_enum_item<T>::value
struct TypeDesc<T> {
  template <class S>
  static constexpr void emit(S& s) {
    s.put(kEnumRef);
    put_module(s);
    put_short(s, EnumInfo<T>::name);
  }
};

// Argument list: count, then name, type, default flag (always 0) per argument.
template <class... A, class S>
constexpr void put_args(S& s) {
  if (sizeof...(A) > 255) throw std::length_error("more than 255 arguments");
  s.put(static_cast<std::uint8_t>(sizeof...(A)));
  ((put_short(s, A::name), TypeDesc<typename A::type>::emit(s), s.put(0)), ...);
}

// The item kinds. Each has emit(sink) writing its description.
template <FixedString Name, class Ret, class... A>
struct FunctionItem {
  template <class S>
  static constexpr void emit(S& s) {
    s.put(kFunction);
    put_module(s);
    put_short(s, Name.view());
    s.put(0);  // not asynchronous
    put_args<A...>(s);
    TypeDesc<Ret>::emit(s);
    put_long(s, "");
  }
};

template <FixedString Object, FixedString Name, class Ret, class... A>
struct MethodItem {
  template <class S>
  static constexpr void emit(S& s) {
    s.put(kMethod);
    put_module(s);
    put_short(s, Object.view());
    put_short(s, Name.view());
    s.put(0);
    put_args<A...>(s);
    TypeDesc<Ret>::emit(s);
    put_long(s, "");
  }
};

template <FixedString Object, FixedString Name, class... A>
struct ConstructorItem {
  template <class S>
  static constexpr void emit(S& s) {
    s.put(kConstructor);
    put_module(s);
    put_short(s, Object.view());
    put_short(s, Name.view());
    s.put(0);
    put_args<A...>(s);
    TypeDesc<ObjectRef<Object>>::emit(s);
    put_long(s, "");
  }
};

template <FixedString Object, bool Documented>
struct ObjectItem {
  template <class S>
  static constexpr void emit(S& s) {
    s.put(kObject);
    put_module(s);
    put_short(s, Object.view());
    put_long(s, Documented ? kObjectDoc : std::string_view{});
  }
};

template <class R>
struct RecordItem {
  template <class S>
  static constexpr void emit(S& s) {
    constexpr std::size_t count = std::tuple_size_v<decltype(RecordInfo<R>::fields)>;
    static_assert(count <= 255);
    s.put(kRecord);
    put_module(s);
    put_short(s, RecordInfo<R>::name);
    s.put(static_cast<std::uint8_t>(count));
    std::apply(
        [&](auto... f) {
          ((put_short(s, decltype(f)::name),
            TypeDesc<std::remove_cvref_t<decltype(std::declval<R&>().*(decltype(f)::member))>>::emit(s), s.put(0),
            put_long(s, decltype(f)::doc)),
           ...);
        },
        RecordInfo<R>::fields);
    put_long(s, "");
  }
};

template <class E>
struct EnumItem {
  template <class S>
  static constexpr void emit(S& s) {
    constexpr std::size_t count = std::size(EnumInfo<E>::variants);
    static_assert(count <= 255);
    s.put(kEnum);
    put_module(s);
    put_short(s, EnumInfo<E>::name);
    s.put(0);  // a plain enumeration
    s.put(0);  // no declared number type
    s.put(static_cast<std::uint8_t>(count));
    for (std::string_view v : EnumInfo<E>::variants) {
      put_short(s, v);
      s.put(0);  // no explicit number
      s.put(0);  // no fields
      put_long(s, "");
    }
    s.put(0);  // exhaustive
    put_long(s, "");
  }
};

struct NamespaceItem {
  template <class S>
  static constexpr void emit(S& s) {
    s.put(kNamespace);
    put_module(s);
    put_short(s, kModulePath);
  }
};

// FNV-1a 64 over the bytes, folded to 16 bits.
template <std::size_t N>
constexpr std::uint16_t checksum(const std::array<std::uint8_t, N>& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ULL;
  }
  return static_cast<std::uint16_t>(h ^ (h >> 16) ^ (h >> 32) ^ (h >> 48));
}

// The description of an item: its exact bytes and checksum, as constants.
template <class Item>
struct Description {
  static constexpr std::size_t size = [] {
    CountSink s;
    Item::emit(s);
    return s.n;
  }();
  static constexpr std::array<std::uint8_t, size> bytes = [] {
    ArraySink<size> s;
    Item::emit(s);
    return s.a;
  }();
  static constexpr std::uint16_t checksum = meta::checksum(bytes);
};

// Compile-time check that an exported symbol's upper-case spelling matches the
// interface name it is derived from.
constexpr bool is_upper_of(std::string_view upper, std::string_view name) {
  if (upper.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper[i] != u) return false;
  }
  return true;
}

}  // namespace tessaline_python::meta
