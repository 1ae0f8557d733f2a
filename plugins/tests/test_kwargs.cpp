// Keyword records decoded from pickles: Python's own pickles of keyword
// dictionaries under every protocol, one table of hand-made failing streams
// and values, and hostile shapes that must stay cheap.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lib/kwargs.hpp"

namespace tessaline::plugins {
namespace {

using namespace std::string_literals;

// A record with the kinds the frame's own records do not use.
TESSALINE_KWARGS(ProbeKwargs, (bool, flag), (std::vector<double>, weights), (double, scale));

const std::filesystem::path kFixtures = std::filesystem::path(TESSALINE_TEST_DIR) / "fixtures" / "pickle";

// Formats with 17 significant digits, enough to tell any two doubles apart, so a decoded float
// that is off by one unit still fails the comparison; 1.5 prints as "1.5", 2.0 as "2", and -2^63
// needs an exponent: "-9.2233720368547758e+18".
std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}
// Each show overload renders one record as space-separated name=value text, so a decoded record
// and a failure message can both be compared as one string; integer fields go through
// std::to_string and float fields through num.
std::string show(const SinglePeriodKwargs& k) { return "timeperiod=" + std::to_string(k.timeperiod); }
std::string show(const SmaKwargs& k) { return "period=" + std::to_string(k.period); }
std::string show(const EmaKwargs& k) { return "period=" + std::to_string(k.period); }
std::string show(const RsiKwargs& k) { return "timeperiod=" + std::to_string(k.timeperiod); }
std::string show(const MacdKwargs& k) {
  return "fast=" + std::to_string(k.fast) + " slow=" + std::to_string(k.slow) + " signal=" + std::to_string(k.signal);
}
std::string show(const BbandsKwargs& k) {
  return "timeperiod=" + std::to_string(k.timeperiod) + " nbdevup=" + num(k.nbdevup) + " nbdevdn=" + num(k.nbdevdn) +
         " matype=" + std::to_string(k.matype);
}
// Weights are joined with commas and no spaces, so [1, 2.5, -3] gives "weights=[1,2.5,-3]" and an
// empty list gives "weights=[]".
std::string show(const ProbeKwargs& k) {
  std::string w;
  // The separator is added only once w already holds an element, so the text never starts with a
  // comma.
  for (double x : k.weights) w += (w.empty() ? "" : ",") + num(x);
  return std::string("flag=") + (k.flag ? "true" : "false") + " weights=[" + w + "] scale=" + num(k.scale);
}

// Turns a decode into text: the shown record on success, or what() of the KwargsError on failure;
// exceptions of any other type are not caught and escape to gtest, which reports them as test
// failures.
template <class R>
std::string decode_to_text(const std::string& bytes) {
  try {
    // Passes the string's data and its size, not a C string, so embedded zero bytes in a pickle
    // reach the decoder.
    return show(decode_kwargs<R>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  } catch (const KwargsError& e) {
    return e.what();
  }
}

// The decoded record as text, or the failure text.
std::string decode_as(const std::string& record, const std::string& bytes) {
  // Record names in the tables map to types here; a new record kind needs both a show overload and
  // a branch in this chain.
  if (record == "Single") return decode_to_text<SinglePeriodKwargs>(bytes);
  if (record == "Sma") return decode_to_text<SmaKwargs>(bytes);
  if (record == "Ema") return decode_to_text<EmaKwargs>(bytes);
  if (record == "Rsi") return decode_to_text<RsiKwargs>(bytes);
  if (record == "Macd") return decode_to_text<MacdKwargs>(bytes);
  if (record == "Bbands") return decode_to_text<BbandsKwargs>(bytes);
  if (record == "Probe") return decode_to_text<ProbeKwargs>(bytes);
  // An unknown name is a test failure that does not abort; the empty result then also differs from
  // every expected text.
  ADD_FAILURE() << "unknown record " << record;
  return "";
}

// Reads two hex digits per byte, so "8005" gives bytes 0x80 and 0x05; a trailing odd digit is
// dropped by the i + 1 < size bound, and a pair that is not hex makes std::stoi throw.
std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Checks the metadata the declaration macro generates: field count at compile time, then the
// record name, field names and field kinds by index.
TEST(KwargsRecords, DeclarationGivesFieldsInOrderWithTheirKinds) {
  static_assert(std::size(MacdKwargs::kwargs_fields) == 3);
  EXPECT_EQ(MacdKwargs::kwargs_name, "MacdKwargs");
  EXPECT_EQ(MacdKwargs::kwargs_fields[1].name, "slow");
  // Brace initialisation fills fast, slow and signal in declared order, so 9 lands in signal.
  const MacdKwargs m{12, 26, 9};  // a plain aggregate in declaration order
  EXPECT_EQ(m.signal, 9u);
  // The field table decays to a pointer here; index 3 is in range because the Bbands record
  // declares four fields, the ones show prints.
  const FieldInfo* b = BbandsKwargs::kwargs_fields;
  EXPECT_EQ(b[0].kind, FieldKind::Usize);
  EXPECT_EQ(b[1].kind, FieldKind::F64);
  EXPECT_EQ(b[3].kind, FieldKind::U8);
  EXPECT_EQ(b[3].name, "matype");
  // ProbeKwargs is declared at the top of this file to cover the Bool and FloatList kinds.
  EXPECT_EQ(ProbeKwargs::kwargs_fields[0].kind, FieldKind::Bool);
  EXPECT_EQ(ProbeKwargs::kwargs_fields[1].kind, FieldKind::FloatList);
  EXPECT_EQ(SinglePeriodKwargs::kwargs_fields[0].name, "timeperiod");
  EXPECT_EQ(SmaKwargs::kwargs_fields[0].name, "period");
  EXPECT_EQ(EmaKwargs::kwargs_fields[0].name, "period");
  EXPECT_EQ(RsiKwargs::kwargs_fields[0].name, "timeperiod");
}

// Expected outcome of every name in records.tsv, under every protocol.
const std::map<std::string, std::pair<std::string, std::string>> kRecordCases = {
    // Every record, in Polars' form among the others.
    {"single", {"Single", "timeperiod=14"}},
    {"sma", {"Sma", "period=20"}},
    {"ema", {"Ema", "period=10"}},
    {"rsi", {"Rsi", "timeperiod=14"}},
    {"macd", {"Macd", "fast=12 slow=26 signal=9"}},
    {"bbands", {"Bbands", "timeperiod=5 nbdevup=2 nbdevdn=1.5 matype=0"}},
    // Forms and conversions.
    {"macd_list", {"Macd", "fast=12 slow=26 signal=9"}},
    {"macd_tuple_extra", {"Macd", "fast=12 slow=26 signal=9"}},
    {"single_tuple", {"Single", "timeperiod=14"}},
    {"single_set", {"Single", "timeperiod=14"}},
    {"single_frozenset", {"Single", "timeperiod=14"}},
    {"single_list_extra", {"Single", "timeperiod=14"}},
    {"single_zero", {"Single", "timeperiod=0"}},
    {"single_max", {"Single", "timeperiod=9223372036854775807"}},
    {"single_extra_keys", {"Single", "timeperiod=14"}},
    {"single_bytes_key", {"Single", "timeperiod=14"}},
    {"single_instance", {"Single", "timeperiod=14"}},
    {"single_shared", {"Single", "timeperiod=14"}},
    {"bbands_ints", {"Bbands", "timeperiod=5 nbdevup=2 nbdevdn=-9.2233720368547758e+18 matype=9"}},
    {"bbands_rounding", {"Bbands", "timeperiod=5 nbdevup=9007199254740992 nbdevdn=9007199254740996 matype=255"}},
    {"bbands_nonfinite", {"Bbands", "timeperiod=1 nbdevup=inf nbdevdn=nan matype=0"}},
    {"bbands_reordered", {"Bbands", "timeperiod=7 nbdevup=0.5 nbdevdn=3 matype=1"}},
    // Failures.
    {"sma_given_timeperiod", {"Sma", "decoding error: missing field `period`"}},
    {"rsi_given_period", {"Rsi", "decoding error: missing field `timeperiod`"}},
    {"macd_missing_two", {"Macd", "decoding error: missing field `slow`"}},
    {"macd_short_list", {"Macd", "decoding error: invalid length 2, expected struct MacdKwargs with 3 elements"}},
    {"macd_bad_first_short", {"Macd", "decoding error: invalid value: integer `-1`, expected usize"}},
    {"empty_list", {"Single", "decoding error: invalid length 0, expected struct SinglePeriodKwargs with 1 element"}},
    {"empty_dict", {"Single", "decoding error: missing field `timeperiod`"}},
    {"usize_true", {"Single", "decoding error: invalid type: boolean `true`, expected usize"}},
    {"usize_float", {"Single", "decoding error: invalid type: floating point `14.0`, expected usize"}},
    {"usize_negative", {"Single", "decoding error: invalid value: integer `-1`, expected usize"}},
    {"usize_too_large", {"Single", "decoding error: integer too large"}},
    {"usize_none", {"Single", "decoding error: invalid type: unit value, expected usize"}},
    {"usize_map", {"Single", "decoding error: invalid type: map, expected usize"}},
    {"usize_sequence", {"Single", "decoding error: invalid type: sequence, expected usize"}},
    {"usize_bytes", {"Single", "decoding error: invalid type: byte array, expected usize"}},
    {"usize_text", {"Single", "decoding error: invalid type: string \"a\\\"b\\\\c\\n\\t\\u{1}\\u{7f}\xc3\xa9\", expected usize"}},
    {"f64_true", {"Bbands", "decoding error: invalid type: boolean `true`, expected f64"}},
    {"f64_text", {"Bbands", "decoding error: invalid type: string \"2\", expected f64"}},
    {"u8_256", {"Bbands", "decoding error: invalid value: integer `256`, expected u8"}},
    {"u8_negative", {"Bbands", "decoding error: invalid value: integer `-1`, expected u8"}},
    {"u8_float", {"Bbands", "decoding error: invalid type: floating point `1.0`, expected u8"}},
    {"int_key", {"Single", "decoding error: invalid type: integer `0`, expected field identifier"}},
    {"tuple_key", {"Single", "decoding error: invalid type: sequence, expected field identifier"}},
    {"top_bytes", {"Single", "decoding error: invalid type: byte array, expected struct SinglePeriodKwargs"}},
    {"top_int", {"Sma", "decoding error: invalid type: integer `14`, expected struct SmaKwargs"}},
    {"top_none", {"Ema", "decoding error: invalid type: unit value, expected struct EmaKwargs"}},
    {"top_false", {"Rsi", "decoding error: invalid type: boolean `false`, expected struct RsiKwargs"}},
    {"top_text", {"Macd", "decoding error: invalid type: string \"x\", expected struct MacdKwargs"}},
    {"duplicate_text_bytes", {"Single", "decoding error: duplicate field `timeperiod`"}},
    {"case_differs", {"Single", "decoding error: missing field `timeperiod`"}},
    {"extra_big", {"Single", "decoding error: integer too large"}},
    {"extra_big_nested", {"Single", "decoding error: integer too large"}},
    {"extra_global", {"Single", "decoding error: unresolved global reference"}},
    {"extra_numpy", {"Single", "decoding error: unresolved global reference"}},
    {"numpy_value", {"Single", "decoding error: unresolved global reference"}},
    {"extra_recursive_dict", {"Single", "decoding error: recursive structure found"}},
    {"extra_recursive_list", {"Single", "decoding error: recursive structure found"}},
    {"instance_empty", {"Single", "decoding error: missing field `timeperiod`"}},
    {"extra_fails_first", {"Single", "decoding error: integer too large"}},
    {"field_fails_first", {"Single", "decoding error: invalid value: integer `-1`, expected usize"}},
    // Number text of floats in messages.
    {"describe_1e21", {"Single", "decoding error: invalid type: floating point `1000000000000000000000.0`, expected usize"}},
    {"describe_1e23", {"Single", "decoding error: invalid type: floating point `100000000000000000000000.0`, expected usize"}},
    {"describe_small", {"Single", "decoding error: invalid type: floating point `0.0000001`, expected usize"}},
    {"describe_neg_zero", {"Single", "decoding error: invalid type: floating point `-0.0`, expected usize"}},
    {"describe_nan", {"Single", "decoding error: invalid type: floating point `NaN`, expected usize"}},
    {"describe_neg_inf", {"Single", "decoding error: invalid type: floating point `-inf`, expected usize"}},
    {"describe_fraction", {"Single", "decoding error: invalid type: floating point `123.456`, expected usize"}},
    // Booleans, float lists and floats.
    {"probe_ok", {"Probe", "flag=true weights=[1,2.5,-3] scale=0.5"}},
    {"probe_forms", {"Probe", "flag=false weights=[1] scale=1"}},
    {"probe_set_weights", {"Probe", "flag=false weights=[4,5] scale=1"}},
    {"probe_frozen_weights", {"Probe", "flag=false weights=[] scale=1"}},
    {"probe_shared_weights", {"Probe", "flag=true weights=[1,2] scale=2"}},
    {"probe_flag_int", {"Probe", "decoding error: invalid type: integer `1`, expected a boolean"}},
    {"probe_weights_text", {"Probe", "decoding error: invalid type: string \"abc\", expected a sequence"}},
    {"probe_weights_bad_element", {"Probe", "decoding error: invalid type: string \"x\", expected f64"}},
    {"probe_weights_big_element", {"Probe", "decoding error: integer too large"}},
    {"probe_weights_nested", {"Probe", "decoding error: invalid type: sequence, expected f64"}},
    {"probe_weights_map", {"Probe", "decoding error: invalid type: map, expected a sequence"}},
};

// Each records.tsv line holds a case name, a protocol number and the pickle in hex, separated by
// tabs; every name must have an expectation in kRecordCases, and afterwards every expectation must
// have been seen under each of protocols 0 to 5.
TEST(KwargsRecords, PythonPicklesUnderEveryProtocol) {
  std::ifstream in(kFixtures / "records.tsv");
  // ASSERT ends the test at once, because without the file every completeness check below would
  // fail.
  ASSERT_TRUE(in) << "missing fixtures; run plugins/tests/fixtures/make_pickles.py";
  std::set<std::string> seen;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, protocol, hex;
    std::getline(fields, name, '\t');
    std::getline(fields, protocol, '\t');
    // A fourth tab-separated column, if present, is never read; a line with fewer columns leaves
    // hex empty, and from_hex turns that into no bytes.
    std::getline(fields, hex, '\t');
    const auto it = kRecordCases.find(name);
    // A fixture without an expectation fails but the loop goes on, so one stale name does not hide
    // the results of the others.
    if (it == kRecordCases.end()) {
      ADD_FAILURE() << "no expectation for fixture " << name;
      continue;
    }
    // Keys are name/protocol, so a name that appears twice under one protocol counts once.
    seen.insert(name + "/" + protocol);
    EXPECT_EQ(decode_as(it->second.first, from_hex(hex)), it->second.second) << name << " protocol " << protocol;
  }
  // Catches fixtures that the generating script stopped writing: e.g. a name tested only under
  // protocols 0 to 4 fails here for protocol 5.
  for (const auto& [name, expected] : kRecordCases)
    for (int p = 0; p <= 5; ++p) EXPECT_TRUE(seen.count(name + "/" + std::to_string(p))) << name << " protocol " << p;
}

// Hand-made streams: every stream failure with its offset, the value failures
// that Python's pickler cannot produce, and the reader rules that decide them.
struct Case {
  // Label printed with a failing comparison.
  const char* what;
  // Raw pickle bytes; may hold zero bytes.
  std::string bytes;
  // Record name, as accepted by decode_as.
  const char* record;
  // Exact text decode_as must return, either a shown record or an error message.
  const char* expected;
};

// Builds a string of exactly n bytes, so a cut can fall inside an argument and zero bytes count
// toward the length.
std::string S(const char* s, std::size_t n) { return std::string(s, n); }

// In the eval errors below, the offset is the number of bytes read when the reader gives up: in
// "cut in string bytes" the opcode and its four-byte length 5 are read (offset 5), then only two
// of the five bytes follow. An open mark left at STOP is not an error, and STOP returns the top
// value even when a mark lies above it.
const Case kCases[] = {
    // End of input.
    {"no bytes", ""s, "Sma", "eval error at offset 0: EOF while parsing"},
    {"only PROTO", "\x80\x05"s, "Sma", "eval error at offset 2: EOF while parsing"},
    {"cut before STOP", "\x80\x05}\x94"s, "Sma", "eval error at offset 4: EOF while parsing"},
    {"cut in an argument", "K"s, "Sma", "eval error at offset 1: EOF while parsing"},
    {"cut in string bytes", S("X\x05\x00\x00\x00" "ab", 7), "Sma", "eval error at offset 5: EOF while parsing"},
    {"cut in a length prefix", S("X\x05\x00", 3), "Sma", "eval error at offset 1: EOF while parsing"},
    {"line without line feed", "}I14"s, "Sma", "eval error at offset 2: EOF while parsing"},
    {"huge BINUNICODE8 length", S("\x8d\xff\xff\xff\xff\xff\xff\xff\xff", 9), "Sma", "eval error at offset 9: EOF while parsing"},
    {"huge LONG4 length", "\x8b\xff\xff\xff\x7f"s, "Sma", "eval error at offset 5: EOF while parsing"},
    // Opcodes outside the subset.
    {"PERSID", "P1\n."s, "Sma", "eval error at offset 1: unsupported opcode 'P'"},
    {"BINPERSID", "NQ."s, "Sma", "eval error at offset 2: unsupported opcode 'Q'"},
    {"EXT1", "\x82\x01."s, "Sma", "eval error at offset 1: unsupported opcode '\\u{82}'"},
    {"NEXT_BUFFER", "\x80\x05\x97."s, "Sma", "eval error at offset 3: unsupported opcode '\\u{97}'"},
    {"READONLY_BUFFER", "\x98"s, "Sma", "eval error at offset 1: unsupported opcode '\\u{98}'"},
    {"NUL byte", S("N\x00", 2), "Sma", "eval error at offset 2: unsupported opcode '\\0'"},
    {"quote byte", "'"s, "Sma", "eval error at offset 1: unsupported opcode '\\''"},
    {"high byte", "\xff"s, "Sma", "eval error at offset 1: unsupported opcode '\xc3\xbf'"},
    // Stack and marks.
    {"STOP on empty stack", "."s, "Sma", "eval error at offset 1: pickle stack underflow"},
    {"POP on empty stack", "0"s, "Sma", "eval error at offset 1: pickle stack underflow"},
    {"APPENDS without mark", "]e"s, "Sma", "eval error at offset 2: pickle stack underflow"},
    {"APPENDS without list", "(K\x01" "e"s, "Sma", "eval error at offset 4: pickle stack underflow"},
    {"pop across a mark", "K\x01(\x85"s, "Sma", "eval error at offset 4: pickle stack underflow"},
    {"STOP with the value beneath an open mark", "K\x01(."s, "Sma", "decoding error: invalid type: integer `1`, expected struct SmaKwargs"},
    {"DICT with a key alone", "(K\x01K\x02K\x03" "d"s, "Sma", "eval error at offset 8: pickle stack underflow"},
    {"BUILD without object", "}b"s, "Sma", "eval error at offset 2: pickle stack underflow"},
    {"OBJ without class", "(o"s, "Sma", "eval error at offset 2: pickle stack underflow"},
    // Length prefixes and text.
    {"negative BINSTRING length", "T\x00\x00\x00\x80"s, "Sma", "eval error at offset 5: negative length prefix"},
    {"negative LONG4 length", "\x8b\xff\xff\xff\xff"s, "Sma", "eval error at offset 5: negative length prefix"},
    {"invalid UTF-8", S("X\x01\x00\x00\x00\xff.", 7), "Sma", "eval error at offset 6: string is not UTF-8 encoded"},
    {"encoded surrogate", "\x8c\x03\xed\xa0\x80."s, "Sma", "eval error at offset 5: string is not UTF-8 encoded"},
    {"escaped surrogate", "V\\ud800\n."s, "Sma", "eval error at offset 8: string is not UTF-8 encoded"},
    // Kinds on the stack.
    {"APPEND to an integer", "K\x01K\x02" "a"s, "Sma", "eval error at offset 5: invalid stack top, expected list, got integer"},
    {"SETITEM on a list", "]K\x01K\x02s"s, "Sma", "eval error at offset 6: invalid stack top, expected dict, got list"},
    {"ADDITEMS on a frozen set", "(\x91(K\x01\x90"s, "Sma", "eval error at offset 6: invalid stack top, expected set, got frozenset"},
    {"STACK_GLOBAL of an integer", "K\x01\x8c\x01" "b\x93"s, "Sma", "eval error at offset 6: invalid stack top, expected string, got integer"},
    {"REDUCE of a non-global", "K\x01)R"s, "Sma", "eval error at offset 4: invalid stack top, expected global, got integer"},
    // Memo.
    {"BINGET never stored", "h\x05"s, "Sma", "eval error at offset 2: missing memo with id 5"},
    {"LONG_BINGET never stored", "]\x94j\xff\xff\xff\xff"s, "Sma", "eval error at offset 7: missing memo with id 4294967295"},
    {"GET never stored", "]p1\ng7\n"s, "Sma", "eval error at offset 7: missing memo with id 7"},
    // Textual literals.
    {"INT not a number", "Iabc\n."s, "Sma", "eval error at offset 5: literal is invalid: abc"},
    {"INT with base prefix", "I0x10\n."s, "Sma", "eval error at offset 6: literal is invalid: 0x10"},
    {"FLOAT not a number", "F1.5x\n."s, "Sma", "eval error at offset 6: literal is invalid: 1.5x"},
    {"LONG not a number", "LL\n."s, "Sma", "eval error at offset 3: literal is invalid: L"},
    {"literal not UTF-8", "I\xff\n."s, "Sma", "eval error at offset 3: literal is invalid: \xef\xbf\xbd"},
    {"STRING unquoted", "Sabc\n."s, "Sma", "eval error at offset 5: literal is invalid: abc"},
    {"STRING bad escape", "S'\\x4'\n."s, "Sma", "eval error at offset 7: literal is invalid: '\\x4'"},
    {"UNICODE short escape", "V\\u12\n."s, "Sma", "eval error at offset 6: literal is invalid: \\u12"},
    // Rebuilt containers.
    {"set() of an integer", "c__builtin__\nset\nK\x01\x85R."s, "Sma", "eval error at offset 21: invalid value: set() arg"},
    {"frozenset() of a map", "cbuiltins\nfrozenset\n}\x85R."s, "Sma", "eval error at offset 23: invalid value: frozenset() arg"},
    {"list() of two", "c__builtin__\nlist\n]]\x86R."s, "Sma", "eval error at offset 22: invalid value: list() arg"},
    {"bytearray() of text", "c__builtin__\nbytearray\nX\x00\x00\x00\x00\x85R."s, "Sma", "eval error at offset 30: invalid value: bytearray() arg"},
    {"int() of a float", "c__builtin__\nint\nG\x3f\xf0\x00\x00\x00\x00\x00\x00\x85R."s, "Sma", "eval error at offset 28: invalid value: int() arg"},
    {"encode() of bytes", "c_codecs\nencode\nC\x01" "a\x85R."s, "Sma", "eval error at offset 21: invalid value: encode() arg"},
    {"set() without an argument tuple", "c__builtin__\nset\n]R."s, "Sma", "eval error at offset 19: invalid value: set() arg"},
    // After STOP.
    {"one byte after STOP", "}.N"s, "Sma", "eval error at offset 2: trailing bytes found"},
    {"a second pickle", "K\x01.K\x01."s, "Sma", "eval error at offset 3: trailing bytes found"},
    // Values that Python's pickler does not write.
    {"a global at the top", "cos\nsystem\n(Vecho hi\ntR."s, "Sma", "decoding error: unresolved global reference"},
    {"a global as key", "}cm\nn\nK\x01s."s, "Sma", "decoding error: unresolved global reference"},
    {"a big integer as key", "}\x8a\x09\x00\x00\x00\x00\x00\x00\x00\x80\x00K\x01s."s, "Sma", "decoding error: integer too large"},
    {"the dict as its own key", "}\x94h\x00K\x01s."s, "Sma", "decoding error: recursive structure found"},
    {"the dict as a field value", "}\x94\x8c\x06periodh\x00s."s, "Sma", "decoding error: recursive structure found"},
    {"a list holding itself through DUP", "]2a."s, "Sma", "decoding error: recursive structure found"},
    {"a float list holding itself", "}(\x8c\x04" "flag\x88\x8c\x07weights]\x94h\x00" "a\x8c\x05scaleG\x3f\xf0\x00\x00\x00\x00\x00\x00u."s, "Probe",
     "decoding error: recursive structure found"},
    {"an object whose state holds it", "}\x94}\x8c\x01xh\x00sb."s, "Sma", "decoding error: recursive structure found"},
    {"empty bytes written as builtins.bytes()", "}(\x8c\x01xc__builtin__\nbytes\n)R\x8c\x06periodK\x05u."s, "Sma",
     "decoding error: unresolved global reference"},
    {"a global replaced by its state", "cm\nn\n)R}\x8c\x06periodK\x05sb."s, "Sma", "period=5"},
    {"a bytes key from encode()", "}c_codecs\nencode\n\x8c\x06period\x8c\x06latin1\x86RK\x07s."s, "Sma", "period=7"},
    {"a STRING key", "(dS'period'\nI3\ns."s, "Sma", "period=3"},
    {"booleans of INT", "(dVflag\nI01\nsVweights\n(lsVscale\nI00\ns."s, "Probe", "decoding error: invalid type: boolean `false`, expected f64"},
    {"a frame length that lies", "\x80\x05\x95\x01\x00\x00\x00\x00\x00\x00\x00}\x8c\x06periodK\x02s."s, "Sma", "period=2"},
    {"an open mark at STOP", "(}\x8c\x06periodK\x02s."s, "Sma", "period=2"},
    {"POP discards an empty frame's mark", "}(0\x8c\x06periodK\x02s."s, "Sma", "period=2"},
};

// Runs every hand-made case; a mismatch names its case through the what label.
TEST(KwargsRecords, HandMadeStreamsAndValues) {
  for (const Case& c : kCases) EXPECT_EQ(decode_as(c.record, c.bytes), c.expected) << c.what;
}

// Extra keyword whose value is `value`, beside period=5.
std::string with_extra(const std::string& value) { return "}(\x8c\x01x" + value + "\x8c\x06periodK\x05u."; }

// A LONG1 integer nine bytes wide, one byte more than a 64-bit integer; the tests expect "integer
// too large" wherever it sits, even inside an ignored keyword.
const std::string kBigInt = S("\x8a\x09\x00\x00\x00\x00\x00\x00\x00\x80\x00", 11);

// The four bytes of v as stored in host memory, used as the 32-bit memo id argument of
// LONG_BINGET.
std::string le32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// Nests 200000 containers inside an ignored keyword; the decoder must still walk them to find bad
// values, and doing so by native recursion this deep would risk exhausting the call stack.
TEST(KwargsRecords, DeepNestingIsWalkedWithoutRecursion) {
  constexpr std::size_t kDepth = 200000;
  std::string lists(kDepth, ']');
  // One APPEND fewer than lists: each folds the top list into the one below, leaving only the
  // outermost list as the value of x.
  lists.append(kDepth - 1, 'a');
  EXPECT_EQ(decode_as("Sma", with_extra(lists)), "period=5");
  // A too-large integer at the bottom is still found.
  std::string bad(kDepth, ']');
  // With the integer added, kDepth appends are needed to fold it and all the lists back into one.
  bad += kBigInt;
  bad.append(kDepth, 'a');
  EXPECT_EQ(decode_as("Sma", with_extra(bad)), "decoding error: integer too large");
  std::string dicts;
  // Each level pushes an empty dict and the key "k"; the None below the last key is the innermost
  // value, and the kDepth SETITEMs then fold each dict into the one beneath it.
  for (std::size_t i = 0; i < kDepth; ++i) dicts += "}\x8c\x01k";
  dicts += "N";
  dicts.append(kDepth, 's');
  EXPECT_EQ(decode_as("Sma", with_extra(dicts)), "period=5");
  // As a field value the nesting is never entered.
  EXPECT_EQ(decode_as("Probe", "}(\x8c\x07weights]" + lists + "a\x8c\x04" "flag\x88\x8c\x05scaleK\x01u."),
            "decoding error: invalid type: sequence, expected f64");
}

// Pushes L(levels) where L0 = [leaf] and L(i+1) = [Li, Li], memoised under
// ids first_id .. first_id + levels: 2^levels leaves if shared lists were
// expanded, one visit per list if they are not.
std::string doubling(const std::string& leaf, std::uint32_t first_id, std::uint32_t levels) {
  // MEMOIZE takes the next free id implicitly, so the memo must hold exactly first_id entries
  // before this runs for the base list to get first_id; POP drops it from the stack, and later
  // levels refer to it by id.
  std::string p = "]" + leaf + "a\x94" "0";
  // Each level builds a two-element list from a MARK and two LONG_BINGETs of the level before,
  // memoises it under the next id and pops it.
  for (std::uint32_t id = first_id; id < first_id + levels; ++id) p += "(j" + le32(id) + "j" + le32(id) + "l\x94" "0";
  // Only the final LONG_BINGET leaves a value: the top level, under id first_id + levels.
  return p + "j" + le32(first_id + levels);
}

TEST(KwargsRecords, SharedObjectsAreWalkedOnce) {
  // The dict takes memo id 0, the lists 1 to 151.
  auto pickle = [](const std::string& leaf) {
    // With 150 levels an expanding walk would visit 2^150 leaves; passing shows each shared list
    // is walked once.
    return "}\x94(\x8c\x01x" + doubling(leaf, 1, 150) + "\x8c\x06periodK\x05u.";
  };
  EXPECT_EQ(decode_as("Sma", pickle("K\x01")), "period=5");
  // The bad integer sits only at the shared bottom, yet is still reported.
  EXPECT_EQ(decode_as("Sma", pickle(kBigInt)), "decoding error: integer too large");
  // BINGET 0 fetches the outer dict itself, so every leaf makes the dict contain itself.
  EXPECT_EQ(decode_as("Sma", pickle("h\x00"s)), "decoding error: recursive structure found");
}

// {"x": [S1, .., Sn], "period": 5}: each Si is set(L) plus `extra(i)`, with L a
// list of n elements. Copying L into every set would take n^2 steps.
std::string rebuilt_sets(std::uint32_t n, const std::string& shared_leaf, const std::string& last_extra) {
  // Opens the top dict, a MARK for SETITEMS, the key "x" and the list L with a MARK for its
  // elements.
  std::string p = "}(\x8c\x01x](";
  // n - 1 plain integers; the shared leaf supplies L's n-th element.
  for (std::uint32_t i = 0; i + 1 < n; ++i) p += "K\x01";
  // APPENDS closes L, which is memoised as id 0 because the top dict here is never memoised, then
  // popped.
  p += shared_leaf + "e\x94" "0";                                // L, memo 0
  // STACK_GLOBAL of builtins.set is memoised as id 1 and popped; the empty list pushed last
  // collects the sets.
  p += "\x8c\x08" "builtins\x8c\x03set\x93\x94" "0]";             // set, memo 1; the outer list
  // Each set is set(L) by REDUCE of the global on a one-element tuple, then ADDITEMS adds its own
  // element; only the last set gets last_extra, so a fault there lies outside the shared part.
  for (std::uint32_t i = 0; i < n; ++i) p += "h\x01h\x00\x85R("s + (i + 1 == n ? last_extra : "K\x02") + "\x90" "a";
  return p + "\x8c\x06periodK\x05u.";
}

TEST(KwargsRecords, RebuiltContainersShareTheirElements) {
  // At n = 100000, copying L into each set would take about 10^10 steps; passing in test time
  // shows the sets share L.
  EXPECT_EQ(decode_as("Sma", rebuilt_sets(100000, "K\x01", "K\x02")), "period=5");
  // What lies in one set's own elements, or in the shared part, is still seen.
  EXPECT_EQ(decode_as("Sma", rebuilt_sets(1000, "K\x01", kBigInt)), "decoding error: integer too large");
  // A bad integer inside the shared list is still reached, though L is not copied into each set.
  EXPECT_EQ(decode_as("Sma", rebuilt_sets(1000, kBigInt, "K\x02")), "decoding error: integer too large");
}

}  // namespace
}  // namespace tessaline::plugins
