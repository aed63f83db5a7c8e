#include "platform/random_source.h"

#include <bit>
#include <cmath>

namespace foxtone {

void RandomSource::Reseed(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const auto high = static_cast<std::uint32_t>(bits >> 48) & 0xFFFFu;
  const auto middle = static_cast<std::uint32_t>(bits >> 32) & 0xFFFFu;
  state_ = ((high ^ middle) << 8) | (state_ & 0xFFu);
}

float RandomSource::NextRandom() {
  state_ = (state_ * 0xFD43FDu + 0xC39EC3u) & 0xFFFFFFu;
  // A 24-bit integer times a power of two: exact in single precision.
  return static_cast<float>(state_) * 0x1p-24f;
}

std::int64_t RoundToInt(double x) {
  // Done by hand rather than with nearbyint, so the result never depends on the
  // floating-point rounding mode in force. x - floor(x) is exact for every double.
  const double below = std::floor(x);
  const double fraction = x - below;
  auto result = static_cast<std::int64_t>(below);
  if (fraction > 0.5 || (fraction == 0.5 && (result & 1) != 0)) ++result;
  return result;
}

std::int64_t FloorToInt(double x) { return static_cast<std::int64_t>(std::floor(x)); }

}  // namespace foxtone
