#pragma once

#include <chrono>
#include <cstdint>

namespace foxtone {

// A device period of about a third of the buffer: a wakeup finds two thirds of it still queued,
// and the wakeups are few.
inline constexpr int kPeriodsPerBuffer = 3;

// How the render thread uses a device's buffer, from the sizes the device granted. Nothing here
// assumes the sizes are multiples of anything: the render thread writes any number of frames,
// and starts the device itself rather than through a start threshold it might never reach.
struct DeviceSizing {
  std::int64_t bufferFrames = 0;
  std::int64_t periodFrames = 0;
  // The room the device wakes the render thread for.
  std::int64_t availMin = 0;
  // The most written at once (all the room there is).
  std::int64_t writeFrames = 0;
  // The device is started once it holds this much, or earlier when the render thread has
  // nothing more to write for now.
  std::int64_t startFrames = 0;
  // With the known tones all written, the render thread waits this low for the program's next
  // tone before it fills the buffer with silence.
  std::int64_t lowWaterFrames = 0;
  // Silence written after the last tone's edge before an idle device is stopped, so stopping
  // never cuts what is still to be heard.
  std::int64_t tailFrames = 0;
  // A device that holds samples and plays none for this long has stalled. Longer than a sound
  // server's idle sink sleeps (up to 2 s) and than the buffer lasts.
  std::chrono::milliseconds stallAfter{0};
};

DeviceSizing SizeDevice(std::int64_t bufferFrames, std::int64_t periodFrames, int rate);

}  // namespace foxtone
