/*
 * Checks that a SampleRing returns samples and runs of silence in the order they were pushed, and
 * that a block too large for the room left is refused whole. DrainAll empties the ring into a
 * vector, which is compared with one built alongside the pushes.
 */
#include "platform/posix/sound/recording_sink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace foxtone {
namespace {

// Drains the ring into one sample vector, silence written out as zeros.
std::vector<std::int16_t> DrainAll(SampleRing& ring) {
  std::vector<std::int16_t> out;
  ring.Drain(
      [&](std::span<const std::int16_t> s) { out.insert(out.end(), s.begin(), s.end()); },
      [&](std::int64_t count) { out.insert(out.end(), static_cast<std::size_t>(count), 0); });
  return out;
}

TEST(SampleRingTest, SamplesAndSilenceComeOutInTheirOrderAcrossTheWrap) {
  SampleRing ring(16);
  std::vector<std::int16_t> expected;
  std::int16_t next = 1;
  for (int round = 0; round < 20; ++round) {
    std::vector<std::int16_t> block(static_cast<std::size_t>(3 + round % 5));
    std::iota(block.begin(), block.end(), next);
    next = static_cast<std::int16_t>(next + static_cast<std::int16_t>(block.size()));
    ASSERT_TRUE(ring.Push(block));
    expected.insert(expected.end(), block.begin(), block.end());
    if (round % 3 == 0) {
      // Round 18 pushes 19 silent samples into a ring of 16 and must succeed, so a silence cannot
      // take one slot per sample.
      ASSERT_TRUE(ring.PushSilence(round + 1));
      expected.insert(expected.end(), static_cast<std::size_t>(round + 1), 0);
    }
    if (round % 2 == 1) {
      const std::vector<std::int16_t> got = DrainAll(ring);
      ASSERT_EQ(got, expected) << "round " << round;
      expected.clear();
    }
  }
  EXPECT_EQ(DrainAll(ring), expected);
}

TEST(SampleRingTest, AFullRingRefusesWholeBlocks) {
  SampleRing ring(8);
  const std::vector<std::int16_t> five{1, 2, 3, 4, 5};
  EXPECT_TRUE(ring.Push(five));
  // Five of the eight slots are taken: three samples would still fit, but none may go in.
  EXPECT_FALSE(ring.Push(five)) << "half a block would be recorded";
  EXPECT_EQ(DrainAll(ring), five);
  EXPECT_TRUE(ring.Push(five));
}

}  // namespace
}  // namespace foxtone
