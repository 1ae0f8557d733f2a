#include "options_india/iv_solver.hpp"

#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>

#include "options_india/iv_solver_tables.hpp"
#include "utils/angles.hpp"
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

namespace {

// The quantile's central branch at u = 0.5 + q, |q| < 0.3413447460685429.
double central_quantile(double q) {
  using namespace tables;
  const double r = 0.11651623566859805 - q * q;
  return q * horner(kQuantileCentralNum, r) / horner(kQuantileCentralDen, r);
}

// -Phi^-1(p) for the smaller tail p <= 0.5 - 0.3413447460685429, by its tail branches.
double tail_quantile_magnitude(double p) {
  using namespace tables;
  if (p == 0.0) return kInf;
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
  return g;
}

}  // namespace

double inverse_norm_cdf(double u) {
  const double q = u - 0.5;
  if (std::fabs(q) < 0.3413447460685429) return central_quantile(q);
  const double g = tail_quantile_magnitude(q < 0.0 ? u : 1.0 - u);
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

#ifdef TESSALINE_COUNT_HOUSEHOLDER_STEPS
thread_local unsigned householder_steps = 0;
#define TESSALINE_HOUSEHOLDER_STEP() ++householder_steps
#else
#define TESSALINE_HOUSEHOLDER_STEP()
#endif

namespace {

constexpr double kSqrt3 = 1.7320508075688772;
constexpr double kEpsilon = 2.220446049250313e-16;

// The normalised vega db/ds = phi(h) exp(-t^2 / 2) at h = x / s, t = s / 2.
double vega(double x, double s) {
  const double h = x / s, t = 0.5 * s;
  return kInvSqrt2Pi * std::exp(-0.5 * (h * h + t * t));
}

// The ratios b'' / b' and b''' / b' of the derivatives of b(x, s) in s.
double second_over_first(double x, double s) { return x * x / (s * s * s) - 0.25 * s; }
double third_over_first(double x, double s) {
  const double h2 = second_over_first(x, s), hs = x / (s * s);
  return h2 * h2 - 3.0 * hs * hs - 0.25;
}

double norm_cdf(double z) { return 0.5 * erfc_cody(-z * 0.7071067811865475); }

// The rational cubic of Delbourgo and Gregory on [xl, xr] through (xl, yl) and (xr, yr)
// with slopes dl and dr: r = 3 is the cubic Hermite interpolant, r -> infinity the
// straight line, and r > -1 keeps the denominator positive.
double rational_cubic(double x, double xl, double xr, double yl, double yr, double dl, double dr, double r) {
  const double h = xr - xl;
  if (!(std::fabs(h) > 0.0)) return 0.5 * (yl + yr);
  const double t = (x - xl) / h;
  if (!(r < 2.0 / kEpsilon)) return yr * t + yl * (1.0 - t);
  const double u = 1.0 - t;
  return (yr * t * t * t + (r * yr - h * dr) * t * t * u + (r * yl + h * dl) * t * u * u + yl * u * u * u) /
         (1.0 + (r - 3.0) * t * u);
}

// The smallest r that keeps the interpolant monotone where the data are, and convex
// (or concave) where the end slopes lie on either side of the chord's slope.
double minimum_control(double dl, double dr, double slope) {
  double r = 0.0;
  if (slope != 0.0 && dl * slope >= 0.0 && dr * slope >= 0.0) r = fmax_nan(r, (dl + dr) / slope);
  if ((dl < slope && slope < dr) || (dl > slope && slope > dr))
    r = fmax_nan(r, fmax_nan((dr - dl) / (slope - dl), (dr - dl) / (dr - slope)));
  return r;
}

// The control parameter whose interpolant has the second derivative `second` at the
// left end (at_left) or at the right end, raised to minimum_control where it is less.
// In units of the interval's length h, the interpolant's second derivative is
// 2 (r (slope - dl) + dl - dr) / h at the left end and 2 (r (dr - slope) + dl - dr) / h
// at the right end.
double control_for_second_derivative(bool at_left, double xl, double xr, double yl, double yr, double dl, double dr,
                                     double second) {
  const double h = xr - xl, slope = (yr - yl) / h;
  const double num = 0.5 * h * second + (dr - dl), den = at_left ? slope - dl : dr - slope;
  double r = den != 0.0 ? num / den : (num > 0.0 ? kInf : 0.0);
  if (std::isnan(r)) r = 0.0;
  return fmax_nan(r, minimum_control(dl, dr, slope));
}

// A guess map and its first two derivatives in the price beta = b(x, s).
struct MapPoint {
  double f, df, d2f;
};

// The lower map f(s) = 2 pi |x| / (3 sqrt 3) Phi(z)^3, z = x / (sqrt 3 s), has b's leading
// behaviour exp(-x^2 / (2 s^2)) s^3 / (sqrt(2 pi) x^2) as s -> 0: as a function of the
// price it starts at f(0) = 0 with slope 1, and it inverts in closed form.
MapPoint lower_map(double x, double s) {
  const double c = kTwoPi * -x / (3.0 * kSqrt3), z = x / (kSqrt3 * s), h = x / s;
  const double cdf = norm_cdf(z), pdf = kInvSqrt2Pi * std::exp(-0.5 * z * z), v = vega(x, s);
  const double df_ds = 3.0 * c * cdf * cdf * pdf * (-z / s);
  const double d2f_ds2 = 3.0 * c * cdf * pdf / (s * s) * (z * z * (2.0 * pdf - z * cdf) + 2.0 * z * cdf);
  // df/dbeta = f'(s) / b'(s), with phi(z) / b'(s) = exp(h^2 / 3 + s^2 / 8) written out.
  const double df = 3.0 * c * cdf * cdf * (-z / s) * std::exp(h * h / 3.0 + 0.125 * s * s);
  return {c * cdf * cdf * cdf, df, (d2f_ds2 - df_ds * second_over_first(x, s)) / (v * v)};
}

double inverse_lower_map(double x, double f) {
  const double c = kTwoPi * -x / (3.0 * kSqrt3);
  return x / (kSqrt3 * inverse_norm_cdf(std::cbrt(f / c)));
}

// The upper map f(s) = Phi(-s / 2): b_max - b tends to 2 Phi(-s / 2) as s grows, so as a
// function of the price it ends at f(b_max) = 0 with slope -1/2; s = -2 Phi^-1(f).
MapPoint upper_map(double x, double s) {
  const double h = x / s, v = vega(x, s);
  const double ratio = std::exp(0.5 * h * h);  // phi(s / 2) / b'(s)
  return {norm_cdf(-0.5 * s), -0.5 * ratio, ratio * (0.125 * s + 0.5 * second_over_first(x, s)) / v};
}

// b_max - b(x, s) = (exp(x/2) erfc((h + t) / sqrt 2) + exp(-x/2) erfc((t - h) / sqrt 2)) / 2,
// a sum of two positive terms, through erfcx: no cancellation near b_max.
double complement_of_black(double x, double s) {
  constexpr double kInvSqrt2 = 0.7071067811865475;
  const double h = x / s, t = 0.5 * s;
  return 0.5 * std::exp(-0.5 * (h * h + t * t)) *
         (erfcx_cody((h + t) * kInvSqrt2) + erfcx_cody((t - h) * kInvSqrt2));
}

// The Householder step of third order (convergence of fourth order) from the Newton
// step nu and the objective's ratios g'' / g' and g''' / g'.
double householder_step(double nu, double h2, double h3) {
  return nu * (1.0 + 0.5 * h2 * nu) / (1.0 + nu * (h2 + h3 * nu / 6.0));
}

enum class Objective { LogPrice, Price, LogComplement };

}  // namespace

double lets_be_rational(double beta, double x, unsigned n) {
  if (beta <= 0.0) return beta == 0.0 ? 0.0 : -kNoVolatility;
  const double b_max = std::exp(0.5 * x);
  if (beta >= b_max) return kNoVolatility;
  if (x == 0.0) {
    // b(0, s) = 1 - 2 Phi(-s / 2). Below one standard deviation q = beta / 2 is exact,
    // above it the tail (1 - beta) / 2 is.
    const double q = 0.5 * beta;
    return q < 0.3413447460685429 ? 2.0 * central_quantile(q) : 2.0 * tail_quantile_magnitude(0.5 * (1.0 - beta));
  }

  const double s_c = std::sqrt(-2.0 * x), b_c = normalised_black(x, s_c), v_c = vega(x, s_c);
  const double s_l = s_c - b_c / v_c, b_l = normalised_black(x, s_l);
  double s, s_left = 0.0, s_right = kInf;
  Objective objective = Objective::Price;
  if (beta < b_l) {
    const MapPoint m = lower_map(x, s_l);
    const double r = control_for_second_derivative(false, 0.0, b_l, 0.0, m.f, 1.0, m.df, m.d2f);
    double f = rational_cubic(beta, 0.0, b_l, 0.0, m.f, 1.0, m.df, r);
    if (!(f > 0.0)) {  // the quadratic through the same ends with the slope 1 at 0
      const double w = beta / b_l;
      f = (m.f * w + b_l * (1.0 - w)) * w;
    }
    s = inverse_lower_map(x, f);
    s_right = s_l;
    objective = Objective::LogPrice;
  } else {
    const double s_u = s_c + (b_max - b_c) / v_c, b_u = normalised_black(x, s_u);
    if (beta <= b_c) {
      // s(beta) has its inflection at b_c, where b'' = 0.
      const double dl = 1.0 / vega(x, s_l), dr = 1.0 / v_c;
      const double r = control_for_second_derivative(false, b_l, b_c, s_l, s_c, dl, dr, 0.0);
      s = rational_cubic(beta, b_l, b_c, s_l, s_c, dl, dr, r);
      s_left = s_l;
      s_right = s_c;
    } else if (beta <= b_u) {
      const double dl = 1.0 / v_c, dr = 1.0 / vega(x, s_u);
      const double r = control_for_second_derivative(true, b_c, b_u, s_c, s_u, dl, dr, 0.0);
      s = rational_cubic(beta, b_c, b_u, s_c, s_u, dl, dr, r);
      s_left = s_c;
      s_right = s_u;
    } else {
      const MapPoint m = upper_map(x, s_u);
      const double r = control_for_second_derivative(true, b_u, b_max, m.f, 0.0, m.df, -0.5, m.d2f);
      double f = rational_cubic(beta, b_u, b_max, m.f, 0.0, m.df, -0.5, r);
      if (!(f > 0.0)) {  // the quadratic through the same ends with the slope -1/2 at b_max
        const double w = (b_max - beta) / (b_max - b_u);
        f = (m.f * w + 0.5 * (b_max - b_u) * (1.0 - w)) * w;
      }
      s = -2.0 * inverse_norm_cdf(f);
      s_left = s_u;
      if (beta > 0.5 * b_max) objective = Objective::LogComplement;
    }
  }

  const double log_beta = std::log(beta), log_complement = std::log(b_max - beta);
  double ds = -kInf;
  for (unsigned i = 0; i < n && std::fabs(ds) > s * kEpsilon; ++i) {
    TESSALINE_HOUSEHOLDER_STEP();
    const double v = vega(x, s), b2 = second_over_first(x, s), b3 = third_over_first(x, s);
    double nu, h2, h3;
    bool above;  // b(x, s) > beta: s is too large
    if (objective == Objective::LogPrice) {  // g = ln b - ln beta
      const double b = normalised_black(x, s), q = v / b;
      above = b > beta;
      nu = (log_beta - std::log(b)) / q;
      h2 = b2 - q;
      h3 = b3 - 3.0 * b2 * q + 2.0 * q * q;
    } else if (objective == Objective::LogComplement) {  // g = ln(b_max - b) - ln(b_max - beta)
      const double c = complement_of_black(x, s), q = v / c;
      above = c < b_max - beta;
      nu = (std::log(c) - log_complement) / q;
      h2 = b2 + q;
      h3 = b3 + 3.0 * b2 * q + 2.0 * q * q;
    } else {  // g = b - beta
      const double b = normalised_black(x, s);
      above = b > beta;
      nu = (beta - b) / v;
      h2 = b2;
      h3 = b3;
    }
    if (above) {
      s_right = fmin_nan(s_right, s);
    } else {
      s_left = fmax_nan(s_left, s);
    }
    double next = s + householder_step(nu, h2, h3);
    // A step out of the bracket lands in its middle instead (or doubles s while the
    // bracket is open above).
    if (!(next >= s_left && next <= s_right)) next = s_right < kInf ? 0.5 * (s_left + s_right) : 2.0 * s;
    ds = next - s;
    s = next;
  }
  return s;
}

namespace {

// Double-double arithmetic: a value hi + lo with |lo| <= ulp(hi) / 2 (so hi is the
// value rounded), for the spot-to-forward conversion and the differences after it,
// whose roundings would otherwise decide the volatility of a short-dated option
// near the money: there b(x, s) is about s / sqrt(2 pi) and moves by about 1/2 per
// unit of x, so one rounding of the forward is a relative error of about 1e-16 / s.
struct Dd {
  double hi, lo;
};

// A non-finite hi keeps no low part (its error term would be NaN).
Dd renormalised(double a, double b) {
  const double s = a + b;
  if (!std::isfinite(s)) return {s, 0.0};
  return {s, b - (s - a)};
}

Dd exact_sum(double a, double b) {
  const double s = a + b, bb = s - a;
  if (!std::isfinite(s)) return {s, 0.0};
  return {s, (a - (s - bb)) + (b - bb)};
}

Dd exact_product(double a, double b) {
  const double p = a * b;
  if (!std::isfinite(p)) return {p, 0.0};
  return {p, fused_multiply_add(a, b, -p)};
}

Dd operator+(Dd a, Dd b) {
  const Dd s = exact_sum(a.hi, b.hi);
  return renormalised(s.hi, s.lo + (a.lo + b.lo));
}

Dd operator-(Dd a) { return {-a.hi, -a.lo}; }

Dd operator*(Dd a, Dd b) {
  const Dd p = exact_product(a.hi, b.hi);
  return renormalised(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

Dd operator*(Dd a, double b) {
  const Dd p = exact_product(a.hi, b);
  return renormalised(p.hi, p.lo + a.lo * b);
}

// exp(a) to about 1e-28 relative: a = k ln 2 + r, exp(r / 1024) - 1 by its
// Taylor series (the terms from the fourth on, below 2e-12 of the first, in plain
// doubles), squared up ten times in the form e(2y) = e(y) (2 + e(y)), which keeps
// the small value's relative accuracy.
Dd exp_dd(Dd a) {
  if (!(std::fabs(a.hi) < 700.0)) return {std::exp(a.hi), 0.0};
  constexpr Dd kLn2 = {0.6931471805599453, 2.3190468138462996e-17};
  constexpr Dd kSixth = {0.16666666666666666, 9.25185853854297e-18};
  const double k = std::nearbyint(a.hi / kLn2.hi);
  const Dd r = (a + -(kLn2 * k)) * 0.0009765625;
  const double q = ((r.hi / 5040.0 + 1.0 / 720.0) * r.hi + 1.0 / 120.0) * r.hi + 1.0 / 24.0;
  const Dd half_on = Dd{0.5, 0.0} + r * (kSixth + r * q);  // 1/2 + r/6 + r^2 q
  Dd e = r + r * r * half_on;
  for (int i = 0; i < 10; ++i) e = e * (e + Dd{2.0, 0.0});
  const Dd v = e + Dd{1.0, 0.0};
  const int scale = static_cast<int>(k);
  return {std::ldexp(v.hi, scale), std::ldexp(v.lo, scale)};
}

// The Black volatility of the undiscounted price on the forward, both exact to
// double-double precision: implied_black_volatility with the differences taken
// before rounding.
double black_volatility(Dd price, Dd forward, double strike, double t, double q) {
  Dd intrinsic;
  if (q < 0.0) {
    if ((price + Dd{-strike, 0.0}).hi >= 0.0) return kNoVolatility;
    intrinsic = Dd{strike, 0.0} + -forward;
  } else {
    if ((price + -forward).hi >= 0.0) return kNoVolatility;
    intrinsic = forward + Dd{-strike, 0.0};
  }
  const Dd time_value = intrinsic.hi > 0.0 ? price + -intrinsic : price;
  const double beta = time_value.hi / (std::sqrt(forward.hi) * std::sqrt(strike));
  // ln(forward / strike) = ln(rho) + ln(1 + e / (rho strike)), rho the rounded
  // quotient and e = forward - rho strike exactly: only the logarithm rounds.
  const double rho = forward.hi / strike;
  const double e = fused_multiply_add(-rho, strike, forward.hi) + forward.lo;
  const double ln_rho = std::log(rho);
  const double x = -std::fabs(std::isfinite(ln_rho) ? ln_rho + e / (rho * strike) : ln_rho);
  const double s = lets_be_rational(beta, x, 2);
  if (s == kNoVolatility || s == -kNoVolatility) return s;
  return s / std::sqrt(t);
}

}  // namespace

double implied_black_volatility(double price, double forward, double strike, double t, double q) {
  return black_volatility({price, 0.0}, {forward, 0.0}, strike, t, q);
}

std::optional<double> implied_vol(double market_price, double s, double k, double r, double t, bool is_call) {
  if (t <= 0.0) return std::nullopt;
  const Dd g = exp_dd(exact_product(r, t));
  const double v = black_volatility(g * market_price, g * s, k, t, is_call ? 1.0 : -1.0);
  if (std::fabs(v) >= kNoVolatility) return std::nullopt;
  return v;
}

}  // namespace tessaline::options_india::iv_solver
