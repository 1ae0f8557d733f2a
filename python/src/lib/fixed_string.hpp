#pragma once
// A string literal usable as a template argument, so argument, field and item
// names travel inside types and every description is built at compile time.
#include <cstddef>
#include <string_view>

namespace tessaline_python {

template <std::size_t N>
struct FixedString {
  char s[N]{};
  constexpr FixedString(const char (&x)[N]) {
    for (std::size_t i = 0; i < N; ++i) s[i] = x[i];
  }
  constexpr std::size_t size() const { return N - 1; }
  constexpr std::string_view view() const { return {s, N - 1}; }
};

// A declared argument: its name exactly as the interface description gives it
// and its interface type.
template <FixedString Name, class T>
struct Arg {
  using type = T;
  static constexpr std::string_view name = Name.view();
};

}  // namespace tessaline_python
