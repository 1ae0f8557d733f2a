/*
 * Decodes a pickled keyword record into one FieldValue slot per record field. decode_record reads
 * the bytes into a pickle Document, then a Decoder takes the root: a dictionary is matched to
 * fields by key, a sequence by position. Every value it touches goes through check, which follows
 * references and refuses cycles, globals and too-large integers, and values under unknown keys are
 * walked for the same rules. Every decoding failure is a KwargsError whose text starts with
 * "decoding error: ".
 */
#include "lib/kwargs.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "lib/pickle.hpp"

namespace tessaline::plugins {

namespace {

using pickle::Document;
using pickle::Kind;
using pickle::kNoIndex;

[[noreturn]] void value_failure(const std::string& description) { throw KwargsError("decoding error: " + description); }

// Shortest decimal text that reads back as the same double, written without
// an exponent, with ".0" when it would have no decimal point.
std::string number_text(double v) {
  // NaN and infinities get their own words because to_chars would write them without the
  // digits-and-exponent form parsed below.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  // sci is [-]d[.ddd]e(+|-)xx
  std::string out;
  std::size_t i = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    i = 1;
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t k = i; k < e; ++k)
    if (sci[k] != '.') digits.push_back(sci[k]);
  int exp10 = 0;
  // The '+' of a positive exponent is skipped because std::from_chars does not accept a leading
  // plus sign; a minus sign it reads itself.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
  // Worked numbers: 1.5e-3 prints as "1.5e-03", giving digits "15" and point -2, hence "0.0015";
  // 1234 gives "1.234e+03", point 4 equal to the digit count, hence "1234.0"; 12.5 gives point 2
  // inside "125", hence "12.5".
  const long long point = 1 + static_cast<long long>(exp10);  // digits before the decimal point
  const auto nd = static_cast<long long>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= nd) {
    out += digits;
    out.append(static_cast<std::size_t>(point - nd), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point), std::string::npos);
  }
  return out;
}

std::string describe(const Document& doc, std::size_t node) {
  switch (doc.kind(node)) {
    case Kind::None: return "unit value";
    case Kind::Bool: return doc.boolean(node) ? "boolean `true`" : "boolean `false`";
    case Kind::Int: return "integer `" + std::to_string(doc.integer(node)) + "`";
    case Kind::Float: return "floating point `" + number_text(doc.real(node)) + "`";
    case Kind::Text: {
      std::string out = "string \"";
      const std::string_view t = doc.text(node);
      // Text is valid UTF-8: escape per code point.
      for (std::size_t i = 0; i < t.size();) {
        const auto b0 = static_cast<unsigned char>(t[i]);
        // The lead byte gives the sequence length and its payload bits; for "é" (C3 A9), len is 2
        // and cp becomes (0x03 << 6) | 0x29 = 0xE9.
        const std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
        pickle::append_escaped(out, cp, '"');
        i += len;
      }
      out.push_back('"');
      return out;
    }
    case Kind::Bytes: return "byte array";
    case Kind::List:
    case Kind::Tuple:
    case Kind::Set:
    case Kind::FrozenSet: return "sequence";
    case Kind::Dict: return "map";
    case Kind::BigInt: return "integer";
    case Kind::Global: return "global reference";
  }
  // Reached only for a kind value outside the enumerators.
  return "value";
}

bool is_sequence(Kind k) { return k == Kind::List || k == Kind::Tuple || k == Kind::Set || k == Kind::FrozenSet; }

const char* expected_text(FieldKind k) {
  switch (k) {
    case FieldKind::Usize: return "usize";
    case FieldKind::F64: return "f64";
    case FieldKind::U8: return "u8";
    case FieldKind::Bool: return "a boolean";
    case FieldKind::FloatList: return "a sequence";
  }
  return "";
}

class Decoder {
 public:
  // color_ holds one byte per document node, all white at the start of a decode.
  Decoder(const Document& doc, const RecordInfo& record, FieldValue* out)
      : doc_(doc), record_(record), out_(out), color_(doc.node_count(), kWhite) {}

  void run() {
    const std::size_t top = check(doc_.root());
    const Kind k = doc_.kind(top);
    if (k == Kind::Dict)
      by_name(top);
    else if (is_sequence(k))
      by_position(top);
    else
      value_failure("invalid type: " + describe(doc_, top) + ", expected struct " + std::string(record_.name));
  }

 private:
  // Gray: being decoded or walked (an ancestor of the current value).
  // Black: walked completely without a failure.
  static constexpr std::uint8_t kWhite = 0, kGray = 1, kBlack = 2;

  // The rules for any value that is decoded or walked: follow the reference,
  // refuse a value that contains itself, a global and a too-large integer.
  std::size_t check(std::size_t node) {
    const std::size_t r = doc_.resolve(node);
    // A gray node is an ancestor of the value being decoded, so meeting it again means the value
    // contains itself.
    if (color_[r] == kGray) value_failure("recursive structure found");
    const Kind k = doc_.kind(r);
    if (k == Kind::Global) value_failure("unresolved global reference");
    if (k == Kind::BigInt) value_failure("integer too large");
    return r;
  }

  bool key_matches(std::size_t key, std::string_view name) const {
    // A text key compares by its characters, a bytes key through the document's byte comparison,
    // so either can name a field.
    return doc_.kind(key) == Kind::Text ? doc_.text(key) == name : doc_.bytes_equal(key, name);
  }

  void by_name(std::size_t top) {
    color_[top] = kGray;
    std::vector<bool> seen(record_.count, false);
    std::size_t key = kNoIndex;
    // Dictionary elements arrive as key, value, key, value: the key is only remembered, and it is
    // checked and matched when its value comes.
    doc_.for_each_element(top, [&](std::size_t e) {
      if (key == kNoIndex) {
        key = e;
        return true;
      }
      const std::size_t k = check(key);
      key = kNoIndex;
      const Kind kk = doc_.kind(k);
      if (kk != Kind::Text && kk != Kind::Bytes)
        value_failure("invalid type: " + describe(doc_, k) + ", expected field identifier");
      std::size_t field = kNoIndex;
      for (std::size_t i = 0; i < record_.count; ++i)
        if (key_matches(k, record_.fields[i].name)) {
          field = i;
          break;
        }
      // A key that names no field is kept out of the record, but its value is still walked so a
      // cycle, global or big integer anywhere in it fails.
      if (field == kNoIndex) {
        walk(e);
        return true;
      }
      if (seen[field]) value_failure("duplicate field `" + std::string(record_.fields[field].name) + "`");
      decode_field(field, e);
      seen[field] = true;
      return true;
    });
    // Checked after all pairs, so a duplicate or a wrongly typed value fails before a missing
    // field is reported.
    for (std::size_t i = 0; i < record_.count; ++i)
      if (!seen[i]) value_failure("missing field `" + std::string(record_.fields[i].name) + "`");
  }

  void by_position(std::size_t top) {
    color_[top] = kGray;
    std::size_t i = 0;
    doc_.for_each_element(top, [&](std::size_t e) {
      // Elements past the record's field count stop the loop; they are neither decoded nor walked.
      if (i == record_.count) return false;
      decode_field(i++, e);
      return true;
    });
    // With fewer elements than fields the message gives the sequence's full length, for example
    // "invalid length 2, expected struct MacdKwargs with 3 elements".
    if (i < record_.count)
      value_failure("invalid length " + std::to_string(doc_.length(top)) + ", expected struct " +
                    std::string(record_.name) + " with " + std::to_string(record_.count) +
                    (record_.count == 1 ? " element" : " elements"));
  }

  [[noreturn]] void wrong_type(std::size_t v, FieldKind kind) {
    value_failure("invalid type: " + describe(doc_, v) + ", expected " + expected_text(kind));
  }

  double float_of(std::size_t v) {
    if (doc_.kind(v) == Kind::Float) return doc_.real(v);
    // Integers are accepted as floats; above 2^53 the conversion rounds.
    if (doc_.kind(v) == Kind::Int) return static_cast<double>(doc_.integer(v));
    wrong_type(v, FieldKind::F64);
  }

  void decode_field(std::size_t field, std::size_t node) {
    const std::size_t v = check(node);
    const Kind k = doc_.kind(v);
    FieldValue& out = out_[field];
    const FieldKind fk = record_.fields[field].kind;
    switch (fk) {
      case FieldKind::Usize:
        if (k != Kind::Int) wrong_type(v, fk);
        if (doc_.integer(v) < 0)
          value_failure("invalid value: integer `" + std::to_string(doc_.integer(v)) + "`, expected usize");
        out.usize = static_cast<std::size_t>(doc_.integer(v));
        return;
      case FieldKind::F64: out.f64 = float_of(v); return;
      case FieldKind::U8:
        if (k != Kind::Int) wrong_type(v, fk);
        // For example 300 fails with "invalid value: integer `300`, expected u8".
        if (doc_.integer(v) < 0 || doc_.integer(v) > 255)
          value_failure("invalid value: integer `" + std::to_string(doc_.integer(v)) + "`, expected u8");
        out.u8 = static_cast<std::uint8_t>(doc_.integer(v));
        return;
      case FieldKind::Bool:
        if (k != Kind::Bool) wrong_type(v, fk);
        out.boolean = doc_.boolean(v);
        return;
      case FieldKind::FloatList: {
        if (!is_sequence(k)) wrong_type(v, fk);
        // The list is gray only while its own elements are read, so an element referring back to
        // it fails; restoring the saved color lets the same shared list serve another field.
        const std::uint8_t saved = color_[v];
        color_[v] = kGray;
        out.list.clear();
        out.list.reserve(doc_.length(v));
        doc_.for_each_element(v, [&](std::size_t e) {
          out.list.push_back(float_of(check(e)));
          return true;
        });
        color_[v] = saved;
        return;
      }
    }
  }

  // Walks a value that selects no field: it may hold anything but a global,
  // a too-large integer or itself. Depth-first with an explicit stack; a node
  // walked once is not walked again, and the elements that containers share
  // through a common block are walked once for all of them.
  void walk(std::size_t start) {
    const std::size_t r = check(start);
    // A value that holds no elements, or one already walked clean, needs no walk.
    if (!doc_.is_container(r) || color_[r] == kBlack) return;
    // done_ is sized lazily, on the first walk of a decode, with one counter per element block.
    if (done_.empty()) done_.assign(doc_.block_count(), 0);
    struct Frame {
      std::size_t a;  // node, or block
      std::size_t b;  // node: 0 before its elements, 1 after; block: element limit
      bool block;
    };
    std::vector<Frame> stack;
    color_[r] = kGray;
    stack.push_back({r, 0, false});
    while (!stack.empty()) {
      const Frame f = stack.back();
      if (!f.block) {
        if (f.b == 0) {
          stack.back().b = 1;
          const std::size_t blk = doc_.view_block(f.a);
          const std::size_t len = doc_.length(f.a);
          // The node is left on the stack with b = 1, so it turns black only after its block is
          // finished.
          if (blk != kNoIndex && len > 0) stack.push_back({blk, len, true});
        } else {
          color_[f.a] = kBlack;
          stack.pop_back();
        }
        continue;
      }
      // Elements [0, limit) of a block chain; done_[blk] of them are known walked.
      const std::size_t blk = f.a, limit = f.b;
      std::size_t& done = done_[blk];
      if (done >= limit) {
        stack.pop_back();
        continue;
      }
      const std::size_t plen = doc_.block_parent_length(blk);
      // A block continues its parent's first plen elements; those are walked through the parent
      // first, so containers sharing the parent walk them once.
      if (done < plen) {
        const std::size_t parent = doc_.block_parent(blk);
        if (done_[parent] < plen) {
          stack.push_back({parent, plen, true});
          continue;
        }
        done = plen;
      }
      const std::vector<std::size_t>& elems = doc_.block_elements(blk);
      bool descended = false;
      while (done < limit) {
        // Elements of this block itself start at index plen, hence the offset.
        const std::size_t e = check(elems[done - plen]);
        if (doc_.is_container(e) && color_[e] != kBlack) {
          color_[e] = kGray;
          stack.push_back({e, 0, false});
          descended = true;
          // done is not advanced here: after the child turns black this element is met again,
          // passes the color test and is counted.
          break;
        }
        ++done;
      }
      if (!descended) stack.pop_back();
    }
  }

  const Document& doc_;
  const RecordInfo& record_;
  FieldValue* out_;
  // Per-node state: white (not visited), gray or black, as named above.
  std::vector<std::uint8_t> color_;
  // Per block, how many of its elements are known walked; shared by every walk of the same decode.
  std::vector<std::size_t> done_;
};

}  // namespace

namespace kwargs_detail {

void decode_record(const std::uint8_t* data, std::size_t len, const RecordInfo& record, FieldValue* out) {
  Document doc = [&] {
    try {
      // A stream that is not a readable pickle becomes a KwargsError carrying the stream error's
      // own text.
      return Document::read(data, len);
    } catch (const pickle::StreamError& e) {
      throw KwargsError(e.what());
    }
  }();
  Decoder(doc, record, out).run();
}

}  // namespace kwargs_detail

}  // namespace tessaline::plugins
