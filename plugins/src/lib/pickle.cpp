/*
 * Reads a pickle stream, protocols 0 to 5, into a Document of nodes without running any of its
 * callables. Reader walks the opcodes with a stack of node indices, a stack of mark positions and
 * a memo of ids. Scalars and strings become nodes that hold values or spans into the input or the
 * document's arena. Containers keep their elements in blocks that may continue a shared parent
 * block, so list(x) and set(x) copy nothing. Object-building opcodes yield placeholder dicts, and
 * BUILD makes an object an alias of its state; read() finally points each alias straight at its
 * final node.
 */
#include "lib/pickle.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <map>
#include <utility>

namespace tessaline::plugins::pickle {

// The message carries the byte offset and the description, and both are also kept on their own.
StreamError::StreamError(std::size_t offset, std::string description)
    : std::runtime_error("eval error at offset " + std::to_string(offset) + ": " + description),
      offset_(offset),
      description_(std::move(description)) {}

// ---------------------------------------------------------------------------
// UTF-8

namespace {

// Length of the valid UTF-8 sequence at p (at most n bytes), or 0 if the bytes
// there do not start one. `maximal` receives the length of the longest prefix
// of a valid sequence (at least 1), which is what one U+FFFD replaces.
std::size_t utf8_sequence(const std::uint8_t* p, std::size_t n, std::size_t* maximal) {
  // n must be at least 1: the lead byte is read unchecked.
  const std::uint8_t b0 = p[0];
  std::size_t need;
  // lo and hi bound only the second byte. They exclude overlong forms (E0 needs A0 or more, F0
  // needs 90 or more), surrogates (ED) and code points above U+10FFFF (F4).
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 < 0x80) {
    if (maximal) *maximal = 1;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    if (maximal) *maximal = 1;
    return 0;
  }
  std::size_t i = 1;
  // i counts the bytes accepted so far, the lead included. It stops at the first bad byte or at
  // the end of the input.
  for (; i <= need; ++i) {
    if (i >= n) break;
    const std::uint8_t b = p[i];
    const std::uint8_t l = i == 1 ? lo : 0x80;
    const std::uint8_t h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
  }
  // For E2 82 41 the loop accepts two bytes and stops at 41: maximal is 2 and the result 0, so one
  // U+FFFD replaces E2 82 and 41 is read next.
  if (maximal) *maximal = i;
  return i == need + 1 ? i : 0;
}

// Decodes one code point of text already known to be valid UTF-8.
char32_t next_code_point(const unsigned char*& p) {
  // Relies on the caller's validation: lead bytes below E0 take one continuation byte, below F0
  // two, and the rest three. p is left after the sequence.
  const unsigned char b0 = *p++;
  if (b0 < 0x80) return b0;
  if (b0 < 0xE0) return (char32_t(b0 & 0x1F) << 6) | (*p++ & 0x3F);
  if (b0 < 0xF0) {
    char32_t c = char32_t(b0 & 0x0F) << 12;
    c |= char32_t(*p++ & 0x3F) << 6;
    return c | (*p++ & 0x3F);
  }
  char32_t c = char32_t(b0 & 0x07) << 18;
  c |= char32_t(*p++ & 0x3F) << 12;
  c |= char32_t(*p++ & 0x3F) << 6;
  return c | (*p++ & 0x3F);
}

// Encodes 1 to 4 bytes by range: U+00E9 becomes C3 A9. It checks neither surrogates nor the upper
// limit.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

// ASCII bytes are skipped one at a time without a call. Any other byte must start a complete
// sequence.
bool is_valid_utf8(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t k = utf8_sequence(p + i, n - i, nullptr);
    if (k == 0) return false;
    i += k;
  }
  return true;
}

// Valid sequences are copied as they stand. Each maximal bad prefix becomes one U+FFFD, so the
// output is always valid UTF-8.
std::string utf8_lossy(std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    std::size_t maximal = 1;
    const std::size_t k = utf8_sequence(p + i, n - i, &maximal);
    if (k == 0) {
      out += "\xEF\xBF\xBD";
      i += maximal;
    } else {
      out.append(bytes.data() + i, k);
      i += k;
    }
  }
  return out;
}

void append_escaped(std::string& out, char32_t cp, char quote) {
  switch (cp) {
    case U'\\': out += "\\\\"; return;
    case U'\0': out += "\\0"; return;
    case U'\t': out += "\\t"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    default: break;
  }
  if (cp == static_cast<char32_t>(quote)) {
    out.push_back('\\');
    out.push_back(quote);
    return;
  }
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
    static const char hex[] = "0123456789abcdef";
    char buf[8];
    int k = 0;
    char32_t v = cp;
    do {
      buf[k++] = hex[v & 0xF];
      v >>= 4;
    } while (v != 0);
    out += "\\u{";
    while (k > 0) out.push_back(buf[--k]);
    out.push_back('}');
    return;
  }
  append_utf8(out, cp);
}

// ---------------------------------------------------------------------------
// Document accessors

std::string_view Document::span_view(const Node& n) const {
  // Arena forms index the document's arena string. All other forms index the caller's input.
  const bool arena = n.form == kFormArena || n.form == kFormLatin1Arena;
  const char* base = arena ? arena_.data() : reinterpret_cast<const char*>(input_);
  return std::string_view(base + n.u.span.offset, n.u.span.size);
}

bool Document::bytes_equal(std::size_t node, std::string_view other) const {
  const Node& n = nodes_[node];
  const std::string_view v = span_view(n);
  // Raw forms compare byte for byte. The Latin-1 forms hold UTF-8 text whose code points stand for
  // bytes.
  if (n.form == kFormInput || n.form == kFormArena) return v == other;
  // Code points of a text, eight bits each: compare without building the bytes.
  const auto* p = reinterpret_cast<const unsigned char*>(v.data());
  const auto* end = p + v.size();
  std::size_t i = 0;
  while (p < end) {
    if (i == other.size()) return false;
    const char32_t cp = next_code_point(p);
    // Each code point counts as one byte, its low eight bits. Text C3 A9 (U+00E9) therefore equals
    // the single byte E9.
    if (static_cast<unsigned char>(cp & 0xFF) != static_cast<unsigned char>(other[i])) return false;
    ++i;
  }
  // Equal only if the other string is used up exactly when the text ends.
  return i == other.size();
}

std::string Document::bytes(std::size_t node) const {
  const Node& n = nodes_[node];
  const std::string_view v = span_view(n);
  if (n.form == kFormInput || n.form == kFormArena) return std::string(v);
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(v.data());
  const auto* end = p + v.size();
  while (p < end) out.push_back(static_cast<char>(next_code_point(p) & 0xFF));
  return out;
}

std::size_t Document::length(std::size_t node) const {
  const Node& n = nodes_[node];
  // A container with no block is empty whatever its other fields hold.
  if (n.u.view.block == kNoIndex) return 0;
  // A snapshot keeps its length fixed, so elements later added to the block it shares are not
  // counted.
  if (!n.live) return n.u.view.len;
  const Block& b = blocks_[n.u.view.block];
  // A live node owns its block: the parent's prefix plus its own elements.
  return b.parent_len + b.elems.size();
}

// Lists the element ranges of a container in order, oldest block first. It walks up from the
// node's own block and keeps only elements below the length limit.
void Document::segments(std::size_t node, std::vector<Segment>& out) const {
  out.clear();
  std::size_t limit = length(node);
  std::size_t b = nodes_[node].u.view.block;
  while (b != kNoIndex && limit > 0) {
    const Block& blk = blocks_[b];
    // A block contributes only if the limit reaches past its parent prefix. For a live block B of
    // 4 elements over parent_len 2 of block A, the result is A's first 2 and then B's 4.
    if (limit > blk.parent_len) {
      const std::size_t own = std::min(limit - blk.parent_len, blk.elems.size());
      out.push_back(Segment{b, 0, own});
      limit = blk.parent_len;
    }
    b = blk.parent;
  }
  // The walk met the newest block first, so reversing puts the elements in order.
  std::reverse(out.begin(), out.end());
}

// ---------------------------------------------------------------------------
// Reader

namespace {

// Opcodes of the pickle format, protocols 0 to 5.
enum Op : std::uint8_t {
  MARK = '(',
  STOP = '.',
  POP = '0',
  POP_MARK = '1',
  DUP = '2',
  FLOAT = 'F',
  INT = 'I',
  BININT = 'J',
  BININT1 = 'K',
  LONG = 'L',
  BININT2 = 'M',
  NONE = 'N',
  REDUCE = 'R',
  STRING = 'S',
  BINSTRING = 'T',
  SHORT_BINSTRING = 'U',
  UNICODE = 'V',
  BINUNICODE = 'X',
  APPEND = 'a',
  BUILD = 'b',
  GLOBAL = 'c',
  DICT = 'd',
  EMPTY_DICT = '}',
  APPENDS = 'e',
  GET = 'g',
  BINGET = 'h',
  INST = 'i',
  LONG_BINGET = 'j',
  LIST = 'l',
  EMPTY_LIST = ']',
  OBJ = 'o',
  PUT = 'p',
  BINPUT = 'q',
  LONG_BINPUT = 'r',
  SETITEM = 's',
  TUPLE = 't',
  EMPTY_TUPLE = ')',
  SETITEMS = 'u',
  BINFLOAT = 'G',
  PROTO = 0x80,
  NEWOBJ = 0x81,
  TUPLE1 = 0x85,
  TUPLE2 = 0x86,
  TUPLE3 = 0x87,
  NEWTRUE = 0x88,
  NEWFALSE = 0x89,
  LONG1 = 0x8a,
  LONG4 = 0x8b,
  BINBYTES = 'B',
  SHORT_BINBYTES = 'C',
  SHORT_BINUNICODE = 0x8c,
  BINUNICODE8 = 0x8d,
  BINBYTES8 = 0x8e,
  EMPTY_SET = 0x8f,
  ADDITEMS = 0x90,
  FROZENSET = 0x91,
  NEWOBJ_EX = 0x92,
  STACK_GLOBAL = 0x93,
  MEMOIZE = 0x94,
  FRAME = 0x95,
  BYTEARRAY8 = 0x96,
};

// Names used in error messages; Int and BigInt are both reported as "integer".
const char* kind_name(Kind k) {
  switch (k) {
    case Kind::None: return "none";
    case Kind::Bool: return "boolean";
    case Kind::Int:
    case Kind::BigInt: return "integer";
    case Kind::Float: return "float";
    case Kind::Bytes: return "bytes";
    case Kind::Text: return "string";
    case Kind::List: return "list";
    case Kind::Tuple: return "tuple";
    case Kind::Set: return "set";
    case Kind::FrozenSet: return "frozenset";
    case Kind::Dict: return "dict";
    case Kind::Global: return "global";
  }
  return "value";
}

// The kinds that list(), set() and frozenset() accept as an argument. Dict is not among them.
bool is_sequence(Kind k) { return k == Kind::List || k == Kind::Tuple || k == Kind::Set || k == Kind::FrozenSet; }

// Decimal integer text: an optional sign and at least one digit. On success
// `big` tells whether it lies outside the signed 64-bit range.
bool parse_decimal(std::string_view s, std::int64_t& value, bool& big) {
  // An empty string or a lone sign is rejected. A leading plus is accepted.
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  std::uint64_t mag = 0;
  bool overflow = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return false;
    // Once the magnitude overflows, accumulation stops but the digits are still checked.
    if (!overflow &&
        (__builtin_mul_overflow(mag, std::uint64_t{10}, &mag) || __builtin_add_overflow(mag, std::uint64_t(c - '0'), &mag)))
      overflow = true;
  }
  constexpr std::uint64_t kMaxPos = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // A negative number may reach one past the positive limit: "-9223372036854775808" fits,
  // "9223372036854775808" is big.
  if (overflow || mag > kMaxPos + (negative ? 1 : 0)) {
    big = true;
    return true;
  }
  big = false;
  // Negation is done in unsigned arithmetic, so the most negative value needs no signed overflow.
  value = negative ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
  return true;
}

// Float text as the older protocols write it: decimal with optional fraction
// and exponent, or inf / infinity / nan, each with an optional sign.
bool parse_float_text(std::string_view s, double& out) {
  std::size_t i = 0;
  bool negative = false;
  // The sign is taken off before from_chars, which rejects a leading plus.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::string_view body = s.substr(i);
  auto iequals = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
      char c = a[k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != b[k]) return false;
    }
    return true;
  };
  // inf, infinity and nan are matched without regard to case. A sign carries over to NaN as well.
  if (iequals(body, "inf") || iequals(body, "infinity")) {
    out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (iequals(body, "nan")) {
    out = negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // Validate the decimal form and estimate its magnitude, which decides
  // between overflow and underflow when the value is out of range.
  std::size_t k = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  // For "0.00123" the first nonzero digit stands for 10^-3, so first_sig is -3. For "123" it is 2.
  long long first_sig = std::numeric_limits<long long>::min();  // power of ten of the first nonzero digit
  while (k < body.size() && body[k] >= '0' && body[k] <= '9') ++k, ++int_digits;
  if (k < body.size() && body[k] == '.') {
    ++k;
    while (k < body.size() && body[k] >= '0' && body[k] <= '9') ++k, ++frac_digits;
  }
  // At least one digit is needed before or after the point, so "." alone is rejected.
  if (int_digits + frac_digits == 0) return false;
  long long exp10 = 0;
  if (k < body.size() && (body[k] == 'e' || body[k] == 'E')) {
    ++k;
    bool eneg = false;
    if (k < body.size() && (body[k] == '+' || body[k] == '-')) eneg = body[k++] == '-';
    std::size_t edigits = 0;
    while (k < body.size() && body[k] >= '0' && body[k] <= '9') {
      // The exponent stops growing past 10^8, which keeps the long long bounded while every digit
      // is still consumed.
      if (exp10 < 100000000) exp10 = exp10 * 10 + (body[k] - '0');
      ++k, ++edigits;
    }
    if (edigits == 0) return false;
    if (eneg) exp10 = -exp10;
  }
  if (k != body.size()) return false;
  // d counts only the leading zero digits, skipping the point. For "0.00123" it stops at d = 3,
  // giving 1 - 1 - 3 = -3.
  for (std::size_t d = 0, pos = 0; d < int_digits + frac_digits; ++pos) {
    const char c = body[pos];
    if (c == '.') continue;
    if (c != '0') {
      first_sig = static_cast<long long>(int_digits) - 1 - static_cast<long long>(d);
      break;
    }
    ++d;
  }
  double v = 0.0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Out of range is settled by magnitude: "1e400" has first_sig + exp10 = 400, so infinity, and
    // "1e-400" gives 0.
    v = first_sig + exp10 > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return false;
  }
  out = negative ? -v : v;
  return true;
}

// Maps a module and name to the few callables the reader handles, under both the older and the
// newer module names. Anything else is Other.
Callable recognise(std::string_view module, std::string_view name) {
  if (module == "builtins" || module == "__builtin__") {
    if (name == "set") return Callable::Set;
    if (name == "frozenset") return Callable::FrozenSet;
    if (name == "list") return Callable::List;
    if (name == "bytearray") return Callable::ByteArray;
    if (name == "int") return Callable::Int;
  } else if (module == "_codecs") {
    if (name == "encode") return Callable::Encode;
  } else if (module == "copy_reg" || module == "copyreg") {
    if (name == "_reconstructor") return Callable::Reconstructor;
  }
  return Callable::Other;
}

}  // namespace

// Parses a stream into a Document in one pass. d_ and n_ are the input and pos_ the next byte to
// read. stack_ holds node indices, marks_ the stack sizes at each MARK, and memo_ the node index
// under each memo id.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t len, Document& doc) : d_(data), n_(len), doc_(doc) {}

  void run();

 private:
  using Node = Document::Node;
  using Block = Document::Block;

  // The error offset is pos_, which already lies past the opcode and any argument bytes taken.
  [[noreturn]] void fail(std::string description) { throw StreamError(pos_, std::move(description)); }
  [[noreturn]] void underflow() { fail("pickle stack underflow"); }

  // Takes k bytes; a short read fails at the position before it.
  const std::uint8_t* take(std::size_t k) {
    // Comparing the remaining count, rather than adding k to pos_, keeps an 8-byte length from
    // wrapping around.
    if (n_ - pos_ < k) fail("EOF while parsing");
    const std::uint8_t* p = d_ + pos_;
    pos_ += k;
    return p;
  }
  std::uint64_t le(std::size_t k) {
    const std::uint8_t* p = take(k);
    std::uint64_t v = 0;
    // Little-endian: the last byte is shifted in first, so 34 12 reads as 0x1234.
    for (std::size_t i = k; i-- > 0;) v = (v << 8) | p[i];
    return v;
  }
  // Four bytes as two's complement: FF FF FF FF gives -1.
  std::int32_t le_i32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(le(4))); }
  // An argument line up to its line feed (excluded).
  std::string_view line() {
    // A line needs its line feed. Any carriage return before it stays part of the line.
    const void* nl = std::memchr(d_ + pos_, '\n', n_ - pos_);
    if (nl == nullptr) fail("EOF while parsing");
    const std::size_t end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nl) - d_);
    std::string_view s(reinterpret_cast<const char*>(d_ + pos_), end - pos_);
    pos_ = end + 1;
    return s;
  }
  // Valid only for views into the input, such as those from line().
  std::size_t offset_of(std::string_view s) const {
    return static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(s.data()) - d_);
  }
  [[noreturn]] void invalid_literal(std::string_view s) { fail("literal is invalid: " + utf8_lossy(s)); }

  // Nodes ---------------------------------------------------------------
  std::size_t add(const Node& n) {
    doc_.nodes_.push_back(n);
    return doc_.nodes_.size() - 1;
  }
  // A container or None node: live and without a block, so its length is 0.
  std::size_t add_kind(Kind k) {
    Node n;
    n.kind = k;
    n.live = true;
    n.u.view = {kNoIndex, 0};
    return add(n);
  }
  void push(std::size_t node) { stack_.push_back(node); }
  void push_int(std::int64_t v) {
    Node n;
    n.kind = Kind::Int;
    n.u.i = v;
    push(add(n));
  }
  void push_bool(bool v) {
    Node n;
    n.kind = Kind::Bool;
    n.flag = v ? 1 : 0;
    push(add(n));
  }
  void push_float(double v) {
    Node n;
    n.kind = Kind::Float;
    n.u.f = v;
    push(add(n));
  }
  void push_span(Kind k, std::uint8_t form, std::size_t offset, std::size_t size) {
    Node n;
    n.kind = k;
    n.form = form;
    n.u.span = {offset, size};
    push(add(n));
  }
  void push_input_bytes(const std::uint8_t* p, std::size_t size) {
    push_span(Kind::Bytes, Document::kFormInput, static_cast<std::size_t>(p - d_), size);
  }
  void push_input_text(const std::uint8_t* p, std::size_t size) {
    if (!is_valid_utf8(p, size)) fail("string is not UTF-8 encoded");
    push_span(Kind::Text, Document::kFormInput, static_cast<std::size_t>(p - d_), size);
  }
  void push_global(Callable c) {
    Node n;
    n.kind = Kind::Global;
    n.flag = static_cast<std::uint8_t>(c);
    push(add(n));
  }

  // Follows aliases to the final node and then points every node on the path straight at it, so
  // later lookups are short.
  std::size_t resolve(std::size_t x) {
    std::size_t root = x;
    while (doc_.nodes_[root].alias != kNoIndex) root = doc_.nodes_[root].alias;
    while (doc_.nodes_[x].alias != kNoIndex && doc_.nodes_[x].alias != root) {
      const std::size_t next = doc_.nodes_[x].alias;
      doc_.nodes_[x].alias = root;
      x = next;
    }
    return root;
  }

  // A container of kind k holding stack_[from..] (which the caller then drops).
  std::size_t container_from_stack(Kind k, std::size_t from) {
    const std::size_t node = add_kind(k);
    // An empty range makes no block, and the node keeps length 0.
    if (from < stack_.size()) {
      doc_.blocks_.push_back(Block{kNoIndex, 0, std::vector<std::size_t>(stack_.begin() + from, stack_.end())});
      doc_.nodes_[node].u.view = {doc_.blocks_.size() - 1, 0};
    }
    return node;
  }

  // Appends stack_[from..] to the container `node` (resolved). A container that
  // shares its elements with another one gets a block of its own first, which
  // continues the shared prefix.
  void append_from_stack(std::size_t node, std::size_t from) {
    if (from >= stack_.size()) return;
    Node& n = doc_.nodes_[node];
    // A node without a block gets an empty one. A snapshot gets a new block whose parent is the
    // block it viewed, with its length as the prefix, so appends to it never touch the shared
    // elements.
    if (n.u.view.block == kNoIndex) {
      doc_.blocks_.push_back(Block{});
      n.u.view = {doc_.blocks_.size() - 1, 0};
      n.live = true;
    } else if (!n.live) {
      doc_.blocks_.push_back(Block{n.u.view.block, n.u.view.len, {}});
      n.u.view = {doc_.blocks_.size() - 1, 0};
      n.live = true;
    }
    std::vector<std::size_t>& e = doc_.blocks_[n.u.view.block].elems;
    e.insert(e.end(), stack_.begin() + from, stack_.end());
  }

  // A new container of kind k whose elements are those `src` (a resolved
  // sequence) holds now; later appends to either one stay apart.
  std::size_t snapshot(std::size_t src, Kind k) {
    // len is taken first because a live source may keep growing into its own block afterwards.
    std::size_t len = doc_.length(src);
    std::size_t b = doc_.nodes_[src].u.view.block;
    while (b != kNoIndex && len <= doc_.blocks_[b].parent_len) b = doc_.blocks_[b].parent;
    const std::size_t node = add_kind(k);
    Node& n = doc_.nodes_[node];
    n.live = false;
    n.u.view = {len == 0 ? kNoIndex : b, len};
    return node;
  }

  // Stack ---------------------------------------------------------------
  std::size_t floor() const { return marks_.empty() ? 0 : marks_.back(); }
  std::size_t pop() {
    if (stack_.size() <= floor()) underflow();
    const std::size_t v = stack_.back();
    stack_.pop_back();
    return v;
  }
  std::size_t top() {
    if (stack_.size() <= floor()) underflow();
    return stack_.back();
  }
  // The item just beneath stack position `index`, which must lie in the
  // current frame.
  std::size_t below(std::size_t index) {
    if (index <= floor()) underflow();
    return stack_[index - 1];
  }
  std::size_t pop_mark() {
    if (marks_.empty()) underflow();
    const std::size_t m = marks_.back();
    marks_.pop_back();
    return m;
  }
  std::size_t expect(std::size_t node, Kind k) {
    const std::size_t r = resolve(node);
    const Kind got = doc_.nodes_[r].kind;
    if (got != k) fail(std::string("invalid stack top, expected ") + kind_name(k) + ", got " + kind_name(got));
    return r;
  }

  // The unresolved top is stored and insert_or_assign replaces an earlier entry of the same id. A
  // later BUILD reaches memo users through the alias.
  void memo_put(std::uint64_t id) { memo_.insert_or_assign(id, top()); }
  void memo_get(std::uint64_t id) {
    const auto it = memo_.find(id);
    if (it == memo_.end()) fail("missing memo with id " + std::to_string(id));
    // The same node index is pushed again, so appends through either reference reach one
    // container.
    push(it->second);
  }
  std::uint64_t line_id() {
    const std::string_view s = line();
    std::uint64_t v = 0;
    // from_chars takes no sign, so "-1" and "+1" fail, and so does an empty line.
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) invalid_literal(s);
    return v;
  }

  void op_int_line(bool is_long);
  void op_float_line();
  void op_string_line();
  void op_unicode_line();
  void op_long_binary(std::size_t size);
  void op_reduce();
  void op_build();

  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t pos_ = 0;
  Document& doc_;
  std::vector<std::size_t> stack_;
  std::vector<std::size_t> marks_;
  // Ordered: ids come from the input, and no choice of ids can make a lookup slow.
  std::map<std::uint64_t, std::size_t> memo_;
};

void Reader::op_int_line(bool is_long) {
  std::string_view s = line();
  // Protocol 0 writes True and False as INT lines "01" and "00".
  if (!is_long && (s == "01" || s == "00")) {
    push_bool(s == "01");
    return;
  }
  const std::string_view full = s;
  // The trailing L of a LONG line is dropped. The error still quotes the whole line.
  if (is_long && !s.empty() && s.back() == 'L') s.remove_suffix(1);
  std::int64_t v = 0;
  bool big = false;
  if (!parse_decimal(s, v, big)) invalid_literal(full);
  // A big value is kept as its decimal digits, a span into the input without the L.
  if (big)
    push_span(Kind::BigInt, Document::kFormInput, offset_of(s), s.size());
  else
    push_int(v);
}

void Reader::op_float_line() {
  const std::string_view s = line();
  double v = 0.0;
  if (!parse_float_text(s, v)) invalid_literal(s);
  push_float(v);
}

// The quoted, backslash-escaped 8-bit string of protocol 0.
void Reader::op_string_line() {
  const std::string_view s = line();
  // The line must be at least two bytes, with the same quote, ' or ", at both ends.
  if (s.size() < 2 || s.front() != s.back() || (s.front() != '\'' && s.front() != '"')) invalid_literal(s);
  const std::string_view body = s.substr(1, s.size() - 2);
  std::string& a = doc_.arena_;
  const std::size_t start = a.size();
  auto hexval = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i++];
    if (c != '\\') {
      a.push_back(c);
      continue;
    }
    if (i == body.size()) invalid_literal(s);  // a trailing backslash escapes nothing
    const char e = body[i++];
    switch (e) {
      case '\\': a.push_back('\\'); break;
      case '\'': a.push_back('\''); break;
      case '"': a.push_back('"'); break;
      case 'a': a.push_back('\a'); break;
      case 'b': a.push_back('\b'); break;
      case 'f': a.push_back('\f'); break;
      case 'n': a.push_back('\n'); break;
      case 'r': a.push_back('\r'); break;
      case 't': a.push_back('\t'); break;
      case 'v': a.push_back('\v'); break;
      case 'x': {
        // \x needs exactly two hex digits.
        if (body.size() - i < 2 || hexval(body[i]) < 0 || hexval(body[i + 1]) < 0) invalid_literal(s);
        a.push_back(static_cast<char>(hexval(body[i]) * 16 + hexval(body[i + 1])));
        i += 2;
        break;
      }
      default:
        // Up to three octal digits, kept to eight bits: \777 is 511 and is stored as 0xFF.
        if (e >= '0' && e <= '7') {
          unsigned v = static_cast<unsigned>(e - '0');
          for (int k = 0; k < 2 && i < body.size() && body[i] >= '0' && body[i] <= '7'; ++k)
            v = v * 8 + static_cast<unsigned>(body[i++] - '0');
          a.push_back(static_cast<char>(v & 0xFF));
        } else {
          // An unknown escape stays as written, backslash included.
          a.push_back('\\');
          a.push_back(e);
        }
    }
  }
  // The decoded bytes sit at the end of the arena. The node records their offset and length there.
  push_span(Kind::Bytes, Document::kFormArena, start, a.size() - start);
}

// Text of protocol 0: bytes are Latin-1 code points except \uXXXX and
// \UXXXXXXXX escapes.
void Reader::op_unicode_line() {
  const std::string_view s = line();
  std::string& a = doc_.arena_;
  const std::size_t start = a.size();
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // A byte that starts no escape, including a lone trailing backslash, is one Latin-1 code point
    // written as UTF-8.
    if (c != '\\' || i + 1 == s.size()) {
      append_utf8(a, c);
      ++i;
      continue;
    }
    const char e = s[i + 1];
    // A backslash before anything but u or U is kept together with that character, so the pair is
    // never read as an escape again.
    if (e != 'u' && e != 'U') {
      append_utf8(a, c);
      append_utf8(a, static_cast<unsigned char>(e));
      i += 2;
      continue;
    }
    const std::size_t count = e == 'u' ? 4 : 8;
    i += 2;
    if (s.size() - i < count) invalid_literal(s);
    char32_t cp = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const char h = s[i + k];
      int v;
      if (h >= '0' && h <= '9')
        v = h - '0';
      else if (h >= 'a' && h <= 'f')
        v = h - 'a' + 10;
      else if (h >= 'A' && h <= 'F')
        v = h - 'A' + 10;
      else
        invalid_literal(s);
      cp = cp * 16 + static_cast<char32_t>(v);
    }
    i += count;
    if (cp > 0x10FFFF) invalid_literal(s);
    // Surrogates have no UTF-8 form and are reported as such. Values above U+10FFFF are bad
    // literals.
    if (cp >= 0xD800 && cp <= 0xDFFF) fail("string is not UTF-8 encoded");
    append_utf8(a, cp);
  }
  push_span(Kind::Text, Document::kFormArena, start, a.size() - start);
}

// Little-endian two's complement integer of `size` bytes.
void Reader::op_long_binary(std::size_t size) {
  const std::uint8_t* p = take(size);
  // A zero-length LONG1 is the integer 0.
  if (size == 0) {
    push_int(0);
    return;
  }
  const bool negative = (p[size - 1] & 0x80) != 0;
  bool fits = true;
  // More than eight bytes still fit if every extra byte repeats the sign and byte 7's top bit
  // agrees with it. Nine bytes 00 … 00 80 00 are positive with byte 7 at 80, so they are 2^63 and
  // become a big integer.
  if (size > 8) {
    const std::uint8_t ext = negative ? 0xFF : 0x00;
    fits = ((p[7] & 0x80) != 0) == negative;
    for (std::size_t i = 8; fits && i < size; ++i) fits = p[i] == ext;
  }
  if (!fits) {
    // A big value keeps its raw little-endian bytes as a span into the input.
    push_span(Kind::BigInt, Document::kFormBinary, static_cast<std::size_t>(p - d_), size);
    return;
  }
  const std::size_t k = std::min<std::size_t>(size, 8);
  // Two bytes 00 FF are negative and read as 0xFF…FF00, which is -256.
  std::uint64_t v = negative ? ~std::uint64_t{0} : 0;
  for (std::size_t i = k; i-- > 0;) v = (v << 8) | p[i];
  if (k < 8 && negative) v |= ~std::uint64_t{0} << (8 * k);
  push_int(static_cast<std::int64_t>(v));
}

void Reader::op_reduce() {
  // The arguments sit on top and the callable beneath them.
  const std::size_t args_node = pop();
  const std::size_t fn = resolve(pop());
  if (doc_.nodes_[fn].kind != Kind::Global)
    fail(std::string("invalid stack top, expected global, got ") + kind_name(doc_.nodes_[fn].kind));
  const Callable c = static_cast<Callable>(doc_.nodes_[fn].flag);
  // An unknown callable yields an opaque Global(Other) node, whatever its arguments.
  if (c == Callable::Other) {
    push_global(Callable::Other);
    return;
  }
  if (c == Callable::Reconstructor) {
    // The copyreg reconstructor yields an empty dict that a following BUILD may replace.
    push(add_kind(Kind::Dict));
    return;
  }
  const char* form = "";
  switch (c) {
    case Callable::Set: form = "set() arg"; break;
    case Callable::FrozenSet: form = "frozenset() arg"; break;
    case Callable::List: form = "list() arg"; break;
    case Callable::ByteArray: form = "bytearray() arg"; break;
    case Callable::Int: form = "int() arg"; break;
    case Callable::Encode: form = "encode() arg"; break;
    default: break;
  }
  // The argument tuple: at most one argument (encode: the text, then an
  // encoding that the Latin-1 rule makes irrelevant).
  const std::size_t args = resolve(args_node);
  if (doc_.nodes_[args].kind != Kind::Tuple) fail(std::string("invalid value: ") + form);
  const std::size_t argc = doc_.length(args);
  std::size_t arg = kNoIndex;
  if (argc > 0) {
    std::vector<Segment> segs;
    doc_.segments(args, segs);
    // The first argument is the first element of the oldest segment.
    arg = resolve(doc_.blocks_[segs.front().block].elems[segs.front().begin]);
  }
  const Kind ak = arg == kNoIndex ? Kind::None : doc_.nodes_[arg].kind;
  if (c == Callable::Encode) {
    // encode takes one to three arguments and only text as the first. The result is the same span
    // read as Latin-1 bytes, so encode("é") gives the byte E9 through bytes().
    if (argc == 0 || argc > 3 || ak != Kind::Text) fail(std::string("invalid value: ") + form);
    Node n = doc_.nodes_[arg];
    n.kind = Kind::Bytes;
    n.form = n.form == Document::kFormArena ? Document::kFormLatin1Arena : Document::kFormLatin1Input;
    push(add(n));
    return;
  }
  if (argc > 1) fail(std::string("invalid value: ") + form);
  switch (c) {
    case Callable::Set:
    case Callable::FrozenSet:
    case Callable::List: {
      const Kind k = c == Callable::Set ? Kind::Set : c == Callable::FrozenSet ? Kind::FrozenSet : Kind::List;
      if (argc == 0) {
        push(add_kind(k));
      } else {
        if (!is_sequence(ak)) fail(std::string("invalid value: ") + form);
        // The container copies the argument's current elements by sharing its blocks. Later
        // changes to either one stay apart.
        push(snapshot(arg, k));
      }
      return;
    }
    case Callable::ByteArray:
      if (argc == 0) {
        // An empty arena span stands for an empty bytes value.
        push_span(Kind::Bytes, Document::kFormArena, 0, 0);
      } else {
        if (ak != Kind::Bytes) fail(std::string("invalid value: ") + form);
        // bytearray(b) and int(n) copy the argument node, so the result has the same kind and span
        // or value.
        push(add(doc_.nodes_[arg]));
      }
      return;
    case Callable::Int:
      if (argc == 0) {
        push_int(0);
      } else {
        if (ak != Kind::Int && ak != Kind::BigInt) fail(std::string("invalid value: ") + form);
        push(add(doc_.nodes_[arg]));
      }
      return;
    default: return;
  }
}

// BUILD: the object beneath the state becomes the state, for every reference
// to it (memo entries and duplicates included).
void Reader::op_build() {
  // The state is popped and the object stays on the stack.
  const std::size_t state = resolve(pop());
  const std::size_t obj = resolve(top());
  // Every index that resolves to the object now resolves to the state. The check stops a node from
  // becoming its own alias, which would make resolve loop forever.
  if (obj != state) doc_.nodes_[obj].alias = state;
}

void Reader::run() {
  for (;;) {
    // Running out of bytes before a STOP is an error.
    if (pos_ == n_) fail("EOF while parsing");
    const std::uint8_t op = d_[pos_++];
    switch (op) {
      case MARK: marks_.push_back(stack_.size()); break;
      case STOP: {
        // The top value, whatever marks are still open.
        if (stack_.empty()) underflow();
        doc_.root_ = stack_.back();
        // STOP must be the last byte. Anything after it fails even though the root is already set.
        if (pos_ < n_) fail("trailing bytes found");
        return;
      }
      case POP:
        // POP takes the top item of the frame. On an empty frame it discards the mark instead, and
        // only an empty stack with no mark underflows.
        if (stack_.size() > floor())
          stack_.pop_back();
        else if (!marks_.empty())
          marks_.pop_back();  // an empty frame: POP discards its mark
        else
          underflow();
        break;
      // Everything pushed since the innermost MARK is dropped with it.
      case POP_MARK: stack_.resize(pop_mark()); break;
      // The same node index is pushed, so both stack entries refer to one value.
      case DUP: push(top()); break;

      case NONE: push(add_kind(Kind::None)); break;
      case NEWTRUE: push_bool(true); break;
      case NEWFALSE: push_bool(false); break;
      case INT: op_int_line(false); break;
      case LONG: op_int_line(true); break;
      case BININT: push_int(le_i32()); break;
      // BININT1 and BININT2 are unsigned, 0 to 255 and 0 to 65535.
      case BININT1: push_int(static_cast<std::int64_t>(le(1))); break;
      case BININT2: push_int(static_cast<std::int64_t>(le(2))); break;
      case LONG1: op_long_binary(static_cast<std::size_t>(le(1))); break;
      case LONG4: {
        const std::int32_t size = le_i32();
        // A negative length would wrap to a huge size, so it is rejected before take().
        if (size < 0) fail("negative length prefix");
        op_long_binary(static_cast<std::size_t>(size));
        break;
      }
      case FLOAT: op_float_line(); break;
      case BINFLOAT: {
        const std::uint8_t* p = take(8);
        std::uint64_t bits = 0;
        // BINFLOAT is big-endian: the first byte is shifted in first, and the bits are then
        // reinterpreted as an IEEE double.
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | p[i];
        double v;
        std::memcpy(&v, &bits, sizeof v);
        push_float(v);
        break;
      }

      case STRING: op_string_line(); break;
      case BINSTRING: {
        const std::int32_t size = le_i32();
        if (size < 0) fail("negative length prefix");
        push_input_bytes(take(static_cast<std::size_t>(size)), static_cast<std::size_t>(size));
        break;
      }
      case SHORT_BINSTRING:
      case SHORT_BINBYTES: {
        const auto size = static_cast<std::size_t>(le(1));
        push_input_bytes(take(size), size);
        break;
      }
      case BINBYTES: {
        const auto size = static_cast<std::size_t>(le(4));
        push_input_bytes(take(size), size);
        break;
      }
      case BINBYTES8:
      case BYTEARRAY8: {
        // take() then rejects any length past the end of the input, so a huge 8-byte length fails
        // as EOF.
        const auto size = static_cast<std::size_t>(le(8));
        push_input_bytes(take(size), size);
        break;
      }
      case UNICODE: op_unicode_line(); break;
      case SHORT_BINUNICODE: {
        const auto size = static_cast<std::size_t>(le(1));
        // Text is checked for UTF-8 once, here, which lets next_code_point skip all checks later.
        push_input_text(take(size), size);
        break;
      }
      case BINUNICODE: {
        const auto size = static_cast<std::size_t>(le(4));
        push_input_text(take(size), size);
        break;
      }
      case BINUNICODE8: {
        const auto size = static_cast<std::size_t>(le(8));
        push_input_text(take(size), size);
        break;
      }

      case EMPTY_LIST: push(add_kind(Kind::List)); break;
      case EMPTY_TUPLE: push(add_kind(Kind::Tuple)); break;
      case EMPTY_DICT: push(add_kind(Kind::Dict)); break;
      case EMPTY_SET: push(add_kind(Kind::Set)); break;
      case LIST:
      case TUPLE:
      case FROZENSET:
      case DICT: {
        const std::size_t m = pop_mark();
        // DICT items come as key, value pairs, so an odd count past the mark is an underflow.
        if (op == DICT && (stack_.size() - m) % 2 != 0) underflow();
        const Kind k = op == LIST ? Kind::List : op == TUPLE ? Kind::Tuple : op == DICT ? Kind::Dict : Kind::FrozenSet;
        const std::size_t node = container_from_stack(k, m);
        stack_.resize(m);
        push(node);
        break;
      }
      case TUPLE1:
      case TUPLE2:
      case TUPLE3: {
        // TUPLE1 to TUPLE3 take 1 to 3 items from the top: TUPLE2 (0x86) gives k = 2.
        const std::size_t k = static_cast<std::size_t>(op - TUPLE1) + 1;
        if (stack_.size() - floor() < k) underflow();
        const std::size_t from = stack_.size() - k;
        const std::size_t node = container_from_stack(Kind::Tuple, from);
        stack_.resize(from);
        push(node);
        break;
      }
      case APPEND: {
        if (stack_.size() <= floor()) underflow();
        // The list must lie directly under the single item, inside the same frame.
        const std::size_t list = expect(below(stack_.size() - 1), Kind::List);
        append_from_stack(list, stack_.size() - 1);
        stack_.pop_back();
        break;
      }
      case APPENDS:
      case ADDITEMS:
      case SETITEMS: {
        const std::size_t m = pop_mark();
        const Kind want = op == APPENDS ? Kind::List : op == ADDITEMS ? Kind::Set : Kind::Dict;
        // The target lies just below the mark, so it is checked against the frame that remains
        // after the mark is popped.
        const std::size_t target = expect(below(m), want);
        // SETITEMS needs key, value pairs, so an odd count is an underflow.
        if (op == SETITEMS && (stack_.size() - m) % 2 != 0) underflow();
        append_from_stack(target, m);
        stack_.resize(m);
        break;
      }
      case SETITEM: {
        // The key and value must both be in the current frame, with the dict directly beneath
        // them.
        if (stack_.size() - floor() < 2) underflow();
        const std::size_t target = expect(below(stack_.size() - 2), Kind::Dict);
        append_from_stack(target, stack_.size() - 2);
        stack_.resize(stack_.size() - 2);
        break;
      }

      case GLOBAL: {
        const std::string_view module = line();
        const std::string_view name = line();
        push_global(recognise(module, name));
        break;
      }
      case STACK_GLOBAL: {
        // The name is on top and the module beneath it, and both must be text.
        const std::size_t name = expect(pop(), Kind::Text);
        const std::size_t module = expect(pop(), Kind::Text);
        push_global(recognise(doc_.text(module), doc_.text(name)));
        break;
      }
      case REDUCE: op_reduce(); break;
      case BUILD: op_build(); break;
      case INST: {
        // The module and class lines are read and not used. The arguments back to the mark are
        // dropped, and an empty dict stands for the instance.
        line();
        line();
        stack_.resize(pop_mark());
        push(add_kind(Kind::Dict));
        break;
      }
      case OBJ: {
        const std::size_t m = pop_mark();
        // At least the class must follow the mark.
        if (stack_.size() == m) underflow();  // the class is missing
        stack_.resize(m);
        push(add_kind(Kind::Dict));
        break;
      }
      case NEWOBJ:
      case NEWOBJ_EX: {
        // NEWOBJ pops the arguments and the class, and NEWOBJ_EX also the keyword arguments. An
        // empty dict stands for the object.
        pop();
        pop();
        if (op == NEWOBJ_EX) pop();
        push(add_kind(Kind::Dict));
        break;
      }

      case PUT: memo_put(line_id()); break;
      case BINPUT: memo_put(le(1)); break;
      case LONG_BINPUT: memo_put(le(4)); break;
      // The id is the number of entries so far, so the first MEMOIZE stores id 0.
      case MEMOIZE: memo_put(memo_.size()); break;
      case GET: memo_get(line_id()); break;
      case BINGET: memo_get(le(1)); break;
      case LONG_BINGET: memo_get(le(4)); break;

      // The protocol number and the frame length are skipped. Frame bounds are not checked.
      case PROTO: take(1); break;
      case FRAME: take(8); break;

      default: {
        std::string d = "unsupported opcode '";
        append_escaped(d, static_cast<char32_t>(op), '\'');
        d.push_back('\'');
        fail(std::move(d));
      }
    }
  }
}

Document Document::read(const std::uint8_t* data, std::size_t len) {
  Document doc;
  // Input-form spans point into `data`, so it must outlive the returned document.
  doc.input_ = data;
  Reader(data, len, doc).run();
  // Point every replaced node straight at its final node.
  for (std::size_t i = 0; i < doc.nodes_.size(); ++i) {
    std::size_t r = i;
    while (doc.nodes_[r].alias != kNoIndex) r = doc.nodes_[r].alias;
    std::size_t x = i;
    while (doc.nodes_[x].alias != kNoIndex && doc.nodes_[x].alias != r) {
      const std::size_t next = doc.nodes_[x].alias;
      doc.nodes_[x].alias = r;
      x = next;
    }
  }
  return doc;
}

}  // namespace tessaline::plugins::pickle
