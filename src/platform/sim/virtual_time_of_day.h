#pragma once

#include <cstdint>

#include "platform/sim/virtual_tone_clock.h"
#include "platform/time_of_day.h"

namespace foxtone {

// A time of day that runs with the virtual clock: `start` at period 0, on from there (the hour
// passes 23 on the next day, as the schedule counts it; Now() wraps it into the day).
class VirtualTimeOfDay : public TimeOfDay {
 public:
  VirtualTimeOfDay(VirtualToneClock& clock, LocalTime start) : clock_(clock), start_(start) {}
  LocalTime Now() override;
  // The milliseconds since the midnight before `start` at virtual time `period`.
  std::int64_t MsAt(std::int64_t period) const;

 private:
  VirtualToneClock& clock_;
  LocalTime start_;
};

}  // namespace foxtone
