#pragma once

#include "platform/time_of_day.h"

namespace foxtone {

// A time of day that stays where a test puts it.
class FixedTimeOfDay : public TimeOfDay {
 public:
  explicit FixedTimeOfDay(LocalTime time = {}) : time_(time) {}
  LocalTime Now() override { return time_; }
  void Set(LocalTime time) { time_ = time; }

 private:
  LocalTime time_;
};

}  // namespace foxtone
