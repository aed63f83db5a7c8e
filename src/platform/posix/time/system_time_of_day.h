#pragma once

#include "platform/time_of_day.h"

namespace foxtone {

// The local time of day from the system clock.
class SystemTimeOfDay : public TimeOfDay {
 public:
  LocalTime Now() override;
};

}  // namespace foxtone
