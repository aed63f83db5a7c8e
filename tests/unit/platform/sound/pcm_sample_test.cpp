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

}  // namespace
}  // namespace foxtone
