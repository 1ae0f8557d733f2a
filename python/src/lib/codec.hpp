#pragma once
// The big-endian serialisation of every composite value that crosses the
// boundary. Reader lifts a value from an argument buffer in place; the writer
// side lowers a result into a growing ByteWriter. Records and enumerations
// plug in through RecordInfo / EnumInfo (declared by the item table).
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "buffer.hpp"
#include "fixed_string.hpp"

namespace tessaline_python {

// Interface types as the item table spells them.
namespace types {
using f64 = double;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i8 = std::int8_t;
using i32 = std::int32_t;
using boolean = bool;
using text = std::string;
template <class T>
using seq = std::vector<T>;
template <class T>
using opt = std::optional<T>;
}  // namespace types

// Reflection hooks. RecordInfo<R> gives `name` and `fields` (a std::tuple of
// Field<...> values); EnumInfo<E> gives `name` and `variants` (names in wire
// order, numbered from 1).
template <class R>
struct RecordInfo;
template <class E>
struct EnumInfo;

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(RecordInfo<T>::fields)>> : std::true_type {};
template <class T, class = void>
struct is_enum_item : std::false_type {};
template <class T>
struct is_enum_item<T, std::void_t<decltype(EnumInfo<T>::variants)>> : std::true_type {};

// One field of a record: its name, the member it reads and writes, and its
// documentation text.
template <FixedString Name, auto Member, FixedString Doc>
struct Field {
  static constexpr std::string_view name = Name.view();
  static constexpr std::string_view doc = Doc.view();
  static constexpr auto member = Member;
};

// Reading cursor over an argument buffer.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t len) : p_(data), remaining_(len) {}

  const std::uint8_t* take(std::size_t n) {
    if (remaining_ < n)
      throw LiftError("not enough bytes remaining in buffer (" + std::to_string(remaining_) + " < " +
                      std::to_string(n) + ")");
    const std::uint8_t* q = p_;
    p_ += n;
    remaining_ -= n;
    return q;
  }
  template <class U>
  U be() {
    static_assert(std::is_unsigned_v<U>);
    const std::uint8_t* q = take(sizeof(U));
    U v = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) v = static_cast<U>((v << 8) | q[i]);
    return v;
  }
  std::size_t remaining() const { return remaining_; }

 private:
  const std::uint8_t* p_;
  std::size_t remaining_;
};

template <class T, class = void>
struct Codec;

// The size of T's form when every value of T has the same (numbers, flags, the
// enumeration, records of such fields), else 0.
template <class T>
constexpr std::size_t fixed_size() {
  if constexpr (requires { Codec<T>::fixed; })
    return Codec<T>::fixed;
  else
    return 0;
}

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  using U = std::make_unsigned_t<T>;
  static constexpr std::size_t min_size = sizeof(T);
  static constexpr std::size_t fixed = sizeof(T);
  static T read(Reader& r) { return static_cast<T>(r.be<U>()); }
  static void write(ByteWriter& w, T v) { w.put_be(static_cast<U>(v)); }
  static void put(std::uint8_t* p, T v) { store_be(p, static_cast<U>(v)); }
};

template <>
struct Codec<double> {
  static constexpr std::size_t min_size = 8;
  static constexpr std::size_t fixed = 8;
  static double read(Reader& r) { return std::bit_cast<double>(r.be<std::uint64_t>()); }
  static void write(ByteWriter& w, double v) { w.put_be(std::bit_cast<std::uint64_t>(v)); }
  static void put(std::uint8_t* p, double v) { store_be(p, std::bit_cast<std::uint64_t>(v)); }
};

template <>
struct Codec<bool> {
  static constexpr std::size_t min_size = 1;
  static bool read(Reader& r) {
    const std::uint8_t b = *r.take(1);
    if (b > 1) throw LiftError("unexpected byte for Boolean");
    return b == 1;
  }
  static constexpr std::size_t fixed = 1;
  static void write(ByteWriter& w, bool v) { w.put(v ? 1 : 0); }
  static void put(std::uint8_t* p, bool v) { *p = v ? 1 : 0; }
};

inline constexpr std::uint64_t kMaxSequenceCount = 0x7fffffff;

// The count of a result sequence; more than 2^31 - 1 elements cannot be written.
inline std::uint32_t sequence_count(std::size_t n) {
  if (n > kMaxSequenceCount)
    throw Panic("sequence of " + std::to_string(n) + " elements exceeds the serialisable count of 2147483647");
  return static_cast<std::uint32_t>(n);
}

// Numbers whose sequences cross in bulk: one byte swap over the whole run.
template <class T>
inline constexpr bool bulk_number = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;

// n big-endian numbers at `from` into `to` (and back: the swap is its own inverse).
template <class T>
void swap_numbers(const std::uint8_t* from, std::uint8_t* to, std::size_t n) {
  static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
  if constexpr (std::endian::native == std::endian::big || sizeof(T) == 1) {
    if (n) std::memcpy(to, from, n * sizeof(T));
  } else {
    using U = std::conditional_t<sizeof(T) == 8, std::uint64_t,
                                 std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint16_t>>;
    for (std::size_t i = 0; i < n; ++i) {
      U u;
      std::memcpy(&u, from + i * sizeof(T), sizeof(T));
      if constexpr (sizeof(T) == 8)
        u = __builtin_bswap64(u);
      else if constexpr (sizeof(T) == 4)
        u = __builtin_bswap32(u);
      else
        u = __builtin_bswap16(u);
      std::memcpy(to + i * sizeof(T), &u, sizeof(T));
    }
  }
}

// n big-endian numbers read as a range, so that a vector is built from them in
// one pass (no zeroing first).
template <class T>
class BigEndianNumbers {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = const T*;
  using reference = T;

  explicit BigEndianNumbers(const std::uint8_t* p) : p_(p) {}
  T operator*() const {
    T v;
    swap_numbers<T>(p_, reinterpret_cast<std::uint8_t*>(&v), 1);
    return v;
  }
  T operator[](difference_type i) const { return *(*this + i); }
  BigEndianNumbers& operator++() {
    p_ += sizeof(T);
    return *this;
  }
  BigEndianNumbers operator++(int) {
    BigEndianNumbers old = *this;
    ++*this;
    return old;
  }
  BigEndianNumbers& operator--() {
    p_ -= sizeof(T);
    return *this;
  }
  BigEndianNumbers operator--(int) {
    BigEndianNumbers old = *this;
    --*this;
    return old;
  }
  BigEndianNumbers& operator+=(difference_type k) {
    p_ += k * static_cast<difference_type>(sizeof(T));
    return *this;
  }
  BigEndianNumbers& operator-=(difference_type k) { return *this += -k; }
  friend BigEndianNumbers operator+(BigEndianNumbers a, difference_type k) { return a += k; }
  friend BigEndianNumbers operator+(difference_type k, BigEndianNumbers a) { return a += k; }
  friend BigEndianNumbers operator-(BigEndianNumbers a, difference_type k) { return a -= k; }
  friend difference_type operator-(const BigEndianNumbers& a, const BigEndianNumbers& b) {
    return (a.p_ - b.p_) / static_cast<difference_type>(sizeof(T));
  }
  friend auto operator<=>(const BigEndianNumbers&, const BigEndianNumbers&) = default;

 private:
  const std::uint8_t* p_;
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::size_t min_size = 4;
  static std::vector<T> read(Reader& r) {
    const auto count = static_cast<std::int32_t>(r.be<std::uint32_t>());
    if (count < 0) throw LiftError("out of range integral type conversion attempted");
    std::vector<T> out;
    // The count is not bounded by the bytes that follow: reserve only what the
    // remaining bytes could fill, so memory follows the data.
    const std::size_t fits = r.remaining() / Codec<T>::min_size;
    const std::size_t n = static_cast<std::size_t>(count);
    if constexpr (bulk_number<T>) {
      // Elements one after another: a count beyond the bytes fails at the first
      // missing element, with the bytes left after the whole ones.
      if (n > fits) {
        r.take(fits * sizeof(T));
        r.take(sizeof(T));
      }
      const std::uint8_t* p = r.take(n * sizeof(T));
      out.reserve(n);
      prefer_huge_pages(out.data(), n * sizeof(T));
      out.assign(BigEndianNumbers<T>(p), BigEndianNumbers<T>(p + n * sizeof(T)));
    } else {
      out.reserve(n < fits ? n : fits);
      for (std::size_t i = 0; i < n; ++i) out.push_back(Codec<T>::read(r));
    }
    return out;
  }
  static void write(ByteWriter& w, const std::vector<T>& v) {
    w.put_be(sequence_count(v.size()));
    if constexpr (bulk_number<T>) {
      swap_numbers<T>(reinterpret_cast<const std::uint8_t*>(v.data()), w.extend(v.size() * sizeof(T)), v.size());
    } else if constexpr (fixed_size<T>() > 0) {
      // Every element the same size: one reservation, then stores in place.
      std::uint8_t* p = w.extend(v.size() * fixed_size<T>());
      for (const T& x : v) {
        Codec<T>::put(p, x);
        p += fixed_size<T>();
      }
    } else {
      w.reserve(v.size() * Codec<T>::min_size);
      for (const T& x : v) Codec<T>::write(w, x);
    }
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static constexpr std::size_t min_size = 1;
  static std::optional<T> read(Reader& r) {
    const std::uint8_t tag = *r.take(1);
    if (tag == 0) return std::nullopt;
    if (tag != 1) throw LiftError("unexpected tag byte for optional value");
    return Codec<T>::read(r);
  }
  static void write(ByteWriter& w, const std::optional<T>& v) {
    w.put(v ? 1 : 0);
    if (v) Codec<T>::write(w, *v);
  }
};

template <class R>
struct Codec<R, std::enable_if_t<is_record<R>::value>> {
  template <class F>
  using member_t = std::remove_cvref_t<decltype(std::declval<R&>().*(F::member))>;

  static constexpr std::size_t min_size = std::apply(
      [](auto... f) { return (std::size_t{0} + ... + Codec<member_t<decltype(f)>>::min_size); },
      RecordInfo<R>::fields);

  static constexpr std::size_t fixed = std::apply(
      [](auto... f) {
        return ((fixed_size<member_t<decltype(f)>>() > 0) && ...)
                   ? (std::size_t{0} + ... + fixed_size<member_t<decltype(f)>>())
                   : std::size_t{0};
      },
      RecordInfo<R>::fields);

  static R read(Reader& r) {
    R out{};
    std::apply([&](auto... f) { ((out.*(decltype(f)::member) = Codec<member_t<decltype(f)>>::read(r)), ...); },
               RecordInfo<R>::fields);
    return out;
  }
  static void write(ByteWriter& w, const R& v) {
    std::apply([&](auto... f) { (Codec<member_t<decltype(f)>>::write(w, v.*(decltype(f)::member)), ...); },
               RecordInfo<R>::fields);
  }
  static void put(std::uint8_t* p, const R& v)
    requires(fixed > 0)
  {
    std::apply(
        [&](auto... f) {
          ((Codec<member_t<decltype(f)>>::put(p, v.*(decltype(f)::member)), p += fixed_size<member_t<decltype(f)>>()),
           ...);
        },
        RecordInfo<R>::fields);
  }
};

template <class E>
struct Codec<E, std::enable_if_t<is_enum_item<E>::value>> {
  static constexpr std::size_t min_size = 4;
  static E read(Reader& r) {
    const auto v = static_cast<std::int32_t>(r.be<std::uint32_t>());
    constexpr auto count = static_cast<std::int32_t>(std::size(EnumInfo<E>::variants));
    if (v < 1 || v > count)
      throw LiftError("Invalid " + std::string(EnumInfo<E>::name) + " enum value: " + std::to_string(v));
    return static_cast<E>(v);
  }
  static constexpr std::size_t fixed = 4;
  static void write(ByteWriter& w, E v) { w.put_be(static_cast<std::uint32_t>(static_cast<std::int32_t>(v))); }
  static void put(std::uint8_t* p, E v) { store_be(p, static_cast<std::uint32_t>(static_cast<std::int32_t>(v))); }
};

// Top level: a text fills the whole buffer; any other value is read with the
// cursor and must consume every byte.
template <class T>
T lift_bytes(const std::uint8_t* data, std::size_t len) {
  if constexpr (std::is_same_v<T, std::string>) {
    return len == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data), len);
  } else {
    Reader r(data, len);
    T v = Codec<T>::read(r);
    if (r.remaining() != 0)
      throw LiftError("junk data left in buffer after lifting (count: " + std::to_string(r.remaining()) + ")");
    return v;
  }
}

template <class T>
ByteBuffer lower_value(const T& v) {
  ByteWriter w;
  if constexpr (std::is_same_v<T, std::string>) {
    w.put_bytes(reinterpret_cast<const std::uint8_t*>(v.data()), v.size());
  } else {
    // The smallest form up front: a record of plain numbers, the common step
    // result, then takes one allocation instead of one per doubling.
    w.reserve(Codec<T>::min_size);
    Codec<T>::write(w, v);
  }
  return w.release();
}

}  // namespace tessaline_python
