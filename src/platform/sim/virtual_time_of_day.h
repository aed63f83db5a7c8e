#pragma once

#include <cstdint>
#include <vector>

#include "platform/sim/virtual_tone_clock.h"
#include "platform/time_of_day.h"

namespace foxtone {

// A time of day that runs with the virtual clock: `start` (its date included) at period 0, on
// from there across the days; a test can step it as NTP or a hand would.
class VirtualTimeOfDay : public TimeOfDay {
 public:
  VirtualTimeOfDay(VirtualToneClock& clock, LocalTime start) : clock_(clock), start_(start) {}
  LocalTime Now() override;
  // The milliseconds since the midnight before `start` that the clock reads at virtual time
  // `period`, its steps included.
  std::int64_t MsAt(std::int64_t period) const;
  // From virtual time `period` on the clock reads `ms` later (earlier when negative).
  void StepAt(std::int64_t period, std::int64_t ms);
  // From virtual time `period` on (later than any before) the virtual clock, the sound
  // device's, runs `ppm` parts per million fast against the time of day (slow when negative).
  void DriftFrom(std::int64_t period, int ppm);

 private:
  struct Step {
    std::int64_t period;
    std::int64_t ms;
  };
  struct Drift {
    std::int64_t period;
    int ppm;
  };
  VirtualToneClock& clock_;
  LocalTime start_;
  std::vector<Step> steps_;
  std::vector<Drift> drifts_;
};

}  // namespace foxtone
