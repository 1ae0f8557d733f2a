// Whole-series summaries of a UInt32 column of regime codes, over the codes
// present (a missing row is left out, so the codes around it are neighbours):
// `regimes_transition_matrix` (one list per from-code below num_states),
// `regimes_next_state_prob` (per row, the code distribution `steps` transitions
// later under that matrix; missing where the code is), `regimes_stability_score`
// (one score on every row with a code) and `regimes_duration_stats` (run-length
// statistics, one struct row per code below num_states that occurs).
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "lib/row.hpp"
#include "regimes/analytics.hpp"
#include "utils/numeric.hpp"

namespace tessaline::plugins {
TESSALINE_KWARGS(RegimesTransitionMatrixKwargs, (std::size_t, num_states));
TESSALINE_KWARGS(RegimesNextStateProbKwargs, (std::size_t, num_states), (std::size_t, steps));
TESSALINE_KWARGS(RegimesDurationStatsKwargs, (std::size_t, num_states));

namespace {

namespace analytics = regimes::analytics;

// Room for rows x width list values, checked before anything is reserved.
std::size_t list_values(std::size_t rows, std::size_t width) {
  const std::size_t count = checked_mul(rows, width);
  check_allocation(count, sizeof(double));
  return count;
}

// The codes present, in row order, and which rows hold none.
struct PresentCodes {
  std::vector<std::uint32_t> codes;
  std::vector<bool> missing;
};

PresentCodes present_codes(const UInt32Input& x) {
  PresentCodes p{{}, std::vector<bool>(x.length(), false)};
  p.codes.reserve(x.length());
  for_each_row(
      x.length(),
      [&](std::size_t i, std::optional<std::uint32_t> code) {
        if (code) {
          p.codes.push_back(*code);
        } else {
          p.missing[i] = true;
        }
      },
      x);
  return p;
}

// A state count the analytics refuse, as the call's message.
void check_num_states(std::uint64_t n) {
  if (auto refusal = analytics::too_many_states("num_states", n)) raise_error(*refusal);
}

std::uint32_t saturated_u32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace
}  // namespace tessaline::plugins

TESSALINE_ROW(regimes_transition_matrix, inputs(u32("codes")).rows_of_its_own(), codes_present,
              list_float64_column("transition_matrix").reported_as("regime_transition_matrix"),
              topic::regimes_change_points.warm_up(0),
              [](const RegimesTransitionMatrixKwargs& kw, const UInt32Input& codes) {
                check_num_states(kw.num_states);
                const analytics::SquareMatrix m =
                    analytics::transition_matrix(present_codes(codes).codes, kw.num_states);
                Float64ListBuilder out(m.n, m.values.size());
                for (std::size_t a = 0; a < m.n; ++a) out.push_row(m.row(a));
                return out.finish("");
              })

// The power of the matrix is taken once, for the first row whose code is below
// num_states; each such row is its row of that power.
TESSALINE_ROW(regimes_next_state_prob, inputs(u32("codes")), codes_present, list_float64_column("next_state_probs"),
              topic::regimes_change_points.warm_up(0),
              [](const RegimesNextStateProbKwargs& kw, const UInt32Input& codes) {
                check_num_states(kw.num_states);
                const PresentCodes p = present_codes(codes);
                const analytics::SquareMatrix m = analytics::transition_matrix(p.codes, kw.num_states);
                const std::size_t rows = p.missing.size();
                Float64ListBuilder out(rows, list_values(p.codes.size(), m.n));
                std::optional<analytics::SquareMatrix> power;
                const std::vector<double> zeros(m.n, 0.0);
                std::size_t next = 0;  // the next present code
                for (std::size_t row = 0; row < rows; ++row) {
                  if (p.missing[row]) {
                    out.push_missing();
                    continue;
                  }
                  const std::uint32_t code = p.codes[next++];
                  if (code >= m.n) {
                    out.push_row(zeros);
                    continue;
                  }
                  if (!power) power = analytics::matrix_power(m, kw.steps);
                  out.push_row(power->row(code));
                }
                return out.finish("");
              })

TESSALINE_ROW(regimes_stability_score, inputs(u32("codes")), codes_present,
              float64_column("stability_score").named_after_first(), topic::regimes_change_points.warm_up(0),
              [](const UInt32Input& codes) {
                const PresentCodes p = present_codes(codes);
                const double score = analytics::stability_score(p.codes);
                std::vector<std::optional<double>> out(p.missing.size(), score);
                for (std::size_t row = 0; row < out.size(); ++row) {
                  if (p.missing[row]) out[row] = std::nullopt;
                }
                return named_float64_column("", out);
              })

TESSALINE_ROW(regimes_duration_stats, inputs(u32("codes")).rows_of_its_own(), codes_present,
              typed_struct("duration_stats", uint32_field("regime_id"), float64_field("mean_duration"),
                           float64_field("median_duration"), float64_field("std_duration"),
                           uint32_field("max_duration"), uint32_field("total_observations")),
              topic::regimes_change_points.warm_up(0),
              [](const RegimesDurationStatsKwargs& kw, const UInt32Input& codes) {
                const std::vector<analytics::DurationStats> records =
                    analytics::duration_stats(present_codes(codes).codes, kw.num_states);
                const std::size_t rows = records.size();
                std::vector<std::uint32_t> ids(rows), longest(rows), totals(rows);
                std::vector<double> means(rows), medians(rows), stds(rows);
                for (std::size_t r = 0; r < rows; ++r) {
                  ids[r] = records[r].regime_id;
                  means[r] = records[r].mean_duration;
                  medians[r] = records[r].median_duration;
                  stds[r] = records[r].std_duration;
                  longest[r] = saturated_u32(records[r].max_duration);
                  totals[r] = saturated_u32(records[r].total_observations);
                }
                std::vector<OutColumn> fields;
                fields.push_back(named_uint32_column("regime_id", ids));
                fields.push_back(named_float64_column("mean_duration", means));
                fields.push_back(named_float64_column("median_duration", medians));
                fields.push_back(named_float64_column("std_duration", stds));
                fields.push_back(named_uint32_column("max_duration", longest));
                fields.push_back(named_uint32_column("total_observations", totals));
                return struct_column("", rows, std::move(fields));
              })
