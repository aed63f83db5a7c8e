#include "platform/sound/pcm_sample.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace foxtone {
namespace {

float FloatOf(std::uint32_t bits) { return std::bit_cast<float>(bits); }
std::uint32_t BitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }

// Converts `patterns` both ways, eight at a time from every offset and a sample at a time, and
// reports the first float on which they differ.
void ExpectSameAsOneAtATime(const std::vector<std::uint32_t>& patterns) {
  std::vector<float> samples(patterns.size());
  for (std::size_t i = 0; i < patterns.size(); ++i) samples[i] = FloatOf(patterns[i]);
  std::vector<std::int16_t> pcm(samples.size());
  ToInt16Samples(samples, pcm);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    ASSERT_EQ(pcm[i], ToInt16Sample(samples[i]))
        << "float 0x" << std::hex << patterns[i] << " (" << samples[i] << ")";
  }
}

TEST(ToInt16SamplesTest, AStridedSweepOfEveryFloatPatternMatchesTheRule) {
  // 2^24 patterns spread over all 2^32, each with other low bits (257 is odd).
  std::vector<std::uint32_t> patterns(1u << 24);
  for (std::uint32_t i = 0; i < patterns.size(); ++i) patterns[i] = i * 257u;
  ExpectSameAsOneAtATime(patterns);
}

TEST(ToInt16SamplesTest, SpecialValuesMatchTheRule) {
  std::vector<std::uint32_t> patterns = {
      0x00000000u, 0x80000000u,                            // +-0
      0x7F800000u, 0xFF800000u,                            // +-infinity
      0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFF800001u,  // quiet and signalling NaNs
      0x7FFFFFFFu, 0xFFFFFFFFu, 0x7FA00000u, 0xFFE12345u,
      0x00000001u, 0x80000001u, 0x007FFFFFu, 0x807FFFFFu,  // denormals, the least and greatest
      0x00400000u, 0x80400000u, 0x00800000u, 0x80800000u,  // the least normal
      0x7F7FFFFFu, 0xFF7FFFFFu,                            // the greatest finite
  };
  // Around every place the result steps or the clamp begins: the halves (where rounding goes to
  // the even neighbour) and the whole numbers, with the floats just either side; the ends of
  // the clamp with a few thousand floats around each.
  for (int k = -32770; k <= 32769; ++k) {
    for (const float scaled : {static_cast<float>(k), static_cast<float>(k) + 0.5f}) {
      const std::uint32_t bits = BitsOf(scaled / 32768.0f);
      for (std::uint32_t d = 0; d <= 2; ++d) {
        patterns.push_back(bits + d);
        patterns.push_back(bits - d);
      }
    }
  }
  for (const float edge : {32767.0f, 32767.5f, 32768.0f, 32766.5f, 0.5f, 1.5f}) {
    for (const float sign : {1.0f, -1.0f}) {
      const std::uint32_t bits = BitsOf(sign * edge / 32768.0f);
      for (std::uint32_t d = 0; d <= 4096; ++d) {
        patterns.push_back(bits + d);
        patterns.push_back(bits - d);
      }
    }
  }
  ExpectSameAsOneAtATime(patterns);
  // A few by their results, so that the rule itself is held too.
  struct Case {
    float sample;
    std::int16_t pcm;
  };
  const Case cases[] = {
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {-std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32768},
      {32766.5f / 32768.0f, 32766},
      {32767.5f / 32768.0f, 32767},
      {-32768.5f / 32768.0f, -32768},
      {-2.5f / 32768.0f, -2},
      {-0.0f, 0},
  };
  std::vector<float> samples;
  for (const Case& c : cases) samples.push_back(c.sample);
  std::vector<std::int16_t> pcm(samples.size());
  ToInt16Samples(samples, pcm);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(pcm[i], cases[i].pcm) << cases[i].sample;
  }
}

TEST(ToInt16SamplesTest, EveryLengthAndOffsetIsConvertedWhole) {
  std::vector<float> samples(64);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.03f * static_cast<float>(i) - 0.9f;
  }
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t length = 0; offset + length <= 40; ++length) {
      std::vector<std::int16_t> pcm(samples.size(), 12345);
      ToInt16Samples(std::span<const float>(samples.data() + offset, length),
                     std::span<std::int16_t>(pcm.data() + offset, length));
      for (std::size_t i = 0; i < pcm.size(); ++i) {
        const bool inside = i >= offset && i < offset + length;
        ASSERT_EQ(pcm[i], inside ? ToInt16Sample(samples[i]) : 12345)
            << "offset " << offset << ", length " << length << ", sample " << i;
      }
    }
  }
}

// 10^(dB/20), exactly 1 at 0 dB, where nothing of the stream may change.
TEST(LevelGainTest, IsTenToTheLevelOverTwenty) {
  EXPECT_EQ(LevelGain(0.0), 1.0f);
  EXPECT_EQ(LevelGain(-0.0), 1.0f);
  struct Case {
    double db;
    float gain;
  };
  for (const Case c :
       {Case{-0.5, 0.944060876f}, Case{-6.0, 0.501187234f}, Case{-12.5, 0.237137371f},
        Case{-20.0, 0.1f}, Case{-40.0, 0.01f}, Case{-60.0, 0.001f}}) {
    EXPECT_FLOAT_EQ(LevelGain(c.db), c.gain) << c.db << " dB";
  }
}

// The square wave's flat level (0.44) and the band-limited edge's peak (0.75) at the levels an
// operator sets: round(x x 10^(dB/20) x 32768), none of them near a half.
TEST(ToInt16SamplesTest, ALevelScalesEverySample) {
  struct Case {
    double db;
    std::int16_t level;  // of 0.44
    std::int16_t peak;   // of 0.75
  };
  const Case cases[] = {
      {0.0, 14418, 24576}, {-0.5, 13611, 23201}, {-6.0, 7226, 12317}, {-12.0, 3622, 6173},
      {-12.5, 3419, 5828}, {-20.0, 1442, 2458},  {-40.0, 144, 246},   {-60.0, 14, 25},
  };
  for (const Case& c : cases) {
    // Enough of each for the vector path and the one-at-a-time tail.
    std::vector<float> samples;
    for (int i = 0; i < 11; ++i) {
      for (const float x : {0.44f, 0.75f, -0.44f, -0.75f}) samples.push_back(x);
    }
    std::vector<std::int16_t> pcm(samples.size());
    ToInt16Samples(samples, pcm, LevelGain(c.db));
    for (std::size_t i = 0; i < pcm.size(); i += 4) {
      ASSERT_EQ(pcm[i], c.level) << c.db << " dB, sample " << i;
      ASSERT_EQ(pcm[i + 1], c.peak) << c.db << " dB, sample " << i;
      ASSERT_EQ(pcm[i + 2], -c.level) << c.db << " dB, sample " << i;
      ASSERT_EQ(pcm[i + 3], -c.peak) << c.db << " dB, sample " << i;
    }
  }
  // The rounding comes after the gain: halves go to the even neighbour.
  std::vector<float> halves(9, 5.0f / 32768.0f);
  halves.push_back(7.0f / 32768.0f);
  std::vector<std::int16_t> pcm(halves.size());
  ToInt16Samples(halves, pcm, 0.5f);
  EXPECT_EQ(pcm.front(), 2);
  EXPECT_EQ(pcm.back(), 4);
}

// With a gain, every float converts as the sample scaled by the gain first (rounded to a float)
// would at the usual level, in the vector path and one at a time; at 0 dB exactly as without.
TEST(ToInt16SamplesTest, AGainIsTheSampleScaledFirst) {
  std::vector<float> samples;
  for (std::uint32_t i = 0; i < (1u << 20); ++i) samples.push_back(FloatOf(i * 4099u));
  for (const std::uint32_t bits : {0x7FC00000u, 0x7F800000u, 0xFF800000u, 0x00000001u}) {
    samples.push_back(FloatOf(bits));
  }
  std::vector<std::int16_t> pcm(samples.size());
  for (const float gain :
       {LevelGain(-0.1), LevelGain(-12.0), LevelGain(-33.3), LevelGain(-60.0), 0.5f}) {
    ToInt16Samples(samples, pcm, gain);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      ASSERT_EQ(pcm[i], ToInt16Sample(samples[i] * gain))
          << "gain " << gain << ", float " << samples[i];
      ASSERT_EQ(pcm[i], ToInt16Sample(samples[i], gain))
          << "gain " << gain << ", float " << samples[i];
    }
  }
  std::vector<std::int16_t> usual(samples.size());
  ToInt16Samples(samples, usual);
  ToInt16Samples(samples, pcm, LevelGain(0.0));
  EXPECT_EQ(pcm, usual);
}

}  // namespace
}  // namespace foxtone
