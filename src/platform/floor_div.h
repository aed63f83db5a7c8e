#pragma once

#include <cstdint>

namespace foxtone {

// a / b rounded towards minus infinity (C++'s division truncates towards zero), for times and
// sample positions that may lie before their origin.
inline constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace foxtone
