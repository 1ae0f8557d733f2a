#include "options_india/india.hpp"

#include <array>
#include <cstddef>
#include <string>

namespace tessaline::options_india::india {

namespace {

// The next code point of s from position i (advanced past it), or -1 for bytes
// that are not well-formed UTF-8 (overlong forms, surrogates, values above
// U+10FFFF, a sequence cut short by the end of the text).
long next_code_point(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return static_cast<long>(lead);
  }
  std::size_t len;
  long cp, min;
  if ((lead & 0xE0) == 0xC0) {
    len = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (s.size() - i < len) return -1;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned c = byte(i + k);
    if ((c & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | static_cast<long>(c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += len;
  return cp;
}

// The full upper-case mapping of a code point, where it is ASCII text; empty
// where it is not (no key can then match). Besides ASCII, these are the code
// points whose upper case is ASCII: sharp s, dotless i, long s and the Latin
// ligatures U+FB00..U+FB06.
std::string_view ascii_upper(long cp, char& one) {
  if (cp < 0x80) {
    one = static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 'a' + 'A' : cp);
    return {&one, 1};
  }
  switch (cp) {
    case 0x00DF: return "SS";
    case 0x0131: return "I";
    case 0x017F: return "S";
    case 0xFB00: return "FF";
    case 0xFB01: return "FI";
    case 0xFB02: return "FL";
    case 0xFB03: return "FFI";
    case 0xFB04: return "FFL";
    case 0xFB05: return "ST";
    case 0xFB06: return "ST";
    default: return {};
  }
}

struct Lot {
  std::string_view symbol;
  std::uint32_t size;
};
constexpr std::array<Lot, 5> kLots{{{"NIFTY", 50}, {"BANKNIFTY", 15}, {"FINNIFTY", 40}, {"MIDCPNIFTY", 75},
                                   {"SENSEX", 10}}};
constexpr std::size_t kLongestSymbol = 10;

}  // namespace

std::optional<std::uint32_t> nse_lot_size(std::string_view symbol) {
  std::string upper;
  for (std::size_t i = 0; i < symbol.size();) {
    const long cp = next_code_point(symbol, i);
    if (cp < 0) return std::nullopt;
    char one;
    const std::string_view mapped = ascii_upper(cp, one);
    if (mapped.empty()) return std::nullopt;
    upper += mapped;
    if (upper.size() > kLongestSymbol) return std::nullopt;
  }
  for (const Lot& lot : kLots)
    if (upper == lot.symbol) return lot.size;
  return std::nullopt;
}

}  // namespace tessaline::options_india::india
