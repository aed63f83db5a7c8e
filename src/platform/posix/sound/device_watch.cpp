#include "platform/posix/sound/device_watch.h"

#include <algorithm>

namespace foxtone {

void DeviceWatch::Start(SteadyTime now, std::int64_t played) {
  started_ = true;
  startTime_ = now;
  startPlayed_ = played;
  progressTime_ = now;
  lastPlayed_ = played;
}

DeviceWatch::Verdict DeviceWatch::Observe(SteadyTime now, std::int64_t played, bool waiting) {
  if (!started_) Start(now, played);
  if (played != lastPlayed_) {
    lastPlayed_ = played;
    progressTime_ = now;
  }
  // Played samples beyond what real time allows, with a buffer's worth and half a second of
  // slack for a consumer that reads ahead: the device keeps no time.
  const std::int64_t allowed =
      (now > startTime_ ? SamplesIn(now - startTime_, rate_) : 0) + bufferFrames_ + rate_ / 2;
  if (played - startPlayed_ > allowed) return Verdict::NoClock;
  if (!waiting) {
    progressTime_ = now;
    return Verdict::Fine;
  }
  if (now - progressTime_ > stallAfter_) return Verdict::Stalled;
  return Verdict::Fine;
}

std::int64_t DeviceWatch::AheadOfRealTime(SteadyTime now, std::int64_t played) const {
  if (!started_) return 0;
  const std::int64_t due = now > startTime_ ? SamplesIn(now - startTime_, rate_) : 0;
  return std::max<std::int64_t>(played - startPlayed_ - due, 0);
}

}  // namespace foxtone
