#pragma once

#include <cstdint>

namespace foxtone {

// The 24-bit linear congruential random source.
class RandomSource {
 public:
  static constexpr std::uint32_t kStateAtLoad = 327680;  // hex 050000

  // Bits 8-23 of the state become h XOR m, where h is bits 48-63 and m bits 32-47 of the
  // IEEE-754 form of x; bits 0-7 stay.
  void Reseed(double x);
  // state <- (state * FD43FD + C39EC3) mod 2^24; returns state / 2^24, exact.
  float NextRandom();

  std::uint32_t State() const { return state_; }
  void SetState(std::uint32_t state) { state_ = state & 0xFFFFFFu; }

 private:
  std::uint32_t state_ = kStateAtLoad;
};

// Nearest integer, exact halves to the even neighbour.
std::int64_t RoundToInt(double x);
// Greatest integer not above x.
std::int64_t FloorToInt(double x);

}  // namespace foxtone
