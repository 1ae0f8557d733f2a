// libFuzzer target: the pickle reader and keyword decoding on arbitrary bytes.
// Any input must end in a record or in a failure text of the two documented
// forms; a crash, a sanitizer report, an exception of another type or a
// failure text of another form is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "lib/kwargs.hpp"
#include "lib/pickle.hpp"

namespace {

// Every field kind in one record.
TESSALINE_KWARGS(FuzzKwargs, (bool, flag), (std::vector<double>, weights), (double, scale), (std::uint8_t, kind),
                 (std::size_t, period));

void check_text(std::string_view text, std::size_t size) {
  constexpr std::string_view kStream = "eval error at offset ";
  constexpr std::string_view kValue = "decoding error: ";
  if (text.substr(0, kValue.size()) == kValue) return;
  if (text.substr(0, kStream.size()) != kStream) std::abort();
  const std::size_t offset = std::strtoull(text.data() + kStream.size(), nullptr, 10);
  if (offset > size) std::abort();
}

template <class R>
void decode(const std::uint8_t* data, std::size_t size) {
  try {
    (void)tessaline::plugins::decode_kwargs<R>(data, size);
  } catch (const tessaline::plugins::KwargsError& e) {
    check_text(e.what(), size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tessaline::plugins::pickle::Document;
  try {
    const Document doc = Document::read(data, size);
    // Walk the root's elements once, as the decoder would.
    const std::size_t root = doc.resolve(doc.root());
    if (doc.is_container(root)) {
      std::size_t count = 0;
      doc.for_each_element(root, [&](std::size_t e) {
        (void)doc.kind(doc.resolve(e));
        ++count;
        return true;
      });
      if (count != doc.length(root)) std::abort();
    }
  } catch (const tessaline::plugins::pickle::StreamError& e) {
    if (e.offset() > size) std::abort();
  }
  decode<tessaline::plugins::SmaKwargs>(data, size);
  decode<tessaline::plugins::MacdKwargs>(data, size);
  decode<tessaline::plugins::BbandsKwargs>(data, size);
  decode<FuzzKwargs>(data, size);
  return 0;
}
