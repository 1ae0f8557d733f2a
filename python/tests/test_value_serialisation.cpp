// The big-endian value forms: lifting from argument bytes (with the exact cause
// texts) and lowering results, round trips and bit patterns.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/codec.hpp"

using namespace tessaline_python;
using namespace tessaline_python::types;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Catches only LiftError and returns its message, so a test compares a failure's exact cause text
// like a value; any other exception escapes and fails the test.
template <class T>
std::variant<T, std::string> lift(const Bytes& b) {
  try {
    return lift_bytes<T>(b.data(), b.size());
  } catch (const LiftError& e) {
    return std::string(e.what());
  }
}

// Copies the lowered bytes out and then releases the buffer. When the length is zero, the data
// pointer is never read.
template <class T>
Bytes lower(const T& v) {
  ByteBuffer b = lower_value(v);
  Bytes out = b.len == 0 ? Bytes{} : Bytes(b.data, b.data + b.len);
  release_storage(b);
  return out;
}

// The expected outcome is either the lifted value or the exact text the lift fails with.
template <class T>
struct LiftCase {
  Bytes bytes;
  std::variant<T, std::string> expected;
};

template <class T>
void check_lifts(const std::vector<LiftCase<T>>& cases) {
  for (const auto& c : cases) {
    const auto got = lift<T>(c.bytes);
    // The byte count in the message identifies which case failed, since the cases themselves are
    // not printed.
    EXPECT_EQ(got, c.expected) << "case of " << c.bytes.size() << " bytes";
  }
}

// A sequence is a four-byte big-endian count followed by eight bytes per double. A count with its
// top bit set (0x80000000 or 0xFFFFFFFF) is refused as out of range before any element is read. A
// trailing byte after a complete sequence is reported as junk.
TEST(Lift, F64Sequences) {
  check_lifts<seq<f64>>({
      {{0, 0, 0, 2}, "not enough bytes remaining in buffer (0 < 8)"},
      {{0, 0, 0}, "not enough bytes remaining in buffer (3 < 4)"},
      {{}, "not enough bytes remaining in buffer (0 < 4)"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "out of range integral type conversion attempted"},
      {{0x80, 0, 0, 0}, "out of range integral type conversion attempted"},
      {{0, 0, 0, 0, 1}, "junk data left in buffer after lifting (count: 1)"},
      {{0, 0, 0, 0}, seq<f64>{}},
      {{0, 0, 0, 1, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, seq<f64>{1.0}},
      {{0, 0, 0, 1, 0x3F, 0xF0, 0, 0, 0, 0, 0}, "not enough bytes remaining in buffer (7 < 8)"},
      // A count far beyond the bytes fails at the first missing element.
      {{0x7F, 0xFF, 0xFF, 0xFF, 0x40, 0, 0, 0, 0, 0, 0, 0}, "not enough bytes remaining in buffer (0 < 8)"},
  });
}

TEST(Lift, U64AndBoolSequences) {
  // The element bytes 0,…,0,1,2 read big-endian give 1·256 + 2 = 258.
  check_lifts<seq<u64>>({
      {{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 2}, seq<u64>{258}},
      {{0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, seq<u64>{~std::uint64_t{0}}},
      {{0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1}, "not enough bytes remaining in buffer (0 < 8)"},
  });
  // Only the bytes 0 and 1 lift as booleans; 2 or 0xFF fail even when the count is correct.
  check_lifts<seq<boolean>>({
      {{0, 0, 0, 2, 1, 2}, "unexpected byte for Boolean"},
      {{0, 0, 0, 2, 1, 0}, seq<boolean>{true, false}},
      {{0, 0, 0, 3, 1, 0}, "not enough bytes remaining in buffer (0 < 1)"},
      {{0, 0, 0, 1, 0xFF}, "unexpected byte for Boolean"},
  });
}

// Text has no count prefix and takes every remaining byte, so an empty buffer lifts as empty text.
TEST(Lift, TextIsTheWholeBuffer) {
  struct Case {
    Bytes bytes;
    text expected;
  };
  for (const Case& c : std::vector<Case>{
           {{}, text{}},
           {{'N', 'I', 'F', 'T', 'Y'}, text{"NIFTY"}},
           {{0xFF, 0xFE, 0x00, 0x41}, text{"\xFF\xFE\0A", 4}},  // not UTF-8: passed on unchanged
       })
    EXPECT_EQ(lift_bytes<text>(c.bytes.data(), c.bytes.size()), c.expected);
}

TEST(Lower, Forms) {
  EXPECT_EQ(lower(seq<f64>{1.0}), (Bytes{0, 0, 0, 1, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(lower(seq<f64>{}), (Bytes{0, 0, 0, 0}));
  // An optional is a one-byte tag, 1 followed by the value or a lone 0 when empty; 75 is 0x4B.
  EXPECT_EQ(lower(opt<u32>{75}), (Bytes{1, 0, 0, 0, 0x4B}));
  EXPECT_EQ(lower(opt<u32>{}), (Bytes{0}));
  EXPECT_EQ(lower(opt<f64>{-0.0}), (Bytes{1, 0x80, 0, 0, 0, 0, 0, 0, 0}));
  // The outer count 2 is followed by an inner count of 0, then an inner count of 1 and the bytes
  // of 2.0.
  EXPECT_EQ(lower(seq<seq<f64>>{{}, {2.0}}),
            (Bytes{0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0x40, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(lower(seq<u32>{1, 0xA0B0C0D0}), (Bytes{0, 0, 0, 2, 0, 0, 0, 1, 0xA0, 0xB0, 0xC0, 0xD0}));
  EXPECT_EQ(lower(text{"ITM"}), (Bytes{'I', 'T', 'M'}));
  EXPECT_EQ(lower(text{}), Bytes{});
}

// NaN payloads and infinities keep their bit patterns both ways.
TEST(RoundTrip, FloatBitPatterns) {
  // Covers quiet NaNs, one of them negative with a payload, a signalling NaN, both infinities,
  // negative zero and the smallest subnormal.
  const std::vector<std::uint64_t> patterns = {0x7FF8000000000000, 0xFFF8000000000001, 0x7FF0000000000001,
                                               0x7FF0000000000000, 0xFFF0000000000000, 0x8000000000000000,
                                               0x0000000000000001};
  seq<f64> values;
  for (auto p : patterns) values.push_back(std::bit_cast<double>(p));
  const Bytes bytes = lower(values);
  // A four-byte count plus eight bytes for each of the seven values gives 60 bytes.
  ASSERT_EQ(bytes.size(), 4 + 8 * patterns.size());
  // std::get throws if the lift produced an error text, which fails the test.
  const auto back = std::get<seq<f64>>(lift<seq<f64>>(bytes));
  for (std::size_t i = 0; i < patterns.size(); ++i) EXPECT_EQ(std::bit_cast<std::uint64_t>(back[i]), patterns[i]);
}

}  // namespace
