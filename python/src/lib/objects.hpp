#pragma once
// The streaming-object frame of tessaline_python: the object block, checked
// handles, reference counting, the per-object lock with its poison flag, and
// the constructor, method, clone and free bodies that the TL_OBJECT rows of the
// item table expand into.
//
// An object is one heap block holding its strong count, its lock, its poison
// flag and one core indicator value. The caller holds an opaque handle, never
// an address: a slot index and that slot's generation, looked up in the handle
// table (objects_registry.cpp). Every export checks its handle first; 0, a value
// never issued, a destroyed object's handle and a handle of another object type
// all fail with "invalid object handle". A slot's generation advances whenever
// its object is destroyed, so a handle value is never issued twice.
//
// Call protocol of a method: the call takes over the reference its handle
// stands for and gives it up on every path (destroying the object when it was
// the last); it lifts its arguments, takes the lock, fails with the poison text
// on a poisoned object, steps the core (or makes the method's own core call),
// poisons the object if that fails, releases the lock, and only then turns a
// copy of the output into the result.
// A failure after the lock is released does not poison.
//
// Handles must not be used after their last reference is gone: the check above
// catches a handle that is stale when the call starts, not one whose last
// reference another thread gives up while the call runs.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "batch.hpp"
#include "core_call.hpp"
#include "guard.hpp"
#include "item_macros.hpp"
#include "meta.hpp"

// Test-only fault injection. The shipped library references this hook weakly
// and never defines it, so there it is null and never called. A test binary or
// a test-only library loaded first defines it; a non-null text it returns makes
// that object's method call fail with that text at `stage`.
extern "C" __attribute__((weak, visibility("default"))) const char* tessaline_python_object_fault(
    const char* object, const char* method, int stage);

namespace tessaline_python::objects {

inline constexpr std::string_view kPoisonText =
    "called `Result::unwrap()` on an `Err` value: PoisonError { .. }";
inline constexpr std::string_view kInvalidHandleText = "invalid object handle";
inline constexpr std::string_view kCountOverflowText = "reference count overflow";
inline constexpr std::uint64_t kMaxStrongCount = 0x7fffffffffffffffULL;

// Stages at which the fault hook may fail a method call.
enum FaultStage : int {
  kFaultInsideLock = 0,   // with the lock held, before the core step: poisons
  kFaultAfterUnlock = 1,  // after the lock is released, before lowering: does not
};

// Whether an object row carries the shared object documentation.
inline constexpr bool documented = true;
inline constexpr bool undocumented = false;

// ---- Handle table -------------------------------------------------------------

// Registers a live block of the object type `type` and returns its new handle.
std::uint64_t register_object(const void* type, void* block);
// The block behind a live handle of that type; throws Panic otherwise.
void* lookup_object(std::uint64_t handle, const void* type);
// Ends a live handle: it is never valid again.
void unregister_object(std::uint64_t handle) noexcept;

// ---- Object block ---------------------------------------------------------------

template <class Core>
struct Block {
  template <class... X>
  explicit Block(X&&... x) : core(std::forward<X>(x)...) {}

  std::atomic<std::uint64_t> strong{1};  // references held by callers
  std::mutex lock;                       // guards `poisoned` and `core`
  bool poisoned = false;
  Core core;
};

// Optional per-object hooks, by specialisation on the object's tag:
//   static Core make(lifted constructor arguments...)   builds the core in place
//       of Core(arguments...) (a custom lift of the constructor's arguments)
//   static std::optional<Result> before(const lifted method arguments&...)
//       a test before the lock: a value it returns is the call's result and the
//       core is not stepped; a `before` that takes the object's block first
//       may read the core through `with_lock`
//   static Output skipped(const Core&)   the step output of a bar whose NaN is
//       skipped, in place of the result's empty value (read under the lock; the
//       selection then runs on it as on a step's output)
template <class Tag>
struct ObjectHooks {};

// Identity of an object type in the handle table.
template <class Tag>
inline constexpr char type_id = 0;

template <class Tag>
using BlockOf = Block<typename Tag::core>;

template <class Tag>
BlockOf<Tag>* lookup(std::uint64_t handle) {
  return static_cast<BlockOf<Tag>*>(lookup_object(handle, &type_id<Tag>));
}

// Gives up one reference; the last one destroys the object.
template <class Tag>
void give_up(std::uint64_t handle, BlockOf<Tag>* block) noexcept {
  if (block->strong.fetch_sub(1) == 1) {
    unregister_object(handle);
    delete block;
  }
}

// The reference a method call took over, given up when the call ends.
template <class Tag>
struct HeldReference {
  std::uint64_t handle;
  BlockOf<Tag>* block;
  HeldReference(std::uint64_t h, BlockOf<Tag>* b) noexcept : handle(h), block(b) {}
  HeldReference(const HeldReference&) = delete;
  HeldReference& operator=(const HeldReference&) = delete;
  ~HeldReference() { give_up<Tag>(handle, block); }
};

inline void fault_point(const char* object, const char* method, FaultStage stage) {
  if (&tessaline_python_object_fault != nullptr) {
    if (const char* text = tessaline_python_object_fault(object, method, stage)) throw Panic(text);
  }
}

// An argument of a method: its interface name and type, and whether a NaN in it
// leaves the core unstepped (the step then gives the result's empty value).
template <FixedString Name, class T, bool NanSkipped>
struct MethodArg : Arg<Name, T> {
  static constexpr bool nan_skipped = NanSkipped;
};

// One core step from the method's values in declared order: a core whose
// `next` takes them as they are gets them so; otherwise two, three or four
// numbers form the core's Pair, HLC or HLCV bar.
template <class Core, class... V>
decltype(auto) step_core(Core& core, const V&... v) {
  if constexpr (requires { core.next(v...); })
    return core.next(v...);
  else
    return detail::step(core, v...);
}

// Runs `f` on the core under the object's lock: a poisoned object fails with
// the poison text, and a failure inside `f` poisons it.
template <class Core, class F>
decltype(auto) with_lock(Block<Core>& block, F&& f) {
  const std::lock_guard<std::mutex> guard(block.lock);
  if (block.poisoned) throw Panic(std::string(kPoisonText));
  try {
    return f(block.core);
  } catch (...) {
    block.poisoned = true;
    throw;
  }
}

template <class... A, class... V>
bool nan_skipped_bar(const V&... v) {
  return ((A::nan_skipped && std::isnan(static_cast<double>(v))) || ...);
}

template <class Tag, class... A, std::size_t... I>
std::uint64_t construct(std::tuple<Incoming<typename A::type>...>& in, std::index_sequence<I...>) {
  using Core = typename Tag::core;
  using Hooks = ObjectHooks<Tag>;
  // Braced initialisation evaluates the lifts left to right.
  std::tuple<typename A::type...> values{lift_arg<A>(std::get<I>(in))...};
  std::unique_ptr<Block<Core>> block;
  if constexpr (requires { Hooks::make(std::move(std::get<I>(values))...); })
    block = std::make_unique<Block<Core>>(Hooks::make(std::move(std::get<I>(values))...));
  else
    block = std::make_unique<Block<Core>>(std::move(std::get<I>(values))...);
  const std::uint64_t handle = register_object(&type_id<Tag>, block.get());
  block.release();
  return handle;
}

// Constructor export body: handle of a new object with one reference, or 0 with
// status 2 (nothing left allocated, every argument buffer consumed).
template <class Tag, class... A>
std::uint64_t object_construct(CallStatus* status, CArg<typename A::type>... raw) noexcept {
  return run_guarded<std::uint64_t>(status, [&]() -> std::uint64_t {
    std::tuple<Incoming<typename A::type>...> in{raw...};
    return construct<Tag, A...>(in, std::index_sequence_for<A...>{});
  });
}

template <class Ret>
CRet<Ret> lower_result(Ret r) {
  if constexpr (by_value_v<Ret>)
    return r;
  else
    return lower_value<Ret>(r);
}

template <class Tag, FixedString Method, class Ret, class... A, class Select, std::size_t... I>
CRet<Ret> call(std::uint64_t handle, Select select, std::tuple<Incoming<typename A::type>...>& in,
               std::index_sequence<I...>) {
  using Hooks = ObjectHooks<Tag>;
  BlockOf<Tag>* block = lookup<Tag>(handle);
  const HeldReference<Tag> reference{handle, block};
  const std::tuple<typename A::type...> values{lift_arg<A>(std::get<I>(in))...};
  if constexpr (requires { Hooks::before(*block, std::get<I>(values)...); }) {
    if (std::optional<Ret> early = Hooks::before(*block, std::get<I>(values)...)) return lower_result<Ret>(*early);
  } else if constexpr (requires { Hooks::before(std::get<I>(values)...); }) {
    if (std::optional<Ret> early = Hooks::before(std::get<I>(values)...)) return lower_result<Ret>(*early);
  }
  // The core call: the step, or the method's own call.
  const auto run = [&](typename Tag::core& core) -> decltype(auto) {
    if constexpr (is_core_call<Select>)
      return select(core, std::get<I>(values)...);
    else
      return step_core(core, std::get<I>(values)...);
  };
  using Output = std::remove_cvref_t<decltype(run(block->core))>;
  std::optional<Output> output;
  with_lock(*block, [&](typename Tag::core& core) {
    if (!nan_skipped_bar<A...>(std::get<I>(values)...)) {
      fault_point(Tag::name, Method.s, kFaultInsideLock);
      output.emplace(run(core));
    } else if constexpr (requires { Hooks::skipped(std::as_const(core)); }) {
      output.emplace(Hooks::skipped(std::as_const(core)));
    }
  });
  fault_point(Tag::name, Method.s, kFaultAfterUnlock);
  if constexpr (std::is_void_v<Ret>)
    return;
  else if constexpr (is_core_call<Select>)
    return lower_result<Ret>(output ? Ret(std::move(*output)) : empty_value<Ret>());
  else
    return lower_result<Ret>(output ? Ret(select(*output)) : empty_value<Ret>());
}

// Method export body: takes over the handle's reference and gives it up on
// every path; failures are status 2 with the zero result.
template <class Tag, FixedString Method, class Ret, class... A, class Select>
CRet<Ret> object_method(std::uint64_t handle, Select select, CallStatus* status,
                        CArg<typename A::type>... raw) noexcept {
  return run_guarded<CRet<Ret>>(status, [&]() -> CRet<Ret> {
    std::tuple<Incoming<typename A::type>...> in{raw...};
    return call<Tag, Method, Ret, A...>(handle, select, in, std::index_sequence_for<A...>{});
  });
}

// Clone export body: one more reference; a count that would pass 2^63 - 1 is
// refused and left as it is.
template <class Tag>
std::uint64_t object_clone(std::uint64_t handle, CallStatus* status) noexcept {
  return run_guarded<std::uint64_t>(status, [&]() -> std::uint64_t {
    BlockOf<Tag>* block = lookup<Tag>(handle);
    std::uint64_t count = block->strong.load();
    do {
      if (count >= kMaxStrongCount) throw Panic(std::string(kCountOverflowText));
    } while (!block->strong.compare_exchange_weak(count, count + 1));
    return handle;
  });
}

// Free export body: gives up one reference.
template <class Tag>
void object_free(std::uint64_t handle, CallStatus* status) noexcept {
  run_guarded<void>(status, [&] { give_up<Tag>(handle, lookup<Tag>(handle)); });
}

constexpr bool is_lower_of(std::string_view lower, std::string_view name) {
  if (lower.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower[i] != l) return false;
  }
  return true;
}

}  // namespace tessaline_python::objects

// ---- Row expansion ------------------------------------------------------------
//
// TL_OBJECT_TAG(row...) declares the object's tag (objects::tags::<Class>: the
// core type and the class name); TL_OBJECT_EXPORTS(row...) emits its
// description symbols, checksum exports and the constructor, method, clone and
// free exports. Hooks (ObjectHooks<tags::Class>) are specialised between the two.
// Both expand inside namespace tessaline_python.

#define TL_OBJ_CALL(m, ...) m(__VA_ARGS__)

// The core type is named before the tag exists, so a class named as its core
// (T3) still finds the core, not itself.
#define TL_OBJECT_TAG(Class, lower, UPPER, doc, Core, ...) \
  namespace objects::tags {                                \
  using Class##_core = Core;                               \
  struct Class {                                           \
    using core = Class##_core;                             \
    static constexpr const char* name = #Class;            \
  };                                                       \
  }

#define TL_OBJ_META_SYMBOL(symbol, ...) \
  extern "C" TL_EXPORT const std::array<std::uint8_t, __VA_ARGS__::size> symbol = __VA_ARGS__::bytes;

// Method arguments are (type, name) or (type, name, nan_skipped).
#define TL_OBJ_FLAG_ false
#define TL_OBJ_FLAG_nan_skipped true
#define TL_OBJ_ARG_FLAG(t, n, ...) TL_OBJ_FLAG_##__VA_ARGS__
#define TL_OBJ_METHOD_ARG(ctx, p) \
  , ::tessaline_python::objects::MethodArg<TL_TUPLE_NAME_STR p, TL_TUPLE_TYPE p, TL_OBJ_ARG_FLAG p>
#define TL_OBJ_CPARAM(ctx, p) TL_OBJ_CPARAM_I p
#define TL_OBJ_CPARAM_I(t, n, ...) ::tessaline_python::CArg<t> tl_##n,
#define TL_OBJ_CNAME(ctx, p) TL_OBJ_CNAME_I p
#define TL_OBJ_CNAME_I(t, n, ...) , tl_##n

#define TL_OBJECT_EXPORTS(Class, lower, UPPER, doc, Core, ctor, ...)                                      \
  static_assert(meta::is_upper_of(#UPPER, #Class), "upper-case spelling of " #Class);                     \
  static_assert(objects::is_lower_of(#lower, #Class), "lower-case spelling of " #Class);                  \
  TL_OBJ_META_SYMBOL(LINKWELL_META_TESSALINE_PYTHON_INTERFACE_##UPPER,                                    \
                     meta::Description<meta::ObjectItem<#Class, objects::doc>>)                           \
  TL_OBJ_CALL(TL_OBJ_CTOR, Class, lower, UPPER, TL_UNPACK ctor)                                           \
  TL_FOR_EACH_B(TL_OBJ_METHOD, (Class, lower, UPPER), __VA_ARGS__)                                        \
  extern "C" TL_EXPORT std::uint64_t linkwell_tessaline_python_fn_clone_##lower(std::uint64_t handle,     \
                                                                                CallStatus* status) noexcept { \
    return objects::object_clone<objects::tags::Class>(handle, status);                                   \
  }                                                                                                       \
  extern "C" TL_EXPORT void linkwell_tessaline_python_fn_free_##lower(std::uint64_t handle,               \
                                                                      CallStatus* status) noexcept {      \
    objects::object_free<objects::tags::Class>(handle, status);                                           \
  }

#define TL_OBJ_CTOR(Class, lower, UPPER, name, NAME, ...)                                                 \
  static_assert(meta::is_upper_of(#NAME, #name), "upper-case spelling of " #name);                        \
  namespace items {                                                                                       \
  using constructor_##lower##_##name =                                                                    \
      meta::Description<meta::ConstructorItem<#Class, #name TL_FOR_EACH(TL_ARG_DESC, ~, __VA_ARGS__)>>;   \
  }                                                                                                       \
  TL_OBJ_META_SYMBOL(LINKWELL_META_TESSALINE_PYTHON_CONSTRUCTOR_##UPPER##_##NAME,                         \
                     items::constructor_##lower##_##name)                                                 \
  extern "C" TL_EXPORT std::uint16_t linkwell_tessaline_python_checksum_constructor_##lower##_##name()    \
      noexcept {                                                                                          \
    return items::constructor_##lower##_##name::checksum;                                                 \
  }                                                                                                       \
  extern "C" TL_EXPORT std::uint64_t linkwell_tessaline_python_fn_constructor_##lower##_##name(           \
      TL_FOR_EACH(TL_OBJ_CPARAM, ~, __VA_ARGS__) CallStatus* status) noexcept {                           \
    return objects::object_construct<objects::tags::Class TL_FOR_EACH(TL_ARG_DESC, ~, __VA_ARGS__)>(      \
        status TL_FOR_EACH(TL_OBJ_CNAME, ~, __VA_ARGS__));                                                \
  }

#define TL_OBJ_METHOD(ctx, m) TL_OBJ_CALL(TL_OBJ_METHOD_I, TL_UNPACK ctx, TL_UNPACK m)
#define TL_OBJ_METHOD_I(Class, lower, UPPER, name, NAME, Ret, select, ...)                                \
  static_assert(meta::is_upper_of(#NAME, #name), "upper-case spelling of " #name);                        \
  namespace items {                                                                                       \
  using method_##lower##_##name =                                                                         \
      meta::Description<meta::MethodItem<#Class, #name, Ret TL_FOR_EACH(TL_ARG_DESC, ~, __VA_ARGS__)>>;   \
  }                                                                                                       \
  TL_OBJ_META_SYMBOL(LINKWELL_META_TESSALINE_PYTHON_METHOD_##UPPER##_##NAME, items::method_##lower##_##name) \
  extern "C" TL_EXPORT std::uint16_t linkwell_tessaline_python_checksum_method_##lower##_##name() noexcept { \
    return items::method_##lower##_##name::checksum;                                                      \
  }                                                                                                       \
  extern "C" TL_EXPORT ::tessaline_python::CRet<Ret> linkwell_tessaline_python_fn_method_##lower##_##name( \
      std::uint64_t handle, TL_FOR_EACH(TL_OBJ_CPARAM, ~, __VA_ARGS__) CallStatus* status) noexcept {     \
    return objects::object_method<objects::tags::Class, #name,                                            \
                                  Ret TL_FOR_EACH(TL_OBJ_METHOD_ARG, ~, __VA_ARGS__)>(                    \
        handle, select, status TL_FOR_EACH(TL_OBJ_CNAME, ~, __VA_ARGS__));                                \
  }
