/*
 * Derives a tone's pitch and length from nested random draws, the floored product of one draw
 * scaling the next, after a reseed from the tone counter for the pitch and from zero for the
 * length.
 */
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/random_source.h"

namespace foxtone::bench {

struct DrawnTone {
  std::int16_t hz;
  float ticks;
};

// The random tone loop's draws, five per tone, with its reseeds: the stream the program plays.
class RandomTones {
 public:
  DrawnTone Next() {
    random_.Reseed(toneCounter_);
    const std::int64_t pitchSpan = FloorToInt(double{random_.NextRandom()} * toneCounter_);
    const std::int64_t pitchLimit =
        FloorToInt(double{random_.NextRandom()} * static_cast<double>(pitchSpan));
    std::int64_t hz =
        RoundToInt(std::fabs(double{random_.NextRandom()} * static_cast<double>(pitchLimit)) + 40);
    if (hz >= 20000) hz = 32767;
    random_.Reseed(0.0);
    const std::int64_t tickLimit = FloorToInt(double{random_.NextRandom()} * 20);
    const std::int64_t ticks =
        RoundToInt(std::fabs(double{random_.NextRandom()} * static_cast<double>(tickLimit)) + 1);
    // The counter runs from 30000 to 39999 and wraps; it seeds and scales the pitch, so a tone
    // depends on its place in the stream.
    if (++toneCounter_ >= 40000) toneCounter_ = 30000;
    return {static_cast<std::int16_t>(hz), static_cast<float>(ticks)};
  }

 private:
  RandomSource random_;
  std::int32_t toneCounter_ = 30000;
};

}  // namespace foxtone::bench
