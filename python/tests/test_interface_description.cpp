// Records, the enumeration and the interface description: byte layouts checked
// against descriptions typed out by hand, checksums, record forms and round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/interface.hpp"

using namespace tessaline_python;
using namespace tessaline_python::types;
using Bytes = std::vector<std::uint8_t>;

extern "C" {
// The exported descriptions are raw byte arrays with no length, so each check reads a byte count
// taken from the hand-typed copy.
extern const std::uint8_t LINKWELL_META_TESSALINE_PYTHON_FUNC_NSE_RISK_FREE_RATE[];
extern const std::uint8_t LINKWELL_META_TESSALINE_PYTHON_FUNC_SMA[];
extern const std::uint8_t LINKWELL_META_TESSALINE_PYTHON_RECORD_SWINGPOINTRESULT[];
extern const std::uint8_t LINKWELL_META_TESSALINE_PYTHON_RECORD_MARKETSTRUCTURESTATERESULT[];
extern const std::uint8_t LINKWELL_META_TESSALINE_PYTHON_RECORD_HURSTFEATURESRESULT[];
extern const std::uint8_t LINKWELL_META_TESSALINE_PYTHON_ENUM_SWISSMODE[];
extern const std::uint8_t LINKWELL_META_NAMESPACE_TESSALINE_PYTHON[];
std::uint16_t linkwell_tessaline_python_checksum_func_nse_risk_free_rate();
std::uint16_t linkwell_tessaline_python_checksum_func_sma();
}

namespace {

// Hand-typed description pieces, independent of the builders under test.
struct Typed {
  // Bytes appended so far; every builder returns *this, so pieces chain in description order.
  Bytes b;
  Typed& u8(std::initializer_list<int> v) {
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    return *this;
  }
  // Names carry a one-byte length prefix, so the cast keeps only the low byte of the length.
  Typed& str(std::string_view s) {
    b.push_back(static_cast<std::uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // The module name has 16 characters, so it adds 17 bytes.
  Typed& module() { return str("tessaline_python"); }
  // Documentation carries a two-byte little-endian length, e.g. 339 is written as 0x53 0x01.
  Typed& doc(std::string_view s) {
    b.push_back(static_cast<std::uint8_t>(s.size() & 0xFF));
    b.push_back(static_cast<std::uint8_t>(s.size() >> 8));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
};

// Copies the first n bytes of an exported description.
Bytes symbol_bytes(const std::uint8_t* p, std::size_t n) { return Bytes(p, p + n); }

// Copies the compile-time description of Item so it can be compared with a hand-typed one.
template <class Item>
Bytes built() {
  const auto& a = meta::Description<Item>::bytes;
  return Bytes(a.begin(), a.end());
}

TEST(Description, WorkedExamples) {
  Typed nse;
  // 1 + 17 + 19 (the 18-character name plus its prefix) + 3 + 2 (empty documentation) = 42 bytes.
  nse.u8({0x00}).module().str("nse_risk_free_rate").u8({0x00, 0x00, 0x09}).doc("");
  ASSERT_EQ(nse.b.size(), 42u);
  EXPECT_EQ(symbol_bytes(LINKWELL_META_TESSALINE_PYTHON_FUNC_NSE_RISK_FREE_RATE, 42), nse.b);
  // The exported checksum of this exact byte sequence is 58495.
  EXPECT_EQ(linkwell_tessaline_python_checksum_func_nse_risk_free_rate(), 58495);

  Typed alma;
  // 1 + 17 + 5 + 5 + 2 + 6 + 3 + 2 = 41 bytes; this method has no exported symbol, so only the
  // builder is compared.
  alma.u8({0x01}).module().str("Alma").str("next").u8({0x00, 0x01}).str("input").u8({0x09, 0x00, 0x09}).doc("");
  ASSERT_EQ(alma.b.size(), 41u);
  using AlmaNext = meta::Description<meta::MethodItem<"Alma", "next", f64, Arg<"input", f64>>>;
  EXPECT_EQ((built<meta::MethodItem<"Alma", "next", f64, Arg<"input", f64>>>()), alma.b);
  // The compile-time checksum of the method description is 16366.
  EXPECT_EQ(AlmaNext::checksum, 16366);

  Typed sma;
  sma.u8({0x00}).module().str("sma").u8({0x00, 0x02});
  sma.str("period").u8({0x03, 0x00}).str("series").u8({0x11, 0x09, 0x00});
  sma.u8({0x11, 0x09}).doc("");
  // No total size is asserted here, so the comparison reads as many bytes as were typed.
  EXPECT_EQ(symbol_bytes(LINKWELL_META_TESSALINE_PYTHON_FUNC_SMA, sma.b.size()), sma.b);
  using SmaDesc = meta::Description<meta::FunctionItem<"sma", seq<f64>, Arg<"period", u64>, Arg<"series", seq<f64>>>>;
  // The exported checksum must equal the checksum computed over the builder's bytes.
  EXPECT_EQ(linkwell_tessaline_python_checksum_func_sma(), meta::checksum(SmaDesc::bytes));

  Typed ns;
  // A namespace entry is one byte followed by the module name twice: 1 + 17 + 17 = 35.
  ns.u8({0x06}).module().module();
  ASSERT_EQ(ns.b.size(), 35u);
  EXPECT_EQ(symbol_bytes(LINKWELL_META_NAMESPACE_TESSALINE_PYTHON, 35), ns.b);
}

TEST(Description, ObjectsAndConstructors) {
  Typed doc_obj;
  doc_obj.u8({0x04}).module().str("Alma").doc(meta::kObjectDoc);
  EXPECT_EQ((built<meta::ObjectItem<"Alma", true>>()), doc_obj.b);
  // The two bytes just before the 339-byte object documentation are its length, 0x0153 = 339, low
  // byte first.
  EXPECT_EQ(doc_obj.b[doc_obj.b.size() - 339 - 2], 0x53);
  EXPECT_EQ(doc_obj.b[doc_obj.b.size() - 339 - 1], 0x01);
  Typed bare;
  bare.u8({0x04}).module().str("Ad").doc("");
  // With false the object carries empty documentation.
  EXPECT_EQ((built<meta::ObjectItem<"Ad", false>>()), bare.b);

  Typed ctor;
  // An enumeration argument names its type by module and enumeration name, and the constructor's
  // result names its object the same way.
  ctor.u8({0x07}).module().str("SwissArmyKnife").str("new").u8({0x00, 0x03});
  ctor.str("mode").u8({0x0E}).module().str("SwissMode").u8({0x00});
  ctor.str("period").u8({0x03, 0x00}).str("delta").u8({0x09, 0x00});
  ctor.u8({0x10}).module().str("SwissArmyKnife").doc("");
  EXPECT_EQ((built<meta::ConstructorItem<"SwissArmyKnife", "new", Arg<"mode", SwissMode>, Arg<"period", u64>,
                                         Arg<"delta", f64>>>()),
            ctor.b);

  // A method with no result still lists its argument and ends with empty documentation.
  Typed unit;
  unit.u8({0x01}).module().str("RobustnessEvaluator").str("add_test_result").u8({0x00, 0x01});
  unit.str("net_profit").u8({0x09, 0x00, 0xFF}).doc("");
  EXPECT_EQ((built<meta::MethodItem<"RobustnessEvaluator", "add_test_result", void, Arg<"net_profit", f64>>>()),
            unit.b);
}

TEST(Description, RecordsAndEnumeration) {
  Typed swing;
  // A record lists its field count, then each field's name, type bytes and documentation, then the
  // record's own documentation.
  swing.u8({0x02}).module().str("SwingPointResult").u8({0x03});
  swing.str("bar").u8({0x03, 0x00}).doc("");
  swing.str("price").u8({0x09, 0x00}).doc("");
  swing.str("is_high").u8({0x0A, 0x00}).doc("");
  swing.doc("");
  EXPECT_EQ(symbol_bytes(LINKWELL_META_TESSALINE_PYTHON_RECORD_SWINGPOINTRESULT, swing.b.size()), swing.b);
  // Only the length of the builder output is checked against this record.
  EXPECT_EQ(built<meta::RecordItem<SwingPointResult>>().size(), swing.b.size());

  Typed mss;
  mss.u8({0x02}).module().str("MarketStructureStateResult").u8({0x06});
  mss.str("bias").u8({0x02, 0x00}).doc("");
  // Optional record fields name the referenced record by module and record name.
  mss.str("last_swing_high").u8({0x0C, 0x0D}).module().str("SwingPointResult").u8({0x00}).doc("");
  mss.str("last_swing_low").u8({0x0C, 0x0D}).module().str("SwingPointResult").u8({0x00}).doc("");
  mss.str("current_flip").u8({0x0C, 0x0D}).module().str("FlipEventResult").u8({0x00}).doc("");
  mss.str("swing_depth_used").u8({0x02, 0x00}).doc("");
  mss.str("bar_index").u8({0x03, 0x00}).doc("");
  mss.doc("");
  EXPECT_EQ(symbol_bytes(LINKWELL_META_TESSALINE_PYTHON_RECORD_MARKETSTRUCTURESTATERESULT, mss.b.size()), mss.b);

  // regime_label is the one field in these records with non-empty documentation.
  const std::string hurst_doc =
      "-1 mean-reverting, 0 random, +1 trending (or None -> -99 sentinel for FFI simplicity in some consumers)";
  Typed hurst;
  hurst.u8({0x02}).module().str("HurstFeaturesResult").u8({0x02});
  hurst.str("persistence").u8({0x09, 0x00}).doc("");
  hurst.str("regime_label").u8({0x06, 0x00}).doc(hurst_doc).doc("");
  EXPECT_EQ(symbol_bytes(LINKWELL_META_TESSALINE_PYTHON_RECORD_HURSTFEATURESRESULT, hurst.b.size()), hurst.b);

  // Documentation lengths count bytes: 51 characters, 54 bytes.
  Typed lambdas;
  // λ takes 2 bytes and → takes 3, so 51 characters become 51 + 1 + 2 = 54 bytes.
  lambdas.doc("Per-state \xCE\xBB (empty \xE2\x86\x92 1.0 per state, Gaussian mode).");
  EXPECT_EQ(lambdas.b[0], 54);
  const Bytes params = built<meta::RecordItem<GaussianHmmParamsPy>>();
  // Skipping the record's 2-byte empty documentation leaves 56 bytes: the last field's 2-byte
  // length plus its 54 bytes of text.
  const Bytes tail(params.end() - 2 - 56, params.end() - 2);
  EXPECT_EQ(tail, lambdas.b);

  Typed swiss;
  swiss.u8({0x03}).module().str("SwissMode").u8({0x00, 0x00, 0x09});
  for (const char* v :
       {"EMA", "SMA", "Gauss", "Butterworth", "Smooth", "HighPass", "TwoPoleHighPass", "BandPass", "BandStop"})
    swiss.str(v).u8({0x00, 0x00}).doc("");
  swiss.u8({0x00}).doc("");
  // 31 header bytes, 112 for the nine variants (e.g. "EMA" is 4 + 2 + 2 = 8) and 3 closing bytes
  // make 146.
  ASSERT_EQ(swiss.b.size(), 146u);
  EXPECT_EQ(symbol_bytes(LINKWELL_META_TESSALINE_PYTHON_ENUM_SWISSMODE, 146), swiss.b);
}

// One argument renamed, one type code changed or one documentation byte added
// changes the checksum.
TEST(Description, ChecksumFollowsEveryByte) {
  // Checksums are compile-time constants, so each variant is built without any export.
  constexpr auto base =
      meta::Description<meta::FunctionItem<"sma", seq<f64>, Arg<"period", u64>, Arg<"series", seq<f64>>>>::checksum;
  constexpr auto renamed =
      meta::Description<meta::FunctionItem<"sma", seq<f64>, Arg<"periods", u64>, Arg<"series", seq<f64>>>>::checksum;
  constexpr auto retyped =
      meta::Description<meta::FunctionItem<"sma", seq<f64>, Arg<"period", u32>, Arg<"series", seq<f64>>>>::checksum;
  constexpr auto other_name =
      meta::Description<meta::FunctionItem<"ema", seq<f64>, Arg<"period", u64>, Arg<"series", seq<f64>>>>::checksum;
  EXPECT_NE(base, renamed);
  EXPECT_NE(base, retyped);
  EXPECT_NE(base, other_name);
  std::array<std::uint8_t, 42> nse{};
  std::memcpy(nse.data(), LINKWELL_META_TESSALINE_PYTHON_FUNC_NSE_RISK_FREE_RATE, 42);
  std::array<std::uint8_t, 43> with_doc{};
  std::memcpy(with_doc.data(), nse.data(), 42);
  // Bytes 40 and 41 hold the empty documentation's length; setting the low byte to 1 and appending
  // 'x' adds exactly one documentation byte.
  with_doc[40] = 1;  // documentation length 1
  with_doc[42] = 'x';
  // Checksumming the exported bytes reproduces the exported checksum value.
  EXPECT_EQ(meta::checksum(nse), 58495);
  EXPECT_NE(meta::checksum(with_doc), 58495);
}

// Lowers a value, copies its len bytes, then releases the storage; the len check keeps an empty
// result from being read.
template <class T>
Bytes lower(const T& v) {
  ByteBuffer b = lower_value(v);
  Bytes out = b.len == 0 ? Bytes{} : Bytes(b.data, b.data + b.len);
  release_storage(b);
  return out;
}

// Lifts a whole byte vector, throwing LiftError on short input, bad values or leftover bytes.
template <class T>
T lift(const Bytes& b) {
  return lift_bytes<T>(b.data(), b.size());
}

TEST(Records, SerialisedSizes) {
  // 8 bytes for the double plus 1 for the small integer; the SuperTrend line shows -1 stored as
  // the single byte 0xFF.
  EXPECT_EQ(lower(AtrTsResult{1.0, -1}).size(), 9u);
  EXPECT_EQ(lower(SuperTrendResult{1.0, -1}), (Bytes{0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0xFF}));
  EXPECT_EQ(lower(FractalsResult{true, false}), (Bytes{1, 0}));
  // 8 + 4 = 12, so the -99 label takes four bytes.
  EXPECT_EQ(lower(HurstFeaturesResult{0.5, -99}).size(), 12u);
  EXPECT_EQ(lower(SwingPointResult{3, 2.0, true}).size(), 17u);
  EXPECT_EQ(lower(FlipEventResult{true, 1.0, 7, 2}).size(), 21u);
  // Sequences take a 4-byte count plus 24 bytes per element, e.g. 5 elements give 124.
  for (std::size_t k : {0, 1, 5}) EXPECT_EQ(lower(seq<MacdResult>(k)).size(), 4 + 24 * k);

  MarketStructureStateResult mss{1, std::nullopt, std::nullopt, std::nullopt, 3, 42};
  const Bytes bare = lower(mss);
  // 19 bytes: four for bias, one zero presence byte for each of three absent optionals, four for
  // swing_depth_used, eight for bar_index.
  EXPECT_EQ(bare, (Bytes{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 42}));
  mss.last_swing_high = SwingPointResult{5, 10.5, true};
  // A present optional adds only the record's bytes, since its presence byte is already counted.
  EXPECT_EQ(lower(mss).size(), 19u + 17u);
  mss.last_swing_low = SwingPointResult{6, 9.5, false};
  mss.current_flip = FlipEventResult{false, 10.0, 6, 1};
  EXPECT_EQ(lower(mss).size(), 19u + 17u + 17u + 21u);

  Bytes geo = bare;
  geo.push_back(0);
  geo.push_back(0);
  // The nested state lowers first, followed by one zero byte for each absent pattern.
  EXPECT_EQ(lower(GeometricNextResult{MarketStructureStateResult{1, {}, {}, {}, 3, 42}, {}, {}}), geo);
}

TEST(Records, RoundTrips) {
  MarketStructureStateResult bare{1, std::nullopt, std::nullopt, std::nullopt, 3, 42};
  EXPECT_EQ(lift<MarketStructureStateResult>(lower(bare)), bare);
  GeometricNextResult full{
      MarketStructureStateResult{2, SwingPointResult{5, 10.5, true}, SwingPointResult{6, 9.5, false},
                                 FlipEventResult{true, 10.0, 6, 4}, 3, 99},
      FlagPatternResult{7, true, 1, 2, 3, 4, 5.5, 1.25, false, 101.0},
      HsPatternResult{8, false, 3.0, 1.5, 0.75, true}};
  const Bytes bytes = lower(full);
  // The nested state's 74 bytes plus each present pattern's presence byte and fields.
  EXPECT_EQ(bytes.size(), 19u + 17 + 17 + 21 + (1 + 4 + 1 + 32 + 16 + 1 + 8) + (1 + 4 + 1 + 24 + 1));
  EXPECT_EQ(lift<GeometricNextResult>(bytes), full);
  // An empty sequence field in the params must also survive the round trip.
  GaussianHmmFitResultPy fit{GaussianHmmParamsPy{2, {0.5, 0.5}, {0.9, 0.1, 0.2, 0.8}, {0, 1}, {1, 2}, {}},
                             -10.5, 25.0, 30.0, 12, {0, 1, 1}, {0.1, 0.9}, 3};
  EXPECT_EQ(lift<GaussianHmmFitResultPy>(lower(fit)), fit);
  const HurstFeaturesResult hurst{0.25, -1};
  EXPECT_EQ(lift<HurstFeaturesResult>(lower(hurst)), hurst);
}

// Turns a LiftError into its message so that each case can expect either a mode or a text.
std::variant<SwissMode, std::string> lift_mode(const Bytes& b) {
  try {
    return lift<SwissMode>(b);
  } catch (const LiftError& e) {
    return std::string(e.what());
  }
}

TEST(Enumeration, SwissModeForms) {
  struct Case {
    Bytes bytes;
    std::variant<SwissMode, std::string> expected;
  };
  // Values are read as signed 32-bit and run 1 to 9: 0, -1 and 10 are invalid; the value is
  // checked before leftover bytes, so {0,0,0,10,0} reports the value and not the junk.
  const std::vector<Case> cases = {
      {{0, 0, 0, 0}, "Invalid SwissMode enum value: 0"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "Invalid SwissMode enum value: -1"},
      {{0, 0, 0, 10}, "Invalid SwissMode enum value: 10"},
      {{0, 0, 0, 9}, SwissMode::BandStop},
      {{0, 0, 0, 1}, SwissMode::EMA},
      {{0, 0, 0, 10, 0}, "Invalid SwissMode enum value: 10"},
      {{0, 0, 0, 3, 0}, "junk data left in buffer after lifting (count: 1)"},
      {{0, 0, 3}, "not enough bytes remaining in buffer (3 < 4)"},
  };
  for (const Case& c : cases) EXPECT_EQ(lift_mode(c.bytes), c.expected);
  EXPECT_EQ(lower(SwissMode::Gauss), (Bytes{0, 0, 0, 3}));
}

TEST(Records, ParamsLiftingFailures) {
  struct Case {
    Bytes bytes;
    std::string error;
  };
  // n_states of 1 followed by five zero words that lift successfully.
  Bytes good = {0, 0, 0, 1};
  for (int i = 0; i < 5; ++i) good.insert(good.end(), {0, 0, 0, 0});
  const std::vector<Case> cases = {
      {Bytes(good.begin(), good.end() - 1), "not enough bytes remaining in buffer (3 < 4)"},
      {{0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE}, "out of range integral type conversion attempted"},
      {{0, 0, 0, 1, 0, 0, 0, 1, 0x3F}, "not enough bytes remaining in buffer (1 < 8)"},
  };
  for (const Case& c : cases) {
    try {
      lift<GaussianHmmParamsPy>(c.bytes);
      // Reached only if lifting wrongly succeeds.
      ADD_FAILURE() << c.error;
    } catch (const LiftError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  Bytes junk = good;
  junk.push_back(7);
  // One extra byte after a complete params record makes lifting throw.
  EXPECT_THROW(lift<GaussianHmmParamsPy>(junk), LiftError);
  EXPECT_EQ(lift<GaussianHmmParamsPy>(good).n_states, 1u);
}

}  // namespace
