/*
 * Turns random draws into a tone's pitch and length by scaling each draw by the result before it,
 * which favours low pitches and short lengths. Next takes the pitch draws, then the length draws,
 * from one shared generator. Its counter seeds the pitch and moves on once per tone.
 */
#include "tones/tone_draws.h"

#include <cmath>

#include "platform/sound/tone_queue.h"

namespace foxtone {

PitchDraw DrawPitch(RandomSource& random, std::int32_t toneCounter) {
  random.Reseed(toneCounter);
  PitchDraw draw;
  // A draw times an integer below 2^16 needs at most 40 significant bits: exact in a double.
  // Multiplying in single precision would round some products across a whole number.
  draw.pitchSpan = static_cast<std::int32_t>(
      FloorToInt(double{random.NextRandom()} * static_cast<double>(toneCounter)));
  // With a counter of 30000 and three draws of 0.5, the span is 15000, the limit 7500 and the
  // pitch 3790.
  draw.pitchLimit = static_cast<std::int32_t>(
      FloorToInt(double{random.NextRandom()} * static_cast<double>(draw.pitchSpan)));
  draw.toneHz = static_cast<std::int32_t>(RoundToInt(
      std::fabs(double{random.NextRandom()} * static_cast<double>(draw.pitchLimit)) + 40.0));
  // Also keeps the pitch within 16 bits for Next's cast, as the sum can pass 32767.
  if (draw.toneHz >= kLowestRestPitchHz) draw.toneHz = kRestCode;
  return draw;
}

LengthDraw DrawLength(RandomSource& random, float durationSeed, std::int16_t durationSpan) {
  random.Reseed(double{durationSeed});
  LengthDraw draw;
  draw.tickLimit = static_cast<std::int16_t>(
      FloorToInt(double{random.NextRandom()} * static_cast<double>(durationSpan)));
  // Adding 1 keeps a zero limit from giving a tone of no length.
  draw.toneTicks = static_cast<std::int16_t>(RoundToInt(
      std::fabs(double{random.NextRandom()} * static_cast<double>(draw.tickLimit)) + 1.0));
  return draw;
}

RandomTone RandomToneStream::Next() {
  const PitchDraw pitch = DrawPitch(random_, toneCounter_);
  const LengthDraw length = DrawLength(random_, 0.0f, kDurationSpan);
  // Stepped after the draws, so the first tone uses 30000; 39999 is followed by 30000.
  if (++toneCounter_ >= kToneCounterWrap) toneCounter_ = kFirstToneCounter;
  return {static_cast<std::int16_t>(pitch.toneHz), static_cast<float>(length.toneTicks)};
}

}  // namespace foxtone
