#pragma once

#include "platform/clock.h"

namespace foxtone {

// The local time of day from the system clock.
class SystemClock : public Clock {
 public:
  LocalTime Now() override;
};

}  // namespace foxtone
