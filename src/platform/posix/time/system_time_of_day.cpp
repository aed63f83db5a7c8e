#include "platform/posix/time/system_time_of_day.h"

#include <time.h>

namespace foxtone {

std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  // Years counted from March, so that the leap day ends its year; eras of 400 years.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t monthFromMarch = month > 2 ? month - 3 : month + 9;
  const std::int64_t dayOfYear = (153 * monthFromMarch + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

LocalTime SystemTimeOfDay::Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  LocalTime time;
  time.hour = local.tm_hour;
  time.minute = local.tm_min;
  // A leap second reads as the last second of its minute.
  time.second = local.tm_sec > 59 ? 59 : local.tm_sec;
  time.hundredths = static_cast<int>(now.tv_nsec / 10'000'000);
  time.thousandths = static_cast<int>(now.tv_nsec / 1'000'000 % 10);
  time.day = DaysFromCivil(std::int64_t{local.tm_year} + 1900, local.tm_mon + 1, local.tm_mday);
  return time;
}

}  // namespace foxtone
