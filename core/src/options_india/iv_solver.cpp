#include "options_india/iv_solver.hpp"

#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>

#include "options_india/iv_solver_tables.hpp"
#include "utils/numeric.hpp"

namespace tessaline::options_india::iv_solver {

namespace {

// Coefficients, highest power first; every denominator is monic (its leading
// 1 is written out). Relative errors of the fits, measured at 80 digits:
// 1.0e-20, 2.6e-19 and 8.9e-17 (the last enters erfcx scaled by at most
// sqrt(pi) / 16).

// erf(x) / x as a function of x^2, |x| <= 0.46875.
constexpr double kSmallNum[] = {0.18722504434072493, 3.1360497936935077, 114.4651487528953, 378.3675680741644,
                                3230.3690498376322};
constexpr double kSmallDen[] = {1.0, 23.657024640243254, 245.02460604496773, 1289.5995369171878,
                                2862.8400311153523};

// erfcx(x), 0.46875 <= x <= 4.
constexpr double kMidNum[] = {2.153070327004664e-08, 0.5641884970096166, 8.88314125419916, 66.11907677833962,
                              298.63443252561353,    881.949642646625,   1712.0417279482351, 2051.070329133031,
                              1230.3338100839908};
constexpr double kMidDen[] = {1.0,               15.744910974449034, 117.69374906993532, 537.1798436460879,
                              1621.3849022436782, 3290.78819373921,   4362.602608444769,  3439.353368910903,
                              1230.3338100897433};

// (1/sqrt(pi) - x erfcx(x)) x^2 as a function of z = 1 / x^2, x >= 4.
constexpr double kLargeNum[] = {0.016810881384049434, 0.3030914215411991,   0.3489112240673917,
                                0.11914085281852552,  0.014929449991912178, 0.0005999205552365038};
constexpr double kLargeDen[] = {1.0, 2.5190243841945885, 1.8021527726582323, 0.4985386156526363, 0.05611351675523011,
                                0.002126662996732633};

constexpr double kInvSqrtPi = 0.5641895835477563;
constexpr double kSmall = 0.46875;
constexpr double kMid = 4.0;
constexpr double kInf = std::numeric_limits<double>::infinity();

template <std::size_t N>
double horner(const double (&c)[N], double t) {
  double r = c[0];
  for (std::size_t i = 1; i < N; ++i) r = r * t + c[i];
  return r;
}

double erf_small(double x) {
  const double t = x * x;
  return x * horner(kSmallNum, t) / horner(kSmallDen, t);
}

// erfcx(a) for a > 0.46875.
double erfcx_positive(double a) {
  if (a <= kMid) return horner(kMidNum, a) / horner(kMidDen, a);
  const double z = 1.0 / (a * a);
  return (kInvSqrtPi - z * horner(kLargeNum, z) / horner(kLargeDen, z)) / a;
}

}  // namespace

double erfc_cody(double x) {
  const double a = std::fabs(x);
  if (a <= kSmall) return 1.0 - erf_small(x);
  double r = 0.0;
  if (!(a >= 26.543)) {
    const double y = std::floor(a * 16.0) / 16.0;
    r = std::exp(-y * y) * std::exp(-(a - y) * (a + y)) * erfcx_positive(a);
  }
  return x < 0.0 ? 2.0 - r : r;
}

double inverse_norm_cdf(double u) {
  using namespace tables;
  const double q = u - 0.5;
  if (std::fabs(q) < 0.3413447460685429) {
    const double r = 0.11651623566859805 - q * q;
    return q * horner(kQuantileCentralNum, r) / horner(kQuantileCentralDen, r);
  }
  const double p = q < 0.0 ? u : 1.0 - u;
  if (p == 0.0) return q < 0.0 ? -kInf : kInf;
  const double r = std::sqrt(-std::log(p));
  double g;
  if (r < 2.05) {
    g = horner(kQuantileTail1Num, r) / horner(kQuantileTail1Den, r);
  } else if (r < 3.41) {
    g = horner(kQuantileTail2Num, r) / horner(kQuantileTail2Den, r);
  } else if (r < 6.7) {
    g = horner(kQuantileTail3Num, r) / horner(kQuantileTail3Den, r);
  } else if (r < 12.9) {
    g = horner(kQuantileTail4Num, r) / horner(kQuantileTail4Den, r);
  } else {
    g = horner(kQuantileTail5Num, r) / horner(kQuantileTail5Den, r);
  }
  return q < 0.0 ? -g : g;
}

double normalised_black_with_optimal_use_of_codys_functions(double x, double s) {
  constexpr double kInvSqrt2 = 0.7071067811865475;
  const double h = x / s, t = 0.5 * s;
  const double q1 = -(h + t) * kInvSqrt2, q2 = -(h - t) * kInvSqrt2;
  // exp(x/2) erfc(q1) = exp(-(h^2 + t^2) / 2) erfcx(q1), as x/2 - q1^2 = -(h^2 + t^2) / 2;
  // likewise -x/2 - q2^2.
  const double two_b = (q1 < kSmall ? std::exp(0.5 * x) * erfc_cody(q1)
                                    : std::exp(-0.5 * (h * h + t * t)) * erfcx_cody(q1)) -
                       (q2 < kSmall ? std::exp(-0.5 * x) * erfc_cody(q2)
                                    : std::exp(-0.5 * (h * h + t * t)) * erfcx_cody(q2));
  return fmax_nan(0.5 * two_b, 0.0);
}

namespace {

constexpr double kInvSqrt2Pi = 0.3989422804014327;

// a = 1 + h Y(h), Y = Phi / phi = sqrt(pi / 2) erfcx(-h / sqrt(2)).
double one_plus_h_y(double h) {
  using namespace tables;
  if (h < -4.0) {
    const double w = 1.0 / (h * h);
    return w * horner(kAOverWLargeNum, w) / horner(kAOverWLargeDen, w);
  }
  if (h <= -0.46875) return horner(kAMidNum, h) / horner(kAMidDen, h);
  return 1.0 + h * 1.2533141373155003 * erfcx_cody(-h * 0.7071067811865475);
}

}  // namespace

double small_t_expansion_of_scaled_normalised_black(double h, double t) {
  using namespace tables;
  const double a = one_plus_h_y(h), h2 = h * h, tau = t * t;
  double sum = 0.0;
  for (std::size_t k = std::size(kSmallTA); k-- > 0;)
    sum = sum * tau + (horner(kSmallTA[k], h2) * a + horner(kSmallTB[k], h2));
  return 2.0 * t * sum;
}

double asymptotic_expansion_of_scaled_normalised_black(double h, double t) {
  using namespace tables;
  // Four correction terms reach the last bit for e >= 99.347; each breakpoint below
  // adds one more.
  constexpr double kBreakpoints[] = {12.347, 12.958, 13.729, 14.718, 16.016, 17.769,
                                     20.221, 23.816, 29.419, 38.93,  57.171, 99.347};
  const double e = -h - t + 0.5 + 0.21022410381342865;
  std::size_t order = 4;
  for (const double b : kBreakpoints) order += e < b ? 1 : 0;
  const double r = (h + t) * (h - t), q = 1.0 / r, z = t * t * q;
  double sum = 0.0;
  for (std::size_t n = order + 1; n-- > 0;) sum = sum * q + horner(kAsymptoticC[n], z);
  return 2.0 * t / r * sum;
}

double normalised_black(double x, double s) {
  const double h = x / s, t = 0.5 * s;
  if (x < -13.0 * s && x + (t + 12.28977589618657) * s < 0.0)
    return asymptotic_expansion_of_scaled_normalised_black(h, t) * std::exp(-0.5 * (h * h + t * t)) * kInvSqrt2Pi;
  if (-x / 13.0 > (s - 0.4204482076268573) * s)
    return small_t_expansion_of_scaled_normalised_black(h, t) * std::exp(-0.5 * (h * h + t * t)) * kInvSqrt2Pi;
  return normalised_black_with_optimal_use_of_codys_functions(x, s);
}

double erfcx_cody(double x) {
  const double a = std::fabs(x);
  if (a <= kSmall) return std::exp(x * x) * (1.0 - erf_small(x));
  if (x < -26.6287357137514) return 1.7976931348623157e308;
  const double r = erfcx_positive(a);
  if (!(x < 0.0)) return r;
  // erfcx(x) = 2 exp(x^2) - erfcx(-x); y = x cut to sixteenths toward 0.
  const double y = -std::floor(-16.0 * x) / 16.0;
  return 2.0 * std::exp(y * y) * std::exp((x + y) * (x - y)) - r;
}

}  // namespace tessaline::options_india::iv_solver
