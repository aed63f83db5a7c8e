#include "platform/posix/render_clock.h"

namespace foxtone {

namespace {
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
}

std::int64_t SamplesIn(std::chrono::nanoseconds elapsed, int rate) {
  const std::int64_t ns = elapsed.count();
  const std::int64_t seconds = ns / kNanosPerSecond;
  const std::int64_t rest = ns % kNanosPerSecond;
  // rest x rate stays below 2^63 for any rate an int holds up to 9.2 GHz.
  return seconds * rate + rest * rate / kNanosPerSecond;
}

std::chrono::nanoseconds DurationOf(std::int64_t samples, int rate) {
  const std::int64_t seconds = samples / rate;
  const std::int64_t rest = samples % rate;
  return std::chrono::nanoseconds(seconds * kNanosPerSecond +
                                  (rest * kNanosPerSecond + rate - 1) / rate);
}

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

}  // namespace foxtone
