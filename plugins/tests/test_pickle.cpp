// The pickle subset reader: the value graphs it builds from Python's own
// pickles, and its behaviour on hostile input (huge prefixes, deep nesting,
// heavy sharing).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/pickle.hpp"

namespace {

using tessaline::plugins::pickle::Document;
using tessaline::plugins::pickle::Kind;
using tessaline::plugins::pickle::StreamError;

const std::filesystem::path kFixtures = std::filesystem::path(TESSALINE_TEST_DIR) / "fixtures" / "pickle";

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string to_hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

Document read(const std::string& bytes) {
  return Document::read(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Decimal text of a big integer, from either of its sources.
std::string big_decimal(const Document& d, std::size_t n) {
  const std::string_view src = d.big_source(n);
  if (!d.big_is_binary(n)) {
    std::string s(src);
    bool neg = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.erase(0, 1);
    s.erase(0, std::min(s.find_first_not_of('0'), s.size() - 1));
    return (neg ? "-" : "") + s;
  }
  // Little-endian two's complement: negate if needed, then divide by ten.
  std::vector<unsigned> mag(src.begin(), src.end());
  for (auto& b : mag) b &= 0xFF;
  const bool neg = (mag.back() & 0x80) != 0;
  if (neg) {
    unsigned carry = 1;
    for (auto& b : mag) {
      b = ((~b) & 0xFF) + carry;
      carry = b >> 8;
      b &= 0xFF;
    }
  }
  std::string digits;
  while (true) {
    bool zero = true;
    unsigned rem = 0;
    for (std::size_t i = mag.size(); i-- > 0;) {
      const unsigned cur = (rem << 8) | mag[i];
      mag[i] = cur / 10;
      rem = cur % 10;
      zero = zero && mag[i] == 0;
    }
    digits.insert(digits.begin(), static_cast<char>('0' + rem));
    if (zero) break;
  }
  return (neg ? "-" : "") + digits;
}

// The same compact form that make_pickles.py writes (recursive; fixtures only).
std::string render(const Document& d, std::size_t node) {
  const std::size_t n = d.resolve(node);
  auto elements = [&](const char* open, const char* close, bool pairs) {
    std::string out = open;
    std::size_t i = 0;
    d.for_each_element(n, [&](std::size_t e) {
      if (i > 0) out += pairs && i % 2 == 1 ? ":" : ",";
      out += render(d, e);
      ++i;
      return true;
    });
    return out + close;
  };
  switch (d.kind(n)) {
    case Kind::None: return "N";
    case Kind::Bool: return d.boolean(n) ? "T" : "F";
    case Kind::Int: return "i" + std::to_string(d.integer(n));
    case Kind::BigInt: return "i" + big_decimal(d, n);
    case Kind::Float: {
      const double v = d.real(n);
      std::uint64_t bits;
      std::memcpy(&bits, &v, 8);
      std::string be;
      for (int i = 7; i >= 0; --i) be.push_back(static_cast<char>(bits >> (8 * i)));
      return "f" + to_hex(be);
    }
    case Kind::Text: return "t" + to_hex(d.text(n));
    case Kind::Bytes: return "b" + to_hex(d.bytes(n));
    case Kind::List: return elements("[", "]", false);
    case Kind::Tuple: return elements("(", ")", false);
    case Kind::Set: return elements("s{", "}", false);
    case Kind::FrozenSet: return elements("z{", "}", false);
    case Kind::Dict: return elements("{", "}", true);
    case Kind::Global: return "G";
  }
  return "?";
}

std::string render(const std::string& bytes) {
  const Document d = read(bytes);
  return render(d, d.root());
}

TEST(PickleReader, PythonPicklesReadAsPythonReadsThem) {
  std::ifstream in(kFixtures / "trees.tsv");
  ASSERT_TRUE(in) << "missing fixtures; run plugins/tests/fixtures/make_pickles.py";
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, protocol, hex, expected;
    std::getline(fields, name, '\t');
    std::getline(fields, protocol, '\t');
    std::getline(fields, hex, '\t');
    std::getline(fields, expected, '\t');
    SCOPED_TRACE(name + " protocol " + protocol);
    try {
      EXPECT_EQ(render(from_hex(hex)), expected);
    } catch (const StreamError& e) {
      ADD_FAILURE() << e.what();
    }
    ++rows;
  }
  EXPECT_GT(rows, 40);
}

TEST(PickleReader, AcceptsWhatThePythonUnpicklerRefusesButTheFormatAllows) {
  // Any protocol number; a frame length is read and ignored.
  EXPECT_EQ(render(std::string("\x80\x09\x95\xff\xff\xff\xff\xff\xff\xff\xffK\x01.", 14)), "i1");
  // Memo ids use no space of their own, however large.
  EXPECT_EQ(render("]r\xff\xff\xff\xffp18446744073709551615\nj\xff\xff\xff\xffg18446744073709551615\n\x87."),
                   "([],[],[])");
  // An out-of-range float text saturates like Python's float().
  EXPECT_EQ(render("(F1e400\nF-1e400\nt."), "(f7ff0000000000000,ffff0000000000000)");
}

TEST(PickleReader, GlobalsStayOpaqueAndAreNeverRebuilt) {
  // An unknown callable, also one that would run a command, is a value only.
  EXPECT_EQ(render("cos\nsystem\n(Vecho hi\ntR."), "G");
  EXPECT_EQ(render("\x8c\x02os\x8c\x06system\x93."), "G");
  // builtins.bytes is not among the rebuilt containers (Python writes b"" that way before protocol 3).
  EXPECT_EQ(render("c__builtin__\nbytes\n)R."), "G");
  // BUILD gives the state whatever the object was, also an opaque global.
  EXPECT_EQ(render("cm\nn\n)R}K\x01K\x02sb."), "{i1:i2}");
  EXPECT_EQ(render("cm\nn\n)R2b."), "G") << "BUILD with the object as its own state";
}

TEST(PickleReader, HugeLengthPrefixesAllocateNothing) {
  struct Case {
    std::string bytes;
    std::size_t offset;
  };
  const Case cases[] = {
      {std::string("\x8d\xff\xff\xff\xff\xff\xff\xff\xff", 9), 9},             // BINUNICODE8 2^64-1
      {std::string("\x8e\x00\x00\x00\x00\x00\x00\x00\x80", 9), 9},             // BINBYTES8 2^63
      {std::string("\x96\xff\xff\xff\xff\xff\xff\xff\x7f" "abc", 12), 9},      // BYTEARRAY8
      {std::string("X\xff\xff\xff\xff", 5), 5},                                  // BINUNICODE 2^32-1
      {std::string("B\xff\xff\xff\xff", 5), 5},                                  // BINBYTES
      {std::string("\x8b\xff\xff\xff\x7f", 5), 5},                               // LONG4 2^31-1
      {std::string("\x8a\xff", 2), 2},                                           // LONG1 255
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_hex(c.bytes));
    try {
      read(c.bytes);
      ADD_FAILURE() << "read succeeded";
    } catch (const StreamError& e) {
      EXPECT_EQ(e.offset(), c.offset);
      EXPECT_EQ(e.description(), "EOF while parsing");
    }
  }
}

TEST(PickleReader, DeepNestingReadsWithoutRecursion) {
  constexpr std::size_t kDepth = 200000;
  // Lists nested kDepth deep, by EMPTY_LIST ... APPEND.
  std::string lists(kDepth, ']');
  lists.append(kDepth - 1, 'a');
  lists.push_back('.');
  const Document d = read(lists);
  std::size_t depth = 1, n = d.root();
  while (d.length(n) == 1) {
    d.for_each_element(n, [&](std::size_t e) {
      n = d.resolve(e);
      return true;
    });
    ++depth;
  }
  EXPECT_EQ(depth, kDepth);
  // Tuples nested through marks.
  std::string tuples(kDepth, '(');
  tuples.append(kDepth, 't');
  tuples.push_back('.');
  const Document t = read(tuples);
  EXPECT_EQ(t.kind(t.root()), Kind::Tuple);
  EXPECT_EQ(t.node_count(), kDepth);
}

TEST(PickleReader, SharedObjectsAreStoredOnce) {
  // L0 = [1]; L(i+1) = [Li, Li]: 2^200 leaves if expanded, 200 nodes here.
  std::string p = "]K\x01" "a\x94";
  for (std::uint32_t i = 0; i < 200; ++i) {
    p += "(j";
    p.append(reinterpret_cast<const char*>(&i), 4);
    p += "j";
    p.append(reinterpret_cast<const char*>(&i), 4);
    p += "l\x94";
  }
  p += ".";
  const Document d = read(p);
  EXPECT_LT(d.node_count(), 1000u);
  EXPECT_EQ(d.length(d.root()), 2u);

  // A long BUILD chain: every object replaced by the next state.
  std::string chain = "}";
  for (int i = 0; i < 100000; ++i) chain += "}b";
  chain += "}K\x01K\x02sb.";
  EXPECT_EQ(render(chain), "{i1:i2}");
}

}  // namespace
