/*
 * Pins the random generator bit for bit: its state at load, how Reseed folds a double into the
 * state, and the sequence of draws that follows. A draw steps the 24-bit state and returns it as a
 * fraction, so state and result can each be checked from the other. The last tests cover the two
 * conversions from double to integer.
 */
#include "platform/random_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace foxtone {
namespace {

// Equals 2 to the power -24. A float holds 24 significant bits, so a 24-bit state times this is
// exact and the draws can be compared with EXPECT_EQ.
constexpr float kUnit = 0x1p-24f;

TEST(RandomSourceTest, FirstDrawFromLoad) {
  RandomSource random;
  EXPECT_EQ(random.State(), 0x050000u);
  // From 0x050000 the product leaves 0xF10000 in 24 bits; adding 0xC39EC3 and cutting to 24 bits
  // again gives 0xB49EC3, which is 11837123.
  EXPECT_EQ(random.NextRandom(), 11837123 * kUnit);
}

TEST(RandomSourceTest, ReseedThirtyThousandAndThreeDraws) {
  RandomSource random;
  random.Reseed(30000.0);
  EXPECT_EQ(random.State(), 0x0CDD00u);
  EXPECT_EQ(random.NextRandom(), 5310403 * kUnit);
  EXPECT_EQ(random.NextRandom(), 9917306 * kUnit);
  EXPECT_EQ(random.NextRandom(), 12323925 * kUnit);
}

TEST(RandomSourceTest, ReseedReplacesBitsEightToTwentyThreeOnly) {
  struct Case {
    double seed;
    std::uint32_t before;
    std::uint32_t after;
  };
  // For these seeds the two 16-bit words of the double's upper half, XORed, become bits 8 to 23,
  // and the low byte stays: 1.0 gives 3FF0 ^ 0000, so 0x3FF000.
  const Case cases[] = {
      {0.0, 0xABCDEFu, 0x0000EFu},      // all of bits 8-23 cleared
      {-0.0, 0x123456u, 0x800056u},     // the sign bit reaches bit 23
      {30000.0, 0xFFFFFFu, 0x0CDDFFu},  // 40DD4C00 00000000: 40DD ^ 4C00
      {1.0, 0x000000u, 0x3FF000u},      // 3FF00000 00000000
      {0.5, 0x0000A5u, 0x3FE0A5u},
      {39999.0, 0x000001u, 0xC70301u},  // 40E387E0 00000000: 40E3 ^ 87E0
  };
  for (const Case& c : cases) {
    RandomSource random;
    random.SetState(c.before);
    random.Reseed(c.seed);
    EXPECT_EQ(random.State(), c.after) << c.seed;
  }
}

TEST(RandomSourceTest, DrawsAreTheLinearCongruentialSequence) {
  RandomSource random;
  std::uint32_t state = RandomSource::kStateAtLoad;
  for (int i = 0; i < 1000; ++i) {
    // The 64-bit operand holds the whole 48-bit product before it is cut to 24 bits.
    state = static_cast<std::uint32_t>((std::uint64_t{state} * 0xFD43FD + 0xC39EC3) % (1u << 24));
    const float draw = random.NextRandom();
    ASSERT_EQ(draw, static_cast<float>(state) / 16777216.0f) << i;
    ASSERT_GE(draw, 0.0f);
    ASSERT_LT(draw, 1.0f);
  }
}

TEST(RandomSourceTest, LowByteStepsOnItsOwn) {
  RandomSource random;
  std::uint32_t low = random.State() & 0xFFu;
  for (int i = 0; i < 600; ++i) {
    random.Reseed(static_cast<double>(30000 + i));
    random.NextRandom();
    // 253 and 195 are the low bytes of 0xFD43FD and 0xC39EC3. Carries only go upward, so the low
    // byte depends on nothing above it, and Reseed leaves it alone.
    low = (253 * low + 195) % 256;
    ASSERT_EQ(random.State() & 0xFFu, low) << i;
  }
}

TEST(ConversionTest, RoundToIntHalvesGoToEven) {
  struct Case {
    double x;
    std::int64_t rounded;
  };
  // Two values catch rounding done by adding 0.5 and flooring: the double just below 0.5 would
  // give 1, and 2^52 + 1 would become 2^52 + 2.
  const Case cases[] = {
      {0.5, 0},   {1.5, 2},   {2.5, 2},
      {3.5, 4},   {10.5, 10}, {-1.5, -2},
      {-0.5, 0},  {-2.5, -2}, {0.49999999999999994, 0},
      {2.4, 2},   {2.6, 3},   {-2.6, -3},
      {0.0, 0},   {-0.0, 0},  {40037.0, 40037},
      {16.5, 16}, {17.5, 18}, {4503599627370497.0, 4503599627370497},
  };
  for (const Case& c : cases) EXPECT_EQ(RoundToInt(c.x), c.rounded) << c.x;
}

TEST(ConversionTest, FloorToIntGoesDown) {
  struct Case {
    double x;
    std::int64_t floored;
  };
  // The negative fractions tell flooring from truncation, which would turn -0.5 into 0.
  const Case cases[] = {{2.9, 2}, {-0.5, -1}, {0.0, 0},        {-0.0, 0},
                        {3.0, 3}, {-3.0, -3}, {-3.000001, -4}, {9495.999, 9495}};
  for (const Case& c : cases) EXPECT_EQ(FloorToInt(c.x), c.floored) << c.x;
}

}  // namespace
}  // namespace foxtone
