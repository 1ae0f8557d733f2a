#pragma once
// Pi, two pi, and radians to degrees and back, as double constants rounded once.
// The conversions are one multiplication by a rounded constant (the way the
// TA-Lib-compatible indicators convert, so their results match it).
namespace tessaline {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kRad2Deg = 57.29577951308232;      // 180 / pi
inline constexpr double kDeg2Rad = 0.017453292519943295;   // pi / 180

}  // namespace tessaline
