#pragma once

#include <chrono>
#include <cstdint>

namespace foxtone {

// The buffer asked of a device and the periods it is cut into. What is heard lags what is
// queued by the buffer, which costs nothing to a tone generator timed by sample position, and
// each period costs the render thread (and a sound server's client) a wakeup.
struct BufferRequest {
  int milliseconds = 0;
  int periods = 0;
};
// `askedMilliseconds` is the operator's choice, 0 for the program's own: 200 ms in periods of a
// third (a wakeup finds two thirds still queued) on a card, where a deep buffer may be scarce;
// 500 ms in halves through a sound server, which keeps its own buffer behind ours and whose
// client wakes for each period the server asks for (PulseAudio's client grants no fewer than
// three).
BufferRequest RequestBuffer(int askedMilliseconds, bool soundServer);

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
