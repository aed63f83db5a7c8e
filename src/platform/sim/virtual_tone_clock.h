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

}  // namespace foxtone
