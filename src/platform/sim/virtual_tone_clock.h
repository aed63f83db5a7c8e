#pragma once

#include <cstdint>

namespace foxtone {

// Simulated time in tone-clock periods, shared by the simulated tone generator and key script.
class VirtualToneClock {
 public:
  std::int64_t Now() const { return now_; }
  void AdvanceTo(std::int64_t period) {
    if (period > now_) now_ = period;
  }
  void AdvanceBy(std::int64_t periods) { AdvanceTo(now_ + periods); }

 private:
  std::int64_t now_ = 0;
};

// Tone-clock periods in a span of milliseconds, rounded up.
inline std::int64_t PeriodsOfMilliseconds(std::int64_t milliseconds) {
  return (milliseconds * 1193180 + 2048 * 1000 - 1) / (2048 * 1000);
}

}  // namespace foxtone
