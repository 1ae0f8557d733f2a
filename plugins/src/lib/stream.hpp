#pragma once
// The row engine: one loop that turns input views into a result, for every
// streaming plug-in.
//
//   drive<Policy>(rows, step, sink, substitutes, inputs...)
//
// walks `rows` rows of the inputs (Float64, Boolean or UInt32 views) and, row by
// row, asks the policy what the row is and tells the sink (lib/sinks.hpp):
//
//   skip_missing_rows   a missing value in a Float64 input: sink.on_missing; else
//                       NaN in one: sink.on_nan; else sink.on_value(step(values))
//   skip_nan_rows       a missing value or NaN: sink.on_nan; else the step
//   skip_missing_and_infinite_rows
//                       as skip_missing_rows, an infinity counting as NaN: for a
//                       recursive step that one infinite value would turn NaN for
//                       good
//   step_every_row      every row steps; a missing value is its input's substitute,
//                       NaN and infinities pass
//   length_only         no input is read: the step, called with nothing, gives
//                       every one of the `rows` rows
//
// Only the last kind of row steps. A Boolean input is a flag, not a measurement:
// a missing flag is its substitute (false) and never skips a row. Under the
// skipping policies a dense run of rows into a sink of Float64 columns goes
// through the step's block form where it has one (block.hpp): the missing-then-NaN
// rule and the block hooks are one engine.
//
// `step` is a core indicator (its `next` is called with one value, or with the
// values as the bar shape it takes: Pair, HLC, OHLC or HLCV, or as separate
// arguments) or any callable taking the values. Everything is a template over the
// step: no virtual call, no allocation per row. The columns are walked in
// segments inside which every input sits in one chunk; the layout (validity
// present or not) is decided once per segment, never per row.
//
// Helpers for tests and whole-series plug-ins:
//
//   stream_apply(step, x, ...)            1-4 Float64 inputs -> Float64 column ""
//   stream_apply_i32(step, x)             the Int32 variant (NaN input -> missing)
//   stream_apply(elementwise(f), x, ...)  the same for a stateless formula f, with a
//                                         branch-free loop on rows without nulls
//   stream_apply_multi(step, "name", {"a", "b"}, x, ...)
//                                         several outputs -> Struct of Float64 fields
//   for_each_row(rows, fn, ins...)        every row, fn(i, optional values...)
//   float64_values / uint32_values        whole-series reads into plain vectors
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/column.hpp"
#include "lib/out_column.hpp"
#include "lib/sinks.hpp"
#include "block.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"
#include "utils/nan_scan.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaline::plugins {

// ---- stepping an indicator -----------------------------------------------------

template <class S, class... D>
inline decltype(auto) call_step(S& s, D... xs) {
  if constexpr (std::is_invocable_v<S&, D...>) {
    return s(xs...);
  } else if constexpr (sizeof...(D) == 1 || requires { s.next(xs...); }) {
    return s.next(xs...);
  } else if constexpr (sizeof...(D) == 2) {
    return s.next(Pair{xs...});
  } else if constexpr (sizeof...(D) == 3) {
    return s.next(HLC{xs...});
  } else if constexpr (requires { s.next(OHLC{xs...}); }) {
    return s.next(OHLC{xs...});
  } else {
    return s.next(HLCV{xs...});
  }
}

// A stateless row formula: each row's result depends on that row's values only,
// and evaluating it never throws and has no effect besides its result, so it may
// also run on rows whose result is then replaced. `stream_apply` runs such a
// formula over segments without missing values in a loop with no branch, which
// the compiler can vectorise. Wrap a core indicator or a callable:
// elementwise(math::ACOS()), elementwise([](double a, double b) { return a + b; }).
template <class F>
struct Elementwise {
  F f;
  template <class... D>
  double operator()(D... xs) {
    return static_cast<double>(call_step(f, xs...));
  }
};
template <class F>
Elementwise<F> elementwise(F f) {
  return {std::move(f)};
}

// ---- lanes and segments ----------------------------------------------------------

namespace detail {

inline constexpr std::uint8_t kAllPresent = 0xFF;
inline constexpr std::uint8_t kAllMissing = 0x00;
inline constexpr std::size_t kAllBits = ~std::size_t{0};

// One input inside one segment. Index masks replace layout branches: an input
// without validity reads a constant all-present byte, an input past its end a
// constant all-missing byte and a constant value.
template <class T>
struct Lane {
  const T* values;
  std::size_t vmask;
  const std::uint8_t* bits;
  std::uint64_t bitoff;
  std::size_t bmask;
  bool present(std::size_t i) const {
    const std::uint64_t b = bitoff + i;
    return (bits[(b >> 3) & bmask] >> (b & 7)) & 1u;
  }
  T value(std::size_t i) const { return values[i & vmask]; }
};

struct BoolLane {
  const std::uint8_t* values;
  std::uint64_t valoff;
  std::size_t vmask;
  const std::uint8_t* bits;
  std::uint64_t bitoff;
  std::size_t bmask;
  bool present(std::size_t i) const {
    const std::uint64_t b = bitoff + i;
    return (bits[(b >> 3) & bmask] >> (b & 7)) & 1u;
  }
  bool value(std::size_t i) const {
    const std::uint64_t b = valoff + i;
    return (values[(b >> 3) & vmask] >> (b & 7)) & 1u;
  }
};

template <class Input>
struct LaneOf;
template <class T, TypeKind K, const char* E>
struct LaneOf<PrimitiveInput<T, K, E>> {
  using type = Lane<T>;
  static type at(const PrimitiveInput<T, K, E>& in, std::size_t slice, std::size_t pos) {
    const auto& s = in.slices()[slice];
    if (s.validity == nullptr) return {s.values + pos, kAllBits, &kAllPresent, 0, 0};
    return {s.values + pos, kAllBits, s.validity, s.bit_offset + pos, kAllBits};
  }
  static type exhausted() {
    static const T zero{};
    return {&zero, 0, &kAllMissing, 0, 0};
  }
};
template <>
struct LaneOf<BooleanInput> {
  using type = BoolLane;
  static type at(const BooleanInput& in, std::size_t slice, std::size_t pos) {
    const auto& s = in.slices()[slice];
    if (s.validity == nullptr) return {s.values, s.value_offset + pos, kAllBits, &kAllPresent, 0, 0};
    return {s.values, s.value_offset + pos, kAllBits, s.validity, s.bit_offset + pos, kAllBits};
  }
  static type exhausted() { return {&kAllMissing, 0, 0, &kAllMissing, 0, 0}; }
};

// Walks `rows` rows of the inputs in segments; calls
// seg(start_row, length, dense, lanes...) where `dense` means no input has a
// missing value in the segment (no validity, none past its end).
template <class Seg, class... Ins>
void walk_segments(std::size_t rows, Seg&& seg, const Ins&... ins) {
  constexpr std::size_t N = sizeof...(Ins);
  const std::tuple<const Ins&...> in(ins...);
  std::array<std::size_t, N> slice{}, pos{};
  std::size_t row = 0;
  while (row < rows) {
    std::size_t len = rows - row;
    bool dense = true;
    auto lanes = [&]<std::size_t... I>(std::index_sequence<I...>) {
      [[maybe_unused]] auto one = [&]<std::size_t k>(std::integral_constant<std::size_t, k>) {
        const auto& input = std::get<k>(in);
        using L = LaneOf<std::decay_t<decltype(input)>>;
        if (slice[k] >= input.slices().size()) {
          dense = false;
          return L::exhausted();
        }
        const auto& s = input.slices()[slice[k]];
        len = std::min(len, s.length - pos[k]);
        if (s.validity != nullptr) dense = false;
        return L::at(input, slice[k], pos[k]);
      };
      return std::make_tuple(one(std::integral_constant<std::size_t, I>{})...);
    }(std::index_sequence_for<Ins...>{});
    std::apply([&](const auto&... l) { seg(row, len, dense, l...); }, lanes);
    row += len;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            const auto& input = std::get<I>(in);
            if (slice[I] < input.slices().size()) {
              pos[I] += len;
              if (pos[I] == input.slices()[slice[I]].length) {
                ++slice[I];
                pos[I] = 0;
              }
            }
          }(),
          ...);
    }(std::index_sequence_for<Ins...>{});
  }
}

template <class T>
inline bool is_nan(T x) {
  if constexpr (std::is_floating_point_v<T>) return x != x;
  else return false;
}
template <class T>
inline bool non_finite(T x) {
  if constexpr (std::is_floating_point_v<T>) return !std::isfinite(x);
  else return false;
}

// A lane of a Float64 input holds measurements (a missing one may skip the row);
// any other lane holds flags or codes, whose missing value is their substitute.
template <class L>
inline constexpr bool is_measurement = std::is_floating_point_v<decltype(std::declval<const L&>().value(0))>;

}  // namespace detail

// ---- row policies ------------------------------------------------------------------

// The three skipping policies differ in what a present value skips (NaN, or any
// non-finite value) and in what a missing row gives (missing, or NaN). The block
// hooks step every value they are given, infinities included, so they serve only
// the rules that skip NaN alone; those rows inline every call (kInline), as the
// TA-Lib-compatible families always have. The others leave inlining to the
// compiler, as their rows always have, so that their recursive steps keep their
// exact code (a NaN that meets another NaN keeps the sign of whichever operand the
// compiler puts first).
enum class Skips : std::uint8_t { nan, non_finite };
template <Skips kWhat, bool kMissingIsNan>
struct SkippingRows {
  static constexpr bool kStepsEveryRow = false;
  static constexpr bool kBlockHooks = kWhat == Skips::nan;
  static constexpr bool kInline = kBlockHooks;
  template <class T>
  static bool skips(T x) {
    if constexpr (kWhat == Skips::nan) {
      return detail::is_nan(x);
    } else {
      return detail::non_finite(x);
    }
  }
  template <class Sink>
  static void missing(Sink& sink, std::size_t i) {
    if constexpr (kMissingIsNan) {
      sink.on_nan(i);
    } else {
      sink.on_missing(i);
    }
  }
};
struct SkipMissingRows : SkippingRows<Skips::nan, false> {
  static constexpr const char* name = "skip_missing_rows";
};
struct SkipNanRows : SkippingRows<Skips::nan, true> {
  static constexpr const char* name = "skip_nan_rows";
};
struct SkipMissingAndInfiniteRows : SkippingRows<Skips::non_finite, false> {
  static constexpr const char* name = "skip_missing_and_infinite_rows";
};
struct StepEveryRow {
  static constexpr const char* name = "step_every_row";
  static constexpr bool kStepsEveryRow = true;
  static constexpr bool kBlockHooks = false;
  static constexpr bool kInline = false;
};
// length_only: no value is read (the engine is given no input), and every one of
// the row count's rows steps the step called with nothing.
struct LengthOnlyRows : StepEveryRow {
  static constexpr const char* name = "length_only";
};
inline constexpr SkipMissingRows skip_missing_rows{};
inline constexpr SkipNanRows skip_nan_rows{};
inline constexpr SkipMissingAndInfiniteRows skip_missing_and_infinite_rows{};
inline constexpr StepEveryRow step_every_row{};
inline constexpr LengthOnlyRows length_only{};

// The substitutes of inputs that are all Float64 measurements under a skipping
// policy (never read).
template <std::size_t N>
inline constexpr auto kNoSubstitutes = [] {
  std::array<double, N> a{};
  a.fill(kNaN);
  return a;
}();

namespace detail {

// A lane's value at row i, or its substitute where it is missing.
template <class L, class S>
inline auto value_or(const L& lane, const S& sub, std::size_t i) {
  using V = decltype(lane.value(i));
  return lane.present(i) ? lane.value(i) : static_cast<V>(sub);
}
// Under a skipping policy a flag lane is never missing: its substitute stands in.
template <class L>
inline bool counts_present(const L& lane, std::size_t i) {
  if constexpr (is_measurement<L>) return lane.present(i);
  else return true;
}
template <class L, class S>
inline auto present_value(const L& lane, const S& sub, std::size_t i) {
  if constexpr (is_measurement<L>) return lane.value(i);
  else return value_or(lane, sub, i);
}

// The per-row rule (see the top of this file) over one segment. Dense segments
// skip the missing test.
template <class Policy, class Step, class Sink, class Subs, std::size_t... I, class... Lanes>
inline void run_segment(Step& step, Sink& sink, std::size_t start, std::size_t len, bool dense, const Subs& subs,
                        std::index_sequence<I...>, const Lanes&... lanes) {
  if constexpr (Policy::kStepsEveryRow) {
    if (dense) {
      for (std::size_t i = 0; i < len; ++i) sink.on_value(start + i, call_step(step, lanes.value(i)...));
    } else {
      for (std::size_t i = 0; i < len; ++i)
        sink.on_value(start + i, call_step(step, value_or(lanes, std::get<I>(subs), i)...));
    }
  } else if (dense) {
    for (std::size_t i = 0; i < len; ++i) {
      if ((Policy::skips(lanes.value(i)) || ...)) {
        sink.on_nan(start + i);
      } else {
        sink.on_value(start + i, call_step(step, lanes.value(i)...));
      }
    }
  } else {
    for (std::size_t i = 0; i < len; ++i) {
      if (!(counts_present(lanes, i) && ...)) {
        Policy::missing(sink, start + i);
      } else if ((Policy::skips(lanes.value(i)) || ...)) {
        sink.on_nan(start + i);
      } else {
        sink.on_value(start + i, call_step(step, present_value(lanes, std::get<I>(subs), i)...));
      }
    }
  }
}

template <class T>
inline constexpr bool is_elementwise = false;
template <class F>
inline constexpr bool is_elementwise<Elementwise<F>> = true;

using utils::any_nan8;

// All ones when x is a NaN, else zero, from integer operations only (a float
// comparison here would keep the loop below from vectorising).
inline std::uint64_t nan_mask(double x) {
  const std::uint64_t magnitude = std::bit_cast<std::uint64_t>(x) & 0x7FFF'FFFF'FFFF'FFFFu;
  return std::uint64_t{0} - ((0x7FF0'0000'0000'0000u - magnitude) >> 63);
}

// From this many rows on, a stateless formula's results are stored past the
// cache: they are not read back soon, and the stores then need no read of the
// lines first.
inline constexpr std::size_t kStreamRows = 65536;

// The dense rows of a stateless formula: out[i] = f(values at i), or the
// canonical NaN where any input is NaN. Blocks of 8 rows without a NaN (one
// test per block) store f directly, in a loop the compiler can vectorise; a
// block with a NaN chooses row by row by a bit mask. kStream: out is 16-byte
// aligned and the blocks are stored past the cache.
template <bool kStream = false, class F, class... V>
[[gnu::always_inline]] inline void elementwise_rows_body(F& f, double* __restrict out, std::size_t len,
                                                         const V* __restrict... in) {
  constexpr std::size_t kBlock = 8;
  const std::uint64_t nan_bits = std::bit_cast<std::uint64_t>(kNaN);
  auto row = [&](std::size_t i) {
    const std::uint64_t v = std::bit_cast<std::uint64_t>(f(in[i]...));
    const std::uint64_t m = (nan_mask(in[i]) | ...);
    out[i] = std::bit_cast<double>((v & ~m) | (nan_bits & m));
  };
  std::size_t i = 0;
  for (; i + kBlock <= len; i += kBlock) {
    if (!any_nan8(i, in...)) [[likely]] {
#if defined(__SSE2__)
      if constexpr (kStream) {
        alignas(16) double r[kBlock];
#pragma GCC unroll 8
        for (std::size_t k = 0; k < kBlock; ++k) r[k] = f(in[i + k]...);
#pragma GCC unroll 4
        for (std::size_t k = 0; k < kBlock; k += 2) _mm_stream_pd(out + i + k, _mm_load_pd(r + k));
        continue;
      }
#endif
#pragma GCC unroll 8
      for (std::size_t k = 0; k < kBlock; ++k) out[i + k] = f(in[i + k]...);
    } else {
      for (std::size_t k = 0; k < kBlock; ++k) row(i + k);
    }
  }
  for (; i < len; ++i) row(i);
}

// A function of its own (never inlined), so that the compiler keeps the
// promise of __restrict: out shares no memory with the inputs.
template <class F, class... V>
[[gnu::flatten, gnu::noinline]] void elementwise_rows(F& f, double* __restrict out, std::size_t len,
                                                      const V* __restrict... in) {
#if defined(__SSE2__)
  if (len >= kStreamRows) {
    std::size_t h = (reinterpret_cast<std::uintptr_t>(out) & 15) ? 1 : 0;
    elementwise_rows_body(f, out, h, in...);
    elementwise_rows_body<true>(f, out + h, len - h, (in + h)...);
    _mm_sfence();
    return;
  }
#endif
  elementwise_rows_body(f, out, len, in...);
}

// run_segment with every call inside it inlined. The step is called from both
// loops, so without `flatten` a large `next` stays an out-of-line call on every
// row. Policy::kInline says which rows take it (see the policies).
template <class Policy, class Step, class Sink, class Subs, class... Lanes>
[[gnu::flatten]] void run_segment_inline(Step& step, Sink& sink, std::size_t start, std::size_t len, bool dense,
                                         const Subs& subs, const Lanes&... lanes) {
  run_segment<Policy>(step, sink, start, len, dense, subs, std::index_sequence_for<Lanes...>{}, lanes...);
}

template <class Policy, class Step, class Sink, class Subs, class... Lanes>
inline void rows_of_segment(Step& step, Sink& sink, std::size_t start, std::size_t len, bool dense, const Subs& subs,
                            const Lanes&... lanes) {
  if constexpr (Policy::kInline) {
    run_segment_inline<Policy>(step, sink, start, len, dense, subs, lanes...);
  } else {
    run_segment<Policy>(step, sink, start, len, dense, subs, std::index_sequence_for<Lanes...>{}, lanes...);
  }
}

}  // namespace detail

namespace detail {
// A dense segment through the sink's block form, where the policy and the sink take
// one (dense lanes index their values directly: no input is past its end). The
// condition is this function's own parameter, so the call is only formed for a sink
// that has the block form.
template <bool kBlocks, class Step, class Sink, class... V>
inline bool ran_blocks(Step& s, Sink& sink, std::size_t start, std::size_t len, bool dense, const V*... values) {
  if constexpr (kBlocks) {
    if (dense) {
      sink.blocks(s, start, len, values...);
      return true;
    }
  }
  return false;
}
}  // namespace detail

// The engine (see the top of this file): `rows` rows of the inputs through
// `step` into `sink` under `Policy`. `subs` holds one substitute per input (read
// only where a value is missing and the policy does not skip the row). A step of
// plain values (trivially copyable) runs on a local copy per segment: its address
// never escapes, so its state stays in registers instead of being reloaded after
// every store to the output (which could otherwise alias it). A step that owns
// storage (a ring, a window) runs in place: its fields, beside the loop's own
// values, are more than the registers hold, and as a copy they are spilled to the
// stack and reloaded on every row (vortex_indicator: 62 loads and 29 stores a row
// on a copy, 30 and 18 in place).
template <class Policy, class Step, class Sink, class Subs, class... Ins>
void drive(std::size_t rows, Step& step, Sink& sink, const Subs& subs, const Ins&... ins) {
  detail::walk_segments(
      rows,
      [&](std::size_t start, std::size_t len, bool dense, const auto&... lanes) {
        if constexpr (detail::is_elementwise<Step> && std::is_same_v<Sink, Float64Sink> &&
                      std::is_same_v<Policy, SkipMissingRows>) {
          // A stateless formula: dense rows take its block form where it has one,
          // else the branch-free loop above.
          if (dense) {
            using F = decltype(step.f);
            if constexpr (block::has_next_block<F, std::remove_cvref_t<decltype(*lanes.values)>...>) {
              block::run_blocks(step.f, sink.out + start, len, lanes.values...);
            } else {
              detail::elementwise_rows(step, sink.out + start, len, lanes.values...);
            }
            return;
          }
          detail::rows_of_segment<Policy>(step, sink, start, len, dense, subs, lanes...);
        } else {
          auto run = [&](Step& s) {
            constexpr bool kBlocks = Policy::kBlockHooks &&
                                     sink_takes_blocks<Sink, Step, std::remove_cvref_t<decltype(*lanes.values)>...>;
            if (detail::ran_blocks<kBlocks>(s, sink, start, len, dense, lanes.values...)) return;
            detail::rows_of_segment<Policy>(s, sink, start, len, dense, subs, lanes...);
          };
          if constexpr (std::is_trivially_copyable_v<Step> && std::is_move_constructible_v<Step> &&
                        std::is_move_assignable_v<Step>) {
            Step local(std::move(step));
            run(local);
            step = std::move(local);
          } else {
            run(step);
          }
        }
      },
      ins...);
}

namespace detail {
template <class... Ins>
std::size_t min_length(const Ins&... ins) {
  std::size_t n = std::numeric_limits<std::size_t>::max();
  ((n = std::min(n, ins.length())), ...);
  return n;
}
}  // namespace detail

// ---- helpers over the engine ------------------------------------------------------

// Float64 result named "", one row per row of the shortest input, under
// skip_missing_rows.
template <class Step, class... Ins>
OutColumn stream_apply(Step step, const Float64Input& first, const Ins&... rest) {
  static_assert(sizeof...(Ins) <= 3, "one to four inputs");
  static_assert((std::is_same_v<Ins, Float64Input> && ...));
  const std::size_t rows = detail::min_length(first, rest...);
  Float64Sink sink(rows);
  drive<SkipMissingRows>(rows, step, sink, kNoSubstitutes<1 + sizeof...(Ins)>, first, rest...);
  return sink.column("");
}

// The Int32 variant: a NaN input gives a missing row; the step's value is
// truncated toward zero and saturated (NaN gives 0).
template <class Step>
OutColumn stream_apply_i32(Step step, const Float64Input& x) {
  const std::size_t rows = x.length();
  Int32Sink sink(rows);
  drive<SkipMissingRows>(rows, step, sink, kNoSubstitutes<1>, x);
  return sink.column("");
}

// Several Float64 outputs per row, as a Struct `struct_name` with one field per
// name (a single name gives that one named Float64 column instead). Rows follow
// the rules of `stream_apply`; a missing row is missing in every field. The struct
// declares the first input's length: with a shorter other input the assembly
// repeats a one-row result or fails with the host's length message.
template <class Step, std::size_t M, class... Ins>
OutColumn stream_apply_multi(Step step, std::string struct_name, const char* const (&field_names)[M],
                             const Float64Input& first, const Ins&... rest) {
  static_assert(M >= 1);
  static_assert((std::is_same_v<Ins, Float64Input> && ...));
  const std::size_t rows = detail::min_length(first, rest...);
  MultiSink<M> sink(rows);
  drive<SkipMissingRows>(rows, step, sink, kNoSubstitutes<1 + sizeof...(Ins)>, first, rest...);
  std::array<const char*, M> names;
  std::copy_n(field_names, M, names.begin());
  std::vector<OutColumn> fields = sink.fields(names);
  if constexpr (M == 1) {
    return std::move(fields[0]);
  } else {
    return struct_column(std::move(struct_name), first.length(), std::move(fields));
  }
}

// Calls fn(i, v...) for every row i in [0, rows), where each v is the input's
// value at row i as std::optional (absent when missing or past the input's end).
template <class Fn, class... Ins>
void for_each_row(std::size_t rows, Fn&& fn, const Ins&... ins) {
  detail::walk_segments(
      rows,
      [&](std::size_t start, std::size_t len, bool, const auto&... lanes) {
        for (std::size_t i = 0; i < len; ++i) {
          fn(start + i, (lanes.present(i) ? std::optional(lanes.value(i)) : std::nullopt)...);
        }
      },
      ins...);
}

// Whole-series reads: the column as a plain vector, a missing float as NaN, a
// missing code as 0.
std::vector<double> float64_values(const Float64Input& x);
std::vector<std::uint32_t> uint32_values(const UInt32Input& x);

}  // namespace tessaline::plugins
