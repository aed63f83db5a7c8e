#include "cwid/id_speed.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace foxtone {
namespace {

// "PARIS " as SendId keys it, in tone-clock periods, worked out by hand from the dot unit
// (21 / setting ticks, rounded), the elements' lengths (a dot and each rest after an element
// half a unit, a dash one and a half, a character's end three quarters, the blank two rests)
// and PlayTone's rounding (22 x ticks to the even whole, then periods n + n / 2). The unit of
// 1 tick: a dot 16 periods, a dash 49, a character's end 24 (16.5 rounded to 16).
struct SpeedCase {
  std::int16_t setting;
  std::int64_t parisPeriods;
};
constexpr SpeedCase kSpeeds[] = {
    {1, 16266}, {2, 7752}, {3, 5418},  {4, 3858},  {5, 3102},  {6, 3102},  {7, 2316},
    {8, 2316},  {9, 1548}, {10, 1548}, {11, 1548}, {12, 1548}, {13, 1548}, {14, 1548},
    {15, 756},  {16, 756}, {17, 756},  {18, 756},  {19, 756},  {20, 756},
};

TEST(OnAirWpm, IsAMinuteOverTheTimeThatPARISIsKeyedIn) {
  for (const SpeedCase& c : kSpeeds) {
    const double seconds = static_cast<double>(c.parisPeriods) * 2048.0 / 1193180.0;
    EXPECT_DOUBLE_EQ(OnAirWpm(c.setting), 60.0 / seconds) << "setting " << c.setting;
    // The timing screen keeps a negative setting's sign, and keys by its magnitude.
    EXPECT_DOUBLE_EQ(OnAirWpm(static_cast<std::int16_t>(-c.setting)), OnAirWpm(c.setting));
  }
  // The figures the help and the manual give.
  EXPECT_NEAR(OnAirWpm(20), 46.24, 0.005);
  EXPECT_NEAR(OnAirWpm(8), 15.09, 0.005);
  EXPECT_NEAR(OnAirWpm(1), 2.15, 0.005);
}

TEST(FastestSettingWithin, IsTheHighestSettingAtOrUnderTheSpeed) {
  struct Case {
    double mostWpm;
    std::int16_t setting;
  };
  const Case cases[] = {
      {20.0, 8},  // the unattended fox's: 9 to 14 key 22.6 WPM
      {kMostUnattendedWpm, 8},
      {46.3, 20},
      {46.2, 14},
      {22.6, 14},
      {22.5, 8},
      {15.0, 6},
      {10.0, 4},
      {2.2, 1},
      {2.0, 1},  // none keys that slowly: the slowest
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FastestSettingWithin(c.mostWpm), c.setting) << c.mostWpm << " WPM";
  }
}

}  // namespace
}  // namespace foxtone
