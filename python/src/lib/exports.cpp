// Exports pass over the item table: for every item its C export, its
// description symbol (exact bytes; the symbol's size is the description's
// length) and, for functions, its checksum export computed from those bytes.
#include "interface.hpp"

namespace tessaline_python {

// A description as an exported read-only data symbol.
#define TL_META_SYMBOL(symbol, Desc) \
  extern "C" TL_EXPORT const std::array<std::uint8_t, Desc::size> symbol = Desc::bytes;

// Both the guarded and unguarded function forms use this. At compile time it rejects a NAME that
// is not the upper-case spelling of name. It then builds items::func_<name> from the return type
// and each argument's description, exports those bytes as a data symbol, and exports a function
// that returns the checksum computed from the same bytes.
#define TL_FUNCTION_META(name, NAME, Ret, ...)                                                          \
  static_assert(meta::is_upper_of(#NAME, #name), "upper-case spelling of " #name);                      \
  namespace items {                                                                                     \
  using func_##name =                                                                                   \
      meta::Description<meta::FunctionItem<#name, Ret TL_FOR_EACH(TL_ARG_DESC, ~, __VA_ARGS__)>>;       \
  }                                                                                                     \
  TL_META_SYMBOL(LINKWELL_META_TESSALINE_PYTHON_FUNC_##NAME, items::func_##name)                        \
  extern "C" TL_EXPORT std::uint16_t linkwell_tessaline_python_checksum_func_##name() noexcept {        \
    return items::func_##name::checksum;                                                                \
  }

// Records and enums publish only a description symbol, with no call export and no checksum
// function.
#define TL_RECORD(Name, NAME, ...)                                                 \
  static_assert(meta::is_upper_of(#NAME, #Name), "upper-case spelling of " #Name); \
  TL_META_SYMBOL(LINKWELL_META_TESSALINE_PYTHON_RECORD_##NAME, meta::Description<meta::RecordItem<Name>>)

#define TL_ENUM(Name, NAME, ...)                                                   \
  static_assert(meta::is_upper_of(#NAME, #Name), "upper-case spelling of " #Name); \
  TL_META_SYMBOL(LINKWELL_META_TESSALINE_PYTHON_ENUM_##NAME, meta::Description<meta::EnumItem<Name>>)

// The C parameters follow the arguments in order, with the status pointer last; guarded_call
// receives status so that a failure in the wrapped function is reported through it.
#define TL_FUNCTION(name, NAME, Ret, ...)                                                          \
  TL_FUNCTION_META(name, NAME, Ret, __VA_ARGS__)                                                   \
  extern "C" TL_EXPORT CRet<Ret> linkwell_tessaline_python_fn_func_##name(                         \
      TL_FOR_EACH(TL_ARG_CPARAM, ~, __VA_ARGS__) CallStatus* status) noexcept {                    \
    return guarded_call<Ret TL_FOR_EACH(TL_ARG_DESC, ~, __VA_ARGS__)>(                             \
        status, &::tessaline_python::name TL_FOR_EACH(TL_ARG_CNAME, ~, __VA_ARGS__));              \
  }

// Keeps the status parameter so the C signature matches the guarded form, but never reads it;
// unguarded_call is given no status.
#define TL_FUNCTION_UNGUARDED(name, NAME, Ret, ...)                                                \
  TL_FUNCTION_META(name, NAME, Ret, __VA_ARGS__)                                                   \
  extern "C" TL_EXPORT CRet<Ret> linkwell_tessaline_python_fn_func_##name(                         \
      TL_FOR_EACH(TL_ARG_CPARAM, ~, __VA_ARGS__) CallStatus* /*status*/) noexcept {                \
    return unguarded_call<Ret TL_FOR_EACH(TL_ARG_DESC, ~, __VA_ARGS__)>(                           \
        &::tessaline_python::name TL_FOR_EACH(TL_ARG_CNAME, ~, __VA_ARGS__));                      \
  }

#include "item_table.hpp"

// The namespace description is exported once, after every item in the table.
TL_META_SYMBOL(LINKWELL_META_NAMESPACE_TESSALINE_PYTHON, meta::Description<meta::NamespaceItem>)

// The worked examples of the description layout, pinned.
static_assert(items::func_nse_risk_free_rate::size == 42);
// A change to the description layout or checksum computation that alters these pinned values stops
// the build here.
static_assert(items::func_nse_risk_free_rate::checksum == 58495);
static_assert(meta::Description<meta::MethodItem<"Alma", "next", f64, Arg<"input", f64>>>::size == 41);
static_assert(meta::Description<meta::MethodItem<"Alma", "next", f64, Arg<"input", f64>>>::checksum == 16366);
static_assert(meta::Description<meta::EnumItem<SwissMode>>::size == 146);
static_assert(meta::Description<meta::NamespaceItem>::size == 35);
static_assert(meta::kObjectDoc.size() == 339);
// The object description's size is a sum whose last term, 339, is the object doc length pinned on
// the line above.
static_assert(meta::Description<meta::ObjectItem<"Alma", true>>::size == 1 + 17 + 5 + 2 + 339);
// std::get<5> is the sixth entry of the record's field list, and its doc is pinned at 54 bytes.
static_assert(std::get<5>(RecordInfo<GaussianHmmParamsPy>::fields).doc.size() == 54);

}  // namespace tessaline_python
