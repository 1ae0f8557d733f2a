#pragma once
// The selection of an object method that is not the core's step: it makes its
// own call on the core (a const one where the method only reads) with the
// method's values, and that call's value is the result as it is. A call that
// returns nothing gives `Nothing`, and the method returns nothing. Record
// conversions that name such calls include this header, not the object frame.
#include <type_traits>

namespace tessaline_python::objects {

struct Nothing {};

template <class F>
struct CoreCall {
  F f;
  template <class Core, class... V>
  decltype(auto) operator()(Core& core, const V&... v) const {
    if constexpr (std::is_void_v<decltype(f(core, v...))>) {
      f(core, v...);
      return Nothing{};
    } else {
      return f(core, v...);
    }
  }
};

template <class F>
constexpr CoreCall<F> core_call(F f) {
  return {f};
}

template <class S>
inline constexpr bool is_core_call = false;
template <class F>
inline constexpr bool is_core_call<CoreCall<F>> = true;

}  // namespace tessaline_python::objects
