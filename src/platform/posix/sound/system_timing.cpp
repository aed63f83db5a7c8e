#include "platform/posix/sound/system_timing.h"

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

}  // namespace foxtone
