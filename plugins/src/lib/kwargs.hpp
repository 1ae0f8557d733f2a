#pragma once
// Keyword records: the parameters a plug-in receives as a pickled dictionary
// (or sequence), decoded into a plain struct of required fields.
//
// A record is declared in one line, with each field's C++ type and name:
//
//   TESSALINE_KWARGS(MacdKwargs, (std::size_t, fast), (std::size_t, slow), (std::size_t, signal));
//
// which gives a plain aggregate struct with those fields in that order, the
// record name and field list the decoder needs, and the filler that moves the
// decoded values into the struct. The field kind follows from the C++ type:
//
//   std::size_t          unsigned size        (integers 0 .. 2^63-1)
//   double               float                (floats; integers, rounded)
//   std::uint8_t         moving-average kind  (integers 0 .. 255)
//   bool                 boolean              (booleans only)
//   std::vector<double>  float list           (list, tuple, set or frozen set of floats/integers)
//
// decode_kwargs<Record>(bytes, len) returns the record or throws KwargsError
// whose what() is the failure text ("eval error at offset {}: {}" for a stream
// that is not a readable pickle, "decoding error: {}" for a value that does not
// fit the record).
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tessaline::plugins {

class KwargsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class FieldKind : std::uint8_t { Usize, F64, U8, Bool, FloatList };

struct FieldInfo {
  std::string_view name;
  FieldKind kind;
};

struct RecordInfo {
  std::string_view name;
  const FieldInfo* fields;
  std::size_t count;
};

// One decoded field; only the member of the field's kind is set.
struct FieldValue {
  std::size_t usize = 0;
  double f64 = 0.0;
  std::uint8_t u8 = 0;
  bool boolean = false;
  std::vector<double> list;
};

namespace kwargs_detail {

template <class T>
struct field_kind;
template <>
struct field_kind<std::size_t> {
  static constexpr FieldKind value = FieldKind::Usize;
};
template <>
struct field_kind<double> {
  static constexpr FieldKind value = FieldKind::F64;
};
template <>
struct field_kind<std::uint8_t> {
  static constexpr FieldKind value = FieldKind::U8;
};
template <>
struct field_kind<bool> {
  static constexpr FieldKind value = FieldKind::Bool;
};
template <>
struct field_kind<std::vector<double>> {
  static constexpr FieldKind value = FieldKind::FloatList;
};

inline void take(std::size_t& field, FieldValue& v) { field = v.usize; }
inline void take(double& field, FieldValue& v) { field = v.f64; }
inline void take(std::uint8_t& field, FieldValue& v) { field = v.u8; }
inline void take(bool& field, FieldValue& v) { field = v.boolean; }
inline void take(std::vector<double>& field, FieldValue& v) { field = std::move(v.list); }

// Decodes the pickle into out[0 .. record.count) or throws KwargsError.
void decode_record(const std::uint8_t* data, std::size_t len, const RecordInfo& record, FieldValue* out);

}  // namespace kwargs_detail

template <class R>
R decode_kwargs(const std::uint8_t* data, std::size_t len) {
  constexpr std::size_t n = std::size(R::kwargs_fields);
  static constexpr RecordInfo info{R::kwargs_name, R::kwargs_fields, n};
  std::array<FieldValue, n> values{};
  kwargs_detail::decode_record(data, len, info, values.data());
  R record{};
  for (std::size_t i = 0; i < n; ++i) record.kwargs_store(i, values[i]);
  return record;
}

}  // namespace tessaline::plugins

// --- declaration machinery -------------------------------------------------

#define TESSALINE_KW_DECL(type, name) type name{};
#define TESSALINE_KW_INFO(type, name) \
  ::tessaline::plugins::FieldInfo{#name, ::tessaline::plugins::kwargs_detail::field_kind<type>::value},
#define TESSALINE_KW_STORE(type, name)                                 \
  if (index == next++) {                                               \
    ::tessaline::plugins::kwargs_detail::take(this->name, value);      \
    return;                                                            \
  }
#define TESSALINE_KW_MEMBER(pair) TESSALINE_KW_DECL pair
#define TESSALINE_KW_FIELD(pair) TESSALINE_KW_INFO pair
#define TESSALINE_KW_FILL(pair) TESSALINE_KW_STORE pair

#define TESSALINE_KW_CAT_(a, b) a##b
#define TESSALINE_KW_CAT(a, b) TESSALINE_KW_CAT_(a, b)
#define TESSALINE_KW_EACH(m, ...) TESSALINE_KW_CAT(TESSALINE_KW_EACH_, TESSALINE_KW_COUNT(__VA_ARGS__))(m, __VA_ARGS__)
#define TESSALINE_KW_COUNT(...) TESSALINE_KW_COUNT_(__VA_ARGS__, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define TESSALINE_KW_COUNT_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, _20, _21, _22, _23, _24, n, ...) n
#define TESSALINE_KW_EACH_1(m, a) m(a)
#define TESSALINE_KW_EACH_2(m, a, ...) m(a) TESSALINE_KW_EACH_1(m, __VA_ARGS__)
#define TESSALINE_KW_EACH_3(m, a, ...) m(a) TESSALINE_KW_EACH_2(m, __VA_ARGS__)
#define TESSALINE_KW_EACH_4(m, a, ...) m(a) TESSALINE_KW_EACH_3(m, __VA_ARGS__)
#define TESSALINE_KW_EACH_5(m, a, ...) m(a) TESSALINE_KW_EACH_4(m, __VA_ARGS__)
#define TESSALINE_KW_EACH_6(m, a, ...) m(a) TESSALINE_KW_EACH_5(m, __VA_ARGS__)
#define TESSALINE_KW_EACH_7(m, a, ...) m(a) TESSALINE_KW_EACH_6(m, __VA_ARGS__)
#define TESSALINE_KW_EACH_8(m, a, ...) m(a) TESSALINE_KW_EACH_7(m, __VA_ARGS__)
#define TESSALINE_KW_EACH_9(m, a, ...) m(a) TESSALINE_KW_EACH_8(m, __VA_ARGS__)
#define TESSALINE_KW_EACH_10(m, a, ...) m(a) TESSALINE_KW_EACH_9(m, __VA_ARGS__)
#define TESSALINE_KW_EACH_11(m, a, ...) m(a) TESSALINE_KW_EACH_10(m, __VA_ARGS__)
#define TESSALINE_KW_EACH_12(m, a, ...) m(a) TESSALINE_KW_EACH_11(m, __VA_ARGS__)
#define TESSALINE_KW_EACH_13(m, a, ...) m(a) TESSALINE_KW_EACH_12(m, __VA_ARGS__)
#define TESSALINE_KW_EACH_14(m, a, ...) m(a) TESSALINE_KW_EACH_13(m, __VA_ARGS__)
#define TESSALINE_KW_EACH_15(m, a, ...) m(a) TESSALINE_KW_EACH_14(m, __VA_ARGS__)
#define TESSALINE_KW_EACH_16(m, a, ...) m(a) TESSALINE_KW_EACH_15(m, __VA_ARGS__)
#define TESSALINE_KW_EACH_17(m, a, ...) m(a) TESSALINE_KW_EACH_16(m, __VA_ARGS__)
#define TESSALINE_KW_EACH_18(m, a, ...) m(a) TESSALINE_KW_EACH_17(m, __VA_ARGS__)
#define TESSALINE_KW_EACH_19(m, a, ...) m(a) TESSALINE_KW_EACH_18(m, __VA_ARGS__)
#define TESSALINE_KW_EACH_20(m, a, ...) m(a) TESSALINE_KW_EACH_19(m, __VA_ARGS__)
#define TESSALINE_KW_EACH_21(m, a, ...) m(a) TESSALINE_KW_EACH_20(m, __VA_ARGS__)
#define TESSALINE_KW_EACH_22(m, a, ...) m(a) TESSALINE_KW_EACH_21(m, __VA_ARGS__)
#define TESSALINE_KW_EACH_23(m, a, ...) m(a) TESSALINE_KW_EACH_22(m, __VA_ARGS__)
#define TESSALINE_KW_EACH_24(m, a, ...) m(a) TESSALINE_KW_EACH_23(m, __VA_ARGS__)

#define TESSALINE_KWARGS(Name, ...)                                                                   \
  struct Name {                                                                                       \
    TESSALINE_KW_EACH(TESSALINE_KW_MEMBER, __VA_ARGS__)                                               \
    static constexpr std::string_view kwargs_name = #Name;                                            \
    static constexpr ::tessaline::plugins::FieldInfo kwargs_fields[] = {                              \
        TESSALINE_KW_EACH(TESSALINE_KW_FIELD, __VA_ARGS__)};                                          \
    void kwargs_store(std::size_t index, ::tessaline::plugins::FieldValue& value) {                   \
      std::size_t next = 0;                                                                           \
      TESSALINE_KW_EACH(TESSALINE_KW_FILL, __VA_ARGS__)                                               \
    }                                                                                                 \
    bool operator==(const Name&) const = default;                                                     \
  }

// --- the frame's records ---------------------------------------------------

namespace tessaline::plugins {

TESSALINE_KWARGS(SinglePeriodKwargs, (std::size_t, timeperiod));
TESSALINE_KWARGS(SmaKwargs, (std::size_t, period));
TESSALINE_KWARGS(EmaKwargs, (std::size_t, period));
TESSALINE_KWARGS(RsiKwargs, (std::size_t, timeperiod));
TESSALINE_KWARGS(MacdKwargs, (std::size_t, fast), (std::size_t, slow), (std::size_t, signal));
TESSALINE_KWARGS(BbandsKwargs, (std::size_t, timeperiod), (double, nbdevup), (double, nbdevdn), (std::uint8_t, matype));

}  // namespace tessaline::plugins
