/*
 * Checks the text of log lines: the local time stamp and the bytes a finished line is written as.
 * LogStamp is run over a table of times that mostly probe rounding and the calendar. LineBytes
 * gets lines whose text already holds a stamp, and adds just the newline and, on request, the
 * priority.
 */
#include "platform/log_line.h"

#include <gtest/gtest.h>

#include <ostream>

namespace foxtone {
namespace {

// The time is given as hour, minute, second, hundredths and days since 1970-01-01.
struct StampCase {
  const char* name;
  LocalTime time;
  const char* stamp;
};
void PrintTo(const StampCase& value, std::ostream* out) { *out << value.name; }

class Stamp : public testing::TestWithParam<StampCase> {};

TEST_P(Stamp, IsTheLocalDateAndTimeToTheNearestSecond) {
  EXPECT_EQ(LogStamp(GetParam().time), GetParam().stamp);
}

// Rounding carries through every field: 23:59:59.50 on day 20818 becomes midnight of the next
// year's first day. Negative day counts are dates before 1970.
INSTANTIATE_TEST_SUITE_P(
    Table, Stamp,
    testing::Values(
        StampCase{"TheEpoch", {0, 0, 0, 0, 0}, "1970-01-01 00:00:00"},
        StampCase{"AHuntMorning", {7, 12, 3, 0, 20813}, "2026-12-26 07:12:03"},
        StampCase{"HundredthsBelowAHalfDropped", {7, 12, 3, 49, 20813}, "2026-12-26 07:12:03"},
        StampCase{"AHalfRoundsUp", {7, 12, 3, 50, 20813}, "2026-12-26 07:12:04"},
        StampCase{"IntoTheNextMinuteAndHour", {7, 59, 59, 99, 20813}, "2026-12-26 08:00:00"},
        // Never 24:00:00, as the screen's times of day read: the next day.
        StampCase{"IntoTheNextDay", {23, 59, 59, 50, 20813}, "2026-12-27 00:00:00"},
        StampCase{"IntoTheNextYear", {23, 59, 59, 50, 20818}, "2027-01-01 00:00:00"},
        StampCase{"ALeapDay", {12, 0, 0, 0, 19782}, "2024-02-29 12:00:00"},
        StampCase{"TheDayAfterALeapDayOfACentury", {0, 0, 0, 0, 11017}, "2000-03-01 00:00:00"},
        StampCase{"BeforeTheEpoch", {23, 0, 0, 0, -1}, "1969-12-31 23:00:00"}),
    [](const testing::TestParamInfo<StampCase>& param) { return param.param.name; });

// The numbers in angle brackets are syslog levels: 3 error, 4 warning, 6 info.
TEST(LineBytes, EndWithANewlineAndCarryThePriorityOnlyForTheJournal) {
  const LogLine warning{LogPriority::Warning, "2026-12-26 07:12:03 notice: PTT lost"};
  EXPECT_EQ(LineBytes(warning, false), "2026-12-26 07:12:03 notice: PTT lost\n");
  EXPECT_EQ(LineBytes(warning, true), "<4>2026-12-26 07:12:03 notice: PTT lost\n");
  EXPECT_EQ(LineBytes({LogPriority::Info, "x"}, true), "<6>x\n");
  EXPECT_EQ(LineBytes({LogPriority::Error, "x"}, true), "<3>x\n");
}

}  // namespace
}  // namespace foxtone
