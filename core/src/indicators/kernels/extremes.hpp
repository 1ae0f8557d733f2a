#pragma once
// Window extremes of a whole run of values at once: the highest or lowest of
// every window of p consecutive values, with or without the winner's position,
// and the midpoint of a highest and a lowest.
//
// The extreme of a window, as the rolling trackers define it, is the first
// value that equals the window's extreme (LatestWins: the last), or the start
// value (-inf for the highest, +inf for the lowest) when no value beats it; a
// NaN never wins. The kernels reduce the windows by widening: merging four
// neighbouring windows of w values gives the windows of 4w, and a few windows
// of w (the last one overlapping) cover one of p. Every merge keeps the older
// of equal values (LatestWins: the newer), which every grouping of the same
// values agrees on, also for overlapping windows: the older window holds every
// position the newer one lacks at the old end, so a tie between them is won by
// the side that holds the winner of the whole window. The result is the
// scan's, bit for bit, at a few vector instructions per value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "utils/numeric.hpp"

namespace tessaline::kernels {

// dst[k] = extreme of the window of p values ending at x[k], for k < m; the
// values before x[0] are older[0 .. p - 1). a and t: scratch of m + p - 1
// values. Without latest_wins a NaN is taken as the start value (it never
// wins); with it a NaN makes the call return true, dst then unset.
bool window_extremes(bool is_max, bool latest_wins, const double* older, const double* x, std::size_t m,
                     std::size_t p, double* a, double* t, double* dst);

// window_extremes with positions: dst_i[k] is the position of dst[k] among
// older[0 .. p - 1) followed by x (0 for older[0]), as a double. a, ai, t, ti:
// scratch of m + p - 1 values each.
bool window_positions(bool is_max, bool latest_wins, const double* older, const double* x, std::size_t m,
                      std::size_t p, double* a, double* ai, double* t, double* ti, double* dst, double* dst_i);

// dst[k] = (highest + lowest) * 0.5 of the windows of p values ending at
// high[k] and low[k] (oldest of equal values, NaN never winning), for k < m;
// older_* as for window_extremes; ah, th, al, tl: scratch of m + p - 1 values.
void window_midpoints(const double* older_h, const double* high, const double* older_l, const double* low,
                      std::size_t m, std::size_t p, double* ah, double* th, double* al, double* tl, double* dst);

// window_extremes (dst_i null) or window_positions for long windows, without
// latest_wins, over one array without NaN: dst[k] (and dst_i[k], a position in
// y) for the window y[k .. k + p), k < m. A few passes per value whatever p is; pre, suf
// (and pre_i, suf_i with positions): scratch of m + p - 1 values each.
void long_windows(bool is_max, const double* y, std::size_t m, std::size_t p, double* pre, double* pre_i,
                  double* suf, double* suf_i, double* dst, double* dst_i);

// From this window length on long_windows is the faster of the two.
inline constexpr std::size_t kLongWindow = 64;

// Rows of a run handed to a kernel at once.
inline constexpr std::size_t kWindowPiece = 2048;

// Whether a run of n values is worth the kernels for a window of p: they cost
// about log2(p) vector passes per value plus bringing a tracker's state along.
inline bool window_run_pays(std::uint64_t p, std::size_t n) { return p <= 512 && n >= 4 * p; }

// dst[i] = the extreme of the p values up to x[i] (p >= 1), for i < n; windows
// reaching back before x take their older values from head(to), which writes
// the p - 1 values before x, oldest first. Returns false on a NaN with
// LatestWins (dst then partly written). scratch is resized as needed (about
// 3 (max(kWindowPiece, p) + p) values).
template <bool IsMax, bool LatestWins, class Head>
bool window_extremes_run(Head&& head, const double* x, std::size_t n, std::size_t p, double* dst,
                         std::vector<double>& scratch) {
  const std::size_t piece = std::max(kWindowPiece, p);
  const std::size_t room = checked_add(piece, p - 1);
  if (scratch.size() < 3 * room) scratch.resize(checked_mul(room, 3));
  double* const a = scratch.data();
  double* const t = a + room;
  double* const older = t + room;
  head(older);
  for (std::size_t i = 0; i < n;) {
    const std::size_t m = std::min(piece, n - i);
    // The window's older values: head's, then the input's own (piece >= p).
    if (window_extremes(IsMax, LatestWins, i == 0 ? older : x + i - (p - 1), x + i, m, p, a, t, dst + i))
      return false;
    i += m;
  }
  return true;
}

// Calls f(from, values, positions, m) for the rows from..from+m of x (n rows
// in pieces of up to kWindowPiece): the window extremes as
// window_extremes_run gives them, and their positions counted from the oldest
// value of row `from`'s window (position p - 1 is x[from]). head as for
// window_extremes_run; false on a NaN with LatestWins.
template <bool IsMax, bool LatestWins, class Head, class F>
bool window_positions_run(Head&& head, const double* x, std::size_t n, std::size_t p, std::vector<double>& scratch,
                          F&& f) {
  const std::size_t room = checked_add(kWindowPiece, p - 1);
  const std::size_t need = checked_add(checked_mul(room, 5), 2 * kWindowPiece);
  if (scratch.size() < need) scratch.resize(need);
  double* const a = scratch.data();
  double* const ai = a + room;
  double* const t = ai + room;
  double* const ti = t + room;
  double* const older = ti + room;
  double* const vals = older + room;
  double* const pos = vals + kWindowPiece;
  head(older);
  for (std::size_t i = 0; i < n; i += kWindowPiece) {
    const std::size_t m = std::min(kWindowPiece, n - i);
    const double* o = i == 0 ? older : x + i - (p - 1);
    if (window_positions(IsMax, LatestWins, o, x + i, m, p, a, ai, t, ti, vals, pos)) return false;
    f(i, static_cast<const double*>(vals), static_cast<const double*>(pos), m);
  }
  return true;
}

}  // namespace tessaline::kernels
