// Geometric pattern scanner: average range, pivots, impulse moves, flags and
// head-and-shoulders patterns, and the bounded scanner against a literal one
// that keeps every bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "indicators/patterns/geometric_patterns.hpp"
#include "support.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"

namespace {

using tessaline::fmax_nan;
using tessaline::fmin_nan;
using tessaline::Pair;
using namespace tessaline::indicators::geometric_patterns;
using namespace tessaline::test;
using tessaline::indicators::market_structure::MarketStructure;

static_assert(tessaline::Next<GeometricPatternScanner, Pair>);

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The scanner as first described: every bar kept, the pending poles kept until
// used, the three-bar move re-evaluated inside every sort comparison, the
// flag's extreme and steps recounted from the bars at every try, every
// accepted head-and-shoulders triple kept.
class LiteralScanner {
 public:
  LiteralScanner(std::size_t s, GeometricPatternConfig cfg) : cfg_(cfg), ms_(s) {}

  GeometricPatternOutput next(Pair bar) {
    const double h = bar.first, l = bar.second;
    const std::uint64_t c = ++seen_;
    const double m = (h + l) * 0.5;
    highs_.push_back(h);
    lows_.push_back(l);
    mids_.push_back(m);
    // Average range.
    const double r = fmax_nan(fmax_nan(h - l, std::fabs(h - m)), std::fabs(l - m));
    const std::uint64_t n = cfg_.atr_period == 0 ? 1 : cfg_.atr_period;
    if (c == 1) {
      atr_ = r;
    } else if (c <= n) {
      atr_ = (double(c - 1) * atr_ + r) / double(c);
    } else {
      atr_ = r * (1.0 / double(n)) + (1.0 - 1.0 / double(n)) * atr_;
    }
    if (!(atr_ >= 1e-8)) atr_ = 1e-8;
    const auto state = ms_.next({h, l});
    if (state.last_swing_high) pivot(*state.last_swing_high);
    if (state.last_swing_low) pivot(*state.last_swing_low);
    // Impulse search.
    if (c >= 3) {
      std::optional<ThreeBarMove> best;
      for (std::uint64_t i = c >= 12 ? c - 12 : 0; i <= c - 3; ++i) {
        const auto mv = evaluate(i);
        if (mv && (!best || mv->strength > best->strength)) best = mv;
      }
      if (best && !used_.count({best->start_bar, best->end_bar}) &&
          std::none_of(pending_.begin(), pending_.end(), [&](const PoleCandidate& p) {
            return p.start_bar == best->start_bar && p.end_bar == best->end_bar;
          }))
        pending_.push_back({best->start_bar, best->end_bar, best->is_bull});
    }
    // Flag formation.
    std::vector<PoleCandidate> cands;
    std::swap(cands, pending_);
    std::stable_sort(cands.begin(), cands.end(), [&](const PoleCandidate& a, const PoleCandidate& b) {
      const auto ea = evaluate(a.start_bar), eb = evaluate(b.start_bar);
      return (ea ? ea->strength : 0.0) > (eb ? eb->strength : 0.0);
    });
    bool formed = false;
    for (const PoleCandidate& p : cands) {
      const bool is_used = used_.count({p.start_bar, p.end_bar}) > 0;
      if (formed) {
        if (!is_used) pending_.push_back(p);
        continue;
      }
      if (is_used) continue;
      if (std::any_of(active_.begin(), active_.end(), [&](const ActiveFlag& f) {
            return f.pole_start_bar == p.start_bar && f.pole_end_bar == p.end_bar;
          })) {
        pending_.push_back(p);
        continue;
      }
      if (auto f = form(p, c)) {
        active_.push_back(*f);
        formed = true;
      } else {
        pending_.push_back(p);
      }
    }
    // Flag tracking.
    std::optional<FlagPattern> out;
    std::vector<ActiveFlag> kept;
    for (ActiveFlag f : active_) {
      if (f.is_bull ? (h > f.pole_top || m > f.pole_top) : (l < f.pole_bottom || m < f.pole_bottom)) {
        used_.insert({f.pole_start_bar, f.pole_end_bar});
        out = FlagPattern{next_id_++, f.is_bull, f.pole_start_bar, f.pole_end_bar, f.flag_start_bar, c,
                          f.pole_length, f.pole_length / atr_, true, m};
        continue;
      }
      if (f.is_bull && l < f.flag_extreme) f.flag_extreme = l;
      if (!f.is_bull && h > f.flag_extreme) f.flag_extreme = h;
      const double pct = f.is_bull ? (f.pole_top - f.flag_extreme) / f.pole_length * 100.0
                                   : (f.flag_extreme - f.pole_bottom) / f.pole_length * 100.0;
      if (pct > cfg_.flag_max_retrace_pct) continue;
      if (c > f.flag_start_bar) count_step(f.is_bull, c - 1, f.counter_steps, f.with_steps);
      if (f.counter_steps < f.with_steps) continue;
      kept.push_back(f);
    }
    active_ = kept;
    // Head-and-shoulders search.
    if (pivots_.size() >= 5) {
      for (std::size_t k = 0; k <= pivots_.size() - 5; ++k) {
        const std::vector<tessaline::indicators::market_structure::SwingPoint> w(pivots_.begin() + k,
                                                                                   pivots_.begin() + k + 5);
        const bool top = w[0].is_high && w[2].is_high && w[4].is_high && !w[1].is_high && !w[3].is_high;
        const bool inv = !w[0].is_high && !w[2].is_high && !w[4].is_high && w[1].is_high && w[3].is_high;
        if (!top && !inv) continue;
        if ((w[4].bar > w[0].bar ? w[4].bar - w[0].bar : 0) < cfg_.hs_min_span_bars) continue;
        if (used_hs_.count({w[0].bar, w[2].bar, w[4].bar})) continue;
        const double left = w[0].price, head = w[2].price, right = w[4].price;
        if (top && (left >= head || right >= head)) continue;
        if (inv && (head >= left || head >= right)) continue;
        if (std::fabs(left - right) / std::max(std::fabs(head), 1e-8) > cfg_.hs_shoulder_tolerance) continue;
        const double t1 = double(w[1].bar), t3 = double(w[3].bar), dt = t3 - t1;
        if (std::fabs(dt) < 1e-8) continue;
        const double slope = (w[3].price - w[1].price) / dt;
        const double intercept = w[1].price - t1 * slope;
        const double neck = double(w[2].bar) * slope + intercept;
        const double height = top ? head - neck : neck - head;
        if (cfg_.hs_min_height_atr * atr_ > height) continue;
        const double score = hs_score(w[0].bar, w[2].bar, w[4].bar, left, right, head, slope, height);
        if (cfg_.hs_min_score > score) continue;
        used_hs_.insert({w[0].bar, w[2].bar, w[4].bar});
        hs_.push_back({next_id_++, top, height, height / atr_, score, slope, intercept, w[4].bar, c});
      }
    }
    // Head-and-shoulders tracking.
    std::optional<HsPattern> hs_out;
    std::vector<ActiveHeadAndShoulders> hs_kept;
    for (ActiveHeadAndShoulders p : hs_) {
      if (p.last_tracked_bar < c) {
        p.last_tracked_bar = c;
        const double neck = p.neck_slope * double(c) + p.neck_intercept;
        if (p.is_bearish ? neck > m : m > neck) {
          hs_out = HsPattern{p.id, p.is_bearish, p.height, p.height_atr, p.score, true};
          continue;
        }
        if ((c > p.right_shoulder_bar ? c - p.right_shoulder_bar : 0) > 60) continue;
      }
      hs_kept.push_back(p);
    }
    hs_ = hs_kept;
    return {state, out, hs_out};
  }

  double hs_score(std::uint64_t lb, std::uint64_t hb, std::uint64_t rb, double lp, double rp, double hp,
                  double slope, double height) const {
    double ts = 0.0;
    if (lb < hb && hb < rb) {
      const double d1 = double(hb - lb), d2 = double(rb - hb);
      ts = std::min(d1, d2) / std::max(d1, d2);
    }
    double sim = 1.0 - (std::fabs(lp - rp) / std::max(std::fabs(hp), 1e-8)) / cfg_.hs_shoulder_tolerance;
    sim = std::isnan(sim) ? 0.0 : std::max(sim, 0.0);
    const double base =
        30.0 * sim + (cfg_.hs_time_symmetry_weight_pct == 0 ? 20.0
                                                             : double(cfg_.hs_time_symmetry_weight_pct) / 100.0 * ts * 20.0);
    const double angle = std::fabs(std::atan(slope) * 57.29577951308232);
    const double total =
        (angle > cfg_.hs_max_neck_angle_deg || std::isnan(angle)) ? base : (1.0 - angle / cfg_.hs_max_neck_angle_deg) * 20.0 + base;
    double hpart = height / atr_ / cfg_.hs_min_height_atr * 30.0;
    hpart = std::isnan(hpart) ? 30.0 : std::min(hpart, 30.0);
    const double score = hpart + total;
    return std::isnan(score) ? 100.0 : std::min(score, 100.0);
  }

  std::optional<ThreeBarMove> evaluate(std::uint64_t i) const {
    if (!(i + 2 < highs_.size())) return std::nullopt;
    double up = 0.0, down = 0.0, total = 0.0;
    for (std::uint64_t j = i; j <= i + 2; ++j) {
      const double h = highs_[j], l = lows_[j];
      const double mj = (h + l) * 0.5, cj = mids_[j], half = (h - l) * 0.5;
      if (cj >= mj) up += half + (cj - mj);
      else down += half + (mj - cj);
      total += h - l;
    }
    const double strength = fmax_nan(fmax_nan(up, down), total);
    if (cfg_.pole_min_atr * atr_ > strength) return std::nullopt;
    if (highs_[i + 2] > highs_[i] && down <= up) return ThreeBarMove{i, i + 2, true, strength};
    if (lows_[i + 2] < lows_[i] && down > up) return ThreeBarMove{i, i + 2, false, strength};
    return std::nullopt;
  }

  double average_range() const { return atr_; }
  const std::vector<tessaline::indicators::market_structure::SwingPoint>& pivots() const { return pivots_; }
  const std::vector<PoleCandidate>& pending_poles() const { return pending_; }
  const std::vector<ActiveFlag>& active_flags() const { return active_; }
  const std::vector<ActiveHeadAndShoulders>& active_head_and_shoulders() const { return hs_; }

 private:
  void pivot(const tessaline::indicators::market_structure::SwingPoint& p) {
    for (const auto& q : pivots_)
      if (q.bar == p.bar && q.is_high == p.is_high) return;
    if (!pivots_.empty() && pivots_.back().is_high == p.is_high) {
      if (p.is_high ? p.price >= pivots_.back().price : p.price <= pivots_.back().price) {
        pivots_.pop_back();
        pivots_.push_back(p);
      }
    } else {
      pivots_.push_back(p);
    }
    if (pivots_.size() > 80) pivots_.erase(pivots_.begin(), pivots_.begin() + 20);
  }

  void count_step(bool bull, std::uint64_t k, std::uint32_t& counter, std::uint32_t& with) const {
    if (bull) {
      if (highs_[k - 1] > highs_[k]) counter += 1;
      if (lows_[k] > lows_[k - 1]) with += 1;
    } else {
      if (lows_[k] > lows_[k - 1]) counter += 1;
      if (highs_[k - 1] > highs_[k]) with += 1;
    }
  }

  std::optional<ActiveFlag> form(const PoleCandidate& p, std::uint64_t c) const {
    const std::uint64_t s = p.start_bar, e = p.end_bar;
    const double top = p.is_bull ? highs_[e] : highs_[s];
    const double bottom = p.is_bull ? lows_[s] : lows_[e];
    if (top - bottom == 0.0) return std::nullopt;
    const std::uint64_t cur = c - 1;
    if (cur <= e) return std::nullopt;
    if (c - (e + 1) < cfg_.flag_min_bars) return std::nullopt;
    double extreme = kNaN;
    for (std::uint64_t k = e + 1; k <= cur; ++k)
      extreme = p.is_bull ? fmin_nan(extreme, lows_[k]) : fmax_nan(extreme, highs_[k]);
    const double retracement = p.is_bull ? top - extreme : extreme - bottom;
    if (retracement / std::fabs(top - bottom) * 100.0 > cfg_.flag_max_retrace_pct) return std::nullopt;
    std::uint32_t counter = 0, with = 0;
    for (std::uint64_t k = e + 2; k <= cur; ++k) count_step(p.is_bull, k, counter, with);
    if (counter < with) return std::nullopt;
    return ActiveFlag{s, e, e + 1, top, bottom, std::fabs(top - bottom), extreme, counter, with, p.is_bull};
  }

  GeometricPatternConfig cfg_;
  MarketStructure ms_;
  std::uint64_t seen_ = 0;
  double atr_ = 1.0;
  std::vector<double> highs_, lows_, mids_;
  std::vector<tessaline::indicators::market_structure::SwingPoint> pivots_;
  std::vector<PoleCandidate> pending_;
  std::vector<ActiveFlag> active_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> used_;
  std::vector<ActiveHeadAndShoulders> hs_;
  std::set<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> used_hs_;
  std::uint32_t next_id_ = 1;
};

GeometricPatternConfig tight() {
  GeometricPatternConfig c;
  c.pole_min_atr = 2.0;
  c.flag_max_retrace_pct = 38.2;
  c.flag_min_bars = 2;
  c.atr_period = 5;
  return c;
}

void expect_same_flag(const std::optional<FlagPattern>& a, const std::optional<FlagPattern>& b, std::size_t bar) {
  ASSERT_EQ(a.has_value(), b.has_value()) << "bar " << bar;
  if (!a) return;
  EXPECT_EQ(a->id, b->id) << "bar " << bar;
  EXPECT_EQ(a->is_bull, b->is_bull) << "bar " << bar;
  EXPECT_EQ(a->pole_start_bar, b->pole_start_bar) << "bar " << bar;
  EXPECT_EQ(a->pole_end_bar, b->pole_end_bar) << "bar " << bar;
  EXPECT_EQ(a->flag_start_bar, b->flag_start_bar) << "bar " << bar;
  EXPECT_EQ(a->flag_end_bar, b->flag_end_bar) << "bar " << bar;
  EXPECT_TRUE(same_bits(a->pole_length, b->pole_length)) << "bar " << bar;
  EXPECT_TRUE(same_bits(a->pole_length_atr, b->pole_length_atr)) << "bar " << bar;
  EXPECT_EQ(a->breakout_confirmed, b->breakout_confirmed) << "bar " << bar;
  EXPECT_TRUE(same_bits(a->breakout_price, b->breakout_price)) << "bar " << bar;
}

void expect_same_hs(const std::optional<HsPattern>& a, const std::optional<HsPattern>& b, std::size_t bar) {
  ASSERT_EQ(a.has_value(), b.has_value()) << "bar " << bar;
  if (!a) return;
  EXPECT_EQ(a->id, b->id) << "bar " << bar;
  EXPECT_EQ(a->is_bearish, b->is_bearish) << "bar " << bar;
  EXPECT_TRUE(same_bits(a->height, b->height)) << "bar " << bar;
  EXPECT_TRUE(same_bits(a->height_atr, b->height_atr)) << "bar " << bar;
  EXPECT_TRUE(same_bits(a->score, b->score)) << "bar " << bar;
  EXPECT_EQ(a->breakout_confirmed, b->breakout_confirmed) << "bar " << bar;
}

// Bars around a random walk; `inverted` bars have high and low exchanged,
// `nan` bars a NaN high or low (or both).
std::vector<Pair> walk_bars(std::size_t n, std::uint64_t seed, double inverted = 0.0, double nan = 0.0) {
  const std::vector<double> mid = normal_walk(n, seed);
  const std::vector<double> width = uniform_walk(n, seed + 1);
  std::mt19937_64 rng(seed + 2);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<Pair> bars;
  for (std::size_t i = 0; i < n; ++i) {
    const double half = 0.2 + std::fabs(width[i] - 100.0) * 0.3;
    Pair b{mid[i] + half, mid[i] - half};
    if (u(rng) < inverted) std::swap(b.first, b.second);
    const double r = u(rng);
    if (r < nan / 3) b.first = kNaN;
    else if (r < 2 * nan / 3) b.second = kNaN;
    else if (r < nan) b = {kNaN, kNaN};
    bars.push_back(b);
  }
  return bars;
}

// Every bar of the two scanners alike: the output and the state behind it.
std::size_t expect_like_literal(const std::vector<Pair>& bars, std::size_t s, const GeometricPatternConfig& cfg,
                                std::size_t* bear = nullptr, std::size_t* hs = nullptr) {
  GeometricPatternScanner bounded(s, cfg);
  LiteralScanner literal(s, cfg);
  std::size_t flags = 0, active = 0;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const GeometricPatternOutput a = bounded.next(bars[i]);
    const GeometricPatternOutput b = literal.next(bars[i]);
    expect_same_flag(a.flag, b.flag, i + 1);
    if (::testing::Test::HasFailure()) return flags;
    flags += a.flag.has_value();
    if (bear != nullptr && a.flag && !a.flag->is_bull) ++*bear;
    expect_same_hs(a.hs, b.hs, i + 1);
    if (::testing::Test::HasFailure()) return flags;
    if (hs != nullptr && a.hs) ++*hs;
    EXPECT_EQ(bounded.active_head_and_shoulders().size(), literal.active_head_and_shoulders().size()) << i + 1;
    EXPECT_LE(bounded.active_flags().size(), active + 1) << "one flag forms per bar at most, bar " << i + 1;
    active = bounded.active_flags().size();
    EXPECT_TRUE(same_bits(bounded.average_range(), literal.average_range())) << i + 1;
    EXPECT_EQ(a.market_structure.bar_index, b.market_structure.bar_index);
    EXPECT_EQ(bounded.pivots().size(), literal.pivots().size()) << i + 1;
    EXPECT_EQ(bounded.active_flags().size(), literal.active_flags().size()) << i + 1;
  }
  return flags;
}

TEST(GeometricPatterns, AverageRange) {
  // Period 3: bar 1 sets it, bars 2 and 3 the running mean, then the smoothing.
  GeometricPatternConfig cfg;
  cfg.atr_period = 3;
  GeometricPatternScanner g(2, cfg);
  const Pair bars[] = {{10, 8}, {11, 7}, {10, 9}, {12, 6}, {5, 5}};
  const double want[] = {2.0, 3.0, (2.0 * 3.0 + 1.0) / 3.0, 6.0 * (1.0 / 3.0) + (1.0 - 1.0 / 3.0) * (7.0 / 3.0)};
  for (std::size_t i = 0; i < 4; ++i) {
    g.next(bars[i]);
    EXPECT_EQ(g.average_range(), want[i]) << i + 1;
  }
  // A bar with high = low on its own sets it to the floor; so do NaN and period 0 as 1.
  for (const auto& [bar, period] : {std::pair{Pair{5, 5}, 14}, {Pair{kNaN, kNaN}, 14}, {Pair{5, 5}, 0}}) {
    GeometricPatternConfig c;
    c.atr_period = static_cast<std::size_t>(period);
    GeometricPatternScanner one(2, c);
    one.next(bar);
    EXPECT_EQ(one.average_range(), 1e-8);
  }
  cfg.atr_period = 0;  // the smoothing with 1/1: the newest range alone
  GeometricPatternScanner p0(2, cfg);
  p0.next({10, 8});
  p0.next({11, 7});
  EXPECT_EQ(p0.average_range(), 4.0);
}

TEST(GeometricPatterns, FirstImpulseAndTies) {
  // Three rising bars: the candidate (0, 2) on bar 3.
  GeometricPatternScanner g(2);
  g.next({10, 9});
  g.next({11, 10});
  EXPECT_TRUE(g.pending_poles().empty());
  g.next({12, 11});
  ASSERT_EQ(g.pending_poles().size(), 1u);
  EXPECT_EQ(g.pending_poles()[0].start_bar, 0u);
  EXPECT_EQ(g.pending_poles()[0].end_bar, 2u);
  EXPECT_TRUE(g.pending_poles()[0].is_bull);
  // Equal strengths (equal ranges): the oldest window of the last ten wins.
  const auto move = g.evaluate_three_bar_move(0);
  ASSERT_TRUE(move.has_value());
  EXPECT_EQ(move->strength, 3.0);
  g.next({13, 12});
  EXPECT_EQ(g.pending_poles().size(), 1u);  // (0, 2) again, already pending
  // A move too weak for the average range gives nothing.
  GeometricPatternConfig cfg;
  cfg.pole_min_atr = 3.5;
  GeometricPatternScanner weak(2, cfg);
  for (const Pair b : {Pair{10, 9}, Pair{11, 10}, Pair{12, 11}}) weak.next(b);
  EXPECT_FALSE(weak.evaluate_three_bar_move(0).has_value());
  EXPECT_TRUE(weak.pending_poles().empty());
}

TEST(GeometricPatterns, BullFlagFormsAndBreaksOut) {
  // Pole bars 0..2 (bottom 9, top 12); bars 3..6 consolidate: lowest low 10.5
  // (50 % back), lower highs 3 against higher lows 2. No flag before bar 7: the
  // flag forms on bar 7 (the fourth bar after the pole) and breaks out on bar 8,
  // whose midpoint 12.25 exceeds the top.
  const std::vector<Pair> bars = {{10, 9},      {11, 10},   {12, 11},  {11.8, 11}, {11.6, 10.5},
                                  {11.4, 10.6}, {11.2, 10.8}, {12.5, 12}};
  GeometricPatternScanner g(2);
  std::vector<GeometricPatternOutput> out;
  for (const Pair& b : bars) {
    out.push_back(g.next(b));
    if (out.size() == 6) {
      EXPECT_TRUE(g.active_flags().empty());
    }
  }
  for (std::size_t i = 0; i + 1 < out.size(); ++i) EXPECT_FALSE(out[i].flag.has_value()) << i + 1;
  const auto& f = out.back().flag;
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->id, 1u);
  EXPECT_TRUE(f->is_bull);
  EXPECT_EQ(f->pole_start_bar, 0u);
  EXPECT_EQ(f->pole_end_bar, 2u);
  EXPECT_EQ(f->flag_start_bar, 3u);
  EXPECT_EQ(f->flag_end_bar, 8u);  // the bar count
  EXPECT_EQ(f->pole_length, 3.0);
  EXPECT_EQ(f->pole_length_atr, 3.0 / g.average_range());
  EXPECT_TRUE(f->breakout_confirmed);
  EXPECT_EQ(f->breakout_price, 12.25);
  // The used pole is never pending again.
  for (const PoleCandidate& p : g.pending_poles()) EXPECT_FALSE(p.start_bar == 0 && p.end_bar == 2);
}

TEST(GeometricPatterns, BreakoutByHighOrMidpoint) {
  // The flag of BullFlagFormsAndBreaksOut (top 12), then one more bar.
  struct Case {
    const char* what;
    Pair bar;
    bool breaks_out;
  };
  const Case cases[] = {
      {"high and midpoint above the top", {12.5, 12}, true},
      {"high alone above the top", {12.1, 11.5}, true},
      {"midpoint alone above the top (high below low)", {11.9, 12.3}, true},
      {"high at the top", {12, 11.5}, false},
      {"NaN high", {kNaN, 11.5}, false},
  };
  for (const Case& k : cases) {
    GeometricPatternScanner g(2);
    for (const Pair b : {Pair{10, 9}, Pair{11, 10}, Pair{12, 11}, Pair{11.8, 11}, Pair{11.6, 10.5}, Pair{11.4, 10.6},
                         Pair{11.2, 10.8}})
      g.next(b);
    ASSERT_EQ(g.active_flags().size(), 1u);
    const auto f = g.next(k.bar).flag;
    ASSERT_EQ(f.has_value(), k.breaks_out) << k.what;
    if (!f) continue;
    EXPECT_EQ(f->breakout_price, (k.bar.first + k.bar.second) * 0.5) << k.what;
    EXPECT_EQ(f->pole_length_atr, 3.0 / g.average_range()) << k.what;
    EXPECT_EQ(f->flag_end_bar, 8u) << k.what;
    EXPECT_TRUE(g.active_flags().empty()) << k.what;
  }
}

TEST(GeometricPatterns, FlagFormationLimits) {
  // The pole of BullFlagFormsAndBreaksOut; the fourth bar after it decides. A
  // flag formed on a bar is tracked on it, its newest step counted again. The
  // literal scanner keeps a refused pole pending; the bounded one drops a pole
  // that can never form.
  struct Case {
    const char* what;
    Pair fourth;
    std::size_t active, pending, literal_pending;
  };
  const Case cases[] = {
      {"lowest low 10.5: 50 % back", {11.2, 10.8}, 1, 0, 0},
      {"lowest low 10.146: 61.8 % back", {11.2, 10.146}, 1, 0, 0},
      {"lowest low 10.14: beyond 61.8 %, for good", {11.2, 10.14}, 0, 0, 1},
      {"a higher high and a lower low: 2 lower highs against 1 higher low", {11.5, 10.55}, 1, 0, 0},
      {"a higher high and a higher low: formed at 2 against 2, ended at 2 against 3", {11.5, 10.8}, 0, 0, 0},
  };
  for (const Case& k : cases) {
    GeometricPatternScanner g(2);
    LiteralScanner lit(2, GeometricPatternConfig{});
    for (const Pair b : {Pair{10, 9}, Pair{11, 10}, Pair{12, 11}, Pair{11.8, 11}, Pair{11.6, 10.5}, Pair{11.4, 10.6},
                         k.fourth}) {
      g.next(b);
      lit.next(b);
    }
    EXPECT_EQ(g.active_flags().size(), k.active) << k.what;
    EXPECT_EQ(g.pending_poles().size(), k.pending) << k.what;
    EXPECT_EQ(lit.pending_poles().size(), k.literal_pending) << k.what;
    if (k.active == 1 && !g.active_flags().empty()) {
      EXPECT_EQ(g.active_flags()[0].flag_start_bar, 3u) << k.what;
    }
  }
  // More higher lows than lower highs: refused, and still pending.
  GeometricPatternScanner g(2);
  for (const Pair b : {Pair{10, 9}, Pair{11, 10}, Pair{12, 11}, Pair{11.8, 10.5}, Pair{11.9, 10.6}, Pair{11.95, 10.7},
                       Pair{11.8, 10.8}})
    g.next(b);
  EXPECT_TRUE(g.active_flags().empty());
  const auto pending = g.pending_poles();
  EXPECT_TRUE(std::any_of(pending.begin(), pending.end(),
                          [](const PoleCandidate& p) { return p.start_bar == 0 && p.end_bar == 2; }));
}

TEST(GeometricPatterns, OneFlagFormsPerBar) {
  // Pole A (0, 2): top 12, strength 3. Pole B (1, 3): top 14, bottom 10,
  // strength 4.5. Steps after A, lower highs : higher lows: bar 4 0:1, bar 5
  // 1:0, bar 6 0:1, bar 7 1:0, so A (from bar 4) is refused on bar 7 (1:2) and
  // ready on bar 8 (2:2), where B (from bar 5, 2:1, 60 % back) is ready too: B,
  // the stronger, forms; A forms on bar 9 and breaks out on it (high 13.8 > 12).
  const std::vector<Pair> bars = {{10, 9},     {11, 10},    {12, 11},   {14, 11.5}, {14.2, 11.7},
                                  {14.0, 11.6}, {14.1, 11.8}, {13.9, 11.7}, {13.8, 11.75}};
  GeometricPatternScanner g(2);
  LiteralScanner lit(2, GeometricPatternConfig{});
  std::vector<GeometricPatternOutput> out;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    out.push_back(g.next(bars[i]));
    expect_same_flag(out.back().flag, lit.next(bars[i]).flag, i + 1);
    if (i + 1 == 7) {
      EXPECT_TRUE(g.active_flags().empty());
    }
    if (i + 1 == 8) {
      ASSERT_EQ(g.active_flags().size(), 1u);
      EXPECT_EQ(g.active_flags()[0].pole_start_bar, 1u);
      const auto pending = g.pending_poles();
      EXPECT_TRUE(std::any_of(pending.begin(), pending.end(),
                              [](const PoleCandidate& p) { return p.start_bar == 0 && p.end_bar == 2; }));
    }
  }
  for (std::size_t i = 0; i + 1 < out.size(); ++i) EXPECT_FALSE(out[i].flag.has_value()) << i + 1;
  ASSERT_TRUE(out.back().flag.has_value());
  EXPECT_EQ(out.back().flag->pole_start_bar, 0u);
  EXPECT_EQ(out.back().flag->id, 1u);
  ASSERT_EQ(g.active_flags().size(), 1u);  // B goes on
  EXPECT_EQ(g.active_flags()[0].pole_start_bar, 1u);
}

TEST(GeometricPatterns, BearImpulseFromInvertedBars) {
  // Bars given with the high below the low. A bar's stored midpoint equals the
  // recomputed one, so each bar adds half its (negative) range to the up
  // pressure and the down pressure stays 0:
  //   bar  high  low   h - l
  //    0    10    11     -1
  //    1     9    10     -1
  //    2     8     9     -1
  // up = -1.5 < down = 0 with falling lows: a bear move of strength
  // fmax(fmax(-1.5, 0), -3) = 0. Such a move never outweighs a positive
  // multiple of the average range (0.5 here: fmax(h - l, |h - m|, |l - m|)),
  // so pole_min_atr 0 lets it through.
  GeometricPatternConfig cfg;
  cfg.pole_min_atr = 0.0;
  GeometricPatternScanner g(2, cfg);
  g.next({10, 11});
  g.next({9, 10});
  g.next({8, 9});
  EXPECT_EQ(g.average_range(), 0.5);
  const auto move = g.evaluate_three_bar_move(0);
  ASSERT_TRUE(move.has_value());
  EXPECT_FALSE(move->is_bull);
  EXPECT_EQ(move->strength, 0.0);
  ASSERT_EQ(g.pending_poles().size(), 1u);
  EXPECT_FALSE(g.pending_poles()[0].is_bull);
  // Pole: top = highs[0] = 10, bottom = lows[2] = 9, length 1. Consolidation
  // (inverted too): highest high 9.5 (50 % back); rising lows 9.2, 9.3, 9.4 are
  // counter steps, the highs fall 9.5, 9.4, 9.3: trend steps, 3 against 3. The
  // flag forms on bar 7; bar 8 with low 8.5 < 9 breaks it out.
  const std::vector<Pair> rest = {{9.5, 9.1}, {9.4, 9.2}, {9.3, 9.3}, {9.2, 9.4}, {8.6, 8.5}};
  std::vector<GeometricPatternOutput> out;
  for (const Pair& b : rest) out.push_back(g.next(b));
  LiteralScanner lit(2, cfg);
  for (const Pair b : {Pair{10, 11}, Pair{9, 10}, Pair{8, 9}}) lit.next(b);
  for (std::size_t i = 0; i < rest.size(); ++i) expect_same_flag(out[i].flag, lit.next(rest[i]).flag, i + 4);
  const auto& f = out.back().flag;
  ASSERT_TRUE(f.has_value());
  EXPECT_FALSE(f->is_bull);
  EXPECT_EQ(f->pole_start_bar, 0u);
  EXPECT_EQ(f->pole_end_bar, 2u);
  EXPECT_EQ(f->pole_length, 1.0);
  EXPECT_EQ(f->flag_end_bar, 8u);
  EXPECT_EQ(f->breakout_price, (8.6 + 8.5) * 0.5);
}

TEST(GeometricPatterns, PivotsStayAZigzagOfAtMost80) {
  const std::vector<Pair> bars = walk_bars(20000, 9);
  GeometricPatternScanner g(1);
  bool trimmed = false;
  std::size_t last = 0;
  for (const Pair& b : bars) {
    g.next(b);
    const auto& p = g.pivots();
    ASSERT_LE(p.size(), 80u);
    if (p.size() < last) {  // the 81st dropped the oldest 20; the other kind may follow on that bar
      EXPECT_GE(last, 79u);
      EXPECT_TRUE(p.size() == 61u || p.size() == 62u) << p.size();
      trimmed = true;
    }
    last = p.size();
    for (std::size_t i = 1; i < p.size(); ++i) {
      ASSERT_NE(p[i].is_high, p[i - 1].is_high);
      for (std::size_t j = 0; j < i; ++j) ASSERT_FALSE(p[j].bar == p[i].bar && p[j].is_high == p[i].is_high);
    }
  }
  EXPECT_TRUE(trimmed);
}

// The literal scanner's work grows with the cube of the bars (its pending list
// only grows, and each pole is rescanned on every bar), so the walks are short
// and many.
TEST(GeometricPatterns, BoundedMatchesLiteralOnWalks) {
  std::size_t flags = 0;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    const std::vector<Pair> bars = walk_bars(800, seed);
    flags += expect_like_literal(bars, 2, GeometricPatternConfig{});
    flags += expect_like_literal(bars, 3, tight());
    if (HasFailure()) return;
  }
  EXPECT_GT(flags, 100u);
}

TEST(GeometricPatterns, BoundedMatchesLiteralOnInvertedAndNaNBars) {
  std::size_t flags = 0, bear = 0;
  for (std::uint64_t seed = 30; seed < 34; ++seed) {
    flags += expect_like_literal(walk_bars(800, seed, 0.3, 0.0), 2, GeometricPatternConfig{});
    flags += expect_like_literal(walk_bars(800, seed, 0.5, 0.05), 2, tight());
    flags += expect_like_literal(walk_bars(800, seed, 0.0, 0.1), 1, GeometricPatternConfig{});
    // Any move with a direction is an impulse: bear poles and flags from inverted bars.
    GeometricPatternConfig any_move;
    any_move.pole_min_atr = 0.0;
    flags += expect_like_literal(walk_bars(800, seed, 0.5, 0.02), 2, any_move, &bear);
    if (HasFailure()) return;
  }
  EXPECT_GT(flags, 50u);
  EXPECT_GT(bear, 5u);
}

}  // namespace

namespace {

// Bars of range 1 around a path through (bar, midpoint) knots, straight between them.
std::vector<Pair> path_bars(const std::vector<std::pair<double, double>>& knots, double shift = 0.0,
                            bool mirrored = false) {
  std::vector<Pair> bars;
  for (std::size_t k = 0; k + 1 < knots.size(); ++k) {
    const auto [b0, m0] = knots[k];
    const auto [b1, m1] = knots[k + 1];
    for (double b = b0; b < b1 || (k + 2 == knots.size() && b == b1); b += 1.0) {
      double m = m0 + (m1 - m0) * (b - b0) / (b1 - b0);
      m = (mirrored ? 20.0 - m : m) + shift;
      bars.push_back({m + 0.5, m - 0.5});
    }
  }
  return bars;
}

// Swing strength 1: pivots high (3, 10.0), low (6, 5.0), high (9, 12.0), low
// (12, 5.2), high (15, right); the last is confirmed on bar 16 (count 17).
std::vector<std::pair<double, double>> top_knots(double right = 10.1, double after = 5.0) {
  return {{0, 7.0}, {3, 9.5}, {6, 5.5}, {9, 11.5}, {12, 5.7}, {15, right - 0.5}, {16, after}, {17, after - 1.0}};
}

}  // namespace

TEST(GeometricPatterns, HeadAndShouldersScore) {
  // The worked top with an average range of 1.0 (a fresh scanner's).
  const GeometricPatternScanner g(1);
  EXPECT_NEAR(g.compute_hs_score(0, 6, 12, 10.0, 10.1, 12.0, 0.2 / 6, 6.9),
              30.0 + 17.5 + 10.0 + (1.0 - std::atan(0.2 / 6) * 57.29577951308232 / 30.0) * 20.0, 1e-12);
  EXPECT_NEAR(g.compute_hs_score(0, 6, 12, 10.0, 10.1, 12.0, 0.2 / 6, 6.9), 76.22723, 1e-5);
  GeometricPatternConfig flat;
  flat.hs_time_symmetry_weight_pct = 0;
  const GeometricPatternScanner f(1, flat);
  // Weight 0: a flat 20 whatever the symmetry (asymmetric and out of order alike).
  for (const auto& [l, h, r] : {std::tuple{0, 6, 12}, {0, 2, 12}, {6, 0, 12}})
    EXPECT_NEAR(f.compute_hs_score(l, h, r, 10.0, 10.1, 12.0, 0.0, 6.9), 30.0 + 17.5 + 20.0 + 20.0, 1e-12);
  // Out of order: no time credit; a steep neckline: no flatness credit; NaN
  // height: full height credit; NaN prices: no similarity credit.
  EXPECT_NEAR(g.compute_hs_score(6, 0, 12, 10.0, 10.1, 12.0, 0.0, 6.9), 30.0 + 17.5 + 0.0 + 20.0, 1e-12);
  EXPECT_NEAR(g.compute_hs_score(0, 6, 12, 10.0, 10.1, 12.0, 1.0, 6.9), 30.0 + 17.5 + 10.0, 1e-12);
  EXPECT_NEAR(g.compute_hs_score(0, 6, 12, 10.0, 10.1, 12.0, 0.0, kNaN), 30.0 + 17.5 + 10.0 + 20.0, 1e-12);
  EXPECT_NEAR(g.compute_hs_score(0, 6, 12, kNaN, 10.1, 12.0, 0.0, 6.9), 30.0 + 10.0 + 20.0, 1e-12);
}

TEST(GeometricPatterns, HeadAndShouldersAcceptedAndConfirmed) {
  // Top: neckline slope 0.2/6, intercept 4.8, 5.1 at the head, height 6.9;
  // accepted on count 17, whose midpoint 5.0 already lies below the neckline
  // (5.3667 at x = 17) but is not tracked; confirmed on count 18 (4.0 < 5.4).
  // The inverse: every price mirrored to 20 - p, the same bars; its head 8
  // makes the shoulders 0.1 / 8 apart (similarity 0.375, not 0.5833).
  // The descents form flags too: ids come from the one counter.
  for (const bool inverse : {false, true}) {
    GeometricPatternScanner g(1);
    std::uint32_t last_id = 0;
    const std::vector<Pair> bars = path_bars(top_knots(), 0.0, inverse);
    for (std::size_t i = 0; i < bars.size(); ++i) {
      const GeometricPatternOutput out = g.next(bars[i]);
      const std::uint64_t c = i + 1;
      if (out.flag) last_id = out.flag->id;
      EXPECT_EQ(g.active_head_and_shoulders().size(), c == 17 ? 1u : 0u) << c;
      if (c == 17) {
        const ActiveHeadAndShoulders& a = g.active_head_and_shoulders()[0];
        EXPECT_NEAR(a.neck_slope, inverse ? -0.2 / 6 : 0.2 / 6, 1e-12);
        EXPECT_NEAR(a.neck_intercept, inverse ? 15.2 : 4.8, 1e-12);
        EXPECT_EQ(a.right_shoulder_bar, 15u);
        EXPECT_EQ(a.last_tracked_bar, 17u);
      }
      ASSERT_EQ(out.hs.has_value(), c == 18) << c;
      if (!out.hs) continue;
      EXPECT_EQ(out.hs->id, last_id + 1);
      EXPECT_EQ(out.hs->is_bearish, !inverse);
      EXPECT_NEAR(out.hs->height, 6.9, 1e-12);
      EXPECT_NEAR(out.hs->height_atr, 6.9, 1e-9);
      EXPECT_NEAR(out.hs->score, 30.0 + (inverse ? 11.25 : 17.5) + 10.0 + 18.72723, 1e-5);
      EXPECT_TRUE(out.hs->breakout_confirmed);
    }
  }
}

TEST(GeometricPatterns, HeadAndShouldersRefusals) {
  struct Case {
    const char* what;
    double right, shift;
    std::size_t min_span;
    double min_score, tolerance;
    bool accepted;
  };
  const Case cases[] = {
      {"the worked top", 10.1, 0.0, 10, 60.0, 0.02, true},
      {"shoulders 0.3 apart: 0.025 of the head", 10.3, 0.0, 10, 60.0, 0.02, false},
      {"a span of 12 bars is the least allowed", 10.1, 0.0, 12, 60.0, 0.02, true},
      {"a span of 12 bars under a least span of 13", 10.1, 0.0, 13, 60.0, 0.02, false},
      {"a score of 76.2 under a least score of 77", 10.1, 0.0, 10, 77.0, 0.02, false},
      // Head -18, shoulders -20 and -19.5: 0.5 / 18 = 0.028 of the head. The
      // difference divided by the negative head itself would pass.
      {"a negative top with shoulders 0.5 apart", 10.5, -30.0, 10, 50.0, 0.02, false},
      {"the same within a tolerance of 0.03", 10.5, -30.0, 10, 50.0, 0.03, true},
  };
  for (const Case& k : cases) {
    GeometricPatternConfig cfg;
    cfg.hs_min_span_bars = k.min_span;
    cfg.hs_min_score = k.min_score;
    cfg.hs_shoulder_tolerance = k.tolerance;
    GeometricPatternScanner g(1, cfg);
    std::size_t accepted = 0;
    for (const Pair& b : path_bars(top_knots(k.right, k.shift + 5.0), k.shift))
      accepted = std::max(accepted, g.next(b).hs.has_value() + g.active_head_and_shoulders().size());
    EXPECT_EQ(accepted, k.accepted ? 1u : 0u) << k.what;
  }
}

TEST(GeometricPatterns, HeadAndShouldersExpiresAndIsNotAcceptedAgain) {
  // The top, then flat bars above the neckline: the pattern stays active while
  // its right shoulder (bar 15) is at most 60 bars back and expires on count 76;
  // its triple stays in the pivot list but is never accepted again.
  std::vector<std::pair<double, double>> knots = top_knots(10.1, 8.0);
  knots.back() = {120, 8.0};
  GeometricPatternScanner g(1);
  const std::vector<Pair> bars = path_bars(knots);
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const GeometricPatternOutput out = g.next(bars[i]);
    const std::uint64_t c = i + 1;
    EXPECT_FALSE(out.hs.has_value()) << c;
    EXPECT_EQ(g.active_head_and_shoulders().size(), (c >= 17 && c < 76) ? 1u : 0u) << c;
  }
  EXPECT_EQ(g.pivots().front().bar, 3u);
  EXPECT_EQ(g.used_hs_triples(), 1u);
}

// Head-and-shoulders patterns against the literal scanner on every bar of long
// walks; no impulse passes (the literal flag search would grow with the cube of
// the bars), and looser configurations confirm more patterns.
TEST(GeometricPatterns, HeadAndShouldersBoundedMatchesLiteral) {
  std::size_t hs = 0, loose_hs = 0;
  GeometricPatternConfig no_flags;
  no_flags.pole_min_atr = 1e300;
  GeometricPatternConfig loose = no_flags;
  loose.hs_shoulder_tolerance = 0.2;
  loose.hs_min_height_atr = 0.5;
  loose.hs_min_score = 30.0;
  loose.hs_min_span_bars = 4;
  loose.hs_time_symmetry_weight_pct = 0;
  for (std::uint64_t seed = 100; seed < 120; ++seed) {
    const std::vector<Pair> bars = walk_bars(5000, seed, 0.05, 0.01);
    expect_like_literal(bars, 2, no_flags, nullptr, &hs);
    expect_like_literal(bars, 1, loose, nullptr, &loose_hs);
    if (HasFailure()) return;
  }
  EXPECT_GT(hs, 20u);
  EXPECT_GT(loose_hs, 200u);
}

// The accepted triples kept stay few on a long walk.
TEST(GeometricPatterns, HeadAndShouldersTriplesStayBounded) {
  GeometricPatternConfig loose;
  loose.hs_shoulder_tolerance = 0.2;
  loose.hs_min_height_atr = 0.5;
  loose.hs_min_score = 30.0;
  loose.hs_min_span_bars = 4;
  GeometricPatternScanner g(1, loose);
  std::size_t most = 0, confirmed = 0;
  for (const Pair& b : walk_bars(200000, 7)) {
    confirmed += g.next(b).hs.has_value();
    most = std::max(most, g.used_hs_triples());
  }
  EXPECT_GT(confirmed, 200u);
  EXPECT_LE(most, 40u);
}
