#pragma once
// The block form of `Next`. Beside `next`, an indicator may offer
//
//   void next_block(const double* x, double* out, std::size_t n)                   (one input)
//   void next_block(const double* x, const double* y, double* out, std::size_t n)  (two inputs)
//
// (and so on up to four inputs), or, for an indicator with several outputs,
//
//   void next_block(const double* x, double* const* outs, std::size_t n)
//
// with the outputs in the order of the fields of `next`'s result. n >= 1.
//
// Equivalence rule: next_block is exactly
//
//   for i < n: out[i] = (any input of row i is NaN) ? kNaN : next(row i)
//
// where a NaN row does not step: the same results bit for bit and the same state
// after. It lets an indicator compute several consecutive bars at once
// (independent chains interleaved, windows summed in vector lanes).
//
// An indicator that finds NaN rows in its own loop says so in one line,
//
//   static constexpr bool kBlockTakesNaN = true;
//
// and is handed every row. Without it, callers hand next_block only runs without
// a NaN (for_each_nan_free_run below), give the NaN rows kNaN themselves, and
// the indicator may assume it never sees one.
#include <array>
#include <cstddef>
#include <type_traits>

#include "utils/nan_scan.hpp"
#include "utils/numeric.hpp"

namespace tessaline::block {

// The block form for one output, inputs of type V...
template <class Step, class... V>
inline constexpr bool has_next_block =
    (std::is_same_v<V, double> && ...) &&
    requires(Step& s, const V*... in, double* out, std::size_t n) { s.next_block(in..., out, n); };

// The block form for several outputs.
template <class Step, class... V>
inline constexpr bool has_next_block_multi =
    (std::is_same_v<V, double> && ...) &&
    requires(Step& s, const V*... in, double* const* outs, std::size_t n) { s.next_block(in..., outs, n); };

// True when the indicator's next_block takes NaN rows itself.
template <class Step>
inline constexpr bool takes_nan = [] {
  if constexpr (requires { Step::kBlockTakesNaN; }) {
    return bool{Step::kBlockTakesNaN};
  } else {
    return false;
  }
}();

// Rows a NaN-free run is scanned ahead of the step: runs are handed over in
// pieces of at most this many rows, so the step reads rows the scan has just
// brought into the cache instead of a second pass over memory.
inline constexpr std::size_t kRunPiece = 2048;

// Splits `len` rows into runs without a NaN in any input and the NaN rows
// between them: on_run(from, to) for each run (a long run in consecutive
// pieces), on_nan(row) for each NaN row.
template <class Run, class Nan, class... V>
[[gnu::flatten]] void for_each_nan_free_run(std::size_t len, Run&& on_run, Nan&& on_nan, const V*... in) {
  std::size_t i = 0;
  while (i < len) {
    std::size_t j = i;
    const std::size_t stop = len - i > kRunPiece ? i + kRunPiece : len;
    while (j + 8 <= stop && !utils::any_nan8(j, in...)) j += 8;
    if (stop < len && j == stop) {
      on_run(i, j);
      i = j;
      continue;
    }
    while (j < len && !((in[j] != in[j]) || ...)) ++j;
    if (j > i) on_run(i, j);
    for (; j < len && ((in[j] != in[j]) || ...); ++j) on_nan(j);
    i = j;
  }
}

// Steps `step` over `len` rows by its block form, one output: an indicator that
// takes NaN rows gets them all at once, any other one run by run.
template <class Step, class... V>
[[gnu::flatten]] void run_blocks(Step& step, double* out, std::size_t len, const V*... in) {
  if (len == 0) return;
  if constexpr (takes_nan<Step>) {
    step.next_block(in..., out, len);
  } else {
    for_each_nan_free_run(
        len, [&](std::size_t i, std::size_t j) { step.next_block((in + i)..., out + i, j - i); },
        [&](std::size_t j) { out[j] = kNaN; }, in...);
  }
}

// run_blocks for an indicator with M outputs.
template <std::size_t M, class Step, class... V>
[[gnu::flatten]] void run_blocks_multi(Step& step, const std::array<double*, M>& outs, std::size_t len,
                                       const V*... in) {
  if (len == 0) return;
  if constexpr (takes_nan<Step>) {
    step.next_block(in..., outs.data(), len);
  } else {
    for_each_nan_free_run(
        len,
        [&](std::size_t i, std::size_t j) {
          std::array<double*, M> at;
          for (std::size_t m = 0; m < M; ++m) at[m] = outs[m] + i;
          step.next_block((in + i)..., at.data(), j - i);
        },
        [&](std::size_t j) {
          for (std::size_t m = 0; m < M; ++m) outs[m][j] = kNaN;
        },
        in...);
  }
}

}  // namespace tessaline::block
