#pragma once
// A reader for the subset of the Python pickle format that carries keyword
// dictionaries: plain values and the standard containers. It never looks up or
// calls a global; a global stays an opaque value.
//
// The result is a graph, not a tree: a memoised object fetched again (GET),
// a duplicated stack item (DUP) and an object replaced by its state (BUILD) all
// refer to one node, so shared sub-objects are stored once. Containers only
// ever grow at their end, so a container rebuilt from another (set(list) and
// the like) shares the other's elements as a fixed-length prefix instead of
// copying them. Texts, byte strings and big integers refer into the input.
// Reading is one pass with explicit stacks: no recursion, and time and memory
// linear in the input size whatever the length prefixes or memo ids say.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::plugins::pickle {

// A stream that is not a readable pickle: where reading stopped and why.
class StreamError : public std::runtime_error {
 public:
  StreamError(std::size_t offset, std::string description);
  std::size_t offset() const { return offset_; }
  const std::string& description() const { return description_; }

 private:
  std::size_t offset_;
  std::string description_;
};

enum class Kind : std::uint8_t {
  None,
  Bool,
  Int,     // fits in a signed 64-bit integer
  BigInt,  // any integer outside the signed 64-bit range
  Float,
  Bytes,
  Text,  // valid UTF-8
  List,
  Tuple,
  Set,
  FrozenSet,
  Dict,  // an ordered sequence of key/value pairs, duplicates kept
  Global,
};

// The callables that REDUCE rebuilds instead of leaving an opaque global.
enum class Callable : std::uint8_t { Other, Set, FrozenSet, List, ByteArray, Int, Encode, Reconstructor };

inline constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);

// One run of container elements: positions [begin, end) of one element block.
struct Segment {
  std::size_t block;
  std::size_t begin;
  std::size_t end;
};

class Document {
 public:
  // Reads `len` bytes as one pickle ending in STOP with nothing after it.
  // Throws StreamError.
  static Document read(const std::uint8_t* data, std::size_t len);

  std::size_t root() const { return root_; }
  std::size_t node_count() const { return nodes_.size(); }
  std::size_t block_count() const { return blocks_.size(); }

  // The node that `node` stands for once BUILD replacements are followed.
  // Every accessor below expects a resolved node.
  std::size_t resolve(std::size_t node) const {
    const std::size_t a = nodes_[node].alias;
    return a == kNoIndex ? node : a;
  }

  Kind kind(std::size_t node) const { return nodes_[node].kind; }
  bool is_container(std::size_t node) const { return kind(node) >= Kind::List && kind(node) <= Kind::Dict; }
  bool boolean(std::size_t node) const { return nodes_[node].flag != 0; }
  std::int64_t integer(std::size_t node) const { return nodes_[node].u.i; }
  double real(std::size_t node) const { return nodes_[node].u.f; }
  Callable callable(std::size_t node) const { return static_cast<Callable>(nodes_[node].flag); }
  std::string_view text(std::size_t node) const { return span_view(nodes_[node]); }

  // Bytes: the value is either raw bytes or the low eight bits of each code
  // point of a text (the form older protocols use to carry bytes).
  bool bytes_equal(std::size_t node, std::string_view other) const;
  std::string bytes(std::size_t node) const;

  // Big integers keep their source: little-endian two's complement bytes, or
  // the decimal text of a textual opcode (sign and digits).
  bool big_is_binary(std::size_t node) const { return nodes_[node].form == kFormBinary; }
  std::string_view big_source(std::size_t node) const { return span_view(nodes_[node]); }

  // Number of elements of a container (a dict counts its keys and values).
  std::size_t length(std::size_t node) const;

  // The element runs of a container in order; empty for an empty container.
  void segments(std::size_t node, std::vector<Segment>& out) const;
  const std::vector<std::size_t>& block_elements(std::size_t block) const { return blocks_[block].elems; }
  // A block continues the first `parent_length` elements of its parent block
  // chain (kNoIndex for none) with its own elements.
  std::size_t block_parent(std::size_t block) const { return blocks_[block].parent; }
  std::size_t block_parent_length(std::size_t block) const { return blocks_[block].parent_len; }
  // Where `node`'s elements end inside its block chain: the block and the
  // total length (parent prefix included).
  std::size_t view_block(std::size_t node) const { return nodes_[node].u.view.block; }

  // Calls f(element) for each element in order until f returns false.
  // Returns false if stopped early.
  template <class F>
  bool for_each_element(std::size_t node, F&& f) const {
    std::vector<Segment> segs;
    segments(node, segs);
    for (const Segment& s : segs) {
      const std::vector<std::size_t>& e = blocks_[s.block].elems;
      for (std::size_t i = s.begin; i < s.end; ++i)
        if (!f(e[i])) return false;
    }
    return true;
  }

 private:
  friend class Reader;

  static constexpr std::uint8_t kFormInput = 0;   // span into the input
  static constexpr std::uint8_t kFormArena = 1;   // span into the decoded-text arena
  static constexpr std::uint8_t kFormBinary = 2;  // big integer: little-endian bytes in the input
  static constexpr std::uint8_t kFormLatin1Input = 3;  // bytes from the code points of a text
  static constexpr std::uint8_t kFormLatin1Arena = 4;

  struct Span {
    std::size_t offset;
    std::size_t size;
  };
  struct View {
    std::size_t block;  // kNoIndex: empty container
    std::size_t len;    // element count, used when `live` is clear
  };
  struct Node {
    Kind kind = Kind::None;
    std::uint8_t flag = 0;  // Bool value; Global: its Callable
    std::uint8_t form = kFormInput;
    bool live = false;  // container that owns the end of its block and grows it in place
    std::size_t alias = kNoIndex;
    union {
      std::int64_t i;
      double f;
      Span span;
      View view;
    } u{};
  };
  struct Block {
    std::size_t parent = kNoIndex;
    std::size_t parent_len = 0;
    std::vector<std::size_t> elems;
  };

  std::string_view span_view(const Node& n) const;

  const std::uint8_t* input_ = nullptr;
  std::string arena_;
  std::vector<Node> nodes_;
  std::vector<Block> blocks_;
  std::size_t root_ = kNoIndex;
};

// Text helpers shared with the keyword decoder.
bool is_valid_utf8(const std::uint8_t* p, std::size_t n);
// Bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Appends code point `cp` in the backslash-escaped form used in descriptions.
// `quote` is the delimiter that must be escaped ('"' or '\'').
void append_escaped(std::string& out, char32_t cp, char quote);

}  // namespace tessaline::plugins::pickle
