#pragma once

#include <chrono>
#include <cstdint>

#include "platform/posix/sound/system_timing.h"

namespace foxtone {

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
  // The samples `played` holds beyond what real time allows since the start: what a device that
  // takes everything at once, not yet found to keep no time, has in effect still to play. Zero
  // for a device that keeps time.
  std::int64_t AheadOfRealTime(SteadyTime now, std::int64_t played) const;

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
