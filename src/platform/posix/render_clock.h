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

// Tells a device that has stopped taking samples, and one that takes them faster than real
// time (a device with no clock of its own), from the positions it reports. A slow consumer that
// takes a lot at once after a long sleep (a sound server's idle sink) is neither.
class DeviceWatch {
 public:
  enum class Verdict { Fine, Stalled, NoClock };

  DeviceWatch(int rate, std::int64_t bufferFrames, std::chrono::milliseconds stallAfter)
      : rate_(rate), bufferFrames_(bufferFrames), stallAfter_(stallAfter) {}

  // Starts watching: the device runs from now with `played` samples behind it.
  void Start(SteadyTime now, std::int64_t played);
  // The device's played position at `now`; `waiting` when it holds samples still to play.
  Verdict Observe(SteadyTime now, std::int64_t played, bool waiting);

 private:
  int rate_;
  std::int64_t bufferFrames_;
  std::chrono::milliseconds stallAfter_;
  bool started_ = false;
  SteadyTime startTime_{};
  std::int64_t startPlayed_ = 0;
  SteadyTime progressTime_{};
  std::int64_t lastPlayed_ = 0;
};

}  // namespace foxtone
