/*
 * Checks the HH:MM:SS text of a local time, given directly and through a clock fixed at that time;
 * both must agree. A fourth field of 50 or more adds a second.
 */
#include <gtest/gtest.h>

#include "platform/sim/fixed_time_of_day.h"
#include "platform/time_of_day.h"

namespace foxtone {
namespace {

struct TimeCase {
  LocalTime time;
  const char* text;
};

class TimeOfDayTextTest : public testing::TestWithParam<TimeCase> {};

TEST_P(TimeOfDayTextTest, RoundsTheSecondsWithCarries) {
  const TimeCase& c = GetParam();
  EXPECT_EQ(TimeOfDayText(c.time), c.text);
  FixedTimeOfDay clock(c.time);
  EXPECT_EQ(TimeOfDayText(clock), c.text);
}

// 12:59:59 with 50 carries through to 13:00:00, but the hour does not wrap: 23:59:59 gives
// 24:00:00.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeOfDayTextTest,
    testing::Values(TimeCase{{0, 0, 0, 0}, "00:00:00"}, TimeCase{{12, 59, 59, 49}, "12:59:59"},
                    TimeCase{{12, 59, 59, 50}, "13:00:00"}, TimeCase{{9, 5, 59, 50}, "09:06:00"},
                    TimeCase{{9, 5, 30, 99}, "09:05:31"}, TimeCase{{7, 3, 2, 1}, "07:03:02"},
                    TimeCase{{23, 59, 59, 49}, "23:59:59"}, TimeCase{{23, 59, 59, 50}, "24:00:00"},
                    TimeCase{{23, 59, 58, 99}, "23:59:59"}));

}  // namespace
}  // namespace foxtone
