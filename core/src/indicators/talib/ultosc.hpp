#pragma once
// Ultimate oscillator over (high, low, close) bars: buying pressure against
// true range over three periods, weighted 4, 2 and 1 in the order the periods
// are given. The first value comes on bar max(period) + 2. The six window
// sums are set from scratch once and then moved by difference ((new - leaving)
// + sum); each is a running sum that forgets an entry once it has left
// (utils::RunningSum).
//
// The newest max(period) + 1 (pressure, range) entries are all ever read; they
// sit side by side in a circular array that grows with the data up to that
// length, and each window's leaving entry is read p slots behind the newest.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "indicators/kernels/ultosc.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"
#include "utils/running_sum.hpp"

namespace tessaline::indicators::incremental::ultosc {

class ULTOSC {
 public:
  // Periods too long for a window of max(period) + 1 entries fail with
  // "capacity overflow", as a ring of that length would.
  ULTOSC(std::size_t timeperiod1, std::size_t timeperiod2, std::size_t timeperiod3)
      : p_{timeperiod1, timeperiod2, timeperiod3},
        max_period_(std::max({timeperiod1, timeperiod2, timeperiod3})),
        keep_(checked_add(max_period_, 1)) {
    check_allocation(utils::RingBuffer<double>::capacity_for(keep_), sizeof(double));
  }

  double next(HLC bar) {
    if (!has_prev_) {
      prev_close_ = bar.close;
      has_prev_ = true;
      return kNaN;
    }
    const double true_low = fmin_nan(bar.low, prev_close_);
    const double true_high = fmax_nan(bar.high, prev_close_);
    const double bp = bar.close - true_low;
    const double tr = true_high - true_low;
    if (entries_ < keep_) [[unlikely]] {
      hist_.push_back(bp);
      hist_.push_back(tr);
      newest_ = entries_;
    } else {
      newest_ = newest_ + 1 == keep_ ? 0 : newest_ + 1;
      hist_[2 * newest_] = bp;
      hist_[2 * newest_ + 1] = tr;
    }
    ++entries_;
    prev_close_ = bar.close;
    if (entries_ - 1 < max_period_) return kNaN;

    if (!initialised_) [[unlikely]] {
      for (int k = 0; k < 3; ++k) from_scratch(k);
      initialised_ = true;
    } else {
      for (int k = 0; k < 3; ++k) move(k, bp, tr);
    }
    const double a1 = ratio(0), a2 = ratio(1), a3 = ratio(2);
    return (4.0 * a1 + 2.0 * a2 + a3) * 100.0 / 7.0;
  }

  // out[i] = next(HLC{high[i], low[i], close[i]}) for i < n. Once the sums
  // are set, each piece's entries and, per sum, the entries leaving it are
  // laid out side by side, the six sums run down them into arrays, and a
  // kernel weighs the ratios several rows at a time (see step_sums). A row on
  // which next would add a sum up again is stepped by next, and the sums run on
  // down the same piece after it; a piece that holds an entry a sum counts
  // apart (infinite or NaN) or that would scale a sum down is stepped by next
  // throughout, and so is one while a sum holds such an entry.
  void next_block(const double* high, const double* low, const double* close, double* out, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && !initialised_; ++i) out[i] = next(HLC{high[i], low[i], close[i]});
    const std::size_t* const p = p_;
    while (i < n) {
      const std::size_t m = std::min(kPiece, n - i);
      if (scratch_.empty()) scratch_.resize(8 * kPiece + 12 * kStride);  // entries, sums, magnitudes
      // The piece's (pressure, range) entries at e; with max(period) <= kPiece
      // the ring's newest max(period) entries just before them (which the
      // sums read back), else, per sum, the entries leaving it in lv.
      const std::size_t mp = max_period_;
      const bool near = mp <= kPiece;
      double* const lv = scratch_.data();
      double* const e = near ? lv + 2 * mp : lv + 6 * kPiece;
      double* const sums = lv + 8 * kPiece;  // pressure sums 0..2, then range sums 0..2
      double* const mags = sums + 6 * kStride;  // their magnitudes, laid out alike
      const std::uint64_t e0 = entries_;      // number of the piece's first entry
      // The first bar against the close kept from before (which may be NaN),
      // then against the block's own closes, never NaN here, for which
      // fmin_nan / fmax_nan are the plain comparisons. Beside them the least
      // pressure and range, whether every finite entry is of magnitude below
      // RunningSum::kHigh (none would scale a sum down) and whether every
      // entry is finite (none is counted apart).
      double ext[4];
      kernels::ultosc_entries(high + i, low + i, close + i, m, utils::RunningSum::kHigh, e, ext);
      {
        const double true_low = fmin_nan(low[i], prev_close_);
        const double true_high = fmax_nan(high[i], prev_close_);
        e[0] = close[i] - true_low;
        e[1] = true_high - true_low;
      }
      const bool negative_pressure = ext[0] < 0.0 || e[0] < 0.0;
      const bool negative_range = ext[1] < 0.0 || e[1] < 0.0;
      auto below = [](double v) { return std::fabs(v) < utils::RunningSum::kHigh || !(std::fabs(v) <= DBL_MAX); };
      const bool small = ext[2] != 0.0 && below(e[0]) && below(e[1]);
      bool finite = ext[3] != 0.0 && std::fabs(e[0]) <= DBL_MAX && std::fabs(e[1]) <= DBL_MAX;
      // Entry e0 + k - p leaves the last-p sum at bar k: from the ring (entry q
      // in slot q % keep_), then from the piece.
      const double* leaving[3];
      if (near) {
        std::size_t sl = static_cast<std::size_t>((e0 - mp) % keep_);
        for (std::size_t k = 0; k < mp; ++k) {
          lv[2 * k] = hist_[2 * sl];
          lv[2 * k + 1] = hist_[2 * sl + 1];
          if (++sl == keep_) sl = 0;
        }
        for (int j = 0; j < 3; ++j) leaving[j] = e - 2 * p[j];
      }
      for (int j = 0; j < 3 && !near; ++j) {
        leaving[j] = lv + 2 * kPiece * static_cast<std::size_t>(j);
        double* const out_j = lv + 2 * kPiece * static_cast<std::size_t>(j);
        const std::size_t from_ring = std::min(m, p[j]);
        std::size_t sl = static_cast<std::size_t>((e0 - p[j]) % keep_);
        for (std::size_t k = 0; k < from_ring; ++k) {
          out_j[2 * k] = hist_[2 * sl];
          out_j[2 * k + 1] = hist_[2 * sl + 1];
          if (++sl == keep_) sl = 0;
        }
        for (std::size_t k = from_ring; k < m; ++k) {
          out_j[2 * k] = e[2 * (k - p[j])];
          out_j[2 * k + 1] = e[2 * (k - p[j]) + 1];
        }
      }
      // The pressure (range) sums run plain while none holds or takes a
      // negative entry, in registers while none holds or takes an entry it
      // counts apart (else by step_counted); a piece that would scale a sum
      // down, or while one is, goes by next.
      bool plain_pressure = !negative_pressure, plain_range = !negative_range, held = !small;
      for (int j = 0; j < 6; ++j) {
        (j < 3 ? plain_pressure : plain_range) &= sum(j).plain();
        held = held || sum(j).scaled();
        finite = finite && sum(j).clean();
      }
      // The entries of rows [k, k + count) of the piece go into the ring,
      // which ends holding the newest keep_ entries.
      auto take = [&](std::size_t k, std::size_t count) {
        if (count == 0) return;
        const std::size_t first = count > keep_ ? count - keep_ : 0;
        std::size_t sl = static_cast<std::size_t>((entries_ + first) % keep_);
        for (std::size_t j = first; j < count; ++j) {
          hist_[2 * sl] = e[2 * (k + j)];
          hist_[2 * sl + 1] = e[2 * (k + j) + 1];
          if (++sl == keep_) sl = 0;
        }
        entries_ += count;
        newest_ = static_cast<std::size_t>((entries_ - 1) % keep_);
        prev_close_ = close[i + k + count - 1];
      };
      if (held && !near) [[unlikely]] {
        for (std::size_t k = i; k < i + m; ++k) out[k] = next(HLC{high[k], low[k], close[k]});
        i += m;
        continue;
      }
      // Rows [k, m) of the piece from the sums after row k - 1. A row on
      // which a sum is added up again goes by settled (by next where the
      // windows do not lie in the piece), and where that happens run after
      // run, so do a growing number of rows after it (see direct_).
      for (std::size_t k = 0; k < m;) {
        if (near && (held || direct_ > 0)) {
          const std::size_t to = held ? m : std::min(m, k + direct_);
          settled(e, leaving, k, to, sums, out + i);
          take(k, to - k);
          direct_ -= held ? std::min(direct_, to - k) : to - k;
          k = to;
          for (int j = 0; j < 6; ++j) {
            (j < 3 ? plain_pressure : plain_range) &= sum(j).plain();
            if (!sum(j).clean()) finite = false;
          }
          continue;
        }
        const double* from[3] = {leaving[0] + 2 * k, leaving[1] + 2 * k, leaving[2] + 2 * k};
        // At most the first sum's pace of rows (RunningSum::pace): where the
        // sums are added up again every few rows, the rows after one are not
        // stepped in vain.
        const std::size_t r = std::min(m - k, pressure_[0].run_rows());
        std::size_t taken;
        if (!finite) {
          taken = step_counted(e + 2 * k, from, r, sums, mags, out + i + k);
        } else if (plain_pressure) {
          taken = plain_range ? step_sums<true, true>(e + 2 * k, from, r, sums, mags, out + i + k)
                              : step_sums<true, false>(e + 2 * k, from, r, sums, mags, out + i + k);
        } else {
          taken = plain_range ? step_sums<false, true>(e + 2 * k, from, r, sums, mags, out + i + k)
                              : step_sums<false, false>(e + 2 * k, from, r, sums, mags, out + i + k);
        }
        pressure_[0].pace(taken == r, r);
        take(k, taken);
        k += taken;
        if (k < m) {
          // A row on which a sum is added up again; plain runs go on only while
          // every sum still is.
          if (near) {
            settled(e, leaving, k, k + 1, sums, out + i);
            take(k, 1);
            // Runs failing within a few rows of each other: the rows after
            // go by settled, more of them each time.
            if (taken < kMinBurst) {
              direct_ = burst_;
              burst_ = std::min(std::max(2 * burst_, kMinBurst), kMaxBurst);
            }
          } else {
            out[i + k] = next(HLC{high[i + k], low[i + k], close[i + k]});
          }
          ++k;
          for (int j = 0; j < 6; ++j) {
            (j < 3 ? plain_pressure : plain_range) &= sum(j).plain();
            if (!sum(j).clean()) finite = false;
            if (sum(j).scaled()) held = true;
          }
          if (held && !near) {
            for (; k < m; ++k) out[i + k] = next(HLC{high[i + k], low[i + k], close[i + k]});
          }
        } else if (taken == r) {
          burst_ = burst_ / 2 < kMinBurst ? 0 : burst_ / 2;
        }
      }
      i += m;
    }
  }

 private:
  static constexpr std::size_t kPiece = 2048;
  static constexpr std::size_t kMinBurst = 16, kMaxBurst = 2048;
  // Rows between the sums (and magnitudes) in the scratch: a few more than a
  // piece, so that the twelve streams of a row do not sit 4 KiB apart (their
  // loads and stores would then wait on each other).
  static constexpr std::size_t kStride = kPiece + 40;

  // Slot of the entry `back` places before the newest (back < keep_; the
  // window is full whenever this is read).
  std::size_t slot(std::size_t back) const { return newest_ >= back ? newest_ - back : newest_ + keep_ - back; }

  // The pressures (lane 0) or ranges (lane 1) of the last p entries, oldest first.
  struct Window {
    const ULTOSC& u;
    std::size_t p;
    std::size_t lane;
    double operator[](std::size_t i) const { return u.hist_[2 * u.slot(p - 1 - i) + lane]; }
  };

  // A lane of entries laid out side by side from w on, oldest first: a
  // window of the piece.
  struct Strided {
    const double* w;
    std::size_t lane;
    double operator[](std::size_t i) const { return w[2 * i + lane]; }
    // Entries i and i + 1: their lanes paired from two loads.
    utils::F64x2 pair(std::size_t i) const {
      utils::F64x2 a, b;
      __builtin_memcpy(&a, w + 2 * i, sizeof a);
      __builtin_memcpy(&b, w + 2 * i + 2, sizeof b);
      return utils::pair_lane(a, b, lane);
    }
  };

  // Rows [from, to) of a piece whose windows lie in it (the ring's newest
  // max(period) entries just before its entries e), each sum stepped as next
  // steps it (exchange, then settle with its window), its value at sums[j
  // kStride + k - from]; out[k] weighed from them. The ring does not take
  // the entries (the caller's).
  void settled(const double* e, const double* const* leaving, std::size_t from, std::size_t to, double* sums,
               double* out) {
    for (std::size_t k = from; k < to; ++k) {
      const double bp = e[2 * k], tr = e[2 * k + 1];
      for (int j = 0; j < 3; ++j) {
        const std::size_t p = p_[j];
        const double* const w = e + 2 * k + 2 - 2 * p;  // the window after the row
        pressure_[j].exchange(bp, leaving[j][2 * k]);
        range_[j].exchange(tr, leaving[j][2 * k + 1]);
        pressure_[j].settle(Strided{w, 0}, p);
        range_[j].settle(Strided{w, 1}, p);
      }
      for (std::size_t j = 0; j < 6; ++j) sums[j * kStride + k - from] = sum(static_cast<int>(j)).value();
    }
    double ext[12];
    kernels::ultosc_weigh(sums, kStride, out + from, to - from, sums, sums + 3 * kStride, ext);
  }

  // The entry p slots before the newest has just left the last-p window.
  void move(int k, double bp, double tr) {
    const std::size_t p = p_[k], old = 2 * slot(p);
    pressure_[k].exchange(bp, hist_[old]);
    range_[k].exchange(tr, hist_[old + 1]);
    pressure_[k].settle(Window{*this, p, 0}, p);
    range_[k].settle(Window{*this, p, 1}, p);
  }

  // The last p entries summed oldest first from -0.0.
  void from_scratch(int k) {
    const std::size_t p = p_[k];
    pressure_[k].start(Window{*this, p, 0}, p);
    range_[k].start(Window{*this, p, 1}, p);
  }

  // Pressure sums 0..2, then range sums 0..2.
  utils::RunningSum& sum(int j) { return j < 3 ? pressure_[j] : range_[j - 3]; }

  // The six sums over m rows whose newest entries are e (pressure, range) and
  // whose entries leaving the last-p_[j] sums are leaving[j], in registers: the
  // sums of row k at sums[j kStride + k], and out[k] weighed from them. With
  // kPlainPressure (kPlainRange) no pressure (range) sum holds or takes a
  // negative entry, so each is its own magnitude; else their magnitudes are
  // stepped too, at mags laid out as the sums. The sums take the rows, all m
  // when the run is fresh (no sum would have been added up again on any row:
  // utils::RunningSum::fresh), else those before the first row on which one
  // would be, found row by row, which next then steps; returns how many.
  template <bool kPlainPressure, bool kPlainRange>
  std::size_t step_sums(const double* e, const double* const* leaving, std::size_t m, double* sums, double* mags,
                        double* out) {
    const double* const l1 = leaving[0];
    const double* const l2 = leaving[1];
    const double* const l3 = leaving[2];
    // Signed runs throughout: a plain sum's magnitude is its value.
    using Run = utils::RunningSum::Signed;
    Run runs[6];
    for (int j = 0; j < 6; ++j) runs[j] = sum(j).signed_run();
    {
      // Independent chains: six sums, and the magnitudes of those not plain.
      double b1 = runs[0].s, b2 = runs[1].s, b3 = runs[2].s;
      double r1 = runs[3].s, r2 = runs[4].s, r3 = runs[5].s;
      double bm1 = runs[0].m, bm2 = runs[1].m, bm3 = runs[2].m;
      double rm1 = runs[3].m, rm2 = runs[4].m, rm3 = runs[5].m;
      for (std::size_t k = 0; k < m; ++k) {
        const double bp = e[2 * k], tr = e[2 * k + 1];
        b1 = (bp - l1[2 * k]) + b1;
        r1 = (tr - l1[2 * k + 1]) + r1;
        b2 = (bp - l2[2 * k]) + b2;
        r2 = (tr - l2[2 * k + 1]) + r2;
        b3 = (bp - l3[2 * k]) + b3;
        r3 = (tr - l3[2 * k + 1]) + r3;
        sums[k] = b1, sums[kStride + k] = b2, sums[2 * kStride + k] = b3;
        sums[3 * kStride + k] = r1, sums[4 * kStride + k] = r2, sums[5 * kStride + k] = r3;
        // As RunningSum::move steps them.
        if constexpr (!kPlainPressure) {
          const double abp = std::fabs(bp);
          bm1 = (abp - std::fabs(l1[2 * k])) + bm1;
          bm2 = (abp - std::fabs(l2[2 * k])) + bm2;
          bm3 = (abp - std::fabs(l3[2 * k])) + bm3;
          mags[k] = bm1, mags[kStride + k] = bm2, mags[2 * kStride + k] = bm3;
        }
        if constexpr (!kPlainRange) {
          const double atr = std::fabs(tr);
          rm1 = (atr - std::fabs(l1[2 * k + 1])) + rm1;
          rm2 = (atr - std::fabs(l2[2 * k + 1])) + rm2;
          rm3 = (atr - std::fabs(l3[2 * k + 1])) + rm3;
          mags[3 * kStride + k] = rm1, mags[4 * kStride + k] = rm2, mags[5 * kStride + k] = rm3;
        }
      }
    }
    const double* const mag_pressure = kPlainPressure ? sums : mags;
    const double* const mag_range = (kPlainRange ? sums : mags) + 3 * kStride;
    const auto mag = [&](int j) {
      return j < 3 ? mag_pressure + static_cast<std::size_t>(j) * kStride
                   : mag_range + static_cast<std::size_t>(j - 3) * kStride;
    };
    double ext[12];
    kernels::ultosc_weigh(sums, kStride, out, m, mag_pressure, mag_range, ext);
    bool fresh = true;
    for (int j = 0; j < 6; ++j) {
      Run& r = runs[j];
      r.peak0 = r.peak0 < ext[j] ? ext[j] : r.peak0;
      r.least0 = ext[6 + j];
      fresh = fresh && sum(j).fresh(r, m);
    }
    std::size_t rows = m;
    if (!fresh) [[unlikely]] {
      // The first row on which a sum would be added up again: a run of the
      // rows up to it alone is fresh, as settle tests it.
      for (int j = 0; j < 6; ++j) {
        Run r = sum(j).signed_run();
        const double* const g = mag(j);
        for (std::size_t k = 0; k < rows; ++k) {
          r.peak0 = r.peak0 < g[k] ? g[k] : r.peak0;
          r.least0 = g[k];
          if (!sum(j).fresh(r, k + 1)) rows = k;
        }
      }
      if (rows == 0) return 0;
      // The runs of the rows before it.
      for (int j = 0; j < 6; ++j) {
        runs[j] = sum(j).signed_run();
        const double* const g = mag(j);
        for (std::size_t k = 0; k < rows; ++k) runs[j].peak0 = runs[j].peak0 < g[k] ? g[k] : runs[j].peak0;
      }
    }
    // Negative entries in and out of the sums that are not plain.
    const auto negatives = [&](const double* in, const double* gone) {
      return static_cast<std::ptrdiff_t>(kernels::ultosc_negatives(in, rows)) -
             static_cast<std::ptrdiff_t>(kernels::ultosc_negatives(gone, rows));
    };
    for (int j = 0; j < 6; ++j) {
      Run& r = runs[j];
      r.s = sums[static_cast<std::size_t>(j) * kStride + rows - 1];
      r.m = mag(j)[rows - 1];
      const std::size_t lane = j < 3 ? 0 : 1;
      if (j < 3 ? !kPlainPressure : !kPlainRange) r.negatives = negatives(e + lane, leaving[j % 3] + lane);
      sum(j).commit(r, rows);
    }
    return rows;
  }

  // step_sums for rows while a sum holds or takes an entry it counts apart
  // (none is scaled down, and no entry would scale one): a sum at a time, as
  // exchange steps it (RunningSum::exchange_rows), its value at sums[j
  // kStride + k] and the magnitude of its finite entries at mags alike; the
  // rows it takes as step_sums takes them.
  std::size_t step_counted(const double* e, const double* const* leaving, std::size_t m, double* sums, double* mags,
                           double* out) {
    utils::RunningSum before[6];
    auto step = [&](std::size_t rows) {
      for (std::size_t j = 0; j < 6; ++j) {
        double* const value = sums + j * kStride;
        double* const mag = mags + j * kStride;
        const std::size_t lane = j < 3 ? 0 : 1;
        sum(static_cast<int>(j)).exchange_rows(e + lane, leaving[j % 3] + lane, 2, rows,
                                               [value, mag](std::size_t k, double v, double g) {
                                                 value[k] = v;
                                                 mag[k] = g;
                                               });
      }
    };
    for (int j = 0; j < 6; ++j) before[j] = sum(j);
    step(m);
    double ext[12];
    kernels::ultosc_weigh(sums, kStride, out, m, mags, mags + 3 * kStride, ext);
    // Settle's rule over the rows, from the sums before them.
    auto fresh_for = [&](int j, double peak, double least, std::size_t rows) {
      utils::RunningSum::Counted r = before[j].counted_run();
      r.peak0 = r.peak0 < peak ? peak : r.peak0;
      r.least0 = least;
      return before[j].fresh(r, rows);
    };
    bool fresh = true;
    for (int j = 0; j < 6; ++j) fresh = fresh && fresh_for(j, ext[j], ext[6 + j], m);
    std::size_t rows = m;
    if (!fresh) [[unlikely]] {
      // The first row on which a sum would be added up again, as step_sums
      // finds it; the sums step the rows before it again.
      for (int j = 0; j < 6; ++j) {
        const double* const g = mags + static_cast<std::size_t>(j) * kStride;
        double peak = 0.0;
        for (std::size_t k = 0; k < rows; ++k) {
          peak = peak < g[k] ? g[k] : peak;
          if (!fresh_for(j, peak, g[k], k + 1)) rows = k;
        }
      }
      for (int j = 0; j < 6; ++j) sum(j) = before[j];
      if (rows == 0) return 0;
      step(rows);
      for (std::size_t j = 0; j < 6; ++j) {
        const double* const g = mags + j * kStride;
        ext[j] = 0.0;
        for (std::size_t k = 0; k < rows; ++k) ext[j] = ext[j] < g[k] ? g[k] : ext[j];
      }
    }
    for (int j = 0; j < 6; ++j) sum(j).stepped(ext[j], rows);
    return rows;
  }

  double ratio(int k) const {
    const double r = range_[k].value();
    return r > 0 ? pressure_[k].value() / r : 0.0;
  }

  std::size_t p_[3];
  std::size_t max_period_;
  std::size_t keep_;            // max_period + 1
  std::vector<double> hist_;    // (pressure, range) of the newest min(entries, keep) entries
  std::size_t newest_ = 0;      // slot of the newest entry
  std::uint64_t entries_ = 0;   // length of the full lists: bars after the first
  utils::RunningSum pressure_[3];
  utils::RunningSum range_[3];
  double prev_close_ = 0.0;  // valid once has_prev_
  bool has_prev_ = false;
  bool initialised_ = false;
  std::vector<double> scratch_;  // next_block's entries and sums
  // next_block's pace: rows to go by settled, and after the next run that
  // fails within kMinBurst rows (they only set the pace).
  std::size_t direct_ = 0, burst_ = 0;
};

}  // namespace tessaline::indicators::incremental::ultosc
