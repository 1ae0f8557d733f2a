#pragma once
// TA-Lib's default candle settings, as constants. A setting says which range of a
// candle it measures, over how many earlier candles that range is averaged and by
// which factor the average is scaled. There are no mutable global settings: every
// routine reads these constants.
#include <cstddef>
#include <cstdint>

namespace tessaline::indicators::candles {

enum class RangeType : std::uint8_t {
  RealBody = 0,  // |close - open|
  HighLow = 1,   // high - low
  Shadows = 2,   // upper shadow + lower shadow; its average is halved
};

struct CandleSetting {
  RangeType range;
  std::size_t period;  // candles averaged before the candle; 0: the candle's own range
  double factor;
};

inline constexpr CandleSetting kBodyLong{RangeType::RealBody, 10, 1.0};
inline constexpr CandleSetting kBodyVeryLong{RangeType::RealBody, 10, 3.0};
inline constexpr CandleSetting kBodyShort{RangeType::RealBody, 10, 1.0};
inline constexpr CandleSetting kBodyDoji{RangeType::HighLow, 10, 0.1};
inline constexpr CandleSetting kShadowLong{RangeType::RealBody, 0, 1.0};
inline constexpr CandleSetting kShadowVeryLong{RangeType::RealBody, 0, 2.0};
inline constexpr CandleSetting kShadowShort{RangeType::Shadows, 10, 1.0};
inline constexpr CandleSetting kShadowVeryShort{RangeType::HighLow, 10, 0.1};
inline constexpr CandleSetting kNear{RangeType::HighLow, 5, 0.2};
inline constexpr CandleSetting kFar{RangeType::HighLow, 5, 0.6};
inline constexpr CandleSetting kEqual{RangeType::HighLow, 5, 0.05};

// Default penetrations of the patterns that take one.
inline constexpr double kPenetrationAbandonedBaby = 0.3;
inline constexpr double kPenetrationDarkCloudCover = 0.5;
inline constexpr double kPenetrationEveningDojiStar = 0.3;
inline constexpr double kPenetrationEveningStar = 0.3;
inline constexpr double kPenetrationMatHold = 0.5;
inline constexpr double kPenetrationMorningDojiStar = 0.3;
inline constexpr double kPenetrationMorningStar = 0.3;

}  // namespace tessaline::indicators::candles
