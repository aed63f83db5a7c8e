#include "platform/posix/device_sizing.h"

#include <algorithm>

namespace foxtone {

DeviceSizing SizeDevice(std::int64_t bufferFrames, std::int64_t periodFrames, int rate) {
  DeviceSizing sizing;
  sizing.bufferFrames = std::max<std::int64_t>(bufferFrames, 1);
  // A device that names no period (or one longer than its buffer) wakes us per buffer.
  sizing.periodFrames =
      periodFrames > 0 ? std::min(periodFrames, sizing.bufferFrames) : sizing.bufferFrames;
  sizing.availMin = sizing.periodFrames;
  sizing.writeFrames = sizing.bufferFrames;
  sizing.startFrames = sizing.bufferFrames;
  // Half a period or 10 ms left, whichever is more, but never more than half the buffer: a
  // buffer of one period still waits a little for the program.
  sizing.lowWaterFrames = std::min(std::max(sizing.periodFrames / 2, std::int64_t{rate} / 100),
                                   sizing.bufferFrames / 2);
  sizing.tailFrames = std::max(sizing.periodFrames, std::int64_t{rate} / 50);
  const auto bufferTime = std::chrono::milliseconds(sizing.bufferFrames * 1000 / rate);
  sizing.stallAfter =
      std::max<std::chrono::milliseconds>(std::chrono::milliseconds(3000), 4 * bufferTime);
  return sizing;
}

}  // namespace foxtone
