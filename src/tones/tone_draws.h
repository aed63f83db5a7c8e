#pragma once

#include <cstdint>

#include "platform/random_source.h"

namespace foxtone {

// The tone loop's counter runs through 30000..39999: the reseed value of each pitch draw.
inline constexpr std::int32_t kFirstToneCounter = 30000;
inline constexpr std::int32_t kToneCounterWrap = 40000;
inline constexpr std::int16_t kDurationSpan = 20;
// Drawn pitches from here on are played as the rest code.
inline constexpr std::int32_t kLowestRestPitchHz = 20000;

// The values of one pitch draw.
struct PitchDraw {
  std::int32_t pitchSpan = 0;   // 0..39998
  std::int32_t pitchLimit = 0;  // 0..39997
  std::int32_t toneHz = 0;      // 40..19999, or the rest code
};

// The values of one length draw.
struct LengthDraw {
  std::int16_t tickLimit = 0;  // 0..19
  std::int16_t toneTicks = 0;  // 1..20
};

// Reseeds with `toneCounter` and makes three draws. Every product of a draw (a multiple of 2^-24)
// with an integer is exact in double precision, as the floor and rounding steps need.
PitchDraw DrawPitch(RandomSource& random, std::int32_t toneCounter);

// Reseeds with `durationSeed` (always 0) and makes two draws.
LengthDraw DrawLength(RandomSource& random, float durationSeed, std::int16_t durationSpan);

// One tone of the stream.
struct RandomTone {
  std::int16_t hz = 0;
  float ticks = 0.0f;
};

// The tone loop's stream without keys or identifications: the same draws in the same order, for
// the benchmarks and for playing the stream elsewhere. From the generator state at program load
// it gives the tones that the first run of the loop plays.
class RandomToneStream {
 public:
  RandomToneStream() = default;
  explicit RandomToneStream(RandomSource random) : random_(random) {}

  RandomTone Next();

  const RandomSource& Random() const { return random_; }
  std::int32_t ToneCounter() const { return toneCounter_; }

 private:
  RandomSource random_;
  std::int32_t toneCounter_ = kFirstToneCounter;
};

}  // namespace foxtone
