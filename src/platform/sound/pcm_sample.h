#pragma once

#include <cstdint>
#include <span>

namespace foxtone {

// The gain of an output level `db` below the synthesis's own (0 down to -60): 10^(db/20) rounded
// to a float. It is exactly 1 at 0 dB, where every sample stays the synthesis's bit for bit.
float LevelGain(double db);

// The fixed rule from synthesis samples to 16-bit PCM: x times the gain (rounded to a float),
// times 32768, rounded to the nearest integer (halves to even), clamped to -32768..32767. The
// device, the recording and the rendered file all use it, so each is predictable from the
// synthesis bit for bit. Inline, since it runs once a sample.
inline std::int16_t ToInt16Sample(float sample, float gain = 1.0f) {
  // One multiply: 32768 is a power of two, so x times (gain x 32768) is (x times gain, rounded)
  // times 32768 exactly wherever the result is not rounded to 0 or clamped anyway. The
  // comparisons are written so that NaN ends as 0 rather than undefined behaviour.
  const float scaled = sample * (gain * 32768.0f);
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  if (!(scaled == scaled)) return 0;
  // Adding and taking away 1.5 x 2^23 leaves a number below 2^22 in magnitude rounded to a whole
  // one by the hardware's round-to-nearest-even, as nearbyint does, without a library call.
  constexpr float kRound = 12582912.0f;
  // (Without -ffast-math the compiler keeps both steps: they are no identity in floating point.)
  return static_cast<std::int16_t>((scaled + kRound) - kRound);
}

// ToInt16Sample of each of `samples` with `gain` into `pcm` (at least as long), eight at a time
// where the processor has vector instructions: the same result for every float. The gain costs
// nothing: it is folded into the multiply by 32768.
void ToInt16Samples(std::span<const float> samples, std::span<std::int16_t> pcm, float gain = 1.0f);

}  // namespace foxtone
