// Exports pass over the item table: the C export of every item.
#include "interface.hpp"

namespace tessaline_python {

#define TL_FUNCTION(name, NAME, Ret, ...)                                                          \
  extern "C" TL_EXPORT CRet<Ret> linkwell_tessaline_python_fn_func_##name(                         \
      TL_FOR_EACH(TL_ARG_CPARAM, ~, __VA_ARGS__) CallStatus* status) noexcept {                    \
    return guarded_call<Ret TL_FOR_EACH(TL_ARG_DESC, ~, __VA_ARGS__)>(                             \
        status, &::tessaline_python::name TL_FOR_EACH(TL_ARG_CNAME, ~, __VA_ARGS__));              \
  }

#define TL_FUNCTION_UNGUARDED(name, NAME, Ret, ...)                                                \
  extern "C" TL_EXPORT CRet<Ret> linkwell_tessaline_python_fn_func_##name(                         \
      TL_FOR_EACH(TL_ARG_CPARAM, ~, __VA_ARGS__) CallStatus* /*status*/) noexcept {                \
    return unguarded_call<Ret TL_FOR_EACH(TL_ARG_DESC, ~, __VA_ARGS__)>(                           \
        &::tessaline_python::name TL_FOR_EACH(TL_ARG_CNAME, ~, __VA_ARGS__));                      \
  }

#include "item_table.hpp"

}  // namespace tessaline_python
