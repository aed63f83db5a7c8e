#include "platform/sim/virtual_time_of_day.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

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

// A sound device 100 ppm fast, then 100 ppm slow: each day of its stream is 8.6 s less, or more,
// of the time of day; read to the millisecond.
TEST(VirtualTimeOfDay, RunsSlowerOrFasterThanADriftingDevice) {
  VirtualToneClock clock;
  VirtualTimeOfDay timeOfDay(clock, {0, 0, 0, 0, 19000});
  const std::int64_t day = PeriodOfMs(24 * kHourMs);
  timeOfDay.DriftFrom(0, 100);
  timeOfDay.DriftFrom(day, -100);
  const std::int64_t nominalDayMs = day * 2048 * 1000 / 1193180;
  // 86400 s x 100 / 1000100 = 8.639 s.
  EXPECT_LE(std::abs(nominalDayMs - timeOfDay.MsAt(day) - 8639), 1);
  // 86400 s x 100 / 999900 = 8.641 s.
  EXPECT_LE(std::abs(timeOfDay.MsAt(2 * day) - timeOfDay.MsAt(day) - nominalDayMs - 8641), 1);
  clock.AdvanceTo(day);
  const LocalTime read = timeOfDay.Now();
  const std::int64_t ms = timeOfDay.MsAt(day);
  EXPECT_EQ(read.hour * kHourMs + read.minute * 60'000 + read.second * 1000 + read.hundredths * 10 +
                read.thousandths,
            ms);
  EXPECT_EQ(read.thousandths, ms % 10);
}

}  // namespace
}  // namespace foxtone
