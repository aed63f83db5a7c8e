#include "platform/posix/sound/device_sizing.h"

#include <algorithm>

namespace foxtone {

BufferRequest RequestBuffer(int askedMilliseconds, bool soundServer) {
  if (askedMilliseconds > 0) return {askedMilliseconds, 3};
  return soundServer ? BufferRequest{500, 2} : BufferRequest{200, 3};
}

DeviceSizing SizeDevice(std::int64_t bufferFrames, std::int64_t periodFrames, int rate) {
  DeviceSizing sizing;
  sizing.bufferFrames = std::max<std::int64_t>(bufferFrames, 1);
  // A device that names no period (or one longer than its buffer) wakes us per buffer.
  sizing.periodFrames =
      periodFrames > 0 ? std::min(periodFrames, sizing.bufferFrames) : sizing.bufferFrames;
  sizing.availMin = sizing.periodFrames;
  sizing.writeFrames = sizing.bufferFrames;
  sizing.startFrames = sizing.bufferFrames;
  // A period or 20 ms left, whichever is more (a loaded machine may wake the render thread
  // that late), but never more than half the buffer: a buffer of one period still waits a
  // little for the program.
  sizing.lowWaterFrames =
      std::min(std::max(sizing.periodFrames, std::int64_t{rate} / 50), sizing.bufferFrames / 2);
  // The device stops with half of this still to play: 25 ms at least, for the same reason.
  sizing.tailFrames = std::max(sizing.periodFrames, std::int64_t{rate} / 20);
  const auto bufferTime = std::chrono::milliseconds(sizing.bufferFrames * 1000 / rate);
  sizing.stallAfter =
      std::max<std::chrono::milliseconds>(std::chrono::milliseconds(3000), 4 * bufferTime);
  return sizing;
}

}  // namespace foxtone
