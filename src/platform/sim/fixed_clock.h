#pragma once

#include "platform/clock.h"

namespace foxtone {

// A time of day that stays where a test puts it.
class FixedClock : public Clock {
 public:
  explicit FixedClock(LocalTime time = {}) : time_(time) {}
  LocalTime Now() override { return time_; }
  void Set(LocalTime time) { time_ = time; }

 private:
  LocalTime time_;
};

}  // namespace foxtone
