#pragma once
// Geometric pattern scanner over (high, low) bars: flags and
// head-and-shoulders patterns.
//
// A flag is a sharp three-bar impulse (the pole) followed by a shallow
// consolidation (the flag) and confirmed when price breaks beyond the pole.
// Every bar the scanner
//   1. updates an average range (running mean over the first `atr_period`
//      bars, then smoothing by 1/atr_period; never below 1e-8),
//   2. steps its market structure and keeps a zigzag of the swing points it
//      reports (the pivots: at most 80; the 81st drops the oldest 20),
//   3. looks for the strongest three-bar impulse among the last ten windows
//      (earliest wins ties) and keeps it pending unless already pending or used,
//   4. tries the pending poles, strongest first, and forms at most one flag:
//      at least `flag_min_bars` bars after the pole, a retracement of at most
//      `flag_max_retrace_pct` percent of the pole, and no fewer counter-trend
//      steps (lower highs in a bull flag) than trend steps (higher lows),
//   5. tracks the active flags (a flag formed on this bar too): a bar beyond
//      the pole's far end, by its high (low) or its midpoint, confirms the flag;
//      a retracement beyond the limit or more trend than counter-trend steps
//      ends it.
//   6. searches every window of five consecutive pivots, oldest first, for a
//      head-and-shoulders top (high, low, high, low, high) or inverse bottom:
//      shoulders at least `hs_min_span_bars` apart, both below (above) the
//      head and within `hs_shoulder_tolerance` of the head price of each
//      other, a head at least `hs_min_height_atr` average ranges beyond the
//      neckline through the two troughs (peaks), and a score of at least
//      `hs_min_score` (compute_hs_score); a (left, head, right) triple is
//      accepted once,
//   7. tracks the accepted patterns from the next bar on: a midpoint beyond
//      the neckline evaluated at x = the bar count confirms one; one whose
//      right shoulder lies more than 60 bars back expires.
// The bar reports the market-structure state, the flag and the
// head-and-shoulders pattern confirmed on it (the latest in each active list
// when several are). Flags and head-and-shoulders patterns draw their ids from
// one counter, from 1; an accepted pattern takes its id even if it expires.
//
// The shoulder test of a top divides the shoulder difference by
// max(|head|, 1e-8), like the inverse test and the score, so that a negative
// head price does not let every difference pass.
//
// As stated: a bar's midpoint is its own (high + low) / 2, so every bar with
// high >= low adds to the up pressure of an impulse: a bearish impulse (and a
// bear flag) needs bars whose high lies below their low. A flag's end bar is
// the bar count (one past the confirming bar's index); a flag formed on a bar
// is tracked on that bar, its newest step counted a second time.
//
// Work and memory are bounded by the living patterns: each pending pole
// carries its pole, strength, running extreme and step counts, advanced once
// per bar; a pole that can never form a flag (zero length, or a retracement
// already beyond the limit: its extreme only moves away) is dropped; pole
// scores are computed once per step; only the last 12 bars are kept (the
// impulse window), and a used pole is forgotten once the impulse search can no
// longer find it. An accepted head-and-shoulders triple is forgotten once its
// left shoulder lies before every pivot held or still to come (the pivots
// held, the latest swing points, and newer swings), so no window can hold it. NaN prices are not rejected: comparisons with NaN are false,
// extremes ignore NaN values.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "indicators/patterns/market_structure.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::geometric_patterns {

using market_structure::MarketStructure;
using market_structure::MarketStructureState;
using market_structure::SwingPoint;

struct GeometricPatternConfig {
  double pole_min_atr = 1.0;           // an impulse spans at least this many average ranges
  double flag_max_retrace_pct = 61.8;  // a flag gives back at most this percentage of its pole
  std::size_t flag_min_bars = 4;       // bars after the pole before a flag can form
  double hs_shoulder_tolerance = 0.02;
  double hs_min_height_atr = 1.5;
  double hs_min_score = 60.0;
  std::size_t hs_min_span_bars = 10;
  double hs_max_neck_angle_deg = 30.0;
  std::size_t atr_period = 14;  // 0 is taken as 1
  std::uint32_t hs_time_symmetry_weight_pct = 50;
};

// A pending impulse move; the end is always the start + 2.
struct PoleCandidate {
  std::uint64_t start_bar;
  std::uint64_t end_bar;
  bool is_bull;
};

struct ThreeBarMove {
  std::uint64_t start_bar;
  std::uint64_t end_bar;
  bool is_bull;
  double strength;
};

struct ActiveFlag {
  std::uint64_t pole_start_bar;
  std::uint64_t pole_end_bar;
  std::uint64_t flag_start_bar;  // pole_end_bar + 1
  double pole_top;
  double pole_bottom;
  double pole_length;   // |pole_top - pole_bottom|
  double flag_extreme;  // lowest low of a bull flag, highest high of a bear flag
  std::uint32_t counter_steps;
  std::uint32_t with_steps;
  bool is_bull;
};

struct FlagPattern {
  std::uint32_t id;
  bool is_bull;
  std::uint64_t pole_start_bar;
  std::uint64_t pole_end_bar;
  std::uint64_t flag_start_bar;
  std::uint64_t flag_end_bar;  // the bar count at the breakout
  double pole_length;
  double pole_length_atr;  // over the breakout bar's average range
  bool breakout_confirmed;
  double breakout_price;  // the breakout bar's midpoint
};

struct HsPattern {
  std::uint32_t id;
  bool is_bearish;
  double height;
  double height_atr;
  double score;
  bool breakout_confirmed;
};

// An accepted head-and-shoulders pattern; the neckline is
// price = neck_slope * x + neck_intercept over bar indices x.
struct ActiveHeadAndShoulders {
  std::uint32_t id;
  bool is_bearish;
  double height;
  double height_atr;
  double score;
  double neck_slope;
  double neck_intercept;
  std::uint64_t right_shoulder_bar;
  std::uint64_t last_tracked_bar;  // the bar count at acceptance or the last tracking
};

struct GeometricPatternOutput {
  MarketStructureState market_structure;
  std::optional<FlagPattern> flag;
  std::optional<HsPattern> hs;
};

class GeometricPatternScanner {
 public:
  static constexpr std::size_t kImpulseWindows = 10;  // three-bar windows searched per bar
  static constexpr std::size_t kHeldBars = kImpulseWindows + 2;
  static constexpr std::size_t kMaxPivots = 80;
  static constexpr std::size_t kPivotsDropped = 20;
  static constexpr std::uint64_t kHsExpiryBars = 60;

  explicit GeometricPatternScanner(std::size_t swing_strength)
      : GeometricPatternScanner(swing_strength, GeometricPatternConfig{}) {}
  GeometricPatternScanner(std::size_t swing_strength, const GeometricPatternConfig& config)
      : config_(config),
        swing_strength_(swing_strength),
        period_(config.atr_period == 0 ? 1 : config.atr_period),
        structure_(swing_strength) {
    pivots_.reserve(64);
  }

  // bar = (high, low).
  GeometricPatternOutput next(Pair bar) {
    const double high = bar.first, low = bar.second;
    const double mid = (high + low) * 0.5;
    bars_[bars_seen_ % kHeldBars] = {high, low, mid};
    const std::uint64_t c = ++bars_seen_;
    if (c >= 3) moves_[(c - 3) % kHeldBars] = move_at(c - 3);
    update_average_range(high, low, mid, c);

    const MarketStructureState state = structure_.next({high, low});
    if (state.last_swing_high) add_pivot(*state.last_swing_high);
    if (state.last_swing_low) add_pivot(*state.last_swing_low);

    advance_pending(c);
    search_impulse(c);
    form_flag(c);
    std::optional<FlagPattern> flag = track_flags(high, low, mid, c);
    // Forget the used poles that the next bar's impulse search can no longer find.
    std::erase_if(used_, [c](const std::pair<std::uint64_t, std::uint64_t>& u) { return u.first + kHeldBars < c + 1; });
    search_hs(c);
    std::optional<HsPattern> hs = track_hs(mid, c);
    forget_hs_triples(state);
    return {state, flag, hs};
  }

  // The quality score of a candidate, 0 to 100: shoulder similarity (30),
  // time symmetry (weighted, or a flat 20 with weight 0), neckline flatness
  // (20) and height (30).
  double compute_hs_score(std::uint64_t left_bar, std::uint64_t head_bar, std::uint64_t right_bar,
                          double left_price, double right_price, double head_price, double neckline_slope,
                          double height) const {
    double time_symmetry = 0.0;
    if (left_bar < head_bar && head_bar < right_bar) {
      const double d1 = to_f64(head_bar - left_bar), d2 = to_f64(right_bar - head_bar);
      time_symmetry = std::min(d1, d2) / std::max(d1, d2);
    }
    const double diff = std::fabs(left_price - right_price) / std::max(std::fabs(head_price), 1e-8);
    double similarity = 1.0 - diff / config_.hs_shoulder_tolerance;
    if (!(similarity > 0.0)) similarity = 0.0;
    const double weight = config_.hs_time_symmetry_weight_pct;
    const double t = config_.hs_time_symmetry_weight_pct == 0 ? 20.0 : weight / 100.0 * time_symmetry * 20.0;
    const double base = 30.0 * similarity + t;
    const double angle = std::fabs(std::atan(neckline_slope) * 57.29577951308232);
    double total = base;
    if (!(angle > config_.hs_max_neck_angle_deg || std::isnan(angle)))
      total = (1.0 - angle / config_.hs_max_neck_angle_deg) * 20.0 + base;
    double height_part = height / average_range_ / config_.hs_min_height_atr * 30.0;
    if (!(height_part < 30.0)) height_part = 30.0;
    double score = height_part + total;
    if (!(score < 100.0)) score = 100.0;
    return score;
  }

  // The impulse test of bars i, i + 1 and i + 2 with the current average range;
  // nothing unless all three are held (the last 12 bars).
  std::optional<ThreeBarMove> evaluate_three_bar_move(std::uint64_t i) const {
    if (i + 2 >= bars_seen_ || i + kHeldBars < bars_seen_) return std::nullopt;
    const Move& m = moves_[i % kHeldBars];
    if (!passes(m)) return std::nullopt;
    return ThreeBarMove{i, i + 2, m.is_bull, m.strength};
  }

  const GeometricPatternConfig& config() const { return config_; }
  std::size_t swing_strength() const { return swing_strength_; }
  double average_range() const { return average_range_; }
  const std::vector<SwingPoint>& pivots() const { return pivots_; }
  std::vector<PoleCandidate> pending_poles() const {
    std::vector<PoleCandidate> out;
    for (const Pending& p : pending_) out.push_back(p.pole);
    return out;
  }
  const std::vector<ActiveFlag>& active_flags() const { return active_; }
  const std::vector<ActiveHeadAndShoulders>& active_head_and_shoulders() const { return active_hs_; }
  std::size_t used_hs_triples() const { return used_hs_.size(); }

 private:
  struct Triple {
    std::uint64_t left, head, right;
    bool operator==(const Triple&) const = default;
  };

  struct Bar {
    double high, low, mid;
  };

  // A three-bar move: its strength and whether it has a direction (bars never
  // change, so neither does either: each window is evaluated once).
  struct Move {
    double strength;
    bool has_direction;
    bool is_bull;
  };

  struct Pending {
    PoleCandidate pole;
    Move move;
    double top, bottom;
    double extreme;  // over bars end + 1 .. now; NaN while there is none
    std::uint32_t counter_steps = 0;
    std::uint32_t with_steps = 0;
    double score = 0.0;
  };

  const Bar& bar_at(std::uint64_t k) const { return bars_[k % kHeldBars]; }

  void update_average_range(double high, double low, double mid, std::uint64_t c) {
    const double r = fmax_nan(fmax_nan(high - low, std::fabs(high - mid)), std::fabs(low - mid));
    const double n = to_f64(period_);
    if (c == 1) {
      average_range_ = r;
    } else if (c <= period_) {
      average_range_ = (to_f64(c - 1) * average_range_ + r) / to_f64(c);
    } else {
      average_range_ = r * (1.0 / n) + (1.0 - 1.0 / n) * average_range_;
    }
    if (!(average_range_ >= 1e-8)) average_range_ = 1e-8;
  }

  // Keeps a zigzag: a point already held is ignored; one of the same kind as
  // the last replaces it when at least as extreme.
  void add_pivot(const SwingPoint& p) {
    for (const SwingPoint& q : pivots_)
      if (q.bar == p.bar && q.is_high == p.is_high) return;
    if (!pivots_.empty() && pivots_.back().is_high == p.is_high) {
      const double last = pivots_.back().price;
      if (!(p.is_high ? p.price >= last : p.price <= last)) return;
      pivots_.pop_back();
    }
    pivots_.push_back(p);
    if (pivots_.size() > kMaxPivots) pivots_.erase(pivots_.begin(), pivots_.begin() + kPivotsDropped);
  }

  Move move_at(std::uint64_t i) const {
    double up = -0.0, down = -0.0, range = -0.0;
    for (std::uint64_t j = i; j < i + 3; ++j) {
      const Bar& b = bar_at(j);
      const double m = (b.high + b.low) * 0.5;
      const double half = (b.high - b.low) * 0.5;
      if (b.mid >= m) {
        up = up + (half + (b.mid - m));
      } else {
        down = down + (half + (m - b.mid));
      }
      range = range + (b.high - b.low);
    }
    const double strength = fmax_nan(fmax_nan(up, down), range);
    const Bar& first = bar_at(i);
    const Bar& last = bar_at(i + 2);
    if (last.high > first.high && down <= up) return {strength, true, true};
    if (last.low < first.low && down > up) return {strength, true, false};
    return {strength, false, false};
  }

  bool passes(const Move& m) const { return m.has_direction && !(config_.pole_min_atr * average_range_ > m.strength); }

  double retrace_pct(const Pending& p) const {
    const double retracement = p.pole.is_bull ? p.top - p.extreme : p.extreme - p.bottom;
    return retracement / std::fabs(p.top - p.bottom) * 100.0;
  }

  // Whether a pole can never form a flag: zero length, or a retracement already
  // beyond the limit (the percentage only grows as the extreme moves away; the
  // pole prices are finite, since a NaN or infinite price makes a pressure NaN,
  // and then the move has no direction).
  bool doomed(const Pending& p) const {
    if (p.top - p.bottom == 0.0) return true;
    return retrace_pct(p) > config_.flag_max_retrace_pct;
  }

  // Takes bar k (after the pole's end) into a pending pole's extreme and steps.
  static void take_bar(Pending& p, std::uint64_t k, const Bar& b, const Bar& prev) {
    if (p.pole.is_bull) {
      p.extreme = fmin_nan(p.extreme, b.low);
      if (k >= p.pole.end_bar + 2) {
        if (prev.high > b.high) ++p.counter_steps;
        if (b.low > prev.low) ++p.with_steps;
      }
    } else {
      p.extreme = fmax_nan(p.extreme, b.high);
      if (k >= p.pole.end_bar + 2) {
        if (b.low > prev.low) ++p.counter_steps;
        if (prev.high > b.high) ++p.with_steps;
      }
    }
  }

  void advance_pending(std::uint64_t c) {
    const std::uint64_t k = c - 1;
    for (Pending& p : pending_)
      if (k > p.pole.end_bar) take_bar(p, k, bar_at(k), bar_at(k - 1));
    std::erase_if(pending_, [this](const Pending& p) { return doomed(p); });
  }

  static bool same_pole(const PoleCandidate& p, std::uint64_t s, std::uint64_t e) {
    return p.start_bar == s && p.end_bar == e;
  }
  bool used(std::uint64_t s, std::uint64_t e) const {
    return std::find(used_.begin(), used_.end(), std::pair{s, e}) != used_.end();
  }

  void search_impulse(std::uint64_t c) {
    if (c < 3) return;
    std::optional<std::pair<std::uint64_t, Move>> best;
    for (std::uint64_t i = c < kHeldBars ? 0 : c - kHeldBars; i <= c - 3; ++i) {
      const Move& m = moves_[i % kHeldBars];
      if (passes(m) && (!best || m.strength > best->second.strength)) best = {i, m};
    }
    if (!best) return;
    const auto [s, m] = *best;
    const std::uint64_t e = s + 2;
    if (used(s, e)) return;
    for (const Pending& p : pending_)
      if (same_pole(p.pole, s, e)) return;
    Pending p{{s, e, m.is_bull}, m, 0.0, 0.0, kNaN};
    p.top = m.is_bull ? bar_at(e).high : bar_at(s).high;
    p.bottom = m.is_bull ? bar_at(s).low : bar_at(e).low;
    for (std::uint64_t k = e + 1; k < c; ++k) take_bar(p, k, bar_at(k), bar_at(k - 1));
    if (!doomed(p)) pending_.push_back(p);
  }

  std::optional<ActiveFlag> try_form(const Pending& p, std::uint64_t c) const {
    const std::uint64_t e = p.pole.end_bar;
    if (c - 1 <= e || c - (e + 1) < config_.flag_min_bars) return std::nullopt;
    if (retrace_pct(p) > config_.flag_max_retrace_pct) return std::nullopt;
    if (p.counter_steps < p.with_steps) return std::nullopt;
    return ActiveFlag{p.pole.start_bar, e, e + 1, p.top, p.bottom, std::fabs(p.top - p.bottom), p.extreme,
                      p.counter_steps, p.with_steps, p.pole.is_bull};
  }

  // Strongest first (a stable order among equal scores); at most one flag.
  void form_flag(std::uint64_t c) {
    for (Pending& p : pending_) p.score = passes(p.move) ? p.move.strength : 0.0;
    // Insertion sort: stable, in place, and nearly sorted from the last bar.
    for (std::size_t i = 1; i < pending_.size(); ++i) {
      Pending p = pending_[i];
      std::size_t j = i;
      for (; j > 0 && p.score > pending_[j - 1].score; --j) pending_[j] = pending_[j - 1];
      pending_[j] = p;
    }
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      const std::uint64_t s = it->pole.start_bar, e = it->pole.end_bar;
      if (std::any_of(active_.begin(), active_.end(),
                      [&](const ActiveFlag& f) { return f.pole_start_bar == s && f.pole_end_bar == e; }))
        continue;
      if (std::optional<ActiveFlag> f = try_form(*it, c)) {
        active_.push_back(*f);
        pending_.erase(it);
        return;
      }
    }
  }

  std::optional<FlagPattern> track_flags(double high, double low, double mid, std::uint64_t c) {
    std::optional<FlagPattern> out;
    std::size_t kept = 0;
    for (std::size_t j = 0; j < active_.size(); ++j) {
      ActiveFlag& f = active_[j];
      bool removed = false;
      if (f.is_bull ? (high > f.pole_top || mid > f.pole_top) : (low < f.pole_bottom || mid < f.pole_bottom)) {
        const std::uint32_t id = next_id_++;
        used_.emplace_back(f.pole_start_bar, f.pole_end_bar);
        std::erase_if(pending_, [&](const Pending& p) { return same_pole(p.pole, f.pole_start_bar, f.pole_end_bar); });
        out = FlagPattern{id, f.is_bull, f.pole_start_bar, f.pole_end_bar, f.flag_start_bar, c, f.pole_length,
                          f.pole_length / average_range_, true, mid};
        removed = true;
      } else {
        if (f.is_bull ? low < f.flag_extreme : high > f.flag_extreme) f.flag_extreme = f.is_bull ? low : high;
        const double pct = (f.is_bull ? f.pole_top - f.flag_extreme : f.flag_extreme - f.pole_bottom) /
                           f.pole_length * 100.0;
        if (pct > config_.flag_max_retrace_pct) {
          removed = true;
        } else {
          if (c > f.flag_start_bar) {
            const Bar& b = bar_at(c - 1);
            const Bar& prev = bar_at(c - 2);
            if (f.is_bull) {
              if (prev.high > b.high) ++f.counter_steps;
              if (b.low > prev.low) ++f.with_steps;
            } else {
              if (b.low > prev.low) ++f.counter_steps;
              if (prev.high > b.high) ++f.with_steps;
            }
          }
          removed = f.counter_steps < f.with_steps;
        }
      }
      if (!removed) active_[kept++] = f;
    }
    active_.resize(kept);
    return out;
  }

  void search_hs(std::uint64_t c) {
    if (pivots_.size() < 5) return;
    for (std::size_t k = 0; k + 5 <= pivots_.size(); ++k) {
      const SwingPoint p0 = pivots_[k], p1 = pivots_[k + 1], p2 = pivots_[k + 2], p3 = pivots_[k + 3],
                       p4 = pivots_[k + 4];
      const bool top = p0.is_high && !p1.is_high && p2.is_high && !p3.is_high && p4.is_high;
      const bool inverse = !p0.is_high && p1.is_high && !p2.is_high && p3.is_high && !p4.is_high;
      if (!top && !inverse) continue;
      const std::uint64_t span = p4.bar > p0.bar ? p4.bar - p0.bar : 0;
      if (span < config_.hs_min_span_bars) continue;
      const Triple triple{p0.bar, p2.bar, p4.bar};
      if (std::find(used_hs_.begin(), used_hs_.end(), triple) != used_hs_.end()) continue;
      const double left = p0.price, head = p2.price, right = p4.price;
      if (top ? (left >= head || right >= head) : (head >= left || head >= right)) continue;
      if (std::fabs(left - right) / std::max(std::fabs(head), 1e-8) > config_.hs_shoulder_tolerance) continue;
      const double t1 = to_f64(p1.bar), t3 = to_f64(p3.bar);
      const double dt = t3 - t1;
      if (std::fabs(dt) < 1e-8) continue;
      const double slope = (p3.price - p1.price) / dt;
      const double intercept = p1.price - t1 * slope;
      const double neck_at_head = to_f64(p2.bar) * slope + intercept;
      const double height = top ? head - neck_at_head : neck_at_head - head;
      if (config_.hs_min_height_atr * average_range_ > height) continue;
      const double score = compute_hs_score(p0.bar, p2.bar, p4.bar, left, right, head, slope, height);
      if (config_.hs_min_score > score) continue;
      used_hs_.push_back(triple);
      active_hs_.push_back({next_id_++, top, height, height / average_range_, score, slope, intercept, p4.bar, c});
    }
  }

  std::optional<HsPattern> track_hs(double mid, std::uint64_t c) {
    std::optional<HsPattern> out;
    std::size_t kept = 0;
    for (std::size_t j = 0; j < active_hs_.size(); ++j) {
      ActiveHeadAndShoulders& p = active_hs_[j];
      bool removed = false;
      if (p.last_tracked_bar < c) {
        p.last_tracked_bar = c;
        const double neck = p.neck_slope * to_f64(c) + p.neck_intercept;
        if (p.is_bearish ? neck > mid : mid > neck) {
          out = HsPattern{p.id, p.is_bearish, p.height, p.height_atr, p.score, true};
          removed = true;
        } else {
          removed = (c > p.right_shoulder_bar ? c - p.right_shoulder_bar : 0) > kHsExpiryBars;
        }
      }
      if (!removed) active_hs_[kept++] = p;
    }
    active_hs_.resize(kept);
    return out;
  }

  // Every window to come is made of pivots held now or added later; a later
  // one is a latest swing point reported now or a newer swing, so none lies
  // before the lowest of these bars.
  void forget_hs_triples(const MarketStructureState& state) {
    if (used_hs_.empty()) return;
    std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
    for (const SwingPoint& p : pivots_) lowest = std::min(lowest, p.bar);
    if (state.last_swing_high) lowest = std::min(lowest, state.last_swing_high->bar);
    if (state.last_swing_low) lowest = std::min(lowest, state.last_swing_low->bar);
    std::erase_if(used_hs_, [lowest](const Triple& t) { return t.left < lowest; });
  }

  GeometricPatternConfig config_;
  std::size_t swing_strength_;
  std::size_t period_;
  MarketStructure structure_;
  std::array<Bar, kHeldBars> bars_{};
  std::array<Move, kHeldBars> moves_{};  // of the windows starting at the bars held
  std::uint64_t bars_seen_ = 0;
  double average_range_ = 1.0;
  std::vector<SwingPoint> pivots_;
  std::vector<Pending> pending_;
  std::vector<ActiveFlag> active_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> used_;
  std::vector<ActiveHeadAndShoulders> active_hs_;
  std::vector<Triple> used_hs_;
  std::uint32_t next_id_ = 1;
};

}  // namespace tessaline::indicators::geometric_patterns
