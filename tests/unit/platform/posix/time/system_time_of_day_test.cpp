#include "platform/posix/time/system_time_of_day.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace foxtone {
namespace {

struct CivilCase {
  std::int64_t year;
  int month;
  int day;
  std::int64_t days;
};

TEST(DaysFromCivil, CountsFromTheFirstOf1970AcrossLeapDaysAndCenturies) {
  const CivilCase cases[] = {
      {1970, 1, 1, 0},     {1970, 1, 2, 1},      {1969, 12, 31, -1},   {1972, 2, 29, 789},
      {1972, 3, 1, 790},   {2000, 2, 29, 11016}, {2000, 3, 1, 11017},  {2022, 1, 8, 19000},
      {2100, 3, 1, 47541}, {2100, 2, 28, 47540}, {1900, 3, 1, -25508}, {2038, 1, 19, 24855},
  };
  for (const CivilCase& c : cases) {
    EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), c.days)
        << c.year << "-" << c.month << "-" << c.day;
  }
}

// The local date and time of day, here in UTC: the reading's day is the day of the epoch's
// count, and its time of day the seconds within it.
TEST(SystemTimeOfDay, ReadsTheLocalDateWithTheTimeOfDay) {
  const char* old = std::getenv("TZ");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("TZ", "UTC", 1);
  tzset();
  SystemTimeOfDay clock;
  std::int64_t before = 0;
  LocalTime now;
  std::int64_t after = 0;
  do {  // read within one second, so the two counts agree
    before = std::time(nullptr);
    now = clock.Now();
    after = std::time(nullptr);
  } while (before != after);
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_EQ(now.day, before / 86400);
  EXPECT_EQ((now.hour * 60 + now.minute) * 60 + now.second, before % 86400);
}

}  // namespace
}  // namespace foxtone
