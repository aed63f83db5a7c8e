#pragma once

#include <cstdint>
#include <string>

namespace foxtone {

struct LocalTime {
  int hour = 0;  // 0..23
  int minute = 0;
  int second = 0;
  int hundredths = 0;  // 0..99
  // The local date as days since 1970-01-01: tells a step of the clock by a day or more, or by
  // more than half a day, from the time of day going on.
  std::int64_t day = 0;
  // 0..9: the milliseconds past the hundredth, where the clock tells them (a fox keys its turns
  // on the millisecond).
  int thousandths = 0;
};

// The local date and time of day, injectable so tests can fix it.
class TimeOfDay {
 public:
  virtual ~TimeOfDay() = default;
  virtual LocalTime Now() = 0;
};

// hh:mm:ss, 24-hour; hundredths of 50 or more round the seconds up with carries, and the hour
// does not wrap (the last half second of a day reads 24:00:00).
std::string TimeOfDayText(const LocalTime& time);
inline std::string TimeOfDayText(TimeOfDay& timeOfDay) { return TimeOfDayText(timeOfDay.Now()); }

}  // namespace foxtone
