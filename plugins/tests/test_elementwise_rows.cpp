// A stateless formula through `elementwise` (blocks tested for NaN, then stored
// directly, large results written around the cache; ceil and floor by their
// vector rounding under every target) gives the same bits as the plain row rule
// on the same formula: canonical NaN for a NaN input, the formula's own NaN
// otherwise, missing rows, signed zeros.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../../core/tests/support.hpp"
#include "host_harness.hpp"
#include "indicators/talib/math.hpp"
#include "lib/stream.hpp"

using namespace tessaline::plugins;
using harness::HostColumn;
using harness::Rows;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Rows of one kind: random values with ties, zeros of both signs, infinities,
// edge magnitudes, NaNs at `nan_rate` and missing rows at `missing_rate`.
Rows make_rows(std::mt19937_64& rng, std::size_t n, double nan_rate, double missing_rate) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Rows r(n);
  for (auto& v : r) {
    const double roll = u(rng);
    if (roll < missing_rate) continue;
    if (roll < missing_rate + nan_rate) {
      // NaN of either sign and with a payload: the result is the canonical one.
      const double nans[] = {std::nan(""), -std::nan(""), std::nan("77")};
      v = nans[rng() % 3];
      continue;
    }
    switch (rng() % 8) {
      case 0: v = static_cast<double>(rng() % 5); break;
      case 1: v = -0.0; break;
      case 2: v = rng() % 2 ? kInf : -kInf; break;
      case 3: {
        // Halves, subnormals and magnitudes around 2^52, where rounding stops.
        const double edges[] = {0.5, -0.5, 5e-324, -5e-324, 0x1p52 - 0.5, -(0x1p52 - 0.5), 0x1p52 + 1.0, -1e300};
        v = edges[rng() % 8];
        break;
      }
      default: v = (u(rng) - 0.5) * 40.0;
    }
  }
  return r;
}

// Rows and how the host splits them: chunk boundaries and each chunk's offset.
struct Data {
  Rows rows;
  std::vector<std::size_t> cuts;  // 0, ..., rows.size()
  std::vector<std::int64_t> offsets;
};

Data make_data(std::mt19937_64& rng, std::size_t n, std::size_t pieces, double nan_rate, double missing_rate) {
  Data d{make_rows(rng, n, nan_rate, missing_rate), {0, n}, {}};
  for (std::size_t p = 1; p < pieces; ++p) d.cuts.push_back(rng() % (n + 1));
  std::sort(d.cuts.begin(), d.cuts.end());
  for (std::size_t p = 0; p < pieces; ++p) d.offsets.push_back(static_cast<std::int64_t>(rng() % 5));
  return d;
}

std::unique_ptr<HostColumn> column(const Data& d) {
  auto c = std::make_unique<HostColumn>("x", "g");
  for (std::size_t p = 0; p + 1 < d.cuts.size(); ++p) {
    c->f64(Rows(d.rows.begin() + static_cast<std::ptrdiff_t>(d.cuts[p]),
                d.rows.begin() + static_cast<std::ptrdiff_t>(d.cuts[p + 1])),
           {.offset = d.offsets[p]});
  }
  return c;
}

std::uint64_t bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Runs `fast` through elementwise() and `f` as a plain row function over the
// same columns and compares every row bit for bit.
template <class Fast, class F, class... D>
void expect_same_as(const std::string& what, Fast fast_f, F f, const D&... data) {
  auto run = [&]<std::size_t... I>(auto step, std::index_sequence<I...>) {
    std::vector<std::unique_ptr<HostColumn>> host;
    (host.push_back(column(data)), ...);
    std::vector<ColumnExport> recs;
    for (auto& h : host) recs.push_back(h->record());
    const auto imported = import_columns(recs.data(), recs.size());
    ColumnExport out{};
    export_column(stream_apply(step, Float64Input(imported[I])...), &out);
    return harness::take_result(&out);
  };
  const auto fast = run(elementwise(fast_f), std::index_sequence_for<D...>{});
  const auto rows = run(f, std::index_sequence_for<D...>{});
  ASSERT_EQ(fast.f64.size(), rows.f64.size()) << what;
  EXPECT_EQ(fast.null_count, rows.null_count) << what;
  for (std::size_t i = 0; i < rows.f64.size(); ++i) {
    ASSERT_EQ(fast.f64[i].has_value(), rows.f64[i].has_value()) << what << " row " << i;
    if (rows.f64[i]) {
      ASSERT_EQ(bits(*fast.f64[i]), bits(*rows.f64[i])) << what << " row " << i;
    }
  }
}

template <class F, class... D>
void expect_same(const std::string& what, F f, const D&... data) {
  expect_same_as(what, f, f, data...);
}

TEST(ElementwiseRows, SameBitsAsTheRowRule) {
  std::mt19937_64 rng(11);
  struct Shape {
    std::size_t rows, pieces;
    double nan_rate, missing_rate;
  };
  // Lengths around the 8-row blocks, and past the size from which results are
  // written around the cache (one chunk, so the whole result takes that path).
  const Shape shapes[] = {{0, 1, 0.0, 0.0},     {7, 1, 0.2, 0.0},     {9, 1, 0.0, 0.0},
                          {1000, 1, 0.0, 0.0},  {1000, 4, 0.01, 0.0}, {1000, 3, 0.05, 0.05},
                          {70001, 1, 0.0, 0.0}, {70001, 1, 0.001, 0.0}, {70001, 6, 0.01, 0.01}};
  for (const Shape& s : shapes) {
    const std::string at = std::to_string(s.rows) + " rows in " + std::to_string(s.pieces);
    const auto a = make_data(rng, s.rows, s.pieces, s.nan_rate, s.missing_rate);
    const auto b = make_data(rng, s.rows, s.pieces, s.nan_rate, s.missing_rate);
    const auto c = make_data(rng, s.rows, s.pieces, s.nan_rate, s.missing_rate);
    const auto d = make_data(rng, s.rows, s.pieces, s.nan_rate, s.missing_rate);
    tessaline::test::for_each_target([&](const std::string& target) {
      namespace math = tessaline::indicators::math;
      expect_same_as("ceil " + at + " " + target, math::CEIL(), [](double x) { return std::ceil(x); }, a);
      expect_same_as("floor " + at + " " + target, math::FLOOR(), [](double x) { return std::floor(x); }, b);
    });
    expect_same("sqrt " + at, [](double x) { return std::sqrt(x); }, c);
    // inf - inf and 0 / 0 make a NaN of their own, which must pass unchanged.
    expect_same("sub " + at, [](double x, double y) { return x - y; }, a, b);
    expect_same("div " + at, [](double x, double y) { return x / y; }, c, d);
    expect_same("bop " + at,
                [](double o, double h, double l, double cl) { return h - l > 0.0 ? (cl - o) / (h - l) : 0.0; }, a, b,
                c, d);
  }
}

}  // namespace
