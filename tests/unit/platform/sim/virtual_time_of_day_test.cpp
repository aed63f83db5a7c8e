#include "platform/sim/virtual_time_of_day.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/sim/virtual_tone_clock.h"

namespace foxtone {
namespace {

constexpr std::int64_t kHourMs = 3'600'000;

// Periods of the tone clock in `ms`, rounded up.
std::int64_t PeriodOfMs(std::int64_t ms) {
  return (ms * 1193180 + 2048 * 1000 - 1) / (2048 * 1000);
}

TEST(VirtualTimeOfDay, RunsIntoTheNextDayAndTakesTheStepsEitherWay) {
  VirtualToneClock clock;
  VirtualTimeOfDay timeOfDay(clock, {23, 0, 0, 0, 19000});
  const std::int64_t hour = PeriodOfMs(kHourMs);
  timeOfDay.StepAt(2 * hour, 13 * kHourMs);
  timeOfDay.StepAt(3 * hour, -50 * kHourMs);
  const LocalTime start = timeOfDay.Now();
  EXPECT_EQ(start.hour, 23);
  EXPECT_EQ(start.day, 19000);
  clock.AdvanceTo(hour);
  const LocalTime midnight = timeOfDay.Now();
  EXPECT_EQ(midnight.hour, 0);
  EXPECT_EQ(midnight.minute, 0);
  EXPECT_EQ(midnight.day, 19001);
  clock.AdvanceTo(2 * hour);  // 01:00 of 19001, stepped to 14:00
  const LocalTime forward = timeOfDay.Now();
  EXPECT_EQ(forward.hour, 14);
  EXPECT_EQ(forward.day, 19001);
  EXPECT_EQ(timeOfDay.MsAt(2 * hour) - timeOfDay.MsAt(2 * hour - 1), 13 * kHourMs + 1);
  clock.AdvanceTo(3 * hour);  // 15:00 of 19001, stepped back to 13:00 of 18999
  const LocalTime back = timeOfDay.Now();
  EXPECT_EQ(back.hour, 13);
  EXPECT_EQ(back.day, 18999);
}

}  // namespace
}  // namespace foxtone
