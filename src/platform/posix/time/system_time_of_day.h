#pragma once

#include <cstdint>

#include "platform/time_of_day.h"

namespace foxtone {

// The local time of day from the system clock.
class SystemTimeOfDay : public TimeOfDay {
 public:
  LocalTime Now() override;
};

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar (`month` 1..12).
std::int64_t DaysFromCivil(std::int64_t year, int month, int day);

}  // namespace foxtone
