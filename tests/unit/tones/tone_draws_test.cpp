#include "tones/tone_draws.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/sound/tone_queue.h"
#include "support/tone_model.h"

namespace foxtone {
namespace {

using test::ToneModel;

TEST(DrawPitch, TheFirstPassFromLoad) {
  RandomSource random;
  const PitchDraw pitch = DrawPitch(random, 30000);
  EXPECT_EQ(pitch.pitchSpan, 9495);
  EXPECT_EQ(pitch.pitchLimit, 5612);
  EXPECT_EQ(pitch.toneHz, 4162);
  const LengthDraw length = DrawLength(random, 0.0f, 20);
  EXPECT_EQ(length.tickLimit, 17);
  EXPECT_EQ(length.toneTicks, 3);
}

// Each pass's pitch depends only on the counter and on the low 8 bits the pass before left
// (the reseed replaces the rest): every reachable case, against the integer working.
TEST(DrawPitch, EveryCounterFromEveryLowByte) {
  int rests = 0;
  for (std::uint32_t low = 0; low < 256; ++low) {
    for (std::int32_t counter = 30000; counter < 40000; ++counter) {
      RandomSource random;
      random.SetState(low);
      ToneModel model(low);
      const PitchDraw drawn = DrawPitch(random, counter);
      const ToneModel::Tone expected = model.Pitch(counter);
      ASSERT_EQ(drawn.pitchSpan, expected.pitchSpan) << low << " " << counter;
      ASSERT_EQ(drawn.pitchLimit, expected.pitchLimit) << low << " " << counter;
      ASSERT_EQ(drawn.toneHz, expected.toneHz) << low << " " << counter;
      if (drawn.toneHz == kRestCode) ++rests;
    }
  }
  // Pitches of 20000 or more are drawn about once in fifty and played as the rest code.
  EXPECT_GT(rests, 256 * 10000 / 100);
  EXPECT_LT(rests, 256 * 10000 / 25);
}

// The length reseed with 0 keeps only the low 8 bits: every reachable case.
TEST(DrawLength, FromEveryLowByte) {
  std::vector<int> lengths(21, 0);
  for (std::uint32_t low = 0; low < 256; ++low) {
    RandomSource random;
    random.SetState(0xABCD00u | low);
    ToneModel model(0xABCD00u | low);
    const LengthDraw drawn = DrawLength(random, 0.0f, 20);
    const ToneModel::Tone expected = model.Length();
    ASSERT_EQ(drawn.tickLimit, expected.tickLimit) << low;
    ASSERT_EQ(drawn.toneTicks, expected.toneTicks) << low;
    ++lengths[static_cast<std::size_t>(drawn.toneTicks)];
  }
  EXPECT_EQ(lengths[0], 0);
  EXPECT_GT(lengths[1], 0);
}

TEST(RandomToneStream, TheFirstEightTonesFromLoad) {
  struct Expected {
    std::int16_t hz;
    float ticks;
  };
  const std::vector<Expected> expected = {{4162, 3}, {513, 9},  {183, 1},   {1117, 5},
                                          {529, 7},  {1491, 1}, {5602, 13}, {3113, 3}};
  RandomToneStream stream;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const RandomTone tone = stream.Next();
    EXPECT_EQ(tone.hz, expected[i].hz) << "tone " << i;
    EXPECT_EQ(tone.ticks, expected[i].ticks) << "tone " << i;
  }
}

TEST(RandomToneStream, RunsThroughTheCounterWrapAsTheIntegerWorkingDoes) {
  RandomToneStream stream;
  ToneModel model;
  int rests = 0;
  for (int i = 0; i < 25000; ++i) {
    // 39999 is followed by 30000: 40000 never serves as a reseed value.
    EXPECT_EQ(stream.ToneCounter(), 30000 + i % 10000) << i;
    const RandomTone tone = stream.Next();
    const ToneModel::Tone expected = model.Next();
    ASSERT_EQ(tone.hz, expected.toneHz) << "tone " << i;
    ASSERT_EQ(tone.ticks, static_cast<float>(expected.toneTicks)) << "tone " << i;
    ASSERT_GE(tone.ticks, 1.0f);
    ASSERT_LE(tone.ticks, 20.0f);
    if (tone.hz == kRestCode) ++rests;
  }
  EXPECT_GT(rests, 0);
  EXPECT_EQ(stream.Random().State(), model.State());
}

}  // namespace
}  // namespace foxtone
