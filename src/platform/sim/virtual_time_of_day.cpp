#include "platform/sim/virtual_time_of_day.h"

#include "platform/sound/tone_queue.h"

namespace foxtone {

std::int64_t VirtualTimeOfDay::MsAt(std::int64_t period) const {
  const std::int64_t startMs =
      ((std::int64_t{start_.hour} * 60 + start_.minute) * 60 + start_.second) * 1000 +
      std::int64_t{start_.hundredths} * 10;
  return startMs + period * kTimerCountsPerPeriod * 1000 / kTimerInputHz;
}

LocalTime VirtualTimeOfDay::Now() {
  const std::int64_t ms = MsAt(clock_.Now()) % 86'400'000;
  LocalTime time;
  time.hour = static_cast<int>(ms / 3'600'000);
  time.minute = static_cast<int>(ms / 60'000 % 60);
  time.second = static_cast<int>(ms / 1000 % 60);
  time.hundredths = static_cast<int>(ms / 10 % 100);
  return time;
}

}  // namespace foxtone
