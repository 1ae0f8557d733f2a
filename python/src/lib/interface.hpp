#pragma once
// The interface of tessaline_python as C++: the records and the enumeration with
// their codecs, and the internal batch function behind each plain function, all
// generated from item_table.hpp.
#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "codec.hpp"
#include "guard.hpp"
#include "item_macros.hpp"

namespace tessaline_python {

using namespace types;

namespace detail {
template <class R, class... A>
using FnType = R(A...);
}  // namespace detail

// Types pass.
#include "item_table.hpp"

// Decls pass: `FnType<R, A...> name;` declares `R name(A...)`.
#define TL_FUNCTION(name, NAME, Ret, ...) detail::FnType<Ret TL_FOR_EACH(TL_ARG_TYPE, ~, __VA_ARGS__)> name;
#define TL_FUNCTION_UNGUARDED(name, NAME, Ret, ...) TL_FUNCTION(name, NAME, Ret, __VA_ARGS__)
#include "item_table.hpp"

}  // namespace tessaline_python
