#include "platform/posix/time/system_time_of_day.h"

#include <time.h>

namespace foxtone {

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
  return time;
}

}  // namespace foxtone
