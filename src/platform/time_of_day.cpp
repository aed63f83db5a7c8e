#include <cstdio>

#include "platform/time_of_day.h"

namespace foxtone {

std::string TimeOfDayText(const LocalTime& time) {
  int hour = time.hour;
  int minute = time.minute;
  int second = time.second;
  if (time.hundredths >= 50) ++second;
  if (second >= 60) {
    second -= 60;
    ++minute;
  }
  if (minute >= 60) {
    minute -= 60;
    ++hour;  // no wrap: the last half second of a day reads 24:00:00
  }
  char text[40];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
  return text;
}

}  // namespace foxtone
