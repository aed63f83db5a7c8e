#pragma once

#include <chrono>
#include <cstdint>

namespace foxtone {

using SteadyTime = std::chrono::steady_clock::time_point;

// Samples in `elapsed` at `rate`, rounded down; exact for any span a steady clock holds (the
// product is never formed in 64 bits).
std::int64_t SamplesIn(std::chrono::nanoseconds elapsed, int rate);
// The shortest span that holds `samples` samples at `rate`.
std::chrono::nanoseconds DurationOf(std::int64_t samples, int rate);

// The stream timed by the system clock: sample `anchorSample` was due at `anchorTime`.
class SystemTiming {
 public:
  void Anchor(SteadyTime time, std::int64_t sample) {
    anchorTime_ = time;
    anchorSample_ = sample;
  }
  // The sample due at `now`.
  std::int64_t PositionAt(SteadyTime now, int rate) const {
    if (now <= anchorTime_) return anchorSample_;
    return anchorSample_ + SamplesIn(now - anchorTime_, rate);
  }
  // When `sample` is due.
  SteadyTime DueAt(std::int64_t sample, int rate) const {
    if (sample <= anchorSample_) return anchorTime_;
    return anchorTime_ + DurationOf(sample - anchorSample_, rate);
  }

 private:
  SteadyTime anchorTime_{};
  std::int64_t anchorSample_ = 0;
};

}  // namespace foxtone
